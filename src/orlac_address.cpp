// SPDX-License-Identifier: MIT
// Server address and URL rules: base URLs from settings, entry names and
// relative paths, absolute URLs, origins and redaction.
#include <stdio.h>
#include <string.h>

#include "orlac_internal.h"
#include "text/text_rules.h"

static inline char lc(char c) {
  return static_cast<char>(text_lower(static_cast<unsigned char>(c)));
}

// Writes msg into err (cut to fit, always terminated) and returns
// ORLAC_ADDR_REFUSED.
static int refuse_msg(char *err, size_t errn, const char *msg) {
  if (err && errn) snprintf(err, errn, "%s", msg);
  return ORLAC_ADDR_REFUSED;
}

// Writes "out of memory" into err and returns ORLAC_ADDR_NO_MEMORY.
static int no_memory(char *err, size_t errn) {
  if (err && errn) snprintf(err, errn, "%s", "out of memory");
  return ORLAC_ADDR_NO_MEMORY;
}

// Position of the first of `set` in r, or r.n.
static size_t find_any(text_range r, const char *set) {
  for (size_t i = 0; i < r.n; i++)
    if (strchr(set, r.s[i]) && r.s[i]) return i;
  return r.n;
}

// The host-and-port text of an authority: what follows its last "@".
static text_range drop_userinfo(text_range a) {
  for (size_t i = a.n; i > 0; i--)
    if (a.s[i - 1] == '@') return {a.s + i, a.n - i};
  return a;
}

// Reads a port of 1 to 5 digits (whitespace around it ignored) from 1 to
// 65535; -1 when it is anything else.
static long parse_port(text_range r) {
  r = text_trim_space(r.s, r.n);
  if (r.n == 0 || r.n > 5) return -1;
  long v = 0;
  for (size_t i = 0; i < r.n; i++) {
    if (!text_is_digit(static_cast<unsigned char>(r.s[i]))) return -1;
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
static int host_norm(text_range h, orlac_buf *out) {
  if (h.n == 0) return -1;
  if (h.s[0] == '[') {
    if (h.n < 3 || h.s[h.n - 1] != ']') return -1;
    int colons = 0;
    for (size_t i = 1; i + 1 < h.n; i++) {
      unsigned char c = static_cast<unsigned char>(h.s[i]);
      if (c != ':' && c != '.' && !text_is_hex(c)) return -1;
      colons += c == ':';
    }
    if (colons < 2) return -1;
  } else {
    if (h.s[0] == '-' || h.s[0] == '.') return -1;
    for (size_t i = 0; i < h.n; i++) {
      unsigned char c = static_cast<unsigned char>(h.s[i]);
      if (!text_is_digit(c) && !text_is_alpha(c) && !strchr("-._~", c)) return -1;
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
static size_t skip_scheme(text_range r) {
  for (size_t i = 0; i + 2 < r.n; i++) {
    unsigned char c = static_cast<unsigned char>(r.s[i]);
    if (c == ':' && i > 0 && r.s[i + 1] == '/' && r.s[i + 2] == '/') return i + 3;
    if (text_is_alpha(c)) continue;
    if (i > 0 && (text_is_digit(c) || c == '+' || c == '-' || c == '.')) continue;
    break;
  }
  return 0;
}

// The host and port parts of a server address.
struct addr_parts {
  text_range host;
  text_range port;
  int has_port;
  int colons;
};

// How a host-and-port text that starts with "[" splits.
enum bracket_split { BRACKET_OK, BRACKET_UNTERMINATED, BRACKET_TEXT_AFTER };

// Splits a host-and-port text that starts with "[": the literal up to its
// "]" is the host, and what follows a ":" after it the port (*has_port set).
static bracket_split split_bracketed(text_range hp, text_range *host, text_range *port,
                                     int *has_port) {
  const void *rb = memchr(hp.s, ']', hp.n);
  if (!rb) return BRACKET_UNTERMINATED;
  size_t k = static_cast<size_t>(static_cast<const char *>(rb) - hp.s) + 1;
  *host = {hp.s, k};
  if (k == hp.n) return BRACKET_OK;
  if (hp.s[k] != ':') return BRACKET_TEXT_AFTER;
  *port = {hp.s + k + 1, hp.n - k - 1};
  *has_port = 1;
  return BRACKET_OK;
}

// Splits hp, which holds a ":", at its first ":" into host and port.
static void split_at_colon(text_range hp, text_range *host, text_range *port) {
  size_t k = static_cast<size_t>(static_cast<const char *>(memchr(hp.s, ':', hp.n)) - hp.s);
  *host = {hp.s, k};
  *port = {hp.s + k + 1, hp.n - k - 1};
}

// Splits the host-and-port text of a server address; ORLAC_ADDR_REFUSED
// with a message.
static int split_addr(text_range hp, addr_parts *a, char *err, size_t errn) {
  *a = {hp, {hp.s + hp.n, 0}, 0, 0};
  for (size_t i = 0; i < hp.n; i++) a->colons += hp.s[i] == ':';
  if (hp.n && hp.s[0] == '[') {
    bracket_split r = split_bracketed(hp, &a->host, &a->port, &a->has_port);
    if (r == BRACKET_UNTERMINATED)
      return refuse_msg(err, errn, "ServerUrl has an unterminated IPv6 literal");
    if (r == BRACKET_TEXT_AFTER)
      return refuse_msg(err, errn, "ServerUrl has text after the IPv6 literal");
  } else if (a->colons == 1) {
    split_at_colon(hp, &a->host, &a->port);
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
      if (!text_is_hex(c) && c != '.' && c != ':') return refuse_msg(err, errn, k_bad);
    }
    if (orlac_buf_add(b, "[", 1) != 0 || add_lc(b, a.host.s, a.host.n) != 0 ||
        orlac_buf_add(b, "]", 1) != 0)
      return no_memory(err, errn);
    return 0;
  }
  int rc = host_norm(a.host, b);
  if (rc == -2) return no_memory(err, errn);
  return rc == 0 ? 0 : refuse_msg(err, errn, k_bad);
}

// Chooses the port: a valid ServerPort, else the address's own, else the
// scheme's default. -1 with a message.
static long pick_port(const char *port, const addr_parts &a, int use_https, char *err,
                      size_t errn) {
  if (port && *port) {
    text_range p = {port, strlen(port)};
    long v = parse_port(p);
    if (v > 0) return v;
    if (text_trim_space(p.s, p.n).n)
      return refuse_msg(err, errn, "ServerPort is not a port number (1-65535)");
  }
  if (a.has_port && a.port.n) {
    long v = parse_port(a.port);
    if (v > 0) return v;
    return refuse_msg(err, errn, "the port in ServerUrl is not a port number (1-65535)");
  }
  return use_https ? 443 : 80;
}

// Validates a trimmed server address and reads its host and port parts.
static int read_addr(const char *server_url, addr_parts *a, char *err, size_t errn) {
  if (!server_url) return refuse_msg(err, errn, "ServerUrl is missing");
  text_range r = text_trim_space(server_url, strlen(server_url));
  if (r.n == 0) return refuse_msg(err, errn, "ServerUrl is empty");
  if (r.n > 8192) return refuse_msg(err, errn, "ServerUrl is longer than 8192 bytes");
  for (size_t i = 0; i < r.n; i++) {
    unsigned char c = static_cast<unsigned char>(r.s[i]);
    if (c < 0x20 || c == 0x7F)
      return refuse_msg(err, errn, "ServerUrl contains a control character");
  }
  size_t at = skip_scheme(r);
  text_range auth = {r.s + at, r.n - at};
  auth.n = find_any(auth, "/?#\\");
  return split_addr(drop_userinfo(auth), a, err, errn);
}

int orlac_build_full_url(const char *server_url, const char *port, int use_https, char **out,
                         char *err, size_t errn) {
  if (!out) return ORLAC_ADDR_REFUSED;
  *out = nullptr;
  addr_parts a = {};
  int rc = read_addr(server_url, &a, err, errn);
  if (rc != 0) return rc;
  orlac_buf b = {nullptr, 0, 0};
  auto release = orlac_on_exit([&b] { orlac_buf_free(&b); });
  if (orlac_buf_adds(&b, use_https ? "https://" : "http://") != 0) return no_memory(err, errn);
  if ((rc = add_addr_host(&b, a, err, errn)) != 0) return rc;
  long p = pick_port(port, a, use_https, err, errn);
  if (p < 0) return ORLAC_ADDR_REFUSED;
  if (orlac_buf_addf(&b, ":%ld", p) != 0) return no_memory(err, errn);
  release.dismiss();
  *out = b.p;
  return 0;
}

// ---- Base URL from a full URL.

// Splits the host-and-port text of a full URL; ORLAC_ADDR_REFUSED with a
// message.
static int split_full(text_range hp, text_range *host, text_range *port, char *err, size_t errn) {
  *host = hp;
  *port = {hp.s + hp.n, 0};
  if (hp.n && hp.s[0] == '[') {
    int has_port = 0;
    bracket_split r = split_bracketed(hp, host, port, &has_port);
    if (r == BRACKET_UNTERMINATED)
      return refuse_msg(err, errn, "FullUrl has an unterminated IPv6 literal");
    return r == BRACKET_OK ? 0 : refuse_msg(err, errn, "FullUrl has a bad port");
  }
  if (memchr(hp.s, ':', hp.n)) split_at_colon(hp, host, port);
  return 0;
}

// Validates a trimmed full URL; its scheme length goes to *sch.
static int check_full(const char *full_url, text_range *r, int *sch, char *err, size_t errn) {
  if (!full_url) return refuse_msg(err, errn, "FullUrl is missing");
  *r = text_trim_space(full_url, strlen(full_url));
  if (r->n == 0) return refuse_msg(err, errn, "FullUrl is empty");
  if (r->n > 8192) return refuse_msg(err, errn, "FullUrl is longer than 8192 bytes");
  *sch = http_scheme(r->s);
  if (*sch == 0) return refuse_msg(err, errn, "FullUrl must start with http:// or https://");
  for (size_t i = 0; i < r->n; i++) {
    unsigned char c = static_cast<unsigned char>(r->s[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\')
      return refuse_msg(err, errn, "FullUrl contains a character a URL cannot carry");
  }
  return 0;
}

// Appends the port (when given) and the path of a full URL, then removes
// every trailing "/". `keep` is the length of the scheme and "://".
static int add_port_path(orlac_buf *b, text_range port, text_range rest, size_t keep, char *err,
                         size_t errn) {
  if (port.n) {
    long v = parse_port(port);
    if (v < 0) return refuse_msg(err, errn, "FullUrl has a bad port");
    if (orlac_buf_addf(b, ":%ld", v) != 0) return no_memory(err, errn);
  }
  if (orlac_buf_add(b, rest.s, find_any(rest, "?#")) != 0) return no_memory(err, errn);
  while (b->n > keep && b->p[b->n - 1] == '/') b->p[--b->n] = 0;
  return 0;
}

int orlac_norm_base(const char *full_url, char **out, char *err, size_t errn) {
  if (!out) return ORLAC_ADDR_REFUSED;
  *out = nullptr;
  text_range r = {nullptr, 0};
  int sch = 0;
  if (check_full(full_url, &r, &sch, err, errn) != 0) return ORLAC_ADDR_REFUSED;
  size_t keep = static_cast<size_t>(sch) + 3;
  text_range auth = {r.s + keep, r.n - keep};
  auth.n = find_any(auth, "/?#");
  text_range host = {nullptr, 0}, port = {nullptr, 0};
  if (split_full(drop_userinfo(auth), &host, &port, err, errn) != 0) return ORLAC_ADDR_REFUSED;
  orlac_buf b = {nullptr, 0, 0};
  auto release = orlac_on_exit([&b] { orlac_buf_free(&b); });
  if (add_lc(&b, r.s, keep) != 0) return no_memory(err, errn);
  int rc = host_norm(host, &b);
  if (rc == -2) return no_memory(err, errn);
  if (rc != 0) return refuse_msg(err, errn, "FullUrl has no usable host");
  text_range rest = {auth.s + auth.n, r.n - keep - auth.n};
  if ((rc = add_port_path(&b, port, rest, keep, err, errn)) != 0) return rc;
  release.dismiss();
  *out = b.p;
  return 0;
}

// ---- Names and relative paths.

int orlac_name_ok(const char *s, size_t n) { return n <= ORLAC_NAME_MAX && text_name_ok(s, n); }

int orlac_path_norm(const char *path, orlac_buf *out) {
  out->n = 0;
  if (orlac_buf_add(out, "", 0) != 0) return ORLAC_ADDR_NO_MEMORY;
  if (!path) return 0;
  const char *s = path;
  while (*s) {
    if (*s == '/') {
      s++;
      continue;
    }
    size_t k = strcspn(s, "/");
    if (!orlac_name_ok(s, k)) return ORLAC_ADDR_REFUSED;
    if (orlac_buf_add(out, "/", 1) != 0 || orlac_buf_add(out, s, k) != 0)
      return ORLAC_ADDR_NO_MEMORY;
    s += k;
  }
  return 0;
}

int orlac_add_enc_path(orlac_buf *b, const char *norm) {
  if (!norm) return 0;
  const char *s = norm;
  while (*s == '/') {
    size_t k = strcspn(s + 1, "/");
    if (orlac_buf_add(b, "/", 1) != 0 || orlac_buf_add_pct(b, s + 1, k) != 0) return -1;
    s += 1 + k;
  }
  return 0;
}

int orlac_split_folder(const char *norm, char **key, const char **rel) {
  *key = nullptr;
  *rel = "";
  if (!norm || !*norm) return 0;
  const char *s = norm + (*norm == '/' ? 1 : 0);
  const char *slash = strchr(s, '/');
  size_t n = slash ? static_cast<size_t>(slash - s) : strlen(s);
  *key = static_cast<char *>(malloc(n + 1));
  if (!*key) return -1;
  memcpy(*key, s, n);
  (*key)[n] = 0;
  if (slash) *rel = slash;
  return 0;
}

int orlac_addr_code(int status) {
  return status == ORLAC_ADDR_NO_MEMORY ? ORRCH_E_PROTOCOL : ORRCH_E_CONFIG;
}

// ---- Absolute URLs, origins and redaction.

// The host-and-port text of a URL whose scheme is `sch` bytes long.
static text_range url_hostport(const char *u, int sch) {
  text_range auth = {u + sch + 3, strcspn(u + sch + 3, "/?#")};
  return drop_userinfo(auth);
}

int orlac_url_is_http(const char *u) {
  int sch = http_scheme(u);
  if (!sch) return 0;
  text_range hp = url_hostport(u, sch);
  return hp.n > 0 && hp.s[0] != ':';
}

int orlac_url_is_https(const char *u) { return orlac_url_is_http(u) && http_scheme(u) == 5; }

// Splits a URL's host and port. The port colon is the last ":" that no "]"
// follows; the port is read digit by digit and is -1 when it is not a
// number from 0 to 65535, so that such a port matches no other. Without
// port text the scheme's default applies.
static text_range hostport(const char *u, int sch, long *port) {
  text_range hp = url_hostport(u, sch);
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
      v = text_is_digit(c) ? v * 10 + (c - '0') : -1;
      if (v > 65535) v = -1;
    }
    *port = v;
  }
  return {hp.s, colon};
}

// Hosts equal in length and bytes, ASCII case ignored.
static bool host_eq(text_range a, text_range b) { return a.n == b.n && text_ci_eq(a.s, b.s, a.n); }

int orlac_same_origin(const char *a, const char *b) {
  int sa = http_scheme(a), sb = http_scheme(b);
  if (!sa || sa != sb) return 0;
  long pa, pb;
  text_range ha = hostport(a, sa, &pa), hb = hostport(b, sb, &pb);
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
    text_range hp = url_hostport(url, sch);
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

// ---- The base URL of a handler call's settings.

// 1 for a null text or one of JSON white space only.
static int blank(const char *s) {
  if (!s) return 1;
  while (text_is_json_space(static_cast<unsigned char>(*s))) s++;
  return *s == 0;
}

int orlac_base_of(const cfg *c, int prefer_full, char **base, char *err, size_t en) {
  *base = nullptr;
  int have_full = !blank(c->full_url), have_srv = !blank(c->server_url);
  int status;
  if (prefer_full && have_full)
    status = orlac_norm_base(c->full_url, base, err, en);
  else if (have_srv)
    status = orlac_build_full_url(c->server_url, c->port, c->use_https, base, err, en);
  else if (have_full)
    status = orlac_norm_base(c->full_url, base, err, en);
  else
    status = refuse_msg(err, en,
                        "settings key ServerUrl is missing (the ORLA source needs "
                        "the server address)");
  if (status == 0) return 0;
  free(*base);
  *base = nullptr;
  return orlac_addr_code(status);
}
