// SPDX-License-Identifier: MIT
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

// Builds limits just wide enough for page p. The braces zero every other field, max_bytes is
// exactly the page length, and an entry takes more than one byte of markup, so a row limit of
// p.size() cannot be reached first.
ordlp_limits limits_for(const std::string &p) {
  ordlp_limits lim{};
  lim.max_bytes = p.size();
  lim.max_rows = p.size();  // never the limit
  return lim;
}

// Adds the throughput figures shared by all the timed runs here. It has to be called after the
// loop, because it multiplies by st.iterations(), which is final only then.
void report(benchmark::State &st, const std::string &p, size_t entries) {
  st.SetBytesProcessed(static_cast<int64_t>(p.size()) * st.iterations());
  // A rate is divided by the measured time, so the iterations are multiplied in by hand here:
  // 100,000 entries over 10 iterations in 2 s give 500,000 entries/s.
  st.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries) * st.iterations(),
                                                benchmark::Counter::kIsRate);
  // The iteration-invariant flag multiplies by the iterations itself, so only the entries of one
  // page are passed, and the inversion turns entries per second into seconds per entry. With
  // 100,000 entries, 10 iterations and 2 s that is 2 / 1,000,000, or 2 microseconds.
  st.counters["s/entry"] = benchmark::Counter(
      static_cast<double>(entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One memchr sweep for '<' over the page: the floor for any pass over it.
size_t count_lt(const std::string &p) {
  size_t lt = 0;
  const char *s = p.data(), *e = s + p.size();
  // Each search covers only the bytes left, and the loop ends when memchr returns null. A '<' as
  // the last byte leaves a length of 0, which finds nothing, and so does an empty page. "<a><b>"
  // counts 2.
  while ((s = static_cast<const char *>(memchr(s, '<', static_cast<size_t>(e - s))))) {
    lt++;
    // Steps past the hit; without this the next search would find the same '<' forever.
    s++;
  }
  return lt;
}

// The page is built before the loop, so only the sweep is timed. It takes the same layout and
// entry arguments as Parse, which lets the two reports be read side by side.
void Baseline_Memchr(benchmark::State &st) {
  std::string p = page(static_cast<layout>(st.range(0)), static_cast<size_t>(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(count_lt(p));
  report(st, p, static_cast<size_t>(st.range(1)));
}

// Seconds of the fastest of 20 memchr sweeps over the page.
double memchr_seconds(const std::string &p) {
  // Starts above any real sweep time, so the first sweep always replaces it. The minimum is kept
  // rather than the mean because interruptions can only make a sweep slower.
  double best = 1e9;
  for (int i = 0; i < 20; i++) {
    auto t0 = std::chrono::steady_clock::now();
    // Keeps the count observable; otherwise the compiler could drop the sweep and the clock would
    // measure nothing.
    benchmark::DoNotOptimize(count_lt(p));
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    if (d.count() < best) best = d.count();
  }
  return best;
}

// Times the parse of a generated page of n entries and reports it, with the
// time of one parse as a multiple of the fastest memchr sweep of the page
// measured just before in the same run (a plain ratio, although the report
// prints an inverted counter with a seconds suffix).
void time_parse(benchmark::State &st, const std::string &p, size_t n) {
  ordlp_limits lim = limits_for(p);
  // Measured ahead of the benchmark loop, so the 20 sweeps are not part of the parse time.
  double floor = memchr_seconds(p);
  // The timed body covers both the parse and the release of its result, so the cost of ordlp_free
  // is part of every figure reported.
  for (auto _ : st) {
    ordlp_listing l;
    int rc = ordlp_parse(p.data(), p.size(), k_page_url, &lim, &l);
    // The count is read only after a successful return. Requiring exactly n entries means that
    // heading, parent and footer links must not be counted, and that a parser which skips rows
    // cannot post a fast time.
    if (rc != ORDLP_OK || l.count != n) {
      st.SkipWithError("the page did not parse in full");
      // The listing is released on this path too, so ordlp_parse has to leave it in a state
      // ordlp_free accepts even when it fails.
      ordlp_free(&l);
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      break;
    }
    benchmark::DoNotOptimize(l.entries);
    ordlp_free(&l);
  }
  report(st, p, n);
  // The framework computes floor * iterations / time and inverts it, which is the time of one
  // parse divided by floor. A 6 ms parse against a 2 ms sweep reports 3.
  st.counters["x_memchr"] = benchmark::Counter(
      floor, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Parse(benchmark::State &st) {
  layout k = static_cast<layout>(st.range(0));
  size_t n = static_cast<size_t>(st.range(1));
  std::string p = page(k, n);
  time_parse(st, p, n);
}

// Heap peak of one parse of a 64 MiB page, as a multiple of the page size.
void PeakHeap64MiB(benchmark::State &st) {
  // The page and the limits are made before counting starts, so the peak holds only what the parse
  // allocates. The page itself is added back later for with_page_x.
  layout k = static_cast<layout>(st.range(0));
  std::string p = page(k, 0, 64u << 20);
  ordlp_limits lim = limits_for(p);
  size_t entries = 0;
  for (auto _ : st) {
    count_from_zero();
    ordlp_listing l;
    int rc = ordlp_parse(p.data(), p.size(), k_page_url, &lim, &l);
    // Both the count and the release come before rc is checked, so the parser must have set up the
    // listing on failure as well.
    entries = l.count;
    ordlp_free(&l);
    // Counting stops before SkipWithError and the counters below, so that their own allocations do
    // not reach the peak.
    g_counting = false;
    if (rc != ORDLP_OK) st.SkipWithError("the page did not parse");
  }
  st.counters["page_MiB"] = static_cast<double>(p.size()) / (1 << 20);
  st.counters["peak_heap_MiB"] = static_cast<double>(g_peak.load()) / (1 << 20);
  st.counters["peak_x_page"] = static_cast<double>(g_peak.load()) / static_cast<double>(p.size());
  // Parser peak plus the page held in memory, which is always peak_x_page + 1: a 32 MiB peak over
  // a 64 MiB page gives 0.5 there and 1.5 here.
  st.counters["with_page_x"] =
      static_cast<double>(g_peak.load() + static_cast<long long>(p.size())) /
      static_cast<double>(p.size());
  st.counters["entries"] = static_cast<double>(entries);
}

void layouts(benchmark::internal::Benchmark *b) {
  b->ArgNames({"layout", "entries"});
  // Walks the enumerators as integers, so NGINX to ASPNET must stay contiguous. The order in Args
  // must match the readers: range(0) is the layout and range(1) the entry count.
  for (int k = NGINX; k <= ASPNET; k++) b->Args({k, 100000});
  b->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"layout", "entries"});
  // Two layouts at four sizes, eight runs in all. A parse that is linear in the page keeps s/entry
  // roughly flat from 1,000 to 1,000,000 entries.
  for (int k : {NGINX, APACHE_TABLE})
    for (int n : {1000, 10000, 100000, 1000000}) b->Args({k, n});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Baseline_Memchr)->Apply(layouts);
BENCHMARK(Parse)->Apply(layouts);
// Registers the same function a second time under another name, so the size series is reported
// apart from the per-layout runs.
BENCHMARK(Parse)->Name("Scaling")->Apply(sizes);
// One iteration is enough because the result is a heap figure, not a time; only the layout is
// passed, so range(1) must not be read in this benchmark.
BENCHMARK(PeakHeap64MiB)
    ->ArgName("layout")
    ->DenseRange(NGINX, ASPNET)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- The layouts of lighttpd, Caddy, rclone, Tomcat, Twisted, http-server,
// serve-index and Apache's IconsAreLinks -------------------------------------

// Entry i of a page as one row of such a layout.
struct rich_entry {
  // The capacities are handed to name_of through sizeof, so they can be changed here alone, but
  // the row buffers below must still hold the longest name and link plus their markup.
  char plain[96], href[128];
  bool dir;
  long long size;
};

rich_entry rich_of(size_t i) {
  rich_entry e;
  name_of(i, e.plain, sizeof e.plain, e.href, sizeof e.href, &e.dir);
  // A repeatable spread of sizes below 100,000,000: entry 1 gets 7919, and the product first wraps
  // at entry 12,628, which gets 1132. Folders get a value too, and the row writers that print
  // sizes replace it.
  e.size = static_cast<long long>(i * 7919 % 100000000);
  return e;
}

// Appends one row with the folder's slash after the closing anchor tag instead of inside the link
// text. Folders also differ in row class, size cell and type.
void lighttpd_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[640];
  // snprintf cuts a row that does not fit, without any error here, so the buffer must stay larger
  // than the longest row; a cut row would lose its closing tags.
  snprintf(line, sizeof line,
           "<tr%s><td class=\"n\"><a href=\"%s\">%s</a>%s</td><td class=\"m\">2024-Jan-02 "
           "10:30:07</td><td class=\"s\">%s</td><td class=\"t\">%s</td></tr>\n",
           e.dir ? " class=\"d\"" : "", e.href, e.plain, e.dir ? "/" : "",
           e.dir ? "- &nbsp;" : "4.2M", e.dir ? "Directory" : "audio/flac");
  s += line;
}

void caddy_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[1024];
  // The icon sits inside the anchor, ahead of the name span, so the link text is not the anchor's
  // first child. The exact byte count is only in data-order, with -1 for a folder; the conditional
  // makes that -1 a long long, as %lld needs.
  snprintf(line, sizeof line,
           "<tr class=\"file\">\n<td></td>\n<td>\n<a href=\"./%s\">\n<svg width=\"1.5em\" "
           "height=\"1em\" version=\"1.1\" viewBox=\"0 0 265 323\"><use xlink:href=\"#%s\"></use>"
           "</svg>\n<span class=\"name\">%s%s</span>\n</a>\n</td>\n<td data-order=\"%lld\">4.2 "
           "MiB</td>\n<td class=\"hideable\"><time datetime=\" 2024-01-02T10:30:07Z\">01/02/2024 "
           "10:30:07 AM +00:00</time></td>\n<td class=\"hideable\"></td>\n</tr>\n",
           e.href, e.dir ? "folder" : "file", e.plain, e.dir ? "/" : "", e.dir ? -1 : e.size);
  s += line;
}

void rclone_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[1024];
  // Here the anchor is inside the name span and the icon is outside it, the reverse of caddy_row.
  // The byte count appears twice, as data-order and as the cell text, and the plus sign of the
  // zone is written as a character reference.
  snprintf(line, sizeof line,
           "<tr class=\"file\">\n<td>\n</td>\n<td>\n<svg width=\"1.5em\" height=\"1em\" "
           "version=\"1.1\" viewBox=\"0 0 317 259\"><use xlink:href=\"#%s\"></use></svg>\n<span "
           "class=\"name\"><a href=\"%s\">%s%s</a></span>\n</td>\n<td data-order=\"%lld\">"
           "<size>%lld</size></td>\n<td class=\"hideable\"><time datetime=\"2024-01-02 10:30:07 "
           "&#43;0000 UTC\">2024-01-02 10:30:07 &#43;0000 UTC</time></td>\n<td "
           "class=\"hideable\"></td>\n</tr>\n",
           e.dir ? "folder" : "file", e.href, e.plain, e.dir ? "/" : "", e.dir ? -1 : e.size,
           e.dir ? -1 : e.size);
  s += line;
}

void tomcat_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[640];
  // Links are absolute paths, and %%20 in the format writes a literal %20. The name is wrapped in
  // a further tag inside the anchor, odd entries get a background colour, and a folder's size is
  // only a non-breaking space.
  snprintf(line, sizeof line,
           "<tr%s>\n<td align=\"left\">&nbsp;&nbsp;\n<a href=\"/Music/Albums%%20Live/%s\"><tt>%s%s"
           "</tt></a></td>\n<td align=\"right\"><tt>%s</tt></td>\n<td align=\"right\"><tt>Tue, 02 "
           "Jan 2024 10:30:07 GMT</tt></td>\n</tr>\n",
           i % 2 ? " bgcolor=\"#eeeeee\"" : "", e.href, e.plain, e.dir ? "/" : "",
           e.dir ? "&nbsp;" : "4301.2 KiB");
  s += line;
}

void twisted_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[640];
  // Entry 0 is classed "odd", since the row classes count from one. The row has no date at all,
  // and a folder has an empty size cell and a bracketed type.
  snprintf(line, sizeof line,
           "<tr class=\"%s\">\n    <td><a href=\"%s\">%s%s</a></td>\n    <td>%s</td>\n    "
           "<td>%s</td>\n    <td></td>\n</tr>\n",
           i % 2 ? "even" : "odd", e.href, e.plain, e.dir ? "/" : "", e.dir ? "" : "4M",
           e.dir ? "[Directory]" : "[audio/flac]");
  s += line;
}

void http_server_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[640];
  // Mode, date and size all come before the link, so a parser meets an entry's details before its
  // name.
  snprintf(line, sizeof line,
           "<tr><td><i class=\"icon icon-%s\"></i></td><td class=\"perms\"><code>(%s)</code></td>"
           "<td class=\"last-modified\">02-Jan-2024 10:30</td><td class=\"file-size\"><code>%s"
           "</code></td><td class=\"display-name\"><a href=\"./%s\">%s%s</a></td></tr>\n",
           e.dir ? "_blank" : "_page", e.dir ? "drwxr-xr-x" : "-rw-r--r--", e.dir ? "" : "4.2M",
           e.href, e.plain, e.dir ? "/" : "");
  s += line;
}

void serve_index_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  size_t hn = strlen(e.href);
  // Overwrites the final slash with the terminator, so "Live/" of length 5 ends at index 4. A
  // folder's link must not be empty, or the index would wrap.
  if (e.dir) e.href[hn - 1] = 0;  // serve-index links a folder without its "/"
  char line[768];
  // The string made by to_string lives until the end of this whole call, so its c_str() stays
  // valid while snprintf reads it. Moving it to a pointer variable beforehand would leave that
  // pointer dangling.
  snprintf(line, sizeof line,
           "<li><a href=\"/Music/Albums%%20Live/%s\" class=\"icon %s\" title=\"%s\"><span "
           "class=\"name\">%s</span><span class=\"size\">%s</span><span class=\"date\">1/2/2024 "
           "10:30:07 AM</span></a></li>\n",
           e.href, e.dir ? "icon-directory" : "icon icon-flac icon-audio", e.plain, e.plain,
           e.dir ? "" : std::to_string(e.size).c_str());
  s += line;
}

void icons_pre_row(std::string &s, size_t i) {
  rich_entry e = rich_of(i);
  char line[640];
  // Each entry has two anchors with the same link, one around the icon and one around the name,
  // yet time_parse expects n entries, so the pair must count once. The starred width pads to
  // column 30: a 10-character name is followed by 20 blanks.
  snprintf(line, sizeof line,
           "<a href=\"%s\"><img src=\"/icons/%s.gif\" alt=\"[%s]\"></a> <a href=\"%s\">%s%s</a>%*s"
           "2024-01-02 10:30  %4s  \n",
           e.href, e.dir ? "folder" : "sound2", e.dir ? "DIR" : "SND", e.href, e.plain,
           e.dir ? "/" : "", 30 - static_cast<int>(strlen(e.plain)), "", e.dir ? "-" : "4.2M");
  s += line;
}

// One layout as fixed text around generated rows. The row function appends entry i to s and must
// not clear it, since rich_page builds the whole page in one string.
struct rich_layout {
  const char *name;
  const char *head, *tail;
  void (*row)(std::string &s, size_t i);
};

// The position in this table is the layout number passed to the benchmarks and printed in their
// names, so reordering changes what a number refers to. Some heads and tails contain links of
// their own, such as the column sort links and the server footers, which must not be counted as
// entries.
const rich_layout k_rich[] = {
    {"lighttpd",
     "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Index of /Music/Albums "
     "Live/</title>\n</head>\n<body>\n<h2>Index of /Music/Albums Live/</h2>\n<div "
     "class=\"list\">\n<table summary=\"Directory Listing\" cellpadding=\"0\" "
     "cellspacing=\"0\">\n<thead><tr><th class=\"n\">Name</th><th class=\"m\">Last "
     "Modified</th><th class=\"s\">Size</th><th class=\"t\">Type</th></tr></thead>\n<tbody>\n",
     "</tbody>\n</table>\n</div>\n<div class=\"foot\">lighttpd/1.4.69</div>\n</body>\n</html>\n",
     lighttpd_row},
    {"caddy",
     "<!DOCTYPE html>\n<html>\n<head>\n<title>Albums Live</title>\n</head>\n<body>\n<main>\n<div "
     "class=\"listing\">\n<table aria-describedby=\"summary\">\n<thead>\n<tr><th></th><th>Name"
     "</th><th>Size</th><th>Modified</th></tr>\n</thead>\n<tbody>\n",
     "</tbody>\n</table>\n</div>\n</main>\n<footer>\nServed with <a rel=\"noopener noreferrer\" "
     "href=\"https://caddyserver.com\">Caddy</a>\n</footer>\n</body>\n</html>\n",
     caddy_row},
    {"rclone",
     "<!DOCTYPE html>\n<html>\n<head>\n<title>/Music/Albums Live</title>\n</head>\n<body>\n<main>"
     "\n<div class=\"listing\">\n<table aria-describedby=\"summary\">\n<thead>\n<tr><th></th><th>"
     "Name</th><th>Size</th><th>Modified</th></tr>\n</thead>\n<tbody>\n",
     "</tbody>\n</table>\n</div>\n</main>\n</body>\n</html>\n", rclone_row},
    {"tomcat",
     "<!doctype html>\n<html lang=\"en\">\n<head>\n<title>Directory Listing For "
     "[&#47;Music&#47;Albums Live&#47;]</title>\n</head>\n<body>\n<h1>Directory Listing For "
     "[&#47;Music&#47;Albums Live&#47;]</h1>\n<table width=\"100%\">\n<thead>\n<tr>\n<th "
     "align=\"left\"><font size=\"+1\"><strong>Name</strong></font></th>\n<th "
     "align=\"center\"><font size=\"+1\"><strong>Size</strong></font></th>\n<th "
     "align=\"right\"><font size=\"+1\"><strong>Last Modified</strong></font></th>\n</tr>\n"
     "</thead>\n<tbody>\n",
     "</tbody>\n</table>\n<h3>Apache Tomcat/10.1.60 (Debian)</h3>\n</body>\n</html>\n", tomcat_row},
    {"twisted",
     "<html>\n<head>\n<title>Directory listing for /Music/Albums Live/</title>\n</head>\n<body>\n"
     "<h1>Directory listing for /Music/Albums Live/</h1>\n<table>\n    <thead>\n        <tr>\n"
     "            <th>Filename</th>\n            <th>Size</th>\n            <th>Content "
     "type</th>\n            <th>Content encoding</th>\n        </tr>\n    </thead>\n    "
     "<tbody>\n",
     "    </tbody>\n</table>\n</body>\n</html>\n", twisted_row},
    {"http-server",
     "<!doctype html>\n<html>\n  <head>\n    <title>Index of /Music/Albums Live/</title>\n  "
     "</head>\n  <body>\n<h1>Index of /Music/Albums Live/</h1>\n<table>",
     "</table>\n<br><address>Node.js v20.20.2/ <a "
     "href=\"https://github.com/http-party/http-server\">http-server</a> server running @ "
     "nas.local:8080</address>\n</body></html>\n",
     http_server_row},
    {"serve-index",
     "<!DOCTYPE html>\n<html>\n  <head>\n    <title>listing directory /Music/Albums "
     "Live/</title>\n  </head>\n  <body class=\"directory\">\n    <div id=\"wrapper\">\n      "
     "<ul id=\"files\" class=\"view-details\"><li class=\"header\"><span "
     "class=\"name\">Name</span><span class=\"size\">Size</span><span "
     "class=\"date\">Modified</span></li>\n",
     "</ul>\n    </div>\n  </body>\n</html>\n", serve_index_row},
    {"apache-iconsarelinks-pre",
     "<html><head><title>Index of /Music/Albums Live</title></head><body><h1>Index of "
     "/Music/Albums Live</h1><pre><img src=\"/icons/blank.gif\" alt=\"Icon \"> <a "
     "href=\"?C=N;O=D\">Name</a>  <a href=\"?C=M;O=A\">Last modified</a>  <a "
     "href=\"?C=S;O=A\">Size</a>  <a href=\"?C=D;O=A\">Description</a><hr>",
     "<hr></pre>\n<address>Apache/2.4.72 Server at nas.local Port 8080</address>\n</body>"
     "</html>\n",
     icons_pre_row},
};
// Taken from the table itself, so a new layout is run without further changes.
constexpr int k_n_rich = static_cast<int>(sizeof k_rich / sizeof k_rich[0]);

// Joins head, n rows and tail; with n of 0 the page is a valid empty listing.
std::string rich_page(const rich_layout &k, size_t n) {
  std::string s = k.head;
  for (size_t i = 0; i < n; i++) k.row(s, i);
  return s + k.tail;
}

void Rich_Memchr(benchmark::State &st) {
  const rich_layout &k = k_rich[st.range(0)];
  std::string p = rich_page(k, static_cast<size_t>(st.range(1)));
  // The run's name shows only the table index, so the label adds the readable layout name.
  st.SetLabel(k.name);
  for (auto _ : st) benchmark::DoNotOptimize(count_lt(p));
  report(st, p, static_cast<size_t>(st.range(1)));
}

void Rich_Parse(benchmark::State &st) {
  const rich_layout &k = k_rich[st.range(0)];
  size_t n = static_cast<size_t>(st.range(1));
  std::string p = rich_page(k, n);
  st.SetLabel(k.name);
  time_parse(st, p, n);
}

void rich_layouts(benchmark::internal::Benchmark *b) {
  b->ArgNames({"layout", "entries"});
  // These are indexes into k_rich, not values of the layout enum used by layouts().
  for (int k = 0; k < k_n_rich; k++) b->Args({k, 100000});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Rich_Memchr)->Apply(rich_layouts);
BENCHMARK(Rich_Parse)->Apply(rich_layouts);

// ---- the servers of bare link lists and ls-style rows ----------------------
// Python, Go, h2o, npm serve, webfs and mini_httpd pages of n entries, built
// from the same names as the layouts above.
enum bare_layout { PYTHON, GO, H2O, SERVE, WEBFS, MINI_HTTPD };

// Prepares the name, both link forms and the size once, then formats the row in the style of k.
// Every case must fill line, because it is appended after the switch.
void bare_row(std::string &s, bare_layout k, size_t i) {
  char plain[96], href[128], line[640];
  bool dir;
  name_of(i, plain, sizeof plain, href, sizeof href, &dir);
  long long size = static_cast<long long>(i * 7919 % 100000000);
  const char *slash = dir ? "/" : "";
  std::string bare = href;  // the link without a folder's "/"
  // Drops the slash that ends a folder's link; a file's link has none to drop, so the test on dir
  // is needed.
  if (dir) bare.pop_back();
  switch (k) {
    case PYTHON:
      snprintf(line, sizeof line, "<li><a href=\"%s\">%s%s</a></li>\n", href, plain, slash);
      break;
    case GO: snprintf(line, sizeof line, "<a href=\"%s\">%s%s</a>\n", href, plain, slash); break;
    // Neither the link nor the text marks a folder, and the row has upper-case tags, no closing LI
    // and no newline, so rows follow each other on one line.
    case H2O: snprintf(line, sizeof line, "<LI><A HREF=\"%s\">%s</A>", bare.c_str(), plain); break;
    case SERVE:
      // The link is built from the plain name rather than the percent-encoded one, with each slash
      // as a character reference and the blank in the path left raw. Class and trailing slash tell
      // folders from files.
      snprintf(line, sizeof line,
               " <li> <a href=\"&#47;Music&#47;Albums Live&#47;%s%s\" title=\"%s%s\" "
               "class=\"%s\">%s%s</a> </li> ",
               plain, dir ? "&#47;" : "", plain, dir ? "&#47;" : "", dir ? "folder " : "file flac",
               plain, dir ? "&#47;" : "");
      break;
    case WEBFS:
      // The details stand before the link. Folders show a DIR mark instead of a size, while files
      // alternate between a date with a time and a date with a year; sizes are reduced below 9216,
      // so entry 2 with 15838 shows 6622.
      if (dir)
        snprintf(line, sizeof line,
                 "drwxr-xr-x  root      root      Jan 14  2024    &lt;DIR&gt;  <a "
                 "href=\"%s\">%s</a>\n",
                 href, plain);
      else
        snprintf(line, sizeof line,
                 "-rw-r--r--  root      root      %s  %5lld  B  <a href=\"%s\">%s</a>\n",
                 i % 2 ? "Nov 03 07:08" : "Sep 30  2024", size % 9216, href, plain);
      break;
    case MINI_HTTPD:
      // The width and precision of 32 pad a short name and cut a long one to exactly 32 bytes, so
      // the full name survives only in the link. Folders have no slash, just the fixed size 4096,
      // which the conditional widens to long long for %13lld.
      snprintf(line, sizeof line, "<a href=\"%s\">%-32.32s</a>    02Jan2024 10:30  %13lld\n",
               bare.c_str(), plain, dir ? 4096 : size);
      break;
  }
  s += line;
}

const char *bare_head(bare_layout k) {
  switch (k) {
    case PYTHON:
      return "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta "
             "charset=\"utf-8\">\n<title>Directory "
             "listing for /Music/Albums Live/</title>\n</head>\n<body>\n<h1>Directory listing for "
             "/Music/Albums Live/</h1>\n<hr>\n<ul>\n";
    // The shortest head here: no title or heading, so the page itself does not say which folder it
    // lists.
    case GO: return "<pre>\n";
    // The parent link has the same form as an entry row and must be left out for the count to
    // equal n; so must the ".." row in the SERVE head.
    case H2O:
      return "<!DOCTYPE html>\n<TITLE>Index of /Music/Albums Live/</TITLE>\n<H2>Index of "
             "/Music/Albums Live/</H2>\n<UL>\n<LI><A HREF=\"..\">Parent Directory</A>";
    case SERVE:
      return "<!DOCTYPE html><html lang=\"en\"> <head> <meta charset=\"utf-8\"> <title>Files "
             "within "
             "Music&#47;Albums Live&#47;</title> </head> <body> <main> <header> <h1> <i>Index "
             "of&nbsp;</i> <a href=\"/Music&#47;\">Music&#47;</a> </h1> </header> <ul id=\"files\">"
             " <li> <a href=\"&#47;Music&#47;\" title=\"&#47;Music&#47;\" class=\"directory "
             "\">..</a> "
             "</li> ";
    // The path in the heading is made of links, which come before the first row and are not
    // entries.
    case WEBFS:
      return "<head><title>nas.local:8080/Music/Albums Live/</title></head>\n<body bgcolor=white>\n"
             "<h1>listing: \n<a href=\"/\">/</a><a href=\"/Music/\">Music/</a></h1><hr noshade "
             "size=1><pre>\n<b>access      user      group     date             size  "
             "name</b>\n\n";
    case MINI_HTTPD:
      return "<html>\n  <head>\n    <title>Index of Music/Albums Live/</title>\n  </head>\n  "
             "<body>\n"
             "    <h4>Index of Music/Albums Live/</h4>\n    <pre>\n";
  }
  // Reached only by a value outside the enumerators; it gives every path a return value, and the
  // page then has an empty head.
  return "";
}

const char *bare_tail(bare_layout k) {
  switch (k) {
    case PYTHON: return "</ul>\n<hr>\n</body>\n</html>\n";
    case GO: return "</pre>\n";
    case H2O: return "</UL>";
    case SERVE: return " </ul></main> </body></html>";
    // This tail and the next one hold a server link after the closing pre tag, which must not be
    // taken for one more entry.
    case WEBFS:
      return "</pre><hr noshade size=1>\n<small><a href=\"http://webfs.example/\">webfs/1.21</a> "
             "&nbsp; 24/Dec/2026 09:03:51 GMT</small>\n</body>\n";
    case MINI_HTTPD:
      return "    </pre>\n    <hr>\n    <address><a href=\"http://mini.example/\">mini_httpd/1.30 "
             "26Oct2018</a></address>\n  </body>\n</html>\n";
  }
  return "";
}

// Head, rows and tail all take the same k, so a new bare layout needs a case in each of the three
// switches.
std::string bare_page(bare_layout k, size_t n) {
  std::string s = bare_head(k);
  for (size_t i = 0; i < n; i++) bare_row(s, k, i);
  return s + bare_tail(k);
}

void Baseline_MemchrBare(benchmark::State &st) {
  std::string p =
      bare_page(static_cast<bare_layout>(st.range(0)), static_cast<size_t>(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(count_lt(p));
  report(st, p, static_cast<size_t>(st.range(1)));
}

void ParseBare(benchmark::State &st) {
  bare_layout k = static_cast<bare_layout>(st.range(0));
  size_t n = static_cast<size_t>(st.range(1));
  std::string p = bare_page(k, n);
  time_parse(st, p, n);
}

void bare_layouts(benchmark::internal::Benchmark *b) {
  b->ArgNames({"bare", "entries"});
  // Relies on PYTHON and MINI_HTTPD being the first and last enumerators; one added after
  // MINI_HTTPD would not be run.
  for (int k = PYTHON; k <= MINI_HTTPD; k++) b->Args({k, 100000});
  b->Unit(benchmark::kMillisecond);
}

// Both benchmarks get the same argument list, so each parse has a sweep over an equally built page
// to compare with.
BENCHMARK(Baseline_MemchrBare)->Apply(bare_layouts);
BENCHMARK(ParseBare)->Apply(bare_layouts);

}  // namespace

// Stands outside the unnamed namespace because the program's main must be in the global one. The
// registrations above are static objects, set up before it runs.
BENCHMARK_MAIN();
