// SPDX-License-Identifier: MIT
// The handler table's validate, list and stream_url operations, end to end
// through the fake transport, and the steps they share.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>
#include <yyjson.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orlac_internal.h"
#include "scripted_http.h"

namespace {

// Drives the operations of the handler table with JSON settings and compares the return code, the
// output buffer, the published error and the published result. Small wrappers run an operation and
// gather those four into one value, which the tests compare with literal JSON. Most network tests
// use a fake transport whose routes and call counts are global and are reset around each test; the
// last one uses a scripted host to look at timeouts and header lines. Helpers shared by the
// operations, for base URLs, folder splitting and path rules, are also tested directly.
const char kBase[] = "http://nas:8080";

// What one operation answered: its code, the output buffer, and the
// published error and result.
struct Answer {
  int rc;
  std::string out;
  std::string err;
  std::string json;
};

// Must run straight after the operation, since the next one replaces the published texts. Copying
// them into strings keeps an Answer valid after later calls.
Answer take(int rc, const char *out) { return {rc, out, orlac_last_error(), orlac_result_json()}; }

Answer validate(const tarnel_io *io, const char *settings, int cap = 4096) {
  // The buffer starts full of 'x', so an empty output proves that the operation wrote the
  // terminator itself.
  std::vector<char> out(cap > 0 ? cap : 1, 'x');
  int rc = orrch_get()->validate(io, settings, out.data(), cap);
  return take(rc, out.data());
}

Answer list(const tarnel_io *io, const char *settings, const char *folder_id) {
  std::vector<char> out(1 << 16, 'x');
  int rc = orrch_get()->list(io, settings, folder_id, out.data(), static_cast<int>(out.size()));
  return take(rc, out.data());
}

// Passes a null transport, because building a stream URL makes no request. The 16384 bytes leave
// room for a key of the greatest length after JSON escaping doubles it.
Answer stream(const char *settings, const char *entry) {
  char out[16384];
  memset(out, 'x', sizeof out);
  int rc = orrch_get()->stream_url(nullptr, settings, entry, out, sizeof out);
  return take(rc, out);
}

// The message is pasted in unescaped, so the caller must pass it already escaped for JSON wherever
// it contains quotes.
std::string envelope(const std::string &msg, int code) {
  return "{\"error\":\"" + msg + "\",\"code\":" + std::to_string(code) + "}";
}

// Replaces the one GUID in `s` by "<guid>" after checking its form.
std::string unguid(const std::string &s) {
  const std::string tag = "\"ID\":\"";
  size_t at = s.find(tag);
  // 37 is the 36 GUID characters plus the closing quote. A text too short for them comes back
  // unchanged, and the caller's comparison then fails and shows it.
  if (at == std::string::npos || at + tag.size() + 37 > s.size()) return s;
  size_t g = at + tag.size();
  for (size_t i = 0; i < 36; i++) {
    char c = s[g + i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes must stand at offsets 8, 13, 18 and 23, giving groups of 8-4-4-4-12, and the other
    // characters must be lower-case hex digits.
    if (dash ? c != '-' : !isxdigit(static_cast<unsigned char>(c)) || isupper(c)) return s;
  }
  if (s[g + 36] != '"') return s;
  return s.substr(0, g) + "<guid>" + s.substr(g + 36);
}

class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes and call counts live outside the fixture object, so without a reset the exact counts
    // expected by the tests would include earlier requests.
    orlac_fake_reset();
    io_ = orlac_io_fake();
  }
  void TearDown() override { orlac_fake_reset(); }
  void serve(const std::string &path, int code, const char *body, const char *headers = nullptr) {
    // A failed ASSERT leaves this helper but not the test that called it. Setting the same URL
    // again replaces its answer, which lets a test change the server halfway.
    ASSERT_EQ(0, orlac_fake_set((kBase + path).c_str(), code, headers, body));
  }
  // The version body is a quoted JSON string here, while the host transport test serves the bare
  // text; both must be accepted.
  void server(const char *folders = "{\"Music\":{},\"Movies\":{}}", int folders_code = 200) {
    serve("/api/Version", 200, "\"1.1.0.0\"");
    serve("/api/Folders", folders_code, folders);
  }
  const tarnel_io *io_;
};

// ---------------------------------------------------------------------------
// Choosing the base URL.

struct BaseCase {
  const char *server_url;
  const char *port;
  int use_https;
  const char *full_url;
  // Nonzero lets a usable FullUrl win over ServerUrl. With 0, FullUrl is the fallback for a
  // missing or blank ServerUrl.
  int prefer_full;
  const char *base;  // null when refused
  const char *msg;
};

const BaseCase kBaseCases[] = {
    {"NAS", "8080", 0, "http://stale:1/x", 0, "http://nas:8080", nullptr},
    {"NAS", "8080", 0, "http://stale:1/x/", 1, "http://stale:1/x", nullptr},
    {"nas", nullptr, 1, nullptr, 1, "https://nas:443", nullptr},
    {" \t\r\n", nullptr, 0, "HTTP://Full/Share", 0, "http://full/Share", nullptr},
    {nullptr, nullptr, 0, "http://full", 0, "http://full", nullptr},
    {"", nullptr, 0, " ", 1, nullptr,
     "settings key ServerUrl is missing (the ORLA source needs the server address)"},
    {nullptr, nullptr, 0, nullptr, 0, nullptr,
     "settings key ServerUrl is missing (the ORLA source needs the server address)"},
    {"-nas", nullptr, 0, "http://ok", 0, nullptr,
     "ServerUrl is not a host name, IPv4 or IPv6 address"},
    {"nas", "80a", 0, nullptr, 0, nullptr, "ServerPort is not a port number (1-65535)"},
    {nullptr, nullptr, 0, "ftp://nas", 1, nullptr, "FullUrl must start with http:// or https://"},
};

TEST(BaseOf, ChoosesAndNormalises) {
  for (const auto &t : kBaseCases) {
    cfg c = {};
    // The fields are heap copies because cfg_free releases them at the end of the round.
    c.server_url = orlac_strdup(t.server_url);
    c.port = orlac_strdup(t.port);
    c.full_url = orlac_strdup(t.full_url);
    c.use_https = t.use_https;
    // Starts as a non-null marker, so the null expected after a refusal must have been stored by
    // orlac_base_of.
    char *base = reinterpret_cast<char *>(1);
    char err[512] = "";
    int rc = orlac_base_of(&c, t.prefer_full, &base, err, sizeof err);
    SCOPED_TRACE(std::string(t.server_url ? t.server_url : "(null)") + " / " +
                 (t.full_url ? t.full_url : "(null)"));
    if (t.base) {
      EXPECT_EQ(0, rc);
      ASSERT_NE(nullptr, base);
      EXPECT_STREQ(t.base, base);
    } else {
      EXPECT_EQ(ORRCH_E_CONFIG, rc);
      EXPECT_EQ(nullptr, base);
      EXPECT_STREQ(t.msg, err);
    }
    // The caller owns the returned base. After a refusal it is null, which free accepts.
    free(base);
    cfg_free(&c);
  }
}

TEST(SettingsTx, BindsTheExtendedTransportAndBorrowsTheKey) {
  cfg c = {};
  c.key = orlac_strdup("secret");
  orlac_tx tx;
  orlac_settings_tx(&tx, orlac_io_fake(), &c, 120000);
  EXPECT_EQ(orlac_io_fake(), tx.io);
  EXPECT_EQ(orlac_http_fake(), tx.http);
  // Compares pointers, not text: the key is not copied, so the cfg must outlive the tx that
  // borrows it.
  EXPECT_EQ(c.key, tx.key);
  EXPECT_EQ(120000, tx.timeout_ms);
  // A copy with another ctx has the same functions but no extended transport, so the lookup
  // depends on the identity of the transport and not on what it can do. A null transport gives the
  // same result.
  tarnel_io plain = *orlac_io_fake();
  plain.ctx = &plain;  // another transport: nothing bound to it
  orlac_settings_tx(&tx, &plain, &c, 5000);
  EXPECT_EQ(nullptr, tx.http);
  orlac_settings_tx(&tx, nullptr, &c, 5000);
  EXPECT_EQ(nullptr, tx.http);
  cfg_free(&c);
}

// The input is an already normalised path. The first segment becomes the key without its slash and
// the remainder keeps its leading slash, so "/Music/Albums/2020" splits into "Music" and
// "/Albums/2020". The root has no key, which is reported as null and not as an empty string.
TEST(SplitFolder, KeyAndRest) {
  struct {
    const char *norm, *key, *rel;
  } cases[] = {
      {"", nullptr, ""},
      {"/Music", "Music", ""},
      {"/Music/Albums/2020", "Music", "/Albums/2020"},
  };
  for (const auto &t : cases) {
    char *key = reinterpret_cast<char *>(1);
    const char *rel = nullptr;
    ASSERT_EQ(0, orlac_split_folder(t.norm, &key, &rel));
    if (t.key)
      EXPECT_STREQ(t.key, key);
    else
      EXPECT_EQ(nullptr, key);
    EXPECT_STREQ(t.rel, rel);
    // The key belongs to the caller, while rel is borrowed and must not be freed.
    free(key);
  }
}

// Out of memory in the address and path rules is told apart from a refusal
// by the kind the rules return, not by their message.
TEST(FailureKinds, AddressAndPathRules) {
  EXPECT_EQ(ORRCH_E_PROTOCOL, orlac_addr_code(ORLAC_ADDR_NO_MEMORY));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_addr_code(ORLAC_ADDR_REFUSED));
  char *out = nullptr;
  // A null error buffer of size 0 is allowed, and a refusal leaves out null.
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_addr_code(orlac_norm_base(nullptr, &out, nullptr, 0)));
  EXPECT_EQ(nullptr, out);
  // Empty segments are dropped, so a null path, "/" and "a//b/" are fine. Dot segments are refused
  // only as whole names: "..." is an ordinary name, while "." and ".." are not.
  struct {
    const char *path;
    int ok;
  } cases[] = {
      {nullptr, 1},   {"", 1},       {"/", 1},       {"a//b/", 1}, {"/a/.../b", 1},
      {"/a/../b", 0}, {"/a/./b", 0}, {"/a\x01b", 0}, {"/\xff", 0}, {"/a\x7f", 0},
  };
  for (const auto &t : cases) {
    orlac_buf b = {};
    EXPECT_EQ(t.ok ? ORLAC_ADDR_OK : ORLAC_ADDR_REFUSED, orlac_path_norm(t.path, &b))
        << (t.path ? t.path : "null");
    // The buffer is released after a refusal too, since part of the path may already have been
    // written to it.
    orlac_buf_free(&b);
  }
}

// ---------------------------------------------------------------------------
// Stream URL.

const char kStreamSettings[] = "{\"FullUrl\":\"http://nas:8080/base/\",\"ServerUrl\":\"other\"}";
// Quotes are written in their JSON-escaped form because envelope() inserts the text as it stands.
const char kNotInside[] =
    "entry path is not a file inside a shared folder (\\\"/<folder>/<file>\\\")";

struct StreamCase {
  const char *entry;
  int rc;
  const char *url_or_msg;  // the file URL on success, else the message as JSON text
};

// A file needs at least two segments, a shared folder and a name, so "/folder" is refused. The
// path is percent-encoded byte by byte: the two UTF-8 bytes C3 9C become %C3%9C, and a plain %
// becomes %25. Only the boolean true marks a folder; the string "true" does not. The member name
// "path" is case-sensitive.
const StreamCase kStreamCases[] = {
    {"{\"path\":\"/Music/a b.mp3\"}", 0, "http://nas:8080/base/Music/a%20b.mp3"},
    {"{\"path\":\"folder/file\",\"size\":3}", 0, "http://nas:8080/base/folder/file"},
    {"{\"path\":\"//folder//sub/file/\"}", 0, "http://nas:8080/base/folder/sub/file"},
    {"{\"path\":\"/M/\xc3\x9c%\"}", 0, "http://nas:8080/base/M/%C3%9C%25"},
    {"{\"path\":\"/Music/a\",\"folder\":\"true\"}", 0, "http://nas:8080/base/Music/a"},
    {"{\"path\":\"/Music/a\",\"folder\":false}", 0, "http://nas:8080/base/Music/a"},
    {"{\"path\":\"/Music/a\",\"folder\":true}", ORRCH_E_NOTFOUND,
     "entry is a folder: a folder has no stream URL"},
    {"{\"path\":\"/folder\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{\"path\":\"/\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{\"path\":\"\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{\"path\":\"/a/../b\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{\"path\":\"/a/./b\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{\"path\":\"/a/b\\u0001c\"}", ORRCH_E_NOTFOUND, kNotInside},
    // A NUL inside the path must not shorten it to another file's path.
    {"{\"path\":\"/a/b\\u0000.txt\"}", ORRCH_E_NOTFOUND, kNotInside},
    {"{}", ORRCH_E_CONFIG, "entry has no \\\"path\\\" string"},
    {"{\"path\":5}", ORRCH_E_CONFIG, "entry has no \\\"path\\\" string"},
    {"{\"Path\":\"/a/b\"}", ORRCH_E_CONFIG, "entry has no \\\"path\\\" string"},
    {nullptr, ORRCH_E_CONFIG, "entry is not a JSON object"},
    {"[]", ORRCH_E_CONFIG, "entry is not a JSON object"},
    {"{\"path\":\"/a/b\",}", ORRCH_E_CONFIG, "entry is not a JSON object"},
    {"", ORRCH_E_CONFIG, "entry is not a JSON object"},
};

TEST(StreamUrl, EntriesWithoutKey) {
  for (const auto &t : kStreamCases) {
    SCOPED_TRACE(t.entry ? t.entry : "(null)");
    // The settings name two servers. The result shows that stream_url takes FullUrl and keeps its
    // /base path, dropping just the final slash.
    Answer a = stream(kStreamSettings, t.entry);
    EXPECT_EQ(t.rc, a.rc);
    if (t.rc == 0) {
      std::string url = t.url_or_msg;
      EXPECT_EQ("{\"url\":\"" + url + "\"}", a.out);
      // The published report differs from the output on success: it adds the operation and code,
      // and says whether a header is needed without giving the header.
      EXPECT_EQ("{\"op\":\"stream_url\",\"code\":0,\"url\":\"" + url + "\",\"auth_header\":false}",
                a.json);
      EXPECT_EQ("", a.err);
    } else {
      EXPECT_EQ(envelope(t.url_or_msg, t.rc), a.out);
      // On failure the host's buffer and the published result hold the same envelope.
      EXPECT_EQ(a.out, a.json);
    }
  }
}

TEST(StreamUrl, KeyTravelsOnlyInTheOutput) {
  // The decoded key is trimmed to k"e\y and escaped again on output. The published text may be
  // read by others than the caller, so it carries just the auth_header flag.
  Answer a = stream("{\"FullUrl\":\"http://nas\",\"ServerKey\":\"  k\\\"e\\\\y  \"}",
                    "{\"path\":\"/Music/a b.mp3\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(
      "{\"url\":\"http://nas/Music/a%20b.mp3\",\"headers\":{\"Authorization\":\"Bearer "
      "k\\\"e\\\\y\"}}",
      a.out);
  EXPECT_EQ(
      "{\"op\":\"stream_url\",\"code\":0,\"url\":\"http://nas/Music/a%20b.mp3\","
      "\"auth_header\":true}",
      a.json);
}

TEST(StreamUrl, LongestKeyOfEscapedBytes) {
  std::string settings = "{\"FullUrl\":\"http://nas\",\"ServerKey\":\"";
  // Each round adds two characters of JSON for one backslash, so the decoded key is exactly 4096
  // bytes and passes, although its JSON text is twice as long. The output escapes every byte
  // again, which gives 8192.
  for (int i = 0; i < 4096; i++) settings += "\\\\";
  settings += "\"}";
  Answer a = stream(settings.c_str(), "{\"path\":\"/M/a\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ("{\"url\":\"http://nas/M/a\",\"headers\":{\"Authorization\":\"Bearer " +
                std::string(8192, '\\') + "\"}}",
            a.out);
}

TEST(StreamUrl, SettingsAndUrlFailures) {
  std::string entry = "{\"path\":\"/F";
  // Each space grows to %20. The path is about 3000 bytes raw but its three long segments reach 3
  // * 3001 = 9003 encoded, so the 8192 limit must be applied to the finished URL.
  for (int i = 0; i < 3; i++) entry += "/" + std::string(1000, ' ');
  entry += "\"}";
  struct {
    const char *settings;
    const char *entry;
    int rc;
    const char *msg;
  } cases[] = {
      {nullptr, "{\"path\":\"/a/b\"}", ORRCH_E_CONFIG, "settings JSON is NULL"},
      {"{}", "{\"path\":\"/a/b\"}", ORRCH_E_CONFIG,
       "settings key ServerUrl is missing (the ORLA source needs the server address)"},
      // The base URL is checked before the entry.
      {"{\"FullUrl\":\"http://nas/a b\"}", nullptr, ORRCH_E_CONFIG,
       "FullUrl contains a character a URL cannot carry"},
      {kStreamSettings, entry.c_str(), ORRCH_E_CONFIG, "file URL longer than 8192 bytes"},
  };
  for (const auto &t : cases) {
    Answer a = stream(t.settings, t.entry);
    EXPECT_EQ(t.rc, a.rc);
    // The published error is the plain message. These messages contain nothing that JSON escapes,
    // so the same text also serves for the envelope.
    EXPECT_EQ(t.msg, a.err);
    EXPECT_EQ(envelope(t.msg, t.rc), a.out);
  }
}

TEST(StreamUrl, TooSmallBufferStillPublishes) {
  char out[8] = "xxxxxxx";
  int rc = orrch_get()->stream_url(nullptr, "{\"FullUrl\":\"http://nas\"}", "{\"path\":\"/a/b\"}",
                                   out, sizeof out);
  EXPECT_EQ(ORRCH_E_BUFFER, rc);
  EXPECT_STREQ("", out);
  EXPECT_STREQ("output buffer too small: 25 bytes needed", orlac_last_error());
  EXPECT_STREQ(
      "{\"op\":\"stream_url\",\"code\":0,\"url\":\"http://nas/a/b\",\"auth_header\":false}",
      orlac_result_json());
}

// ---------------------------------------------------------------------------
// Validate.

TEST_F(Fake, ValidateAnswersSettingsAndPublishesReport) {
  server();
  // ServerUrl beats the stale FullUrl here, the reverse of list and stream_url. Validate works out
  // the address afresh and hands it back as the FullUrl that the other operations then prefer.
  Answer a = validate(io_,
                      "{\"ServerUrl\":\"NAS\",\"ServerPort\":8080,\"FullUrl\":\"http://stale\","
                      "\"ServerKey\":\"sesame\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ("{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\",\"ID\":\"<guid>\"}",
            unguid(a.out));
  // The report embeds the output text unchanged, so a.out is spliced in with its generated ID. The
  // key appears in neither text, only the flags about it.
  EXPECT_EQ(
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.1.0.0\","
      "\"key_configured\":true,\"key_sent\":true,\"transport\":\"tarnel_http\",\"folders\":2,"
      "\"settings\":" +
          a.out + "}",
      a.json);
  EXPECT_EQ("", a.err);
  // One request per endpoint, with no retry after a good answer.
  EXPECT_EQ(1, orlac_fake_calls("http://nas:8080/api/Version"));
  EXPECT_EQ(1, orlac_fake_calls("http://nas:8080/api/Folders"));
}

// An ID is generated when the settings hold no usable one. A non-empty string is left alone and
// the output omits ID, so the caller keeps its own; an empty string or a number counts as none.
TEST_F(Fake, ValidateKeepsAnExistingId) {
  server();
  struct {
    const char *settings;
    bool fresh_id;
  } cases[] = {
      {"{\"ServerUrl\":\"nas:8080\",\"ID\":\"abc\"}", false},
      {"{\"ServerUrl\":\"nas:8080\",\"ID\":\"\"}", true},
      {"{\"ServerUrl\":\"nas:8080\",\"ID\":7}", true},
  };
  for (const auto &t : cases) {
    Answer a = validate(io_, t.settings);
    ASSERT_EQ(0, a.rc) << a.err;
    EXPECT_EQ(t.fresh_id
                  ? "{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\",\"ID\":\"<guid>\"}"
                  : "{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}",
              unguid(a.out));
  }
  // Two validations never hand out the same ID.
  Answer a = validate(io_, "{\"ServerUrl\":\"nas:8080\"}");
  Answer b = validate(io_, "{\"ServerUrl\":\"nas:8080\"}");
  EXPECT_NE(a.out, b.out);
}

TEST_F(Fake, ValidateThroughVersionOneTransport) {
  server();
  tarnel_io plain = *io_;
  plain.ctx = &plain;  // not the fake's record: no extended transport is found
  // A plain transport has no way to send the header. Validation still succeeds, and key_configured
  // true next to key_sent false tells the user that the key was not used. With no ServerUrl,
  // FullUrl supplies the address.
  Answer a =
      validate(&plain, "{\"FullUrl\":\"http://nas:8080\",\"ServerKey\":\"sesame\",\"ID\":\"x\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.1.0.0\","
      "\"key_configured\":true,\"key_sent\":false,\"transport\":\"tarnel_io\",\"folders\":2,"
      "\"settings\":{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}}",
      a.json);
}

TEST_F(Fake, ValidateFolderFailures) {
  // A failing folder list is reported, not fatal; a refused one is fatal.
  server("oops", 500);
  // The version answer already proved the server, so an HTTP 500 on the folder list becomes
  // folders null plus a folders_error text while the code stays 0.
  Answer a = validate(io_, "{\"ServerUrl\":\"nas:8080\",\"ID\":\"x\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.1.0.0\","
      "\"key_configured\":false,\"key_sent\":false,\"transport\":\"tarnel_http\","
      "\"folders\":null,\"folders_error\":\"GET http://nas:8080/api/Folders: HTTP 500\","
      "\"settings\":{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}}",
      a.json);

  // An HTTP 200 with the wrong JSON shape is treated like a failing list, not like zero folders.
  server("[]", 200);
  a = validate(io_, "{\"ServerUrl\":\"nas:8080\",\"ID\":\"x\"}");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_NE(std::string::npos,
            a.json.find("\"folders\":null,\"folders_error\":\"GET http://nas:8080/api/Folders: "
                        "the body is not a JSON object of shared folders\""))
      << a.json;

  server("no", 401);
  // The settings hold no key, hence the wording that the server wants one; the message for a
  // refused key is different.
  a = validate(io_, "{\"ServerUrl\":\"nas:8080\"}");
  EXPECT_EQ(ORRCH_E_AUTH, a.rc);
  const char msg[] = "GET http://nas:8080/api/Folders: HTTP 401 (the server wants a ServerKey)";
  EXPECT_EQ(msg, a.err);
  EXPECT_EQ(envelope(msg, ORRCH_E_AUTH), a.out);
}

TEST_F(Fake, ValidateRefusals) {
  // Only this one route exists. The fake answers 404 for a URL without a route, which gives the
  // "not an ORLA server" case.
  serve("/api/Version", 200, "0.9");
  struct {
    const tarnel_io *io;
    const char *settings;
    int rc;
    const char *msg;
  } cases[] = {
      {io_, "{\"ServerUrl\":\"nas:8080\"}", ORRCH_E_PROTOCOL,
       "GET http://nas:8080/api/Version: server version 0.9 is older than 1.1.0.0"},
      {io_, "{\"ServerUrl\":\"other:8080\"}", ORRCH_E_NOTFOUND,
       "GET http://other:8080/api/Version: HTTP 404 (not an ORLA server)"},
      {nullptr, "{\"ServerUrl\":\"nas:8080\"}", ORRCH_E_CONFIG, "no tarnel_io transport"},
      // The settings are read before the transport is looked at.
      {nullptr, "[]", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {nullptr, "{\"ServerPort\":1}", ORRCH_E_CONFIG,
       "settings key ServerUrl is missing (the ORLA source needs the server address)"},
  };
  for (const auto &t : cases) {
    Answer a = validate(t.io, t.settings);
    EXPECT_EQ(t.rc, a.rc);
    EXPECT_EQ(t.msg, a.err);
    EXPECT_EQ(envelope(t.msg, t.rc), a.out);
    EXPECT_EQ(a.out, a.json);
  }
  tarnel_io no_get = *io_;
  // A transport without its http_get function is refused like a missing one, before a call through
  // a null pointer could happen.
  no_get.http_get = nullptr;
  EXPECT_EQ(ORRCH_E_CONFIG, validate(&no_get, "{\"ServerUrl\":\"nas:8080\"}").rc);
}

TEST_F(Fake, ValidateTooSmallBufferKeepsReport) {
  server();
  // The given ID keeps a generated one out of the output, so its size is fixed: 50 characters and
  // the terminator make the 51 bytes in the message.
  Answer a = validate(io_, "{\"ServerUrl\":\"nas:8080\",\"ID\":\"x\"}", 10);
  EXPECT_EQ(ORRCH_E_BUFFER, a.rc);
  EXPECT_EQ("", a.out);
  EXPECT_EQ("output buffer too small: 51 bytes needed", a.err);
  EXPECT_EQ(0u, a.json.find("{\"op\":\"validate\",\"code\":0,")) << a.json;
}

// ---------------------------------------------------------------------------
// List.

// The names and paths of the items of a listing JSON text.
std::vector<std::string> items_of(const std::string &json) {
  std::vector<std::string> r;
  // Text that does not parse gives a null document, which the yyjson calls accept, so the result
  // is then an empty list.
  yyjson_doc *d = yyjson_read(json.data(), json.size(), 0);
  yyjson_val *arr = yyjson_obj_get(yyjson_doc_get_root(d), "items");
  size_t i, n;
  yyjson_val *it;
  yyjson_arr_foreach(arr, i, n, it) {
    // Copies are needed because the strings belong to the document freed below. Every item must
    // have both members, since a null would otherwise reach std::string.
    r.push_back(std::string(yyjson_get_str(yyjson_obj_get(it, "name"))) + " " +
                yyjson_get_str(yyjson_obj_get(it, "path")));
  }
  yyjson_doc_free(d);
  return r;
}

// The published text is the metadata object with the output's items last.
void expect_joined(const Answer &a, const std::string &meta) {
  ASSERT_EQ(0u, a.out.find("{\"items\":[")) << a.out;
  // meta is an object without its closing brace, and substr(1) drops the opening brace of the
  // output. For {"items":[]} the published text must therefore be meta, a comma, then "items":[]}.
  EXPECT_EQ(meta + "," + a.out.substr(1), a.json);
}

// The two addresses differ, so a listing that used ServerUrl would miss the routes of the fake.
const char kSettings[] = "{\"FullUrl\":\"http://nas:8080\",\"ServerUrl\":\"elsewhere\"}";

TEST_F(Fake, ListSharedFolders) {
  server();
  // All four spellings mean the root, which lists the shared folders instead of a directory. The
  // cast lets the braced list deduce a single pointer type.
  for (const char *id : {static_cast<const char *>(nullptr), "", "/", "//"}) {
    Answer a = list(io_, kSettings, id);
    ASSERT_EQ(0, a.rc) << a.err;
    EXPECT_EQ("", a.err);
    // The folders keep the server's order; sorting by name would put Movies first.
    EXPECT_EQ((std::vector<std::string>{"Music /Music", "Movies /Movies"}), items_of(a.out));
    expect_joined(a,
                  "{\"op\":\"folders\",\"code\":0,\"source\":\"api\",\"folder\":\"\",\"rel\":\"\","
                  "\"final_url\":\"http://nas:8080/api/Folders\",\"pages\":1,\"count\":2,"
                  "\"rejected\":0,\"skipped\":0,\"redirects\":0,\"key_sent\":false");
  }
  // One request for each of the four listings: the folder list is not cached between calls.
  EXPECT_EQ(4, orlac_fake_calls("http://nas:8080/api/Folders"));
}

TEST_F(Fake, ListFolderPaths) {
  serve("/Music/", 200,
        "{\"items\":[{\"name\":\"a b.mp3\",\"kind\":\"file\",\"size\":3},"
        "{\"name\":\"Albums\",\"kind\":\"dir\"}]}");
  serve("/Music/Albums/2020/", 200, "{\"items\":[]}");
  // Leading, doubled and trailing slashes do not matter, so the three spellings ask for the same
  // URL and give the same metadata.
  for (const char *id : {"Music", "/Music", "//Music/"}) {
    Answer a = list(io_, kSettings, id);
    ASSERT_EQ(0, a.rc) << a.err;
    // Item paths are absolute and not percent-encoded, the same form that stream_url expects in an
    // entry.
    EXPECT_EQ((std::vector<std::string>{"a b.mp3 /Music/a b.mp3", "Albums /Music/Albums"}),
              items_of(a.out));
    expect_joined(a,
                  "{\"op\":\"list\",\"code\":0,\"source\":\"json\",\"folder\":\"Music\","
                  "\"rel\":\"\",\"final_url\":\"http://nas:8080/Music/?format=json&limit=1000\","
                  "\"pages\":1,\"count\":2,\"rejected\":0,\"skipped\":0,\"redirects\":0,"
                  "\"key_sent\":false");
  }
  // A deeper path is split into the shared folder and rel, while the request URL joins them again
  // and ends in a slash.
  Answer a = list(io_, kSettings, "/Music/Albums/2020/");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ("{\"items\":[]}", a.out);
  expect_joined(a,
                "{\"op\":\"list\",\"code\":0,\"source\":\"json\",\"folder\":\"Music\","
                "\"rel\":\"/Albums/2020\",\"final_url\":"
                "\"http://nas:8080/Music/Albums/2020/?format=json&limit=1000\",\"pages\":1,"
                "\"count\":0,\"rejected\":0,\"skipped\":0,\"redirects\":0,\"key_sent\":false");
}

// The output is written straight into the host's buffer: at every capacity
// around the size it needs (in the middle of an entry, at the last byte of
// the last entry, at the closing "]}" and the terminator) the answer is the
// whole text or, below its size, "" and the size, with the same published
// text either way.
TEST_F(Fake, ListIntoBuffersOfEverySizeNearItsOwn) {
  // Names hold an escaped quote and a two-byte character, so a small capacity can also end inside
  // an escape or a UTF-8 sequence.
  std::string body = "{\"items\":[";
  for (int i = 0; i < 40; i++)
    body += std::string(i ? "," : "") + "{\"name\":\"n\\\"" + std::to_string(i) +
            " \\u00e9\",\"kind\":\"" + (i % 5 ? "file" : "dir") +
            "\",\"size\":" + std::to_string(i * 1000003) + "}";
  serve("/Music/A%20b/", 200, (body + "]}").c_str());
  Answer whole = list(io_, kSettings, "/Music/A b");
  ASSERT_EQ(0, whole.rc) << whole.err;
  ASSERT_EQ(40u, items_of(whole.out).size());
  size_t need = whole.out.size() + 1;
  // The opening {"items":[ is 10 characters, so 11 bytes hold just that and a terminator, and 12
  // leave room for one byte more. The loop below then tries every size from 40 bytes short to 2
  // bytes over.
  std::vector<size_t> caps = {0, 1, 11, 12, need / 2, need - 200};
  for (size_t c = need - 40; c <= need + 2; c++) caps.push_back(c);
  for (size_t cap : caps) {
    SCOPED_TRACE(cap);
    // One spare byte keeps out[need] readable when the capacity is exactly what is needed.
    std::vector<char> out(cap + 1, 'x');
    int rc = orrch_get()->list(io_, kSettings, "/Music/A b", cap ? out.data() : nullptr,
                               static_cast<int>(cap));
    Answer a = take(rc, cap ? out.data() : "");
    // The published text must not depend on the capacity, so a host can recover the whole listing
    // after a buffer that was too small.
    EXPECT_EQ(whole.json, a.json);
    if (cap >= need) {
      EXPECT_EQ(ORRCH_OK, a.rc);
      EXPECT_EQ(whole.out, a.out);
      EXPECT_EQ('x', out[need]);  // nothing written past the terminator
      continue;
    }
    EXPECT_EQ(ORRCH_E_BUFFER, a.rc);
    EXPECT_EQ("", a.out);
    // The size reported is that of the complete text, not of the point where writing stopped, so a
    // second call with that size succeeds.
    EXPECT_EQ("output buffer too small: " + std::to_string(need) + " bytes needed", a.err);
  }
}

TEST_F(Fake, ListRefusesBadIdentifiersBeforeAnyRequest) {
  server();
  const char msg[] = "folder_id is not a valid path (., .., control characters or invalid UTF-8)";
  for (const char *id : {"/Music/../x", "..", "/Music/./a", "/Mu\x01sic", "/M\xff", "/a\x7f"}) {
    Answer a = list(io_, kSettings, id);
    EXPECT_EQ(ORRCH_E_NOTFOUND, a.rc) << id;
    EXPECT_EQ(msg, a.err);
    EXPECT_EQ(envelope(msg, ORRCH_E_NOTFOUND), a.out);
  }
  // A null URL asks for the total over all routes, so this shows that no request left at all.
  EXPECT_EQ(0, orlac_fake_calls(nullptr));
  // The transport is checked first.
  Answer a = list(nullptr, kSettings, "/Music/../x");
  EXPECT_EQ(ORRCH_E_CONFIG, a.rc);
  EXPECT_EQ("no tarnel_io transport", a.err);
}

TEST_F(Fake, ListEngineFailures) {
  serve("/Music/", 200, "{\"items\":5}");
  struct {
    const char *settings, *id;
    int rc;
    const char *msg;
  } cases[] = {
      {kSettings, "/Movies", ORRCH_E_NOTFOUND,
       "GET http://nas:8080/Movies/?format=json&limit=1000: HTTP 404"},
      {kSettings, "/Music", ORRCH_E_PROTOCOL,
       "GET http://nas:8080/Music/?format=json&limit=1000: the JSON listing has no \\\"items\\\" "
       "array"},
      {kSettings, nullptr, ORRCH_E_NOTFOUND, "GET http://nas:8080/api/Folders: HTTP 404"},
      {"{\"ServerKey\":\"a\\tb\",\"FullUrl\":\"http://nas\"}", "/Music", ORRCH_E_CONFIG,
       "ServerKey must be printable ASCII (it travels in an HTTP header)"},
  };
  for (const auto &t : cases) {
    Answer a = list(io_, t.settings, t.id);
    EXPECT_EQ(t.rc, a.rc);
    // Compares the envelope and not a.err, because one message contains quotes that are escaped in
    // this table but plain in the published error.
    EXPECT_EQ(envelope(t.msg, t.rc), a.out);
    EXPECT_EQ(a.out, a.json);
  }
}

TEST_F(Fake, ListSendsTheKey) {
  serve("/Music/", 200, "{\"items\":[]}");
  Answer a = list(io_, "{\"FullUrl\":\"http://nas:8080\",\"ServerKey\":\"sesame\"}", "/Music");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_NE(std::string::npos, a.json.find("\"key_sent\":true")) << a.json;
  // The flag in the report is checked against what the transport received. The fake finds the
  // route without the query string that the listing adds.
  EXPECT_STREQ("{\"calls\":1,\"range\":null,\"bearer\":true}",
               orlac_fake_last_request("http://nas:8080/Music/"));
}

// ---------------------------------------------------------------------------
// Through a host transport, before and after its extended interface is bound.

TEST(HostTransport, ValidateAndListSendWhatTheyShould) {
  scripted::Host h;
  h.route("http://nas:8080/api/Version", 200, "1.1.0.0");
  h.route("http://nas:8080/api/Folders", 200, "{\"Music\":1}");
  // Unlike the fake, this route is given with its full query string.
  h.route("http://nas:8080/Music/Albums/?format=json&limit=1000", 200,
          "{\"items\":[{\"name\":\"x\",\"kind\":\"file\"}]}");
  // With an ID present none is generated, which keeps the settings part of the report a fixed
  // text.
  const char settings[] = "{\"ServerUrl\":\"nas:8080\",\"ServerKey\":\"sesame\",\"ID\":\"i\"}";
  const std::string head =
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.1.0.0\","
      "\"key_configured\":true,";
  const std::string tail =
      "\"folders\":1,\"settings\":{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}}";

  Answer a = validate(h.io(), settings);
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(head + "\"key_sent\":false,\"transport\":\"tarnel_io\"," + tail, a.json);
  // Before the binding, validate makes its two requests through the plain interface and reports
  // the key as not sent.
  ASSERT_EQ(2u, h.count());
  EXPECT_FALSE(h.requests()[0].extended);

  // From here on the same host transport is used through its extended interface, with no change to
  // the settings.
  ASSERT_EQ(0, orlac_bind_http(h.io(), h.http()));
  a = validate(h.io(), settings);
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ(head + "\"key_sent\":true,\"transport\":\"tarnel_http\"," + tail, a.json);
  a = list(h.io(), "{\"FullUrl\":\"http://nas:8080\",\"ServerKey\":\"sesame\"}", "Music/Albums");
  ASSERT_EQ(0, a.rc) << a.err;
  EXPECT_EQ((std::vector<std::string>{"x /Music/Albums/x"}), items_of(a.out));

  std::vector<scripted::Seen> seen = h.requests();
  // Two requests before the binding, two from the second validate and one from the list.
  ASSERT_EQ(5u, seen.size());
  // Validate allows 5 seconds per request so that a wrong address fails quickly, while a listing
  // gets 120 seconds. The index is shifted by 2 to skip the unbound requests.
  const long timeouts[] = {5000, 5000, 120000};
  for (size_t i = 2; i < 5; i++) {
    EXPECT_TRUE(seen[i].extended);
    EXPECT_EQ(timeouts[i - 2], seen[i].timeout_ms) << seen[i].url;
    EXPECT_NE(seen[i].lines.end(), std::find(seen[i].lines.begin(), seen[i].lines.end(),
                                             "Authorization: Bearer sesame"));
  }

  // A refused key is fatal for validate, and its message never carries the key.
  h.route("http://nas:8080/api/Folders", 403, "sesame");
  // The body of the 403 repeats the key, so a message that quoted the server's answer would give
  // it away. The expected text has just the URL, the status and a fixed explanation.
  a = validate(h.io(), settings);
  EXPECT_EQ(ORRCH_E_AUTH, a.rc);
  EXPECT_EQ("GET http://nas:8080/api/Folders: HTTP 403 (the server refused the ServerKey)", a.err);
  // The binding is kept outside the host object, so it must be removed before h is destroyed or it
  // would point to a dead transport.
  orlac_bind_http(h.io(), nullptr);
}

}  // namespace
