// SPDX-License-Identifier: MIT
// Tests of the libcurl host transport against a scripted local HTTP peer:
// what goes out on the wire, what comes back through the callbacks, the
// refusals, hostile framing and resets, and the proxy taken from the
// environment.
#include "curl_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orlac.h"
#include "orrch.h"
#include "proxy_env_test.h"

namespace {

// Answers one connection per scripted response, in order, and records each
// request head. An empty response keeps the connection open and silent. With
// `reset` each connection ends with a TCP reset (SO_LINGER 0) instead of a
// close, a moment after the response went out.
class script_server {
 public:
  // The address is bound with port 0, so the kernel picks a free port and tests can run side by
  // side. Once the constructor returns, the socket is already listening, so a client may connect
  // before the thread reaches accept(): the connection waits in the backlog.
  explicit script_server(std::vector<std::string> responses, bool reset = false)
      : responses_(std::move(responses)), reset_(reset) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd_, 8));
    socklen_t n = sizeof a;
    // Reads back the port the kernel chose. It comes in network byte order, hence ntohs().
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
    port_ = ntohs(a.sin_port);
    // Started last, because run() uses the listening socket and the script at once from the new
    // thread.
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is set before the join, so the thread leaves its 20 ms poll or 10 ms sleep soon after.
  // The listening socket is closed only after the join, as run() may still poll or accept on it.
  ~script_server() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // The path is appended as it stands, so it must start with a slash or be empty. An empty path
  // gives the bare base, which other code cuts the port out of.
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, since run() appends from its own thread. A head is
  // recorded before its response is sent, so a client that has its answer will find its request
  // here.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  // Waits in slices of 20 ms so that stop_ is noticed even when nothing arrives. A hang-up or
  // error also makes poll() return a positive count; the accept() or read() that follows then
  // reports it.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Serves connections one after another, one per response. When the script is used up the thread
  // ends, but the socket goes on listening: a further connection would sit in the backlog,
  // unanswered and unrecorded.
  void run() {
    for (const std::string &resp : responses_) {
      if (!wait_readable(fd_)) return;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      // The head may arrive in several pieces, so reading goes on up to the blank line. If the
      // client closes early or the server is stopped, what came so far is still recorded.
      while (head.find("\r\n\r\n") == std::string::npos && wait_readable(c)) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(head);
      }
      // Holding the connection open without a byte forces the client to give up by its own
      // timeout. The loop ends when the destructor sets stop_.
      if (resp.empty()) {
        while (!stop_) usleep(10000);
      } else {
        size_t off = 0;
        while (off < resp.size()) {
          // send() may take only part of a large response, hence the offset. MSG_NOSIGNAL turns a
          // write to a client that has hung up into an error; without it SIGPIPE would end the
          // whole test program.
          ssize_t n = send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += size_t(n);
        }
      }
      if (reset_) {
        // Gives the client time to read the response first, since a reset can discard data that is
        // still unread on the receiving side. With linger on and a time of 0, close() then sends a
        // reset in place of an orderly end.
        usleep(50000);
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(c);
    }
  }

  std::vector<std::string> responses_;
  bool reset_ = false;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// What the library's side of one request saw.
struct seen {
  // Fields in the order they were reported, with ":status" as an entry of its own.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int body_calls = 0;
  // The default of -1 can't equal a count, so nothing is stopped.
  int stop_header_at = -1;     // stop when this many header fields arrived
  size_t stop_body_after = 0;  // stop once this many bytes arrived (0: never)
};

// A return of 1 asks the transport to stop. ":status" counts as a field, so stop_header_at = 1
// stops on the status, before the first real header field.
int on_header(void *u, const char *name, const char *value) {
  auto *s = static_cast<seen *>(u);
  s->headers.emplace_back(name, value);
  return int(s->headers.size()) == s->stop_header_at ? 1 : 0;
}

// The piece is stored whole before the limit is checked, so the body may end up longer than
// stop_body_after. With a limit of 1 the first non-empty piece stops the transfer, whatever its
// size.
int on_body(void *u, const void *data, size_t n) {
  auto *s = static_cast<seen *>(u);
  s->body.append(static_cast<const char *>(data), n);
  s->body_calls++;
  return s->stop_body_after && s->body.size() >= s->stop_body_after ? 1 : 0;
}

// rc is 0 when an exchange took place, whatever its HTTP status; err is empty when the transport
// gave no message.
struct result {
  int rc;
  long code;
  std::string err;
};

// Makes one GET through the tarnel_http record and collects what the callbacks see in s. The
// request struct points into url, lines and s, which all outlive the call. The default timeout of
// 5 seconds keeps a hanging exchange from stalling the test run.
result request(curl_transport &t, const std::string &url, std::vector<const char *> lines, seen *s,
               long timeout_ms = 5000) {
  tarnel_http_request rq{};
  rq.struct_size = sizeof rq;
  rq.method = "GET";
  rq.url = url.c_str();
  rq.headers = lines.data();
  rq.header_count = lines.size();
  rq.timeout_ms = timeout_ms;
  rq.on_header = &on_header;
  rq.on_body = &on_body;
  rq.user = s;
  long code = 0;
  char *err = nullptr;
  const tarnel_http *h = t.http();
  int rc = h->request(h->ctx, &rq, &code, &err);
  // A std::string must not be built from a null pointer, so a missing message becomes an empty
  // one. The text is copied here, before the buffer goes back to the transport that allocated it.
  result r{rc, code, err ? err : ""};
  if (err) h->free_buf(h->ctx, err);
  return r;
}

// Returns the header lines of a request head without their line ends. p stands on the CRLF before
// a line and q on the one after it. For "GET / HTTP/1.1\r\nA: b\r\n\r\n", p is 14 and q is 20,
// which gives the 4 characters "A: b"; next p is 20 and q is 22, that is p + 2, the blank line,
// and the loop stops.
std::vector<std::string> head_lines(const std::string &head) {
  std::vector<std::string> out;
  size_t p = head.find("\r\n");  // skip the request line
  while (p != std::string::npos) {
    size_t q = head.find("\r\n", p + 2);
    if (q == std::string::npos || q == p + 2) break;
    out.push_back(head.substr(p + 2, q - p - 2));
    p = q;
  }
  return out;
}

// "Connection: close" matches what script_server does after each response, so the client doesn't
// try to reuse the connection.
const char k_ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Compares the complete list of lines on the wire, so a default header that curl added, such as
// its own Accept, would fail the test as surely as a missing or reordered line.
TEST(CurlTransportRequest, SendsTheHeaderLinesAsGiven) {
  script_server srv({k_ok});
  curl_transport t(false);
  seen s;
  result r = request(t, srv.url("/a/?format=json"),
                     {"Accept: application/json", "User-Agent: tarnel-orla/1.0.0",
                      "Authorization: Bearer k3y-value", "X-Empty: "},
                     &s);
  ASSERT_EQ(0, r.rc) << r.err;
  ASSERT_EQ(1u, srv.requests().size());
  const std::string head = srv.requests()[0];
  EXPECT_EQ(0u, head.find("GET /a/?format=json HTTP/1.1\r\n")) << head;
  std::vector<std::string> lines = head_lines(head);
  std::vector<std::string> ours;
  // Host is set aside because curl derives it from the URL and the caller didn't pass it.
  for (const auto &l : lines)
    if (l.compare(0, 5, "Host:") != 0) ours.push_back(l);
  // The empty field must still arrive. libcurl takes a plain "X-Empty:" in its header list as an
  // order to leave that header out, so the transport has to hand such a line over in another form.
  std::vector<std::string> want = {"Accept: application/json", "User-Agent: tarnel-orla/1.0.0",
                                   "Authorization: Bearer k3y-value", "X-Empty:"};
  EXPECT_EQ(want, ours) << head;
}

// Covers the header parsing in one response: the interim 100 head is not reported at all, blanks
// around a value are trimmed, a folded line is joined to its field with one space, and a repeated
// field is reported once per occurrence, in order.
TEST(CurlTransportRequest, DeliversStatusFieldsAndBody) {
  script_server srv(
      {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Type:   text/html  \r\n"
       "X-Mixed-Case: a\r\n  folded  \r\nX-Mixed-Case: b\r\n"
       "Content-Length: 5\r\nConnection: close\r\n\r\nhello"});
  curl_transport t(false);
  seen s;
  result r = request(t, srv.url("/"), {"User-Agent: x"}, &s);
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(404, r.code);
  std::vector<std::pair<std::string, std::string>> want = {
      {":status", "404"},    {"Content-Type", "text/html"}, {"X-Mixed-Case", "a folded"},
      {"X-Mixed-Case", "b"}, {"Content-Length", "5"},       {"Connection", "close"}};
  EXPECT_EQ(want, s.headers);
  EXPECT_EQ("hello", s.body);
}

TEST(CurlTransportRequest, NeverFollowsARedirect) {
  // The second response is there so that a followed redirect would succeed and show up as a second
  // request, rather than hang.
  script_server srv(
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere/\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       k_ok});
  curl_transport t(false);
  seen s;
  result r = request(t, srv.url("/here/"), {"User-Agent: x"}, &s);
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(302, r.code);
  // headers[0] is ":status", so Location is the second entry; the check keeps the index below in
  // range.
  ASSERT_GE(s.headers.size(), 2u);
  EXPECT_EQ((std::pair<std::string, std::string>{"Location", "/elsewhere/"}), s.headers[1]);
  EXPECT_EQ(1u, srv.requests().size());
  EXPECT_EQ(1u, t.requests());
}

TEST(CurlTransportRequest, StopsWhenACallbackAsks) {
  // 4 MiB is far more than one body callback receives, so a stop after the first piece falls well
  // before the end.
  std::string big(size_t(4) << 20, 'x');
  std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                     "\r\nConnection: close\r\n\r\n" + big;
  {
    script_server srv({resp});
    curl_transport t(false);
    seen s;
    s.stop_body_after = 1;
    result r = request(t, srv.url("/"), {"User-Agent: x"}, &s);
    EXPECT_EQ(0, r.rc) << r.err;  // an early stop is a complete exchange
    EXPECT_EQ(200, r.code);
    EXPECT_EQ(1, s.body_calls);
    EXPECT_LT(s.body.size(), big.size());
  }
  {
    script_server srv({resp});
    curl_transport t(false);
    seen s;
    // Stops on ":status", so neither a real field nor the body may be delivered after it.
    s.stop_header_at = 1;
    result r = request(t, srv.url("/"), {"User-Agent: x"}, &s);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(1u, s.headers.size());
    EXPECT_EQ(0, s.body_calls);
  }
}

// Each row must be refused before anything is sent, which the final request count of 0 confirms.
// The row with the upper case scheme has to pass the URL check and fail on its line break instead,
// so it also shows that schemes are compared without regard to case.
TEST(CurlTransportRequest, RefusesWhatItMustNotSend) {
  struct row {
    const char *url;
    const char *line;
    const char *err;
  } rows[] = {
      {"ftp://127.0.0.1/x", "User-Agent: x", "only http and https"},
      {"file:///etc/passwd", "User-Agent: x", "only http and https"},
      {"HTTP://127.0.0.1:1/", "X-Bad: a\r\nX-Injected: b", "line break"},
      {"http://127.0.0.1:1/", "no colon here", "no name and colon"},
  };
  curl_transport t(false);
  for (const row &w : rows) {
    seen s;
    result r = request(t, w.url, {w.line}, &s);
    EXPECT_NE(0, r.rc) << w.url;
    EXPECT_NE(std::string::npos, r.err.find(w.err)) << w.url << ": " << r.err;
    EXPECT_TRUE(s.headers.empty());
  }
  EXPECT_EQ(0u, t.requests());
}

TEST(CurlTransportRequest, ReportsTimeoutsAndRefusedConnections) {
  curl_transport t(false);
  {
    // An empty response keeps the server silent, so only the 300 ms timeout can end this request.
    script_server srv({""});
    seen s;
    auto t0 = std::chrono::steady_clock::now();
    result r = request(t, srv.url("/"), {"User-Agent: x"}, &s, 300);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_NE(0, r.rc);
    EXPECT_FALSE(r.err.empty());
    // Leaves ample room for a slow machine, yet stays under the 5000 ms default of request(), so a
    // timeout that was ignored would show.
    EXPECT_LT(ms, 3000);
  }
  int port;
  {
    // A server with no script is made only to learn a free port. Once it is destroyed nobody
    // listens there, and the connection is refused.
    script_server gone({});
    port = std::stoi(gone.url("").substr(strlen("http://127.0.0.1:")));
  }
  seen s;
  result r = request(t, "http://127.0.0.1:" + std::to_string(port) + "/", {"User-Agent: x"}, &s);
  EXPECT_NE(0, r.rc);
  EXPECT_FALSE(r.err.empty());
}

// Six threads share one transport and make 3 requests each, 18 in total. Each thread has its own
// server, because a script_server handles one connection at a time. The threads only count
// successes; the checks are made after the join.
TEST(CurlTransportRequest, RunsRequestsOnSeveralThreadsAtOnce) {
  const int n = 6;
  std::vector<std::unique_ptr<script_server>> servers;
  for (int i = 0; i < n; i++) servers.emplace_back(new script_server({k_ok, k_ok, k_ok}));
  curl_transport t(false);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; k++) {
        seen s;
        result r = request(t, servers[size_t(i)]->url("/"), {"User-Agent: x"}, &s);
        if (r.rc == 0 && r.code == 200 && s.body == "ok") good++;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(3 * n, good.load());
  EXPECT_EQ(unsigned(3 * n), t.requests());
}

// The version 1 call follows redirects itself and hands back the whole body.
struct v1_result {
  int rc;
  long code;
  std::string body, err;
};

// Copies both buffers before handing them back through free_buf. The body is read as a C string,
// so it would end at the first zero byte; the bodies used here contain none.
v1_result v1_get(curl_transport &t, const std::string &url) {
  const tarnel_io *io = t.io();
  char *body = nullptr, *err = nullptr;
  long code = 0;
  int rc = io->http_get(io->ctx, url.c_str(), &body, &code, &err);
  v1_result r{rc, code, body ? body : "", err ? err : ""};
  io->free_buf(io->ctx, body);
  io->free_buf(io->ctx, err);
  return r;
}

// loc goes into the Location field unchanged, so it may be relative, an absolute path or a full
// URL.
std::string redirect_to(const std::string &loc) {
  return "HTTP/1.1 302 Found\r\nLocation: " + loc +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(CurlTransportGet, FollowsUpToFiveRedirects) {
  {
    // "b" is resolved against /a/ and becomes /a/b, while "/c/" replaces the whole path.
    script_server srv({redirect_to("b"), redirect_to("/c/"),
                       "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
                       "gone"});
    curl_transport t(false);
    v1_result r = v1_get(t, srv.url("/a/"));
    ASSERT_EQ(0, r.rc) << r.err;  // any status is an exchange that took place
    EXPECT_EQ(404, r.code);
    EXPECT_EQ("gone", r.body);
    auto reqs = srv.requests();
    ASSERT_EQ(3u, reqs.size());
    EXPECT_EQ(0u, reqs[1].find("GET /a/b HTTP/1.1"));
    EXPECT_EQ(0u, reqs[2].find("GET /c/ HTTP/1.1"));
  }
  {
    // The first request and five followed redirects make 6 requests. The sixth response is a
    // redirect too, and that one is refused.
    std::vector<std::string> hops(6, redirect_to("/again"));
    script_server srv(hops);
    curl_transport t(false);
    v1_result r = v1_get(t, srv.url("/"));
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("more than 5 redirects")) << r.err;
    EXPECT_EQ(6u, srv.requests().size());
  }
  {
    script_server srv({redirect_to("ftp://127.0.0.1/x")});
    curl_transport t(false);
    v1_result r = v1_get(t, srv.url("/"));
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("not http(s)")) << r.err;
  }
}

// A response whose framing is broken or cut off is a transport failure on
// both calls, never a complete exchange with a wrong or short body; sound
// framing that looks odd is read as it stands.
struct framing_case {
  const char *name;
  const char *head;  // response = head + filler * count + tail
  const char *filler;
  // Makes the oversized cases without huge literals: 26 letters times 8000 is 208,000 bytes, past
  // the 102,400 of 100 KiB.
  int count;
  // A std::string, since a compressed body holds zero bytes that would cut a C string short.
  std::string tail;
  bool reset;        // the connection ends with a TCP reset
  // This also selects the checks: with a body both calls must succeed, with null both must fail
  // and err must be set.
  const char *body;  // the body delivered, or null for a failure
  const char *err;   // a part of the failure message
};

// The leading CRLF ends the last header line of the case's head. One chunk of 5 bytes and the
// closing zero chunk follow.
const char k_chunked_hello[] = "\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
// The chunk size is hexadecimal: 19 stands for 25 bytes. The data holds zero bytes, so the table
// takes the length from sizeof, less the terminating zero.
const char k_gzip_chunk[] =
    "\r\nConnection: close\r\n\r\n"
    "19\r\n\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36"
    "\x05\x00\x00\x00\r\n0\r\n\r\n";

// The cases that succeed mark the limits of the strictness: "5" and "05" are the same length and
// don't conflict, and a Content-Length in an interim 100 head doesn't count against the final one.
// Some expected messages, such as "outstanding read data", are libcurl's own wording and depend on
// it.
const framing_case k_framing[] = {
    {"GzipThenChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked", "", 0,
     std::string(k_gzip_chunk, sizeof k_gzip_chunk - 1), false, "hello", nullptr},
    {"ChunkedOnce", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked", "", 0, k_chunked_hello, false,
     "hello", nullptr},
    {"ChunkedTwiceInOneField", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked", "", 0,
     k_chunked_hello, false, nullptr, "chunked transfer coding twice"},
    {"ChunkedTwiceInTwoFields",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "", 0,
     k_chunked_hello, false, nullptr, "chunked transfer coding twice"},
    {"CodingAfterChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip", "", 0,
     "\r\nConnection: close\r\n\r\nhello", false, nullptr, "transfer coding after chunked"},
    {"UnknownCoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-frob, chunked", "", 0,
     k_chunked_hello, false, nullptr, "content encoding"},
    {"ContentLengthShrinks", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3", "", 0,
     "\r\nConnection: close\r\n\r\nhello", false, nullptr, "conflicting Content-Length"},
    {"ContentLengthGrows", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5", "", 0,
     "\r\nConnection: close\r\n\r\nhello", false, nullptr, "conflicting Content-Length"},
    {"ContentLengthList", "HTTP/1.1 200 OK\r\nContent-Length: 5, 3", "", 0,
     "\r\nConnection: close\r\n\r\nhello", false, nullptr, "conflicting Content-Length"},
    {"ContentLengthRepeated", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 05", "",
     0, "\r\nConnection: close\r\n\r\nhello", false, "hello", nullptr},
    {"ContentLengthAfterInterim",
     "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5", "",
     0, "\r\nConnection: close\r\n\r\nhello", false, "hello", nullptr},
    {"BodyShorterThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 50", "", 0,
     "\r\nConnection: close\r\n\r\nhello", false, nullptr, "bytes remaining"},
    {"LastChunkMissing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "", 0,
     "\r\nConnection: close\r\n\r\n5\r\nhello\r\n", false, nullptr, "outstanding read data"},
    {"ClosedInsideHeaders", "HTTP/1.1 200 OK\r\nContent-Le", "", 0, "", false, nullptr,
     "inside the response headers"},
    {"ResetInsideHeaders", "HTTP/1.1 200 OK\r\nContent-Le", "", 0, "", true, nullptr,
     "reset by peer"},
    {"ResetInsideSizedBody", "HTTP/1.1 200 OK\r\nContent-Length: 100", "", 0, "\r\n\r\nhello", true,
     nullptr, "reset by peer"},
    {"ResetInsideChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", "", 0,
     "\r\n\r\n5\r\nhello\r\n", true, nullptr, "reset by peer"},
    {"ResetInsideBodyToTheClose", "HTTP/1.1 200 OK\r\nConnection: close", "", 0, "\r\n\r\nhello",
     true, nullptr, "reset by peer"},
    {"HeaderLineOver100KiB", "HTTP/1.1 200 OK\r\nX-Big: ", "abcdefghijklmnopqrstuvwxyz", 8000,
     "\r\nContent-Length: 2\r\n\r\nok", false, nullptr, "longer than 100 KiB"},
    {"HeaderBlockOver300KiB", "HTTP/1.1 200 OK\r\n",
     "X-Many: vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\n", 5000,
     "Content-Length: 2\r\n\r\nok", false, nullptr, "Too large response headers"},
};

// GoogleTest finds this overload by the argument type and shows the case name in its messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const framing_case &c, std::ostream *os) { *os << c.name; }

class CurlTransportFraming : public ::testing::TestWithParam<framing_case> {
 protected:
  static std::string response(const framing_case &c) {
    std::string r = c.head;
    for (int i = 0; i < c.count; i++) r += c.filler;
    return r + c.tail;
  }
};

// The same response is scripted twice: request() takes the first connection and v1_get() the
// second, so both records face the same framing.
TEST_P(CurlTransportFraming, FailsOrDeliversTheWholeBody) {
  const framing_case &c = GetParam();
  script_server srv({response(c), response(c)}, c.reset);
  curl_transport t(false);
  seen s;
  auto t0 = std::chrono::steady_clock::now();
  result r = request(t, srv.url("/"), {"User-Agent: x"}, &s);
  v1_result g = v1_get(t, srv.url("/"));
  // Both calls together must finish in less than the 5 second timeout of request(), so a broken
  // response has to be detected and not merely waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  if (c.body) {
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(200, r.code);
    EXPECT_EQ(c.body, s.body);
    ASSERT_EQ(0, g.rc) << g.err;
    EXPECT_EQ(c.body, g.body);
    return;
  }
  EXPECT_NE(0, r.rc) << "body: " << s.body;
  EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  EXPECT_NE(0, g.rc) << "body: " << g.body;
  // The version 1 call must not hand back a partial body. The streaming call may already have
  // passed some bytes to on_body before the failure, so s.body is only printed, not checked.
  EXPECT_EQ("", g.body);
  EXPECT_NE(std::string::npos, g.err.find(c.err)) << g.err;
}

INSTANTIATE_TEST_SUITE_P(Hostile, CurlTransportFraming, ::testing::ValuesIn(k_framing),
                         [](const ::testing::TestParamInfo<framing_case> &i) {
                           // The name becomes part of the test's name, so each case needs a unique
                           // one made of letters and digits.
                           return std::string(i.param.name);
                         });

// The library's handler table through the transport, bound as the tool binds
// it.
class CurlTransportLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, orlac_bind_http(t_.io(), t_.http())); }
  // Unbinds while t_ still exists: the records point into the transport, and the fixture is
  // destroyed only after TearDown().
  void TearDown() override { orlac_bind_http(t_.io(), nullptr); }

  std::string settings(const script_server &srv) const {
    std::string base = srv.url(""), port = base.substr(base.rfind(':') + 1);
    return "{\"ServerUrl\":\"127.0.0.1\",\"ServerPort\":\"" + port + "\",\"FullUrl\":\"" + base +
           "\",\"ServerKey\":\"" + k_key + "\"}";
  }
  int validate(const script_server &srv) {
    std::string st = settings(srv);
    return orrch_get()->validate(t_.io(), st.c_str(), out_, sizeof out_);
  }
  int list(const script_server &srv, const char *folder) {
    std::string st = settings(srv);
    return orrch_get()->list(t_.io(), st.c_str(), folder, out_, sizeof out_);
  }

  static constexpr const char *k_key = "K3y-curl-0123456789";
  curl_transport t_{false};
  // Shared by the calls of one test and not cleared between them, so a later call has to overwrite
  // what an earlier one left.
  char out_[1 << 16];
};

// A refusal to serve now is reported at once by its own code: neither the
// transport nor the library waits out Retry-After or asks again.
TEST_F(CurlTransportLibrary, BusyServerIsReportedAtOnce) {
  struct row {
    const char *status;
    int code;
  } rows[] = {{"429 Too Many Requests", ORRCH_E_RATE},
              {"503 Service Unavailable", ORRCH_E_NETWORK}};
  for (const row &w : rows) {
    std::string resp =
        std::string("HTTP/1.1 ") + w.status +
        "\r\nRetry-After: 3600\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy";
    // One response is for the direct request and one for validate().
    script_server srv({resp, resp});
    seen s;
    auto t0 = std::chrono::steady_clock::now();
    result r = request(t_, srv.url("/api/Version"), {"User-Agent: x"}, &s);
    ASSERT_EQ(0, r.rc) << r.err;
    // atoi() reads the leading digits only, so "429 Too Many Requests" gives 429.
    EXPECT_EQ(atoi(w.status), r.code);
    EXPECT_NE(s.headers.end(),
              std::find(s.headers.begin(), s.headers.end(),
                        std::pair<std::string, std::string>("Retry-After", "3600")));
    EXPECT_EQ("busy", s.body);
    EXPECT_EQ(w.code, validate(srv)) << out_;
    EXPECT_NE(nullptr,
              strstr(orlac_last_error(), (": HTTP " + std::to_string(atoi(w.status))).c_str()))
        << orlac_last_error();
    // The script has no third response, so a retry would hang unanswered and not be recorded. This
    // time limit exposes it, as well as any wait for Retry-After.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(2u, srv.requests().size());
  }
}

// An index page cut short by its framing would list fewer entries as if that
// were the whole folder: the listing fails instead.
TEST_F(CurlTransportLibrary, ListingCutByItsFramingFails) {
  const std::string page =
      "<html>\r\n<head><title>Index of /Box/</title></head>\r\n<body>\r\n"
      "<h1>Index of /Box/</h1><hr><pre><a href=\"../\">../</a>\r\n"
      "<a href=\"a.txt\">a.txt</a>                                            02-Jan-2024 10:31"
      "                   5\r\n"
      "<a href=\"b.txt\">b.txt</a>                                            02-Jan-2024 10:32"
      "                   6\r\n"
      "</pre><hr></body>\r\n</html>\r\n";
  // The page up to the entry for b.txt. It still lists a.txt, so taken at face value it looks like
  // a shorter folder.
  const std::string cut = page.substr(0, page.find("<a href=\"b.txt\""));
  // Sends the whole page each time; only the length lines differ.
  auto reply = [&](const std::string &lengths) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + lengths +
           "Connection: close\r\n\r\n" + page;
  };
  {
    script_server srv({reply("Content-Length: " + std::to_string(page.size()) + "\r\n")});
    ASSERT_EQ(0, list(srv, "/Box")) << out_;
    EXPECT_NE(nullptr, strstr(out_, "\"b.txt\"")) << out_;
  }
  {
    // The second length equals the cut page, so a client that trusted the last one would list
    // a.txt alone.
    script_server srv({reply("Content-Length: " + std::to_string(page.size()) +
                             "\r\nContent-Length: " + std::to_string(cut.size()) + "\r\n")});
    EXPECT_GT(0, list(srv, "/Box")) << out_;
    // out_ still held the good listing from the block above, so this also requires the failed call
    // to replace it.
    EXPECT_EQ(nullptr, strstr(out_, "a.txt")) << out_;
    EXPECT_NE(nullptr, strstr(orlac_last_error(), "conflicting Content-Length"))
        << orlac_last_error();
  }
  {
    // Without a length the body runs to the close of the connection, so the reset is the only sign
    // that the page is incomplete.
    script_server srv(
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + cut}, true);
    EXPECT_GT(0, list(srv, "/Box")) << out_;
    EXPECT_EQ(nullptr, strstr(out_, "a.txt")) << out_;
  }
}

// Sets proxy variables for one test; all of them are unset again afterwards.
class env_guard {
 public:
  env_guard(std::initializer_list<std::pair<const char *, const char *>> vars) {
    // setenv() copies the value, so a pointer into a temporary string, as the tests below pass,
    // need only last for this call.
    for (const auto &v : vars) setenv(v.first, v.second, 1);
  }
  ~env_guard() {
    for (const char *n : k_proxy_vars) unsetenv(n);
  }
};

// The body differs from that of k_ok, so it tells which server answered.
const char k_proxied[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The standard proxy variables are honoured as curl honours them. A plain
// http request goes to the proxy whole, key included, as it would go to the
// server; an https one goes through a CONNECT tunnel whose request carries
// neither the key nor any other line of ours.
TEST(CurlTransportProxy, FollowsTheEnvironment) {
  const char *key_line = "Authorization: Bearer pr0xy-k3y-value";
  {
    script_server proxy({k_proxied});
    env_guard env({{"http_proxy", proxy.url("").c_str()}});
    curl_transport t(false);
    seen s;
    // Names under .invalid are reserved and don't resolve, so an answer can only have come through
    // the proxy.
    result r =
        request(t, "http://nas.invalid:8080/Music/?format=json", {"User-Agent: x", key_line}, &s);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("proxied", s.body);
    ASSERT_EQ(1u, proxy.requests().size());
    const std::string head = proxy.requests()[0];
    EXPECT_EQ(0u, head.find("GET http://nas.invalid:8080/Music/?format=json HTTP/1.1\r\n")) << head;
    EXPECT_TRUE(has(head, std::string("\r\n") + key_line + "\r\n")) << head;
  }
  // HTTPS_PROXY works in upper case, unlike HTTP_PROXY, which the next test covers.
  for (const char *var : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    // Refusing the tunnel ends the exchange before any TLS starts, so a plain script_server is
    // enough to see the CONNECT request.
    script_server proxy({"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"});
    env_guard env({{var, proxy.url("").c_str()}});
    curl_transport t(false);
    seen s;
    result r = request(t, "https://nas.invalid:8443/Music/", {"User-Agent: x", key_line}, &s);
    EXPECT_NE(0, r.rc) << var;
    EXPECT_TRUE(s.headers.empty()) << var;  // the proxy's answer is not the server's
    ASSERT_EQ(1u, proxy.requests().size()) << var;
    const std::string head = proxy.requests()[0];
    EXPECT_EQ(0u, head.find("CONNECT nas.invalid:8443 HTTP/1.1\r\n")) << var << ": " << head;
    EXPECT_FALSE(has(head, "pr0xy-k3y")) << var << ": " << head;
    EXPECT_FALSE(has(head, "Authorization")) << var << ": " << head;
    EXPECT_FALSE(has(head, "User-Agent: x")) << var << ": " << head;
  }
}

// The proxy and the direct server both run and give different bodies, so a request that took the
// wrong way would still be answered, and the body and the recorded requests would show it.
TEST(CurlTransportProxy, NoProxyAndTheUpperCaseHttpVariableGoDirect) {
  struct row {
    const char *var, *value;
  } rows[] = {{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "*"}};
  for (const row &w : rows) {
    script_server proxy({k_proxied});
    script_server direct({k_ok});
    env_guard env({{"http_proxy", proxy.url("").c_str()}, {w.var, w.value}});
    curl_transport t(false);
    seen s;
    result r = request(t, direct.url("/x"), {"User-Agent: x"}, &s);
    ASSERT_EQ(0, r.rc) << w.var << ": " << r.err;
    EXPECT_EQ("ok", s.body) << w.var;
    EXPECT_TRUE(proxy.requests().empty()) << w.var;
    ASSERT_EQ(1u, direct.requests().size());
    EXPECT_EQ(0u, direct.requests()[0].find("GET /x HTTP/1.1")) << direct.requests()[0];
  }
  // HTTP_PROXY can be set by a request's "Proxy:" header in CGI programs;
  // curl does not take it for http URLs.
  script_server proxy({k_proxied});
  script_server direct({k_ok});
  env_guard env({{"HTTP_PROXY", proxy.url("").c_str()}});
  curl_transport t(false);
  seen s;
  result r = request(t, direct.url("/x"), {"User-Agent: x"}, &s);
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ("ok", s.body);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
