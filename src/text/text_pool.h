// SPDX-License-Identifier: MIT
// A pool of texts released at once: the names of one listing are copied into
// a few large blocks instead of one allocation each.
#ifndef TEXT_POOL_H
#define TEXT_POOL_H

#include <stddef.h>
#include <string.h>

#include "text/text_rules.h"

struct orlac_pool_block;

// A zeroed record is an empty pool that owns nothing. Texts handed out stay
// where they are until orlac_pool_free.
struct orlac_pool {
  orlac_pool_block *head;  // the block being filled; earlier blocks follow it
  char *at;                // the free room of the head block
  size_t room;
};

// Room for n bytes that stays put, in a new block when the head block is full.
// Null when memory ran out (the pool is then as it was).
char *orlac_pool_grow(orlac_pool *p, size_t n);

static inline char *orlac_pool_alloc(orlac_pool *p, size_t n) {
  if (n > p->room) return orlac_pool_grow(p, n);
  char *r = p->at;
  p->at += n;
  p->room -= n;
  return r;
}

// Where the next n bytes of the pool go when they fit in the head block, or
// null: a text may be written there and then kept with orlac_pool_alloc,
// which hands out that same room.
static inline char *orlac_pool_room(const orlac_pool *p, size_t n) {
  return n <= p->room ? p->at : nullptr;
}

// A copy of the n bytes at s and a terminator, or null when memory ran out.
static inline char *orlac_pool_copy(orlac_pool *p, const char *s, size_t n) {
  char *d = n < static_cast<size_t>(-1) ? orlac_pool_alloc(p, n + 1) : nullptr;
  if (!d) return nullptr;
  text_put_short(d, s, n)[0] = 0;
  return d;
}

// Frees every block and zeroes the record.
void orlac_pool_free(orlac_pool *p);

// The bytes the pool's blocks take.
size_t orlac_pool_bytes(const orlac_pool *p);

#endif  // TEXT_POOL_H
