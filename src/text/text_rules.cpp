// SPDX-License-Identifier: MIT
// The shared text rules that are not inline: percent-encoding, UTF-8
// validity and the entry-name rule.
#include "text/text_rules.h"

#include <string.h>

constexpr char text_hex_upper[17] = "0123456789ABCDEF";

static constexpr text_byte_set unreserved_set() {
  text_byte_set t{};
  for (int c = 0; c < 256; c++) t.v[c] = text_is_unreserved(static_cast<unsigned char>(c));
  return t;
}
// Constant-initialised: no code runs to build it.
constexpr text_byte_set text_unreserved = unreserved_set();

static constexpr text_pct_unit_table pct_unit_table() {
  const char *hex = text_hex_upper;
  text_pct_unit_table t{};
  for (int c = 0; c < 256; c++) {
    unsigned char *e = t.v[c];
    if (text_is_unreserved(static_cast<unsigned char>(c))) {
      e[0] = static_cast<unsigned char>(c), e[3] = 1;
    } else {
      e[0] = '%', e[1] = static_cast<unsigned char>(hex[c >> 4]);
      e[2] = static_cast<unsigned char>(hex[c & 15]), e[3] = 3;
    }
  }
  return t;
}
constexpr text_pct_unit_table text_pct_units = pct_unit_table();

size_t text_pct_encoded_len(const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t out = n;
  for (size_t i = 0; i < n; i++) out += text_unreserved.v[u[i]] ? 0 : 2;
  return out;
}

size_t text_pct_decode(char *out, const char *s, size_t n) {
  size_t o = 0;
  for (size_t i = 0; i < n;) out[o++] = static_cast<char>(text_pct_next(s, n, &i));
  return o;
}

int text_utf8_valid(const char *str, size_t n) {
  if (!str) return n == 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(str);
  size_t i = 0;
  while (i < n) {
    uint64_t w;
    if (n - i >= 8 && (memcpy(&w, s + i, 8), (w & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    unsigned c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp, lowest;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, lowest = 0x10000;
    } else {
      return 0;
    }
    if (len > n - i) return 0;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    i += len;
  }
  return 1;
}

// The high bit of every byte of w that is a control byte, "/" or DEL, and
// (bits of the same place) of a byte above 0x7F: whole words at a time.
static inline uint64_t name_word_flags(uint64_t w) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  uint64_t slash = w ^ (ones * '/'), del = w ^ (ones * 0x7F);
  uint64_t ctl = (w - ones * 0x20) & ~w;
  return (ctl | ((slash - ones) & ~slash) | ((del - ones) & ~del)) & high;
}

// The name rule over the words of the n bytes at s; with Tag, text_name_tag's
// steps of the same words beside it, and the tag in *tag when the name is
// acceptable.
template <bool Tag>
static int name_rule(const char *s, size_t n, uint32_t *tag) {
  if (!s || n == 0 || text_is_dot_name(s, n)) return 0;
  const uint64_t high = 0x8080808080808080ull;
  uint64_t bad = 0, any = 0, w = 0, h = text_tag_start(n);
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      memcpy(&w, s + i, 8);
      bad |= name_word_flags(w);
      any |= w;
      if (Tag) h = text_tag_step(h, w);
    }
    memcpy(&w, s + n - 8, 8);
    bad |= name_word_flags(w);
    any |= w;
  } else {
    for (size_t i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      bad |= c < 0x20 || c == '/' || c == 0x7F;
      any |= c;
    }
  }
  if (bad || ((any & high) && !text_utf8_valid(s, n))) return 0;
  if (Tag) *tag = n >= 8 ? text_tag_last(h, w) : text_name_tag(s, n);
  return 1;
}

int text_name_ok(const char *s, size_t n) { return name_rule<false>(s, n, nullptr); }

int text_name_ok_tag(const char *s, size_t n, uint32_t *tag) { return name_rule<true>(s, n, tag); }
