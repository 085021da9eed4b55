// SPDX-License-Identifier: MIT
// The growable buffer, JSON string output and parser names.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "listing_parse.h"
#include "orlac_internal.h"

namespace {

std::string json_of(const char *s) {
  orlac_buf b = {};
  EXPECT_EQ(0, orlac_buf_json_str(&b, s));
  std::string r(b.p, b.n);
  orlac_buf_free(&b);
  return r;
}

TEST(Buffer, JsonEscapes) {
  struct {
    const char *in, *out;
  } const cases[] = {
      {"", "\"\""},
      {"a\t\"\\/\x01\x7f\xc3\xa9", "\"a\\t\\\"\\\\/\\u0001\x7f\xc3\xa9\""},
      {"\b\f\x1f", "\"\\u0008\\u000c\\u001f\""},
      {"\n\r", "\"\\n\\r\""},
      {"\xff", "\"\xff\""},
      {"plain text, no escapes", "\"plain text, no escapes\""},
  };
  for (const auto &c : cases) EXPECT_EQ(c.out, json_of(c.in)) << c.in;
}

TEST(Buffer, GrowthDoublesFrom128) {
  orlac_buf b = {};
  ASSERT_EQ(0, orlac_buf_add(&b, "x", 0));
  EXPECT_EQ(128u, b.cap);
  EXPECT_STREQ("", b.p);
  ASSERT_EQ(0, orlac_buf_add(&b, "x", 1));
  EXPECT_EQ(128u, b.cap);
  std::string more(200, 'y');
  ASSERT_EQ(0, orlac_buf_adds(&b, more.c_str()));
  EXPECT_EQ(256u, b.cap);
  EXPECT_EQ(201u, b.n);
  EXPECT_EQ(0, b.p[b.n]);
  orlac_buf_free(&b);
  EXPECT_EQ(nullptr, b.p);
  orlac_buf_free(&b);  // harmless on a zero buffer
  ASSERT_EQ(0, orlac_buf_adds(&b, "again"));
  EXPECT_STREQ("again", b.p);
  orlac_buf_free(&b);
}

TEST(Buffer, FormattedAppendIsCappedAt255Bytes) {
  orlac_buf b = {};
  ASSERT_EQ(0, orlac_buf_adds(&b, "ab"));
  std::string s255(255, 'z'), s256(256, 'z');
  EXPECT_EQ(-1, orlac_buf_addf(&b, "%s", s256.c_str()));
  EXPECT_EQ(2u, b.n);
  EXPECT_EQ(128u, b.cap);
  EXPECT_STREQ("ab", b.p);
  EXPECT_EQ(0, orlac_buf_addf(&b, "%s", s255.c_str()));
  EXPECT_EQ(257u, b.n);
  orlac_buf_free(&b);
}

TEST(Buffer, Strdup) {
  EXPECT_EQ(nullptr, orlac_strdup(nullptr));
  char *e = orlac_strdup("");
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("", e);
  free(e);
}

TEST(ParserNames, DialectsAndVariants) {
  EXPECT_STREQ("unknown", ordlp_dialect_name(ORDLP_UNKNOWN));
  EXPECT_STREQ("aspnet", ordlp_dialect_name(ORDLP_ASPNET));
  EXPECT_STREQ("nginx", ordlp_dialect_name(ORDLP_NGINX));
  EXPECT_STREQ("apache", ordlp_dialect_name(ORDLP_APACHE));
  // Values past the last server kind, as a host that stored a newer value
  // might pass back.
  EXPECT_STREQ("unknown", ordlp_dialect_name(ORDLP_TOMCAT + 1));
  EXPECT_STREQ("unknown", ordlp_dialect_name(-1));
  static const struct {
    int dialect;
    const char *name;
  } k_added[] = {{ORDLP_LIGHTTPD, "lighttpd"}, {ORDLP_CADDY, "caddy"},
                 {ORDLP_PYTHON, "python"},     {ORDLP_GO, "go"},
                 {ORDLP_WEBFS, "webfs"},       {ORDLP_MINI_HTTPD, "mini_httpd"},
                 {ORDLP_H2O, "h2o"},           {ORDLP_TWISTED, "twisted"},
                 {ORDLP_RCLONE, "rclone"},     {ORDLP_HTTP_SERVER, "http-server"},
                 {ORDLP_SERVE, "serve"},       {ORDLP_SERVE_INDEX, "serve-index"},
                 {ORDLP_TOMCAT, "tomcat"}};
  for (const auto &a : k_added) EXPECT_STREQ(a.name, ordlp_dialect_name(a.dialect));
  EXPECT_EQ(4, ORDLP_LIGHTTPD);  // appended after the stored values 0 to 3
  EXPECT_EQ(16, ORDLP_TOMCAT);
  EXPECT_STREQ("none", ordlp_variant_name(ORDLP_V_NONE));
  EXPECT_STREQ("table", ordlp_variant_name(ORDLP_V_TABLE));
  EXPECT_STREQ("pre", ordlp_variant_name(ORDLP_V_PRE));
  EXPECT_STREQ("list", ordlp_variant_name(ORDLP_V_LIST));
  EXPECT_STREQ("json", ordlp_variant_name(ORDLP_V_JSON));
  EXPECT_STREQ("tiles", ordlp_variant_name(ORDLP_V_TILES));
  EXPECT_STREQ("none", ordlp_variant_name(-1));
  EXPECT_STREQ("none", ordlp_variant_name(ORDLP_V_TILES + 1));
}

}  // namespace

namespace {

// A cut to size never leaves half a UTF-8 sequence at the end.
TEST(Buffer, Utf8Cut) {
  struct {
    const char *s;
    size_t n, want;
  } const cases[] = {
      {"abc", 3, 3},
      {"a\xc3\xa9", 2, 1},          // half of a two-byte sequence
      {"a\xc3\xa9", 3, 3},          // whole
      {"a\xe2\x82\xac", 3, 1},      // two of three bytes
      {"a\xf0\x9f\x8e\xb5", 4, 1},  // three of four bytes
      {"a\xf0\x9f\x8e\xb5", 5, 5},
      {"a\x80\x80", 3, 3},  // stray continuation bytes are left to the reader
      {"", 0, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.want, orlac_utf8_cut(c.s, c.n)) << c.s;
}

TEST(Published, LongErrorIsCutOnACharacterBoundary) {
  std::string msg(510, 'e');
  msg += "\xc3\xa9tail";  // the two-byte character straddles byte 511
  orlac_publish(msg.c_str(), "{}");
  EXPECT_EQ(std::string(510, 'e'), orlac_last_error());
}

// Each thread's snapshot is its own: another thread's read does not free or
// change the text this thread holds.
TEST(Published, SnapshotsArePerThread) {
  orlac_publish("first", "{\"n\":1}");
  const char *mine = orlac_result_json();
  const char *my_err = orlac_last_error();
  std::thread other([] {
    orlac_publish("second", "{\"n\":2}");
    EXPECT_STREQ("{\"n\":2}", orlac_result_json());
    EXPECT_STREQ("second", orlac_last_error());
  });
  other.join();
  EXPECT_STREQ("{\"n\":1}", mine);
  EXPECT_STREQ("first", my_err);
  EXPECT_STREQ("{\"n\":2}", orlac_result_json());
}

}  // namespace
