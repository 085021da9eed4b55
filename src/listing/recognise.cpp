// SPDX-License-Identifier: MIT
// Page recognition and ordlp_parse: one tokenizer pass collects the marks of
// each known layout, a table of recognisers turns them into the server and
// layout of the page, and that layout's row reader reads it.
#include "listing/parse_internal.h"

const char *ordlp_dialect_name(int d) {
  switch (d) {
    case ORDLP_ASPNET: return "aspnet";
    case ORDLP_NGINX: return "nginx";
    case ORDLP_APACHE: return "apache";
    case ORDLP_LIGHTTPD: return "lighttpd";
    case ORDLP_CADDY: return "caddy";
    case ORDLP_PYTHON: return "python";
    case ORDLP_GO: return "go";
    case ORDLP_WEBFS: return "webfs";
    case ORDLP_MINI_HTTPD: return "mini_httpd";
    case ORDLP_H2O: return "h2o";
    case ORDLP_TWISTED: return "twisted";
    case ORDLP_RCLONE: return "rclone";
    case ORDLP_HTTP_SERVER: return "http-server";
    case ORDLP_SERVE: return "serve";
    case ORDLP_SERVE_INDEX: return "serve-index";
    case ORDLP_TOMCAT: return "tomcat";
    default: return "unknown";
  }
}

const char *ordlp_variant_name(int v) {
  switch (v) {
    case ORDLP_V_TABLE: return "table";
    case ORDLP_V_PRE: return "pre";
    case ORDLP_V_LIST: return "list";
    case ORDLP_V_JSON: return "json";
    case ORDLP_V_TILES: return "tiles";
    default: return "none";
  }
}

// ---- The marks scan --------------------------------------------------------

// Recognition state: the marks found so far and the texts being collected.
struct mark_scan {
  marks *m;
  sbuf h1, link, title, th;
  int in_h1, in_li, in_a, in_td, in_addr, in_title, title_done, in_th;
  int in_head;   // 2 or 4 while an h2 or h4 heading is open (its text goes to h1)
  int tag_seen;  // some open tag came already
};

// Sets a mark, noting the change for the one-pass guess.
static inline void set_mark(marks *m, int *flag) {
  if (*flag) return;
  *flag = 1;
  m->changed = 1;
}

// Appends at most 64 bytes of a text while the buffer holds fewer than 64.
static void add_short(mark_scan *s, sbuf *b, const tok *t) {
  if (b->n < 64 && sb_add(b, t->s, t->n < 64 ? t->n : 64) != 0) s->m->oom = 1;
}

// Whether a collected text, trimmed, begins with pre (ASCII case ignored).
static bool trimmed_prefix(const sbuf *b, const char *pre) {
  const char *s = b->p ? b->p : "";
  size_t n = b->n;
  trim(&s, &n);
  return ci_prefix(s, n, pre);
}

// Whether a collected text, trimmed, is w (ASCII case ignored).
static bool trimmed_is(const sbuf *b, const char *w) {
  const char *s = b->p ? b->p : "";
  size_t n = b->n;
  trim(&s, &n);
  return ci_eqn(s, n, w);
}

// The alt texts of Apache's icons.
static const char *const k_alt[] = {"[DIR]", "[PARENTDIR]", "[ICO]", "Icon ", "[   ]"};

// An img whose alt text is one of Apache's icons.
static bool apache_icon(const tok *t) {
  const char *v;
  size_t vn;
  if (!get_attr(t, "alt", &v, &vn)) return false;
  for (const char *a : k_alt)
    if (ci_eqn(v, vn, a)) return true;
  return false;
}

// An a tag: sort links, links in table cells and links of list items.
static void scan_link(mark_scan *s, const tok *t) {
  const char *v;
  size_t vn;
  // Only a link that can still set a mark is read: a sort link needs a '?'.
  // An item's link matters until both marks it can give are set.
  bool sort = !s->m->sort_link && memchr(t->a, '?', t->an);
  bool item = s->in_li && !(s->m->li_anchor && s->m->parent_li);
  if (!sort && !(s->in_td && !s->m->table_anchor_row) && !item) return;
  if (!get_attr(t, "href", &v, &vn)) return;
  if (vn >= 3 && memcmp(v, "?C=", 3) == 0) set_mark(s->m, &s->m->sort_link);
  if (s->in_td) set_mark(s->m, &s->m->table_anchor_row);
  if (s->in_li) {
    set_mark(s->m, &s->m->li_anchor);
    sb_clear(&s->link);
    s->in_a = 1;
  }
}

// The first open tag of the page: a bare pre starts a page of links only.
static void scan_first_tag(mark_scan *s, const tok *t) {
  s->tag_seen = 1;
  if (tag_lit(t, "pre") && t->an == 0) set_mark(s->m, &s->m->first_pre);
}

// Open tags that only the servers of bare link lists give a meaning.
static void scan_open_more(mark_scan *s, const tok *t) {
  if (tag_lit(t, "h2") || tag_lit(t, "h4")) {
    sb_clear(&s->h1);
    s->in_head = t->s[1] - '0';
  }
}

// Close tags of the headings that scan_open_more opened: "Index of" in an h2
// (h2o) or an h4 (mini_httpd).
static void scan_close_head(mark_scan *s, const tok *t) {
  if (!tag_lit(t, "h2") && !tag_lit(t, "h4")) return;
  int level = t->s[1] - '0';
  if (s->in_head == level && trimmed_prefix(&s->h1, "index of "))
    set_mark(s->m, level == 2 ? &s->m->index_h2 : &s->m->index_h4);
  s->in_head = 0;
}

// A td: the cell marks of http-server, Caddy and rclone.
static void scan_cell(marks *m, const tok *t) {
  const char *v;
  size_t vn;
  // Both attribute names hold a '-'; most cells' attributes hold none.
  if ((m->display_name && m->data_order) || !memchr(t->a, '-', t->an)) return;
  if (!m->display_name && has_class(t, "display-name")) set_mark(m, &m->display_name);
  if (!m->data_order && get_attr(t, "data-order", &v, &vn)) set_mark(m, &m->data_order);
}

// A tr whose class names a file or a directory.
static bool row_of_entry(const tok *t) {
  static const word_lit k_words[] = {lit("file"), lit("directory")};
  const char *v;
  size_t vn;
  return attr_lit(t, "class", &v, &vn) && words_in(v, vn, k_words, 2) != 0;
}

// An open tag: the marks it sets and the texts it starts collecting.
static void scan_open(mark_scan *s, const tok *t) {
  marks *m = s->m;
  if (!s->tag_seen) scan_first_tag(s, t);
  if (tag_lit(t, "a")) {
    scan_link(s, t);
  } else if (tag_lit(t, "tr")) {
    set_mark(m, &m->tr);
    if (!m->tr_filedir && row_of_entry(t)) set_mark(m, &m->tr_filedir);
  } else if (tag_lit(t, "table")) {
    if (!m->table_index && attr_eq(t, "id", "index")) set_mark(m, &m->table_index);
    if (!m->lighttpd_table && attr_eq(t, "summary", "Directory Listing"))
      set_mark(m, &m->lighttpd_table);
  } else if (tag_lit(t, "section")) {
    if (!m->section_main && attr_eq(t, "id", "main")) set_mark(m, &m->section_main);
  } else if (tag_lit(t, "h1")) {
    sb_clear(&s->h1);
    s->in_h1 = 1;
  } else if (tag_lit(t, "title")) {
    if (!s->title_done) s->in_title = 1;
  } else if (tag_lit(t, "td")) {
    s->in_td = 1;
    scan_cell(m, t);
  } else if (tag_lit(t, "th")) {
    sb_clear(&s->th);
    s->in_th = 1;
  } else if (tag_lit(t, "ul")) {
    if (!m->files_ul && attr_eq(t, "id", "files")) set_mark(m, &m->files_ul);
    if (!m->ul_files && attr_eq(t, "id", "files")) {
      bool tiles = has_class(t, "view-tiles");
      if (tiles || has_class(t, "view-details")) set_mark(m, &m->ul_files);
      if (tiles) set_mark(m, &m->view_tiles);
    }
  } else if (tag_lit(t, "footer")) {
    set_mark(m, &m->footer);
  } else if (tag_lit(t, "li")) {
    s->in_li = 1;
  } else if (tag_lit(t, "address")) {
    s->in_addr = 1;
  } else if (tag_lit(t, "pre")) {
    set_mark(m, &m->pre);
  } else if (tag_lit(t, "img")) {
    if (!m->apache_alt && apache_icon(t)) set_mark(m, &m->apache_alt);
  } else {
    scan_open_more(s, t);
  }
}

// A close tag: the marks its collected text sets.
static void scan_close(mark_scan *s, const tok *t) {
  if (tag_lit(t, "a")) {
    if (s->in_a && trimmed_is(&s->link, "parent directory")) set_mark(s->m, &s->m->parent_li);
    s->in_a = 0;
  } else if (tag_lit(t, "h1")) {
    if (s->in_h1 && trimmed_prefix(&s->h1, "index of ")) set_mark(s->m, &s->m->index_h1);
    if (s->in_h1 && trimmed_prefix(&s->h1, "directory listing for /"))
      set_mark(s->m, &s->m->dirlist_h1);
    if (s->in_h1 && trimmed_prefix(&s->h1, "listing:")) set_mark(s->m, &s->m->listing_h1);
    s->in_h1 = 0;
  } else if (tag_lit(t, "title")) {
    if (s->in_title && trimmed_prefix(&s->title, "files within "))
      set_mark(s->m, &s->m->files_title);
    if (s->in_title) s->title_done = 1;
    s->in_title = 0;
  } else if (tag_lit(t, "td")) {
    s->in_td = 0;
  } else if (tag_lit(t, "th")) {
    if (s->in_th && trimmed_is(&s->th, "filename")) set_mark(s->m, &s->m->th_filename);
    s->in_th = 0;
  } else if (tag_lit(t, "li")) {
    s->in_li = 0;
  } else if (tag_lit(t, "address")) {
    s->in_addr = 0;
  } else if (s->in_head) {
    scan_close_head(s, t);
  }
}

// A text run: collected while a heading, the title or an item's link is open.
static void scan_text(mark_scan *s, const tok *t) {
  int over = 0;
  if (s->in_h1 || s->in_head) add_short(s, &s->h1, t);
  if (s->in_title && sb_add_lim(&s->title, t->s, t->n, 65536, &over) != 0) s->m->oom = 1;
  if (s->in_a) {
    // Apache writes a list item's name after one blank: "<a href="x"> x</a>".
    if (s->link.n == 0 && t->n >= 2 && t->s[0] == ' ' &&
        !is_space(static_cast<unsigned char>(t->s[1])))
      set_mark(s->m, &s->m->li_blank);
    add_short(s, &s->link, t);
  }
  if (s->in_th) add_short(s, &s->th, t);
  if (s->in_addr && ci_prefix(t->s, t->n, "apache")) set_mark(s->m, &s->m->apache_address);
}

// Whether the scan collects no text and no link can set a mark: then the
// tokens of a plain link (an open a whose attributes hold no '?', text runs,
// a close a) change nothing here, and a row reader may take them itself.
static bool scan_quiet(const mark_scan *s) {
  return s->tag_seen && !(s->in_h1 | s->in_head | s->in_title | s->in_a | s->in_th | s->in_addr |
                          s->in_td | s->in_li);
}

static void scan_start(mark_scan *s, marks *m) {
  memset(m, 0, sizeof *m);
  memset(s, 0, sizeof *s);
  s->m = m;
}

static void scan_token(mark_scan *s, const tok *t) {
  if (t->type == T_OPEN) scan_open(s, t);
  if (t->type == T_CLOSE) scan_close(s, t);
  if (t->type == T_TEXT) scan_text(s, t);
}

// Frees the collected texts; the title goes to the marks.
static void scan_end(mark_scan *s) {
  sb_free(&s->h1);
  sb_free(&s->link);
  sb_free(&s->th);
  s->m->title_n = s->title.n;
  s->m->title = orlac_buf_take(&s->title);
}

// ---- Recognisers -----------------------------------------------------------
// One row per layout, in the order of preference. The first row whose
// `claims` holds names the server (dialect) of the page; that row and the
// rows after it of the same dialect whose `fits` holds (null: always) are
// then read in turn until one meets its layout (its reader sets found). A
// server whose layouts all fail gives ORDLP_E_NOTLISTING. Predicates only
// test marks being set, so one that holds stays true as the scan goes on.
// A row with a `stream` can be read beside the recognition pass itself.
struct recogniser {
  int dialect, variant;
  bool (*claims)(const marks *m);
  bool (*fits)(const marks *m);
  int (*read)(pctx *c, const char *html, size_t len, int *found);
  const row_stream *stream;
};

static bool aspnet_signs(const marks *m) {
  return m->tr_filedir || (m->table_index && m->section_main);
}

// The plain list at a server's root has no "Parent Directory" item, but
// Apache writes every name after a blank.
static bool apache_signs(const marks *m) {
  return m->sort_link || m->apache_alt || m->apache_address ||
         (m->index_h1 && (m->parent_li || m->li_blank));
}

static bool nginx_signs(const marks *m) { return m->index_h1 && m->pre; }

// Whether the page's title, trimmed, begins with pre (ASCII case ignored).
static bool title_begins(const marks *m, const char *pre) {
  if (!m->title) return false;
  const char *s = m->title;
  size_t n = m->title_n;
  trim(&s, &n);
  return ci_prefix(s, n, pre);
}

static bool caddy_signs(const marks *m) { return m->tr_filedir && m->data_order && m->footer; }
static bool rclone_signs(const marks *m) { return m->tr_filedir && m->data_order; }
static bool lighttpd_signs(const marks *m) { return m->lighttpd_table && m->tr; }
static bool http_server_signs(const marks *m) { return m->display_name && m->tr; }
static bool serve_index_signs(const marks *m) { return m->ul_files && m->li_anchor; }
static bool tiles(const marks *m) { return m->view_tiles; }
static bool twisted_signs(const marks *m) {
  return m->th_filename && m->tr && title_begins(m, "directory listing for ");
}
static bool tomcat_signs(const marks *m) {
  return m->tr && title_begins(m, "directory listing for [");
}

// A table without any tr element reads nothing: a page laid out in pre with
// sort links goes straight to its own reader.
static bool table_rows(const marks *m) { return (m->sort_link || m->table_anchor_row) && m->tr; }
static bool pre_element(const marks *m) { return m->pre; }
static bool list_links(const marks *m) { return m->li_anchor; }

// The row readers in the form of the table.
static int read_aspnet(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;
  return parse_aspnet(c, html, len);
}

static int read_apache_pre(pctx *c, const char *html, size_t len, int *found) {
  return parse_pre(c, html, len, 0, found);
}

static int read_apache_list(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;
  return parse_apache_list(c, html, len);
}

// An nginx page is read even when its pre element holds no link.
static int read_nginx(pctx *c, const char *html, size_t len, int *found) {
  int met = 0;
  *found = 1;
  return parse_pre(c, html, len, 1, &met);
}

// The servers of bare link lists, each on the marks its own pages carry.
static bool python_signs(const marks *m) { return m->dirlist_h1 && m->li_anchor; }
static bool h2o_signs(const marks *m) { return m->index_h2 && m->parent_li; }
static bool serve_signs(const marks *m) { return m->files_ul && m->files_title; }
static bool webfs_signs(const marks *m) { return m->listing_h1 && m->pre; }
static bool mini_httpd_signs(const marks *m) { return m->index_h4 && m->pre; }
static bool go_signs(const marks *m) { return m->first_pre; }

static const cell_classes k_lighttpd_cells = {"n", "m", "s"};
static const cell_classes k_http_server_cells = {"display-name", "last-modified", "file-size"};

static int read_lighttpd(pctx *c, const char *html, size_t len, int *found) {
  return parse_cells(c, html, len, &k_lighttpd_cells, found);
}

static int read_http_server(pctx *c, const char *html, size_t len, int *found) {
  return parse_cells(c, html, len, &k_http_server_cells, found);
}

static const recogniser k_recognisers[] = {
    {ORDLP_CADDY, ORDLP_V_TABLE, caddy_signs, nullptr, parse_caddy, nullptr},
    {ORDLP_RCLONE, ORDLP_V_TABLE, rclone_signs, nullptr, parse_caddy, nullptr},
    {ORDLP_ASPNET, ORDLP_V_TABLE, aspnet_signs, nullptr, read_aspnet, &k_aspnet_stream},
    {ORDLP_APACHE, ORDLP_V_TABLE, apache_signs, table_rows, parse_apache_table,
     &k_apache_table_stream},
    {ORDLP_APACHE, ORDLP_V_PRE, apache_signs, pre_element, read_apache_pre, nullptr},
    {ORDLP_APACHE, ORDLP_V_LIST, apache_signs, list_links, read_apache_list, &k_apache_list_stream},
    {ORDLP_NGINX, ORDLP_V_PRE, nginx_signs, nullptr, read_nginx, &k_nginx_pre_stream},
    {ORDLP_LIGHTTPD, ORDLP_V_TABLE, lighttpd_signs, nullptr, read_lighttpd, nullptr},
    {ORDLP_HTTP_SERVER, ORDLP_V_TABLE, http_server_signs, nullptr, read_http_server, nullptr},
    // Tomcat and Twisted name their columns in a header row, as Apache's table
    // does; Python's http.server and h2o write Apache's bullet list, one link
    // per item, folders ending in "/".
    {ORDLP_TOMCAT, ORDLP_V_TABLE, tomcat_signs, nullptr, parse_apache_table,
     &k_apache_table_stream},
    {ORDLP_TWISTED, ORDLP_V_TABLE, twisted_signs, nullptr, parse_apache_table,
     &k_apache_table_stream},
    {ORDLP_SERVE_INDEX, ORDLP_V_TILES, serve_index_signs, tiles, parse_serve_index, nullptr},
    {ORDLP_SERVE_INDEX, ORDLP_V_LIST, serve_index_signs, nullptr, parse_serve_index, nullptr},
    {ORDLP_PYTHON, ORDLP_V_LIST, python_signs, nullptr, read_apache_list, &k_apache_list_stream},
    {ORDLP_H2O, ORDLP_V_LIST, h2o_signs, nullptr, read_apache_list, &k_apache_list_stream},
    {ORDLP_SERVE, ORDLP_V_LIST, serve_signs, nullptr, parse_serve, nullptr},
    {ORDLP_WEBFS, ORDLP_V_PRE, webfs_signs, nullptr, parse_webfs, nullptr},
    {ORDLP_MINI_HTTPD, ORDLP_V_PRE, mini_httpd_signs, nullptr, parse_mini_httpd, nullptr},
    {ORDLP_GO, ORDLP_V_PRE, go_signs, nullptr, parse_go, nullptr},
};
enum { N_RECOGNISERS = sizeof k_recognisers / sizeof k_recognisers[0] };
static_assert(N_RECOGNISERS <= 32, "the guess keeps one bit per recogniser");

static bool fits(const recogniser &r, const marks *m) { return !r.fits || r.fits(m); }

// Whether row i may read the page: its server's signs and its layout hold.
static bool usable(const marks *m, int i) {
  return k_recognisers[i].claims(m) && fits(k_recognisers[i], m);
}

// The row whose reader is tried first for these marks, or -1.
static int first_row(const marks *m) {
  for (int i = 0; i < N_RECOGNISERS; i++)
    if (usable(m, i)) return i;
  return -1;
}

// Whether row r may still be the first one tried once the scan ends: no row
// before it holds already. A row after it of another server and another
// reader that claims the page while r's server does not makes r unlikely
// enough to stop reading beside recognition (the page is read again should r
// win after all).
static bool still_possible(const marks *m, int r) {
  for (int i = 0; i < r; i++)
    if (usable(m, i)) return false;
  const recogniser &g = k_recognisers[r];
  if (g.claims(m)) return true;
  for (int i = r + 1; i < N_RECOGNISERS; i++) {
    const recogniser &k = k_recognisers[i];
    if (k.dialect != g.dialect && k.stream != g.stream && usable(m, i)) return false;
  }
  return true;
}

// A reading that met its layout but whose every row was refused: the page is
// not of that layout after all.
static bool all_refused(const ordlp_listing *l) { return l->count == 0 && l->rejected > 0; }

// Forgets what a reader collected, for the next one to start afresh.
static void reset_reading(pctx *c) {
  pctx_free(c);
  ordlp_free(c->out);
  c->zone_min = c->lim.zone_set ? c->lim.zone_offset_min : 0;
  c->order_default = 0;
}

// Reads the page with the rows that hold, in the table's order, until one
// meets its layout; sets dialect and variant. A row whose every entry was
// refused gives way to the next.
static int dispatch(pctx *c, const marks *m, const char *html, size_t len) {
  for (int i = 0; i < N_RECOGNISERS; i++) {
    if (!usable(m, i)) continue;
    const recogniser &r = k_recognisers[i];
    c->out->dialect = r.dialect;
    int found = 0;
    int rc = r.read(c, html, len, &found);
    if (rc == ORDLP_OK) rc = entries_flush(c);
    if (rc != ORDLP_OK) return rc;
    if (found && !all_refused(c->out)) {
      c->out->variant = r.variant;
      return ORDLP_OK;
    }
    reset_reading(c);
  }
  return ORDLP_E_NOTLISTING;
}

// ---- One pass: recognition with the likely row reader beside it -----------
// While the marks found so far leave a streamed layout possible, the tokens
// also go to its row reader from the first open tag of that layout on (no
// earlier token changes what it reads). When the page is then recognised as
// that layout, its rows are already read; otherwise the guess is dropped and
// the page is read again by the recognisers.
struct guess {
  int row;                                    // the recogniser being read beside recognition, or -1
  int (*rows)(pctx *c, void *st, lexer *lx);  // its reader of rows in one step, or null
  int rc;                                     // its first error; it reads no further then
  int found;                                  // its reader met its layout
  unsigned waits;          // bits of the streamed rows whose opening tag has not come yet
  unsigned by_letter[26];  // [c - 'a']: bits of the streamed rows whose opening tag starts with c
  alignas(max_align_t) unsigned char st[ROW_STREAM_ROOM];  // the reader's state
};

static void guess_start(guess *g) {
  g->row = -1;
  g->rows = nullptr;
  g->rc = 0;
  g->found = 0;
  g->waits = 0;
  memset(g->by_letter, 0, sizeof g->by_letter);
  // Rows that share a reader are guessed as the first of them (scan_guess
  // takes its reading for any of them).
  for (int i = 0; i < N_RECOGNISERS; i++) {
    const row_stream *st = k_recognisers[i].stream;
    bool first = st != nullptr;
    for (int k = 0; k < i && first; k++) first = k_recognisers[k].stream != st;
    if (first) g->waits |= 1u << i;
    if (first) g->by_letter[st->opens[0] - 'a'] |= 1u << i;
  }
}

// Drops everything a guessed reader collected.
static void guess_drop(pctx *c, guess *g) {
  k_recognisers[g->row].stream->stop(g->st);
  pctx_free(c);
  ordlp_free(c->out);
  g->row = -1;
  g->rows = nullptr;
  g->rc = 0;
  g->found = 0;
}

// Whether the tag t is the lower-case tag name o, ignoring case. The
// comparison stops at the first byte that differs, o's end included (a tag
// name holds no NUL byte).
static inline bool opens_tag(const tok *t, const char *o) {
  return ci_eq(t->s, o, t->n) && o[t->n] == 0;
}

// The first of the streamed rows w whose opening tag t is, or -1. A row starts at its
// first such tag or, when it starts late, at the first one met once its
// server claims the page; it waits for no other, chosen or not.
static int opened_row(guess *g, const marks *m, const tok *t, unsigned w) {
  int first = -1;
  for (; w; w &= w - 1) {
    int i = __builtin_ctz(w);
    const recogniser &r = k_recognisers[i];
    const char *o = r.stream->opens;
    if (!opens_tag(t, o)) continue;
    if (r.stream->late && !r.claims(m)) continue;
    g->waits &= ~(1u << i);
    if (first < 0) first = i;
  }
  return first;
}

// The rows still waiting whose opening tag starts with the letter of t.
static inline unsigned may_open(const guess *g, const tok *t) {
  unsigned letter = static_cast<unsigned>(to_lower(static_cast<unsigned char>(t->s[0])) - 'a');
  return letter < 26 ? g->waits & g->by_letter[letter] : 0;
}

// Hands one token (after recognition took it) to the guessed reader. A guess
// starts only at the first opening tag of its layout, when the marks allow
// it; one that they no longer allow is dropped.
static void guess_step(pctx *c, guess *g, marks *m, const tok *t) {
  unsigned w = t->type == T_OPEN && g->waits ? may_open(g, t) : 0;
  int opened = w ? opened_row(g, m, t, w) : -1;
  if (g->row >= 0 && m->changed && !still_possible(m, g->row)) guess_drop(c, g);
  m->changed = 0;
  if (g->row < 0 && opened >= 0 && still_possible(m, opened)) {
    g->row = opened;
    g->rows = k_recognisers[opened].stream->rows;
    k_recognisers[opened].stream->start(g->st);
  }
  if (g->row < 0 || g->rc) return;
  g->rc = k_recognisers[g->row].stream->step(c, g->st, t, &g->found);
}

// Recognition and the guessed row reader over one pass. Returns 1 when the
// guess was the layout of the page (its result in *rc, dialect and variant
// set), else 0 with nothing collected.
static int scan_guess(pctx *c, const char *html, size_t len, marks *m, int *rc) {
  mark_scan s;
  scan_start(&s, m);
  guess g;
  guess_start(&g);
  lexer lx = {html, html + len};
  for (;;) {
    if (g.rows && !g.rc && lx.p < lx.e && *lx.p == '<' && scan_quiet(&s))
      g.rc = g.rows(c, g.st, &lx);
    tok t;
    next_tok(&lx, &t);
    if (t.type != T_EOF) scan_token(&s, &t);
    guess_step(c, &g, m, &t);
    if (t.type == T_EOF) break;
  }
  scan_end(&s);
  int row = g.row;
  if (row < 0) return 0;
  if (!g.rc) g.rc = entries_flush(c);
  // The page's layout may be another server's that is read the same way
  // (the same reader from the same opening tag): its rows are read as well.
  int want = first_row(m);
  if (want < 0 || k_recognisers[want].stream != k_recognisers[row].stream || !(g.found || g.rc) ||
      (!g.rc && all_refused(c->out))) {
    guess_drop(c, &g);
    return 0;
  }
  k_recognisers[row].stream->stop(g.st);
  c->out->dialect = k_recognisers[want].dialect;
  if (g.rc == ORDLP_OK) c->out->variant = k_recognisers[want].variant;
  *rc = g.rc;
  return 1;
}

// ---- The entry point -------------------------------------------------------

// An absolute http or https URL with a host.
static bool http_url(const char *u) {
  uparts p;
  uparse(u, &p);
  if (!p.scheme.has || !p.auth.has || p.auth.n == 0) return false;
  return ci_eqn(p.scheme.s, p.scheme.n, "http") || ci_eqn(p.scheme.s, p.scheme.n, "https");
}

// The caller's limits with defaults for the fields left 0.
static ordlp_limits effective_limits(const ordlp_limits *lim) {
  ordlp_limits l = {16777216, 100000, 8192, 1024, 0, 0, 0};
  if (!lim) return l;
  if (lim->max_bytes) l.max_bytes = lim->max_bytes;
  if (lim->max_rows) l.max_rows = lim->max_rows;
  if (lim->max_href) l.max_href = lim->max_href;
  if (lim->max_name) l.max_name = lim->max_name;
  l.date_hint = lim->date_hint;
  if (lim->zone_set && lim->zone_offset_min > -1440 && lim->zone_offset_min < 1440) {
    l.zone_set = 1;
    l.zone_offset_min = lim->zone_offset_min;
  }
  return l;
}

// The folder path a title "Index of /x/" announces, decoded; null otherwise.
static char *title_path(const marks *m) {
  if (!m->title) return nullptr;
  const char *s = m->title;
  size_t n = m->title_n;
  trim(&s, &n);
  if (!ci_prefix(s, n, "index of ")) return nullptr;
  int bad = 0;
  char *p = ordlp_html_decode(s + 9, n - 9, &bad);
  if (p && bad) {
    free(p);
    p = nullptr;
  }
  return p;
}

// How many entries a page of len bytes likely holds, for sizing the name
// table once: a row of an index page (its link twice, the tags, a size and a
// date) takes some 128 bytes, never more than the row limit. A page of
// shorter rows grows the table from there; one of longer rows gets a table
// larger than growth would give (twice for rows of 256 bytes).
static size_t rows_guess(size_t len, size_t max_rows) {
  size_t n = len / 128;
  return n < max_rows ? n : max_rows;
}

int ordlp_parse(const char *html, size_t len, const char *page_url, const ordlp_limits *lim,
                ordlp_listing *out) {
  if (!out) return ORDLP_E_ARG;
  memset(out, 0, sizeof *out);
  if (!html || !page_url || !http_url(page_url)) return ORDLP_E_ARG;
  pctx c;
  pctx_init(&c, effective_limits(lim), page_url, out);
  c.defer = 1;
  if (len > c.lim.max_bytes) return ORDLP_E_TOOBIG;
  c.rows_guess = rows_guess(len, c.lim.max_rows);
  marks m;
  int rc = ORDLP_OK;
  if (!scan_guess(&c, html, len, &m, &rc)) rc = dispatch(&c, &m, html, len);
  // A page that may have been told apart only by a text memory did not
  // allow to collect is out of memory, not "no listing".
  if (rc == ORDLP_E_NOTLISTING && m.oom) rc = ORDLP_E_OOM;
  if (rc == ORDLP_OK) {
    resolve_dates(&c);
    out->index_path = title_path(&m);
  }
  free(m.title);
  pctx_free(&c);
  if (rc != ORDLP_OK) {
    int dialect = rc == ORDLP_E_NOTLISTING ? ORDLP_UNKNOWN : out->dialect;
    ordlp_free(out);
    out->dialect = dialect;
  }
  return rc;
}
