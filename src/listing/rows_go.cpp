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

// The n bytes at p begin with the literal lit.
template <size_t N>
static inline bool starts(const char *p, const char *e, const char (&lit)[N]) {
  return static_cast<size_t>(e - p) >= N - 1 && memcmp(p, lit, N - 1) == 0;
}

static const char *skip_blanks(const char *p, const char *e) {
  while (p < e && is_space(static_cast<unsigned char>(*p))) p++;
  return p;
}

// One line <a href="HREF">TEXT</a> (e at its line feed): the link target,
// or null when the line has another shape. The server escapes the text, so
// it holds no "<" or ">".
static const char *link_line(const char *p, const char *e, size_t *hn) {
  if (!starts(p, e, "<a href=\"")) return nullptr;
  const char *href = p + 9;
  const char *q = find_byte(href, e, '"');
  if (e - q < 6 || q[1] != '>' || memcmp(e - 4, "</a>", 4) != 0) return nullptr;
  const char *text = q + 2, *text_e = e - 4;
  if (text > text_e || find_byte(text, text_e, '<') != text_e ||
      find_byte(text, text_e, '>') != text_e)
    return nullptr;
  *hn = static_cast<size_t>(q - href);
  return href;
}

// Drops what was read of a page that turned out to have another shape.
static void forget(pctx *c) {
  int dialect = c->out->dialect;
  pctx_free(c);
  ordlp_free(c->out);
  c->out->dialect = dialect;
}

// Reads the page line by line while checking its shape; a page of another
// shape leaves nothing read.
static int go_lines(pctx *c, const char *p, const char *e, int *found) {
  p = skip_blanks(p, e);
  if (!starts(p, e, "<pre>\n")) return ORDLP_OK;
  for (p += 6; p < e;) {
    if (starts(p, e, "</pre>")) {
      *found = skip_blanks(p + 6, e) == e;
      return ORDLP_OK;
    }
    const char *lf = find_byte(p, e, '\n');
    size_t hn;
    const char *href = link_line(p, lf, &hn);
    if (!href || lf == e) return ORDLP_OK;
    int rc = add_href(c, href, hn, nullptr, 0, nullptr, 0);
    if (rc) return rc;
    p = lf + 1;
  }
  return ORDLP_OK;
}

int parse_go(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  int rc = go_lines(c, html, html + len, found);
  if (rc == ORDLP_OK && !*found) forget(c);
  return rc;
}
