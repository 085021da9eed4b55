// SPDX-License-Identifier: MIT
// Writing the item JSON of a folder of 1,000,000 entries, beside a memcpy of
// the same output bytes in the same run. The output is checked once against
// an independent rendering of the format before anything is timed.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orlac_internal.h"

namespace {

const size_t k_entries = 1000000;

// The listing of one large folder: files with sizes and times, every tenth
// entry a folder, some names with blanks and non-ASCII letters.
orlac_listing *big_listing() {
  static orlac_listing L{};
  if (L.count) return &L;
  L.base = strdup("http://nas.local:8080");
  L.folder = strdup("Movies");
  L.rel = strdup("/2024/Summer");
  L.dir_url = strdup("http://nas.local:8080/Movies/2024/Summer/");
  L.source = "json";
  L.items = static_cast<orlac_item *>(calloc(k_entries, sizeof(orlac_item)));
  L.cap = k_entries;
  char name[64];
  for (size_t i = 0; i < k_entries; i++) {
    bool dir = i % 10 == 0;
    if (dir)
      snprintf(name, sizeof name, "Season %zu", i);
    else if (i % 3 == 0)
      snprintf(name, sizeof name, "Caf\xc3\xa9 Episode %07zu.mkv", i);
    else
      snprintf(name, sizeof name, "episode_%07zu.mkv", i);
    L.items[i] = orlac_item{strdup(name),
                            dir ? 1 : 0,
                            dir ? -1 : static_cast<long long>(i) * 977,
                            1700000000123LL + static_cast<long long>(i),
                            i % 7 ? static_cast<int32_t>(i * 31) : -1,
                            static_cast<uint32_t>(strlen(name))};
  }
  L.count = k_entries;
  return &L;
}

std::string pct(const std::string &s) {
  std::string o;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      o += static_cast<char>(c);
    } else {
      char t[4];
      snprintf(t, sizeof t, "%%%02X", c);
      o += t;
    }
  }
  return o;
}

std::string ident(const std::string &folder, const std::string &rel) {
  uint64_t h = 0x0927DC8A91F27A5BULL;
  for (unsigned char c : folder) h = (h ^ c) * 0x100000001B3ULL;
  h = (h ^ 0) * 0x100000001B3ULL;
  for (unsigned char c : rel) h = (h ^ c) * 0x100000001B3ULL;
  char t[17];
  snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(h));
  return t;
}

// The format rendered without the library (names here need no escaping).
std::string reference(const orlac_listing &L) {
  std::string o = "{\"items\":[";
  char num[160];
  for (size_t i = 0; i < L.count; i++) {
    const orlac_item &it = L.items[i];
    std::string rel = std::string(L.rel).substr(1) + "/" + it.name;
    if (i) o += ",";
    o += "{\"name\":\"" + std::string(it.name) + "\",\"path\":\"/" + L.folder + "/" + rel + "\"";
    o += it.is_dir ? ",\"folder\":true,\"kind\":\"dir\"" : ",\"folder\":false,\"kind\":\"file\"";
    snprintf(num, sizeof num, ",\"size\":%lld,\"mtime_ms\":%lld,\"mtime_unix\":%lld", it.size,
             it.mtime_ms, it.mtime_ms < 0 ? -1LL : it.mtime_ms / 1000);
    o += num;
    o += ",\"url\":\"" + std::string(L.dir_url) + pct(it.name) + (it.is_dir ? "/" : "") + "\"";
    o += ",\"id\":\"" + ident(L.folder, rel) + "\"";
    o += it.legacy_id < 0 ? ",\"legacy_id\":null}"
                          : ",\"legacy_id\":" + std::to_string(it.legacy_id) + "}";
  }
  return o + "]}";
}

std::string &rendered() {
  static std::string s;
  if (s.empty()) {
    orlac_buf b{};
    if (orlac_listing_json(&b, big_listing(), 0, 1) != 0) abort();
    s.assign(b.p, b.n);
    orlac_buf_free(&b);
  }
  return s;
}

void ItemJson(benchmark::State &st) {
  orlac_listing *L = big_listing();
  if (rendered() != reference(*L)) {
    st.SkipWithError("the item JSON differs from the format");
    return;
  }
  // The buffer keeps its block between runs, as a host reusing its output
  // area would, so the kernel's page clearing is not what gets measured.
  orlac_buf b{};
  for (auto _ : st) {
    b.n = 0;
    if (orlac_listing_json(&b, L, 0, 1) != 0) abort();
    benchmark::DoNotOptimize(b.p);
  }
  size_t bytes = b.n;
  orlac_buf_free(&b);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * k_entries));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}

// Baseline: copying the finished output into a block of its size.
void Baseline_MemcpyOutput(benchmark::State &st) {
  const std::string &src = rendered();
  char *dst = static_cast<char *>(malloc(src.size() + 1));
  memset(dst, 0, src.size() + 1);
  for (auto _ : st) {
    memcpy(dst, src.data(), src.size() + 1);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  free(dst);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * k_entries));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * src.size()));
}

BENCHMARK(Baseline_MemcpyOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(ItemJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
