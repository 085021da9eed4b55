// SPDX-License-Identifier: MIT
// Row reader of Caddy's file_server browse table, which rclone's serve http
// shares: rows of class file, the link in the name cell, the exact size in
// the size cell's data-order and the time in a time element's datetime.
#include "listing/parse_internal.h"

// The row being read; its texts are spans of the page.
struct caddy_row {
  span href, size, date;
  int open;  // a row of class file is being read
};

// Keeps the first value of attribute name of t in *sp.
static void first_attr(const tok *t, const char *name, span *sp) {
  if (!sp->has && get_attr(t, name, &sp->s, &sp->n)) sp->has = 1;
}

static int caddy_row_end(pctx *c, caddy_row *r) {
  r->open = 0;
  if (!r->href.has) return 0;
  return add_href(c, r->href.s, r->href.n, r->size.has ? r->size.s : nullptr, r->size.n,
                  r->date.has ? r->date.s : nullptr, r->date.n);
}

int parse_caddy(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;  // recognition found the table; a folder may be empty
  lexer lx = {html, html + len};
  caddy_row r;
  memset(&r, 0, sizeof r);
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (r.open && table_row_ends(&t)) {
      int rc = caddy_row_end(c, &r);
      if (rc) return rc;
    }
    if (t.type == T_EOF) return ORDLP_OK;
    if (t.type != T_OPEN) continue;
    if (tag_lit(&t, "tr")) {
      memset(&r, 0, sizeof r);
      r.open = has_class(&t, "file");
    } else if (!r.open) {
      continue;
    } else if (tag_lit(&t, "a")) {
      first_attr(&t, "href", &r.href);
    } else if (tag_lit(&t, "td")) {
      first_attr(&t, "data-order", &r.size);
    } else if (tag_lit(&t, "time")) {
      first_attr(&t, "datetime", &r.date);
    }
  }
}
