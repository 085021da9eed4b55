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
// @@ROWS@@

// ---------------------------------------------------------------------------
// Page recognition and dispatch.
// @@PAGE@@

#endif  // LISTING_PARSE_H
