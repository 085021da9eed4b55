// SPDX-License-Identifier: MIT
#include "scripted_http.h"

#include <stdlib.h>
#include <string.h>

namespace scripted {

// Both records carry this object as their ctx, which is how the static callbacks get back to it. A
// copied Host would hold records that still point at the original, hence the deleted copy
// operations.
Host::Host() {
  io_ = tarnel_io{this, get_cb, post_cb, free_cb};
  http_ = tarnel_http{static_cast<uint32_t>(sizeof(tarnel_http)), 1, this, request_cb, free_cb};
}

Answer &Host::route(const std::string &url, long code, std::string body) {
  std::lock_guard<std::mutex> g(mu_);
  Answer &a = routes_[url];
  // operator[] may have found an older answer, so it is reset to the defaults first; otherwise
  // fields or a failure set earlier for this URL would leak into the new route.
  a = Answer();
  a.code = code;
  a.body = std::move(body);
  return a;
}

// The counters behind frees() and handed() keep running, so texts still held by the library across
// a clear() can be balanced later.
void Host::clear() {
  std::lock_guard<std::mutex> g(mu_);
  routes_.clear();
  seen_.clear();
}

orlac_tx Host::tx(const char *key, bool v1_only) const {
  return orlac_tx{io(), v1_only ? nullptr : http(), key, 0};
}

std::vector<Seen> Host::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

size_t Host::count() const {
  std::lock_guard<std::mutex> g(mu_);
  return seen_.size();
}

std::vector<std::string> Host::lines(size_t n) const {
  std::lock_guard<std::mutex> g(mu_);
  return n < seen_.size() ? seen_[n].lines : std::vector<std::string>();
}

size_t Host::frees() const {
  std::lock_guard<std::mutex> g(mu_);
  return frees_;
}

size_t Host::handed() const {
  std::lock_guard<std::mutex> g(mu_);
  return handed_;
}

void Host::no_free_buf() {
  io_.free_buf = nullptr;
  http_.free_buf = nullptr;
}

// Returns a copy made under the lock, so the callbacks can run unlocked and a route changed during
// a request does not alter the answer already under way.
Answer Host::lookup(const std::string &url) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = routes_.find(url);
  if (it != routes_.end()) return it->second;
  Answer a;
  a.code = 404;
  a.body = "not found";
  return a;
}

// Copies by length, so NUL bytes inside the text survive, and adds a terminator for readers of C
// strings. The caller owns the result and gives it back through free_buf.
char *Host::hand(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (!p) abort();
  memcpy(p, s.data(), s.size());
  p[s.size()] = 0;
  std::lock_guard<std::mutex> g(mu_);
  handed_++;
  return p;
}

// The returned index is what finish() later uses to fill in the outcome. Recording comes before
// the lookup, so failed and unrouted requests are listed too.
size_t Host::record(Seen s) {
  std::lock_guard<std::mutex> g(mu_);
  seen_.push_back(std::move(s));
  return seen_.size() - 1;
}

void Host::finish(size_t idx, size_t delivered, bool stopped) {
  std::lock_guard<std::mutex> g(mu_);
  // A clear() between record() and finish() can leave the index past the end; the outcome is then
  // dropped.
  if (idx < seen_.size()) {
    seen_[idx].delivered = delivered;
    seen_[idx].stopped = stopped;
  }
}

int Host::get_cb(void *ctx, const char *url, char **out_body, long *code, char **out_err) {
  Host *h = static_cast<Host *>(ctx);
  Seen s;
  s.url = url ? url : "";
  s.method = "GET";
  size_t idx = h->record(s);
  Answer a = h->lookup(s.url);
  // The text is handed over before rc is checked, so a route can pair an error text with a
  // successful return as well as with a failure.
  if (a.err) *out_err = h->hand(*a.err);
  if (a.rc != 0) return a.rc;
  // Version 1 has no header callback, so either status flag is enough here; *code stays untouched
  // when both are off.
  if (a.status_code || a.status_field) *code = a.code;
  if (!a.null_body) *out_body = h->hand(a.body);
  h->finish(idx, a.body.size(), false);
  return 0;
}

int Host::post_cb(void *, const char *, const char *, const char *, char **, long *, char **) {
  abort();  // the library never posts
}

static bool deliver_headers(const Answer &a, const tarnel_http_request *rq) {
  if (!rq->on_header) return true;
  if (a.status_field) {
    std::string st = std::to_string(a.code);
    if (rq->on_header(rq->user, ":status", st.c_str()) != 0) return false;
  }
  if (a.null_fields) {
    if (rq->on_header(rq->user, nullptr, "x") != 0) return false;
    if (rq->on_header(rq->user, "location", nullptr) != 0) return false;
  }
  for (const auto &f : a.fields)
    if (rq->on_header(rq->user, f.first.c_str(), f.second.c_str()) != 0) return false;
  return true;
}

// Hands the body over in pieces; the count of bytes accepted goes to *sent.
static bool deliver_body(const Answer &a, const tarnel_http_request *rq, size_t *sent) {
  *sent = 0;
  if (!rq->on_body || a.body.empty()) return true;
  // With pieces(4) a body of 10 bytes goes out as 4, 4 and 2; a piece of 0 gives one call with the
  // whole body.
  size_t step = a.piece ? a.piece : a.body.size();
  for (size_t at = 0; at < a.body.size(); at += step) {
    size_t n = std::min(step, a.body.size() - at);
    // A refused piece is not counted: stopping at the third of 4, 4 and 2 leaves *sent at 8.
    if (rq->on_body(rq->user, a.body.data() + at, n) != 0) return false;
    *sent += n;
  }
  return true;
}

int Host::request_cb(void *ctx, const tarnel_http_request *rq, long *code, char **out_err) {
  Host *h = static_cast<Host *>(ctx);
  Seen s;
  s.extended = true;
  s.url = rq->url ? rq->url : "";
  s.method = rq->method ? rq->method : "";
  s.timeout_ms = rq->timeout_ms;
  s.struct_size = rq->struct_size;
  for (size_t i = 0; i < rq->header_count; i++) s.lines.push_back(rq->headers[i]);
  size_t idx = h->record(s);
  Answer a = h->lookup(s.url);
  if (a.err) *out_err = h->hand(*a.err);
  if (a.rc != 0) return a.rc;
  if (a.status_code) *code = a.code;
  size_t sent = 0;
  // A stop during the headers skips the body and leaves sent at 0. The request still returns 0;
  // the stop shows only in the record.
  bool stopped = !deliver_headers(a, rq) || !deliver_body(a, rq, &sent);
  h->finish(idx, sent, stopped);
  return 0;
}

void Host::free_cb(void *ctx, void *p) {
  Host *h = static_cast<Host *>(ctx);
  // Null pointers are not counted, so frees() can be compared directly with handed().
  if (p) {
    std::lock_guard<std::mutex> g(h->mu_);
    h->frees_++;
  }
  free(p);
}

}  // namespace scripted
