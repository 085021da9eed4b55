// SPDX-License-Identifier: MIT
// Listing work measured the way a host reaches it, through the shared
// library's exported calls only, each beside its floor timed in the same
// process and the same iterations:
//  - an HTML index page of 100,000 entries read with orlac_parse_listing_html
//    and every item fetched with orlac_item_json, against one pass over the
//    page that finds every '<' with memchr and copies the bytes up to it;
//  - a folder served as cursor-paged JSON pages by the fake transport, listed
//    with orlac_list and every item fetched with orlac_item_json, or listed
//    with orlac_handler_list, against yyjson reading the same page bodies;
//  - the heap peak (the counting allocator of bench_support.h, which also
//    serves the library) and the resident peak of one listing of 1,000,000
//    entries, as multiples of its JSON output.
// bench/floors.sh runs it and prints the table.
#include <benchmark/benchmark.h>
#include <yyjson.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orlac.h"

namespace {

using namespace bench;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The floor of a pass over a page: every '<' found with memchr and the bytes
// up to it copied into dst. Returns the number of '<'.
size_t scan_copy(const std::string &page, char *dst) {
  const char *s = page.data(), *q = s, *e = s + page.size();
  size_t lt = 0;
  while (q < e) {
    const char *m = static_cast<const char *>(memchr(q, '<', static_cast<size_t>(e - q)));
    const char *end = m ? m + 1 : e;
    memcpy(dst + (q - s), q, static_cast<size_t>(end - q));
    lt += m != nullptr;
    q = end;
  }
  return lt;
}

// The floor of reading JSON pages: yyjson parses each body into a document.
void read_pages(const std::vector<std::string> &v) {
  for (const std::string &b : v) {
    yyjson_doc *d = yyjson_read_opts(const_cast<char *>(b.data()), b.size(), 0, nullptr, nullptr);
    if (!d) abort();
    benchmark::DoNotOptimize(yyjson_doc_get_root(d));
    yyjson_doc_free(d);
  }
}

// Fetches every item of the current listing, as a host walking it does.
void walk_items(int n) {
  for (int i = 0; i < n; i++) {
    const char *j = orlac_item_json(i);
    if (!j) abort();
    benchmark::DoNotOptimize(j);
  }
}

// Times one floor run and one work run per iteration (the work's time is the
// benchmark's time) and reports the floor and the ratio of the two sums.
template <class Floor, class Work>
void against_floor(benchmark::State &st, Floor floor, Work work, double entries) {
  double floor_s = 0, work_s = 0;
  for (auto _ : st) {
    double t0 = now();
    floor();
    double t1 = now();
    if (!work()) {
      st.SkipWithError(orlac_last_error());
      return;
    }
    double t2 = now();
    floor_s += t1 - t0;
    work_s += t2 - t1;
    st.SetIterationTime(t2 - t1);
  }
  double it = static_cast<double>(st.iterations());
  st.counters["floor_ms"] = floor_s / it * 1e3;
  st.counters["ratio"] = work_s / floor_s;
  st.counters["ns_per_entry"] = work_s / it / entries * 1e9;
  st.counters["entries"] = entries;
}

// ---- HTML pages ---------------------------------------------------------------

const size_t k_html_entries = 100000;

void Html(benchmark::State &st) {
  std::string p = page(static_cast<layout>(st.range(0)), k_html_entries);
  std::vector<char> dst(p.size(), 1);
  int want = static_cast<int>(k_html_entries);
  against_floor(
      st, [&] { benchmark::DoNotOptimize(scan_copy(p, dst.data())); },
      [&] {
        int n = orlac_parse_listing_html(p.c_str(), k_page_url);
        if (n != want) return false;
        walk_items(n);
        return true;
      },
      static_cast<double>(want));
  st.counters["page_MB"] = static_cast<double>(p.size()) / 1e6;
  st.SetBytesProcessed(static_cast<int64_t>(p.size()) * st.iterations());
}

// ---- JSON pages through the fake transport -----------------------------------

const char k_base[] = "http://nas.local:8080";
const char k_settings[] = "{\"FullUrl\":\"http://nas.local:8080\"}";

// The folder "Movies/E<entries>": its page bodies, registered once as fake
// routes (the first page, then "&cursor=cN" for page N).
struct folder {
  int entries = 0;
  std::string rel, id;
  std::vector<std::string> pages;
};

const folder &folder_of(int pages) {
  static std::vector<folder *> made;
  for (folder *f : made)
    if (f->entries == pages * k_per_page) return *f;
  folder *f = new folder;
  f->entries = pages * k_per_page;
  f->rel = "/E" + std::to_string(f->entries);
  f->id = "Movies" + f->rel;
  f->pages = json_pages(pages);
  orlac_use_fake();
  std::string first = std::string(k_base) + "/" + f->id + "/?format=json&limit=1000";
  for (int k = 0; k < pages; k++) {
    std::string url = k ? first + "&cursor=c" + std::to_string(k) : first;
    if (orlac_fake_set(url.c_str(), 200, "Content-Type: application/json", f->pages[k].c_str()))
      abort();
  }
  made.push_back(f);
  return *f;
}

void JsonList(benchmark::State &st) {
  const folder &f = folder_of(static_cast<int>(st.range(0)));
  orlac_use_fake();
  against_floor(
      st, [&] { read_pages(f.pages); },
      [&] {
        int n = orlac_list(k_base, "Movies", f.rel.c_str());
        if (n != f.entries) return false;
        walk_items(n);
        return true;
      },
      f.entries);
}

// The size the handler's list output needs, from the message of a first call
// with a one-byte buffer ("output buffer too small: N bytes needed").
size_t handler_cap(const folder &f) {
  char one[1];
  if (orlac_handler_list(k_settings, f.id.c_str(), one, 1) != ORRCH_E_BUFFER) return 0;
  const char *m = strstr(orlac_last_error(), "small: ");
  return m ? strtoul(m + 7, nullptr, 10) : 0;
}

// The handler's list into a buffer the host allocates at the size a first
// call named (the allocation is inside the measured time, its pages are first
// written by the library).
bool handler_list(const folder &f, size_t cap, size_t *out_len) {
  char *out = static_cast<char *>(malloc(cap));
  if (!out) return false;
  int rc = orlac_handler_list(k_settings, f.id.c_str(), out, static_cast<int>(cap));
  if (out_len) *out_len = strlen(out);
  free(out);
  return rc == ORRCH_OK;
}

void HandlerList(benchmark::State &st) {
  const folder &f = folder_of(static_cast<int>(st.range(0)));
  orlac_use_fake();
  size_t cap = handler_cap(f);
  if (!cap) {
    st.SkipWithError("the first call named no size");
    return;
  }
  against_floor(
      st, [&] { read_pages(f.pages); }, [&] { return handler_list(f, cap, nullptr); }, f.entries);
  st.counters["output_MB"] = static_cast<double>(cap - 1) / 1e6;
}

// ---- memory of the 1,000,000-entry listing ----------------------------------

// Drops the current listing and the published result of earlier cases, so
// that their release does not fall inside the measured window.
void settle() {
  static const std::string tiny = page(NGINX, 1);
  if (orlac_parse_listing_html(tiny.c_str(), k_page_url) != 1) abort();
  malloc_trim(0);
}

template <class Work>
void peak_of(benchmark::State &st, Work work, size_t output) {
  long long heap = 0, rss = 0;
  bool reset = true;
  for (auto _ : st) {
    settle();
    reset = reset_resident_peak() && reset;
    long long rss0 = resident("VmRSS");
    count_from_zero();
    bool ok = work();
    g_counting = false;
    heap = g_peak.load();
    rss = resident("VmHWM") - rss0;
    if (!ok) {
      st.SkipWithError(orlac_last_error());
      return;
    }
  }
  double out = static_cast<double>(output);
  st.counters["output_MB"] = out / 1e6;
  st.counters["heap_x_output"] = static_cast<double>(heap) / out;
  st.counters["rss_x_output"] = reset ? static_cast<double>(rss) / out : -1;
}

void PeakFlat(benchmark::State &st) {
  const folder &f = folder_of(static_cast<int>(st.range(0)));
  orlac_use_fake();
  size_t cap = handler_cap(f);
  peak_of(
      st,
      [&] {
        int n = orlac_list(k_base, "Movies", f.rel.c_str());
        if (n != f.entries) return false;
        walk_items(n);
        return true;
      },
      cap - 1);
}

void PeakHandler(benchmark::State &st) {
  const folder &f = folder_of(static_cast<int>(st.range(0)));
  orlac_use_fake();
  size_t cap = handler_cap(f);
  peak_of(
      st, [&] { return handler_list(f, cap, nullptr); }, cap - 1);
}

BENCHMARK(Html)
    ->ArgName("layout")
    ->Arg(NGINX)
    ->Arg(ASPNET)
    ->Arg(APACHE_TABLE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(JsonList)->ArgName("pages")->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(HandlerList)
    ->ArgName("pages")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeakFlat)->ArgName("pages")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeakHandler)->ArgName("pages")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
