// SPDX-License-Identifier: MIT
// Internals of the HTML directory-listing parser, shared by its sources and
// by its tests, fuzzers and benchmarks; the rest of the library sees only
// listing_parse.h. Helpers that run for every byte or token of a page are
// static inline here, so that no call crosses between the parser's files on
// those paths.
#ifndef LISTING_PARSE_INTERNAL_H
#define LISTING_PARSE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing_parse.h"
#include "text/name_table.h"
#include "text/text_buf.h"
#include "text/text_rules.h"

// ---------------------------------------------------------------------------
// Character classes, in the parser's words for the shared text rules
// (ASCII-only, locale-free).
static inline bool is_digit(unsigned char c) { return text_is_digit(c); }
static inline bool is_alpha(unsigned char c) { return text_is_alpha(c); }
static inline bool is_alnum(unsigned char c) { return text_is_alnum(c); }
// HTML white space: space, tab, line feed, form feed, carriage return.
static inline bool is_space(unsigned char c) { return text_is_html_space(c); }
static inline unsigned char to_lower(unsigned char c) { return text_lower(c); }
// Compares n bytes ignoring ASCII case.
static inline bool ci_eq(const char *a, const char *b, size_t n) { return text_ci_eq(a, b, n); }

// ---------------------------------------------------------------------------
// The parser's text buffer: the shared orlac_buf, whose first block is 64
// bytes here (cell texts are short).
typedef orlac_buf sbuf;
enum { SBUF_FIRST = 64 };

// Appends n bytes and keeps the text terminated; -1 leaves the buffer as it was.
static inline int sb_add(sbuf *b, const char *s, size_t n) {
  return orlac_buf_add_from(b, s, n, SBUF_FIRST);
}

static inline int sb_addc(sbuf *b, char c) { return sb_add(b, &c, 1); }

// Appends as many bytes of s/n as keep b within lim bytes; sets *over when
// some had to be dropped. 0, or -1 when memory ran out.
static inline int sb_add_lim(sbuf *b, const char *s, size_t n, size_t lim, int *over) {
  return orlac_buf_add_lim(b, s, n, lim, over, SBUF_FIRST);
}

// Empties a buffer but keeps its block for the next text.
static inline void sb_clear(sbuf *b) { orlac_buf_clear(b); }

static inline void sb_free(sbuf *b) { orlac_buf_free(b); }

// ---------------------------------------------------------------------------
// Text rules and decoding (text.cpp; the rules themselves are text/).
// An acceptable entry name: not empty, not "." or "..", no control byte, "/"
// or DEL, and well-formed UTF-8. Length limits are the caller's.
static inline int name_ok(const char *s, size_t n) { return text_name_ok(s, n); }
// True when the cell text s/n holds neither a NUL byte nor a character
// reference, so that it reads as it stands. Cells are short: one sweep for
// both beats two searches.
static inline bool as_written(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (s[i] == '&' || s[i] == 0) return false;
  return true;
}
// Percent-decodes n bytes into a new text; its length (which may count bytes
// of value 0) goes to *outn when given. Null when memory ran out.
char *pct_decode_n(const char *s, size_t n, size_t *outn);

// ---------------------------------------------------------------------------
// URL split, resolution and child names (url.cpp).
// A piece of a text, not copied. `has` is 1 when the component is present
// (possibly empty), 0 when absent.
struct span {
  const char *s;
  size_t n;
  int has;
};

// A URL split into its five components; `path` is always present.
struct uparts {
  span scheme;
  span auth;
  span path;
  span query;
  span frag;
};

// Splits u into scheme, authority, path, query and fragment (spans into u).
void uparse(const char *u, uparts *p);

// What child_name_n found out about a link.
enum child_kind {
  CHILD_NOT = 0,       // not a direct child of the folder
  CHILD_YES = 1,       // a direct child: *name is set
  CHILD_REFUSED = -1,  // a direct child whose decoded name breaks the name rules
  CHILD_OOM = -2       // memory ran out while decoding the name
};
// ordlp_child_name for non-null arguments, telling a refused name from a
// failed allocation, and giving the name's length in *name_n.
int child_name_n(const char *dir_url, const char *url, char **name, size_t *name_n, int *is_dir);

// ---------------------------------------------------------------------------
// HTML tokenizer and attributes (tokenizer.cpp).
// Token kinds produced by next_tok.
enum { T_EOF = 0, T_TEXT = 1, T_OPEN = 2, T_CLOSE = 3 };

// Read position over one page: p is the next byte, e one past the last. The
// page text belongs to the caller and must stay unchanged while tokens are used.
struct lexer {
  const char *p;
  const char *e;
};

// One token, a set of spans into the page. For T_TEXT, s/n is the raw text run;
// for T_OPEN and T_CLOSE, s/n is the tag name as written and a/an the attribute
// area (from the end of the name up to the closing '>', or to the page's end).
struct tok {
  int type;
  const char *s;
  size_t n;
  const char *a;
  size_t an;
};

// True when a/an equals the NUL-terminated b, ignoring ASCII case.
bool ci_eqn(const char *a, size_t an, const char *b);
// True when a/an starts with the NUL-terminated b, ignoring ASCII case.
bool ci_prefix(const char *a, size_t an, const char *b);
// First position after a case-insensitive match of pat lying wholly in [p, e);
// e when there is none.
const char *skip_past(const char *p, const char *e, const char *pat);
// A byte that may continue a tag name after its first letter.
static inline bool name_char(unsigned char c) { return is_alnum(c) || c == ':' || c == '-'; }

#if defined(__SSE2__)
// The bytes of the 16 at p that equal c, one bit each (bit 0 for p[0]).
static inline unsigned bytes_eq16(const char *p, char c) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// Position of the next byte c in [p, e), or e. Most runs of a page are
// short: their first 32 bytes are looked at in place, the rest by memchr.
static inline const char *find_byte(const char *p, const char *e, char c) {
#if defined(__SSE2__)
  for (int k = 0; k < 2 && e - p >= 16; k++, p += 16) {
    unsigned m = bytes_eq16(p, c);
    if (m) return p + __builtin_ctz(m);
  }
#endif
  if (p >= e) return e;
  const void *hit = memchr(p, c, static_cast<size_t>(e - p));
  return hit ? static_cast<const char *>(hit) : e;
}

#if defined(__SSE2__)
// tag_end over the 16 bytes at p, *quote being the quote open at p (0 for
// none, updated): the position of the '>' that ends the tag, or null.
static inline const char *tag_end16(const char *p, char *quote) {
  unsigned gt = bytes_eq16(p, '>'), dq = bytes_eq16(p, '"'), sq = bytes_eq16(p, '\'');
  unsigned left = 0xFFFFu;  // the bytes not yet passed
  for (;;) {
    char q = *quote;
    unsigned m = (q ? (q == '"' ? dq : sq) : gt | dq | sq) & left;
    if (!m) return nullptr;
    int i = __builtin_ctz(m);
    if (!q && (gt >> i & 1)) return p + i;
    *quote = q ? 0 : p[i];
    left &= ~((2u << i) - 1);
  }
}
#endif

// The first '>' at or after p that lies outside a quoted run, or e.
static inline const char *tag_end(const char *p, const char *e) {
#if defined(__SSE2__)
  char quote = 0;
  // Looked at 16 bytes at a time, the quotes opened and closed in place.
  for (; e - p >= 16; p += 16) {
    const char *gt = tag_end16(p, &quote);
    if (gt) return gt;
  }
  if (quote) {
    p = find_byte(p, e, quote);
    if (p == e) return e;
    p++;
  }
#endif
  while (p < e) {
    char c = *p;
    if (c == '>') return p;
    if (c == '"' || c == '\'') {
      p = find_byte(p + 1, e, c);
      if (p == e) return e;
    }
    p++;
  }
  return e;
}

// Skips comments, declarations and processing instructions at lx->p. Leaves
// lx->p on a text byte, on a '<' that may start a tag, or at the end.
static inline void skip_markup(lexer *lx) {
  while (lx->p < lx->e && *lx->p == '<') {
    size_t left = static_cast<size_t>(lx->e - lx->p);
    if (left >= 4 && memcmp(lx->p, "<!--", 4) == 0) {
      lx->p = skip_past(lx->p + 4, lx->e, "-->");
    } else if (left >= 2 && (lx->p[1] == '!' || lx->p[1] == '?')) {
      const char *gt = find_byte(lx->p + 2, lx->e, '>');
      lx->p = gt < lx->e ? gt + 1 : lx->e;
    } else {
      return;
    }
  }
}

// After the open tag of a script or style element, moves past its content and
// end tag, which produce no tokens.
static inline void skip_raw_text(lexer *lx, const tok *t) {
  const char *end_pat;
  if (t->n == 6 && ci_eq(t->s, "script", 6))
    end_pat = "</script";
  else if (t->n == 5 && ci_eq(t->s, "style", 5))
    end_pat = "</style";
  else
    return;
  lx->p = skip_past(lx->p, lx->e, end_pat);
  const char *gt = find_byte(lx->p, lx->e, '>');
  lx->p = gt < lx->e ? gt + 1 : lx->e;
}

// Reads the tag starting at the '<' under lx->p, or the '<' alone as text.
static inline void read_tag(lexer *lx, tok *t) {
  const char *lt = lx->p;
  const char *e = lx->e;
  bool closing = e - lt >= 2 && lt[1] == '/';
  const char *name = lt + (closing ? 2 : 1);
  if (name >= e || !is_alpha(static_cast<unsigned char>(*name))) {
    t->type = T_TEXT;
    t->s = lt;
    t->n = 1;
    lx->p = lt + 1;
    return;
  }
  const char *q = name + 1;
  while (q < e && name_char(static_cast<unsigned char>(*q))) q++;
  const char *end = tag_end(q, e);
  t->type = closing ? T_CLOSE : T_OPEN;
  t->s = name;
  t->n = static_cast<size_t>(q - name);
  t->a = q;
  t->an = static_cast<size_t>(end - q);
  lx->p = end < e ? end + 1 : e;
  if (!closing) skip_raw_text(lx, t);
}

// Fills the next token and advances the lexer; T_EOF at the end, repeatedly.
// Never allocates, never fails, never reads outside [p, e). Inline: every
// pass of the parser pulls its tokens through it.
static inline void next_tok(lexer *lx, tok *t) {
  *t = tok{};
  skip_markup(lx);
  if (lx->p >= lx->e) {
    lx->p = lx->e;
    return;
  }
  if (*lx->p != '<') {
    const char *lt = find_byte(lx->p, lx->e, '<');
    t->type = T_TEXT;
    t->s = lx->p;
    t->n = static_cast<size_t>(lt - lx->p);
    lx->p = lt;
    return;
  }
  read_tag(lx, t);
}

// True when the token's name span equals name, ignoring case (type not checked).
bool tag_is(const tok *t, const char *name);
// Finds the first attribute called name; stores its raw value span and
// returns 1, else returns 0 (v/vn untouched).
int get_attr(const tok *t, const char *name, const char **v, size_t *vn);
// 1 when the attribute name exists and its raw value equals val (ASCII case-insensitive).
int attr_eq(const tok *t, const char *name, const char *val);
// 1 when the attribute value v/vn holds the whitespace-separated word w
// (ASCII case-insensitive).
int word_in(const char *v, size_t vn, const char *w);
// 1 when the class attribute holds the whitespace-separated word w.
int has_class(const tok *t, const char *w);

// tag_is for a literal name in lower case: the length is known, so most
// names are told apart by it alone, and most others by their first letter.
template <size_t N>
static inline bool tag_lit(const tok *t, const char (&name)[N]) {
  return t->n == N - 1 && to_lower(static_cast<unsigned char>(t->s[0])) == name[0] &&
         (memcmp(t->s + 1, name + 1, N - 2) == 0 || ci_eq(t->s + 1, name + 1, N - 2));
}

// Whether a token ends the table row being read: the page's end, the next
// row, or the close of the row, its table or its body.
static inline bool table_row_ends(const tok *t) {
  if (t->type == T_EOF) return true;
  if (t->type == T_OPEN) return tag_lit(t, "tr");
  return t->type == T_CLOSE && (tag_lit(t, "tr") || tag_lit(t, "table") || tag_lit(t, "tbody"));
}

// ---------------------------------------------------------------------------
// Size and date parsing (dates.cpp).
// Narrows *s/*n in place, dropping ASCII spaces and U+00A0, U+202F, U+2009 at both ends.
void trim(const char **s, size_t *n);

// The shape of one date text: its numbers, month name, day half and offset.
struct dshape {
  int64_t v[8];  // values of the numbers, in order of appearance
  int nd[8];     // digit count of each number
  int nn;        // how many numbers were found
  int mon;       // 1..12 when a month name was found, else 0
  int ampm;      // 0 none, 1 morning, 2 afternoon
  int has_off;   // a zone or numeric offset was found
  int off_min;   // offset in minutes east of UTC
  char sep;      // '-', '.' or '/' after the first number, else 0
  int ok;        // the whole text was consumed without a rejection
};

// Scans a date text into d (always fully written).
void date_shape(const char *str, size_t n, dshape *d);
// date_shape for a date a page shows: also admits a leading weekday name and
// a zone name right after a numeric offset.
void page_date_shape(const char *str, size_t n, dshape *d);
// Milliseconds since the epoch of a scanned shape under order, or -1.
int64_t date_from_shape(const dshape *d, int order);
// date_from_shape for a date shown in the zone zone_min minutes east of UTC
// unless the text states its own.
int64_t date_in_zone(const dshape *d, int order, int zone_min);
// True for a numeric date ending in the year: no month name, at least three
// numbers, the first two of at most 2 digits, the third of exactly 4.
bool year_last(const dshape *d);
// Days in month m (1..12) of year y, Gregorian ("days in month").
int dim(int64_t y, int m);
// Days from 1970-01-01 to y-m-d, proleptic Gregorian.
int64_t days_from_civil(int64_t y, int m, int d);

struct pctx;
// The time of a date shown without its year ("Nov 03 07:08": a month name
// and the day, hour and minute, in that order, in UTC) as `ls -l` chose to
// show it relative to now_ms, the time of the listing: the year that puts it
// least far from now_ms, and not more than six months before it. -1 when the
// shape is not of that form.
int64_t yearless_date(const dshape *d, int64_t now_ms);
// Decides the page's date order from the kept date texts and the caller's hint,
// then sets every entry's mtime_ms from its date text.
void resolve_dates(pctx *c);
// No time under the other order: the entry's time does not wait on the page's.
constexpr int64_t k_no_mdy = INT64_MIN;
// The day of the fixed-layout date read last: the text before its time (the
// eight bytes at its start and the eight before its time, with the text's
// length; n 0 for none) and its day number (-1: no such day). The rows of a
// page tend to share their days, so most dates are read from their time on.
struct day_memo {
  uint64_t head[2];
  size_t n;
  int64_t days;
};
// early_date for a date in one of the two layouts that nearly every index
// page writes ("02-Jan-2024 10:30", "2024-01-02 10:30"): such a date reads
// the same under every order and holds neither a NUL byte nor a character
// reference. False, with nothing set, for any other text. memo, when given,
// keeps the day read last.
bool fixed_date(const char *s, size_t n, int zone_min, int64_t *mtime, unsigned *ev,
                day_memo *memo);
// early_date for a text that fixed_date did not read, with *mdy already
// k_no_mdy; false, with nothing more set, when it needs decoding first.
bool shaped_date(const char *s, size_t n, int zone_min, int64_t *mtime, int64_t *mdy, unsigned *ev);
// Reads the date text s/n of an entry being stored: its time goes to *mtime
// and its evidence for the page's order to *ev (bits that pctx::date_ev
// gathers). A date whose time waits on the page's order gives its day-first
// time in *mtime and its month-first time in *mdy; *mdy is k_no_mdy otherwise.
// A date without a zone of its own is read in the zone zone_min. memo, when
// given, keeps the day of the fixed-layout date read last (see fixed_date).
// False for a text that needs decoding first (see as_written).
// Inline: the fixed-layout dates of nearly every row cost no extra call.
static inline bool early_date(const char *s, size_t n, int zone_min, int64_t *mtime, int64_t *mdy,
                              unsigned *ev, day_memo *memo) {
  *mdy = k_no_mdy;
  return fixed_date(s, n, zone_min, mtime, ev, memo) || shaped_date(s, n, zone_min, mtime, mdy, ev);
}

// ---------------------------------------------------------------------------
// Entry store (entries.cpp).
// An entry whose names passed the name rules, waiting for its turn in the
// name table (owns its date text; its name is a text of the listing's pool).
struct held_entry {
  char *name;
  size_t nn;
  uint32_t tag;
  int is_dir;
  int64_t size, mtime;
  int64_t mdy;  // the month-first time of a date waiting on the page's order, else k_no_mdy
  char *date;
  unsigned ev;
};

// How many entries wait for their slot of the name table at most.
constexpr unsigned k_held = 8;

// What the row parsers fill during one ordlp_parse call.
struct pctx {
  ordlp_limits lim;      // effective limits, defaults applied
  const char *page_url;  // links resolve against it
  ordlp_listing *out;
  char **dates;       // decoded date text per entry (or null), parallel to entries;
                      // null while no entry needs it or mdy
  int64_t *mdy;       // per entry: its month-first time when its time waits on the
                      // page's order (entries[].mtime_ms then holds the day-first
                      // one), else k_no_mdy; made with dates
  name_table hash;    // the entries' names, to refuse a name met before
  size_t rows_guess;  // names the table is sized for at the first entry (0: grown as they come)
  int plain;          // 1 when page_url's path has no dot segments: a link that is
                      // one plain segment is then a child without being resolved
  int eager;          // 1: a date text that needs no decoding is read as its entry
                      // is stored, and kept only when its order waits on the page
  const char *path;   // the path of page_url when it ends in "/" (a span of it), else null
  size_t path_n;
  unsigned date_ev;   // evidence of the dates read so far (bits of resolve_dates)
  int zone_min;       // minutes east of UTC of the times the page shows without a zone;
                      // a reader whose server always writes UTC sets it 0
  int order_default;  // ORDLP_DATE_DMY or MDY when the page's server always writes
                      // that order; used when neither the dates nor the hint decide
  // 1: entries are held back, up to k_held of them, until as many more have
  // come (or entries_flush), so that the slot of each in the name table is
  // fetched while the next rows are read; a duplicate, an error or the row
  // limit then shows k_held entries late.
  int defer;
  unsigned held_n;   // entries held, in held[] from held_at on (in a ring)
  unsigned held_at;  // the oldest of them
  held_entry held[k_held];
  day_memo day;  // the day of the fixed-layout date read last
};

// Turns one link (raw href) with the raw texts of its size and date columns
// (either may be null) into an entry. 0, or a negative ORDLP_* code.
int add_href(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
             const char *date_txt, size_t dn);
// add_href for a page that marks folders itself: dir 1 a folder, 0 a file,
// -1 as the link says (a trailing "/").
int add_href_dir(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
                 const char *date_txt, size_t dn, int dir);
// Adds an entry, taking ownership of the malloc'd name and date in every case.
// 0 (also when the entry was refused and counted), or a negative ORDLP_* code.
int add_entry(pctx *c, char *name, int is_dir, int64_t size, char *date);
// add_entry with the raw date cell text s/n (null when absent), read at once
// when it needs no decoding; takes the name in every case.
int add_entry_dated(pctx *c, char *name, int is_dir, int64_t size, const char *s, size_t n);
// Stores the entry held back, if any. 0, or a negative ORDLP_* code.
int entries_flush(pctx *c);
// Decodes a cell text: *out is the new text, or null when the cell is absent
// or holds a NUL byte (unreadable). -1 when memory ran out.
int cell_text(const char *s, size_t n, char **out);
// Byte count of a raw size cell into *size, -1 when absent or unreadable.
// Returns -1 when memory ran out, else 0.
int size_of(const char *s, size_t n, int64_t *size);
// Starts a parse context for the page at page_url with effective limits lim.
void pctx_init(pctx *c, const ordlp_limits &lim, const char *page_url, ordlp_listing *out);
// Frees every date text kept, the date of the entry held back and the name
// table, what a parse context owns, and leaves them empty.
void pctx_free(pctx *c);

// Frees the texts an entry would have owned and returns rc.
static inline int drop(char *name, char *date, int rc) {
  free(name);
  free(date);
  return rc;
}

// Counts a refused row and releases its texts.
static inline int refuse(pctx *c, char *name, char *date) {
  c->out->rejected++;
  return drop(name, date, 0);
}

// ---------------------------------------------------------------------------
// Row readers, one file per server family (rows_*.cpp).
// Cell kinds of a DirectoryBrowser row.
enum { C_NONE = 0, C_NAME = 1, C_LENGTH = 2, C_MODIFIED = 3 };

// A cell's text gathered from its text runs: while it is one run it stays
// where the page holds it; a second run copies it into buf. The page must
// stay unchanged while the text is used.
struct run_text {
  const char *s;  // the text (null when empty): in the page or in buf
  size_t n;
  sbuf buf;
};

// Empties the text and keeps the buffer's block.
static inline void rt_clear(run_text *r) {
  r->s = nullptr;
  r->n = 0;
}

static inline void rt_free(run_text *r) {
  rt_clear(r);
  sb_free(&r->buf);
}

// The text, "" when empty.
static inline const char *rt_text(const run_text *r) { return r->s ? r->s : ""; }

// Appends the run s/n as sb_add_lim does: the text keeps within lim bytes and
// *over is set when some had to be dropped. 0, or -1 when memory ran out.
static inline int rt_add(run_text *r, const char *s, size_t n, size_t lim, int *over) {
  if (!r->s) {
    r->s = s;
    r->n = n;
    if (n > lim) {
      r->n = lim;
      *over = 1;
    }
    return 0;
  }
  if (r->s != r->buf.p) {
    sb_clear(&r->buf);
    if (sb_add(&r->buf, r->s, r->n) != 0) return -1;
  }
  if (sb_add_lim(&r->buf, s, n, lim, over) != 0) return -1;
  r->s = r->buf.p;
  r->n = r->buf.n;
  return 0;
}

// One row of an Apache HTML table.
struct trow {
  run_text text[16];  // text of the first 16 cells, at most 4096 bytes each
  int ncell;          // cells the row opened (may exceed 16)
  span href;      // raw target of the row's first link (in the page), at most max_href + 1 bytes
  int href_cell;  // cell holding that link, -1 when none
  int hover;      // "href over": 1 when the target was longer and was cut
};

// Each reads one layout and returns ORDLP_OK or the first negative code of
// add_href/add_entry or of an allocation. found is set to 1 once the
// structure the parser reads was met.
int parse_aspnet(pctx *c, const char *html, size_t len);
int parse_apache_table(pctx *c, const char *html, size_t len, int *found);
int parse_pre(pctx *c, const char *html, size_t len, int nginx, int *found);
int parse_apache_list(pctx *c, const char *html, size_t len);
// Readers of the servers of bare link lists (rows_<server>.cpp), in the form
// of the recogniser table: found is set once the page's own structure (its
// list, its pre element with the server's header) was met.
int parse_serve(pctx *c, const char *html, size_t len, int *found);
int parse_webfs(pctx *c, const char *html, size_t len, int *found);
int parse_mini_httpd(pctx *c, const char *html, size_t len, int *found);
int parse_go(pctx *c, const char *html, size_t len, int *found);
// Caddy's and rclone's table (rows_caddy.cpp).
int parse_caddy(pctx *c, const char *html, size_t len, int *found);
// The class words that mark a table's name, date and size cells.
struct cell_classes {
  const char *name, *date, *size;
};
// A table whose cells are told by their classes k (rows_cells.cpp).
int parse_cells(pctx *c, const char *html, size_t len, const cell_classes *k, int *found);
// serve-index's ul#files (rows_serve_index.cpp).
int parse_serve_index(pctx *c, const char *html, size_t len, int *found);
// Splits a preformatted row's tail, up to its first line feed, into the
// columns of cols ("MS", "MSD"...) and hands the row to add_href.
int pre_row(pctx *c, const char *href, size_t hn, const char *tail, size_t tn, const char *cols);
// 'N', 'M' or 'S' for a header text "Name", "Last modified", "Size"; else 0.
char col_letter(const char *s, size_t n);
void trow_reset(trow *r);
void trow_free(trow *r);

// The value of an attribute area that opens with ` name="`, the way servers
// write their first attribute: what get_attr_n's scan finds for it. 1 with the
// value, else 0.
static inline int first_quoted(const char *p, const char *e, const char *name, size_t nn,
                               const char **v, size_t *vn) {
  if (static_cast<size_t>(e - p) < nn + 3 || p[0] != ' ' || p[nn + 1] != '=' || p[nn + 2] != '"' ||
      (memcmp(p + 1, name, nn) != 0 && !ci_eq(p + 1, name, nn)))
    return 0;
  const char *open = p + nn + 3;
  const char *close = find_byte(open, e, '"');
  *v = open;
  *vn = static_cast<size_t>(close - open);
  return 1;
}

// The link target of an a tag, when it has an href. A tag written
// `<a href="...` has it first, read here without the attribute scan.
static inline bool href_of(const tok *t, const char **v, size_t *vn) {
  if (t->type != T_OPEN || !tag_lit(t, "a")) return false;
  return first_quoted(t->a, t->a + t->an, "href", 4, v, vn) || get_attr(t, "href", v, vn);
}

// The column letter of an Apache sort link ("?C=N;O=D"), else 0.
static inline char sort_letter(const char *v, size_t vn) {
  return (vn >= 4 && memcmp(v, "?C=", 3) == 0) ? v[3] : 0;
}

// The longest link target a row keeps: one byte more than max_href, enough
// to refuse a longer one.
static inline size_t href_keep(const pctx *c) {
  return c->lim.max_href < SIZE_MAX ? c->lim.max_href + 1 : SIZE_MAX;
}

// A row reader in the form that takes a page token by token, so that it can
// run beside recognition from the first open tag of its layout on; the
// state lives in ROW_STREAM_ROOM bytes that the caller provides.
enum { ROW_STREAM_ROOM = 1024 };
struct row_stream {
  const char *opens;  // the open tag (lower case) whose first occurrence starts it
  void (*start)(void *st);
  // One token, T_EOF last; sets *found as the whole-page reader would.
  int (*step)(pctx *c, void *st, const tok *t, int *found);
  void (*stop)(void *st);  // releases what the state holds
  // 1: the reader starts at the first `opens` met once its server claims
  // the page; 0: at the first one of the page.
  int late;
  // Null, or takes rows of its layout's common shape at lx->p in one step,
  // as their tokens one by one would, and leaves lx at the next token it
  // does not take; 0, or the first error, as `step`. It takes only tokens
  // that change no mark while recognition collects no text: open a tags
  // whose attributes hold no '?', close a tags and text runs.
  int (*rows)(pctx *c, void *st, lexer *lx);
};
extern const row_stream k_nginx_pre_stream;     // parse_pre with nginx 1
extern const row_stream k_apache_list_stream;   // parse_apache_list
extern const row_stream k_aspnet_stream;        // parse_aspnet
extern const row_stream k_apache_table_stream;  // parse_apache_table

// ---------------------------------------------------------------------------
// Page recognition (recognise.cpp).
// What the recognition pass found on a page. Every flag only ever goes from
// 0 to 1 during the pass, so a recogniser that holds stays true.
struct marks {
  char *title;  // text of the first title element (owned), or null
  size_t title_n;
  int tr_filedir, table_index, section_main, sort_link, apache_alt, parent_li;
  int apache_address, index_h1, pre, table_anchor_row, li_anchor;
  // Headings and lists of the servers of bare link lists: an h1 "Directory
  // listing for" (Python), an h1 "listing:" (webfs), an h2 or h4 "Index of"
  // (h2o, mini_httpd), ul id="files" and a title "Files within" (serve), and
  // a page whose first tag is a bare pre (Go).
  int dirlist_h1, listing_h1, index_h2, index_h4, files_ul, files_title, first_pre;
  int tr;  // some tr element opens: without one no table row can be read
  // Marks of the other servers' layouts.
  int lighttpd_table;  // table summary="Directory Listing"
  int display_name;    // td class="display-name" (http-server)
  int data_order;      // a td with a data-order attribute (Caddy, rclone)
  int footer;          // a footer element (Caddy)
  int th_filename;     // a th whose text is "Filename" (Twisted)
  int ul_files;        // ul id="files" of class view-details or view-tiles (serve-index)
  int view_tiles;      // ... of class view-tiles
  int li_blank;        // a list item's link text starting with one blank (Apache)
  int oom;             // a text could not be collected for want of memory
  int changed;         // some flag was set since the one-pass guess last looked
};

// ---------------------------------------------------------------------------
// Attribute lookups for names and words known at compile time (tokenizer.cpp).
// get_attr for a name of nn bytes.
int get_attr_n(const tok *t, const char *name, size_t nn, const char **v, size_t *vn);
template <size_t N>
static inline int attr_lit(const tok *t, const char (&name)[N], const char **v, size_t *vn) {
  return get_attr_n(t, name, N - 1, v, vn);
}
// A word and its length.
struct word_lit {
  const char *s;
  size_t n;
};
template <size_t N>
constexpr word_lit lit(const char (&s)[N]) {
  return word_lit{s, N - 1};
}
// The words of w (at most 32) that the attribute value v/vn holds as
// whitespace-separated words, ASCII case ignored: bit i for w[i].
unsigned words_in(const char *v, size_t vn, const word_lit *w, int n);

#endif  // LISTING_PARSE_INTERNAL_H
