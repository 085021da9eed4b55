// Text buffer, JSON string output, server address rules and identifiers.
#include <stdio.h>
#include <string.h>

#include "listing_parse.h"
#include "orlac_internal.h"

// How each byte is written inside a JSON string: 0 as it is, 'u' as
// "\u00" and two hexadecimal digits, any other value as a backslash and that
// letter. The terminator never reaches the table: lengths are known.
struct esc_table {
  unsigned char v[256];
  constexpr esc_table() : v() {
    for (int c = 0; c < 0x20; c++) v[c] = 'u';
    v[0x09] = 't', v[0x0A] = 'n', v[0x0D] = 'r', v[0x22] = '"', v[0x5C] = '\\';
  }
};
static constexpr esc_table k_esc;

// Whether none of the eight bytes of x needs escaping: each test below is the
// exact "some byte is less than" check of word-at-a-time string scanning.
static inline bool word_plain(uint64_t x) {
  const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  uint64_t q = x ^ (ones * '"'), bs = x ^ (ones * '\\');
  uint64_t hit = ((x - ones * 0x20) & ~x) | ((q - ones) & ~q) | ((bs - ones) & ~bs);
  return (hit & high) == 0;
}

// The length of the leading run of s[0..n) that is copied unchanged.
static size_t plain_run(const unsigned char *s, size_t n) {
  size_t i = 0;
  for (uint64_t x; i + 8 <= n; i += 8) {
    memcpy(&x, s + i, 8);
    if (!word_plain(x)) break;
  }
  while (i < n && !k_esc.v[s[i]]) i++;
  return i;
}

// Writes the escape of byte c at o; returns its length (2 or 6).
static size_t put_escape(char *o, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  o[0] = '\\';
  unsigned char e = k_esc.v[c];
  if (e != 'u') {
    o[1] = static_cast<char>(e);
    return 2;
  }
  memcpy(o + 1, "u00", 3);
  o[4] = hex[c >> 4];
  o[5] = hex[c & 15];
  return 6;
}

size_t orlac_json_esc_len(const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t out = n;
  for (size_t i = plain_run(u, n); i < n; i++) {
    unsigned char e = k_esc.v[u[i]];
    out += e == 'u' ? 5 : e ? 1 : 0;
  }
  return out;
}

char *orlac_json_esc(char *o, const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (;;) {
    size_t k = plain_run(u, n);
    memcpy(o, u, k);
    o += k, u += k, n -= k;
    if (!n) return o;
    o += put_escape(o, *u);
    u++, n--;
  }
}

// When the whole literal cannot be had: writes the opening quote and then
// whole runs and escapes while they fit in the block the buffer already has,
// which is what appending piece by piece leaves before its first failed
// growth. Always -1.
static int json_str_prefix(orlac_buf *b, const unsigned char *s, size_t n) {
  if (b->n + 2 > b->cap) return -1;
  b->p[b->n++] = '"';
  while (n) {
    size_t k = plain_run(s, n);
    if (k && b->n + k + 1 > b->cap) break;
    memcpy(b->p + b->n, s, k);
    b->n += k, s += k, n -= k;
    char e[6];
    size_t en = n ? put_escape(e, *s) : 0;
    if (!n || b->n + en + 1 > b->cap) break;
    memcpy(b->p + b->n, e, en);
    b->n += en, s++, n--;
  }
  b->p[b->n] = 0;
  return -1;
}

int orlac_buf_json_str(orlac_buf *b, const char *s) {
  size_t n = strlen(s);
  size_t en = orlac_json_esc_len(s, n);
  if (en > SIZE_MAX - 3 || orlac_buf_reserve(b, en + 2) != 0)
    return json_str_prefix(b, reinterpret_cast<const unsigned char *>(s), n);
  char *o = b->p + b->n;
  *o++ = '"';
  o = en == n ? static_cast<char *>(memcpy(o, s, n)) + n : orlac_json_esc(o, s, n);
  *o++ = '"';
  *o = 0;
  b->n = static_cast<size_t>(o - b->p);
  return 0;
}

size_t orlac_utf8_cut(const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t i = n;
  while (i > 0 && n - i < 3 && (u[i - 1] & 0xC0) == 0x80) i--;
  if (i == 0 || u[i - 1] < 0xC0) return n;  // ends in ASCII or stray continuation bytes
  unsigned char lead = u[i - 1];
  size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return n - (i - 1) < want ? i - 1 : n;
}

static pthread_once_t g_tt_once = PTHREAD_ONCE_INIT;
static pthread_key_t g_tt_key;
static int g_tt_ok;

static void tt_release(void *p) {
  orlac_thread_texts *t = static_cast<orlac_thread_texts *>(p);
  free(t->json);
  free(t->fake_report);
  free(t);
}

static void tt_init(void) { g_tt_ok = pthread_key_create(&g_tt_key, tt_release) == 0; }

orlac_thread_texts *orlac_thread_texts_get(void) {
  pthread_once(&g_tt_once, tt_init);
  if (!g_tt_ok) return nullptr;
  void *p = pthread_getspecific(g_tt_key);
  if (p) return static_cast<orlac_thread_texts *>(p);
  orlac_thread_texts *t = static_cast<orlac_thread_texts *>(calloc(1, sizeof *t));
  if (t && pthread_setspecific(g_tt_key, t) != 0) {
    free(t);
    t = nullptr;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Server address and URL rules.
static inline bool is_ws(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }
static inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static inline bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static inline bool is_hex(unsigned char c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
static inline int hexval(char c) {
  return is_digit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
}
static inline char lc(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// A byte range of a text.
struct rng {
  const char *s;
  size_t n;
};

// Writes msg into err (cut to fit, always terminated) and returns -1.
static int fail_msg(char *err, size_t errn, const char *msg) {
  if (err && errn) snprintf(err, errn, "%s", msg);
  return -1;
}

static rng trim(const char *s, size_t n) {
  while (n && is_ws(static_cast<unsigned char>(*s))) s++, n--;
  while (n && is_ws(static_cast<unsigned char>(s[n - 1]))) n--;
  return {s, n};
}

// Position of the first of `set` in r, or r.n.
static size_t find_any(rng r, const char *set) {
  for (size_t i = 0; i < r.n; i++)
    if (strchr(set, r.s[i]) && r.s[i]) return i;
  return r.n;
}

// The host-and-port text of an authority: what follows its last "@".
static rng drop_userinfo(rng a) {
  for (size_t i = a.n; i > 0; i--)
    if (a.s[i - 1] == '@') return {a.s + i, a.n - i};
  return a;
}

// Reads a port of 1 to 5 digits (whitespace around it ignored) from 1 to
// 65535; -1 when it is anything else.
static long parse_port(rng r) {
  r = trim(r.s, r.n);
  if (r.n == 0 || r.n > 5) return -1;
  long v = 0;
  for (size_t i = 0; i < r.n; i++) {
    if (!is_digit(static_cast<unsigned char>(r.s[i]))) return -1;
    v = v * 10 + (r.s[i] - '0');
  }
  return v >= 1 && v <= 65535 ? v : -1;
}

// Appends `n` bytes lower-cased.
static int add_lc(orlac_buf *b, const char *s, size_t n) {
  char tmp[256];
  while (n) {
    size_t k = n < sizeof tmp ? n : sizeof tmp;
    for (size_t i = 0; i < k; i++) tmp[i] = lc(s[i]);
    if (orlac_buf_add(b, tmp, k) != 0) return -1;
    s += k, n -= k;
  }
  return 0;
}

// Checks a host (a bracketed IPv6 literal or a name of letters, digits and
// "-._~" not starting with "-" or ".") and appends it lower-cased.
// 0, -1 for a rejected host, -2 when memory ran out.
static int host_norm(rng h, orlac_buf *out) {
  if (h.n == 0) return -1;
  if (h.s[0] == '[') {
    if (h.n < 3 || h.s[h.n - 1] != ']') return -1;
    int colons = 0;
    for (size_t i = 1; i + 1 < h.n; i++) {
      unsigned char c = static_cast<unsigned char>(h.s[i]);
      if (c != ':' && c != '.' && !is_hex(c)) return -1;
      colons += c == ':';
    }
    if (colons < 2) return -1;
  } else {
    if (h.s[0] == '-' || h.s[0] == '.') return -1;
    for (size_t i = 0; i < h.n; i++) {
      unsigned char c = static_cast<unsigned char>(h.s[i]);
      if (!is_digit(c) && !is_alpha(c) && !strchr("-._~", c)) return -1;
    }
  }
  return add_lc(out, h.s, h.n) == 0 ? 0 : -2;
}

// Length of an "http" (4) or "https" (5) scheme, any case, followed by
// "://"; 0 otherwise.
static int http_scheme(const char *u) {
  if (!u || lc(u[0]) != 'h' || lc(u[1]) != 't' || lc(u[2]) != 't' || lc(u[3]) != 'p') return 0;
  if (u[4] == ':' && u[5] == '/' && u[6] == '/') return 4;
  if (lc(u[4]) == 's' && u[5] == ':' && u[6] == '/' && u[7] == '/') return 5;
  return 0;
}

// ---- Base URL from a server address.

// Where the authority of a server address starts: after "scheme://" when
// the text names one, else at its first byte.
static size_t skip_scheme(rng r) {
  for (size_t i = 0; i + 2 < r.n; i++) {
    unsigned char c = static_cast<unsigned char>(r.s[i]);
    if (c == ':' && i > 0 && r.s[i + 1] == '/' && r.s[i + 2] == '/') return i + 3;
    if (is_alpha(c)) continue;
    if (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.')) continue;
    break;
  }
  return 0;
}

// The host and port parts of a server address.
struct addr_parts {
  rng host;
  rng port;
  int has_port;
  int colons;
};

// Splits the host-and-port text of a server address; -1 with a message.
static int split_addr(rng hp, addr_parts *a, char *err, size_t errn) {
  *a = {hp, {hp.s + hp.n, 0}, 0, 0};
  for (size_t i = 0; i < hp.n; i++) a->colons += hp.s[i] == ':';
  if (hp.n && hp.s[0] == '[') {
    const void *rb = memchr(hp.s, ']', hp.n);
    if (!rb) return fail_msg(err, errn, "ServerUrl has an unterminated IPv6 literal");
    size_t k = static_cast<size_t>(static_cast<const char *>(rb) - hp.s) + 1;
    a->host = {hp.s, k};
    if (k == hp.n) return 0;
    if (hp.s[k] != ':') return fail_msg(err, errn, "ServerUrl has text after the IPv6 literal");
    a->port = {hp.s + k + 1, hp.n - k - 1};
    a->has_port = 1;
  } else if (a->colons == 1) {
    size_t k = static_cast<size_t>(static_cast<const char *>(memchr(hp.s, ':', hp.n)) - hp.s);
    a->host = {hp.s, k};
    a->port = {hp.s + k + 1, hp.n - k - 1};
    a->has_port = 1;
  }
  return 0;
}

// Appends the host of a server address, a bare IPv6 address in brackets.
static int add_addr_host(orlac_buf *b, const addr_parts &a, char *err, size_t errn) {
  static const char k_bad[] = "ServerUrl is not a host name, IPv4 or IPv6 address";
  if (a.colons >= 2 && a.host.s[0] != '[') {
    for (size_t i = 0; i < a.host.n; i++) {
      unsigned char c = static_cast<unsigned char>(a.host.s[i]);
      if (!is_hex(c) && c != '.' && c != ':') return fail_msg(err, errn, k_bad);
    }
    if (orlac_buf_add(b, "[", 1) != 0 || add_lc(b, a.host.s, a.host.n) != 0 ||
        orlac_buf_add(b, "]", 1) != 0)
      return fail_msg(err, errn, "out of memory");
    return 0;
  }
  int rc = host_norm(a.host, b);
  if (rc == -2) return fail_msg(err, errn, "out of memory");
  return rc == 0 ? 0 : fail_msg(err, errn, k_bad);
}

// Chooses the port: a valid ServerPort, else the address's own, else the
// scheme's default. -1 with a message.
static long pick_port(const char *port, const addr_parts &a, int use_https, char *err,
                      size_t errn) {
  if (port && *port) {
    rng p = {port, strlen(port)};
    long v = parse_port(p);
    if (v > 0) return v;
    if (trim(p.s, p.n).n) return fail_msg(err, errn, "ServerPort is not a port number (1-65535)");
  }
  if (a.has_port && a.port.n) {
    long v = parse_port(a.port);
    if (v > 0) return v;
    return fail_msg(err, errn, "the port in ServerUrl is not a port number (1-65535)");
  }
  return use_https ? 443 : 80;
}

// Validates a trimmed server address and reads its host and port parts.
static int read_addr(const char *server_url, addr_parts *a, char *err, size_t errn) {
  if (!server_url) return fail_msg(err, errn, "ServerUrl is missing");
  rng r = trim(server_url, strlen(server_url));
  if (r.n == 0) return fail_msg(err, errn, "ServerUrl is empty");
  if (r.n > 8192) return fail_msg(err, errn, "ServerUrl is longer than 8192 bytes");
  for (size_t i = 0; i < r.n; i++) {
    unsigned char c = static_cast<unsigned char>(r.s[i]);
    if (c < 0x20 || c == 0x7F) return fail_msg(err, errn, "ServerUrl contains a control character");
  }
  size_t at = skip_scheme(r);
  rng auth = {r.s + at, r.n - at};
  auth.n = find_any(auth, "/?#\\");
  return split_addr(drop_userinfo(auth), a, err, errn);
}

int orlac_build_full_url(const char *server_url, const char *port, int use_https, char **out,
                         char *err, size_t errn) {
  if (!out) return -1;
  *out = nullptr;
  addr_parts a;
  if (read_addr(server_url, &a, err, errn) != 0) return -1;
  orlac_buf b = {nullptr, 0, 0};
  auto release = orlac_on_exit([&b] { orlac_buf_free(&b); });
  if (orlac_buf_adds(&b, use_https ? "https://" : "http://") != 0)
    return fail_msg(err, errn, "out of memory");
  if (add_addr_host(&b, a, err, errn) != 0) return -1;
  long p = pick_port(port, a, use_https, err, errn);
  if (p < 0) return -1;
  if (orlac_buf_addf(&b, ":%ld", p) != 0) return fail_msg(err, errn, "out of memory");
  release.dismiss();
  *out = b.p;
  return 0;
}

// ---- Base URL from a full URL.

// Splits the host-and-port text of a full URL; -1 with a message.
static int split_full(rng hp, rng *host, rng *port, char *err, size_t errn) {
  *host = hp;
  *port = {hp.s + hp.n, 0};
  if (hp.n && hp.s[0] == '[') {
    const void *rb = memchr(hp.s, ']', hp.n);
    if (!rb) return fail_msg(err, errn, "FullUrl has an unterminated IPv6 literal");
    size_t k = static_cast<size_t>(static_cast<const char *>(rb) - hp.s) + 1;
    *host = {hp.s, k};
    if (k == hp.n) return 0;
    if (hp.s[k] != ':') return fail_msg(err, errn, "FullUrl has a bad port");
    *port = {hp.s + k + 1, hp.n - k - 1};
    return 0;
  }
  const void *c = memchr(hp.s, ':', hp.n);
  if (!c) return 0;
  size_t k = static_cast<size_t>(static_cast<const char *>(c) - hp.s);
  *host = {hp.s, k};
  *port = {hp.s + k + 1, hp.n - k - 1};
  return 0;
}

// Validates a trimmed full URL; its scheme length goes to *sch.
static int check_full(const char *full_url, rng *r, int *sch, char *err, size_t errn) {
  if (!full_url) return fail_msg(err, errn, "FullUrl is missing");
  *r = trim(full_url, strlen(full_url));
  if (r->n == 0) return fail_msg(err, errn, "FullUrl is empty");
  if (r->n > 8192) return fail_msg(err, errn, "FullUrl is longer than 8192 bytes");
  *sch = http_scheme(r->s);
  if (*sch == 0) return fail_msg(err, errn, "FullUrl must start with http:// or https://");
  for (size_t i = 0; i < r->n; i++) {
    unsigned char c = static_cast<unsigned char>(r->s[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\')
      return fail_msg(err, errn, "FullUrl contains a character a URL cannot carry");
  }
  return 0;
}

// Appends the port (when given) and the path of a full URL, then removes
// every trailing "/". `keep` is the length of the scheme and "://".
static int add_port_path(orlac_buf *b, rng port, rng rest, size_t keep, char *err, size_t errn) {
  if (port.n) {
    long v = parse_port(port);
    if (v < 0) return fail_msg(err, errn, "FullUrl has a bad port");
    if (orlac_buf_addf(b, ":%ld", v) != 0) return fail_msg(err, errn, "out of memory");
  }
  if (orlac_buf_add(b, rest.s, find_any(rest, "?#")) != 0)
    return fail_msg(err, errn, "out of memory");
  while (b->n > keep && b->p[b->n - 1] == '/') b->p[--b->n] = 0;
  return 0;
}

int orlac_norm_base(const char *full_url, char **out, char *err, size_t errn) {
  if (!out) return -1;
  *out = nullptr;
  rng r;
  int sch;
  if (check_full(full_url, &r, &sch, err, errn) != 0) return -1;
  size_t keep = static_cast<size_t>(sch) + 3;
  rng auth = {r.s + keep, r.n - keep};
  auth.n = find_any(auth, "/?#");
  rng host, port;
  if (split_full(drop_userinfo(auth), &host, &port, err, errn) != 0) return -1;
  orlac_buf b = {nullptr, 0, 0};
  auto release = orlac_on_exit([&b] { orlac_buf_free(&b); });
  if (add_lc(&b, r.s, keep) != 0) return fail_msg(err, errn, "out of memory");
  int rc = host_norm(host, &b);
  if (rc == -2) return fail_msg(err, errn, "out of memory");
  if (rc != 0) return fail_msg(err, errn, "FullUrl has no usable host");
  rng rest = {auth.s + auth.n, r.n - keep - auth.n};
  if (add_port_path(&b, port, rest, keep, err, errn) != 0) return -1;
  release.dismiss();
  *out = b.p;
  return 0;
}

// ---- Names and relative paths.

int orlac_name_ok(const char *s, size_t n) {
  if (!s || n == 0 || n > 1024) return 0;
  if (s[0] == '.' && (n == 1 || (n == 2 && s[1] == '.'))) return 0;
  unsigned high = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '/' || c == 0x7F) return 0;
    high |= c;
  }
  return high < 0x80 || ordlp_utf8_valid(s, n);
}

int orlac_path_norm(const char *path, orlac_buf *out) {
  out->n = 0;
  if (orlac_buf_add(out, "", 0) != 0) return -1;
  if (!path) return 0;
  const char *s = path;
  while (*s) {
    if (*s == '/') {
      s++;
      continue;
    }
    size_t k = strcspn(s, "/");
    if (!orlac_name_ok(s, k)) return -1;
    if (orlac_buf_add(out, "/", 1) != 0 || orlac_buf_add(out, s, k) != 0) return -1;
    s += k;
  }
  return 0;
}

// Appends n bytes percent-encoded as tarnel_percent_encode does: letters,
// digits and "-._~" as they are, every other byte as "%XX".
static int add_enc(orlac_buf *b, const char *s, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  char tmp[192];
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (is_digit(c) || is_alpha(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      tmp[o++] = static_cast<char>(c);
    } else {
      tmp[o++] = '%', tmp[o++] = hex[c >> 4], tmp[o++] = hex[c & 15];
    }
    if (o > sizeof tmp - 3) {
      if (orlac_buf_add(b, tmp, o) != 0) return -1;
      o = 0;
    }
  }
  return orlac_buf_add(b, tmp, o);
}

int orlac_add_enc_path(orlac_buf *b, const char *norm) {
  if (!norm) return 0;
  const char *s = norm;
  while (*s == '/') {
    size_t k = strcspn(s + 1, "/");
    if (orlac_buf_add(b, "/", 1) != 0 || add_enc(b, s + 1, k) != 0) return -1;
    s += 1 + k;
  }
  return 0;
}

// ---- Absolute URLs, origins and redaction.

// The host-and-port text of a URL whose scheme is `sch` bytes long.
static rng url_hostport(const char *u, int sch) {
  rng auth = {u + sch + 3, strcspn(u + sch + 3, "/?#")};
  return drop_userinfo(auth);
}

int orlac_url_is_http(const char *u) {
  int sch = http_scheme(u);
  if (!sch) return 0;
  rng hp = url_hostport(u, sch);
  return hp.n > 0 && hp.s[0] != ':';
}

int orlac_url_is_https(const char *u) { return orlac_url_is_http(u) && http_scheme(u) == 5; }

// Splits a URL's host and port. The port colon is the last ":" that no "]"
// follows; the port is read digit by digit and is -1 when it is not a
// number from 0 to 65535, so that such a port matches no other. Without
// port text the scheme's default applies.
static rng hostport(const char *u, int sch, long *port) {
  rng hp = url_hostport(u, sch);
  size_t colon = hp.n;
  for (size_t i = 0; i < hp.n; i++) {
    if (hp.s[i] == ':') colon = i;
    if (hp.s[i] == ']') colon = hp.n;
  }
  *port = sch == 5 ? 443 : 80;
  if (colon == hp.n) return hp;
  if (colon + 1 < hp.n) {
    long v = 0;
    for (size_t i = colon + 1; i < hp.n && v >= 0; i++) {
      unsigned char c = static_cast<unsigned char>(hp.s[i]);
      v = is_digit(c) ? v * 10 + (c - '0') : -1;
      if (v > 65535) v = -1;
    }
    *port = v;
  }
  return {hp.s, colon};
}

// Hosts equal in length and bytes, ASCII case ignored.
static bool host_eq(rng a, rng b) {
  if (a.n != b.n) return false;
  for (size_t i = 0; i < a.n; i++)
    if (lc(a.s[i]) != lc(b.s[i])) return false;
  return true;
}

int orlac_same_origin(const char *a, const char *b) {
  int sa = http_scheme(a), sb = http_scheme(b);
  if (!sa || sa != sb) return 0;
  long pa, pb;
  rng ha = hostport(a, sa, &pa), hb = hostport(b, sb, &pb);
  return pa >= 0 && pa == pb && host_eq(ha, hb);
}

int orlac_is_https_upgrade(const char *from, const char *to) {
  if (http_scheme(from) != 4 || http_scheme(to) != 5) return 0;
  long pf, pt;
  return host_eq(hostport(from, 4, &pf), hostport(to, 5, &pt));
}

void orlac_redact(const char *url, char *out, size_t n) {
  if (!out || n == 0) return;
  size_t o = 0;
  auto put = [&](const char *s, size_t k) {
    for (size_t i = 0; i < k && o + 1 < n; i++) out[o++] = s[i];
  };
  const char *s = url ? url : "";
  int sch = http_scheme(url);
  if (sch) {
    rng hp = url_hostport(url, sch);
    put(url, static_cast<size_t>(sch) + 3);
    put(hp.s, hp.n);
    s = hp.s + hp.n;
  }
  for (; *s && *s != '#'; s++) {
    if (*s == '?' && strncmp(s, "?format=json", 12) != 0) {
      put("?<redacted>", 11);
      break;
    }
    put(s, 1);
  }
  out[o] = 0;
}

// @@ADDRESS@@

// ---------------------------------------------------------------------------
// Identifiers, hashes and versions.
#include <time.h>

// Fills b with 16 random bytes from the system, or, when it cannot give
// them, from a SplitMix64 sequence seeded by the time, the array's address
// and a process-wide counter (so concurrent callers still differ).
static void random_bytes(unsigned char b[16]) {
  static uint64_t ctr;
  FILE *f = fopen("/dev/urandom", "rb");
  size_t got = 0;
  if (f) {
    got = fread(b, 1, 16, f);
    fclose(f);
  }
  if (got == 16) return;
  uint64_t c = __atomic_add_fetch(&ctr, 1, __ATOMIC_RELAXED);
  uint64_t x = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(b) ^
               (0x9E3779B97F4A7C15ull * c);
  for (int i = 0; i < 16; i++) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    b[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
}

void orlac_guid(char *out) {
  unsigned char b[16];
  random_bytes(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
           b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
}

// Reads 2 to 4 dotted decimal parts of at most 2147483647 from r.
static int version_parts(rng r, int parts[4]) {
  size_t i = 0;
  int k = 0;
  for (;;) {
    if (k == 4 || i >= r.n || !is_digit(static_cast<unsigned char>(r.s[i]))) return -1;
    int64_t v = 0;
    while (i < r.n && is_digit(static_cast<unsigned char>(r.s[i]))) {
      v = v * 10 + (r.s[i++] - '0');
      if (v > 2147483647) return -1;
    }
    parts[k++] = static_cast<int>(v);
    if (i == r.n) break;
    if (r.s[i++] != '.' || i == r.n) return -1;
  }
  if (k >= 2) return 0;
  parts[0] = -1;
  return -1;
}

// Writes the parts read ("%d" and ".%d" each) into text; empty if too small.
static void version_text(const int parts[4], char *text, size_t tn) {
  size_t o = 0;
  for (int k = 0; k < 4 && parts[k] >= 0; k++) {
    int w = snprintf(text + o, tn - o, k ? ".%d" : "%d", parts[k]);
    if (w < 0 || static_cast<size_t>(w) >= tn - o) {
      text[0] = 0;
      return;
    }
    o += static_cast<size_t>(w);
  }
}

int orlac_parse_version(const char *s, size_t n, int parts[4], char *text, size_t tn) {
  for (int k = 0; k < 4; k++) parts[k] = -1;
  if (text && tn) text[0] = 0;
  if (!s) return -1;
  rng r = trim(s, n);
  if (r.n >= 2 && r.s[0] == '"' && r.s[r.n - 1] == '"') r = trim(r.s + 1, r.n - 2);
  if (version_parts(r, parts) != 0) return -1;
  if (text && tn) version_text(parts, text, tn);
  return 0;
}

int orlac_version_ok(const int parts[4]) {
  static const int k_min[4] = {1, 1, 0, 0};
  for (int k = 0; k < 4; k++)
    if (parts[k] != k_min[k]) return parts[k] > k_min[k];
  return 1;
}

// A cursor that walks a UTF-8 text as UTF-16 code units.
struct u16it {
  const unsigned char *s;
  size_t len;
  size_t i;
  int32_t pending;
};

// Decodes the code point at *pi, replacing each maximal ill-formed subpart
// with U+FFFD, and advances *pi past what it consumed.
static int32_t utf8_next(const unsigned char *s, size_t len, size_t *pi) {
  size_t i = *pi;
  unsigned c = s[i];
  *pi = i + 1;
  if (c < 0x80) return static_cast<int32_t>(c);
  int need;
  int32_t cp;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    lo = c == 0xE0 ? 0xA0 : lo;
    hi = c == 0xED ? 0x9F : hi;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    lo = c == 0xF0 ? 0x90 : lo;
    hi = c == 0xF4 ? 0x8F : hi;
  } else {
    return 0xFFFD;
  }
  for (size_t j = i + 1; need > 0; j++, need--) {
    if (j >= len) {
      *pi = len;
      return 0xFFFD;
    }
    if (s[j] < lo || s[j] > hi) {
      *pi = j;
      return 0xFFFD;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
    lo = 0x80, hi = 0xBF;
    *pi = j + 1;
  }
  return cp;
}

// The next UTF-16 code unit, or -1 at the end of the text.
static inline int32_t u16_next(u16it *it) {
  if (it->pending >= 0) {
    int32_t p = it->pending;
    it->pending = -1;
    return p;
  }
  if (it->i >= it->len) return -1;
  if (it->s[it->i] < 0x80) return it->s[it->i++];
  int32_t cp = utf8_next(it->s, it->len, &it->i);
  if (cp < 0x10000) return cp;
  it->pending = 0xDC00 + (cp & 0x3FF);
  return 0xD800 + ((cp - 0x10000) >> 10);
}

int32_t orlac_stable_hash(const char *s, size_t n) {
  u16it it = {reinterpret_cast<const unsigned char *>(s), s ? n : 0, 0, -1};
  uint32_t h1 = 5381, h2 = 5381;
  // Pairs of ASCII bytes other than 0 are their own code units; the decoder
  // takes over from the first pair that is not.
  const unsigned char *u = it.s;
  while (it.i + 1 < it.len && u[it.i] - 1u < 0x7Fu && u[it.i + 1] - 1u < 0x7Fu) {
    h1 = (h1 * 33) ^ u[it.i];
    h2 = (h2 * 33) ^ u[it.i + 1];
    it.i += 2;
  }
  for (;;) {
    int32_t a = u16_next(&it);
    if (a <= 0) break;
    h1 = (h1 * 33) ^ static_cast<uint32_t>(a);
    int32_t b = u16_next(&it);
    if (b <= 0) break;
    h2 = (h2 * 33) ^ static_cast<uint32_t>(b);
  }
  uint32_t r = h1 + h2 * 1566083941u;
  if (r == 0x80000000u) return 0;
  return r & 0x80000000u ? static_cast<int32_t>(0u - r) : static_cast<int32_t>(r);
}

uint64_t orlac_id_feed(uint64_t h, const char *s, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

uint64_t orlac_id_start(const char *folder, size_t n) {
  return orlac_id_feed(0x0927DC8A91F27A5Bull, folder, n) * 0x100000001B3ull;
}

// The two lower-case hexadecimal digits of every byte value.
struct hex_pairs {
  char v[512];
  constexpr hex_pairs() : v() {
    const char hex[] = "0123456789abcdef";
    for (int b = 0; b < 256; b++) v[2 * b] = hex[b >> 4], v[2 * b + 1] = hex[b & 15];
  }
};
static constexpr hex_pairs k_hex_pairs;

void orlac_id_hex(uint64_t h, char *out) {
  for (int k = 0; k < 8; k++)
    memcpy(out + 2 * k, k_hex_pairs.v + 2 * ((h >> (56 - 8 * k)) & 255), 2);
}

void orlac_item_id(const char *folder, const char *relpath, char *out) {
  uint64_t h = orlac_id_start(folder, folder ? strlen(folder) : 0);
  orlac_id_hex(orlac_id_feed(h, relpath, relpath ? strlen(relpath) : 0), out);
  out[16] = 0;
}

// What a byte of a legacy path-and-query text becomes.
enum pq_class : unsigned char { PQ_ENCODE, PQ_KEEP, PQ_SLASH, PQ_ESCAPE, PQ_STOP };

struct pq_table {
  unsigned char v[256];
  unsigned char unreserved[256];  // bytes an escape is decoded to
  constexpr pq_table() : v(), unreserved() {
    const char keep[] = "-._~!$&'()*+,;=:@/[]?";
    for (int c = 0; c < 256; c++) {
      bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
      v[c] = alnum ? PQ_KEEP : PQ_ENCODE;
      unreserved[c] = alnum || c == '-' || c == '.' || c == '_' || c == '~';
    }
    for (const char *k = keep; *k; k++) v[static_cast<unsigned char>(*k)] = PQ_KEEP;
    v[0x5C] = PQ_SLASH, v[0x25] = PQ_ESCAPE, v[0x23] = PQ_STOP, v[0] = PQ_STOP;  // \ % #
  }
};
static constexpr pq_table k_pq;

// The output of a legacy path-and-query text, gathered in a local block and
// appended to the buffer a block at a time.
struct pq_out {
  orlac_buf *b;
  size_t n;
  char area[256];
};

static int pq_flush(pq_out *o) {
  int rc = orlac_buf_add(o->b, o->area, o->n);
  o->n = 0;
  return rc;
}

// Appends a run of n bytes kept as they are: into the area when it fits,
// else straight to the buffer after what the area holds.
static int pq_run(pq_out *o, const unsigned char *s, size_t n) {
  if (o->n + n <= sizeof o->area - 3) {
    memcpy(o->area + o->n, s, n);
    o->n += n;
    return 0;
  }
  return pq_flush(o) == 0 && orlac_buf_add(o->b, s, n) == 0 ? 0 : -1;
}

// Appends one piece; *stop is set at "#". Runs of kept bytes are copied
// whole. An escape of an unreserved byte is decoded, any other escape stays
// as written, and bytes outside the kept set are percent-encoded.
static int pq_piece(pq_out *o, const char *text, int *stop) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  for (;; s++) {
    size_t k = 0;
    while (k_pq.v[s[k]] == PQ_KEEP) k++;
    if (k && pq_run(o, s, k) != 0) return -1;
    s += k;
    if (o->n > sizeof o->area - 3 && pq_flush(o) != 0) return -1;
    unsigned char c = *s;
    char *a = o->area + o->n;
    switch (k_pq.v[c]) {
      case PQ_SLASH: a[0] = '/', o->n += 1; break;
      case PQ_STOP: *stop = c == '#'; return 0;
      case PQ_ESCAPE:
        if (is_hex(s[1]) && is_hex(s[2])) {
          int v = (hexval(static_cast<char>(s[1])) << 4) | hexval(static_cast<char>(s[2]));
          bool plain = k_pq.unreserved[v];
          a[0] = plain ? static_cast<char>(v) : '%', o->n += 1;
          s += plain ? 2 : 0;
          break;
        }
        [[fallthrough]];
      default: a[0] = '%', a[1] = hex[c >> 4], a[2] = hex[c & 15], o->n += 3;
    }
  }
}

int orlac_legacy_pq(orlac_buf *out, const char *norm_dir, const char *name, int is_dir) {
  pq_out o;
  o.b = out;
  o.n = 0;
  int stop = 0;
  if (pq_piece(&o, norm_dir ? norm_dir : "", &stop) != 0) return -1;
  if (!stop && pq_piece(&o, "/", &stop) != 0) return -1;
  if (!stop && pq_piece(&o, name ? name : "", &stop) != 0) return -1;
  if (is_dir && !stop && pq_piece(&o, "/", &stop) != 0) return -1;
  return o.n ? pq_flush(&o) : 0;
}

// @@IDS@@
