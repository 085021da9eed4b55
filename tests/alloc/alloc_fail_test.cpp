// SPDX-License-Identifier: MIT
// Every operation survives running out of memory at each of its allocations:
// it is run once to count its allocations, then once per allocation with that
// allocation failing. A failed run must answer the out-of-memory code and
// message (or the fallback its caller documents), hand out no half-built
// text, leak nothing (LeakSanitizer, in the sanitizer build) and leave the
// published state readable.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include <functional>
#include <regex>
#include <set>
#include <string>

#include "alloc_hooks.h"
#include "listing_parse.h"
#include "orlac_internal.h"
#include "proof_host.h"
#include "read_all.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORLAC_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLAC_HAVE_LSAN 1
#endif
#endif
#ifdef ORLAC_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char kBase[] = "http://nas:8080";
const char kOomEnvelope[] = "{\"error\":\"out of memory\",\"code\":-5}";
const char kKey[] = "sekrit-key-1234";
const char kSettings[] =
    "{\"ServerUrl\":\"nas\",\"ServerPort\":\"8080\",\"ServerKey\":\"sekrit-key-1234\","
    "\"FullUrl\":\"http://nas:8080\",\"UseHttps\":false,\"DateOrder\":\"dmy\"}";
const char kFakeSettings[] =
    "{\"ServerUrl\":\"fake\",\"ServerPort\":\"80\",\"ServerKey\":\"sekrit-key-1234\"}";

const char kFolders[] = "{\"Music\":{},\"Films\":1,\"Html\":null}";
const char kPage1[] =
    "{\"items\":[{\"name\":\"a b.mp3\",\"kind\":\"file\",\"size\":10,\"mtime_unix\":1700000000},"
    "{\"name\":\"Sub\",\"kind\":\"dir\"},{\"name\":\"bad/"
    "name\",\"kind\":\"file\"}],\"next\":\"2\"}";
const char kPage2[] = "{\"items\":[{\"name\":\"c.mp3\",\"kind\":\"file\",\"size\":3}]}";
const char kIndex[] =
    "<html><head><title>Index of /Html/</title></head><body><h1>Index of /Html/</h1><hr><pre>"
    "<a href=\"../\">../</a>\n"
    "<a href=\"a%20b.mp3\">a b.mp3</a>                                  02-Jan-2024 10:30   4096\n"
    "<a href=\"sub/\">sub/</a>                                          05-06-2024 10:30      -\n"
    "<a href=\"c.txt\">c.txt</a>                                        07-08-2024 10:30     12\n"
    "<a href=\"d.txt\">d.txt</a>                                        07-08-2024 10:31      7\n"
    "</pre><hr></body></html>";

std::string str(const char *s) { return s ? s : "(null)"; }

std::string envelope(const std::string &msg, int code) {
  orlac_buf b = {};
  std::string r;
  if (orlac_buf_adds(&b, "{\"error\":") == 0 && orlac_buf_json_str(&b, msg.c_str()) == 0 &&
      orlac_buf_addf(&b, ",\"code\":%d}", code) == 0)
    r = b.p;
  orlac_buf_free(&b);
  return r;
}

bool parses(const std::string &s) {
  yyjson_doc *d = yyjson_read(s.c_str(), s.size(), 0);
  yyjson_doc_free(d);
  return d != nullptr;
}

// What one run of an operation produced.
struct Outcome {
  long rc = 0;       // return code, count or (for pointer results) 1/0
  std::string out;   // its output text
  std::string err;   // orlac_last_error() afterwards
  std::string json;  // orlac_result_json() afterwards
  // For calls that publish nothing themselves: the message to publish once
  // the counters are off, so that the checks below read it like any other.
  bool publish = false;
  std::string note;
};

void note(Outcome *o, const std::string &msg) {
  o->publish = true;
  o->note = msg;
}

long published_code(const Outcome &o) {
  if (o.rc == 0) return 0;
  size_t at = o.json.rfind(",\"code\":");
  return at == std::string::npos ? o.rc : strtol(o.json.c_str() + at + 8, nullptr, 10);
}

struct Op {
  const char *name;
  std::function<void()> setup;    // runs unarmed before every run
  std::function<Outcome()> call;  // the operation
  // Judges a run that did not fail: true when it equals the counting run's
  // result (or is an acceptable degraded success).
  std::function<bool(const Outcome &, const Outcome &)> same;
  bool envelope_out = true;       // a failure leaves the envelope or "" in `out`
  bool rc_from_envelope = false;  // the call returns a pointer: take the code it published
  // A success that lacks only what the library leaves out when memory is
  // short (an entry's legacy identifier, an index page's announced path).
  std::function<bool(const Outcome &, const Outcome &)> degraded = nullptr;
  // Reads what the call left behind, once the counters are off.
  std::function<void(Outcome *)> after = nullptr;
};

struct Tally {
  size_t points = 0;            // allocations the operation makes
  size_t clean = 0;             // failed with "out of memory" and -5 (or -4 from the transport)
  size_t absorbed = 0;          // the failure changed nothing the caller sees
  size_t degraded = 0;          // succeeded without an optional part (see Op::degraded)
  size_t reworded = 0;          // failed cleanly, but named as another failure
  size_t wrong = 0;             // succeeded with a different result, or broke a rule above
  std::set<std::string> words;  // the distinct messages of the reworded failures
};

Outcome run_once(const Op &op, size_t fail_at) {
  if (op.setup) op.setup();
  alloc_arm(fail_at);
  Outcome o = op.call();
  alloc_disarm();
  if (op.after) op.after(&o);
  if (o.publish) orlac_publish(o.note.c_str(), nullptr);
  o.err = orlac_last_error();
  o.json = orlac_result_json();
  if (op.rc_from_envelope) o.rc = published_code(o);
  return o;
}

bool leaked() {
#ifdef ORLAC_HAVE_LSAN
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// Equal once every legacy identifier is taken as missing: short of memory,
// an entry is listed without one.
bool without_legacy_ids(const Outcome &a, const Outcome &b) {
  static const std::regex id("\"legacy_id\":[0-9]+");
  return a.rc == b.rc && std::regex_replace(a.out, id, "\"legacy_id\":null") ==
                             std::regex_replace(b.out, id, "\"legacy_id\":null");
}

// Counts the operation's allocations, then fails each in turn.
Tally torture(const Op &op) {
  Tally t;
  if (op.setup) op.setup();
  alloc_arm(0);
  Outcome base = op.call();
  t.points = alloc_disarm();
  if (op.after) op.after(&base);
  if (base.publish) orlac_publish(base.note.c_str(), nullptr);
  base.err = orlac_last_error();
  base.json = orlac_result_json();
  if (op.rc_from_envelope) base.rc = published_code(base);
  EXPECT_GT(t.points, 0u) << op.name;
  for (size_t i = 1; i <= t.points; i++) {
    Outcome o = run_once(op, i);
    std::string where = std::string(op.name) + " failing allocation " + std::to_string(i) +
                        (alloc_fired_in_json() ? " (in the JSON reader)" : "");
    EXPECT_TRUE(o.json == "{}" || parses(o.json)) << where << ": " << o.json;
    if (leaked()) {
      ADD_FAILURE() << where << ": leaked";
      break;
    }
    // Process-wide buffers that kept their blocks can make a later run
    // allocate less than the counting run.
    if (!alloc_fired() || op.same(base, o)) {
      t.absorbed++;
      continue;
    }
    std::string got = where + ": rc " + std::to_string(o.rc) + ", error \"" + o.err +
                      "\", output " + o.out.substr(0, 300) + "\n  without the failure: rc " +
                      std::to_string(base.rc) + ", output " + base.out.substr(0, 300);
    if (o.rc >= 0) {
      if (op.degraded ? op.degraded(base, o) : without_legacy_ids(base, o)) {
        t.degraded++;
      } else {
        t.wrong++;
        ADD_FAILURE() << "success with another result: " << got;
      }
      continue;
    }
    // Whatever the failure is called, the caller gets one envelope and the
    // published state holds the same.
    std::string env = envelope(o.err, static_cast<int>(o.rc));
    bool tidy = (!op.envelope_out || o.out.empty() || o.out == env) &&
                (o.json == "{}" || o.json == env) && !o.err.empty();
    EXPECT_TRUE(tidy) << got << "\n  published " << o.json;
    if (!tidy) {
      t.wrong++;
      continue;
    }
    // The fake's version 1 GET words a failed allocation for a redirect
    // target as it words an unusable Location.
    bool oom = o.err.find("out of memory") != std::string::npos ||
               o.err.find("fake: bad Location") != std::string::npos;
    if (oom && (o.rc == ORRCH_E_PROTOCOL || o.rc == ORRCH_E_NETWORK)) {
      t.clean++;
    } else {
      // Called another failure (a bad path, a page that is not JSON, bad
      // settings), it would send the host after the wrong cause.
      t.reworded++;
      t.words.insert(std::to_string(o.rc) + " " + o.err);
      ADD_FAILURE() << "out of memory reported as another failure: " << got;
    }
  }
  printf(
      "alloc-fail %-36s %4zu failure points: %zu out of memory, %zu absorbed, %zu degraded, "
      "%zu reworded, %zu WRONG\n",
      op.name, t.points, t.clean, t.absorbed, t.degraded, t.reworded, t.wrong);
  for (const std::string &w : t.words)
    printf("alloc-fail %-36s      reworded as %s\n", "", w.c_str());
  fflush(stdout);
  return t;
}

bool exact(const Outcome &a, const Outcome &b) {
  return a.rc == b.rc && a.out == b.out && (b.json == a.json || b.json == "{}");
}

std::string mask_guid(const std::string &s) {
  static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(s, guid, "GUID");
}

// Host transport whose own texts come from the unwrapped allocator.
proof::Host *make_host() {
  auto *p = new proof::Host;
  p->alloc = __real_malloc;
  std::string b = kBase;
  proof::Reply ver;
  ver.body = "\"1.1.0.0\"";
  p->route(b + "/api/Version", ver);
  proof::Reply fol;
  fol.body = kFolders;
  fol.headers = {{"Content-Type", "application/json"}};
  p->route(b + "/api/Folders", fol);
  proof::Reply p1;
  p1.body = kPage1;
  p1.piece = 7;
  p->route(b + "/Music/?format=json&limit=1000", p1);
  proof::Reply p2;
  p2.body = kPage2;
  p->route(b + "/Music/?format=json&limit=1000&cursor=2", p2);
  proof::Reply idx;
  idx.body = kIndex;
  idx.piece = 100;
  idx.headers = {{"Content-Type", "text/html"}};
  p->route(b + "/Html/?format=json&limit=1000", idx);
  proof::Reply moved;
  moved.code = 302;
  moved.headers = {{"Location", "/Music/?format=json&limit=1000"}};
  moved.body = "moved";
  p->route(b + "/Old/?format=json&limit=1000", moved);
  return p;
}

// Bound to its extended interface in SetUpTestSuite.
proof::Host &host() {
  static proof::Host *h = make_host();
  return *h;
}

// The same server behind a version 1 transport only (never bound).
proof::Host &host_v1() {
  static proof::Host *h = make_host();
  return *h;
}

void fake_routes() {
  orlac_fake_reset();
  orlac_fake_set("http://fake:80/api/Version", 200, "Content-Type: text/plain", "1.1.0.0");
  orlac_fake_set("http://fake:80/api/Folders", 200, nullptr, kFolders);
  orlac_fake_set("http://fake:80/Music/", 200, "Content-Type: application/json", kPage2);
}

Outcome handler_call(const std::function<int(char *, int)> &f) {
  static char out[1 << 16];
  memset(out, 'Z', sizeof out);
  Outcome o;
  o.rc = f(out, sizeof out);
  if (memchr(out, 0, sizeof out))
    o.out = out;
  else
    o.out = "(unterminated)";
  return o;
}

// Output of a list operation must be {"items":[...]} identical to the
// counting run's, or a clean failure.
bool same_listing(const Outcome &a, const Outcome &b) { return exact(a, b); }

class AllocFail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(0, host().bind()); }
};

TEST_F(AllocFail, SettingsReading) {
  Op op{"load_cfg", nullptr,
        [] {
          Outcome o;
          cfg c;
          char err[512] = "";
          o.rc = load_cfg(kSettings, &c, err, sizeof err);
          o.out = o.rc == 0 ? str(c.server_url) + str(c.port) + str(c.key) + str(c.full_url)
                            : std::string(err);
          if (o.rc != 0) note(&o, err);  // load_cfg only fills its message
          cfg_free(&c);
          return o;
        },
        exact, false};
  // load_cfg's own failures carry their message in `out`, not an envelope.
  Tally t = torture(op);
  EXPECT_EQ(t.points, t.clean + t.absorbed);
}

// One fetch, as the engine's request step sees it: -1 becomes the network
// code, the message is published so that the checks can read it.
Outcome fetch_call(const tarnel_io *io, const tarnel_http *http, const char *url) {
  orlac_tx tx = {io, http, kKey, 0};
  orlac_resp r;
  Outcome o;
  int rc = orlac_fetch(&tx, url, "application/json", 0, 1 << 20, &r);
  o.rc = rc == 0 ? 0 : rc == -1 ? ORRCH_E_NETWORK : ORRCH_E_PROTOCOL;
  if (rc == 0) {
    o.out = std::to_string(r.code) + " " + str(r.final_url) + " " + std::to_string(r.redirects) +
            " " + std::to_string(r.key_sent) + " " + std::string(r.body, r.len);
  } else {
    EXPECT_EQ(nullptr, r.body);
    EXPECT_EQ(nullptr, r.final_url);
    note(&o, r.err);
  }
  orlac_resp_free(&r);
  return o;
}

TEST_F(AllocFail, Fetch) {
  std::string old = std::string(kBase) + "/Old/?format=json&limit=1000";
  Op ext{"orlac_fetch (extended, redirect)", nullptr,
         [old] { return fetch_call(host().io(), host().http(), old.c_str()); }, exact, false};
  Op v1{"orlac_fetch (version 1)", nullptr,
        [old] { return fetch_call(host().io(), nullptr, old.c_str()); }, exact, false};
  Op fake{"orlac_fetch (fake, both ways)",
          [] {
            fake_routes();
            orlac_fake_set("http://fake:80/r", 302, "Location: /Music/", "");
          },
          [] {
            Outcome a = fetch_call(orlac_io_fake(), orlac_http_fake(), "http://fake:80/r");
            if (a.rc != 0) return a;
            Outcome b = fetch_call(orlac_io_fake(), nullptr, "http://fake:80/r");
            b.out = a.out + " | " + b.out;
            return b;
          },
          exact, false};
  for (const Op *op : {&ext, &v1, &fake}) torture(*op);
}

// The parser alone: a failure is ORDLP_E_OOM with an empty listing, or the
// same listing as without failures.
Outcome parse_call(const std::string &page, const char *url) {
  ordlp_listing l;
  ordlp_limits lim = {};
  Outcome o;
  o.rc = ordlp_parse(page.data(), page.size(), url, &lim, &l);
  if (o.rc == ORDLP_OK) {
    note(&o, "");
    o.out = std::to_string(l.dialect) + "/" + std::to_string(l.variant) + " " + str(l.index_path) +
            " " + std::to_string(l.date_order);
    for (size_t i = 0; i < l.count; i++)
      o.out += " " + str(l.entries[i].name) + ":" + std::to_string(l.entries[i].size) + ":" +
               std::to_string(l.entries[i].mtime_ms);
  } else {
    EXPECT_EQ(0u, l.count);
    EXPECT_EQ(nullptr, l.entries);
    EXPECT_EQ(nullptr, l.index_path);
    if (o.rc == ORDLP_E_OOM) {
      o.rc = ORRCH_E_PROTOCOL;
      note(&o, "out of memory");
    } else {
      note(&o, "parser result " + std::to_string(o.rc));
    }
  }
  ordlp_free(&l);
  return o;
}

std::string fixture(const char *name) {
  return read_file(std::string(ORLAC_FIXTURES) + "/" + name);
}

TEST_F(AllocFail, HtmlParser) {
  struct Page {
    const char *name;
    std::string html;
    const char *url;
  };
  const Page pages[] = {
      {"ordlp_parse (nginx, inline)", kIndex, "http://nas:8080/Html/"},
      {"ordlp_parse (nginx fixture)", fixture("nginx-exact.html"), "http://h/files/"},
      {"ordlp_parse (apache table fixture)", fixture("apache-table.html"), "http://h/files/"},
      {"ordlp_parse (apache list fixture)", fixture("apache-list.html"), "http://h/files/"},
  };
  for (const Page &p : pages) {
    if (p.html.empty()) continue;
    Op op{p.name, nullptr, [&p] { return parse_call(p.html, p.url); }, exact, false};
    // The announced folder path is optional: short of memory it may be
    // missing from an otherwise identical listing.
    op.degraded = [](const Outcome &a, const Outcome &b) {
      std::regex path("^([0-9]+/[0-9]+) [^ ]+ ");
      return a.rc == b.rc && std::regex_replace(a.out, path, "$1 (null) ") == b.out;
    };
    torture(op);
  }
}

TEST_F(AllocFail, HandlerValidateThroughBoundHost) {
  const orrch_handler *h = orrch_get();
  Op op{"validate (bound host)", nullptr,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->validate(host().io(), kSettings, o, c); });
        },
        [](const Outcome &a, const Outcome &b) {
          if (b.rc != a.rc || mask_guid(b.out) != mask_guid(a.out)) return false;
          // A failed folder list is part of the report, not a failure.
          return b.json == "{}" || mask_guid(b.json) == mask_guid(a.json) ||
                 b.json.find("\"folders\":null,\"folders_error\":") != std::string::npos;
        }};
  torture(op);
}

TEST_F(AllocFail, HandlerValidateThroughFake) {
  const orrch_handler *h = orrch_get();
  Op op{"validate (fake)", fake_routes,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->validate(orlac_io_fake(), kFakeSettings, o, c); });
        },
        [](const Outcome &a, const Outcome &b) {
          if (b.rc != a.rc || mask_guid(b.out) != mask_guid(a.out)) return false;
          return b.json == "{}" || mask_guid(b.json) == mask_guid(a.json) ||
                 b.json.find("\"folders\":null,\"folders_error\":") != std::string::npos;
        }};
  torture(op);
}

TEST_F(AllocFail, HandlerStreamUrl) {
  const orrch_handler *h = orrch_get();
  Op op{"stream_url", nullptr,
        [h] {
          return handler_call([h](char *o, int c) {
            return h->stream_url(nullptr, kSettings, "{\"path\":\"/Music/a b/\\u00fc.mp3\"}", o, c);
          });
        },
        exact};
  torture(op);
}

TEST_F(AllocFail, HandlerListFolders) {
  const orrch_handler *h = orrch_get();
  Op op{"list shared folders", nullptr,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->list(host().io(), kSettings, "", o, c); });
        },
        same_listing};
  torture(op);
}

TEST_F(AllocFail, HandlerListJsonPages) {
  const orrch_handler *h = orrch_get();
  Op op{"list JSON pages", nullptr,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->list(host().io(), kSettings, "/Music", o, c); });
        },
        same_listing};
  Tally t = torture(op);
  EXPECT_GT(t.points, 10u);
}

TEST_F(AllocFail, HandlerListAfterRedirect) {
  const orrch_handler *h = orrch_get();
  Op op{"list JSON pages after redirect", nullptr,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->list(host().io(), kSettings, "Old", o, c); });
        },
        same_listing};
  torture(op);
}

TEST_F(AllocFail, HandlerListHtmlIndex) {
  const orrch_handler *h = orrch_get();
  Op op{"list HTML index", nullptr,
        [h] {
          return handler_call(
              [h](char *o, int c) { return h->list(host().io(), kSettings, "/Html/", o, c); });
        },
        same_listing};
  torture(op);
}

TEST_F(AllocFail, HandlerListThroughVersion1) {
  const orrch_handler *h = orrch_get();
  Op pages{"list JSON pages (version 1)", nullptr,
           [h] {
             return handler_call(
                 [h](char *o, int c) { return h->list(host_v1().io(), kSettings, "Music", o, c); });
           },
           same_listing};
  Op index{"list HTML index (version 1)", nullptr,
           [h] {
             return handler_call(
                 [h](char *o, int c) { return h->list(host_v1().io(), kSettings, "Html", o, c); });
           },
           same_listing};
  for (const Op *op : {&pages, &index}) torture(*op);
}

TEST_F(AllocFail, HandlerListThroughFake) {
  const orrch_handler *h = orrch_get();
  Op op{"list through fake", fake_routes,
        [h] {
          return handler_call([h](char *o, int c) {
            return h->list(orlac_io_fake(), kFakeSettings, "Music", o, c);
          });
        },
        same_listing};
  torture(op);
}

// Equal once every size, time and legacy identifier is taken as missing: a
// size probe short of memory leaves its entry as the page had it.
bool without_probe_results(const Outcome &a, const Outcome &b) {
  static const std::regex vals("\"size\":-?[0-9]+,\"mtime_ms\":-?[0-9]+,\"mtime_unix\":-?[0-9]+");
  Outcome x = a, y = b;
  x.out = std::regex_replace(a.out, vals, "VALUES");
  y.out = std::regex_replace(b.out, vals, "VALUES");
  return without_legacy_ids(x, y);
}

TEST_F(AllocFail, HandlerListWithSizeProbes) {
  const orrch_handler *h = orrch_get();
  std::string settings = std::string(kFakeSettings, strlen(kFakeSettings) - 1) +
                         ",\"ExactSizes\":true,\"ProbeThreads\":1}";
  Op op{"list HTML index with size probes",
        [] {
          fake_routes();
          orlac_fake_set(
              "http://fake:80/Vague/", 200, "Content-Type: text/html",
              "<html><head><title>Index of /Vague</title></head><body><h1>Index of /Vague</h1>"
              "<ul><li><a href=\"/\"> Parent Directory</a></li>"
              "<li><a href=\"a%20b.bin\"> a b.bin</a></li>"
              "<li><a href=\"c.bin\"> c.bin</a></li></ul></body></html>");
          orlac_fake_set("http://fake:80/Vague/a%20b.bin", 206,
                         "Content-Range: bytes 0-0/4100\n"
                         "Last-Modified: Tue, 02 Jan 2024 10:30:07 GMT",
                         "x");
          orlac_fake_set("http://fake:80/Vague/c.bin", 200, "Content-Length: 99",
                         std::string(99, 'c').c_str());
        },
        [h, settings] {
          return handler_call([h, &settings](char *o, int c) {
            return h->list(orlac_io_fake(), settings.c_str(), "Vague", o, c);
          });
        },
        same_listing};
  op.degraded = without_probe_results;
  Tally t = torture(op);
  EXPECT_NE(std::string::npos, run_once(op, 0).out.find("\"size\":4100,"));
}

// The items text written on threads: short of memory on the calling thread,
// the writing falls back to that thread alone, which gives the same text or
// runs out of memory itself.
TEST_F(AllocFail, ItemsWrittenOnThreads) {
  static orlac_listing L = {};
  if (!L.count) {
    L.folder = strdup("Films");
    L.rel = strdup("");
    L.dir_url = strdup("http://nas:8080/Films/");
    L.source = "json";
    L.items = static_cast<orlac_item *>(calloc(40, sizeof(orlac_item)));
    for (int i = 0; i < 40; i++) {
      std::string name = "f \"" + std::to_string(i) + (i % 9 ? "" : std::string(2000, 'n'));
      // Name lengths not recorded: the writers find them.
      L.items[L.count++] =
          orlac_item{strdup(name.c_str()), i % 4 == 0, i * 100LL, i * 1001LL, -1, 0};
    }
    L.cap = L.count;
  }
  for (size_t cap : {size_t{1}, size_t{1} << 20}) {
    Op op{cap == 1 ? "items on threads (measured)" : "items on threads (written)", nullptr,
          [cap] {
            std::string out(cap, 'x');
            size_t need = 0;
            Outcome o;
            int rc = orlac_items_into_threads(&out[0], cap, &L, 4, 1, &need);
            if (rc < 0) {
              o.rc = ORRCH_E_PROTOCOL;
              note(&o, "out of memory");
            } else {
              o.rc = rc;
              o.out = std::to_string(need) + (rc == 0 ? " " + std::string(out.c_str()) : "");
              note(&o, "");
            }
            return o;
          },
          exact, false};
    Tally t = torture(op);
    EXPECT_GT(t.absorbed, 0u) << "no failure was taken by the fallback";
  }
}

// The flat calls that replace the current listing must leave the previous
// one readable when they fail.
void seed_listing() {
  orlac_set_key(nullptr);
  ASSERT_EQ(4, orlac_parse_listing_html(kIndex, "http://seed/Html/"));
}

Outcome flat_rc(long rc) {
  Outcome o;
  o.rc = rc;
  return o;
}

// The current listing as the host reads it.
void read_listing(Outcome *o) {
  o->out = std::to_string(orlac_count()) + ":";
  for (int i = 0; i < orlac_count(); i++) o->out += str(orlac_item_json(i));
}

TEST_F(AllocFail, FlatParseListingHtml) {
  Op op{"orlac_parse_listing_html", seed_listing,
        [] { return flat_rc(orlac_parse_listing_html(kIndex, "http://nas:8080/Html/")); }, exact,
        false};
  op.after = read_listing;
  torture(op);
}

TEST_F(AllocFail, FlatListAndFolders) {
  auto setup = [] {
    seed_listing();
    ASSERT_EQ(0, orlac_set_io(host().io()));
    ASSERT_EQ(0, orlac_set_key(kKey));
  };
  Op list{"orlac_list", setup, [] { return flat_rc(orlac_list(kBase, "Music", "")); }, exact,
          false};
  Op folders{"orlac_folders", setup, [] { return flat_rc(orlac_folders("http://nas:8080/")); },
             exact, false};
  list.after = folders.after = read_listing;
  for (const Op *op : {&list, &folders}) {
    torture(*op);
    // A failure leaves the seeded listing of four entries in place.
    Outcome after = run_once(*op, 1);
    ASSERT_LT(after.rc, 0);
    EXPECT_EQ(0u, after.out.find("4:")) << op->name << after.out;
  }
  orlac_set_key(nullptr);
}

TEST_F(AllocFail, FlatValidateAndServerJson) {
  Op op{"orlac_validate + orlac_server_json",
        [] {
          ASSERT_EQ(0, orlac_set_io(host().io()));
          ASSERT_EQ(0, orlac_set_key(kKey));
        },
        [] {
          Outcome o;
          o.rc = orlac_validate(kBase, 0);
          o.out = orlac_server_json();
          return o;
        },
        [](const Outcome &a, const Outcome &b) {
          // orlac_server_json falls back to the constant {} when short of memory.
          return b.rc == a.rc && (b.out == a.out || b.out == "{}") &&
                 (b.json == a.json || b.json == "{}");
        },
        false};
  torture(op);
  orlac_set_key(nullptr);
}

TEST_F(AllocFail, FlatSmallCalls) {
  Op full{"orlac_full_url",
          nullptr,
          [] {
            Outcome o;
            const char *u = orlac_full_url(" NAS ", "8080", 1);
            o.rc = u ? 0 : ORRCH_E_PROTOCOL;
            o.out = str(u);
            return o;
          },
          exact,
          false,
          true};
  Op key{"orlac_set_key", nullptr,
         [] {
           Outcome o;
           o.rc = orlac_set_key(kKey);
           return o;
         },
         exact, false};
  Op item{"orlac_item_json", seed_listing,
          [] {
            Outcome o;
            const char *s = orlac_item_json(1);
            o.rc = s ? 0 : -5;
            o.out = str(s);
            return o;
          },
          // Short of memory, the item reader answers null and publishes nothing.
          [](const Outcome &a, const Outcome &b) { return b.out == a.out || b.out == "(null)"; },
          false};
  Op readers{"orlac_result_json / orlac_last_error", [] { orlac_publish("an error", "{\"x\":1}"); },
             [] {
               Outcome o;
               o.out = str(orlac_result_json()) + str(orlac_last_error());
               return o;
             },
             // The result reader answers the out-of-memory envelope when it
             // cannot copy; the error reader copies into its own array.
             [](const Outcome &a, const Outcome &b) {
               return b.out == a.out || b.out == std::string(kOomEnvelope) + "an error";
             },
             false};
  for (const Op *op : {&full, &key, &item, &readers}) torture(*op);
  orlac_set_key(nullptr);
}

// A listing handed over through the published result (no output buffer, as
// the command-line tool does) whose copy cannot be made reads as out of
// memory, never as an earlier result or as "{}".
TEST_F(AllocFail, PublishedListingThatCannotBeCopied) {
  fake_routes();
  orlac_use_fake();
  int rc = orlac_handler_list(kFakeSettings, "", nullptr, 0);
  ASSERT_EQ(ORRCH_E_BUFFER, rc) << orlac_last_error();
  std::string whole = orlac_result_json();
  ASSERT_NE(std::string::npos, whole.find("\"items\":[")) << whole;
  for (int again = 0; again < 2; again++) {  // with and without an earlier snapshot
    alloc_arm(1);
    std::string got = orlac_result_json();
    alloc_disarm();
    EXPECT_TRUE(alloc_fired());
    EXPECT_EQ(kOomEnvelope, got);
  }
  EXPECT_EQ(whole, orlac_result_json());
}

TEST_F(AllocFail, FlatHandlerWrappers) {
  Op op{"orlac_handler_list (fake)",
        [] {
          fake_routes();
          orlac_use_fake();
        },
        [] {
          return handler_call(
              [](char *o, int c) { return orlac_handler_list(kFakeSettings, "", o, c); });
        },
        same_listing};
  torture(op);
}

TEST_F(AllocFail, FakeControl) {
  Op set{"orlac_fake_set", [] { orlac_fake_reset(); },
         [] {
           Outcome o;
           o.rc = orlac_fake_set("http://x/a", 200, "Content-Type: text/plain", "body");
           if (o.rc == ORRCH_E_PROTOCOL) note(&o, "out of memory");
           return o;
         },
         exact, false};
  Op fail{"orlac_fake_fail", [] { orlac_fake_reset(); },
          [] {
            Outcome o;
            o.rc = orlac_fake_fail("http://x/a", "down");
            if (o.rc == ORRCH_E_PROTOCOL) note(&o, "out of memory");
            return o;
          },
          exact, false};
  Op report{"orlac_fake_last_request",
            [] {
              orlac_fake_reset();
              orlac_fake_set("http://x/a", 200, nullptr, "body");
            },
            [] {
              Outcome o;
              o.out = orlac_fake_last_request("http://x/a");
              return o;
            },
            [](const Outcome &a, const Outcome &b) { return b.out == a.out || b.out == "{}"; },
            false};
  for (const Op *op : {&set, &fail, &report}) torture(*op);
  // After all those failures the fake still works.
  orlac_fake_reset();
  ASSERT_EQ(0, orlac_fake_set("http://x/a", 200, nullptr, "body"));
  char *body = nullptr, *err = nullptr;
  long code = 0;
  ASSERT_EQ(0, orlac_io_fake()->http_get(nullptr, "http://x/a", &body, &code, &err));
  EXPECT_STREQ("body", body);
  orlac_io_fake()->free_buf(nullptr, body);
  orlac_fake_reset();
}

}  // namespace
