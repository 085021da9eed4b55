// SPDX-License-Identifier: MIT
// The scripted fake transport: routes of canned answers, served through both
// transport interfaces, with per-route call counts and request memory.
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "listing_parse.h"
#include "orlac_internal.h"
#include "text/text_rules.h"

// A route's body, shared by the route and the requests answering from it, so
// a request reads it in place while the route is set again or reset.
struct fbody {
  int refs;
  size_t len;
  char text[1];
};

// One scripted URL. A route without a body answers with a transport failure.
struct route {
  char *url;
  uint64_t url_hash;  // text_fnv of url, compared before the text
  long code;
  char *headers;  // "Name: value" lines separated by line feeds, or null
  fbody *body;
  char *err;
  unsigned long calls;
  char *last_range;
  int last_bearer;
};

static orlac_lock_t g_fl = ORLAC_LOCK_INIT;
static route *g_r;
static int g_n;
static int g_cap;
static unsigned long g_total;
static char *g_lastreq;

static const char k_not_found[] = "<html><body><h1>404 Not Found</h1></body></html>";
static const char k_fail[] = "fake: transport failure";
static const char k_oom[] = "fake: out of memory";
static const char k_no_route_report[] = "{\"calls\":0,\"range\":null,\"bearer\":false}";
enum { k_fake_hops = 5, k_piece = 4096 };

// ---------------------------------------------------------------------------
// Shared bodies.

// A body holding a copy of s with one reference; null when memory is short.
static fbody *body_new(const char *s) {
  size_t n = strlen(s);
  fbody *b = static_cast<fbody *>(malloc(offsetof(fbody, text) + n + 1));
  if (!b) return nullptr;
  b->refs = 1;
  b->len = n;
  memcpy(b->text, s, n + 1);
  return b;
}

static fbody *body_ref(fbody *b) {
  if (b) __atomic_add_fetch(&b->refs, 1, __ATOMIC_RELAXED);
  return b;
}

static void body_unref(fbody *b) {
  if (b && __atomic_sub_fetch(&b->refs, 1, __ATOMIC_ACQ_REL) == 0) free(b);
}

// Frees a body on every path out of the scope that holds its reference.
struct body_hold {
  fbody *b = nullptr;
  body_hold() = default;
  body_hold(const body_hold &) = delete;
  body_hold &operator=(const body_hold &) = delete;
  ~body_hold() { body_unref(b); }
};

// ---------------------------------------------------------------------------
// Route table (callers hold g_fl).

static route *find_exact(const char *url) {
  uint64_t h = text_fnv(url, strlen(url));
  for (int i = 0; i < g_n; i++)
    if (g_r[i].url_hash == h && strcmp(g_r[i].url, url) == 0) return &g_r[i];
  return nullptr;
}

// The exact route, else the route of the URL without its query.
static route *find(const char *url) {
  route *r = find_exact(url);
  const char *q = strchr(url, '?');
  if (r || !q) return r;
  size_t n = static_cast<size_t>(q - url);
  for (int i = 0; i < g_n; i++)
    if (strlen(g_r[i].url) == n && memcmp(g_r[i].url, url, n) == 0) return &g_r[i];
  return nullptr;
}

static void clear_answer(route *r) {
  free(r->headers);
  body_unref(r->body);
  free(r->err);
  r->headers = r->err = nullptr;
  r->body = nullptr;
}

// The route for url with its answer cleared, added when new; null when
// memory is short.
static route *upsert(const char *url) {
  route *r = find_exact(url);
  if (r) {
    clear_answer(r);
    return r;
  }
  if (g_n == g_cap) {
    int cap = g_cap ? g_cap * 2 : 16;
    route *grown = static_cast<route *>(realloc(g_r, sizeof(route) * static_cast<size_t>(cap)));
    if (!grown) return nullptr;
    g_r = grown;
    g_cap = cap;
  }
  char *copy = orlac_strdup(url);
  if (!copy) return nullptr;
  r = &g_r[g_n++];
  memset(r, 0, sizeof *r);
  r->url = copy;
  r->url_hash = text_fnv(copy, strlen(copy));
  return r;
}

extern "C" ORLAC_API void orlac_fake_reset(void) {
  orlac_guard g(&g_fl);
  for (int i = 0; i < g_n; i++) {
    clear_answer(&g_r[i]);
    free(g_r[i].url);
    free(g_r[i].last_range);
  }
  free(g_r);
  free(g_lastreq);
  g_r = nullptr;
  g_lastreq = nullptr;
  g_n = g_cap = 0;
  g_total = 0;
}

extern "C" ORLAC_API int orlac_fake_set(const char *url, int http_code, const char *headers,
                                        const char *body) {
  if (!url || !body) return ORRCH_E_CONFIG;
  body_hold b;
  b.b = body_new(body);
  orlac_text h(headers ? orlac_strdup(headers) : nullptr);
  if (!b.b || (headers && !h)) return ORRCH_E_PROTOCOL;
  orlac_guard g(&g_fl);
  route *r = upsert(url);
  if (!r) return ORRCH_E_PROTOCOL;
  r->body = b.b;
  b.b = nullptr;
  r->headers = h.release();
  r->code = http_code;
  return 0;
}

extern "C" ORLAC_API int orlac_fake_fail(const char *url, const char *transport_error) {
  if (!url) return ORRCH_E_CONFIG;
  orlac_text e(orlac_strdup(transport_error ? transport_error : k_fail));
  if (!e) return ORRCH_E_PROTOCOL;
  orlac_guard g(&g_fl);
  route *r = upsert(url);
  if (!r) return ORRCH_E_PROTOCOL;
  r->err = e.release();
  return 0;
}

extern "C" ORLAC_API int orlac_fake_calls(const char *url) {
  orlac_guard g(&g_fl);
  unsigned long n = g_total;
  if (url) {
    route *r = find_exact(url);
    n = r ? r->calls : 0;
  }
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Whether the range can be written between quotes as it stands: shorter
// than 64 bytes, with no quote, backslash or control byte.
static int json_plain(const char *s) {
  size_t n = 0;
  for (; s[n]; n++) {
    unsigned char c = static_cast<unsigned char>(s[n]);
    if (c == '"' || c == '\\' || c < 0x20 || n >= 63) return 0;
  }
  return 1;
}

// Writes the request report of route r (or of no route) into out.
static void report(const route *r, char *out, size_t n) {
  if (!r) {
    snprintf(out, n, "%s", k_no_route_report);
    return;
  }
  const char *bearer = r->last_bearer ? "true" : "false";
  const char *rg = r->last_range;
  if (rg && json_plain(rg))
    snprintf(out, n, "{\"calls\":%lu,\"range\":\"%s\",\"bearer\":%s}", r->calls, rg, bearer);
  else
    snprintf(out, n, "{\"calls\":%lu,\"range\":null,\"bearer\":%s}", r->calls, bearer);
}

extern "C" ORLAC_API const char *orlac_fake_last_request(const char *url) {
  char area[256];
  orlac_guard g(&g_fl);
  report(url ? find_exact(url) : nullptr, area, sizeof area);
  char *copy = orlac_strdup(area);
  if (!copy) return "{}";
  orlac_thread_texts *t = orlac_thread_texts_get();
  char **slot = t ? &t->fake_report : &g_lastreq;
  free(*slot);
  *slot = copy;
  return copy;
}

// ---------------------------------------------------------------------------
// Answers.

static int give_err(char **out_err, const char *text) {
  *out_err = orlac_strdup(text);
  return -1;
}

// A copy of a route's failure text, else of the generic one.
static char *fail_text(const route *r) {
  char *e = orlac_strdup(r->err ? r->err : k_fail);
  return e ? e : orlac_strdup(k_fail);
}

// Finds `name` (ASCII case ignored) among the header lines h: 0 with a malloc'd
// trimmed value in *out, 1 when absent, -1 when memory is short.
static int hdr_get(const char *h, const char *name, char **out) {
  size_t nn = strlen(name);
  *out = nullptr;
  for (const char *line = h; line && *line;) {
    const char *end = strchr(line, '\n');
    if (!end) end = line + strlen(line);
    if (static_cast<size_t>(end - line) > nn && line[nn] == ':' && text_ci_eq(line, name, nn)) {
      const char *v = line + nn + 1, *e = end;
      while (v < e && *v == ' ') v++;
      while (e > v && (e[-1] == ' ' || e[-1] == '\r')) e--;
      orlac_buf b = {};
      if (orlac_buf_add(&b, v, static_cast<size_t>(e - v)) != 0) return -1;
      *out = orlac_buf_take(&b);
      return 0;
    }
    line = *end ? end + 1 : end;
  }
  return 1;
}

// The URL with the user information of its authority removed; null when
// memory is short.
static char *strip_userinfo(const char *url) {
  const char *p = strstr(url, "://");
  if (p) {
    const char *a = p + 3, *at = nullptr;
    size_t an = strcspn(a, "/?#");
    for (const char *q = a; q < a + an; q++)
      if (*q == '@') at = q;
    if (at) {
      orlac_buf b = {};
      if (orlac_buf_add(&b, url, static_cast<size_t>(a - url)) != 0 ||
          orlac_buf_adds(&b, at + 1) != 0) {
        orlac_buf_free(&b);
        return nullptr;
      }
      return b.p;
    }
  }
  return orlac_strdup(url);
}

// Takes the answer of one version 1 hop under the lock: 0 with the body (and
// the Location of a 3xx answer, when given), -1 with the failure text.
static int v1_take(const char *url, long *code, char **body, char **loc, char **err) {
  orlac_guard g(&g_fl);
  g_total++;
  route *r = find(url);
  *code = 404;
  if (!r) {
    *body = orlac_strdup(k_not_found);
    return *body ? 0 : give_err(err, k_oom);
  }
  r->calls++;
  free(r->last_range);
  r->last_range = nullptr;
  r->last_bearer = 0;
  if (!r->body) return *err = fail_text(r), -1;
  *code = r->code;
  *body = orlac_strdup(r->body->text);
  if (!*body) return give_err(err, k_oom);
  if (r->code >= 300 && r->code <= 399 && hdr_get(r->headers, "location", loc) < 0) {
    free(*body);
    *body = nullptr;
    return give_err(err, k_oom);
  }
  return 0;
}

// The version 1 GET; follows up to 5 redirects itself.
static int fake_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
  *out_body = nullptr;
  *out_err = nullptr;
  *http_code = 0;
  if (!url) return give_err(out_err, "null url");
  orlac_text cur(strip_userinfo(url));
  if (!cur) return give_err(out_err, k_oom);
  for (int hops = 0;; hops++) {
    long code = 0;
    char *body = nullptr, *loc = nullptr;
    if (v1_take(cur.get(), &code, &body, &loc, out_err) != 0) return -1;
    orlac_text l(loc);
    if (!loc || !*loc) {
      *out_body = body;
      *http_code = code;
      return 0;
    }
    free(body);
    if (hops == k_fake_hops) return give_err(out_err, "Maximum (5) redirects followed");
    size_t n = strlen(cur.get()) + strlen(loc) + 8;
    orlac_text next(static_cast<char *>(malloc(n)));
    if (!next || ordlp_resolve(cur.get(), loc, next.get(), n) != 0)
      return give_err(out_err, "fake: bad Location");
    cur = std::move(next);
  }
}

static int fake_post(void *ctx, const char *url, const char *, const char *, char **out_body,
                     long *http_code, char **out_err) {
  return fake_get(ctx, url, out_body, http_code, out_err);
}

static void fake_free(void *, void *p) { free(p); }

// Takes the answer of one extended request under the lock and records its
// range (owned, consumed) and bearer flag: 0 with a copy of the header lines
// and a reference to the route's body (null for the built-in not-found page),
// -1 with the failure text.
static int ext_take(const char *url, char *range, int bearer, long *code, char **hdrs, fbody **body,
                    char **err) {
  orlac_guard g(&g_fl);
  g_total++;
  route *r = find(url);
  if (!r) {
    free(range);
    *code = 404;
    *hdrs = orlac_strdup("Content-Type: text/html");
  } else {
    r->calls++;
    free(r->last_range);
    r->last_range = range;
    r->last_bearer = bearer;
    if (!r->body) return *err = fail_text(r), -1;
    *code = r->code;
    *hdrs = orlac_strdup(r->headers ? r->headers : "");
  }
  if (!*hdrs) return give_err(err, k_oom);
  *body = r ? body_ref(r->body) : nullptr;
  return 0;
}

// Calls on_header for each "Name: value" line of h, which is cut up in
// place. 0, or 1 when a call asked to stop.
static int send_headers(const tarnel_http_request *rq, char *h) {
  for (char *line = h; *line;) {
    char *end = strchr(line, '\n');
    char *next = end ? end + 1 : line + strlen(line);
    if (end) *end = 0;
    char *colon = strchr(line, ':');
    if (colon) {
      *colon = 0;
      char *v = colon + 1;
      while (*v == ' ') v++;
      for (char *e = v + strlen(v); e > v && (e[-1] == ' ' || e[-1] == '\r');) *--e = 0;
      if (rq->on_header(rq->user, line, v) != 0) return 1;
    }
    line = next;
  }
  return 0;
}

// Hands the status, the header lines and the n bytes of body to the request's
// callbacks; the body goes in pieces of at most k_piece bytes, read where it
// lies.
static void deliver(const tarnel_http_request *rq, long code, char *hdrs, const char *body,
                    size_t n) {
  if (rq->on_header) {
    char st[32];
    snprintf(st, sizeof st, "%ld", code);
    if (rq->on_header(rq->user, ":status", st) != 0 || send_headers(rq, hdrs) != 0) return;
  }
  if (!rq->on_body) return;
  for (size_t at = 0; at < n; at += k_piece) {
    size_t len = n - at < k_piece ? n - at : static_cast<size_t>(k_piece);
    if (rq->on_body(rq->user, body + at, len) != 0) return;
  }
}

// Reads the Range value and the Bearer flag from the request's header lines.
static void scan_lines(const tarnel_http_request *rq, const char **range, int *bearer) {
  static const char k_rg[] = "Range: ", k_auth[] = "Authorization: Bearer ";
  for (size_t i = 0; rq->headers && i < rq->header_count; i++) {
    const char *l = rq->headers[i];
    if (!l) continue;
    if (strncmp(l, k_rg, sizeof k_rg - 1) == 0) *range = l + sizeof k_rg - 1;
    if (strncmp(l, k_auth, sizeof k_auth - 1) == 0) *bearer = 1;
  }
}

// The extended request; answers one hop and follows no redirects.
static int fake_request(void *, const tarnel_http_request *rq, long *http_code, char **out_err) {
  *http_code = 0;
  *out_err = nullptr;
  if (!rq || rq->struct_size < sizeof *rq || !rq->url) return give_err(out_err, "bad request");
  const char *range = nullptr;
  int bearer = 0;
  scan_lines(rq, &range, &bearer);
  char *rg = range ? orlac_strdup(range) : nullptr;
  long code = 0;
  char *hdrs = nullptr;
  body_hold b;
  if (ext_take(rq->url, rg, bearer, &code, &hdrs, &b.b, out_err) != 0) return -1;
  orlac_text h(hdrs);
  *http_code = code;
  if (b.b)
    deliver(rq, code, hdrs, b.b->text, b.b->len);
  else
    deliver(rq, code, hdrs, k_not_found, sizeof k_not_found - 1);
  return 0;
}

static const tarnel_io g_fake_io = {nullptr, fake_get, fake_post, fake_free};
static const tarnel_http g_fake_http = {static_cast<uint32_t>(sizeof(tarnel_http)), 1, nullptr,
                                        fake_request, fake_free};

const tarnel_io *orlac_io_fake(void) { return &g_fake_io; }

const tarnel_http *orlac_http_fake(void) { return &g_fake_http; }
