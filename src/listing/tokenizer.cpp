// SPDX-License-Identifier: MIT
// The HTML tokenizer: a flat stream of text runs and tags over a page, and
// the attribute lookups on a tag. Never allocates, never fails.
#include "listing/parse_internal.h"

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
  return get_attr_n(t, name, strlen(name), v, vn);
}

int get_attr_n(const tok *t, const char *name, size_t nn, const char **v, size_t *vn) {
  if (!t->a) return 0;
  const char *p = t->a;
  const char *e = t->a + t->an;
  if (nn > 0 && first_quoted(p, e, name, nn, v, vn)) return 1;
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

int word_in(const char *v, size_t vn, const char *w) {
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

int has_class(const tok *t, const char *w) {
  const char *v;
  size_t vn;
  return get_attr(t, "class", &v, &vn) && word_in(v, vn, w);
}

unsigned words_in(const char *v, size_t vn, const word_lit *w, int n) {
  // Mostly the value is one of the words, alone.
  for (int i = 0; i < n; i++)
    if (vn == w[i].n && (memcmp(v, w[i].s, vn) == 0 || ci_eq(v, w[i].s, vn))) return 1u << i;
  unsigned got = 0;
  const char *p = v;
  const char *e = v + vn;
  for (;;) {
    p = skip_sp(p, e);
    if (p >= e) return got;
    const char *q = p;
    while (q < e && !is_space(static_cast<unsigned char>(*q))) q++;
    size_t k = static_cast<size_t>(q - p);
    for (int i = 0; i < n; i++)
      if (k == w[i].n && ci_eq(p, w[i].s, k)) got |= 1u << i;
    p = q;
  }
}
