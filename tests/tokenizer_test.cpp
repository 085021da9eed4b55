// SPDX-License-Identifier: MIT
// Tokenizer and attribute lookups of the listing parser, over inputs copied
// into heap blocks of exactly their size so that any over-read is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "listing/parse_internal.h"

namespace {

// A copy of a text in a heap block of exactly its size (no terminator).
struct exact_block {
  // An empty text still gets a block, of one byte, so begin() and end() are the same non-null
  // pointer and the copy is skipped.
  explicit exact_block(const std::string &s) : n(s.size()), p(new char[s.size() ? s.size() : 1]) {
    if (n) memcpy(p.get(), s.data(), n);
  }
  // The size comes from the string and not from a terminator, so zero bytes inside the text count.
  size_t n;
  // Tokens and attribute values point into this block, so the exact_block has to outlive whatever
  // was lexed from it.
  std::unique_ptr<char[]> p;
  const char *begin() const { return p.get(); }
  const char *end() const { return p.get() + n; }
};

// An end token carries null pointers, and building a std::string from null with a length is
// undefined, so null becomes the empty string. A null span and an empty one therefore look alike
// in rendered output.
std::string span(const char *s, size_t n) { return s ? std::string(s, n) : std::string(); }

// Renders the token stream: text as T(..), open tags as O(name|area), close
// tags as C(name|area).
std::string render(const std::string &page) {
  exact_block b(page);
  // The lexer is a cursor and an end pointer over the block. It gets no terminator to stop at, so
  // the end pointer is its sole limit.
  lexer lx = {b.begin(), b.end()};
  std::string out;
  // The cap turns a lexer that stops moving forward into a test failure instead of a hang. The
  // pages rendered here give far fewer than 1000 tokens.
  for (int guard = 0; guard < 1000; guard++) {
    // The token is left uninitialized, so next_tok has to set each field that is read below,
    // including the area length of a text token.
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) {
      EXPECT_EQ(t.n, 0u);
      EXPECT_EQ(t.an, 0u);
      // The cursor must stand exactly at the end, also when the page closes with something that
      // yields no token, such as an unclosed comment.
      EXPECT_EQ(lx.p, b.end());
      return out;
    }
    if (t.type == T_TEXT) {
      EXPECT_EQ(t.an, 0u);
      out += "T(" + span(t.s, t.n) + ")";
    } else {
      // The name keeps the case of the page, and the area is whatever stands between the name and
      // the closing '>', with its leading space or slash: "<br/>" renders as "O(br|/)".
      out += (t.type == T_OPEN ? "O(" : "C(") + span(t.s, t.n) + "|" + span(t.a, t.an) + ")";
    }
  }
  ADD_FAILURE() << "token stream does not end";
  return out;
}

// The page is a C string, so a case in this table cannot hold a zero byte;
// NulBytesInsideTextAndTags covers those with an explicit length.
struct tok_case {
  const char *page;
  const char *tokens;
};

// Comments, declarations and the content of script and style elements give no token, and neither
// does the end tag of such an element. A '<' that starts nothing is a text token of one byte, and
// lexing resumes right behind it: "</ >" gives "<" and then "/ >". The search for a comment's end
// starts after "<!--", so in "a<!-->b-->c" the first '>' closes nothing and the b is swallowed. A
// tag cut off by the end of the page is still returned, with the area it has so far.
const tok_case k_tok_cases[] = {
    {"", ""},
    {"plain text", "T(plain text)"},
    {"<p>x</p>", "O(p|)T(x)C(p|)"},
    {"<A HREF='x'>", "O(A| HREF='x')"},
    {"<a title=\"1>2\" href=y>z", "O(a| title=\"1>2\" href=y)T(z)"},
    {"<a t='\">' u=\"'>\">", "O(a| t='\">' u=\"'>\")"},
    {"<h1:x-y>", "O(h1:x-y|)"},
    {"<br/>", "O(br|/)"},
    // comments
    {"a<!---->b", "T(a)T(b)"},
    {"a<!-->b-->c", "T(a)T(c)"},
    {"a<!-- <b> -- > -->c", "T(a)T(c)"},
    {"a<!-- never closed <b>", "T(a)"},
    {"<!--", ""},
    {"<!-", ""},
    // declarations and processing instructions
    {"<!DOCTYPE html>x", "T(x)"},
    {"<?xml version=\"1.0\"?>x", "T(x)"},
    {"<!DOCTYPE html", ""},
    {"<?", ""},
    {"<!>x", "T(x)"},
    // stray '<'
    {"a < b", "T(a )T(<)T( b)"},
    {"</ >", "T(<)T(/ >)"},
    {"<", "T(<)"},
    {"</", "T(<)T(/)"},
    {"<<a>", "T(<)O(a|)"},
    {"<1a>", "T(<)T(1a>)"},
    {"x<", "T(x)T(<)"},
    // truncated tags
    {"<a href=\"x", "O(a| href=\"x)"},
    {"<a", "O(a|)"},
    {"</a", "C(a|)"},
    {"<a href='x>y<b>", "O(a| href='x>y<b>)"},
    // raw text elements
    {"<script>if (a<b) x=\"</div>\";</script><a href=\"k\">", "O(script|)O(a| href=\"k\")"},
    {"<STYLE>p>a{}</Style >x", "O(STYLE|)T(x)"},
    {"<script/>hidden</script>x", "O(script|/)T(x)"},
    {"<script>never closed <a>", "O(script|)"},
    {"<script>x</script", "O(script|)"},
    {"<scripts>x", "O(scripts|)T(x)"},
    {"</script>x", "C(script|)T(x)"},
    // tags and runs longer than 16 bytes, their quotes and ends on either side of
    // each 16th byte
    {"<a x=\"12345678901\">y and some more text", "O(a| x=\"12345678901\")T(y and some more text)"},
    {"<a x=\"123456789012\">y and some more text",
     "O(a| x=\"123456789012\")T(y and some more text)"},
    {"<a x='1\"2' y=\"3'4\" z=5678901234567>w", "O(a| x='1\"2' y=\"3'4\" z=5678901234567)T(w)"},
    {"<a title=\"12345678901234>5678\" x='\"' y=\">\">z",
     "O(a| title=\"12345678901234>5678\" x='\"' y=\">\")T(z)"},
    {"<a href=\"0123456789abcdef0123456789abcdef0\">x</a>",
     "O(a| href=\"0123456789abcdef0123456789abcdef0\")T(x)C(a|)"},
    {"<a href=\"0123456789abcdef0123456789", "O(a| href=\"0123456789abcdef0123456789)"},
    {"<a href='0123456789abcdef01234'>x", "O(a| href='0123456789abcdef01234')T(x)"},
    {"0123456789abcdef0123456789abcdef0123456789<b>",
     "T(0123456789abcdef0123456789abcdef0123456789)O(b|)"},
};

TEST(Tokenizer, StreamsOfTokens) {
  for (const tok_case &c : k_tok_cases) EXPECT_EQ(render(c.page), c.tokens) << c.page;
}

TEST(Tokenizer, NulBytesInsideTextAndTags) {
  // The length is spelled out because a C string would stop at the first zero. The zero after the
  // i ends the tag name and becomes the first of the seven area bytes, and the '>' between the
  // quotes does not close the tag.
  std::string page("a\0b<i\0x=\"\0>\">c\0", 15);
  std::string expect = "T(" + std::string("a\0b", 3) + ")O(i|" + std::string("\0x=\"\0>\"", 7) +
                       ")T(" + std::string("c\0", 2) + ")";
  EXPECT_EQ(render(page), expect);
}

// Calling next_tok again after the end is allowed: it keeps returning T_EOF with null pointers and
// never hands out an earlier token's spans.
TEST(Tokenizer, EndOfInputRepeats) {
  exact_block b("<a>");
  lexer lx = {b.begin(), b.end()};
  tok t;
  next_tok(&lx, &t);
  EXPECT_EQ(t.type, T_OPEN);
  for (int i = 0; i < 3; i++) {
    next_tok(&lx, &t);
    EXPECT_EQ(t.type, T_EOF);
    EXPECT_EQ(t.s, nullptr);
    EXPECT_EQ(t.a, nullptr);
  }
}

// The first open tag of a page, for attribute lookups.
struct first_tag {
  // The page is copied into b before the lexer runs, because t will point into that copy and not
  // into the argument.
  explicit first_tag(const std::string &page) : b(page) {
    lexer lx = {b.begin(), b.end()};
    // Stopping at T_EOF as well ends the loop on a page without an open tag. A caller has to check
    // t.type before trusting the token to be a tag.
    do next_tok(&lx, &t);
    while (t.type != T_OPEN && t.type != T_EOF);
  }
  // Kept beside t so that the token's pointers stay valid for as long as the object lives.
  exact_block b;
  tok t;
};

// A null value and an empty one differ: null means that get_attr returns 0, while "" means that
// the attribute is there without a value or with an empty one.
struct attr_case {
  const char *tag;
  const char *name;
  const char *value;  // null: not found
};

// The first attribute of a matching name wins, whatever its case, and text inside another
// attribute's quotes is not taken for a name. An unquoted value runs to white space or the tag's
// end, so "href=x/" keeps its slash. Quotes hide a '>' even in the middle of an unquoted value,
// which is why a'b>c' comes back whole. Character references such as &amp; are left undecoded.
const attr_case k_attr_cases[] = {
    {"<A HREF='x'>", "href", "x"},
    {"<a href = \"p q\">", "href", "p q"},
    {"<a href=x/>", "href", "x/"},
    {"<a href=x>", "HREF", "x"},
    {"<input disabled href=\"z\">", "href", "z"},
    {"<input disabled href=\"z\">", "disabled", ""},
    {"<a title=\"1>2\" href=y>", "href", "y"},
    {"<a title=\"href=no\" href=yes>", "href", "yes"},
    {"<a href=first href=second>", "href", "first"},
    {"<a HREF=\"one\" href=\"two\">", "href", "one"},
    {"<a href=\"x&amp;y\">", "href", "x&amp;y"},
    {"<a href=a=b\"c\" x>", "href", "a=b\"c\""},
    {"<a href=a'b>c' x>", "href", "a'b>c'"},
    {"<a/href=s>", "href", "s"},
    {"<a href=\"unterminated>", "href", "unterminated>"},
    {"<a href=\"x", "href", "x"},
    {"<a href=>", "href", ""},
    {"<a href>", "href", ""},
    {"<a =x href=y>", "href", "y"},
    {"<a x\"y>z\" href=k>", "href", "k"},
    {"<a hreflang=en>", "href", nullptr},
    {"<a data-href=x>", "href", nullptr},
    {"<a>", "href", nullptr},
    {"<a ==== >", "href", nullptr},
};

TEST(Attributes, Lookups) {
  for (const attr_case &c : k_attr_cases) {
    first_tag f(c.tag);
    // An assertion, since a lookup on any other token would say nothing about the attribute.
    ASSERT_EQ(f.t.type, T_OPEN) << c.tag;
    const char *v = nullptr;
    size_t vn = 0;
    int found = get_attr(&f.t, c.name, &v, &vn);
    if (!c.value) {
      EXPECT_EQ(found, 0) << c.tag;
      continue;
    }
    ASSERT_EQ(found, 1) << c.tag;
    EXPECT_EQ(span(v, vn), c.value) << c.tag;
    // v starts out null, so even an empty value, as for a bare href, has to be returned as a
    // position inside the page.
    EXPECT_GE(v, f.b.begin());
    EXPECT_LE(v + vn, f.b.end());
  }
}

// The comparisons ignore case but need the whole word: "td" matches TD and "t" does not. has_class
// splits the value at white space, so "File   other" matches neither of its two words.
TEST(Attributes, TagNameIdAndClassWords) {
  first_tag f("<TD Id=List class=\"  File   other \">");
  EXPECT_TRUE(tag_is(&f.t, "td"));
  EXPECT_FALSE(tag_is(&f.t, "t"));
  EXPECT_EQ(attr_eq(&f.t, "id", "list"), 1);
  EXPECT_EQ(attr_eq(&f.t, "id", "lis"), 0);
  EXPECT_EQ(has_class(&f.t, "file"), 1);
  EXPECT_EQ(has_class(&f.t, "OTHER"), 1);
  EXPECT_EQ(has_class(&f.t, "fil"), 0);
  EXPECT_EQ(has_class(&f.t, "File   other"), 0);

  // An empty class value holds no words, so not even the empty word matches it.
  first_tag empty("<td class=\"\">");
  EXPECT_EQ(has_class(&empty.t, ""), 0);
  first_tag none("<td>");
  EXPECT_EQ(has_class(&none.t, "file"), 0);
  // A missing attribute is not equal to the empty string; attr_eq needs the attribute to be
  // present.
  EXPECT_EQ(attr_eq(&none.t, "id", ""), 0);
}

TEST(Attributes, TextAndEndTokensHaveNone) {
  // The text reads like an attribute, but a lookup must not search a text token's content. Its
  // area is null and empty.
  tok text = {T_TEXT, "href=x", 6, nullptr, 0};
  tok eof = {};
  const char *v;
  size_t vn;
  EXPECT_EQ(get_attr(&text, "href", &v, &vn), 0);
  EXPECT_EQ(get_attr(&eof, "href", &v, &vn), 0);
  EXPECT_EQ(has_class(&eof, "x"), 0);
}

// The first argument is a span with its own length and the last one a terminated string. For
// ci_eqn both lengths must agree; ci_prefix needs a span at least as long as the prefix, so the
// five bytes of "Index" fail against "index of".
TEST(Helpers, CaseInsensitiveSpans) {
  EXPECT_TRUE(ci_eqn("ABC", 3, "abc"));
  EXPECT_FALSE(ci_eqn("ABC", 2, "abc"));
  EXPECT_FALSE(ci_eqn("ABCD", 4, "abc"));
  EXPECT_TRUE(ci_eqn("", 0, ""));
  EXPECT_TRUE(ci_prefix("Index of /x", 11, "index of"));
  EXPECT_FALSE(ci_prefix("Index", 5, "index of"));
  // Only ASCII letters fold: bytes of 128 and above compare as they are.
  EXPECT_FALSE(ci_eqn("\xC3\x89", 2, "\xC3\xA9"));
}

// skip_past returns the position just behind the first match, or the given end when there is none.
// A match that closes the text gives the end too, so the result alone does not tell these cases
// apart.
TEST(Helpers, SkipPast) {
  exact_block b("ab-->cd-->");
  EXPECT_EQ(skip_past(b.begin(), b.end(), "-->"), b.begin() + 5);
  // The search starts inside the first "-->", at its second dash, so it finds the one at offset 7,
  // which ends at 10, the end of the block.
  EXPECT_EQ(skip_past(b.begin() + 3, b.end(), "-->"), b.end());
  EXPECT_EQ(skip_past(b.begin() + 8, b.end(), "-->"), b.end());
  exact_block s("x</SCRIPT");
  EXPECT_EQ(skip_past(s.begin(), s.end(), "</script"), s.end());
  // With the last byte cut off, the pattern no longer fits. The result is the shortened end, and
  // the T behind it must not be read.
  EXPECT_EQ(skip_past(s.begin(), s.end() - 1, "</script"), s.end() - 1);
  exact_block w("aXbxB");
  EXPECT_EQ(skip_past(w.begin(), w.end(), "xb"), w.begin() + 3);
}

// Counts the tokens of a page by kind, checking that each one lies in the page
// and that the stream ends.
struct census {
  size_t text = 0, open = 0, close = 0, text_bytes = 0;
};

census count_tokens(const exact_block &b) {
  census c;
  lexer lx = {b.begin(), b.end()};
  // There is no cap here, so the loop relies on next_tok reaching T_EOF.
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) break;
    // An EXPECT, because the ASSERT macros of GoogleTest return without a value and so cannot be
    // used in a function that returns a census.
    EXPECT_TRUE(t.s >= b.begin() && t.s + t.n <= b.end());
    if (t.type == T_TEXT) {
      c.text++;
      c.text_bytes += t.n;
    }
    if (t.type == T_OPEN) c.open++;
    if (t.type == T_CLOSE) c.close++;
  }
  return c;
}

// Each '<' is followed by another or by the end, so none opens a tag and each becomes a text token
// of its own: 10485760 bytes give 10485760 tokens.
TEST(Pathological, TenMegabytesOfLessThan) {
  exact_block b(std::string(10u << 20, '<'));
  census c = count_tokens(b);
  EXPECT_EQ(c.text, 10u << 20);
  EXPECT_EQ(c.open + c.close, 0u);
}

TEST(Pathological, AMillionTags) {
  std::string page;
  for (int i = 0; i < 1000000; i++) page += "<a href=\"f\">x</a>";
  exact_block b(page);
  census c = count_tokens(b);
  EXPECT_EQ(c.open, 1000000u);
  EXPECT_EQ(c.close, 1000000u);
  EXPECT_EQ(c.text, 1000000u);
}

// If an unclosed opener were searched for to the end of the page and then given up, the next one
// would start the same search again, and a page of a megabyte would take quadratic time.
TEST(Pathological, UnclosedConstructsRepeated) {
  // Each of these, repeated, must end in one forward sweep.
  const char *units[] = {"<!-- ", "<!x ", "<a \"", "<script>", "<a x='", "</", "<!-", "<?"};
  for (const char *u : units) {
    std::string page;
    while (page.size() < (1u << 20)) page += u;
    exact_block b(page);
    census c = count_tokens(b);
    // A token uses up at least one byte, so there cannot be more tokens than bytes. The bound is
    // tight: "</" alone gives two tokens for two bytes.
    EXPECT_LE(c.text + c.open + c.close, page.size()) << u;
  }
}

TEST(Pathological, RandomMarkupStaysInsideThePage) {
  // Pages built from the bytes that steer the tokenizer: every token lies in
  // the page after the previous one, and the lexer always moves forward.
  const std::string pieces[] = {"<",
                                ">",
                                "!",
                                "-",
                                "/",
                                "?",
                                "\"",
                                "'",
                                "=",
                                " ",
                                "a",
                                "script",
                                "style",
                                "</script",
                                "<!--",
                                "-->",
                                std::string(1, '\0')};
  // The seed is fixed and the C++ standard defines the generator's output, so a failing page comes
  // up again in the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; round++) {
    std::string page;
    // From 0 to 39 pieces, so empty pages are among the rounds.
    size_t parts = rng() % 40;
    for (size_t i = 0; i < parts; i++) page += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    exact_block b(page);
    lexer lx = {b.begin(), b.end()};
    const char *last_end = b.begin();
    for (;;) {
      const char *before = lx.p;
      tok t;
      next_tok(&lx, &t);
      ASSERT_LE(lx.p, b.end());
      if (t.type == T_EOF) break;
      // Tested after the T_EOF check, because the call that reports the end may have nothing left
      // to consume.
      ASSERT_GT(lx.p, before) << page;
      ASSERT_GE(t.s, last_end) << page;
      ASSERT_LE(t.s + t.n, lx.p) << page;
      if (t.type != T_TEXT) {
        ASSERT_LE(t.a + t.an, b.end()) << page;
      }
      const char *v;
      size_t vn;
      // A value must lie in its own tag's area, which is stricter than lying in the page.
      if (get_attr(&t, "a", &v, &vn)) {
        ASSERT_TRUE(v >= t.a && v + vn <= t.a + t.an) << page;
      }
      // The result does not matter here; the call is made for the bytes it reads from the
      // exact-size block.
      has_class(&t, "a");
      // A tag reaches to the end of its area, not just of its name, so the next token may not
      // start among its attributes.
      last_end = t.type == T_TEXT ? t.s + t.n : t.a + t.an;
    }
  }
}

}  // namespace
