// SPDX-License-Identifier: MIT
// Internal declarations shared by the library's sources. Nothing here is
// exported; unit tests reach it through the static build of the library.
#ifndef ORLAC_INTERNAL_H
#define ORLAC_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "orlac.h"
#include "orrch.h"
#include "tarnel-http.h"
#include "tarnel-io.h"
#include "text/text_buf.h"
#include "text/text_pool.h"

// ---------------------------------------------------------------------------
// Ownership helpers.

struct orlac_free_deleter {
  void operator()(void *p) const { free(p); }
};
// A malloc'd text owned by one scope; release() hands it to a C caller.
using orlac_text = std::unique_ptr<char, orlac_free_deleter>;

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class orlac_scope_exit {
 public:
  explicit orlac_scope_exit(F f) : f_(f) {}
  ~orlac_scope_exit() {
    if (armed_) f_();
  }
  void dismiss() { armed_ = false; }
  orlac_scope_exit(const orlac_scope_exit &) = delete;
  orlac_scope_exit &operator=(const orlac_scope_exit &) = delete;

 private:
  F f_;
  bool armed_ = true;
};
template <typename F>
orlac_scope_exit<F> orlac_on_exit(F f) {
  return orlac_scope_exit<F>(f);
}

typedef pthread_mutex_t orlac_lock_t;
#define ORLAC_LOCK_INIT PTHREAD_MUTEX_INITIALIZER

// Holds a mutex for the length of one scope.
class orlac_guard {
 public:
  explicit orlac_guard(orlac_lock_t *m) : m_(m) { pthread_mutex_lock(m_); }
  ~orlac_guard() { pthread_mutex_unlock(m_); }
  orlac_guard(const orlac_guard &) = delete;
  orlac_guard &operator=(const orlac_guard &) = delete;

 private:
  orlac_lock_t *m_;
};

// ---------------------------------------------------------------------------
// Helper threads (orlac_threads.cpp).

// The most threads one call starts besides the calling thread.
#define ORLAC_MAX_WORKERS 15
// Runs work(arg) on the calling thread and on up to `more` (at most
// ORLAC_MAX_WORKERS) threads started for it with every signal blocked, and
// joins them before it returns. A thread that cannot be started leaves the
// work to the others; returns how many were started.
int orlac_run_workers(void *(*work)(void *), void *arg, int more);
// The processors this thread may run on (at least 1).
int orlac_cores(void);

// ---------------------------------------------------------------------------
// JSON string output and per-thread texts (orlac_json_out.cpp); the buffer
// is text/text_buf.h.

// Appends s as a JSON string literal. 0, or -1 when memory ran out (b then
// holds the opening quote and what fitted).
[[nodiscard]] int orlac_buf_json_str(orlac_buf *b, const char *s);
// The length of the n bytes at s once escaped for a JSON string (no quotes).
size_t orlac_json_esc_len(const char *s, size_t n);
// Writes the n bytes at s escaped for a JSON string (no quotes) at o, which
// has room for orlac_json_esc_len bytes; returns the end of what it wrote.
char *orlac_json_esc(char *o, const char *s, size_t n);
// Length of the first n bytes of s without a UTF-8 sequence that the cut at n
// split: a text cut to size must stay valid for a strict JSON reader.
size_t orlac_utf8_cut(const char *s, size_t n);

// The calling thread's own copies of texts handed out by readers that any
// thread may call (the last error, the last result, the fake's report): a
// text one thread holds stays intact until that same thread reads again.
// Null when no per-thread slot can be had; callers then fall back to a
// process-wide copy. Released when the thread ends or the library is
// unloaded, whichever comes first.
struct orlac_thread_texts {
  char err[512];
  char *json;
  char *fake_report;
  orlac_thread_texts *prev, *next;
};
orlac_thread_texts *orlac_thread_texts_get(void);

// ---------------------------------------------------------------------------
// Server address and URL rules (orlac_address.cpp).

// What the base URL builders and the path normaliser report besides their
// message: the address was refused, or memory ran out.
enum orlac_addr_status { ORLAC_ADDR_OK = 0, ORLAC_ADDR_REFUSED = -1, ORLAC_ADDR_NO_MEMORY = -2 };

// Builds the base URL "http(s)://host:port" from a server address, a port
// text and the HTTPS switch. 0 with a malloc'd *out, or an orlac_addr_status
// with *out null and a message in err (when err is given and errn > 0).
int orlac_build_full_url(const char *server_url, const char *port, int use_https, char **out,
                         char *err, size_t errn);
// Normalises a full URL into a base URL (lower-cased scheme and host, port
// only when given, path kept, no query, fragment or trailing "/").
// 0 with a malloc'd *out, or an orlac_addr_status with a message as above.
int orlac_norm_base(const char *full_url, char **out, char *err, size_t errn);
// The longest acceptable file or folder name, in bytes.
#define ORLAC_NAME_MAX 1024
// 1 when the n bytes are an acceptable file or folder name, else 0.
int orlac_name_ok(const char *s, size_t n);
// Writes the normalised relative path ("" or "/seg/seg") into out. 0,
// ORLAC_ADDR_REFUSED when a segment is unacceptable or ORLAC_ADDR_NO_MEMORY.
int orlac_path_norm(const char *path, orlac_buf *out);
// Appends the normalised path `norm` with each segment percent-encoded.
// 0, or -1 when memory ran out.
int orlac_add_enc_path(orlac_buf *b, const char *norm);
// 1 for an absolute "http://" or "https://" URL with a host, else 0.
int orlac_url_is_http(const char *u);
// 1 when orlac_url_is_http holds and the scheme is https.
int orlac_url_is_https(const char *u);
// 1 when both URLs have the same scheme, host and port (default ports
// filled in), else 0.
int orlac_same_origin(const char *a, const char *b);
// 1 when `from` is http, `to` is https and both name the same host.
int orlac_is_https_upgrade(const char *from, const char *to);
// Writes the form of url that may appear in messages into out (n bytes):
// no userinfo, no fragment, and any query other than "?format=json..."
// replaced by "?<redacted>". Always terminated when n > 0.
void orlac_redact(const char *url, char *out, size_t n);
// Splits a normalised folder path into the shared folder's key (malloc'd, or
// null for the root) and the rest (points into `norm`). Non-zero when short of
// memory.
int orlac_split_folder(const char *norm, char **key, const char **rel);
// The ORRCH_* code of a failed address builder or path normalisation:
// ORRCH_E_PROTOCOL for ORLAC_ADDR_NO_MEMORY, else ORRCH_E_CONFIG.
int orlac_addr_code(int status);

// How a folder is listed, beyond where: the optional settings keys. All zero
// is today's behaviour.
struct orlac_list_opts {
  int date_hint;        // ORDLP_DATE_DMY or ORDLP_DATE_MDY, else 0
  int zone_set;         // 1 when zone_offset_min applies to times shown without a zone
  int zone_offset_min;  // minutes east of UTC of such times
  int exact_sizes;      // 1: ask the server for sizes an index page leaves vague
  int probe_threads;    // threads for those requests, 1 to 16; 0 means the default
};

// The settings of one handler call, read from its settings JSON
// (orlac_handler.cpp).
struct cfg {
  char *server_url;
  char *port;
  char *key;
  char *full_url;
  int use_https;
  int has_id;
  int date_hint;
  orlac_list_opts list;  // the optional listing keys; date_hint is copied in
  int writer_threads;    // threads writing a large list output, 1 to 16; 0 means the default
};
// Chooses and normalises the server base URL of `c`: FullUrl first when
// `prefer_full`, else the server fields. 0 with a malloc'd *base, or an
// ORRCH_* code with a message in err.
int orlac_base_of(const cfg *c, int prefer_full, char **base, char *err, size_t en);

// ---------------------------------------------------------------------------
// Identifiers, hashes and versions (orlac_ids.cpp).
// Writes a random version-4 GUID, 36 lower-case characters and a
// terminator, into out (at least 37 bytes).
void orlac_guid(char *out);
// Reads a version text of 2 to 4 dotted decimal parts (optionally quoted)
// into parts (-1 where not given) and, when text is usable, its normal form.
// 0 when s is a version, else -1.
int orlac_parse_version(const char *s, size_t n, int parts[4], char *text, size_t tn);
// 1 when the version is at least 1.1.0.0, else 0.
int orlac_version_ok(const int parts[4]);
// The legacy string hash of the text's UTF-16 form, from 0 to 2147483647.
int32_t orlac_stable_hash(const char *s, size_t n);
// orlac_stable_hash of a text of ASCII bytes other than 0 (as legacy
// path-and-query texts are: every other byte is encoded), fed in pieces:
// start from {5381, 5381, 0}, feed, then read the hash with _end.
struct orlac_ascii_hash {
  uint32_t h1, h2;
  size_t n;  // bytes fed so far
};
void orlac_ascii_hash_feed(orlac_ascii_hash *h, const char *s, size_t n);
int32_t orlac_ascii_hash_end(const orlac_ascii_hash *h);
// Writes the 16-digit hexadecimal identifier of an entry into out (at least
// 17 bytes). Null texts count as empty.
void orlac_item_id(const char *folder, const char *relpath, char *out);
// The identifier in steps, so that the entries of one folder hash their
// common start once: orlac_item_id(f, r) is the 16 digits of
// orlac_id_feed(orlac_id_start(f, strlen(f)), r, strlen(r)).
// The state after the folder's n bytes and the 0 byte that follows them.
uint64_t orlac_id_start(const char *folder, size_t n);
// The state after n more bytes.
uint64_t orlac_id_feed(uint64_t h, const char *s, size_t n);
// Writes the 16 hexadecimal digits of h at out (no terminator).
void orlac_id_hex(uint64_t h, char *out);
// Appends the legacy path-and-query text of an entry to out.
// 0, or -1 when memory ran out.
int orlac_legacy_pq(orlac_buf *out, const char *norm_dir, const char *name, int is_dir);
// The legacy identifier of an entry whose legacy key text is the text hashed
// into `dir` followed by "/", the key text of the name's n bytes and, for a
// folder, "/" (orlac_legacy_pq's rules), found in one pass over the name
// without writing the key text.
int32_t orlac_legacy_entry(const orlac_ascii_hash *dir, const char *name, size_t n, int is_dir);

// orlac_id_feed of four texts at once, each from its own state in h: the
// four chains of dependent steps run side by side.
// Returns which of the texts hold only unreserved bytes (text_unreserved),
// bit k for text k: each such text is its own percent-encoding and its own
// JSON string text; and in bit 4 + k whether text k holds no byte a JSON
// string escapes (text_is_json_plain), so it is its own JSON string text.
unsigned orlac_id_feed4(uint64_t h[4], const char *const s[4], const size_t n[4]);

// ---------------------------------------------------------------------------
// Fetch, status mapping and transport binding (orlac_fetch.cpp).
// The transport context of one operation; it owns nothing it points to.
struct orlac_tx {
  const tarnel_io *io;      // the host's version 1 transport (required)
  const tarnel_http *http;  // the extended transport bound to io, or null
  const char *key;          // the server key, or null; "" counts as none
  long timeout_ms;          // per-request timeout; 0 or less means 120000
};

// The result of one fetch. body and final_url are owned by the record and
// released by orlac_resp_free; both are null after a failure.
struct orlac_resp {
  long code;           // HTTP status of the final response
  char *body;          // NUL-terminated final body; never null after success
  size_t len;          // bytes in body
  size_t cap;          // bytes of the block body points to (at least len + 1)
  char *final_url;     // URL of the final hop, unredacted
  char ctype[96];      // final content-type, cut to 95 characters, or ""
  int redirects;       // redirects followed (0 to 5); -1 through tarnel_io v1
  int truncated;       // 1 when the body exceeded the cap (body then empty)
  int key_sent;        // 1 when the Authorization line went out on the final hop
  long long cr_start;  // content-range numbers of the final response, -1 absent
  long long cr_end;
  long long cr_total;
  long long content_length;  // -1 when absent or unreadable
  char err[320];             // failure message, redacted and scrubbed; "" on success
  char last_modified[40];    // final last-modified value, cut to 39 characters, or ""
};

// Performs one logical GET of url: sends the header lines (Accept when accept
// is given, User-Agent, Authorization where the key policy allows, Range for a
// probe), follows up to 5 redirects itself and caps the body at max_body bytes
// (64 in probe mode). r is always filled. 0 when an HTTP response was
// obtained (any status), -1 for a missing transport, a transport failure or
// no memory, -2 for a refused redirect or a probe a v1 transport cannot send.
int orlac_fetch(const orlac_tx *tx, const char *url, const char *accept, int range_probe,
                size_t max_body, orlac_resp *r);
// Frees the body and final URL of r and nulls them; r may be null.
void orlac_resp_free(orlac_resp *r);
// The ORRCH_* code for an HTTP status (0 for 2xx).
int orlac_map_status(long code);
// Replaces every occurrence of key (when 4 characters or longer) in s, in
// place, by "***".
void orlac_scrub(char *s, const char *key);
// The extended transport bound to io (the fake's for the fake's record), or
// null.
const tarnel_http *orlac_http_for(const tarnel_io *io);

// ---------------------------------------------------------------------------
// Fake transport (orlac_io_fake.cpp).
// The scripted fake's two transport records are orlac_io_fake() and
// orlac_http_fake() (orlac.h); its controls are the exported orlac_fake_*.

// ---------------------------------------------------------------------------
// The server protocol engine: the listing record and its JSON
// (orlac_engine_common.cpp, orlac_listing_json.cpp), the version probe and
// shared folders (orlac_probe.cpp), the folder listing (orlac_pages.cpp).

// One entry of a listing: a shared folder or one entry of a folder.
struct orlac_item {
  char *name;          // owned; one path segment
  int is_dir;          // 1 folder, 0 file
  long long size;      // bytes; -1 for folders and unknown sizes
  long long mtime_ms;  // ms since 1970-01-01 UTC; -1 when not given
  int32_t legacy_id;   // -1 when none
  uint32_t name_n;     // the name's length; 0 when not known (see orlac_item_name_len)
};

// The length of an item's name, as the item records it or found.
static inline size_t orlac_item_name_len(const orlac_item &it) {
  return it.name_n ? it.name_n : strlen(it.name);
}

// A listing and its description. All zero is an empty, valid listing; the
// record owns its four texts, the item array and every item's name: each
// name its own block, or, once the pool `names` holds a block, every name in
// that pool.
struct orlac_listing {
  orlac_item *items;
  size_t count;
  size_t cap;
  orlac_pool names;
  char *base;          // normalized base URL
  char *folder;        // shared folder's name; "" for the shared folders
  char *rel;           // "" or "/seg/seg" inside the folder
  char *dir_url;       // URL of the listed directory, ending in "/"
  const char *source;  // "api", "json" or "html" (static)
  int pages;
  size_t rejected;
  size_t skipped;
  int dialect;     // ORDLP_* of an HTML index
  int date_order;  // ORDLP_DATE_*
  int date_hinted;
  int redirects;        // of the first request; -1 through a version 1 transport
  int key_sent;         // 1 when the first request carried the key
  char final_url[512];  // redacted final URL of the first request
};

// Frees everything the listing owns and zeroes it; null is allowed.
void orlac_listing_free(orlac_listing *L);
// The bytes of the blocks L holds (its items and names), 0 for null.
size_t orlac_listing_bytes(const orlac_listing *L);
// Called by a holder of a listing when it has let its previous listing go
// and now holds one of `held` bytes (see orlac_listing_bytes): the spare
// blocks kept for the next listing are cut to twice that, so that a small
// listing after a large one does not keep the large one's memory.
void orlac_listing_replaced(size_t held);
// Appends the JSON object of entry i (< count). 0, or -1 when memory ran out
// (b may then hold a partial object).
[[nodiscard]] int orlac_item_append_json(orlac_buf *b, const orlac_listing *L, size_t i);
// Appends one JSON object: the description when meta, the entries when items
// (always the entries when not meta). 0 or -1 as above.
[[nodiscard]] int orlac_listing_json(orlac_buf *b, const orlac_listing *L, int meta, int items);
// The published text of a handler listing: the description's members with
// the items as the last member. 0 or -1 as above.
[[nodiscard]] int orlac_listing_full_json(orlac_buf *b, const orlac_listing *L);
// Writes the text orlac_listing_json(L, 0, 1) gives, with its terminator,
// into out (cap bytes; out may be null) and sets *need to its size with the
// terminator. 0 when it was written, 1 when out is too small (its content is
// then undefined), -1 when memory ran out.
[[nodiscard]] int orlac_items_into(char *out, size_t cap, const orlac_listing *L, size_t *need);
// What the entry objects of one listing share, worked out once for a reader
// that asks for them one at a time; valid while the listing is unchanged.
struct orlac_entries_ctx;
// Null when memory ran out.
orlac_entries_ctx *orlac_entries_new(const orlac_listing *L);
void orlac_entries_free(orlac_entries_ctx *x);
// Appends the JSON object of entry i of L (the listing x was made for), as
// orlac_item_append_json does.
[[nodiscard]] int orlac_entries_item(orlac_buf *b, orlac_entries_ctx *x, const orlac_listing *L,
                                     size_t i);
// The entries [i, j) of L as orlac_items_into writes them, each but the
// listing's first after a ",". These read x without changing it, so several
// threads may write disjoint ranges of one listing with one x.
// The length of their text; SIZE_MAX when a name is too long to be written.
size_t orlac_entries_size(const orlac_entries_ctx *x, const orlac_listing *L, size_t i, size_t j);
// Writes them at o while the most the next one can take fits before end;
// returns where it stopped, the index of the first entry not written in
// *stop. Nothing at or after end is touched.
char *orlac_entries_write(char *o, char *end, const orlac_entries_ctx *x, const orlac_listing *L,
                          size_t i, size_t j, size_t *stop);
// Writes entry i of L, after its "," when i > 0, into a block of x's own,
// valid until x is used again: *text and *n are set to it. -1 when that block
// cannot grow.
[[nodiscard]] int orlac_entries_spill(orlac_entries_ctx *x, const orlac_listing *L, size_t i,
                                      const char **text, size_t *n);
// Writes the text orlac_items_into gives as it does, on up to `threads`
// threads (the calling one included) when L holds at least `min_entries`
// entries: the size of each range of entries is counted first, then the
// ranges are written at their places at once. Fewer threads than asked, or
// no memory for the work, fall back to the calling thread; the text is the
// same byte for byte (orlac_items_parallel.cpp). *threaded, when given, tells
// whether the ranged writing gave the answer (not the fallback).
[[nodiscard]] int orlac_items_into_threads(char *out, size_t cap, const orlac_listing *L,
                                           int threads, size_t min_entries, size_t *need,
                                           bool *threaded = nullptr);

// The version a server reported.
struct orlac_version_info {
  char text[64];  // the parsed numbers joined by "."
  int parts[4];   // -1 where not given
  int key_sent;   // 1 when the successful request carried the key
};

// Reads base + "/api/Version" and proves a server of version 1.1.0.0 or later.
// 0 or an ORRCH_* code with a message in msg (mn bytes) on failure.
int orlac_do_version(const orlac_tx *tx, const char *base, orlac_version_info *v, char *msg,
                     size_t mn);
// Lists the shared folders of base + "/api/Folders" into L (zeroed on
// failure). 0 or an ORRCH_* code with a message.
int orlac_do_folders(const orlac_tx *tx, const char *base, orlac_listing *L, char *msg, size_t mn);
// Lists the directory rel_norm ("" or "/seg...") of the shared folder `folder`
// into L (zeroed on failure), JSON pages first, an HTML index otherwise.
// date_hint is an ORDLP_DATE_* value. 0 or an ORRCH_* code with a message.
int orlac_do_list(const orlac_tx *tx, const char *base, const char *folder, const char *rel_norm,
                  int date_hint, orlac_listing *L, char *msg, size_t mn);
// As orlac_do_list, with every listing option; o may be null (defaults).
int orlac_do_list_opts(const orlac_tx *tx, const char *base, const char *folder,
                       const char *rel_norm, const orlac_list_opts *o, orlac_listing *L, char *msg,
                       size_t mn);
// Asks for the exact size of every file entry of L whose size is -1, when
// o->exact_sizes is set and tx has an extended transport: one probe per file
// (its URL is L's dir_url and the encoded name, at most 100000 of them), up to
// o->probe_threads at once (1 to 16, else 4) on threads started here and
// joined before it returns. A probe's content-range total (or the length of a
// 200 answer) becomes the size, its last-modified fills a missing time; a
// probe that fails leaves its entry as it was. 0, or ORRCH_E_PROTOCOL with
// "out of memory" when the work list cannot be had (orlac_exact_sizes.cpp).
int orlac_exact_sizes(const orlac_tx *tx, orlac_listing *L, const orlac_list_opts *o, char *msg,
                      size_t mn);
// Lists an HTML index the host fetched itself from page_url. No request is
// made. 0 or an ORRCH_* code with a message.
int orlac_do_parse_html(const char *html, size_t len, const char *page_url, orlac_listing *L,
                        char *msg, size_t mn);

// ---------------------------------------------------------------------------
// Published result and result envelope (orlac_result.cpp).

// Publishes the last error (cut to 511 bytes) and a copy of the result JSON
// (null publishes "{}").
void orlac_publish(const char *err, const char *json);
// As orlac_publish, taking over `json` (a malloc'd text, or null for none)
// instead of copying it.
void orlac_publish_take(const char *err, char *json);
// Publishes the last error and the listing L (a malloc'd record it takes
// over, or null for "{}"): readers are handed orlac_listing_full_json(L),
// written when they ask.
void orlac_publish_listing(const char *err, orlac_listing *L);
// Publishes and writes to out (cap bytes, when it fits) the error envelope
// {"error":msg,"code":code}; returns code.
int orlac_reply_error(char *out, int cap, int code, const char *msg);
// Copies body to out and publishes `full` (body when null); ORRCH_OK, or
// ORRCH_E_BUFFER when out cannot hold body.
int orlac_reply(char *out, int cap, const char *body, const char *full);

// ---------------------------------------------------------------------------
// Handler table (orlac_handler.cpp).

int load_cfg(const char *settings_json, cfg *c, char *err, size_t en);
void cfg_free(cfg *c);
// Why the n bytes of a server key cannot be used (longer than 4096 bytes, or
// not printable ASCII), or null when they can.
const char *orlac_key_refusal(const char *key, size_t n);
// Fills the transport context of one network operation (the key is borrowed).
void orlac_settings_tx(orlac_tx *tx, const tarnel_io *io, const cfg *c, long timeout_ms);

// The table's operations.
int h_validate(const tarnel_io *io, const char *settings_json, char *out, int cap);
int h_list(const tarnel_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap);
int h_stream_url(const tarnel_io *io, const char *settings_json, const char *entry_json, char *out,
                 int cap);
int h_download(const tarnel_io *io, const char *settings_json, const char *config_json, char *out,
               int cap);

#endif  // ORLAC_INTERNAL_H
