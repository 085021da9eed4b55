// SPDX-License-Identifier: MIT
// A scripted host transport for unit tests. One Host offers both transport
// records, the version 1 `tarnel_io` (io()) and the extended `tarnel_http`
// (http()), answers by exact URL from its routes and records every request.
//
//   scripted::Host h;
//   h.route("http://nas/api/Version", 200, "{...}");
//   h.route("http://nas/a", 302).header("Location", "/b");
//   h.route("http://nas/big", 200, body).pieces(7);      // on_body in 7-byte pieces
//   h.route("http://nas/down").fail("connection refused");
//   orlac_tx tx{h.io(), h.http(), "key", 0};
//   ... h.requests()[0].lines ...
//
// A URL without a route answers 404 with the body "not found". The extended
// request delivers ":status" (unless status_field is turned off), the header
// fields in order, then the body; the version 1 GET answers the route's
// status and body and follows no redirects. Texts handed to the library are
// malloc'd and released through free_buf, which counts its calls.
// Thread-safe: the routes and the records are guarded by one mutex, which is
// never held during a callback.
#ifndef ORLAC_SCRIPTED_HTTP_H
#define ORLAC_SCRIPTED_HTTP_H

#include <stddef.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orlac_internal.h"

namespace scripted {

// One canned answer. Setters return *this so a route reads as one line.
struct Answer {
  long code = 200;           // status (":status" field and/or *http_code)
  bool status_field = true;  // deliver the status as a ":status" header
  bool status_code = true;   // report the status through *http_code too
  std::vector<std::pair<std::string, std::string>> fields;  // response headers
  bool null_fields = false;        // also deliver (null, "x") and ("x", null)
  std::string body;                // may hold NUL bytes (extended interface only)
  size_t piece = 0;                // on_body piece size; 0: the whole body at once
  int rc = 0;                      // request / http_get return value
  std::optional<std::string> err;  // error text handed back (on failure or not)
  bool null_body = false;          // version 1: return 0 with no body

  Answer &header(std::string name, std::string value) {
    fields.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Answer &pieces(size_t n) {
    piece = n;
    return *this;
  }
  // A transport failure (return -1) with the given error text, or none.
  Answer &fail(std::optional<std::string> text = std::nullopt) {
    rc = -1;
    err = std::move(text);
    return *this;
  }
};

// What the host saw of one request.
struct Seen {
  std::string url;
  bool extended = false;           // through tarnel_http (else tarnel_io)
  std::vector<std::string> lines;  // request header lines, in order
  std::string method;
  long timeout_ms = 0;
  uint32_t struct_size = 0;
  size_t delivered = 0;  // body bytes handed over before the library stopped
  bool stopped = false;  // a callback asked to stop
};

class Host {
 public:
  Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // Adds or replaces the answer for url; the reference stays valid until the
  // next route() or clear().
  Answer &route(const std::string &url, long code = 200, std::string body = "");
  void clear();

  const tarnel_io *io() const { return &io_; }
  const tarnel_http *http() const { return &http_; }
  // A transport context for this host (extended unless v1_only).
  orlac_tx tx(const char *key = nullptr, bool v1_only = false) const;

  std::vector<Seen> requests() const;
  size_t count() const;
  // Header lines of the n-th request (0-based).
  std::vector<std::string> lines(size_t n) const;
  // Calls of free_buf so far, and texts handed to the library so far.
  size_t frees() const;
  size_t handed() const;

  // When set, free_buf is null in both records (the library then uses free).
  void no_free_buf();

 private:
  static int get_cb(void *ctx, const char *url, char **out_body, long *code, char **out_err);
  static int post_cb(void *ctx, const char *url, const char *body, const char *ctype,
                     char **out_body, long *code, char **out_err);
  static int request_cb(void *ctx, const tarnel_http_request *rq, long *code, char **out_err);
  static void free_cb(void *ctx, void *p);

  Answer lookup(const std::string &url);
  char *hand(const std::string &s);
  size_t record(Seen s);
  void finish(size_t idx, size_t delivered, bool stopped);

  mutable std::mutex mu_;
  std::map<std::string, Answer> routes_;
  std::vector<Seen> seen_;
  size_t frees_ = 0;
  size_t handed_ = 0;
  tarnel_io io_;
  tarnel_http http_;
};

}  // namespace scripted

#endif  // ORLAC_SCRIPTED_HTTP_H
