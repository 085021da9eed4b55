// Tests of the libcurl host transport against a scripted local HTTP peer:
// what goes out on the wire, what comes back through the callbacks, and the
// refusals.
#include "curl_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Answers one connection per scripted response, in order, and records each
// request head. An empty response keeps the connection open and silent.
class script_server {
 public:
  explicit script_server(std::vector<std::string> responses) : responses_(std::move(responses)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd_, 8));
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~script_server() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void run() {
    for (const std::string &resp : responses_) {
      if (!wait_readable(fd_)) return;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait_readable(c)) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(head);
      }
      if (resp.empty()) {
        while (!stop_) usleep(10000);
      } else {
        size_t off = 0;
        while (off < resp.size()) {
          ssize_t n = send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += size_t(n);
        }
      }
      close(c);
    }
  }

  std::vector<std::string> responses_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// What the library's side of one request saw.
struct seen {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int body_calls = 0;
  int stop_header_at = -1;     // stop when this many header fields arrived
  size_t stop_body_after = 0;  // stop once this many bytes arrived (0: never)
};

int on_header(void *u, const char *name, const char *value) {
  auto *s = static_cast<seen *>(u);
  s->headers.emplace_back(name, value);
  return int(s->headers.size()) == s->stop_header_at ? 1 : 0;
}

int on_body(void *u, const void *data, size_t n) {
  auto *s = static_cast<seen *>(u);
  s->body.append(static_cast<const char *>(data), n);
  s->body_calls++;
  return s->stop_body_after && s->body.size() >= s->stop_body_after ? 1 : 0;
}

struct result {
  int rc;
  long code;
  std::string err;
};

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
  result r{rc, code, err ? err : ""};
  if (err) h->free_buf(h->ctx, err);
  return r;
}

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

const char k_ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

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
  for (const auto &l : lines)
    if (l.compare(0, 5, "Host:") != 0) ours.push_back(l);
  std::vector<std::string> want = {"Accept: application/json", "User-Agent: tarnel-orla/1.0.0",
                                   "Authorization: Bearer k3y-value", "X-Empty:"};
  EXPECT_EQ(want, ours) << head;
}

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
  script_server srv(
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere/\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       k_ok});
  curl_transport t(false);
  seen s;
  result r = request(t, srv.url("/here/"), {"User-Agent: x"}, &s);
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(302, r.code);
  ASSERT_GE(s.headers.size(), 2u);
  EXPECT_EQ((std::pair<std::string, std::string>{"Location", "/elsewhere/"}), s.headers[1]);
  EXPECT_EQ(1u, srv.requests().size());
  EXPECT_EQ(1u, t.requests());
}

TEST(CurlTransportRequest, StopsWhenACallbackAsks) {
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
    s.stop_header_at = 1;
    result r = request(t, srv.url("/"), {"User-Agent: x"}, &s);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(1u, s.headers.size());
    EXPECT_EQ(0, s.body_calls);
  }
}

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
    script_server srv({""});
    seen s;
    auto t0 = std::chrono::steady_clock::now();
    result r = request(t, srv.url("/"), {"User-Agent: x"}, &s, 300);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_NE(0, r.rc);
    EXPECT_FALSE(r.err.empty());
    EXPECT_LT(ms, 3000);
  }
  int port;
  {
    script_server gone({});
    port = std::stoi(gone.url("").substr(strlen("http://127.0.0.1:")));
  }
  seen s;
  result r = request(t, "http://127.0.0.1:" + std::to_string(port) + "/", {"User-Agent: x"}, &s);
  EXPECT_NE(0, r.rc);
  EXPECT_FALSE(r.err.empty());
}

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

std::string redirect_to(const std::string &loc) {
  return "HTTP/1.1 302 Found\r\nLocation: " + loc +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(CurlTransportGet, FollowsUpToFiveRedirects) {
  {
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

}  // namespace
