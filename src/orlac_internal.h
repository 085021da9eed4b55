// Internal declarations shared by the library's sources. Nothing here is
// exported; unit tests reach it through the static build of the library.
#ifndef ORLAC_INTERNAL_H
#define ORLAC_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>

#include "orlac.h"
#include "orrch.h"
#include "tarnel-http.h"
#include "tarnel-io.h"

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
// Growable buffer and JSON string output (orlac_util.cpp).

// Always NUL-terminated after a successful append; a zeroed record is empty.
struct orlac_buf {
  char *p;
  size_t n;
  size_t cap;
};

[[nodiscard]] int orlac_buf_add(orlac_buf *b, const void *s, size_t n);
[[nodiscard]] int orlac_buf_adds(orlac_buf *b, const char *s);
[[nodiscard]] int orlac_buf_addf(orlac_buf *b, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
[[nodiscard]] int orlac_buf_json_str(orlac_buf *b, const char *s);
void orlac_buf_free(orlac_buf *b);
char *orlac_strdup(const char *s);

// ---------------------------------------------------------------------------
// Server address and URL rules (orlac_util.cpp).
// Builds the base URL "http(s)://host:port" from a server address, a port
// text and the HTTPS switch. 0 with a malloc'd *out, or -1 with *out null and
// a message in err (when err is given and errn > 0).
int orlac_build_full_url(const char *server_url, const char *port, int use_https, char **out,
                         char *err, size_t errn);
// Normalises a full URL into a base URL (lower-cased scheme and host, port
// only when given, path kept, no query, fragment or trailing "/").
// 0 with a malloc'd *out, or -1 with a message as above.
int orlac_norm_base(const char *full_url, char **out, char *err, size_t errn);
// 1 when the n bytes are an acceptable file or folder name, else 0.
int orlac_name_ok(const char *s, size_t n);
// Writes the normalised relative path ("" or "/seg/seg") into out.
// 0, or -1 when a segment is unacceptable or memory ran out.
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
// @@ADDRESS@@

// ---------------------------------------------------------------------------
// Identifiers, hashes and versions (orlac_util.cpp).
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
// Writes the 16-digit hexadecimal identifier of an entry into out (at least
// 17 bytes). Null texts count as empty.
void orlac_item_id(const char *folder, const char *relpath, char *out);
// Appends the legacy path-and-query text of an entry to out.
// 0, or -1 when memory ran out.
int orlac_legacy_pq(orlac_buf *out, const char *norm_dir, const char *name, int is_dir);
// @@IDS@@

// ---------------------------------------------------------------------------
// Fetch, status mapping and transport binding (orlac_fetch.cpp).
// @@FETCH@@

// ---------------------------------------------------------------------------
// Fake transport (orlac_io_fake.cpp).
// @@FAKE@@

// ---------------------------------------------------------------------------
// Listing model, version probe, shared folders, folder listing
// (orlac_engine.cpp).
// @@ENGINE@@

// ---------------------------------------------------------------------------
// Handler table and published result (orlac_handler.cpp, orlac_exports.cpp).

// The settings of one handler call, read from its settings JSON.
struct cfg {
  char *server_url;
  char *port;
  char *key;
  char *full_url;
  int use_https;
  int has_id;
  int date_hint;
};

int load_cfg(const char *settings_json, cfg *c, char *err, size_t en);
void cfg_free(cfg *c);
int fail(char *out, int cap, int code, const char *msg);
int done(char *out, int cap, const char *body, const char *full);
int h_download(const tarnel_io *io, const char *settings_json, const char *config_json, char *out,
               int cap);
void orlac_publish(const char *err, const char *json);

struct orlac_tx;

// The table's validate, list and stream_url operations.
int h_validate(const tarnel_io *io, const char *settings_json, char *out, int cap);
int h_list(const tarnel_io *io, const char *settings_json, const char *folder_id, char *out,
           int cap);
int h_stream_url(const tarnel_io *io, const char *settings_json, const char *entry_json,
                 char *out, int cap);
// Chooses and normalises the server base URL of `c`: FullUrl first when
// `prefer_full`, else the server fields. 0 with a malloc'd *base, or non-zero
// with a message in err.
int base_of(const cfg *c, int prefer_full, char **base, char *err, size_t en);
// Fills the transport context of one network operation (the key is borrowed).
void mk_tx(orlac_tx *tx, const tarnel_io *io, const cfg *c, long timeout_ms);
// Splits a normalised folder path into the shared folder's key (malloc'd, or
// null for the root) and the rest (points into `norm`). Non-zero when short of
// memory.
int split_folder(const char *norm, char **key, const char **rel);
// The flat API's selected transport (null when none is selected).
const tarnel_io *orlac_io_current(void);
// @@HANDLER@@

#endif  // ORLAC_INTERNAL_H
