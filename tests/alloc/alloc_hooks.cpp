// SPDX-License-Identifier: MIT
// Wrapped allocation functions that count calls and fail one on request.
#include "alloc_hooks.h"

#include <pthread.h>
#include <string.h>
#include <yyjson.h>

#include <atomic>

namespace {

// Counts the allocations of one thread and makes a chosen one return null. alloc_arm resets the
// counters and records its caller as the counted thread; the allocation wrappers ask refuse()
// before they call the real function, and it counts until alloc_disarm. The JSON reader's requests
// take the same path through k_counting_alc, with g_in_json raised around the check so that a
// failure can be traced to them.
std::atomic<bool> g_armed{false};
pthread_t g_owner;
size_t g_seen;
size_t g_fail_at;
bool g_fired;
bool g_fired_json;
bool g_in_json;

// True when the current allocation must fail; counts it when armed.
bool refuse() {
  // The acquire load pairs with the release store in alloc_arm, so a thread that sees true also
  // sees the g_owner written before it.
  if (!g_armed.load(std::memory_order_acquire) || !pthread_equal(pthread_self(), g_owner))
    return false;
  ++g_seen;
  // After alloc_arm(3), requests 1 and 2 pass, 3 fails and 4 passes again; with 0 nothing fails
  // and requests are only counted.
  if (g_fail_at != 0 && g_seen == g_fail_at) {
    g_fired = true;
    g_fired_json = g_in_json;
    return true;
  }
  return false;
}

void *json_malloc(void *, size_t n) {
  g_in_json = true;
  bool no = refuse();
  g_in_json = false;
  // Calling malloc here would enter __wrap_malloc and count the request a second time.
  return no ? nullptr : __real_malloc(n);
}

void *json_realloc(void *, void *p, size_t, size_t n) {
  g_in_json = true;
  bool no = refuse();
  g_in_json = false;
  return no ? nullptr : __real_realloc(p, n);
}

void json_free(void *, void *p) { free(p); }

const yyjson_alc k_counting_alc = {json_malloc, json_realloc, json_free, nullptr};

}  // namespace

void alloc_arm(size_t fail_at) {
  g_owner = pthread_self();
  g_seen = 0;
  g_fail_at = fail_at;
  g_fired = false;
  g_fired_json = false;
  g_armed.store(true, std::memory_order_release);
}

size_t alloc_disarm() {
  g_armed.store(false, std::memory_order_release);
  return g_seen;
}

bool alloc_fired() { return g_fired; }
bool alloc_fired_in_json() { return g_fired_json; }

extern "C" {
void *__real_calloc(size_t n, size_t m);
char *__real_strdup(const char *s);
char *__real_strndup(const char *s, size_t n);
yyjson_doc *__real_yyjson_read_opts(char *dat, size_t len, yyjson_read_flag flg,
                                    const yyjson_alc *alc, yyjson_read_err *err);

void *__wrap_malloc(size_t n) { return refuse() ? nullptr : __real_malloc(n); }
void *__wrap_calloc(size_t n, size_t m) { return refuse() ? nullptr : __real_calloc(n, m); }
void *__wrap_realloc(void *p, size_t n) { return refuse() ? nullptr : __real_realloc(p, n); }
char *__wrap_strdup(const char *s) { return refuse() ? nullptr : __real_strdup(s); }
char *__wrap_strndup(const char *s, size_t n) { return refuse() ? nullptr : __real_strndup(s, n); }

yyjson_doc *__wrap_yyjson_read_opts(char *dat, size_t len, yyjson_read_flag flg,
                                    const yyjson_alc *alc, yyjson_read_err *err) {
  return __real_yyjson_read_opts(dat, len, flg, alc ? alc : &k_counting_alc, err);
}
}
