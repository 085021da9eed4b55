// SPDX-License-Identifier: MIT
// The saved index pages of the servers that write bare link lists or
// ls-style rows (Python, Go, h2o, npm serve, webfs, mini_httpd) and nginx's
// JSON index, read entry by entry against the fixture tree; the year webfs
// leaves out; and the shapes those readers insist on.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "listing/parse_internal.h"
#include "scripted_http.h"
#include "server_pages.h"

namespace {

using server_pages::Entry;

// What a page shows beyond what pages.json says of it.
enum quirk {
  Q_NONE,
  Q_OWN_SIZES,  // mini_httpd: folders as files with their own size (4096), a link its own
  Q_LS_YEARS,   // webfs: dates older than half a year shown to the day only
};

struct page_case {
  const char *file;
  int dialect, variant;
  bool folders_marked;
  const char *as_file;  // a folder the page shows as a file, or null
  quirk q;
};

const page_case k_pages[] = {
    {"python.html", ORDLP_PYTHON, ORDLP_V_LIST, true, nullptr, Q_NONE},
    {"go.html", ORDLP_GO, ORDLP_V_PRE, true, "linked", Q_NONE},
    {"h2o.html", ORDLP_H2O, ORDLP_V_LIST, false, nullptr, Q_NONE},
    {"serve.html", ORDLP_SERVE, ORDLP_V_LIST, true, "linked", Q_NONE},
    {"webfs.html", ORDLP_WEBFS, ORDLP_V_PRE, true, nullptr, Q_LS_YEARS},
    {"webfs-ny.html", ORDLP_WEBFS, ORDLP_V_PRE, true, nullptr, Q_LS_YEARS},
    {"mini_httpd.html", ORDLP_MINI_HTTPD, ORDLP_V_PRE, false, nullptr, Q_OWN_SIZES},
    {"mini_httpd-ny.html", ORDLP_MINI_HTTPD, ORDLP_V_PRE, false, nullptr, Q_OWN_SIZES},
};

const int64_t k_day_ms = 86400000;

server_pages::Corpus &corpus() {
  static server_pages::Corpus k;
  static bool loaded = false;
  if (!loaded) {
    std::string err;
    loaded = k.load(std::string(ORLAC_FIXTURES) + "/servers", &err);
    EXPECT_TRUE(loaded) << err;
  }
  return k;
}

const server_pages::TreeEntry *tree_entry(const std::string &name) {
  for (const auto &t : corpus().tree())
    if (t.name == name && t.path == name) return &t;
  return nullptr;
}

// The page's own quirks applied to the expected entries.
void apply(quirk q, const server_pages::Page &p, std::vector<Entry> *want) {
  for (Entry &e : *want) {
    const server_pages::TreeEntry *t = tree_entry(e.name);
    ASSERT_NE(t, nullptr) << e.name;
    if (q == Q_OWN_SIZES && t->folder) {
      bool link = !t->link_to.empty();
      e.size = link ? t->link_size : 4096;
      if (link) {
        int64_t shown = t->link_mtime_ms / 60000 * 60000;
        e.mtime_ms = shown + server_pages::zone_offset_at(p.tz, t->link_mtime_ms) * 60000LL;
      }
    }
    // `ls -l`: the year instead of the time for dates over six months old.
    if (q == Q_LS_YEARS && p.captured_ms - t->mtime_ms > 180 * k_day_ms)
      e.mtime_ms = t->mtime_ms / k_day_ms * k_day_ms;
  }
}

class SavedPage : public ::testing::TestWithParam<page_case> {};

TEST_P(SavedPage, ReadsEveryEntry) {
  const page_case &pc = GetParam();
  const server_pages::Page *p = corpus().page(pc.file);
  ASSERT_NE(p, nullptr) << pc.file;
  std::string html = corpus().bytes(*p);
  ASSERT_FALSE(html.empty());
  server_pages::Reading r;
  r.folders_marked = pc.folders_marked;
  if (pc.as_file) r.as_files.insert(pc.as_file);
  std::vector<Entry> want = corpus().expected(*p, r);
  apply(pc.q, *p, &want);
  ordlp_listing l;
  std::string url = p->url();
  ASSERT_EQ(ordlp_parse(html.data(), html.size(), url.c_str(), nullptr, &l), ORDLP_OK);
  EXPECT_EQ(l.dialect, pc.dialect);
  EXPECT_EQ(l.variant, pc.variant);
  EXPECT_EQ(l.rejected, 0u);
  server_pages::Comparison c = server_pages::compare(want, server_pages::entries_of(l));
  EXPECT_TRUE(c.ok()) << pc.file << ": " << c.report();
  printf("%s: %zu/%zu entries right\n", pc.file, c.right, c.listed);
  ordlp_free(&l);
}

// Cut short anywhere, a page still gives a result code, and what it gives
// is a prefix of the full reading or a refusal.
TEST_P(SavedPage, TruncatedPagesGiveAResult) {
  const server_pages::Page *p = corpus().page(GetParam().file);
  ASSERT_NE(p, nullptr);
  std::string html = corpus().bytes(*p);
  std::string url = p->url();
  for (size_t cut = 0; cut < html.size(); cut += 7) {
    ordlp_listing l;
    int rc = ordlp_parse(html.data(), cut, url.c_str(), nullptr, &l);
    EXPECT_TRUE(rc == ORDLP_OK || rc == ORDLP_E_NOTLISTING) << cut << " " << rc;
    ordlp_free(&l);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SavedPage, ::testing::ValuesIn(k_pages),
                         [](const ::testing::TestParamInfo<page_case> &i) {
                           std::string n = i.param.file;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------
// The year of webfs's recent dates.

TEST(YearlessDate, TakesTheYearLsShowedTheTimeFor) {
  const struct {
    const char *now;    // the time the page states
    const char *shown;  // what the row shows
    const char *want;   // the date it is, or null for -1
  } cases[] = {
      {"2026-12-24 09:03", "Nov 03 07:08", "2026-11-03 07:08"},
      {"2026-12-24 09:03", "Feb 14 12:34", "2027-02-14 12:34"},  // the future
      {"2026-12-24 09:03", "Dec 24 09:03", "2026-12-24 09:03"},
      {"2027-01-05 00:00", "Dec 30 10:00", "2026-12-30 10:00"},  // across new year
      // Half a year back would have been shown with its year: the coming one.
      {"2027-01-05 00:00", "Jun 30 00:00", "2027-06-30 00:00"},
      {"2024-03-01 00:00", "Feb 29 12:00", "2024-02-29 12:00"},
      {"2025-03-01 00:00", "Feb 29 12:00", nullptr},  // no such day in reach
      {"2026-12-24 09:03", "Nov 03 2024", nullptr},
      {"2026-12-24 09:03", "Nov 03 25:08", nullptr},
  };
  for (const auto &c : cases) {
    dshape d;
    date_shape(c.shown, strlen(c.shown), &d);
    int64_t now = ordlp_parse_date(c.now, strlen(c.now), ORDLP_DATE_NONE);
    int64_t want = c.want ? ordlp_parse_date(c.want, strlen(c.want), ORDLP_DATE_NONE) : -1;
    EXPECT_EQ(yearless_date(&d, now), want) << c.now << " / " << c.shown;
  }
}

// ---------------------------------------------------------------------------
// The shapes the readers insist on.

ordlp_listing parse(const std::string &html, int *rc, const char *url = "http://h/tree/") {
  ordlp_listing l;
  *rc = ordlp_parse(html.data(), html.size(), url, nullptr, &l);
  return l;
}

TEST(BareLinks, OnlyTheServersOwnShapeIsRead) {
  const struct {
    const char *what;
    const char *html;
    int rc;
    size_t count;
  } cases[] = {
      {"Go", "<pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"d/\">d/</a>\n</pre>\n", ORDLP_OK, 2},
      {"Go with a paragraph", "<pre>\n<a href=\"a.txt\">a.txt</a>\n</pre>\n<p>more</p>\n",
       ORDLP_E_NOTLISTING, 0},
      {"Go with markup in a link", "<pre>\n<a href=\"a.txt\"><b>a.txt</b></a>\n</pre>\n",
       ORDLP_E_NOTLISTING, 0},
      {"links on one line", "<pre>\n<a href=\"a\">a</a> <a href=\"b\">b</a>\n</pre>\n",
       ORDLP_E_NOTLISTING, 0},
      {"a pre with a class", "<pre class=\"x\">\n<a href=\"a.txt\">a.txt</a>\n</pre>\n",
       ORDLP_E_NOTLISTING, 0},
      {"Python", "<h1>Directory listing for /tree/</h1><ul><li><a href=\"a\">a</a></li></ul>",
       ORDLP_OK, 1},
      {"a directory of shops",
       "<h1>Directory listing for shops</h1><ul><li><a href=\"a\">a</a></li></ul>",
       ORDLP_E_NOTLISTING, 0},
      {"h2o",
       "<H2>Index of /tree/</H2><UL><LI><A HREF=\"..\">Parent Directory</A><LI><A "
       "HREF=\"a\">a</A></UL>",
       ORDLP_OK, 1},
      {"an h2 index without its parent link",
       "<h2>Index of products</h2><ul><li><a href=\"a\">a</a></li></ul>", ORDLP_E_NOTLISTING, 0},
      {"webfs without its header",
       "<h1>listing: /tree/</h1><pre>\n-rw-r--r--  u  g  Jan 02  2024  1  B  <a "
       "href=\"a\">a</a>\n</pre>",
       ORDLP_E_NOTLISTING, 0},
      {"mini_httpd", "<h4>Index of tree/</h4><pre>\n<a href=\"a\">a   </a>   02Jan2024 10:30   7\n",
       ORDLP_OK, 1},
      {"serve without its title",
       "<ul id=\"files\"><li><a href=\"/tree/a\" title=\"a\" class=\"file\">a</a></li></ul>",
       ORDLP_E_NOTLISTING, 0},
  };
  for (const auto &c : cases) {
    int rc;
    ordlp_listing l = parse(c.html, &rc);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(l.count, c.count) << c.what;
    ordlp_free(&l);
  }
}

// serve's links are raw paths: a link is taken only when it is the folder's
// own path followed by its title, so a title cannot name anything else.
TEST(Serve, TitleMustBeWhatTheLinkPointsAt) {
  std::string html =
      "<title>Files within tree/</title><ul id=\"files\">"
      "<li><a href=\"/\" title=\"/\" class=\"directory\">..</a></li>"
      "<li><a href=\"/my music/hash#1.txt\" title=\"hash#1.txt\" class=\"file\">h</a></li>"
      "<li><a href=\"/my music/d&#47;\" title=\"d&#47;\" class=\"folder\">d/</a></li>"
      "<li><a href=\"/my music/x.txt\" title=\"other.txt\" class=\"file\">x</a></li>"
      "<li><a href=\"/my music/a/b\" title=\"a/b\" class=\"file\">a</a></li>"
      "<li><a href=\"/elsewhere/y\" title=\"y\" class=\"file\">y</a></li>"
      "<li><a href=\"/my music/100%\" title=\"100%\" class=\"file\">p</a></li></ul>";
  int rc;
  ordlp_listing l = parse(html, &rc, "http://h/my%20music/");
  ASSERT_EQ(rc, ORDLP_OK);
  ASSERT_EQ(l.count, 3u);
  EXPECT_STREQ(l.entries[0].name, "hash#1.txt");
  EXPECT_STREQ(l.entries[1].name, "d");
  EXPECT_EQ(l.entries[1].is_dir, 1);
  EXPECT_STREQ(l.entries[2].name, "100%");
  EXPECT_EQ(l.rejected, 2u);  // a title that is not the link, a name with "/"
  EXPECT_EQ(l.skipped, 2u);   // the parent, a link elsewhere
  ordlp_free(&l);
}

// ---------------------------------------------------------------------------
// nginx's JSON index.

TEST(NginxJson, SavedAnswerReadsExactly) {
  const server_pages::Page *p = corpus().page("nginx-json.json");
  ASSERT_NE(p, nullptr);
  std::string body = corpus().bytes(*p);
  std::string url = p->url();
  orlac_listing L{};
  char msg[512] = "";
  ASSERT_EQ(orlac_do_parse_html(body.data(), body.size(), url.c_str(), &L, msg, sizeof msg), 0)
      << msg;
  EXPECT_EQ(L.dialect, ORDLP_NGINX);
  EXPECT_EQ(L.date_order, ORDLP_DATE_YMD);
  server_pages::Reading r;
  server_pages::Comparison c =
      server_pages::compare(corpus().expected(*p, r), server_pages::entries_of(L));
  EXPECT_TRUE(c.ok()) << c.report();
  printf("nginx-json.json: %zu/%zu entries right\n", c.right, c.listed);
  for (size_t i = 0; i < L.count; i++) EXPECT_NE(L.items[i].legacy_id, -1) << L.items[i].name;
  orlac_listing_free(&L);
}

TEST(NginxJson, FolderListingTakesTheArrayAsItsIndex) {
  scripted::Host h;
  h.route(
       "http://nas/Movies/2024/?format=json&limit=1000", 200,
       "[\n{ \"name\":\"d\", \"type\":\"directory\", \"mtime\":\"Tue, 02 Jan 2024 10:30:07 GMT\" "
       "},\n"
       "{ \"name\":\"a.mkv\", \"type\":\"file\", \"mtime\":\"Tue, 02 Jan 2024 10:30:07 GMT\", "
       "\"size\":5368709127 },\n"
       "{ \"name\":\"a.mkv\", \"type\":\"file\", \"size\":1 },\n"  // repeated
       "{ \"name\":\"..\", \"type\":\"file\" },\n"
       "{ \"name\":\"x\\u0000y\", \"type\":\"file\" },\n"
       "{ \"name\":\"bad\xff\", \"type\":\"file\" },\n"
       "{ \"name\":\"l\", \"type\":\"link\" },\n"
       "{ \"name\":\"fifo\", \"type\":\"other\", \"mtime\":\"02 Jan 2024 10:30:07 GMT\" },\n"
       "\"just a string\"\n]\n")
      .header("Content-Type", "application/json");
  orlac_tx tx = h.tx();
  orlac_listing L{};
  char msg[512] = "";
  ASSERT_EQ(orlac_do_list(&tx, "http://nas", "Movies", "/2024", 0, &L, msg, sizeof msg), 0) << msg;
  EXPECT_EQ(h.requests().size(), 1u);
  EXPECT_STREQ(L.source, "html");
  EXPECT_EQ(L.dialect, ORDLP_NGINX);
  ASSERT_EQ(L.count, 3u);
  EXPECT_STREQ(L.items[0].name, "d");
  EXPECT_EQ(L.items[0].is_dir, 1);
  EXPECT_EQ(L.items[0].size, -1);
  EXPECT_EQ(L.items[0].mtime_ms, 1704191407000LL);
  EXPECT_STREQ(L.items[1].name, "a.mkv");
  EXPECT_EQ(L.items[1].size, 5368709127LL);
  EXPECT_STREQ(L.items[2].name, "fifo");
  EXPECT_EQ(L.items[2].is_dir, 0);
  EXPECT_EQ(L.items[2].mtime_ms, -1);  // not an RFC 1123 time
  EXPECT_EQ(L.rejected, 6u);
  EXPECT_NE(L.items[1].legacy_id, -1);
  orlac_listing_free(&L);
}

TEST(NginxJson, ABrokenArrayIsNoListing) {
  for (const char *body : {"[", "[{\"name\":\"a\",\"type\":\"file\"},", "[] x"}) {
    orlac_listing L{};
    char msg[512] = "";
    std::string b = body;
    EXPECT_EQ(orlac_do_parse_html(b.data(), b.size(), "http://h/d/", &L, msg, sizeof msg),
              ORRCH_E_PROTOCOL)
        << body;
    EXPECT_NE(strstr(msg, "neither a JSON listing"), nullptr) << msg;
    orlac_listing_free(&L);
  }
}

}  // namespace
