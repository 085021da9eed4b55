// SPDX-License-Identifier: MIT
// Every export fed null, empty, huge (100 MB), invalid UTF-8 and random
// texts: each answers its documented code or null and keeps the published
// state readable.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <yyjson.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "orlac.h"

namespace {

// Drives the exported functions with hostile arguments and compares each answer with a table.
// Inputs holds the texts, each Export row wraps one call that takes such a text and returns a
// long, and the first test runs every row with every input, checking after each call that the
// published result still parses. The other two tests pass in hand-made transports, to check how
// records are accepted and how long error texts are cut. The library's state is global, so the
// fixture clears the transport and the fake before each test, and rows of the table see what
// earlier rows left.
constexpr long kAny = LONG_MIN;  // no single documented answer (still must not crash)
constexpr long kNonNull = 1;     // pointer results: 1 for a text, 0 for null

// Owns the hostile texts. The pointers from all() point into these strings, so the object must
// outlive their use and its strings must not change.
struct Inputs {
  std::string empty;
  std::string huge = std::string(100u << 20, 'a');
  // Unlike huge, this is well-formed JSON, so it gets past parsing and tests the length limit of
  // the address. It is not one of the five inputs of all() and has its own check.
  std::string huge_json = "{\"ServerUrl\":\"" + std::string(100u << 20, 'a') + "\"}";
  // Breaks UTF-8 in several ways: two bytes that can never occur, a lead byte followed by "("
  // where a continuation byte must come, the surrogate U+D800 (ed a0 80), and U+110000 (f4 90 80
  // 80), one above the highest code point.
  std::string bad_utf8 = "\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80";
  std::string random;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. 1 + rng() % 255
  // lies in 1 to 255: a zero byte would end the C string early and shorten the input.
  Inputs() {
    std::mt19937 rng(20261222);
    for (int i = 0; i < 4096; i++) random.push_back(static_cast<char>(1 + rng() % 255));
  }
  // The five inputs in a fixed order; null first.
  std::vector<const char *> all() const {
    // The order is shared by position with kNames and with the five columns of Export::want, so
    // all three have to change together.
    return {nullptr, empty.c_str(), huge.c_str(), bad_utf8.c_str(), random.c_str()};
  }
};

// Built on first use and never destroyed, so the pointers stay valid until the process ends and
// the two 100 MB texts are made only once.
const Inputs &in() {
  static Inputs *i = new Inputs;
  return *i;
}

// Labels for failure messages, in the order of Inputs::all.
const char *kNames[] = {"null", "empty", "huge", "non-UTF-8", "random"};

// One row of the table: a label, a call that puts the input in the argument under test and fixes
// the others, and the expected answers.
struct Export {
  const char *name;
  std::function<long(const char *)> call;
  long want[5];  // per input, in the order of Inputs::all
};

// Reduces a returned pointer to null or not null, so that functions returning texts fit the same
// long columns as those returning codes.
long ptr(const void *p) { return p ? kNonNull : 0; }

// The published result is JSON; texts the host handed in pass through
// byte for byte, so with invalid UTF-8 inputs only the structure is checked.
void expect_readable(yyjson_read_flag flags = YYJSON_READ_ALLOW_INVALID_UNICODE) {
  // Works on a copy of the published text, which must not be null, since std::string cannot be
  // built from null.
  std::string json = orlac_result_json();
  yyjson_doc *d = yyjson_read(json.c_str(), json.size(), flags);
  EXPECT_NE(nullptr, d) << json.substr(0, 200);
  yyjson_doc_free(d);
  // Holds for any message, however long its source text: at most 511 bytes and the terminator.
  EXPECT_LT(strlen(orlac_last_error()), 512u);
}

// Runs a call that writes to a caller's buffer and returns its code, after checking that the
// buffer holds a terminated text.
int handler_out(const std::function<int(char *, int)> &f) {
  static char out[4096];
  // The buffer is static and reused, so without the fill a zero from an earlier call would satisfy
  // the memchr check even if this call wrote nothing.
  memset(out, 'Z', sizeof out);
  int rc = f(out, sizeof out);
  EXPECT_NE(nullptr, memchr(out, 0, sizeof out));
  return rc;
}

// Settings the handler accepts, used where another argument is under test, so that a refusal is
// not due to the settings.
const char kGood[] = "{\"ServerUrl\":\"nas\",\"FullUrl\":\"http://nas\"}";

class Abuse : public ::testing::Test {
 protected:
  // Without this a transport set by an earlier test would change rows that expect an answer for a
  // missing transport, and answers stored in the fake would change the 404 the folder row relies
  // on.
  void SetUp() override {
    orlac_set_io(nullptr);
    orlac_fake_reset();
  }
};

TEST_F(Abuse, EveryExportAnswersItsCode) {
  // Short names keep the five columns of a row on one line.
  const long C = ORRCH_E_CONFIG, NF = ORRCH_E_NOTFOUND, P = ORRCH_E_PROTOCOL;
  const orrch_handler *h = orrch_get();
  std::vector<Export> table = {
      {"orrch_get", [](const char *) { return ptr(orrch_get()); }, {1, 1, 1, 1, 1}},
      {"orlac_last_error", [](const char *) { return ptr(orlac_last_error()); }, {1, 1, 1, 1, 1}},
      {"orlac_result_json", [](const char *) { return ptr(orlac_result_json()); }, {1, 1, 1, 1, 1}},
      {"orlac_version", [](const char *) { return ptr(orlac_version()); }, {1, 1, 1, 1, 1}},
      {"orlac_runtime_type",
       [](const char *) { return ptr(orlac_runtime_type()); },
       {1, 1, 1, 1, 1}},
      {"orlac_caps",
       [](const char *) { return static_cast<long>(orlac_caps()); },
       {35, 35, 35, 35, 35}},
      {"orlac_use_curl",
       [](const char *) { return static_cast<long>(orlac_use_curl()); },
       {-6, -6, -6, -6, -6}},
      {"orlac_handler_validate (settings)",
       [](const char *s) {
         return handler_out([s](char *o, int n) { return orlac_handler_validate(s, o, n); });
       },
       {C, C, C, C, C}},
      {"orlac_handler_list (settings)",
       [](const char *s) {
         return handler_out([s](char *o, int n) { return orlac_handler_list(s, "/", o, n); });
       },
       {C, C, C, C, C}},
      {"orlac_handler_list (folder, no transport)",
       [](const char *f) {
         // The settings are good here, so the code comes from the missing transport and is the
         // same for every folder.
         return handler_out([f](char *o, int n) { return orlac_handler_list(kGood, f, o, n); });
       },
       {C, C, C, C, C}},
      {"table list (folder, fake)",
       [h](const char *f) {
         // Goes through the handler table, which takes the transport as an argument, so the fake
         // is used without being set globally. The rows that store answers in the fake come
         // further down, so it is still empty here.
         return handler_out(
             [h, f](char *o, int n) { return h->list(orlac_io_fake(), kGood, f, o, n); });
       },
       // null, empty: the shared folders (the fake answers 404); huge: a
       // 100 MB segment; invalid UTF-8 and random: refused paths.
       {-2, -2, NF, NF, NF}},
      {"orlac_handler_stream_url (settings)",
       [](const char *s) {
         return handler_out([s](char *o, int n) {
           return orlac_handler_stream_url(s, "{\"path\":\"/a/b\"}", o, n);
         });
       },
       {C, C, C, C, C}},
      {"orlac_handler_stream_url (entry)",
       [](const char *e) {
         // The counterpart of the row above: good settings, and the input as the entry.
         return handler_out(
             [e](char *o, int n) { return orlac_handler_stream_url(kGood, e, o, n); });
       },
       {C, C, C, C, C}},
      {"orlac_handler_download",
       [](const char *s) {
         return handler_out([s](char *o, int n) { return orlac_handler_download(s, s, o, n); });
       },
       {-6, -6, -6, -6, -6}},
      {"table download, no buffer",
       [h](const char *s) { return static_cast<long>(h->download(nullptr, s, s, nullptr, 100)); },
       {-6, -6, -6, -6, -6}},
      {"table validate, no buffer",
       [h](const char *s) {
         // With neither a buffer nor a usable size the result can only be the return code, which
         // must be the same as with a buffer.
         return static_cast<long>(h->validate(orlac_io_fake(), s, nullptr, -1));
       },
       {C, C, C, C, C}},
      {"orlac_full_url (server)",
       [](const char *s) { return ptr(orlac_full_url(s, nullptr, 0)); },
       {0, 0, 0, 0, 0}},
      {"orlac_full_url (port)",
       [](const char *s) { return ptr(orlac_full_url("nas", s, 1)); },
       // null and empty fall back to the default port.
       {1, 1, 0, 0, 0}},
      {"orlac_set_key",
       [](const char *s) { return static_cast<long>(orlac_set_key(s)); },
       {0, 0, C, C, C}},
      {"orlac_validate",
       [](const char *s) { return static_cast<long>(orlac_validate(s, -5)); },
       {C, C, C, C, C}},
      {"orlac_folders",
       [](const char *s) { return static_cast<long>(orlac_folders(s)); },
       {C, C, C, C, C}},
      {"orlac_list (url)",
       [](const char *s) { return static_cast<long>(orlac_list(s, "M", "")); },
       {C, C, C, C, C}},
      {"orlac_list (folder)",
       [](const char *s) { return static_cast<long>(orlac_list("http://nas", s, "")); },
       {NF, NF, NF, NF, NF}},
      {"orlac_list (relpath)",
       [](const char *s) { return static_cast<long>(orlac_list("http://nas", "M", s)); },
       // null and empty reach the fetch, which has no transport.
       {ORRCH_E_NETWORK, ORRCH_E_NETWORK, NF, NF, NF}},
      {"orlac_server_json", [](const char *) { return ptr(orlac_server_json()); }, {1, 1, 1, 1, 1}},
      {"orlac_parse_listing_html (page)",
       [](const char *s) {
         // Null is a bad argument, while any other input is a page that is not a listing, hence
         // the two different codes.
         return static_cast<long>(orlac_parse_listing_html(s, "http://nas/M/"));
       },
       {C, P, P, P, P}},
      {"orlac_parse_listing_html (url)",
       [](const char *s) {
         // The page is a minimal listing, so the refusal has to come from the URL.
         return static_cast<long>(orlac_parse_listing_html("<h1>Index of /</h1><pre></pre>", s));
       },
       {C, C, C, C, C}},
      {"orlac_count",
       [](const char *) { return static_cast<long>(orlac_count() >= 0); },
       {1, 1, 1, 1, 1}},
      {"orlac_item_json",
       [](const char *) { return ptr(orlac_item_json(INT_MIN)) + ptr(orlac_item_json(INT_MAX)); },
       {0, 0, 0, 0, 0}},
      {"orlac_parse_size",
       [](const char *s) { return static_cast<long>(orlac_parse_size(s)); },
       {-1, -1, -1, -1, -1}},
      {"orlac_parse_mtime",
       [](const char *s) { return static_cast<long>(orlac_parse_mtime(s)); },
       {-1, -1, -1, -1, -1}},
      {"orlac_parse_mtime_order (text)",
       [](const char *s) { return static_cast<long>(orlac_parse_mtime_order(s, "dmy")); },
       {-1, -1, -1, -1, -1}},
      {"orlac_parse_mtime_order (order)",
       [](const char *s) { return static_cast<long>(orlac_parse_mtime_order("2024-01-02", s)); },
       {1704153600, 1704153600, 1704153600, 1704153600, 1704153600}},
      {"orlac_fake_set (url)",
       [](const char *s) { return static_cast<long>(orlac_fake_set(s, 200, nullptr, "b")); },
       {C, 0, 0, 0, 0}},
      {"orlac_fake_set (body)",
       [](const char *s) { return static_cast<long>(orlac_fake_set("http://x/", 200, s, s)); },
       {C, 0, 0, 0, 0}},
      {"orlac_fake_set (code)",
       [](const char *s) {
         // The input only picks the status code: INT_MAX for null, INT_MIN for the other four.
         return static_cast<long>(orlac_fake_set("http://x/", s ? INT_MIN : INT_MAX, "", ""));
       },
       {0, 0, 0, 0, 0}},
      {"orlac_fake_fail",
       [](const char *s) { return static_cast<long>(orlac_fake_fail(s, s)); },
       {C, 0, 0, 0, 0}},
      {"orlac_fake_calls",
       [](const char *s) { return static_cast<long>(orlac_fake_calls(s) >= 0); },
       {1, 1, 1, 1, 1}},
      {"orlac_fake_last_request",
       [](const char *s) { return ptr(orlac_fake_last_request(s)); },
       {1, 1, 1, 1, 1}},
      {"orlac_fake_reset",
       [](const char *) {
         // The call's result is not used, so the row reports a constant 0 and checks only that the
         // call returns and leaves the state readable.
         orlac_fake_reset();
         return 0L;
       },
       {0, 0, 0, 0, 0}},
  };
  std::vector<const char *> inputs = in().all();
  // Runs row by row, all five inputs before the next row, so a row must not depend on a state that
  // only a later row sets up.
  for (const Export &e : table) {
    for (size_t i = 0; i < inputs.size(); i++) {
      long got = e.call(inputs[i]);
      if (e.want[i] != kAny) {
        EXPECT_EQ(e.want[i], got) << e.name << " with " << kNames[i] << " input";
      }
      // Checked after refused calls too: an error must leave a result that parses.
      expect_readable();
    }
  }
  // The huge settings text parses: its address is what is refused.
  char out[512];
  EXPECT_EQ(C, orlac_handler_validate(in().huge_json.c_str(), out, sizeof out));
  EXPECT_STREQ("ServerUrl is longer than 8192 bytes", orlac_last_error());
  // The envelope repeats the message and gives the returned code as a number.
  EXPECT_STREQ("{\"error\":\"ServerUrl is longer than 8192 bytes\",\"code\":-8}", out);
  // SetUp does not call orlac_set_key, so the test that changed the key resets it itself.
  orlac_set_key(nullptr);
  orlac_fake_reset();
}

// Offers transport records with one fault at a time, then a transport with an extreme error text,
// then caller buffers too small for the answer.
TEST_F(Abuse, TransportRecordsAreChecked) {
  tarnel_io none = {nullptr, nullptr, nullptr, nullptr};
  // Differs from none in having a callback, which is what makes it acceptable below. The callback
  // ignores its first argument, so &none serves merely as some non-null pointer.
  tarnel_io io = {&none, [](void *, const char *, char **, long *, char **) { return -1; }, nullptr,
                  nullptr};
  tarnel_http good = {sizeof(tarnel_http), 1, nullptr,
                      [](void *, const tarnel_http_request *, long *, char **) { return -1; },
                      nullptr};
  // Each copy spoils a single field, so a refusal can be traced to that field.
  tarnel_http abi2 = good, small = good, noreq = good;
  abi2.abi = 2;
  // One byte short of the full record is already too small.
  small.struct_size = static_cast<uint32_t>(sizeof(tarnel_http) - 1);
  noreq.request = nullptr;
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(nullptr, &good));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&none, &good));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io, &abi2));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io, &small));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_bind_http(&io, &noreq));
  // A null record is accepted, here with no successful bind before it and again below right after
  // one.
  EXPECT_EQ(0, orlac_bind_http(&io, nullptr));
  EXPECT_EQ(0, orlac_bind_http(&io, &good));
  EXPECT_EQ(0, orlac_bind_http(&io, nullptr));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_set_io(&none));
  EXPECT_EQ(0, orlac_set_io(nullptr));
  EXPECT_EQ(0, orlac_use_fake());
  EXPECT_EQ(0, orlac_set_io(nullptr));

  // A transport that fails with a huge, non-UTF-8 error text: the message is
  // cut and stays a terminated text.
  static std::string huge_err(1 << 20, '\xff');
  // The error text is static because a lambda without captures, the only kind that converts to a
  // plain function pointer, cannot reach a local variable. strdup hands out a heap copy, so the
  // static text itself is never given away.
  tarnel_io loud = {nullptr,
                    [](void *, const char *, char **b, long *, char **e) {
                      *b = nullptr;
                      *e = strdup(huge_err.c_str());
                      return -1;
                    },
                    nullptr, nullptr};
  char out[1024];
  EXPECT_EQ(ORRCH_E_NETWORK, orrch_get()->validate(&loud, kGood, out, sizeof out));
  EXPECT_LT(strlen(orlac_last_error()), 512u);
  expect_readable();

  // Caller buffers of every awkward size.
  for (int cap : {INT_MIN, -1, 0, 1, 2, 10}) {
    // For sizes of zero or below the vector still gets one byte, but the calls receive null
    // instead of it.
    std::vector<char> buf(cap > 0 ? cap : 1, 'Z');
    int rc = orrch_get()->download(nullptr, nullptr, nullptr, cap > 0 ? buf.data() : nullptr, cap);
    EXPECT_EQ(ORRCH_E_NOTSUPPORTED, rc);
    if (cap > 0) {
      // A text that does not fit leaves an empty string, not a cut piece of JSON: even 10 bytes
      // get a terminator in the first place.
      EXPECT_EQ(0, buf[0]);
    }
    rc = orrch_get()->stream_url(nullptr, kGood, "{\"path\":\"/a/b\"}",
                                 cap > 0 ? buf.data() : nullptr, cap);
    // The arguments are good, so the lack of room is the error here, whereas download keeps its
    // own code whatever the buffer.
    EXPECT_EQ(ORRCH_E_BUFFER, rc);
    if (cap > 0) {
      EXPECT_EQ(0, buf[0]);
    }
  }
}

// A long, valid UTF-8 error text is cut to fit the message; the cut must not
// split a character, or the published result stops being valid JSON.
TEST_F(Abuse, CutMessagesStayValidUtf8) {
  // 800 bytes, well above the 511 a message may have, so a cut is certain. Cutting after an odd
  // number of these bytes would leave a lone c3 at the end.
  static std::string text;
  for (int i = 0; i < 400; i++) text += "\xc3\xa9";  // U+00E9, two bytes each
  tarnel_io io = {nullptr,
                  [](void *, const char *, char **b, long *, char **e) {
                    *b = nullptr;
                    *e = strdup(text.c_str());
                    return -1;
                  },
                  nullptr, nullptr};
  char out[2048];
  EXPECT_EQ(ORRCH_E_NETWORK, orrch_get()->validate(&io, kGood, out, sizeof out));
  // Flags of 0 make yyjson reject invalid UTF-8, which the default argument would let through.
  expect_readable(0);
  std::string err = orlac_last_error();
  // The caller's buffer is a second copy of the message, so it is parsed just as strictly as the
  // published result.
  yyjson_doc *d = yyjson_read(out, strlen(out), 0);
  EXPECT_NE(nullptr, d) << "output envelope is not valid JSON: " << err.substr(err.size() - 8);
  yyjson_doc_free(d);
}

}  // namespace
