// SPDX-License-Identifier: MIT
// Growth of the name table.
#include "text/name_table.h"

#include <stdlib.h>
#include <string.h>

#include "text/text_buf.h"
#include "text/text_spare.h"

// Places every slot of `from` (cap slots) into the zeroed table s of mask + 1
// slots. The slots are read in order, so their new places are written as two
// ascending runs.
static void rehash(name_slot *s, size_t mask, const name_slot *from, size_t cap) {
  for (size_t k = 0; k < cap; k++) {
    if (!from[k].index1) continue;
    size_t i = from[k].tag & mask;
    while (s[i].index1) i = (i + 1) & mask;
    s[i] = from[k];
  }
}

int name_table_reserve(name_table *t, size_t more) {
  if (more > SIZE_MAX / 4 - t->n) return -1;
  size_t need = 2 * (t->n + more);
  if (t->cap >= need) return 0;
  size_t ncap = t->cap ? t->cap : 256;
  while (ncap < need) ncap *= 2;
  if (ncap - 1 > UINT32_MAX) return -1;
  // A kept block of up to sixteen times the size is taken whole: a table
  // that grows this far likely grows further, and each growth places every
  // name again.
  size_t bytes = ncap * sizeof(name_slot), got;
  name_slot *s = static_cast<name_slot *>(text_spare_take(bytes, 16 * bytes, true, &got));
  if (s) {
    while (ncap * 2 * sizeof(name_slot) <= got && ncap * 2 - 1 <= UINT32_MAX) ncap *= 2;
    bytes = ncap * sizeof(name_slot);
    memset(s, 0, bytes);
  } else if (!(s = static_cast<name_slot *>(calloc(ncap, sizeof(name_slot))))) {
    return -1;
  }
  rehash(s, ncap - 1, t->slot, t->cap);
  text_spare_give(t->slot, t->cap * sizeof(name_slot));
  t->slot = s;
  t->cap = ncap;
  return 0;
}

void name_table_free(name_table *t) {
  text_spare_give(t->slot, t->cap * sizeof(name_slot));
  memset(t, 0, sizeof *t);
}
