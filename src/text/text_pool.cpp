// SPDX-License-Identifier: MIT
// The text pool's blocks.
#include "text/text_pool.h"

#include <stdlib.h>

#include "text/text_buf.h"

// A block's header; its bytes follow it.
struct orlac_pool_block {
  orlac_pool_block *next;
  size_t cap;
};

// Blocks double from the first size up to the last, so that a small listing
// takes little and a large one few blocks.
static const size_t k_first_block = 16384, k_last_block = 4194304;

char *orlac_pool_grow(orlac_pool *p, size_t n) {
  size_t cap = p->head ? p->head->cap * 2 : k_first_block;
  if (cap > k_last_block) cap = k_last_block;
  if (cap < n) cap = n;
  if (cap > static_cast<size_t>(-1) - sizeof(orlac_pool_block)) return nullptr;
  orlac_pool_block *b = static_cast<orlac_pool_block *>(malloc(sizeof(orlac_pool_block) + cap));
  if (!b) return nullptr;
  orlac_mem_hint_large(b, sizeof(orlac_pool_block) + cap);
  b->next = p->head;
  b->cap = cap;
  p->head = b;
  char *r = reinterpret_cast<char *>(b + 1);
  p->at = r + n;
  p->room = cap - n;
  return r;
}

void orlac_pool_free(orlac_pool *p) {
  for (orlac_pool_block *b = p->head; b;) {
    orlac_pool_block *next = b->next;
    free(b);
    b = next;
  }
  memset(p, 0, sizeof *p);
}
