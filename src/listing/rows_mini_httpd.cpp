// SPDX-License-Identifier: MIT
// Row reader of mini_httpd: an h4 "Index of", then a pre element with one row
// per line,
//   <a href="a%20b.txt">a b.txt                   </a>    02Jan2024 10:30        0
// The link text is the raw name, padded and cut at 32 bytes, so it may hold
// any markup: the rows are read as lines, the name from the link target
// (which the server percent-encodes), the time (local, to the minute) and
// the exact size from the last three words. Folders carry no mark (a name
// without "/" is a file, with the folder's own size).
#include "listing/parse_internal.h"

// The line at p (up to its line feed or e) and where the next one starts.
static const char *line_end(const char *p, const char *e, const char **next) {
  const char *lf = find_byte(p, e, '\n');
  *next = lf < e ? lf + 1 : e;
  return lf;
}

// The start of the last blank-separated word before e (at or after s).
static const char *word_before(const char *s, const char **e) {
  const char *q = *e;
  while (q > s && is_space(static_cast<unsigned char>(q[-1]))) q--;
  *e = q;
  while (q > s && !is_space(static_cast<unsigned char>(q[-1]))) q--;
  return q;
}

// One row: the link target, then date, time and size at the line's end.
static int mini_row(pctx *c, const char *p, const char *e) {
  static const char k_open[] = "<a href=\"";
  const size_t on = sizeof k_open - 1;
  if (static_cast<size_t>(e - p) < on || memcmp(p, k_open, on) != 0) return 0;
  const char *href = p + on;
  const char *q = find_byte(href, e, '"');
  if (q == e) return refuse(c, nullptr, nullptr);
  const char *lo = find_byte(q, e, '>');
  if (lo < e) lo++;
  const char *we = e;
  const char *size = word_before(lo, &we);
  size_t sn = static_cast<size_t>(we - size);
  we = size;
  const char *clock = word_before(lo, &we);
  const char *date_e = we;
  we = clock;
  const char *date = word_before(lo, &we);
  return add_href(c, href, static_cast<size_t>(q - href), size, sn, date,
                  static_cast<size_t>(date_e - date));
}

int parse_mini_httpd(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  lexer lx = {html, html + len};
  tok t;
  do next_tok(&lx, &t);
  while (t.type != T_EOF && !(t.type == T_OPEN && tag_lit(&t, "pre")));
  if (t.type == T_EOF) return ORDLP_OK;
  *found = 1;
  const char *p = lx.p, *e = html + len;
  while (p < e) {
    const char *next;
    const char *le = line_end(p, e, &next);
    const char *s = p;
    while (s < le && is_space(static_cast<unsigned char>(*s))) s++;
    if (le - s >= 6 && ci_eq(s, "</pre>", 6)) break;
    int rc = mini_row(c, s, le);
    if (rc) return rc;
    p = next;
  }
  return ORDLP_OK;
}
