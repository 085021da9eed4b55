// SPDX-License-Identifier: MIT
// URL split (RFC 3986 Appendix B), resolution of a link against its page
// (section 5.2) and the name of a folder's direct child.
#include "listing/parse_internal.h"

// Length of the run of s before its first byte that ends a component:
// "/", "?" or "#" when `slash`, else "?" or "#"; the terminator ends it too.
static inline size_t comp_len(const char *s, bool slash) {
  size_t k = 0;
  for (;; k++) {
    char c = s[k];
    if (c == 0 || c == '?' || c == '#' || (slash && c == '/')) return k;
  }
}

void uparse(const char *u, uparts *p) {
  memset(p, 0, sizeof *p);
  const char *s = u;
  if (is_alpha(static_cast<unsigned char>(*s))) {
    const char *q = s + 1;
    while (is_alnum(static_cast<unsigned char>(*q)) || *q == '+' || *q == '-' || *q == '.') q++;
    if (*q == ':') {
      p->scheme = {s, static_cast<size_t>(q - s), 1};
      s = q + 1;
    }
  }
  if (s[0] == '/' && s[1] == '/') {
    s += 2;
    size_t k = comp_len(s, true);
    p->auth = {s, k, 1};
    s += k;
  }
  size_t k = comp_len(s, false);
  p->path = {s, k, 1};
  s += k;
  if (*s == '?') {
    s++;
    k = 0;
    while (s[k] && s[k] != '#') k++;
    p->query = {s, k, 1};
    s += k;
  }
  if (*s == '#') p->frag = {s + 1, strlen(s + 1), 1};
}

// Drops the last segment written so far, with the "/" before it.
static size_t pop_seg(const char *p, size_t o) {
  while (o > 0 && p[o - 1] != '/') o--;
  return o > 0 ? o - 1 : 0;
}

// Removes "." and ".." segments from p[0..n) in place; returns the new
// length. The output never overtakes the input, so one block serves both.
static size_t remove_dots(char *p, size_t n) {
  size_t i = 0, o = 0;
  while (i < n) {
    const char *in = p + i;
    size_t r = n - i;
    if (r >= 3 && memcmp(in, "../", 3) == 0) {
      i += 3;
    } else if (r >= 2 && memcmp(in, "./", 2) == 0) {
      i += 2;
    } else if (r >= 3 && memcmp(in, "/./", 3) == 0) {
      i += 2;
    } else if (r == 2 && memcmp(in, "/.", 2) == 0) {
      i = n - 1, p[i] = '/';
    } else if (r >= 4 && memcmp(in, "/../", 4) == 0) {
      i += 3, o = pop_seg(p, o);
    } else if (r == 3 && memcmp(in, "/..", 3) == 0) {
      i = n - 1, p[i] = '/', o = pop_seg(p, o);
    } else if ((r == 1 && in[0] == '.') || (r == 2 && memcmp(in, "..", 2) == 0)) {
      i = n;
    } else {
      size_t k = (in[0] == '/') ? 1 : 0;
      while (k < r && in[k] != '/') k++;
      memmove(p + o, in, k);
      o += k, i += k;
    }
  }
  return o;
}

// Appends a span's bytes at w.
static inline char *put_span(char *w, span s) {
  if (s.n) memcpy(w, s.s, s.n);
  return w + s.n;
}

// Writes the path of the target: the reference's own, or the base's
// directory joined with a relative reference.
static char *put_path(char *w, const uparts &b, const uparts &r) {
  if (r.scheme.has || r.auth.has || (r.path.n && r.path.s[0] == '/')) return put_span(w, r.path);
  if (r.path.n == 0) return put_span(w, b.path);
  if (b.auth.has && b.path.n == 0) {
    *w++ = '/';
  } else {
    size_t k = b.path.n;
    while (k > 0 && b.path.s[k - 1] != '/') k--;
    w = put_span(w, {b.path.s, k, 1});
  }
  return put_span(w, r.path);
}

// Assembles the resolved URL into w (large enough); returns its length.
static size_t assemble(char *w0, const uparts &b, const uparts &r) {
  bool own = r.scheme.has, own_auth = own || r.auth.has;
  span auth = own_auth ? r.auth : b.auth;
  span query = (own_auth || r.path.n || r.query.has) ? r.query : b.query;
  char *w = put_span(w0, own ? r.scheme : b.scheme);
  *w++ = ':';
  if (auth.has) {
    *w++ = '/', *w++ = '/';
    w = put_span(w, auth);
  }
  char *path = w;
  w = put_path(w, b, r);
  w = path + remove_dots(path, static_cast<size_t>(w - path));
  if (query.has) *w++ = '?', w = put_span(w, query);
  if (r.frag.has) *w++ = '#', w = put_span(w, r.frag);
  return static_cast<size_t>(w - w0);
}

int ordlp_resolve(const char *base, const char *ref, char *out, size_t n) {
  if (!out || n == 0) return -1;
  out[0] = 0;
  if (!base || !ref) return -1;
  uparts b, r;
  uparse(base, &b);
  uparse(ref, &r);
  if (!b.scheme.has) return -1;
  size_t lb = strlen(base), lr = strlen(ref);
  if (lb > SIZE_MAX / 4 || lr > SIZE_MAX / 4) return -1;
  // Every byte of the result comes from base or ref, plus at most six
  // separators; when out is that large it serves as the work area.
  size_t need = lb + lr + 8;
  char area[1024];
  char *w = need <= n ? out : need <= sizeof area ? area : static_cast<char *>(malloc(need));
  if (!w) return -1;
  size_t len = assemble(w, b, r);
  int rc = 0;
  if (w != out) {
    if (len < n)
      memcpy(out, w, len);
    else
      rc = -1;
    if (w != area) free(w);
  }
  out[rc == 0 ? len : 0] = 0;
  return rc;
}

// Whether two path segments are equal once percent-decoded (byte-wise,
// case-sensitive). Decodes as it compares, so nothing is allocated.
static bool seg_eq(const char *a, size_t an, const char *b, size_t bn) {
  if (an == bn && memcmp(a, b, an) == 0) return true;
  size_t i = 0, j = 0;
  while (i < an && j < bn)
    if (text_pct_next(a, an, &i) != text_pct_next(b, bn, &j)) return false;
  return i == an && j == bn;
}

// Whether two paths have the same segments, compared decoded.
static bool path_eq(const char *a, size_t an, const char *b, size_t bn) {
  for (;;) {
    const void *sa = memchr(a, '/', an), *sb = memchr(b, '/', bn);
    size_t ka = sa ? static_cast<size_t>(static_cast<const char *>(sa) - a) : an;
    size_t kb = sb ? static_cast<size_t>(static_cast<const char *>(sb) - b) : bn;
    if (!seg_eq(a, ka, b, kb)) return false;
    if (!sa || !sb) return !sa && !sb;
    a += ka + 1, an -= ka + 1;
    b += kb + 1, bn -= kb + 1;
  }
}

// Same scheme and authority (ASCII case ignored), and a link without query
// or fragment.
static bool same_place(const uparts &d, const uparts &u) {
  if (!d.scheme.has || !d.auth.has || !u.scheme.has || !u.auth.has) return false;
  if (u.query.has || u.frag.has) return false;
  return d.scheme.n == u.scheme.n && ci_eq(d.scheme.s, u.scheme.s, d.scheme.n) &&
         d.auth.n == u.auth.n && ci_eq(d.auth.s, u.auth.s, d.auth.n);
}

int child_name_n(const char *dir_url, const char *url, char **name, size_t *name_n, int *is_dir) {
  uparts d, u;
  uparse(dir_url, &d);
  uparse(url, &u);
  if (!same_place(d, u)) return CHILD_NOT;
  size_t dn = d.path.n;
  while (dn > 0 && d.path.s[dn - 1] != '/') dn--;
  const char *dp = dn ? d.path.s : "/";
  if (!dn) dn = 1;
  size_t ln = u.path.n;
  if (ln == 0) return CHILD_NOT;
  int folder = u.path.s[ln - 1] == '/';
  if (folder) ln--;
  size_t k = ln;
  while (k > 0 && u.path.s[k - 1] != '/') k--;
  if (k == ln || !path_eq(u.path.s, k, dp, dn)) return CHILD_NOT;
  size_t nn = 0;
  char *dec = pct_decode_n(u.path.s + k, ln - k, &nn);
  if (!dec) return CHILD_OOM;
  if (!name_ok(dec, nn)) {
    free(dec);
    return CHILD_REFUSED;
  }
  *name = dec;
  *name_n = nn;
  *is_dir = folder;
  return CHILD_YES;
}

int ordlp_child_name(const char *dir_url, const char *url, char **name, int *is_dir) {
  if (name) *name = nullptr;
  if (!is_dir) return 0;
  *is_dir = 0;
  if (!dir_url || !url || !name) return 0;
  size_t nn;
  int kind = child_name_n(dir_url, url, name, &nn, is_dir);
  return kind < 0 ? -1 : kind;
}
