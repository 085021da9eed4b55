// SPDX-License-Identifier: MIT
// The player's content-handler table: settings and the table's operations.
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "listing_parse.h"
#include "orlac_internal.h"
#include "text/text_rules.h"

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

// True only for "true" in any letter case, surrounded by optional white space.
static int parse_bool(const char *s) {
  if (!s) return 0;
  while (text_is_json_space(static_cast<unsigned char>(*s))) s++;
  if (strncasecmp(s, "true", 4) != 0) return 0;
  s += 4;
  while (text_is_json_space(static_cast<unsigned char>(*s))) s++;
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

const char *orlac_key_refusal(const char *key, size_t n) {
  if (n > 4096) return "ServerKey is longer than 4096 bytes";
  for (size_t i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(key[i]);
    if (b < 0x20 || b > 0x7E)
      return "ServerKey must be printable ASCII (it travels in an HTTP header)";
  }
  return nullptr;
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
  const char *why = orlac_key_refusal(s, n);
  if (why) return cfg_err(err, en, why);
  if (n == 0) {
    free(c->key);
    c->key = nullptr;
  }
  return 0;
}

// "ProbeThreads" and "WriterThreads": a whole number from 1 to 16 (as a
// number or a text), else 0, the default.
static int threads_of(const char *s) {
  int n = 0, len = 0;
  for (; s && s[len] >= '0' && s[len] <= '9' && len < 3; len++) n = n * 10 + (s[len] - '0');
  return s && len > 0 && !s[len] && n >= 1 && n <= ORLAC_MAX_WORKERS + 1 ? n : 0;
}

// The optional listing keys "ExactSizes" (read as "UseHttps"),
// "ProbeThreads" and "WriterThreads".
static void read_list_keys(yyjson_val *root, cfg *c, int *oom) {
  char *exact = val_str(member(root, "ExactSizes"), oom);
  c->list.exact_sizes = parse_bool(exact);
  free(exact);
  char *threads = val_str(member(root, "ProbeThreads"), oom);
  c->list.probe_threads = threads_of(threads);
  free(threads);
  char *writers = val_str(member(root, "WriterThreads"), oom);
  c->writer_threads = threads_of(writers);
  free(writers);
}

// The zone of "TimeZone": "Z", "+HH:MM" or "-HH:MM" (hours to 14, minutes
// to 59) sets it; any other value leaves times without a zone in UTC.
static void read_zone(yyjson_val *v, orlac_list_opts *o) {
  if (!yyjson_is_str(v)) return;
  const char *s = yyjson_get_str(v);
  size_t n = yyjson_get_len(v);
  if (n == 1 && s[0] == 'Z') {
    o->zone_set = 1;
    o->zone_offset_min = 0;
    return;
  }
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (n != 6 || (s[0] != '+' && s[0] != '-') || !digit(s[1]) || !digit(s[2]) || s[3] != ':' ||
      !digit(s[4]) || !digit(s[5]))
    return;
  int hours = (s[1] - '0') * 10 + (s[2] - '0'), minutes = (s[4] - '0') * 10 + (s[5] - '0');
  if (hours > 14 || minutes > 59) return;
  o->zone_set = 1;
  o->zone_offset_min = (s[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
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
  read_list_keys(root, c, oom);
  read_zone(member(root, "TimeZone"), &c->list);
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
// Operations.

int h_download(const tarnel_io *, const char *, const char *, char *out, int cap) {
  return orlac_reply_error(out, cap, ORRCH_E_NOTSUPPORTED,
                           "ORLA is a read-only file source: download is not supported (C#: "
                           "DownloadAsync "
                           "returns null)");
}

// ---------------------------------------------------------------------------
// Transport context shared by validate and list.

void orlac_settings_tx(orlac_tx *tx, const tarnel_io *io, const cfg *c, long timeout_ms) {
  tx->io = io;
  tx->http = orlac_http_for(io);
  tx->key = c->key;
  tx->timeout_ms = timeout_ms;
}

static bool has_get(const tarnel_io *io) { return io && io->http_get; }

static int no_io(char *msg) { return cfg_err(msg, 512, "no tarnel_io transport"); }

// Writes the text of a memory failure into msg (512 bytes).
static int memory_error(char *msg, const char *text) {
  snprintf(msg, 512, "%s", text);
  return ORRCH_E_PROTOCOL;
}

// Reads the settings and chooses the base URL: the first two steps of every
// operation. On failure nothing is left to release.
static int begin(const char *settings_json, int prefer_full, cfg *c, char **base, char *msg) {
  *base = nullptr;
  int rc = load_cfg(settings_json, c, msg, 512);
  if (rc == 0) rc = orlac_base_of(c, prefer_full, base, msg, 512);
  if (rc != 0) cfg_free(c);
  return rc;
}

// Answers through orlac_reply with the two texts, or through
// orlac_reply_error with the code and message; releases both buffers.
static int answer(char *out, int cap, int rc, const char *msg, orlac_buf *body, orlac_buf *full) {
  int r = rc ? orlac_reply_error(out, cap, rc, msg) : orlac_reply(out, cap, body->p, full->p);
  orlac_buf_free(body);
  orlac_buf_free(full);
  return r;
}

// ---------------------------------------------------------------------------
// Validate.

// The settings to store: the base URL as FullUrl, the runtime type and, for a
// source without an ID, a new one.
static int settings_object(orlac_buf *b, const char *base, int has_id) {
  if (orlac_buf_adds(b, "{\"FullUrl\":") || orlac_buf_json_str(b, base) ||
      orlac_buf_adds(b, ",\"RuntimeType\":\"ORLA\""))
    return -1;
  if (!has_id) {
    char guid[37];
    orlac_guid(guid);
    if (orlac_buf_addf(b, ",\"ID\":\"%s\"", guid)) return -1;
  }
  return orlac_buf_adds(b, "}");
}

struct vreport {
  const char *base;
  const orlac_version_info *v;
  int key_configured;
  int extended;
  int folders_rc;
  size_t folders;
  const char *fmsg;
  const char *settings;
};

static const char *tf(int v) { return v ? "true" : "false"; }

static int validate_report(orlac_buf *b, const vreport *r) {
  if (orlac_buf_adds(b, "{\"op\":\"validate\",\"code\":0,\"full_url\":") ||
      orlac_buf_json_str(b, r->base) || orlac_buf_adds(b, ",\"version\":") ||
      orlac_buf_json_str(b, r->v->text) ||
      orlac_buf_addf(b, ",\"key_configured\":%s,\"key_sent\":%s,\"transport\":\"%s\"",
                     tf(r->key_configured), tf(r->v->key_sent),
                     r->extended ? "tarnel_http" : "tarnel_io"))
    return -1;
  if (r->folders_rc == 0) {
    if (orlac_buf_addf(b, ",\"folders\":%lu", static_cast<unsigned long>(r->folders))) return -1;
  } else if (orlac_buf_adds(b, ",\"folders\":null,\"folders_error\":") ||
             orlac_buf_json_str(b, r->fmsg)) {
    return -1;
  }
  if (orlac_buf_adds(b, ",\"settings\":") || orlac_buf_adds(b, r->settings)) return -1;
  return orlac_buf_adds(b, "}");
}

// Probes the server and counts its shared folders; fills the settings object
// and the report.
static int validate_run(const tarnel_io *io, const char *settings_json, orlac_buf *body,
                        orlac_buf *report, char *msg) {
  cfg c;
  char *base;
  int rc = begin(settings_json, 0, &c, &base, msg);
  if (rc) return rc;
  auto release = orlac_on_exit([&] {
    cfg_free(&c);
    free(base);
  });
  if (!has_get(io)) return no_io(msg);
  orlac_tx tx;
  orlac_settings_tx(&tx, io, &c, 5000);
  orlac_version_info v;
  rc = orlac_do_version(&tx, base, &v, msg, 512);
  if (rc) return rc;
  orlac_listing F = {};
  char fmsg[512] = "";
  int frc = orlac_do_folders(&tx, base, &F, fmsg, sizeof fmsg);
  size_t nf = F.count;
  orlac_listing_free(&F);
  if (frc == ORRCH_E_AUTH) {
    snprintf(msg, 512, "%s", fmsg);
    return frc;
  }
  if (settings_object(body, base, c.has_id)) return memory_error(msg, "out of memory");
  vreport r = {base, &v, c.key != nullptr, tx.http != nullptr, frc, nf, fmsg, body->p};
  if (validate_report(report, &r)) return memory_error(msg, "out of memory");
  return 0;
}

int h_validate(const tarnel_io *io, const char *settings_json, char *out, int cap) {
  char msg[512] = "";
  orlac_buf body = {}, report = {};
  int rc = validate_run(io, settings_json, &body, &report, msg);
  return answer(out, cap, rc, msg, &body, &report);
}

// ---------------------------------------------------------------------------
// Stream URL.

// Reads the entry's path into `norm`; refuses folders and paths that name no
// file inside a shared folder.
static int entry_path(const char *entry_json, orlac_buf *norm, char *msg) {
  yyjson_read_err rerr = {};
  yyjson_doc *doc = entry_json ? yyjson_read_opts(const_cast<char *>(entry_json),
                                                  strlen(entry_json), 0, nullptr, &rerr)
                               : nullptr;
  auto release = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (!doc && rerr.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
    return memory_error(msg, "out of memory");
  yyjson_val *root = doc ? yyjson_doc_get_root(doc) : nullptr;
  if (!yyjson_is_obj(root)) return cfg_err(msg, 512, "entry is not a JSON object");
  yyjson_val *path = member(root, "path");
  if (!yyjson_is_str(path)) return cfg_err(msg, 512, "entry has no \"path\" string");
  if (yyjson_is_true(member(root, "folder"))) {
    snprintf(msg, 512, "entry is a folder: a folder has no stream URL");
    return ORRCH_E_NOTFOUND;
  }
  // A path with a NUL byte inside would be cut short: refuse it like a bad one.
  const char *p = yyjson_get_str(path);
  bool whole = strlen(p) == yyjson_get_len(path);
  int status = whole ? orlac_path_norm(p, norm) : ORLAC_ADDR_REFUSED;
  if (status == ORLAC_ADDR_NO_MEMORY) return memory_error(msg, "out of memory");
  bool bad = status != 0;
  if (bad || !strchr(norm->p + (norm->n ? 1 : 0), '/')) {
    snprintf(msg, 512,
             "entry path is not a file inside a shared folder "
             "(\"/<folder>/<file>\")");
    return ORRCH_E_NOTFOUND;
  }
  return 0;
}

// Overwrites a buffer that held the key before it is released.
static void wipe(orlac_buf *b) {
  if (b->p) memset(b->p, 0, b->cap);
  orlac_buf_free(b);
}

// Gives an empty buffer room for `n` bytes at once, so that a text holding
// the key is never moved (leaving a copy behind) while it is written.
static int reserve(orlac_buf *b, size_t n) {
  b->p = static_cast<char *>(malloc(n));
  if (!b->p) return -1;
  b->p[0] = 0;
  b->n = 0;
  b->cap = n;
  return 0;
}

// `{"url":...}` with the Authorization header when a key is configured.
static int stream_object(orlac_buf *b, const char *url, const char *key) {
  if (key) {
    // Escaping at most sextuples a byte.
    size_t kn = strlen(key) + 8;
    if (reserve(b, 6 * (strlen(url) + kn) + 64)) return -1;
  }
  if (orlac_buf_adds(b, "{\"url\":") || orlac_buf_json_str(b, url)) return -1;
  if (key) {
    orlac_buf bearer = {};
    int rc = reserve(&bearer, strlen(key) + 8) || orlac_buf_adds(&bearer, "Bearer ") ||
             orlac_buf_adds(&bearer, key) ||
             orlac_buf_adds(b, ",\"headers\":{\"Authorization\":") ||
             orlac_buf_json_str(b, bearer.p) || orlac_buf_adds(b, "}");
    wipe(&bearer);
    if (rc) return -1;
  }
  return orlac_buf_adds(b, "}");
}

static int stream_run(const char *settings_json, const char *entry_json, orlac_buf *body,
                      orlac_buf *report, char *msg) {
  cfg c;
  char *base;
  int rc = begin(settings_json, 1, &c, &base, msg);
  if (rc) return rc;
  orlac_buf norm = {}, url = {};
  auto release = orlac_on_exit([&] {
    cfg_free(&c);
    free(base);
    orlac_buf_free(&norm);
    orlac_buf_free(&url);
  });
  rc = entry_path(entry_json, &norm, msg);
  if (rc) return rc;
  if (orlac_buf_adds(&url, base) || orlac_add_enc_path(&url, norm.p))
    return memory_error(msg, "out of memory");
  if (url.n > 8192) return cfg_err(msg, 512, "file URL longer than 8192 bytes");
  if (stream_object(body, url.p, c.key) ||
      orlac_buf_adds(report, "{\"op\":\"stream_url\",\"code\":0,\"url\":") ||
      orlac_buf_json_str(report, url.p) ||
      orlac_buf_addf(report, ",\"auth_header\":%s}", tf(c.key != nullptr)))
    return memory_error(msg, "out of memory");
  return 0;
}

int h_stream_url(const tarnel_io *, const char *settings_json, const char *entry_json, char *out,
                 int cap) {
  char msg[512] = "";
  orlac_buf body = {}, report = {};
  int rc = stream_run(settings_json, entry_json, &body, &report, msg);
  int r = rc ? orlac_reply_error(out, cap, rc, msg) : orlac_reply(out, cap, body.p, report.p);
  wipe(&body);
  orlac_buf_free(&report);
  return r;
}

// ---------------------------------------------------------------------------
// List.

// Listings of fewer entries are written on the calling thread: below some
// megabytes of text, starting threads costs more than they save.
static const size_t k_threaded_entries = 32768;
static const int k_default_writers = 8;

// The threads that write the output of L: one for a small listing, else
// "WriterThreads" when given, else one per processor up to k_default_writers.
static int writers_of(const orlac_listing *L, int setting) {
  if (L->count < k_threaded_entries) return 1;
  if (setting > 0) return setting;
  int cores = orlac_cores();
  return cores < k_default_writers ? cores : k_default_writers;
}

// Answers a listing as orlac_reply does, without building the text twice:
// the output is written straight into out (or only measured when it does not
// fit), and the listing itself is handed over to the published result, whose
// readers are given its whole text.
static int done_list(char *out, int cap, orlac_listing *L, int writers) {
  size_t need = 0;
  size_t room = out && cap > 0 ? static_cast<size_t>(cap) : 0;
  int w = orlac_items_into_threads(room ? out : nullptr, room, L, writers_of(L, writers),
                                   k_threaded_entries, &need);
  orlac_listing *kept = w >= 0 ? static_cast<orlac_listing *>(malloc(sizeof *kept)) : nullptr;
  if (!kept) {
    orlac_listing_free(L);
    char msg[512];
    return orlac_reply_error(out, cap, memory_error(msg, "out of memory building the listing JSON"),
                             msg);
  }
  *kept = *L;
  memset(L, 0, sizeof *L);
  char msg[96] = "";
  int rc = ORRCH_OK;
  if (w != 0) {
    if (room) out[0] = 0;
    snprintf(msg, sizeof msg, "output buffer too small: %lu bytes needed",
             static_cast<unsigned long>(need));
    rc = ORRCH_E_BUFFER;
  }
  orlac_publish_listing(msg, kept);
  return rc;
}

// Lists the shared folders (empty folder_id) or one folder into L.
static int list_fetch(const tarnel_io *io, const cfg *c, const char *base, const char *folder_id,
                      orlac_listing *L, char *msg) {
  orlac_buf norm = {};
  char *key = nullptr;
  const char *rel = "";
  auto release = orlac_on_exit([&] {
    orlac_buf_free(&norm);
    free(key);
  });
  int status = orlac_path_norm(folder_id, &norm);
  if (status != 0) {
    if (status == ORLAC_ADDR_NO_MEMORY) return memory_error(msg, "out of memory");
    snprintf(msg, 512,
             "folder_id is not a valid path (., .., control characters or "
             "invalid UTF-8)");
    return ORRCH_E_NOTFOUND;
  }
  if (orlac_split_folder(norm.p, &key, &rel)) return memory_error(msg, "out of memory");
  orlac_tx tx;
  orlac_settings_tx(&tx, io, c, 120000);
  if (!key) return orlac_do_folders(&tx, base, L, msg, 512);
  orlac_list_opts o = c->list;
  o.date_hint = c->date_hint;
  return orlac_do_list_opts(&tx, base, key, rel, &o, L, msg, 512);
}

// Lists the folder the settings and folder_id name into L; *writers is set
// to the "WriterThreads" setting.
static int list_for_settings(const tarnel_io *io, const char *settings_json, const char *folder_id,
                             orlac_listing *L, int *writers, char *msg) {
  cfg c;
  char *base;
  int rc = begin(settings_json, 1, &c, &base, msg);
  if (rc) return rc;
  *writers = c.writer_threads;
  if (!has_get(io))
    rc = no_io(msg);
  else
    rc = list_fetch(io, &c, base, folder_id, L, msg);
  cfg_free(&c);
  free(base);
  return rc;
}

int h_list(const tarnel_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap) {
  char msg[512] = "";
  orlac_listing L = {};
  int writers = 0;
  int rc = list_for_settings(io, settings_json, folder_id, &L, &writers, msg);
  if (rc == 0) return done_list(out, cap, &L, writers);
  orlac_listing_free(&L);
  return orlac_reply_error(out, cap, rc, msg);
}

static const orrch_handler k_table = {
    "ORLA", 35, h_validate, h_list, h_stream_url, h_download,
};

extern "C" ORLAC_API const orrch_handler *orrch_get(void) { return &k_table; }
