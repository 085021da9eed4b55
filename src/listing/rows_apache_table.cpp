// SPDX-License-Identifier: MIT
// Row reader of Apache's HTML table: columns named by the header's sort
// links or texts, else the cells after the link's cell.
#include "listing/parse_internal.h"

void trow_reset(trow *r) {
  for (run_text &b : r->text) rt_clear(&b);
  r->href = span{nullptr, 0, 0};
  r->ncell = 0;
  r->href_cell = -1;
  r->hover = 0;
}

void trow_free(trow *r) {
  for (run_text &b : r->text) rt_free(&b);
  r->href = span{nullptr, 0, 0};
  r->ncell = 0;
  r->href_cell = -1;
  r->hover = 0;
}

char col_letter(const char *s, size_t n) {
  trim(&s, &n);
  if (ci_eqn(s, n, "name") || ci_eqn(s, n, "filename")) return 'N';
  if (ci_eqn(s, n, "last modified")) return 'M';
  if (ci_eqn(s, n, "size")) return 'S';
  return 0;
}

// Table state over the whole page, and the row being read.
struct table_state {
  trow r;
  int in_row;               // a row is being read
  int is_th;                // the row has a th cell
  int cur;                  // the current cell, -1 outside one (or beyond the 16th)
  int col_n, col_m, col_s;  // cells of the Name, Last modified and Size columns, or -1
  int header;               // the Name column is known
  int *found;
};

// Assigns a cell to the column a letter names; the Name column makes a header.
static void table_set_column(table_state *s, char letter, int cell) {
  if (letter == 'N') {
    s->col_n = cell;
    if (!s->header) s->header = *s->found = 1;
  } else if (letter == 'M') {
    s->col_m = cell;
  } else if (letter == 'S') {
    s->col_s = cell;
  }
}

// An open tr: a new, empty row.
static void table_row_start(table_state *s) {
  trow_reset(&s->r);
  s->in_row = 1;
  s->is_th = 0;
  s->cur = -1;
}

// A link in the Name column to the target of the row's first link, which
// came in an earlier cell: that one was the entry's icon, and the row's
// columns are those of the name.
static bool icon_link(const table_state *s, const char *v, size_t vn) {
  const trow *r = &s->r;
  if (!s->header || s->cur != s->col_n || r->href_cell == s->col_n || r->hover) return false;
  return vn == r->href.n && memcmp(v, r->href.s ? r->href.s : "", vn) == 0;
}

// One token inside a row: cells, the row's first link or sort links, texts.
static int table_token(pctx *c, table_state *s, const tok *t) {
  const char *v;
  size_t vn;
  trow *r = &s->r;
  int cut = 0;
  if ((t->type == T_OPEN || t->type == T_CLOSE) && (tag_lit(t, "td") || tag_lit(t, "th"))) {
    s->cur = -1;
    if (t->type == T_CLOSE) return 0;
    if (tag_lit(t, "th")) s->is_th = 1;
    if (r->ncell < 16) s->cur = r->ncell;
    if (r->ncell < INT32_MAX) r->ncell++;
  } else if (s->cur >= 0 && href_of(t, &v, &vn)) {
    if (s->is_th) {
      char l = sort_letter(v, vn);
      if (l) table_set_column(s, l, s->cur);
    } else if (r->href_cell < 0 || icon_link(s, v, vn)) {
      size_t keep = href_keep(c);
      r->href_cell = s->cur;
      r->hover = vn > keep;
      r->href = span{v, r->hover ? keep : vn, 1};
    }
  } else if (s->cur >= 0 && t->type == T_TEXT) {
    if (rt_add(&r->text[s->cur], t->s, t->n, 4096, &cut) != 0) return ORDLP_E_OOM;
  }
  return 0;
}

// The text of cell i when the row has it, else null (with *n 0).
static const char *table_cell(const trow *r, int i, size_t *n) {
  *n = 0;
  if (i < 0 || i >= r->ncell || i >= 16) return nullptr;
  *n = r->text[i].n;
  return rt_text(&r->text[i]);
}

// A row of td cells with a link: its entry, with the size and date columns
// the header names or, without one, the cells after the link's.
static int table_data_row(pctx *c, table_state *s) {
  trow *r = &s->r;
  if (r->hover) return refuse(c, nullptr, nullptr);
  *s->found = 1;
  int dc = -1, sc = -1;
  if (!s->header) {
    dc = r->href_cell + 1;
    sc = r->href_cell + 2;
  } else if (r->href_cell == s->col_n) {
    dc = s->col_m;
    sc = s->col_s;
  }
  size_t dn, sn;
  const char *d = table_cell(r, dc, &dn), *sz = table_cell(r, sc, &sn);
  return add_href(c, r->href.s ? r->href.s : "", r->href.n, sz, sn, d, dn);
}

// The end of a row: a header row names the columns, a data row is an entry.
static int table_row_end(pctx *c, table_state *s) {
  s->in_row = 0;
  trow *r = &s->r;
  if (s->is_th && !s->header) {
    for (int i = 0; i < r->ncell && i < 16; i++) {
      char l = col_letter(rt_text(&r->text[i]), r->text[i].n);
      if (l) table_set_column(s, l, i);
    }
    return 0;
  }
  if (!s->is_th && r->href_cell >= 0) return table_data_row(c, s);
  return 0;
}

// Whether a token ends the row being read.
static bool trow_ends(const tok *t) {
  if (t->type == T_EOF) return true;
  if (t->type == T_OPEN) return tag_lit(t, "tr");
  return t->type == T_CLOSE && (tag_lit(t, "tr") || tag_lit(t, "table"));
}

// One token of the page, the end included.
static int table_step(pctx *c, table_state *s, const tok *t) {
  int rc = 0;
  if (s->in_row && trow_ends(t)) rc = table_row_end(c, s);
  if (rc || t->type == T_EOF) return rc;
  if (s->in_row) return table_token(c, s, t);
  if (t->type == T_OPEN && tag_lit(t, "tr")) table_row_start(s);
  return 0;
}

static void table_start(table_state *s, int *found) {
  memset(s, 0, sizeof *s);
  s->col_n = s->col_m = s->col_s = -1;
  s->r.href_cell = -1;
  s->found = found;
}

int parse_apache_table(pctx *c, const char *html, size_t len, int *found) {
  *found = 0;
  table_state s;
  table_start(&s, found);
  lexer lx = {html, html + len};
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    rc = table_step(c, &s, &t);
    if (rc || t.type == T_EOF) break;
  }
  trow_free(&s.r);
  return rc;
}

// ---- The reader token by token --------------------------------------------
// The state keeps where the reader's found flag goes: the guess's own, which
// it passes with every token.

static_assert(sizeof(table_state) <= ROW_STREAM_ROOM, "table_state must fit a row stream's room");

static void table_stream_start(void *st) { table_start(static_cast<table_state *>(st), nullptr); }

static int table_stream_step(pctx *c, void *st, const tok *t, int *found) {
  table_state *s = static_cast<table_state *>(st);
  s->found = found;
  return table_step(c, s, t);
}

static void table_stream_stop(void *st) { trow_free(&static_cast<table_state *>(st)->r); }

const row_stream k_apache_table_stream = {
    "tr", table_stream_start, table_stream_step, table_stream_stop, 0, nullptr};
