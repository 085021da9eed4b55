// SPDX-License-Identifier: MIT
// Row reader of npm serve: a list ul id="files" whose links are absolute
// paths written out without percent-encoding ("/tree/hash#1.txt"), so that
// they cannot be resolved as URLs. The link's title holds the entry's name
// (folders end in "/"). A link is taken only when its target is the listed
// folder's own path followed by exactly that title: the name then names
// what the link points at. No sizes or times.
#include "listing/parse_internal.h"

// The listed folder's path, percent-decoded, up to its last "/"; null when
// memory ran out.
static char *folder_path(const char *page_url, size_t *n) {
  uparts u;
  uparse(page_url, &u);
  size_t k = u.path.n;
  while (k > 0 && u.path.s[k - 1] != '/') k--;
  if (k == 0) return pct_decode_n("/", 1, n);
  return pct_decode_n(u.path.s, k, n);
}

// The decoded text of an attribute value; 0 with *out, 1 when the value is
// unusable (a NUL byte or a bad character reference), -1 out of memory.
static int attr_text(const char *v, size_t vn, char **out) {
  *out = nullptr;
  if (memchr(v, 0, vn)) return 1;
  int bad = 0;
  *out = ordlp_html_decode(v, vn, &bad);
  if (!*out) return -1;
  if (!bad && !memchr(*out, 0, strlen(*out))) return 0;
  free(*out);
  *out = nullptr;
  return 1;
}

struct serve_state {
  char *dir;  // the listed folder's decoded path
  size_t dn;
  int in_files;  // inside the list of files
};

// One link of the list: its title becomes the entry when the link's target
// is the folder's path followed by the title.
static int serve_link(pctx *c, const serve_state *s, const tok *t) {
  const char *hv, *tv;
  size_t hn, tn;
  if (!get_attr(t, "href", &hv, &hn)) return 0;
  if (hn > c->lim.max_href || !get_attr(t, "title", &tv, &tn)) return refuse(c, nullptr, nullptr);
  char *href, *title;
  int r = attr_text(hv, hn, &href);
  if (r < 0) return ORDLP_E_OOM;
  if (r > 0) return refuse(c, nullptr, nullptr);
  r = attr_text(tv, tn, &title);
  size_t hl = strlen(href);
  bool inside = hl > s->dn && memcmp(href, s->dir, s->dn) == 0;
  bool same = r == 0 && inside && strcmp(href + s->dn, title) == 0;
  free(href);
  if (r < 0) return ORDLP_E_OOM;
  if (!inside) {
    free(title);
    c->out->skipped++;
    return 0;
  }
  if (!same) return refuse(c, title, nullptr);
  size_t n = strlen(title);
  int is_dir = n > 0 && title[n - 1] == '/';
  if (is_dir) title[n - 1] = 0;
  return add_entry(c, title, is_dir, -1, nullptr);
}

static int serve_step(pctx *c, serve_state *s, const tok *t, int *found) {
  if (t->type == T_OPEN && tag_lit(t, "ul") && attr_eq(t, "id", "files")) {
    s->in_files = *found = 1;
  } else if (t->type == T_CLOSE && tag_lit(t, "ul")) {
    s->in_files = 0;
  } else if (s->in_files && t->type == T_OPEN && tag_lit(t, "a")) {
    return serve_link(c, s, t);
  }
  return 0;
}

int parse_serve(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  serve_state s = {nullptr, 0, 0};
  s.dir = folder_path(c->page_url, &s.dn);
  if (!s.dir) return ORDLP_E_OOM;
  lexer lx = {html, html + len};
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    if (t.type == T_EOF) break;
    if ((rc = serve_step(c, &s, &t, found)) != 0) break;
  }
  free(s.dir);
  return rc;
}
