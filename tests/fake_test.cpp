// SPDX-License-Identifier: MIT
// The scripted fake transport: routes, both interfaces, redirects of the
// version 1 GET, request memory and its report, and concurrent counting.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"

namespace {

// The exact body expected when no route matches. BodyOutlivesItsRoute also accepts it as a whole
// answer, since a request can arrive just after a reset.
const char kNotFound[] = "<html><body><h1>404 Not Found</h1></body></html>";

struct Got {
  int rc = 0;
  // Starts at a value no test expects, so a transport that leaves the status unwritten is noticed,
  // for example where a failure must report 0.
  long code = -7;
  std::string body, err;
  bool has_body = false, has_err = false;
};

Got v1(const char *url) {
  const tarnel_io *io = orlac_io_fake();
  // Both outputs start as a non-null junk pointer, so has_body or has_err can be false only if the
  // transport itself stored null there.
  char *body = reinterpret_cast<char *>(1), *err = reinterpret_cast<char *>(1);
  Got g;
  g.rc = io->http_get(io->ctx, url, &body, &g.code, &err);
  g.has_body = body != nullptr;
  g.has_err = err != nullptr;
  if (body) g.body = body;
  if (err) g.err = err;
  // The texts were copied into g above, so the buffers can go back now. Both are handed over
  // without a null check, and a successful call leaves err null.
  io->free_buf(io->ctx, body);
  io->free_buf(io->ctx, err);
  return g;
}

// What the extended request delivered through its callbacks.
struct Seen {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<size_t> pieces;
  std::string body;
  // With the default of -1 the count never matches and delivery runs to the end.
  int stop_after_fields = -1;  // return non-zero from the n-th on_header call
  int stop_after_pieces = -1;
};

// Records the field before deciding whether to stop, so the field that triggers the stop is in the
// list too. The comparison yields 1 on that one call and 0 otherwise.
int on_header(void *u, const char *n, const char *v) {
  Seen *s = static_cast<Seen *>(u);
  s->fields.emplace_back(n, v);
  return static_cast<int>(s->fields.size()) == s->stop_after_fields;
}

// The data is appended by length, not as a terminated string, and each length is kept so that
// tests can check how the body was cut up.
int on_body(void *u, const void *d, size_t n) {
  Seen *s = static_cast<Seen *>(u);
  s->pieces.push_back(n);
  s->body.append(static_cast<const char *>(d), n);
  return static_cast<int>(s->pieces.size()) == s->stop_after_pieces;
}

// The caller creates this before calling ext(), because the stop limits in seen must be set before
// the request starts. Use a new one per request, as the callbacks append to what is already there.
struct Ext {
  int rc = 0;
  long code = -7;
  std::string err;
  Seen seen;
};

// Sends one extended request and fills *e. The vector keeps the array of line pointers alive
// during the call, but the strings belong to the caller. A test passes size to claim a record
// shorter than the real one.
void ext(Ext *e, const char *url, std::vector<const char *> lines = {},
         uint32_t size = sizeof(tarnel_http_request)) {
  tarnel_http_request rq;
  memset(&rq, 0, sizeof rq);
  rq.struct_size = size;
  rq.method = "GET";
  rq.url = url;
  rq.headers = lines.data();
  rq.header_count = lines.size();
  rq.on_header = on_header;
  rq.on_body = on_body;
  rq.user = &e->seen;
  const tarnel_http *h = orlac_http_fake();
  char *err = nullptr;
  e->rc = h->request(h->ctx, &rq, &e->code, &err);
  if (err) e->err = err;
  h->free_buf(h->ctx, err);
}

// The fake's routes and counters are shared by the whole process, so they are cleared on both
// sides of each test. The absolute counts expected below depend on starting from zero.
class Fake : public ::testing::Test {
 protected:
  void SetUp() override { orlac_fake_reset(); }
  void TearDown() override { orlac_fake_reset(); }
};

TEST_F(Fake, Records) {
  const tarnel_io *io = orlac_io_fake();
  const tarnel_http *h = orlac_http_fake();
  EXPECT_EQ(nullptr, io->ctx);
  EXPECT_NE(nullptr, io->http_get);
  EXPECT_NE(nullptr, io->http_post);
  EXPECT_EQ(sizeof(tarnel_http), h->struct_size);
  EXPECT_EQ(1u, h->abi);
  EXPECT_EQ(nullptr, h->ctx);
}

TEST_F(Fake, NoRouteAnswers404AndIsCounted) {
  Got g = v1("http://nas/x");
  EXPECT_EQ(0, g.rc);
  EXPECT_EQ(404, g.code);
  EXPECT_EQ(kNotFound, g.body);
  EXPECT_FALSE(g.has_err);
  Ext e;
  ext(&e, "http://nas/x");
  EXPECT_EQ(0, e.rc);
  EXPECT_EQ(404, e.code);
  ASSERT_EQ(2u, e.seen.fields.size());
  EXPECT_EQ(std::make_pair(std::string(":status"), std::string("404")), e.seen.fields[0]);
  EXPECT_EQ(std::make_pair(std::string("Content-Type"), std::string("text/html")),
            e.seen.fields[1]);
  EXPECT_EQ(kNotFound, e.seen.body);
  // Both requests enter the overall total, but a count per URL belongs to a route, and none was
  // registered here.
  EXPECT_EQ(2, orlac_fake_calls(nullptr));
  EXPECT_EQ(0, orlac_fake_calls("http://nas/x"));
}

TEST_F(Fake, SetAndFailArguments) {
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_fake_set(nullptr, 200, nullptr, "b"));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_fake_set("http://nas/", 200, nullptr, nullptr));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_fake_fail(nullptr, "x"));
  // A URL without a route, and even a null one, gets the report with zero calls rather than a null
  // pointer.
  EXPECT_STREQ("{\"calls\":0,\"range\":null,\"bearer\":false}",
               orlac_fake_last_request("http://nas/"));
  EXPECT_STREQ("{\"calls\":0,\"range\":null,\"bearer\":false}", orlac_fake_last_request(nullptr));
}

// The full URL is looked up first, and only then the part before the "?". Once the exact route
// exists it takes over its own query, while other queries still reach the plain one.
TEST_F(Fake, QueryFallsBackToThePathRoute) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/api/Folders", 200, nullptr, "plain"));
  EXPECT_EQ("plain", v1("http://nas/api/Folders?format=json&limit=1000").body);
  ASSERT_EQ(0,
            orlac_fake_set("http://nas/api/Folders?format=json&limit=1000", 200, nullptr, "exact"));
  EXPECT_EQ("exact", v1("http://nas/api/Folders?format=json&limit=1000").body);
  EXPECT_EQ("plain", v1("http://nas/api/Folders?other").body);
  EXPECT_EQ(404, v1("http://nas/api/Folders#frag").code);
  EXPECT_EQ(404, v1("http://nas/api").code);  // a prefix is no match
  // A request is counted on the route that answered it: the first query and "?other" here, the
  // repeated query on the exact route.
  EXPECT_EQ(2, orlac_fake_calls("http://nas/api/Folders"));
  EXPECT_EQ(1, orlac_fake_calls("http://nas/api/Folders?format=json&limit=1000"));
}

TEST_F(Fake, UserInformationIsStrippedForVersion1Only) {
  ASSERT_EQ(0, orlac_fake_set("http://nas:8080/x", 200, nullptr, "ok"));
  EXPECT_EQ("ok", v1("http://user:pw@nas:8080/x").body);
  // User information ends at the last "@" before the path, so "a@b:c" is removed as a whole.
  EXPECT_EQ("ok", v1("http://a@b:c@nas:8080/x").body);
  EXPECT_EQ(404, v1("http://nas:8080/x@y").code);  // the "@" is in the path
  Ext e;
  ext(&e, "http://user:pw@nas:8080/x");
  EXPECT_EQ(404, e.code);
  // Only the two version 1 requests matched. The extended one looked up its URL with the user
  // information still in it.
  EXPECT_EQ(2, orlac_fake_calls("http://nas:8080/x"));
}

TEST_F(Fake, Version1FollowsFiveRedirects) {
  for (int i = 0; i < 6; i++) {
    std::string hdr = "X-Other: 1\nlocation:   /r" + std::to_string(i + 1) + "  \r";
    ASSERT_EQ(
        0, orlac_fake_set(("http://nas/r" + std::to_string(i)).c_str(), 302, hdr.c_str(), "moved"));
  }
  ASSERT_EQ(0, orlac_fake_set("http://nas/r6", 200, nullptr, "end"));
  Got ok = v1("http://nas/r1");
  EXPECT_EQ(0, ok.rc);
  EXPECT_EQ(200, ok.code);
  EXPECT_EQ("end", ok.body);
  // Starting at r1, five redirects (r1 to r5) lead to r6, which makes six requests. That is
  // exactly the limit.
  EXPECT_EQ(6, orlac_fake_calls(nullptr));
  Got bad = v1("http://nas/r0");
  EXPECT_EQ(-1, bad.rc);
  EXPECT_FALSE(bad.has_body);
  EXPECT_EQ("Maximum (5) redirects followed", bad.err);
  // Starting at r0, the requests r0 to r5 use up the five redirects and r5 asks for a sixth. The
  // call fails after six more requests, so r6 keeps its single call.
  EXPECT_EQ(12, orlac_fake_calls(nullptr));
  EXPECT_EQ(2, orlac_fake_calls("http://nas/r1"));
  EXPECT_EQ(1, orlac_fake_calls("http://nas/r6"));
}

// A redirect without a usable Location is no error: the answer is returned as it stands, with its
// own body. "self" therefore means not followed and "target" means followed to /t.
TEST_F(Fake, LocationMatchingAndAnswersWithout) {
  struct {
    const char *headers;
    long code;
    const char *want_body;
  } cases[] = {
      {nullptr, 301, "self"},                                // no headers
      {"Location:", 301, "self"},                            // empty value
      {"Location:    \r", 302, "self"},                      // blanks only
      {"Location : /t", 302, "self"},                        // blank before the colon
      {"Locations: /t", 302, "self"},                        // longer name
      {"LOCATION: /t", 302, "target"},                       // any letter case
      {"A: b\n\nLocation:/t\nLocation: /u", 303, "target"},  // first one wins
      {"Location: /t", 200, "self"},                         // only 3xx answers redirect
  };
  ASSERT_EQ(0, orlac_fake_set("http://nas/t", 200, nullptr, "target"));
  for (auto &c : cases) {
    ASSERT_EQ(0, orlac_fake_set("http://nas/s", static_cast<int>(c.code), c.headers, "self"));
    Got g = v1("http://nas/s");
    EXPECT_EQ(0, g.rc);
    EXPECT_EQ(c.want_body, g.body) << (c.headers ? c.headers : "null");
  }
}

TEST_F(Fake, PostAnswersLikeGet) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/p", 201, nullptr, "posted"));
  const tarnel_io *io = orlac_io_fake();
  char *body = nullptr, *err = nullptr;
  long code = 0;
  EXPECT_EQ(0, io->http_post(nullptr, "http://nas/p", "x", "text/plain", &body, &code, &err));
  EXPECT_STREQ("posted", body);
  EXPECT_EQ(201, code);
  io->free_buf(nullptr, body);
  // The first body was already released, so this failing call leaves only the error text to free.
  EXPECT_EQ(-1, io->http_post(nullptr, nullptr, "x", "text/plain", &body, &code, &err));
  EXPECT_STREQ("null url", err);
  io->free_buf(nullptr, err);
}

TEST_F(Fake, FailuresAndRecovery) {
  // A null message selects the default text that is checked below.
  ASSERT_EQ(0, orlac_fake_fail("http://nas/f", nullptr));
  ASSERT_EQ(0, orlac_fake_fail("http://nas/g", "connection refused"));
  Got f = v1("http://nas/f");
  EXPECT_EQ(-1, f.rc);
  EXPECT_EQ("fake: transport failure", f.err);
  EXPECT_EQ(0, f.code);
  EXPECT_FALSE(f.has_body);
  Ext e;
  ext(&e, "http://nas/g");
  EXPECT_EQ(-1, e.rc);
  EXPECT_EQ("connection refused", e.err);
  // A transport failure is reported before any callback runs, so not even ":status" arrives.
  EXPECT_TRUE(e.seen.fields.empty());
  ASSERT_EQ(0, orlac_fake_set("http://nas/f", 200, nullptr, "back"));
  EXPECT_EQ("back", v1("http://nas/f").body);
  // Setting the route again ends the failure but keeps its count: one failed call plus one good
  // one.
  EXPECT_EQ(2, orlac_fake_calls("http://nas/f"));
  Got n = v1(nullptr);
  EXPECT_EQ(-1, n.rc);
  EXPECT_EQ("null url", n.err);
}

TEST_F(Fake, BadRequestRecords) {
  Ext small, nourl;
  // One byte too short is enough for the record to be refused.
  ext(&small, "http://nas/x", {}, sizeof(tarnel_http_request) - 1);
  ext(&nourl, nullptr);
  EXPECT_EQ(-1, small.rc);
  EXPECT_EQ("bad request", small.err);
  EXPECT_EQ("bad request", nourl.err);
  const tarnel_http *h = orlac_http_fake();
  // Starts at 1 to show that the status is cleared even when the request record itself is null.
  long code = 1;
  char *err = nullptr;
  EXPECT_EQ(-1, h->request(nullptr, nullptr, &code, &err));
  EXPECT_STREQ("bad request", err);
  EXPECT_EQ(0, code);
  h->free_buf(nullptr, err);
  // Refused requests don't enter even the overall total.
  EXPECT_EQ(0, orlac_fake_calls(nullptr));
}

// Fields arrive in order after ":status", with blanks and carriage returns trimmed. Lines that are
// empty or have no colon are skipped, and the first colon splits the rest, so "A:b:c" becomes "A"
// and "b:c". The 10000 bytes come as 4096 + 4096 + 1808.
TEST_F(Fake, ExtendedDeliversFieldsAndPieces) {
  std::string body(10000, 'z');
  ASSERT_EQ(0,
            orlac_fake_set("http://nas/b", 302,
                           "Location:  /next  \r\nno colon line\n\nX-Empty:\nA:b:c", body.c_str()));
  Ext e;
  ext(&e, "http://nas/b");
  EXPECT_EQ(0, e.rc);
  EXPECT_EQ(302, e.code);
  std::vector<std::pair<std::string, std::string>> want = {
      {":status", "302"}, {"Location", "/next"}, {"X-Empty", ""}, {"A", "b:c"}};
  EXPECT_EQ(want, e.seen.fields);
  EXPECT_EQ((std::vector<size_t>{4096, 4096, 1808}), e.seen.pieces);
  EXPECT_EQ(body, e.seen.body);
  EXPECT_EQ(1, orlac_fake_calls(nullptr));  // no redirect followed
}

TEST_F(Fake, CallbacksStopDelivery) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/b", 200, "A: 1\nB: 2", std::string(9000, 'q').c_str()));
  Ext h, b;
  // ":status" is the first call, so the second is "A". Stopping there drops "B" and the whole
  // body, yet the request still returns 0.
  h.seen.stop_after_fields = 2;
  // 9000 bytes would take three pieces; delivery ends after the first.
  b.seen.stop_after_pieces = 1;
  ext(&h, "http://nas/b");
  ext(&b, "http://nas/b");
  EXPECT_EQ(0, h.rc);
  EXPECT_EQ(2u, h.seen.fields.size());
  EXPECT_TRUE(h.seen.pieces.empty());
  EXPECT_EQ(0, b.rc);
  EXPECT_EQ(1u, b.seen.pieces.size());
}

TEST_F(Fake, RequestMemoryAndReport) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/m", 200, nullptr, "m"));
  Ext e;
  ext(&e, "http://nas/m", {"Range: bytes=0-99", "Authorization: Bearer k3y!"});
  EXPECT_STREQ("{\"calls\":1,\"range\":\"bytes=0-99\",\"bearer\":true}",
               orlac_fake_last_request("http://nas/m"));
  // The report describes the latest request alone. Version 1 passes no header lines, so the range
  // and the bearer flag are cleared while the count goes on.
  v1("http://nas/m");
  EXPECT_STREQ("{\"calls\":2,\"range\":null,\"bearer\":false}",
               orlac_fake_last_request("http://nas/m"));
  // The last Range line wins, names must match in letter case, and null lines are skipped. A value
  // with a quote, backslash or control character is reported as null, which keeps the report valid
  // JSON. The call numbers continue from the two requests above, so the order of the cases
  // matters.
  struct {
    std::vector<const char *> lines;
    const char *want;
  } cases[] = {
      {{"Range: bytes=0-0", "Range: bytes=5-6"},
       "{\"calls\":3,\"range\":\"bytes=5-6\",\"bearer\":false}"},
      {{"range: bytes=0-0", "Authorization: Basic x"},
       "{\"calls\":4,\"range\":null,\"bearer\":false}"},
      {{"Range: a\"b"}, "{\"calls\":5,\"range\":null,\"bearer\":false}"},
      {{"Range: a\\b"}, "{\"calls\":6,\"range\":null,\"bearer\":false}"},
      {{"Range: a\tb"}, "{\"calls\":7,\"range\":null,\"bearer\":false}"},
      {{nullptr, "Range: x"}, "{\"calls\":8,\"range\":\"x\",\"bearer\":false}"},
  };
  for (auto &c : cases) {
    Ext x;
    ext(&x, "http://nas/m", c.lines);
    EXPECT_STREQ(c.want, orlac_fake_last_request("http://nas/m"));
  }
  // 63 characters is the longest range remembered. One more and the value becomes null instead of
  // being cut short.
  std::string r63 = "Range: " + std::string(63, 'r'), r64 = "Range: " + std::string(64, 'r');
  Ext a, b;
  ext(&a, "http://nas/m", {r63.c_str()});
  EXPECT_EQ("{\"calls\":9,\"range\":\"" + std::string(63, 'r') + "\",\"bearer\":false}",
            orlac_fake_last_request("http://nas/m"));
  ext(&b, "http://nas/m", {r64.c_str()});
  EXPECT_STREQ("{\"calls\":10,\"range\":null,\"bearer\":false}",
               orlac_fake_last_request("http://nas/m"));
}

TEST_F(Fake, ReregisteringKeepsCountsResetDropsAll) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/k", 200, "X: 1", "one"));
  Ext e;
  ext(&e, "http://nas/k", {"Authorization: Bearer abcd"});
  // Replaces status, headers and body, but the count and the remembered request stay with the
  // route.
  ASSERT_EQ(0, orlac_fake_set("http://nas/k", 201, nullptr, "two"));
  EXPECT_STREQ("{\"calls\":1,\"range\":null,\"bearer\":true}",
               orlac_fake_last_request("http://nas/k"));
  Ext f;
  ext(&f, "http://nas/k");
  EXPECT_EQ(201, f.code);
  EXPECT_EQ(1u, f.seen.fields.size());  // only :status; the old headers are gone
  EXPECT_EQ("two", f.seen.body);
  // More routes than the first allocation holds.
  for (int i = 0; i < 40; i++)
    ASSERT_EQ(0, orlac_fake_set(("http://nas/" + std::to_string(i)).c_str(), 200, nullptr, "n"));
  // Looks up both the newest route and one added before the table grew, so entries must survive
  // the growth.
  EXPECT_EQ("n", v1("http://nas/39").body);
  EXPECT_EQ("two", v1("http://nas/k").body);
  orlac_fake_reset();
  EXPECT_EQ(0, orlac_fake_calls(nullptr));
  EXPECT_EQ(0, orlac_fake_calls("http://nas/k"));
  EXPECT_EQ(404, v1("http://nas/k").code);
  EXPECT_EQ(404, v1("http://nas/39").code);
}

// A callback may call back into the fake: the lock is not held.
int reentrant_header(void *u, const char *, const char *) {
  *static_cast<int *>(u) = orlac_fake_calls(nullptr);
  return 0;
}

TEST_F(Fake, CallbacksRunWithoutTheLock) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/r", 200, "A: b", "body"));
  int seen = -1;
  tarnel_http_request rq;
  // The method and on_body stay null, and the request is still answered; the body is simply not
  // delivered.
  memset(&rq, 0, sizeof rq);
  rq.struct_size = sizeof rq;
  rq.url = "http://nas/r";
  rq.on_header = reentrant_header;
  rq.user = &seen;
  long code = 0;
  char *err = nullptr;
  EXPECT_EQ(0, orlac_http_fake()->request(nullptr, &rq, &code, &err));
  // The count is already 1 inside the callback, so a request is counted before its delivery
  // begins.
  EXPECT_EQ(1, seen);
}

// Re-registers, then drops, the route being answered after its first piece.
int replacing_body(void *u, const void *d, size_t n) {
  Seen *s = static_cast<Seen *>(u);
  // Acts on the first piece only. From then on the route no longer exists, and the remaining 5904
  // of the 10000 bytes must come from what the request itself holds.
  if (s->pieces.empty()) {
    EXPECT_EQ(0, orlac_fake_set("http://nas/r", 200, nullptr, "short"));
    orlac_fake_reset();
  }
  s->pieces.push_back(n);
  s->body.append(static_cast<const char *>(d), n);
  return 0;
}

// A request keeps delivering the body it was answered with while its route is
// set again or reset, from its own callback or from other threads.
TEST_F(Fake, BodyOutlivesItsRoute) {
  std::string big(10000, 'z');
  ASSERT_EQ(0, orlac_fake_set("http://nas/r", 200, nullptr, big.c_str()));
  Seen seen;
  tarnel_http_request rq;
  memset(&rq, 0, sizeof rq);
  rq.struct_size = sizeof rq;
  rq.url = "http://nas/r";
  rq.on_body = replacing_body;
  rq.user = &seen;
  long code = 0;
  char *err = nullptr;
  EXPECT_EQ(0, orlac_http_fake()->request(nullptr, &rq, &code, &err));
  EXPECT_EQ(big, seen.body);
  // The reset inside the callback also dropped this request's count, and finishing the delivery
  // doesn't add it again.
  EXPECT_EQ(0, orlac_fake_calls(nullptr));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000 && !stop; i++) {
      // The conditional yields a temporary string, which lives until the end of the full
      // expression and thus through the call.
      if (orlac_fake_set("http://nas/w", 200, nullptr, (i % 2 ? big : std::string("w")).c_str()))
        bad++;
      if (i % 7 == 0) orlac_fake_reset();
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; i++) {
        Ext e;
        ext(&e, "http://nas/w");
        const std::string &b = e.seen.body;
        // The answer must be one complete body: the long one, the short one, or the 404 page when
        // no route is set at that moment. A mixture of two would match none of them.
        if (e.rc != 0 || !(b == big || b == "w" || b == kNotFound)) bad++;
      }
    });
  }
  // Readers are joined before stop is set, so the writer keeps changing the route while they run,
  // unless it finishes its 2000 rounds first.
  for (auto &t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(0, bad.load());
}

TEST_F(Fake, FetchThroughBothInterfaces) {
  ASSERT_EQ(0, orlac_fake_set("http://nas/a", 302, "Location: https://nas/b", "x"));
  ASSERT_EQ(0, orlac_fake_set("https://nas/b", 302, "Location: https://cdn/c", "x"));
  ASSERT_EQ(0, orlac_fake_set("https://cdn/c", 200, "Content-Type: text/plain", "done"));
  // Within this test ext and v1 are transfer records that hide the helper functions of the same
  // names. The null second member of v1 makes the fetch use the version 1 interface.
  orlac_tx ext = {orlac_io_fake(), orlac_http_for(orlac_io_fake()), "sekrit", 0};
  orlac_tx v1 = {orlac_io_fake(), nullptr, "sekrit", 0};
  orlac_resp r, s;
  ASSERT_EQ(0, orlac_fetch(&ext, "http://nas/a", nullptr, 0, 100, &r));
  EXPECT_EQ(2, r.redirects);
  EXPECT_STREQ("done", r.body);
  EXPECT_STREQ("text/plain", r.ctype);
  EXPECT_EQ(0, r.key_sent);
  EXPECT_STREQ("{\"calls\":1,\"range\":null,\"bearer\":true}",
               orlac_fake_last_request("https://nas/b"));
  EXPECT_STREQ("{\"calls\":1,\"range\":null,\"bearer\":false}",
               orlac_fake_last_request("https://cdn/c"));
  ASSERT_EQ(0, orlac_fetch(&v1, "http://nas/a", nullptr, 0, 100, &s));
  // Version 1 follows redirects inside the transport, where the fetch can't see them. The number
  // is therefore given as -1, and final_url remains the URL that was asked for.
  EXPECT_EQ(-1, s.redirects);
  EXPECT_EQ(200, s.code);
  EXPECT_STREQ("done", s.body);
  EXPECT_STREQ("http://nas/a", s.final_url);
  // Three requests for each of the two fetches, since hops followed inside the transport are
  // counted as well.
  EXPECT_EQ(6, orlac_fake_calls(nullptr));
  orlac_resp_free(&r);
  orlac_resp_free(&s);
}

TEST_F(Fake, ConcurrentRequestsAreCountedExactly) {
  const int kThreads = 16, kEach = 200;
  ASSERT_EQ(0, orlac_fake_set("http://nas/a", 200, nullptr, "a"));
  ASSERT_EQ(0, orlac_fake_set("http://nas/b", 302, "Location: /a", "b"));
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([t, &bad] {
      for (int i = 0; i < kEach; i++) {
        if (t % 2 == 0) {
          Got g = v1("http://nas/b");  // two hops
          if (g.rc != 0 || g.body != "a") bad++;
        } else {
          Ext e;
          ext(&e, "http://nas/a", {"Range: bytes=0-0"});
          if (e.rc != 0 || e.seen.body != "a") bad++;
          // The result is dropped; the call is there to build reports while other threads change
          // the same route.
          orlac_fake_last_request("http://nas/a");
        }
        // Adds a route per thread in the first round and sets it again every 50 rounds, so the
        // table changes while requests are running. This adds nothing to the counts.
        if (i % 50 == 0)
          if (orlac_fake_set(("http://nas/t" + std::to_string(t)).c_str(), 200, nullptr, "t"))
            bad++;
      }
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(0, bad.load());
  // Eight threads of each kind make 200 rounds, so half is 1600. Each request to /b also reaches
  // /a, and the odd threads call /a directly: 1600 calls on /b, 3200 on /a and 4800 in total. A
  // single lost update would break the equality.
  const int half = kThreads / 2 * kEach;
  EXPECT_EQ(half, orlac_fake_calls("http://nas/b"));
  EXPECT_EQ(2 * half, orlac_fake_calls("http://nas/a"));
  EXPECT_EQ(3 * half, orlac_fake_calls(nullptr));
}

}  // namespace
