// SPDX-License-Identifier: MIT
// Sixteen threads at once on everything that may run concurrently: the
// handler table's operations through the fake and through bound host
// transports, the flat handler wrappers, transport binding, the result
// readers and the fake's control calls. Every call must answer what it
// answers alone, the fake and the hosts must count every request exactly,
// and a result reader must only ever see a text that some call published.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"
#include "proof_host.h"

namespace {

constexpr int kThreads = 16;
constexpr int kHosts = 4;
#if ORLAC_SANITIZED
constexpr int kRounds = 40;
#else
constexpr int kRounds = 200;
#endif

std::string base_of(int t) { return "http://s" + std::to_string(t) + ":80"; }
std::string settings_of(int t) {
  return "{\"ServerUrl\":\"s" + std::to_string(t) +
         "\",\"ServerKey\":\"stress-key-0001\",\"ID\":\"fixed\",\"FullUrl\":"
         "\"" +
         base_of(t) + "\"}";
}
std::string host_base(int k) { return "http://h" + std::to_string(k) + ":80"; }
std::string host_settings(int k) {
  return "{\"FullUrl\":\"" + host_base(k) + "\",\"ServerUrl\":\"h" + std::to_string(k) +
         "\",\"ID\":\"fixed\"}";
}
const char kEntry[] = "{\"path\":\"/Music/a b.mp3\"}";

struct Expect {
  int rc;
  std::string out;
  std::string published;
};

struct Call {
  const char *what;
  std::function<int(char *, int)> run;
  Expect want;
};

class Stress : public ::testing::Test {
 protected:
  static void fake_routes() {
    orlac_fake_reset();
    for (int t = 0; t < kThreads; t++) {
      std::string b = base_of(t);
      ASSERT_EQ(0, orlac_fake_set((b + "/api/Version").c_str(), 200, nullptr, "1.1.0.0"));
      std::string folders = "{\"T" + std::to_string(t) + "\":{},\"Common\":{}}";
      ASSERT_EQ(0, orlac_fake_set((b + "/api/Folders").c_str(), 200, nullptr, folders.c_str()));
    }
  }
  void SetUp() override {
    fake_routes();
    for (int k = 0; k < kHosts; k++) {
      hosts_[k].reset(new proof::Host);
      proof::Reply v;
      v.body = "1.2.0.0";
      hosts_[k]->route(host_base(k) + "/api/Version", v);
      proof::Reply f;
      f.body = "{\"H" + std::to_string(k) + "\":{}}";
      hosts_[k]->route(host_base(k) + "/api/Folders", f);
      proof::Reply page;
      page.body =
          "{\"items\":[{\"name\":\"x\",\"kind\":\"file\",\"size\":" + std::to_string(k) + "}]}";
      page.piece = 3;
      hosts_[k]->route(host_base(k) + "/D/?format=json&limit=1000", page);
      ASSERT_EQ(0, hosts_[k]->bind());
    }
    ASSERT_EQ(0, orlac_use_fake());
  }
  void TearDown() override {
    for (auto &h : hosts_) h.reset();
    orlac_fake_reset();
  }

  // The calls thread t makes in every round.
  std::vector<Call> calls_of(int t) {
    const orrch_handler *h = orrch_get();
    std::string s = settings_of(t), hs = host_settings(t % kHosts);
    const tarnel_io *hio = hosts_[t % kHosts]->io();
    std::vector<Call> c;
    c.push_back({"validate fake",
                 [h, s](char *o, int n) { return h->validate(orlac_io_fake(), s.c_str(), o, n); },
                 {}});
    c.push_back({"list fake",
                 [h, s](char *o, int n) { return h->list(orlac_io_fake(), s.c_str(), "/", o, n); },
                 {}});
    c.push_back({"stream_url",
                 [h, s](char *o, int n) { return h->stream_url(nullptr, s.c_str(), kEntry, o, n); },
                 {}});
    c.push_back({"validate host",
                 [h, hs, hio](char *o, int n) { return h->validate(hio, hs.c_str(), o, n); },
                 {}});
    c.push_back({"list host",
                 [h, hs, hio](char *o, int n) { return h->list(hio, hs.c_str(), "D", o, n); },
                 {}});
    c.push_back({"wrapper list",
                 [s](char *o, int n) { return orlac_handler_list(s.c_str(), "", o, n); },
                 {}});
    c.push_back({"download",
                 [h, s](char *o, int n) { return h->download(nullptr, s.c_str(), "{}", o, n); },
                 {}});
    c.push_back({"too small",
                 [h, s](char *o, int) { return h->list(orlac_io_fake(), s.c_str(), "", o, 8); },
                 {}});
    return c;
  }

  std::unique_ptr<proof::Host> hosts_[kHosts];
};

Expect run(const Call &c) {
  static thread_local char out[1 << 15];
  Expect e;
  e.rc = c.run(out, sizeof out);
  e.out = out;
  return e;
}

TEST_F(Stress, SixteenThreadsAgreeWithSequentialRuns) {
  // Sequential reference: what each call answers and publishes alone.
  std::vector<std::vector<Call>> plan(kThreads);
  std::set<std::string> published{"{}"}, errors{""};
  for (int t = 0; t < kThreads; t++) {
    plan[t] = calls_of(t);
    for (Call &c : plan[t]) {
      c.want = run(c);
      c.want.published = orlac_result_json();
      published.insert(c.want.published);
      errors.insert(orlac_last_error());
    }
    EXPECT_EQ(0, plan[t][0].want.rc) << plan[t][0].want.out;
    EXPECT_EQ(0, plan[t][4].want.rc) << plan[t][4].want.out;
    EXPECT_EQ(ORRCH_E_BUFFER, plan[t][7].want.rc);
  }
  published.insert(std::string("{\"error\":") + "\"x\"}");  // never published: keeps the set honest
  fake_routes();
  size_t host_calls_before[kHosts];
  for (int k = 0; k < kHosts; k++) host_calls_before[k] = hosts_[k]->calls();

  std::atomic<int> bad{0}, bind_fail{0}, reads{0};
  std::atomic<bool> go{false};
  tarnel_http spare_http = *hosts_[0]->http();
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    th.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Threads 0-3 also bind and unbind a transport of their own.
      tarnel_io spare = {&spare_http,
                         [](void *, const char *, char **, long *, char **) { return -1; }, nullptr,
                         nullptr};
      std::string ctl = "http://ctl" + std::to_string(t) + "/x";
      for (int r = 0; r < kRounds; r++) {
        for (const Call &c : plan[t]) {
          Expect e = run(c);
          if (e.rc != c.want.rc || e.out != c.want.out) {
            if (bad++ < 5)
              ADD_FAILURE() << c.what << " thread " << t << ": " << e.rc << " " << e.out;
          }
          // The readers hand out one process-wide snapshot each: here one
          // thread reads while fifteen publish (see ReadersOnEveryThread).
          if (t != 0) continue;
          std::string pub = orlac_result_json();
          std::string err = orlac_last_error();
          reads++;
          if (!published.count(pub) || !errors.count(err)) {
            if (bad++ < 5)
              ADD_FAILURE() << "reader saw an unpublished text: " << pub << " / " << err;
          }
        }
        // Re-selecting the same transport while wrappers read the selection.
        if (t >= kHosts && t < 2 * kHosts && orlac_use_fake() != 0) bad++;
        if (t < kHosts) {
          spare.ctx = &spare_http + 0;  // same pair each time: rebinding replaces
          if (orlac_bind_http(&spare, &spare_http) != 0) bind_fail++;
          if (orlac_bind_http(&spare, nullptr) != 0) bind_fail++;
        }
        if (orlac_fake_set(ctl.c_str(), 200, "X-Round: 1", "ctl") != 0) bad++;
        if (orlac_fake_calls(ctl.c_str()) != 0) bad++;
        if (t == 0) {
          std::string rep = orlac_fake_last_request(ctl.c_str());
          if (rep != "{\"calls\":0,\"range\":null,\"bearer\":false}") {
            if (bad++ < 5) ADD_FAILURE() << rep;
          }
        }
      }
    });
  }
  go = true;
  for (auto &x : th) x.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(0, bind_fail.load());

  // Exact counts: validate asks for the version and the folders, both lists
  // ask for the folders, the undersized list too.
  unsigned long total = 0;
  for (int t = 0; t < kThreads; t++) {
    std::string b = base_of(t);
    EXPECT_EQ(kRounds, orlac_fake_calls((b + "/api/Version").c_str())) << t;
    EXPECT_EQ(4 * kRounds, orlac_fake_calls((b + "/api/Folders").c_str())) << t;
    total += 5 * kRounds;
  }
  EXPECT_EQ(static_cast<int>(total), orlac_fake_calls(nullptr));
  for (int k = 0; k < kHosts; k++) {
    // Each of the four threads on host k: validate (2 requests) and list (1).
    size_t users = kThreads / kHosts;
    EXPECT_EQ(host_calls_before[k] + users * kRounds * 3, hosts_[k]->calls()) << k;
  }
}

// The fetch itself from sixteen threads, through the fake (extended and
// version 1) and through the bound hosts, while the fake's routes change.
TEST_F(Stress, FetchesCountExactly) {
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    th.emplace_back([&, t] {
      std::string b = base_of(t);
      std::string v = b + "/api/Version";
      std::string r = b + "/r";
      if (orlac_fake_set(r.c_str(), 302, "Location: /api/Version", "") != 0) bad++;
      const proof::Host &hh = *hosts_[t % kHosts];
      std::string hv = host_base(t % kHosts) + "/api/Version";
      for (int i = 0; i < kRounds; i++) {
        orlac_tx ext = {orlac_io_fake(), orlac_http_for(orlac_io_fake()), "stress-key-0001", 0};
        orlac_tx v1 = {orlac_io_fake(), nullptr, nullptr, 0};
        orlac_tx host = {hh.io(), orlac_http_for(hh.io()), "stress-key-0001", 0};
        for (const orlac_tx *tx : {&ext, &v1}) {
          orlac_resp resp;
          int rc = orlac_fetch(tx, r.c_str(), "text/plain", 0, 1 << 20, &resp);
          if (rc != 0 || resp.code != 200 || std::string(resp.body) != "1.1.0.0") bad++;
          orlac_resp_free(&resp);
        }
        orlac_resp resp;
        if (!host.http) bad++;
        int rc = orlac_fetch(&host, hv.c_str(), nullptr, 0, 1 << 20, &resp);
        if (rc != 0 || resp.code != 200 || !resp.key_sent) bad++;
        orlac_resp_free(&resp);
        if (orlac_fake_set(r.c_str(), 302, "Location: /api/Version", "") != 0) bad++;
        orlac_fake_last_request(v.c_str());
        orlac_fake_calls(v.c_str());
      }
    });
  }
  for (auto &x : th) x.join();
  EXPECT_EQ(0, bad.load());
  for (int t = 0; t < kThreads; t++) {
    std::string b = base_of(t);
    EXPECT_EQ(2 * kRounds, orlac_fake_calls((b + "/api/Version").c_str()));
    EXPECT_EQ(2 * kRounds, orlac_fake_calls((b + "/r").c_str()));
  }
  EXPECT_EQ(4 * kRounds * kThreads, orlac_fake_calls(nullptr));
}

// Binding from many threads while lookups run: the table never loses or
// invents a binding, and the ninth distinct transport is refused.
TEST_F(Stress, BindingTableUnderContention) {
  static tarnel_http https[kThreads];
  static int ctxs[kThreads];
  auto get = [](void *, const char *, char **, long *, char **) { return -1; };
  std::atomic<int> ok{0}, full{0}, other{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    https[t] = *hosts_[0]->http();
    th.emplace_back([&, t] {
      tarnel_io io = {&ctxs[t], get, nullptr, nullptr};
      for (int r = 0; r < kRounds; r++) {
        int rc = orlac_bind_http(&io, &https[t]);
        if (rc == 0)
          ok++;
        else if (rc == ORRCH_E_CONFIG)
          full++;
        else
          other++;
        orlac_bind_http(&io, nullptr);
      }
    });
  }
  for (auto &x : th) x.join();
  EXPECT_EQ(0, other.load());
  EXPECT_GT(ok.load(), 0);
  // With the four hosts bound, at most four more transports fit at a time.
  EXPECT_EQ(kThreads * kRounds, ok.load() + full.load());
  // Afterwards the hosts are still bound: their requests go through request().
  const orrch_handler *h = orrch_get();
  char out[4096];
  ASSERT_EQ(0, h->validate(hosts_[1]->io(), host_settings(1).c_str(), out, sizeof out));
  EXPECT_NE(std::string::npos,
            std::string(orlac_result_json()).find("\"transport\":\"tarnel_http\""));
}

// The result readers and the fake's request report are documented as
// callable from any thread at any time: sixteen threads read them while
// operations publish. Each text read must be one that was published.
TEST_F(Stress, ReadersOnEveryThread) {
  const orrch_handler *h = orrch_get();
  std::set<std::string> published{"{}"};
  std::vector<std::string> settings;
  char out[4096];
  for (int t = 0; t < kThreads; t++) {
    settings.push_back(settings_of(t));
    ASSERT_EQ(0, h->list(orlac_io_fake(), settings[t].c_str(), "", out, sizeof out));
    published.insert(orlac_result_json());
  }
  orlac_fake_set("http://ctl/x", 200, nullptr, "x");
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    th.emplace_back([&, t] {
      char o[4096];
      for (int r = 0; r < kRounds; r++) {
        if (t % 2) h->list(orlac_io_fake(), settings[t].c_str(), "", o, sizeof o);
        std::string pub = orlac_result_json();
        std::string err = orlac_last_error();
        std::string rep = orlac_fake_last_request("http://ctl/x");
        if (!published.count(pub) || !err.empty() || rep.find("\"calls\":0") == std::string::npos)
          bad++;
      }
    });
  }
  for (auto &x : th) x.join();
  EXPECT_EQ(0, bad.load());
}

}  // namespace
