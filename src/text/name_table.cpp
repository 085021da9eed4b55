// SPDX-License-Identifier: MIT
// Growth of the name table.
#include "text/name_table.h"

#include <stdlib.h>
#include <string.h>

int name_table_grow(name_table *t) {
  if (t->cap >= 2 * t->n + 2) return 0;
  size_t ncap = t->cap ? t->cap * 2 : 256;
  if (ncap < t->cap || ncap - 1 > UINT32_MAX) return -1;
  name_slot *s = static_cast<name_slot *>(calloc(ncap, sizeof(name_slot)));
  if (!s) return -1;
  size_t mask = ncap - 1;
  for (size_t k = 0; k < t->cap; k++) {
    if (!t->slot[k].index1) continue;
    size_t i = t->slot[k].tag & mask;
    while (s[i].index1) i = (i + 1) & mask;
    s[i] = t->slot[k];
  }
  free(t->slot);
  t->slot = s;
  t->cap = ncap;
  return 0;
}

void name_table_free(name_table *t) {
  free(t->slot);
  memset(t, 0, sizeof *t);
}
