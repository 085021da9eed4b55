// SPDX-License-Identifier: MIT
// The library's helper threads: a bounded number, started for one call with
// every signal blocked and joined before that call returns, so that no thread
// of the library outlives the call that started it.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "orlac_internal.h"

int orlac_run_workers(void *(*work)(void *), void *arg, int more) {
  pthread_t ids[ORLAC_MAX_WORKERS];
  if (more > ORLAC_MAX_WORKERS) more = ORLAC_MAX_WORKERS;
  // The host's signals keep going to its own threads.
  sigset_t all, old;
  sigfillset(&all);
  bool masked = pthread_sigmask(SIG_SETMASK, &all, &old) == 0;
  int started = 0;
  while (started < more && pthread_create(&ids[started], nullptr, work, arg) == 0) started++;
  if (masked) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  work(arg);
  for (int t = 0; t < started; t++) pthread_join(ids[t], nullptr);
  return started;
}

int orlac_cores(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 && n < 1024 ? static_cast<int>(n) : 1;
}
