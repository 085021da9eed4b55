// SPDX-License-Identifier: MIT
// The flat API and its process-wide state: transport selection, the key,
// operations against a server and the readers of the current listing.
#include <stdio.h>
#include <string.h>

#include "listing_parse.h"
#include "orlac_internal.h"

// ---------------------------------------------------------------------------
// Flat API: transport selection.

static orlac_lock_t g_io_lock = ORLAC_LOCK_INIT;
static const tarnel_io *g_io;
static tarnel_io g_io_copy;

extern "C" ORLAC_API int orlac_set_io(const tarnel_io *io) {
  if (io && !io->http_get) return ORRCH_E_CONFIG;
  orlac_guard g(&g_io_lock);
  if (io) {
    g_io_copy = *io;
    g_io = &g_io_copy;
  } else {
    g_io = nullptr;
  }
  return 0;
}

extern "C" ORLAC_API int orlac_use_curl(void) {
  const tarnel_io *io = orlac_io_curl();
  if (!io) return ORRCH_E_NOTSUPPORTED;
  orlac_guard g(&g_io_lock);
  g_io = io;
  return 0;
}

extern "C" ORLAC_API int orlac_use_fake(void) {
  orlac_guard g(&g_io_lock);
  g_io = orlac_io_fake();
  return 0;
}

// Copies the selected transport into `dst` under the lock, so a running
// operation never reads a record that orlac_set_io is rewriting. Returns
// `dst`, or null when no transport is selected.
static const tarnel_io *io_take(tarnel_io *dst) {
  orlac_guard g(&g_io_lock);
  const tarnel_io *io = g_io ? g_io : orlac_io_curl();
  if (!io) return nullptr;
  *dst = *io;
  return dst;
}

// ---------------------------------------------------------------------------
// Flat API: the handler table with the selected transport, and information.

extern "C" ORLAC_API int orlac_handler_validate(const char *settings_json, char *out_json,
                                                int cap) {
  tarnel_io io;
  return orrch_get()->validate(io_take(&io), settings_json, out_json, cap);
}

extern "C" ORLAC_API int orlac_handler_list(const char *settings_json, const char *folder_id,
                                            char *out_json, int cap) {
  tarnel_io io;
  return orrch_get()->list(io_take(&io), settings_json, folder_id, out_json, cap);
}

extern "C" ORLAC_API int orlac_handler_stream_url(const char *settings_json, const char *entry_json,
                                                  char *out_json, int cap) {
  tarnel_io io;
  return orrch_get()->stream_url(io_take(&io), settings_json, entry_json, out_json, cap);
}

extern "C" ORLAC_API int orlac_handler_download(const char *settings_json, const char *config_json,
                                                char *out_json, int cap) {
  tarnel_io io;
  return orrch_get()->download(io_take(&io), settings_json, config_json, out_json, cap);
}

extern "C" ORLAC_API const char *orlac_version(void) { return ORLAC_VERSION_STRING; }

extern "C" ORLAC_API const char *orlac_runtime_type(void) { return orrch_get()->runtime_type; }

extern "C" ORLAC_API int orlac_caps(void) { return static_cast<int>(orrch_get()->caps); }

// ---------------------------------------------------------------------------
// Flat API: process-wide state. The calls below share it without a lock; the
// host runs them one at a time.

static orlac_listing g_cur;
static orlac_entries_ctx *g_cur_ctx;  // made for g_cur by the first orlac_item_json
static orlac_buf g_item;
static char *g_key;
static char *g_full;
static orlac_buf g_server;
static char g_server_base[8193];
static char g_server_ver[64];
static int g_server_key_sent;
static int g_server_json_listing = -1;

// Publishes the error envelope (no output buffer) and returns `code`.
static int state_fail(int code, const char *msg) {
  return orlac_reply_error(nullptr, 0, code, msg);
}

// The transport context of a flat operation; `io` stores the selected record.
static void state_tx(orlac_tx *tx, tarnel_io *io, long timeout_ms) {
  tx->io = io_take(io);
  tx->http = orlac_http_for(tx->io);
  tx->key = g_key;
  tx->timeout_ms = timeout_ms;
}

// Records what the last successful operation learnt about the server at
// `base`; a new base forgets what was known of the previous one.
static void server_note(const char *base, const char *version, int json_listing, int key_sent) {
  if (strncmp(base, g_server_base, sizeof g_server_base) != 0) {
    snprintf(g_server_base, sizeof g_server_base, "%s", base);
    g_server_ver[0] = 0;
    g_server_json_listing = -1;
  }
  if (version) snprintf(g_server_ver, sizeof g_server_ver, "%s", version);
  if (json_listing >= 0) g_server_json_listing = json_listing;
  g_server_key_sent = key_sent;
}

static void replace_current(orlac_listing *L) {
  orlac_entries_free(g_cur_ctx);
  g_cur_ctx = nullptr;
  orlac_listing_free(&g_cur);
  g_cur = *L;
  memset(L, 0, sizeof *L);
  orlac_listing_replaced(orlac_listing_bytes(&g_cur));
}

// Publishes the listing's description (without items); returns its count.
static int publish_listing(const orlac_listing *L) {
  orlac_buf b = {};
  if (orlac_listing_json(&b, L, 1, 0)) {
    orlac_buf_free(&b);
    return state_fail(ORRCH_E_PROTOCOL, "out of memory");
  }
  orlac_publish("", b.p);
  orlac_buf_free(&b);
  return static_cast<int>(L->count);
}

extern "C" ORLAC_API const char *orlac_full_url(const char *server_url, const char *port,
                                                int use_https) {
  free(g_full);
  g_full = nullptr;
  char err[256] = "";
  char *u = nullptr;
  int status = orlac_build_full_url(server_url, port, use_https, &u, err, sizeof err);
  if (status != 0) {
    free(u);
    state_fail(orlac_addr_code(status), err);
    return nullptr;
  }
  g_full = u;
  orlac_publish("", "{\"op\":\"full_url\",\"code\":0}");
  return g_full;
}

extern "C" ORLAC_API int orlac_set_key(const char *key) {
  if (g_key) memset(g_key, 0, strlen(g_key));
  free(g_key);
  g_key = nullptr;
  if (!key || !*key) return 0;
  const char *why = orlac_key_refusal(key, strlen(key));
  if (why) return state_fail(ORRCH_E_CONFIG, why);
  g_key = orlac_strdup(key);
  if (!g_key) return state_fail(ORRCH_E_PROTOCOL, "out of memory");
  return 0;
}

// ---------------------------------------------------------------------------
// Flat API: operations against a server.

static int validate_publish(const char *base, const char *version) {
  orlac_buf b = {};
  int bad = orlac_buf_adds(&b, "{\"op\":\"validate\",\"code\":0,\"full_url\":") ||
            orlac_buf_json_str(&b, base) || orlac_buf_adds(&b, ",\"version\":") ||
            orlac_buf_json_str(&b, version) || orlac_buf_adds(&b, "}");
  if (!bad) orlac_publish("", b.p);
  orlac_buf_free(&b);
  return bad ? state_fail(ORRCH_E_PROTOCOL, "out of memory") : 0;
}

// Normalises the caller's full URL; publishes the refusal.
static int flat_base(const char *full_url, char **base) {
  char msg[512] = "";
  *base = nullptr;
  int status = orlac_norm_base(full_url, base, msg, sizeof msg);
  if (status == 0) return 0;
  free(*base);
  *base = nullptr;
  return state_fail(orlac_addr_code(status), msg);
}

extern "C" ORLAC_API int orlac_validate(const char *full_url, int timeout_ms) {
  char *base;
  int rc = flat_base(full_url, &base);
  if (rc) return rc;
  auto release = orlac_on_exit([&] { free(base); });
  orlac_tx tx;
  tarnel_io io;
  state_tx(&tx, &io, timeout_ms > 0 ? timeout_ms : 5000);
  orlac_version_info v;
  char msg[512] = "";
  rc = orlac_do_version(&tx, base, &v, msg, sizeof msg);
  if (rc) return state_fail(rc, msg);
  server_note(base, v.text, -1, v.key_sent);
  return validate_publish(base, v.text);
}

extern "C" ORLAC_API int orlac_folders(const char *full_url) {
  char *base;
  int rc = flat_base(full_url, &base);
  if (rc) return rc;
  auto release = orlac_on_exit([&] { free(base); });
  orlac_tx tx;
  tarnel_io io;
  state_tx(&tx, &io, 120000);
  orlac_listing L = {};
  char msg[512] = "";
  rc = orlac_do_folders(&tx, base, &L, msg, sizeof msg);
  if (rc) return state_fail(rc, msg);
  server_note(base, nullptr, -1, L.key_sent);
  replace_current(&L);
  return publish_listing(&g_cur);
}

extern "C" ORLAC_API int orlac_list(const char *full_url, const char *folder, const char *relpath) {
  char *base;
  int rc = flat_base(full_url, &base);
  if (rc) return rc;
  orlac_buf rel = {};
  auto release = orlac_on_exit([&] {
    free(base);
    orlac_buf_free(&rel);
  });
  int status = orlac_path_norm(relpath, &rel);
  if (status != 0) {
    if (status == ORLAC_ADDR_NO_MEMORY) return state_fail(ORRCH_E_PROTOCOL, "out of memory");
    return state_fail(ORRCH_E_NOTFOUND,
                      "relpath is not a valid path (., .., control characters or invalid UTF-8)");
  }
  orlac_tx tx;
  tarnel_io io;
  state_tx(&tx, &io, 120000);
  orlac_listing L = {};
  char msg[512] = "";
  rc = orlac_do_list(&tx, base, folder, rel.p ? rel.p : "", 0, &L, msg, sizeof msg);
  if (rc) return state_fail(rc, msg);
  int json = L.source && strcmp(L.source, "json") == 0;
  server_note(base, nullptr, json, L.key_sent);
  replace_current(&L);
  return publish_listing(&g_cur);
}

extern "C" ORLAC_API int orlac_parse_listing_html(const char *html, const char *page_url) {
  orlac_listing L = {};
  char msg[512] = "";
  int rc = orlac_do_parse_html(html, html ? strlen(html) : 0, page_url, &L, msg, sizeof msg);
  if (rc) return state_fail(rc, msg);
  replace_current(&L);
  return publish_listing(&g_cur);
}

// ---------------------------------------------------------------------------
// Flat API: reading the state.

static const char *tristate(int v) { return v < 0 ? "null" : v ? "true" : "false"; }

extern "C" ORLAC_API const char *orlac_server_json(void) {
  orlac_buf_free(&g_server);
  orlac_buf *b = &g_server;
  if (!g_server_base[0]) return orlac_buf_adds(b, "{}") ? "{}" : b->p;
  int bad = orlac_buf_adds(b, "{\"full_url\":") || orlac_buf_json_str(b, g_server_base) ||
            orlac_buf_adds(b, ",\"version\":") ||
            (g_server_ver[0] ? orlac_buf_json_str(b, g_server_ver) : orlac_buf_adds(b, "null")) ||
            orlac_buf_addf(b, ",\"json_listing\":%s,\"key_sent\":%s}",
                           tristate(g_server_json_listing), g_server_key_sent ? "true" : "false");
  return bad ? "{}" : b->p;
}

extern "C" ORLAC_API int orlac_count(void) { return static_cast<int>(g_cur.count); }

extern "C" ORLAC_API const char *orlac_item_json(int i) {
  if (i < 0 || static_cast<size_t>(i) >= g_cur.count) return nullptr;
  if (!g_cur_ctx && !(g_cur_ctx = orlac_entries_new(&g_cur))) return nullptr;
  // The block of the previous item is kept, so that a walk over the listing
  // writes every item in place.
  orlac_buf_clear(&g_item);
  if (orlac_entries_item(&g_item, g_cur_ctx, &g_cur, static_cast<size_t>(i)) != 0) {
    orlac_buf_free(&g_item);
    return nullptr;
  }
  return g_item.p;
}

// ---------------------------------------------------------------------------
// Flat API: size and date parsers.

extern "C" ORLAC_API int64_t orlac_parse_size(const char *s) {
  return s ? ordlp_parse_size(s, strlen(s)) : -1;
}

// Reads one decimal number at *p (its value from at most 9 digits); returns
// the digit count and leaves *p after the number.
static int read_num(const char **p, long *value) {
  int nd = 0;
  *value = 0;
  for (; **p >= '0' && **p <= '9'; (*p)++, nd++)
    if (nd < 9) *value = *value * 10 + (**p - '0');
  return nd;
}

// Guesses the day/month order of a numeric date from its first two numbers.
static int own_order(const char *s) {
  while (*s && !(*s >= '0' && *s <= '9')) s++;
  if (!*s) return ORDLP_DATE_NONE;
  long first, second;
  if (read_num(&s, &first) >= 4) return ORDLP_DATE_NONE;
  char sep = *s;
  if (*s) s++;
  if (*s >= '0' && *s <= '9') {
    read_num(&s, &second);
    if (first > 12) return ORDLP_DATE_DMY;
    if (second > 12) return ORDLP_DATE_MDY;
  } else if (first > 12) {
    return ORDLP_DATE_DMY;
  }
  return sep == '-' || sep == '.' ? ORDLP_DATE_DMY : ORDLP_DATE_NONE;
}

// Seconds of `s` read with `order`; without an order, both numeric orders
// are tried and must agree (-2 when they do not).
static int64_t mtime_with(const char *s, int order) {
  size_t n = strlen(s);
  int64_t ms = ordlp_parse_date(s, n, order);
  if (ms >= 0) return ms / 1000;
  if (order != ORDLP_DATE_NONE) return -1;
  int64_t d = ordlp_parse_date(s, n, ORDLP_DATE_DMY);
  int64_t m = ordlp_parse_date(s, n, ORDLP_DATE_MDY);
  if (d >= 0 && d == m) return d / 1000;
  if (d >= 0 && m >= 0) return -2;
  return -1;
}

extern "C" ORLAC_API int64_t orlac_parse_mtime(const char *s) {
  return s ? mtime_with(s, own_order(s)) : -1;
}

extern "C" ORLAC_API int64_t orlac_parse_mtime_order(const char *s, const char *order) {
  if (!s) return -1;
  int o = ORDLP_DATE_NONE;
  if (order && strcmp(order, "dmy") == 0) o = ORDLP_DATE_DMY;
  if (order && strcmp(order, "mdy") == 0) o = ORDLP_DATE_MDY;
  if (o == ORDLP_DATE_NONE) return orlac_parse_mtime(s);
  int64_t ms = ordlp_parse_date(s, strlen(s), o);
  return ms >= 0 ? ms / 1000 : -1;
}
