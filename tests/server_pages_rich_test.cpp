// SPDX-License-Identifier: MIT
// The index pages saved from lighttpd, Caddy, rclone, Tomcat, Twisted,
// http-server, serve-index and Apache's variants read entry by entry against
// the tree they list; times a page shows without a zone read in the zone the
// caller names; pages that are not indexes refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "listing/parse_internal.h"
#include "read_all.h"
#include "server_pages.h"

namespace {

using server_pages::Corpus;
using server_pages::Page;
using server_pages::Reading;

const Corpus &corpus() {
  static Corpus *k = [] {
    auto *c = new Corpus;
    std::string err;
    if (!c->load(std::string(ORLAC_FIXTURES) + "/servers", &err)) ADD_FAILURE() << err;
    return c;
  }();
  return *k;
}

// A listing parsed from an exact-size heap copy of the page, freed at the end.
struct parsed {
  ordlp_listing l{};
  int rc = 0;
  parsed(const std::string &html, const std::string &url, const ordlp_limits *lim = nullptr) {
    std::unique_ptr<char[]> p(new char[html.size() ? html.size() : 1]);
    if (!html.empty()) memcpy(p.get(), html.data(), html.size());
    rc = ordlp_parse(p.get(), html.size(), url.c_str(), lim, &l);
  }
  ~parsed() { ordlp_free(&l); }
};

struct PageCase {
  const char *file;
  int dialect, variant;
  bool links_own;  // the symbolic link shows its own time
};

const PageCase k_pages[] = {
    {"lighttpd.html", ORDLP_LIGHTTPD, ORDLP_V_TABLE, false},
    {"lighttpd-footer.html", ORDLP_LIGHTTPD, ORDLP_V_TABLE, false},
    {"lighttpd-dotfiles.html", ORDLP_LIGHTTPD, ORDLP_V_TABLE, false},
    {"lighttpd-css.html", ORDLP_LIGHTTPD, ORDLP_V_TABLE, false},
    {"lighttpd-ny.html", ORDLP_LIGHTTPD, ORDLP_V_TABLE, false},
    {"caddy.html", ORDLP_CADDY, ORDLP_V_TABLE, true},
    {"caddy-ny.html", ORDLP_CADDY, ORDLP_V_TABLE, true},
    {"rclone.html", ORDLP_RCLONE, ORDLP_V_TABLE, false},
    {"rclone-ny.html", ORDLP_RCLONE, ORDLP_V_TABLE, false},
    {"tomcat.html", ORDLP_TOMCAT, ORDLP_V_TABLE, false},
    {"twisted.html", ORDLP_TWISTED, ORDLP_V_TABLE, false},
    {"http-server.html", ORDLP_HTTP_SERVER, ORDLP_V_TABLE, false},
    {"http-server-ny.html", ORDLP_HTTP_SERVER, ORDLP_V_TABLE, false},
    {"serve-index-tiles.html", ORDLP_SERVE_INDEX, ORDLP_V_TILES, false},
    {"serve-index-details.html", ORDLP_SERVE_INDEX, ORDLP_V_LIST, false},
    {"serve-index-details-ny.html", ORDLP_SERVE_INDEX, ORDLP_V_LIST, false},
    {"apache-table.html", ORDLP_APACHE, ORDLP_V_TABLE, false},
    {"apache-fancy.html", ORDLP_APACHE, ORDLP_V_PRE, false},
    {"apache-fancy-ny.html", ORDLP_APACHE, ORDLP_V_PRE, false},
    {"apache-iconsarelinks-pre.html", ORDLP_APACHE, ORDLP_V_PRE, false},
    {"apache-iconsarelinks-table.html", ORDLP_APACHE, ORDLP_V_TABLE, false},
    {"apache-nosort-pre.html", ORDLP_APACHE, ORDLP_V_PRE, false},
    {"apache-nosort-table.html", ORDLP_APACHE, ORDLP_V_TABLE, false},
    {"apache-root-list.html", ORDLP_APACHE, ORDLP_V_LIST, false},
};

class SavedPage : public ::testing::TestWithParam<PageCase> {};

// Every entry of the page as the tree has it, to the precision the page shows;
// local times without a setting read as UTC, as they always were.
TEST_P(SavedPage, EveryEntryRight) {
  const PageCase &pc = GetParam();
  const Page *p = corpus().page(pc.file);
  ASSERT_NE(p, nullptr) << pc.file;
  parsed r(corpus().bytes(*p), p->url());
  ASSERT_EQ(r.rc, ORDLP_OK);
  EXPECT_EQ(r.l.dialect, pc.dialect) << ordlp_dialect_name(r.l.dialect);
  EXPECT_EQ(r.l.variant, pc.variant) << ordlp_variant_name(r.l.variant);
  Reading how;
  how.links_own = pc.links_own;
  auto res = server_pages::compare(corpus().expected(*p, how), server_pages::entries_of(r.l));
  EXPECT_TRUE(res.ok()) << pc.file << ": " << res.report();
  EXPECT_EQ(r.l.rejected, 0u);
}

// A truncated page is read up to where it stops, whatever the cut.
TEST_P(SavedPage, TruncatedPagesGiveAResult) {
  const Page *p = corpus().page(GetParam().file);
  ASSERT_NE(p, nullptr);
  std::string page = corpus().bytes(*p);
  for (size_t cut = 0; cut < page.size(); cut += 1 + page.size() / 97) {
    parsed r(page.substr(0, cut), p->url());
    EXPECT_TRUE(r.rc == ORDLP_OK || r.rc == ORDLP_E_NOTLISTING) << cut << ": " << r.rc;
    EXPECT_LE(r.l.count, 22u);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SavedPage, ::testing::ValuesIn(k_pages),
                         [](const ::testing::TestParamInfo<PageCase> &i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// Pages served under TZ=America/New_York, read with its winter offset and
// then its summer one: each reading gets every entry of its own season right
// (a fixed offset cannot know when summer time begins), and is off by the
// hour of the difference on the others.
TEST(SavedPageZone, LocalTimesInTheNamedZone) {
  const char *local[] = {"lighttpd-ny.html", "http-server-ny.html", "serve-index-details-ny.html",
                         "apache-fancy-ny.html"};
  const char *stated[] = {"caddy-ny.html", "rclone-ny.html"};  // UTC in every zone
  for (int offset : {-300, -240}) {
    ordlp_limits lim{};
    lim.zone_set = 1;
    lim.zone_offset_min = offset;
    Reading how;
    how.zone_offset_min = offset;
    for (const char *file : local) {
      const Page *p = corpus().page(file);
      ASSERT_NE(p, nullptr) << file;
      parsed r(corpus().bytes(*p), p->url(), &lim);
      ASSERT_EQ(r.rc, ORDLP_OK) << file;
      auto res = server_pages::compare(corpus().expected(*p, how), server_pages::entries_of(r.l));
      EXPECT_TRUE(res.ok()) << file << " at " << offset << ": " << res.report();
      // The season that the offset is right for reads the truth itself.
      size_t truth = 0;
      for (const server_pages::TreeEntry &t : corpus().tree()) {
        if (t.path.find('/') != std::string::npos || p->not_listed.count(t.name)) continue;
        if (server_pages::zone_offset_at(p->tz, t.mtime_ms) != offset) continue;
        int64_t unit = p->precision == "minute" ? 60000 : 1000;
        for (size_t i = 0; i < r.l.count; i++)
          if (t.name == r.l.entries[i].name) {
            EXPECT_EQ(r.l.entries[i].mtime_ms, t.mtime_ms / unit * unit) << file << " " << t.name;
            truth++;
          }
      }
      EXPECT_GT(truth, 3u) << file;
    }
    for (const char *file : stated) {
      const Page *p = corpus().page(file);
      ASSERT_NE(p, nullptr) << file;
      parsed r(corpus().bytes(*p), p->url(), &lim);
      ASSERT_EQ(r.rc, ORDLP_OK) << file;
      Reading own;
      own.links_own = p->server == "caddy";
      auto res = server_pages::compare(corpus().expected(*p, own), server_pages::entries_of(r.l));
      EXPECT_TRUE(res.ok()) << file << ": " << res.report();
    }
  }
}

// Dates with a zone of their own ignore the caller's zone; one without takes
// it; an offset out of range is no zone at all.
TEST(SavedPageZone, OnlyTimesWithoutAZoneMove) {
  const std::string page =
      "<h1>Index of /d/</h1><pre><a href=\"a\">a</a> 02-Jan-2024 10:30 1\n</pre>";
  struct {
    int set, offset;
    int64_t want;
  } cases[] = {{0, -300, 1704191400000},
               {1, -300, 1704191400000 + 300 * 60000},
               {1, 90, 1704191400000 - 90 * 60000},
               {1, 1440, 1704191400000}};
  for (const auto &k : cases) {
    ordlp_limits lim{};
    lim.zone_set = k.set;
    lim.zone_offset_min = k.offset;
    parsed r(page, "http://h/d/", &lim);
    ASSERT_EQ(r.rc, ORDLP_OK);
    ASSERT_EQ(r.l.count, 1u);
    EXPECT_EQ(r.l.entries[0].mtime_ms, k.want) << k.set << " " << k.offset;
  }
  ordlp_limits lim{};
  lim.zone_set = 1;
  lim.zone_offset_min = -300;
  parsed z(
      "<table><tr class=\"file\"><td><a href=\"./a\">a</a></td><td data-order=\"5\">5 B</td>"
      "<td><time datetime=\"2024-01-02T10:30:00Z\">x</time></td></tr></table><footer></footer>",
      "http://h/d/", &lim);
  ASSERT_EQ(z.rc, ORDLP_OK);
  EXPECT_EQ(z.l.dialect, ORDLP_CADDY);
  ASSERT_EQ(z.l.count, 1u);
  EXPECT_EQ(z.l.entries[0].size, 5);
  EXPECT_EQ(z.l.entries[0].mtime_ms, 1704191400000);
}

// What a page shows besides its date's fields: a weekday name, a zone name
// after the offset. The flat conversion keeps refusing them.
TEST(PageDates, WeekdaysAndZoneNames) {
  struct {
    const char *text;
    int64_t page, flat;
  } cases[] = {
      {"Tue, 02 Jan 2024 10:30:00 GMT", 1704191400000, -1},
      {"2024-01-02 10:30:00 +0000 UTC", 1704191400000, -1},
      {"2024-01-02 05:30:00 -0500 EST", 1704191400000, -1},
      {"Tuesday 02 Jan 2024 10:30", 1704191400000, -1},
      {"02 Jan 2024 Tue 10:30", -1, -1},        // a weekday after the date
      {"Tue Wed 02 Jan 2024 10:30", -1, -1},    // two weekdays
      {"2024-01-02 10:30:00 UTC EST", -1, -1},  // a second zone name
  };
  for (const auto &k : cases) {
    dshape d;
    page_date_shape(k.text, strlen(k.text), &d);
    EXPECT_EQ(date_from_shape(&d, ORDLP_DATE_NONE), k.page) << k.text;
    EXPECT_EQ(ordlp_parse_date(k.text, strlen(k.text), ORDLP_DATE_NONE), k.flat) << k.text;
  }
}

// Every hand-written page that only resembles an index is refused.
std::vector<std::string> not_index_pages() {
  std::vector<std::string> v;
  for (const auto &e :
       std::filesystem::directory_iterator(std::string(ORLAC_FIXTURES) + "/not-index"))
    if (e.path().extension() == ".html") v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

class NotIndex : public ::testing::TestWithParam<std::string> {};

TEST_P(NotIndex, Refused) {
  bool ok;
  std::string page = read_file(std::string(ORLAC_FIXTURES) + "/not-index/" + GetParam(), &ok);
  ASSERT_TRUE(ok) << GetParam();
  parsed r(page, "http://nas.example/share/");
  EXPECT_EQ(r.rc, ORDLP_E_NOTLISTING)
      << GetParam() << " read as " << ordlp_dialect_name(r.l.dialect) << " with " << r.l.count
      << " entries";
}

TEST(NotIndexCorpus, HoldsEnoughPages) { EXPECT_GE(not_index_pages().size(), 25u); }

INSTANTIATE_TEST_SUITE_P(Pages, NotIndex, ::testing::ValuesIn(not_index_pages()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param.substr(0, i.param.find('.'));
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
