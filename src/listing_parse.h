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
// @@TOKENIZER@@

// ---------------------------------------------------------------------------
// Size and date parsing.
// @@DATES@@

// ---------------------------------------------------------------------------
// Row parsers.
// @@ROWS@@

// ---------------------------------------------------------------------------
// Page recognition and dispatch.
// @@PAGE@@

#endif  // LISTING_PARSE_H
