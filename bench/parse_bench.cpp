// Throughput of ordlp_parse over generated index pages of each layout, beside
// one memchr sweep for '<' over the same bytes; per-entry cost from 1,000 to
// 1,000,000 entries; and the peak heap of a parse of a 64 MiB page, counted
// by the allocator below.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "listing_parse.h"

namespace {

using namespace bench;

ordlp_limits limits_for(const std::string &p) {
  ordlp_limits lim{};
  lim.max_bytes = p.size();
  lim.max_rows = p.size();  // never the limit
  return lim;
}

void report(benchmark::State &st, const std::string &p, size_t entries) {
  st.SetBytesProcessed(static_cast<int64_t>(p.size()) * st.iterations());
  st.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries) * st.iterations(),
                                                benchmark::Counter::kIsRate);
  st.counters["s/entry"] = benchmark::Counter(
      static_cast<double>(entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One memchr sweep for '<' over the page: the floor for any pass over it.
size_t count_lt(const std::string &p) {
  size_t lt = 0;
  const char *s = p.data(), *e = s + p.size();
  while ((s = static_cast<const char *>(memchr(s, '<', static_cast<size_t>(e - s))))) {
    lt++;
    s++;
  }
  return lt;
}

void Baseline_Memchr(benchmark::State &st) {
  std::string p = page(static_cast<layout>(st.range(0)), static_cast<size_t>(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(count_lt(p));
  report(st, p, static_cast<size_t>(st.range(1)));
}

// Seconds of the fastest of 20 memchr sweeps over the page.
double memchr_seconds(const std::string &p) {
  double best = 1e9;
  for (int i = 0; i < 20; i++) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(count_lt(p));
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (d.count() < best) best = d.count();
  }
  return best;
}

void Parse(benchmark::State &st) {
  layout k = static_cast<layout>(st.range(0));
  size_t n = static_cast<size_t>(st.range(1));
  std::string p = page(k, n);
  ordlp_limits lim = limits_for(p);
  double floor = memchr_seconds(p);
  for (auto _ : st) {
    ordlp_listing l;
    int rc = ordlp_parse(p.data(), p.size(), k_page_url, &lim, &l);
    if (rc != ORDLP_OK || l.count != n) {
      st.SkipWithError("the page did not parse in full");
      ordlp_free(&l);
      break;
    }
    benchmark::DoNotOptimize(l.entries);
    ordlp_free(&l);
  }
  report(st, p, n);
  // Time of one parse as a multiple of the fastest memchr sweep of the page,
  // measured just before in the same run (a plain ratio, although the
  // report prints an inverted counter with a seconds suffix).
  st.counters["x_memchr"] = benchmark::Counter(
      floor, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Heap peak of one parse of a 64 MiB page, as a multiple of the page size.
void PeakHeap64MiB(benchmark::State &st) {
  layout k = static_cast<layout>(st.range(0));
  std::string p = page(k, 0, 64u << 20);
  ordlp_limits lim = limits_for(p);
  size_t entries = 0;
  for (auto _ : st) {
    count_from_zero();
    ordlp_listing l;
    int rc = ordlp_parse(p.data(), p.size(), k_page_url, &lim, &l);
    entries = l.count;
    ordlp_free(&l);
    g_counting = false;
    if (rc != ORDLP_OK) st.SkipWithError("the page did not parse");
  }
  st.counters["page_MiB"] = static_cast<double>(p.size()) / (1 << 20);
  st.counters["peak_heap_MiB"] = static_cast<double>(g_peak.load()) / (1 << 20);
  st.counters["peak_x_page"] = static_cast<double>(g_peak.load()) / static_cast<double>(p.size());
  st.counters["with_page_x"] =
      static_cast<double>(g_peak.load() + static_cast<long long>(p.size())) /
      static_cast<double>(p.size());
  st.counters["entries"] = static_cast<double>(entries);
}

void layouts(benchmark::internal::Benchmark *b) {
  b->ArgNames({"layout", "entries"});
  for (int k = NGINX; k <= ASPNET; k++) b->Args({k, 100000});
  b->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"layout", "entries"});
  for (int k : {NGINX, APACHE_TABLE})
    for (int n : {1000, 10000, 100000, 1000000}) b->Args({k, n});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Baseline_Memchr)->Apply(layouts);
BENCHMARK(Parse)->Apply(layouts);
BENCHMARK(Parse)->Name("Scaling")->Apply(sizes);
BENCHMARK(PeakHeap64MiB)
    ->ArgName("layout")
    ->DenseRange(NGINX, ASPNET)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
