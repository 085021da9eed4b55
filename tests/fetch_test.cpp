// SPDX-License-Identifier: MIT
// The fetch through a scripted host: header lines, redirects and the key
// policy, the body cap, response fields, failures and their messages.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "orlac_internal.h"
#include "scripted_http.h"

namespace {

const char kKey[] = "s3cr3t-key";
const char kAuth[] = "Authorization: Bearer s3cr3t-key";
const char kUA[] = "User-Agent: tarnel-orla/1.0.0";

struct Fetched {
  int rc = 0;
  orlac_resp r{};
  std::string body() const { return r.body ? std::string(r.body, r.len) : std::string(); }
  ~Fetched() { orlac_resp_free(&r); }
};

void fetch(Fetched *f, const orlac_tx &tx, const char *url, const char *accept = nullptr,
           int probe = 0, size_t max = 1 << 20) {
  f->rc = orlac_fetch(&tx, url, accept, probe, max, &f->r);
}

bool sent_key(const scripted::Seen &s) {
  for (const auto &l : s.lines)
    if (l == kAuth) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Request lines and record.

struct LinesCase {
  const char *accept;
  const char *key;
  int probe;
  std::vector<std::string> lines;
};

const LinesCase kLines[] = {
    {nullptr, nullptr, 0, {kUA}},
    {nullptr, "", 0, {kUA}},
    {"application/json", nullptr, 0, {"Accept: application/json", kUA}},
    {"application/json", kKey, 0, {"Accept: application/json", kUA, kAuth}},
    {nullptr, kKey, 1, {kUA, kAuth, "Range: bytes=0-0"}},
    {"*/*", kKey, 1, {"Accept: */*", kUA, kAuth, "Range: bytes=0-0"}},
};

TEST(FetchLines, InOrderAndOnlyWhenDue) {
  for (const LinesCase &c : kLines) {
    scripted::Host h;
    h.route("http://nas/x", 200, "ok");
    Fetched f;
    fetch(&f, h.tx(c.key), "http://nas/x", c.accept, c.probe);
    ASSERT_EQ(0, f.rc) << f.r.err;
    EXPECT_EQ(c.lines, h.lines(0)) << (c.accept ? c.accept : "-") << " " << c.probe;
    EXPECT_EQ(c.key && *c.key ? 1 : 0, f.r.key_sent);
  }
}

TEST(FetchLines, RequestRecordAndTimeout) {
  scripted::Host h;
  h.route("http://nas/x", 200, "ok");
  orlac_tx tx = h.tx();
  Fetched a, b;
  fetch(&a, tx, "http://nas/x");
  tx.timeout_ms = 5000;
  fetch(&b, tx, "http://nas/x");
  auto seen = h.requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(seen[0].extended);
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ(sizeof(tarnel_http_request), seen[0].struct_size);
  EXPECT_EQ(120000, seen[0].timeout_ms);
  EXPECT_EQ(5000, seen[1].timeout_ms);
  EXPECT_EQ("ok", a.body());
  EXPECT_STREQ("http://nas/x", a.r.final_url);
  EXPECT_EQ(0, a.r.redirects);
  EXPECT_STREQ("", a.r.err);
}

// ---------------------------------------------------------------------------
// Redirects and the key policy.

struct Hop {
  const char *url;
  long code;
  const char *location;  // null: no Location field
};

struct RedirectCase {
  const char *name;
  std::vector<Hop> routes;
  const char *start;
  int rc;
  const char *final_url;  // on success
  int redirects;
  std::vector<std::string> requested;  // URLs asked for, in order
  std::vector<bool> key;               // whether each request carried the key
  const char *err;                     // on failure
};

// Redirect targets of 8193 and of exactly 8192 characters.
const std::string kTooLong = "/" + std::string(8182, 'a');
const std::string kLongest = "/" + std::string(8181, 'a');
const std::string kLongestUrl = "http://nas" + kLongest;

const RedirectCase kRedirects[] = {
    {"relative",
     {{"http://nas/a/b", 302, "../c?x=1#frag"}, {"http://nas/c?x=1", 200, nullptr}},
     "http://nas/a/b",
     0,
     "http://nas/c?x=1",
     1,
     {"http://nas/a/b", "http://nas/c?x=1"},
     {true, true},
     ""},
    {"upgrade to https keeps the key",
     {{"http://nas/a", 301, "https://nas/a"}, {"https://nas/a", 200, nullptr}},
     "http://nas/a",
     0,
     "https://nas/a",
     1,
     {"http://nas/a", "https://nas/a"},
     {true, true},
     ""},
    {"default port is the same origin",
     {{"http://nas/a", 307, "http://NAS:80/b"}, {"http://NAS:80/b", 200, nullptr}},
     "http://nas/a",
     0,
     "http://NAS:80/b",
     1,
     {"http://nas/a", "http://NAS:80/b"},
     {true, true},
     ""},
    {"another port drops the key",
     {{"http://nas/a", 308, "http://nas:8080/b"}, {"http://nas:8080/b", 200, nullptr}},
     "http://nas/a",
     0,
     "http://nas:8080/b",
     1,
     {"http://nas/a", "http://nas:8080/b"},
     {true, false},
     ""},
    {"leaving and coming back never sends the key again",
     {{"http://nas/a", 302, "http://cdn/b"},
      {"http://cdn/b", 303, "http://nas/c"},
      {"http://nas/c", 200, nullptr}},
     "http://nas/a",
     0,
     "http://nas/c",
     2,
     {"http://nas/a", "http://cdn/b", "http://nas/c"},
     {true, false, false},
     ""},
    {"user information naming the host as user",
     {{"http://nas/a", 302, "http://nas@evil/x"}, {"http://nas@evil/x", 200, nullptr}},
     "http://nas/a",
     0,
     "http://nas@evil/x",
     1,
     {"http://nas/a", "http://nas@evil/x"},
     {true, false},
     ""},
    {"scheme-relative to another host",
     {{"http://nas/a", 302, "//evil/x"}, {"http://evil/x", 200, nullptr}},
     "http://nas/a",
     0,
     "http://evil/x",
     1,
     {"http://nas/a", "http://evil/x"},
     {true, false},
     ""},
    {"control byte in the authority",
     {{"http://nas/a", 302, "http://evil\t@nas/x"}},
     "http://nas/a",
     -2,
     nullptr,
     0,
     {"http://nas/a"},
     {true},
     "GET http://nas/a: redirect to a URL that is not http(s)"},
    {"backslash in the authority",
     {{"http://nas/a", 302, "http://evil\\@nas/x"}},
     "http://nas/a",
     -2,
     nullptr,
     0,
     {"http://nas/a"},
     {true},
     "GET http://nas/a: redirect to a URL that is not http(s)"},
    {"blank in the authority",
     {{"http://nas/a", 302, "http://evil @nas/x"}},
     "http://nas/a",
     -2,
     nullptr,
     0,
     {"http://nas/a"},
     {true},
     "GET http://nas/a: redirect to a URL that is not http(s)"},
    {"not http",
     {{"http://nas/a?token=1", 302, "ftp://nas/x"}},
     "http://nas/a?token=1",
     -2,
     nullptr,
     0,
     {"http://nas/a?token=1"},
     {true},
     "GET http://nas/a?<redacted>: redirect to a URL that is not http(s)"},
    {"https to http",
     {{"https://nas/a", 302, "http://nas/a"}},
     "https://nas/a",
     -2,
     nullptr,
     0,
     {"https://nas/a"},
     {true},
     "GET https://nas/a: redirect from https to http refused"},
    {"target too long",
     {{"http://nas/a", 302, kTooLong.c_str()}},
     "http://nas/a",
     -2,
     nullptr,
     0,
     {"http://nas/a"},
     {true},
     "GET http://nas/a: redirect to a URL that is not http(s)"},
    {"target of the longest length",
     {{"http://nas/a", 302, kLongest.c_str()}, {kLongestUrl.c_str(), 200, nullptr}},
     "http://nas/a",
     0,
     kLongestUrl.c_str(),
     1,
     {"http://nas/a", kLongestUrl},
     {true, true},
     ""},
    {"3xx without Location is final",
     {{"http://nas/a", 301, nullptr}},
     "http://nas/a",
     0,
     "http://nas/a",
     0,
     {"http://nas/a"},
     {true},
     ""},
    {"empty Location is final",
     {{"http://nas/a", 302, ""}},
     "http://nas/a",
     0,
     "http://nas/a",
     0,
     {"http://nas/a"},
     {true},
     ""},
    {"300 and 304 are not followed",
     {{"http://nas/a", 300, "/b"}},
     "http://nas/a",
     0,
     "http://nas/a",
     0,
     {"http://nas/a"},
     {true},
     ""},
    {"a loop ends after five redirects",
     {{"http://u:pw@nas/a", 302, "/b"}, {"http://u:pw@nas/b", 302, "/a"}},
     "http://u:pw@nas/a",
     -2,
     nullptr,
     0,
     {"http://u:pw@nas/a", "http://u:pw@nas/b", "http://u:pw@nas/a", "http://u:pw@nas/b",
      "http://u:pw@nas/a", "http://u:pw@nas/b"},
     {true, true, true, true, true, true},
     "GET http://nas/a: more than 5 redirects"},
};

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirects, FollowsUnderTheKeyPolicy) {
  const RedirectCase &c = GetParam();
  scripted::Host h;
  for (const Hop &hop : c.routes) {
    auto &a = h.route(hop.url, hop.code, std::string("body of ") + hop.url);
    if (hop.location) a.header("Location", hop.location);
  }
  Fetched f;
  fetch(&f, h.tx(kKey), c.start);
  EXPECT_EQ(c.rc, f.rc) << f.r.err;
  EXPECT_STREQ(c.err, f.r.err);
  auto seen = h.requests();
  ASSERT_EQ(c.requested.size(), seen.size());
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(c.requested[i], seen[i].url) << i;
    EXPECT_EQ(c.key[i], sent_key(seen[i])) << i;
  }
  if (c.rc == 0) {
    EXPECT_STREQ(c.final_url, f.r.final_url);
    EXPECT_EQ(c.redirects, f.r.redirects);
    EXPECT_EQ(c.key.back() ? 1 : 0, f.r.key_sent);
    EXPECT_EQ(std::string("body of ") + c.routes[c.redirects].url, f.body());
  } else {
    EXPECT_EQ(nullptr, f.r.body);
    EXPECT_EQ(nullptr, f.r.final_url);
    EXPECT_EQ(0, f.r.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Fetch, Redirects, ::testing::ValuesIn(kRedirects),
                         [](const ::testing::TestParamInfo<RedirectCase> &i) {
                           std::string n;
                           for (const char *p = i.param.name; *p; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(FetchRedirects, FiveAreFollowedTheSixthFails) {
  scripted::Host h;
  for (int i = 0; i < 6; i++)
    h.route("http://nas/" + std::to_string(i), 302).header("location", std::to_string(i + 1));
  h.route("http://nas/6", 200, "end");
  h.route("http://nas/0?q=s3cr3t-key", 302).header("Location", "1");
  Fetched ok, bad;
  fetch(&ok, h.tx(kKey), "http://nas/1");
  EXPECT_EQ(0, ok.rc);
  EXPECT_EQ(5, ok.r.redirects);
  EXPECT_STREQ("http://nas/6", ok.r.final_url);
  EXPECT_EQ("end", ok.body());
  EXPECT_EQ(1, ok.r.key_sent);
  size_t before = h.count();
  fetch(&bad, h.tx(kKey), "http://nas/0?q=s3cr3t-key");
  EXPECT_EQ(-2, bad.rc);
  EXPECT_EQ(6u, h.count() - before);
  EXPECT_STREQ("GET http://nas/0?<redacted>: more than 5 redirects", bad.r.err);
}

// ---------------------------------------------------------------------------
// Status, body cap and response fields.

TEST(FetchStatus, FromFieldOrCode) {
  struct {
    bool field, code;
    long want;
  } cases[] = {{true, false, 404}, {false, true, 404}, {true, true, 404}, {false, false, 0}};
  for (auto &c : cases) {
    scripted::Host h;
    auto &a = h.route("http://nas/x", 404, "b");
    a.status_field = c.field;
    a.status_code = c.code;
    Fetched f;
    fetch(&f, h.tx(), "http://nas/x");
    EXPECT_EQ(0, f.rc);
    EXPECT_EQ(c.want, f.r.code) << c.field << c.code;
  }
}

// A transport that reports one status in ":status" and another in the code.
int split_status(void *, const tarnel_http_request *rq, long *code, char **) {
  *code = 500;
  rq->on_header(rq->user, ":status", "200");
  rq->on_body(rq->user, "fine", 4);
  return 0;
}

TEST(FetchStatus, FieldOverridesTransportCode) {
  scripted::Host h;
  tarnel_http x = *h.http();
  x.request = split_status;
  orlac_tx tx = {h.io(), &x, nullptr, 0};
  Fetched f;
  fetch(&f, tx, "http://nas/x");
  EXPECT_EQ(0, f.rc);
  EXPECT_EQ(200, f.r.code);
  EXPECT_EQ("fine", f.body());
}

TEST(FetchBody, CapAndProbe) {
  struct {
    size_t size, piece, max;
    int probe;
    int truncated;
    size_t len;
  } cases[] = {
      {100, 0, 100, 0, 0, 100}, {100, 7, 100, 0, 0, 100},    {101, 0, 100, 0, 1, 0},
      {101, 10, 100, 0, 1, 0},  {0, 0, 0, 0, 0, 0},          {1, 0, 0, 0, 1, 0},
      {100, 0, 1000, 1, 0, 64}, {100, 9, 1 << 20, 1, 0, 64}, {64, 0, 1, 1, 0, 64},
      {10, 3, 1, 1, 0, 10},
  };
  for (auto &c : cases) {
    scripted::Host h;
    std::string body;
    for (size_t i = 0; i < c.size; i++) body += static_cast<char>('a' + i % 26);
    h.route("http://nas/x", 200, body).pieces(c.piece);
    Fetched f;
    fetch(&f, h.tx(), "http://nas/x", nullptr, c.probe, c.max);
    SCOPED_TRACE(testing::Message() << c.size << " " << c.piece << " " << c.max);
    EXPECT_EQ(0, f.rc);
    EXPECT_EQ(c.truncated, f.r.truncated);
    EXPECT_EQ(c.len, f.r.len);
    ASSERT_NE(nullptr, f.r.body);
    EXPECT_EQ(body.substr(0, c.len), f.body());
    EXPECT_EQ(0, f.r.body[f.r.len]);
    // The transport is asked to stop once the cap is passed.
    EXPECT_EQ(c.size > (c.probe ? 64 : c.max), h.requests()[0].stopped);
  }
}

TEST(FetchBody, NulBytesAreKept) {
  scripted::Host h;
  std::string body("a\0b\0c", 5);
  h.route("http://nas/x", 200, body).pieces(2);
  Fetched f;
  fetch(&f, h.tx(), "http://nas/x");
  EXPECT_EQ(5u, f.r.len);
  EXPECT_EQ(body, f.body());
}

TEST(FetchBody, HugeBodyStopsAtTheCap) {
  scripted::Host h;
  h.route("http://nas/x", 200, std::string(8 << 20, 'h')).pieces(64 << 10);
  Fetched f;
  fetch(&f, h.tx(), "http://nas/x", nullptr, 0, 1 << 20);
  EXPECT_EQ(0, f.rc);
  EXPECT_EQ(1, f.r.truncated);
  EXPECT_EQ(0u, f.r.len);
  auto seen = h.requests();
  EXPECT_TRUE(seen[0].stopped);
  EXPECT_EQ(size_t{1} << 20, seen[0].delivered);
}

// A transport that offers a piece too large to hold.
int huge_piece(void *, const tarnel_http_request *rq, long *code, char **) {
  static const char byte = 'x';
  *code = 200;
  rq->on_body(rq->user, &byte, SIZE_MAX - 8);
  return 0;
}

TEST(FetchBody, AppendFailureIsOutOfMemoryNotAPartialBody) {
  scripted::Host h;
  tarnel_http x = *h.http();
  x.request = huge_piece;
  orlac_tx tx = {h.io(), &x, kKey, 0};
  Fetched f;
  fetch(&f, tx, "http://nas/x?k=1", nullptr, 0, SIZE_MAX);
  EXPECT_EQ(-1, f.rc);
  EXPECT_STREQ("GET http://nas/x?<redacted>: out of memory", f.r.err);
  EXPECT_EQ(nullptr, f.r.body);
  EXPECT_EQ(0, f.r.code);
}

struct FieldCase {
  const char *name;
  const char *value;
  long long cs, ce, ct, clen;
};

const FieldCase kFields[] = {
    {"Content-Range", "bytes 0-0/1234", 0, 0, 1234, -1},
    {"content-range", "  bytes  */1234", -1, -1, 1234, -1},
    {"CONTENT-RANGE", "bytes 0-0/*", 0, 0, -1, -1},
    {"content-range", "bytes=0-0/1234", -1, -1, -1, -1},
    {"content-range", "bytes -5/10", -1, 5, 10, -1},
    {"content-range", "bytes 3-/10", 3, -1, 10, -1},
    {"content-range", "bytes 0-0", -1, -1, -1, -1},
    {"content-range", "items 0-0/5", -1, -1, -1, -1},
    {"content-range", "bytes 99999999999999999999-0/5", -1, -1, -1, -1},
    {"content-range", "bytes 0-99999999999999999999/5", -1, -1, -1, -1},
    {"content-range", "bytes 0-1/99999999999999999999", 0, 1, -1, -1},
    {"content-range", "bytes 0-9/922337203685477579", 0, 9, 922337203685477579LL, -1},
    {"content-range", "bytes 0-9/9223372036854775799", 0, 9, 9223372036854775799LL, -1},
    {"content-length", "  42", -1, -1, -1, 42},
    {"Content-Length", "42abc", -1, -1, -1, 42},
    {"content-length", "x42", -1, -1, -1, -1},
    {"content-length", "-1", -1, -1, -1, -1},
    {"content-length", "99999999999999999999", -1, -1, -1, -1},
    {"content-lengthx", "42", -1, -1, -1, -1},
    {"x-content-length", "42", -1, -1, -1, -1},
};

TEST(FetchFields, ContentRangeAndLength) {
  for (const FieldCase &c : kFields) {
    scripted::Host h;
    h.route("http://nas/x", 206, "b").header(c.name, c.value);
    Fetched f;
    fetch(&f, h.tx(), "http://nas/x", nullptr, 1);
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    ASSERT_EQ(0, f.rc);
    EXPECT_EQ(c.cs, f.r.cr_start);
    EXPECT_EQ(c.ce, f.r.cr_end);
    EXPECT_EQ(c.ct, f.r.cr_total);
    EXPECT_EQ(c.clen, f.r.content_length);
  }
}

TEST(FetchFields, ContentTypeRepeatsAndNulls) {
  scripted::Host h;
  std::string longtype(200, 't');
  auto &a = h.route("http://nas/x", 200, "b");
  a.header("Content-Type", "text/plain").header("content-type", longtype);
  a.null_fields = true;  // (null, "x") and ("location", null) are ignored
  h.route("http://nas/y", 200, "b").header("Content-Typed", "text/html");
  Fetched f, g;
  fetch(&f, h.tx(), "http://nas/x");
  fetch(&g, h.tx(), "http://nas/y");
  EXPECT_EQ(0, f.rc);
  EXPECT_EQ(longtype.substr(0, 95), f.r.ctype);
  EXPECT_EQ(200, f.r.code);
  EXPECT_STREQ("", g.r.ctype);
}

TEST(FetchFields, LaterLocationReplacesEarlier) {
  scripted::Host h;
  h.route("http://nas/a", 302).header("Location", "/wrong").header("LOCATION", "/right");
  h.route("http://nas/right", 200, "r");
  Fetched f;
  fetch(&f, h.tx(), "http://nas/a");
  EXPECT_STREQ("http://nas/right", f.r.final_url);
}

// ---------------------------------------------------------------------------
// Failures, their messages and the key.

TEST(FetchFailure, NoTransport) {
  scripted::Host h;
  tarnel_io no_get = *h.io();
  no_get.http_get = nullptr;
  tarnel_http no_request = *h.http();
  no_request.request = nullptr;
  orlac_tx ok = h.tx();
  orlac_tx cases[] = {{nullptr, nullptr, nullptr, 0},
                      {&no_get, h.http(), nullptr, 0},
                      {h.io(), &no_request, nullptr, 0}};
  for (const orlac_tx &tx : cases) {
    Fetched f;
    fetch(&f, tx, "http://nas/x");
    EXPECT_EQ(-1, f.rc);
    EXPECT_STREQ("no transport installed", f.r.err);
  }
  Fetched n, z;
  fetch(&n, ok, nullptr);
  EXPECT_STREQ("no transport installed", n.r.err);
  z.rc = orlac_fetch(nullptr, "http://nas/x", nullptr, 0, 10, &z.r);
  EXPECT_EQ(-1, z.rc);
  EXPECT_EQ(-1, z.r.cr_start);
  EXPECT_EQ(-1, z.r.content_length);
  EXPECT_EQ(0u, h.count());
}

TEST(FetchFailure, TransportTextIsScrubbedAndCut) {
  struct {
    std::optional<std::string> err;
    const char *key;
    std::string want;
  } cases[] = {
      {std::nullopt, kKey, "GET http://nas/x: transport failure"},
      {std::string("refused s3cr3t-key, s3cr3t-key!"), kKey, "GET http://nas/x: refused ***, ***!"},
      {std::string("refused abc"), "abc", "GET http://nas/x: refused abc"},
      {std::string(250, 'e') + kKey + "tail", kKey,
       "GET http://nas/x: " + std::string(250, 'e') + "***" + "ta"},
      {std::string(252, 'e') + kKey, kKey, "GET http://nas/x: " + std::string(252, 'e') + "***"},
      {std::string(253, 'e') + kKey, kKey, "GET http://nas/x: " + std::string(253, 'e') + "**"},
      {std::string(300, 'e'), kKey, "GET http://nas/x: " + std::string(255, 'e')},
  };
  for (auto &c : cases) {
    for (bool ext : {true, false}) {
      scripted::Host h;
      h.route("http://nas/x").fail(c.err);
      Fetched f;
      fetch(&f, h.tx(c.key, !ext), "http://nas/x");
      EXPECT_EQ(-1, f.rc);
      EXPECT_EQ(c.want, f.r.err) << ext;
      EXPECT_EQ(nullptr, f.r.body);
      EXPECT_EQ(c.err ? 1u : 0u, h.frees());
    }
  }
}

TEST(FetchFailure, KeyNeverSurvivesInMessages) {
  // The key is part of the host, of the path, and of the transport's text.
  const char *key = "nas1";
  scripted::Host h;
  h.route("http://nas1.local/nas1/a", 302).header("Location", "ftp://x");
  h.route("http://u:nas1@nas1.local/b#nas1").fail("cannot reach nas1.local (nas1)");
  Fetched f, g;
  fetch(&f, h.tx(key), "http://nas1.local/nas1/a");
  fetch(&g, h.tx(key), "http://u:nas1@nas1.local/b#nas1");
  h.route("http://nas/x").fail();
  EXPECT_STREQ("GET http://***.local/***/a: redirect to a URL that is not http(s)", f.r.err);
  EXPECT_STREQ("GET http://***.local/b: cannot reach ***.local (***)", g.r.err);
  // A key that only appears where the URL and the text meet.
  Fetched j;
  fetch(&j, h.tx("/x: tran"), "http://nas/x");
  EXPECT_STREQ("GET http://nas***sport failure", j.r.err);
}

TEST(FetchFailure, LongKeyAcrossTheMessageCut) {
  // A key that starts inside the kept part of a long URL and runs past it.
  std::string key(400, 'k');
  std::string url = "http://nas/" + std::string(200, 'p') + key;
  scripted::Host h;
  h.route(url).fail("down");
  Fetched f;
  fetch(&f, h.tx(key.c_str()), url.c_str());
  EXPECT_EQ(-1, f.rc);
  EXPECT_EQ(nullptr, strstr(f.r.err, "kkkk")) << f.r.err;
  EXPECT_EQ("GET http://nas/" + std::string(200, 'p') + ": down", f.r.err);
}

TEST(FetchFailure, ErrorTextOnSuccessIsFreed) {
  scripted::Host h;
  h.route("http://nas/x", 200, "b").err = "warning";
  Fetched f;
  fetch(&f, h.tx(), "http://nas/x");
  EXPECT_EQ(0, f.rc);
  EXPECT_STREQ("", f.r.err);
  EXPECT_EQ(1u, h.frees());
  h.no_free_buf();  // then the library uses free (the sanitizer build checks it)
  Fetched g;
  fetch(&g, h.tx(), "http://nas/x");
  EXPECT_EQ(0, g.rc);
}

// ---------------------------------------------------------------------------
// Version 1 transports.

TEST(FetchV1, PlainGet) {
  scripted::Host h;
  h.route("http://nas/x", 203, "hello").header("Content-Type", "text/plain");
  Fetched f;
  fetch(&f, h.tx(kKey, true), "http://nas/x", "application/json");
  ASSERT_EQ(0, f.rc) << f.r.err;
  EXPECT_EQ(203, f.r.code);
  EXPECT_EQ("hello", f.body());
  EXPECT_EQ(-1, f.r.redirects);
  EXPECT_EQ(0, f.r.key_sent);
  EXPECT_STREQ("", f.r.ctype);
  EXPECT_EQ(-1, f.r.cr_total);
  EXPECT_EQ(-1, f.r.content_length);
  EXPECT_STREQ("http://nas/x", f.r.final_url);
  EXPECT_FALSE(h.requests()[0].extended);
  EXPECT_EQ(1u, h.frees());  // the transport's body
}

TEST(FetchV1, CapNulAndFailures) {
  scripted::Host h;
  h.route("http://nas/big", 200, std::string(11, 'b'));
  h.route("http://nas/nul", 200, std::string("ab\0cd", 5));
  h.route("http://nas/none?t=s3cr3t-key", 200).null_body = true;
  Fetched big, nul, none, probe;
  fetch(&big, h.tx(nullptr, true), "http://nas/big", nullptr, 0, 10);
  EXPECT_EQ(0, big.rc);
  EXPECT_EQ(1, big.r.truncated);
  EXPECT_EQ("", big.body());
  fetch(&nul, h.tx(nullptr, true), "http://nas/nul");
  EXPECT_EQ("ab", nul.body());
  fetch(&none, h.tx(nullptr, true), "http://nas/none?t=s3cr3t-key");
  EXPECT_EQ(-1, none.rc);
  EXPECT_STREQ("GET http://nas/none?<redacted>: transport failure", none.r.err);
  size_t before = h.count();
  fetch(&probe, h.tx(kKey, true), "http://nas/big", nullptr, 1);
  EXPECT_EQ(-2, probe.rc);
  EXPECT_STREQ("the transport has no request headers (tarnel_io v1): Range cannot be sent",
               probe.r.err);
  EXPECT_EQ(before, h.count());
}

// ---------------------------------------------------------------------------
// Status mapping and scrubbing.

TEST(MapStatus, Table) {
  struct {
    long code;
    int want;
  } cases[] = {{200, 0},  {204, 0},  {299, 0},  {401, -1}, {403, -1}, {407, -1},
               {404, -2}, {410, -2}, {429, -3}, {408, -4}, {500, -4}, {503, -4},
               {999, -4}, {0, -5},   {100, -5}, {199, -5}, {301, -5}, {304, -5},
               {400, -5}, {402, -5}, {405, -5}, {499, -5}, {-1, -5},  {300, -5}};
  for (auto &c : cases) EXPECT_EQ(c.want, orlac_map_status(c.code)) << c.code;
}

TEST(Scrub, Table) {
  struct {
    const char *in;
    const char *key;
    const char *want;
  } cases[] = {
      {"a key b key", "key", "a key b key"},    {"abcd abcd", "abcd", "*** ***"},
      {"abcdabcd", "abcd", "******"},           {"aabcdd", "abcd", "a***d"},
      {"nothing", nullptr, "nothing"},          {"x", "", "x"},
      {"s3cr3t-keys3cr3t-key", kKey, "******"}, {"ab", "abcd", "ab"},
  };
  for (auto &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    orlac_scrub(buf, c.key);
    EXPECT_STREQ(c.want, buf) << c.in;
  }
  orlac_scrub(nullptr, kKey);
}

}  // namespace
