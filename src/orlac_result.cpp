// SPDX-License-Identifier: MIT
// The published result (the last error and the last result JSON that the
// readers hand out) and the result envelope of the handler's operations.
#include <stdio.h>
#include <string.h>

#include "orlac_internal.h"

// ---------------------------------------------------------------------------
// Published result.

static orlac_lock_t g_res_lock = ORLAC_LOCK_INIT;
static char g_err[512];
static char g_err_ret[512];
static char *g_json;
static orlac_listing *g_list;  // published instead of g_json when set
static char *g_json_ret;

void orlac_publish(const char *err, const char *json) {
  orlac_publish_take(err, orlac_strdup(json ? json : "{}"));
}

static void free_listing(orlac_listing *L) {
  orlac_listing_free(L);
  free(L);
}

// Replaces the published state; what it held is released outside the lock.
static void publish_state(const char *err, char *json, orlac_listing *L) {
  char *old;
  orlac_listing *old_list;
  size_t held = orlac_listing_bytes(L);  // L is another thread's to free once published
  {
    orlac_guard g(&g_res_lock);
    size_t n = err ? strnlen(err, sizeof g_err) : 0;
    if (n == sizeof g_err) n = orlac_utf8_cut(err, sizeof g_err - 1);
    if (n) memcpy(g_err, err, n);
    g_err[n] = 0;
    old = g_json;
    old_list = g_list;
    g_json = json;
    g_list = L;
  }
  free(old);
  if (old_list) {
    free_listing(old_list);
    orlac_listing_replaced(held);
  }
}

void orlac_publish_take(const char *err, char *json) { publish_state(err, json, nullptr); }

void orlac_publish_listing(const char *err, orlac_listing *L) { publish_state(err, nullptr, L); }

// The reader's copy of what is published, or null when memory ran out.
static char *published_copy(void) {
  if (!g_list) return orlac_strdup(g_json ? g_json : "{}");
  orlac_buf b = {};
  if (orlac_listing_full_json(&b, g_list) != 0) orlac_buf_free(&b);
  return orlac_buf_take(&b);
}

extern "C" ORLAC_API const char *orlac_last_error(void) {
  orlac_thread_texts *s = orlac_thread_texts_get();
  char *ret = s ? s->err : g_err_ret;
  orlac_guard g(&g_res_lock);
  memcpy(ret, g_err, sizeof g_err);
  return ret;
}

extern "C" ORLAC_API const char *orlac_result_json(void) {
  orlac_thread_texts *s = orlac_thread_texts_get();
  char **ret = s ? &s->json : &g_json_ret;
  orlac_guard g(&g_res_lock);
  char *dup = published_copy();
  // Without memory for the copy the reader says so: an earlier snapshot, or
  // "{}", would pass for a result that is not the one published.
  free(*ret);
  *ret = dup;
  return dup ? dup : "{\"error\":\"out of memory\",\"code\":-5}";
}

// ---------------------------------------------------------------------------
// Result envelope.

int orlac_reply_error(char *out, int cap, int code, const char *msg) {
  orlac_buf b = {};
  if (orlac_buf_adds(&b, "{\"error\":") || orlac_buf_json_str(&b, msg) ||
      orlac_buf_addf(&b, ",\"code\":%d}", code))
    orlac_buf_free(&b);
  orlac_publish(msg, b.p ? b.p : "{}");
  if (out && cap > 0) {
    if (b.p && b.n + 1 <= static_cast<size_t>(cap))
      memcpy(out, b.p, b.n + 1);
    else
      out[0] = 0;
  }
  orlac_buf_free(&b);
  return code;
}

int orlac_reply(char *out, int cap, const char *body, const char *full) {
  const char *pub = full ? full : body;
  orlac_publish("", pub);
  size_t need = strlen(body) + 1;
  if (!out || cap <= 0 || static_cast<size_t>(cap) < need) {
    if (out && cap > 0) out[0] = 0;
    char msg[96];
    snprintf(msg, sizeof msg, "output buffer too small: %lu bytes needed",
             static_cast<unsigned long>(need));
    orlac_publish(msg, pub);
    return ORRCH_E_BUFFER;
  }
  memcpy(out, body, need);
  return ORRCH_OK;
}
