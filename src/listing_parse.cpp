// HTML directory-listing parser: decoding and URL resolution, tokenizer,
// size and date reading, entry collection, row parsers and page recognition.
// No global or static mutable state: every call works on its own context.
#include "listing_parse.h"

#include <string.h>

const char *ordlp_dialect_name(int d) {
  switch (d) {
    case ORDLP_ASPNET: return "aspnet";
    case ORDLP_NGINX: return "nginx";
    case ORDLP_APACHE: return "apache";
    default: return "unknown";
  }
}

const char *ordlp_variant_name(int v) {
  switch (v) {
    case ORDLP_V_TABLE: return "table";
    case ORDLP_V_PRE: return "pre";
    case ORDLP_V_LIST: return "list";
    default: return "none";
  }
}

// ---------------------------------------------------------------------------
// Entity and percent decoding, URL resolution, UTF-8 and child names.
// @@DECODE@@

// ---------------------------------------------------------------------------
// HTML tokenizer, sizes and dates, entry collection, rows and pages.
// @@PARSER@@
