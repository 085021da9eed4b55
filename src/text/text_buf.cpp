// SPDX-License-Identifier: MIT
// The growable text buffer's slow paths.
#include "text/text_buf.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

int orlac_buf_grow(orlac_buf *b, size_t len, size_t first) {
  if (len > SIZE_MAX - b->n - 1) return -1;
  size_t needed = b->n + len + 1;
  if (needed <= b->cap) return 0;
  size_t cap = b->cap ? b->cap : first;
  while (cap < needed) {
    if (cap > SIZE_MAX / 2) return -1;
    cap *= 2;
  }
  char *p = static_cast<char *>(realloc(b->p, cap));
  if (!p) return -1;
  b->p = p;
  b->cap = cap;
  return 0;
}

int orlac_buf_adds(orlac_buf *b, const char *s) { return orlac_buf_add(b, s, strlen(s)); }

int orlac_buf_addf(orlac_buf *b, const char *fmt, ...) {
  char area[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(area, sizeof area, fmt, ap);
  va_end(ap);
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
