// HTML directory-listing parser: decoding and URL resolution, tokenizer,
// size and date reading, entry collection, row parsers and page recognition.
// No global or static mutable state: every call works on its own context.
#include "listing_parse.h"

#include <string.h>

// ASCII-only, locale-free character classes shared by every part of the parser.
static inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static inline bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static inline bool is_alnum(unsigned char c) { return is_digit(c) || is_alpha(c); }
static inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
static inline unsigned char to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
// Compares n bytes ignoring ASCII case.
static inline bool ci_eq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const char *ordlp_dialect_name(int d) {
  switch (d) {
    case ORDLP_ASPNET: return "aspnet";
    case ORDLP_NGINX: return "nginx";
    case ORDLP_APACHE: return "apache";
    default: return "unknown";
  }
}

const char *ordlp_variant_name(int v) {
  switch (v) {
    case ORDLP_V_TABLE: return "table";
    case ORDLP_V_PRE: return "pre";
    case ORDLP_V_LIST: return "list";
    default: return "none";
  }
}

// ---------------------------------------------------------------------------
// Entity and percent decoding, URL resolution, UTF-8 and child names.
#include <stdlib.h>

// Appends n bytes and keeps the text terminated; -1 leaves the buffer as it
// was. The first block is 64 bytes, doubled as needed.
static int sb_add(sbuf *b, const char *s, size_t n) {
  if (n > SIZE_MAX - b->n - 1) return -1;
  size_t need = b->n + n + 1;
  if (need > b->cap) {
    size_t cap = b->cap ? b->cap : 64;
    while (cap < need) {
      if (cap > SIZE_MAX / 2) return -1;
      cap *= 2;
    }
    char *p = static_cast<char *>(realloc(b->p, cap));
    if (!p) return -1;
    b->p = p;
    b->cap = cap;
  }
  if (n) memcpy(b->p + b->n, s, n);
  b->n += n;
  b->p[b->n] = 0;
  return 0;
}

static inline int sb_addc(sbuf *b, char c) { return sb_add(b, &c, 1); }

static inline void sb_free(sbuf *b) {
  free(b->p);
  b->p = nullptr;
  b->n = 0;
  b->cap = 0;
}

// Value of a hexadecimal digit, or -1.
static inline int hexv(unsigned char c) {
  if (is_digit(c)) return c - '0';
  unsigned char l = to_lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

int ordlp_utf8_valid(const char *str, size_t n) {
  if (!str) return n == 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(str);
  size_t i = 0;
  while (i < n) {
    uint64_t w;
    if (n - i >= 8 && (memcpy(&w, s + i, 8), (w & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    unsigned c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp, lowest;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, lowest = 0x10000;
    } else {
      return 0;
    }
    if (len > n - i) return 0;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    i += len;
  }
  return 1;
}

// An acceptable entry name: not empty, not "." or "..", no control byte, "/"
// or DEL, and well-formed UTF-8. Length limits are the caller's.
static int name_ok(const char *s, size_t n) {
  if (!s || n == 0) return 0;
  if (s[0] == '.' && (n == 1 || (n == 2 && s[1] == '.'))) return 0;
  unsigned char high = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '/' || c == 0x7F) return 0;
    high |= c;
  }
  return high < 0x80 || ordlp_utf8_valid(s, n);
}

// The named character references understood, tried in this order.
struct ent {
  const char *name;
  size_t n;
  uint32_t cp;
};
static const ent k_ent[] = {{"amp", 3, 0x26},  {"lt", 2, 0x3C},   {"gt", 2, 0x3E},
                            {"quot", 4, 0x22}, {"apos", 4, 0x27}, {"nbsp", 4, 0xA0}};

// Reads "&#NNN;" or "&#xHHH;" (1 to 8 digits, value capped at 2^31-1).
static size_t num_ref(const char *s, size_t n, uint32_t *cp) {
  bool hex = s[2] == 'x' || s[2] == 'X';
  size_t start = hex ? 3 : 2, i = start;
  uint64_t v = 0;
  while (i < n && i - start < 8) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d = hex ? hexv(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    i++;
  }
  if (i == start || i >= n || s[i] != ';') return 0;
  *cp = v > 2147483647u ? 2147483647u : static_cast<uint32_t>(v);
  return i + 1;
}

// Reads one character reference at s[0] == '&' with n bytes available.
// Returns its length ("&" and ";" included) with the value in *cp, or 0.
static size_t one_ref(const char *s, size_t n, uint32_t *cp) {
  if (n < 3) return 0;
  if (s[1] == '#') return num_ref(s, n, cp);
  for (const ent &e : k_ent) {
    if (n >= e.n + 2 && memcmp(s + 1, e.name, e.n) == 0 && s[1 + e.n] == ';') {
      *cp = e.cp;
      return e.n + 2;
    }
  }
  return 0;
}

// Appends a code point as UTF-8.
static int put_cp(sbuf *b, uint32_t cp) {
  char u[4];
  size_t n;
  if (cp < 0x80) {
    u[0] = static_cast<char>(cp), n = 1;
  } else if (cp < 0x800) {
    u[0] = static_cast<char>(0xC0 | (cp >> 6)), n = 2;
  } else if (cp < 0x10000) {
    u[0] = static_cast<char>(0xE0 | (cp >> 12)), n = 3;
  } else {
    u[0] = static_cast<char>(0xF0 | (cp >> 18)), n = 4;
  }
  for (size_t k = 1; k < n; k++)
    u[k] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
  return sb_add(b, u, n);
}

// The value a decoded reference stands for, pairing a high surrogate with
// a low one that follows at once. Unusable values give U+FFFD and set *bad.
static uint32_t ref_value(uint32_t cp, const char *s, size_t n, size_t *i, int *bad) {
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t lo = 0;
    size_t len = (*i < n && s[*i] == '&') ? one_ref(s + *i, n - *i, &lo) : 0;
    if (len && lo >= 0xDC00 && lo <= 0xDFFF) {
      *i += len;
      return 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    *bad = 1;
    return 0xFFFD;
  }
  if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0 || cp > 0x10FFFF) {
    *bad = 1;
    return 0xFFFD;
  }
  return cp;
}

// Appends s[0..n) with its character references decoded.
static int html_decode_into(sbuf *b, const char *s, size_t n, int *bad) {
  size_t i = 0;
  while (i < n) {
    const void *amp = memchr(s + i, '&', n - i);
    size_t stop = amp ? static_cast<size_t>(static_cast<const char *>(amp) - s) : n;
    if (sb_add(b, s + i, stop - i) != 0) return -1;
    i = stop;
    if (i >= n) break;
    uint32_t cp = 0;
    size_t len = one_ref(s + i, n - i, &cp);
    if (len == 0) {
      if (sb_addc(b, '&') != 0) return -1;
      i++;
      continue;
    }
    i += len;
    if (put_cp(b, ref_value(cp, s, n, &i, bad)) != 0) return -1;
  }
  return 0;
}

char *ordlp_html_decode(const char *s, size_t n, int *bad) {
  int own = 0;
  if (!bad) bad = &own;
  *bad = 0;
  if (!s) return nullptr;
  sbuf b = {nullptr, 0, 0};
  if (sb_add(&b, "", 0) != 0 || html_decode_into(&b, s, n, bad) != 0) {
    sb_free(&b);
    return nullptr;
  }
  return b.p;
}

// Percent-decodes n bytes into a new text; its length (which may count bytes
// of value 0) goes to *outn when given. Null when memory ran out.
static char *pct_decode_n(const char *s, size_t n, size_t *outn) {
  if (n == SIZE_MAX) return nullptr;
  char *d = static_cast<char *>(malloc(n + 1));
  if (!d) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < n && (hi = hexv(static_cast<unsigned char>(s[i + 1]))) >= 0 &&
        (lo = hexv(static_cast<unsigned char>(s[i + 2]))) >= 0) {
      d[o++] = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      d[o++] = s[i];
    }
  }
  d[o] = 0;
  if (outn) *outn = o;
  return d;
}

char *ordlp_pct_decode(const char *s, size_t n) {
  return s ? pct_decode_n(s, n, nullptr) : nullptr;
}

// Length of the run of s before its first byte that ends a component:
// "/", "?" or "#" when `slash`, else "?" or "#"; the terminator ends it too.
static inline size_t comp_len(const char *s, bool slash) {
  size_t k = 0;
  for (;; k++) {
    char c = s[k];
    if (c == 0 || c == '?' || c == '#' || (slash && c == '/')) return k;
  }
}

// Splits u into scheme, authority, path, query and fragment (spans into u).
static void uparse(const char *u, uparts *p) {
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

// Next byte of a percent-decoded span at *i.
static inline unsigned char pct_next(const char *s, size_t n, size_t *i) {
  size_t k = *i;
  int hi, lo;
  if (s[k] == '%' && k + 2 < n && (hi = hexv(static_cast<unsigned char>(s[k + 1]))) >= 0 &&
      (lo = hexv(static_cast<unsigned char>(s[k + 2]))) >= 0) {
    *i = k + 3;
    return static_cast<unsigned char>(hi * 16 + lo);
  }
  *i = k + 1;
  return static_cast<unsigned char>(s[k]);
}

// Whether two path segments are equal once percent-decoded (byte-wise,
// case-sensitive). Decodes as it compares, so nothing is allocated.
static bool seg_eq(const char *a, size_t an, const char *b, size_t bn) {
  if (an == bn && memcmp(a, b, an) == 0) return true;
  size_t i = 0, j = 0;
  while (i < an && j < bn)
    if (pct_next(a, an, &i) != pct_next(b, bn, &j)) return false;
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

// ordlp_child_name that also gives the name's length in *name_n.
static int child_name_n(const char *dir_url, const char *url, char **name, size_t *name_n,
                        int *is_dir) {
  uparts d, u;
  uparse(dir_url, &d);
  uparse(url, &u);
  if (!same_place(d, u)) return 0;
  size_t dn = d.path.n;
  while (dn > 0 && d.path.s[dn - 1] != '/') dn--;
  const char *dp = dn ? d.path.s : "/";
  if (!dn) dn = 1;
  size_t ln = u.path.n;
  if (ln == 0) return 0;
  int folder = u.path.s[ln - 1] == '/';
  if (folder) ln--;
  size_t k = ln;
  while (k > 0 && u.path.s[k - 1] != '/') k--;
  if (k == ln || !path_eq(u.path.s, k, dp, dn)) return 0;
  size_t nn = 0;
  char *dec = pct_decode_n(u.path.s + k, ln - k, &nn);
  if (!dec) return -1;
  if (!name_ok(dec, nn)) {
    free(dec);
    return -1;
  }
  *name = dec;
  *name_n = nn;
  *is_dir = folder;
  return 1;
}

int ordlp_child_name(const char *dir_url, const char *url, char **name, int *is_dir) {
  if (name) *name = nullptr;
  if (!is_dir) return 0;
  *is_dir = 0;
  if (!dir_url || !url || !name) return 0;
  size_t nn;
  return child_name_n(dir_url, url, name, &nn, is_dir);
}

// @@DECODE@@

// ---------------------------------------------------------------------------
// HTML tokenizer and attributes.
// A byte that may continue a tag name after its first letter.
static inline bool name_char(unsigned char c) { return is_alnum(c) || c == ':' || c == '-'; }

bool ci_eqn(const char *a, size_t an, const char *b) {
  size_t bn = strlen(b);
  return an == bn && ci_eq(a, b, bn);
}

bool ci_prefix(const char *a, size_t an, const char *b) {
  size_t bn = strlen(b);
  return an >= bn && ci_eq(a, b, bn);
}

const char *skip_past(const char *p, const char *e, const char *pat) {
  size_t pn = strlen(pat);
  if (pn == 0) return p;
  unsigned char first = static_cast<unsigned char>(pat[0]);
  bool byte_search = !is_alpha(first);
  while (p < e && static_cast<size_t>(e - p) >= pn) {
    if (byte_search) {
      const void *hit = memchr(p, first, static_cast<size_t>(e - p) - pn + 1);
      if (!hit) return e;
      p = static_cast<const char *>(hit);
    }
    if (ci_eq(p, pat, pn)) return p + pn;
    p++;
  }
  return e;
}

// Position of the next byte c in [p, e), or e.
static inline const char *find_byte(const char *p, const char *e, char c) {
  if (p >= e) return e;
  const void *hit = memchr(p, c, static_cast<size_t>(e - p));
  return hit ? static_cast<const char *>(hit) : e;
}

// The first '>' at or after p that lies outside a quoted run, or e.
static const char *tag_end(const char *p, const char *e) {
  while (p < e) {
    char c = *p;
    if (c == '>') return p;
    if (c == '"' || c == '\'') {
      p = find_byte(p + 1, e, c);
      if (p == e) return e;
    }
    p++;
  }
  return e;
}

// Skips comments, declarations and processing instructions at lx->p. Leaves
// lx->p on a text byte, on a '<' that may start a tag, or at the end.
static void skip_markup(lexer *lx) {
  while (lx->p < lx->e && *lx->p == '<') {
    size_t left = static_cast<size_t>(lx->e - lx->p);
    if (left >= 4 && memcmp(lx->p, "<!--", 4) == 0) {
      lx->p = skip_past(lx->p + 4, lx->e, "-->");
    } else if (left >= 2 && (lx->p[1] == '!' || lx->p[1] == '?')) {
      const char *gt = find_byte(lx->p + 2, lx->e, '>');
      lx->p = gt < lx->e ? gt + 1 : lx->e;
    } else {
      return;
    }
  }
}

// After the open tag of a script or style element, moves past its content and
// end tag, which produce no tokens.
static void skip_raw_text(lexer *lx, const tok *t) {
  const char *end_pat;
  if (t->n == 6 && ci_eq(t->s, "script", 6))
    end_pat = "</script";
  else if (t->n == 5 && ci_eq(t->s, "style", 5))
    end_pat = "</style";
  else
    return;
  lx->p = skip_past(lx->p, lx->e, end_pat);
  const char *gt = find_byte(lx->p, lx->e, '>');
  lx->p = gt < lx->e ? gt + 1 : lx->e;
}

// Reads the tag starting at the '<' under lx->p, or the '<' alone as text.
static void read_tag(lexer *lx, tok *t) {
  const char *lt = lx->p;
  const char *e = lx->e;
  bool closing = e - lt >= 2 && lt[1] == '/';
  const char *name = lt + (closing ? 2 : 1);
  if (name >= e || !is_alpha(static_cast<unsigned char>(*name))) {
    t->type = T_TEXT;
    t->s = lt;
    t->n = 1;
    lx->p = lt + 1;
    return;
  }
  const char *q = name + 1;
  while (q < e && name_char(static_cast<unsigned char>(*q))) q++;
  const char *end = tag_end(q, e);
  t->type = closing ? T_CLOSE : T_OPEN;
  t->s = name;
  t->n = static_cast<size_t>(q - name);
  t->a = q;
  t->an = static_cast<size_t>(end - q);
  lx->p = end < e ? end + 1 : e;
  if (!closing) skip_raw_text(lx, t);
}

void next_tok(lexer *lx, tok *t) {
  *t = tok{};
  skip_markup(lx);
  if (lx->p >= lx->e) {
    lx->p = lx->e;
    return;
  }
  if (*lx->p != '<') {
    const char *lt = find_byte(lx->p, lx->e, '<');
    t->type = T_TEXT;
    t->s = lx->p;
    t->n = static_cast<size_t>(lt - lx->p);
    lx->p = lt;
    return;
  }
  read_tag(lx, t);
}

bool tag_is(const tok *t, const char *name) { return ci_eqn(t->s, t->n, name); }

// Skips ASCII spaces in [p, e).
static inline const char *skip_sp(const char *p, const char *e) {
  while (p < e && is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}

// One attribute of an attribute area: its name and raw value spans.
struct attr_span {
  const char *name, *val;
  size_t name_n, val_n;
};

// Reads the attribute value after '=' at p; returns the position after it.
static const char *attr_value(const char *p, const char *e, attr_span *at) {
  if (p < e && (*p == '"' || *p == '\'')) {
    const char *close = find_byte(p + 1, e, *p);
    at->val = p + 1;
    at->val_n = static_cast<size_t>(close - (p + 1));
    return close < e ? close + 1 : e;
  }
  const char *q = p;
  while (q < e && !is_space(static_cast<unsigned char>(*q))) q++;
  at->val = p;
  at->val_n = static_cast<size_t>(q - p);
  return q;
}

// Reads the next attribute at p; returns the position where the scan goes on.
static const char *next_attr(const char *p, const char *e, attr_span *at) {
  while (p < e && (is_space(static_cast<unsigned char>(*p)) || *p == '/')) p++;
  const char *q = p;
  while (q < e && !is_space(static_cast<unsigned char>(*q)) && *q != '/' && *q != '=' && *q != '>')
    q++;
  at->name = p;
  at->name_n = static_cast<size_t>(q - p);
  at->val = q;
  at->val_n = 0;
  const char *r = skip_sp(q, e);
  if (r < e && *r == '=') q = attr_value(skip_sp(r + 1, e), e, at);
  if (at->name_n == 0 && q < e) q++;
  return q;
}

int get_attr(const tok *t, const char *name, const char **v, size_t *vn) {
  if (!t->a) return 0;
  const char *p = t->a;
  const char *e = t->a + t->an;
  size_t nn = strlen(name);
  while (p < e) {
    attr_span at;
    p = next_attr(p, e, &at);
    if (at.name_n == nn && nn > 0 && ci_eq(at.name, name, nn)) {
      *v = at.val;
      *vn = at.val_n;
      return 1;
    }
  }
  return 0;
}

int attr_eq(const tok *t, const char *name, const char *val) {
  const char *v;
  size_t vn;
  return get_attr(t, name, &v, &vn) && ci_eqn(v, vn, val);
}

int has_class(const tok *t, const char *w) {
  const char *v;
  size_t vn;
  if (!get_attr(t, "class", &v, &vn)) return 0;
  const char *p = v;
  const char *e = v + vn;
  for (;;) {
    p = skip_sp(p, e);
    if (p >= e) return 0;
    const char *q = p;
    while (q < e && !is_space(static_cast<unsigned char>(*q))) q++;
    if (ci_eqn(p, static_cast<size_t>(q - p), w)) return 1;
    p = q;
  }
}
// @@TOKENIZER@@

// ---------------------------------------------------------------------------
// Size and date parsing, page date order.
// Byte length of a UTF-8 space (U+00A0, U+202F, U+2009) at p, else 0.
static size_t uspace_len(const char *p, const char *e) {
  size_t left = static_cast<size_t>(e - p);
  if (left >= 2 && memcmp(p, "\xC2\xA0", 2) == 0) return 2;
  if (left >= 3 && (memcmp(p, "\xE2\x80\xAF", 3) == 0 || memcmp(p, "\xE2\x80\x89", 3) == 0))
    return 3;
  return 0;
}

// Byte length of an ASCII or UTF-8 space at p, else 0.
static size_t any_space_len(const char *p, const char *e) {
  if (p >= e) return 0;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return is_space(c) ? 1 : 0;
  return uspace_len(p, e);
}

// Ends with a byte e that is one past a space: the length of that space, else 0.
static size_t space_before_len(const char *s, const char *e) {
  size_t have = static_cast<size_t>(e - s);
  if (have >= 1 && is_space(static_cast<unsigned char>(e[-1]))) return 1;
  if (have >= 2 && uspace_len(e - 2, e) == 2) return 2;
  if (have >= 3 && uspace_len(e - 3, e) == 3) return 3;
  return 0;
}

void trim(const char **s, size_t *n) {
  const char *p = *s;
  const char *e = p + *n;
  for (size_t k; p < e && (k = any_space_len(p, e)) > 0;) p += k;
  for (size_t k; e > p && (k = space_before_len(p, e)) > 0;) e -= k;
  *s = p;
  *n = static_cast<size_t>(e - p);
}

// Multi-byte digit-group separators: U+00A0, U+066C, U+2009, U+2019, U+202F.
static const char *const k_group_sep[] = {"\xC2\xA0", "\xD9\xAC", "\xE2\x80\x89", "\xE2\x80\x99",
                                          "\xE2\x80\xAF"};

// Byte length of a digit-group separator at p, else 0.
static size_t group_sep_len(const char *p, const char *e) {
  if (p >= e) return 0;
  char c = *p;
  if (c == ' ' || c == '\'' || c == ',' || c == '.') return 1;
  size_t left = static_cast<size_t>(e - p);
  for (const char *sep : k_group_sep) {
    size_t sn = strlen(sep);
    if (left >= sn && memcmp(p, sep, sn) == 0) return sn;
  }
  return 0;
}

// Digit groups of a byte count as read so far.
struct size_groups {
  int64_t value;
  size_t groups;
  size_t first_digits, last_digits;
  bool middle_ok;
};

// Reads one digit group at *p into g; false on an empty group or overflow.
static bool read_group(const char **p, const char *e, size_groups *g) {
  const char *q = *p;
  while (q < e && is_digit(static_cast<unsigned char>(*q))) {
    int d = *q - '0';
    if (g->value > (INT64_MAX - d) / 10) return false;
    g->value = g->value * 10 + d;
    q++;
  }
  size_t digits = static_cast<size_t>(q - *p);
  if (digits == 0) return false;
  if (g->groups == 0) g->first_digits = digits;
  if (g->groups >= 2 && (g->last_digits < 2 || g->last_digits > 3)) g->middle_ok = false;
  g->last_digits = digits;
  g->groups++;
  *p = q;
  return true;
}

int64_t ordlp_parse_size(const char *str, size_t n) {
  if (!str) return -1;
  trim(&str, &n);
  const char *p = str;
  const char *e = str + n;
  if (p == e) return -1;
  size_groups g = {0, 0, 0, 0, true};
  const char *sep = nullptr;
  size_t sep_n = 0;
  for (;;) {
    if (!read_group(&p, e, &g)) return -1;
    if (p == e) break;
    size_t k = group_sep_len(p, e);
    if (k == 0) return -1;
    if (!sep) {
      sep = p;
      sep_n = k;
    } else if (k != sep_n || memcmp(p, sep, k) != 0) {
      return -1;
    }
    p += k;
  }
  if (g.groups == 1) return g.first_digits <= 19 ? g.value : -1;
  if (g.first_digits > 3 || g.last_digits != 3 || !g.middle_ok) return -1;
  return g.value;
}

static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int dim(int64_t y, int m) {
  if (m < 1 || m > 12) return 0;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : k_days[m - 1];
}

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static const char *const k_mon[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
static const char *const k_mon_full[12] = {"january",   "february", "march",    "april",
                                           "may",       "june",     "july",     "august",
                                           "september", "october",  "november", "december"};

// The day-half markers of Japanese, Chinese and Korean dates (6 bytes each).
struct day_half {
  const char *text;
  int ampm;
};
static const day_half mk[6] = {{"\xE5\x8D\x88\xE5\x89\x8D", 1}, {"\xE5\x8D\x88\xE5\xBE\x8C", 2},
                               {"\xE4\xB8\x8A\xE5\x8D\x88", 1}, {"\xE4\xB8\x8B\xE5\x8D\x88", 2},
                               {"\xEC\x98\xA4\xEC\xA0\x84", 1}, {"\xEC\x98\xA4\xED\x9B\x84", 2}};

// Scanner state of date_shape.
struct dscan {
  const char *p, *e;
  bool after_space;
  dshape *d;
};

// Month 1..12 of a month word, else 0. The first letter and the length pick
// the one or two names the word can be.
static int month_of(const char *s, size_t wn) {
  char w[9];
  if (wn < 3 || wn > sizeof w) return 0;
  for (size_t i = 0; i < wn; i++)
    w[i] = static_cast<char>(to_lower(static_cast<unsigned char>(s[i])));
  int first, last;
  switch (w[0]) {
    case 'j': first = 0, last = 6; break;  // jan, jun, jul
    case 'f': first = last = 1; break;
    case 'm': first = 2, last = 4; break;  // mar, may
    case 'a': first = 3, last = 7; break;  // apr, aug
    case 's': first = last = 8; break;
    case 'o': first = last = 9; break;
    case 'n': first = last = 10; break;
    case 'd': first = last = 11; break;
    default: return 0;
  }
  for (int i = first; i <= last; i++) {
    const char *name = wn == 3 ? k_mon[i] : k_mon_full[i];
    size_t k = 0;
    while (k < wn && name[k] == w[k]) k++;
    if (k == wn && name[wn] == 0) return i + 1;
  }
  return 0;
}

// Reads a digit run as the next number; false when it must reject the text.
static bool scan_number(dscan *s) {
  dshape *d = s->d;
  if (d->nn == 8) return false;
  const char *q = s->p;
  int64_t v = 0;
  while (q < s->e && is_digit(static_cast<unsigned char>(*q))) {
    if (q - s->p >= 9) return false;
    v = v * 10 + (*q - '0');
    q++;
  }
  d->v[d->nn] = v;
  d->nd[d->nn] = static_cast<int>(q - s->p);
  d->nn++;
  s->p = q;
  s->after_space = false;
  return true;
}

// True when the '+' or '-' at s->p starts a numeric offset such as "+02:00".
static bool offset_ahead(const dscan *s) {
  return s->after_space && s->d->nn >= 5 && s->e - s->p >= 3 &&
         is_digit(static_cast<unsigned char>(s->p[1])) &&
         is_digit(static_cast<unsigned char>(s->p[2]));
}

// Two digits at p (which must exist) as a number.
static int two_digits(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Reads a numeric offset "+hh", "+hhmm" or "+hh:mm"; false when it rejects.
static bool scan_offset(dscan *s) {
  dshape *d = s->d;
  int sign = *s->p == '-' ? -1 : 1;
  int hours = two_digits(s->p + 1);
  const char *q = s->p + 3;
  if (q < s->e && *q == ':') q++;
  int minutes = 0;
  if (s->e - q >= 2 && is_digit(static_cast<unsigned char>(q[0])) &&
      is_digit(static_cast<unsigned char>(q[1]))) {
    minutes = two_digits(q);
    q += 2;
  }
  if (hours > 14 || minutes > 59 || d->has_off) return false;
  d->has_off = 1;
  d->off_min = sign * (hours * 60 + minutes);
  s->p = q;
  s->after_space = true;
  return true;
}

// The day half a word names: 1 for "am" or "a.m", 2 for "pm" or "p.m", else 0.
static int half_of(const char *w, size_t wn) {
  if (wn != 2 && wn != 3) return 0;
  char c = static_cast<char>(to_lower(static_cast<unsigned char>(w[0])));
  if (c != 'a' && c != 'p') return 0;
  if (wn == 3 && w[1] != '.') return 0;
  if (to_lower(static_cast<unsigned char>(w[wn - 1])) != 'm') return 0;
  return c == 'a' ? 1 : 2;
}

// True for the zone words "utc", "gmt" and "z".
static bool zone_word(const char *w, size_t wn) {
  if (wn == 1) return to_lower(static_cast<unsigned char>(w[0])) == 'z';
  return wn == 3 && (ci_eq(w, "utc", 3) || ci_eq(w, "gmt", 3));
}

// Applies one word (day half, zone, ISO 'T' or month); false when it rejects.
static bool take_word(dshape *d, const char *w, size_t wn) {
  int half = half_of(w, wn);
  if (half) {
    if (d->ampm) return false;
    d->ampm = half;
    return true;
  }
  if (zone_word(w, wn)) {
    if (d->has_off) return false;
    d->has_off = 1;
    d->off_min = 0;
    return true;
  }
  if (wn == 1 && (w[0] | 0x20) == 't' && d->nn == 3) return true;
  int m = month_of(w, wn);
  if (m == 0 || d->mon) return false;
  d->mon = m;
  return true;
}

// Reads the word of letters and full stops at s->p; false when it rejects.
static bool scan_word(dscan *s) {
  const char *q = s->p;
  while (q < s->e && (is_alpha(static_cast<unsigned char>(*q)) || *q == '.')) q++;
  const char *end = q;
  while (end > s->p && end[-1] == '.') end--;
  if (!take_word(s->d, s->p, static_cast<size_t>(end - s->p))) return false;
  s->p = q;
  s->after_space = false;
  return true;
}

// Reads a CJK day-half marker at s->p; false when there is none or it repeats.
static bool scan_marker(dscan *s) {
  if (s->e - s->p < 6) return false;
  for (const day_half &m : mk) {
    if (memcmp(s->p, m.text, 6) != 0) continue;
    if (s->d->ampm) return false;
    s->d->ampm = m.ampm;
    s->p += 6;
    s->after_space = true;
    return true;
  }
  return false;
}

// Reads one element of a date text at s->p; false when it rejects the text.
static bool scan_step(dscan *s) {
  unsigned char c = static_cast<unsigned char>(*s->p);
  if (is_digit(c)) return scan_number(s);
  if ((c == '+' || c == '-') && offset_ahead(s)) return scan_offset(s);
  size_t sp = any_space_len(s->p, s->e);
  if (sp > 0) {
    s->p += sp;
    s->after_space = true;
    return true;
  }
  if (c == ',' || c == '-' || c == '.' || c == '/' || c == ':') {
    if (s->d->nn == 1 && s->d->sep == 0 && c != ',' && c != ':') s->d->sep = static_cast<char>(c);
    s->p++;
    s->after_space = false;
    return true;
  }
  if (is_alpha(c)) return scan_word(s);
  return scan_marker(s);
}

// True when the k bytes at p are all digits.
static bool digits_at(const char *p, size_t k) {
  for (size_t i = 0; i < k; i++)
    if (!is_digit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// Stores the next number of a shape from the k digits at p.
static void put_number(dshape *d, const char *p, int k) {
  int64_t v = 0;
  for (int i = 0; i < k; i++) v = v * 10 + (p[i] - '0');
  d->v[d->nn] = v;
  d->nd[d->nn++] = k;
}

// The two layouts that nearly every index page writes, "02-Jan-2024 10:30"
// (nginx) and "2024-01-02 10:30" (Apache), read without the general scan; the
// shape is the one the scan would find. False when s/n is neither.
static bool common_shape(const char *s, size_t n, dshape *d) {
  if (n == 17 && digits_at(s, 2) && s[2] == '-' && s[6] == '-' && digits_at(s + 7, 4) &&
      s[11] == ' ' && digits_at(s + 12, 2) && s[14] == ':' && digits_at(s + 15, 2)) {
    int m = is_alpha(static_cast<unsigned char>(s[3])) ? month_of(s + 3, 3) : 0;
    if (!m || !is_alpha(static_cast<unsigned char>(s[4])) ||
        !is_alpha(static_cast<unsigned char>(s[5])))
      return false;
    d->mon = m;
    put_number(d, s, 2);
    put_number(d, s + 7, 4);
  } else if (n == 16 && digits_at(s, 4) && s[4] == '-' && digits_at(s + 5, 2) && s[7] == '-' &&
             digits_at(s + 8, 2) && s[10] == ' ' && digits_at(s + 11, 2) && s[13] == ':' &&
             digits_at(s + 14, 2)) {
    put_number(d, s, 4);
    put_number(d, s + 5, 2);
    put_number(d, s + 8, 2);
  } else {
    return false;
  }
  put_number(d, s + n - 5, 2);
  put_number(d, s + n - 2, 2);
  d->sep = '-';
  d->ok = 1;
  return true;
}

void date_shape(const char *str, size_t n, dshape *d) {
  *d = dshape{};
  if (!str) return;
  if (common_shape(str, n, d)) return;
  dscan s = {str, str + n, true, d};
  while (s.p < s.e)
    if (!scan_step(&s)) return;
  d->ok = 1;
}

bool year_last(const dshape *d) {
  return d->mon == 0 && d->nn >= 3 && d->nd[0] <= 2 && d->nd[1] <= 2 && d->nd[2] == 4;
}

// Calendar fields of a date as read from its shape.
struct civil {
  int64_t year, month, day, hour, minute, second;
};

// Reads year, month and day from the leading numbers; returns how many
// numbers were used, or 0 when the shape is not a date under order.
static int date_part(const dshape *d, int order, civil *c) {
  if (d->mon) {
    if (d->nn < 2) return 0;
    c->month = d->mon;
    if (d->nd[0] == 4 && d->nd[1] <= 2) {
      c->year = d->v[0];
      c->day = d->v[1];
    } else if (d->nd[0] <= 2 && d->nd[1] == 4) {
      c->day = d->v[0];
      c->year = d->v[1];
    } else {
      return 0;
    }
    return 2;
  }
  if (d->nn < 3) return 0;
  if (d->nd[0] == 4 && d->nd[1] <= 2 && d->nd[2] <= 2) {
    *c = civil{d->v[0], d->v[1], d->v[2], 0, 0, 0};
  } else if (year_last(d) && order == ORDLP_DATE_MDY) {
    *c = civil{d->v[2], d->v[0], d->v[1], 0, 0, 0};
  } else if (year_last(d) && order == ORDLP_DATE_DMY) {
    *c = civil{d->v[2], d->v[1], d->v[0], 0, 0, 0};
  } else {
    return 0;
  }
  return 3;
}

// Reads the time from the numbers after the date and applies the day half.
static bool time_part(const dshape *d, int used, civil *c) {
  int left = d->nn - used;
  if (left != 0 && left != 2 && left != 3) return false;
  if (left > 0) {
    if (d->nd[used] > 2 || d->nd[used + 1] != 2) return false;
    if (left == 3 && d->nd[used + 2] != 2) return false;
    c->hour = d->v[used];
    c->minute = d->v[used + 1];
    c->second = left == 3 ? d->v[used + 2] : 0;
  }
  if (d->ampm) {
    if (left == 0 || c->hour < 1 || c->hour > 12) return false;
    if (d->ampm == 1 && c->hour == 12) c->hour = 0;
    if (d->ampm == 2 && c->hour < 12) c->hour += 12;
  }
  return true;
}

int64_t date_from_shape(const dshape *d, int order) {
  if (!d->ok) return -1;
  civil c = {0, 0, 0, 0, 0, 0};
  int used = date_part(d, order, &c);
  if (used == 0 || !time_part(d, used, &c)) return -1;
  if (c.year < 1970 || c.year > 9999 || c.month < 1 || c.month > 12) return -1;
  if (c.day < 1 || c.day > dim(c.year, static_cast<int>(c.month))) return -1;
  if (c.hour > 23 || c.minute > 59 || c.second > 59) return -1;
  int64_t secs =
      days_from_civil(c.year, static_cast<int>(c.month), static_cast<int>(c.day)) * 86400 +
      c.hour * 3600 + c.minute * 60 + c.second;
  if (d->has_off) secs -= static_cast<int64_t>(d->off_min) * 60;
  return secs < 0 ? -1 : secs * 1000;
}

int64_t ordlp_parse_date(const char *s, size_t n, int order) {
  if (!s) return -1;
  dshape d;
  date_shape(s, n, &d);
  return date_from_shape(&d, order);
}

// What a page's date texts say about the order of their numeric dates.
struct date_evidence {
  bool seen;         // some text had a readable shape
  bool numeric;      // some text was a numeric date ending in the year
  bool day_first;    // a '-' or '.' date, or a first number of 13 or more
  bool month_first;  // a second number of 13 or more
};

// The evidence as the bits that pctx::date_ev keeps, and back.
static unsigned ev_bits(const date_evidence &ev) {
  return (ev.seen ? 1u : 0u) | (ev.numeric ? 2u : 0u) | (ev.day_first ? 4u : 0u) |
         (ev.month_first ? 8u : 0u);
}

static date_evidence ev_of(unsigned b) {
  return date_evidence{(b & 1u) != 0, (b & 2u) != 0, (b & 4u) != 0, (b & 8u) != 0};
}

// Adds the evidence of one scanned date text.
static void weigh_date(const dshape *d, date_evidence *ev) {
  if (!d->ok) return;
  ev->seen = true;
  if (!year_last(d)) return;
  ev->numeric = true;
  if (d->sep == '-' || d->sep == '.' || d->v[0] >= 13) ev->day_first = true;
  if (d->v[1] >= 13) ev->month_first = true;
}

// The page's date order from its evidence, falling back on the caller's hint.
static int page_order(const date_evidence *ev, int hint, int *hinted) {
  *hinted = 0;
  if (!ev->numeric) return ev->seen ? ORDLP_DATE_YMD : ORDLP_DATE_NONE;
  if (ev->day_first && ev->month_first) return ORDLP_DATE_AMBIGUOUS;
  if (ev->day_first) return ORDLP_DATE_DMY;
  if (ev->month_first) return ORDLP_DATE_MDY;
  if (hint != ORDLP_DATE_DMY && hint != ORDLP_DATE_MDY) return ORDLP_DATE_AMBIGUOUS;
  *hinted = 1;
  return hint;
}

// Each text is scanned once: a date that does not end in the year reads the
// same under every order and takes its time at once; the others wait for the
// page's order and are scanned again.
void resolve_dates(pctx *c) {
  ordlp_listing *l = c->out;
  date_evidence ev = ev_of(c->date_ev);
  size_t pending = 0;
  for (size_t i = 0; i < l->count; i++) {
    const char *text = c->dates[i];
    if (!text) continue;
    dshape d;
    date_shape(text, strlen(text), &d);
    weigh_date(&d, &ev);
    if (d.ok && year_last(&d))
      pending++;
    else
      l->entries[i].mtime_ms = date_from_shape(&d, ORDLP_DATE_NONE);
  }
  l->date_order = page_order(&ev, c->lim.date_hint, &l->date_hinted);
  for (size_t i = 0; pending && i < l->count; i++) {
    const char *text = c->dates[i];
    if (!text) continue;
    dshape d;
    date_shape(text, strlen(text), &d);
    if (!d.ok || !year_last(&d)) continue;
    l->entries[i].mtime_ms = date_from_shape(&d, l->date_order);
    pending--;
  }
}
// @@DATES@@

// ---------------------------------------------------------------------------
// Listing record, limits and entry collection.

// tag_is for a literal name: the length is known, so most names are told
// apart by it alone.
template <size_t N>
static inline bool tag_lit(const tok *t, const char (&name)[N]) {
  return t->n == N - 1 && ci_eq(t->s, name, N - 1);
}

void ordlp_free(ordlp_listing *l) {
  if (!l) return;
  for (size_t i = 0; i < l->count; i++) free(l->entries[i].name);
  free(l->entries);
  free(l->index_path);
  memset(l, 0, sizeof *l);
}

int sb_add_lim(sbuf *b, const char *s, size_t n, size_t lim, int *over) {
  size_t room = b->n < lim ? lim - b->n : 0;
  if (n > room) {
    n = room;
    if (over) *over = 1;
  }
  return sb_add(b, s, n);
}

// Frees the texts an entry would have owned and returns rc.
static int drop(char *name, char *date, int rc) {
  free(name);
  free(date);
  return rc;
}

// Counts a refused row and releases its texts.
static int refuse(pctx *c, char *name, char *date) {
  c->out->rejected++;
  return drop(name, date, 0);
}

// FNV-1a, 64 bits, over the name's bytes.
static uint64_t fnv(const char *s, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++) {
    h ^= static_cast<unsigned char>(s[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

// The name table's block holds hcap slots followed by hcap 32-bit tags: the
// low bits of each slot's name hash. A probe reads the entry's name only when
// the tags agree, and growing the table places every slot by its tag alone
// (tables stay below 2^32 slots).
static inline uint32_t *tags(size_t *hash, size_t hcap) {
  return reinterpret_cast<uint32_t *>(hash + hcap);
}

// Slot of a name with hash tag h: the one holding it (*hit set), else the free
// one where it belongs.
static size_t probe(const pctx *c, const char *name, size_t nn, uint32_t h, int *hit) {
  size_t mask = c->hcap - 1;
  size_t i = h & mask;
  const uint32_t *tg = tags(c->hash, c->hcap);
  *hit = 0;
  while (c->hash[i]) {
    if (tg[i] == h) {
      const char *other = c->out->entries[c->hash[i] - 1].name;
      if (strncmp(other, name, nn) == 0 && other[nn] == 0) {
        *hit = 1;
        return i;
      }
    }
    i = (i + 1) & mask;
  }
  return i;
}

// Keeps the name table at most half full, doubling it (256 slots at first).
static int grow_hash(pctx *c) {
  if (c->hcap >= 2 * c->out->count + 2) return 0;
  size_t ncap = c->hcap ? c->hcap * 2 : 256;
  if (ncap < c->hcap || ncap - 1 > UINT32_MAX) return -1;
  size_t *t = static_cast<size_t *>(calloc(ncap, sizeof(size_t) + sizeof(uint32_t)));
  if (!t) return -1;
  uint32_t *nt = tags(t, ncap), *ot = tags(c->hash, c->hcap);
  for (size_t k = 0; k < c->hcap; k++) {
    if (!c->hash[k]) continue;
    size_t i = ot[k] & (ncap - 1);
    while (t[i]) i = (i + 1) & (ncap - 1);
    t[i] = c->hash[k];
    nt[i] = ot[k];
  }
  free(c->hash);
  c->hash = t;
  c->hcap = ncap;
  return 0;
}

// Doubles the entry and date arrays together (32 at first).
static int grow_entries(pctx *c) {
  ordlp_listing *l = c->out;
  size_t ncap = l->cap_ ? l->cap_ * 2 : 32;
  if (ncap > SIZE_MAX / sizeof(ordlp_entry)) return -1;
  void *e = realloc(l->entries, ncap * sizeof(ordlp_entry));
  if (!e) return -1;
  l->entries = static_cast<ordlp_entry *>(e);
  void *d = realloc(c->dates, ncap * sizeof(char *));
  if (!d) return -1;
  c->dates = static_cast<char **>(d);
  l->cap_ = ncap;
  return 0;
}

// Starts fetching the name table's slot for the hash tag: it is read soon.
static inline void fetch_slot(const pctx *c, uint32_t tag) {
  if (!c->hcap) return;
  __builtin_prefetch(&c->hash[tag & (c->hcap - 1)]);
  __builtin_prefetch(&tags(c->hash, c->hcap)[tag & (c->hcap - 1)]);
}

// add_entry for a name of nn bytes whose hash tag is `tag` (and whose slot
// was fetched); `checked` when the caller already applied the name rules.
// Reads the date text s/n of an entry being stored: its time goes to *mtime
// and its evidence to *ev, unless the time waits on the page's order; then
// *kept is a copy of the text. -1 when memory ran out.
static int early_date(const char *s, size_t n, int64_t *mtime, char **kept, unsigned *ev) {
  dshape d;
  date_shape(s, n, &d);
  date_evidence e = {false, false, false, false};
  weigh_date(&d, &e);
  *ev = ev_bits(e);
  if (!d.ok || !year_last(&d)) {
    *mtime = date_from_shape(&d, ORDLP_DATE_NONE);
    return 0;
  }
  *kept = static_cast<char *>(malloc(n + 1));
  if (!*kept) return -1;
  memcpy(*kept, s, n);
  (*kept)[n] = 0;
  return 0;
}

// add_entry for a name of nn bytes whose hash tag is `tag` (and whose slot
// was fetched); `checked` when the caller already applied the name rules. A
// date read already gives the entry's time and the page evidence `ev`.
static int put_entry(pctx *c, char *name, size_t nn, uint32_t tag, bool checked, int is_dir,
                     int64_t size, char *date, int64_t mtime = -1, unsigned ev = 0) {
  ordlp_listing *l = c->out;
  if (!name || nn > c->lim.max_name || (!checked && !name_ok(name, nn)))
    return refuse(c, name, date);
  if (grow_hash(c) != 0) return drop(name, date, ORDLP_E_OOM);
  int hit;
  size_t slot = probe(c, name, nn, tag, &hit);
  if (hit) return refuse(c, name, date);
  if (l->count >= c->lim.max_rows) return drop(name, date, ORDLP_E_TOOMANY);
  if (l->count == l->cap_ && grow_entries(c) != 0) return drop(name, date, ORDLP_E_OOM);
  c->date_ev |= ev;
  ordlp_entry *e = &l->entries[l->count];
  e->name = name;
  e->is_dir = is_dir ? 1 : 0;
  e->size = is_dir ? -1 : size;
  e->mtime_ms = mtime;
  c->dates[l->count] = date;
  c->hash[slot] = ++l->count;
  tags(c->hash, c->hcap)[slot] = tag;
  return 0;
}

int add_entry(pctx *c, char *name, int is_dir, int64_t size, char *date) {
  size_t nn = name ? strlen(name) : 0;
  uint32_t tag = static_cast<uint32_t>(fnv(name, nn));
  fetch_slot(c, tag);
  return put_entry(c, name, nn, tag, false, is_dir, size, date);
}

// ordlp_child_name answers -1 both for a child whose name is unacceptable and
// for memory running out while decoding it. The name of the direct child abs
// is decoded again to tell which: ORDLP_E_OOM, or 0 for a refused name.
static int refused_or_oom(const char *abs) {
  uparts u;
  uparse(abs, &u);
  size_t ln = u.path.n;
  if (ln && u.path.s[ln - 1] == '/') ln--;
  size_t k = ln;
  while (k && u.path.s[k - 1] != '/') k--;
  size_t nn = 0;
  char *d = pct_decode_n(u.path.s + k, ln - k, &nn);
  if (!d) return ORDLP_E_OOM;
  int ok = name_ok(d, nn);
  free(d);
  return ok ? ORDLP_E_OOM : 0;
}

// Resolves a decoded href against the page and takes the child name it gives.
// 1 with *name, 0 when the link was counted (skipped or rejected), or
// ORDLP_E_OOM.
static int href_name(pctx *c, const char *href, char **name, size_t *nn, int *is_dir) {
  size_t n = strlen(c->page_url) + strlen(href) + 8;
  char *abs = static_cast<char *>(malloc(n));
  if (!abs) return ORDLP_E_OOM;
  int r = ordlp_resolve(c->page_url, href, abs, n) == 0 ? 1 : 0;
  if (r) r = child_name_n(c->page_url, abs, name, nn, is_dir);
  int rc = r > 0 ? 1 : 0;
  if (r == 0) c->out->skipped++;
  if (r < 0 && (rc = refused_or_oom(abs)) == 0) c->out->rejected++;
  free(abs);
  return rc;
}

// Decodes a cell text: *out is the new text, or null when the cell is absent
// or holds a NUL byte (unreadable). -1 when memory ran out.
static int cell_text(const char *s, size_t n, char **out) {
  *out = nullptr;
  if (!s || memchr(s, 0, n)) return 0;
  if (memchr(s, '&', n)) {
    *out = ordlp_html_decode(s, n, nullptr);
  } else if (n < SIZE_MAX && (*out = static_cast<char *>(malloc(n + 1)))) {
    memcpy(*out, s, n);
    (*out)[n] = 0;
  }
  return *out ? 0 : -1;
}

// A decoded name as it is written, with what the name rules and the name
// table need to know of it.
struct plain_out {
  char *name;
  size_t n;
  uint64_t hash;  // fnv of the name
  bool bad;       // a control byte, "/" or DEL
  bool high;      // a byte above 0x7F: the UTF-8 check is still due
};

// Percent-decodes the link raw/n into o->name, hashing and checking each byte
// as it is written. 0, 1 when the link is not one plain segment (a byte among
// "/:?#&"), or -1 when memory ran out.
static int plain_decode(const char *raw, size_t n, plain_out *o) {
  char *d = static_cast<char *>(malloc(n + 1));
  if (!d) return -1;
  uint64_t h = 0xcbf29ce484222325ull;
  unsigned char high = 0;
  bool bad = false;
  size_t i = 0, k = 0;
  while (i < n) {
    char ch = raw[i];
    if (ch == '/' || ch == ':' || ch == '?' || ch == '#' || ch == '&') {
      free(d);
      return 1;
    }
    unsigned char b = pct_next(raw, n, &i);
    d[k++] = static_cast<char>(b);
    h = (h ^ b) * 0x100000001b3ull;
    high |= b;
    bad |= b < 0x20 || b == '/' || b == 0x7F;
  }
  d[k] = 0;
  *o = plain_out{d, k, h, bad, high >= 0x80};
  return 0;
}

// A link that is one path segment, optionally ending in "/", without
// references, scheme, query, fragment or dot segment: against a page whose
// path has no dot segments it resolves to a direct child of the page's folder
// named by the decoded segment. 1 with *name and its hash in *tag, 0 when the
// name was refused (counted), 2 when the link is not of that form, or
// ORDLP_E_OOM.
static int plain_name(pctx *c, const char *raw, size_t rn, char **name, size_t *nn, uint32_t *tag,
                      int *is_dir) {
  *is_dir = rn && raw[rn - 1] == '/';
  size_t n = rn - static_cast<size_t>(*is_dir);
  if (n == 0 || (raw[0] == '.' && (n == 1 || (n == 2 && raw[1] == '.')))) return 2;
  plain_out o;
  int r = plain_decode(raw, n, &o);
  if (r != 0) return r < 0 ? ORDLP_E_OOM : 2;
  bool dots = o.name[0] == '.' && (o.n == 1 || (o.n == 2 && o.name[1] == '.'));
  if (o.bad || dots || (o.high && !ordlp_utf8_valid(o.name, o.n)))
    return refuse(c, o.name, nullptr);
  *name = o.name;
  *nn = o.n;
  *tag = static_cast<uint32_t>(o.hash);
  return 1;
}

// 1 when the path of the URL u has no "." or ".." segment.
static int plain_base(const char *u) {
  uparts p;
  uparse(u, &p);
  const char *s = p.path.s, *e = s + p.path.n;
  while (s < e) {
    const char *q = static_cast<const char *>(memchr(s, '/', static_cast<size_t>(e - s)));
    size_t n = static_cast<size_t>((q ? q : e) - s);
    if ((n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return 0;
    s = q ? q + 1 : e;
  }
  return 1;
}

// True when the cell text s/n holds neither a NUL byte nor a character
// reference, so that it reads as it stands. Cells are short: one sweep for
// both beats two searches.
static inline bool as_written(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (s[i] == '&' || s[i] == 0) return false;
  return true;
}

// Byte count of a raw size cell, -1 when absent or unreadable.
static int size_of(const char *s, size_t n, int64_t *size) {
  *size = -1;
  if (!s) return 0;
  if (as_written(s, n)) {
    *size = ordlp_parse_size(s, n);
    return 0;
  }
  if (!memchr(s, '&', n)) return 0;  // a NUL byte: unreadable
  char *t;
  if (cell_text(s, n, &t) != 0) return -1;
  if (t) *size = ordlp_parse_size(t, strlen(t));
  free(t);
  return 0;
}

int add_href(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
             const char *date_txt, size_t dn) {
  if (rn > c->lim.max_href) return refuse(c, nullptr, nullptr);
  int bad = 0;
  char *name = nullptr;
  size_t nn = 0;
  uint32_t tag = 0;
  int is_dir = 0, r = 2;
  // A NUL byte would silently cut the link short: such a link is malformed
  // (the plain reading refuses it as a control byte of the name).
  if (c->plain && raw) r = plain_name(c, raw, rn, &name, &nn, &tag, &is_dir);
  if (r == 2) {
    if (raw && memchr(raw, 0, rn)) return refuse(c, nullptr, nullptr);
    char *href = ordlp_html_decode(raw ? raw : "", rn, &bad);
    if (!href) return ORDLP_E_OOM;
    r = bad ? 0 : href_name(c, href, &name, &nn, &is_dir);
    free(href);
    if (bad) return refuse(c, nullptr, nullptr);
    if (r > 0) tag = static_cast<uint32_t>(fnv(name, nn));
  }
  if (r <= 0) return r;
  fetch_slot(c, tag);  // the name's slot arrives while the size and date are read
  int64_t size;
  char *date = nullptr;
  if (size_of(size_txt, sn, &size) != 0) return drop(name, nullptr, ORDLP_E_OOM);
  // A date that needs no decoding is read from the page where it stands
  // (while the name's slot is on its way).
  if (c->eager && date_txt && as_written(date_txt, dn)) {
    int64_t mtime = -1;
    unsigned ev = 0;
    if (early_date(date_txt, dn, &mtime, &date, &ev) != 0) return drop(name, nullptr, ORDLP_E_OOM);
    return put_entry(c, name, nn, tag, true, is_dir, size, date, mtime, ev);
  }
  if (cell_text(date_txt, dn, &date) != 0) return drop(name, nullptr, ORDLP_E_OOM);
  return put_entry(c, name, nn, tag, true, is_dir, size, date);
}
// @@RECORD@@

// ---------------------------------------------------------------------------
// Row parsers of each dialect.

// Empties a buffer but keeps its block for the next row.
static inline void sb_clear(sbuf *b) {
  b->n = 0;
  if (b->p) b->p[0] = 0;
}

// The link target of an a tag, when it has an href.
static bool href_of(const tok *t, const char **v, size_t *vn) {
  return t->type == T_OPEN && tag_lit(t, "a") && get_attr(t, "href", v, vn);
}

// A sort link of Apache's column headers ("?C=N;O=D"); its column letter.
static char sort_letter(const char *v, size_t vn) {
  return (vn >= 4 && memcmp(v, "?C=", 3) == 0) ? v[3] : 0;
}

// Stores a link target cut to max_href + 1 bytes; *hover when it was longer.
static int keep_href(const pctx *c, sbuf *b, const char *v, size_t vn, int *hover) {
  sb_clear(b);
  size_t cap = c->lim.max_href < SIZE_MAX ? c->lim.max_href + 1 : SIZE_MAX;
  return sb_add_lim(b, v, vn, cap, hover);
}

// ---- DirectoryBrowser table ------------------------------------------------

struct arow {
  sbuf name, len, mod;
  int open, is_dir, kind, in_a, over;
};

static void arow_start(arow *r, const tok *t) {
  int file = has_class(t, "file"), dir = has_class(t, "directory");
  r->open = file || dir;
  if (!r->open) return;
  r->is_dir = dir && !file;
  sb_clear(&r->name);
  sb_clear(&r->len);
  sb_clear(&r->mod);
  r->kind = C_NONE;
  r->in_a = 0;
  r->over = 0;
}

static int cell_kind(const tok *t) {
  if (has_class(t, "name")) return C_NAME;
  if (has_class(t, "length")) return C_LENGTH;
  if (has_class(t, "modified")) return C_MODIFIED;
  return C_NONE;
}

// The link text cap of a name: ten bytes of markup per name byte, and some.
static size_t aspnet_name_cap(const pctx *c) {
  size_t m = c->lim.max_name;
  return m > (SIZE_MAX - 16) / 10 ? SIZE_MAX : m * 10 + 16;
}

static int arow_token(pctx *c, arow *r, const tok *t) {
  const char *v;
  size_t vn;
  int rc = 0, cut = 0;
  if (t->type == T_OPEN && tag_lit(t, "td")) {
    r->kind = cell_kind(t);
    r->in_a = 0;
  } else if (t->type == T_CLOSE && tag_lit(t, "td")) {
    r->kind = C_NONE;
  } else if (href_of(t, &v, &vn)) {
    r->in_a = r->kind == C_NAME;
  } else if (t->type == T_CLOSE && tag_lit(t, "a")) {
    r->in_a = 0;
  } else if (t->type == T_TEXT) {
    if (r->kind == C_NAME && r->in_a)
      rc = sb_add_lim(&r->name, t->s, t->n, aspnet_name_cap(c), &r->over);
    else if (r->kind == C_LENGTH)
      rc = sb_add_lim(&r->len, t->s, t->n, 4096, &cut);
    else if (r->kind == C_MODIFIED)
      rc = sb_add_lim(&r->mod, t->s, t->n, 4096, &cut);
  }
  return rc ? ORDLP_E_OOM : 0;
}

// The decoded entry name of a row, or null when it has none (cut, malformed,
// holding a NUL byte). -1 when memory ran out.
static int arow_name(const arow *r, char **out) {
  *out = nullptr;
  const char *s = r->name.p ? r->name.p : "";
  if (r->over || memchr(s, 0, r->name.n)) return 0;
  int bad = 0;
  char *d = ordlp_html_decode(s, r->name.n, &bad);
  if (!d) return -1;
  if (bad) {
    free(d);
    return 0;
  }
  size_t n = strlen(d);
  if (r->is_dir && n && d[n - 1] == '/') d[n - 1] = 0;
  *out = d;
  return 0;
}

static int arow_finish(pctx *c, arow *r) {
  r->open = 0;
  char *name, *date = nullptr;
  if (arow_name(r, &name) != 0) return ORDLP_E_OOM;
  int64_t size = -1;
  if (!r->is_dir && size_of(r->len.p ? r->len.p : "", r->len.n, &size) != 0)
    return drop(name, nullptr, ORDLP_E_OOM);
  if (r->mod.n && cell_text(r->mod.p, r->mod.n, &date) != 0)
    return drop(name, nullptr, ORDLP_E_OOM);
  return add_entry(c, name, r->is_dir, size, date);
}

static bool arow_ends(const tok *t) {
  if (t->type == T_EOF) return true;
  if (t->type == T_OPEN) return tag_lit(t, "tr");
  return t->type == T_CLOSE && (tag_lit(t, "tr") || tag_lit(t, "table") || tag_lit(t, "tbody"));
}

int parse_aspnet(pctx *c, const char *html, size_t len) {
  lexer lx = {html, html + len};
  arow r;
  memset(&r, 0, sizeof r);
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (r.open && arow_ends(&t)) rc = arow_finish(c, &r);
    if (rc || t.type == T_EOF) break;
    if (r.open)
      rc = arow_token(c, &r, &t);
    else if (t.type == T_OPEN && tag_lit(&t, "tr"))
      arow_start(&r, &t);
    if (rc) break;
  }
  sb_free(&r.name);
  sb_free(&r.len);
  sb_free(&r.mod);
  return rc;
}

// ---- Apache HTML table ----------------------------------------------------

void trow_reset(trow *r) {
  for (sbuf &b : r->text) sb_clear(&b);
  sb_clear(&r->href);
  r->ncell = 0;
  r->href_cell = -1;
  r->hover = 0;
}

void trow_free(trow *r) {
  for (sbuf &b : r->text) sb_free(&b);
  sb_free(&r->href);
  r->ncell = 0;
  r->href_cell = -1;
  r->hover = 0;
}

char col_letter(const char *s, size_t n) {
  trim(&s, &n);
  if (ci_eqn(s, n, "name")) return 'N';
  if (ci_eqn(s, n, "last modified")) return 'M';
  if (ci_eqn(s, n, "size")) return 'S';
  return 0;
}

// Table state over the whole page, and the row being read.
struct tstate {
  trow r;
  int in_row, is_th, cur;
  int col_n, col_m, col_s, header;
  int *found;
};

static void tset_col(tstate *s, char letter, int cell) {
  if (letter == 'N') {
    s->col_n = cell;
    if (!s->header) s->header = *s->found = 1;
  } else if (letter == 'M') {
    s->col_m = cell;
  } else if (letter == 'S') {
    s->col_s = cell;
  }
}

static void tstart(tstate *s) {
  trow_reset(&s->r);
  s->in_row = 1;
  s->is_th = 0;
  s->cur = -1;
}

static int ttoken(pctx *c, tstate *s, const tok *t) {
  const char *v;
  size_t vn;
  trow *r = &s->r;
  int cut = 0;
  if ((t->type == T_OPEN || t->type == T_CLOSE) && (tag_lit(t, "td") || tag_lit(t, "th"))) {
    s->cur = -1;
    if (t->type == T_CLOSE) return 0;
    if (tag_lit(t, "th")) s->is_th = 1;
    if (r->ncell < 16) s->cur = r->ncell;
    if (r->ncell < INT32_MAX) r->ncell++;
  } else if (s->cur >= 0 && href_of(t, &v, &vn)) {
    if (s->is_th) {
      char l = sort_letter(v, vn);
      if (l) tset_col(s, l, s->cur);
    } else if (r->href_cell < 0) {
      r->href_cell = s->cur;
      if (keep_href(c, &r->href, v, vn, &r->hover) != 0) return ORDLP_E_OOM;
    }
  } else if (s->cur >= 0 && t->type == T_TEXT) {
    if (sb_add_lim(&r->text[s->cur], t->s, t->n, 4096, &cut) != 0) return ORDLP_E_OOM;
  }
  return 0;
}

// The text of cell i when the row has it, else null (with *n 0).
static const char *tcell(const trow *r, int i, size_t *n) {
  *n = 0;
  if (i < 0 || i >= r->ncell || i >= 16) return nullptr;
  *n = r->text[i].n;
  return r->text[i].p ? r->text[i].p : "";
}

static int tdata(pctx *c, tstate *s) {
  trow *r = &s->r;
  if (r->hover) return refuse(c, nullptr, nullptr);
  *s->found = 1;
  int dc = -1, sc = -1;
  if (!s->header) {
    dc = r->href_cell + 1;
    sc = r->href_cell + 2;
  } else if (r->href_cell == s->col_n) {
    dc = s->col_m;
    sc = s->col_s;
  }
  size_t dn, sn;
  const char *d = tcell(r, dc, &dn), *sz = tcell(r, sc, &sn);
  return add_href(c, r->href.p ? r->href.p : "", r->href.n, sz, sn, d, dn);
}

static int tfinish(pctx *c, tstate *s) {
  s->in_row = 0;
  trow *r = &s->r;
  if (s->is_th && !s->header) {
    for (int i = 0; i < r->ncell && i < 16; i++) {
      char l = col_letter(r->text[i].p ? r->text[i].p : "", r->text[i].n);
      if (l) tset_col(s, l, i);
    }
    return 0;
  }
  if (!s->is_th && r->href_cell >= 0) return tdata(c, s);
  return 0;
}

static bool trow_ends(const tok *t) {
  if (t->type == T_EOF) return true;
  if (t->type == T_OPEN) return tag_lit(t, "tr");
  return t->type == T_CLOSE && (tag_lit(t, "tr") || tag_lit(t, "table"));
}

int parse_apache_table(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  tstate s;
  memset(&s, 0, sizeof s);
  s.col_n = s.col_m = s.col_s = -1;
  s.r.href_cell = -1;
  s.found = found;
  lexer lx = {html, html + len};
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (s.in_row && trow_ends(&t)) rc = tfinish(c, &s);
    if (rc || t.type == T_EOF) break;
    if (s.in_row)
      rc = ttoken(c, &s, &t);
    else if (t.type == T_OPEN && tag_lit(&t, "tr"))
      tstart(&s);
  }
  trow_free(&s.r);
  return rc;
}

// ---- Preformatted layout (nginx, Apache) -----------------------------------

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Eight bytes at p as one word, the first byte lowest.
static inline uint64_t word8(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// Index of the lowest byte flagged by its high bit in m (m not 0).
static inline size_t first_flag(uint64_t m) { return static_cast<size_t>(__builtin_ctzll(m)) / 8; }

// First byte at or after p that is not an ASCII space. The runs of blanks
// that align a preformatted row are passed eight bytes at a time: the first
// byte other than ' ' in a word is found from the word's bits.
static inline const char *skip_blank(const char *p, const char *e) {
  while (e - p >= 8) {
    uint64_t x = word8(p) ^ 0x2020202020202020ull;  // 0 where a byte is ' '
    if (x) {
      // Per byte, without carries between bytes: the high bit is set where
      // the byte of x is not 0, that is where the page byte is not ' '.
      const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
      uint64_t differ = (((x & low7) + low7) | x) & ~low7;
      p += first_flag(differ);
      break;
    }
    p += 8;
  }
  while (p < e && is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}

// First ASCII space at or after p, or e. Every space lies at or below ' ':
// a word whose bytes are all above it is passed whole.
static inline const char *skip_word(const char *p, const char *e) {
  while (e - p >= 8) {
    uint64_t w = word8(p);
    // The high bit of each byte of `low` says that byte is below 0x21,
    // exactly for the lowest such byte (higher flags may be borrows).
    uint64_t low = (w - 0x2121212121212121ull) & ~w & 0x8080808080808080ull;
    if (!low) {
      p += 8;
      continue;
    }
    p += first_flag(low);
    if (is_space(static_cast<unsigned char>(*p))) return p;
    p++;
  }
  while (p < e && !is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}
#else
// First byte at or after p that is not an ASCII space.
static inline const char *skip_blank(const char *p, const char *e) {
  while (p < e && is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}

// First ASCII space at or after p, or e.
static inline const char *skip_word(const char *p, const char *e) {
  while (p < e && !is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}
#endif

// Start and length of the next field of a row tail; an M field takes the
// date and its time as one.
static size_t pre_field(const char *p, const char *e, bool two, const char **f) {
  p = skip_blank(p, e);
  *f = p;
  const char *q = skip_word(p, e);
  if (two && q < e) {
    const char *w = skip_blank(q, e);
    if (w < e) q = skip_word(w, e);
  }
  return static_cast<size_t>(q - p);
}

int pre_row(pctx *c, const char *href, size_t hn, const char *tail, size_t tn, const char *cols) {
  const char *p = tail, *e = tail + tn;
  const char *ds = nullptr, *ss = nullptr;
  size_t dn = 0, sn = 0;
  for (const char *k = cols; *k && p < e; k++) {
    if (*k != 'M' && *k != 'S') break;
    const char *f;
    size_t fn = pre_field(p, e, *k == 'M', &f);
    if (fn == 0) break;
    if (*k == 'M') {
      ds = f;
      dn = fn;
    } else {
      ss = f;
      sn = fn;
    }
    p = f + fn;
  }
  return add_href(c, href, hn, ss, sn, ds, dn);
}

// A row's link target and tail are spans of the page; a tail made of several
// text runs is gathered in `tail` (then `tail_buf` is set).
struct pstate {
  const char *href, *tail_s;
  size_t href_n, tail_n;
  sbuf tail;
  char cols[8];
  int ncols, in_pre, row, hover, tail_on, in_a, tail_buf;
};

static int pfinish(pctx *c, pstate *s) {
  if (!s->row) return 0;
  s->row = 0;
  if (s->hover) return refuse(c, nullptr, nullptr);
  const char *tail = s->tail_buf ? s->tail.p : s->tail_s;
  size_t tn = s->tail_buf ? s->tail.n : s->tail_n;
  return pre_row(c, s->href, s->href_n, tail ? tail : "", tn, s->cols);
}

// An a tag inside pre: an Apache sort link extends the column plan; any
// other link starts a row.
static int plink(pctx *c, pstate *s, const char *v, size_t vn, int nginx) {
  if (!nginx && vn >= 4 && memcmp(v, "?C=", 3) == 0) {
    char l = v[3];
    if ((l == 'D' || l == 'M' || l == 'S') && s->ncols < 7) s->cols[s->ncols++] = l;
    return 0;
  }
  int rc = pfinish(c, s);
  if (rc) return rc;
  // The target is kept to max_href + 1 bytes: enough to refuse a longer one.
  size_t cap = c->lim.max_href < SIZE_MAX ? c->lim.max_href + 1 : SIZE_MAX;
  s->hover = vn > cap;
  s->href = v;
  s->href_n = s->hover ? cap : vn;
  s->tail_s = nullptr;
  s->tail_n = 0;
  s->tail_buf = 0;
  s->row = 1;
  s->tail_on = 0;
  s->in_a = 1;
  return 0;
}

static int ptext(pstate *s, const tok *t) {
  if (!s->row || !s->tail_on) return 0;
  const char *lf = static_cast<const char *>(memchr(t->s, '\n', t->n));
  size_t n = lf ? static_cast<size_t>(lf - t->s) : t->n;
  if (lf) s->tail_on = 0;
  if (!s->tail_buf && !s->tail_s) {  // the first run stays where it is
    s->tail_s = t->s;
    s->tail_n = n < 4096 ? n : 4096;
    return 0;
  }
  int cut = 0;
  if (!s->tail_buf) {
    sb_clear(&s->tail);
    if (sb_add(&s->tail, s->tail_s, s->tail_n) != 0) return ORDLP_E_OOM;
    s->tail_buf = 1;
  }
  return sb_add_lim(&s->tail, t->s, n, 4096, &cut) ? ORDLP_E_OOM : 0;
}

static int ptoken(pctx *c, pstate *s, const tok *t, int nginx) {
  const char *v;
  size_t vn;
  if (t->type == T_CLOSE && tag_lit(t, "pre")) {
    s->in_pre = 0;
    return pfinish(c, s);
  }
  if (href_of(t, &v, &vn)) return plink(c, s, v, vn, nginx);
  if (t->type == T_CLOSE && tag_lit(t, "a")) {
    if (s->row && s->in_a) s->tail_on = 1;
    s->in_a = 0;
  } else if (t->type == T_OPEN && tag_lit(t, "br")) {
    s->tail_on = 0;
  } else if (t->type == T_TEXT) {
    return ptext(s, t);
  }
  return 0;
}

static void pstart(pstate *s, int nginx) {
  memset(s, 0, sizeof *s);
  if (nginx) memcpy(s->cols, "MS", 3);
  s->ncols = nginx ? 2 : 0;
}

static void pstate_free(pstate *s) { sb_free(&s->tail); }

// One token of a preformatted page, the end included; sets *found at the
// first pre element.
static int pstep(pctx *c, pstate *s, const tok *t, int nginx, int *found) {
  if (t->type == T_EOF) return pfinish(c, s);
  if (s->in_pre) return ptoken(c, s, t, nginx);
  if (t->type == T_OPEN && tag_lit(t, "pre")) s->in_pre = *found = 1;
  return 0;
}

int parse_pre(pctx *c, const char *html, size_t len, int nginx, int *found) {
  *found = 0;
  pstate s;
  pstart(&s, nginx);
  lexer lx = {html, html + len};
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    rc = pstep(c, &s, &t, nginx, found);
    if (rc || t.type == T_EOF) break;
  }
  pstate_free(&s);
  return rc;
}

// ---- Apache bullet list ---------------------------------------------------

// One token of a bullet list: the first link of each item is an entry.
static int lstep(pctx *c, int *in_li, const tok *t) {
  if (t->type == T_OPEN && tag_lit(t, "li")) {
    *in_li = 1;
  } else if (t->type == T_CLOSE && (tag_lit(t, "li") || tag_lit(t, "ul"))) {
    *in_li = 0;
  } else if (*in_li && t->type == T_OPEN && tag_lit(t, "a")) {
    *in_li = 0;
    const char *v;
    size_t vn;
    if (get_attr(t, "href", &v, &vn)) return add_href(c, v, vn, nullptr, 0, nullptr, 0);
  }
  return 0;
}

int parse_apache_list(pctx *c, const char *html, size_t len) {
  lexer lx = {html, html + len};
  int in_li = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) return ORDLP_OK;
    int rc = lstep(c, &in_li, &t);
    if (rc) return rc;
  }
}
// @@ROWS@@

// ---------------------------------------------------------------------------
// Page recognition and dispatch.

// Recognition state: the marks found so far and the texts being collected.
struct mscan {
  marks *m;
  sbuf h1, link, title;
  int in_h1, in_li, in_a, in_td, in_addr, in_title, title_done;
};

// Appends at most 64 bytes of a text while the buffer holds fewer than 64.
static void add_short(mscan *s, sbuf *b, const tok *t) {
  if (b->n < 64 && sb_add(b, t->s, t->n < 64 ? t->n : 64) != 0) s->m->oom = 1;
}

static bool trimmed_prefix(const sbuf *b, const char *pre) {
  const char *s = b->p ? b->p : "";
  size_t n = b->n;
  trim(&s, &n);
  return ci_prefix(s, n, pre);
}

static bool trimmed_is(const sbuf *b, const char *w) {
  const char *s = b->p ? b->p : "";
  size_t n = b->n;
  trim(&s, &n);
  return ci_eqn(s, n, w);
}

// The alt texts of Apache's icons.
static const char *const k_alt[] = {"[DIR]", "[PARENTDIR]", "[ICO]", "Icon ", "[   ]"};

static bool apache_icon(const tok *t) {
  const char *v;
  size_t vn;
  if (!get_attr(t, "alt", &v, &vn)) return false;
  for (const char *a : k_alt)
    if (ci_eqn(v, vn, a)) return true;
  return false;
}

static void mlink(mscan *s, const tok *t) {
  const char *v;
  size_t vn;
  // Only a link that can still set a mark is read: a sort link needs a '?'.
  // An item's link matters until both marks it can give are set.
  bool sort = !s->m->sort_link && memchr(t->a, '?', t->an);
  bool item = s->in_li && !(s->m->li_anchor && s->m->parent_li);
  if (!sort && !(s->in_td && !s->m->table_anchor_row) && !item) return;
  if (!get_attr(t, "href", &v, &vn)) return;
  if (vn >= 3 && memcmp(v, "?C=", 3) == 0) s->m->sort_link = 1;
  if (s->in_td) s->m->table_anchor_row = 1;
  if (s->in_li) {
    s->m->li_anchor = 1;
    sb_clear(&s->link);
    s->in_a = 1;
  }
}

static void mopen(mscan *s, const tok *t) {
  marks *m = s->m;
  if (tag_lit(t, "a")) {
    mlink(s, t);
  } else if (tag_lit(t, "tr")) {
    m->tr = 1;
    if (!m->tr_filedir && (has_class(t, "file") || has_class(t, "directory"))) m->tr_filedir = 1;
  } else if (tag_lit(t, "table")) {
    if (!m->table_index && attr_eq(t, "id", "index")) m->table_index = 1;
  } else if (tag_lit(t, "section")) {
    if (!m->section_main && attr_eq(t, "id", "main")) m->section_main = 1;
  } else if (tag_lit(t, "h1")) {
    sb_clear(&s->h1);
    s->in_h1 = 1;
  } else if (tag_lit(t, "title")) {
    if (!s->title_done) s->in_title = 1;
  } else if (tag_lit(t, "td")) {
    s->in_td = 1;
  } else if (tag_lit(t, "li")) {
    s->in_li = 1;
  } else if (tag_lit(t, "address")) {
    s->in_addr = 1;
  } else if (tag_lit(t, "pre")) {
    m->pre = 1;
  } else if (tag_lit(t, "img")) {
    if (!m->apache_alt && apache_icon(t)) m->apache_alt = 1;
  }
}

static void mclose(mscan *s, const tok *t) {
  if (tag_lit(t, "a")) {
    if (s->in_a && trimmed_is(&s->link, "parent directory")) s->m->parent_li = 1;
    s->in_a = 0;
  } else if (tag_lit(t, "h1")) {
    if (s->in_h1 && trimmed_prefix(&s->h1, "index of ")) s->m->index_h1 = 1;
    s->in_h1 = 0;
  } else if (tag_lit(t, "title")) {
    if (s->in_title) s->title_done = 1;
    s->in_title = 0;
  } else if (tag_lit(t, "td")) {
    s->in_td = 0;
  } else if (tag_lit(t, "li")) {
    s->in_li = 0;
  } else if (tag_lit(t, "address")) {
    s->in_addr = 0;
  }
}

static void mtext(mscan *s, const tok *t) {
  int over = 0;
  if (s->in_h1) add_short(s, &s->h1, t);
  if (s->in_title && sb_add_lim(&s->title, t->s, t->n, 65536, &over) != 0) s->m->oom = 1;
  if (s->in_a) add_short(s, &s->link, t);
  if (s->in_addr && ci_prefix(t->s, t->n, "apache")) s->m->apache_address = 1;
}

static void mstart(mscan *s, marks *m) {
  memset(m, 0, sizeof *m);
  memset(s, 0, sizeof *s);
  s->m = m;
}

static void mstep(mscan *s, const tok *t) {
  if (t->type == T_OPEN) mopen(s, t);
  if (t->type == T_CLOSE) mclose(s, t);
  if (t->type == T_TEXT) mtext(s, t);
}

static void mdone(mscan *s) {
  sb_free(&s->h1);
  sb_free(&s->link);
  s->m->title = s->title.p;
  s->m->title_n = s->title.n;
}

void scan_marks(const char *html, size_t len, marks *m) {
  mscan s;
  mstart(&s, m);
  lexer lx = {html, html + len};
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) break;
    mstep(&s, &t);
  }
  mdone(&s);
}

// ---- One pass: recognition with the likely row parser beside it -----------
// While the marks found so far leave an nginx page or an Apache bullet list
// possible, the tokens also go to that layout's row parser from its first pre
// or li element on (no earlier token changes what it reads). When the page is
// then recognised as that layout, its rows are already read; otherwise the
// guess is dropped and the page is read again by the parser it calls for.
enum { G_NONE = 0, G_NGINX = 1, G_LIST = 2 };

struct guess {
  int kind;   // the row parser running beside recognition
  int rc;     // its first error; it reads no further then
  int found;  // the nginx parser met its pre element
  int in_li;  // list parser state
  int seen;   // G_* bits of the layouts whose first element went by
  pstate ps;  // nginx parser state
};

static bool aspnet_marks(const marks *m) {
  return m->tr_filedir || (m->table_index && m->section_main);
}

static bool apache_marks(const marks *m) {
  return m->sort_link || m->apache_alt || m->apache_address || (m->index_h1 && m->parent_li);
}

// Whether the marks found so far still allow the guessed layout.
static bool guess_open(const marks *m, int kind) {
  if (aspnet_marks(m)) return false;
  if (kind == G_NGINX) return !apache_marks(m);
  return !m->sort_link && !m->table_anchor_row && !m->pre;
}

// Drops everything a guessed parser collected.
static void guess_drop(pctx *c, guess *g) {
  if (g->kind == G_NGINX) pstate_free(&g->ps);
  if (c->dates)
    for (size_t i = 0; i < c->out->count; i++) free(c->dates[i]);
  free(c->dates);
  free(c->hash);
  c->dates = nullptr;
  c->hash = nullptr;
  c->hcap = 0;
  c->date_ev = 0;
  ordlp_free(c->out);
  g->kind = G_NONE;
  g->rc = 0;
}

// Hands one token (after recognition took it) to the guessed parser. A guess
// starts only at the first pre or li element of the page, when the marks
// allow its layout; one that they no longer allow is dropped.
static void guess_step(pctx *c, guess *g, const marks *m, const tok *t) {
  int kind = G_NONE;
  if (t->type == T_OPEN) kind = tag_lit(t, "pre") ? G_NGINX : tag_lit(t, "li") ? G_LIST : G_NONE;
  bool first = kind != G_NONE && !(g->seen & kind);
  g->seen |= kind;
  if (g->kind && !guess_open(m, g->kind)) guess_drop(c, g);
  if (!g->kind && first && guess_open(m, kind)) {
    g->kind = kind;
    if (kind == G_NGINX) pstart(&g->ps, 1);
    g->in_li = 0;
  }
  if (!g->kind || g->rc) return;
  if (g->kind == G_NGINX)
    g->rc = pstep(c, &g->ps, t, 1, &g->found);
  else if (t->type != T_EOF)
    g->rc = lstep(c, &g->in_li, t);
}

// The layout dispatch will choose for these marks, as a G_* kind (G_NONE for
// any other).
static int chosen(const marks *m) {
  if (aspnet_marks(m)) return G_NONE;
  if (apache_marks(m)) {
    bool table = (m->sort_link || m->table_anchor_row) && m->tr;
    return !table && !m->pre && m->li_anchor ? G_LIST : G_NONE;
  }
  return m->index_h1 && m->pre ? G_NGINX : G_NONE;
}

// Recognition and the guessed row parser over one pass. Returns 1 when the
// guess was the layout of the page (its result in *rc, dialect and variant
// set), else 0 with nothing collected.
static int scan_guess(pctx *c, const char *html, size_t len, marks *m, int *rc) {
  mscan s;
  mstart(&s, m);
  guess g;
  memset(&g, 0, sizeof g);
  lexer lx = {html, html + len};
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type != T_EOF) mstep(&s, &t);
    guess_step(c, &g, m, &t);
    if (t.type == T_EOF) break;
  }
  mdone(&s);
  int kind = g.kind;
  if (kind == G_NONE || chosen(m) != kind) {
    if (kind) guess_drop(c, &g);
    return 0;
  }
  if (kind == G_NGINX) pstate_free(&g.ps);
  c->out->dialect = kind == G_NGINX ? ORDLP_NGINX : ORDLP_APACHE;
  if (g.rc == ORDLP_OK) c->out->variant = kind == G_NGINX ? ORDLP_V_PRE : ORDLP_V_LIST;
  *rc = g.rc;
  return 1;
}

// An absolute http or https URL with a host.
static bool http_url(const char *u) {
  uparts p;
  uparse(u, &p);
  if (!p.scheme.has || !p.auth.has || p.auth.n == 0) return false;
  return ci_eqn(p.scheme.s, p.scheme.n, "http") || ci_eqn(p.scheme.s, p.scheme.n, "https");
}

static ordlp_limits effective(const ordlp_limits *lim) {
  ordlp_limits l = {16777216, 100000, 8192, 1024, 0};
  if (!lim) return l;
  if (lim->max_bytes) l.max_bytes = lim->max_bytes;
  if (lim->max_rows) l.max_rows = lim->max_rows;
  if (lim->max_href) l.max_href = lim->max_href;
  if (lim->max_name) l.max_name = lim->max_name;
  l.date_hint = lim->date_hint;
  return l;
}

// Apache: tries its three layouts in turn and names the one that read.
static int run_apache(pctx *c, const marks *m, const char *html, size_t len) {
  int found = 0, rc = ORDLP_OK;
  // A table without any tr element reads nothing: a page laid out in pre
  // with sort links goes straight to its own parser.
  if ((m->sort_link || m->table_anchor_row) && m->tr) {
    rc = parse_apache_table(c, html, len, &found);
    if (rc == ORDLP_OK && found) c->out->variant = ORDLP_V_TABLE;
  }
  if (rc == ORDLP_OK && !c->out->variant && m->pre) {
    rc = parse_pre(c, html, len, 0, &found);
    if (rc == ORDLP_OK && found) c->out->variant = ORDLP_V_PRE;
  }
  if (rc == ORDLP_OK && !c->out->variant && m->li_anchor) {
    rc = parse_apache_list(c, html, len);
    if (rc == ORDLP_OK) c->out->variant = ORDLP_V_LIST;
  }
  if (rc == ORDLP_OK && !c->out->variant) rc = ORDLP_E_NOTLISTING;
  return rc;
}

static int dispatch(pctx *c, const marks *m, const char *html, size_t len) {
  ordlp_listing *l = c->out;
  int found = 0;
  if (m->tr_filedir || (m->table_index && m->section_main)) {
    l->dialect = ORDLP_ASPNET;
    l->variant = ORDLP_V_TABLE;
    return parse_aspnet(c, html, len);
  }
  if (m->sort_link || m->apache_alt || m->apache_address || (m->index_h1 && m->parent_li)) {
    l->dialect = ORDLP_APACHE;
    return run_apache(c, m, html, len);
  }
  if (m->index_h1 && m->pre) {
    l->dialect = ORDLP_NGINX;
    l->variant = ORDLP_V_PRE;
    return parse_pre(c, html, len, 1, &found);
  }
  return ORDLP_E_NOTLISTING;
}

// The folder path a title "Index of /x/" announces, decoded; null otherwise.
static char *title_path(const marks *m) {
  if (!m->title) return nullptr;
  const char *s = m->title;
  size_t n = m->title_n;
  trim(&s, &n);
  if (!ci_prefix(s, n, "index of ")) return nullptr;
  int bad = 0;
  char *p = ordlp_html_decode(s + 9, n - 9, &bad);
  if (p && bad) {
    free(p);
    p = nullptr;
  }
  return p;
}

static void pctx_free(pctx *c) {
  if (c->dates)
    for (size_t i = 0; i < c->out->count; i++) free(c->dates[i]);
  free(c->dates);
  free(c->hash);
}

int ordlp_parse(const char *html, size_t len, const char *page_url, const ordlp_limits *lim,
                ordlp_listing *out) {
  if (!out) return ORDLP_E_ARG;
  memset(out, 0, sizeof *out);
  if (!html || !page_url || !http_url(page_url)) return ORDLP_E_ARG;
  pctx c;
  memset(&c, 0, sizeof c);
  c.lim = effective(lim);
  c.page_url = page_url;
  c.out = out;
  c.plain = plain_base(page_url);
  c.eager = 1;
  if (len > c.lim.max_bytes) return ORDLP_E_TOOBIG;
  marks m;
  int rc = ORDLP_OK;
  if (!scan_guess(&c, html, len, &m, &rc)) rc = dispatch(&c, &m, html, len);
  // A page that may have been told apart only by a text memory did not
  // allow to collect is out of memory, not "no listing".
  if (rc == ORDLP_E_NOTLISTING && m.oom) rc = ORDLP_E_OOM;
  if (rc == ORDLP_OK) {
    resolve_dates(&c);
    out->index_path = title_path(&m);
  }
  free(m.title);
  pctx_free(&c);
  if (rc != ORDLP_OK) {
    int dialect = rc == ORDLP_E_NOTLISTING ? ORDLP_UNKNOWN : out->dialect;
    ordlp_free(out);
    out->dialect = dialect;
  }
  return rc;
}
// @@PAGE@@
