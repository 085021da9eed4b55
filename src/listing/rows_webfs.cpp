// SPDX-License-Identifier: MIT
// Row reader of webfs (webfsd): "listing:" in an h1, then a pre element whose
// bold header begins "access", and one row per line in the manner of
// `ls -l`: access, user, group, date, size and the link.
//   drwxr-xr-x  root  root  Jan 14  2024    &lt;DIR&gt;  <a href="../">..</a>
//   -rw-r--r--  root  root  Nov 03 07:08    99  B  <a href="recent.txt">recent.txt</a>
// Sizes are exact where the unit is "B" (below 9216 bytes), else rounded.
// Times are UTC; a recent or future one is shown without its year, which is
// chosen against the serving time that the footer states
// ("24/Dec/2026 09:03:51 GMT").
#include "listing/parse_internal.h"

// An entry whose date was shown without its year, read once the page's own
// time is known.
struct yearless {
  size_t entry;
  int mon, day, hour, minute;
};

struct webfs_state {
  const char *line;  // the current row's text before its link, or null
  size_t line_n;
  int in_pre, in_b, in_a, in_small, after_pre;
  sbuf head;    // text of the pre's bold header
  sbuf footer;  // text of the footer after </pre>
  yearless *late;
  size_t nlate, cap;
};

// Whether a collected text, trimmed, begins with pre (ASCII case ignored).
static bool trimmed_starts(const sbuf *b, const char *pre) {
  const char *s = b->p ? b->p : "";
  size_t n = b->n;
  trim(&s, &n);
  return ci_prefix(s, n, pre);
}

// The last blank-separated word of s/*n; *n shrinks to what lies before it.
static const char *last_word(const char *s, size_t *n, size_t *wn) {
  size_t e = *n;
  while (e > 0 && is_space(static_cast<unsigned char>(s[e - 1]))) e--;
  size_t b = e;
  while (b > 0 && !is_space(static_cast<unsigned char>(s[b - 1]))) b--;
  *n = b;
  *wn = e - b;
  return s + b;
}

// The columns of a row, read from the right of its text.
struct webfs_cols {
  const char *size;  // exact byte count, or null
  size_t size_n;
  dshape date;  // "Jan 14 2024" or "Nov 03 07:08"
};

static void row_cols(const char *s, size_t n, webfs_cols *k) {
  size_t wn;
  k->size = nullptr;
  k->size_n = 0;
  k->date = dshape{};
  const char *w = last_word(s, &n, &wn);
  if (!ci_eqn(w, wn, "&lt;DIR&gt;")) {
    bool exact = wn == 1 && w[0] == 'B';
    const char *num = last_word(s, &n, &wn);
    if (exact) {
      k->size = num;
      k->size_n = wn;
    }
  }
  size_t end = n;
  size_t dn;
  for (int i = 0; i < 3; i++) last_word(s, &n, &dn);
  date_shape(s + n, end - n, &k->date);
}

// Keeps an entry whose year the page's time decides.
static int keep_late(webfs_state *s, size_t entry, const dshape *d) {
  if (s->nlate == s->cap) {
    size_t ncap = s->cap ? s->cap * 2 : 16;
    void *p = realloc(s->late, ncap * sizeof(yearless));
    if (!p) return ORDLP_E_OOM;
    s->late = static_cast<yearless *>(p);
    s->cap = ncap;
  }
  s->late[s->nlate++] = yearless{entry, d->mon, static_cast<int>(d->v[0]),
                                 static_cast<int>(d->v[1]), static_cast<int>(d->v[2])};
  return 0;
}

// A row's link, with the columns before it on its line.
static int webfs_row(pctx *c, webfs_state *s, const char *href, size_t hn) {
  webfs_cols k = {nullptr, 0, dshape{}};
  if (s->line) row_cols(s->line, s->line_n, &k);
  size_t before = c->out->count;
  int rc = add_href(c, href, hn, k.size, k.size_n, nullptr, 0);
  if (rc || c->out->count == before || !k.date.ok) return rc;
  c->date_ev |= 1u;  // the page shows dates, none of them in a numeric order
  dshape utc = k.date;
  utc.has_off = 1;
  utc.off_min = 0;
  int64_t t = date_from_shape(&utc, ORDLP_DATE_NONE);
  c->out->entries[before].mtime_ms = t;
  if (t < 0 && k.date.mon && k.date.nn == 3) return keep_late(s, before, &k.date);
  return 0;
}

// Text inside the pre: the header, or the start of the next row's line.
static int webfs_text(webfs_state *s, const tok *t) {
  if (s->in_b) {
    int over = 0;
    return sb_add_lim(&s->head, t->s, t->n, 64, &over) ? ORDLP_E_OOM : 0;
  }
  if (s->in_a) return 0;
  const char *lf = static_cast<const char *>(memrchr(t->s, '\n', t->n));
  s->line = lf ? lf + 1 : nullptr;
  s->line_n = lf ? t->n - static_cast<size_t>(lf + 1 - t->s) : 0;
  return 0;
}

static int in_pre(pctx *c, webfs_state *s, const tok *t, int *found) {
  const char *v;
  size_t vn;
  if (href_of(t, &v, &vn)) {
    s->in_a = 1;
    return webfs_row(c, s, v, vn);
  }
  if (t->type == T_TEXT) return webfs_text(s, t);
  if (tag_lit(t, "a")) {
    s->in_a = t->type == T_OPEN;
    s->line = nullptr;
  } else if (tag_lit(t, "b")) {
    s->in_b = t->type == T_OPEN;
    if (!s->in_b && trimmed_starts(&s->head, "access")) *found = 1;
  } else if (t->type == T_CLOSE && tag_lit(t, "pre")) {
    s->in_pre = s->in_a = 0;
    s->after_pre = 1;
  }
  return 0;
}

// The footer's text after its link: the time the page was served.
static int after_pre(webfs_state *s, const tok *t) {
  if (tag_lit(t, "small")) {
    s->in_small = t->type == T_OPEN;
  } else if (tag_lit(t, "a")) {
    s->in_a = t->type == T_OPEN;
  } else if (t->type == T_TEXT && s->in_small && !s->in_a) {
    int over = 0;
    return sb_add_lim(&s->footer, t->s, t->n, 128, &over) ? ORDLP_E_OOM : 0;
  }
  return 0;
}

static int webfs_step(pctx *c, webfs_state *s, const tok *t, int *found) {
  if (s->in_pre) return in_pre(c, s, t, found);
  if (t->type == T_OPEN && tag_lit(t, "pre") && !s->after_pre) {
    s->in_pre = 1;
    s->line = nullptr;
    return 0;
  }
  return s->after_pre ? after_pre(s, t) : 0;
}

// The time the footer states, or -1.
static int64_t served_at(const sbuf *f) {
  const char *p = f->p ? f->p : "";
  size_t n = f->n;
  while (n > 0 && !is_digit(static_cast<unsigned char>(*p))) p++, n--;
  return ordlp_parse_date(p, n, ORDLP_DATE_NONE);
}

// Gives the entries shown without a year their time.
static void date_late(pctx *c, const webfs_state *s) {
  int64_t now = served_at(&s->footer);
  for (size_t i = 0; i < s->nlate; i++) {
    const yearless &y = s->late[i];
    dshape d = dshape{};
    d.ok = 1;
    d.mon = y.mon;
    d.nn = 3;
    d.v[0] = y.day, d.v[1] = y.hour, d.v[2] = y.minute;
    d.nd[0] = d.nd[1] = d.nd[2] = 2;
    c->out->entries[y.entry].mtime_ms = yearless_date(&d, now);
  }
}

int parse_webfs(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  webfs_state s;
  memset(&s, 0, sizeof s);
  lexer lx = {html, html + len};
  int rc = 0;
  // A row's date goes to its entry: each entry is stored as it comes (the
  // reader starts afresh, with none held back).
  int defer = c->defer;
  c->defer = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) break;
    if ((rc = webfs_step(c, &s, &t, found)) != 0) break;
  }
  c->defer = defer;
  if (rc == 0) date_late(c, &s);
  sb_free(&s.head);
  sb_free(&s.footer);
  free(s.late);
  return rc;
}
