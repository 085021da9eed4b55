// SPDX-License-Identifier: MIT
// Unloading the library while threads that read its texts live on: the
// threads exit after dlclose without touching the unmapped library, the
// library really goes away, and a thousand load/unload rounds leave resident
// memory where it was.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef const char *(*text_fn)(void);
typedef const char *(*report_fn)(const char *);

struct readers {
  text_fn last_error, result_json;
  report_fn fake_last_request;
  pthread_barrier_t *read, *closed;
};

static void *reader(void *arg) {
  struct readers *r = arg;
  size_t n = strlen(r->last_error()) + strlen(r->result_json()) +
             strlen(r->fake_last_request("http://127.0.0.1/x"));
  pthread_barrier_wait(r->read);
  pthread_barrier_wait(r->closed);  // the library is gone from here on
  return (void *)n;
}

static void *load(struct readers *r) {
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(1);
  }
  *(void **)&r->last_error = dlsym(h, "orlac_last_error");
  *(void **)&r->result_json = dlsym(h, "orlac_result_json");
  *(void **)&r->fake_last_request = dlsym(h, "orlac_fake_last_request");
  if (!r->last_error || !r->result_json || !r->fake_last_request) {
    fprintf(stderr, "dlsym failed\n");
    exit(1);
  }
  return h;
}

// One round: load, read on `threads` threads, unload while they wait, let
// them exit. Returns 0 when the library was unmapped by dlclose.
static int round_trip(int threads) {
  pthread_t t[8];
  pthread_barrier_t read, closed;
  struct readers r;
  pthread_barrier_init(&read, NULL, (unsigned)threads + 1);
  pthread_barrier_init(&closed, NULL, (unsigned)threads + 1);
  void *h = load(&r);
  r.read = &read;
  r.closed = &closed;
  for (int i = 0; i < threads; i++)
    if (pthread_create(&t[i], NULL, reader, &r) != 0) exit(1);
  pthread_barrier_wait(&read);
  r.last_error();  // the unloading thread holds texts too
  if (dlclose(h) != 0) return 1;
  void *still = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_NOLOAD);
  pthread_barrier_wait(&closed);
  for (int i = 0; i < threads; i++) pthread_join(t[i], NULL);
  pthread_barrier_destroy(&read);
  pthread_barrier_destroy(&closed);
  if (still) dlclose(still);
  return still ? 1 : 0;
}

static long rss_kib(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  if (f) fclose(f);
  return kib;
}

int main(void) {
  if (round_trip(6) != 0) {
    fprintf(stderr, "the library stayed mapped after dlclose\n");
    return 1;
  }
  int rounds = ORLAC_SANITIZED ? 200 : 1000;
  long before = 0;
  for (int i = 0; i < rounds; i++) {
    if (i == 20) before = rss_kib();
    if (round_trip(2) != 0) {
      fprintf(stderr, "round %d: the library stayed mapped after dlclose\n", i);
      return 1;
    }
  }
  long after = rss_kib();
  printf("resident memory over %d rounds: %ld KiB -> %ld KiB\n", rounds - 20, before, after);
  // Sanitizers keep freed memory in quarantine, and an emulator running the
  // test (ORLAC_EMULATED set) keeps the code of every load it translated: only
  // a plain build on its own machine measures.
  const char *emulated = getenv("ORLAC_EMULATED");
  int measured = !ORLAC_SANITIZED && !(emulated && *emulated);
  if (measured && after - before > 1024) {
    fprintf(stderr, "resident memory grew by %ld KiB\n", after - before);
    return 1;
  }
  return 0;
}
