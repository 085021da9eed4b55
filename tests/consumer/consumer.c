/* SPDX-License-Identifier: MIT */
/* A small C program built against the installed library: it links to it
 * (through pkg-config or the CMake package), or with CONSUMER_DLOPEN loads it
 * by file name as the player does. It validates a scripted server through the
 * fake transport and lists its shared folders. */
#include <stdio.h>
#include <string.h>

#include "orlac.h"

#ifdef CONSUMER_DLOPEN
#include <dlfcn.h>

static void *lib;
#define CALL(type, name) ((type)dlsym(lib, #name))
#else
#define CALL(type, name) (name)
#endif

typedef const char *(*text_fn)(void);
typedef const orrch_handler *(*get_fn)(void);
typedef int (*int_fn)(void);
typedef int (*set_fn)(const char *, int, const char *, const char *);
typedef int (*validate_fn)(const char *, int);
typedef int (*folders_fn)(const char *);
typedef const char *(*item_fn)(int);

static int check(int ok, const char *what) {
  if (!ok) fprintf(stderr, "consumer: %s\n", what);
  return ok ? 0 : 1;
}

int main(void) {
  const char *base = "http://127.0.0.1:8080";
  int bad = 0, n;
#ifdef CONSUMER_DLOPEN
  lib = dlopen("libtarnel-lumadeck-orla-http-file-client.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "consumer: %s\n", dlerror());
    return 1;
  }
#endif
  bad += check(strcmp(CALL(text_fn, orlac_version)(), ORLAC_VERSION_STRING) == 0, "version");
  bad += check(strcmp(CALL(get_fn, orrch_get)()->runtime_type, "ORLA") == 0, "runtime type");
  bad += check(CALL(int_fn, orlac_use_fake)() == 0, "fake transport");
  CALL(set_fn, orlac_fake_set)("http://127.0.0.1:8080/api/Version", 200, NULL, "1.2.0.0");
  CALL(set_fn, orlac_fake_set)
  ("http://127.0.0.1:8080/api/Folders", 200, "Content-Type: application/json",
   "{\"Music\":\"/srv/music\",\"Films\":\"/srv/films\"}");
  if (CALL(validate_fn, orlac_validate)(base, 0) != 0) {
    fprintf(stderr, "consumer: validate: %s\n", CALL(text_fn, orlac_last_error)());
    return 1;
  }
  n = CALL(folders_fn, orlac_folders)(base);
  bad += check(n == 2, CALL(text_fn, orlac_last_error)());
  if (n > 0) printf("%s\n", CALL(item_fn, orlac_item_json)(0));
  printf("%s %s\n", CALL(text_fn, orlac_version)(), CALL(text_fn, orlac_server_json)());
  return bad ? 1 : 0;
}
