// SPDX-License-Identifier: MIT
// The HTML directory-listing parser: recognises index pages of known web
// servers and reads their rows. It does no I/O and knows no server protocol.
// The parser's own internals are in listing/parse_internal.h.
#ifndef LISTING_PARSE_H
#define LISTING_PARSE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "text/text_pool.h"

enum ordlp_dialect {
  ORDLP_UNKNOWN = 0,
  ORDLP_ASPNET = 1,
  ORDLP_NGINX = 2,
  ORDLP_APACHE = 3,
  ORDLP_LIGHTTPD = 4,
  ORDLP_CADDY = 5,
  ORDLP_PYTHON = 6,
  ORDLP_GO = 7,
  ORDLP_WEBFS = 8,
  ORDLP_MINI_HTTPD = 9,
  ORDLP_H2O = 10,
  ORDLP_TWISTED = 11,
  ORDLP_RCLONE = 12,
  ORDLP_HTTP_SERVER = 13,
  ORDLP_SERVE = 14,
  ORDLP_SERVE_INDEX = 15,
  ORDLP_TOMCAT = 16
};

enum ordlp_variant {
  ORDLP_V_NONE = 0,
  ORDLP_V_TABLE = 1,
  ORDLP_V_PRE = 2,
  ORDLP_V_LIST = 3,
  ORDLP_V_JSON = 4,  // a JSON array of entries in place of a page
  ORDLP_V_TILES = 5  // entries laid out as tiles or cards
};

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
// Decoding, URL resolution and child names.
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

// ---------------------------------------------------------------------------
// Sizes and dates.
// Byte count of a plain, possibly digit-grouped number ("4,096", "1 234 567",
// "12,34,567"), or -1 when the text is anything else. A null str gives -1.
int64_t ordlp_parse_size(const char *str, size_t n);
// Milliseconds since 1970-01-01T00:00:00 UTC of a display date, or -1. order
// (ORDLP_DATE_DMY or ORDLP_DATE_MDY) is needed only for numeric dates that end
// in the year; any other order makes such a date fail. A null s gives -1.
int64_t ordlp_parse_date(const char *s, size_t n, int order);

// ---------------------------------------------------------------------------
// Listing record and limits.
// Caller's limits; a field left 0 takes its default. A null pointer means
// all defaults.
struct ordlp_limits {
  size_t max_bytes;     // largest page accepted (16 MiB)
  size_t max_rows;      // largest number of entries (100000)
  size_t max_href;      // longest raw link target in bytes (8192)
  size_t max_name;      // longest decoded entry name in bytes (1024)
  int date_hint;        // ORDLP_DATE_DMY or ORDLP_DATE_MDY when the page cannot tell
  int zone_set;         // 1: times a page shows without a zone are in zone_offset_min
  int zone_offset_min;  // minutes east of UTC (-1440 < value < 1440); else such times are UTC
};

// One row of a listing. name is UTF-8, never empty, ".", ".." or holding "/"
// or control bytes; name_n is its length in bytes, or k_ordlp_long_name for
// a name at least that long (its length is then strlen's). size and mtime_ms
// are -1 when not given (size always -1 for folders).
struct ordlp_entry {
  char *name;
  int is_dir;
  uint32_t name_n;  // beside is_dir, so that an entry stays four words
  int64_t size;
  int64_t mtime_ms;
};

constexpr uint32_t k_ordlp_long_name = UINT32_MAX;

// The length of an entry's name.
static inline size_t ordlp_name_len(const ordlp_entry &e) {
  return e.name_n != k_ordlp_long_name ? e.name_n : strlen(e.name);
}

// A parsed index page. Owns its entry names (all of them in the pool
// `names`), the entry array and index_path; released with ordlp_free.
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
  orlac_pool names;  // the texts the entries' names point into
};

// Frees the names' pool, the entries and index_path, then zeroes the record.
// Accepts null and an already freed record.
void ordlp_free(ordlp_listing *l);

// Recognises the index page html/len of the folder at page_url (absolute
// http(s)), reads its rows into out (fully overwritten) and returns an ORDLP_*
// code. lim may be null. After ORDLP_OK the caller frees out with ordlp_free;
// after an error out holds no allocations (dialect may be set).
int ordlp_parse(const char *html, size_t len, const char *page_url, const ordlp_limits *lim,
                ordlp_listing *out);

#endif  // LISTING_PARSE_H
