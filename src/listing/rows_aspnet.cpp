// SPDX-License-Identifier: MIT
// Row reader of ASP.NET's DirectoryBrowser table: rows of class file or
// directory, whose name is the link text of the name cell.
#include "listing/parse_internal.h"

// The row being read: its name, length and modified texts, and where the
// reader stands in it.
struct aspnet_row {
  run_text name, len, mod;
  int open;    // a file or directory row is being read
  int is_dir;  // the row is a folder
  int kind;    // C_* kind of the current cell
  int in_a;    // inside the name cell's link
  int over;    // the name text was cut at its cap
};

// The class words of a row: a file, a folder.
static const word_lit k_row_words[] = {lit("file"), lit("directory")};

// The class words of a cell, in the order they are told apart: C_NAME,
// C_LENGTH, C_MODIFIED.
static const word_lit k_cell_words[] = {lit("name"), lit("length"), lit("modified")};

// The words of k_row_words or k_cell_words (n of them) that the class of t holds.
static unsigned class_bits(const tok *t, const word_lit *w, int n) {
  const char *v;
  size_t vn;
  return attr_lit(t, "class", &v, &vn) ? words_in(v, vn, w, n) : 0;
}

// An open tr: a row when its class names a file or a directory.
static void aspnet_row_start(aspnet_row *r, const tok *t) {
  unsigned b = class_bits(t, k_row_words, 2);
  r->open = b != 0;
  if (!r->open) return;
  r->is_dir = b == 2;
  rt_clear(&r->name);
  rt_clear(&r->len);
  rt_clear(&r->mod);
  r->kind = C_NONE;
  r->in_a = 0;
  r->over = 0;
}

// The C_* kind of a td by its class.
static int cell_kind(const tok *t) {
  unsigned b = class_bits(t, k_cell_words, 3);
  return b ? C_NAME + __builtin_ctz(b) : C_NONE;
}

// The link text cap of a name: ten bytes of markup per name byte, and some.
static size_t aspnet_name_cap(const pctx *c) {
  size_t m = c->lim.max_name;
  return m > (SIZE_MAX - 16) / 10 ? SIZE_MAX : m * 10 + 16;
}

// One token inside a row: cells, the name cell's link and the cells' texts.
static int aspnet_row_token(pctx *c, aspnet_row *r, const tok *t) {
  const char *v;
  size_t vn;
  int rc = 0, cut = 0;
  if (t->type == T_OPEN && tag_lit(t, "td")) {
    r->kind = cell_kind(t);
    r->in_a = 0;
  } else if (t->type == T_CLOSE && tag_lit(t, "td")) {
    r->kind = C_NONE;
  } else if (href_of(t, &v, &vn)) {
    r->in_a = r->kind == C_NAME;
  } else if (t->type == T_CLOSE && tag_lit(t, "a")) {
    r->in_a = 0;
  } else if (t->type == T_TEXT) {
    if (r->kind == C_NAME && r->in_a)
      rc = rt_add(&r->name, t->s, t->n, aspnet_name_cap(c), &r->over);
    else if (r->kind == C_LENGTH)
      rc = rt_add(&r->len, t->s, t->n, 4096, &cut);
    else if (r->kind == C_MODIFIED)
      rc = rt_add(&r->mod, t->s, t->n, 4096, &cut);
  }
  return rc ? ORDLP_E_OOM : 0;
}

// The decoded entry name of a row, or null when it has none (cut, malformed,
// holding a NUL byte). -1 when memory ran out.
static int aspnet_row_name(const aspnet_row *r, char **out) {
  *out = nullptr;
  const char *s = rt_text(&r->name);
  if (r->over || memchr(s, 0, r->name.n)) return 0;
  int bad = 0;
  char *d = ordlp_html_decode(s, r->name.n, &bad);
  if (!d) return -1;
  if (bad) {
    free(d);
    return 0;
  }
  size_t n = strlen(d);
  if (r->is_dir && n && d[n - 1] == '/') d[n - 1] = 0;
  *out = d;
  return 0;
}

// The end of a row: its entry (add_entry counts a row without a name).
static int aspnet_row_end(pctx *c, aspnet_row *r) {
  r->open = 0;
  char *name;
  if (aspnet_row_name(r, &name) != 0) return ORDLP_E_OOM;
  int64_t size = -1;
  if (!r->is_dir && size_of(rt_text(&r->len), r->len.n, &size) != 0)
    return drop(name, nullptr, ORDLP_E_OOM);
  return add_entry_dated(c, name, r->is_dir, size, r->mod.n ? r->mod.s : nullptr, r->mod.n);
}

// Whether a token leaves the reader as it is: a text run outside a row, or
// in a row outside the texts it keeps (most of them: the blanks between
// cells and rows).
static inline bool aspnet_idle(const aspnet_row *r, const tok *t) {
  if (t->type != T_TEXT) return false;
  if (!r->open) return true;
  return r->kind == C_NONE || (r->kind == C_NAME && !r->in_a);
}

// One token of the page, the end included.
static int aspnet_step(pctx *c, aspnet_row *r, const tok *t) {
  int rc = 0;
  if (r->open && table_row_ends(t)) rc = aspnet_row_end(c, r);
  if (rc || t->type == T_EOF) return rc;
  if (r->open) return aspnet_row_token(c, r, t);
  if (t->type == T_OPEN && tag_lit(t, "tr")) aspnet_row_start(r, t);
  return 0;
}

static void aspnet_free(aspnet_row *r) {
  rt_free(&r->name);
  rt_free(&r->len);
  rt_free(&r->mod);
}

int parse_aspnet(pctx *c, const char *html, size_t len) {
  lexer lx = {html, html + len};
  aspnet_row r;
  memset(&r, 0, sizeof r);
  int rc = 0;
  for (;;) {
    tok t;
    next_tok(&lx, &t);
    rc = aspnet_idle(&r, &t) ? 0 : aspnet_step(c, &r, &t);
    if (rc || t.type == T_EOF) break;
  }
  aspnet_free(&r);
  return rc;
}

// ---- The reader token by token --------------------------------------------
// Tokens before the first tr of class file or directory change nothing the
// reader keeps; that tr is also the first that lets the page be a
// DirectoryBrowser page, so the reader starts at the first tr met once the
// page may be one.

static_assert(sizeof(aspnet_row) <= ROW_STREAM_ROOM, "aspnet_row must fit a row stream's room");

static void aspnet_stream_start(void *st) { memset(st, 0, sizeof(aspnet_row)); }

// The table is read whatever the page holds: it is always found.
static int aspnet_stream_step(pctx *c, void *st, const tok *t, int *found) {
  *found = 1;
  aspnet_row *r = static_cast<aspnet_row *>(st);
  return aspnet_idle(r, t) ? 0 : aspnet_step(c, r, t);
}

static void aspnet_stream_stop(void *st) { aspnet_free(static_cast<aspnet_row *>(st)); }

const row_stream k_aspnet_stream = {
    "tr", aspnet_stream_start, aspnet_stream_step, aspnet_stream_stop, 1, nullptr};
