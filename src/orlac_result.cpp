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
static char *g_json_ret;

void orlac_publish(const char *err, const char *json) {
  orlac_publish_take(err, orlac_strdup(json ? json : "{}"));
}

void orlac_publish_take(const char *err, char *json) {
  char *old;
  {
    orlac_guard g(&g_res_lock);
    size_t n = err ? strnlen(err, sizeof g_err) : 0;
    if (n == sizeof g_err) n = orlac_utf8_cut(err, sizeof g_err - 1);
    if (n) memcpy(g_err, err, n);
    g_err[n] = 0;
    old = g_json;
    g_json = json;
  }
  free(old);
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
  char *dup = orlac_strdup(g_json ? g_json : "{}");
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
