// The server protocol engine: the listing record and its JSON, the version
// probe, the shared folders and the folder listing over JSON pages or an HTML
// directory index.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "listing_parse.h"
#include "orlac_internal.h"

static const char k_api[] = "api";
static const char k_json[] = "json";
static const char k_html[] = "html";

static const size_t k_mib = 1048576;
static const size_t k_json_page_max = 8 * k_mib;
static const size_t k_first_page_max = 64 * k_mib;
static const size_t k_max_entries = 1000000;
static const int k_page_limit = 1000;
static const int k_max_pages = 10000;
static const size_t k_max_cursor = 1024;
static const size_t k_max_folders = 4096;
static const size_t k_max_dir_url = 8192;
static const char k_list_accept[] = "application/json, text/html;q=0.9";

// ---------------------------------------------------------------------------
// Small helpers.

// Formats a message into msg (mn bytes, cut) and returns code.
__attribute__((format(printf, 4, 5))) static int errf(char *msg, size_t mn, int code,
                                                      const char *fmt, ...) {
  if (msg && mn) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, mn, fmt, ap);
    va_end(ap);
  }
  return code;
}

static int oom(char *msg, size_t mn) { return errf(msg, mn, ORRCH_E_PROTOCOL, "out of memory"); }

// A new text a followed by b (null texts count as empty), or null.
static char *join(const char *a, const char *b) {
  size_t an = a ? strlen(a) : 0, bn = b ? strlen(b) : 0;
  char *s = static_cast<char *>(malloc(an + bn + 1));
  if (!s) return nullptr;
  if (an) memcpy(s, a, an);
  if (bn) memcpy(s + an, b, bn);
  s[an + bn] = 0;
  return s;
}

static const char *or_empty(const char *s) { return s ? s : ""; }

static const char *tx_key(const orlac_tx *tx) { return tx ? tx->key : nullptr; }

// Records where a fetch ended, in redacted form and without the key: a
// server may echo the key into the URL it redirects to, and the recorded URL
// reaches published results. Fetched URLs are at most 8192 bytes.
static void note_final(char *dst, size_t dn, const char *url, const orlac_tx *tx) {
  char tmp[8193];
  snprintf(tmp, sizeof tmp, "%s", or_empty(url));
  orlac_scrub(tmp, tx_key(tx));
  orlac_redact(tmp, dst, dn);
}

// Removes the key from a failure message and passes the code on.
static int scrubbed(int rc, char *msg, size_t mn, const orlac_tx *tx) {
  if (rc != 0 && msg && mn) orlac_scrub(msg, tx_key(tx));
  return rc;
}

static bool is_api(const orlac_listing *L) { return L->source && !strcmp(L->source, k_api); }

// ---------------------------------------------------------------------------
// Listing record.

void orlac_listing_free(orlac_listing *L) {
  if (!L) return;
  for (size_t i = 0; i < L->count; i++) free(L->items[i].name);
  free(L->items);
  free(L->base);
  free(L->folder);
  free(L->rel);
  free(L->dir_url);
  memset(L, 0, sizeof *L);
}

// Zeroes L and copies its four texts; -1 when a copy failed.
static int init_listing(orlac_listing *L, const char *base, const char *folder, const char *rel,
                        const char *dir_url, const char *source) {
  memset(L, 0, sizeof *L);
  L->base = orlac_strdup(or_empty(base));
  L->folder = orlac_strdup(or_empty(folder));
  L->rel = orlac_strdup(or_empty(rel));
  L->dir_url = orlac_strdup(or_empty(dir_url));
  L->source = source;
  return L->base && L->folder && L->rel && L->dir_url ? 0 : -1;
}

// Appends an entry, taking `name`; -1 leaves the listing and `name` as they were.
static int push(orlac_listing *L, char *name, int is_dir, long long size, long long mtime_ms) {
  if (L->count == L->cap) {
    size_t cap = L->cap ? L->cap * 2 : 64;
    if (cap > SIZE_MAX / sizeof(orlac_item)) return -1;
    void *p = realloc(L->items, cap * sizeof(orlac_item));
    if (!p) return -1;
    L->items = static_cast<orlac_item *>(p);
    L->cap = cap;
  }
  orlac_item &it = L->items[L->count++];
  it.name = name;
  it.is_dir = is_dir ? 1 : 0;
  it.size = is_dir ? -1 : size;
  it.mtime_ms = mtime_ms;
  it.legacy_id = -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Listing JSON.

// A writer that remembers its first failure, so a chain of appends is checked
// once. Fixed fragments and numbers are staged in `area` and appended to the
// output together.
struct jw {
  orlac_buf *b;
  int bad;
  size_t an;
  char area[192];
};

static void flush(jw *w) {
  if (w->an && !w->bad && orlac_buf_add(w->b, w->area, w->an) != 0) w->bad = 1;
  w->an = 0;
}

// Stages a fragment of at most 64 bytes.
static void stage(jw *w, const char *s, size_t n) {
  if (w->an + n > sizeof w->area) flush(w);
  memcpy(w->area + w->an, s, n);
  w->an += n;
}
#define STAGE(w, lit) stage(w, lit, sizeof(lit) - 1)

// Writes a host or server text as a JSON string after the staged fragments.
static void put_str(jw *w, const char *s) {
  flush(w);
  if (!w->bad && orlac_buf_json_str(w->b, s) != 0) w->bad = 1;
}

static void jw_init(jw *w, orlac_buf *b) {
  w->b = b;
  w->bad = 0;
  w->an = 0;
}

// Flushes what is staged; 0 or -1.
static int jw_done(jw *w) {
  flush(w);
  return w->bad ? -1 : 0;
}

// ---- Entry objects, written straight into the output block.

static const char k_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v (below 10^8) in decimal without leading zeros; returns the end.
static char *put_small(char *o, uint32_t v) {
  int n = v < 10         ? 1
          : v < 100      ? 2
          : v < 1000     ? 3
          : v < 10000    ? 4
          : v < 100000   ? 5
          : v < 1000000  ? 6
          : v < 10000000 ? 7
                         : 8;
  char *p = o + n;
  for (; v >= 100; v /= 100) memcpy(p -= 2, k_pairs + 2 * (v % 100), 2);
  if (v >= 10)
    memcpy(p - 2, k_pairs + 2 * v, 2);
  else
    p[-1] = static_cast<char>('0' + v);
  return o + n;
}

// Writes the 8 digits of v (below 10^8), leading zeros kept.
static char *put8(char *o, uint32_t v) {
  uint32_t hi = v / 10000, lo = v % 10000;
  memcpy(o, k_pairs + 2 * (hi / 100), 2);
  memcpy(o + 2, k_pairs + 2 * (hi % 100), 2);
  memcpy(o + 4, k_pairs + 2 * (lo / 100), 2);
  memcpy(o + 6, k_pairs + 2 * (lo % 100), 2);
  return o + 8;
}

// Writes a decimal number as "%lld" does, in blocks of 8 digits so that the
// divisions do not form one long chain; returns the end.
static char *put_num(char *o, long long v) {
  const uint32_t e8 = 100000000;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  if (v < 0) *o++ = '-';
  if (u < e8) return put_small(o, static_cast<uint32_t>(u));
  unsigned long long hi = u / e8;
  if (hi < e8) {
    o = put_small(o, static_cast<uint32_t>(hi));
  } else {
    o = put_small(o, static_cast<uint32_t>(hi / e8));
    o = put8(o, static_cast<uint32_t>(hi % e8));
  }
  return put8(o, static_cast<uint32_t>(u % e8));
}

// Bytes a URL carries as they are: ASCII letters, digits and "-._~".
struct unreserved_table {
  bool v[256];
  constexpr unreserved_table() : v() {
    for (int c = 0; c < 256; c++)
      v[c] = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
             c == '.' || c == '_' || c == '~';
  }
};
static constexpr unreserved_table k_unreserved;

// Writes n bytes with every byte but the unreserved ones as "%XX".
static char *put_pct(char *o, const char *s, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; i++) {
    unsigned c = u[i];
    if (k_unreserved.v[c]) {
      *o++ = static_cast<char>(c);
    } else {
      o[0] = '%', o[1] = hex[c >> 4], o[2] = hex[c & 15];
      o += 3;
    }
  }
  return o;
}

// Copies n bytes and returns the end. Texts here are short: up to 32 bytes
// are moved by two overlapping loads and stores without a call.
static inline char *put(char *o, const char *s, size_t n) {
  if (n >= 16 && n <= 32) {
    char a[16], z[16];
    memcpy(a, s, 16);
    memcpy(z, s + n - 16, 16);
    memcpy(o, a, 16);
    memcpy(o + n - 16, z, 16);
  } else if (n >= 8 && n < 16) {
    uint64_t a, z;
    memcpy(&a, s, 8);
    memcpy(&z, s + n - 8, 8);
    memcpy(o, &a, 8);
    memcpy(o + n - 8, &z, 8);
  } else if (n < 8) {
    for (size_t i = 0; i < n; i++) o[i] = s[i];
  } else {
    memcpy(o, s, n);
  }
  return o + n;
}
#define PUT(o, lit) put(o, lit, sizeof(lit) - 1)

// What every entry of one listing shares, worked out once: the escaped start
// of the server paths and the escaped directory URL (in one owned block), the
// identifier's hash state after the folder and the common start of every
// relative path, and a block for an entry that does not fit the output.
struct entries {
  bool api;
  char *mem;
  const char *path;  // "/", the folder when not empty, rel, "/" ("/" for "api"), escaped
  size_t path_n;
  const char *dir;  // dir_url, escaped
  size_t dir_n;
  uint64_t id;
  char *spill;
  size_t spill_cap;
};

static void entries_free(entries *c) {
  free(c->mem);
  free(c->spill);
}

static int entries_init(entries *c, const orlac_listing *L) {
  memset(c, 0, sizeof *c);
  c->api = is_api(L);
  const char *folder = c->api ? "" : or_empty(L->folder);
  const char *rel = c->api ? "" : or_empty(L->rel);
  const char *dir = or_empty(L->dir_url);
  size_t fn = strlen(folder), rn = strlen(rel), dn = strlen(dir);
  size_t fe = orlac_json_esc_len(folder, fn), re = orlac_json_esc_len(rel, rn);
  c->dir_n = orlac_json_esc_len(dir, dn);
  c->path_n = (fn ? 1 + fe : 0) + re + 1;
  c->mem = static_cast<char *>(malloc(c->path_n + c->dir_n + 1));
  if (!c->mem) return -1;
  char *o = c->mem;
  if (fn) *o++ = '/', o = orlac_json_esc(o, folder, fn);
  o = orlac_json_esc(o, rel, rn);
  *o++ = '/';
  c->path = c->mem;
  c->dir = o;
  orlac_json_esc(o, dir, dn);
  // The relative path is rel, "/" and the name without its first byte.
  c->id = orlac_id_start(folder, fn);
  if (rn) c->id = orlac_id_feed(orlac_id_feed(c->id, rel + 1, rn - 1), "/", 1);
  return 0;
}

// Room an entry's text can take at most: under 200 bytes of fixed fragments,
// numbers and the leading ",", the shared texts, the escaped name twice and
// the encoded name.
static size_t entry_bound(const entries *c, size_t nn, size_t en) {
  return 256 + c->path_n + c->dir_n + 2 * en + 3 * nn;
}

// Writes the JSON object of `it` (name nn bytes, en escaped) at o.
static char *entry_to(char *o, const entries *c, const orlac_item &it, size_t nn, size_t en) {
  // Started first: the hash is a chain of dependent steps that the rest of
  // the writing can overlap.
  uint64_t id = c->api ? orlac_id_start(it.name, nn) : orlac_id_feed(c->id, it.name, nn);
  o = PUT(o, "{\"name\":\"");
  char *name = o;
  o = en == nn ? put(o, it.name, nn) : orlac_json_esc(o, it.name, nn);
  o = PUT(o, "\",\"path\":\"");
  o = put(o, c->path, c->path_n);
  o = put(o, name, en);
  if (it.is_dir)
    o = PUT(o, "\",\"folder\":true,\"kind\":\"dir\",\"size\":");
  else
    o = PUT(o, "\",\"folder\":false,\"kind\":\"file\",\"size\":");
  o = put_num(o, it.size);
  o = PUT(o, ",\"mtime_ms\":");
  char *ms = o;
  o = put_num(o, it.mtime_ms);
  size_t ms_n = static_cast<size_t>(o - ms);
  o = PUT(o, ",\"mtime_unix\":");
  // Whole seconds are the milliseconds' digits without the last three.
  if (it.mtime_ms >= 1000)
    o = put(o, ms, ms_n - 3);
  else
    o = it.mtime_ms < 0 ? PUT(o, "-1") : PUT(o, "0");
  o = PUT(o, ",\"url\":\"");
  o = put(o, c->dir, c->dir_n);
  o = put_pct(o, it.name, nn);
  if (it.is_dir) *o++ = '/';
  o = PUT(o, "\",\"id\":\"");
  orlac_id_hex(id, o);
  o += 16;
  if (it.legacy_id < 0) return PUT(o, "\",\"legacy_id\":null}");
  o = PUT(o, "\",\"legacy_id\":");
  o = put_num(o, it.legacy_id);
  *o++ = '}';
  return o;
}

// Appends entry `it`, after a "," when `comma`. Written in place when the
// block has room for the most it can take, else in the spill block and then
// appended, so the buffer grows by its own rule for the exact length.
static int entry_put(orlac_buf *b, entries *c, const orlac_item &it, bool comma) {
  size_t nn = strlen(it.name);
  if (nn > SIZE_MAX / 16) return -1;
  size_t en = orlac_json_esc_len(it.name, nn);
  size_t bound = entry_bound(c, nn, en);
  if (bound < b->cap - b->n) {
    char *o = b->p + b->n;
    if (comma) *o++ = ',';
    o = entry_to(o, c, it, nn, en);
    *o = 0;
    b->n = static_cast<size_t>(o - b->p);
    return 0;
  }
  if (c->spill_cap < bound) {
    char *p = static_cast<char *>(realloc(c->spill, bound));
    if (!p) return -1;
    c->spill = p;
    c->spill_cap = bound;
  }
  char *o = c->spill;
  if (comma) *o++ = ',';
  o = entry_to(o, c, it, nn, en);
  return orlac_buf_add(b, c->spill, static_cast<size_t>(o - c->spill));
}

// Appends the entries separated by ",". The block is first made to hold the
// least the entries can take, which never passes the capacity the whole
// text reaches anyway.
static int entries_json(orlac_buf *b, const orlac_listing *L) {
  entries c;
  if (entries_init(&c, L) != 0) return -1;
  auto release = orlac_on_exit([&c] { entries_free(&c); });
  size_t least = 128 + c.path_n + c.dir_n;
  if (L->count && L->count <= SIZE_MAX / 2 / least && orlac_buf_reserve(b, L->count * least) != 0)
    return -1;
  for (size_t i = 0; i < L->count; i++)
    if (entry_put(b, &c, L->items[i], i > 0) != 0) return -1;
  return 0;
}

int orlac_item_append_json(orlac_buf *b, const orlac_listing *L, size_t i) {
  if (!b || !L || i >= L->count) return -1;
  entries c;
  if (entries_init(&c, L) != 0) return -1;
  int rc = entry_put(b, &c, L->items[i], false);
  entries_free(&c);
  return rc;
}

static const char *date_order_name(int d) {
  switch (d) {
    case ORDLP_DATE_YMD: return "ymd";
    case ORDLP_DATE_DMY: return "dmy";
    case ORDLP_DATE_MDY: return "mdy";
    case ORDLP_DATE_AMBIGUOUS: return "ambiguous";
    default: return "none";
  }
}

static void put_fmt_ok(jw *w, int rc) {
  if (rc != 0) w->bad = 1;
}

static void meta_json(jw *w, const orlac_listing *L) {
  char final_url[sizeof L->final_url];
  memcpy(final_url, L->final_url, sizeof final_url);
  final_url[sizeof final_url - 1] = 0;
  const char *source = or_empty(L->source);
  flush(w);
  if (w->bad) return;
  put_fmt_ok(w, orlac_buf_addf(w->b, "\"op\":\"%s\",\"code\":0,\"source\":\"%s\",\"folder\":",
                               is_api(L) ? "folders" : "list", source));
  put_str(w, or_empty(L->folder));
  STAGE(w, ",\"rel\":");
  put_str(w, or_empty(L->rel));
  STAGE(w, ",\"final_url\":");
  put_str(w, final_url);
  if (w->bad) return;
  put_fmt_ok(w, orlac_buf_addf(w->b,
                               ",\"pages\":%d,\"count\":%lu,\"rejected\":%lu,\"skipped\":%lu,"
                               "\"redirects\":%d,\"key_sent\":%s",
                               L->pages, static_cast<unsigned long>(L->count),
                               static_cast<unsigned long>(L->rejected),
                               static_cast<unsigned long>(L->skipped), L->redirects,
                               L->key_sent ? "true" : "false"));
  if (w->bad || strcmp(source, k_html) != 0) return;
  put_fmt_ok(w, orlac_buf_addf(w->b, ",\"dialect\":\"%s\",\"date_order\":\"%s\",\"date_hinted\":%s",
                               ordlp_dialect_name(L->dialect), date_order_name(L->date_order),
                               L->date_hinted ? "true" : "false"));
}

int orlac_listing_json(orlac_buf *b, const orlac_listing *L, int meta, int items) {
  if (!b || !L) return -1;
  jw w;
  jw_init(&w, b);
  STAGE(&w, "{");
  if (meta) {
    meta_json(&w, L);
    if (items)
      STAGE(&w, ",");
    else
      STAGE(&w, "}");
  }
  if (!meta || items) {
    STAGE(&w, "\"items\":[");
    flush(&w);
    if (!w.bad && entries_json(b, L) != 0) w.bad = 1;
    STAGE(&w, "]}");
  }
  return jw_done(&w);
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
static int get_as(const orlac_tx *tx, const char *key, const char *url, const char *accept,
                  size_t max, orlac_resp *r, char *msg, size_t mn) {
  char red[512];
  orlac_redact(url, red, sizeof red);
  int f = orlac_fetch(tx, url, accept, 0, max, r);
  if (f != 0) {
    copy_msg(msg, mn, r->err[0] ? r->err : "transport failure");
    return f == -2 ? ORRCH_E_PROTOCOL : ORRCH_E_NETWORK;
  }
  int rc = orlac_map_status(r->code);
  if (rc != 0) {
    if (r->code >= 300 && r->code <= 399)
      return errf(msg, mn, rc, "GET %s: HTTP %ld redirect was not followed", red, r->code);
    if (rc == ORRCH_E_AUTH)
      return errf(msg, mn, rc, "GET %s: HTTP %ld (%s)", red, r->code, auth_text(tx, key, r));
    return errf(msg, mn, rc, "GET %s: HTTP %ld", red, r->code);
  }
  if (r->truncated)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the response is larger than %lu MiB", red,
                static_cast<unsigned long>(max / k_mib));
  return 0;
}

static int get(const orlac_tx *tx, const char *url, const char *accept, size_t max, orlac_resp *r,
               char *msg, size_t mn) {
  return get_as(tx, tx_key(tx), url, accept, max, r, msg, mn);
}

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
  if (len > 40) memcpy(out + n, "...", 3), n += 3;
  out[n] = 0;
}

static int version_of(const orlac_tx *tx, const char *url, orlac_version_info *v, char *msg,
                      size_t mn) {
  orlac_resp r;
  memset(&r, 0, sizeof r);
  auto free_r = orlac_on_exit([&] { orlac_resp_free(&r); });
  int rc = get(tx, url, "text/plain, */*;q=0.5", k_mib, &r, msg, mn);
  if (rc == ORRCH_E_NOTFOUND && msg && mn) {
    size_t used = strlen(msg);
    if (used + 1 < mn) snprintf(msg + used, mn - used, " (not an ORLA server)");
  }
  if (rc != 0) return rc;
  v->key_sent = r.key_sent;
  char red[512];
  orlac_redact(url, red, sizeof red);
  const char *body = r.body ? r.body : "";
  if (orlac_parse_version(body, r.body ? r.len : 0, v->parts, v->text, sizeof v->text) != 0) {
    char snip[44];
    snippet(body, r.body ? r.len : 0, snip);
    return errf(msg, mn, ORRCH_E_PROTOCOL,
                "GET %s: not an ORLA server (the body \"%s\" is not a version)", red, snip);
  }
  if (!orlac_version_ok(v->parts))
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: server version %s is older than 1.1.0.0", red,
                v->text);
  return 0;
}

int orlac_do_version(const orlac_tx *tx, const char *base, orlac_version_info *v, char *msg,
                     size_t mn) {
  orlac_version_info scratch;
  if (!v) v = &scratch;
  memset(v, 0, sizeof *v);
  orlac_text url(join(base, "/api/Version"));
  if (!url) return scrubbed(oom(msg, mn), msg, mn, tx);
  return scrubbed(version_of(tx, url.get(), v, msg, mn), msg, mn, tx);
}

// ---------------------------------------------------------------------------
// Name set: drops repeated names within one listing.

// One slot of the name set: a name of the listing (not owned) and its hash,
// kept together so a probe touches one place.
struct nslot {
  const char *name;
  uint64_t hash;
};

struct nameset {
  nslot *slot;
  size_t cap;  // a power of two
  size_t n;
};

static uint64_t fnv(const char *s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (; *s; s++) {
    h ^= static_cast<unsigned char>(*s);
    h *= 0x100000001b3ULL;
  }
  return h;
}

static void nameset_free(nameset *S) {
  free(S->slot);
  memset(S, 0, sizeof *S);
}

// Doubles the set (256 slots at first), rehashing from the kept hashes so
// no name has to be read again.
static int nameset_grow(nameset *S) {
  size_t cap = S->cap ? S->cap * 2 : 256;
  if (cap > SIZE_MAX / sizeof(nslot)) return -1;
  nslot *slot = static_cast<nslot *>(calloc(cap, sizeof(nslot)));
  if (!slot) return -1;
  for (size_t i = 0; i < S->cap; i++) {
    if (!S->slot[i].name) continue;
    size_t j = static_cast<size_t>(S->slot[i].hash) & (cap - 1);
    while (slot[j].name) j = (j + 1) & (cap - 1);
    slot[j] = S->slot[i];
  }
  free(S->slot);
  S->slot = slot;
  S->cap = cap;
  return 0;
}

// Grows the set when it is half full, before a name is looked up; -1 when
// it cannot grow.
static int nameset_room(nameset *S) { return S->cap < 2 * S->n + 2 ? nameset_grow(S) : 0; }

// The slot that holds `name` (whose hash is h), or the empty slot where it
// goes.
static nslot *nameset_find(nameset *S, const char *name, uint64_t h) {
  size_t i = static_cast<size_t>(h) & (S->cap - 1);
  for (; S->slot[i].name; i = (i + 1) & (S->cap - 1))
    if (S->slot[i].hash == h && !strcmp(S->slot[i].name, name)) break;
  return &S->slot[i];
}

// 1 when `name` is new (the set keeps the pointer), 0 when already held, -1
// when the set cannot grow.
static int nameset_add(nameset *S, const char *name) {
  if (nameset_room(S) != 0) return -1;
  uint64_t h = fnv(name);
  nslot *at = nameset_find(S, name, h);
  if (at->name) return 0;
  at->name = name;
  at->hash = h;
  S->n++;
  return 1;
}

// Copies a usable name of n bytes from a JSON string and offers it to the
// set: 1 pushed-ready (*out owns it), 0 unusable or repeated, -1 no memory.
static int take_name(nameset *S, const char *s, size_t n, char **out) {
  *out = nullptr;
  if (!s || strlen(s) != n || !orlac_name_ok(s, n)) return 0;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (!copy) return -1;
  memcpy(copy, s, n + 1);
  int added = nameset_add(S, copy);
  if (added != 1) {
    free(copy);
    return added;
  }
  *out = copy;
  return 1;
}

// Reads a body with the JSON reader (strict JSON, no flags). *oom is set when
// the reader ran out of memory, so that is not reported as a bad body.
static yyjson_doc *read_json(const char *body, size_t len, bool *oom_out) {
  yyjson_read_err err;
  memset(&err, 0, sizeof err);
  yyjson_doc *doc =
      body ? yyjson_read_opts(const_cast<char *>(body), len, 0, nullptr, &err) : nullptr;
  *oom_out = !doc && body && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
  return doc;
}

// ---------------------------------------------------------------------------
// Shared folders.

static int folders_from(orlac_listing *L, yyjson_val *root, const char *red, char *msg, size_t mn) {
  if (!yyjson_is_obj(root))
    return errf(msg, mn, ORRCH_E_PROTOCOL,
                "GET %s: the body is not a JSON object of shared folders", red);
  if (yyjson_obj_size(root) > k_max_folders)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: more than 4096 shared folders", red);
  nameset S = {nullptr, 0, 0};
  auto free_s = orlac_on_exit([&] { nameset_free(&S); });
  yyjson_obj_iter it = yyjson_obj_iter_with(root);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
    char *name;
    int t = take_name(&S, yyjson_get_str(k), yyjson_get_len(k), &name);
    if (t < 0) return oom(msg, mn);
    if (t == 0) {
      L->rejected++;
      continue;
    }
    if (push(L, name, 1, -1, -1) != 0) {
      free(name);
      return oom(msg, mn);
    }
  }
  return 0;
}

static int folders_of(const orlac_tx *tx, const char *url, orlac_listing *L, char *msg, size_t mn) {
  orlac_resp r;
  memset(&r, 0, sizeof r);
  auto free_r = orlac_on_exit([&] {
    if (r.body) memset(r.body, 0, r.len);
    orlac_resp_free(&r);
  });
  int rc = get(tx, url, "application/json", k_mib, &r, msg, mn);
  if (rc != 0) return rc;
  L->pages = 1;
  L->redirects = r.redirects;
  L->key_sent = r.key_sent;
  note_final(L->final_url, sizeof L->final_url, r.final_url, tx);
  char red[512];
  orlac_redact(url, red, sizeof red);
  bool short_of_memory;
  yyjson_doc *doc = read_json(r.body, r.len, &short_of_memory);
  auto free_doc = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (short_of_memory) return oom(msg, mn);
  return folders_from(L, yyjson_doc_get_root(doc), red, msg, mn);
}

int orlac_do_folders(const orlac_tx *tx, const char *base, orlac_listing *L, char *msg, size_t mn) {
  if (!L) return errf(msg, mn, ORRCH_E_PROTOCOL, "out of memory");
  memset(L, 0, sizeof *L);
  orlac_text url(join(base, "/api/Folders"));
  orlac_text dir(join(base, "/"));
  int rc = url && dir && init_listing(L, base, "", "", dir.get(), k_api) == 0
               ? folders_of(tx, url.get(), L, msg, mn)
               : oom(msg, mn);
  if (rc != 0) orlac_listing_free(L);
  return scrubbed(rc, msg, mn, tx);
}

// ---------------------------------------------------------------------------
// Folder listing.

// The length of url up to and including the last "/" before any query or
// fragment; 0 when there is none.
static size_t dir_len(const char *url) {
  size_t end = url ? strcspn(url, "?#") : 0, n = 0;
  for (size_t i = 0; i < end; i++)
    if (url[i] == '/') n = i + 1;
  return n;
}

// A copy of url's directory (see dir_len); null when there is none or memory
// is short (dir_len tells which).
static char *dir_of(const char *url) {
  size_t n = dir_len(url);
  if (!n) return nullptr;
  char *d = static_cast<char *>(malloc(n + 1));
  if (!d) return nullptr;
  memcpy(d, url, n);
  d[n] = 0;
  return d;
}

// Whether the response goes to the JSON reader (else the HTML parser).
static bool is_json_body(const orlac_resp *r) {
  size_t i = 0;
  while (i < r->len &&
         (r->body[i] == ' ' || r->body[i] == '\t' || r->body[i] == '\n' || r->body[i] == '\r'))
    i++;
  if (i < r->len && r->body[i] == '{') return true;
  if (i < r->len && r->body[i] == '<') return false;
  char ctype[sizeof r->ctype];
  memcpy(ctype, r->ctype, sizeof ctype);
  ctype[sizeof ctype - 1] = 0;
  return strstr(ctype, "json") != nullptr;
}

// Whether the folder path an index announced ends with the wanted path.
static bool same_folder(const char *index_path, const char *want) {
  size_t n = strlen(index_path), wn = strlen(want);
  while (n && index_path[n - 1] == '/') n--;
  return n >= wn && !memcmp(index_path + n - wn, want, wn);
}

// The legacy key of each entry is the key text of norm_dir and "/" followed
// by that of "/", the name and, for a folder, "/" (no escape reaches over a
// "/"). So the directory's part is built once and each entry rewrites only
// its own; a directory with a "#" ends every key inside itself, and there
// each entry builds its key whole.
static void set_legacy_ids(orlac_listing *L, const char *norm_dir) {
  orlac_buf b = {nullptr, 0, 0};
  size_t keep = 0;
  const char *dir = norm_dir;
  if (!strchr(or_empty(norm_dir), '#') && orlac_legacy_pq(&b, norm_dir, "", 0) == 0) {
    keep = b.n - 1;  // without the "/" that each entry's own part begins with
    dir = "";
  }
  for (size_t i = 0; i < L->count; i++) {
    orlac_item &it = L->items[i];
    b.n = keep;
    if (orlac_legacy_pq(&b, dir, it.name, it.is_dir) == 0 && b.p)
      it.legacy_id = orlac_stable_hash(b.p, b.n);
  }
  orlac_buf_free(&b);
}

static int html_fail(int rc, const char *red, char *msg, size_t mn) {
  const char *why = "bad page URL";
  if (rc == ORDLP_E_NOTLISTING)
    return errf(msg, mn, ORRCH_E_PROTOCOL,
                "GET %s: the page is neither a JSON listing nor a DirectoryBrowser index", red);
  if (rc == ORDLP_E_TOOMANY) why = "more than 1000000 entries";
  if (rc == ORDLP_E_TOOBIG) why = "page too large";
  if (rc == ORDLP_E_OOM) why = "out of memory";
  return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: listing rejected (%s)", red, why);
}

// Reads one HTML index into the listing; want, when given, is the folder
// path the index must announce (if it announces one).
static int html_into(orlac_listing *L, const char *body, size_t len, const char *page_dir,
                     int date_hint, const char *want, char *msg, size_t mn) {
  char red[512];
  orlac_redact(page_dir, red, sizeof red);
  ordlp_limits lim;
  memset(&lim, 0, sizeof lim);
  lim.max_bytes = k_first_page_max;
  lim.max_rows = k_max_entries;
  lim.date_hint = date_hint;
  ordlp_listing P;
  memset(&P, 0, sizeof P);
  auto free_p = orlac_on_exit([&] { ordlp_free(&P); });
  int rc = ordlp_parse(body ? body : "", body ? len : 0, page_dir, &lim, &P);
  if (rc != ORDLP_OK) return html_fail(rc, red, msg, mn);
  if (want && P.index_path && !same_folder(P.index_path, want))
    return errf(msg, mn, ORRCH_E_PROTOCOL,
                "GET %s: the server answered with the listing of another folder (Index of "
                "%.200s)",
                red, P.index_path);
  L->dialect = P.dialect;
  L->date_order = P.date_order;
  L->date_hinted = P.date_hinted;
  L->rejected += P.rejected;
  L->skipped += P.skipped;
  for (size_t i = 0; i < P.count; i++) {
    ordlp_entry &e = P.entries[i];
    if (push(L, e.name, e.is_dir, e.size, e.mtime_ms) != 0) return oom(msg, mn);
    e.name = nullptr;
  }
  return 0;
}

// Reads an integer member within [lo, hi], else -1.
static long long int_in(yyjson_val *v, long long lo, long long hi) {
  if (yyjson_is_sint(v)) {
    long long x = yyjson_get_sint(v);
    return x >= lo && x <= hi ? x : -1;
  }
  if (yyjson_is_uint(v)) {
    unsigned long long x = yyjson_get_uint(v);
    return x <= static_cast<unsigned long long>(hi) ? static_cast<long long>(x) : -1;
  }
  return -1;
}

static bool is_text(const char *s, size_t n, const char *lit, size_t ln) {
  return n == ln && !memcmp(s, lit, n);
}
#define IS(s, n, lit) is_text(s, n, lit, sizeof(lit) - 1)

// 1 folder, 0 file, -1 any other kind.
static int kind_of(yyjson_val *k) {
  if (!yyjson_is_str(k)) return -1;
  const char *s = yyjson_get_str(k);
  size_t n = yyjson_get_len(k);
  if (IS(s, n, "file")) return 0;
  if (IS(s, n, "dir") || IS(s, n, "directory") || IS(s, n, "folder")) return 1;
  return -1;
}

// The members of a page element that the reader uses, found in one pass;
// the first member of a name counts.
struct members {
  yyjson_val *name, *kind, *size, *mtime;
};

static void members_of(yyjson_val *e, members *m) {
  *m = members{nullptr, nullptr, nullptr, nullptr};
  yyjson_obj_iter it = yyjson_obj_iter_with(e);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
    const char *s = yyjson_get_str(k);
    size_t n = yyjson_get_len(k);
    yyjson_val **at = IS(s, n, "name")         ? &m->name
                      : IS(s, n, "kind")       ? &m->kind
                      : IS(s, n, "size")       ? &m->size
                      : IS(s, n, "mtime_unix") ? &m->mtime
                                               : nullptr;
    if (at && !*at) *at = yyjson_obj_iter_get_val(k);
  }
}

// A usable element of a page, read before the name set is asked about it.
struct entry_in {
  const char *name;  // in the page document, n bytes and a terminator
  size_t n;
  uint64_t hash;
  int dir;
  long long size;
  long long mtime_ms;
};

// Reads element e into *c: true when it is usable, false when it is to be
// rejected. A name with a NUL byte inside fails orlac_name_ok.
static bool entry_of(yyjson_val *e, entry_in *c) {
  if (!yyjson_is_obj(e)) return false;
  members m;
  members_of(e, &m);
  int dir = kind_of(m.kind);
  if (dir < 0 || !yyjson_is_str(m.name)) return false;
  c->name = yyjson_get_str(m.name);
  c->n = yyjson_get_len(m.name);
  if (!orlac_name_ok(c->name, c->n)) return false;
  c->hash = fnv(c->name);
  c->dir = dir;
  c->size = dir ? -1 : int_in(m.size, 0, LLONG_MAX);
  long long secs = int_in(m.mtime, 0, 253402300799LL);
  c->mtime_ms = secs < 0 ? -1 : secs * 1000;
  return true;
}

// Lists a usable element unless its name was seen before: 0, or -1 when
// memory ran out.
static int take_entry(orlac_listing *L, nameset *S, const entry_in &c) {
  if (nameset_room(S) != 0) return -1;
  nslot *at = nameset_find(S, c.name, c.hash);
  if (at->name) {
    L->rejected++;
    return 0;
  }
  char *copy = static_cast<char *>(malloc(c.n + 1));
  if (!copy) return -1;
  memcpy(copy, c.name, c.n + 1);
  if (push(L, copy, c.dir, c.size, c.mtime_ms) != 0) {
    free(copy);
    return -1;
  }
  at->name = copy;
  at->hash = c.hash;
  S->n++;
  return 0;
}

// Takes a page's elements in order, a group at a time: the usable elements
// of a group are read and their name set slots fetched ahead, then offered
// one by one, so that the lookups of a group wait on memory together.
// 0, or -1 when memory ran out.
static int take_items(orlac_listing *L, nameset *S, yyjson_val *items) {
  entry_in group[16];
  yyjson_arr_iter it = yyjson_arr_iter_with(items);
  for (bool more = true; more;) {
    size_t n = 0;
    while (n < 16) {
      yyjson_val *e = yyjson_arr_iter_next(&it);
      if (!e) {
        more = false;
        break;
      }
      if (!entry_of(e, &group[n])) {
        L->rejected++;
        continue;
      }
      if (S->cap) __builtin_prefetch(&S->slot[static_cast<size_t>(group[n].hash) & (S->cap - 1)]);
      n++;
    }
    for (size_t i = 0; i < n; i++)
      if (take_entry(L, S, group[i]) != 0) return -1;
  }
  return 0;
}

// The page's next cursor: 0 with *next (null when the listing ends), or -1
// when it is over-long or cannot be copied (-2).
static int cursor_of(yyjson_val *nv, char **next) {
  char num[32];
  const char *s = nullptr;
  size_t n = 0;
  if (yyjson_is_str(nv) && yyjson_get_len(nv) > 0) {
    s = yyjson_get_str(nv);
    n = yyjson_get_len(nv);
  } else if (yyjson_is_uint(nv) || yyjson_is_sint(nv)) {
    int k = yyjson_is_uint(nv)
                ? snprintf(num, sizeof num, "%llu",
                           static_cast<unsigned long long>(yyjson_get_uint(nv)))
                : snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(nv)));
    s = num;
    n = static_cast<size_t>(k);
  }
  *next = nullptr;
  if (!s) return 0;
  if (n > k_max_cursor) return -1;
  *next = static_cast<char *>(malloc(n + 1));
  if (!*next) return -2;
  memcpy(*next, s, n);
  (*next)[n] = 0;
  return 0;
}

// Reads one JSON page into the listing and hands back its next cursor.
static int json_into(orlac_listing *L, nameset *S, const char *body, size_t len, const char *red,
                     char **next, char *msg, size_t mn) {
  *next = nullptr;
  if (len > k_json_page_max)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: a JSON page is larger than 8 MiB", red);
  bool short_of_memory;
  yyjson_doc *doc = read_json(body, len, &short_of_memory);
  auto free_doc = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (short_of_memory) return oom(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *items = yyjson_is_obj(root) ? yyjson_obj_get(root, "items") : nullptr;
  if (!yyjson_is_arr(items))
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the JSON listing has no \"items\" array", red);
  if (yyjson_arr_size(items) > k_max_entries - L->count)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: more than 1000000 entries", red);
  if (take_items(L, S, items) != 0) return oom(msg, mn);
  int c = cursor_of(yyjson_obj_get(root, "next"), next);
  if (c == -1)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the \"next\" cursor is longer than 1024 bytes",
                red);
  return c == 0 ? 0 : oom(msg, mn);
}

// The working values of one folder listing.
struct pager {
  const orlac_tx *tx;
  orlac_tx later;  // the context of the pages after the first
  orlac_listing *L;
  const char *dir;   // the folder URL
  const char *want;  // "/", the folder, rel
  int date_hint;
  nameset S;
  char *cursor;
  char *pdir;  // directory of the first page's final URL
  orlac_buf url;
  char red[512];
};

static int page_url(pager *g) {
  g->url.n = 0;
  orlac_text cur(g->cursor ? tarnel_percent_encode(g->cursor) : nullptr);
  if (g->cursor && !cur) return -1;
  if (orlac_buf_adds(&g->url, g->cursor ? g->pdir : g->dir) != 0 ||
      orlac_buf_addf(&g->url, "?format=json&limit=%d", k_page_limit) != 0)
    return -1;
  if (cur && (orlac_buf_adds(&g->url, "&cursor=") != 0 || orlac_buf_adds(&g->url, cur.get())))
    return -1;
  orlac_redact(g->url.p, g->red, sizeof g->red);
  return 0;
}

// Takes what the first response says about the listing. Later pages send the
// key only when the first page's final hop carried it, so a first page moved
// to another origin does not lead the key there.
static int first_page(pager *g, const orlac_resp *r, char *msg, size_t mn) {
  orlac_listing *L = g->L;
  L->redirects = r->redirects;
  L->key_sent = r->key_sent;
  note_final(L->final_url, sizeof L->final_url, r->final_url, g->tx);
  g->pdir = dir_of(r->final_url);
  if (!g->pdir && dir_len(r->final_url)) return oom(msg, mn);
  if (!g->pdir) return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the final URL is unusable", g->red);
  char *d = orlac_strdup(g->pdir);
  if (!d) return oom(msg, mn);
  free(L->dir_url);
  L->dir_url = d;
  g->later = *g->tx;
  if (g->tx->http && !r->key_sent) g->later.key = nullptr;
  return 0;
}

// Fetches and reads one page; 1 when the listing is complete, 0 when a next
// page follows, else an ORRCH_* code.
static int one_page(pager *g, char *msg, size_t mn) {
  bool first = !g->cursor;
  if (page_url(g) != 0) return oom(msg, mn);
  orlac_resp r;
  memset(&r, 0, sizeof r);
  auto free_r = orlac_on_exit([&] { orlac_resp_free(&r); });
  int rc = get_as(first ? g->tx : &g->later, tx_key(g->tx), g->url.p, k_list_accept,
                  first ? k_first_page_max : k_json_page_max, &r, msg, mn);
  if (rc != 0) return rc;
  g->L->pages++;
  if (first && (rc = first_page(g, &r, msg, mn)) != 0) return rc;
  bool json = is_json_body(&r);
  if (first && !json) {
    g->L->source = k_html;
    rc = html_into(g->L, r.body, r.len, g->pdir, g->date_hint, g->want, msg, mn);
    return rc ? rc : 1;
  }
  if (!json)
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: a JSON listing continued as HTML", g->red);
  g->L->source = k_json;
  char *next;
  if ((rc = json_into(g->L, &g->S, r.body, r.len, g->red, &next, msg, mn)) != 0) return rc;
  if (!next) return 1;
  if (g->cursor && !strcmp(next, g->cursor)) {
    free(next);
    return errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the server repeated the same \"next\" cursor",
                g->red);
  }
  free(g->cursor);
  g->cursor = next;
  return 0;
}

static int page_loop(pager *g, char *msg, size_t mn) {
  for (;;) {
    int rc = one_page(g, msg, mn);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    if (g->L->pages >= k_max_pages)
      return errf(msg, mn, ORRCH_E_PROTOCOL, "more than 10000 JSON pages in one folder");
  }
}

// The folder URL (base, "/", the encoded folder and path, "/") into dir and
// the wanted path into want; -1 when memory ran out.
static int folder_urls(const char *base, const char *folder, const char *rel, orlac_buf *dir,
                       orlac_buf *want) {
  orlac_text enc(tarnel_percent_encode(folder));
  if (!enc) return -1;
  if (orlac_buf_adds(dir, or_empty(base)) != 0 || orlac_buf_adds(dir, "/") != 0 ||
      orlac_buf_adds(dir, enc.get()) != 0 || orlac_add_enc_path(dir, rel) != 0 ||
      orlac_buf_adds(dir, "/") != 0)
    return -1;
  if (orlac_buf_adds(want, "/") != 0 || orlac_buf_adds(want, folder) != 0 ||
      orlac_buf_adds(want, rel) != 0)
    return -1;
  return 0;
}

static int list_run(const orlac_tx *tx, const char *base, const char *folder, const char *rel,
                    int date_hint, orlac_listing *L, char *msg, size_t mn) {
  if (!folder || !orlac_name_ok(folder, strlen(folder)))
    return errf(msg, mn, ORRCH_E_NOTFOUND, "the folder key is not a usable name");
  orlac_buf dir = {nullptr, 0, 0}, want = {nullptr, 0, 0};
  pager g;
  memset(&g, 0, sizeof g);
  auto free_all = orlac_on_exit([&] {
    orlac_buf_free(&dir);
    orlac_buf_free(&want);
    orlac_buf_free(&g.url);
    nameset_free(&g.S);
    free(g.cursor);
    free(g.pdir);
  });
  if (folder_urls(base, folder, rel, &dir, &want) != 0) return oom(msg, mn);
  if (dir.n > k_max_dir_url)
    return errf(msg, mn, ORRCH_E_CONFIG, "the folder URL is longer than 8192 bytes");
  if (init_listing(L, base, folder, rel, dir.p, k_html) != 0) return oom(msg, mn);
  g.tx = tx;
  g.L = L;
  g.dir = dir.p;
  g.want = want.p;
  g.date_hint = date_hint;
  int rc = page_loop(&g, msg, mn);
  if (rc == 0) set_legacy_ids(L, want.p);
  return rc;
}

int orlac_do_list(const orlac_tx *tx, const char *base, const char *folder, const char *rel_norm,
                  int date_hint, orlac_listing *L, char *msg, size_t mn) {
  if (!L) return errf(msg, mn, ORRCH_E_PROTOCOL, "out of memory");
  memset(L, 0, sizeof *L);
  int rc = list_run(tx, base, folder, or_empty(rel_norm), date_hint, L, msg, mn);
  if (rc != 0) orlac_listing_free(L);
  return scrubbed(rc, msg, mn, tx);
}

// ---------------------------------------------------------------------------
// Direct parse of an HTML index.

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a directory URL, percent-decoded, without trailing "/"; ""
// when the URL has no path. Null when memory is short.
static char *rel_of_dir(const char *dir_url) {
  const char *p = strstr(dir_url, "://");
  p = p ? strchr(p + 3, '/') : nullptr;
  if (!p) return orlac_strdup("");
  char *out = static_cast<char *>(malloc(strlen(p) + 1));
  if (!out) return nullptr;
  size_t n = 0;
  for (; *p; p++) {
    int hi = *p == '%' ? hexval(p[1]) : -1;
    int lo = hi >= 0 ? hexval(p[2]) : -1;
    if (lo >= 0) {
      out[n++] = static_cast<char>(hi * 16 + lo);
      p += 2;
    } else {
      out[n++] = *p;
    }
  }
  while (n && out[n - 1] == '/') n--;
  out[n] = 0;
  return out;
}

static int parse_run(const char *html, size_t len, const char *page_url, orlac_listing *L,
                     char *msg, size_t mn) {
  if (!html || !page_url || !orlac_url_is_http(page_url))
    return errf(msg, mn, ORRCH_E_CONFIG, "html and an absolute http(s) page_url are required");
  orlac_text dir(dir_of(page_url));
  if (!dir && dir_len(page_url)) return oom(msg, mn);
  if (!dir) return errf(msg, mn, ORRCH_E_CONFIG, "page_url has no path");
  orlac_text rel(rel_of_dir(dir.get()));
  if (!rel || init_listing(L, "", "", rel.get(), dir.get(), k_html) != 0) return oom(msg, mn);
  L->pages = 1;
  orlac_redact(page_url, L->final_url, sizeof L->final_url);
  int rc = html_into(L, html, len, dir.get(), 0, nullptr, msg, mn);
  if (rc == 0) set_legacy_ids(L, rel.get());
  return rc;
}

int orlac_do_parse_html(const char *html, size_t len, const char *page_url, orlac_listing *L,
                        char *msg, size_t mn) {
  if (!L) return errf(msg, mn, ORRCH_E_PROTOCOL, "out of memory");
  memset(L, 0, sizeof *L);
  int rc = parse_run(html, len, page_url, L, msg, mn);
  if (rc != 0) orlac_listing_free(L);
  return rc;
}
