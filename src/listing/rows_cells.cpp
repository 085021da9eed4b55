// SPDX-License-Identifier: MIT
// Row reader of the tables whose cells say by their class what they hold
// (lighttpd's mod_dirlisting, npm's http-server): the link of the name cell,
// the texts of the date and size cells.
#include "listing/parse_internal.h"

// The row being read: its link target (a span of the page) and cell texts.
struct cells_row {
  span href;
  sbuf date, size;
  int kind;  // C_* kind of the current cell
  int open;  // a row is being read
};

// The C_* kind of a td by its class under the names of a layout: the class
// attribute is read once and its words compared.
static int cells_kind(const tok *t, const cell_classes *k) {
  const char *v;
  size_t vn;
  if (!get_attr(t, "class", &v, &vn)) return C_NONE;
  const char *p = v, *e = v + vn;
  while (p < e) {
    while (p < e && is_space(static_cast<unsigned char>(*p))) p++;
    const char *q = p;
    while (q < e && !is_space(static_cast<unsigned char>(*q))) q++;
    size_t n = static_cast<size_t>(q - p);
    if (n && ci_eqn(p, n, k->name)) return C_NAME;
    if (n && ci_eqn(p, n, k->size)) return C_LENGTH;
    if (n && ci_eqn(p, n, k->date)) return C_MODIFIED;
    p = q;
  }
  return C_NONE;
}

static int cells_row_end(pctx *c, cells_row *r) {
  r->open = 0;
  if (!r->href.has) return 0;
  return add_href(c, r->href.s, r->href.n, r->size.p ? r->size.p : "", r->size.n,
                  r->date.p ? r->date.p : "", r->date.n);
}

// One token inside a row.
static int cells_token(cells_row *r, const tok *t, const cell_classes *k) {
  int cut = 0;
  if (t->type == T_OPEN && tag_lit(t, "td")) {
    r->kind = cells_kind(t, k);
  } else if (t->type == T_CLOSE && tag_lit(t, "td")) {
    r->kind = C_NONE;
  } else if (r->kind == C_NAME && !r->href.has && t->type == T_OPEN && tag_lit(t, "a")) {
    if (get_attr(t, "href", &r->href.s, &r->href.n)) r->href.has = 1;
  } else if (t->type == T_TEXT && r->kind == C_MODIFIED) {
    return sb_add_lim(&r->date, t->s, t->n, 256, &cut) ? ORDLP_E_OOM : 0;
  } else if (t->type == T_TEXT && r->kind == C_LENGTH) {
    return sb_add_lim(&r->size, t->s, t->n, 256, &cut) ? ORDLP_E_OOM : 0;
  }
  return 0;
}

int parse_cells(pctx *c, const char *html, size_t len, const cell_classes *k, int *found) {
  *found = 1;  // recognition found the table; a folder may be empty
  lexer lx = {html, html + len};
  cells_row r;
  memset(&r, 0, sizeof r);
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (r.open && table_row_ends(&t)) rc = cells_row_end(c, &r);
    if (rc || t.type == T_EOF) break;
    if (r.open) {
      rc = cells_token(&r, &t, k);
    } else if (t.type == T_OPEN && tag_lit(&t, "tr")) {
      r.open = 1;
      r.kind = C_NONE;
      r.href = span{nullptr, 0, 0};
      sb_clear(&r.date);
      sb_clear(&r.size);
    }
    if (rc) break;
  }
  sb_free(&r.date);
  sb_free(&r.size);
  return rc;
}
