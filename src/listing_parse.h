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
