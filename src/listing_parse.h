// The HTML directory-listing parser: recognises index pages of known web
// servers and reads their rows. It does no I/O and knows no server protocol.
#ifndef LISTING_PARSE_H
#define LISTING_PARSE_H

#include <stddef.h>
#include <stdint.h>

enum ordlp_dialect { ORDLP_UNKNOWN = 0, ORDLP_ASPNET = 1, ORDLP_NGINX = 2, ORDLP_APACHE = 3 };

enum ordlp_variant { ORDLP_V_NONE = 0, ORDLP_V_TABLE = 1, ORDLP_V_PRE = 2, ORDLP_V_LIST = 3 };

enum ordlp_result {
  ORDLP_OK = 0,
  ORDLP_E_NOTLISTING = -1,
  ORDLP_E_TOOBIG = -2,
  ORDLP_E_TOOMANY = -3,
  ORDLP_E_OOM = -4,
  ORDLP_E_ARG = -5
};

enum ordlp_date_order {
  ORDLP_DATE_NONE = 0,
  ORDLP_DATE_YMD = 1,
  ORDLP_DATE_DMY = 2,
  ORDLP_DATE_MDY = 3,
  ORDLP_DATE_AMBIGUOUS = 4
};

const char *ordlp_dialect_name(int d);
const char *ordlp_variant_name(int v);

// ---------------------------------------------------------------------------
// Entity and percent decoding, URL split and resolution, UTF-8, child names.
// A growable text buffer: after every successful append `p` holds a
// NUL-terminated text of length `n`. A zeroed record is empty.
struct sbuf {
  char *p;
  size_t n;
  size_t cap;
};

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

// 1 when the n bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF), else 0. The empty text is valid.
int ordlp_utf8_valid(const char *str, size_t n);
// Decodes HTML character references; unusable numeric values become U+FFFD
// and set *bad (when given). Malloc'd text, or null for a null s or no memory.
char *ordlp_html_decode(const char *s, size_t n, int *bad);
// Percent-decodes n bytes ("+" stays). Malloc'd text, or null.
char *ordlp_pct_decode(const char *s, size_t n);
// Resolves ref against base into out (n bytes). 0, or -1 when an argument is
// missing, the base has no scheme, the result does not fit or memory ran out.
int ordlp_resolve(const char *base, const char *ref, char *out, size_t n);
// Whether the resolved link `url` names a direct child of the folder listed
// at `dir_url`: 1 with a malloc'd decoded *name and *is_dir, 0 when it does
// not, -1 when it does but the name is unacceptable or memory ran out.
int ordlp_child_name(const char *dir_url, const char *url, char **name, int *is_dir);
// @@DECODE@@

// ---------------------------------------------------------------------------
// Listing record, limits and entry collection.
// Caller's limits; a field left 0 takes its default. A null pointer means
// all defaults.
struct ordlp_limits {
  size_t max_bytes;  // largest page accepted (16 MiB)
  size_t max_rows;   // largest number of entries (100000)
  size_t max_href;   // longest raw link target in bytes (8192)
  size_t max_name;   // longest decoded entry name in bytes (1024)
  int date_hint;     // ORDLP_DATE_DMY or ORDLP_DATE_MDY when the page cannot tell
};

// One row of a listing. name is UTF-8, never empty, ".", ".." or holding "/"
// or control bytes; size and mtime_ms are -1 when not given (size always -1
// for folders).
struct ordlp_entry {
  char *name;
  int is_dir;
  int64_t size;
  int64_t mtime_ms;
};

// A parsed index page. Owns its entry names, the entry array and index_path;
// released with ordlp_free.
struct ordlp_listing {
  int dialect;           // ordlp_dialect
  int variant;           // ordlp_variant
  ordlp_entry *entries;  // in page order
  size_t count;
  size_t rejected;   // rows that looked like entries but were refused
  size_t skipped;    // links that are not entries of this folder
  int date_order;    // ordlp_date_order of the page
  int date_hinted;   // 1 when the caller's hint decided the order
  char *index_path;  // folder path announced by the title, or null
  size_t cap_;       // allocated length of entries
};

// What the row parsers fill during one ordlp_parse call.
struct pctx {
  ordlp_limits lim;      // effective limits, defaults applied
  const char *page_url;  // links resolve against it
  ordlp_listing *out;
  char **dates;      // decoded date text per entry (or null), parallel to entries
  size_t *hash;      // open-addressing name table: entry index + 1, 0 empty
  size_t hcap;       // slots in hash, a power of two (0 before the first)
  int plain;         // 1 when page_url's path has no dot segments: a link that is
                     // one plain segment is then a child without being resolved
  int eager;         // 1: a date text that needs no decoding is read as its entry
                     // is stored, and kept only when its order waits on the page
  unsigned date_ev;  // evidence of the dates read so far (bits of resolve_dates)
};

// Frees every name, the entries and index_path, then zeroes the record.
// Accepts null and an already freed record.
void ordlp_free(ordlp_listing *l);
// Turns one link (raw href) with the raw texts of its size and date columns
// (either may be null) into an entry. 0, or a negative ORDLP_* code.
int add_href(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
             const char *date_txt, size_t dn);
// Adds an entry, taking ownership of the malloc'd name and date in every case.
// 0 (also when the entry was refused and counted), or a negative ORDLP_* code.
int add_entry(pctx *c, char *name, int is_dir, int64_t size, char *date);
// Appends as many bytes of s/n as keep b within lim bytes; sets *over when
// some had to be dropped. 0, or -1 when memory ran out.
int sb_add_lim(sbuf *b, const char *s, size_t n, size_t lim, int *over);
// @@RECORD@@

// ---------------------------------------------------------------------------
// HTML tokenizer and attributes.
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

// Fills the next token and advances the lexer; T_EOF at the end, repeatedly.
// Never allocates, never fails, never reads outside [p, e).
void next_tok(lexer *lx, tok *t);
// True when a/an equals the NUL-terminated b, ignoring ASCII case.
bool ci_eqn(const char *a, size_t an, const char *b);
// True when a/an starts with the NUL-terminated b, ignoring ASCII case.
bool ci_prefix(const char *a, size_t an, const char *b);
// First position after a case-insensitive match of pat lying wholly in [p, e);
// e when there is none.
const char *skip_past(const char *p, const char *e, const char *pat);
// True when the token's name span equals name, ignoring case (type not checked).
bool tag_is(const tok *t, const char *name);
// Finds the first attribute called name; stores its raw value span and
// returns 1, else returns 0 (v/vn untouched).
int get_attr(const tok *t, const char *name, const char **v, size_t *vn);
// 1 when the attribute name exists and its raw value equals val (ASCII case-insensitive).
int attr_eq(const tok *t, const char *name, const char *val);
// 1 when the class attribute holds the whitespace-separated word w.
int has_class(const tok *t, const char *w);
// @@TOKENIZER@@

// ---------------------------------------------------------------------------
// Size and date parsing.
// Byte count of a plain, possibly digit-grouped number ("4,096", "1 234 567",
// "12,34,567"), or -1 when the text is anything else. A null str gives -1.
int64_t ordlp_parse_size(const char *str, size_t n);
// Milliseconds since 1970-01-01T00:00:00 UTC of a display date, or -1. order
// (ORDLP_DATE_DMY or ORDLP_DATE_MDY) is needed only for numeric dates that end
// in the year; any other order makes such a date fail. A null s gives -1.
int64_t ordlp_parse_date(const char *s, size_t n, int order);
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
// Milliseconds since the epoch of a scanned shape under order, or -1.
int64_t date_from_shape(const dshape *d, int order);
// True for a numeric date ending in the year: no month name, at least three
// numbers, the first two of at most 2 digits, the third of exactly 4.
bool year_last(const dshape *d);
// Days in month m (1..12) of year y, Gregorian.
int dim(int64_t y, int m);
// Days from 1970-01-01 to y-m-d, proleptic Gregorian.
int64_t days_from_civil(int64_t y, int m, int d);

struct pctx;
// Decides the page's date order from the kept date texts and the caller's hint,
// then sets every entry's mtime_ms from its date text.
void resolve_dates(pctx *c);
// @@DATES@@

// ---------------------------------------------------------------------------
// Row parsers.
// Cell kinds of a DirectoryBrowser row.
enum { C_NONE = 0, C_NAME = 1, C_LENGTH = 2, C_MODIFIED = 3 };

// One row of an Apache HTML table.
struct trow {
  sbuf text[16];  // text of the first 16 cells, at most 4096 bytes each
  int ncell;      // cells the row opened (may exceed 16)
  sbuf href;      // raw target of the row's first link, at most max_href + 1 bytes
  int href_cell;  // cell holding that link, -1 when none
  int hover;      // 1 when the target was cut
};

// Each reads one layout and returns ORDLP_OK or the first negative code of
// add_href/add_entry or of an allocation. found is set to 1 once the
// structure the parser reads was met.
int parse_aspnet(pctx *c, const char *html, size_t len);
int parse_apache_table(pctx *c, const char *html, size_t len, int *found);
int parse_pre(pctx *c, const char *html, size_t len, int nginx, int *found);
int parse_apache_list(pctx *c, const char *html, size_t len);
// Splits a preformatted row's tail into the columns of cols ("MS", "MSD"...)
// and hands the row to add_href.
int pre_row(pctx *c, const char *href, size_t hn, const char *tail, size_t tn, const char *cols);
// 'N', 'M' or 'S' for a header text "Name", "Last modified", "Size"; else 0.
char col_letter(const char *s, size_t n);
void trow_reset(trow *r);
void trow_free(trow *r);
// @@ROWS@@

// ---------------------------------------------------------------------------
// Page recognition and dispatch.
// What the recognition pass found on a page.
struct marks {
  char *title;  // text of the first title element (owned), or null
  size_t title_n;
  int tr_filedir, table_index, section_main, sort_link, apache_alt, parent_li;
  int apache_address, index_h1, pre, table_anchor_row, li_anchor;
  int tr;   // some tr element opens: without one no table row can be read
  int oom;  // a text could not be collected for want of memory
};

// One tokenizer pass collecting the marks of each known index layout.
// Allocation failures only shorten the collected texts.
void scan_marks(const char *html, size_t len, marks *m);
// Recognises the index page html/len of the folder at page_url (absolute
// http(s)), reads its rows into out (fully overwritten) and returns an ORDLP_*
// code. lim may be null. After ORDLP_OK the caller frees out with ordlp_free;
// after an error out holds no allocations (dialect may be set).
int ordlp_parse(const char *html, size_t len, const char *page_url, const ordlp_limits *lim,
                ordlp_listing *out);
// @@PAGE@@

#endif  // LISTING_PARSE_H
