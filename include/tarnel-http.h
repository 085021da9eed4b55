/* tarnel-http.h - the host's extended HTTP transport.
 *
 * One call performs one request with the library's header lines and streams
 * the response back through two callbacks, which run on the calling thread
 * during request(). A callback returns 0 to continue; anything else asks the
 * transport to stop and end the exchange, after which request() returns 0.
 * request() must not follow redirects. An error text returned through out_err
 * is released by the library with free_buf (or free() when it is null).
 */
#ifndef TARNEL_HTTP_H
#define TARNEL_HTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnel_http_request {
  uint32_t struct_size;
  const char *method;
  const char *url;
  const char *const *headers;
  size_t header_count;
  const void *body;
  size_t body_len;
  const char *username;
  const char *password;
  long timeout_ms;
  int (*on_header)(void *user, const char *name, const char *value);
  int (*on_body)(void *user, const void *data, size_t n);
  void *user;
} tarnel_http_request;

typedef struct tarnel_http {
  uint32_t struct_size;
  uint32_t abi;
  void *ctx;
  int (*request)(void *ctx, const tarnel_http_request *rq, long *http_code, char **out_err);
  void (*free_buf)(void *ctx, void *p);
} tarnel_http;

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_HTTP_H */
