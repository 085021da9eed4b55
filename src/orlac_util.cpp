// Text buffer, JSON string output, server address rules and identifiers.
#include <stdio.h>
#include <string.h>

#include "listing_parse.h"
#include "orlac_internal.h"

// ---------------------------------------------------------------------------
// Growable buffer.

// Makes room for `len` more bytes and the terminator; -1 leaves `b` untouched.
static int grow(orlac_buf *b, size_t len) {
  if (len > SIZE_MAX - b->n - 1) return -1;
  size_t needed = b->n + len + 1;
  if (needed <= b->cap) return 0;
  size_t cap = b->cap ? b->cap : 128;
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

int orlac_buf_add(orlac_buf *b, const void *s, size_t n) {
  if (grow(b, n) != 0) return -1;
  if (n) memcpy(b->p + b->n, s, n);
  b->n += n;
  b->p[b->n] = 0;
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

int orlac_buf_json_str(orlac_buf *b, const char *s) {
  static const char hex[] = "0123456789abcdef";
  if (orlac_buf_add(b, "\"", 1) != 0) return -1;
  const char *run = s;
  for (const char *q = s;; q++) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    if (q > run && orlac_buf_add(b, run, static_cast<size_t>(q - run)) != 0) return -1;
    if (c == 0) break;
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    size_t en = 2;
    switch (c) {
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\r': esc[1] = 'r'; break;
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      default:
        memcpy(esc + 1, "u00", 3);
        esc[4] = hex[c >> 4];
        esc[5] = hex[c & 15];
        en = 6;
    }
    if (orlac_buf_add(b, esc, en) != 0) return -1;
    run = q + 1;
  }
  return orlac_buf_add(b, "\"", 1);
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

// ---------------------------------------------------------------------------
// Server address and URL rules.
// @@ADDRESS@@

// ---------------------------------------------------------------------------
// Identifiers, hashes and versions.
// @@IDS@@
