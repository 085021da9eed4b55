// SPDX-License-Identifier: MIT
// Listing a folder of 1,000,000 entries served as 1,000 JSON pages by an
// in-memory transport (no network), the item JSON written too, beside the JSON
// reader alone parsing the same 1,000 page bodies in the same run. The list
// also reports its peak heap use against the size of the JSON it produced.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <yyjson.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "orlac.h"
#include "orlac_internal.h"
#include "orrch.h"

namespace {

using namespace bench;

const int k_pages = 1000;
const char k_first[] = "http://nas.local:8080/Movies/Big/?format=json&limit=1000";

// The 1,000 page bodies of the folder.
const std::vector<std::string> &pages() {
  static const std::vector<std::string> v = json_pages(k_pages);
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
    count_from_zero();
    long long base = 0;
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
    count_from_zero();
    long long base = 0;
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
