// SPDX-License-Identifier: MIT
// The saved index pages of real web servers (tests/fixtures/servers) and
// their truth: pages.json says what each page shows of sizes and times,
// tree.json holds every entry's name bytes, folder flag, size and time.
// From both this works out the entries a correct reading of a page gives,
// and compares a parsed listing with them entry by entry.
//
//   server_pages::Corpus k;
//   ASSERT_TRUE(k.load(std::string(ORLAC_FIXTURES) + "/servers", &err));
//   const server_pages::Page *p = k.page("lighttpd.html");
//   server_pages::Reading r;              // folders marked, local times read as UTC
//   auto want = k.expected(*p, r);        // adjust entries here for a page's quirks
//   auto res = server_pages::compare(want, server_pages::entries_of(listing));
//   EXPECT_TRUE(res.ok()) << res.report();
#ifndef ORLAC_TEST_SERVER_PAGES_H
#define ORLAC_TEST_SERVER_PAGES_H

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "listing_parse.h"
#include "orlac_internal.h"

namespace server_pages {

// One entry of the fixture tree (tree.json).
struct TreeEntry {
  std::string path;  // relative to the listed folder, "/"-separated
  std::string name;  // exact bytes (from name_hex)
  bool folder = false;
  int64_t size = -1;      // -1 for folders
  int64_t mtime_ms = -1;  // UTC
  std::string link_to;    // target of a symbolic link, else empty
  int64_t link_size = -1, link_mtime_ms = -1;
};

// One saved page and what it shows (pages.json).
struct Page {
  std::string file, server, version, variant, path, tz, captured;
  std::string sizes;                 // "exact", "exact_below", "rounded" or "none"
  int64_t below = 0;                 // exact_below: sizes under this many bytes are exact
  std::string precision;             // times: "second", "minute" or "none"
  std::string zone;                  // times: "local" (the page's tz), "UTC" or "GMT"
  std::set<std::string> not_listed;  // top-level names the page leaves out
  int64_t captured_ms = -1;          // the capture time, ms UTC
  std::string url() const;           // the page's URL, http://127.0.0.1:8080 + path
};

// An entry as expected or as parsed.
struct Entry {
  std::string name;
  bool is_dir = false;
  int64_t size = -1;
  int64_t mtime_ms = -1;
};

// How a page is read: what it can tell, and the settings it was read with.
struct Reading {
  // false when the page cannot tell a folder from a file: every entry is
  // then expected as a file (with no size, unless the caller sets one).
  bool folders_marked = true;
  // Names of folders the page shows as files (a linked folder on some servers).
  std::set<std::string> as_files;
  // The zone offset (minutes east of UTC) that times shown without a zone
  // were read in; only pages whose times are "local" are affected.
  int zone_offset_min = 0;
};

// Minutes east of UTC of the zone name at the instant ms: "UTC" gives 0,
// "America/New_York" its rule since 2007. Other zones give INT32_MIN.
int zone_offset_at(const std::string &tz, int64_t ms);

class Corpus {
 public:
  // Reads pages.json and tree.json from dir. False with a message in *err.
  bool load(const std::string &dir, std::string *err);
  const std::vector<Page> &pages() const { return pages_; }
  const std::vector<TreeEntry> &tree() const { return tree_; }
  // The page saved as file, or null.
  const Page *page(const std::string &file) const;
  // The bytes of a saved page ("" when it cannot be read).
  std::string bytes(const Page &p) const;
  // The entries a correct reading of the page gives: the top-level tree
  // entries it lists, sizes where it shows them exactly, times cut to its
  // precision and, for local times, shown in its zone and read back in
  // r.zone_offset_min.
  std::vector<Entry> expected(const Page &p, const Reading &r) const;

 private:
  std::string dir_;
  std::vector<Page> pages_;
  std::vector<TreeEntry> tree_;
};

// The entries of a parsed listing, in page order.
std::vector<Entry> entries_of(const ordlp_listing &l);
std::vector<Entry> entries_of(const orlac_listing &l);

// The outcome of comparing a listing with what was expected.
struct Comparison {
  size_t expected = 0;              // entries expected
  size_t listed = 0;                // entries the listing holds
  size_t right = 0;                 // expected entries found with every field right
  std::vector<std::string> faults;  // one line per wrong, missing or extra entry
  bool ok() const { return right == expected && listed == expected && faults.empty(); }
  std::string report() const;  // "right/listed (expected)" and the faults
};

// Matches entries by exact name bytes; order does not matter.
Comparison compare(const std::vector<Entry> &want, const std::vector<Entry> &got);

// Printable form of name bytes: ASCII as is, others as \xHH.
std::string printable(const std::string &name);

}  // namespace server_pages

#endif  // ORLAC_TEST_SERVER_PAGES_H
