// SPDX-License-Identifier: MIT
// The flat API: transport selection, the handler wrappers, the key, the
// current listing and server state, and the size and date parsers.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"
#include "scripted_http.h"

namespace {

std::string envelope(const std::string &msg, int code) {
  return "{\"error\":\"" + msg + "\",\"code\":" + std::to_string(code) + "}";
}

bool starts(const char *s, const std::string &prefix) {
  return s && std::string(s).rfind(prefix, 0) == 0;
}

void serve(const std::string &url, int code, const char *body) {
  ASSERT_EQ(0, orlac_fake_set(url.c_str(), code, nullptr, body));
}

// A fake server at `base` with two shared folders and a folder Music.
void fake_server(const std::string &base, const char *version = "1.2.0.0") {
  serve(base + "/api/Version", 200, version);
  serve(base + "/api/Folders", 200, "{\"Music\":1,\"Movies\":2,\"Books\":3}");
  serve(base + "/Music/", 200,
        "{\"items\":[{\"name\":\"a.mp3\",\"kind\":\"file\",\"size\":3,\"mtime_unix\":1},"
        "{\"name\":\"Sub\",\"kind\":\"dir\"}]}");
}

class Flat : public ::testing::Test {
 protected:
  void SetUp() override {
    orlac_fake_reset();
    ASSERT_EQ(0, orlac_use_fake());
    ASSERT_EQ(0, orlac_set_key(nullptr));
  }
  void TearDown() override {
    orlac_fake_reset();
    orlac_set_io(nullptr);
    orlac_set_key(nullptr);
  }
};

// ---------------------------------------------------------------------------
// Transport selection and the handler wrappers.

int calls_seen;
int counting_get(void *ctx, const char *url, char **body, long *code, char **err) {
  calls_seen++;
  return orlac_io_fake()->http_get(ctx, url, body, code, err);
}

TEST_F(Flat, SelectsTransports) {
  fake_server("http://nas:8080");
  char out[4096];
  const char settings[] = "{\"FullUrl\":\"http://nas:8080\"}";
  EXPECT_EQ(0, orlac_handler_list(settings, "", out, sizeof out));

  // No built-in transport: the selection stays as it was.
  EXPECT_EQ(ORRCH_E_NOTSUPPORTED, orlac_use_curl());
  EXPECT_EQ(0, orlac_handler_list(settings, "", out, sizeof out));

  tarnel_io no_get = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_set_io(&no_get));
  EXPECT_EQ(0, orlac_handler_list(settings, "", out, sizeof out));

  // The caller's record need not outlive orlac_set_io.
  {
    tarnel_io mine = {&calls_seen, counting_get, nullptr, nullptr};
    EXPECT_EQ(0, orlac_set_io(&mine));
    memset(&mine, 0, sizeof mine);
  }
  calls_seen = 0;
  EXPECT_EQ(0, orlac_handler_list(settings, "", out, sizeof out)) << orlac_last_error();
  EXPECT_EQ(1, calls_seen);
  EXPECT_NE(nullptr, strstr(orlac_result_json(), "\"redirects\":-1"));

  EXPECT_EQ(0, orlac_set_io(nullptr));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_handler_list(settings, "", out, sizeof out));
  EXPECT_STREQ("no tarnel_io transport", orlac_last_error());
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_handler_validate(settings, out, sizeof out));
  EXPECT_EQ(envelope("no tarnel_io transport", ORRCH_E_CONFIG), out);
  // Stream URL and download need no transport.
  EXPECT_EQ(0, orlac_handler_stream_url(settings, "{\"path\":\"/Music/a.mp3\"}", out, sizeof out));
  EXPECT_STREQ("{\"url\":\"http://nas:8080/Music/a.mp3\"}", out);
  EXPECT_EQ(ORRCH_E_NOTSUPPORTED, orlac_handler_download(settings, "{}", out, sizeof out));
}

TEST_F(Flat, WrappersPublishTheirResults) {
  fake_server("http://nas:8080");
  char out[4096];
  ASSERT_EQ(
      0, orlac_handler_validate("{\"ServerUrl\":\"nas\",\"ServerPort\":\"8080\",\"ID\":\"i\"}", out,
                                sizeof out));
  EXPECT_STREQ("{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}", out);
  EXPECT_STREQ("", orlac_last_error());
  EXPECT_STREQ(
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.2.0.0\","
      "\"key_configured\":false,\"key_sent\":false,\"transport\":\"tarnel_http\",\"folders\":3,"
      "\"settings\":{\"FullUrl\":\"http://nas:8080\",\"RuntimeType\":\"ORLA\"}}",
      orlac_result_json());

  ASSERT_EQ(0, orlac_handler_list("{\"FullUrl\":\"http://nas:8080\"}", "/Music", out, sizeof out));
  std::string items = out;
  std::string published = orlac_result_json();
  ASSERT_EQ(0u, items.find("{\"items\":[{\"name\":\"a.mp3\"")) << items;
  EXPECT_EQ(items.substr(1), published.substr(published.size() - items.size() + 1));
  EXPECT_EQ(0u, published.find("{\"op\":\"list\",\"code\":0,\"source\":\"json\""));

  EXPECT_EQ(ORRCH_E_NOTFOUND,
            orlac_handler_list("{\"FullUrl\":\"http://nas:8080\"}", "/a/..", out, sizeof out));
  EXPECT_STREQ("folder_id is not a valid path (., .., control characters or invalid UTF-8)",
               orlac_last_error());
  EXPECT_EQ(std::string(out), orlac_result_json());
}

// The wrappers may run on any thread while the host switches transports:
// each call works with the record selected when it started.
TEST_F(Flat, WrappersRunWhileTheTransportChanges) {
  fake_server("http://nas:8080");
  tarnel_io a = *orlac_io_fake(), b = *orlac_io_fake();
  b.ctx = &b;  // the same routes through the version 1 interface
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; w++)
    workers.emplace_back([&] {
      char out[4096];
      while (!stop.load())
        if (orlac_handler_list("{\"FullUrl\":\"http://nas:8080\"}", "Music", out, sizeof out))
          bad++;
    });
  for (int i = 0; i < 300; i++) ASSERT_EQ(0, orlac_set_io(i % 2 ? &a : &b));
  stop = true;
  for (auto &t : workers) t.join();
  EXPECT_EQ(0, bad.load());
}

TEST(FlatInfo, ConstantAnswers) {
  EXPECT_STREQ("1.0.0", orlac_version());
  EXPECT_STREQ("ORLA", orlac_runtime_type());
  EXPECT_EQ(35, orlac_caps());
}

// ---------------------------------------------------------------------------
// Full URL and key.

TEST(FlatFullUrl, BuildsOrRefuses) {
  const char *u = orlac_full_url("  NAS ", nullptr, 1);
  ASSERT_NE(nullptr, u);
  EXPECT_STREQ("https://nas:443", u);
  EXPECT_STREQ("", orlac_last_error());
  EXPECT_STREQ("{\"op\":\"full_url\",\"code\":0}", orlac_result_json());

  EXPECT_EQ(nullptr, orlac_full_url("nas:0", nullptr, 0));
  EXPECT_STREQ("the port in ServerUrl is not a port number (1-65535)", orlac_last_error());
  EXPECT_EQ(envelope("the port in ServerUrl is not a port number (1-65535)", ORRCH_E_CONFIG),
            orlac_result_json());
  EXPECT_EQ(nullptr, orlac_full_url(nullptr, nullptr, 0));
  EXPECT_STREQ("ServerUrl is missing", orlac_last_error());
  EXPECT_STREQ("http://nas:8080", orlac_full_url("nas", "8080", 0));
}

TEST_F(Flat, KeyRules) {
  fake_server("http://nas:8080");
  const std::string v = "http://nas:8080/api/Version";
  struct {
    std::string key;
    int rc;
    const char *msg;
    bool bearer;
  } cases[] = {
      {"  spaced key ", 0, "", true},
      {std::string(4096, 'k'), 0, "", true},
      {std::string(4097, 'k'), ORRCH_E_CONFIG, "ServerKey is longer than 4096 bytes", false},
      {"a\tb", ORRCH_E_CONFIG, "ServerKey must be printable ASCII (it travels in an HTTP header)",
       false},
      {"caf\xc3\xa9", ORRCH_E_CONFIG,
       "ServerKey must be printable ASCII (it travels in an HTTP header)", false},
      {"", 0, "", false},
  };
  for (const auto &t : cases) {
    ASSERT_EQ(0, orlac_set_key("previous"));
    orlac_publish("", "{}");
    EXPECT_EQ(t.rc, orlac_set_key(t.key.c_str()));
    EXPECT_STREQ(t.msg, orlac_last_error());
    // A refused key leaves no key at all.
    ASSERT_EQ(0, orlac_validate("http://nas:8080", 0)) << orlac_last_error();
    EXPECT_NE(nullptr, strstr(orlac_fake_last_request(v.c_str()),
                              t.bearer ? "\"bearer\":true" : "\"bearer\":false"))
        << t.key.size();
  }
}

// The requests' time-outs and key lines, through a bound host transport.
TEST_F(Flat, TimeoutsAndTheKeyLine) {
  scripted::Host h;
  const std::string base = "http://nas:8080";
  h.route(base + "/api/Version", 200, "1.1.0.0");
  h.route(base + "/api/Folders", 200, "{\"A\":0,\"B\":0,\"C\":0}");
  h.route(base + "/Music/?format=json&limit=1000", 200, "{\"items\":[]}");
  ASSERT_EQ(0, orlac_bind_http(h.io(), h.http()));
  ASSERT_EQ(0, orlac_set_io(h.io()));
  ASSERT_EQ(0, orlac_set_key("  k y "));  // kept as given, spaces and all
  ASSERT_EQ(0, orlac_validate("http://nas:8080", 0)) << orlac_last_error();
  ASSERT_EQ(0, orlac_validate("http://nas:8080", 777));
  ASSERT_EQ(3, orlac_folders("http://nas:8080"));
  ASSERT_EQ(0, orlac_list("http://nas:8080", "Music", "/"));
  char out[4096];
  ASSERT_EQ(0, orlac_handler_validate("{\"ServerUrl\":\"nas:8080\",\"ServerKey\":\" s \"}", out,
                                      sizeof out));
  ASSERT_EQ(0, orlac_handler_list("{\"FullUrl\":\"http://nas:8080\"}", "Music", out, sizeof out));
  std::vector<long> timeouts;
  std::vector<std::string> auth;
  for (const auto &r : h.requests()) {
    EXPECT_TRUE(r.extended) << r.url;
    timeouts.push_back(r.timeout_ms);
    std::string line;
    for (const auto &l : r.lines)
      if (l.rfind("Authorization:", 0) == 0) line = l;
    auth.push_back(line);
  }
  EXPECT_EQ((std::vector<long>{5000, 777, 120000, 120000, 5000, 5000, 120000}), timeouts);
  const std::string k = "Authorization: Bearer   k y ";
  EXPECT_EQ((std::vector<std::string>{k, k, k, k, "Authorization: Bearer s",
                                      "Authorization: Bearer s", ""}),
            auth);
  orlac_bind_http(h.io(), nullptr);
}

// ---------------------------------------------------------------------------
// Operations and the state they leave.

TEST_F(Flat, StateFollowsTheOperations) {
  fake_server("http://nas:8080");
  fake_server("http://other:81");
  ASSERT_EQ(3, orlac_folders("http://other:81")) << orlac_last_error();

  ASSERT_EQ(0, orlac_set_key("sesame"));
  ASSERT_EQ(0, orlac_validate("HTTP://NAS:8080/", 0)) << orlac_last_error();
  EXPECT_STREQ(
      "{\"op\":\"validate\",\"code\":0,\"full_url\":\"http://nas:8080\",\"version\":\"1.2.0.0\"}",
      orlac_result_json());
  EXPECT_STREQ(
      "{\"full_url\":\"http://nas:8080\",\"version\":\"1.2.0.0\",\"json_listing\":null,"
      "\"key_sent\":true}",
      orlac_server_json());
  EXPECT_EQ(0, orlac_fake_calls("http://nas:8080/api/Folders"));
  EXPECT_EQ(3, orlac_count());  // validate leaves the listing

  ASSERT_EQ(2, orlac_list("http://nas:8080", "Music", nullptr)) << orlac_last_error();
  EXPECT_STREQ(
      "{\"full_url\":\"http://nas:8080\",\"version\":\"1.2.0.0\",\"json_listing\":true,"
      "\"key_sent\":true}",
      orlac_server_json());
  EXPECT_STREQ(
      "{\"op\":\"list\",\"code\":0,\"source\":\"json\",\"folder\":\"Music\",\"rel\":\"\","
      "\"final_url\":\"http://nas:8080/Music/?format=json&limit=1000\",\"pages\":1,\"count\":2,"
      "\"rejected\":0,\"skipped\":0,\"redirects\":0,\"key_sent\":true}",
      orlac_result_json());

  // Another server: what was known of the first is forgotten.
  ASSERT_EQ(0, orlac_set_key(nullptr));
  ASSERT_EQ(3, orlac_folders("http://other:81")) << orlac_last_error();
  EXPECT_STREQ(
      "{\"full_url\":\"http://other:81\",\"version\":null,\"json_listing\":null,"
      "\"key_sent\":false}",
      orlac_server_json());
  EXPECT_EQ(3, orlac_count());
  const char *item = orlac_item_json(2);
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(starts(item, "{\"name\":\"Books\",\"path\":\"/Books\",\"folder\":true,")) << item;
  EXPECT_EQ(nullptr, orlac_item_json(3));
  EXPECT_EQ(nullptr, orlac_item_json(-1));
  EXPECT_STREQ(
      "{\"op\":\"folders\",\"code\":0,\"source\":\"api\",\"folder\":\"\",\"rel\":\"\","
      "\"final_url\":\"http://other:81/api/Folders\",\"pages\":1,\"count\":3,\"rejected\":0,"
      "\"skipped\":0,\"redirects\":0,\"key_sent\":false}",
      orlac_result_json());

  // A listing on the same base keeps the version it learnt, here none.
  ASSERT_EQ(2, orlac_list("http://other:81", "Music", "")) << orlac_last_error();
  EXPECT_STREQ(
      "{\"full_url\":\"http://other:81\",\"version\":null,\"json_listing\":true,"
      "\"key_sent\":false}",
      orlac_server_json());
  ASSERT_EQ(3, orlac_folders("http://other:81"));
  EXPECT_NE(nullptr, strstr(orlac_server_json(), "\"json_listing\":true"));

  // Failures keep the listing and the server state.
  std::string before = orlac_server_json();
  EXPECT_EQ(ORRCH_E_NOTFOUND, orlac_list("http://other:81", "Nope", ""));
  EXPECT_STREQ("GET http://other:81/Nope/?format=json&limit=1000: HTTP 404", orlac_last_error());
  EXPECT_EQ(ORRCH_E_NOTFOUND, orlac_list("http://other:81", "Music", "/a/../b"));
  EXPECT_STREQ("relpath is not a valid path (., .., control characters or invalid UTF-8)",
               orlac_last_error());
  EXPECT_EQ(ORRCH_E_NOTFOUND, orlac_validate("http://third", 0));
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_folders("nas"));
  EXPECT_STREQ("FullUrl must start with http:// or https://", orlac_last_error());
  EXPECT_EQ(before, orlac_server_json());
  EXPECT_EQ(3, orlac_count());
  EXPECT_NE(nullptr, orlac_item_json(2));

  // A handler list replaces nothing of the flat state.
  char out[4096];
  ASSERT_EQ(0, orlac_handler_list("{\"FullUrl\":\"http://nas:8080\"}", "/Music", out, sizeof out));
  EXPECT_EQ(3, orlac_count());
  EXPECT_EQ(before, orlac_server_json());
}

TEST_F(Flat, NullAndEmptyArguments) {
  struct {
    int rc;
    int want;
    const char *msg;
  } cases[] = {
      {orlac_validate(nullptr, 0), ORRCH_E_CONFIG, "FullUrl is missing"},
      {orlac_validate("", -5), ORRCH_E_CONFIG, "FullUrl is empty"},
      {orlac_folders(nullptr), ORRCH_E_CONFIG, "FullUrl is missing"},
      {orlac_list(nullptr, "Music", ""), ORRCH_E_CONFIG, "FullUrl is missing"},
      {orlac_list("http://nas:8080", nullptr, nullptr), ORRCH_E_NOTFOUND,
       "the folder key is not a usable name"},
      {orlac_list("http://nas:8080", "", ""), ORRCH_E_NOTFOUND,
       "the folder key is not a usable name"},
      {orlac_list("http://nas:8080", "..", ""), ORRCH_E_NOTFOUND,
       "the folder key is not a usable name"},
      {orlac_parse_listing_html(nullptr, "http://nas/x/"), ORRCH_E_CONFIG,
       "html and an absolute http(s) page_url are required"},
      {orlac_parse_listing_html("<html></html>", nullptr), ORRCH_E_CONFIG,
       "html and an absolute http(s) page_url are required"},
      {orlac_handler_validate(nullptr, nullptr, 0), ORRCH_E_CONFIG, "settings JSON is NULL"},
      {orlac_handler_list(nullptr, nullptr, nullptr, 0), ORRCH_E_CONFIG, "settings JSON is NULL"},
      {orlac_handler_stream_url("", nullptr, nullptr, 0), ORRCH_E_CONFIG,
       "settings are not a JSON object"},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(t.want, t.rc) << t.msg;
  }
  EXPECT_EQ(0, orlac_fake_calls(nullptr));
  EXPECT_EQ(0, orlac_set_key(""));
  EXPECT_EQ(-1, orlac_parse_size(nullptr));
  EXPECT_EQ(-1, orlac_parse_mtime(nullptr));
  EXPECT_EQ(-1, orlac_parse_mtime_order(nullptr, "dmy"));
  // The messages, one call at a time.
  EXPECT_EQ(ORRCH_E_NOTFOUND, orlac_list("http://nas:8080", nullptr, nullptr));
  EXPECT_STREQ("the folder key is not a usable name", orlac_last_error());
  EXPECT_EQ(ORRCH_E_CONFIG, orlac_parse_listing_html(nullptr, nullptr));
  EXPECT_STREQ("html and an absolute http(s) page_url are required", orlac_last_error());
}

TEST_F(Flat, ParseListingHtmlReplacesTheListing) {
  const char page[] =
      "<html><head><title>Index of /pub/x/</title></head><body><h1>Index of /pub/x/</h1><hr>"
      "<pre><a href=\"../\">../</a>\n"
      "<a href=\"a.txt\">a.txt</a>                    02-Jan-2024 10:30                 123\n"
      "<a href=\"d/\">d/</a>                         02-Jan-2024 10:31                   -\n"
      "</pre><hr></body></html>";
  std::string server = orlac_server_json();
  ASSERT_EQ(2, orlac_parse_listing_html(page, "http://nas/pub/x/")) << orlac_last_error();
  EXPECT_EQ(2, orlac_count());
  EXPECT_EQ(server, orlac_server_json());
  std::string meta = orlac_result_json();
  EXPECT_EQ(0u, meta.find("{\"op\":\"list\",\"code\":0,\"source\":\"html\",\"folder\":\"\","
                          "\"rel\":\"/pub/x\",\"final_url\":\"http://nas/pub/x/\""))
      << meta;
  EXPECT_NE(std::string::npos, meta.find("\"dialect\":\"nginx\"")) << meta;
  EXPECT_EQ(std::string::npos, meta.find("\"items\""));
  const char *item = orlac_item_json(0);
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(starts(item,
                     "{\"name\":\"a.txt\",\"path\":\"/pub/x/a.txt\",\"folder\":false,\"kind\":"
                     "\"file\",\"size\":123,\"mtime_ms\":1704191400000,"))
      << item;

  // A page that is not an index keeps the listing.
  EXPECT_EQ(ORRCH_E_PROTOCOL, orlac_parse_listing_html("<p>hello</p>", "http://nas/y/"));
  EXPECT_EQ(2, orlac_count());
}

// ---------------------------------------------------------------------------
// Size and date parsers.

TEST(FlatParsers, Sizes) {
  EXPECT_EQ(4096, orlac_parse_size("4,096"));
  EXPECT_EQ(-1, orlac_parse_size("many"));
}

struct DateCase {
  const char *text;
  const char *order;  // null: orlac_parse_mtime
  int64_t seconds;
};

// 2020-04-03 and 2020-03-04 at midnight UTC, and 2020-04-13, 2020-05-05.
const int64_t k0403 = 1585872000, k0304 = 1583280000, k0413 = 1586736000, k0505 = 1588636800;

const DateCase kDates[] = {
    {"2020-04-03", nullptr, k0403},  // year first: the parser alone decides
    {"03.04.2020", nullptr, k0403},  // dotted: day first
    {"03-04-2020", nullptr, k0403},  // dashed: day first
    {"13/04/2020", nullptr, k0413},  // a first number above 12 is a day
    {"04/13/2020", nullptr, k0413},  // a second number above 12 is a day
    {"03/04/2020", nullptr, -2},     // both orders read it, differently
    {"05/05/2020", nullptr, k0505},  // both orders agree
    {"no date", nullptr, -1},       {"03/04/2020", "mdy", k0304},
    {"03/04/2020", "dmy", k0403},   {"13/04/2020", "mdy", -1},  // no fallback to the other order
    {"03/04/2020", "ymd", -2},  // other orders: as orlac_parse_mtime
    {"2020-04-03", "dmy", k0403},
};

TEST(FlatParsers, Dates) {
  for (const auto &t : kDates) {
    int64_t got = t.order ? orlac_parse_mtime_order(t.text, t.order) : orlac_parse_mtime(t.text);
    EXPECT_EQ(t.seconds, got) << t.text << " " << (t.order ? t.order : "(own)");
  }
}

}  // namespace
