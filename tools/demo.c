/* SPDX-License-Identifier: MIT */
/* Loads the library by its file name, as the player does, and shows the
 * handler table and a download refusal. */
#include <dlfcn.h>
#include <stdio.h>

#include "orrch.h"

int main(void) {
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  const orrch_handler *(*get)(void);
  const orrch_handler *t;
  char out[512];
  int rc;
  if (!h) {
    fprintf(stderr, "orla-demo: %s\n", dlerror());
    return 1;
  }
  *(void **)&get = dlsym(h, "orrch_get");
  if (!get) {
    fprintf(stderr, "orla-demo: orrch_get not found\n");
    return 1;
  }
  t = get();
  printf("runtime_type: %s\ncaps: %u\n", t->runtime_type, t->caps);
  rc = t->download(NULL, "{}", "{}", out, (int)sizeof out);
  printf("download: %d %s\n", rc, out);
  /* No dlclose: the library has no unload step. */
  return 0;
}
