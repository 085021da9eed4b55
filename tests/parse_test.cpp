// SPDX-License-Identifier: MIT
// Directory index pages as nginx, Apache httpd and DirectoryBrowser write
// them: recognition, rows, entry rules, limits and hostile input. Pages are
// parsed from heap blocks of exactly their size so that over-reads show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "listing/parse_internal.h"
#include "read_all.h"

namespace {

std::string read_fixture(const std::string &name) {
  // Both ServerPage and MutatedFixtures assert that the returned text is not empty before parsing
  // it, so a fixture that came back with nothing stops the test there and is not reported as a
  // page the parser failed to recognise.
  return read_file(std::string(ORLAC_FIXTURES) + "/" + name);
}

// A listing that frees itself, parsed from an exact-size copy of the page.
struct parsed {
  // Value-initialised so that the destructor meets null pointers and zero counts, whatever
  // ordlp_parse does before it fails.
  ordlp_listing l{};
  int rc = 0;
  // The heap block lives only until the constructor returns, while the tests read entries long
  // after. The listing must therefore own its strings; a name that pointed into the page would
  // show up as a read of freed memory. An empty page still gets a one-byte block and is passed
  // with length 0, because a null page pointer is an argument error and would test something else.
  parsed(const std::string &html, const char *url, const ordlp_limits *lim = nullptr) {
    std::unique_ptr<char[]> p(new char[html.size() ? html.size() : 1]);
    if (!html.empty()) memcpy(p.get(), html.data(), html.size());
    rc = ordlp_parse(p.get(), html.size(), url, lim, &l);
  }
  // Frees whatever the parse stored, also after an error code. Objects of this type are built in
  // place and not copied, since a copy would hold the same pointers and free them a second time.
  ~parsed() { ordlp_free(&l); }
  // Linear search by exact bytes; null when no entry has the name. The parser refuses duplicate
  // names, so the first match is the only one. The pointer is good only as long as this object
  // lives.
  const ordlp_entry *find(const std::string &name) const {
    for (size_t i = 0; i < l.count; i++)
      if (name == l.entries[i].name) return &l.entries[i];
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < l.count; i++) v.push_back(l.entries[i].name);
    return v;
  }
};

// A parse context for driving add_href and add_entry directly.
struct collector {
  // The listing is a member next to the context because c.out points at it. Copying or moving a
  // collector would leave that pointer aimed at the old object, so each test builds its own in
  // place.
  ordlp_listing l{};
  pctx c{};
  explicit collector(const char *url, ordlp_limits lim = {}) {
    // The context is filled by hand here and does not pass through ordlp_parse, so limits left at
    // zero are replaced on the spot: 16777216 bytes, 100000 rows, 8192 bytes of href and 1024
    // bytes of name. A test that sets only max_name = 8 still runs with the other three at these
    // values.
    c.lim = {lim.max_bytes ? lim.max_bytes : 16777216,
             lim.max_rows ? lim.max_rows : 100000,
             lim.max_href ? lim.max_href : 8192,
             lim.max_name ? lim.max_name : 1024,
             lim.date_hint,
             lim.zone_set,
             lim.zone_offset_min};
    c.page_url = url;
    c.out = &l;
  }
  // The context is released first, while the listing its out pointer refers to still exists; the
  // listing's own memory follows.
  ~collector() {
    pctx_free(&c);
    ordlp_free(&l);
  }
  // Passes one raw link through add_href from an exact-size block. raw is a std::string so that a
  // link can hold a NUL byte; size and date are C strings and cannot. A null size or date goes in
  // as a null pointer with length 0, which stands for a row without that column. The return value
  // is add_href's code, not whether the link became an entry.
  int href(const std::string &raw, const char *size = nullptr, const char *date = nullptr) {
    std::unique_ptr<char[]> p(new char[raw.size() ? raw.size() : 1]);
    if (!raw.empty()) memcpy(p.get(), raw.data(), raw.size());
    return add_href(&c, p.get(), raw.size(), size, size ? strlen(size) : 0, date,
                    date ? strlen(date) : 0);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < l.count; i++) v.push_back(l.entries[i].name);
    return v;
  }
  // Stores a name directly, without link resolution or decoding. The strdup copy is handed over
  // and nothing here frees it, so add_entry has to keep it or release it, also when it refuses the
  // name. The name is cut at a NUL byte by c_str.
  int entry(const std::string &name, int is_dir = 0, int64_t size = -1) {
    return add_entry(&c, strdup(name.c_str()), is_dir, size, nullptr);
  }
};

// ---- pages served by real servers -------------------------------------------

// The tree behind every fixture: the exact size, the size as each server's
// human display reads (-1 where it shows a unit or rounds), and the time.
struct tree_entry {
  const char *name;
  int is_dir;
  // Expected sizes for the three kinds of size column. Folders have -1 in all of them. A file of
  // 1234 bytes is expected as 1234 from both nginx pages but as -1 from Apache, whose column does
  // not give the exact number.
  int64_t exact, nginx_human, apache;
  int64_t mtime_ms;
};

// Times are UTC and whole minutes, because the nginx and Apache pages show no seconds. Some
// entries sit on edges: 1704067140000 is 23:59 on 31 December 2023, 1709164800000 is midnight on
// 29 February 2024, and the size 3000000000 does not fit in 32 bits. Days past 12, such as 15
// August, are what let the slash dates of the DirectoryBrowser pages settle their order without a
// hint.
const tree_entry k_tree[] = {
    {"empty", 1, -1, -1, -1, 1704341040000},
    {"sub dir", 1, -1, -1, -1, 1704250980000},
    {"100% pure.txt", 0, 1, 1, 1, 1710057900000},
    {"<tag>.html", 0, 4096, 4096, -1, 1723734900000},
    {"R&D notes.txt", 0, 1234, 1234, -1, 1704067140000},
    {"a b.txt", 0, 5, 5, 5, 1704191460000},
    {"c++ primer.pdf", 0, 1500000, -1, -1, 1717243200000},
    {"caf\xC3\xA9.txt", 0, 12345, -1, -1, 1725872940000},
    {"hash#1.txt", 0, 2048, 2048, -1, 1709164800000},
    {"it's \"quoted\".txt", 0, 999, 999, -1, 1720065840000},
    {"long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-long-name-"
     "long-name-end.txt",
     0, 3000000000, -1, -1, 1731323460000},
    {"plain.txt", 0, 0, 0, 0, 1704191400000},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 0, 77, 77, 77, 1728555000000},
};

// Picks which column of tree_entry a fixture is checked against; NO_SIZE expects -1 for every
// entry.
enum size_col { EXACT, NGINX_HUMAN, APACHE_HUMAN, NO_SIZE };

struct fixture_case {
  const char *file;
  int dialect, variant;
  size_col sizes;
  bool times;
  int date_order;
  const char *index_path;
  size_t skipped;  // the parent link
};

// The expected index_path differs by server: Apache's title names the folder without a final
// slash, the other two with one. The DirectoryBrowser pages have no parent link, hence 0 skipped.
// The Apache bullet list carries neither sizes nor dates, so its date order is NONE. The two
// DirectoryBrowser pages hold the same tree under opposite date orders.
const fixture_case k_fixtures[] = {
    {"nginx-exact.html", ORDLP_NGINX, ORDLP_V_PRE, EXACT, true, ORDLP_DATE_YMD, "/files/", 1},
    {"nginx-human.html", ORDLP_NGINX, ORDLP_V_PRE, NGINX_HUMAN, true, ORDLP_DATE_YMD, "/files/", 1},
    {"apache-fancy.html", ORDLP_APACHE, ORDLP_V_PRE, APACHE_HUMAN, true, ORDLP_DATE_YMD, "/files",
     1},
    {"apache-table.html", ORDLP_APACHE, ORDLP_V_TABLE, APACHE_HUMAN, true, ORDLP_DATE_YMD, "/files",
     1},
    {"apache-list.html", ORDLP_APACHE, ORDLP_V_LIST, NO_SIZE, false, ORDLP_DATE_NONE, "/files", 1},
    {"aspnet-en-us.html", ORDLP_ASPNET, ORDLP_V_TABLE, EXACT, true, ORDLP_DATE_MDY, "/files/", 0},
    {"aspnet-de.html", ORDLP_ASPNET, ORDLP_V_TABLE, EXACT, true, ORDLP_DATE_DMY, "/files/", 0},
};

class ServerPage : public ::testing::TestWithParam<fixture_case> {};

TEST_P(ServerPage, ReadsEveryEntry) {
  const fixture_case &fc = GetParam();
  std::string html = read_fixture(fc.file);
  ASSERT_FALSE(html.empty()) << fc.file;
  // The URL has to name the folder the pages were served from, since links are accepted only when
  // they resolve to a direct child of it.
  parsed p(html, "http://127.0.0.1:8080/files/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.l.dialect, fc.dialect);
  EXPECT_EQ(p.l.variant, fc.variant);
  // An equal count together with the search for each tree name below proves that the listing holds
  // exactly the tree. Neither check is enough alone: the search would miss extra entries and the
  // count would miss a wrong name.
  EXPECT_EQ(p.l.count, std::size(k_tree));
  EXPECT_EQ(p.l.rejected, 0u);
  EXPECT_EQ(p.l.skipped, fc.skipped);
  EXPECT_EQ(p.l.date_order, fc.date_order);
  // Zero means the order came from the page's own dates and not from a caller's hint.
  EXPECT_EQ(p.l.date_hinted, 0);
  ASSERT_NE(p.l.index_path, nullptr);
  EXPECT_STREQ(p.l.index_path, fc.index_path);
  for (const tree_entry &t : k_tree) {
    const ordlp_entry *e = p.find(t.name);
    ASSERT_NE(e, nullptr) << t.name;
    EXPECT_EQ(e->is_dir, t.is_dir) << t.name;
    // Chooses the expected size by the fixture's column. For "c++ primer.pdf" this gives 1500000
    // on an exact page and -1 on either human one; for "plain.txt" it gives 0 in all three, which
    // must stay distinct from the -1 of an unknown size.
    int64_t size = fc.sizes == EXACT          ? t.exact
                   : fc.sizes == NGINX_HUMAN  ? t.nginx_human
                   : fc.sizes == APACHE_HUMAN ? t.apache
                                              : -1;
    EXPECT_EQ(e->size, size) << t.name;
    EXPECT_EQ(e->mtime_ms, fc.times ? t.mtime_ms : -1) << t.name;
  }
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, so
// the file name is cut at its first dot and other characters become underscores:
// "nginx-exact.html" turns into "nginx_exact". The results must differ from each other, or the
// suite does not register. The cast to unsigned char is needed because isalnum is undefined for
// negative values.
INSTANTIATE_TEST_SUITE_P(Fixtures, ServerPage, ::testing::ValuesIn(k_fixtures),
                         [](const ::testing::TestParamInfo<fixture_case> &i) {
                           std::string n = i.param.file;
                           std::string out;
                           for (char ch : n.substr(0, n.find('.')))
                             out += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return out;
                         });

// ---- add_href: which links are entries --------------------------------------

enum outcome { ENTRY, SKIPPED, REJECTED };

struct href_case {
  const char *raw;
  outcome want;
  const char *name;
  int is_dir;
};

const href_case k_hrefs[] = {
    {"a.txt", ENTRY, "a.txt", 0},
    {"sub/", ENTRY, "sub", 1},
    {"./x/../y", ENTRY, "y", 0},
    {"/d/abs", ENTRY, "abs", 0},
    {"//h/d/net", ENTRY, "net", 0},
    {"HTTP://H/d/caps", ENTRY, "caps", 0},
    {"R&amp;D.txt", ENTRY, "R&D.txt", 0},
    {"caf%C3%A9", ENTRY, "caf\xC3\xA9", 0},
    {"a%20b%2Bc", ENTRY, "a b+c", 0},
    {"../", SKIPPED, nullptr, 0},
    {"?C=M;O=A", SKIPPED, nullptr, 0},
    {"http://other/d/x", SKIPPED, nullptr, 0},
    {"http://h:80/d/x", SKIPPED, nullptr, 0},
    {"https://h/d/x", SKIPPED, nullptr, 0},
    {"sub/deeper", SKIPPED, nullptr, 0},
    {".", SKIPPED, nullptr, 0},
    {"", SKIPPED, nullptr, 0},
    {"#top", SKIPPED, nullptr, 0},
    {"x?y", SKIPPED, nullptr, 0},
    {"mailto:a@b", SKIPPED, nullptr, 0},
    {"/", SKIPPED, nullptr, 0},
    {"a%2Fb", REJECTED, nullptr, 0},
    {"a%00b", REJECTED, nullptr, 0},
    {"a%FF", REJECTED, nullptr, 0},
    {"a%09b", REJECTED, nullptr, 0},
    {"&#0;x", REJECTED, nullptr, 0},
    {"&#xD800;x", REJECTED, nullptr, 0},
    {"..%2F", REJECTED, nullptr, 0},
};

class HrefRule : public ::testing::TestWithParam<href_case> {};

TEST_P(HrefRule, EntrySkipOrReject) {
  const href_case &hc = GetParam();
  collector k("http://h/d/");
  // A refused or skipped link is still ORDLP_OK; the outcome shows only in the counters. The three
  // checks below require each link to land in exactly one of them.
  ASSERT_EQ(k.href(hc.raw), ORDLP_OK);
  EXPECT_EQ(k.l.count, hc.want == ENTRY ? 1u : 0u) << hc.raw;
  EXPECT_EQ(k.l.skipped, hc.want == SKIPPED ? 1u : 0u) << hc.raw;
  EXPECT_EQ(k.l.rejected, hc.want == REJECTED ? 1u : 0u) << hc.raw;
  // The count is tested again because the EXPECT above does not stop the test, and entries[0] must
  // not be read when nothing was stored.
  if (hc.want == ENTRY && k.l.count == 1) {
    EXPECT_STREQ(k.l.entries[0].name, hc.name);
    // The length the entry reports must agree with its terminator, so callers may use either.
    EXPECT_EQ(ordlp_name_len(k.l.entries[0]), strlen(hc.name));
    EXPECT_EQ(k.l.entries[0].is_dir, hc.is_dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, HrefRule, ::testing::ValuesIn(k_hrefs));

// Links that are one plain segment take a short way to their child name; it
// must agree with full resolution on every link.
TEST(HrefRule, ShortWayAgreesWithResolution) {
  // A fixed seed makes the sequence the same on each run, so a failing link can be reproduced. The
  // alphabet is rich in characters that matter to links: percent escapes that can spell "/", "."
  // or NUL, references, colons, queries, fragments and the two bytes of one UTF-8 letter, which
  // may also turn up alone.
  std::mt19937 rng(77);
  const char alphabet[] = "ab.%2F0E7c/:?#&;~ \xC3\xA9+";
  // Three kinds of base: a folder, a URL with no path at all, and one with a port, an escaped
  // folder name and a file part that has to be dropped.
  for (const char *url : {"http://h/d/", "http://h", "https://h:1/a%20b/page.html"}) {
    for (int round = 0; round < 20000; round++) {
      std::string raw;
      // Builds a link of 0 to 6 characters. The length is drawn once, when the loop starts. The "-
      // 1" leaves out the literal's terminating NUL.
      for (size_t n = rng() % 7; n > 0; n--) raw += alphabet[rng() % (sizeof alphabet - 1)];
      // Fresh collectors for each link, so that no name is refused as a duplicate of an earlier
      // round and the counters describe this link alone.
      collector slow(url), fast(url);
      // Setting plain lets add_href use the short way; the slow collector keeps the zero it was
      // initialised with and resolves in full.
      fast.c.plain = 1;
      ASSERT_EQ(slow.href(raw), fast.href(raw)) << raw;
      ASSERT_EQ(slow.l.count, fast.l.count) << url << " " << raw;
      ASSERT_EQ(slow.l.rejected, fast.l.rejected) << url << " " << raw;
      ASSERT_EQ(slow.l.skipped, fast.l.skipped) << url << " " << raw;
      if (slow.l.count) {
        ASSERT_STREQ(slow.l.entries[0].name, fast.l.entries[0].name) << raw;
        ASSERT_EQ(slow.l.entries[0].is_dir, fast.l.entries[0].is_dir) << raw;
      }
    }
  }
}

TEST(HrefRule, NulByteMakesTheLinkMalformed) {
  collector k("http://h/d/");
  // The length 10 is given explicitly (5 + 1 + 4) because the constructor would otherwise stop at
  // the NUL and test plain "a.txt". The link must be refused as a whole and not shortened to the
  // part before the NUL.
  ASSERT_EQ(k.href(std::string("a.txt\0.exe", 10)), ORDLP_OK);
  EXPECT_EQ(k.l.count, 0u);
  EXPECT_EQ(k.l.rejected, 1u);
}

// Column texts are decoded before use: "1&nbsp;234" becomes 1234 with the no-break space taken as
// a digit separator. "12K" has a unit and so gives no exact size. A date is kept as decoded text
// whether or not it is a date, which "&lt;" shows by coming back as "<".
TEST(HrefRule, SizeAndDateColumns) {
  collector k("http://h/d/");
  ASSERT_EQ(k.href("f", "1&nbsp;234", "2024-01-02 10:30"), ORDLP_OK);
  ASSERT_EQ(k.href("dir/", "4,096", nullptr), ORDLP_OK);
  ASSERT_EQ(k.href("g", "12K", "&lt;"), ORDLP_OK);
  ASSERT_EQ(k.l.count, 3u);
  EXPECT_EQ(k.l.entries[0].size, 1234);
  EXPECT_STREQ(k.c.dates[0], "2024-01-02 10:30");
  EXPECT_EQ(k.l.entries[1].size, -1);  // folders never carry a size
  EXPECT_EQ(k.c.dates[1], nullptr);
  EXPECT_EQ(k.l.entries[2].size, -1);
  EXPECT_STREQ(k.c.dates[2], "<");
  // With add_href called directly, the dates wait as text in c.dates, at the same index as their
  // entry, and mtime_ms stays -1: turning them into times is a separate step that this test does
  // not run.
  for (size_t i = 0; i < k.l.count; i++) EXPECT_EQ(k.l.entries[i].mtime_ms, -1);
}

// ---- add_entry: names and duplicates ----------------------------------------

TEST(EntryRule, FirstOfDuplicateNamesWins) {
  // Duplicates are compared after resolution and decoding, so "a%2etxt" and "./a.txt" meet the
  // stored "a.txt". The sizes 1 to 5 tell the rows apart: a size of 1 at the end proves that no
  // later row overwrote the first.
  collector k("http://h/d/");
  ASSERT_EQ(k.href("a.txt", "1"), 0);
  ASSERT_EQ(k.href("a%2etxt", "2"), 0);  // the same name once decoded
  ASSERT_EQ(k.href("./a.txt", "3"), 0);
  ASSERT_EQ(k.href("A.txt", "4"), 0);   // names are case-sensitive
  ASSERT_EQ(k.href("a.txt/", "5"), 0);  // a folder of the same name is still a duplicate
  ASSERT_EQ(k.l.count, 2u);
  EXPECT_EQ(k.l.rejected, 3u);
  EXPECT_EQ(k.l.entries[0].size, 1);
  EXPECT_STREQ(k.l.entries[1].name, "A.txt");
}

// Only "." and ".." are reserved, so "..." passes. "\xC3" is a cut-off sequence and "\xED\xA0\x80"
// an encoded surrogate, both invalid UTF-8. The length limit is inclusive and counts bytes: 1024
// is accepted and 1025 refused under the collector's default.
TEST(EntryRule, NameRules) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"\xC3\xA9", true},
      {"\xC3", false},
      {"\xED\xA0\x80", false},
      {std::string(1024, 'n'), true},
      {std::string(1025, 'n'), false},
  };
  for (const auto &cs : cases) {
    collector k("http://h/d/");
    ASSERT_EQ(k.entry(cs.name), 0);
    // The message prints the length and not the name, since several names hold bytes that do not
    // print and two are over a thousand bytes long.
    EXPECT_EQ(k.l.count, cs.ok ? 1u : 0u) << cs.name.size();
    EXPECT_EQ(k.l.rejected, cs.ok ? 0u : 1u) << cs.name.size();
  }
  collector k("http://h/d/");
  // A null name is counted as rejected like a bad one and is no error. The date is a heap string
  // that nothing here frees, so add_entry has to release it even though no entry is stored.
  EXPECT_EQ(add_entry(&k.c, nullptr, 0, 1, strdup("2024-01-01")), 0);
  EXPECT_EQ(k.l.rejected, 1u);
}

// Many names force the table and the arrays through several doublings; every
// duplicate must still be found.
TEST(EntryRule, DuplicatesFoundAcrossGrowth) {
  collector k("http://h/d/");
  for (int i = 0; i < 5000; i++) ASSERT_EQ(k.entry("n" + std::to_string(i), i & 1, i), 0);
  // Re-adds the names with numbers 0, 7, 14 up to 4998, which is 4998 / 7 + 1 = 715 names. They
  // are spread over the whole range, so names stored before each growth of the table are looked up
  // as well as recent ones.
  for (int i = 0; i < 5000; i += 7) ASSERT_EQ(k.entry("n" + std::to_string(i)), 0);
  EXPECT_EQ(k.l.count, 5000u);
  EXPECT_EQ(k.l.rejected, 715u);
  EXPECT_EQ(k.l.entries[4999].size, -1);  // odd rows are folders
  EXPECT_EQ(k.l.entries[4998].size, 4998);
  // The table is kept at most half full: 5000 names need at least 10000 slots. Lookups depend on
  // free slots to end a search, so the room has to grow along with the entries.
  EXPECT_GE(k.c.hash.cap, 2 * k.l.count);
}

// ---- limits -----------------------------------------------------------------

TEST(Limits, NameAndHrefLengths) {
  ordlp_limits lim{};
  lim.max_name = 8;
  lim.max_href = 12;
  collector k("http://h/d/", lim);
  k.href("12345678");       // a name of max_name bytes
  k.href("123456789");      // one more
  k.href("a%20b%20cdef");   // an href of exactly 12 raw bytes
  k.href("a%20b%20cdefg");  // 13 raw bytes: refused undecoded
  // 15 raw bytes that would decode to the three-byte name "&&&". It is refused all the same, which
  // shows that max_href is measured on the link as written and before decoding; the 13-byte link
  // above could also have failed on its 9-byte name.
  k.href("&amp;&amp;&amp;");
  EXPECT_EQ(k.names(), (std::vector<std::string>{"12345678", "a b cdef"}));
  EXPECT_EQ(k.l.rejected, 3u);
}

TEST(Limits, MaxRowsStopsThePage) {
  ordlp_limits lim{};
  lim.max_rows = 2;
  std::string page =
      "<h1>Index of /d/</h1><pre><a href=\"a\">a</a>\n<a href=\"b\">b</a>\n"
      "<a href=\"c\">c</a>\n</pre>";
  parsed p(page, "http://h/d/", &lim);
  // Going over the limit discards the rows already read and gives back no partial listing: the
  // count is 0 and entries is null. The dialect is kept, so the caller can still tell what kind of
  // page was too long. A limit of 3 for the same three rows is accepted below.
  EXPECT_EQ(p.rc, ORDLP_E_TOOMANY);
  EXPECT_EQ(p.l.count, 0u);
  EXPECT_EQ(p.l.entries, nullptr);
  EXPECT_EQ(p.l.dialect, ORDLP_NGINX);
  lim.max_rows = 3;
  parsed q(page, "http://h/d/", &lim);
  EXPECT_EQ(q.rc, ORDLP_OK);
  EXPECT_EQ(q.l.count, 3u);
  // Refused rows do not count against the limit.
  lim.max_rows = 1;
  // One stored row, one duplicate and one parent link under a limit of 1: only stored entries use
  // up the limit.
  parsed r("<h1>Index of /d/</h1><pre><a href=\"a\">a</a><a href=\"a\">a</a><a href=\"../\">",
           "http://h/d/", &lim);
  EXPECT_EQ(r.rc, ORDLP_OK);
  EXPECT_EQ(r.l.rejected, 1u);
}

TEST(Limits, MaxBytes) {
  std::string page = "<h1>Index of /d/</h1><pre><a href=\"a\">a</a></pre>";
  ordlp_limits lim{};
  // The byte limit is inclusive: a page of exactly max_bytes is read and one byte less is refused.
  lim.max_bytes = page.size();
  EXPECT_EQ(parsed(page, "http://h/d/", &lim).rc, ORDLP_OK);
  lim.max_bytes = page.size() - 1;
  parsed big(page, "http://h/d/", &lim);
  EXPECT_EQ(big.rc, ORDLP_E_TOOBIG);
  // Unlike the row limit, the size is checked before the page is looked at, so the dialect stays
  // unknown.
  EXPECT_EQ(big.l.dialect, ORDLP_UNKNOWN);
  lim.max_bytes = 0;  // the default, 16 MiB
  // Padded with blanks after the last tag to exactly 16777216 bytes, so the rows are the same as
  // before and only the length is tested. The next line adds the one byte that goes over.
  std::string huge = page + std::string(16777216 - page.size(), ' ');
  EXPECT_EQ(parsed(huge, "http://h/d/", &lim).rc, ORDLP_OK);
  EXPECT_EQ(parsed(huge + " ", "http://h/d/", &lim).rc, ORDLP_E_TOOBIG);
}

TEST(Limits, DateHintSettlesAmbiguousPages) {
  std::string page =
      "<tr class=file><td class=name><a href=a>a</a><td class=modified>05/06/2024</tr>"
      "<tr class=file><td class=name><a href=b>b</a><td class=modified>07/08/2024</tr>";
  // 05/06 and 07/08 fit both day-first and month-first, as no number is above 12. Without a hint
  // the order is reported as ambiguous and the entries are left without a time; a guess could be
  // months off.
  parsed none(page, "http://h/d/");
  EXPECT_EQ(none.l.date_order, ORDLP_DATE_AMBIGUOUS);
  EXPECT_EQ(none.l.entries[0].mtime_ms, -1);
  ordlp_limits lim{};
  lim.date_hint = ORDLP_DATE_DMY;
  parsed dmy(page, "http://h/d/", &lim);
  EXPECT_EQ(dmy.l.date_order, ORDLP_DATE_DMY);
  // Tells the caller that the order rests on the hint and not on evidence from the page.
  EXPECT_EQ(dmy.l.date_hinted, 1);
  EXPECT_EQ(dmy.l.entries[0].mtime_ms, 1717545600000);  // 5 June 2024
}

// Dates ending in the year wait for the page's order, both those read as
// their rows are stored and those that need decoding first; a duplicate row's
// date gives no evidence; the order picks every waiting date's time.
TEST(Limits, WaitingDatesTakeThePageOrder) {
  // A hint is used only when the page leaves the order open. With 09/10/2024 the MDY hint decides;
  // with 13/10/2024 the 13 cannot be a month, so the page is day-first even though the hint says
  // MDY, and 09/13/2024 overrules a DMY hint the same way.
  const struct {
    const char *third;  // the date cell of the third row
    int hint, order;
  } cases[] = {
      {"09/10/2024", 0, ORDLP_DATE_AMBIGUOUS},
      {"09/10/2024", ORDLP_DATE_MDY, ORDLP_DATE_MDY},
      {"13/10/2024", ORDLP_DATE_MDY, ORDLP_DATE_DMY},  // evidence read early
      {"09/13/2024", ORDLP_DATE_DMY, ORDLP_DATE_MDY},  // evidence read early
      {"13/10/2024&#32;9:15", 0, ORDLP_DATE_DMY},      // evidence decoded first
      {"09/13/2024&#32;9:15", ORDLP_DATE_DMY, ORDLP_DATE_MDY},
  };
  auto row = [](const char *name, const char *date) {
    return std::string("<tr class=file><td class=name><a href=") + name + ">" + name +
           "</a><td class=modified>" + date + "</tr>";
  };
  // The cells as they stand in the page; plain below holds the same dates with the reference
  // "&#32;" already turned into a blank, for computing the expected times. The null slots are
  // filled for each case. The last date starts with the year and so does not depend on the order.
  const char *dates[] = {"05/06/2024 10:30", "07/08/2024&#32;11:00", nullptr, "2024-01-02 10:30"};
  const char *plain[] = {"05/06/2024 10:30", "07/08/2024 11:00", nullptr, "2024-01-02 10:30"};
  for (const auto &cs : cases) {
    std::string third = cs.third, third_plain = third;
    size_t at = third_plain.find("&#32;");
    if (at != std::string::npos) third_plain.replace(at, 5, " ");
    dates[2] = cs.third;
    // Points into third_plain, which lives until the end of this round; the slot is set again
    // before it is next read.
    plain[2] = third_plain.c_str();
    // The duplicate's date would tell day-first (and month-first) apart.
    std::string page = row("a", dates[0]) + row("a", "13/13/2024") + row("b", dates[1]) +
                       row("c", dates[2]) + row("d", dates[3]);
    ordlp_limits lim{};
    lim.date_hint = cs.hint;
    parsed p(page, "http://h/d/", &lim);
    ASSERT_EQ(p.rc, ORDLP_OK) << cs.third;
    ASSERT_EQ(p.l.count, 4u) << cs.third;
    EXPECT_EQ(p.l.date_order, cs.order) << cs.third;
    // The expected time comes from ordlp_parse_date under the order the page should have settled
    // on. This makes the test one of bookkeeping: each date must be read with the final order and
    // land on its own entry, although the duplicate row shifts page rows against entry numbers.
    for (size_t i = 0; i < 4; i++)
      EXPECT_EQ(p.l.entries[i].mtime_ms, ordlp_parse_date(plain[i], strlen(plain[i]), cs.order))
          << cs.third << " entry " << i;
  }
}

// Rows whose dates are read as they are stored come before, between and after
// those whose dates wait on the page's order or need decoding first, over
// several growths of the entry store: each keeps its own time.
TEST(Limits, WaitingDatesAmongManyReadAtOnce) {
  std::vector<std::string> plain;
  std::string page;
  for (int i = 0; i < 100; i++) {
    // Row 40 has to wait for the page's order, row 70 has to be decoded first, and the other 98
    // can be read at once. A mix-up between waiting dates and entry indexes would put a time on a
    // neighbour.
    const char *date = i == 40   ? "09/10/2024"
                       : i == 70 ? "07/08/2024&#32;11:00"
                                 : "2024-01-02 10:30";
    std::string name = "f" + std::to_string(i), shown = date;
    size_t at = shown.find("&#32;");
    if (at != std::string::npos) shown.replace(at, 5, " ");
    plain.push_back(shown);
    page += "<tr class=file><td class=name><a href=" + name + ">" + name +
            "</a><td class=modified>" + date + "</tr>";
  }
  // Without a hint the page stays ambiguous and rows 40 and 70 keep no time. With MDY they become
  // 10 September and 8 July. The rows that start with the year read the same in both rounds.
  for (int hint : {0, static_cast<int>(ORDLP_DATE_MDY)}) {
    ordlp_limits lim{};
    lim.date_hint = hint;
    parsed p(page, "http://h/d/", &lim);
    ASSERT_EQ(p.rc, ORDLP_OK);
    ASSERT_EQ(p.l.count, 100u);
    for (size_t i = 0; i < 100; i++)
      EXPECT_EQ(p.l.entries[i].mtime_ms,
                ordlp_parse_date(plain[i].c_str(), plain[i].size(), p.l.date_order))
          << hint << " entry " << i;
  }
}

// ---- recognition ------------------------------------------------------------

struct page_case {
  const char *what;
  const char *html;
  int rc, dialect, variant;
  size_t count;
};

// One mark is seldom enough: the nginx form needs both the heading and a pre, an Apache icon needs
// a layout around it, and the table id needs its section. Tag and heading text match in any case,
// but "Indexes of" is not "Index of". Marks inside comments and scripts do not count. Each page
// that is refused also reports ORDLP_UNKNOWN, ORDLP_V_NONE and no entries, so nothing of a dropped
// guess leaks out.
const page_case k_pages[] = {
    {"nginx without links", "<h1>Index of /x/</h1><hr><pre></pre>", ORDLP_OK, ORDLP_NGINX,
     ORDLP_V_PRE, 0},
    {"nginx in capitals", "<H1>INDEX OF /x/</H1><PRE><A HREF=\"a\">a</A>", ORDLP_OK, ORDLP_NGINX,
     ORDLP_V_PRE, 1},
    {"apache signature with pre",
     "<h1>Index of /x/</h1><pre><a href=\"a\">a</a></pre>"
     "<address>Apache/2.4.57 Server at h Port 80</address>",
     ORDLP_OK, ORDLP_APACHE, ORDLP_V_PRE, 1},
    {"apache list by parent link",
     "<h1>Index of /x</h1><ul><li><a href=\"/\"> Parent Directory</a></li>"
     "<li><a href=\"a\"> a</a></li></ul>",
     ORDLP_OK, ORDLP_APACHE, ORDLP_V_LIST, 1},
    {"apache table by sort link", "<table><tr><th><a href=\"?C=N;O=D\">Name</a></th></tr></table>",
     ORDLP_OK, ORDLP_APACHE, ORDLP_V_TABLE, 0},
    {"apache table by icon",
     "<table><tr><td><img alt=\"[DIR]\"></td><td><a href=\"s/\">s/</a></td></tr></table>", ORDLP_OK,
     ORDLP_APACHE, ORDLP_V_TABLE, 1},
    {"apache icon without a layout", "<p><img alt=\"[ICO]\"></p>", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"apache sort links in pre",
     "<pre><a href=\"?C=N;O=D\">Name</a> <a href=\"?C=S;O=A\">Size</a><hr>"
     "<a href=\"a\">a</a>   7\n</pre>",
     ORDLP_OK, ORDLP_APACHE, ORDLP_V_PRE, 1},
    {"directory browser by row class",
     "<table><tr class=\"directory\"><td class=\"name\"><a href=\"./s/\">s/</a></td></tr>",
     ORDLP_OK, ORDLP_ASPNET, ORDLP_V_TABLE, 1},
    {"directory browser by ids", "<section id=\"main\"><table id=\"INDEX\"></table></section>",
     ORDLP_OK, ORDLP_ASPNET, ORDLP_V_TABLE, 0},
    {"table id without section", "<table id=\"index\"></table>", ORDLP_E_NOTLISTING, ORDLP_UNKNOWN,
     ORDLP_V_NONE, 0},
    {"title only", "<title>Index of /x</title><p>a</p>", ORDLP_E_NOTLISTING, ORDLP_UNKNOWN,
     ORDLP_V_NONE, 0},
    {"heading without pre", "<h1>Index of /x/</h1><a href=\"a\">a</a>", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"pre without heading", "<pre><a href=\"a\">a</a></pre>", ORDLP_E_NOTLISTING, ORDLP_UNKNOWN,
     ORDLP_V_NONE, 0},
    {"heading not an index", "<h1>Indexes of /x/</h1><pre></pre>", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"parent link outside a list", "<h1>Index of /x</h1><a href=\"/\">Parent Directory</a>",
     ORDLP_E_NOTLISTING, ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"marks inside a comment", "<!-- <h1>Index of /</h1><pre> -->", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"marks inside a script", "<script>x='<h1>Index of /</h1><pre>'</script>", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"ordinary page", "<!DOCTYPE html><html><body><p>Hello</p></body></html>", ORDLP_E_NOTLISTING,
     ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"json", "{\"items\":[]}", ORDLP_E_NOTLISTING, ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
    {"empty", "", ORDLP_E_NOTLISTING, ORDLP_UNKNOWN, ORDLP_V_NONE, 0},
};

class Recognition : public ::testing::TestWithParam<page_case> {};

TEST_P(Recognition, DialectAndLayout) {
  const page_case &pc = GetParam();
  parsed p(pc.html, "http://h/x/");
  EXPECT_EQ(p.rc, pc.rc) << pc.what;
  EXPECT_EQ(p.l.dialect, pc.dialect) << pc.what;
  EXPECT_EQ(p.l.variant, pc.variant) << pc.what;
  EXPECT_EQ(p.l.count, pc.count) << pc.what;
}

INSTANTIATE_TEST_SUITE_P(Pages, Recognition, ::testing::ValuesIn(k_pages));

// The dates of rows read under a dropped guess give no evidence either: the
// day-first nginx rows here must not settle the order of the page's
// DirectoryBrowser date.
TEST(Recognition, DroppedGuessLeavesNoDateEvidence) {
  const std::string html =
      "<h1>Index of /x/</h1><pre><a href=\"a\">a</a>   05-06-2024 10:30   7\n</pre>"
      "<table><tr class=\"file\"><td class=\"name\"><a href=\"./b\">b</a></td>"
      "<td class=\"modified\">05/06/2024 10:30</td></tr></table>";
  parsed p(html, "http://h/x/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.l.dialect, ORDLP_ASPNET);
  // Only "b" is left; the row of the pre was read under the nginx guess and thrown away with it.
  // The date 05/06/2024 fits both orders, so with no evidence carried over it has to stay without
  // a time.
  ASSERT_EQ(p.l.count, 1u);
  EXPECT_EQ(p.l.date_order, ORDLP_DATE_AMBIGUOUS);
  EXPECT_EQ(p.l.entries[0].mtime_ms, -1);
}

// Pages whose early marks point at one layout and whose later marks decide
// another: rows read while the page looked like the first layout must leave
// no trace (entries, counts or errors) in the listing of the second.
TEST(Recognition, LateMarksDecideTheLayout) {
  const std::string row = "<a href=\"a\">a</a>   02-Jan-2024 10:30   7\n";
  const std::string aspnet_row =
      "<table><tr class=\"file\"><td class=\"name\"><a href=\"./b\">b</a></td>"
      "<td class=\"length\">5</td></tr></table>";
  const std::string list_head =
      "<h1>Index of /x</h1><ul><li><a href=\"/\"> Parent Directory</a></li>"
      "<li><a href=\"a\"> a</a></li></ul>";
  // max_rows 0 means the default limit. name is null for the cases that end without entries.
  const struct {
    const char *what;
    std::string html;
    size_t max_rows;
    int rc, dialect, variant;
    size_t count, skipped;
    const char *name;  // first entry
    int64_t size;
  } cases[] = {
      {"nginx rows, Apache address at the end",
       "<h1>Index of /x/</h1><pre><a href=\"../\">../</a>\n" + row +
           "</pre><address>Apache/2.4 Server at h</address>",
       0, ORDLP_OK, ORDLP_APACHE, ORDLP_V_PRE, 1, 1, "a", -1},
      {"nginx rows, DirectoryBrowser row at the end",
       "<h1>Index of /x/</h1><pre><a href=\"../\">../</a>\n" + row + "</pre>" + aspnet_row, 0,
       ORDLP_OK, ORDLP_ASPNET, ORDLP_V_TABLE, 1, 0, "b", 5},
      {"nginx rows over the row limit, DirectoryBrowser row at the end",
       "<h1>Index of /x/</h1><pre>" + row + "<a href=\"c\">c</a>\n</pre>" + aspnet_row, 1, ORDLP_OK,
       ORDLP_ASPNET, ORDLP_V_TABLE, 1, 0, "b", 5},
      {"bullet list, pre later", list_head + "<pre><a href=\"b\">b</a>\n</pre>", 0, ORDLP_OK,
       ORDLP_APACHE, ORDLP_V_PRE, 1, 0, "b", -1},
      {"bullet list, sort table later",
       list_head + "<table><tr><td><a href=\"?C=N;O=D\">Name</a></td></tr>"
                   "<tr><td><a href=\"c\">c</a></td><td>x</td><td>9</td></tr></table>",
       0, ORDLP_OK, ORDLP_APACHE, ORDLP_V_TABLE, 1, 1, "c", 9},
      {"list item before the pre of an nginx page",
       "<h1>Index of /x/</h1><ul><li>note</li></ul><pre>" + row + "</pre>", 0, ORDLP_OK,
       ORDLP_NGINX, ORDLP_V_PRE, 1, 0, "a", 7},
      {"nginx page over the row limit",
       "<h1>Index of /x/</h1><pre>" + row + "<a href=\"c\">c</a>\n", 1, ORDLP_E_TOOMANY,
       ORDLP_NGINX, ORDLP_V_NONE, 0, 0, nullptr, -1},
      {"table row before the pre of an nginx page",
       "<h1>Index of /x/</h1><table><tr><td>note</td></tr></table><pre>" + row + "</pre>", 0,
       ORDLP_OK, ORDLP_NGINX, ORDLP_V_PRE, 1, 0, "a", 7},
      {"table row before a DirectoryBrowser table of two rows",
       "<table><tr><td><a href=\"m\">menu</a></td></tr></table>" + aspnet_row +
           "<table><tr class=\"file\"><td class=\"name\"><a href=\"./c\">c</a></td></tr></table>",
       0, ORDLP_OK, ORDLP_ASPNET, ORDLP_V_TABLE, 2, 0, "b", 5},
      {"sort table over the row limit",
       "<table><tr><th><a href=\"?C=N;O=D\">Name</a></th></tr><tr><td><a href=\"c\">c</a></td>"
       "</tr><tr><td><a href=\"d\">d</a></td></tr></table>",
       1, ORDLP_E_TOOMANY, ORDLP_APACHE, ORDLP_V_NONE, 0, 0, nullptr, -1},
  };
  for (const auto &cs : cases) {
    ordlp_limits lim{};
    lim.max_rows = cs.max_rows;
    parsed p(cs.html, "http://h/x/", &lim);
    EXPECT_EQ(p.rc, cs.rc) << cs.what;
    EXPECT_EQ(p.l.dialect, cs.dialect) << cs.what;
    EXPECT_EQ(p.l.variant, cs.variant) << cs.what;
    // An ASSERT, because entries[0] is read below and must exist whenever the case names a first
    // entry.
    ASSERT_EQ(p.l.count, cs.count) << cs.what;
    EXPECT_EQ(p.l.skipped, cs.skipped) << cs.what;
    EXPECT_EQ(p.l.rejected, 0u) << cs.what;
    if (!cs.name) continue;
    EXPECT_STREQ(p.l.entries[0].name, cs.name) << cs.what;
    EXPECT_EQ(p.l.entries[0].size, cs.size) << cs.what;
  }
}

TEST(Parse, Arguments) {
  const char *page = "<h1>Index of /x/</h1><pre></pre>";
  size_t n = strlen(page);
  ordlp_listing l;
  // Fills the record with junk to prove that a failed call leaves it zeroed. Without that, the
  // ordlp_free calls at the end, or a caller that frees after an error, would act on stray
  // pointers.
  memset(&l, 0x5a, sizeof l);
  EXPECT_EQ(ordlp_parse(page, n, "http://h/x/", nullptr, nullptr), ORDLP_E_ARG);
  // A null page is an argument error even with length 0, unlike an empty page with a valid
  // pointer, which is merely no listing.
  EXPECT_EQ(ordlp_parse(nullptr, 0, "http://h/x/", nullptr, &l), ORDLP_E_ARG);
  EXPECT_EQ(l.entries, nullptr);  // zeroed
  EXPECT_EQ(ordlp_parse(page, n, nullptr, nullptr, &l), ORDLP_E_ARG);
  for (const char *bad : {"ftp://h/x/", "http:///x/", "/x/", "h/x/", "http:h/x", ""})
    EXPECT_EQ(ordlp_parse(page, n, bad, nullptr, &l), ORDLP_E_ARG) << bad;
  EXPECT_EQ(ordlp_parse(page, n, "HTTPS://Host/x/", nullptr, &l), ORDLP_OK);
  ordlp_free(&l);
  ordlp_free(&l);  // a freed record may be freed again
  ordlp_free(nullptr);
}

// Links resolve against the page's own URL: its folder is the path up to the
// last "/", and a path with dot segments names no folder the links fall in.
TEST(Parse, PageUrlDecidesTheFolder) {
  const std::string page = "<h1>Index of /d/</h1><pre><a href=\"a\">a</a>\n<a href=\"b/\">b/</a>\n";
  const struct {
    const char *url;
    size_t count, skipped;
  } cases[] = {
      {"http://h/d/", 2, 0},      {"http://h/d/index.html", 2, 0}, {"http://h", 2, 0},
      {"http://h/x/../d/", 0, 2}, {"http://h/./d/", 0, 2},
  };
  for (const auto &cs : cases) {
    parsed p(page, cs.url);
    ASSERT_EQ(p.rc, ORDLP_OK) << cs.url;
    EXPECT_EQ(p.l.count, cs.count) << cs.url;
    EXPECT_EQ(p.l.skipped, cs.skipped) << cs.url;
  }
}

TEST(Parse, IndexPathFromTitle) {
  // The path is what follows "Index of " in the first title, decoded, with white space trimmed at
  // the end of the text. One blank belongs to the phrase, so a second one is part of the path:
  // "Index of  /sp" gives " /sp". A title with nothing after the phrase, or with a bad reference,
  // gives no path at all, and the page is still a listing by its heading.
  const struct {
    const char *head;
    const char *path;  // null: none
  } cases[] = {
      {"<title>Index of /a&amp;b/</title>", "/a&b/"},
      {"<title>  INDEX OF /x/ \n</title>", "/x/"},
      {"<title>Listing of /x</title>", nullptr},
      {"<title>Index of /first</title><title>Index of /second</title>", "/first"},
      {"<title>Index of /bad&#0;</title>", nullptr},
      {"<title>Index of </title>", nullptr},
      {"<title>Index of  /sp</title>", " /sp"},
      {"", nullptr},
  };
  for (const auto &cs : cases) {
    parsed p(std::string(cs.head) + "<h1>Index of /x/</h1><pre></pre>", "http://h/x/");
    ASSERT_EQ(p.rc, ORDLP_OK) << cs.head;
    if (cs.path)
      EXPECT_STREQ(p.l.index_path, cs.path) << cs.head;
    else
      EXPECT_EQ(p.l.index_path, nullptr) << cs.head;
  }
}

// ---- row parsers --------------------------------------------------------------

TEST(DirectoryBrowser, Rows) {
  std::string page =
      "<tr class=\"directory\"><td class=\"name\"><a href=\"./sub/\">sub/</a></td><td></td>"
      "<td class=\"modified\">1/2/2024 10:30:00 AM +00:00</td></tr>"
      "<tr class=\"file\"><td class=\"name\"><a href=\"./x\">a&amp;b.txt</a></td>"
      "<td class=\"length\">1,234</td><td class=\"modified\"></td></tr>"
      "<tr class=\"file directory\"><td class=\"name\"><a href=\"./y\">both</a></td>"
      "<td class=\"length\">7</td></tr>"
      "<tr class=\"other\"><td class=\"name\"><a href=\"./z\">ignored</a></td></tr>"
      "<tr class=\"file\"><td class=\"name\">no link</td></tr>"
      "<tr class=\"file\"><td class=\"name\"><a>no href</a></td></tr>"
      "<tr class=\"file\"><td class=\"name\"><a href=\"q\">&#0;</a></td></tr>"
      "<tr class=\"file\"><td class=\"name\"><a href=\"q\">one</a>two<a href=\"r\">three</a></td>"
      "<td class=\"length\">1.5</td>";
  ordlp_limits lim{};
  lim.date_hint = ORDLP_DATE_MDY;  // the page's one date fits both orders
  parsed p(page, "http://h/d/", &lim);
  ASSERT_EQ(p.rc, ORDLP_OK);
  // Names come from the text of the links, not from their targets: "./x" is listed as "a&b.txt"
  // and a folder loses its final slash. Text between two links of one cell is left out, so "one",
  // "two", "three" give "onethree". The row of class "other" is passed over and counted nowhere.
  ASSERT_EQ(p.names(), (std::vector<std::string>{"sub", "a&b.txt", "both", "onethree"}));
  EXPECT_EQ(p.l.entries[0].is_dir, 1);
  EXPECT_EQ(p.l.entries[0].size, -1);
  EXPECT_EQ(p.l.entries[0].mtime_ms, 1704191400000);
  EXPECT_EQ(p.l.date_order, ORDLP_DATE_MDY);
  EXPECT_EQ(p.l.date_hinted, 1);
  EXPECT_EQ(p.l.entries[1].size, 1234);
  EXPECT_EQ(p.l.entries[1].mtime_ms, -1);
  // A row with both classes is taken as a file and may therefore keep its size of 7.
  EXPECT_EQ(p.l.entries[2].is_dir, 0);
  EXPECT_EQ(p.l.entries[2].size, 7);
  EXPECT_EQ(p.l.entries[3].size, -1);
  EXPECT_EQ(p.l.rejected, 3u);  // no link, a link without href, a bad reference
  EXPECT_EQ(p.l.skipped, 0u);
}

TEST(DirectoryBrowser, NameCap) {
  ordlp_limits lim{};
  lim.max_name = 100;  // link texts are read up to 10 x 100 + 16 = 1016 bytes
  // Each row holds 84 x 12 = 1008 bytes of references, which decode to 84 letters, plus the given
  // number of plain letters. row(8) reaches 1016 raw bytes exactly and row(9) goes one over. The
  // decoded name of row(9) would be only 93 bytes, within max_name, so its refusal can only come
  // from the cap on raw text.
  auto row = [](size_t plain) {
    std::string text;
    for (int i = 0; i < 84; i++) text += "&#x00000041;";  // 12 bytes, one letter
    return "<tr class=file><td class=name><a href=x>" + text + std::string(plain, 'b') +
           "</a></td></tr>";
  };
  parsed fits(row(8), "http://h/d/", &lim);  // 1016 bytes of text, a name of 92
  ASSERT_EQ(fits.rc, ORDLP_OK);
  ASSERT_EQ(fits.l.count, 1u);
  EXPECT_EQ(strlen(fits.l.entries[0].name), 92u);
  parsed cut(row(9) + row(8), "http://h/d/", &lim);  // one byte more, then a name that fits
  ASSERT_EQ(cut.rc, ORDLP_OK);
  EXPECT_EQ(cut.l.count, 1u);
  EXPECT_EQ(cut.l.rejected, 1u);
  // A page whose every row is refused is no listing of that kind.
  parsed none(row(9), "http://h/d/", &lim);
  EXPECT_EQ(none.rc, ORDLP_E_NOTLISTING);
}

TEST(ApacheTable, HeaderBySortLinks) {
  // The C= letter of each sort link tells which column the cell heads, so the date and size are
  // found by position even with an icon column in front. The header's own links are not rows and
  // add nothing to the skipped count.
  std::string head =
      "<table><tr><th><img alt=\"[ICO]\"></th><th><a href=\"?C=N;O=D\">Name</a></th>"
      "<th><a href=\"?C=M;O=A\">Last modified</a></th><th><a href=\"?C=S;O=A\">Size</a></th>"
      "</tr>";
  parsed p(head +
               "<tr><td><img alt=\"[TXT]\"></td><td><a href=\"a.txt\">a.txt</a></td>"
               "<td>2024-01-02 10:30</td><td>1234</td></tr>"
               "<tr><td><a href=\"b.txt\"><img alt=\"[TXT]\"></a></td><td><a href=\"x\">b</a>"
               "</td><td>2024-01-02 10:30</td><td>1234</td></tr>"
               "<tr><td></td><td>no link</td></tr>"
               "<tr><th><a href=\"late\">th rows after the header are dropped</a></th></tr>"
               "</table>",
           "http://h/d/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.l.variant, ORDLP_V_TABLE);
  ASSERT_EQ(p.names(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(p.l.entries[0].size, 1234);
  EXPECT_EQ(p.l.entries[0].mtime_ms, 1704191400000);
  EXPECT_EQ(p.l.entries[1].size, -1);  // link in the icon cell: no columns
  EXPECT_EQ(p.l.entries[1].mtime_ms, -1);
  // The row without a link and the late header row are dropped without being counted; rejected and
  // skipped are for links that were looked at.
  EXPECT_EQ(p.l.rejected + p.l.skipped, 0u);
}

TEST(ApacheTable, HeaderByTextsAndNoHeader) {
  // No sort links here, so the columns are known by the header texts, compared without regard to
  // case or surrounding blanks. The page is recognised as Apache's only by the address that
  // follows the table.
  parsed texts(
      "<table><tr><th>Name</th><th> Last Modified </th><th>SIZE</th></tr>"
      "<tr><td><a href=\"a\">a</a></td><td>2024-01-02 10:30</td><td>12</td></tr></table>"
      "<address>Apache Server</address>",
      "http://h/d/");
  ASSERT_EQ(texts.rc, ORDLP_OK);
  ASSERT_EQ(texts.l.count, 1u);
  EXPECT_EQ(texts.l.entries[0].size, 12);
  EXPECT_EQ(texts.l.entries[0].mtime_ms, 1704191400000);

  // Without any header, the two cells after the link are taken as date and size, in that order.
  // The icon that identifies the page comes after the table, so rows must be readable even though
  // the deciding mark is late.
  parsed bare(
      "<table><tr><td><a href=\"b\">b</a></td><td>2024-01-02 10:30</td><td>7</td></tr>"
      "<tr><td><a href=\"c\">c</a></td><td>2024-01-02 10:30</td></tr></table>"
      "<img alt=\"[DIR]\">",
      "http://h/d/");
  ASSERT_EQ(bare.rc, ORDLP_OK);
  ASSERT_EQ(bare.l.count, 2u);
  EXPECT_EQ(bare.l.entries[0].size, 7);
  EXPECT_EQ(bare.l.entries[0].mtime_ms, 1704191400000);
  EXPECT_EQ(bare.l.entries[1].size, -1);  // the row has no third cell
}

TEST(ApacheTable, ParentAndLongLinks) {
  ordlp_limits lim{};
  lim.max_href = 16;
  std::string rows =
      "<table><tr><th><a href=\"?C=N;O=A\">Name</a></th></tr>"
      "<tr><td><a href=\"/\">Parent Directory</a></td></tr>";
  // Links of 16, 17 and 116 bytes against a limit of 16: the first is stored and the other two are
  // rejected. The parent link is skipped as usual, and the sort link of the header is not counted.
  for (size_t extra : {0, 1, 100})
    rows += "<tr><td><a href=\"" + std::string(16 + extra, 'x') + "\">x</a></td></tr>";
  parsed p(rows + "</table>", "http://h/d/", &lim);
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.l.count, 1u);
  EXPECT_EQ(p.l.skipped, 1u);
  EXPECT_EQ(p.l.rejected, 2u);
}

TEST(ApacheTable, ManyCells) {
  std::string row = "<tr>";
  // Puts the link into the 41st cell. The row is then treated as one without a link, and the next
  // row must start afresh and be read normally.
  for (int i = 0; i < 40; i++) row += "<td>c</td>";
  row += "<td><a href=\"far\">far</a></td></tr>";
  parsed p("<table>" + row + "<tr><td><a href=\"near\">n</a></td></tr></table><img alt=\"[DIR]\">",
           "http://h/d/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.names(), (std::vector<std::string>{"near"}));  // beyond the 16th cell nothing is kept
}

TEST(Preformatted, NginxRows) {
  // A size is stored only when it is a plain number: "-" and "12K" both give -1. A row with no
  // text after its link is still an entry, without time or size. The parent link is the one
  // skipped.
  parsed p(
      "<h1>Index of /d/</h1><pre><a href=\"../\">../</a>\n"
      "<a href=\"a.txt\">a.txt</a>   02-Jan-2024 10:30    1234\n"
      "<a href=\"dir/\">dir/</a>   02-Jan-2024 10:30    -\n"
      "<a href=\"k.bin\">k.bin</a>   02-Jan-2024 10:30    12K\n"
      "<a href=\"bare\">bare</a>\n"
      "<a href=\"two\">two</a> 02-Jan-2024<br>10:30 5\n"
      "</pre>",
      "http://h/d/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  ASSERT_EQ(p.names(), (std::vector<std::string>{"a.txt", "dir", "k.bin", "bare", "two"}));
  EXPECT_EQ(p.l.skipped, 1u);
  EXPECT_EQ(p.l.entries[0].size, 1234);
  EXPECT_EQ(p.l.entries[0].mtime_ms, 1704191400000);
  EXPECT_EQ(p.l.entries[1].size, -1);
  EXPECT_EQ(p.l.entries[2].size, -1);
  EXPECT_EQ(p.l.entries[3].size, -1);
  EXPECT_EQ(p.l.entries[3].mtime_ms, -1);
  EXPECT_EQ(p.l.entries[4].size, -1);  // a br ends the tail
}

// A table cell's text and a preformatted row's tail may come in several
// runs around inline tags and comments; either way each is read as one text
// of at most 4096 bytes. Rows a, b, c: a's time and size, then sizes whose
// last byte lies past 4096 (dropped).
TEST(Parse, TextAcrossRuns) {
  // The pads put the size across the 4096-byte cap. In the cell, 4094 blanks place "5" at byte
  // 4095 and "6" at 4096, so "7" is lost and the size reads 56. In the tail, 4090 blanks and "d t
  // " also make 4094 bytes; "d" and "t" fill the two words of the date, so that the third word is
  // the size. Row c repeats the count with tags in between, which must not restart it.
  const std::string cell_pad(4094, ' '), tail_pad(4090, ' ');
  const struct {
    const char *layout;
    std::string page;
    int64_t first_size;
  } cases[] = {
      {"Apache table",
       "<img alt=\"[DIR]\"><table><tr><th>Name</th><th>Last <b>modified</b></th><th>Size</th></tr>"
       "<tr><td><a href=\"a\">a</a></td><td>2024-01-02 <i></i>10:30</td>"
       "<td><b>1</b>2<!-- -->34</td></tr>"
       "<tr><td><a href=\"b\">b</a></td><td></td><td>" +
           cell_pad + "567</td></tr><tr><td><a href=\"c\">c</a></td><td></td><td>" + cell_pad +
           "<i></i>5<i></i>67</td></tr></table>",
       1234},
      {"nginx pre",
       "<h1>Index of /d/</h1><pre>"
       "<a href=\"a\">a</a>  02-Jan-2024 <i></i>10:30  <span>42</span>\n"
       "<a href=\"b\">b</a>" +
           tail_pad + "d t 567\n" + "<a href=\"c\">c</a>" + tail_pad +
           "d t<i></i> 5<i></i>67\n</pre>",
       42},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    parsed p(c.page, "http://h/d/");
    ASSERT_EQ(p.rc, ORDLP_OK);
    ASSERT_EQ(p.names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.l.entries[0].mtime_ms, 1704191400000);
    EXPECT_EQ(p.l.entries[0].size, c.first_size);
    EXPECT_EQ(p.l.entries[1].size, 56);
    EXPECT_EQ(p.l.entries[2].size, 56);
  }
}

// The line feed that ends a row's line ends its tail, whatever text follows
// before the next link; an icon link repeated on the next line is no icon.
TEST(Preformatted, LineFeedEndsTheRow) {
  parsed nginx(
      "<h1>Index of /d/</h1><pre>"
      "<a href=\"a\">a</a>  02-Jan-2024 10:30  7\n 99 <i></i> 98\n"
      "<a href=\"b\">b</a>  02-Jan-2024\n10:30 <i></i> 5\n</pre>",
      "http://h/d/");
  ASSERT_EQ(nginx.rc, ORDLP_OK);
  ASSERT_EQ(nginx.names(), (std::vector<std::string>{"a", "b"}));
  // 7 and not 99 or 98: the later numbers stand after the line feed, although no link has begun a
  // new row yet.
  EXPECT_EQ(nginx.l.entries[0].size, 7);
  EXPECT_EQ(nginx.l.entries[1].size, -1);
  EXPECT_EQ(nginx.l.entries[1].mtime_ms, 1704153600000);  // its time is on the next line
  const std::string head =
      "<pre><a href=\"?C=N;O=D\">Name</a> <a href=\"?C=M;O=A\">M</a> "
      "<a href=\"?C=S;O=A\">S</a><hr>";
  const char *sig = "</pre><address>Apache/2.4 Server</address>";
  // An Apache icon link and the name link have the same target. On one line they make one row, so
  // nothing is refused as a duplicate and the columns after the second link belong to the entry.
  parsed icon(head + "<a href=\"e\"><img></a> <a href=\"e\">e</a> 2024-01-02 10:30 5\n" + sig,
              "http://h/d/");
  ASSERT_EQ(icon.rc, ORDLP_OK);
  ASSERT_EQ(icon.l.count, 1u);
  EXPECT_EQ(icon.l.rejected, 0u);
  EXPECT_EQ(icon.l.entries[0].size, 5);
  // The line feed after the icon ends its row. The icon link thus becomes an entry with no
  // columns, and the named link after it is refused as its duplicate together with its size of 5.
  parsed next_line(head + "<a href=\"e\"><img></a>\n<a href=\"e\">e</a> 2024-01-02 10:30 5\n" + sig,
                   "http://h/d/");
  ASSERT_EQ(next_line.rc, ORDLP_OK);
  ASSERT_EQ(next_line.l.count, 1u);
  EXPECT_EQ(next_line.l.rejected, 1u);  // a second row of the same name
  EXPECT_EQ(next_line.l.entries[0].size, -1);
}

TEST(Preformatted, ApacheColumnPlan) {
  const char *sig = "<address>Apache/2.4 Server</address>";
  // The sort links are read in order as a plan for the tail: date, size, description. "1.2K" fills
  // the size place without giving an exact number, and the 99 must not be taken instead, since it
  // belongs to the description.
  parsed planned(std::string("<pre><a href=\"?C=N;O=D\">Name</a> <a href=\"?C=M;O=A\">M</a> "
                             "<a href=\"?C=S;O=A\">S</a> <a href=\"?C=D;O=A\">D</a><hr>"
                             "<a href=\"a\">a</a>  2024-01-02 10:30  1.2K  desc 99\n"
                             "<a href=\"b\">b</a>  2024-01-02 10:30  77  \n</pre>") +
                     sig,
                 "http://h/d/");
  ASSERT_EQ(planned.rc, ORDLP_OK);
  ASSERT_EQ(planned.l.count, 2u);
  EXPECT_EQ(planned.l.entries[0].size, -1);
  EXPECT_EQ(planned.l.entries[0].mtime_ms, 1704191400000);
  EXPECT_EQ(planned.l.entries[1].size, 77);

  // With no sort links there is no plan, so the tail is left unread. The date would be readable by
  // itself, but nothing says which column it is.
  parsed unplanned(std::string("<pre><a href=\"a\">a</a>  2024-01-02 10:30  12\n</pre>") + sig,
                   "http://h/d/");
  ASSERT_EQ(unplanned.rc, ORDLP_OK);
  ASSERT_EQ(unplanned.l.count, 1u);
  EXPECT_EQ(unplanned.l.entries[0].size, -1);
  EXPECT_EQ(unplanned.l.entries[0].mtime_ms, -1);
}

// The plan's letters are worked off from left to right: M takes up to two words, S takes one and D
// stops. A tail that runs out early leaves the rest unset, as "b" shows with a date of one word
// and no size. "SM" proves that the order is the plan's and not fixed.
TEST(Preformatted, RowSplit) {
  collector k("http://h/d/");
  ASSERT_EQ(pre_row(&k.c, "a", 1, "  2024-01-02 10:30  1.2K  ", 26, "MSD"), 0);
  ASSERT_EQ(pre_row(&k.c, "b", 1, " 2024-01-02", 11, "MS"), 0);
  ASSERT_EQ(pre_row(&k.c, "c", 1, " 7 2024-01-02 10:30", 19, "SM"), 0);
  ASSERT_EQ(pre_row(&k.c, "d", 1, " x 5", 4, "DS"), 0);  // D ends the plan
  ASSERT_EQ(k.l.count, 4u);
  EXPECT_STREQ(k.c.dates[0], "2024-01-02 10:30");
  EXPECT_EQ(k.l.entries[0].size, -1);
  EXPECT_STREQ(k.c.dates[1], "2024-01-02");
  EXPECT_EQ(k.l.entries[1].size, -1);
  EXPECT_EQ(k.l.entries[2].size, 7);
  EXPECT_STREQ(k.c.dates[2], "2024-01-02 10:30");
  EXPECT_EQ(k.c.dates[3], nullptr);
  EXPECT_EQ(k.l.entries[3].size, -1);
}

// Row tails split word by word, the long runs of blanks and the words passed
// a word of eight bytes at a time: random tails of blanks, other white space,
// line feeds, control bytes, punctuation just above ' ' and UTF-8 bytes must
// split as a plain byte-by-byte reading of the tail up to its first line feed
// splits them.
TEST(Preformatted, RowSplitMatchesByteReading) {
  // Five characters separate words. The two bytes of a UTF-8 no-break space are not among them and
  // belong to the word they stand in, as do control bytes.
  auto sp = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
  };
  // The field at p of the line t: [start, end) of one word, or of two with
  // the blanks between.
  auto field = [&](const std::string &t, size_t p, bool two, size_t *start) {
    while (p < t.size() && sp(t[p])) p++;
    *start = p;
    size_t q = p;
    while (q < t.size() && !sp(t[q])) q++;
    // The second word is joined only if there is one: when nothing but white space follows, q
    // stays at the end of the first word and the field has no trailing blanks.
    if (two && q < t.size()) {
      size_t w = q;
      while (w < t.size() && sp(t[w])) w++;
      if (w < t.size()) {
        q = w;
        while (q < t.size() && !sp(t[q])) q++;
      }
    }
    // A length of 0 means that only white space was left.
    return q - p;
  };
  // A plain array and not a string literal, so sizeof counts exactly the listed characters, the
  // NUL among them. The blank is listed three times to make gaps more frequent.
  const char alphabet[] = {' ', ' ', ' ',    '\t',   '!',    '"',    '1',    '7',  '-',
                           ':', 'a', '\x01', '\x1f', '\x7f', '\xc2', '\xa0', '\0', '\n'};
  std::mt19937 rng(1234);
  collector k("http://h/d/");
  std::vector<std::string> dates, sizes;
  for (int i = 0; i < 3000; i++) {
    std::string t;
    for (int n = static_cast<int>(rng() % 8); n > 0; n--) {
      // Runs of up to 19 blanks are longer than two eight-byte words, so fields begin at many
      // different offsets within a word.
      if (rng() % 3 == 0) t.append(rng() % 20, ' ');
      for (int m = static_cast<int>(rng() % 6); m > 0; m--) t += alphabet[rng() % sizeof alphabet];
    }
    std::string name = "n" + std::to_string(i);
    std::unique_ptr<char[]> tail(new char[t.size() + 1]);
    memcpy(tail.get(), t.data(), t.size());
    // The names are distinct and plain, so each row is stored and entry i belongs to tail i; the
    // comparison below relies on that.
    ASSERT_EQ(pre_row(&k.c, name.data(), name.size(), tail.get(), t.size(), "MS"), 0);
    std::string line = t.substr(0, t.find('\n'));
    // The order of the declarators matters: the first call sets ds and dn, and the size field
    // starts right after the date at ds + dn. If there is no date there is no size either; ss is
    // then left unset, and it is read only when sn is not 0.
    size_t ds, ss, dn = field(line, 0, true, &ds), sn = dn ? field(line, ds + dn, false, &ss) : 0;
    dates.push_back(dn ? line.substr(ds, dn) : std::string("(none)"));
    sizes.push_back(sn ? line.substr(ss, sn) : std::string());
  }
  ASSERT_EQ(k.l.count, dates.size());
  for (size_t i = 0; i < k.l.count; i++) {
    bool nul = dates[i].find('\0') != std::string::npos;
    std::string got = k.c.dates[i] ? k.c.dates[i] : "(none)";
    if (nul) {
      EXPECT_EQ(got, "(none)") << "row " << i;  // a NUL byte makes the date unreadable
    } else {
      EXPECT_EQ(got, dates[i]) << "row " << i;
    }
    // An empty field means -1. Any other goes through ordlp_parse_size, so this test checks only
    // where the field was cut and not how a number is read.
    int64_t want = sizes[i].empty() ? -1 : ordlp_parse_size(sizes[i].data(), sizes[i].size());
    EXPECT_EQ(k.l.entries[i].size, want) << "row " << i;
  }
}

// What a parse gives, in one text: code, page kind, counts, date order and
// every entry.
std::string listing_text(const std::string &html, const char *url, size_t max_rows = 0,
                         size_t max_href = 0) {
  ordlp_limits lim{};
  lim.max_rows = max_rows;
  lim.max_href = max_href;
  parsed p(html, url, &lim);
  std::ostringstream o;
  // The code and counters come first, so two parses that both fail must also fail in the same way.
  // Zero limits passed by the caller mean the defaults.
  o << p.rc << ' ' << p.l.dialect << ' ' << p.l.variant << ' ' << p.l.count << ' ' << p.l.rejected
    << ' ' << p.l.skipped << ' ' << p.l.date_order << '\n';
  for (size_t i = 0; i < p.l.count; i++) {
    const ordlp_entry &e = p.l.entries[i];
    o << e.name << ' ' << e.is_dir << ' ' << e.size << ' ' << e.mtime_ms << '\n';
  }
  return o.str();
}

// The page with every `<a href="` written `<A HREF="`, but for one inside a
// link target cut short: the same rows, which nginx rows read in one step
// then never take.
std::string in_capitals(std::string html) {
  // Pattern and replacement are both nine bytes long, so the page keeps its length and the
  // positions of its fields. An occurrence right after a double quote lies inside the target of a
  // link cut short; changing its case there would change the target itself and not just the
  // markup.
  for (size_t at = 0; (at = html.find("<a href=\"", at)) != std::string::npos; at += 9)
    if (at == 0 || html[at - 1] != '"') html.replace(at, 9, "<A HREF=\"");
  return html;
}

// nginx rows of the common shape are taken in one step, any other row token
// by token; a row of nearly that shape must read as its tokens read it, on
// the page read beside recognition and on the page read again after it.
TEST(Preformatted, RowsInOneStepMatchTheTokens) {
  // Once, this pad leaves the date and size within the 4096 bytes that are read of a tail. Used
  // twice, it puts them beyond.
  const std::string pad4k(4096 - 33, ' ');
  // Each row departs from the common shape in a small way: other white space, tags or a bare "<"
  // in the tail, extra or missing fields, odd quoting, unusual targets, missing link text, rows
  // inside other elements. The last ones break off at successive points of a second row, so the
  // end of the text or the following markup comes at each stage of reading it.
  const std::string rows[] = {
      "<a href=\"a%20b\">a b</a>   02-Jan-2024 10:30   123\n",
      "<a href=\"a\">a</a>   02-Jan-2024 10:30   123\r\n",
      "<a href=\"d/\">d/</a>   02-Jan-2024 10:30   -\n",
      "<a href=\"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmn.txt\">abcdefghijklmnopqrstu"
      "vwxyz0123456789abcdefghijk..&gt;</a> 02-Jan-2024 10:30  9\n",
      "<a href=\"R%26D\">R&amp;D</a>  31-Dec-2023 23:59  1,234\n",
      "<a href=\"x\">x</a>\n",
      "<a href=\"x\">x</a>   02-Jan-2024 10:30\n",
      "<a href=\"x\">x</a>   02-Jan-2024\n",
      "<a href=\"x\">x</a>   02-Jan-2024 10:30   5  \t \n",
      "<a href=\"x\">x</a>\t02-Jan-2024\t10:30\t5\n",
      "<a href=\"x\">x</a>  02-Jan-2024 <i>10:30</i> 5\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 <i>5</i>\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5<i></i>6\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 1<2\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 1 < 2\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5</pre>",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5 more words here\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<b>b</b> 7\n",
      "<a href=\"x\">x</a>  02-Jan-2024<br>10:30 5\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n\n\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<!-- c -->",
      "<a href=\"?C=N;O=D\">Name</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"a?b\">a</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"a>b'c\">a</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\" >x</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\" title=\"t\">x</a>  02-Jan-2024 10:30 5\n",
      "<a href='x'>x</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\">x</a >  02-Jan-2024 10:30 5\n",
      "<a href=\"x\">x</A>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\"><!-- c -->x</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\"></a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\">x</a><a href=\"y\">y</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\"><a href=\"y\">y</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"x\">x</a>" + pad4k + "02-Jan-2024 10:30 5\n",
      "<a href=\"x\">x</a>" + pad4k + "02-Jan-2024 10:30 56\n",
      "<a href=\"x\">x</a>" + pad4k + "02-Jan-2024 10:30 567\n",
      "<a href=\"x\">x</a>" + pad4k + "02-Jan-2024 10:30 5678\n",
      "<a href=\"x\">x</a>" + pad4k + pad4k + "02-Jan-2024 10:30 5\n",
      "<a href=\"%2F\">/</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"..\">..</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"%00a\">a</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"\xff\">?</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"/x/a\">a</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"http://h/x/b/\">b</a>  02-Jan-2024 10:30 -\n",
      "<a href=\"../y\">y</a>  02-Jan-2024 10:30 5\n",
      "<a href=\"" + std::string(300, 'h') + "\">h</a>  02-Jan-2024 10:30 5\n",
      "<li><a href=\"li\">li</a></li>  02-Jan-2024 10:30 5\n",
      "<td><a href=\"td\">td</a></td>  02-Jan-2024 10:30 5\n",
      "<address><a href=\"ad\">Apache</a></address>\n",
      "<h1><a href=\"h\">Index of /x/</a></h1>\n",
      "<title><a href=\"t\">Directory listing for [</a></title>\n",
      "<th><a href=\"th\">Filename</a></th>\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"x\">x</a>  03-Jan-2024 10:30 6\n",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"y\">y",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"y\">y</a",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"y\">y</a>",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"y\">y</a> 02-Jan-2024",
      "<a href=\"x\">x</a>  02-Jan-2024 10:30 5\n<a href=\"y\">y</a> 02-Jan-2024 10:30 6\n",
  };
  // The second head puts a list item ahead of the pre, so an early mark points at another layout
  // than the one that finally decides.
  const std::string heads[] = {"<h1>Index of /x/</h1><hr><pre><a href=\"../\">../</a>\n",
                               "<h1>Index of /x/</h1><ul><li>note</li></ul><pre>"};
  const std::string common = "<a href=\"c%20%C3%A9\">c \xC3\xA9</a>  02-Jan-2024 10:30  77\n";
  const std::string end = "</pre><hr><!--" + std::string(200, ' ') + "-->";  // rows far from it
  // Places the row last, between ordinary rows, and far from the end of the page. The ordinary
  // rows share one name, so the second of them must be refused as a duplicate in both readings.
  // Row limits of 1 and 2 make the limit fall at or near the row under test, and an href limit of
  // 4 refuses the ten-byte target of the ordinary row.
  for (const std::string &head : heads)
    for (const std::string &row : rows)
      for (const std::string &html :
           {head + row + "</pre>", head + common + row + common + row, head + row + common + end,
            head + common + row + common + row + common + end})
        for (size_t max_rows : {0, 1, 2})
          for (size_t max_href : {0, 4}) {
            std::string fast = listing_text(html, "http://h/x/", max_rows, max_href);
            EXPECT_EQ(fast, listing_text(in_capitals(html), "http://h/x/", max_rows, max_href))
                << html;
          }
}

// The last row of a page that ends with its line, its fields at every
// distance from the end: read in one step as its tokens read it, and never
// past the page's end.
TEST(Preformatted, LastRowInOneStepMatchesTheTokens) {
  // Covers 70 x 70 x 2 = 9800 pages. There is no closing pre, so the row's line feed is the last
  // byte of the block. With lead 0 the date touches the closing tag of the link, with no blank
  // between.
  for (size_t lead = 0; lead < 70; lead++)
    for (size_t trail = 0; trail < 70; trail++)
      for (const char *lf : {"\n", "\r\n"}) {
        std::string html = "<h1>Index of /x/</h1><pre><a href=\"x\">x</a>" +
                           std::string(lead, ' ') + "02-Jan-2024 10:30 5" +
                           std::string(trail, ' ') + lf;
        EXPECT_EQ(listing_text(html, "http://h/x/"), listing_text(in_capitals(html), "http://h/x/"))
            << lead << " " << trail;
      }
}

// Random row tails read in one step as their tokens read them: the fields
// of an nginx line, blanks of every length, each piece now and then
// replaced by white space, a tag, a '<' or another word.
TEST(Preformatted, RandomTailsInOneStepMatchTheTokens) {
  const char *const line[] = {"02-Jan-2024", "10:30", "12345", "\r\n"};
  const char *const odd[] = {
      "\t",    "\r",   "\n",   "\r\n",           "<",        "<i>",      "</a>", "5", "-", "x<y",
      "&amp;", "\x01", "<br>", "<a href=\"q\">", "\xc2\xa0", "<!-- -->", "a b",  ""};
  std::mt19937 rng(99);
  // Gives 0 to 39 blanks two times out of three and a single blank otherwise. A result of none is
  // wanted too, as it runs two fields together.
  auto blanks = [&] { return std::string(rng() % 3 ? rng() % 40 : 1, ' '); };
  for (int page = 0; page < 300; page++) {
    std::string html = "<h1>Index of /x/</h1><pre>";
    for (int r = 0; r < 20; r++) {
      html += "<a href=\"n" + std::to_string(r) + "\">n</a>";
      for (const char *piece : line) {
        // About one gap in eight and one field in eight are replaced from the odd pieces. The
        // empty piece drops a field altogether, and the opening link starts another row in the
        // middle of the tail.
        html += rng() % 8 ? blanks() : odd[rng() % (sizeof odd / sizeof odd[0])];
        html += rng() % 8 ? piece : odd[rng() % (sizeof odd / sizeof odd[0])];
      }
    }
    // Odd pages carry a long comment after the rows, so their last rows are read with plenty of
    // text behind them; even pages stop right after the last piece.
    if (page % 2) html += "</pre><hr><!--" + std::string(200, ' ') + "-->";
    EXPECT_EQ(listing_text(html, "http://h/x/"), listing_text(in_capitals(html), "http://h/x/"))
        << html;
  }
}

TEST(ApacheList, FirstLinkOfEachItem) {
  // Only the first link of an item counts, so "b.txt" is ignored. In the third item that first
  // link is an anchor without a target, and the item gives no entry although another link follows.
  // The last item has no closing tag and is still read.
  parsed p(
      "<h1>Index of /d</h1><ul><li><a href=\"/\"> Parent Directory</a></li>"
      "<li><a href=\"a.txt\"> a.txt</a> <a href=\"b.txt\">b</a></li>"
      "<li><a name=\"x\">anchor</a><a href=\"c.txt\">c</a></li>"
      "<li><a href=\"d/\"> d/</a></ul>",
      "http://h/d/");
  ASSERT_EQ(p.rc, ORDLP_OK);
  EXPECT_EQ(p.l.variant, ORDLP_V_LIST);
  EXPECT_EQ(p.names(), (std::vector<std::string>{"a.txt", "d"}));
  EXPECT_EQ(p.l.skipped, 1u);
}

// The whole text must match once blanks and no-break spaces at its ends are removed: "Sizes" is
// not a size column. 0 means that the text heads none of the three known columns.
TEST(RowHelpers, ColumnLetters) {
  EXPECT_EQ(col_letter(" Name ", 6), 'N');
  EXPECT_EQ(col_letter("LAST MODIFIED", 13), 'M');
  EXPECT_EQ(col_letter("size\xC2\xA0", 6), 'S');
  EXPECT_EQ(col_letter("Description", 11), 0);
  EXPECT_EQ(col_letter("Sizes", 5), 0);
  EXPECT_EQ(col_letter("", 0), 0);
}

// ---- hostile input ------------------------------------------------------------

struct hostile_case {
  const char *what;
  std::string html;
};

std::string rep(const std::string &s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) r += s;
  return r;
}

// The large pages stay below the default limit of 16777216 bytes: ten megabytes of "<" are
// 10485760 and the repeated open tag is 9 x 1048576 = 9437184. Beyond the limit they would be
// refused by their length before any markup was read, and the test would fail on the code.
std::vector<hostile_case> hostile_pages() {
  std::string nginx = "<h1>Index of /d/</h1><pre>";
  std::string apache = "<address>Apache</address><table><tr><th><a href=\"?C=N\">N</a></th>";
  std::string asp = "<tr class=file><td class=name><a href=x>";
  std::vector<hostile_case> v = {
      {"truncated tag", nginx + "<a href=\"x"},
      {"truncated attribute", nginx + "<a href="},
      {"truncated comment", nginx + "<!-- <a href=\"x\">"},
      {"truncated script", nginx + "<script>"},
      {"NUL bytes", nginx + std::string("<a href=\"a\0b\">\0</a>\0 1\0 2\n", 22)},
      {"invalid UTF-8", nginx + "<a href=\"\xFF\xFE\">\xC0\x80</a> \xED\xA0\x80 \xF8\n"},
      {"ten megabytes of <", nginx + std::string(10 << 20, '<')},
      {"an endless open tag", nginx + rep("<a href=\"", 1 << 20)},
      {"a million empty cells", apache + rep("<tr><td>", 1 << 20)},
      {"huge numbers",
       nginx + "<a href=\"a\">a</a> 99-Jan-99999999999 1:1 " + std::string(400, '9') + "\n"},
      {"table cells without rows", apache + std::string(1 << 20, '\0') + "<td><td><td>"},
      {"directory browser cut short", asp},
      {"directory browser huge length", asp + "n</a><td class=length>" + std::string(1 << 20, '1')},
      {"nested markup", nginx + "<a href=a><a href=b><a href=c></pre></pre><pre><a href=a>"},
      {"quotes everywhere", nginx + "<a href='\"'>\"'<a href=\"'\"></a>"},
  };
  return v;
}

TEST(Hostile, EveryPageAnswersWithACode) {
  for (const hostile_case &h : hostile_pages()) {
    parsed p(h.html, "http://h/d/");
    // Other codes would mean that a limit or an argument check had answered instead of the parser
    // itself.
    EXPECT_TRUE(p.rc == ORDLP_OK || p.rc == ORDLP_E_NOTLISTING) << h.what << " " << p.rc;
    for (size_t i = 0; i < p.l.count; i++) {
      const char *n = p.l.entries[i].name;
      // Must stop the test when it fails, since the checks after it read through the pointer.
      ASSERT_NE(n, nullptr);
      EXPECT_GT(strlen(n), 0u) << h.what;
      EXPECT_EQ(strchr(n, '/'), nullptr) << h.what;
      EXPECT_TRUE(ordlp_utf8_valid(n, strlen(n))) << h.what;
    }
  }
}

// A page of n nginx rows with distinct names.
std::string nginx_rows(size_t n) {
  std::string s = "<h1>Index of /d/</h1><pre><a href=\"../\">../</a>\n";
  // A row with a six-digit number takes 77 bytes: two names of 15, 17 for the date, 6 for the size
  // and 24 of markup, blanks and line feed. 80 per row is therefore enough for the million rows
  // used below.
  s.reserve(n * 80);
  for (size_t i = 0; i < n; i++) {
    std::string name = "file-" + std::to_string(i) + ".bin";
    s += "<a href=\"" + name + "\">" + name + "</a>    02-Jan-2024 10:30    " + std::to_string(i) +
         "\n";
  }
  return s + "</pre>";
}

TEST(Hostile, MillionLinks) {
  std::string page = nginx_rows(1000000);
  ordlp_limits lim{};
  // A million rows are far more than the default 16 MiB, so the byte limit has to be raised along
  // with the row limit.
  lim.max_bytes = page.size();
  lim.max_rows = 1000000;
  // The measured time includes the constructor's copy of the page. The bounds are wide, with more
  // room for sanitizer builds; they are there to catch work that grows with the square of the
  // rows, such as comparing each new name with all earlier ones.
  auto t0 = std::chrono::steady_clock::now();
  parsed all(page, "http://h/d/", &lim);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(all.rc, ORDLP_OK);
  ASSERT_EQ(all.l.count, 1000000u);
  EXPECT_EQ(all.l.entries[999999].size, 999999);
  EXPECT_STREQ(all.l.entries[123456].name, "file-123456.bin");
  EXPECT_LT(secs, ORLAC_SANITIZED ? 120.0 : 20.0);

  // The byte limit stays raised, so it is the row limit that stops this parse.
  lim.max_rows = 0;  // the default of 100000
  parsed capped(page, "http://h/d/", &lim);
  EXPECT_EQ(capped.rc, ORDLP_E_TOOMANY);
  EXPECT_EQ(capped.l.count, 0u);
  EXPECT_EQ(capped.l.dialect, ORDLP_NGINX);
}

// Mutated real pages: every result is a code and every entry obeys the rules.
TEST(Hostile, MutatedFixtures) {
  std::mt19937 rng(1234);
  const char *files[] = {"nginx-exact.html", "apache-fancy.html", "apache-table.html",
                         "apache-list.html", "aspnet-en-us.html"};
  for (const char *f : files) {
    std::string base = read_fixture(f);
    ASSERT_FALSE(base.empty());
    for (int round = 0; round < 300; round++) {
      std::string m = base;
      int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; e++) {
        // Needs a non-empty text, as a remainder by zero is undefined. Erasing or cutting at
        // position 0 can empty it, which is why one "<" is put back after each edit.
        size_t at = rng() % m.size();
        switch (rng() % 4) {
          // The four edits are: any byte value in place of one, up to 63 bytes removed (fewer at
          // the end of the text), one markup character put in, and the page cut off here. The
          // literal has a written NUL as its eighth character, so index 7 inserts a NUL byte.
          case 0: m[at] = static_cast<char>(rng()); break;
          case 1: m.erase(at, rng() % 64); break;
          case 2: m.insert(at, 1, "<>\"'&;/\0"[rng() % 8]); break;
          default: m.resize(at); break;
        }
        if (m.empty()) m = "<";
      }
      parsed p(m, "http://127.0.0.1:8080/files/");
      ASSERT_TRUE(p.rc == ORDLP_OK || p.rc == ORDLP_E_NOTLISTING) << f;
      for (size_t i = 0; i < p.l.count; i++) {
        const char *n = p.l.entries[i].name;
        // The pointer is tested first and the empty name second, so the string functions run only
        // on a real name.
        ASSERT_TRUE(n && *n && !strchr(n, '/') && ordlp_utf8_valid(n, strlen(n))) << f;
        // Holds whatever the damaged size column says: a folder must not take a number from it.
        if (p.l.entries[i].is_dir) {
          ASSERT_EQ(p.l.entries[i].size, -1);
        }
      }
    }
  }
}

}  // namespace
