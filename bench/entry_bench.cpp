// SPDX-License-Identifier: MIT
// Per-entry cost of a listing: resolving each href against the page URL,
// deciding whether it names a direct child (with its decoded name) and
// hashing it, beside a copy-only pass over the same hrefs.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "listing_parse.h"
#include "orlac_internal.h"

namespace {

const char k_dir[] = "http://nas.local:8080/Music/Albums%20Live/";

// A mix of relative file and folder links, escaped and UTF-8 names, and
// absolute links, as an index page of a large folder carries them.
std::vector<std::string> hrefs(size_t n) {
  std::vector<std::string> v;
  v.reserve(n);
  char tmp[160];
  for (size_t i = 0; i < n; i++) {
    switch (i % 4) {
      case 0: snprintf(tmp, sizeof tmp, "Track%%20%zu%%20-%%20Some%%20Title.flac", i); break;
      case 1: snprintf(tmp, sizeof tmp, "Disc%%20%zu/", i); break;
      case 2: snprintf(tmp, sizeof tmp, "./Caf%%C3%%A9%%20%zu.mp3", i); break;
      default: snprintf(tmp, sizeof tmp, "/Music/Albums%%20Live/%zu%%20\xC3\xBC\x62\x65r.ogg", i);
    }
    v.emplace_back(tmp);
  }
  return v;
}

void Baseline_CopyHrefs(benchmark::State &st) {
  auto in = hrefs(static_cast<size_t>(st.range(0)));
  std::vector<char> out(sizeof k_dir + 256);
  for (auto _ : st) {
    for (const auto &h : in) {
      size_t n = strlen(h.c_str());
      memcpy(out.data(), h.c_str(), n + 1);
      benchmark::DoNotOptimize(out.data());
    }
  }
  st.counters["entries/s"] = benchmark::Counter(static_cast<double>(in.size()) * st.iterations(),
                                                benchmark::Counter::kIsRate);
}

void Entry_ResolveChildHash(benchmark::State &st) {
  auto in = hrefs(static_cast<size_t>(st.range(0)));
  std::vector<char> out(sizeof k_dir + 256);
  size_t kids = 0;
  for (auto _ : st) {
    for (const auto &h : in) {
      if (ordlp_resolve(k_dir, h.c_str(), out.data(), out.size()) != 0) continue;
      char *name = nullptr;
      int is_dir = 0;
      if (ordlp_child_name(k_dir, out.data(), &name, &is_dir) == 1) {
        benchmark::DoNotOptimize(orlac_stable_hash(name, strlen(name)));
        kids++;
      }
      free(name);
    }
  }
  if (kids != in.size() * st.iterations()) st.SkipWithError("an entry was not a child");
  st.counters["entries/s"] = benchmark::Counter(static_cast<double>(in.size()) * st.iterations(),
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(Baseline_CopyHrefs)->Arg(100000);
BENCHMARK(Entry_ResolveChildHash)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
