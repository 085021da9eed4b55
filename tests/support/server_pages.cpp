// SPDX-License-Identifier: MIT
#include "server_pages.h"

#include <limits.h>
#include <yyjson.h>

#include <map>
#include <sstream>

#include "read_all.h"

namespace server_pages {
namespace {

std::string slurp(const std::string &path, bool *ok) { return read_file(path, ok); }

// A missing key, a value that is not a string and a null object all give "", since the yyjson
// getters accept null.
std::string str_of(yyjson_val *o, const char *key) {
  const char *s = yyjson_get_str(yyjson_obj_get(o, key));
  return s ? s : "";
}

int64_t int_of(yyjson_val *o, const char *key, int64_t dflt) {
  yyjson_val *v = yyjson_obj_get(o, key);
  return yyjson_is_int(v) ? yyjson_get_sint(v) : dflt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, so "6a2e" becomes "j.". Odd lengths and other characters fail; after a
// bad digit *out holds the bytes decoded so far.
bool unhex(const std::string &h, std::string *out) {
  if (h.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    int a = hex_digit(h[i]), b = hex_digit(h[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

// Counts years from March, which puts the leap day at the end of the year, and works in eras of
// 400 years (146097 days). The final constant moves day 0 to 1970-01-01: that date becomes year
// 1969, era 4, yoe 369, doy 306, which sums to 719468 and gives 0.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// "2026-12-24T09:03:54Z" as ms UTC, or -1.
int64_t iso_ms(const std::string &s) {
  int y, mo, d, h, mi, se;
  // Fewer than six numbers read means -1. "1970-01-02T00:01:05Z" is day 1, so 1441 minutes and 5
  // seconds, or 86465000 ms.
  if (sscanf(s.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &se) != 6) return -1;
  return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + se * 1000LL;
}

// Day number (days since 1970-01-01) of the n-th Sunday of month m of year y.
int64_t nth_sunday(int64_t y, int m, int n) {
  int64_t first = days_from_civil(y, m, 1);
  // The second % 7 follows an added 7 so that days before 1970, whose remainder is negative, still
  // land in 0 (Sunday) to 6.
  int64_t wd = ((first % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday (4)
  // For March 2025 and n = 2, the 1st is a Saturday (6), so the first Sunday is one day later and
  // the second falls on the 9th.
  return first + (7 - wd) % 7 + 7 * (n - 1);
}

bool load_tree(yyjson_val *root, std::vector<TreeEntry> *tree, std::string *err) {
  yyjson_val *arr = yyjson_obj_get(root, "entries");
  // The comma expression stores the message and then returns false; the other loaders report
  // failures the same way.
  if (!yyjson_is_arr(arr)) return *err = "tree.json: no entries array", false;
  size_t i, n;
  yyjson_val *e;
  yyjson_arr_foreach(arr, i, n, e) {
    TreeEntry t;
    t.path = str_of(e, "path");
    if (!unhex(str_of(e, "name_hex"), &t.name)) return *err = "tree.json: bad name_hex", false;
    t.folder = yyjson_get_bool(yyjson_obj_get(e, "folder"));
    t.size = int_of(e, "size", -1);
    t.mtime_ms = int_of(e, "mtime_ms", -1);
    t.link_to = str_of(e, "link_to");
    t.link_size = int_of(e, "link_size", -1);
    t.link_mtime_ms = int_of(e, "link_mtime_ms", -1);
    tree->push_back(t);
  }
  return true;
}

bool load_pages(yyjson_val *root, std::vector<Page> *pages, std::string *err) {
  yyjson_val *arr = yyjson_obj_get(root, "pages");
  if (!yyjson_is_arr(arr)) return *err = "pages.json: no pages array", false;
  size_t i, n;
  yyjson_val *e;
  yyjson_arr_foreach(arr, i, n, e) {
    Page p;
    p.file = str_of(e, "file");
    p.server = str_of(e, "server");
    p.version = str_of(e, "version");
    p.variant = str_of(e, "variant");
    p.path = str_of(e, "path");
    p.tz = str_of(e, "tz");
    p.captured = str_of(e, "captured");
    p.captured_ms = iso_ms(p.captured);
    // When "sizes" is absent sz is null, and the lookups below fall back to "" and 0.
    yyjson_val *sz = yyjson_obj_get(e, "sizes");
    p.sizes = str_of(sz, "shows");
    p.below = int_of(sz, "below", 0);
    yyjson_val *tm = yyjson_obj_get(e, "times");
    p.precision = str_of(tm, "precision");
    p.zone = str_of(tm, "zone");
    size_t k, m;
    yyjson_val *nl;
    yyjson_arr_foreach(yyjson_obj_get(e, "not_listed"), k, m, nl) {
      if (yyjson_is_str(nl)) p.not_listed.insert(yyjson_get_str(nl));
    }
    if (p.file.empty() || p.path.empty()) return *err = "pages.json: a page without file", false;
    pages->push_back(p);
  }
  return true;
}

bool load_json(const std::string &path, yyjson_doc **doc, std::string *err) {
  bool ok;
  std::string text = slurp(path, &ok);
  // A file that cannot be opened is reported apart from one that opens but does not parse.
  if (!ok) return *err = "cannot read " + path, false;
  *doc = yyjson_read(text.data(), text.size(), 0);
  if (!*doc) return *err = "not JSON: " + path, false;
  return true;
}

// Rounds down as a page that drops the finer digits would: 90500 ms becomes 90000 for "second" and
// 60000 for "minute". Other precisions give -1, no time, and a negative input is returned
// unchanged.
int64_t cut_to(int64_t ms, const std::string &precision) {
  if (ms < 0) return ms;
  if (precision == "second") return ms / 1000 * 1000;
  if (precision == "minute") return ms / 60000 * 60000;
  return -1;
}

std::string show(const Entry &e) {
  std::ostringstream s;
  s << (e.is_dir ? "dir" : "file") << " size " << e.size << " mtime " << e.mtime_ms;
  return s.str();
}

}  // namespace

std::string Page::url() const { return "http://127.0.0.1:8080" + path; }

int zone_offset_at(const std::string &tz, int64_t ms) {
  if (tz == "UTC" || tz == "GMT" || tz == "Etc/UTC") return 0;
  if (tz != "America/New_York") return INT_MIN;
  // Summer time from the second Sunday of March, 02:00 EST (07:00 UTC), to
  // the first Sunday of November, 02:00 EDT (06:00 UTC).
  int64_t day = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  // The year of the day: civil from days, just the year part.
  int64_t z = day + 719468;
  // From here to y the steps of days_from_civil run backwards: era, day of era, year of era, then
  // the day and month counted from March.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  // mp 10 and 11 are January and February, which belong to the next calendar year because the
  // count starts in March.
  int64_t y = yoe + era * 400 + (mp >= 10 ? 1 : 0);
  int64_t start = nth_sunday(y, 3, 2) * 86400000 + 7 * 3600000LL;
  int64_t end = nth_sunday(y, 11, 1) * 86400000 + 6 * 3600000LL;
  // The start is inclusive and the end exclusive, so the offset is already -240 at 07:00 UTC on
  // the March Sunday and back to -300 at 06:00 UTC on the November one.
  return ms >= start && ms < end ? -240 : -300;
}

bool Corpus::load(const std::string &dir, std::string *err) {
  dir_ = dir;
  pages_.clear();
  tree_.clear();
  yyjson_doc *pd = nullptr, *td = nullptr;
  // The chain stops at the first failure, so *err keeps that step's message, and the roots are
  // taken only once both documents have parsed.
  bool ok = load_json(dir + "/pages.json", &pd, err) && load_json(dir + "/tree.json", &td, err) &&
            load_pages(yyjson_doc_get_root(pd), &pages_, err) &&
            load_tree(yyjson_doc_get_root(td), &tree_, err);
  // The loaders copied the strings they keep, so the documents can go now. A document that was
  // never read is still null, which yyjson_doc_free accepts.
  yyjson_doc_free(pd);
  yyjson_doc_free(td);
  return ok;
}

// The pointer leads into pages_, so the next load() invalidates it.
const Page *Corpus::page(const std::string &file) const {
  for (const Page &p : pages_)
    if (p.file == file) return &p;
  return nullptr;
}

std::string Corpus::bytes(const Page &p) const {
  bool ok;
  return slurp(dir_ + "/" + p.file, &ok);
}

std::vector<Entry> Corpus::expected(const Page &p, const Reading &r) const {
  std::vector<Entry> out;
  for (const TreeEntry &t : tree_) {
    // A slash in the path means the entry lies in a subfolder, which this page would not show.
    if (t.path.find('/') != std::string::npos || p.not_listed.count(t.path)) continue;
    Entry e;
    e.name = t.name;
    e.is_dir = t.folder && r.folders_marked && !r.as_files.count(t.name);
    // Folders keep size -1, as do files whose size the page rounds or omits. The limit is strict:
    // with below = 1000, a size of 999 is expected and 1000 is not.
    if (!t.folder && (p.sizes == "exact" || (p.sizes == "exact_below" && t.size < p.below)))
      e.size = t.size;
    bool own = r.links_own && !t.link_to.empty();
    if (own && !e.is_dir &&
        (p.sizes == "exact" || (p.sizes == "exact_below" && t.link_size < p.below)))
      e.size = t.link_size;
    e.mtime_ms = cut_to(own ? t.link_mtime_ms : t.mtime_ms, p.precision);
    if (e.mtime_ms >= 0 && p.zone == "local") {
      // The page shows local wall time, which the reader takes to be in r.zone_offset_min. For New
      // York in July read as UTC the shift is (-240 - 0) minutes, so 12:00 UTC is expected as
      // 08:00. The offset is looked up at the uncut time.
      int shown = zone_offset_at(p.tz, own ? t.link_mtime_ms : t.mtime_ms);
      e.mtime_ms += (static_cast<int64_t>(shown) - r.zone_offset_min) * 60000;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<Entry> entries_of(const ordlp_listing &l) {
  std::vector<Entry> v;
  for (size_t i = 0; i < l.count; i++) {
    const ordlp_entry &e = l.entries[i];
    v.push_back(Entry{e.name ? e.name : "", e.is_dir != 0, e.size, e.mtime_ms});
  }
  return v;
}

std::vector<Entry> entries_of(const orlac_listing &l) {
  std::vector<Entry> v;
  for (size_t i = 0; i < l.count; i++) {
    const orlac_item &e = l.items[i];
    v.push_back(Entry{e.name ? e.name : "", e.is_dir != 0, e.size, e.mtime_ms});
  }
  return v;
}

std::string printable(const std::string &name) {
  std::string s;
  // Unsigned, so that bytes from 0x80 up do not turn negative, which would make %02x print more
  // than two digits. The backslash is escaped too, to tell a real one from an escape.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s;
}

// Indexes got by name, checks want against it, then looks for extras. Want a, b and got a, a, c
// gives three faults (a listed twice, b missing, c not in the folder) and, if a's fields agree,
// right = 1.
Comparison compare(const std::vector<Entry> &want, const std::vector<Entry> &got) {
  Comparison c;
  c.expected = want.size();
  c.listed = got.size();
  std::map<std::string, const Entry *> seen;
  for (const Entry &g : got) {
    // emplace keeps the first entry of a name, so a repeat is reported here but its fields are not
    // compared.
    if (!seen.emplace(g.name, &g).second) c.faults.push_back("listed twice: " + printable(g.name));
  }
  std::set<std::string> wanted;
  for (const Entry &w : want) {
    wanted.insert(w.name);
    auto it = seen.find(w.name);
    if (it == seen.end()) {
      c.faults.push_back("missing: " + printable(w.name));
      continue;
    }
    const Entry &g = *it->second;
    if (g.is_dir == w.is_dir && g.size == w.size && g.mtime_ms == w.mtime_ms) {
      c.right++;
      continue;
    }
    c.faults.push_back(printable(w.name) + ": got " + show(g) + ", want " + show(w));
  }
  for (const Entry &g : got)
    if (!wanted.count(g.name)) c.faults.push_back("not in the folder: " + printable(g.name));
  return c;
}

std::string Comparison::report() const {
  std::ostringstream s;
  s << right << "/" << listed << " right (" << expected << " expected)";
  for (const std::string &f : faults) s << "\n  " << f;
  return s.str();
}

}  // namespace server_pages
