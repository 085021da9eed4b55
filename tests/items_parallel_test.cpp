// SPDX-License-Identifier: MIT
// The items text written on several threads: byte for byte the text the
// calling thread alone writes, at every thread count, with thread starts
// refused, into buffers too small, and through the handler's list.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "orlac_internal.h"

// Thread starts fail on request (the executable is linked with
// --wrap=pthread_create): the writing must be done with fewer threads.
static std::atomic<int> g_refuse_threads{0};
static std::atomic<int> g_started{0};
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                     void *);
extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *),
                                     void *arg) {
  if (g_refuse_threads.load() > 0) return EAGAIN;
  g_started++;
  return __real_pthread_create(t, a, f, arg);
}

// Calls of the calling thread's writer orlac_items_into, wrapped by its
// mangled name as well: the threaded writing must not fall back to it unseen.
static std::atomic<int> g_serial{0};
extern "C" int __real__Z16orlac_items_intoPcmPK13orlac_listingPm(char *, size_t,
                                                                 const orlac_listing *, size_t *);
extern "C" int __wrap__Z16orlac_items_intoPcmPK13orlac_listingPm(char *out, size_t cap,
                                                                 const orlac_listing *L,
                                                                 size_t *need) {
  g_serial++;
  return __real__Z16orlac_items_intoPcmPK13orlac_listingPm(out, cap, L, need);
}

namespace {

// A listing built by hand, freed by the library's own release.
struct Listing {
  orlac_listing L{};
  Listing(const char *source, const char *folder, const char *rel, const char *dir_url) {
    L.base = strdup("http://nas:8080");
    L.folder = folder ? strdup(folder) : nullptr;
    L.rel = rel ? strdup(rel) : nullptr;
    L.dir_url = strdup(dir_url);
    L.source = source;
  }
  ~Listing() { orlac_listing_free(&L); }
  void add(const std::string &name, int is_dir, long long size, long long mtime, int32_t legacy) {
    if (L.count == L.cap) {
      L.cap = L.cap ? 2 * L.cap : 64;
      L.items = static_cast<orlac_item *>(realloc(L.items, L.cap * sizeof(orlac_item)));
    }
    L.items[L.count++] = orlac_item{
        strdup(name.c_str()), is_dir, size, mtime, legacy, static_cast<uint32_t>(name.size())};
  }
};

// Entries of every kind the writer treats apart: names to escape, to
// percent-encode, long ones; folders and files; sizes, times and legacy
// identifiers at their edges.
void fill(Listing *x, size_t n, size_t long_every) {
  static const char *const k_parts[] = {"a",        " b", "\"q\"", "\\", "\x01",
                                        "\xc3\xa9", "%",  "#?",    "&",  "film.mkv"};
  static const long long k_times[] = {-1, 0, 999, 1000, 1700000000123LL};
  static const long long k_sizes[] = {-1, 0, 7, 4096, 1LL << 62};
  uint32_t s = 12345;
  for (size_t i = 0; i < n; i++) {
    s = s * 1103515245u + 12345u;
    std::string name = std::to_string(i);
    for (int k = 0; k < 1 + static_cast<int>(s >> 28); k++)
      name += k_parts[(s >> (k * 3 % 27)) % 10];
    if (long_every && i % long_every == 0) name += std::string(3000 + i % 700, 'L');
    int32_t legacy = i % 3 == 0 ? -1 : i % 3 == 1 ? 0 : 2147483647;
    x->add(name, (s >> 8) % 4 == 0, k_sizes[(s >> 12) % 5], k_times[(s >> 16) % 5], legacy);
  }
}

struct Written {
  int rc;
  size_t need;
  std::string text;
};

// Writes into a buffer of cap bytes (none for 0) followed by a guard that
// must stay untouched.
Written write(const orlac_listing *L, size_t cap, int threads) {
  std::vector<char> out(cap + 64, 'x');
  Written w;
  char *o = cap ? out.data() : nullptr;
  int serial = g_serial;
  w.rc = threads ? orlac_items_into_threads(o, cap, L, threads, 1, &w.need)
                 : orlac_items_into(o, cap, L, &w.need);
  if (threads) {
    EXPECT_EQ(serial, g_serial.load()) << "fell back to the calling thread's writer";
  }
  w.text = w.rc == 0 ? std::string(out.data()) : "";
  EXPECT_EQ(std::string(64, 'x'), std::string(out.data() + cap, 64)) << "written past the buffer";
  return w;
}

void expect_same(const Written &serial, const Written &threaded) {
  EXPECT_EQ(serial.rc, threaded.rc);
  EXPECT_EQ(serial.need, threaded.need);
  EXPECT_TRUE(serial.text == threaded.text) << "the texts differ";
}

struct Shape {
  const char *name;
  const char *source, *folder, *rel, *dir_url;
  size_t entries;
  size_t long_every;  // every this many entries a name of some thousand bytes; 0 none
};

const Shape kShapes[] = {
    {"folder", "json", "Movies", "/2024 \"new\"", "http://nas:8080/Movies/2024%20%22new%22/", 5000,
     0},
    {"shared_folders", "api", "", "", "http://nas:8080/", 3000, 0},
    {"long_names", "html", "M\xc3\xbcsic", "", "http://nas:8080/M%C3%BCsic/", 400, 3},
    {"two_entries", "json", "F", "", "http://nas:8080/F/", 2, 0},
};

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

class Threaded : public ::testing::TestWithParam<Shape> {};

// Every thread count gives the serial text, whole at its exact size; below
// it, the same answer and size the serial writer gives.
TEST_P(Threaded, SameBytesAsTheCallingThreadAlone) {
  const Shape &s = GetParam();
  Listing x(s.source, s.folder, s.rel, s.dir_url);
  fill(&x, s.entries, s.long_every);
  Written serial = write(&x.L, 0, 0);
  ASSERT_EQ(1, serial.rc);
  size_t need = serial.need;
  Written whole = write(&x.L, need, 0);
  ASSERT_EQ(0, whole.rc);
  ASSERT_EQ(need, whole.text.size() + 1);
  for (int threads : {2, 3, 8, 16, 40}) {
    SCOPED_TRACE(threads);
    for (size_t cap : {need, need + 100}) expect_same(whole, write(&x.L, cap, threads));
    for (size_t cap : {size_t{0}, size_t{1}, need / 2, need - 1})
      expect_same(write(&x.L, cap, 0), write(&x.L, cap, threads));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Threaded, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape> &i) { return i.param.name; });

TEST(ThreadedFallback, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
  Listing x("json", "Movies", "", "http://nas:8080/Movies/");
  fill(&x, 2000, 0);
  Written serial = write(&x.L, 0, 0);
  Written whole = write(&x.L, serial.need, 0);
  g_refuse_threads = 1;
  Written refused = write(&x.L, serial.need, 8);
  g_refuse_threads = 0;
  expect_same(whole, refused);
}

// ---- through the handler's list ---------------------------------------------

struct Key {
  const char *json;
  int writers;
};

TEST(WriterThreadsKey, ReadAsAWholeNumberFrom1To16) {
  const Key keys[] = {
      {"{\"ServerUrl\":\"a\"}", 0},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":1}", 1},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":\"16\"}", 16},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":17}", 0},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":0}", 0},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":-3}", 0},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":2.0}", 0},
      {"{\"ServerUrl\":\"a\",\"WriterThreads\":\"4 \"}", 0},
  };
  for (const Key &k : keys) {
    cfg c;
    char err[512] = "";
    ASSERT_EQ(0, load_cfg(k.json, &c, err, sizeof err)) << k.json << err;
    EXPECT_EQ(k.writers, c.writer_threads) << k.json;
    cfg_free(&c);
  }
}

const char kBase[] = "http://nas.local:8080";

// Serves folder "Big/E" as JSON pages of 1000 entries through the fake.
void serve_big(int pages) {
  orlac_use_fake();
  orlac_fake_reset();
  std::string first = std::string(kBase) + "/Big/E/?format=json&limit=1000";
  for (int p = 0; p < pages; p++) {
    std::string body = "{\"items\":[";
    for (int i = 0; i < 1000; i++) {
      int n = p * 1000 + i;
      body += std::string(i ? "," : "") + "{\"name\":\"e " + std::to_string(n) +
              (n % 7 ? "" : "\\u00e9\\\"") + "\",\"kind\":\"" + (n % 5 ? "file" : "dir") +
              "\",\"size\":" + std::to_string(n * 1000003LL) +
              ",\"mtime_unix\":" + std::to_string(1700000000 + n) + "}";
    }
    body += "]";
    if (p + 1 < pages) body += ",\"next\":\"c" + std::to_string(p + 1) + "\"";
    body += "}";
    std::string url = p ? first + "&cursor=c" + std::to_string(p) : first;
    ASSERT_EQ(0, orlac_fake_set(url.c_str(), 200, "Content-Type: application/json", body.c_str()));
  }
}

std::string handler_list(const std::string &settings, size_t cap, int *rc) {
  std::vector<char> out(cap + 1, 'x');
  *rc = orlac_handler_list(settings.c_str(), "/Big/E", out.data(), static_cast<int>(cap));
  EXPECT_EQ('x', out[cap]);
  return std::string(out.data());
}

// A listing large enough for the handler to write it on threads comes out
// as it does with "WriterThreads" 1, and so does its published result.
TEST(HandlerList, LargeListingOnThreadsAsOnTheCallingThread) {
  serve_big(40);
  std::string base = "{\"FullUrl\":\"" + std::string(kBase) + "\"";
  std::string serial = base + ",\"WriterThreads\":1}", threaded = base + ",\"WriterThreads\":6}";
  char one[1];
  ASSERT_EQ(ORRCH_E_BUFFER, orlac_handler_list(serial.c_str(), "/Big/E", one, 1));
  std::string msg = orlac_last_error();
  ASSERT_EQ(ORRCH_E_BUFFER, orlac_handler_list(threaded.c_str(), "/Big/E", one, 1));
  ASSERT_EQ(msg, orlac_last_error());
  size_t need = strtoul(msg.c_str() + strlen("output buffer too small: "), nullptr, 10);
  ASSERT_GT(need, 40000u * 200);
  int rc = 0;
  std::string a = handler_list(serial, need, &rc);
  ASSERT_EQ(ORRCH_OK, rc);
  std::string published = orlac_result_json();
  g_started = 0;
  int serial_calls = g_serial;
  std::string b = handler_list(threaded, need, &rc);
  ASSERT_EQ(ORRCH_OK, rc);
  EXPECT_EQ(10, g_started.load());  // 5 to count the ranges, 5 to write them
  EXPECT_EQ(serial_calls, g_serial.load());
  EXPECT_EQ(need, b.size() + 1);
  EXPECT_TRUE(a == b) << "the texts differ";
  EXPECT_TRUE(published == orlac_result_json()) << "the published results differ";
  handler_list(threaded, need - 1, &rc);
  EXPECT_EQ(ORRCH_E_BUFFER, rc);
  EXPECT_EQ(msg, orlac_last_error());
  orlac_fake_reset();
}

}  // namespace
