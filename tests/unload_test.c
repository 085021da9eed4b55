// SPDX-License-Identifier: MIT
// Unloading the library while threads that read its texts live on: the
// threads exit after dlclose without touching the unmapped library, the
// library really goes away (also after a listing written on its own
// threads, none of which is left), and a thousand load/unload rounds leave
// resident memory where it was.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The number after `field` (such as "VmRSS:") in /proc/self/status, or -1.
static long status_num(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  size_t n = strlen(field);
  long v = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) v = strtol(line + n, NULL, 10);
  if (f) fclose(f);
  return v;
}

typedef int (*use_fake_fn)(void);
typedef int (*fake_set_fn)(const char *, int, const char *, const char *);
typedef int (*list_fn)(const char *, const char *, char *, int);

// Serves folder "Big/E" as 40 JSON pages of 1000 entries through the fake.
static int serve_big(fake_set_fn fake_set) {
  static const char first[] = "http://nas.local:8080/Big/E/?format=json&limit=1000";
  char *body = malloc(64 * 1000 + 64);
  int rc = body ? 0 : -1;
  for (int p = 0; p < 40 && rc == 0; p++) {
    size_t n = (size_t)sprintf(body, "{\"items\":[");
    for (int i = 0; i < 1000; i++)
      n += (size_t)sprintf(body + n, "%s{\"name\":\"e%d\",\"kind\":\"file\",\"size\":%d}",
                           i ? "," : "", p * 1000 + i, i);
    if (p < 39)
      sprintf(body + n, "],\"next\":\"c%d\"}", p + 1);
    else
      sprintf(body + n, "]}");
    char url[128];
    snprintf(url, sizeof url, p ? "%s&cursor=c%d" : "%s", first, p);
    rc = fake_set(url, 200, "Content-Type: application/json", body);
  }
  free(body);
  return rc;
}

// A listing large enough to be written on several threads leaves no thread
// behind (counted after a first listing, once a sanitizer has started its
// own threads), and the library still goes away with dlclose. 0 when it does.
static int threaded_list_then_unload(void) {
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!h) return 1;
  use_fake_fn use_fake;
  fake_set_fn fake_set;
  list_fn list;
  *(void **)&use_fake = dlsym(h, "orlac_use_fake");
  *(void **)&fake_set = dlsym(h, "orlac_fake_set");
  *(void **)&list = dlsym(h, "orlac_handler_list");
  if (!use_fake || !fake_set || !list || use_fake() != 0 || serve_big(fake_set) != 0) return 1;
  const char settings[] = "{\"FullUrl\":\"http://nas.local:8080\",\"WriterThreads\":4}";
  static char out[64 << 20];
  long threads = 0;
  for (int round = 0; round < 2; round++) {
    int rc = list(settings, "/Big/E", out, (int)sizeof out);
    if (rc != 0 || strncmp(out, "{\"items\":[{\"name\":\"e0\"", 21) != 0) {
      fprintf(stderr, "threaded list: rc %d, %.60s\n", rc, out);
      return 1;
    }
    if (round == 0) threads = status_num("Threads:");
  }
  if (status_num("Threads:") != threads) {
    fprintf(stderr, "threads: %ld before the list, %ld after it\n", threads,
            status_num("Threads:"));
    return 1;
  }
  if (dlclose(h) != 0) return 1;
  void *still = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (still) dlclose(still);
  return still ? 1 : 0;
}

// Runs f in a child process that ends with _exit: the listing and the
// fake's routes that f leaves published stay in the unloaded library's
// memory, which a leak checker at the end of this process would report.
static int in_child(int (*f)(void)) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = f();
    fflush(stderr);
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(void) {
  if (in_child(threaded_list_then_unload) != 0) {
    fprintf(stderr, "a threaded list left a thread or the library behind\n");
    return 1;
  }
  if (round_trip(6) != 0) {
    fprintf(stderr, "the library stayed mapped after dlclose\n");
    return 1;
  }
  int rounds = ORLAC_SANITIZED ? 200 : 1000;
  long before = 0;
  for (int i = 0; i < rounds; i++) {
    if (i == 20) before = status_num("VmRSS:");
    if (round_trip(2) != 0) {
      fprintf(stderr, "round %d: the library stayed mapped after dlclose\n", i);
      return 1;
    }
  }
  long after = status_num("VmRSS:");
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
