// SPDX-License-Identifier: MIT
// curl_transport.h - a host HTTP transport built on libcurl.
//
// One curl_transport offers both transport records the library understands:
//  - io():   tarnel_io version 1; http_get follows up to 5 redirects itself
//            (never from https down to http) and returns the whole body;
//  - http(): tarnel_http; request() sends the library's header lines exactly
//            as given, never follows a redirect, reports ":status" and every
//            response header field through on_header and streams the body
//            through on_body, stopping early when a callback asks to.
// Only http and https URLs are fetched. TLS certificates and host names are
// verified unless the transport was made with `insecure` set; `cacert` and
// `capath` name the certificates to trust instead of the system's.
// A deadline, when set, bounds every request: none runs past it, and one
// that would start after it fails at once; deadline_passed() then tells.
//
// Bind the pair with orlac_bind_http(io(), http()) so the library sends its
// own header lines and follows redirects itself. Both records point at this
// object: it must outlive every request made through them. Requests may run
// on several threads at once; each uses its own curl handle.
#ifndef ORLA_CURL_TRANSPORT_H
#define ORLA_CURL_TRANSPORT_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tarnel-http.h"
#include "tarnel-io.h"

class curl_transport {
 public:
  // Sees every request as it starts and every body piece as it arrives, on
  // the requesting thread. Used for progress reports; must not throw. The
  // library's size probes (requests with a Range line) run on several
  // threads at once: on_probe, when set, is called for them in place of
  // on_request, and it and on_body must then be safe to call concurrently.
  struct observer {
    std::function<void(const char *url)> on_request;
    std::function<void(const char *data, size_t n)> on_body;
    std::function<void(const char *url)> on_probe;
  };

  struct options {
    bool insecure = false;
    std::string cacert, capath;   // empty: the system's certificates
    long connect_timeout_ms = 0;  // 0: curl's default
    bool has_deadline = false;
    std::chrono::steady_clock::time_point deadline;
  };

  explicit curl_transport(bool insecure);
  explicit curl_transport(const options &o);
  ~curl_transport();
  curl_transport(const curl_transport &) = delete;
  curl_transport &operator=(const curl_transport &) = delete;

  const tarnel_io *io() const { return &io_; }
  const tarnel_http *http() const { return &http_; }

  // Requests started so far, through either record (redirect hops count).
  unsigned long requests() const { return requests_.load(); }
  void set_observer(observer o) { obs_ = std::move(o); }
  // True once a request failed or was refused because the deadline passed.
  bool deadline_passed() const { return deadline_hit_.load(); }

  // Largest body http_get returns; a longer one is a transport failure.
  static constexpr size_t k_v1_max_body = size_t(512) << 20;

 private:
  static int v1_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
  static int v1_post(void *ctx, const char *url, const char *body, const char *content_type,
                     char **out_body, long *http_code, char **out_err);
  static int ext_request(void *ctx, const tarnel_http_request *rq, long *http_code, char **out_err);
  static void free_buf(void *ctx, void *p);

  void *take_handle();
  void give_handle(void *h);
  // Sets the options every request shares; false when the deadline has
  // already passed (the request must not start).
  bool base_options(void *h, long timeout_ms);
  std::string failure_text(int rc, const char *errbuf);
  void note_request(const char *url, bool ranged = false);

  tarnel_io io_;
  tarnel_http http_;
  options opt_;
  std::atomic<bool> deadline_hit_{false};
  std::atomic<unsigned long> requests_{0};
  observer obs_;
  std::mutex pool_lock_;
  std::vector<void *> pool_;  // idle curl handles, kept for connection reuse
};

#endif  // ORLA_CURL_TRANSPORT_H
