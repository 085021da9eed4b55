// The player's content-handler table: settings, result envelope and the
// table's operations.
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "listing_parse.h"
#include "orlac_internal.h"

// ---------------------------------------------------------------------------
// Settings.

// Converts a settings value to text; null for values that count as absent.
// Sets *oom when a copy could not be allocated.
static char *val_str(yyjson_val *v, int *oom) {
  char num[32];
  const char *s = nullptr;
  if (yyjson_is_str(v)) {
    s = yyjson_get_str(v);
  } else if (yyjson_is_sint(v)) {
    snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(v)));
    s = num;
  } else if (yyjson_is_uint(v)) {
    snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(yyjson_get_uint(v)));
    s = num;
  } else if (yyjson_is_bool(v)) {
    s = yyjson_get_bool(v) ? "True" : "False";
  }
  if (!s) return nullptr;
  char *d = orlac_strdup(s);
  if (!d) *oom = 1;
  return d;
}

static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True only for "true" in any letter case, surrounded by optional white space.
static int parse_bool(const char *s) {
  if (!s) return 0;
  while (is_ws(*s)) s++;
  if (strncasecmp(s, "true", 4) != 0) return 0;
  s += 4;
  while (is_ws(*s)) s++;
  return *s == 0;
}

// The first member named `key` (yyjson_obj_get would do, but duplicates must
// resolve to the first occurrence, which it also guarantees; kept explicit).
static yyjson_val *member(yyjson_val *obj, const char *key) {
  size_t kn = strlen(key);
  yyjson_obj_iter it;
  yyjson_obj_iter_init(obj, &it);
  yyjson_val *k;
  while ((k = yyjson_obj_iter_next(&it))) {
    if (yyjson_get_len(k) == kn && memcmp(yyjson_get_str(k), key, kn) == 0)
      return yyjson_obj_iter_get_val(k);
  }
  return nullptr;
}

static int cfg_err(char *err, size_t en, const char *msg) {
  if (err && en) snprintf(err, en, "%s", msg);
  return ORRCH_E_CONFIG;
}

// Trims spaces and tabs in place and applies the key rules.
static int check_key(cfg *c, char *err, size_t en) {
  if (!c->key) return 0;
  char *s = c->key;
  size_t n = strlen(s), a = 0;
  while (a < n && (s[a] == ' ' || s[a] == '\t')) a++;
  while (n > a && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  memmove(s, s + a, n - a);
  n -= a;
  s[n] = 0;
  if (n > 4096) return cfg_err(err, en, "ServerKey is longer than 4096 bytes");
  for (size_t i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b > 0x7E)
      return cfg_err(err, en, "ServerKey must be printable ASCII (it travels in an HTTP header)");
  }
  if (n == 0) {
    free(c->key);
    c->key = nullptr;
  }
  return 0;
}

static void read_fields(yyjson_val *root, cfg *c, int *oom) {
  c->server_url = val_str(member(root, "ServerUrl"), oom);
  c->port = val_str(member(root, "ServerPort"), oom);
  c->key = val_str(member(root, "ServerKey"), oom);
  c->full_url = val_str(member(root, "FullUrl"), oom);
  char *https = val_str(member(root, "UseHttps"), oom);
  c->use_https = parse_bool(https);
  free(https);
  yyjson_val *id = member(root, "ID");
  c->has_id = yyjson_is_str(id) && yyjson_get_len(id) > 0;
  yyjson_val *order = member(root, "DateOrder");
  if (yyjson_is_str(order)) {
    if (strcmp(yyjson_get_str(order), "dmy") == 0) c->date_hint = ORDLP_DATE_DMY;
    if (strcmp(yyjson_get_str(order), "mdy") == 0) c->date_hint = ORDLP_DATE_MDY;
  }
}

int load_cfg(const char *settings_json, cfg *c, char *err, size_t en) {
  memset(c, 0, sizeof *c);
  if (!settings_json) return cfg_err(err, en, "settings JSON is NULL");
  yyjson_read_err rerr;
  yyjson_doc *doc =
      yyjson_read_opts(const_cast<char *>(settings_json), strlen(settings_json), 0, nullptr, &rerr);
  yyjson_val *root = doc ? yyjson_doc_get_root(doc) : nullptr;
  if (!yyjson_is_obj(root)) {
    yyjson_doc_free(doc);
    if (doc || rerr.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION)
      return cfg_err(err, en, "settings are not a JSON object");
    snprintf(err, en, "out of memory");
    return ORRCH_E_PROTOCOL;
  }
  int oom = 0;
  read_fields(root, c, &oom);
  yyjson_doc_free(doc);
  if (oom) {
    snprintf(err, en, "out of memory");
    return ORRCH_E_PROTOCOL;
  }
  return check_key(c, err, en);
}

void cfg_free(cfg *c) {
  free(c->server_url);
  free(c->port);
  free(c->key);
  free(c->full_url);
  c->server_url = c->port = c->key = c->full_url = nullptr;
}

// ---------------------------------------------------------------------------
// Result envelope.

int fail(char *out, int cap, int code, const char *msg) {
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

int done(char *out, int cap, const char *body, const char *full) {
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

// ---------------------------------------------------------------------------
// Operations.

int h_download(const tarnel_io *, const char *, const char *, char *out, int cap) {
  return fail(out, cap, ORRCH_E_NOTSUPPORTED,
              "ORLA is a read-only file source: download is not supported (C#: DownloadAsync "
              "returns null)");
}

// @@OPERATIONS@@

static int h_validate_stub(const tarnel_io *, const char *, char *out, int cap) {
  return fail(out, cap, ORRCH_E_NOTSUPPORTED, "validate is not implemented yet");
}
static int h_list_stub(const tarnel_io *, const char *, const char *, char *out, int cap) {
  return fail(out, cap, ORRCH_E_NOTSUPPORTED, "list is not implemented yet");
}
static int h_stream_stub(const tarnel_io *, const char *, const char *, char *out, int cap) {
  return fail(out, cap, ORRCH_E_NOTSUPPORTED, "stream_url is not implemented yet");
}

static const orrch_handler k_table = {
    "ORLA", 35, h_validate_stub, h_list_stub, h_stream_stub, h_download,
};

extern "C" ORLAC_API const orrch_handler *orrch_get(void) { return &k_table; }
