// SPDX-License-Identifier: MIT
// The growable text buffer's slow paths.
#include "text/text_buf.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "text/text_rules.h"

// Sizes the buffer's block and builds the less frequent appends on top of it. Room is secured
// before a byte is written, and the record changes only after realloc succeeds, so a failed call
// leaves text, length and capacity as they were.
int orlac_buf_grow(orlac_buf *b, size_t len, size_t first) {
  if (len > SIZE_MAX - b->n - 1) return -1;
  size_t needed = b->n + len + 1;
  if (needed <= b->cap) return 0;
  size_t cap = b->cap ? b->cap : first;
  // With n 100, len 200 and cap 128, needed is 301 and cap goes 256, then 512.
  while (cap < needed) {
    if (cap > SIZE_MAX / 2) return -1;
    cap *= 2;
  }
  // A separate pointer keeps the old block reachable when realloc fails; a null b->p makes this a
  // plain allocation.
  char *p = static_cast<char *>(realloc(b->p, cap));
  if (!p) return -1;
  b->p = p;
  b->cap = cap;
  return 0;
}

int orlac_buf_reserve_exact(orlac_buf *b, size_t len) {
  if (len > SIZE_MAX - b->n - 1) return -1;
  size_t needed = b->n + len + 1;
  if (needed <= b->cap) return 0;
  char *p = static_cast<char *>(realloc(b->p, needed));
  if (!p) return -1;
  b->p = p;
  // This may not be a power of two; later growth doubles from it all the same.
  b->cap = needed;
  return 0;
}

int orlac_buf_adds(orlac_buf *b, const char *s) { return orlac_buf_add(b, s, strlen(s)); }

int orlac_buf_addf(orlac_buf *b, const char *fmt, ...) {
  char area[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(area, sizeof area, fmt, ap);
  va_end(ap);
  // vsnprintf returns the untruncated length, so 256 means the last byte was cut off.
  if (n < 0 || n >= static_cast<int>(sizeof area)) return -1;
  return orlac_buf_add(b, area, static_cast<size_t>(n));
}

void orlac_buf_free(orlac_buf *b) {
  free(b->p);
  b->p = nullptr;
  b->n = 0;
  b->cap = 0;
}

char *orlac_strdup(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char *d = static_cast<char *>(malloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

char *orlac_concat(const char *a, const char *b) {
  size_t an = a ? strlen(a) : 0, bn = b ? strlen(b) : 0;
  char *s = static_cast<char *>(malloc(an + bn + 1));
  if (!s) return nullptr;
  if (an) memcpy(s, a, an);
  if (bn) memcpy(s + an, b, bn);
  s[an + bn] = 0;
  return s;
}

int orlac_buf_add_pct(orlac_buf *b, const char *s, size_t n) {
  if (orlac_buf_reserve(b, text_pct_encoded_len(s, n)) != 0) return -1;
  // The encoder returns the end of what it wrote, which gives the new length.
  b->n = static_cast<size_t>(text_pct_encode(b->p + b->n, s, n) - b->p);
  b->p[b->n] = 0;
  return 0;
}
