// SPDX-License-Identifier: MIT
// Shared pieces of the benchmark programs: a counting allocator, resident
// memory readings, generated HTML index pages of each server layout and the
// cursor-paged JSON pages of a large folder. Each benchmark program is one
// source file, so the definitions below live in this header.
#ifndef ORLAC_BENCH_SUPPORT_H
#define ORLAC_BENCH_SUPPORT_H

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

// ---- a counting allocator -------------------------------------------------
// Live and peak bytes of the blocks allocated while counting is on; every
// call goes on to the C library's allocator. Defined by the program, these
// also serve a shared library it loads.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace bench {
inline std::atomic<bool> g_counting{false};
inline std::atomic<long long> g_live{0}, g_peak{0};

inline void counted(long long delta) {
  long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Starts counting from zero live bytes.
inline void count_from_zero() {
  g_live = 0;
  g_peak = 0;
  g_counting = true;
}
}  // namespace bench

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  if (p && bench::g_counting) bench::counted(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  if (p && bench::g_counting) bench::counted(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *realloc(void *old, size_t n) {
  long long before = old && bench::g_counting ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void *p = __libc_realloc(old, n);
  if (p && bench::g_counting)
    bench::counted(static_cast<long long>(malloc_usable_size(p)) - before);
  if (!p && n == 0 && old && bench::g_counting) bench::counted(-before);
  return p;
}
extern "C" void free(void *p) {
  if (p && bench::g_counting) bench::counted(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}

namespace bench {

// ---- resident memory --------------------------------------------------------

// Resident memory in bytes from /proc/self/status ("VmRSS" or "VmHWM").
inline long long resident(const char *field) {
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

// Restarts the resident peak at the current resident size; false when the
// kernel refuses.
inline bool reset_resident_peak() {
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok;
}

// ---- HTML index pages -------------------------------------------------------

const char k_page_url[] = "http://nas.local:8080/Music/Albums%20Live/";

enum layout { NGINX, APACHE_PRE, APACHE_TABLE, APACHE_LIST, ASPNET };

// Entry i: every eighth a folder, names with spaces and UTF-8 as servers
// percent-encode them in links.
inline void name_of(size_t i, char *plain, size_t pn, char *href, size_t hn, bool *dir) {
  *dir = i % 8 == 0;
  if (*dir) {
    snprintf(plain, pn, "Disc %zu", i);
    snprintf(href, hn, "Disc%%20%zu/", i);
  } else if (i % 3 == 0) {
    snprintf(plain, pn, "Caf\xC3\xA9 %zu.mp3", i);
    snprintf(href, hn, "Caf%%C3%%A9%%20%zu.mp3", i);
  } else {
    snprintf(plain, pn, "Track %zu - Title.flac", i);
    snprintf(href, hn, "Track%%20%zu%%20-%%20Title.flac", i);
  }
}

inline void row(std::string &s, layout k, size_t i) {
  char plain[96], href[128], line[512];
  bool dir;
  name_of(i, plain, sizeof plain, href, sizeof href, &dir);
  long long size = static_cast<long long>(i * 7919 % 100000000);
  switch (k) {
    case NGINX:
      if (dir)
        snprintf(line, sizeof line, "<a href=\"%s\">%s/</a>%*s02-Jan-2024 10:30%20s\n", href, plain,
                 51 - static_cast<int>(strlen(plain)), "", "-");
      else
        snprintf(line, sizeof line, "<a href=\"%s\">%s</a>%*s02-Jan-2024 10:30%20lld\n", href,
                 plain, 51 - static_cast<int>(strlen(plain)), "", size);
      break;
    case APACHE_PRE:
      snprintf(line, sizeof line,
               "<img src=\"/icons/%s.gif\" alt=\"[%s]\"> <a href=\"%s\">%s%s</a>%*s"
               "2024-01-02 10:30  %4s  \n",
               dir ? "folder" : "sound2", dir ? "DIR" : "SND", href, plain, dir ? "/" : "",
               30 - static_cast<int>(strlen(plain)), "", dir ? "-" : "4.2M");
      break;
    case APACHE_TABLE:
      snprintf(line, sizeof line,
               "<tr><td valign=\"top\"><img src=\"/icons/%s.gif\" alt=\"[%s]\"></td><td><a "
               "href=\"%s\">%s%s</a></td><td align=\"right\">2024-01-02 10:30  </td><td "
               "align=\"right\">%s</td><td>&nbsp;</td></tr>\n",
               dir ? "folder" : "sound2", dir ? "DIR" : "SND", href, plain, dir ? "/" : "",
               dir ? "  - " : "4.2M");
      break;
    case APACHE_LIST:
      snprintf(line, sizeof line, "<li><a href=\"%s\"> %s%s</a></li>\n", href, plain,
               dir ? "/" : "");
      break;
    case ASPNET:
      if (dir)
        snprintf(line, sizeof line,
                 "      <tr class=\"directory\">\n        <td class=\"name\"><a "
                 "href=\"./%s\">%s/</a></td>\n        <td></td>\n        <td "
                 "class=\"modified\">1/2/2024 10:30:00 AM +00:00</td>\n      </tr>\n",
                 href, plain);
      else
        snprintf(line, sizeof line,
                 "      <tr class=\"file\">\n        <td class=\"name\"><a "
                 "href=\"./%s\">%s</a></td>\n        <td class=\"length\">%lld</td>\n        "
                 "<td class=\"modified\">12/31/2024 10:30:00 PM +00:00</td>\n      </tr>\n",
                 href, plain, size);
      break;
  }
  s += line;
}

inline const char *head(layout k) {
  switch (k) {
    case NGINX:
      return "<html>\n<head><title>Index of /Music/Albums Live/</title></head>\n<body>\n<h1>Index "
             "of /Music/Albums Live/</h1><hr><pre><a href=\"../\">../</a>\n";
    case APACHE_PRE:
      return "<html><head><title>Index of /Music/Albums Live</title></head><body><h1>Index of "
             "/Music/Albums Live</h1><pre><img src=\"/icons/blank.gif\" alt=\"Icon \"> <a "
             "href=\"?C=N;O=D\">Name</a>  <a href=\"?C=M;O=A\">Last modified</a>  <a "
             "href=\"?C=S;O=A\">Size</a>  <a href=\"?C=D;O=A\">Description</a><hr>";
    case APACHE_TABLE:
      return "<html><head><title>Index of /Music/Albums Live</title></head><body><h1>Index of "
             "/Music/Albums Live</h1><table><tr><th valign=\"top\"><img src=\"/icons/blank.gif\" "
             "alt=\"[ICO]\"></th><th><a href=\"?C=N;O=D\">Name</a></th><th><a "
             "href=\"?C=M;O=A\">Last modified</a></th><th><a href=\"?C=S;O=A\">Size</a></th><th><a "
             "href=\"?C=D;O=A\">Description</a></th></tr>\n";
    case APACHE_LIST:
      return "<html><head><title>Index of /Music/Albums Live</title></head><body><h1>Index of "
             "/Music/Albums Live</h1><ul><li><a href=\"/Music/\"> Parent Directory</a></li>\n";
    case ASPNET:
      return "<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n  <title>Index of /Music/Albums "
             "Live/</title>\n</head>\n<body>\n  <section id=\"main\">\n    <table "
             "id=\"index\">\n    <tbody>\n";
  }
  return "";
}

inline const char *tail(layout k) {
  switch (k) {
    case NGINX: return "</pre><hr></body>\n</html>\n";
    case APACHE_PRE:
      return "<hr></pre>\n<address>Apache/2.4.72 Server at nas.local Port 8080</address>\n</body>"
             "</html>\n";
    case APACHE_TABLE:
      return "</table>\n<address>Apache/2.4.72 Server at nas.local Port 8080</address>\n</body>"
             "</html>\n";
    case APACHE_LIST: return "</ul>\n</body></html>\n";
    case ASPNET: return "    </tbody>\n    </table>\n  </section>\n</body>\n</html>\n";
  }
  return "";
}

// A page of n entries, or of at least min_bytes when that is larger.
inline std::string page(layout k, size_t n, size_t min_bytes = 0) {
  std::string s = head(k);
  for (size_t i = 0; i < n || s.size() < min_bytes; i++) row(s, k, i);
  return s + tail(k);
}

// ---- cursor-paged JSON pages ------------------------------------------------

const int k_per_page = 1000;

// The bodies of a folder of pages * 1000 entries: page k (0-based) holds
// entries k*1000 .. k*1000+999, every tenth a folder, and names the next
// page's cursor "c<k+1>", except the last.
inline std::vector<std::string> json_pages(int pages) {
  std::vector<std::string> v;
  char item[192];
  for (int p = 0; p < pages; p++) {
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
    if (p + 1 < pages) body += ",\"next\":\"c" + std::to_string(p + 1) + "\"";
    v.push_back(body + "}");
  }
  return v;
}

}  // namespace bench

#endif
