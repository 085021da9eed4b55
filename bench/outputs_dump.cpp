// SPDX-License-Identifier: MIT
// Prints everything a host sees of a set of listings through the exported
// calls: return codes, last errors, published results, every item's JSON and
// the handler's list output, for generated pages of every layout, the saved
// fixtures, the fuzz seeds and cursor-paged JSON folders with awkward names.
// bench/compare-outputs.sh runs it against two builds of the library and
// compares the texts byte for byte.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orlac.h"
#include "read_all.h"

using namespace bench;

namespace {

// Every helper prints here, so main sets it before the first call.
FILE *out;

// Walks the listing the last library call left current, then asks for one index before the first
// and one past the last, so the text also records how out-of-range calls answer.
void items() {
  int c = orlac_count();
  fprintf(out, "count %d\n", c);
  for (int i = 0; i < c; i++) fprintf(out, "%s\n", orlac_item_json(i));
  fprintf(out, "item(-1)=%s item(c)=%s\n", orlac_item_json(-1) ? "x" : "null",
          orlac_item_json(c) ? "x" : "null");
}

// The last error is read before any other library call is made, so it belongs to the call that
// gave rc.
void show(const char *what, int rc) {
  fprintf(out, "== %s rc=%d err=%s\n", what, rc, orlac_last_error());
  fprintf(out, "result %s\n", orlac_result_json());
  items();
}

void parse_page(const std::string &label, const std::string &page, const char *url) {
  int rc = orlac_parse_listing_html(page.c_str(), url);
  show((label + " @ " + url).c_str(), rc);
}

// Appends every non-directory below d, in whatever order readdir yields; a directory that cannot
// be opened adds nothing.
void files_under(const std::string &d, std::vector<std::string> &v) {
  DIR *D = opendir(d.c_str());
  if (!D) return;
  while (dirent *e = readdir(D)) {
    // Skipping dot names also keeps "." and ".." out, which would otherwise recurse without end.
    if (e->d_name[0] == '.') continue;
    std::string p = d + "/" + e->d_name;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      files_under(p, v);
    else
      v.push_back(p);
  }
  closedir(D);
}

const char *k_urls[] = {"http://127.0.0.1:8080/tree/", "http://nas.local:8080/Music/Albums%20Live/",
                        "https://h/a%20b/c/"};

// Makes each call twice: once with 64 MiB of room, where the output is printed only on rc 0, and
// once with 64 bytes, to record the answer to a buffer that is usually too small.
void handler(const char *settings, const char *id) {
  static std::vector<char> buf(64u << 20);
  int rc = orlac_handler_list(settings, id, buf.data(), static_cast<int>(buf.size()));
  fprintf(out, "== handler %s %s rc=%d err=%s\n", settings, id, rc, orlac_last_error());
  if (rc == 0) fprintf(out, "%s\n", buf.data());
  char small[64];
  rc = orlac_handler_list(settings, id, small, sizeof small);
  fprintf(out, "== handler-small rc=%d err=%s\n", rc, orlac_last_error());
}

// A folder "Movies/<name>" served by the fake: bodies[k] at the first URL
// plus "&cursor=c<k>".
std::string enc(const std::string &p) {
  // Percent-encodes blanks, control bytes, the URL delimiters and non-ASCII bytes, but leaves '/'
  // alone so that a nested path keeps its segments: "a b/c" becomes "a%20b/c". The loop variable
  // must be unsigned, or bytes from 0x80 up could compare as negative and pass unescaped.
  std::string o;
  for (unsigned char c : p) {
    if (c == ' ' || c == '%' || c == '#' || c == '?' || c >= 0x80 || c < 0x20) {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      o += b;
    } else
      o += static_cast<char>(c);
  }
  return o;
}

void route(const char *name, const std::vector<std::string> &bodies, const char *ctype,
           const char *folder = "Movies") {
  // An empty name stands for the folder itself and drops its segment, which avoids a double slash.
  // With three bodies, "J3" answers at the plain URL, then at cursors c1 and c2, so each body's
  // "next" must name the index of the one after it.
  std::string first = std::string("http://nas.local:8080/") + enc(folder) + "/" +
                      (*name ? enc(name) + "/" : "") + "?format=json&limit=1000";
  for (size_t k = 0; k < bodies.size(); k++) {
    std::string url = k ? first + "&cursor=c" + std::to_string(k) : first;
    orlac_fake_set(url.c_str(), 200, ctype, bodies[k].c_str());
  }
}

// Lists the folder through both entry points. The rel path starts with a slash and the id does
// not: "J3" gives "/J3" and "Movies/J3", an empty name gives "" and "Movies".
void list_both(const char *name, const char *folder = "Movies") {
  std::string rel = *name ? std::string("/") + name : "";
  int rc = orlac_list("http://nas.local:8080", folder, rel.c_str());
  show((std::string("list ") + name).c_str(), rc);
  std::string id = *name ? std::string(folder) + "/" + name : std::string(folder);
  handler("{\"FullUrl\":\"http://nas.local:8080\"}", id.c_str());
  handler("{\"FullUrl\":\"http://nas.local:8080\",\"TimeZone\":\"-05:00\"}", id.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: outputs_dump SOURCE_DIR [MORE_INPUTS_DIR]\n");
    return 2;
  }
  out = stdout;
  std::string R = argv[1];
  // Counts on the layout values running from 0 up to ASPNET; one added after it would be left out.
  for (int k = 0; k <= ASPNET; k++)
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(1000), size_t(30000)})
      for (const char *u : k_urls)
        parse_page("layout " + std::to_string(k) + " n=" + std::to_string(n), page(layout(k), n),
                   u);

  std::vector<std::string> files;
  files_under(R + "/tests/fixtures", files);
  files_under(R + "/fuzz/seeds", files);
  if (argc > 2) files_under(argv[2], files);  // more inputs, e.g. fuzz corpora
  // Directory order can differ between runs, which would break a byte comparison and renumber the
  // H names below.
  std::sort(files.begin(), files.end());
  for (const std::string &f : files) {
    std::string s = read_file(f);
    std::string shown = f.substr(f.find_last_of('/') + 1);
    if (s.find('\0') != std::string::npos) s.resize(s.find('\0'));
    for (const char *u : k_urls) parse_page(shown, s, u);
  }

  orlac_use_fake();
  route("J3", json_pages(3), "Content-Type: application/json");
  list_both("J3");
  // Covers escapes, a surrogate pair, missing or non-string names, odd sizes and times, and "dup"
  // repeated both within a page and across the page border.
  std::vector<std::string> tricky = {
      "{\"items\":[{\"name\":\"a \\\"q\\\" \\\\ \\/ \\u00e9 "
      "\\ud83d\\ude00\",\"kind\":\"file\",\"size\":1,"
      "\"mtime_unix\":5},{\"name\":\"dup\",\"kind\":\"dir\"},{\"name\":\"dup\",\"kind\":\"file\"},"
      "{\"name\":\"..\",\"kind\":\"dir\"},{\"name\":\"a/"
      "b\",\"kind\":\"file\"},{\"name\":\"\\u0001x\"},"
      "{\"name\":\"%41 #?&=+;\",\"kind\":\"file\",\"size\":9223372036854775807,\"mtime_unix\":"
      "253402300799},{\"name\":\"\",\"kind\":\"file\"},{\"name\":7},{\"kind\":\"dir\"},"
      "{\"name\":\"\\u0000z\",\"kind\":\"file\"},{\"name\":\"sp \",\"kind\":\"dir\",\"size\":4},"
      "{\"name\":\"neg\",\"kind\":\"file\",\"size\":-1,\"mtime_unix\":-3},"
      "{\"name\":\"\xe6\x97\xa5\xe6\x9c\xac.txt\",\"kind\":\"file\",\"size\":3.5}],\"next\":"
      "\"c1\"}",
      "{\"items\":[{\"name\":\"dup\",\"kind\":\"file\"},{\"name\":\"p2\",\"kind\":\"file\","
      "\"size\":0}],"
      "\"next\":null}"};
  route("T", tricky, "Content-Type: application/json");
  list_both("T");
  // The first page is valid and leads to a broken second one, so the failure comes midway through
  // the listing.
  std::vector<std::string> bad = {"{\"items\":[{\"name\":\"x\"}],\"next\":\"c1\"}", "{not json"};
  route("B", bad, "Content-Type: application/json");
  list_both("B");
  // HTML pages through the engine: every fixture as the folder's answer.
  int k = 0;
  for (const std::string &f : files) {
    if (f.find("/tests/fixtures/") == std::string::npos) continue;
    std::string s = read_file(f);
    std::string name = "H" + std::to_string(k++);
    // Clears earlier routes so that only this fixture can answer.
    orlac_fake_reset();
    route(name.c_str(), {s}, "Content-Type: text/html");
    fprintf(out, "-- %s\n", f.c_str() + R.size());
    list_both(name.c_str());
    // When the error quotes the page's own title, the same body is served again at the folder that
    // title names. "(Index of /Music/Albums Live/)" yields folder "Music" and rest "Albums Live";
    // a title without a further slash leaves rest empty.
    const char *m = strstr(orlac_last_error(), "(Index of /");
    if (!m) continue;
    // Skips the 11 characters of the marker and copies the text before later library calls can
    // replace it.
    std::string p(m + 11);
    p = p.substr(0, p.rfind(')'));
    while (!p.empty() && p.back() == '/') p.pop_back();
    size_t sl = p.find('/');
    std::string fo = p.substr(0, sl), rest = sl == std::string::npos ? "" : p.substr(sl + 1);
    orlac_fake_reset();
    route(rest.c_str(), {s}, "Content-Type: text/html", fo.c_str());
    list_both(rest.c_str(), fo.c_str());
  }
  orlac_fake_reset();
  for (int k = 0; k <= ASPNET; k++) {
    orlac_fake_reset();
    // The folder matches the title that head() writes, and its blank exercises enc() in the route.
    route("Albums Live", {page(layout(k), 25000)}, "Content-Type: text/html", "Music");
    list_both("Albums Live", "Music");
  }
  // Failed listings are part of the printed text and do not change the exit status.
  return 0;
}
