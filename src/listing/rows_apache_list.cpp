// SPDX-License-Identifier: MIT
// Row reader of Apache's bullet list: the first link of each list item.
#include "listing/parse_internal.h"

// One token of a bullet list: the first link of each item is an entry.
static int list_step(pctx *c, int *in_li, const tok *t) {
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
    int rc = list_step(c, &in_li, &t);
    if (rc) return rc;
  }
}

// ---- The reader token by token --------------------------------------------

static void list_start(void *st) { *static_cast<int *>(st) = 0; }

// The list layout is read whatever the page holds: it is always found.
static int list_stream_step(pctx *c, void *st, const tok *t, int *found) {
  *found = 1;
  return list_step(c, static_cast<int *>(st), t);
}

static void list_stop(void *) {}

const row_stream k_apache_list_stream = {"li", list_start, list_stream_step, list_stop, 0, nullptr};
