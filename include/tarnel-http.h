/* SPDX-License-Identifier: MIT */
/* tarnel-http.h - the host's extended HTTP transport.
 *
 * One call performs one request with the library's header lines and streams
 * the response back through two callbacks, which run on the calling thread
 * during request(). A callback returns 0 to continue; anything else asks the
 * transport to stop and end the exchange, after which request() returns 0.
 * request() must not follow redirects. An error text returned through out_err
 * is released by the library with free_buf (or free() when it is null).
 *
 * Threads: the transport is called on the thread that called the library,
 * with one exception. A folder listing made with the settings key
 * "ExactSizes" true that is read from an HTML index sends one byte-range
 * probe per file whose size the index leaves vague, up to "ProbeThreads"
 * (1 to 16, default 4) at once: on the calling thread and on threads the
 * library starts for that listing and joins before the listing returns.
 * request() and free_buf are then called from several threads at once, and
 * the callbacks of each request run on the thread that called request(). A
 * host that turns ExactSizes on must make request(), free_buf and everything
 * they share (connection pools, counters, observers) safe for that, or set
 * "ProbeThreads" to 1, which keeps every request on the calling thread. A
 * probe's request may be cut short by the library (its on_body returns
 * non-zero after 64 bytes): the transport must then stop reading the body
 * instead of downloading the rest.
 */
#ifndef TARNEL_HTTP_H
#define TARNEL_HTTP_H

/**
 * @file tarnel-http.h
 * @brief The host's extended HTTP transport: one request with header lines,
 * streamed back through callbacks.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief One request, filled by the library. It and everything it points to
 * belong to the library and are valid only during tarnel_http::request.
 */
typedef struct tarnel_http_request {
  /** sizeof(tarnel_http_request) as the library was built. */
  uint32_t struct_size;
  /** Always "GET". */
  const char *method;
  /** The URL of this hop, without fragment. */
  const char *url;
  /** Complete header lines ("Name: value", no line ends), header_count of them. */
  const char *const *headers;
  /** Number of lines in headers. */
  size_t header_count;
  /** Request body: always null. */
  const void *body;
  /** Length of body: always 0. */
  size_t body_len;
  /** Always null: the key travels in an Authorization header line. */
  const char *username;
  /** Always null. */
  const char *password;
  /** Time-out of the whole exchange in milliseconds. */
  long timeout_ms;
  /**
   * The library's sink for one response header field, called by the transport
   * on the thread running request(), once per field, during request() only.
   * The status may come as the field ":status" with a decimal value.
   * @param user The request's user.
   * @param name The field name without the colon; read during the call only.
   * @param value The value without surrounding white space; read during the
   * call only.
   * @return 0 to continue; anything else asks the transport to stop and end the
   * exchange (request() then still returns 0).
   */
  int (*on_header)(void *user, const char *name, const char *value);
  /**
   * The library's sink for body bytes, called in order, in pieces of any size,
   * during request() only, one call at a time.
   * @param user The request's user.
   * @param data The bytes; read during the call only.
   * @param n Their number.
   * @return 0 to continue; anything else (size cap reached, memory short) asks
   * the transport to stop and end the exchange.
   */
  int (*on_body)(void *user, const void *data, size_t n);
  /** The library's per-request state, passed back to both callbacks. */
  void *user;
} tarnel_http_request;

/**
 * @brief An extended transport, implemented by the host and attached to its
 * tarnel_io with orlac_bind_http(). The library keeps a pointer to it while
 * bound; calls run on the caller's thread, possibly on several at once, and
 * during an "ExactSizes" listing also on threads the library started (see the
 * note on threads at the top of this header).
 */
typedef struct tarnel_http {
  /** sizeof(tarnel_http) as the host was built; smaller records are refused. */
  uint32_t struct_size;
  /** Interface revision: 1. */
  uint32_t abi;
  /** The host's context, passed back as the first argument of every call. */
  void *ctx;
  /**
   * Performs one request and delivers the response through rq->on_header and
   * rq->on_body before it returns. Must not follow redirects: the library
   * follows them itself and needs each 3xx answer with its location field.
   * Required.
   * @param ctx The record's ctx.
   * @param rq The request; valid during the call only.
   * @param http_code Set to 0 by the library; the transport may store the
   * status here instead of sending ":status" (a non-zero ":status" wins).
   * @param out_err Set to null by the library; may receive a NUL-terminated heap
   * text, released by the library with free_buf on success and failure alike.
   * @return 0 when an HTTP exchange took place, whatever its status (also when
   * a callback stopped it); anything else is a transport failure.
   * @code
   * static int my_request(void *ctx, const tarnel_http_request *rq, long *code,
   *                       char **out_err) {
   *   // send rq->method, rq->url and rq->headers; for each response field:
   *   //   if (rq->on_header(rq->user, name, value)) break;
   *   // for each piece of the body:
   *   //   if (rq->on_body(rq->user, data, n)) break;
   *   *code = status;
   *   return 0;
   * }
   * @endcode
   */
  int (*request)(void *ctx, const tarnel_http_request *rq, long *http_code, char **out_err);
  /** Releases an error text that request returned. May be null: then free(). */
  void (*free_buf)(void *ctx, void *p);
} tarnel_http;

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_HTTP_H */
