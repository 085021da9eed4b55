// SPDX-License-Identifier: MIT
// The one growable text buffer of the library. It depends on nothing of the
// library and may be used from every part of it.
#ifndef TEXT_BUF_H
#define TEXT_BUF_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A malloc'd text that grows by doubling. After every successful append `p`
// holds a NUL-terminated text of `n` bytes in a block of `cap` bytes; a zeroed
// record is empty and owns nothing. A failed append leaves the record as it
// was. Release with orlac_buf_free, or hand the block out with orlac_buf_take.
struct orlac_buf {
  char *p;
  size_t n;
  size_t cap;
};

// The first block of a buffer that did not pass its own (the parser's small
// cell texts pass 64).
enum { ORLAC_BUF_FIRST = 128 };

// Makes room for len more bytes and the terminator: the first block is
// `first` bytes (a power of two), doubled until it fits. 0, or -1 leaving b
// untouched (no memory, or the size would overflow).
[[nodiscard]] int orlac_buf_grow(orlac_buf *b, size_t len, size_t first);

// Appends n bytes (s may be null when n is 0). 0, or -1 leaving b as it was.
[[nodiscard]] static inline int orlac_buf_add_from(orlac_buf *b, const void *s, size_t n,
                                                   size_t first) {
  if (n >= b->cap - b->n) {  // also a zeroed record, whose cap is 0
    if (orlac_buf_grow(b, n, first) != 0) return -1;
  }
  if (n) memcpy(b->p + b->n, s, n);
  b->n += n;
  b->p[b->n] = 0;
  return 0;
}

[[nodiscard]] static inline int orlac_buf_add(orlac_buf *b, const void *s, size_t n) {
  return orlac_buf_add_from(b, s, n, ORLAC_BUF_FIRST);
}

// Appends one byte.
[[nodiscard]] static inline int orlac_buf_addc(orlac_buf *b, char c) {
  return orlac_buf_add(b, &c, 1);
}

// Appends as many of the n bytes as keep the text within lim bytes; sets
// *over (when given) when some had to be dropped. 0, or -1 when memory ran
// out.
[[nodiscard]] static inline int orlac_buf_add_lim(orlac_buf *b, const void *s, size_t n, size_t lim,
                                                  int *over, size_t first) {
  size_t room = b->n < lim ? lim - b->n : 0;
  if (n > room) {
    n = room;
    if (over) *over = 1;
  }
  return orlac_buf_add_from(b, s, n, first);
}

// Empties the text and keeps the block (a block-less record stays so).
static inline void orlac_buf_clear(orlac_buf *b) {
  b->n = 0;
  if (b->p) b->p[0] = 0;
}

// Hands out the block (null when the record has none) and leaves b empty;
// the caller frees it.
static inline char *orlac_buf_take(orlac_buf *b) {
  char *p = b->p;
  b->p = nullptr;
  b->n = 0;
  b->cap = 0;
  return p;
}

// Frees the block and zeroes the record.
void orlac_buf_free(orlac_buf *b);

// Appends a terminated text.
[[nodiscard]] int orlac_buf_adds(orlac_buf *b, const char *s);
// Appends a formatted text of at most 255 bytes; -1 for a longer one too.
[[nodiscard]] int orlac_buf_addf(orlac_buf *b, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Makes room for len more bytes and the terminator by the growth rule, so
// that writers can fill the block directly. 0, or -1 leaving b untouched.
[[nodiscard]] static inline int orlac_buf_reserve(orlac_buf *b, size_t len) {
  return orlac_buf_grow(b, len, ORLAC_BUF_FIRST);
}

// Makes room for exactly len more bytes and the terminator when the block is
// smaller: for a text whose whole length is known. 0, or -1 leaving b
// untouched.
[[nodiscard]] int orlac_buf_reserve_exact(orlac_buf *b, size_t len);

// Appends the n bytes at s percent-encoded as tarnel_percent_encode does
// (text_pct_encode). 0, or -1 leaving b as it was.
[[nodiscard]] int orlac_buf_add_pct(orlac_buf *b, const char *s, size_t n);

// A malloc'd copy of s, or null for a null s or no memory.
char *orlac_strdup(const char *s);
// A malloc'd text a followed by b (null texts count as empty), or null when
// memory ran out.
char *orlac_concat(const char *a, const char *b);

#endif  // TEXT_BUF_H
