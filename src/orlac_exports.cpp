// The published result and the flat API with its process-wide state.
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
  char *dup = orlac_strdup(json ? json : "{}");
  char *old;
  {
    orlac_guard g(&g_res_lock);
    size_t n = err ? strnlen(err, sizeof g_err - 1) : 0;
    if (n) memcpy(g_err, err, n);
    g_err[n] = 0;
    old = g_json;
    g_json = dup;
  }
  free(old);
}

extern "C" ORLAC_API const char *orlac_last_error(void) {
  orlac_guard g(&g_res_lock);
  memcpy(g_err_ret, g_err, sizeof g_err);
  return g_err_ret;
}

extern "C" ORLAC_API const char *orlac_result_json(void) {
  orlac_guard g(&g_res_lock);
  char *dup = orlac_strdup(g_json ? g_json : "{}");
  if (dup) {
    free(g_json_ret);
    g_json_ret = dup;
  }
  return g_json_ret ? g_json_ret : "{}";
}

// @@FLAT@@
