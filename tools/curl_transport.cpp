// SPDX-License-Identifier: MIT
// curl_transport.cpp - the libcurl host transport (see curl_transport.h).
#include "curl_transport.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

namespace {

std::once_flag g_curl_once;

// A heap text the library can release with free_buf (plain free).
char *dup_text(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

bool starts_ci(const char *s, const char *prefix) {
  for (; *prefix; s++, prefix++) {
    char c = *s;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool is_http_url(const char *u) { return starts_ci(u, "http://") || starts_ci(u, "https://"); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const char *b, const char *e) {
  while (b < e && is_blank(*b)) b++;
  while (e > b && is_blank(e[-1])) e--;
  return std::string(b, e);
}

// Message for a failed transfer: curl's detailed text when it has one (it
// already names the failure), else the text of its code.
std::string curl_message(CURLcode rc, const char *errbuf) {
  std::string m = (errbuf && *errbuf) ? errbuf : curl_easy_strerror(rc);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  return m;
}

// Follows the header lines of one response for the framing faults that curl
// lets through: the chunked coding applied twice or followed by another
// coding, Content-Length values that disagree (curl keeps the last one and
// cuts or stretches the body by it), and a connection that ends inside the
// header block (curl then reports a complete, empty response).
struct head_check {
  bool interim = false;  // the block under way is a 1xx one
  bool ended = false;    // the final header block ended
  int chunked = 0;       // "chunked" codings seen
  bool coded_after_chunked = false;
  long long length = -1;  // the Content-Length value, once one was read
  const char *fault = nullptr;
};

bool eq_ci(const char *b, const char *e, const char *word) {
  return size_t(e - b) == strlen(word) && starts_ci(b, word);
}

// Calls f(begin, end) for each non-empty element of a comma-separated list,
// blanks trimmed; stops at the first element for which f returns false.
template <class F>
bool each_element(const char *b, const char *e, F f) {
  while (b < e) {
    const char *c = static_cast<const char *>(memchr(b, ',', size_t(e - b)));
    if (!c) c = e;
    const char *x = b, *y = c;
    while (x < y && is_blank(*x)) x++;
    while (y > x && is_blank(y[-1])) y--;
    if (x < y && !f(x, y)) return false;
    b = c + 1;
  }
  return true;
}

bool check_codings(head_check *c, const char *b, const char *e) {
  return each_element(b, e, [c](const char *x, const char *y) {
    if (c->chunked) c->coded_after_chunked = true;
    if (eq_ci(x, y, "chunked")) c->chunked++;
    if (c->chunked > 1)
      c->fault = "the response applies the chunked transfer coding twice";
    else if (c->coded_after_chunked)
      c->fault = "the response applies a transfer coding after chunked";
    return !c->fault;
  });
}

bool check_lengths(head_check *c, const char *b, const char *e) {
  return each_element(b, e, [c](const char *x, const char *y) {
    long long v = 0;
    for (const char *p = x; p < y; p++) {
      if (*p < '0' || *p > '9' || v > 922337203685477579LL) {
        c->fault = "the response has an unreadable Content-Length";
        return false;
      }
      v = v * 10 + (*p - '0');
    }
    if (c->length >= 0 && c->length != v) {
      c->fault = "the response has conflicting Content-Length values";
      return false;
    }
    c->length = v;
    return true;
  });
}

// Takes one header line without its line end; false (with `fault` set) on a
// framing fault. Lines after the final block (trailers) are not looked at.
bool check_head_line(head_check *c, const char *b, const char *e) {
  if (c->ended) return true;
  if (e - b >= 5 && memcmp(b, "HTTP/", 5) == 0) {
    const char *sp = static_cast<const char *>(memchr(b, ' ', size_t(e - b)));
    *c = head_check();
    c->interim = sp && sp + 1 < e && sp[1] == '1';
    return true;
  }
  if (b == e) {
    if (c->interim)
      c->interim = false;
    else
      c->ended = true;
    return true;
  }
  if (starts_ci(b, "transfer-encoding:"))
    return check_codings(c, b + strlen("transfer-encoding:"), e);
  if (starts_ci(b, "content-length:")) return check_lengths(c, b + strlen("content-length:"), e);
  return true;
}

// The framing fault of a failed transfer, or null when there was none; curl
// answers a header line over its 100 KiB limit with "Out of memory", which
// would mislead.
const char *framing_fault(CURLcode rc, const head_check &c) {
  if (c.fault) return c.fault;
  if (rc == CURLE_OUT_OF_MEMORY && !c.ended)
    return "a response header line is longer than 100 KiB, or memory ran out";
  return nullptr;
}

// Builds curl's header list from complete "Name: value" lines. A line with an
// empty value is written as "Name;" so that curl sends it instead of dropping
// the header. Fails on a line break or a line without a colon.
bool header_list(const char *const *lines, size_t n, curl_slist **out, std::string *err) {
  curl_slist *list = nullptr;
  for (size_t i = 0; i < n; i++) {
    const char *l = lines[i];
    if (!l) continue;
    if (strpbrk(l, "\r\n")) {
      *err = "header line holds a line break";
      curl_slist_free_all(list);
      return false;
    }
    const char *colon = strchr(l, ':');
    if (!colon || colon == l) {
      *err = "header line has no name and colon";
      curl_slist_free_all(list);
      return false;
    }
    std::string line(l);
    const char *v = colon + 1;
    while (is_blank(*v)) v++;
    if (!*v) line = std::string(l, colon) + ";";
    curl_slist *grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      *err = "out of memory";
      curl_slist_free_all(list);
      return false;
    }
    list = grown;
  }
  *out = list;
  return true;
}

// State of one request() call, shared by curl's two callbacks.
struct ext_state {
  const tarnel_http_request *rq = nullptr;
  const curl_transport::observer *obs = nullptr;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool delivered = false;  // the final response's header block went out
  bool stopped = false;    // a callback asked to end the exchange
  head_check check;
};

// Hands the collected header block to the library: ":status" first, then
// every field in the order received.
bool deliver_headers(ext_state *s) {
  s->delivered = true;
  if (!s->rq->on_header) return true;
  std::string st = std::to_string(s->status);
  if (s->rq->on_header(s->rq->user, ":status", st.c_str()) != 0) return false;
  for (const auto &f : s->fields)
    if (s->rq->on_header(s->rq->user, f.first.c_str(), f.second.c_str()) != 0) return false;
  return true;
}

size_t ext_header_cb(char *buf, size_t size, size_t nitems, void *user) {
  auto *s = static_cast<ext_state *>(user);
  size_t total = size * nitems;
  if (s->delivered) return total;  // trailers after the body are not reported
  const char *b = buf, *e = buf + total;
  while (e > b && (e[-1] == '\n' || e[-1] == '\r')) e--;
  if (!check_head_line(&s->check, b, e)) return 0;
  if (e - b >= 5 && memcmp(b, "HTTP/", 5) == 0) {
    // A status line opens a new header block (after an interim 1xx one).
    const char *p = static_cast<const char *>(memchr(b, ' ', size_t(e - b)));
    long code = 0;
    if (p)
      for (p++; p < e && *p >= '0' && *p <= '9' && code < 1000; p++) code = code * 10 + (*p - '0');
    s->status = code;
    s->fields.clear();
    return total;
  }
  if (b == e) {
    if (s->status >= 100 && s->status < 200) {
      s->fields.clear();
      return total;
    }
    if (!deliver_headers(s)) {
      s->stopped = true;
      return 0;
    }
    return total;
  }
  if (is_blank(*b)) {
    // An obsolete folded line continues the previous field's value.
    if (!s->fields.empty()) {
      std::string more = trimmed(b, e);
      if (!more.empty()) s->fields.back().second += " " + more;
    }
    return total;
  }
  const char *colon = static_cast<const char *>(memchr(b, ':', size_t(e - b)));
  if (colon && colon > b) s->fields.emplace_back(std::string(b, colon), trimmed(colon + 1, e));
  return total;
}

size_t ext_body_cb(char *data, size_t size, size_t nmemb, void *user) {
  auto *s = static_cast<ext_state *>(user);
  size_t n = size * nmemb;
  if (!s->delivered && !deliver_headers(s)) {
    s->stopped = true;
    return 0;
  }
  if (n == 0) return 0;
  if (s->obs && s->obs->on_body) s->obs->on_body(data, n);
  if (s->rq->on_body && s->rq->on_body(s->rq->user, data, n) != 0) {
    s->stopped = true;
    return 0;
  }
  return n;
}

// State of one http_get hop.
struct v1_state {
  const curl_transport::observer *obs = nullptr;
  std::string body;
  bool too_big = false;
  head_check check;
};

size_t v1_header_cb(char *buf, size_t size, size_t nitems, void *user) {
  auto *s = static_cast<v1_state *>(user);
  size_t total = size * nitems;
  const char *b = buf, *e = buf + total;
  while (e > b && (e[-1] == '\n' || e[-1] == '\r')) e--;
  return check_head_line(&s->check, b, e) ? total : 0;
}

size_t v1_body_cb(char *data, size_t size, size_t nmemb, void *user) {
  auto *s = static_cast<v1_state *>(user);
  size_t n = size * nmemb;
  if (s->body.size() + n > curl_transport::k_v1_max_body) {
    s->too_big = true;
    return 0;
  }
  if (s->obs && s->obs->on_body) s->obs->on_body(data, n);
  s->body.append(data, n);
  return n;
}

// Whether the request carries a Range line (the library's size probe).
bool has_range_line(const tarnel_http_request *rq) {
  for (size_t i = 0; rq->headers && i < rq->header_count; i++)
    if (rq->headers[i] && starts_ci(rq->headers[i], "range:")) return true;
  return false;
}

bool is_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

namespace {
curl_transport::options insecure_only(bool insecure) {
  curl_transport::options o;
  o.insecure = insecure;
  return o;
}
}  // namespace

curl_transport::curl_transport(bool insecure) : curl_transport(insecure_only(insecure)) {}

curl_transport::curl_transport(const options &o) : opt_(o) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  io_ = tarnel_io{this, &v1_get, &v1_post, &free_buf};
  http_ = tarnel_http{uint32_t(sizeof(tarnel_http)), 1, this, &ext_request, &free_buf};
}

curl_transport::~curl_transport() {
  for (void *h : pool_) curl_easy_cleanup(static_cast<CURL *>(h));
}

void *curl_transport::take_handle() {
  {
    std::lock_guard<std::mutex> g(pool_lock_);
    if (!pool_.empty()) {
      CURL *h = static_cast<CURL *>(pool_.back());
      pool_.pop_back();
      curl_easy_reset(h);  // options cleared, live connections kept
      return h;
    }
  }
  return curl_easy_init();
}

void curl_transport::give_handle(void *h) {
  std::lock_guard<std::mutex> g(pool_lock_);
  pool_.push_back(h);
}

bool curl_transport::base_options(void *hv, long timeout_ms) {
  CURL *h = static_cast<CURL *>(hv);
  long total = timeout_ms > 0 ? timeout_ms : 120000L;
  if (opt_.has_deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    opt_.deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      deadline_hit_ = true;
      return false;
    }
    if (left < total) total = long(left);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total);
  if (opt_.connect_timeout_ms > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, opt_.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, opt_.insecure ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, opt_.insecure ? 0L : 2L);
  if (!opt_.cacert.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opt_.cacert.c_str());
  if (!opt_.capath.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, opt_.capath.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Listing pages run to megabytes: fewer, larger pieces cost less.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  return true;
}

// Message for a failed transfer, in the terms of the person who runs it: a
// passed deadline, a certificate that is not trusted (with the flags that
// trust it), a port that does not speak TLS.
std::string curl_transport::failure_text(int rc, const char *errbuf) {
  CURLcode c = CURLcode(rc);
  // curl's timer may fire a little before the deadline it was cut to.
  if (c == CURLE_OPERATION_TIMEDOUT && opt_.has_deadline &&
      std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= opt_.deadline) {
    deadline_hit_ = true;
    return "the deadline passed";
  }
  std::string m = curl_message(c, errbuf);
  if (c == CURLE_PEER_FAILED_VERIFICATION)
    return m +
           " (trust the server's certificate with --cacert FILE or --capath DIR; "
           "--insecure skips the check)";
  if (m.find("wrong version number") != std::string::npos)
    return "the server does not speak TLS on this port (" + m + ")";
  return m;
}

void curl_transport::note_request(const char *url, bool ranged) {
  requests_++;
  if (ranged && obs_.on_probe)
    obs_.on_probe(url);
  else if (obs_.on_request)
    obs_.on_request(url);
}

void curl_transport::free_buf(void *, void *p) { free(p); }

int curl_transport::v1_post(void *, const char *, const char *, const char *, char **out_body,
                            long *http_code, char **out_err) {
  if (out_body) *out_body = nullptr;
  if (http_code) *http_code = 0;
  if (out_err) *out_err = dup_text("POST is not offered by this transport");
  return -1;
}

int curl_transport::ext_request(void *ctx, const tarnel_http_request *rq, long *http_code,
                                char **out_err) {
  auto *t = static_cast<curl_transport *>(ctx);
  auto fail = [&](const std::string &m) {
    if (out_err) *out_err = dup_text(m);
    return -1;
  };
  if (http_code) *http_code = 0;
  if (!rq || rq->struct_size < sizeof(tarnel_http_request)) return fail("bad request record");
  if (!rq->url || !is_http_url(rq->url)) return fail("only http and https URLs are fetched");
  if (rq->method && strcmp(rq->method, "GET") != 0) return fail("only GET is offered");
  curl_slist *headers = nullptr;
  std::string err;
  if (!header_list(rq->headers, rq->headers ? rq->header_count : 0, &headers, &err))
    return fail(err);
  CURL *h = static_cast<CURL *>(t->take_handle());
  if (!h) {
    curl_slist_free_all(headers);
    return fail("cannot create a curl handle");
  }
  ext_state s;
  s.rq = rq;
  s.obs = &t->obs_;
  char errbuf[CURL_ERROR_SIZE] = {0};
  if (!t->base_options(h, rq->timeout_ms)) {
    curl_slist_free_all(headers);
    t->give_handle(h);
    return fail("the deadline passed");
  }
  curl_easy_setopt(h, CURLOPT_URL, rq->url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ext_header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ext_body_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (rq->username) curl_easy_setopt(h, CURLOPT_USERNAME, rq->username);
  if (rq->password) curl_easy_setopt(h, CURLOPT_PASSWORD, rq->password);
  bool ranged = has_range_line(rq);
  // A probe asks for one byte and stops after a few: a small buffer keeps a
  // server that ignores the range from sending much before the stop.
  if (ranged) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 16L * 1024);
  t->note_request(rq->url, ranged);
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  if (rc == CURLE_OK && !s.delivered) {
    curl_easy_cleanup(h);
    return fail("the connection ended inside the response headers");
  }
  if (rc != CURLE_OK && !(s.stopped && rc == CURLE_WRITE_ERROR)) {
    curl_easy_cleanup(h);  // a failed connection is not worth keeping
    const char *fault = framing_fault(CURLcode(rc), s.check);
    return fail(fault ? std::string(fault) : t->failure_text(rc, errbuf));
  }
  t->give_handle(h);
  if (http_code) *http_code = code;
  return 0;
}

int curl_transport::v1_get(void *ctx, const char *url, char **out_body, long *http_code,
                           char **out_err) {
  auto *t = static_cast<curl_transport *>(ctx);
  auto fail = [&](const std::string &m) {
    if (out_err) *out_err = dup_text(m);
    return -1;
  };
  if (out_body) *out_body = nullptr;
  if (http_code) *http_code = 0;
  if (!url || !is_http_url(url)) return fail("only http and https URLs are fetched");
  std::string cur = url;
  for (int hop = 0;; hop++) {
    CURL *h = static_cast<CURL *>(t->take_handle());
    if (!h) return fail("cannot create a curl handle");
    v1_state s;
    s.obs = &t->obs_;
    char errbuf[CURL_ERROR_SIZE] = {0};
    if (!t->base_options(h, 120000L)) {
      t->give_handle(h);
      return fail("the deadline passed");
    }
    curl_easy_setopt(h, CURLOPT_URL, cur.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarnel-orla/1.0.0");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &v1_body_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &v1_header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    t->note_request(cur.c_str());
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK && !s.check.ended) {
      curl_easy_cleanup(h);
      return fail("the connection ended inside the response headers");
    }
    if (rc != CURLE_OK) {
      curl_easy_cleanup(h);
      if (s.too_big) return fail("the response body is larger than 512 MiB");
      const char *fault = framing_fault(CURLcode(rc), s.check);
      return fail(fault ? std::string(fault) : t->failure_text(rc, errbuf));
    }
    long code = 0;
    char *target = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
    std::string next = target ? target : "";
    t->give_handle(h);
    if (is_redirect(code) && !next.empty()) {
      if (hop == 5) return fail("more than 5 redirects");
      if (!is_http_url(next.c_str())) return fail("redirect to a URL that is not http(s)");
      if (starts_ci(cur.c_str(), "https://") && !starts_ci(next.c_str(), "https://"))
        return fail("redirect from https to http refused");
      cur = next;
      continue;
    }
    char *body = dup_text(s.body);
    if (!body) return fail("out of memory");
    if (out_body)
      *out_body = body;
    else
      free(body);
    if (http_code) *http_code = code;
    return 0;
  }
}
