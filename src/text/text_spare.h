// SPDX-License-Identifier: MIT
// Spare large blocks: a block of a megabyte or more that its owner lets go
// (a listing's item array, a name pool block, a name table) is kept for the
// next owner to take instead of fresh memory, whose pages the system has to
// map and clear again on first touch. A few blocks are kept, at most
// TEXT_SPARE_MAX bytes in all; a larger block pushes smaller ones out, and
// a block that does not fit is freed. A holder of listings trims them to
// what its new listing takes (orlac_listing_replaced), so a small listing
// after a large one keeps none of the large one's blocks. Safe to use from
// every thread.
#ifndef TEXT_SPARE_H
#define TEXT_SPARE_H

#include <stddef.h>

// Blocks below this size are never kept.
static const size_t TEXT_SPARE_MIN = 1u << 20;
// The most bytes kept in all.
static const size_t TEXT_SPARE_MAX = 96u << 20;

// A kept malloc'd block of at least `min` and at most `most` bytes, its size
// in *got: the smallest such block, or the largest when `largest`. Null when
// there is none (or min is below TEXT_SPARE_MIN). The caller owns it and
// frees it or hands it back.
void *text_spare_take(size_t min, size_t most, bool largest, size_t *got);
// A kept block of about n bytes (at most an eighth more): blocks of a
// listing come in the same sizes each time, so a user of fixed sizes asks
// for its own and leaves a larger block for the request it fits.
static inline void *text_spare_take_near(size_t n, size_t *got) {
  return text_spare_take(n, n + n / 8, false, got);
}

// Hands back the malloc'd block p of n usable bytes: kept when there is
// room, else freed. p may be null.
void text_spare_give(void *p, size_t n);

// Frees kept blocks, the largest first, until at most `keep` bytes are kept.
void text_spare_trim(size_t keep);

#endif  // TEXT_SPARE_H
