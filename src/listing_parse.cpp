// HTML directory-listing parser: decoding and URL resolution, tokenizer,
// size and date reading, entry collection, row parsers and page recognition.
// No global or static mutable state: every call works on its own context.
#include "listing_parse.h"

#include <string.h>

// ASCII-only, locale-free character classes shared by every part of the parser.
static inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static inline bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
static inline bool is_alnum(unsigned char c) { return is_digit(c) || is_alpha(c); }
static inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
static inline unsigned char to_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
// Compares n bytes ignoring ASCII case.
static inline bool ci_eq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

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
// HTML tokenizer and attributes.
// @@TOKENIZER@@

// ---------------------------------------------------------------------------
// Size and date parsing, page date order.
// @@DATES@@

// ---------------------------------------------------------------------------
// Listing record, limits and entry collection.
// @@RECORD@@

// ---------------------------------------------------------------------------
// Row parsers of each dialect.
// @@ROWS@@

// ---------------------------------------------------------------------------
// Page recognition and dispatch.
// @@PAGE@@
