// SPDX-License-Identifier: MIT
// The server protocol engine against a scripted host: version probe, shared
// folders, folder listing over JSON pages and HTML indexes, direct parses.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "listing_parse.h"
#include "orlac_internal.h"
#include "scripted_http.h"

namespace {

const char k_ver[] = "http://nas/api/Version";
const char k_fold[] = "http://nas/api/Folders";
const char k_p1[] = "http://nas/Movies/2024/?format=json&limit=1000";

// The cursor is pasted in as it is, so callers pass it already percent-encoded, in the form the
// engine is expected to send.
std::string page(const std::string &cursor) { return std::string(k_p1) + "&cursor=" + cursor; }

// The match is a case-sensitive prefix, so a test can look for a header name alone or for the name
// with its value.
bool has_line(const std::vector<std::string> &lines, const std::string &prefix) {
  for (const auto &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// The names are copied in listing order, so comparing the result checks the order and the count as
// well as the texts.
std::vector<std::string> names(const orlac_listing &L) {
  std::vector<std::string> v;
  for (size_t i = 0; i < L.count; i++) v.push_back(L.items[i].name);
  return v;
}

// A failed operation must leave the whole structure zero and not just a count of 0. Comparing the
// bytes also catches a stray pointer or flag left from pages read before the failure.
void expect_empty(const orlac_listing &L) {
  orlac_listing zero{};
  EXPECT_EQ(0, memcmp(&zero, &L, sizeof L));
}

// gtest builds a new fixture for each test, so the scripted host, the message and the listing
// start empty. Within one test they are shared, and a later route for the same URL takes the place
// of the earlier one.
struct Engine : ::testing::Test {
  scripted::Host h;
  char msg[512] = {0};
  orlac_listing L{};
  // Many tests end with a zeroed listing, so freeing one has to work without a check here.
  ~Engine() override { orlac_listing_free(&L); }

  int version(orlac_version_info *v, const char *key = nullptr, bool v1 = false) {
    orlac_tx tx = h.tx(key, v1);
    return orlac_do_version(&tx, "http://nas", v, msg, sizeof msg);
  }
  int folders(const char *key = nullptr) {
    orlac_tx tx = h.tx(key);
    // A test may call this several times, so the listing of the previous call is released before L
    // is filled again.
    orlac_listing_free(&L);
    return orlac_do_folders(&tx, "http://nas", &L, msg, sizeof msg);
  }
  // The defaults ask for the folder whose first page is k_p1. A test for another folder has to
  // pass its names and script the matching URL.
  int list(const char *key = nullptr, const char *folder = "Movies", const char *rel = "/2024") {
    orlac_tx tx = h.tx(key);
    orlac_listing_free(&L);
    return orlac_do_list(&tx, "http://nas", folder, rel, 0, &L, msg, sizeof msg);
  }
};

// ---------------------------------------------------------------------------
// Version probe.

TEST_F(Engine, VersionBodies) {
  // A version needs at least two numeric parts that fit an int, so "7", "1.2." and 2147483648 are
  // refused. Blanks and quotes around it are dropped. When a body is quoted in the message,
  // quotes, backslashes, control bytes and non-ASCII bytes become dots: the dots after "a.b.c.d"
  // stand for three such bytes. A longer body is cut after 40 bytes, and there the three dots mark
  // the cut.
  const struct {
    const char *body;
    int rc;
    const char *text_or_msg;
  } cases[] = {
      {"1.1.0.0", 0, "1.1.0.0"},
      {" \"2.0.1\" \r\n", 0, "2.0.1"},
      {"1.2", 0, "1.2"},
      {"1.0.9.9", -5, "GET http://nas/api/Version: server version 1.0.9.9 is older than 1.1.0.0"},
      {"1..2", -5,
       "GET http://nas/api/Version: not an ORLA server (the body \"1..2\" is not a version)"},
      {"1.2.", -5,
       "GET http://nas/api/Version: not an ORLA server (the body \"1.2.\" is not a version)"},
      {"7", -5, "GET http://nas/api/Version: not an ORLA server (the body \"7\" is not a version)"},
      {"2147483648.0", -5,
       "GET http://nas/api/Version: not an ORLA server (the body \"2147483648.0\" is not a "
       "version)"},
      {"", -5, "GET http://nas/api/Version: not an ORLA server (the body \"\" is not a version)"},
      {"a\"b\\c\td\x01\xc3\xa9", -5,
       "GET http://nas/api/Version: not an ORLA server (the body \"a.b.c.d...\" is not a "
       "version)"},
      {"<!DOCTYPE html><html><head><title>Welcome</title></head><body></body></html>", -5,
       "GET http://nas/api/Version: not an ORLA server (the body \"<!DOCTYPE "
       "html><html><head><title>"
       "Welcom...\" is not a version)"},
  };
  for (const auto &c : cases) {
    h.route(k_ver, 200, c.body);
    orlac_version_info v;
    // The message is cleared for each case, so the check for an empty one proves that a success
    // writes no text, and the text of the case before cannot pass for this one's.
    memset(msg, 0, sizeof msg);
    EXPECT_EQ(c.rc, version(&v)) << c.body;
    if (c.rc == 0) {
      EXPECT_STREQ(c.text_or_msg, v.text);
      EXPECT_STREQ("", msg);
    } else {
      EXPECT_STREQ(c.text_or_msg, msg);
    }
  }
}

TEST_F(Engine, VersionStatusesAndKeys) {
  h.route(k_ver, 404, "nope");
  orlac_version_info v;
  // A 404 or 410 gives -2 and is explained as a host that is no ORLA server, unlike other odd
  // statuses, which give -5.
  EXPECT_EQ(-2, version(&v));
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 404 (not an ORLA server)", msg);
  h.route(k_ver, 410, "");
  EXPECT_EQ(-2, version(&v));
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 410 (not an ORLA server)", msg);

  h.route(k_ver, 401, "");
  EXPECT_EQ(-1, version(&v));
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 401 (the server wants a ServerKey)", msg);
  // The status is the same as without a key. Only the explanation changes, from a key that is
  // wanted to one that was refused.
  EXPECT_EQ(-1, version(&v, "topsecret"));
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 401 (the server refused the ServerKey)", msg);
  // The last argument picks the other form of scripted transport, and the result and the wording
  // must not depend on it.
  EXPECT_EQ(-1, version(&v, "topsecret", true));
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 401 (the server refused the ServerKey)", msg);

  // The key stays behind when the probe is sent to another host.
  h.route(k_ver, 302).header("Location", "http://elsewhere/api/Version");
  h.route("http://elsewhere/api/Version", 403, "");
  EXPECT_EQ(-1, version(&v, "topsecret"));
  // The message names the URL that was asked for, although the 403 came from the host behind the
  // redirect. The key was given but withheld, so the text must not say that it was refused.
  EXPECT_STREQ("GET http://nas/api/Version: HTTP 403 (the ServerKey was not sent)", msg);

  // A server error gives -4, the code that a failed connection also gives, and 429 has its own
  // code, -3. Statuses with no meaning of their own here fall to -5.
  const struct {
    long code;
    int rc;
    const char *msg;
  } statuses[] = {
      {500, -4, "GET http://nas/api/Version: HTTP 500"},
      {429, -3, "GET http://nas/api/Version: HTTP 429"},
      {418, -5, "GET http://nas/api/Version: HTTP 418"},
      {304, -5, "GET http://nas/api/Version: HTTP 304 redirect was not followed"},
  };
  for (const auto &s : statuses) {
    // The body is a valid version throughout, so these results come from the status alone.
    h.route(k_ver, s.code, "1.1.0.0");
    EXPECT_EQ(s.rc, version(&v));
    EXPECT_STREQ(s.msg, msg);
  }

  h.route(k_ver, 200, "1.1.0.0");
  EXPECT_EQ(0, version(&v, "topsecret"));
  // The flag tells whether the key went out with the request, and it must drop back to 0 when the
  // same structure is reused without a key.
  EXPECT_EQ(1, v.key_sent);
  EXPECT_EQ(0, version(&v));
  EXPECT_EQ(0, v.key_sent);
}

TEST_F(Engine, VersionBodyCapAndTransportFailure) {
  orlac_version_info v;
  h.route(k_ver, 200, std::string(1048576, ' ') + "");
  EXPECT_EQ(-5, version(&v));  // all blanks: not a version, but read whole
  // This is one byte over 1 MiB. The return code is the same as for a body that is no version, so
  // the message is what tells the two apart.
  h.route(k_ver, 200, std::string(1048577, '1'));
  EXPECT_EQ(-5, version(&v));
  EXPECT_STREQ("GET http://nas/api/Version: the response is larger than 1 MiB", msg);
  h.route(k_ver).fail("connection refused");
  EXPECT_EQ(-4, version(&v));
  EXPECT_NE(nullptr, strstr(msg, "connection refused"));
  // With neither transport installed the probe fails before any request, with the code of a
  // network failure.
  orlac_tx none{nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(-4, orlac_do_version(&none, "http://nas", &v, msg, sizeof msg));
  EXPECT_STREQ("no transport installed", msg);
}

TEST_F(Engine, MessagesAreScrubbedAndCut) {
  // The key is put into the URL itself, the one place where an ordinary message would repeat it.
  h.route("http://nas/sekret-key/api/Version", 404, "");
  orlac_tx tx = h.tx("sekret-key");
  orlac_version_info v;
  EXPECT_EQ(-2, orlac_do_version(&tx, "http://nas/sekret-key", &v, msg, sizeof msg));
  // The key is replaced wherever it stands in the finished text, the URL included.
  EXPECT_STREQ("GET http://nas/***/api/Version: HTTP 404 (not an ORLA server)", msg);

  char small[16];
  // The buffer has 16 bytes but the call is told 12. The text is cut to 11 characters and a
  // terminating zero, and the x at index 12 shows that nothing was written past the stated size.
  memset(small, 'x', sizeof small);
  h.route(k_ver, 404, "");
  EXPECT_EQ(-2, orlac_do_version(&tx, "http://nas", &v, small, 12));
  EXPECT_STREQ("GET http://", small);
  EXPECT_EQ('x', small[12]);
}

// ---------------------------------------------------------------------------
// Shared folders.

TEST_F(Engine, FolderBodiesThatAreNoObject) {
  // Besides the wrong types, the list holds an object cut short, a key that is not valid UTF-8 and
  // a second value after the first. They get one common message, and no folder from the readable
  // part is kept.
  const char *bodies[] = {"[]",       "[\"Music\"]",  "\"Music\"", "not json", "", "<html></html>",
                          "{\"a\":1", "{\"\xff\":1}", "{} {}"};
  for (const char *b : bodies) {
    h.route(k_fold, 200, b);
    EXPECT_EQ(-5, folders()) << b;
    EXPECT_STREQ("GET http://nas/api/Folders: the body is not a JSON object of shared folders",
                 msg);
    expect_empty(L);
  }
  // The size is checked before the content: the body is one byte over 1 MiB and gets the message
  // about size, not the one about the missing object.
  h.route(k_fold, 200, std::string(1048577, ' '));
  EXPECT_EQ(-5, folders());
  EXPECT_STREQ("GET http://nas/api/Folders: the response is larger than 1 MiB", msg);
  expect_empty(L);
}

TEST_F(Engine, FolderKeysAreCheckedAndKeptInOrder) {
  // A name may have 1024 bytes, so the two strings lie on either side of the limit.
  std::string k1024(1024, 'k'), k1025(1025, 'k');
  std::string body =
      "{\"Zeta\":1,\"\":1,\".\":2,\"..\":3,\"a/b\":4,\"c\\u0001\":5,\"d\\u007f\":6,"
      "\"n\\u0000ul\":7,\"" +
      k1025 + "\":8,\"" + k1024 + "\":[],\"Alpha\":{},\"Zeta\":null,\"\xc3\xa9t\xc3\xa9\":true}";
  h.route(k_fold, 200, body);
  ASSERT_EQ(0, folders("topsecret")) << msg;
  // The order is the server's, not sorted. The values behind the keys play no part: a number, an
  // array, an object and true are accepted alike.
  EXPECT_EQ((std::vector<std::string>{"Zeta", k1024, "Alpha", "\xc3\xa9t\xc3\xa9"}), names(L));
  // The nine are the empty name, the two dot names, the slash, three control characters, the name
  // of 1025 bytes and the second "Zeta". The first "Zeta" keeps its place.
  EXPECT_EQ(9u, L.rejected);
  for (size_t i = 0; i < L.count; i++) {
    // A shared folder is known by name only, so its size, time and legacy identifier carry -1 for
    // unknown.
    EXPECT_EQ(1, L.items[i].is_dir);
    EXPECT_EQ(-1, L.items[i].size);
    EXPECT_EQ(-1, L.items[i].mtime_ms);
    EXPECT_EQ(-1, L.items[i].legacy_id);
  }
  EXPECT_STREQ("api", L.source);
  EXPECT_STREQ("http://nas/", L.dir_url);
  EXPECT_STREQ("", L.folder);
  EXPECT_EQ(1, L.pages);
  EXPECT_EQ(1, L.key_sent);
  EXPECT_STREQ(k_fold, L.final_url);
  EXPECT_TRUE(has_line(h.lines(0), "Accept: application/json"));
}

TEST_F(Engine, FolderCountLimit) {
  // The closing brace is left off so that the same text can serve twice, once closed at 4096 names
  // and once with one more added.
  std::string body = "{";
  for (int i = 0; i < 4096; i++) body += (i ? ",\"f" : "\"f") + std::to_string(i) + "\":1";
  h.route(k_fold, 200, body + "}");
  ASSERT_EQ(0, folders());
  EXPECT_EQ(4096u, L.count);
  h.route(k_fold, 200, body + ",\"more\":1}");
  // Passing the limit fails the whole call. A listing cut to 4096 folders would look complete to
  // the caller.
  EXPECT_EQ(-5, folders());
  EXPECT_STREQ("GET http://nas/api/Folders: more than 4096 shared folders", msg);
  expect_empty(L);
  h.route(k_fold, 200, "{}");
  // An empty object is a success with no folders, unlike an empty body, which is an error.
  EXPECT_EQ(0, folders());
  EXPECT_EQ(0u, L.count);
  h.route(k_fold, 401, "");
  EXPECT_EQ(-1, folders());
  EXPECT_STREQ("GET http://nas/api/Folders: HTTP 401 (the server wants a ServerKey)", msg);
}

// ---------------------------------------------------------------------------
// Folder listing over JSON pages.

TEST_F(Engine, TwoPagesFollowTheCursor) {
  h.route(
      k_p1, 200,
      "{\"items\":[{\"name\":\"a.mkv\",\"kind\":\"file\",\"size\":10,\"mtime_unix\":1700000000},"
      "{\"name\":\"Sub\",\"kind\":\"directory\",\"size\":5},{\"name\":\"f\",\"kind\":\"folder\"},"
      "{\"name\":\"l\",\"kind\":\"link\"}],\"next\":2}");
  h.route(page("2"), 200,
          "{\"items\":[{\"name\":\"a.mkv\",\"kind\":\"file\"},{\"name\":\"b\",\"kind\":\"dir\","
          "\"name\":\"ignored\"}],\"next\":\"\"}");
  ASSERT_EQ(0, list("topsecret")) << msg;
  EXPECT_EQ((std::vector<std::string>{"a.mkv", "Sub", "f", "b"}), names(L));
  EXPECT_EQ(2, L.pages);
  // One is the link, whose kind is not known. The other is "a.mkv" on the second page, since names
  // are compared across pages and the first one wins. Within the last object too, the first "name"
  // is the one used.
  EXPECT_EQ(2u, L.rejected);
  EXPECT_STREQ("json", L.source);
  EXPECT_EQ(10, L.items[0].size);
  // The server gives seconds and the listing keeps milliseconds, so 1700000000 becomes
  // 1700000000000.
  EXPECT_EQ(1700000000000LL, L.items[0].mtime_ms);
  // The server sent a size of 5 for this directory, and it is dropped.
  EXPECT_EQ(-1, L.items[1].size);
  EXPECT_EQ(1, L.items[1].is_dir);
  EXPECT_STREQ("http://nas/Movies/2024/", L.dir_url);
  EXPECT_STREQ("/2024", L.rel);
  EXPECT_EQ(0, L.redirects);
  EXPECT_EQ(1, L.key_sent);
  // The final URL stays that of the first page and does not move on with the cursor.
  EXPECT_STREQ(k_p1, L.final_url);
  ASSERT_EQ(2u, h.count());
  EXPECT_EQ(page("2"), h.requests()[1].url);
  EXPECT_TRUE(has_line(h.lines(0), "Accept: application/json, text/html;q=0.9"));
  EXPECT_TRUE(has_line(h.lines(1), "Authorization: Bearer topsecret"));
  for (size_t i = 0; i < L.count; i++) EXPECT_GE(L.items[i].legacy_id, 0);
}

TEST_F(Engine, LegacyIdentifiersUseTheWantedPath) {
  h.route("http://nas/Music/?format=json&limit=1000", 200,
          "{\"items\":[{\"name\":\"Rock & Roll\",\"kind\":\"dir\"}]}");
  ASSERT_EQ(0, list(nullptr, "Music", "")) << msg;
  ASSERT_EQ(1u, L.count);
  // The number is written out instead of being worked out with orlac_stable_hash, so a change to
  // the hash or to the text it covers is caught here.
  EXPECT_EQ(2049953020, L.items[0].legacy_id);
}

// Every entry's legacy key starts with its directory's part: a "#" there
// ends the key of every entry, escapes and backslashes in the directory are
// read as in the entry's own part, and a "#" in a name ends only that key.
TEST_F(Engine, LegacyIdentifiersOfUnusualDirectories) {
  // Each key is the text whose hash must be the entry's identifier. In the second case %41 is read
  // as A while %2f stays escaped, and the "#" also cuts off the slash a directory would end with.
  // In the third a backslash becomes a slash, a percent sign that starts no escape becomes %25,
  // and %7e becomes "~". The request URL is built separately and encodes each percent sign again.
  const struct {
    const char *folder, *rel, *url, *items;
    const char *keys[2];
  } cases[] = {
      {"A#b",
       "",
       "http://nas/A%23b/?format=json&limit=1000",
       "[{\"name\":\"x\",\"kind\":\"file\"},{\"name\":\"y\",\"kind\":\"dir\"}]",
       {"/A", "/A"}},
      {"M%2fx",
       "/s%41",
       "http://nas/M%252fx/s%2541/?format=json&limit=1000",
       "[{\"name\":\"a b\",\"kind\":\"file\"},{\"name\":\"b#c\",\"kind\":\"dir\"}]",
       {"/M%2fx/sA/a%20b", "/M%2fx/sA/b"}},
      {"Mu\\s",
       "/%zz",
       "http://nas/Mu%5Cs/%25zz/?format=json&limit=1000",
       "[{\"name\":\"z%\",\"kind\":\"dir\"},{\"name\":\"%7e\",\"kind\":\"file\"}]",
       {"/Mu/s/%25zz/z%25/", "/Mu/s/%25zz/~"}},
  };
  for (const auto &c : cases) {
    h.route(c.url, 200, std::string("{\"items\":") + c.items + "}");
    ASSERT_EQ(0, list(nullptr, c.folder, c.rel)) << msg;
    ASSERT_EQ(2u, L.count) << c.folder;
    for (size_t i = 0; i < 2; i++)
      EXPECT_EQ(orlac_stable_hash(c.keys[i], strlen(c.keys[i])), L.items[i].legacy_id)
          << c.folder << " " << L.items[i].name;
  }
}

TEST_F(Engine, ItemFieldsOfEveryType) {
  h.route(
      k_p1, 200,
      "{\"items\":[1,\"x\",null,[],true,{\"name\":1,\"kind\":\"file\"},{\"name\":\"x\"},"
      "{\"kind\":\"file\"},{\"name\":\"\",\"kind\":\"file\"},{\"name\":\"a\\u0000b\","
      "\"kind\":\"file\"},{\"name\":\".\",\"kind\":\"dir\"},{\"name\":\"a/b\",\"kind\":\"file\"},"
      "{\"name\":\"u\",\"kind\":\"FILE\"},{\"name\":\"v\",\"kind\":1},"
      "{\"name\":\"s1\",\"kind\":\"file\",\"size\":12.5,\"mtime_unix\":253402300799},"
      "{\"name\":\"s2\",\"kind\":\"file\",\"size\":-3,\"mtime_unix\":253402300800},"
      "{\"name\":\"s3\",\"kind\":\"file\",\"size\":\"5\",\"mtime_unix\":-1},"
      "{\"name\":\"s4\",\"kind\":\"file\",\"size\":18446744073709551615,\"mtime_unix\":1.5},"
      "{\"name\":\"s5\",\"kind\":\"file\",\"size\":0,\"mtime_unix\":0},"
      "{\"name\":\"s6\",\"kind\":\"file\",\"size\":9223372036854775807,\"mtime_unix\":\"1\"}"
      "]}");
  ASSERT_EQ(0, list()) << msg;
  // The 14 are the five items that are no objects and nine objects with a missing or unusable name
  // or kind. The kind is case-sensitive, so "FILE" is among them. A bad size or time does not
  // count.
  EXPECT_EQ(14u, L.rejected);
  ASSERT_EQ((std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "s6"}), names(L));
  // A fraction, a negative number, a string or a value above the signed 64-bit range makes a size
  // unknown, but the entry stays. Zero is a real size.
  const long long sizes[] = {-1, -1, -1, -1, 0, 9223372036854775807LL};
  // The time 253402300799 is the last second of the year 9999. One second more is treated as
  // unknown.
  const long long times[] = {253402300799000LL, -1, -1, -1, 0, -1};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(sizes[i], L.items[i].size) << i;
    EXPECT_EQ(times[i], L.items[i].mtime_ms) << i;
  }
}

TEST_F(Engine, NextCursorForms) {
  // A string that is not empty or an integer continues the listing. Other types end it quietly, as
  // if the member were missing, so they are no error.
  const struct {
    const char *next;    // the member's JSON, or null for none
    const char *cursor;  // the encoded cursor of the second request, or null
  } cases[] = {
      {nullptr, nullptr},
      {"null", nullptr},
      {"\"\"", nullptr},
      {"[]", nullptr},
      {"{}", nullptr},
      {"true", nullptr},
      {"1.5", nullptr},
      {"7", "7"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"a b/c+d\xc3\xa9\"", "a%20b%2Fc%2Bd%C3%A9"},
  };
  for (const auto &c : cases) {
    // Clearing the host also restarts its request count, so the count below belongs to this case
    // alone.
    h.clear();
    std::string body = "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}]";
    h.route(k_p1, 200, body + (c.next ? std::string(",\"next\":") + c.next : "") + "}");
    // The route exists only for a case that should continue, so a second request in another case
    // would find no page.
    if (c.cursor) h.route(page(c.cursor), 200, "{\"items\":[{\"name\":\"b\",\"kind\":\"file\"}]}");
    ASSERT_EQ(0, list()) << c.next << ": " << msg;
    EXPECT_EQ(c.cursor ? 2u : 1u, h.count()) << c.next;
    EXPECT_EQ(c.cursor ? 2u : 1u, L.count) << c.next;
  }
}

TEST_F(Engine, CursorGuards) {
  std::string c1024(1024, 'c'), c1025(1025, 'c');
  h.route(k_p1, 200, "{\"items\":[],\"next\":\"" + c1024 + "\"}");
  h.route(page(c1024), 200, "{\"items\":[]}");
  EXPECT_EQ(0, list()) << msg;

  // The page carries a usable entry, which shows that a cursor that is too long drops what was
  // already read.
  h.route(k_p1, 200, "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}],\"next\":\"" + c1025 + "\"}");
  EXPECT_EQ(-5, list());
  EXPECT_EQ(std::string("GET ") + k_p1 + ": the \"next\" cursor is longer than 1024 bytes", msg);
  expect_empty(L);

  h.route(k_p1, 200, "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}],\"next\":\"x\"}");
  // The page fetched with cursor x names x again. Without this guard the engine would ask for the
  // same page until it reached the page limit.
  h.route(page("x"), 200, "{\"items\":[{\"name\":\"b\",\"kind\":\"file\"}],\"next\":\"x\"}");
  EXPECT_EQ(-5, list());
  EXPECT_EQ("GET " + page("x") + ": the server repeated the same \"next\" cursor", msg);
  expect_empty(L);
}

TEST_F(Engine, TenThousandPagesAtMost) {
  // The first page plus cursors 1 to 9999 make 10000 pages. The last one names cursor 10000, which
  // must not be fetched, as the request count below confirms.
  h.route(k_p1, 200, "{\"items\":[],\"next\":1}");
  for (int i = 1; i < 10000; i++)
    h.route(page(std::to_string(i)), 200,
            "{\"items\":[{\"name\":\"e" + std::to_string(i) +
                "\",\"kind\":\"file\"}],\"next\":" + std::to_string(i + 1) + "}");
  EXPECT_EQ(-5, list());
  EXPECT_STREQ("more than 10000 JSON pages in one folder", msg);
  expect_empty(L);
  EXPECT_EQ(10000u, h.count());

  // With no cursor on page 10000 the same walk succeeds, so the limit concerns asking for one page
  // more, not reaching the last one.
  h.route(page("9999"), 200, "{\"items\":[{\"name\":\"last\",\"kind\":\"file\"}]}");
  ASSERT_EQ(0, list()) << msg;
  EXPECT_EQ(10000, L.pages);
  // The first page is empty and each of the other 9999 brings one entry.
  EXPECT_EQ(9999u, L.count);
}

TEST_F(Engine, MillionEntriesAtMost) {
  // Five pages of 200000 entries fill the listing; one more entry is refused.
  for (int p = 0; p < 6; p++) {
    std::string body = "{\"items\":[";
    int n = p < 5 ? 200000 : 1;
    // The number in a name goes on from page to page, because repeated names would be dropped and
    // not counted. An entry takes at most 33 bytes, so 200000 of them make about 6.6 million and
    // stay below the 8 MiB limit for a JSON page.
    for (int i = 0; i < n; i++)
      body += (i ? ",{\"name\":\"e" : "{\"name\":\"e") + std::to_string(p * 200000 + i) +
              "\",\"kind\":\"file\"}";
    body += "],\"next\":" + std::to_string(p + 1) + "}";
    h.route(p ? page(std::to_string(p)) : k_p1, 200, body);
  }
  EXPECT_EQ(-5, list());
  EXPECT_EQ("GET " + page("5") + ": more than 1000000 entries", msg);
  expect_empty(L);
}

TEST_F(Engine, BodySizeLimits) {
  // The first page may be an HTML index, which is allowed 64 MiB. This body is one byte more.
  std::string big(67108865, ' ');
  h.route(k_p1, 200, big);
  EXPECT_EQ(-5, list());
  EXPECT_EQ(std::string("GET ") + k_p1 + ": the response is larger than 64 MiB", msg);
  // Exactly the cap is read, here as a page that is no index.
  big.assign(67108864, ' ');
  // The leading "<" sends the body to the index reader. As JSON it would be stopped by the smaller
  // limit for JSON pages.
  big[0] = '<';
  h.route(k_p1, 200, big);
  EXPECT_EQ(-5, list());
  EXPECT_STREQ(
      "GET http://nas/Movies/2024/: the page is neither a JSON listing nor a DirectoryBrowser "
      "index",
      msg);
  expect_empty(L);
  // clear keeps the capacity, so shrink_to_fit is needed to ask for the 64 MiB back before the
  // next large bodies are built.
  big.clear();
  big.shrink_to_fit();

  // Nine MiB fit the limit of the first response, so this body is read whole and refused once it
  // is known to be JSON. A later page is held to 8 MiB while it is read, hence the different
  // message below.
  std::string nine = "{\"items\":[]," + std::string(9 << 20, ' ') + "}";
  h.route(k_p1, 200, nine);
  EXPECT_EQ(-5, list());
  EXPECT_EQ(std::string("GET ") + k_p1 + ": a JSON page is larger than 8 MiB", msg);

  h.route(k_p1, 200, "{\"items\":[],\"next\":2}");
  h.route(page("2"), 200, "{\"items\":[]," + std::string(8 << 20, ' ') + "}");
  EXPECT_EQ(-5, list());
  EXPECT_EQ("GET " + page("2") + ": the response is larger than 8 MiB", msg);
  expect_empty(L);
}

TEST_F(Engine, PagesThatAreNoListing) {
  // The member name is case-sensitive, and an object cut short gets the same message as one whose
  // "items" is missing or is no array.
  const char *bodies[] = {"{}", "{\"items\":{}}", "{\"items\":null}", "{\"items\":[]",
                          "{\"Items\":[]}"};
  for (const char *b : bodies) {
    h.route(k_p1, 200, b);
    EXPECT_EQ(-5, list()) << b;
    EXPECT_EQ(std::string("GET ") + k_p1 + ": the JSON listing has no \"items\" array", msg);
    expect_empty(L);
  }
  // Blank-led text with a JSON content type goes to the JSON reader.
  h.route(k_p1, 200, " \r\n\t[1]").header("Content-Type", "application/json");
  EXPECT_EQ(-5, list());
  EXPECT_EQ(std::string("GET ") + k_p1 + ": the JSON listing has no \"items\" array", msg);
  // An object is JSON whatever its content type says.
  h.route(k_p1, 200, "\n {\"items\":[]}").header("Content-Type", "text/html");
  EXPECT_EQ(0, list()) << msg;
  EXPECT_STREQ("json", L.source);

  // The first page has settled the format. An HTML answer to a later page is an error, even though
  // HTML is accepted as a first page.
  h.route(k_p1, 200, "{\"items\":[],\"next\":2}");
  h.route(page("2"), 200, "<html><body>hi</body></html>");
  EXPECT_EQ(-5, list());
  EXPECT_EQ("GET " + page("2") + ": a JSON listing continued as HTML", msg);
  expect_empty(L);

  // A failure on a later page fails the whole call with that page's own URL and status, and the
  // first page is not returned as a partial listing.
  h.route(page("2"), 503, "");
  EXPECT_EQ(-4, list());
  EXPECT_EQ("GET " + page("2") + ": HTTP 503", msg);
  expect_empty(L);
}

TEST_F(Engine, FolderArgumentsAreChecked) {
  const char *bad[] = {nullptr, "", ".", "..", "a/b", "c\x01"};
  for (const char *f : bad) {
    EXPECT_EQ(-2, list(nullptr, f, ""));
    EXPECT_STREQ("the folder key is not a usable name", msg);
    expect_empty(L);
  }
  // The names were refused before anything was sent.
  EXPECT_EQ(0u, h.count());

  // "http://nas" "/" "F" rel "/" is 14 bytes beside the segment.
  std::string seg(8178, 's');
  // With 8178 bytes in the segment the folder URL has exactly 8192. The query that follows makes
  // the request longer, so the limit is on the folder URL alone.
  h.route("http://nas/F/" + seg + "/?format=json&limit=1000", 200, "{\"items\":[]}");
  EXPECT_EQ(0, list(nullptr, "F", ("/" + seg).c_str())) << msg;
  seg += 's';
  EXPECT_EQ(-8, list(nullptr, "F", ("/" + seg).c_str()));
  EXPECT_STREQ("the folder URL is longer than 8192 bytes", msg);
  expect_empty(L);

  // The folder name and each segment are percent-encoded.
  h.route("http://nas/M%20v/a%23b/c/?format=json&limit=1000", 200,
          "{\"items\":[{\"name\":\"x y\",\"kind\":\"dir\"}]}");
  ASSERT_EQ(0, list(nullptr, "M v", "/a#b/c")) << msg;
  orlac_buf b{};
  ASSERT_EQ(0, orlac_item_append_json(&b, &L, 0));
  // The path keeps the names as they are, while the URL below encodes them and ends in a slash
  // because the entry is a directory.
  EXPECT_NE(nullptr, strstr(b.p, "\"path\":\"/M v/a#b/c/x y\""));
  EXPECT_NE(nullptr, strstr(b.p, "\"url\":\"http://nas/M%20v/a%23b/c/x%20y/\""));
  orlac_buf_free(&b);
}

TEST_F(Engine, RedirectedFirstPageMovesEveryUrl) {
  h.route(k_p1, 302).header("Location", "/new/M/?format=json&limit=1000");
  h.route("http://nas/new/M/?format=json&limit=1000", 200,
          "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}],\"next\":\"n\"}");
  h.route("http://nas/new/M/?format=json&limit=1000&cursor=n", 200,
          "{\"items\":[{\"name\":\"b\",\"kind\":\"dir\"}]}");
  ASSERT_EQ(0, list("topsecret")) << msg;
  EXPECT_EQ(1, L.redirects);
  // After the redirect the final URL and the directory URL are both those of the new place.
  EXPECT_STREQ("http://nas/new/M/?format=json&limit=1000", L.final_url);
  EXPECT_STREQ("http://nas/new/M/", L.dir_url);
  // The three requests are the redirected one, the first page at its new place and the second
  // page. The second page is asked for at the new place directly and is not redirected again.
  ASSERT_EQ(3u, h.count());
  EXPECT_EQ("http://nas/new/M/?format=json&limit=1000&cursor=n", h.requests()[2].url);
  // The redirect stayed on the same host, so the key goes on being sent.
  EXPECT_TRUE(has_line(h.lines(2), "Authorization: Bearer topsecret"));
  orlac_buf b{};
  ASSERT_EQ(0, orlac_listing_json(&b, &L, 0, 1));
  EXPECT_NE(nullptr, strstr(b.p, "\"url\":\"http://nas/new/M/a\""));
  EXPECT_NE(nullptr, strstr(b.p, "\"url\":\"http://nas/new/M/b/\""));
  // The server path still names the folder asked for.
  EXPECT_NE(nullptr, strstr(b.p, "\"path\":\"/Movies/2024/b\""));
  orlac_buf_free(&b);
}

// A first page moved to another origin loses the key; the later pages, which
// are fetched there directly, must not carry it either.
TEST_F(Engine, KeyDoesNotFollowTheListingToAnotherHost) {
  h.route(k_p1, 302).header("Location", "http://other/M/?format=json&limit=1000");
  h.route("http://other/M/?format=json&limit=1000", 200,
          "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}],\"next\":2}");
  h.route("http://other/M/?format=json&limit=1000&cursor=2", 200,
          "{\"items\":[{\"name\":\"b\",\"kind\":\"file\"}],\"next\":3}");
  h.route("http://other/M/?format=json&limit=1000&cursor=3", 401, "");
  EXPECT_EQ(-1, list("topsecret"));
  // The key was given but stayed behind at the first redirect, so the message must not claim that
  // this host refused it. The URL is that of the page that failed.
  EXPECT_EQ(
      "GET http://other/M/?format=json&limit=1000&cursor=3: HTTP 401 (the ServerKey was not "
      "sent)",
      std::string(msg));
  ASSERT_EQ(4u, h.count());
  EXPECT_TRUE(has_line(h.lines(0), "Authorization: Bearer "));
  // The check runs over the redirected request and both cursor pages, since a key kept for the
  // listing could leak at any of them.
  for (size_t i = 1; i < 4; i++) EXPECT_FALSE(has_line(h.lines(i), "Authorization:")) << i;
}

// ---------------------------------------------------------------------------
// HTML indexes.

std::string nginx_page(const std::string &path, const std::string &rows) {
  // The path is written into both the title and the heading, so the two agree on which folder the
  // page shows.
  return "<html><head><title>Index of " + path + "</title></head><body><h1>Index of " + path +
         "</h1><hr><pre><a href=\"../\">../</a>\n" + rows + "</pre><hr></body></html>";
}

// The dash in the size column belongs to the directory. The times carry no zone, which the test of
// the settings zone depends on.
const char k_rows[] =
    "<a href=\"a%20b.mkv\">a b.mkv</a>          01-Jan-2024 10:00    1234\n"
    "<a href=\"Sub/\">Sub/</a>             02-Jan-2024 11:30       -\n";

TEST_F(Engine, HtmlFirstPageIsReadAsAnIndex) {
  h.route(k_p1, 200, nginx_page("/Movies/2024/", k_rows)).header("Content-Type", "text/html");
  ASSERT_EQ(0, list()) << msg;
  EXPECT_STREQ("html", L.source);
  EXPECT_EQ(ORDLP_NGINX, L.dialect);
  EXPECT_EQ(1, L.pages);
  // An index is complete in one page, so no cursor request may follow it.
  EXPECT_EQ(1u, h.count());
  ASSERT_EQ((std::vector<std::string>{"a b.mkv", "Sub"}), names(L));
  EXPECT_EQ(1234, L.items[0].size);
  EXPECT_EQ(1, L.items[1].is_dir);
  EXPECT_GE(L.items[0].legacy_id, 0);

  // A longer announced prefix is fine; another folder is not.
  h.route(k_p1, 200, nginx_page("/share/Movies/2024/", k_rows));
  // A server may publish the folder below a longer path. The announced path has to end with the
  // wanted one, and the match must begin at a slash: "/XMovies/2024/" fails for that reason, and
  // "/Movies/2024/x/" because it goes on further.
  EXPECT_EQ(0, list()) << msg;
  const char *others[] = {"/Music/", "/XMovies/2024/", "/Movies/2024/x/"};
  for (const char *o : others) {
    h.route(k_p1, 200, nginx_page(o, k_rows));
    EXPECT_EQ(-5, list());
    EXPECT_EQ(std::string("GET http://nas/Movies/2024/: the server answered with the listing of "
                          "another folder (Index of ") +
                  o + ")",
              msg);
    expect_empty(L);
  }
  // A JSON content type does not make "<" JSON.
  h.route(k_p1, 200, "<html><body><p>Hello</p></body></html>")
      .header("Content-Type", "application/json");
  EXPECT_EQ(-5, list());
  EXPECT_STREQ(
      "GET http://nas/Movies/2024/: the page is neither a JSON listing nor a DirectoryBrowser "
      "index",
      msg);
  expect_empty(L);
}

// A folder whose name begins or ends with blanks is matched by its own index,
// also where the title was trimmed (Apache writes no "/" after the path);
// folders told apart by their blanks stay apart wherever the title shows them.
struct blank_case {
  const char *rel, *title;
  bool same;
};
// A slash after the path shows where the name ends, so "/Odd/trail dir/" really lacks the blank
// and is another folder. Without the slash the blank may have been trimmed from the title, and
// "/Odd/trail dir " still matches. A blank at the start of a name lies inside the path, where
// trimming cannot reach it, so " lead" and "lead" differ.
const blank_case k_blank_cases[] = {
    {"/trail dir ", "/Odd/trail dir ", true},
    {"/trail dir ", "/Odd/trail dir /", true},
    {"/ lead", "/Odd/ lead", true},
    {"/  both  ", "/Odd/  both  ", true},
    {"/trail dir ", "/Odd/trail dir/", false},
    {"/trail dir", "/Odd/trail dir /", false},
    {"/lead", "/Odd/ lead", false},
    {"/ lead", "/Odd/lead", false},
    {"/trail dir ", "/Odd/other ", false},
    {"/trail dir ", "/Music", false},
};

TEST_F(Engine, FoldersWithBlanksAreMatchedByTheirOwnIndex) {
  for (const blank_case &c : k_blank_cases) {
    std::string url = "http://nas/Odd/";
    // The loop starts after the slash of rel because url already ends in one. Blanks are the only
    // characters in the table that need encoding.
    for (const char *p = c.rel + 1; *p; p++)
      url += *p == ' ' ? std::string("%20") : std::string(1, *p);
    h.route(url + "/?format=json&limit=1000", 200, nginx_page(c.title, k_rows))
        .header("Content-Type", "text/html");
    int rc = list(nullptr, "Odd", c.rel);
    EXPECT_EQ(c.same ? 0 : -5, rc) << c.rel << " | " << c.title << ": " << msg;
    // The return code -5 has many causes, so the message is checked to make sure that the folder
    // comparison is what failed.
    if (!c.same) {
      EXPECT_NE(nullptr, strstr(msg, "listing of another folder")) << msg;
    }
  }
}

// Times an index shows without a zone are in the zone the settings name; a
// direct parse has no settings and reads them as UTC.
TEST_F(Engine, HtmlTimesInTheSettingsZone) {
  h.route(k_p1, 200, nginx_page("/Movies/2024/", k_rows)).header("Content-Type", "text/html");
  orlac_list_opts o{};
  o.zone_set = 1;
  // The zone lies 300 minutes behind UTC, so 10:00 on the page is 15:00 UTC, five hours more than
  // the direct parse gives for the same row.
  o.zone_offset_min = -300;
  orlac_tx tx = h.tx(nullptr);
  ASSERT_EQ(0, orlac_do_list_opts(&tx, "http://nas", "Movies", "/2024", &o, &L, msg, sizeof msg))
      << msg;
  ASSERT_EQ(2u, L.count);
  EXPECT_EQ(1704103200000 + 5 * 3600000, L.items[0].mtime_ms);  // 01-Jan-2024 10:00 at -05:00
  // The direct parse below fills the same L, so the first listing is released before it.
  orlac_listing_free(&L);
  std::string html = nginx_page("/x/", k_rows);
  ASSERT_EQ(0, orlac_do_parse_html(html.data(), html.size(), "http://h/x/", &L, msg, sizeof msg));
  ASSERT_EQ(2u, L.count);
  EXPECT_EQ(1704103200000, L.items[0].mtime_ms);
}

TEST_F(Engine, DirectParseOfAnIndex) {
  std::string html = nginx_page("/x/", k_rows);
  ASSERT_EQ(0, orlac_do_parse_html(html.data(), html.size(), "http://h/x/index.html?s=1", &L, msg,
                                   sizeof msg))
      << msg;
  EXPECT_STREQ("/x", L.rel);
  // A direct parse has no shared folder to name. The whole directory path goes into rel, and the
  // entry's path below starts from it.
  EXPECT_STREQ("", L.folder);
  EXPECT_STREQ("http://h/x/", L.dir_url);
  EXPECT_EQ(1, L.pages);
  ASSERT_EQ(2u, L.count);
  orlac_buf b{};
  ASSERT_EQ(0, orlac_item_append_json(&b, &L, 0));
  EXPECT_NE(nullptr, strstr(b.p, "\"path\":\"/x/a b.mkv\""));
  EXPECT_NE(nullptr, strstr(b.p, "\"url\":\"http://h/x/a%20b.mkv\""));
  orlac_buf_free(&b);
  orlac_listing_free(&L);

  // The directory path is percent-decoded; the root has an empty rel.
  std::string root = nginx_page("/", k_rows);
  ASSERT_EQ(0, orlac_do_parse_html(root.data(), root.size(), "https://h/", &L, msg, sizeof msg));
  EXPECT_STREQ("", L.rel);
  orlac_listing_free(&L);
  std::string enc = nginx_page("/a b/", k_rows);
  ASSERT_EQ(0, orlac_do_parse_html(enc.data(), enc.size(), "http://h/a%20b/", &L, msg, sizeof msg));
  EXPECT_STREQ("/a b", L.rel);
  orlac_listing_free(&L);

  // These are refused with -8 as bad arguments before the page is looked at: no URL, a scheme
  // other than http or https, a relative path and a URL without a host.
  const char *bad_urls[] = {nullptr, "", "ftp://h/x/", "/x/", "http:///x"};
  for (const char *u : bad_urls) {
    EXPECT_EQ(-8, orlac_do_parse_html(html.data(), html.size(), u, &L, msg, sizeof msg));
    EXPECT_STREQ("html and an absolute http(s) page_url are required", msg);
    expect_empty(L);
  }
  EXPECT_EQ(-8, orlac_do_parse_html(nullptr, 0, "http://h/x/", &L, msg, sizeof msg));

  // This URL has a scheme and a host and passes the argument check, but it has no path. The
  // listing parser then rejects it, so the code is -5 and not -8.
  EXPECT_EQ(-5, orlac_do_parse_html(html.data(), html.size(), "http://h", &L, msg, sizeof msg));
  EXPECT_EQ(0, strncmp(msg, "GET ", 4));
  EXPECT_NE(nullptr, strstr(msg, ": listing rejected (bad page URL)"));
  expect_empty(L);

  const char junk[] = "<html><body>no index</body></html>";
  EXPECT_EQ(-5, orlac_do_parse_html(junk, strlen(junk), "http://h/x/", &L, msg, sizeof msg));
  EXPECT_STREQ("GET http://h/x/: the page is neither a JSON listing nor a DirectoryBrowser index",
               msg);
  expect_empty(L);
}

}  // namespace
