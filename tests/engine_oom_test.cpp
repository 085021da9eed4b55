// SPDX-License-Identifier: MIT
// Running out of memory anywhere inside the engine's operations: each
// allocation is failed in turn; every run must answer success or a memory
// failure, leave no partial listing and give back every byte it took.
//
// The allocator is replaced in this program only (not under the sanitizers,
// which bring their own), and the transport here allocates nothing itself,
// so the only allocations that fail are the library's and the JSON reader's.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <string>

#include "orlac_internal.h"

#if !ORLAC_SANITIZED

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
thread_local bool t_armed = false;
thread_local size_t t_seen = 0;
thread_local size_t t_fail_at = 0;
thread_local long long t_live = 0;

bool refuse() {
  if (!t_armed) return false;
  return ++t_seen == t_fail_at;
}
void count(void *p, long long sign) {
  if (p && t_armed) t_live += sign * static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" void *malloc(size_t n) {
  if (refuse()) return nullptr;
  void *p = __libc_malloc(n);
  count(p, 1);
  return p;
}
extern "C" void *calloc(size_t a, size_t b) {
  if (refuse()) return nullptr;
  void *p = __libc_calloc(a, b);
  count(p, 1);
  return p;
}
extern "C" void *realloc(void *q, size_t n) {
  if (refuse()) return nullptr;
  count(q, -1);
  void *p = __libc_realloc(q, n);
  count(p ? p : (n ? q : nullptr), 1);
  return p;
}
extern "C" void free(void *p) {
  count(p, -1);
  __libc_free(p);
}

namespace {

struct Route {
  const char *url;
  const char *body;
};

const char k_index[] =
    "<html><head><title>Index of /Music/</title></head><body><h1>Index of /Music/</h1><hr><pre>"
    "<a href=\"../\">../</a>\n"
    "<a href=\"a%20b.mp3\">a b.mp3</a>     01-Jan-2024 10:00    1234\n"
    "<a href=\"Live/\">Live/</a>           02-Jan-2024 11:30       -\n"
    "</pre><hr></body></html>";

const Route k_routes[] = {
    {"http://nas/api/Version", "1.2.0.0"},
    {"http://nas/api/Folders", "{\"Music\":1,\"Movies\":{},\"Music\":2,\"..\":3}"},
    {"http://nas/Movies/2024/?format=json&limit=1000",
     "{\"items\":[{\"name\":\"a.mkv\",\"kind\":\"file\",\"size\":1,\"mtime_unix\":2},"
     "{\"name\":\"Sub\",\"kind\":\"dir\"},{\"name\":\"bad\",\"kind\":\"link\"}],\"next\":\"p 2\"}"},
    {"http://nas/Movies/2024/?format=json&limit=1000&cursor=p%202",
     "{\"items\":[{\"name\":\"a.mkv\",\"kind\":\"file\"},{\"name\":\"b\",\"kind\":\"file\"}]}"},
    {"http://nas/Music/?format=json&limit=1000", k_index},
};

int serve(void *, const tarnel_http_request *rq, long *code, char **) {
  for (const Route &r : k_routes) {
    if (strcmp(r.url, rq->url) != 0) continue;
    *code = 200;
    if (rq->on_body) rq->on_body(rq->user, r.body, strlen(r.body));
    return 0;
  }
  *code = 404;
  return 0;
}
int no_v1(void *, const char *, char **, long *, char **) { return -1; }
void release(void *, void *p) { free(p); }

const tarnel_io k_io = {nullptr, no_v1, nullptr, release};
const tarnel_http k_http = {sizeof(tarnel_http), 1, nullptr, serve, release};

struct Outcome {
  int rc;
  char msg[512];
  bool empty;  // the listing was left all zero
};

// Runs op with the fail_at-th allocation refused (0: none). Returns the number
// of allocations the run made and checks that nothing stayed allocated.
template <typename Op>
size_t run(Op op, size_t fail_at, Outcome *o) {
  orlac_listing L{};
  memset(o, 0, sizeof *o);
  t_seen = 0;
  t_fail_at = fail_at;
  t_live = 0;
  t_armed = true;
  o->rc = op(&L, o->msg);
  orlac_listing zero{};
  o->empty = !memcmp(&zero, &L, sizeof L);
  orlac_listing_free(&L);
  t_armed = false;
  EXPECT_EQ(0, t_live) << "bytes kept after allocation " << fail_at;
  return t_seen;
}

template <typename Op>
void each_failure(const char *what, Op op) {
  Outcome o;
  size_t n = run(op, 0, &o);
  ASSERT_EQ(0, o.rc) << what << ": " << o.msg;
  ASSERT_GT(n, 0u);
  size_t failed = 0;
  for (size_t k = 1; k <= n; k++) {
    run(op, k, &o);
    if (o.rc == 0) continue;
    failed++;
    EXPECT_TRUE(o.empty) << what << " at " << k;
    // The index recognition keeps going with shortened texts when memory is
    // short, so a page can then go unrecognised.
    if (strstr(o.msg, "neither a JSON listing nor a DirectoryBrowser index")) continue;
    EXPECT_NE(nullptr, strstr(o.msg, "out of memory")) << what << " at " << k << ": " << o.msg;
    EXPECT_TRUE(o.rc == ORRCH_E_PROTOCOL || o.rc == ORRCH_E_NETWORK) << what << " " << o.rc;
  }
  EXPECT_GT(failed, n / 2) << what << ": " << n << " allocations";
}

const orlac_tx k_tx = {&k_io, &k_http, "sekret-key", 0};

TEST(EngineOutOfMemory, EveryOperation) {
  each_failure("version", [](orlac_listing *, char *msg) {
    orlac_version_info v;
    return orlac_do_version(&k_tx, "http://nas", &v, msg, 512);
  });
  each_failure("folders", [](orlac_listing *L, char *msg) {
    return orlac_do_folders(&k_tx, "http://nas", L, msg, 512);
  });
  each_failure("json pages", [](orlac_listing *L, char *msg) {
    return orlac_do_list(&k_tx, "http://nas", "Movies", "/2024", 0, L, msg, 512);
  });
  each_failure("html index", [](orlac_listing *L, char *msg) {
    return orlac_do_list(&k_tx, "http://nas", "Music", "", 0, L, msg, 512);
  });
  each_failure("direct parse", [](orlac_listing *L, char *msg) {
    return orlac_do_parse_html(k_index, strlen(k_index), "http://nas/Music/", L, msg, 512);
  });
}

// Writing the JSON of a listing: either the whole text or -1, never a crash
// or a lost block.
TEST(EngineOutOfMemory, ListingJson) {
  orlac_listing L;
  char msg[512];
  ASSERT_EQ(0, orlac_do_list(&k_tx, "http://nas", "Movies", "/2024", 0, &L, msg, sizeof msg));
  orlac_buf whole{};
  ASSERT_EQ(0, orlac_listing_json(&whole, &L, 1, 1));
  for (size_t k = 1;; k++) {
    orlac_buf b{};
    t_seen = 0;
    t_fail_at = k;
    t_live = 0;
    t_armed = true;
    int rc = orlac_listing_json(&b, &L, 1, 1);
    bool fired = t_seen >= k;
    orlac_buf_free(&b);
    t_armed = false;
    EXPECT_EQ(0, t_live);
    if (!fired) {
      EXPECT_EQ(0, rc);
      break;
    }
    EXPECT_EQ(-1, rc) << k;
  }
  orlac_buf_free(&whole);
  orlac_listing_free(&L);
}

// A JSON string that cannot grow its buffer keeps what an append-by-append
// writer would have written before its first failed growth: the quote and
// the whole runs and escapes that fit, still terminated; the block is kept.
TEST(EngineOutOfMemory, JsonStringKeepsTheFittingPrefix) {
  const std::string run1(50, 'a'), run2(150, 'b');
  const std::string text = run1 + "\t" + run2;
  const struct {
    const char *start;
    std::string kept;
  } cases[] = {
      {"abc", "abc\"" + run1 + "\\t"},  // the second run does not fit in 128
      {"", "\"" + run1 + "\\t"},
  };
  for (const auto &c : cases) {
    orlac_buf b{};
    ASSERT_EQ(0, orlac_buf_adds(&b, c.start));
    char *block = b.p;
    t_seen = 0;
    t_fail_at = 1;
    t_armed = true;
    int rc = orlac_buf_json_str(&b, text.c_str());
    t_armed = false;
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(block, b.p);
    EXPECT_EQ(128u, b.cap);
    EXPECT_EQ(c.kept, std::string(b.p, b.n));
    EXPECT_EQ(0, b.p[b.n]);
    orlac_buf_free(&b);
  }
  orlac_buf zero{};
  t_seen = 0;
  t_fail_at = 1;
  t_armed = true;
  EXPECT_EQ(-1, orlac_buf_json_str(&zero, "x"));
  t_armed = false;
  EXPECT_EQ(nullptr, zero.p);
  EXPECT_EQ(0u, zero.n);
}

}  // namespace

#else

TEST(EngineOutOfMemory, NeedsThePlainAllocator) { GTEST_SKIP() << "sanitizer build"; }

#endif
