// SPDX-License-Identifier: MIT
// What the engine's parts share: the listing record's helpers, messages, one
// request with its outcome as an ORRCH_* code and the JSON reader.
#include "orlac_engine_common.h"

#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "text/text_spare.h"

const char k_api[] = "api";
const char k_json[] = "json";
const char k_html[] = "html";

// ---------------------------------------------------------------------------
// Small helpers.

// Formats a message into msg (mn bytes, cut) and returns code.
int eng_errf(char *msg, size_t mn, int code, const char *fmt, ...) {
  if (msg && mn) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, mn, fmt, ap);
    va_end(ap);
  }
  return code;
}

int eng_out_of_memory(char *msg, size_t mn) {
  return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "out of memory");
}

// Records where a fetch ended, in redacted form and without the key: a
// server may echo the key into the URL it redirects to, and the recorded URL
// reaches published results. Fetched URLs are at most 8192 bytes.
void eng_note_final(char *dst, size_t dn, const char *url, const orlac_tx *tx) {
  char tmp[8193];
  snprintf(tmp, sizeof tmp, "%s", eng_or_empty(url));
  orlac_scrub(tmp, eng_tx_key(tx));
  orlac_redact(tmp, dst, dn);
}

// Removes the key from a failure message and passes the code on.
int eng_scrubbed(int rc, char *msg, size_t mn, const orlac_tx *tx) {
  if (rc != 0 && msg && mn) orlac_scrub(msg, eng_tx_key(tx));
  return rc;
}

bool eng_is_api(const orlac_listing *L) { return L->source && !strcmp(L->source, k_api); }

// ---------------------------------------------------------------------------
// Listing record.

void orlac_listing_free(orlac_listing *L) {
  if (!L) return;
  if (!L->names.head)
    for (size_t i = 0; i < L->count; i++) free(L->items[i].name);
  orlac_pool_free(&L->names);
  text_spare_give(L->items, L->cap * sizeof(orlac_item));
  free(L->base);
  free(L->folder);
  free(L->rel);
  free(L->dir_url);
  memset(L, 0, sizeof *L);
}

size_t orlac_listing_bytes(const orlac_listing *L) {
  return L ? L->cap * sizeof(orlac_item) + orlac_pool_bytes(&L->names) : 0;
}

void orlac_listing_replaced(size_t held) {
  text_spare_trim(held <= static_cast<size_t>(-1) / 2 ? 2 * held : held);
}

// Zeroes L and copies its four texts; -1 when a copy failed.
int eng_init_listing(orlac_listing *L, const char *base, const char *folder, const char *rel,
                     const char *dir_url, const char *source) {
  memset(L, 0, sizeof *L);
  L->base = orlac_strdup(eng_or_empty(base));
  L->folder = orlac_strdup(eng_or_empty(folder));
  L->rel = orlac_strdup(eng_or_empty(rel));
  L->dir_url = orlac_strdup(eng_or_empty(dir_url));
  L->source = source;
  return L->base && L->folder && L->rel && L->dir_url ? 0 : -1;
}

// Moves the items into the largest spare block when one has room for cap
// items (a growing listing takes the array a large one left, and need not
// grow again while it fits); false when none has.
static bool reserve_from_spare(orlac_listing *L, size_t cap) {
  size_t got;
  void *p = text_spare_take(cap * sizeof(orlac_item), SIZE_MAX, true, &got);
  if (!p) return false;
  if (L->count) memcpy(p, L->items, L->count * sizeof(orlac_item));
  text_spare_give(L->items, L->cap * sizeof(orlac_item));
  L->items = static_cast<orlac_item *>(p);
  // The capacity stays one the doubling reaches, so that a later growth
  // asks for the sizes the kept blocks have.
  while (cap <= got / sizeof(orlac_item) / 2) cap *= 2;
  L->cap = cap;
  return true;
}

int eng_reserve(orlac_listing *L, size_t more) {
  if (more <= L->cap - L->count) return 0;
  if (more > SIZE_MAX / sizeof(orlac_item) - L->count) return -1;
  size_t want = L->count + more, cap = L->cap ? L->cap : 64;
  while (cap < want) cap = cap <= SIZE_MAX / 2 ? cap * 2 : want;
  if (cap > SIZE_MAX / sizeof(orlac_item)) cap = want;
  if (reserve_from_spare(L, cap)) return 0;
  void *p = realloc(L->items, cap * sizeof(orlac_item));
  if (!p) return -1;
  L->items = static_cast<orlac_item *>(p);
  L->cap = cap;
  return 0;
}

// ---------------------------------------------------------------------------
// Request step.

// The text that explains a refused request (401, 403, 407). `key` is the key
// the operation holds, whether or not this request was allowed to send it.
static const char *auth_text(const orlac_tx *tx, const char *key, const orlac_resp *r) {
  if (!key || !*key) return "the server wants a ServerKey";
  if (r->key_sent) return "the server refused the ServerKey";
  if (tx && tx->http) return "the ServerKey was not sent";
  return "the server refused the ServerKey";
}

static void copy_msg(char *msg, size_t mn, const char *s) {
  if (msg && mn) snprintf(msg, mn, "%s", s);
}

// One GET through the fetch, its outcome turned into an ORRCH_* code and a
// message. `key` names the operation's key for the refusal text.
int eng_get_as(const orlac_tx *tx, const char *key, const char *url, const char *accept, size_t max,
               orlac_resp *r, char *msg, size_t mn) {
  char shown_url[512];
  orlac_redact(url, shown_url, sizeof shown_url);
  int f = orlac_fetch(tx, url, accept, 0, max, r);
  if (f != 0) {
    copy_msg(msg, mn, r->err[0] ? r->err : "transport failure");
    return f == -2 ? ORRCH_E_PROTOCOL : ORRCH_E_NETWORK;
  }
  int rc = orlac_map_status(r->code);
  if (rc != 0) {
    if (r->code >= 300 && r->code <= 399)
      return eng_errf(msg, mn, rc, "GET %s: HTTP %ld redirect was not followed", shown_url,
                      r->code);
    if (rc == ORRCH_E_AUTH)
      return eng_errf(msg, mn, rc, "GET %s: HTTP %ld (%s)", shown_url, r->code,
                      auth_text(tx, key, r));
    return eng_errf(msg, mn, rc, "GET %s: HTTP %ld", shown_url, r->code);
  }
  if (r->truncated)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the response is larger than %lu MiB",
                    shown_url, static_cast<unsigned long>(max / k_mib));
  return 0;
}

int eng_get(const orlac_tx *tx, const char *url, const char *accept, size_t max, orlac_resp *r,
            char *msg, size_t mn) {
  return eng_get_as(tx, eng_tx_key(tx), url, accept, max, r, msg, mn);
}

// ---------------------------------------------------------------------------
// JSON reader.

// Reads a body with the JSON reader (strict JSON, no flags). *oom is set when
// the reader ran out of memory, so that is not reported as a bad body.
yyjson_doc *eng_read_json(const char *body, size_t len, bool *oom_out) {
  yyjson_read_err err;
  memset(&err, 0, sizeof err);
  yyjson_doc *doc =
      body ? yyjson_read_opts(const_cast<char *>(body), len, 0, nullptr, &err) : nullptr;
  *oom_out = !doc && body && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return doc;
}

yyjson_doc *eng_read_body_json(orlac_resp *r, bool *oom_out) {
  if (!r->body || r->cap < YYJSON_PADDING_SIZE || r->len > r->cap - YYJSON_PADDING_SIZE)
    return eng_read_json(r->body, r->len, oom_out);
  memset(r->body + r->len, 0, YYJSON_PADDING_SIZE);
  yyjson_read_err err;
  memset(&err, 0, sizeof err);
  yyjson_doc *doc = yyjson_read_opts(r->body, r->len, YYJSON_READ_INSITU, nullptr, &err);
  *oom_out = !doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return doc;
}
