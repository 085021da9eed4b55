// SPDX-License-Identifier: MIT
// The text pool's blocks.
#include "text/text_pool.h"

#include <stdlib.h>

#include "text/text_buf.h"
#include "text/text_spare.h"

// A block's header; its bytes follow it.
struct orlac_pool_block {
  orlac_pool_block *next;
  size_t cap;
};

// Blocks (with their header) double from the first size up to the last, so
// that a small listing takes little and a large one few blocks; as powers of
// two, their sizes are those of other large blocks a spare one may come from.
static const size_t k_first_block = 16384, k_last_block = 4194304;

char *orlac_pool_grow(orlac_pool *p, size_t n) {
  const size_t head = sizeof(orlac_pool_block);
  size_t size = p->head ? (head + p->head->cap) * 2 : k_first_block;
  if (size > k_last_block) size = k_last_block;
  if (n > static_cast<size_t>(-1) - head) return nullptr;
  if (size < head + n) size = head + n;
  size_t got;
  orlac_pool_block *b = static_cast<orlac_pool_block *>(text_spare_take_near(size, &got));
  if (b)
    size = got;
  else if (!(b = static_cast<orlac_pool_block *>(malloc(size))))
    return nullptr;
  size_t cap = size - head;
  b->next = p->head;
  b->cap = cap;
  p->head = b;
  char *r = reinterpret_cast<char *>(b + 1);
  p->at = r + n;
  p->room = cap - n;
  return r;
}

size_t orlac_pool_bytes(const orlac_pool *p) {
  size_t n = 0;
  for (const orlac_pool_block *b = p->head; b; b = b->next) n += sizeof *b + b->cap;
  return n;
}

void orlac_pool_free(orlac_pool *p) {
  for (orlac_pool_block *b = p->head; b;) {
    orlac_pool_block *next = b->next;
    text_spare_give(b, sizeof(orlac_pool_block) + b->cap);
    b = next;
  }
  memset(p, 0, sizeof *p);
}
