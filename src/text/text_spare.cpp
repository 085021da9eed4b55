// SPDX-License-Identifier: MIT
// The kept spare blocks, under one lock.
#include "text/text_spare.h"

#include <pthread.h>
#include <stdlib.h>

namespace {
struct spare {
  void *p;
  size_t n;
};
}  // namespace

static pthread_mutex_t g_spare_lock = PTHREAD_MUTEX_INITIALIZER;
static spare g_spare[16];
static int g_spares;
static size_t g_spare_bytes;

void *text_spare_take(size_t min, size_t most, bool largest, size_t *got) {
  *got = 0;
  if (min < TEXT_SPARE_MIN) return nullptr;
  pthread_mutex_lock(&g_spare_lock);
  int best = -1;
  for (int i = 0; i < g_spares; i++)
    if (g_spare[i].n >= min && g_spare[i].n <= most &&
        (best < 0 || largest == (g_spare[i].n > g_spare[best].n)))
      best = i;
  void *p = nullptr;
  if (best >= 0) {
    p = g_spare[best].p;
    *got = g_spare[best].n;
    g_spare_bytes -= g_spare[best].n;
    g_spare[best] = g_spare[--g_spares];
  }
  pthread_mutex_unlock(&g_spare_lock);
  return p;
}

// Frees kept blocks smaller than n, smallest first, until n fits; whether it
// does. Called under the lock.
static bool make_room(size_t n) {
  const int slots = static_cast<int>(sizeof g_spare / sizeof *g_spare);
  while (g_spares == slots || n > TEXT_SPARE_MAX - g_spare_bytes) {
    int small = -1;
    for (int i = 0; i < g_spares; i++)
      if (g_spare[i].n < n && (small < 0 || g_spare[i].n < g_spare[small].n)) small = i;
    if (small < 0) return false;
    free(g_spare[small].p);
    g_spare_bytes -= g_spare[small].n;
    g_spare[small] = g_spare[--g_spares];
  }
  return true;
}

void text_spare_give(void *p, size_t n) {
  if (!p) return;
  if (n >= TEXT_SPARE_MIN && n <= TEXT_SPARE_MAX) {
    pthread_mutex_lock(&g_spare_lock);
    bool kept = make_room(n);
    if (kept) {
      g_spare[g_spares++] = spare{p, n};
      g_spare_bytes += n;
    }
    pthread_mutex_unlock(&g_spare_lock);
    if (kept) return;
  }
  free(p);
}

void text_spare_trim(size_t keep) {
  pthread_mutex_lock(&g_spare_lock);
  while (g_spare_bytes > keep) {
    int big = 0;
    for (int i = 1; i < g_spares; i++)
      if (g_spare[i].n > g_spare[big].n) big = i;
    free(g_spare[big].p);
    g_spare_bytes -= g_spare[big].n;
    g_spare[big] = g_spare[--g_spares];
  }
  pthread_mutex_unlock(&g_spare_lock);
}

// Runs when the library is unloaded (and at process exit): the kept blocks
// are freed, so that unloading the library leaves none behind.
__attribute__((destructor)) static void spare_unload(void) {
  pthread_mutex_lock(&g_spare_lock);
  while (g_spares) free(g_spare[--g_spares].p);
  g_spare_bytes = 0;
  pthread_mutex_unlock(&g_spare_lock);
}
