// SPDX-License-Identifier: MIT
// URL resolution, child names, UTF-8 test and the HTML and percent decoders
// of the listing parser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "listing_parse.h"

namespace {

// Copies a text into a heap block of exactly its size, so that a read past
// its end is caught by the address sanitizer.
struct exact {
  // At least one byte is requested because malloc(0) may return null, which memcpy must not be
  // given even for a length of zero.
  explicit exact(const std::string &s) : p(static_cast<char *>(malloc(s.size() ? s.size() : 1))) {
    memcpy(p, s.data(), s.size());
  }
  ~exact() { free(p); }
  // Copying is ruled out because two objects holding the same pointer would both free it.
  exact(const exact &) = delete;
  exact &operator=(const exact &) = delete;
  // There is no terminator and no stored length, so callers pass the length along with the
  // pointer.
  char *p;
};

std::string resolve(const char *base, const char *ref) {
  std::vector<char> out(strlen(base) + strlen(ref) + 8);
  if (ordlp_resolve(base, ref, out.data(), out.size()) != 0) return "<fail>";
  return out.data();
}

// One reference and its expected result; the test supplies the same base for the whole table.
struct rcase {
  const char *ref;
  const char *want;
};

// Every normal and abnormal example of RFC 3986 section 5.4.
const rcase k_rfc[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // Abnormal examples.
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

// The base's last segment "d;p" is dropped before a relative path is joined, so "g;x=1/../y"
// becomes /b/c/g;x=1/../y and then /b/c/y. Dot segments are removed from the path alone; those
// behind a '?' or '#' stay. A reference with a scheme stands by itself, so "http:g" is returned
// unchanged.
TEST(Resolve, Rfc3986Examples) {
  for (const rcase &c : k_rfc) EXPECT_EQ(resolve("http://a/b/c/d;p?q", c.ref), c.want) << c.ref;
}

// A base with a host but no path gets a slash before the joined name. An empty reference keeps the
// base's query but drops its fragment, surplus ".." segments stop at the root, and a base without
// a scheme is refused.
TEST(Resolve, OtherBasesAndReferences) {
  const struct {
    const char *base, *ref, *want;
  } cases[] = {
      // The base's own path also loses its dot segments.
      {"http://h/a/./b/../c?x", "?q", "http://h/a/c?q"},
      {"http://h/dir/", "a%20b/", "http://h/dir/a%20b/"},
      {"http://h", "x", "http://h/x"},
      {"http://h/p?q#f", "#g", "http://h/p?q#g"},
      {"http://h/p?q#f", "", "http://h/p?q"},
      {"http://h/a/b", "https://o/x/../y?z#w", "https://o/y?z#w"},
      {"http://h/a/b", "//o", "http://o"},
      {"http://h/a/b", "/x/./y/..", "http://h/x/"},
      {"http://h/a/b", "../../../..", "http://h/"},
      {"h/x", "y", "<fail>"},
  };
  for (const auto &c : cases) EXPECT_EQ(resolve(c.base, c.ref), c.want) << c.base << " " << c.ref;
}

TEST(Resolve, RefusesMissingArgumentsAndShortOutput) {
  // Filled beforehand, so that the check below shows a failed call leaving an empty string and not
  // old or partial output.
  char out[12] = "junk";
  EXPECT_EQ(ordlp_resolve("http://h/a", "bcd", out, sizeof out), -1);  // needs 13 bytes
  EXPECT_STREQ(out, "");
  char big[13];
  EXPECT_EQ(ordlp_resolve("http://h/a", "bcd", big, sizeof big), 0);
  EXPECT_STREQ(big, "http://h/bcd");
  EXPECT_EQ(ordlp_resolve(nullptr, "x", big, sizeof big), -1);
  // The previous result was still in the buffer, so a missing argument clears the output as well.
  EXPECT_STREQ(big, "");
  EXPECT_EQ(ordlp_resolve("http://h/", nullptr, big, sizeof big), -1);
  // With a null buffer or a size of 0 there is no place for even a terminator, and the call has to
  // fail without writing.
  EXPECT_EQ(ordlp_resolve("http://h/", "x", nullptr, 10), -1);
  EXPECT_EQ(ordlp_resolve("http://h/", "x", big, 0), -1);
}

TEST(Resolve, LongInputsUseTheHeap) {
  std::string seg(3000, 'a');
  std::string base = "http://h/" + seg + "/x";
  std::string want = "http://h/" + seg + "/y";
  // The result has 3011 characters and the buffer 3012 bytes, so it fits exactly with its
  // terminator.
  std::vector<char> out(want.size() + 1);  // too small to work in place
  ASSERT_EQ(ordlp_resolve(base.c_str(), "y", out.data(), out.size()), 0);
  EXPECT_EQ(std::string(out.data()), want);
}

// The refused cases are overlong forms (C0 80, E0 80 80), a surrogate (ED A0 80), a value above
// U+10FFFF (F4 90 80 80), a five-byte form, a stray continuation byte and sequences cut short.
TEST(Utf8, WellFormedOnly) {
  const struct {
    const char *bytes;
    int ok;
  } cases[] = {
      {"", 1},
      {"\xC3\xA9", 1},
      {"\xF4\x8F\xBF\xBF", 1},
      {"a\xE2\x82\xAC", 1},
      {"\xC0\x80", 0},
      {"\xE0\x80\x80", 0},
      {"\xED\xA0\x80", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\x80", 0},
      {"\xC3", 0},
      {"\xC3(", 0},
      {"\xF0\x9F\x98", 0},
  };
  for (const auto &c : cases) {
    // The copy leaves out the literal's terminator, so a check that looks for the byte missing
    // after a lone C3 reads outside the block.
    exact e(c.bytes);
    EXPECT_EQ(ordlp_utf8_valid(e.p, strlen(c.bytes)), c.ok) << c.bytes;
  }
}

struct decoded {
  std::string text;
  int bad;
};

decoded html(const std::string &s) {
  exact e(s);
  // Neither 0 nor 1, so a decoder that leaves the flag unset fails the comparison in either case.
  int bad = -1;
  char *d = ordlp_html_decode(e.p, s.size(), &bad);
  // The decoder returns a heap string that the caller frees, so its text is copied out first.
  decoded r{d ? d : "<null>", bad};
  free(d);
  return r;
}

// The flag is set when a well-formed reference names no valid character: zero, a lone surrogate or
// a value above 0x10FFFF, each replaced by U+FFFD. Malformed or unknown references stay as text
// and leave it at 0. Eight digits are still read as a number, while the nine of "&#123456789;" are
// not. A surrogate pair is joined: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
TEST(HtmlDecode, References) {
  const struct {
    const char *in, *out;
    int bad;
  } cases[] = {
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'", 0},
      {"&nbsp;", "\xC2\xA0", 0},
      {"&AMP; &amp &; &unknown; &", "&AMP; &amp &; &unknown; &", 0},
      {"&#65;&#x41;&#X41;&#00000065;", "AAAA", 0},
      {"&#x1F600;", "\xF0\x9F\x98\x80", 0},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80", 0},
      {"&#xD83D;x", "\xEF\xBF\xBDx", 1},
      {"&#xD83D;&#65;",
       "\xEF\xBF\xBD"
       "A",
       1},
      {"&#xDE00;", "\xEF\xBF\xBD", 1},
      {"&#0;", "\xEF\xBF\xBD", 1},
      {"&#x110000;", "\xEF\xBF\xBD", 1},
      {"&#xFFFFFFFF;", "\xEF\xBF\xBD", 1},
      {"&#123456789;", "&#123456789;", 0},
      {"&#x;&#;&#65", "&#x;&#;&#65", 0},
      {"", "", 0},
  };
  for (const auto &c : cases) {
    decoded d = html(c.in);
    EXPECT_EQ(d.text, c.out) << c.in;
    EXPECT_EQ(d.bad, c.bad) << c.in;
  }
  EXPECT_EQ(ordlp_html_decode(nullptr, 3, nullptr), nullptr);
  // The flag pointer is optional; null means that the caller does not ask for it.
  char *d = ordlp_html_decode("&lt;x", 5, nullptr);
  EXPECT_STREQ(d, "<x");
  free(d);
}

TEST(PctDecode, EscapesAndEmbeddedZero) {
  // The eleven bytes end in a cut escape, so looking for its second digit would read past the
  // block. Invalid escapes are copied through unchanged.
  exact e("%41%4a%zz%4");
  char *d = ordlp_pct_decode(e.p, 11);
  EXPECT_STREQ(d, "AJ%zz%4");
  free(d);
  d = ordlp_pct_decode("a%00b+", 6);
  ASSERT_NE(d, nullptr);
  // The decoded zero hides the rest from string functions, so four bytes are compared by length.
  // The plus sign is not turned into a space.
  EXPECT_EQ(std::string(d, 4), std::string("a\0b+", 4));
  free(d);
  EXPECT_EQ(ordlp_pct_decode(nullptr, 0), nullptr);
}

// The result code is 1 for a direct child, 0 for a URL that is not one, and -1 for a child whose
// decoded name is refused.
struct child {
  int rc;
  std::string name;
  int is_dir;
};

child kid(const char *dir, const char *url) {
  // An invalid non-null pointer: ordlp_child_name has to overwrite it on each outcome, with null
  // or a heap string, or the copy and the free below would use it.
  char *name = reinterpret_cast<char *>(1);
  int is_dir = -1;
  int rc = ordlp_child_name(dir, url, &name, &is_dir);
  child c{rc, name ? name : "<null>", is_dir};
  free(name);
  return c;
}

// What follows the directory's last slash is ignored, so index.html stands for its folder. Scheme
// and host compare without case and paths with it, after decoding, so "a%20b" equals "a b". The
// port is compared as written: ":80" does not match a missing one. Names are checked after
// decoding too, so "%2F" and "%2e%2e" give -1.
TEST(ChildName, DirectChildrenOnly) {
  const struct {
    const char *dir, *url;
    int rc;
    const char *name;
    int is_dir;
  } cases[] = {
      {"http://h/a/b/", "http://h/a/b/c.txt", 1, "c.txt", 0},
      {"http://h/a/b/", "http://h/a/b/sub/", 1, "sub", 1},
      {"http://h/a/b/index.html", "http://h/a/b/c", 1, "c", 0},
      {"http://h", "http://h/top", 1, "top", 0},
      {"HTTP://H/a/", "http://h/a/x", 1, "x", 0},
      {"http://h/a%20b/", "http://h/a b/x", 1, "x", 0},
      {"http://h/a/", "http://h/a/%C3%A9", 1, "\xC3\xA9", 0},
      {"http://h/a/", "http://h/a/x%20y/", 1, "x y", 1},
      {"http://h/a/b/", "http://h/a/b/c/d", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/b/", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/c/x", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/b/x?y", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/b/x#y", 0, "<null>", 0},
      {"http://h/a/b/", "http://h/a/b//", 0, "<null>", 0},
      {"http://h/", "http://h/", 0, "<null>", 0},
      {"http://h/A/", "http://h/a/x", 0, "<null>", 0},
      {"http://h/a/", "http://h:80/a/x", 0, "<null>", 0},
      {"http://h/a/", "https://h/a/x", 0, "<null>", 0},
      {"http://h/a/", "/a/x", 0, "<null>", 0},
      {"http://h/a/", "http://h/a/%2F", -1, "<null>", 0},
      {"http://h/a/", "http://h/a/%FF", -1, "<null>", 0},
      {"http://h/a/", "http://h/a/x%00", -1, "<null>", 0},
      {"http://h/a/", "http://h/a/%2e%2e", -1, "<null>", 0},
  };
  for (const auto &c : cases) {
    child k = kid(c.dir, c.url);
    EXPECT_EQ(k.rc, c.rc) << c.dir << " " << c.url;
    EXPECT_EQ(k.name, c.name) << c.dir << " " << c.url;
    EXPECT_EQ(k.is_dir, c.is_dir) << c.dir << " " << c.url;
  }
}

TEST(ChildName, MissingArguments) {
  char *name = nullptr;
  // Neither 0 nor 1, to show that the flag is reset even when the directory is missing.
  int is_dir = 7;
  EXPECT_EQ(ordlp_child_name(nullptr, "http://h/x", &name, &is_dir), 0);
  EXPECT_EQ(is_dir, 0);
  EXPECT_EQ(ordlp_child_name("http://h/", "http://h/x", nullptr, &is_dir), 0);
  name = reinterpret_cast<char *>(1);
  EXPECT_EQ(ordlp_child_name("http://h/", "http://h/x", &name, nullptr), 0);
  // The name is set to null although the call was refused for its missing flag pointer, so a
  // caller may free it in any case.
  EXPECT_EQ(name, nullptr);
}

}  // namespace
