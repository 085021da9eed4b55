// SPDX-License-Identifier: MIT
// Row reader of npm serve-index's list (details and tiles views): one link
// per item of ul#files, a folder by its icon-directory class, with the size
// and date spans inside the link. Dates are month first, as it writes them.
#include "listing/parse_internal.h"

// The item being read.
struct si_item {
  span href;
  sbuf size, date;
  int dir;   // the link's class says folder
  int kind;  // C_LENGTH or C_MODIFIED inside a size or date span, else C_NONE
  int in_a;  // inside the item's link
};

static int si_item_end(pctx *c, si_item *it) {
  it->in_a = 0;
  if (!it->href.has) return 0;
  it->href.has = 0;
  return add_href_dir(c, it->href.s, it->href.n, it->size.p ? it->size.p : "", it->size.n,
                      it->date.p ? it->date.p : "", it->date.n, it->dir);
}

static int si_token(pctx *c, si_item *it, const tok *t) {
  int cut = 0;
  if (t->type == T_OPEN && tag_lit(t, "a")) {
    int rc = si_item_end(c, it);
    if (rc) return rc;
    if (!get_attr(t, "href", &it->href.s, &it->href.n)) return 0;
    it->href.has = it->in_a = 1;
    it->dir = has_class(t, "icon-directory");
    it->kind = C_NONE;
    sb_clear(&it->size);
    sb_clear(&it->date);
  } else if (t->type == T_CLOSE && tag_lit(t, "a")) {
    return si_item_end(c, it);
  } else if (it->in_a && t->type == T_OPEN && tag_lit(t, "span")) {
    it->kind = has_class(t, "size") ? C_LENGTH : has_class(t, "date") ? C_MODIFIED : C_NONE;
  } else if (t->type == T_CLOSE && tag_lit(t, "span")) {
    it->kind = C_NONE;
  } else if (it->in_a && t->type == T_TEXT && it->kind != C_NONE) {
    sbuf *b = it->kind == C_LENGTH ? &it->size : &it->date;
    return sb_add_lim(b, t->s, t->n, 256, &cut) ? ORDLP_E_OOM : 0;
  }
  return 0;
}

int parse_serve_index(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;  // recognition found ul#files; a folder may be empty
  c->order_default = ORDLP_DATE_MDY;
  lexer lx = {html, html + len};
  si_item it;
  memset(&it, 0, sizeof it);
  int in_files = 0, rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) break;
    if (!in_files) {
      in_files = t.type == T_OPEN && tag_lit(&t, "ul") && attr_eq(&t, "id", "files");
    } else if (t.type == T_CLOSE && tag_lit(&t, "ul")) {
      in_files = 0;
      rc = si_item_end(c, &it);
    } else {
      rc = si_token(c, &it, &t);
    }
    if (rc) break;
  }
  if (!rc) rc = si_item_end(c, &it);
  sb_free(&it.size);
  sb_free(&it.date);
  return rc;
}
