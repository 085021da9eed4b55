// SPDX-License-Identifier: MIT
// The text rules every part of the library shares: ASCII character classes,
// hexadecimal digits, percent-encoding and -decoding, UTF-8 validity, the
// rule for an acceptable entry name and the FNV-1a hash step. Locale-free,
// allocation-free, and depending on nothing of the library.
#ifndef TEXT_RULES_H
#define TEXT_RULES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// ---------------------------------------------------------------------------
// ASCII character classes.

static constexpr bool text_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static constexpr bool text_is_alpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
static constexpr bool text_is_alnum(unsigned char c) {
  return text_is_digit(c) || text_is_alpha(c);
}
static constexpr bool text_is_hex(unsigned char c) {
  return text_is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// White space of C's isspace in the C locale: tab, line feed, vertical tab,
// form feed, carriage return and space.
static constexpr bool text_is_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == ' ';
}
// White space of HTML: tab, line feed, form feed, carriage return and space
// (no vertical tab).
static constexpr bool text_is_html_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// White space of JSON: space, tab, line feed and carriage return.
static constexpr bool text_is_json_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// A byte a URL carries as it is: ASCII letters, digits and "-._~".
static constexpr bool text_is_unreserved(unsigned char c) {
  return text_is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// A byte a JSON string carries as it is: not a control byte, '"' or '\\'.
static constexpr bool text_is_json_plain(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\';
}
static constexpr unsigned char text_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

// Whether the n bytes at a and at b are equal, ASCII case ignored.
static inline bool text_ci_eq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text_lower(static_cast<unsigned char>(a[i])) !=
        text_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A piece of a text, not copied.
struct text_range {
  const char *s;
  size_t n;
};

// The n bytes at s without the text_is_space bytes at both ends.
static inline text_range text_trim_space(const char *s, size_t n) {
  while (n && text_is_space(static_cast<unsigned char>(*s))) s++, n--;
  while (n && text_is_space(static_cast<unsigned char>(s[n - 1]))) n--;
  return {s, n};
}

// ---------------------------------------------------------------------------
// Hexadecimal digits and percent-encoding.

// Value of a hexadecimal digit (either case), or -1.
static inline constexpr int text_hex_value(unsigned char c) {
  if (text_is_digit(c)) return c - '0';
  unsigned char l = text_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// The upper-case digits a percent-escape is written with.
extern const char text_hex_upper[17];

// Which bytes a percent-encoded text carries as they are: text_is_unreserved
// as a table, .v[c] for byte c.
struct text_byte_set {
  bool v[256];
};
extern const text_byte_set text_unreserved;

// Length of the n bytes at s once percent-encoded: unreserved bytes as they
// are, every other byte as "%XX" with upper-case digits.
size_t text_pct_encoded_len(const char *s, size_t n);

// Writes the n bytes at s percent-encoded at o, which has room for
// text_pct_encoded_len bytes; returns the end of what it wrote (no
// terminator).
static inline char *text_pct_encode(char *o, const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; i++) {
    unsigned c = u[i];
    if (text_unreserved.v[c]) {
      *o++ = static_cast<char>(c);
    } else {
      o[0] = '%', o[1] = text_hex_upper[c >> 4], o[2] = text_hex_upper[c & 15];
      o += 3;
    }
  }
  return o;
}

// Every byte's percent-encoding as text_pct_encode writes it: its bytes,
// and its length (1 or 3) in the fourth.
struct text_pct_unit_table {
  unsigned char v[256][4];
};
extern const text_pct_unit_table text_pct_units;

// text_pct_encode storing four bytes for every byte of s, four bytes of s a
// step, so no branch depends on the bytes: up to 3 bytes past the end of the
// encoding are overwritten as well, which o must have room for.
static inline char *text_pct_encode_wide(char *o, const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s), *e = u + n;
  const text_pct_unit_table &t = text_pct_units;
  for (; e - u >= 4; u += 4) {
    const unsigned char *a = t.v[u[0]], *b = t.v[u[1]], *c = t.v[u[2]], *d = t.v[u[3]];
    memcpy(o, a, 4);
    o += a[3];
    memcpy(o, b, 4);
    o += b[3];
    memcpy(o, c, 4);
    o += c[3];
    memcpy(o, d, 4);
    o += d[3];
  }
  for (; u < e; u++) {
    const unsigned char *a = t.v[*u];
    memcpy(o, a, 4);
    o += a[3];
  }
  return o;
}

// The byte of the possibly percent-escaped text s/n at *i: a "%" and two
// hexadecimal digits that lie inside the text give their value and advance
// *i by 3, any other byte is itself and advances *i by 1. *i < n.
static inline unsigned char text_pct_next(const char *s, size_t n, size_t *i) {
  size_t k = *i;
  int hi, lo;
  if (s[k] == '%' && k + 2 < n &&
      (hi = text_hex_value(static_cast<unsigned char>(s[k + 1]))) >= 0 &&
      (lo = text_hex_value(static_cast<unsigned char>(s[k + 2]))) >= 0) {
    *i = k + 3;
    return static_cast<unsigned char>(hi * 16 + lo);
  }
  *i = k + 1;
  return static_cast<unsigned char>(s[k]);
}

// Percent-decodes the n bytes at s into out, which has room for n bytes
// ("+" stays); returns the decoded length, which may count bytes of value 0.
// No terminator is written. out may be s.
size_t text_pct_decode(char *out, const char *s, size_t n);

// ---------------------------------------------------------------------------
// UTF-8 and names.

// 1 when the n bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF), else 0. The empty text is valid; a null str is
// valid only when n is 0.
int text_utf8_valid(const char *str, size_t n);

// 1 for "." and "..", the names of a folder itself and of its parent.
static constexpr bool text_is_dot_name(const char *s, size_t n) {
  return n && s[0] == '.' && (n == 1 || (n == 2 && s[1] == '.'));
}

// 1 when the n bytes are an acceptable entry name: not empty, not "." or
// "..", no control byte, "/" or DEL, and well-formed UTF-8. Length limits are
// the caller's. A null s is refused.
int text_name_ok(const char *s, size_t n);

// ---------------------------------------------------------------------------
// FNV-1a, 64 bits.

static const uint64_t TEXT_FNV_START = 0xcbf29ce484222325ull;
static const uint64_t TEXT_FNV_PRIME = 0x100000001b3ull;

// The hash state after one more byte.
static inline uint64_t text_fnv_step(uint64_t h, unsigned char c) {
  return (h ^ c) * TEXT_FNV_PRIME;
}

// The hash state after the n bytes at s, starting from h.
static inline uint64_t text_fnv_feed(uint64_t h, const char *s, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; i++) h = text_fnv_step(h, p[i]);
  return h;
}

// The hash of the n bytes at s.
static inline uint64_t text_fnv(const char *s, size_t n) {
  return text_fnv_feed(TEXT_FNV_START, s, n);
}

// The steps of text_name_tag: its start for a text of n bytes, one step per
// eight bytes but the last, and the last step with the final mixing.
static inline uint64_t text_tag_start(size_t n) { return 0x9e3779b97f4a7c15ull ^ n; }
static inline uint64_t text_tag_step(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdull;
  return h ^ h >> 32;
}
static inline uint32_t text_tag_last(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xff51afd7ed558ccdull;
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// A 32-bit hash tag of the n bytes at s for the name table, eight bytes a
// step (the tag never reaches any output). The last step reads the final
// eight bytes, overlapping the one before; shorter texts are read in two
// overlapping halves, so no step copies a piece of unknown length.
static inline uint32_t text_name_tag(const char *s, size_t n) {
  uint64_t h = text_tag_start(n);
  uint64_t w;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      memcpy(&w, s + i, 8);
      h = text_tag_step(h, w);
    }
    memcpy(&w, s + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, z;
    memcpy(&a, s, 4);
    memcpy(&z, s + n - 4, 4);
    w = a | static_cast<uint64_t>(z) << 32;
  } else {
    w = n ? static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[n / 2]) << 8 |
                static_cast<unsigned char>(s[n - 1]) << 16
          : 0;
  }
  return text_tag_last(h, w);
}

// text_name_ok of the n bytes at s, and their text_name_tag in *tag when
// they are acceptable: one pass over the words of the name serves both.
int text_name_ok_tag(const char *s, size_t n, uint32_t *tag);

// Copies n bytes to o and returns the end. Meant for short texts (names,
// pieces of JSON): up to 32 bytes are moved by two overlapping loads and
// stores without a call.
static inline char *text_put_short(char *o, const char *s, size_t n) {
  if (n >= 16 && n <= 32) {
    char a[16], z[16];
    memcpy(a, s, 16);
    memcpy(z, s + n - 16, 16);
    memcpy(o, a, 16);
    memcpy(o + n - 16, z, 16);
  } else if (n >= 8 && n < 16) {
    uint64_t a, z;
    memcpy(&a, s, 8);
    memcpy(&z, s + n - 8, 8);
    memcpy(o, &a, 8);
    memcpy(o + n - 8, &z, 8);
  } else if (n < 8) {
    for (size_t i = 0; i < n; i++) o[i] = s[i];
  } else {
    memcpy(o, s, n);
  }
  return o + n;
}

// Whether none of the eight bytes of x is one a JSON string escapes (a
// control byte, '"' or '\\'): each test below is the exact "some byte is
// less than" check of word-at-a-time string scanning.
static inline bool text_json_word_plain(uint64_t x) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  uint64_t q = x ^ (ones * '"'), bs = x ^ (ones * '\\');
  uint64_t hit = ((x - ones * 0x20) & ~x) | ((q - ones) & ~q) | ((bs - ones) & ~bs);
  return (hit & high) == 0;
}

// Whether none of the n (at least 8) bytes at s is one a JSON string
// escapes, eight at a time, the last eight overlapping the word before.
static inline bool text_json_plain8(const char *s, size_t n) {
  uint64_t x;
  for (size_t i = 0; i + 8 < n; i += 8) {
    memcpy(&x, s + i, 8);
    if (!text_json_word_plain(x)) return false;
  }
  memcpy(&x, s + n - 8, 8);
  return text_json_word_plain(x);
}

// Stores the eight bytes of w at o, its lowest byte first, whatever the
// machine's byte order.
static inline void text_put_word(char *o, uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  memcpy(o, &w, 8);
}

#endif  // TEXT_RULES_H
