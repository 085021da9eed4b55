// SPDX-License-Identifier: MIT
// Row reader of Go's net/http FileServer: the whole page is one bare pre
// element holding one link per line, nothing else,
//   <pre>
//   <a href="folder/">folder/</a>
//   <a href="a%20b.txt">a b.txt</a>
//   </pre>
// Folders end in "/" (a linked folder does not: a name without "/" is a
// file). No sizes or times. The page is read only when it has exactly that
// shape, every link on a line of its own, which a page written by hand
// hardly ever has.
#include "listing/parse_internal.h"

static bool blank(const tok *t) {
  for (size_t i = 0; i < t->n; i++)
    if (!is_space(static_cast<unsigned char>(t->s[i]))) return false;
  return true;
}

static bool line_feed(const tok *t) { return t->n == 1 && t->s[0] == '\n'; }

// Where the shape check stands: before the pre, at the end of its opening
// tag or of a link (a line feed must follow), at a line's start, in a link,
// after the pre.
enum { G_BEFORE, G_EOL, G_LINE, G_LINK, G_AFTER, G_BAD };

static int go_text(int at, const tok *t) {
  if (at == G_LINK) return at;
  if (at == G_EOL) return line_feed(t) ? G_LINE : G_BAD;
  return at != G_LINE && blank(t) ? at : G_BAD;
}

static int go_next(int at, const tok *t) {
  if (t->type == T_TEXT) return go_text(at, t);
  const char *v;
  size_t vn;
  switch (at) {
    case G_BEFORE: return t->type == T_OPEN && tag_lit(t, "pre") && t->an == 0 ? G_EOL : G_BAD;
    case G_LINE:
      if (href_of(t, &v, &vn)) return G_LINK;
      return t->type == T_CLOSE && tag_lit(t, "pre") ? G_AFTER : G_BAD;
    case G_LINK: return t->type == T_CLOSE && tag_lit(t, "a") ? G_EOL : G_BAD;
    default: return G_BAD;
  }
}

// Whether the page has the FileServer's shape.
static bool go_shape(const char *html, size_t len) {
  lexer lx = {html, html + len};
  int at = G_BEFORE;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) return at == G_AFTER;
    if ((at = go_next(at, &t)) == G_BAD) return false;
  }
}

int parse_go(pctx *c, const char *html, size_t len, int *found) {
  *found = go_shape(html, len);
  if (!*found) return ORDLP_OK;
  lexer lx = {html, html + len};
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) return ORDLP_OK;
    const char *v;
    size_t vn;
    if (!href_of(&t, &v, &vn)) continue;
    int rc = add_href(c, v, vn, nullptr, 0, nullptr, 0);
    if (rc) return rc;
  }
}
