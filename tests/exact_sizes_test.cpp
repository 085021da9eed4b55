// SPDX-License-Identifier: MIT
// Exact sizes: after an HTML index, each file the page shows without a size
// is probed with "Range: bytes=0-0" at its own URL, several at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>
#include <yyjson.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"
#include "proof_host.h"

// Thread starts fail on request (the executable is linked with
// --wrap=pthread_create): the listing must do the work with fewer threads.
static std::atomic<int> g_refuse_threads{0};
// The linker's --wrap option sends calls to pthread_create to __wrap_pthread_create and binds
// __real_pthread_create to the library's own function. Both names must stay exactly as spelled and
// keep C linkage, or the link no longer pairs them.
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                     void *);
extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *),
                                     void *arg) {
  // The flag is read, not counted down, so every wrapped thread start fails while it is above
  // zero. EAGAIN is the code pthread_create itself gives when resources run out. A test that sets
  // the flag must put it back to 0.
  if (g_refuse_threads.load() > 0) return EAGAIN;
  return __real_pthread_create(t, a, f, arg);
}

namespace {

const char kBase[] = "http://fake:80";
const char kKey[] = "sekrit-key-1234";

// Builds the settings JSON by plain concatenation, so a key must hold no quotes or backslashes. A
// null key leaves ServerKey out, and 0 threads leaves ProbeThreads out, so the listing falls back
// to its own default.
std::string settings(bool exact, int threads, const char *key = kKey) {
  std::string s = "{\"ServerUrl\":\"fake\",\"ServerPort\":\"80\"";
  if (key) s += std::string(",\"ServerKey\":\"") + key + "\"";
  if (exact) s += ",\"ExactSizes\":true";
  if (threads) s += ",\"ProbeThreads\":" + std::to_string(threads);
  return s + "}";
}

// An nginx index with rounded sizes: names with their size texts.
std::string nginx_page(const std::string &path,
                       const std::vector<std::pair<std::string, std::string>> &rows) {
  std::string s = "<html><head><title>Index of " + path + "</title></head><body><h1>Index of " +
                  path + "</h1><hr><pre><a href=\"../\">../</a>\n";
  // Each row has the same time, 01-Jan-2024 10:00, which read as UTC is 1704103200000 ms; the
  // tests compare against that value. The size text goes in as given, so "4K" stays vague while
  // "5" is exact.
  for (const auto &r : rows)
    s += "<a href=\"" + r.first + "\">" + r.first + "</a>          01-Jan-2024 10:00  " + r.second +
         "\n";
  return s + "</pre><hr></body></html>";
}

// An Apache plain list: names only, no sizes or times.
std::string list_page(const std::string &path, const std::vector<std::string> &names) {
  std::string s = "<html><head><title>Index of " + path + "</title></head><body><h1>Index of " +
                  path + "</h1><ul><li><a href=\"/\"> Parent Directory</a></li>\n";
  // With neither size nor time on the page, each file named here is a candidate for a probe, and
  // both fields can only be filled from the probe's answer.
  for (const auto &n : names) s += "<li><a href=\"" + n + "\"> " + n + "</a></li>\n";
  return s + "</ul></body></html>";
}

// Both numbers use -1 for "not known", which differs from 0: an empty file has a real size of 0.
struct Item {
  bool dir;
  long long size, mtime;
};

// The listing's items in order, or the error envelope as the only name.
std::vector<std::pair<std::string, Item>> items_of(const std::string &out) {
  std::vector<std::pair<std::string, Item>> v;
  // Output that is not valid JSON gives a null document. The yyjson getters accept null and the
  // loop then runs zero times, so the result is an empty vector, which the callers' size checks
  // catch.
  yyjson_doc *d = yyjson_read(out.c_str(), out.size(), 0);
  yyjson_val *arr = yyjson_obj_get(yyjson_doc_get_root(d), "items");
  size_t i, n;
  yyjson_val *e;
  yyjson_arr_foreach(arr, i, n, e) {
    // The name is copied into a std::string here because yyjson's text belongs to the document,
    // which is freed before the return. A missing number would read as 0, not -1, so an unknown
    // size has to be written out in the listing as -1.
    v.push_back({yyjson_get_str(yyjson_obj_get(e, "name")),
                 Item{yyjson_get_bool(yyjson_obj_get(e, "folder")),
                      yyjson_get_sint(yyjson_obj_get(e, "size")),
                      yyjson_get_sint(yyjson_obj_get(e, "mtime_ms"))}});
  }
  yyjson_doc_free(d);
  return v;
}

int list(const tarnel_io *io, const std::string &st, const char *folder, std::string *out) {
  // 64 MiB leaves room for the listing of 100003 files. The vector starts zeroed, so reading it as
  // a C string ends properly even if the call writes nothing.
  std::vector<char> buf(1 << 26);
  int rc = orrch_get()->list(io, st.c_str(), folder, buf.data(), static_cast<int>(buf.size()));
  *out = buf.data();
  // The buffer is copied out whatever the return code is, so that a failed assertion can print
  // what the listing wrote.
  return rc;
}

// Counts this process's threads through Linux's /proc, where each live thread has one directory
// under task. Names starting with a dot are skipped, and -1 means the directory could not be
// opened.
int threads_now() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

std::string report(const std::string &url) { return orlac_fake_last_request(url.c_str()); }

// ---------------------------------------------------------------------------
// Through the fake: what each kind of answer gives, with 1 to 16 threads.

class FakeProbes : public ::testing::TestWithParam<int> {
 protected:
  // The fake keeps its answers and call counts between tests, so it is reset first; otherwise the
  // exact counts checked below would include earlier requests.
  void SetUp() override {
    orlac_fake_reset();
    std::string d = std::string(kBase) + "/Html/";
    // Only exact.txt has a size in plain bytes. The six rounded sizes are vague, and sub/ is a
    // folder, so six of the eight rows call for a probe.
    orlac_fake_set(d.c_str(), 200, "Content-Type: text/html",
                   nginx_page("/Html/", {{"ranged.bin", "4K"},
                                         {"ignores.bin", "1M"},
                                         {"down.bin", "12K"},
                                         {"refused.bin", "2K"},
                                         {"exact.txt", "5"},
                                         {"no-total.bin", "1K"},
                                         {"empty.bin", "1K"},
                                         {"sub/", "-"}})
                       .c_str());
    orlac_fake_set((d + "ranged.bin").c_str(), 206,
                   "Content-Range: bytes 0-0/4100\nLast-Modified: Tue, 02 Jan 2024 10:30:00 GMT",
                   "x");
    // The body is 10000 bytes but the header says 1048577, one more than 1M. The expected size can
    // therefore come only from Content-Length, not from counting what arrived or from the page's
    // rounded text.
    orlac_fake_set((d + "ignores.bin").c_str(), 200, "Content-Length: 1048577",
                   std::string(10000, 'y').c_str());
    orlac_fake_fail((d + "down.bin").c_str(), "connection reset");
    // The 403 carries a well-formed total of 99, which must be ignored: the status decides before
    // the header counts.
    orlac_fake_set((d + "refused.bin").c_str(), 403, "Content-Range: bytes 0-0/99", "no");
    // An asterisk in place of the total means the server does not know the length, so a 206 alone
    // is not enough to give a size.
    orlac_fake_set((d + "no-total.bin").c_str(), 206, "Content-Range: bytes 0-0/*", "x");
    // An empty file has no byte 0, so the range cannot be satisfied and the server answers 416.
    // Its total of 0 is still a valid answer and must become size 0, not -1.
    orlac_fake_set((d + "empty.bin").c_str(), 416, "Content-Range: bytes */0", "");
  }
  void TearDown() override { orlac_fake_reset(); }
};

TEST_P(FakeProbes, EachAnswerGivesItsSizeOrLeavesTheEntry) {
  std::string out;
  int before = threads_now();
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, GetParam()), "/Html", &out)) << out;
  EXPECT_EQ(before, threads_now()) << "every probe thread is joined";
  auto v = items_of(out);
  const char *names[] = {"ranged.bin", "ignores.bin",  "down.bin",  "refused.bin",
                         "exact.txt",  "no-total.bin", "empty.bin", "sub"};
  // This has to be an ASSERT: the lines below index v directly and would run past its end on a
  // shorter listing.
  ASSERT_EQ(8u, v.size());
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(names[i], v[i].first) << "listing order kept";
  EXPECT_EQ(4100, v[0].second.size);
  EXPECT_EQ(1048577, v[1].second.size);
  // A failed or unusable probe leaves -1 and does not fail the listing. The page's rounded 12K is
  // not turned into 12288 either.
  EXPECT_EQ(-1, v[2].second.size);
  EXPECT_EQ(-1, v[3].second.size);
  EXPECT_EQ(5, v[4].second.size);
  EXPECT_EQ(-1, v[5].second.size);
  EXPECT_EQ(0, v[6].second.size);
  EXPECT_EQ(-1, v[7].second.size);
  // The page's own time wins over Last-Modified.
  EXPECT_EQ(1704103200000LL, v[0].second.mtime);
  // One page and one probe per vague file: not the exact one, not the folder.
  EXPECT_EQ(1 + 6, orlac_fake_calls(nullptr));
  std::string d = std::string(kBase) + "/Html/";
  EXPECT_EQ(0, orlac_fake_calls((d + "exact.txt").c_str()));
  // The report shows one request per file, with the one-byte range and the key. The key is present
  // because the page came from the configured server without a redirect.
  for (const char *n : {"ranged.bin", "ignores.bin", "refused.bin", "no-total.bin"})
    EXPECT_EQ("{\"calls\":1,\"range\":\"bytes=0-0\",\"bearer\":true}", report(d + n)) << n;
}

TEST_P(FakeProbes, OffSendsNotOneRequestMore) {
  std::string out;
  ASSERT_EQ(0, list(orlac_io_fake(), settings(false, GetParam()), "/Html", &out)) << out;
  EXPECT_EQ(1, orlac_fake_calls(nullptr));
  auto v = items_of(out);
  ASSERT_EQ(8u, v.size());
  // With the option off, the rounded 4K is reported as unknown, while the plain 5 of exact.txt is
  // still taken from the page.
  EXPECT_EQ(-1, v[0].second.size);
  EXPECT_EQ(5, v[4].second.size);
}

// 1 runs without parallel probes and 16 is the largest value that SettingsKeys shows being
// accepted, where 17 reads as 0.
INSTANTIATE_TEST_SUITE_P(Threads, FakeProbes, ::testing::Values(1, 4, 16));

// Bad values do not make loading fail; they read as 0. Text is accepted when it holds a clean
// value, so " TRUE " and "16" work, but the number 1, "yes", the real 4.0 and "4x" do not.
TEST(ExactSizes, SettingsKeys) {
  struct Case {
    const char *json;
    int exact, threads;
  } cases[] = {
      {"{\"ServerUrl\":\"a\"}", 0, 0},
      {"{\"ServerUrl\":\"a\",\"ExactSizes\":true,\"ProbeThreads\":8}", 1, 8},
      {"{\"ServerUrl\":\"a\",\"ExactSizes\":\" TRUE \",\"ProbeThreads\":\"16\"}", 1, 16},
      {"{\"ServerUrl\":\"a\",\"ExactSizes\":false,\"ProbeThreads\":17}", 0, 0},
      {"{\"ServerUrl\":\"a\",\"ExactSizes\":1,\"ProbeThreads\":0}", 0, 0},
      {"{\"ServerUrl\":\"a\",\"ExactSizes\":\"yes\",\"ProbeThreads\":-2}", 0, 0},
      {"{\"ServerUrl\":\"a\",\"ProbeThreads\":4.0}", 0, 0},
      {"{\"ServerUrl\":\"a\",\"ProbeThreads\":\"4x\"}", 0, 0},
  };
  // Each case loads into a fresh cfg and frees it, so no value carries over from the case before.
  for (const Case &c : cases) {
    cfg k;
    char err[512] = "";
    ASSERT_EQ(0, load_cfg(c.json, &k, err, sizeof err)) << c.json;
    EXPECT_EQ(c.exact, k.list.exact_sizes) << c.json;
    EXPECT_EQ(c.threads, k.list.probe_threads) << c.json;
    cfg_free(&k);
  }
}

// Last-Modified fills the time a page does not show; an unreadable one
// leaves it missing.
TEST(ExactSizes, LastModifiedFillsMissingTimes) {
  orlac_fake_reset();
  std::string d = std::string(kBase) + "/L/";
  orlac_fake_set(d.c_str(), 200, "Content-Type: text/html",
                 list_page("/L", {"a.bin", "b.bin", "c.bin"}).c_str());
  // The page shows no time, so Last-Modified is used: 2 January 2024 10:30:07 GMT is 1704191407
  // seconds, or 1704191407000 ms.
  orlac_fake_set((d + "a.bin").c_str(), 206,
                 "Content-Range: bytes 0-0/10\nLast-Modified: Tue, 02 Jan 2024 10:30:07 GMT", "x");
  // This is the older date form with a full weekday and a two-digit year. It is not read, so the
  // time stays -1, yet the size of 20 from the same answer is still taken.
  orlac_fake_set((d + "b.bin").c_str(), 206,
                 "Content-Range: bytes 0-0/20\nLast-Modified: Tuesday, 02-Jan-24 10:30:07 GMT",
                 "x");
  orlac_fake_set((d + "c.bin").c_str(), 206,
                 "Content-Range: bytes 0-0/30\nLast-Modified: Thu, 29 Feb 2024 23:59:60 GMT", "x");
  std::string out;
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, 2), "/L", &out)) << out;
  auto v = items_of(out);
  ASSERT_EQ(3u, v.size());
  EXPECT_EQ(10, v[0].second.size);
  EXPECT_EQ(1704191407000LL, v[0].second.mtime);
  EXPECT_EQ(20, v[1].second.size);
  EXPECT_EQ(-1, v[1].second.mtime);
  EXPECT_EQ(30, v[2].second.size);
  EXPECT_EQ(1709251200000LL, v[2].second.mtime);  // a leap second reads as the next minute
  orlac_fake_reset();
}

// The key goes to the probes only where the listing's first page sent it.
TEST(ExactSizes, KeyOnlyWhereTheFirstPageSentIt) {
  orlac_fake_reset();
  // The page moves to another host and port, and the file name is resolved against the final
  // address. The probe thus goes to elsewhere:81/x/Moved/a.bin, where the key must not follow.
  orlac_fake_set("http://fake:80/Moved/", 302, "Location: http://elsewhere:81/x/Moved/", "");
  orlac_fake_set("http://elsewhere:81/x/Moved/", 200, "Content-Type: text/html",
                 list_page("/x/Moved", {"a.bin"}).c_str());
  orlac_fake_set("http://elsewhere:81/x/Moved/a.bin", 206, "Content-Range: bytes 0-0/7", "x");
  std::string out;
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, 1), "/Moved", &out)) << out;
  EXPECT_EQ(7, items_of(out)[0].second.size);
  EXPECT_EQ("{\"calls\":1,\"range\":\"bytes=0-0\",\"bearer\":false}",
            report("http://elsewhere:81/x/Moved/a.bin"));
  // Without a key, no probe carries one either.
  orlac_fake_set("http://fake:80/Here/", 200, "Content-Type: text/html",
                 list_page("/Here", {"b.bin"}).c_str());
  orlac_fake_set("http://fake:80/Here/b.bin", 206, "Content-Range: bytes 0-0/8", "x");
  // The null key leaves ServerKey out of the settings, so the probe to the very server that was
  // configured also goes without a bearer.
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, 1, nullptr), "/Here", &out)) << out;
  EXPECT_EQ("{\"calls\":1,\"range\":\"bytes=0-0\",\"bearer\":false}",
            report("http://fake:80/Here/b.bin"));
  orlac_fake_reset();
}

// A probe that redirects is followed under the fetch's policy; one that
// leaves https for http is refused and leaves the entry.
TEST(ExactSizes, ProbeRedirectsFollowThePolicy) {
  orlac_fake_reset();
  orlac_fake_set("http://fake:80/R/", 200, "Content-Type: text/html",
                 list_page("/R", {"same.bin", "away.bin"}).c_str());
  // This hop stays on the same host and port, so the key goes along to the new path. The next one
  // leads to another host, where the range is still sent but the key is dropped.
  orlac_fake_set("http://fake:80/R/same.bin", 302, "Location: /store/same.bin", "");
  orlac_fake_set("http://fake:80/store/same.bin", 206, "Content-Range: bytes 0-0/11", "x");
  orlac_fake_set("http://fake:80/R/away.bin", 302, "Location: http://cdn:80/away.bin", "");
  orlac_fake_set("http://cdn:80/away.bin", 206, "Content-Range: bytes 0-0/12", "x");
  std::string out;
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, 2), "/R", &out)) << out;
  auto v = items_of(out);
  EXPECT_EQ(11, v[0].second.size);
  EXPECT_EQ(12, v[1].second.size);
  EXPECT_EQ("{\"calls\":1,\"range\":\"bytes=0-0\",\"bearer\":true}",
            report("http://fake:80/store/same.bin"));
  EXPECT_EQ("{\"calls\":1,\"range\":\"bytes=0-0\",\"bearer\":false}",
            report("http://cdn:80/away.bin"));
  orlac_fake_reset();
}

// No more than 100000 probes per listing; the rest stay as the page has them.
TEST(ExactSizes, AtMost100000Probes) {
  orlac_fake_reset();
  std::vector<std::string> names;
  // The names run from f0 to f100002. f99999 is the 100000th and so the last one probed; f100000
  // is the first beyond the limit, and its prepared answer of 6 must never show up.
  for (int i = 0; i < 100003; i++) names.push_back("f" + std::to_string(i));
  orlac_fake_set("http://fake:80/Big/", 200, "Content-Type: text/html",
                 list_page("/Big", names).c_str());
  orlac_fake_set("http://fake:80/Big/f99999", 206, "Content-Range: bytes 0-0/5", "x");
  orlac_fake_set("http://fake:80/Big/f100000", 206, "Content-Range: bytes 0-0/6", "x");
  std::string out;
  // Only the start of the output is printed on failure, since the whole listing is very large.
  ASSERT_EQ(0, list(orlac_io_fake(), settings(true, 16), "/Big", &out)) << out.substr(0, 300);
  // Almost all names have no answer set in the fake, so this count also shows that probing goes on
  // past such files up to the limit.
  EXPECT_EQ(1 + 100000, orlac_fake_calls(nullptr));
  EXPECT_EQ(1, orlac_fake_calls("http://fake:80/Big/f99999"));
  EXPECT_EQ(0, orlac_fake_calls("http://fake:80/Big/f100000"));
  auto v = items_of(out);
  ASSERT_EQ(100003u, v.size());
  EXPECT_EQ(5, v[99999].second.size);
  EXPECT_EQ(-1, v[100000].second.size);
  orlac_fake_reset();
}

// The flat listing takes no settings: it never probes.
TEST(ExactSizes, FlatListNeverProbes) {
  orlac_fake_reset();
  orlac_fake_set("http://fake:80/L/", 200, "Content-Type: text/html",
                 list_page("/L", {"a.bin"}).c_str());
  // orlac_list gets no transport as an argument, so the fake is installed globally and has to be
  // taken out again before the next test. The page lists a file without a size, so a single call
  // in total proves that no probe was sent.
  orlac_use_fake();
  EXPECT_EQ(1, orlac_list(kBase, "L", ""));
  EXPECT_EQ(1, orlac_fake_calls(nullptr));
  orlac_set_io(nullptr);
  orlac_fake_reset();
}

// ---------------------------------------------------------------------------
// Through a host transport: what is sent and received per probe, how many run
// at once and on which threads.

// Answers every file URL with a 206 whose total is the name's number, after
// a short wait, and records the threads and the most requests at once.
struct CountingHost {
  tarnel_io io{};
  tarnel_http http{};
  std::string page;
  // Probe threads update these at the same time, hence the atomics. now counts the requests in
  // progress and most keeps its highest value; mu guards only the set of thread ids.
  std::atomic<int> now{0}, most{0}, calls{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::chrono::milliseconds wait{0};

  CountingHost() {
    io.ctx = this;
    // The plain getter always fails, so a listing can succeed only through the request function
    // bound below.
    io.http_get = [](void *, const char *, char **, long *, char **) { return -1; };
    http.struct_size = sizeof http;
    http.abi = 1;
    http.ctx = this;
    http.request = &CountingHost::request;
    EXPECT_EQ(0, orlac_bind_http(&io, &http));
  }
  // The binding refers to io and http, which are members of this object, so it is removed before
  // they go away.
  ~CountingHost() { orlac_bind_http(&io, nullptr); }

  static int request(void *ctx, const tarnel_http_request *rq, long *code, char **) {
    CountingHost *h = static_cast<CountingHost *>(ctx);
    h->calls++;
    int in = ++h->now;
    // Raises most to in without a lock. A failed exchange reloads m with the current peak, and the
    // loop ends once the value is stored or another thread has recorded one at least as high. With
    // in at 3 and most at 2, it stores 3.
    for (int m = h->most.load(); in > m && !h->most.compare_exchange_weak(m, in);) {
    }
    {
      std::lock_guard<std::mutex> g(h->mu);
      h->threads.insert(std::this_thread::get_id());
    }
    std::string url = rq->url;
    // The page request carries a query and the file probes do not, so the question mark tells them
    // apart.
    if (url.find('?') != std::string::npos) {
      *code = 200;
      rq->on_header(rq->user, "content-type", "text/html");
      rq->on_body(rq->user, h->page.data(), h->page.size());
    } else {
      // The wait keeps requests open long enough to overlap; without it a fast thread could finish
      // before the next one starts and the peak would come out too low.
      std::this_thread::sleep_for(h->wait);
      *code = 206;
      // Takes the digits after the last "/f" as the file's size: a URL ending in /f1003 gives
      // "bytes 0-0/1003". File names must therefore be an f followed by digits.
      std::string total = "bytes 0-0/" + url.substr(url.rfind("/f") + 2);
      rq->on_header(rq->user, "content-range", total.c_str());
      rq->on_body(rq->user, "x", 1);
    }
    // The count drops only after the callbacks have run, so delivering the answer is part of the
    // request.
    --h->now;
    return 0;
  }
};

struct Concurrency {
  int threads, files, most;
};
// The expected peak is the smaller of threads and files: 4 threads with 12 files reach 4, while 8
// threads with 3 files reach only 3.
const Concurrency kConcurrency[] = {{1, 8, 1}, {4, 12, 4}, {16, 40, 16}, {8, 3, 3}};

class Parallel : public ::testing::TestWithParam<Concurrency> {};

TEST_P(Parallel, AtMostProbeThreadsAtOnceResultsInOrder) {
  const Concurrency &c = GetParam();
  CountingHost h;
  h.wait = std::chrono::milliseconds(30);
  std::vector<std::string> names;
  // Starting at 1000 gives each file a size that matches its own name, so a result stored in the
  // wrong entry shows up even when probes finish out of order.
  for (int i = 0; i < c.files; i++) names.push_back("f" + std::to_string(1000 + i));
  h.page = list_page("/P", names);
  std::string out;
  ASSERT_EQ(0, list(&h.io, settings(true, c.threads), "/P", &out)) << out;
  auto v = items_of(out);
  ASSERT_EQ(static_cast<size_t>(c.files), v.size());
  for (int i = 0; i < c.files; i++) {
    EXPECT_EQ(names[i], v[i].first);
    EXPECT_EQ(1000 + i, v[i].second.size);
  }
  EXPECT_EQ(c.most, h.most.load());
  EXPECT_EQ(1 + c.files, h.calls.load());
  // The set includes the thread that fetched the page. With one probe thread, page and probes must
  // all run on the caller, with no extra thread started.
  if (c.threads == 1) {
    EXPECT_EQ(1u, h.threads.size());
    EXPECT_EQ(1u, h.threads.count(std::this_thread::get_id()));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, Parallel, ::testing::ValuesIn(kConcurrency));

// Threads that cannot be started leave the probes to the calling thread.
TEST(ExactSizes, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
  CountingHost h;
  std::vector<std::string> names;
  for (int i = 0; i < 20; i++) names.push_back("f" + std::to_string(i));
  h.page = list_page("/P", names);
  g_refuse_threads = 1;
  std::string out;
  int rc = list(&h.io, settings(true, 8), "/P", &out);
  // The flag is cleared before the ASSERT, which returns from the test on failure and would
  // otherwise leave thread starts failing for later tests. That is why the return code is kept in
  // rc.
  g_refuse_threads = 0;
  ASSERT_EQ(0, rc) << out;
  auto v = items_of(out);
  ASSERT_EQ(20u, v.size());
  for (int i = 0; i < 20; i++) EXPECT_EQ(i, v[i].second.size);
  // A peak of 1 and a single thread id show that the caller did all 20 probes itself, one after
  // another.
  EXPECT_EQ(1, h.most.load());
  EXPECT_EQ(1u, h.threads.size());
}

// The probe's own lines, and a server that ignores the range: 64 bytes taken,
// the transfer stopped, the length from Content-Length. A server that keeps
// failing at the transport stops the probing after a few.
TEST(ExactSizes, ProbeLinesAndBodiesNotDownloaded) {
  proof::Host host;
  ASSERT_EQ(0, host.bind());
  std::string d = "http://fake:80/H/";
  proof::Reply page;
  page.body = list_page("/H", {"huge.bin", "gone.bin"});
  page.headers = {{"Content-Type", "text/html"}};
  // Unlike the fake's entries, this route names the full query that the listing adds to the page
  // request. The file routes have none.
  host.route(d + "?format=json&limit=1000", page);
  proof::Reply huge;
  // 5 << 30 is 5368709120 bytes, beyond 32 bits, so the check also covers sizes that an int could
  // not hold. The cast is needed because the shift would overflow an int.
  huge.gen_size = uint64_t(5) << 30;
  huge.piece = 16384;
  huge.headers = {{"Content-Length", "5368709120"}};
  host.route(d + "huge.bin", huge);
  proof::Reply gone;
  gone.fail = true;
  host.route(d + "gone.bin", gone);
  std::string out;
  ASSERT_EQ(0, list(host.io(), settings(true, 1), "/H", &out)) << out;
  auto v = items_of(out);
  EXPECT_EQ(5368709120LL, v[0].second.size);
  EXPECT_EQ(-1, v[1].second.size);
  auto seen = host.seen();
  // The page, huge.bin and gone.bin. One probe thread makes the order certain, so seen[1] is the
  // probe of huge.bin.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(d + "huge.bin", seen[1].url);
  // The whole list is compared, so an added, missing or reordered request line fails the test.
  EXPECT_EQ(
      (std::vector<std::string>{"User-Agent: tarnel-orla/1.0.0",
                                std::string("Authorization: Bearer ") + kKey, "Range: bytes=0-0"}),
      seen[1].lines);
  EXPECT_EQ(16384u, seen[1].delivered) << "the transfer stops at the first piece";
}

TEST(ExactSizes, TransportFailuresInARowStopTheProbing) {
  proof::Host host;
  ASSERT_EQ(0, host.bind());
  std::vector<std::string> names;
  for (int i = 0; i < 100; i++) names.push_back("f" + std::to_string(i));
  proof::Reply page;
  page.body = list_page("/D", names);
  host.route("http://fake:80/D/?format=json&limit=1000", page);
  proof::Reply down;
  down.fail = true;
  for (const auto &n : names) host.route("http://fake:80/D/" + n, down);
  std::string out;
  ASSERT_EQ(0, list(host.io(), settings(true, 1), "/D", &out)) << out;
  EXPECT_EQ(100u, items_of(out).size());
  // One call for the page and 16 failed probes; the other 84 files are never asked. The listing
  // still succeeds with all 100 entries, and a single thread keeps the count exact.
  EXPECT_EQ(1u + 16u, host.calls());
}

// Through a version 1 transport the range cannot be sent: nothing is asked.
TEST(ExactSizes, Version1TransportSendsNoProbe) {
  // Unlike the tests above, this one does not call bind(), which leaves the host with its version
  // 1 transport only.
  proof::Host host;
  proof::Reply page;
  page.body = list_page("/V", {"a.bin"});
  host.route("http://fake:80/V/?format=json&limit=1000", page);
  std::string out;
  ASSERT_EQ(0, list(host.io(), settings(true, 4), "/V", &out)) << out;
  // The single call is the page itself. The listing still returns 0, so being unable to probe is
  // not an error.
  EXPECT_EQ(1u, host.calls());
}

}  // namespace
