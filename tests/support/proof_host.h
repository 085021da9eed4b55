// SPDX-License-Identifier: MIT
// A scripted host transport for the reliability tests: one object offers both
// the version 1 interface (tarnel_io) and the extended one (tarnel_http),
// answers by exact URL, and records every request it sees.
//
// Bodies are either a stored text or generated on the fly (`gen_size` bytes of
// `gen_byte`), delivered through on_body in pieces of `piece` bytes, so a body
// of hundreds of MiB never has to be held in memory by the host.
#ifndef ORLAC_PROOF_HOST_H
#define ORLAC_PROOF_HOST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orlac.h"

namespace proof {

struct Reply {
  long code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint64_t gen_size = 0;  // when above 0, the body is this many copies of gen_byte
  char gen_byte = 'x';
  size_t piece = 4096;  // largest piece handed to on_body
  bool fail = false;    // answer with a transport failure
  std::string err;      // its text (none when empty)
};

struct Seen {
  std::string url;
  std::vector<std::string> lines;  // request header lines (extended interface only)
  uint64_t delivered = 0;          // body bytes accepted by the library
};

class Host {
 public:
  // Allocator for the texts handed to the library (the allocation tests point
  // it at the unwrapped malloc so that only the library's allocations count).
  void *(*alloc)(size_t) = malloc;

  Host() {
    io_.ctx = this;
    io_.http_get = &Host::get;
    io_.http_post = nullptr;
    io_.free_buf = &Host::release;
    http_.struct_size = sizeof(tarnel_http);
    http_.abi = 1;
    http_.ctx = this;
    http_.request = &Host::request;
    http_.free_buf = &Host::release;
  }
  ~Host() { orlac_bind_http(&io_, nullptr); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  const tarnel_io *io() const { return &io_; }
  const tarnel_http *http() const { return &http_; }
  int bind() { return orlac_bind_http(&io_, &http_); }
  int unbind() { return orlac_bind_http(&io_, nullptr); }

  void route(const std::string &url, Reply r) {
    std::lock_guard<std::mutex> g(mu_);
    routes_[url] = std::move(r);
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    routes_.clear();
    seen_.clear();
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  size_t calls() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_.size();
  }

 private:
  struct Sink {
    const tarnel_http_request *rq;
    uint64_t delivered;
  };

  bool lookup(const char *url, Reply *r, size_t *slot) {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(Seen{url ? url : "", {}, 0});
    *slot = seen_.size() - 1;
    auto it = routes_.find(url ? url : "");
    if (it == routes_.end()) return false;
    *r = it->second;
    return true;
  }

  char *copy(const std::string &s) {
    char *p = static_cast<char *>(alloc(s.size() + 1));
    if (p) memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }

  static void release(void *, void *p) { free(p); }

  static int get(void *ctx, const char *url, char **out_body, long *code, char **out_err) {
    Host *h = static_cast<Host *>(ctx);
    *out_body = nullptr;
    *out_err = nullptr;
    *code = 0;
    Reply r;
    size_t slot;
    if (!h->lookup(url, &r, &slot)) {
      *code = 404;
      *out_body = h->copy("not found");
      return *out_body ? 0 : -1;
    }
    if (r.fail) {
      if (!r.err.empty()) *out_err = h->copy(r.err);
      return -1;
    }
    std::string body = r.gen_size ? std::string(r.gen_size, r.gen_byte) : r.body;
    *code = r.code;
    *out_body = h->copy(body);
    return *out_body ? 0 : -1;
  }

  static int request(void *ctx, const tarnel_http_request *rq, long *code, char **out_err) {
    Host *h = static_cast<Host *>(ctx);
    Reply r;
    size_t slot;
    bool found = h->lookup(rq->url, &r, &slot);
    {
      std::lock_guard<std::mutex> g(h->mu_);
      for (size_t i = 0; i < rq->header_count; i++) h->seen_[slot].lines.push_back(rq->headers[i]);
    }
    if (!found) {
      r = Reply();
      r.code = 404;
      r.body = "not found";
    }
    if (r.fail) {
      if (!r.err.empty()) *out_err = h->copy(r.err);
      return -1;
    }
    *code = r.code;
    bool stop = false;
    if (rq->on_header) {
      char num[32];
      snprintf(num, sizeof num, "%ld", r.code);
      stop = rq->on_header(rq->user, ":status", num) != 0;
      for (size_t i = 0; !stop && i < r.headers.size(); i++)
        stop = rq->on_header(rq->user, r.headers[i].first.c_str(), r.headers[i].second.c_str());
    }
    uint64_t delivered = 0;
    if (!stop && rq->on_body) {
      size_t piece = r.piece ? r.piece : 1;
      if (r.gen_size) {
        std::string chunk(piece, r.gen_byte);
        while (delivered < r.gen_size) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(piece, r.gen_size - delivered));
          delivered += n;
          if (rq->on_body(rq->user, chunk.data(), n)) break;
        }
      } else {
        while (delivered < r.body.size()) {
          size_t n = std::min(piece, r.body.size() - static_cast<size_t>(delivered));
          const char *p = r.body.data() + delivered;
          delivered += n;
          if (rq->on_body(rq->user, p, n)) break;
        }
      }
    }
    std::lock_guard<std::mutex> g(h->mu_);
    h->seen_[slot].delivered = delivered;
    return 0;
  }

  tarnel_io io_{};
  tarnel_http http_{};
  std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::vector<Seen> seen_;
};

}  // namespace proof

#endif  // ORLAC_PROOF_HOST_H
