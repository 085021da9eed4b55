/* SPDX-License-Identifier: MIT */
/* tarnel-io.h - the host's version 1 HTTP transport.
 *
 * The host implements this record; the library never opens a socket itself.
 * Buffers returned through out_body and out_err are released by the library
 * with free_buf (or free() when free_buf is null). http_get returns 0 with a
 * NUL-terminated heap body on success, non-zero on a transport failure.
 */
#ifndef TARNEL_IO_H
#define TARNEL_IO_H

/**
 * @file tarnel-io.h
 * @brief The host's version 1 HTTP transport, and the percent encoder.
 */

#include <stddef.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief A transport that fetches whole bodies by GET, implemented by the host.
 *
 * The library calls it on the caller's thread, holding none of its locks, and
 * possibly from several threads at once. A version 1 transport follows
 * redirects itself; the library can neither send header lines through it nor
 * see response header fields (bind a tarnel_http for that).
 *
 * The library never calls a tarnel_io from a thread of its own: the byte-range
 * probes of the settings key "ExactSizes" need a bound tarnel_http, and only
 * that record's request() and free_buf are called from the threads the
 * library starts for them (see tarnel-http.h). Through a version 1 transport
 * alone, ExactSizes sends no request at all.
 */
typedef struct tarnel_io {
  /** The host's context, passed back as the first argument of every call. */
  void *ctx;
  /**
   * Fetches @p url by GET. Required.
   * @param ctx The record's ctx.
   * @param url The URL; valid during the call only.
   * @param out_body Receives a NUL-terminated heap body on success; the library
   * releases it with free_buf.
   * @param http_code Receives the HTTP status.
   * @param out_err May receive a NUL-terminated heap text describing a failure;
   * the library releases it with free_buf.
   * @return 0 when an HTTP exchange took place (whatever its status) and a body
   * was returned; anything else is a transport failure.
   */
  int (*http_get)(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
  /**
   * POST, with the same ownership as http_get; declared for hosts, never called
   * by the library. May be null.
   */
  int (*http_post)(void *ctx, const char *url, const char *body, const char *content_type,
                   char **out_body, long *http_code, char **out_err);
  /**
   * Releases a buffer that http_get returned (body or error text). May be null:
   * the library then uses free().
   */
  void (*free_buf)(void *ctx, void *p);
} tarnel_io;

/**
 * Percent-encodes every byte of `s` other than ASCII letters, digits and
 * "-._~" as "%XX" (upper-case hex). Returns a malloc'd text the caller frees,
 * or null when `s` is null or memory is short. Thread-safe.
 * @param s A NUL-terminated text, or null; read during the call only.
 * @return The encoded text, to be released with free(), or null.
 * @code
 * char *e = tarnel_percent_encode("a b/c");  // "a%20b%2Fc"
 * free(e);
 * @endcode
 */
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
