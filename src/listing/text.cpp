// SPDX-License-Identifier: MIT
// Decoding for the parser: HTML character references, and the parser's
// forms of the shared UTF-8 and percent-decoding rules.
#include "listing/parse_internal.h"

int ordlp_utf8_valid(const char *str, size_t n) { return text_utf8_valid(str, n); }

// The named character references understood, tried in this order.
struct ent {
  const char *name;
  size_t n;
  uint32_t cp;
};
static const ent k_ent[] = {{"amp", 3, 0x26},  {"lt", 2, 0x3C},   {"gt", 2, 0x3E},
                            {"quot", 4, 0x22}, {"apos", 4, 0x27}, {"nbsp", 4, 0xA0}};

// Reads "&#NNN;" or "&#xHHH;" (1 to 8 digits, value capped at 2^31-1).
static size_t num_ref(const char *s, size_t n, uint32_t *cp) {
  bool hex = s[2] == 'x' || s[2] == 'X';
  size_t start = hex ? 3 : 2, i = start;
  uint64_t v = 0;
  while (i < n && i - start < 8) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d = hex ? text_hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    i++;
  }
  if (i == start || i >= n || s[i] != ';') return 0;
  *cp = v > 2147483647u ? 2147483647u : static_cast<uint32_t>(v);
  return i + 1;
}

// Reads one character reference at s[0] == '&' with n bytes available.
// Returns its length ("&" and ";" included) with the value in *cp, or 0.
static size_t one_ref(const char *s, size_t n, uint32_t *cp) {
  if (n < 3) return 0;
  if (s[1] == '#') return num_ref(s, n, cp);
  for (const ent &e : k_ent) {
    if (n >= e.n + 2 && memcmp(s + 1, e.name, e.n) == 0 && s[1 + e.n] == ';') {
      *cp = e.cp;
      return e.n + 2;
    }
  }
  return 0;
}

// Appends a code point as UTF-8.
static int put_cp(sbuf *b, uint32_t cp) {
  char u[4];
  size_t n;
  if (cp < 0x80) {
    u[0] = static_cast<char>(cp), n = 1;
  } else if (cp < 0x800) {
    u[0] = static_cast<char>(0xC0 | (cp >> 6)), n = 2;
  } else if (cp < 0x10000) {
    u[0] = static_cast<char>(0xE0 | (cp >> 12)), n = 3;
  } else {
    u[0] = static_cast<char>(0xF0 | (cp >> 18)), n = 4;
  }
  for (size_t k = 1; k < n; k++)
    u[k] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
  return sb_add(b, u, n);
}

// The value a decoded reference stands for, pairing a high surrogate with
// a low one that follows at once. Unusable values give U+FFFD and set *bad.
static uint32_t ref_value(uint32_t cp, const char *s, size_t n, size_t *i, int *bad) {
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t lo = 0;
    size_t len = (*i < n && s[*i] == '&') ? one_ref(s + *i, n - *i, &lo) : 0;
    if (len && lo >= 0xDC00 && lo <= 0xDFFF) {
      *i += len;
      return 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    *bad = 1;
    return 0xFFFD;
  }
  if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0 || cp > 0x10FFFF) {
    *bad = 1;
    return 0xFFFD;
  }
  return cp;
}

// Appends s[0..n) with its character references decoded.
static int html_decode_into(sbuf *b, const char *s, size_t n, int *bad) {
  size_t i = 0;
  while (i < n) {
    const void *amp = memchr(s + i, '&', n - i);
    size_t stop = amp ? static_cast<size_t>(static_cast<const char *>(amp) - s) : n;
    if (sb_add(b, s + i, stop - i) != 0) return -1;
    i = stop;
    if (i >= n) break;
    uint32_t cp = 0;
    size_t len = one_ref(s + i, n - i, &cp);
    if (len == 0) {
      if (sb_addc(b, '&') != 0) return -1;
      i++;
      continue;
    }
    i += len;
    if (put_cp(b, ref_value(cp, s, n, &i, bad)) != 0) return -1;
  }
  return 0;
}

char *ordlp_html_decode(const char *s, size_t n, int *bad) {
  int own = 0;
  if (!bad) bad = &own;
  *bad = 0;
  if (!s) return nullptr;
  sbuf b = {nullptr, 0, 0};
  if (sb_add(&b, "", 0) != 0 || html_decode_into(&b, s, n, bad) != 0) {
    sb_free(&b);
    return nullptr;
  }
  return orlac_buf_take(&b);
}

char *pct_decode_n(const char *s, size_t n, size_t *outn) {
  if (n == SIZE_MAX) return nullptr;
  char *d = static_cast<char *>(malloc(n + 1));
  if (!d) return nullptr;
  size_t o = text_pct_decode(d, s, n);
  d[o] = 0;
  if (outn) *outn = o;
  return d;
}

char *ordlp_pct_decode(const char *s, size_t n) {
  return s ? pct_decode_n(s, n, nullptr) : nullptr;
}
