/* tarnel-io.h - the host's version 1 HTTP transport.
 *
 * The host implements this record; the library never opens a socket itself.
 * Buffers returned through out_body and out_err are released by the library
 * with free_buf (or free() when free_buf is null). http_get returns 0 with a
 * NUL-terminated heap body on success, non-zero on a transport failure.
 */
#ifndef TARNEL_IO_H
#define TARNEL_IO_H

#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnel_io {
  void *ctx;
  int (*http_get)(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
  int (*http_post)(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *http_code, char **out_err);
  void (*free_buf)(void *ctx, void *p);
} tarnel_io;

/* Percent-encodes every byte of `s` other than ASCII letters, digits and
 * "-._~" as "%XX" (upper-case hex). Returns a malloc'd text the caller frees,
 * or null when `s` is null or memory is short. */
static inline char *tarnel_percent_encode(const char *s) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char *p;
  size_t n = 1;
  char *out, *o;
  if (!s) return NULL;
  for (p = (const unsigned char *)s; *p; p++) {
    unsigned c = *p;
    int plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    n += plain ? 1 : 3;
  }
  out = (char *)malloc(n);
  if (!out) return NULL;
  o = out;
  for (p = (const unsigned char *)s; *p; p++) {
    unsigned c = *p;
    int plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      *o++ = (char)c;
    } else {
      *o++ = '%';
      *o++ = hex[c >> 4];
      *o++ = hex[c & 15];
    }
  }
  *o = 0;
  return out;
}

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_IO_H */
