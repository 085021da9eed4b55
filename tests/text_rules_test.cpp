// SPDX-License-Identifier: MIT
// The shared text rules: buffer growth, limits and hand-out, percent-encoding
// and -decoding, UTF-8, the entry-name rule and the name table.
#include "text/text_rules.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "listing_parse.h"
#include "orlac.h"
#include "tarnel-io.h"
#include "text/name_table.h"
#include "text/text_buf.h"
#include "text/text_spare.h"

namespace {

TEST(TextBuf, FirstBlockDoublingLimitAndTake) {
  orlac_buf b = {};
  ASSERT_EQ(0, orlac_buf_add_from(&b, "abc", 3, 64));
  EXPECT_EQ(64u, b.cap);
  std::string big(64, 'x');
  ASSERT_EQ(0, orlac_buf_add_from(&b, big.data(), big.size(), 64));
  EXPECT_EQ(128u, b.cap);
  EXPECT_EQ(67u, b.n);
  int over = 0;
  ASSERT_EQ(0, orlac_buf_add_lim(&b, "12345", 5, 70, &over, 64));
  EXPECT_EQ(1, over);
  EXPECT_EQ(70u, b.n);
  EXPECT_EQ('3', b.p[69]);
  EXPECT_EQ(0, b.p[70]);
  over = 0;
  ASSERT_EQ(0, orlac_buf_add_lim(&b, "z", 1, 70, &over, 64));
  EXPECT_EQ(1, over);
  EXPECT_EQ(70u, b.n);
  orlac_buf_clear(&b);
  EXPECT_EQ(0u, b.n);
  EXPECT_STREQ("", b.p);
  EXPECT_EQ(128u, b.cap);
  ASSERT_EQ(0, orlac_buf_addc(&b, 'q'));
  char *p = orlac_buf_take(&b);
  EXPECT_STREQ("q", p);
  EXPECT_EQ(nullptr, b.p);
  EXPECT_EQ(0u, b.n);
  EXPECT_EQ(0u, b.cap);
  free(p);
  EXPECT_EQ(nullptr, orlac_buf_take(&b));
  EXPECT_EQ(-1, orlac_buf_grow(&b, SIZE_MAX, 64));
  EXPECT_EQ(nullptr, b.p);
}

// Every byte value, and a mixed text, encode as the public encoder does,
// through both encoders.
TEST(TextRules, PercentEncodingMatchesThePublicEncoder) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  for (const std::string &s : {all, std::string("Ab-._~ /%\xc3\xa9"), std::string()}) {
    char *want = tarnel_percent_encode(s.c_str());
    ASSERT_NE(nullptr, want);
    std::string got(text_pct_encoded_len(s.data(), s.size()), '?');
    char *end = text_pct_encode(&got[0], s.data(), s.size());
    EXPECT_EQ(got.size(), static_cast<size_t>(end - got.data()));
    EXPECT_EQ(want, got);
    // The wide encoder writes the same, with room for its last stores.
    std::string wide(got.size() + 3, '?');
    end = text_pct_encode_wide(&wide[0], s.data(), s.size());
    EXPECT_EQ(got.size(), static_cast<size_t>(end - wide.data()));
    EXPECT_EQ(want, wide.substr(0, got.size()));
    free(want);
  }
}

TEST(TextRules, PercentDecoding) {
  struct {
    const char *in, *out;
    size_t out_n;
  } const cases[] = {
      {"a%41%6a+b", "aAj+b", 5},   {"%", "%", 1},      {"%4", "%4", 2},
      {"%4g%g4", "%4g%g4", 6},     {"%00x", "\0x", 2}, {"%%41", "%A", 2},
      {"x%C3%A9", "x\xc3\xa9", 3}, {"", "", 0},
  };
  for (const auto &c : cases) {
    char out[16];
    size_t n = text_pct_decode(out, c.in, strlen(c.in));
    EXPECT_EQ(std::string(c.out, c.out_n), std::string(out, n)) << c.in;
  }
  // The escape must lie inside the text: a length that cuts it leaves it.
  char out[4];
  size_t n = text_pct_decode(out, "%41", 2);
  EXPECT_EQ("%4", std::string(out, n));
  EXPECT_EQ(-1, text_hex_value('g'));
  EXPECT_EQ(15, text_hex_value('F'));
  EXPECT_EQ(10, text_hex_value('a'));
}

// The leaf's UTF-8 check agrees with the parser's on a sweep of short texts
// built from the bytes where the rules have their edges.
TEST(TextRules, Utf8AgreesWithParser) {
  const unsigned char edge[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  const size_t k = sizeof edge;
  for (size_t a = 0; a < k; a++)
    for (size_t b = 0; b < k; b++)
      for (size_t c = 0; c < k; c++)
        for (size_t d = 0; d < k; d += 3) {
          char s[4] = {static_cast<char>(edge[a]), static_cast<char>(edge[b]),
                       static_cast<char>(edge[c]), static_cast<char>(edge[d])};
          for (size_t n = 1; n <= 4; n++)
            ASSERT_EQ(ordlp_utf8_valid(s, n), text_utf8_valid(s, n)) << a << b << c << d << n;
        }
  EXPECT_EQ(1, text_utf8_valid(nullptr, 0));
  EXPECT_EQ(0, text_utf8_valid(nullptr, 1));
  EXPECT_EQ(1, text_utf8_valid("plain ascii text, longer than eight", 35));
  EXPECT_EQ(0, text_utf8_valid("plain ascii text\xed\xa0\x80", 19));  // a surrogate after a word
}

TEST(TextRules, NameRule) {
  struct {
    const char *s;
    size_t n;
    int ok;
  } const cases[] = {
      {"a", 1, 1},        {".", 1, 0},    {"..", 2, 0},    {"...", 3, 1},   {".a", 2, 1},
      {"", 0, 0},         {"a/b", 3, 0},  {"a\x7f", 2, 0}, {"a\x1f", 2, 0}, {"a\0b", 3, 0},
      {"\xc3\xa9", 2, 1}, {"\xc3", 1, 0}, {"a b~!", 5, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(c.ok, text_name_ok(c.s, c.n)) << c.s;
  EXPECT_EQ(0, text_name_ok(nullptr, 0));
}

// The rule reads whole words and an overlapping last word: every refused
// byte is refused at every place of names up to three words long, and a
// byte above 0x7F sends the name to the UTF-8 check wherever it stands.
TEST(TextRules, NameRuleAtEveryPlace) {
  const unsigned char refused[] = {0x00, 0x01, 0x09, 0x1f, '/', 0x7f};
  for (size_t n = 1; n <= 24; n++) {
    for (size_t at = 0; at < n; at++) {
      std::string s(n, 'x');
      for (unsigned char c : refused) {
        s[at] = static_cast<char>(c);
        ASSERT_EQ(0, text_name_ok(s.data(), n)) << n << " " << at << " " << int(c);
      }
      s[at] = static_cast<char>(0xc3);  // a lead byte without its continuation
      ASSERT_EQ(0, text_name_ok(s.data(), n)) << n << " " << at;
      s[at] = ' ';
      ASSERT_EQ(1, text_name_ok(s.data(), n)) << n << " " << at;
    }
  }
  const char *mixed = "caf\xc3\xa9 episode 12.mkv";
  EXPECT_EQ(1, text_name_ok(mixed, strlen(mixed)));
}

// The one-pass rule and tag agree with text_name_ok and text_name_tag for
// every length up to three words, a refused or high byte at every place.
TEST(TextRules, NameRuleWithTagAgrees) {
  const unsigned char bytes[] = {'x', 0x00, '/', 0x7f, 0xc3, 0xa9, '.'};
  for (size_t n = 0; n <= 24; n++) {
    for (size_t at = 0; at < (n ? n : 1); at++) {
      for (unsigned char c : bytes) {
        std::string s(n, 'e');
        if (n) s[at] = static_cast<char>(c);
        uint32_t tag = 0;
        int ok = text_name_ok_tag(s.data(), n, &tag);
        ASSERT_EQ(text_name_ok(s.data(), n), ok) << n << " " << at << " " << int(c);
        if (ok) {
          ASSERT_EQ(text_name_tag(s.data(), n), tag) << n << " " << at;
        }
      }
    }
  }
  uint32_t tag = 0;
  EXPECT_EQ(0, text_name_ok_tag(nullptr, 0, &tag));
  EXPECT_EQ(0, text_name_ok_tag("..", 2, &tag));
  const char *mixed = "caf\xc3\xa9 episode 12.mkv";
  ASSERT_EQ(1, text_name_ok_tag(mixed, strlen(mixed), &tag));
  EXPECT_EQ(text_name_tag(mixed, strlen(mixed)), tag);
}

TEST(TextRules, FnvKnownValues) {
  EXPECT_EQ(0xcbf29ce484222325ull, text_fnv("", 0));
  EXPECT_EQ(0xaf63dc4c8601ec8cull, text_fnv("a", 1));
  EXPECT_EQ(0x85944171f73967e8ull, text_fnv("foobar", 6));
}

// Names that share tags and force wrap-around probing are still told apart,
// and growth keeps every name findable.
TEST(NameTable, FindsEveryNameAcrossGrowthAndCollisions) {
  name_table t = {};
  const size_t count = 3000;
  std::string names[count];
  auto tag_of = [](size_t i) { return static_cast<uint32_t>(i % 7 == 0 ? 255 : i * 2654435761u); };
  for (size_t i = 0; i < count; i++) {
    names[i] = "n" + std::to_string(i);
    ASSERT_EQ(0, name_table_room(&t));
    int hit = 1;
    size_t at = name_table_find(
        &t, tag_of(i), [&](size_t j) { return names[j] == names[i]; }, &hit);
    ASSERT_EQ(0, hit);
    name_table_put(&t, at, tag_of(i), i);
  }
  EXPECT_EQ(count, t.n);
  EXPECT_GE(t.cap, 2 * count);
  for (size_t i = 0; i < count; i++) {
    int hit = 0;
    size_t at = name_table_find(
        &t, tag_of(i), [&](size_t j) { return names[j] == names[i]; }, &hit);
    ASSERT_EQ(1, hit) << i;
    EXPECT_EQ(i + 1, t.slot[at].index1);
  }
  int hit = 1;
  name_table_find(
      &t, 255, [](size_t) { return false; }, &hit);
  EXPECT_EQ(0, hit);
  name_table_free(&t);
  EXPECT_EQ(nullptr, t.slot);
  EXPECT_EQ(0u, t.cap);
}

// A table of a megabyte or more is given back as a spare block when freed;
// the next table that grows that far takes it, and must find none of the
// earlier table's names in it.
TEST(NameTable, TakesAKeptBlockCleared) {
  const size_t count = 70000;  // past 2^17 slots, a megabyte
  for (int round = 0; round < 2; round++) {
    name_table t = {};
    uint32_t base = round ? 0x51u : 0x7u;
    auto tag_of = [&](size_t i) { return static_cast<uint32_t>((i + base) * 2654435761u); };
    ASSERT_EQ(0, name_table_reserve(&t, 100));
    for (size_t i = 0; i < count; i++) {
      ASSERT_EQ(0, name_table_room(&t));
      int hit = 1;
      size_t at = name_table_find(
          &t, tag_of(i), [&](size_t) { return true; }, &hit);
      ASSERT_EQ(0, hit) << round << " " << i;
      name_table_put(&t, at, tag_of(i), i);
    }
    EXPECT_GE(t.cap, 2 * count);
    name_table_free(&t);
  }
}

// Frees every kept block; true when there was any.
bool drop_spares() {
  size_t got;
  bool any = false;
  for (void *p; (p = text_spare_take(TEXT_SPARE_MIN, SIZE_MAX, true, &got)); any = true) free(p);
  return any;
}

TEST(Spare, KeepsLargeBlocksForTheirSizes) {
  size_t got = 1;
  // Blocks that earlier tests let go are kept process-wide; start without.
  drop_spares();
  void *big = malloc(TEXT_SPARE_MIN * 2);
  ASSERT_NE(nullptr, big);
  text_spare_give(big, TEXT_SPARE_MIN * 2);
  EXPECT_EQ(nullptr, text_spare_take_near(TEXT_SPARE_MIN, &got));  // twice the size: left
  EXPECT_EQ(0u, got);
  EXPECT_EQ(nullptr, text_spare_take(TEXT_SPARE_MIN / 2, SIZE_MAX, true, &got));  // too small
  EXPECT_EQ(big, text_spare_take_near(TEXT_SPARE_MIN * 2, &got));
  EXPECT_EQ(TEXT_SPARE_MIN * 2, got);
  text_spare_give(big, got);
  EXPECT_EQ(big, text_spare_take(TEXT_SPARE_MIN, SIZE_MAX, true, &got));
  free(big);
  text_spare_give(malloc(64), 64);  // small blocks are freed, not kept
  EXPECT_EQ(nullptr, text_spare_take(TEXT_SPARE_MIN, SIZE_MAX, true, &got));
  text_spare_give(nullptr, TEXT_SPARE_MIN);
}

TEST(Spare, TrimFreesTheLargestFirst) {
  drop_spares();
  for (size_t k : {1, 2, 4}) text_spare_give(malloc(TEXT_SPARE_MIN * k), TEXT_SPARE_MIN * k);
  text_spare_trim(TEXT_SPARE_MIN * 3);
  size_t got;
  EXPECT_EQ(nullptr, text_spare_take(TEXT_SPARE_MIN * 4, SIZE_MAX, true, &got));
  void *two = text_spare_take(TEXT_SPARE_MIN * 2, SIZE_MAX, true, &got);
  EXPECT_NE(nullptr, two);
  free(two);
  text_spare_trim(0);
  EXPECT_FALSE(drop_spares());
}

// An index page of n files.
std::string index_page(int n) {
  std::string s =
      "<html><head><title>Index of /a/</title></head><body><h1>Index of /a/</h1><hr><pre>"
      "<a href=\"../\">../</a>\n";
  char row[128];
  for (int i = 0; i < n; i++) {
    snprintf(row, sizeof row, "<a href=\"f%d.mkv\">f%d.mkv</a>   01-Jan-2024 10:00   %d\n", i, i,
             i);
    s += row;
  }
  return s + "</pre><hr></body></html>\n";
}

// The blocks a large listing leaves for the next one are not kept past a
// small listing that replaces it.
TEST(Spare, ASmallListingAfterALargeOneKeepsNoSpareBlock) {
  drop_spares();
  std::string big = index_page(60000), small = index_page(3);
  ASSERT_EQ(60000, orlac_parse_listing_html(big.c_str(), "http://h/a/"));
  ASSERT_EQ(60000, orlac_parse_listing_html(big.c_str(), "http://h/a/"));
  ASSERT_EQ(3, orlac_parse_listing_html(small.c_str(), "http://h/a/"));
  EXPECT_FALSE(drop_spares());
}

}  // namespace
