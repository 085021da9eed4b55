// SPDX-License-Identifier: MIT
// What the parts of the server protocol engine share (the listing JSON, the
// version probe and shared folders, the folder listing pages). Only the
// engine's own sources include it.
#ifndef ORLAC_ENGINE_COMMON_H
#define ORLAC_ENGINE_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <yyjson.h>

#include "orlac_internal.h"
#include "text/name_table.h"
#include "text/text_rules.h"

// The listing sources (orlac_listing::source points at one of them).
extern const char k_api[];
extern const char k_json[];
extern const char k_html[];

static const size_t k_mib = 1048576;

static inline const char *eng_or_empty(const char *s) { return s ? s : ""; }
static inline const char *eng_tx_key(const orlac_tx *tx) { return tx ? tx->key : nullptr; }
// The first byte of a body other than JSON blanks, or 0 when there is none.
static inline char eng_first_byte(const char *body, size_t len) {
  size_t i = 0;
  while (i < len && text_is_json_space(static_cast<unsigned char>(body[i]))) i++;
  return i < len ? body[i] : 0;
}
// Whether the n bytes at s are the literal `lit`. Literals of 4 to 16
// bytes are compared as two overlapping words, without a call.
template <size_t N>
static inline bool eng_is_lit(const char *s, size_t n, const char (&lit)[N]) {
  if (n != N - 1) return false;
  if constexpr (N - 1 >= 8 && N - 1 <= 16) {
    uint64_t a, b, x, y;
    memcpy(&a, s, 8), memcpy(&b, s + n - 8, 8);
    memcpy(&x, lit, 8), memcpy(&y, lit + N - 9, 8);
    return ((a ^ x) | (b ^ y)) == 0;
  } else if constexpr (N - 1 >= 4 && N - 1 < 8) {
    uint32_t a, b, x, y;
    memcpy(&a, s, 4), memcpy(&b, s + n - 4, 4);
    memcpy(&x, lit, 4), memcpy(&y, lit + N - 5, 4);
    return ((a ^ x) | (b ^ y)) == 0;
  } else {
    return !memcmp(s, lit, n);
  }
}

// Formats a message into msg (mn bytes, cut) and returns code.
__attribute__((format(printf, 4, 5))) int eng_errf(char *msg, size_t mn, int code, const char *fmt,
                                                   ...);
// Writes "out of memory" into msg and returns ORRCH_E_PROTOCOL.
int eng_out_of_memory(char *msg, size_t mn);
// Records where a fetch ended, redacted and without the key, into dst.
void eng_note_final(char *dst, size_t dn, const char *url, const orlac_tx *tx);
// Removes the key from a failure message and passes the code on.
int eng_scrubbed(int rc, char *msg, size_t mn, const orlac_tx *tx);
// Whether the listing is the shared folders of the server.
bool eng_is_api(const orlac_listing *L);

// Zeroes L and copies its four texts; -1 when a copy failed.
int eng_init_listing(orlac_listing *L, const char *base, const char *folder, const char *rel,
                     const char *dir_url, const char *source);
// Makes room for `more` entries beyond the count, the array doubling as
// pushing one at a time would grow it. 0, or -1 leaving L as it was.
int eng_reserve(orlac_listing *L, size_t more);
// Appends an entry, taking `name` (name_n bytes); -1 leaves the listing and
// `name` as they were.
static inline int eng_push(orlac_listing *L, char *name, size_t name_n, int is_dir, long long size,
                           long long mtime_ms) {
  if (L->count == L->cap && eng_reserve(L, 1) != 0) return -1;
  orlac_item &it = L->items[L->count++];
  it.name = name;
  it.is_dir = is_dir ? 1 : 0;
  it.size = is_dir ? -1 : size;
  it.mtime_ms = mtime_ms;
  it.legacy_id = -1;
  it.name_n = name_n <= UINT32_MAX ? static_cast<uint32_t>(name_n) : 0;
  return 0;
}

// One GET through the fetch, its outcome turned into an ORRCH_* code and a
// message. `key` names the operation's key for the refusal text.
int eng_get_as(const orlac_tx *tx, const char *key, const char *url, const char *accept, size_t max,
               orlac_resp *r, char *msg, size_t mn);
// eng_get_as with the context's own key.
int eng_get(const orlac_tx *tx, const char *url, const char *accept, size_t max, orlac_resp *r,
            char *msg, size_t mn);

// Looks up `name` (hash tag `tag`) among the names of L's items that the
// table t holds: 1 when held, 0 with *at the free slot for it (fill it with
// name_table_put once the item is pushed), -1 when the table cannot grow.
static inline int eng_name_slot(name_table *t, const orlac_listing *L, const char *name,
                                uint32_t tag, size_t *at) {
  if (name_table_room(t) != 0) return -1;
  int hit;
  *at = name_table_find(
      t, tag, [&](size_t i) { return strcmp(L->items[i].name, name) == 0; }, &hit);
  return hit;
}

// Reads a body with the JSON reader (strict JSON, no flags). *oom is set when
// the reader ran out of memory, so that is not reported as a bad body.
yyjson_doc *eng_read_json(const char *body, size_t len, bool *oom);
// As eng_read_json for the body of a response, which the reader may use in
// place (and change) when its block has room for the reader's padding.
yyjson_doc *eng_read_body_json(orlac_resp *r, bool *oom);

// nginx's index in JSON (orlac_autoindex_json.cpp). Whether a body is a JSON
// array (its first byte other than blanks is "["), and reads such a body into
// L as the index of the folder at page_dir: dialect nginx, entries added with
// the rules of index entries. 0, 1 when the body is not such an index (not
// JSON, or an array of something else: L untouched), or an ORRCH_* code with
// a message naming the redacted page_dir.
bool eng_is_json_array(const char *body, size_t len);
int eng_autoindex_json_into(orlac_listing *L, const char *body, size_t len, const char *page_dir,
                            char *msg, size_t mn);

#endif  // ORLAC_ENGINE_COMMON_H
