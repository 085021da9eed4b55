// SPDX-License-Identifier: MIT
// Server address and URL rules: base URLs, names, relative paths, encoding,
// origins and redaction.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orlac_internal.h"

namespace {

// Runs tables of inputs through the library's address functions and compares each answer with an
// exact expected text or code. For the two URL builders, small wrappers turn the C interface of
// return code, allocated output and message area into one value, so a table row can name either
// the URL or the message it expects. The other tests call the library directly and release what it
// hands back, a buffer or an allocated string. No state passes from one test to the next, so they
// can run in any order.
struct built {
  int rc;
  std::string url;  // or the message on failure
};

// Calls orlac_build_full_url and copies its answer into a built before releasing it, so callers
// own nothing. The message lands in the same field as the URL, which lets a test compare one
// string in both cases.
built full(const char *server, const char *port, int https) {
  // Starts as a non-null pointer that is never valid, so the null check after a failure proves
  // that the call itself cleared the output.
  char *out = reinterpret_cast<char *>(1);
  char err[512] = "";
  int rc = orlac_build_full_url(server, port, https, &out, err, sizeof err);
  built b{rc, rc == 0 ? out : err};
  if (rc != 0) {
    EXPECT_EQ(out, nullptr);
  }
  // Frees only after success. Had a failing call left the marker value 1 in place, passing it to
  // free would crash instead of reporting the failed expectation.
  free(rc == 0 ? out : nullptr);
  return b;
}

// Same contract as full, but for orlac_norm_base: the output is owned by the caller on success and
// must be null on failure.
built norm(const char *url) {
  char *out = reinterpret_cast<char *>(1);
  char err[512] = "";
  int rc = orlac_norm_base(url, &out, err, sizeof err);
  built b{rc, rc == 0 ? out : err};
  if (rc != 0) {
    EXPECT_EQ(out, nullptr);
  }
  free(rc == 0 ? out : nullptr);
  return b;
}

TEST(BuildFullUrl, Accepted) {
  const struct {
    const char *server, *port;
    int https;
    const char *want;
  } cases[] = {
      {"  nas  ", nullptr, 0, "http://nas:80"},
      {"  nas  ", nullptr, 1, "https://nas:443"},
      {"HTTPS://u:p@NAS:8080/share/x?y#z", nullptr, 0, "http://nas:8080"},
      {"ftp://h", "", 1, "https://h:443"},
      {"nas\\share", nullptr, 0, "http://nas:80"},
      {"fe80::1", nullptr, 0, "http://[fe80::1]:80"},
      {"FE80::A", "81", 0, "http://[fe80::a]:81"},
      {"[::1]:8443", nullptr, 0, "http://[::1]:8443"},
      {"[::1]", nullptr, 1, "https://[::1]:443"},
      {"[::1]:", nullptr, 0, "http://[::1]:80"},
      {"nas:", nullptr, 0, "http://nas:80"},
      {"nas:00080", nullptr, 0, "http://nas:80"},
      {"nas", "  8080 ", 0, "http://nas:8080"},
      {"nas:81", "   ", 0, "http://nas:81"},
      {"nas:abc", "8080", 0, "http://nas:8080"},
      {"nas:81", "82", 0, "http://nas:82"},
      {"a..b", nullptr, 0, "http://a..b:80"},
      {"999.1.1.1", nullptr, 0, "http://999.1.1.1:80"},
      {"my_nas~1", nullptr, 0, "http://my_nas~1:80"},
  };
  for (const auto &c : cases) {
    // The return code needs no check of its own here: on failure url holds the message, which
    // cannot equal the wanted URL.
    built b = full(c.server, c.port, c.https);
    EXPECT_EQ(b.url, c.want) << c.server;
  }
}

// One case per message, in the order the address is examined.
TEST(BuildFullUrl, Messages) {
  // These strings must outlive the table, which keeps only their c_str pointers. They sit on
  // either side of the 8192-byte limit.
  std::string longest(8192, 'a'), too_long(8193, 'a');
  const struct {
    const char *server, *port, *msg;
  } cases[] = {
      {nullptr, nullptr, "ServerUrl is missing"},
      {" \t\r\n ", nullptr, "ServerUrl is empty"},
      {too_long.c_str(), nullptr, "ServerUrl is longer than 8192 bytes"},
      {"na\x01s", nullptr, "ServerUrl contains a control character"},
      {"nas\x7F", nullptr, "ServerUrl contains a control character"},
      {"[::1", nullptr, "ServerUrl has an unterminated IPv6 literal"},
      {"[::1]x", nullptr, "ServerUrl has text after the IPv6 literal"},
      {"[fe80::1%25en0]", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"-nas", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {".nas", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"fe80::g", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"http://", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"\xC3\xA9t\xC3\xA9:1", "x", "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"u@:80", nullptr, "ServerUrl is not a host name, IPv4 or IPv6 address"},
      {"nas", "80a", "ServerPort is not a port number (1-65535)"},
      {"nas", "0", "ServerPort is not a port number (1-65535)"},
      {"nas", "65536", "ServerPort is not a port number (1-65535)"},
      {"nas", "000080", "ServerPort is not a port number (1-65535)"},
      {"nas", "-80", "ServerPort is not a port number (1-65535)"},
      {"nas:0", nullptr, "the port in ServerUrl is not a port number (1-65535)"},
      {"nas:65536", nullptr, "the port in ServerUrl is not a port number (1-65535)"},
      {"nas:999999", nullptr, "the port in ServerUrl is not a port number (1-65535)"},
  };
  // Rows with two faults pin the order of checks: the non-ASCII host paired with port "x" must be
  // reported as a bad host, not a bad port. Leading zeros count towards a length limit, so
  // "000080" is refused here although "nas:00080" is accepted above.
  for (const auto &c : cases) {
    built b = full(c.server, c.port, 0);
    EXPECT_EQ(b.rc, -1) << (c.server ? c.server : "(null)");
    EXPECT_EQ(b.url, c.msg) << (c.server ? c.server : "(null)");
  }
  // Exactly 8192 bytes still passes, and no shorter limit applies to a single host label.
  EXPECT_EQ(full(longest.c_str(), nullptr, 0).url, "http://" + longest + ":80");
}

TEST(BuildFullUrl, MessageAreaIsOptionalAndCut) {
  char *out = reinterpret_cast<char *>(1);
  EXPECT_EQ(orlac_build_full_url(nullptr, nullptr, 0, &out, nullptr, 0), -1);
  EXPECT_EQ(out, nullptr);
  char err[8] = "xxxxxxx";
  // With size 0 even a valid message pointer must not be written to, not even with a terminator.
  EXPECT_EQ(orlac_build_full_url("", nullptr, 0, &out, err, 0), -1);
  EXPECT_STREQ(err, "xxxxxxx");
  EXPECT_EQ(orlac_build_full_url("", nullptr, 0, &out, err, sizeof err), -1);
  // Eight bytes hold seven characters of "ServerUrl is empty" plus the terminator.
  EXPECT_STREQ(err, "ServerU");
}

TEST(NormBase, Accepted) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"HTTP://NAS:0080/Share/Sub//?q=1#f", "http://nas:80/Share/Sub"},
      {"http://nas/", "http://nas"},
      {"http://nas:/x", "http://nas/x"},
      {"http://nas:80", "http://nas:80"},
      {" https://u:p@Nas:0443/A/./b/ ", "https://nas:443/A/./b"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[::1]", "http://[::1]"},
      {"http://nas///", "http://nas"},
      {"http://nas#frag/", "http://nas"},
  };
  for (const auto &c : cases) EXPECT_EQ(norm(c.in).url, c.want) << c.in;
}

TEST(NormBase, Messages) {
  // The prefix is 11 bytes, so 11 + 8182 = 8193, one over the limit.
  std::string too_long = "http://nas/" + std::string(8182, 'a');
  const struct {
    const char *in, *msg;
  } cases[] = {
      {nullptr, "FullUrl is missing"},
      {"  ", "FullUrl is empty"},
      {too_long.c_str(), "FullUrl is longer than 8192 bytes"},
      {"ftp://nas", "FullUrl must start with http:// or https://"},
      {"nas", "FullUrl must start with http:// or https://"},
      {"http:/nas", "FullUrl must start with http:// or https://"},
      {"http://nas/a b", "FullUrl contains a character a URL cannot carry"},
      {"http://nas/\xC3\xA9", "FullUrl contains a character a URL cannot carry"},
      {"http://nas/a\"b", "FullUrl contains a character a URL cannot carry"},
      {"http://nas\\x", "FullUrl contains a character a URL cannot carry"},
      {"http://[::1/x", "FullUrl has an unterminated IPv6 literal"},
      {"http://[::1]x", "FullUrl has a bad port"},
      {"http://", "FullUrl has no usable host"},
      {"http://fe80::1/", "FullUrl has a bad port"},
      {"http://u@/x", "FullUrl has no usable host"},
      {"http://nas:0/", "FullUrl has a bad port"},
      {"http://nas:65536/", "FullUrl has a bad port"},
      {"http://nas:x/", "FullUrl has a bad port"},
      {"http://nas:000080/", "FullUrl has a bad port"},
      {"http://nas/\x01", "FullUrl contains a character a URL cannot carry"},
  };
  // Stricter than orlac_build_full_url on the same text: a backslash is refused instead of ending
  // the host, and an unbracketed "fe80::1" fails as a bad port.
  for (const auto &c : cases) {
    built b = norm(c.in);
    EXPECT_EQ(b.rc, -1) << (c.in ? c.in : "(null)");
    EXPECT_EQ(b.url, c.msg) << (c.in ? c.in : "(null)");
  }
  // Dropping the last byte gives exactly 8192, which must pass.
  EXPECT_EQ(norm(too_long.substr(0, 8192).c_str()).rc, 0);
}

// Lengths are in bytes, with 1024 the longest allowed. Names must be valid UTF-8: C3 28 lacks a
// continuation byte and ED A0 80 encodes a surrogate. Only one or two dots are special, so "..."
// is a plain name.
TEST(NameOk, Names) {
  std::string longest(1024, 'n'), too_long(1025, 'n');
  const struct {
    std::string name;
    int ok;
  } cases[] = {
      {"", 0},
      {".", 0},
      {"..", 0},
      {too_long, 0},
      {"a/b", 0},
      {"a\tb", 0},
      {"a\x7F", 0},
      {"\xC3\x28", 0},
      {"\xED\xA0\x80", 0},
      {"...", 1},
      {longest, 1},
      {"a\\b:c", 1},
      {"\xC3\xA9t\xC3\xA9", 1},
  };
  for (const auto &c : cases) {
    // An exact-size copy: the test must not read past the name.
    char *p = static_cast<char *>(malloc(c.name.size() + 1));
    memcpy(p, c.name.data(), c.name.size());
    EXPECT_EQ(orlac_name_ok(p, c.name.size()), c.ok) << c.name.substr(0, 20);
    free(p);
  }
  EXPECT_EQ(orlac_name_ok(nullptr, 3), 0);
}

// A normalised path has one leading slash and no trailing one, and the root is the empty string.
// On a bad segment the buffer keeps what was accepted before it: "a/../b" returns -1 with "/a", so
// callers must check the code before using the text.
TEST(PathNorm, Paths) {
  const struct {
    const char *in;
    int rc;
    const char *want;
  } cases[] = {
      {"//a///b//", 0, "/a/b"}, {"a//b/", 0, "/a/b"}, {"/a/b", 0, "/a/b"},
      {nullptr, 0, ""},         {"", 0, ""},          {"/", 0, ""},
      {"a/./b", -1, "/a"},      {"a/../b", -1, "/a"}, {"..", -1, ""},
      {"/a/\x01", -1, "/a"},
  };
  for (const auto &c : cases) {
    orlac_buf b = {nullptr, 0, 0};
    EXPECT_EQ(orlac_path_norm(c.in, &b), c.rc) << (c.in ? c.in : "(null)");
    // Even an empty result must be a real terminated string, not a null pointer.
    ASSERT_NE(b.p, nullptr);
    EXPECT_STREQ(b.p, c.want);
    orlac_buf_free(&b);
  }
  // A reused buffer starts over.
  orlac_buf b = {nullptr, 0, 0};
  ASSERT_EQ(orlac_buf_adds(&b, "old"), 0);
  EXPECT_EQ(orlac_path_norm("x", &b), 0);
  EXPECT_STREQ(b.p, "/x");
  orlac_buf_free(&b);
}

TEST(Encoding, PathsAndTexts) {
  const struct {
    const char *norm, *want;
  } cases[] = {
      {"/My Files/\xC3\x9Cn\xC3\xAF", "/My%20Files/%C3%9Cn%C3%AF"},
      {"", ""},
      {"/a%b/c?d#e", "/a%25b/c%3Fd%23e"},
  };
  for (const auto &c : cases) {
    orlac_buf b = {nullptr, 0, 0};
    // The seed "B" must survive, because the encoder appends, whereas orlac_path_norm discards
    // earlier content.
    ASSERT_EQ(orlac_buf_adds(&b, "B"), 0);
    EXPECT_EQ(orlac_add_enc_path(&b, c.norm), 0);
    EXPECT_EQ(std::string(b.p), std::string("B") + c.want);
    orlac_buf_free(&b);
  }
  // A long segment crosses the encoder's work area many times.
  std::string seg(1000, ' '), want;
  for (int i = 0; i < 1000; i++) want += "%20";
  orlac_buf b = {nullptr, 0, 0};
  EXPECT_EQ(orlac_add_enc_path(&b, ("/" + seg).c_str()), 0);
  EXPECT_EQ(std::string(b.p), "/" + want);
  orlac_buf_free(&b);

  const struct {
    const char *in, *want;
  } texts[] = {
      {"a-._~Z9", "a-._~Z9"}, {"%2F", "%252F"}, {"a/b c", "a%2Fb%20c"}, {"\xFF", "%FF"}, {"", ""}};
  // Here a slash is encoded too, unlike in a path. Existing escapes are not recognised: "%2F"
  // becomes "%252F", so encoding twice changes the text.
  for (const auto &t : texts) {
    char *e = tarnel_percent_encode(t.in);
    EXPECT_STREQ(e, t.want);
    free(e);
  }
  EXPECT_EQ(tarnel_percent_encode(nullptr), nullptr);
}

// orlac_url_is_http accepts both schemes, while orlac_url_is_https accepts only the second; both
// require a host.
TEST(UrlRules, HttpAndOrigins) {
  const struct {
    const char *u;
    int http, https;
  } kinds[] = {
      {"http://nas", 1, 0},       {"HTTPS://nas/x", 1, 1}, {"https://u@:80/", 0, 0},
      {"http:///x", 0, 0},        {"http://u@/x", 0, 0},   {"ftp://nas", 0, 0},
      {"http:/nas", 0, 0},        {"http", 0, 0},          {nullptr, 0, 0},
      {"https://[::1]:1/", 1, 1},
  };
  for (const auto &k : kinds) {
    EXPECT_EQ(orlac_url_is_http(k.u), k.http) << (k.u ? k.u : "(null)");
    EXPECT_EQ(orlac_url_is_https(k.u), k.https) << (k.u ? k.u : "(null)");
  }
  const struct {
    const char *a, *b;
    int same, upgrade;
  } pairs[] = {
      {"http://nas/a", "HTTP://u@NAS:80/b?x", 1, 0},
      {"http://nas", "https://nas", 0, 1},
      {"http://nas:8080", "http://nas", 0, 0},
      {"https://nas", "https://nas:443/", 1, 0},
      {"https://nas", "https://nas", 1, 0},
      {"http://nas:8080/x", "https://NAS/y", 0, 1},
      {"http://nas:8080/a", "https://nas:8443/a", 0, 1},
      {"http://nas", "https://nas2", 0, 0},
      {"http://[::1]/", "http://[::1]:80/", 1, 0},
      {"http://[::1]:81/", "http://[::1]/", 0, 0},
      {"http://nas:0080/", "http://nas/", 1, 0},
      // Ports that are not numbers from 0 to 65535 never match.
      {"http://nas:abc/", "http://nas:abc/", 0, 0},
      {"http://nas:80abc/", "http://nas/", 0, 0},
      {"http://nas:65616/", "http://nas:80/", 0, 0},
      {"http://nas:99999999999999999999/", "http://nas:99999999999999999999/", 0, 0},
      {"http://nas", nullptr, 0, 0},
      {"ftp://nas", "ftp://nas", 0, 0},
  };
  // Origins compare scheme, host and effective port, so a missing port equals 80 or 443. An
  // upgrade goes from http to https on the same host, whatever the ports. Port 65616 is 65536 + 80
  // and would wrongly match 80 if cut to 16 bits.
  for (const auto &p : pairs) {
    EXPECT_EQ(orlac_same_origin(p.a, p.b), p.same) << p.a << " " << (p.b ? p.b : "(null)");
    EXPECT_EQ(orlac_is_https_upgrade(p.a, p.b), p.upgrade) << p.a << " " << (p.b ? p.b : "");
  }
}

TEST(Redact, Forms) {
  const struct {
    const char *in;
    size_t n;
    const char *want;
  } cases[] = {
      {"https://u:p@nas/a?q=1#f", 512, "https://nas/a?<redacted>"},
      {"http://nas/a?format=json&cursor=7#f", 512, "http://nas/a?format=json&cursor=7"},
      {"http://nas/a?format=jso", 512, "http://nas/a?<redacted>"},
      {"http://nas/x", 8, "http://"},
      {"http://nas/a?key=1", 16, "http://nas/a?<r"},
      {"nas/a@b?x", 512, "nas/a@b?<redacted>"},
      {"http://u@nas", 512, "http://nas"},
      {nullptr, 512, ""},
      {"http://nas", 1, ""},
  };
  for (const auto &c : cases) {
    char out[512];
    // Filling with a non-zero byte means the rows expecting "" pass only if the call wrote a
    // terminator.
    memset(out, 'x', sizeof out);
    orlac_redact(c.in, out, c.n);
    EXPECT_STREQ(out, c.want) << (c.in ? c.in : "(null)");
  }
  char keep[4] = "abc";
  orlac_redact("http://nas", keep, 0);
  EXPECT_STREQ(keep, "abc");
  // Nothing to compare: the call must simply return without writing through the null pointer.
  orlac_redact("http://nas", nullptr, 10);
}

}  // namespace
