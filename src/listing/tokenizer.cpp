// SPDX-License-Identifier: MIT
// The HTML tokenizer: a flat stream of text runs and tags over a page, and
// the attribute lookups on a tag. Never allocates, never fails.
#include "listing/parse_internal.h"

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
