// SPDX-License-Identifier: MIT
// TLS through the libcurl host transport: a certificate authority made for
// this test with the openssl command, servers on 127.0.0.1 presenting a good,
// a wrongly named, an expired, a self-signed and an unknown-issuer
// certificate, and an https request tunnelled through an environment proxy.
// The test authority is trusted only through the transport's own `cacert`
// option.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "curl_transport.h"
#include "proxy_env_test.h"

namespace {

const char k_key[] = "tls-K3y-0123456789";

int listen_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
  EXPECT_EQ(0, listen(fd, 8));
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

void set_timeouts(int fd) {
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits up to 20 ms for fd to become readable; false once `stop` is set.
bool readable(int fd, const std::atomic<bool> &stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

// Answers every TLS connection with one fixed response and records the
// request heads that arrived through TLS.
class tls_server {
 public:
  tls_server(const std::string &cert, const std::string &key) {
    signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to sockets the client may have closed
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(1, SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str())) << cert;
    EXPECT_EQ(1, SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM)) << key;
    fd_ = listen_loopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~tls_server() {
    stop_ = true;
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  std::string url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void run() {
    for (int i = 0; i < 16 && readable(fd_, stop_); i++) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      set_timeouts(c);
      SSL *s = SSL_new(ctx_);
      SSL_set_fd(s, c);
      if (SSL_accept(s) == 1) serve(s);
      SSL_free(s);
      close(c);
      ERR_clear_error();
    }
  }
  void serve(SSL *s) {
    std::string head;
    char buf[4096];
    for (int i = 0; i < 64 && head.find("\r\n\r\n") == std::string::npos; i++) {
      int n = SSL_read(s, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    if (head.empty()) return;  // the client gave up after the handshake
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(head);
    }
    static const char k_resp[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
    SSL_write(s, k_resp, int(sizeof k_resp - 1));
    SSL_shutdown(s);
  }

  SSL_CTX *ctx_ = nullptr;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// An HTTP proxy for one CONNECT tunnel: records the CONNECT head and every
// byte the client sent through the tunnel.
class tunnel_proxy {
 public:
  tunnel_proxy() {
    fd_ = listen_loopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~tunnel_proxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string connect_head() {
    std::lock_guard<std::mutex> g(lock_);
    return head_;
  }
  std::string relayed() {
    std::lock_guard<std::mutex> g(lock_);
    return relayed_;
  }

 private:
  void run() {
    if (!readable(fd_, stop_)) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    set_timeouts(c);
    std::string head;
    char buf[16384];
    for (int i = 0; i < 64 && head.find("\r\n\r\n") == std::string::npos; i++) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      head_ = head;
    }
    int port = 0;
    if (sscanf(head.c_str(), "CONNECT 127.0.0.1:%d ", &port) == 1) relay(c, port);
    close(c);
  }
  void relay(int c, int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      static const char k_ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      send(c, k_ok, sizeof k_ok - 1, MSG_NOSIGNAL);
      pump(c, s);
    }
    close(s);
  }
  // Copies bytes both ways until one side closes; at most 5 s.
  void pump(int c, int s) {
    char buf[16384];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int k = 0; k < 2; k++) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[k].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (k == 0) {
          std::lock_guard<std::mutex> g(lock_);
          relayed_.append(buf, size_t(n));
        }
        if (send(k == 0 ? s : c, buf, size_t(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string head_, relayed_;
  std::thread thread_;
};

// The CA and the server certificates, made once in a temporary folder that
// is removed afterwards.
class certs {
 public:
  certs() {
    char tmpl[] = "/tmp/curl-tls-test-XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d) return;
    dir_ = d;
    std::string cnf = path("req.cnf");
    FILE *f = fopen(cnf.c_str(), "w");
    if (!f) return;
    fputs(
        "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Test CA\n"
        "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier = hash\n",
        f);
    fclose(f);
    const std::string newkey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ok_ = run("openssl req -x509" + newkey +
              " -keyout ca.key -out ca.crt -days 2 -config req.cnf"
              " -extensions ca") &&
          leaf("good", "IP:127.0.0.1,DNS:localhost", 2) &&
          leaf("wrong-host", "DNS:wrong-host.invalid", 2) && leaf("expired", "IP:127.0.0.1", -1) &&
          run("openssl req -x509" + newkey +
              " -keyout self-signed.key -out self-signed.crt -days 2 -config req.cnf"
              " -subj /CN=self -addext subjectAltName=IP:127.0.0.1");
  }
  ~certs() {
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'", false);
  }
  bool ok() const { return ok_; }
  std::string path(const std::string &file) const { return dir_ + "/" + file; }

 private:
  bool run(const std::string &cmd, bool in_dir = true) {
    std::string full =
        (in_dir ? "cd '" + dir_ + "' && " : std::string()) + cmd + " >/dev/null 2>&1";
    int rc = system(full.c_str());
    EXPECT_EQ(0, rc) << cmd;
    return rc == 0;
  }
  // A server certificate signed by the CA, valid for `days` from now (a
  // negative count ends its validity before it starts: expired).
  bool leaf(const std::string &name, const std::string &san, int days) {
    std::string ext = path(name + ".ext");
    FILE *f = fopen(ext.c_str(), "w");
    if (!f) return false;
    fprintf(f, "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = %s\n",
            san.c_str());
    fclose(f);
    return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
               name + ".key -out " + name + ".csr -subj /CN=" + name + " -config req.cnf") &&
           run("openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -set_serial " +
               std::to_string(serial_++) + " -days " + std::to_string(days) + " -extfile " + name +
               ".ext -out " + name + ".crt");
  }

  std::string dir_;
  bool ok_ = false;
  int serial_ = 1000;
};

struct outcome {
  int rc = -1;
  long code = 0;
  std::string body, err;
};

int take_body(void *u, const void *d, size_t n) {
  static_cast<std::string *>(u)->append(static_cast<const char *>(d), n);
  return 0;
}

outcome request(curl_transport &t, const std::string &url, bool keyed) {
  std::string auth = std::string("Authorization: Bearer ") + k_key;
  const char *lines[] = {"User-Agent: tarnel-orla/1.0.0", auth.c_str()};
  outcome o;
  tarnel_http_request rq{};
  rq.struct_size = sizeof rq;
  rq.method = "GET";
  rq.url = url.c_str();
  rq.headers = lines;
  rq.header_count = keyed ? 2 : 1;
  rq.timeout_ms = 5000;
  rq.on_body = &take_body;
  rq.user = &o.body;
  char *err = nullptr;
  const tarnel_http *h = t.http();
  o.rc = h->request(h->ctx, &rq, &o.code, &err);
  if (err) o.err = err;
  h->free_buf(h->ctx, err);
  return o;
}

outcome get_v1(curl_transport &t, const std::string &url) {
  const tarnel_io *io = t.io();
  char *body = nullptr, *err = nullptr;
  outcome o;
  o.rc = io->http_get(io->ctx, url.c_str(), &body, &o.code, &err);
  if (body) o.body = body;
  if (err) o.err = err;
  io->free_buf(io->ctx, body);
  io->free_buf(io->ctx, err);
  return o;
}

class CurlTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new certs(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certs_->ok()); }
  static std::string cert(const char *name) { return certs_->path(std::string(name) + ".crt"); }
  static std::string key(const char *name) { return certs_->path(std::string(name) + ".key"); }
  // The transport's options: the test CA trusted or not (then the system's).
  static curl_transport::options opts(bool trust_ca, bool insecure = false) {
    curl_transport::options o;
    o.insecure = insecure;
    if (trust_ca) o.cacert = certs_->path("ca.crt");
    return o;
  }

  static certs *certs_;
};

certs *CurlTls::certs_ = nullptr;

struct tls_case {
  const char *name;
  const char *cert;  // the server's certificate and key
  bool trust_ca;     // the test CA is trusted
  bool insecure;     // the transport was made with `insecure`
  const char *err;   // a part of the refusal, or null: accepted
};

const tls_case k_tls[] = {
    {"SignedByTheTrustedCa", "good", true, false, nullptr},
    {"WrongHostName", "wrong-host", true, false, "no alternative certificate subject name"},
    {"Expired", "expired", true, false, "certificate has expired"},
    {"SelfSigned", "self-signed", true, false, "self-signed certificate"},
    {"IssuerNotTrusted", "good", false, false, "unable to get local issuer certificate"},
    {"InsecureTakesAWrongHostName", "wrong-host", true, true, nullptr},
    {"InsecureTakesASelfSignedOne", "self-signed", false, true, nullptr},
};

class CurlTlsCert : public CurlTls, public ::testing::WithParamInterface<tls_case> {};

TEST_P(CurlTlsCert, RefusesEveryCertificateThatDoesNotProveTheServer) {
  const tls_case &c = GetParam();
  tls_server srv(cert(c.cert), key(c.cert));
  curl_transport t(opts(c.trust_ca, c.insecure));
  outcome r = request(t, srv.url("/api/Version"), true);
  outcome g = get_v1(t, srv.url("/api/Version"));
  if (!c.err) {
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(200, r.code);
    EXPECT_EQ("secure", r.body);
    ASSERT_EQ(0, g.rc) << g.err;
    EXPECT_EQ("secure", g.body);
    ASSERT_EQ(2u, srv.requests().size());
    EXPECT_NE(std::string::npos, srv.requests()[0].find(k_key));
    return;
  }
  EXPECT_NE(0, r.rc);
  EXPECT_EQ("", r.body);
  EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
  EXPECT_NE(0, g.rc);
  EXPECT_NE(std::string::npos, g.err.find(c.err)) << g.err;
  EXPECT_TRUE(srv.requests().empty());  // nothing, the key least of all, went out
}

INSTANTIATE_TEST_SUITE_P(Tls, CurlTlsCert, ::testing::ValuesIn(k_tls),
                         [](const ::testing::TestParamInfo<tls_case> &i) {
                           return std::string(i.param.name);
                         });

// Sets one proxy variable for the life of the object.
class proxy_env {
 public:
  proxy_env(const char *name, const std::string &value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~proxy_env() { unsetenv(name_); }

 private:
  const char *name_;
};

// Through a proxy an https request travels in a CONNECT tunnel: the proxy
// sees the target's name and port, then only TLS records; the key reaches the
// server alone.
TEST_F(CurlTls, ProxyTunnelCarriesTheKeyOnlyInsideTls) {
  tls_server srv(cert("good"), key("good"));
  tunnel_proxy proxy;
  proxy_env env("https_proxy", proxy.url());
  curl_transport t(opts(true));
  outcome r = request(t, srv.url("/Music/"), true);
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(200, r.code);
  EXPECT_EQ("secure", r.body);
  ASSERT_EQ(1u, srv.requests().size());
  EXPECT_NE(std::string::npos, srv.requests()[0].find(std::string("Bearer ") + k_key));
  const std::string head = proxy.connect_head();
  EXPECT_EQ(0u, head.find("CONNECT 127.0.0.1:" + std::to_string(srv.port()) + " HTTP/1.1\r\n"))
      << head;
  EXPECT_EQ(std::string::npos, head.find("Authorization")) << head;
  EXPECT_EQ(std::string::npos, head.find(k_key)) << head;
  EXPECT_FALSE(proxy.relayed().empty());
  EXPECT_EQ(std::string::npos, proxy.relayed().find(k_key));
  EXPECT_EQ(std::string::npos, proxy.relayed().find("/Music/"));
}

}  // namespace
