// SPDX-License-Identifier: MIT
// The version probe ("/api/Version") and the shared folders ("/api/Folders").
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "orlac_engine_common.h"
#include "text/text_rules.h"

// Asks a server for its version and for its shared folders. Both entry points build the URL from
// the base address and hand it to a worker that fetches with eng_get, checks the body and fills
// the caller's structure. The worker's code and message then pass through eng_scrubbed with the
// same tx before the caller sees them. Response bodies, the JSON document and the name table are
// released by exit guards, so an early return needs no cleanup of its own.
static const size_t k_max_folders = 4096;

// ---------------------------------------------------------------------------
// Version probe.

// The first 40 bytes of a body, made safe to quote: bytes outside 0x20-0x7E,
// quotes and backslashes become ".", and "..." follows a longer body.
static void snippet(const char *body, size_t len, char out[44]) {
  size_t n = len < 40 ? len : 40;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    out[i] = (c < 0x20 || c > 0x7e || c == '"' || c == '\\') ? '.' : static_cast<char>(c);
  }
  // At most 40 quoted bytes, three dots and the terminator fill the 44 bytes of out exactly; a
  // 41-byte body already gets the dots.
  if (len > 40) memcpy(out + n, "...", 3), n += 3;
  out[n] = 0;
}

static int version_of(const orlac_tx *tx, const char *url, orlac_version_info *v, char *msg,
                      size_t mn) {
  orlac_resp r;
  memset(&r, 0, sizeof r);
  auto free_r = orlac_on_exit([&] { orlac_resp_free(&r); });
  int rc = eng_get(tx, url, "text/plain, */*;q=0.5", k_mib, &r, msg, mn);
  if (rc == ORRCH_E_NOTFOUND && msg && mn) {
    // Appends to the text eng_get left in msg, and only when at least one more character fits
    // before the terminator.
    size_t used = strlen(msg);
    if (used + 1 < mn) snprintf(msg + used, mn - used, " (not an ORLA server)");
  }
  if (rc != 0) return rc;
  v->key_sent = r.key_sent;
  char shown_url[512];
  orlac_redact(url, shown_url, sizeof shown_url);
  // A missing body is read as an empty one, which fails to parse and is reported as not a version.
  const char *body = r.body ? r.body : "";
  if (orlac_parse_version(body, r.body ? r.len : 0, v->parts, v->text, sizeof v->text) != 0) {
    char snip[44];
    snippet(body, r.body ? r.len : 0, snip);
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: not an ORLA server (the body \"%s\" is not a version)", shown_url,
                    snip);
  }
  if (!orlac_version_ok(v->parts))
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: server version %s is older than 1.1.0.0",
                    shown_url, v->text);
  return 0;
}

int orlac_do_version(const orlac_tx *tx, const char *base, orlac_version_info *v, char *msg,
                     size_t mn) {
  orlac_version_info scratch;
  if (!v) v = &scratch;
  memset(v, 0, sizeof *v);
  orlac_text url(orlac_concat(base, "/api/Version"));
  if (!url) return eng_scrubbed(eng_out_of_memory(msg, mn), msg, mn, tx);
  return eng_scrubbed(version_of(tx, url.get(), v, msg, mn), msg, mn, tx);
}

// ---------------------------------------------------------------------------
// Shared folders.

// Lists a shared folder's name of n bytes from a JSON key unless it is
// unusable or repeated: 1 listed, 0 refused, -1 no memory.
static int take_folder(orlac_listing *L, name_table *names, const char *s, size_t n) {
  // The length test refuses a key with an escaped zero byte inside, which C string functions would
  // cut short.
  if (!s || strlen(s) != n || !orlac_name_ok(s, n)) return 0;
  uint32_t tag = static_cast<uint32_t>(text_fnv(s, n));
  size_t at;
  int held = eng_name_slot(names, L, s, tag, &at);
  if (held != 0) return held > 0 ? 0 : -1;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return -1;
  memcpy(copy, s, n + 1);
  // Until the push succeeds the copy belongs to this function; afterwards the listing holds it.
  if (eng_push(L, copy, n, 1, -1, -1) != 0) {
    free(copy);
    return -1;
  }
  // Must follow the push, because count - 1 is then the index of the new entry.
  name_table_put(names, at, tag, L->count - 1);
  return 1;
}

static int folders_from(orlac_listing *L, yyjson_val *root, const char *shown_url, char *msg,
                        size_t mn) {
  // A body that did not parse has a null root and ends here too.
  if (!yyjson_is_obj(root))
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: the body is not a JSON object of shared folders", shown_url);
  // Counts keys before repeats are dropped: 4096 pass, 4097 fail whatever their names.
  if (yyjson_obj_size(root) > k_max_folders)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: more than 4096 shared folders", shown_url);
  name_table names = {};
  auto free_names = orlac_on_exit([&] { name_table_free(&names); });
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
    int t = take_folder(L, &names, yyjson_get_str(k), yyjson_get_len(k));
    if (t < 0) return eng_out_of_memory(msg, mn);
    if (t == 0) L->rejected++;
  }
  return 0;
}

static int folders_of(const orlac_tx *tx, const char *url, orlac_listing *L, char *msg, size_t mn) {
  orlac_resp r;
  memset(&r, 0, sizeof r);
  // The body is wiped while r still holds its pointer and length, before the response is freed.
  auto free_r = orlac_on_exit([&] {
    if (r.body) memset(r.body, 0, r.len);
    orlac_resp_free(&r);
  });
  int rc = eng_get(tx, url, "application/json", k_mib, &r, msg, mn);
  if (rc != 0) return rc;
  L->pages = 1;
  L->redirects = r.redirects;
  L->key_sent = r.key_sent;
  eng_note_final(L->final_url, sizeof L->final_url, r.final_url, tx);
  char shown_url[512];
  orlac_redact(url, shown_url, sizeof shown_url);
  bool short_of_memory;
  yyjson_doc *doc = eng_read_json(r.body, r.len, &short_of_memory);
  auto free_doc = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (short_of_memory) return eng_out_of_memory(msg, mn);
  return folders_from(L, yyjson_doc_get_root(doc), shown_url, msg, mn);
}

int orlac_do_folders(const orlac_tx *tx, const char *base, orlac_listing *L, char *msg, size_t mn) {
  if (!L) return eng_out_of_memory(msg, mn);
  // Clears the listing without freeing earlier contents, so that the release on failure below
  // meets no stray pointers even if setup stopped early.
  memset(L, 0, sizeof *L);
  orlac_text url(orlac_concat(base, "/api/Folders"));
  orlac_text dir(orlac_concat(base, "/"));
  int rc = url && dir && eng_init_listing(L, base, "", "", dir.get(), k_api) == 0
               ? folders_of(tx, url.get(), L, msg, mn)
               : eng_out_of_memory(msg, mn);
  // A failure midway leaves no partial list of folders for the caller.
  if (rc != 0) orlac_listing_free(L);
  return eng_scrubbed(rc, msg, mn, tx);
}
