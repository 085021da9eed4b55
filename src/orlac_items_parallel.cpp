// SPDX-License-Identifier: MIT
// The items text of a large listing written into the caller's buffer on
// several threads: the entries are cut into ranges, the length of each
// range's text is counted (on the threads), which gives every range its
// place, and then the ranges are written at their places at once. First
// writes into a fresh buffer are page faults, which the kernel serves on
// several threads at once as well.
#include <string.h>

#include "orlac_internal.h"

static const char k_head[] = "{\"items\":[", k_tail[] = "]}";
// Ranges per thread: more than one, so that a thread slowed by others on the
// machine does not hold up the rest.
static const int k_ranges_per_thread = 8;
static const size_t k_max_ranges = (ORLAC_MAX_WORKERS + 1) * k_ranges_per_thread;

struct range {
  size_t first;  // the first entry
  size_t bytes;  // the length of the entries' text
  size_t at;     // where that text starts in out
  size_t stop;   // the first entry the threads left to the calling thread
  size_t end;    // where the threads' writing of the range stopped
};

// The work shared by the threads; `next` and `too_long` are atomic, and each
// range is written by the one thread that claimed it.
struct items_run {
  const orlac_listing *L;
  const orlac_entries_ctx *x;
  char *out;
  range *r;  // n + 1 ranges: the last one starts at the entry count
  size_t n;
  size_t next;
  int too_long;
};

static bool claim(items_run *p, size_t *k) {
  *k = __atomic_fetch_add(&p->next, 1, __ATOMIC_RELAXED);
  return *k < p->n;
}

static void *count_ranges(void *arg) {
  items_run *p = static_cast<items_run *>(arg);
  for (size_t k; claim(p, &k);) {
    range &r = p->r[k];
    r.bytes = orlac_entries_size(p->x, p->L, r.first, p->r[k + 1].first);
    if (r.bytes == SIZE_MAX) __atomic_store_n(&p->too_long, 1, __ATOMIC_RELAXED);
  }
  return nullptr;
}

// Writes each range in place up to its last entries, whose most they can
// take would reach past the range's end: nothing is written outside a range.
static void *write_ranges(void *arg) {
  items_run *p = static_cast<items_run *>(arg);
  for (size_t k; claim(p, &k);) {
    range &r = p->r[k];
    char *end = p->out + p->r[k + 1].at;
    char *o =
        orlac_entries_write(p->out + r.at, end, p->x, p->L, r.first, p->r[k + 1].first, &r.stop);
    r.end = static_cast<size_t>(o - p->out);
  }
  return nullptr;
}

static void run(items_run *p, void *(*work)(void *), int threads) {
  p->next = 0;
  int more = threads - 1;
  if (static_cast<size_t>(more) > p->n - 1) more = static_cast<int>(p->n - 1);
  orlac_run_workers(work, p, more);
}

// Cuts the entries into n ranges of nearly equal counts.
static void cut(items_run *p, size_t n) {
  size_t count = p->L->count;
  p->n = n;
  for (size_t k = 0; k <= n; k++) p->r[k].first = count / n * k + (k < count % n ? k : count % n);
}

// Gives every range its place after the head; returns the size of the whole
// text with its tail and terminator.
static size_t place(items_run *p) {
  size_t at = sizeof k_head - 1;
  for (size_t k = 0; k < p->n; k++) {
    p->r[k].at = at;
    at += p->r[k].bytes;
  }
  p->r[p->n].at = at;
  return at + sizeof k_tail;
}

// Writes the entries the threads left at the end of each range, through the
// spill block of x, and checks that every range ends where the counting
// placed it. -1 when memory ran out or a range came out of another length.
static int finish(items_run *p, orlac_entries_ctx *x) {
  for (size_t k = 0; k < p->n; k++) {
    size_t at = p->r[k].end, to = p->r[k + 1].at;
    for (size_t i = p->r[k].stop; i < p->r[k + 1].first; i++) {
      const char *text;
      size_t n;
      if (orlac_entries_spill(x, p->L, i, &text, &n) != 0 || n > to - at) return -1;
      memcpy(p->out + at, text, n);
      at += n;
    }
    if (at != to) return -1;
  }
  return 0;
}

// The threaded writing with x made for L; 2 when it could not be done (a
// name too long, no memory for an entry the threads left, a range that came
// out of another length), else as orlac_items_into.
static int items_with(char *out, size_t cap, const orlac_listing *L, orlac_entries_ctx *x,
                      int threads, size_t *need) {
  range r[k_max_ranges + 1];
  items_run p = {L, x, out, r, 0, 0, 0};
  size_t n = static_cast<size_t>(threads) * k_ranges_per_thread;
  cut(&p, n < L->count ? n : L->count);
  run(&p, count_ranges, threads);
  if (p.too_long) return 2;
  *need = place(&p);
  if (!out || *need > cap) return 1;
  memcpy(out, k_head, sizeof k_head - 1);
  run(&p, write_ranges, threads);
  if (finish(&p, x) != 0) return 2;
  memcpy(out + r[p.n].at, k_tail, sizeof k_tail);
  return 0;
}

int orlac_items_into_threads(char *out, size_t cap, const orlac_listing *L, int threads,
                             size_t min_entries, size_t *need, bool *threaded) {
  if (threaded) *threaded = false;
  if (threads > ORLAC_MAX_WORKERS + 1) threads = ORLAC_MAX_WORKERS + 1;
  if (threads < 2 || L->count < min_entries || L->count < 2)
    return orlac_items_into(out, cap, L, need);
  // Whatever stops the threaded writing leaves it to the calling thread.
  orlac_entries_ctx *x = orlac_entries_new(L);
  int rc = x ? items_with(out, cap, L, x, threads, need) : 2;
  orlac_entries_free(x);
  if (rc != 2 && threaded) *threaded = true;
  return rc == 2 ? orlac_items_into(out, cap, L, need) : rc;
}
