// SPDX-License-Identifier: MIT
// Tokenizer throughput over generated 10 MB index pages, beside a plain
// memchr('<') sweep of the same bytes as the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "listing/parse_internal.h"

namespace {

constexpr size_t k_page_bytes = 10u << 20;

// An nginx-style autoindex page: one <pre> with an anchor and padded columns per row.
std::string nginx_page() {
  std::string s =
      "<html>\r\n<head><title>Index of /music/</title></head>\r\n<body>\r\n"
      "<h1>Index of /music/</h1><hr><pre><a href=\"../\">../</a>\r\n";
  char row[256];
  for (int i = 0; s.size() < k_page_bytes; i++) {
    snprintf(row, sizeof row,
             "<a href=\"track%%20%06d.flac\">track %06d.flac</a>%*s02-Jan-2024 10:%02d %19d\r\n", i,
             i, 20, "", i % 60, 1000 + i);
    s += row;
  }
  return s + "</pre><hr></body>\r\n</html>\r\n";
}

// An Apache-style fancy index page: one table row per entry.
std::string apache_page() {
  std::string s =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<html>\n<head>\n"
      "<title>Index of /music</title>\n</head>\n<body>\n<h1>Index of /music</h1>\n"
      "<table>\n<tr><th valign=\"top\"><img src=\"/icons/blank.gif\" alt=\"[ICO]\">"
      "</th><th><a href=\"?C=N;O=D\">Name</a></th></tr>\n";
  char row[512];
  for (int i = 0; s.size() < k_page_bytes; i++) {
    snprintf(row, sizeof row,
             "<tr><td valign=\"top\"><img src=\"/icons/sound2.gif\" alt=\"[SND]\"></td>"
             "<td><a href=\"track%%20%06d.flac\">track %06d.flac</a></td>"
             "<td align=\"right\">2024-01-02 10:%02d  </td><td align=\"right\"> %dM</td>"
             "<td>&nbsp;</td></tr>\n",
             i, i, i % 60, 1 + i % 90);
    s += row;
  }
  return s + "</table>\n</body></html>\n";
}

// One pass as a row parser makes it: every token, and the href of each anchor.
void tokenize(benchmark::State &state, const std::string &page) {
  for (auto _ : state) {
    lexer lx = {page.data(), page.data() + page.size()};
    size_t tokens = 0, hrefs = 0;
    tok t;
    do {
      next_tok(&lx, &t);
      tokens++;
      const char *v;
      size_t vn;
      if (t.type == T_OPEN && tag_is(&t, "a") && get_attr(&t, "href", &v, &vn)) hrefs += vn;
    } while (t.type != T_EOF);
    benchmark::DoNotOptimize(tokens);
    benchmark::DoNotOptimize(hrefs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The floor: find every '<' of the page and nothing else.
void memchr_sweep(benchmark::State &state, const std::string &page) {
  for (auto _ : state) {
    const char *p = page.data();
    const char *e = p + page.size();
    size_t count = 0;
    while (const void *hit = memchr(p, '<', static_cast<size_t>(e - p))) {
      count++;
      p = static_cast<const char *>(hit) + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

const std::string &nginx() {
  static const std::string page = nginx_page();
  return page;
}
const std::string &apache() {
  static const std::string page = apache_page();
  return page;
}

void BM_memchr_nginx(benchmark::State &s) { memchr_sweep(s, nginx()); }
void BM_tokens_nginx(benchmark::State &s) { tokenize(s, nginx()); }
void BM_memchr_apache(benchmark::State &s) { memchr_sweep(s, apache()); }
void BM_tokens_apache(benchmark::State &s) { tokenize(s, apache()); }

BENCHMARK(BM_memchr_nginx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tokens_nginx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memchr_apache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tokens_apache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
