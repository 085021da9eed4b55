// SPDX-License-Identifier: MIT
// One open-addressing table of names, used to refuse a name a listing
// already holds. The table does not keep the names: each slot holds a 32-bit
// tag (the low bits of the name's hash) and the caller's index of the name
// plus one, side by side, so a probe touches one place and reads a name only
// when the tags agree. Growing places every slot by its tag alone.
//
// Use: name_table_room() before each lookup; name_table_find() with a
// predicate telling whether index i holds the name sought; on a miss,
// name_table_put() at the slot found.
#ifndef NAME_TABLE_H
#define NAME_TABLE_H

#include <stddef.h>
#include <stdint.h>

struct name_slot {
  uint32_t tag;
  uint32_t index1;  // the caller's index + 1; 0 for an empty slot
};

// A zeroed record is an empty table without a block.
struct name_table {
  name_slot *slot;
  size_t cap;  // slots, a power of two (0 before the first growth)
  size_t n;    // names held
};

// Keeps the table at most half full with room for `more` names beyond those
// it holds, growing it once to the power of two that fits (256 slots at
// least). 0, or -1 when it cannot grow (no memory, or more than 2^32 slots
// would be needed).
[[nodiscard]] int name_table_reserve(name_table *t, size_t more);
// Keeps the table at most half full with room for one more name.
[[nodiscard]] static inline int name_table_room(name_table *t) {
  return t->cap < 2 * t->n + 2 ? name_table_reserve(t, 1) : 0;
}

// The slot holding the name whose tag is `tag` (*hit set to 1), else the
// empty slot where it belongs (*hit 0). same(i) tells whether the caller's
// name i is the one sought. The table has room (name_table_room).
template <typename Same>
static inline size_t name_table_find(const name_table *t, uint32_t tag, Same same, int *hit) {
  size_t mask = t->cap - 1;
  size_t i = tag & mask;
  *hit = 0;
  for (; t->slot[i].index1; i = (i + 1) & mask) {
    if (t->slot[i].tag == tag && same(static_cast<size_t>(t->slot[i].index1 - 1))) {
      *hit = 1;
      break;
    }
  }
  return i;
}

// Fills the empty slot `at` that name_table_find gave with the caller's name
// index (below 2^32 - 1).
static inline void name_table_put(name_table *t, size_t at, uint32_t tag, size_t index) {
  t->slot[at].tag = tag;
  t->slot[at].index1 = static_cast<uint32_t>(index + 1);
  t->n++;
}

// Starts fetching the first slot a lookup of `tag` reads.
static inline void name_table_prefetch(const name_table *t, uint32_t tag) {
  if (t->cap) __builtin_prefetch(&t->slot[tag & (t->cap - 1)]);
}

// Frees the block and zeroes the record.
void name_table_free(name_table *t);

#endif  // NAME_TABLE_H
