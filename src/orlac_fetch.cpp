// SPDX-License-Identifier: MIT
// The one fetch routine: header lines, redirects under the key policy, the
// body cap and the few response fields the engine reads; status mapping, key
// scrubbing and the binding of extended transports to version 1 records.
#include <stdio.h>
#include <string.h>

#include "listing_parse.h"
#include "orlac_internal.h"

static const char k_user_agent[] = "User-Agent: tarnel-orla/1.0.0";
static const char k_range[] = "Range: bytes=0-0";
enum { k_max_redirects = 5, k_max_target = 8192, k_probe_cap = 64 };
static const long k_default_timeout = 120000;

// ---------------------------------------------------------------------------
// Status mapping and key scrubbing.

int orlac_map_status(long code) {
  if (code >= 200 && code <= 299) return ORRCH_OK;
  if (code == 401 || code == 403 || code == 407) return ORRCH_E_AUTH;
  if (code == 404 || code == 410) return ORRCH_E_NOTFOUND;
  if (code == 429) return ORRCH_E_RATE;
  if (code == 408 || code >= 500) return ORRCH_E_NETWORK;
  return ORRCH_E_PROTOCOL;
}

// Keys shorter than this are too likely to occur by chance to be scrubbed.
static size_t scrub_len(const char *key) {
  size_t n = key ? strlen(key) : 0;
  return n >= 4 ? n : 0;
}

void orlac_scrub(char *s, const char *key) {
  size_t kn = scrub_len(key);
  if (!s || !kn) return;
  for (char *p = strstr(s, key); p; p = strstr(p, key)) {
    memmove(p + 3, p + kn, strlen(p + kn) + 1);
    memcpy(p, "***", 3);
    p += 3;
  }
}

// Copies src into out (n bytes, n > 0) with every occurrence of the key
// replaced by "***", cut at n - 1 characters. The key is matched against the
// whole source, so one that straddles the cut leaves no part behind.
static void scrub_copy(char *out, size_t n, const char *src, const char *key) {
  size_t kn = scrub_len(key), o = 0;
  while (*src && o + 1 < n) {
    if (kn && strncmp(src, key, kn) == 0) {
      for (const char *m = "***"; *m && o + 1 < n; m++) out[o++] = *m;
      src += kn;
    } else {
      out[o++] = *src++;
    }
  }
  if (*src) o = orlac_utf8_cut(out, o);
  out[o] = 0;
}

// Removes a tail of s that is the start of the key: a text that was cut
// short may end in the first characters of a key that a scrub cannot see.
static void drop_key_tail(char *s, const char *key) {
  size_t kn = scrub_len(key), sn = strlen(s);
  for (size_t t = sn < kn ? sn : kn - 1; kn && t > 0; t--) {
    if (strncmp(s + sn - t, key, t) == 0) {
      s[sn - t] = 0;
      return;
    }
  }
}

// Composes r->err as "GET <redacted url>: <msg>", with the key removed from
// every piece before it is cut. Allocates nothing, so it also reports a
// shortage of memory.
static void set_err(orlac_resp *r, const orlac_tx *tx, const char *url, const char *msg) {
  const char *key = tx ? tx->key : nullptr;
  char shown_url[512];
  orlac_redact(url, shown_url, sizeof shown_url);
  size_t rn = strlen(shown_url);
  orlac_scrub(shown_url, key);
  if (rn == sizeof shown_url - 1) drop_key_tail(shown_url, key);
  char what[256];
  scrub_copy(what, sizeof what, msg ? msg : "transport failure", key);
  char whole[4 + sizeof shown_url + 2 + sizeof what];
  snprintf(whole, sizeof whole, "GET %s: %s", shown_url, what);
  orlac_scrub(whole, key);
  scrub_copy(r->err, sizeof r->err, whole, nullptr);
}

void orlac_resp_free(orlac_resp *r) {
  if (!r) return;
  free(r->body);
  free(r->final_url);
  r->body = nullptr;
  r->final_url = nullptr;
}

// ---------------------------------------------------------------------------
// Response header and body sinks.

// Per-hop state, handed to the transport as the callbacks' user pointer.
struct xfer {
  orlac_buf body;
  size_t max;
  int probe;
  int truncated;
  int oom;  // a copy or an append ran out of memory
  long status;
  char *location;
  char ctype[96];
  char last_modified[40];
  long long cs, ce, ct, clen;
};

static void xfer_init(xfer *x, size_t max, int probe) {
  memset(x, 0, sizeof *x);
  x->max = max;
  x->probe = probe;
  x->cs = x->ce = x->ct = x->clen = -1;
}

static void xfer_free(xfer *x) {
  orlac_buf_free(&x->body);
  free(x->location);
  x->location = nullptr;
}

static int ci_eq(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return 0;
  }
  return *a == *b;
}

static const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Reads a decimal number at *p and moves *p past its digits. 1 when digits
// were read, 0 when none, -1 when the number would leave signed 64 bits.
static int parse_ll(const char **p, long long *v) {
  const long long limit = (9223372036854775807LL - 9) / 10;
  const char *s = *p;
  long long n = 0;
  int over = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    if (n > limit) over = 1;
    if (!over) n = n * 10 + (*s - '0');
  }
  int digits = s != *p;
  *p = s;
  *v = over ? -1 : n;
  return over ? -1 : digits;
}

// An optional number: -1 when no digit comes, the call's result otherwise.
static int opt_ll(const char **p, long long *v) {
  long long n = -1;
  int got = parse_ll(p, &n);
  *v = got > 0 ? n : -1;
  return got;
}

// "bytes <start>-<end>/<total>", with "*" for the range or for the total.
static void content_range(xfer *x, const char *v) {
  const char *p = skip_blanks(v);
  if (strncmp(p, "bytes", 5) != 0) return;
  p = skip_blanks(p + 5);
  long long s = -1, e = -1, t = -1;
  if (*p == '*') {
    p++;
  } else {
    if (opt_ll(&p, &s) < 0 || *p++ != '-') return;
    if (opt_ll(&p, &e) < 0) return;
  }
  if (*p++ != '/') return;
  opt_ll(&p, &t);
  x->cs = s;
  x->ce = e;
  x->ct = t;
}

static int x_header(void *user, const char *name, const char *value) {
  xfer *x = static_cast<xfer *>(user);
  if (!name || !value) return 0;
  long long n = 0;
  const char *p = value;
  if (strcmp(name, ":status") == 0) {
    x->status = parse_ll(&p, &n) > 0 && n <= 2147483647 ? static_cast<long>(n) : 0;
  } else if (ci_eq(name, "location")) {
    free(x->location);
    x->location = orlac_strdup(value);
    if (!x->location) x->oom = 1;
  } else if (ci_eq(name, "content-type")) {
    snprintf(x->ctype, sizeof x->ctype, "%s", value);
  } else if (ci_eq(name, "content-range")) {
    content_range(x, value);
  } else if (ci_eq(name, "last-modified")) {
    snprintf(x->last_modified, sizeof x->last_modified, "%s", value);
  } else if (ci_eq(name, "content-length")) {
    p = skip_blanks(value);
    x->clen = parse_ll(&p, &n) > 0 ? n : -1;
  }
  return 0;
}

// The room the first piece of a body (of at most cap bytes) reserves. A
// body whose length was announced gets its block at once, with a few bytes
// to spare for a reader that pads the text it reads in place; one without
// starts at the size a listing page of a thousand entries fits in, so such
// a page is not copied again and again as it grows.
static size_t first_block(const xfer *x, size_t cap) {
  const size_t page = (size_t{128} << 10) - 1;
  if (x->clen > 0 && static_cast<unsigned long long>(x->clen) <= cap)
    return static_cast<size_t>(x->clen) + 8;
  return cap < page ? cap : page;
}

static int x_body(void *user, const void *data, size_t n) {
  xfer *x = static_cast<xfer *>(user);
  size_t cap = x->probe ? static_cast<size_t>(k_probe_cap) : x->max;
  size_t room = cap - x->body.n;
  if (!data || n == 0) return 0;
  size_t take = n <= room ? n : room;
  if (!x->body.p && orlac_buf_reserve(&x->body, first_block(x, cap)) != 0) {
    x->oom = 1;
    return 1;
  }
  if (take && orlac_buf_add(&x->body, data, take) != 0) {
    x->oom = 1;
    return 1;
  }
  if (take == n) return 0;
  x->truncated = 1;
  return 1;
}

// ---------------------------------------------------------------------------
// Extended fetch.

// Working state of one extended fetch; every path out releases it.
struct fetch_st {
  const orlac_tx *tx;
  const char *url;  // the caller's URL
  size_t max;
  int probe;
  char *cur;     // URL of this hop
  char *origin;  // the URL the key was last allowed for
  char *accept;  // "Accept: ..." or null
  char *auth;    // "Authorization: Bearer ..." or null
  int send_key;  // the key goes out on this hop
  int redirects;
};

static void st_free(fetch_st *st) {
  free(st->cur);
  free(st->origin);
  free(st->accept);
  free(st->auth);
}

// Copies the URL and formats the header lines shared by every hop.
static int st_init(fetch_st *st, const char *accept) {
  const char *key = st->tx->key;
  st->send_key = key && *key;
  st->cur = orlac_strdup(st->url);
  st->origin = orlac_strdup(st->url);
  if (accept) st->accept = orlac_concat("Accept: ", accept);
  if (st->send_key) st->auth = orlac_concat("Authorization: Bearer ", key);
  if (!st->cur || !st->origin || (accept && !st->accept)) return -1;
  return st->send_key && !st->auth ? -1 : 0;
}

// Hands a buffer a transport returned back to it: through its free_buf, or
// with free when it has none.
static void give_back(void (*release)(void *, void *), void *ctx, void *p) {
  if (!p) return;
  if (release)
    release(ctx, p);
  else
    free(p);
}

// Performs the request of one hop into x. 0, or -1 with the scrubbed
// transport text (at most 255 characters) in msg.
static int hop(fetch_st *st, xfer *x, char *msg, size_t mn) {
  const char *lines[4];
  size_t n = 0;
  if (st->accept) lines[n++] = st->accept;
  lines[n++] = k_user_agent;
  if (st->send_key) lines[n++] = st->auth;
  if (st->probe) lines[n++] = k_range;
  tarnel_http_request rq;
  memset(&rq, 0, sizeof rq);
  rq.struct_size = static_cast<uint32_t>(sizeof rq);
  rq.method = "GET";
  rq.url = st->cur;
  rq.headers = lines;
  rq.header_count = n;
  rq.timeout_ms = st->tx->timeout_ms > 0 ? st->tx->timeout_ms : k_default_timeout;
  rq.on_header = x_header;
  rq.on_body = x_body;
  rq.user = x;
  const tarnel_http *h = st->tx->http;
  long code = 0;
  char *err = nullptr;
  int rc = h->request(h->ctx, &rq, &code, &err);
  if (rc != 0) scrub_copy(msg, mn, err ? err : "transport failure", st->tx->key);
  give_back(h->free_buf, h->ctx, err);
  if (x->status == 0) x->status = code;
  return rc != 0 ? -1 : 0;
}

static int is_redirect(long status, const char *location) {
  int code = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return code && location && *location;
}

// An authority with a backslash, a blank or a control byte is read
// differently by different URL parsers, so the host it names is unsure.
static int authority_ok(const char *u) {
  const char *p = strstr(u, "://");
  if (!p) return 0;
  for (p += 3; *p && *p != '/' && *p != '?' && *p != '#'; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == ' ' || c < 0x20 || c == 0x7f) return 0;
  }
  return 1;
}

// Resolves the location against the current URL and judges the target.
// 0 with a malloc'd *out; otherwise the fetch's result with r->err set.
static int target_of(fetch_st *st, const char *loc, char **out, orlac_resp *r) {
  *out = nullptr;
  size_t n = strlen(st->cur) + strlen(loc) + 8;
  orlac_text t(static_cast<char *>(malloc(n)));
  if (!t) return set_err(r, st->tx, st->url, "out of memory"), -1;
  if (ordlp_resolve(st->cur, loc, t.get(), n) != 0)
    return set_err(r, st->tx, st->cur, "redirect Location is not a usable URL"), -2;
  char *hash = strchr(t.get(), '#');
  if (hash) *hash = 0;
  if (!orlac_url_is_http(t.get()) || strlen(t.get()) > k_max_target || !authority_ok(t.get()))
    return set_err(r, st->tx, st->cur, "redirect to a URL that is not http(s)"), -2;
  if (orlac_url_is_https(st->cur) && !orlac_url_is_https(t.get()))
    return set_err(r, st->tx, st->cur, "redirect from https to http refused"), -2;
  *out = t.release();
  return 0;
}

// Moves the fetch on to the location of a redirect response, applying the
// key policy. 0 to go on, else the fetch's result with r->err set.
static int follow(fetch_st *st, const char *loc, orlac_resp *r) {
  if (st->redirects >= k_max_redirects)
    return set_err(r, st->tx, st->url, "more than 5 redirects"), -2;
  char *target = nullptr;
  int rc = target_of(st, loc, &target, r);
  if (rc != 0) return rc;
  orlac_text t(target);
  int keep = st->send_key &&
             (orlac_same_origin(st->origin, target) || orlac_is_https_upgrade(st->origin, target));
  if (keep) {
    char *o = orlac_strdup(target);
    if (!o) return set_err(r, st->tx, st->url, "out of memory"), -1;
    free(st->origin);
    st->origin = o;
  }
  st->send_key = keep;
  st->redirects++;
  free(st->cur);
  st->cur = t.release();
  return 0;
}

// Fills r from the final hop; its body and the current URL move into r.
static int take_final_hop(fetch_st *st, xfer *x, orlac_resp *r) {
  if (!x->body.p && orlac_buf_add(&x->body, "", 0) != 0)
    return set_err(r, st->tx, st->url, "out of memory"), -1;
  if (x->truncated && !st->probe) {
    x->body.n = 0;
    x->body.p[0] = 0;
    r->truncated = 1;
  }
  r->code = x->status;
  r->redirects = st->redirects;
  memcpy(r->ctype, x->ctype, sizeof r->ctype);
  memcpy(r->last_modified, x->last_modified, sizeof r->last_modified);
  r->cr_start = x->cs;
  r->cr_end = x->ce;
  r->cr_total = x->ct;
  r->content_length = x->clen;
  r->key_sent = st->send_key;
  r->len = x->body.n;
  r->cap = x->body.cap;
  r->body = x->body.p;
  x->body = orlac_buf{};
  r->final_url = st->cur;
  st->cur = nullptr;
  return 0;
}

static int fetch_ext(fetch_st *st, const char *accept, orlac_resp *r) {
  if (st_init(st, accept) != 0) return set_err(r, st->tx, st->url, "out of memory"), -1;
  for (;;) {
    xfer x;
    xfer_init(&x, st->max, st->probe);
    auto release = orlac_on_exit([&x] { xfer_free(&x); });
    char msg[256];
    if (hop(st, &x, msg, sizeof msg) != 0) return set_err(r, st->tx, st->cur, msg), -1;
    if (x.oom) return set_err(r, st->tx, st->url, "out of memory"), -1;
    if (!is_redirect(x.status, x.location)) return take_final_hop(st, &x, r);
    int rc = follow(st, x.location, r);
    if (rc != 0) return rc;
  }
}

// ---------------------------------------------------------------------------
// Version 1 fetch and the entry point.

static void io_free(const tarnel_io *io, void *p) { give_back(io->free_buf, io->ctx, p); }

static int fetch_v1(const orlac_tx *tx, const char *url, size_t max, orlac_resp *r) {
  const tarnel_io *io = tx->io;
  char *body = nullptr, *err = nullptr;
  long code = 0;
  int rc = io->http_get(io->ctx, url, &body, &code, &err);
  if (rc != 0 || !body) {
    char msg[256];
    scrub_copy(msg, sizeof msg, err ? err : "transport failure", tx->key);
    io_free(io, body);
    io_free(io, err);
    return set_err(r, tx, url, msg), -1;
  }
  io_free(io, err);
  size_t len = strlen(body);
  r->code = code;
  r->redirects = -1;
  if (len > max) {
    r->truncated = 1;
    len = 0;
  }
  orlac_text copy(static_cast<char *>(malloc(len + 1)));
  if (copy) memcpy(copy.get(), body, len), copy.get()[len] = 0;
  io_free(io, body);
  orlac_text fin(orlac_strdup(url));
  if (!copy || !fin) return set_err(r, tx, url, "out of memory"), -1;
  r->len = len;
  r->cap = len + 1;
  r->body = copy.release();
  r->final_url = fin.release();
  return 0;
}

int orlac_fetch(const orlac_tx *tx, const char *url, const char *accept, int range_probe,
                size_t max_body, orlac_resp *r) {
  memset(r, 0, sizeof *r);
  r->cr_start = r->cr_end = r->cr_total = r->content_length = -1;
  if (!tx || !tx->io || !url || !tx->io->http_get || (tx->http && !tx->http->request)) {
    snprintf(r->err, sizeof r->err, "no transport installed");
    return -1;
  }
  if (!tx->http) {
    if (!range_probe) return fetch_v1(tx, url, max_body, r);
    snprintf(r->err, sizeof r->err, "%s",
             "the transport has no request headers (tarnel_io v1): Range cannot be sent");
    return -2;
  }
  fetch_st st;
  memset(&st, 0, sizeof st);
  st.tx = tx;
  st.url = url;
  st.max = max_body;
  st.probe = range_probe != 0;
  int rc = fetch_ext(&st, accept, r);
  st_free(&st);
  return rc;
}

// ---------------------------------------------------------------------------
// Binding of extended transports to version 1 records.

typedef int (*get_fn)(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);

// One binding; a version 1 record is known by its (http_get, ctx) pair, so a
// copy of the host's record finds the same entry. Free when get is null.
struct bind_entry {
  get_fn get;
  void *ctx;
  const tarnel_http *http;
};

static orlac_lock_t g_bind_lock = ORLAC_LOCK_INIT;
static bind_entry g_bind[8];

static int http_ok(const tarnel_http *h) {
  return h->struct_size >= sizeof(tarnel_http) && h->abi == 1 && h->request;
}

static int same_io(const tarnel_io *a, const tarnel_io *b) {
  return a && b && a->http_get == b->http_get && a->ctx == b->ctx;
}

extern "C" ORLAC_API int orlac_bind_http(const tarnel_io *io, const tarnel_http *http) {
  if (!io || !io->http_get || (http && !http_ok(http))) return ORRCH_E_CONFIG;
  orlac_guard g(&g_bind_lock);
  bind_entry *free_slot = nullptr;
  for (bind_entry &e : g_bind) {
    if (e.get == io->http_get && e.ctx == io->ctx) {
      e = http ? bind_entry{io->http_get, io->ctx, http} : bind_entry{};
      return 0;
    }
    if (!e.get && !free_slot) free_slot = &e;
  }
  if (!http) return 0;
  if (!free_slot) return ORRCH_E_CONFIG;
  *free_slot = bind_entry{io->http_get, io->ctx, http};
  return 0;
}

const tarnel_http *orlac_http_for(const tarnel_io *io) {
  if (!io) return nullptr;
  if (same_io(orlac_io_curl(), io)) return orlac_http_curl();
  if (same_io(orlac_io_fake(), io)) return orlac_http_fake();
  orlac_guard g(&g_bind_lock);
  for (const bind_entry &e : g_bind)
    if (e.get && e.get == io->http_get && e.ctx == io->ctx) return e.http;
  return nullptr;
}
