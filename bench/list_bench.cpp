// Listing a folder of 1,000,000 entries served as 1,000 JSON pages by an
// in-memory transport (no network), the item JSON written too, beside the JSON
// reader alone parsing the same 1,000 page bodies in the same run. The list
// also reports its peak heap use against the size of the JSON it produced.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <yyjson.h>

#include <atomic>
#include <string>
#include <vector>

#include "orlac.h"
#include "orlac_internal.h"
#include "orrch.h"

// ---------------------------------------------------------------------------
// Heap accounting: this program's malloc family counts live bytes and their
// peak, then hands the work to the C library's allocator.

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

static std::atomic<long long> g_live{0};
static std::atomic<long long> g_peak{0};

static void note(long long d) {
  long long now = g_live.fetch_add(d) + d;
  long long p = g_peak.load();
  while (now > p && !g_peak.compare_exchange_weak(p, now)) {
  }
}

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  if (p) note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  if (p) note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *realloc(void *q, size_t n) {
  long long before = q ? static_cast<long long>(malloc_usable_size(q)) : 0;
  void *p = __libc_realloc(q, n);
  if (p) note(static_cast<long long>(malloc_usable_size(p)) - before);
  if (!p && n == 0 && q) note(-before);
  return p;
}
extern "C" void free(void *p) {
  if (p) note(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}

namespace {

// Resident memory in bytes from /proc/self/status ("VmRSS" or "VmHWM").
long long resident(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long long kb = 0;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, field, n) && line[n] == ':') kb = atoll(line + n + 1);
  fclose(f);
  return kb * 1024;
}

// Restarts the resident peak at the current resident size.
void reset_resident_peak() {
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (f) {
    fputs("5", f);
    fclose(f);
  }
}

const int k_pages = 1000;
const int k_per_page = 1000;
const char k_first[] = "http://nas.local:8080/Movies/Big/?format=json&limit=1000";

// The 1,000 page bodies: page k (0-based) holds entries k*1000 .. k*1000+999
// and names the next page's cursor, except the last.
const std::vector<std::string> &pages() {
  static std::vector<std::string> v;
  if (!v.empty()) return v;
  char item[192];
  for (int p = 0; p < k_pages; p++) {
    std::string body = "{\"items\":[";
    for (int i = 0; i < k_per_page; i++) {
      int n = p * k_per_page + i;
      if (n % 10 == 0)
        snprintf(item, sizeof item, "%s{\"name\":\"Season %07d\",\"kind\":\"dir\"}", i ? "," : "",
                 n);
      else
        snprintf(item, sizeof item,
                 "%s{\"name\":\"episode_%07d.mkv\",\"kind\":\"file\",\"size\":%d,"
                 "\"mtime_unix\":%d}",
                 i ? "," : "", n, n * 977, 1700000000 + n);
      body += item;
    }
    body += "]";
    if (p + 1 < k_pages) body += ",\"next\":\"c" + std::to_string(p + 1) + "\"";
    v.push_back(body + "}");
  }
  return v;
}

// The in-memory server: the first page URL, then "&cursor=cN" for page N.
int serve(void *, const tarnel_http_request *rq, long *code, char **) {
  const char *c = strstr(rq->url, "&cursor=c");
  size_t k = c ? strtoul(c + 9, nullptr, 10) : 0;
  if (!c && strcmp(rq->url, k_first) != 0) k = pages().size();
  if (k >= pages().size()) {
    *code = 404;
    return 0;
  }
  const std::string &b = pages()[k];
  *code = 200;
  if (rq->on_header) rq->on_header(rq->user, "content-type", "application/json");
  if (rq->on_body) rq->on_body(rq->user, b.data(), b.size());
  return 0;
}

int serve_v1(void *, const char *, char **, long *, char **) { return -1; }
void release(void *, void *p) { free(p); }

const tarnel_io k_io = {nullptr, serve_v1, nullptr, release};
const tarnel_http k_http = {sizeof(tarnel_http), 1, nullptr, serve, release};

void Baseline_YyjsonPages(benchmark::State &st) {
  const auto &v = pages();
  for (auto _ : st) {
    for (const std::string &b : v) {
      yyjson_doc *d = yyjson_read_opts(const_cast<char *>(b.data()), b.size(), 0, nullptr, nullptr);
      if (!d) abort();
      benchmark::DoNotOptimize(yyjson_doc_get_root(d));
      yyjson_doc_free(d);
    }
  }
  st.SetItemsProcessed(st.iterations() * k_pages * k_per_page);
}

void ListWithJson(benchmark::State &st) {
  pages();
  orlac_tx tx = {&k_io, &k_http, nullptr, 0};
  long long out_bytes = 0, peak = 0, rss_peak = 0;
  for (auto _ : st) {
    long long base = g_live.load();
    g_peak.store(base);
    reset_resident_peak();
    long long rss0 = resident("VmRSS");
    orlac_listing L;
    char msg[512];
    if (orlac_do_list(&tx, "http://nas.local:8080", "Movies", "/Big", 0, &L, msg, sizeof msg) !=
        0) {
      st.SkipWithError(msg);
      return;
    }
    orlac_buf b{};
    if (orlac_listing_json(&b, &L, 0, 1) != 0) abort();
    if (L.count != static_cast<size_t>(k_pages * k_per_page)) abort();
    out_bytes = static_cast<long long>(b.n);
    orlac_buf_free(&b);
    orlac_listing_free(&L);
    peak = g_peak.load() - base;
    rss_peak = resident("VmHWM") - rss0;
  }
  st.SetItemsProcessed(st.iterations() * k_pages * k_per_page);
  st.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
  st.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  st.counters["peak_per_output"] = static_cast<double>(peak) / static_cast<double>(out_bytes);
  st.counters["rss_peak_per_output"] =
      static_cast<double>(rss_peak) / static_cast<double>(out_bytes);
}

// The player's road: the handler table's list, which also publishes the
// listing with its description. The output area is the host's, allocated
// inside the measured window at the size the listing needs.
void HandlerList(benchmark::State &st) {
  pages();
  if (orlac_bind_http(&k_io, &k_http) != 0) {
    st.SkipWithError("bind failed");
    return;
  }
  const orrch_handler *h = orrch_get();
  const char settings[] = "{\"FullUrl\":\"http://nas.local:8080\"}";
  size_t cap = 300u << 20;
  long long out_bytes = 0, peak = 0, rss_peak = 0;
  for (auto _ : st) {
    long long base = g_live.load();
    g_peak.store(base);
    reset_resident_peak();
    long long rss0 = resident("VmRSS");
    char *out = static_cast<char *>(malloc(cap));
    int rc = h->list(&k_io, settings, "Movies/Big", out, static_cast<int>(cap));
    if (rc < 0) {
      st.SkipWithError(out);
      free(out);
      return;
    }
    out_bytes = static_cast<long long>(strlen(out));
    cap = static_cast<size_t>(out_bytes) + 1;
    free(out);
    peak = g_peak.load() - base;
    rss_peak = resident("VmHWM") - rss0;
  }
  st.SetItemsProcessed(st.iterations() * k_pages * k_per_page);
  st.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
  st.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  st.counters["peak_per_output"] = static_cast<double>(peak) / static_cast<double>(out_bytes);
  st.counters["rss_peak_per_output"] =
      static_cast<double>(rss_peak) / static_cast<double>(out_bytes);
}

BENCHMARK(Baseline_YyjsonPages)->Unit(benchmark::kMillisecond);
BENCHMARK(ListWithJson)->Unit(benchmark::kMillisecond);
BENCHMARK(HandlerList)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
