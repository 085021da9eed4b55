// SPDX-License-Identifier: MIT
// Hostile servers, end to end through the handler table: endless and
// key-collecting redirects, bodies far over the caps streamed in pieces,
// cursor cycles, slow-drip and NUL-laden bodies, pages of a million links and
// pathological sizes and dates. The server key never leaves the library
// except in stream_url's own header object, and no body is taken beyond its
// cap.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "orlac.h"
#include "proof_host.h"

namespace {

const char kKey[] = "K3y-hostile-0123456789";
const char kBase[] = "http://nas:80";
const char kSettings[] =
    "{\"ServerUrl\":\"nas\",\"FullUrl\":\"http://"
    "nas:80\",\"ServerKey\":\"K3y-hostile-0123456789\","
    "\"ID\":\"fixed\"}";
const char kFakeSettings[] =
    "{\"ServerUrl\":\"fk\",\"FullUrl\":\"http://"
    "fk:80\",\"ServerKey\":\"K3y-hostile-0123456789\","
    "\"ID\":\"fixed\"}";
constexpr size_t kMiB = 1 << 20;

// A text literal with its embedded NUL bytes.
template <size_t N>
std::string bin(const char (&s)[N]) {
  return std::string(s, N - 1);
}

struct Result {
  int rc;
  std::string out, err, json;
};

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, host_.bind());
    orlac_fake_reset();
    ok_version();
  }
  void TearDown() override { orlac_fake_reset(); }

  void ok_version() {
    proof::Reply v;
    v.body = "1.1.0.0";
    host_.route(std::string(kBase) + "/api/Version", v);
  }
  static std::string url(const char *path) { return std::string(kBase) + path; }

  // Runs one handler call into a large buffer and checks that the key shows
  // nowhere in what came back.
  Result call(const std::function<int(char *, int)> &f, bool key_in_out = false) {
    static std::vector<char> out(1 << 22);
    Result r;
    out[0] = 0;
    r.rc = f(out.data(), static_cast<int>(out.size()));
    r.out = out.data();
    r.err = orlac_last_error();
    r.json = orlac_result_json();
    if (!key_in_out) {
      EXPECT_EQ(std::string::npos, r.out.find(kKey)) << r.out.substr(0, 300);
    }
    EXPECT_EQ(std::string::npos, r.err.find(kKey)) << r.err;
    EXPECT_EQ(std::string::npos, r.json.find(kKey)) << r.json.substr(0, 300);
    return r;
  }
  Result validate(const tarnel_io *io, const char *settings = kSettings) {
    return call([&](char *o, int n) { return orrch_get()->validate(io, settings, o, n); });
  }
  Result list(const char *folder, const tarnel_io *io = nullptr, const char *settings = kSettings) {
    if (!io) io = host_.io();
    return call([&](char *o, int n) { return orrch_get()->list(io, settings, folder, o, n); });
  }
  // Requests that carried the key.
  size_t keyed(const std::string &prefix) {
    size_t n = 0;
    for (const proof::Seen &s : host_.seen()) {
      if (s.url.compare(0, prefix.size(), prefix) != 0) continue;
      for (const std::string &l : s.lines)
        if (l.find("Authorization") != std::string::npos) n++;
    }
    return n;
  }

  proof::Host host_;
};

TEST_F(Hostile, EndlessRedirectsStopAfterFive) {
  proof::Reply loop;
  loop.code = 302;
  loop.headers = {{"Location", "/api/Version"}};
  host_.route(url("/api/Version"), loop);
  Result r = validate(host_.io());
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ("GET http://nas:80/api/Version: more than 5 redirects", r.err);
  EXPECT_EQ(6u, host_.calls());

  // The fake's own version 1 GET follows redirects itself, also at most five.
  orlac_fake_set("http://fk:80/api/Version", 301, "Location: http://fk:80/api/Version", "x");
  tarnel_io v1 = {nullptr,
                  [](void *, const char *u, char **b, long *c, char **e) {
                    return orlac_io_fake()->http_get(nullptr, u, b, c, e);
                  },
                  nullptr, [](void *, void *p) { free(p); }};
  r = validate(&v1, kFakeSettings);
  EXPECT_EQ(ORRCH_E_NETWORK, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("Maximum (5) redirects followed")) << r.err;
  EXPECT_EQ(6, orlac_fake_calls("http://fk:80/api/Version"));

  // And through the fake's extended interface the library counts the hops.
  orlac_fake_reset();
  orlac_fake_set("http://fk:80/api/Version", 308, "Location: /api/Version", "x");
  r = validate(orlac_io_fake(), kFakeSettings);
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ(6, orlac_fake_calls(nullptr));
}

TEST_F(Hostile, RedirectToAnotherHostNeverCarriesTheKey) {
  proof::Reply away;
  away.code = 302;
  away.headers = {{"Location", "http://collector.example:80/steal"}};
  host_.route(url("/api/Version"), away);
  proof::Reply back;
  back.code = 307;
  back.headers = {{"Location", "http://nas:80/api/Real"}};
  host_.route("http://collector.example:80/steal", back);
  proof::Reply real;
  real.body = "1.1.0.0";
  host_.route(url("/api/Real"), real);
  proof::Reply folders;
  folders.code = 401;
  host_.route(url("/api/Folders"), folders);

  Result r = validate(host_.io());
  EXPECT_EQ(1u, keyed(url("/api/Version")));
  EXPECT_EQ(0u, keyed("http://collector.example"));
  // Coming back to the first host does not bring the key back.
  EXPECT_EQ(0u, keyed(url("/api/Real")));
  // The folder list refused with 401 fails validation, naming the key's fate.
  EXPECT_EQ(ORRCH_E_AUTH, r.rc);

  // Another port on the same host is another origin as well.
  host_.clear();
  ok_version();
  proof::Reply port;
  port.code = 301;
  port.headers = {{"Location", "http://nas:8081/api/Folders"}};
  host_.route(url("/api/Folders"), port);
  proof::Reply f;
  f.body = "{}";
  host_.route("http://nas:8081/api/Folders", f);
  r = validate(host_.io());
  EXPECT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(0u, keyed("http://nas:8081"));

  // From https down to http is refused outright.
  host_.clear();
  proof::Reply down;
  down.code = 302;
  down.headers = {{"Location", "http://nas:443/api/Version"}};
  host_.route("https://nas:443/api/Version", down);
  r = validate(host_.io(),
               "{\"ServerUrl\":\"nas\",\"UseHttps\":true,"
               "\"ServerKey\":\"K3y-hostile-0123456789\"}");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("redirect from https to http refused")) << r.err;
  EXPECT_EQ(1u, host_.calls());

  // The fake reports who got a Bearer header.
  orlac_fake_set("http://fk:80/api/Version", 302, "Location: http://evil:80/v", "");
  orlac_fake_set("http://evil:80/v", 200, nullptr, "1.1.0.0");
  r = validate(orlac_io_fake(), kFakeSettings);
  EXPECT_EQ("{\"calls\":1,\"range\":null,\"bearer\":true}",
            std::string(orlac_fake_last_request("http://fk:80/api/Version")));
  EXPECT_EQ("{\"calls\":1,\"range\":null,\"bearer\":false}",
            std::string(orlac_fake_last_request("http://evil:80/v")));
}

TEST_F(Hostile, KeyEchoedByTheServerIsScrubbed) {
  std::string k = kKey;
  proof::Reply body_echo;
  body_echo.body = k + " is wrong";  // not a version: the message quotes the body
  proof::Reply err_echo;
  err_echo.fail = true;
  err_echo.err = "connect failed for Bearer " + k + " and again " + k;
  proof::Reply loc_echo;
  loc_echo.code = 302;
  loc_echo.headers = {{"Location", "ftp://x/" + k}};
  proof::Reply path_echo;
  path_echo.code = 302;
  path_echo.headers = {{"Location", "/" + k + "/" + k}};
  for (const proof::Reply &rep : {body_echo, err_echo, loc_echo, path_echo}) {
    host_.clear();
    host_.route(url("/api/Version"), rep);
    Result r = validate(host_.io());
    EXPECT_LT(r.rc, 0) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  // A redirect whose listing-page query carries the key: the published
  // final URL keeps such queries, so it must still lose the key.
  host_.clear();
  proof::Reply mv;
  mv.code = 302;
  mv.headers = {{"Location", "/Music/?format=json&limit=1000&echo=" + k}};
  host_.route(url("/Music/?format=json&limit=1000"), mv);
  proof::Reply pg;
  pg.body = "{\"items\":[{\"name\":\"a\",\"kind\":\"file\"}]}";
  host_.route(url("/Music/?format=json&limit=1000&echo=") + k, pg);
  Result l = list("Music");
  EXPECT_EQ(0, l.rc) << l.err;

  // Only stream_url's header object carries the key; its report does not.
  Result s = call(
      [](char *o, int n) {
        return orrch_get()->stream_url(nullptr, kSettings, "{\"path\":\"/M/f\"}", o, n);
      },
      true);
  EXPECT_EQ(0, s.rc);
  EXPECT_NE(std::string::npos, s.out.find("Bearer "));
}

// A same-origin redirect into a path that holds the key: the listing goes on
// there, but the entries' URLs are built from the requested folder's URL and
// the key shows in no output, whether the answer is JSON pages or an index.
TEST_F(Hostile, KeyInARedirectedPathStaysOutOfTheListing) {
  const std::string k = kKey, moved = "http://fk:80/" + k + "/share/";
  const std::string json_first =
      "{\"items\":[{\"name\":\"a.mkv\",\"kind\":\"file\",\"size\":1}],\"next\":\"2\"}";
  const std::string json_next = "{\"items\":[{\"name\":\"Sub\",\"kind\":\"folder\"}]}";
  const std::string html =
      "<html><head><title>Index of /Music/</title></head><body><h1>Index of /Music/</h1><hr>"
      "<pre><a href=\"../\">../</a>\n<a href=\"a.mkv\">a.mkv</a>  01-Jan-2024 10:00  1\n"
      "<a href=\"Sub/\">Sub/</a>  01-Jan-2024 10:00  -\n</pre><hr></body></html>";
  for (bool as_json : {true, false}) {
    orlac_fake_reset();
    orlac_fake_set("http://fk:80/api/Version", 200, nullptr, "1.1.0.0");
    orlac_fake_set("http://fk:80/Music/?format=json&limit=1000", 302,
                   ("Location: /" + k + "/share/?format=json&limit=1000").c_str(), "");
    if (as_json) {
      orlac_fake_set((moved + "?format=json&limit=1000").c_str(), 200,
                     "Content-Type: application/json", json_first.c_str());
      orlac_fake_set((moved + "?format=json&limit=1000&cursor=2").c_str(), 200,
                     "Content-Type: application/json", json_next.c_str());
    } else {
      orlac_fake_set((moved + "?format=json&limit=1000").c_str(), 200, "Content-Type: text/html",
                     html.c_str());
    }
    Result r = list("Music", orlac_io_fake(), kFakeSettings);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\"url\":\"http://fk:80/Music/a.mkv\"")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"url\":\"http://fk:80/Music/Sub/\"")) << r.out;
    EXPECT_EQ(std::string::npos, std::string(orlac_fake_last_request(nullptr)).find(k));
  }
}

TEST_F(Hostile, BodiesOverTheCapAreCutWhileStreaming) {
  proof::Reply huge;
  huge.gen_size = 300 * kMiB;
  huge.piece = 64 * 1024;
  huge.gen_byte = ' ';
  host_.route(url("/api/Version"), huge);
  Result r = validate(host_.io());
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ("GET http://nas:80/api/Version: the response is larger than 1 MiB", r.err);
  ASSERT_EQ(1u, host_.calls());
  EXPECT_LE(host_.seen()[0].delivered, 1 * kMiB + huge.piece);

  // A version 1 transport hands over whole bodies: the cap still holds.
  proof::Host v1;  // never bound
  proof::Reply two;
  two.gen_size = 2 * kMiB;
  v1.route(url("/api/Version"), two);
  r = validate(v1.io());
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ("GET http://nas:80/api/Version: the response is larger than 1 MiB", r.err);

  // The first listing page may reach 64 MiB (it could be an HTML index).
  huge.gen_size = 200 * kMiB;
  huge.piece = 1 << 20;
  huge.gen_byte = '{';
  host_.clear();
  host_.route(url("/Big/?format=json&limit=1000"), huge);
  r = list("/Big");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ(
      "GET http://nas:80/Big/?format=json&limit=1000: the response is "
      "larger than 64 MiB",
      r.err);
  EXPECT_LE(host_.seen()[0].delivered, 64 * kMiB + huge.piece);

  // A later page is held to 8 MiB.
  host_.clear();
  proof::Reply first;
  first.body = "{\"items\":[],\"next\":\"n\"}";
  host_.route(url("/Big/?format=json&limit=1000"), first);
  huge.gen_size = 100 * kMiB;
  host_.route(url("/Big/?format=json&limit=1000&cursor=n"), huge);
  r = list("/Big");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("the response is larger than 8 MiB")) << r.err;
  ASSERT_EQ(2u, host_.calls());
  EXPECT_LE(host_.seen()[1].delivered, 8 * kMiB + huge.piece);

  // A first page of JSON between 8 and 64 MiB is refused as a JSON page.
  host_.clear();
  proof::Reply big_json;
  big_json.body = "{\"items\":[" + std::string(9 * kMiB, ' ') + "]}";
  host_.route(url("/Big/?format=json&limit=1000"), big_json);
  r = list("/Big");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("a JSON page is larger than 8 MiB")) << r.err;
}

TEST_F(Hostile, CursorCycleEndsAtThePageLimit) {
  proof::Reply a, b, c;
  a.body = "{\"items\":[{\"name\":\"x\",\"kind\":\"file\"}],\"next\":\"A\"}";
  b.body = "{\"items\":[{\"name\":\"x\",\"kind\":\"file\"}],\"next\":\"B\"}";
  c.body = "{\"items\":[{\"name\":\"x\",\"kind\":\"file\"}],\"next\":\"A\"}";
  host_.route(url("/C/?format=json&limit=1000"), a);
  host_.route(url("/C/?format=json&limit=1000&cursor=A"), b);
  host_.route(url("/C/?format=json&limit=1000&cursor=B"), c);
  Result r = list("C");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_EQ("more than 10000 JSON pages in one folder", r.err);
  EXPECT_EQ(10000u, host_.calls());

  // The same cursor twice in a row is caught at once.
  host_.clear();
  host_.route(url("/C/?format=json&limit=1000"), a);
  host_.route(url("/C/?format=json&limit=1000&cursor=A"), a);
  r = list("C");
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("the server repeated the same \"next\" cursor")) << r.err;
  EXPECT_EQ(2u, host_.calls());
}

TEST_F(Hostile, SlowDripGivesTheSameListing) {
  std::string items;
  for (int i = 0; i < 400; i++) {
    if (i) items += ",";
    items += "{\"name\":\"f" + std::to_string(i) +
             ".bin\",\"kind\":\"file\",\"size\":" + std::to_string(i) + "}";
  }
  proof::Reply page;
  page.body = "{\"items\":[" + items + "]}";
  host_.route(url("/D/?format=json&limit=1000"), page);
  Result whole = list("D");
  ASSERT_EQ(0, whole.rc) << whole.err;
  page.piece = 1;
  host_.route(url("/D/?format=json&limit=1000"), page);
  Result drip = list("D");
  EXPECT_EQ(0, drip.rc);
  EXPECT_EQ(whole.out, drip.out);
  EXPECT_EQ(whole.json, drip.json);
}

TEST_F(Hostile, BodiesWithNulBytes) {
  proof::Reply ver;
  ver.body = bin("1.1.0.0\0trailing");
  host_.route(url("/api/Version"), ver);
  Result r = validate(host_.io());
  EXPECT_EQ(ORRCH_E_PROTOCOL, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("is not a version")) << r.err;
  EXPECT_EQ(r.err.size(), strlen(r.err.c_str()));

  proof::Reply folders;
  folders.body = bin("{\"a\\u0000b\":1,\"ok\":2}\0{\"x\":1}");
  host_.route(url("/api/Folders"), folders);
  ok_version();
  r = list("");
  // The NUL ends the JSON text too early or breaks it: never a silent listing
  // of "x".
  EXPECT_EQ(std::string::npos, r.out.find("\"x\"")) << r.out;

  proof::Reply page;
  page.body = std::string(
      "{\"items\":[{\"name\":\"a\\u0000.txt\",\"kind\":\"file\"},"
      "{\"name\":\"b.txt\",\"kind\":\"file\"}]}");
  host_.route(url("/N/?format=json&limit=1000"), page);
  r = list("/N");
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("a\\u0000")) << r.out;
  EXPECT_NE(std::string::npos, r.json.find("\"rejected\":1")) << r.json;

  proof::Reply html;
  html.headers = {{"Content-Type", "text/html"}};
  html.body =
      bin("<html><h1>Index of /H/</h1><pre><a href=\"a.txt\">a\0.txt</a>\n"
          "<a href=\"b%00.txt\">b</a>\n<a href=\"c.txt\">c</a>\n</pre>");
  host_.route(url("/H/?format=json&limit=1000"), html);
  r = list("/H");
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\"name\":\"c.txt\"")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("b\\u0000")) << r.out;
}

// Response header fields a server controls: absurd statuses, huge or
// malformed values, floods of fields. Each ends in a code, never a crash.
TEST_F(Hostile, HeaderFieldAbuse) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> fields;
    long code;
    int want;  // expected code of the validate call
  };
  std::vector<std::pair<std::string, std::string>> flood;
  for (int i = 0; i < 20000; i++) flood.emplace_back("X-F" + std::to_string(i), "v");
  const Case cases[] = {
      // An unreadable status field leaves the transport's code in force.
      {"status overflow", {{":status", "99999999999999999999999"}}, 200, 0},
      {"negative status", {{":status", "-200"}}, 0, ORRCH_E_PROTOCOL},
      {"status text", {{":status", "OK"}}, 200, 0},
      {"long Location",
       {{":status", "302"}, {"Location", "http://nas:80/" + std::string(9000, 'a')}},
       302,
       ORRCH_E_PROTOCOL},
      {"huge content type", {{"Content-Type", std::string(100000, 't')}}, 200, 0},
      {"content-range junk",
       {{"Content-Range", "bytes 99999999999999999999-1/x"}, {"Content-Length", "-5"}},
       200,
       0},
      {"field flood", flood, 200, 0},
  };
  for (const Case &c : cases) {
    host_.clear();
    proof::Reply v;
    v.body = "1.1.0.0";
    v.code = c.code;
    v.headers = c.fields;
    host_.route(url("/api/Version"), v);
    proof::Reply f;
    f.body = "{}";
    host_.route(url("/api/Folders"), f);
    Result r = validate(host_.io());
    EXPECT_EQ(c.want, r.rc) << c.what << ": " << r.err;
    EXPECT_LT(host_.calls(), 8u) << c.what;
  }
}

std::string million_links(size_t n) {
  std::string page =
      "<html><head><title>Index of "
      "/M/</title></head><body><h1>Index of /M/</h1><pre>\n";
  page.reserve(n * 40);
  char line[96];
  for (size_t i = 0; i < n; i++) {
    int k = snprintf(line, sizeof line, "<a href=\"f%07zu\">f%07zu</a> 02-Jan-2024 10:30 %zu\n", i,
                     i, i);
    page.append(line, k);
  }
  page += "</pre></body></html>";
  return page;
}

TEST_F(Hostile, PageOfAMillionLinks) {
  std::string page = million_links(1000000);
  ASSERT_LT(page.size(), 64 * kMiB);
  EXPECT_EQ(1000000, orlac_parse_listing_html(page.c_str(), "http://nas:80/M/"));
  EXPECT_EQ(1000000, orlac_count());
  EXPECT_NE(nullptr, strstr(orlac_item_json(999999), "\"name\":\"f0999999\""));
#if !ORLAC_SANITIZED
  std::string over = million_links(1000001);
  EXPECT_EQ(ORRCH_E_PROTOCOL, orlac_parse_listing_html(over.c_str(), "http://nas:80/M/"));
  EXPECT_NE(nullptr, strstr(orlac_last_error(), "more than 1000000 entries")) << orlac_last_error();
  // The previous listing stays.
  EXPECT_EQ(1000000, orlac_count());
#endif
}

TEST_F(Hostile, PathologicalSizesAndDates) {
  std::string items =
      "{\"name\":\"a\",\"kind\":\"file\",\"size\":"
      "9223372036854775807,\"mtime_unix\":253402300799},"
      "{\"name\":\"b\",\"kind\":\"file\",\"size\":"
      "9223372036854775808,\"mtime_unix\":253402300800},"
      "{\"name\":\"c\",\"kind\":\"file\",\"size\":"
      "18446744073709551615,\"mtime_unix\":-1},"
      "{\"name\":\"d\",\"kind\":\"file\",\"size\":-"
      "9223372036854775808,\"mtime_unix\":1e300},"
      "{\"name\":\"e\",\"kind\":\"file\",\"size\":-0.5,"
      "\"mtime_unix\":-9223372036854775808},"
      "{\"name\":\"f\",\"kind\":\"dir\",\"size\":5,\"mtime_"
      "unix\":18446744073709551615}";
  proof::Reply page;
  page.body = "{\"items\":[" + items + "]}";
  host_.route(url("/P/?format=json&limit=1000"), page);
  Result r = list("P");
  ASSERT_EQ(0, r.rc) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("\"size\":9223372036854775807,\"mtime_ms\":253402300799000"));
  // Nothing negative other than -1 comes out for a size or a time.
  for (const char *k : {"\"size\":-", "\"mtime_ms\":-", "\"mtime_unix\":-"}) {
    for (size_t at = r.out.find(k); at != std::string::npos; at = r.out.find(k, at + 1))
      EXPECT_EQ('1', r.out[at + strlen(k)]) << r.out.substr(at, 40);
    for (size_t at = r.out.find(k); at != std::string::npos; at = r.out.find(k, at + 1))
      EXPECT_FALSE(isdigit(static_cast<unsigned char>(r.out[at + strlen(k) + 1])))
          << r.out.substr(at, 40);
  }

  struct SizeCase {
    std::string text;
    int64_t want;
  };
  const SizeCase sizes[] = {
      {std::string(100000, '9'), -1},
      {"9" + std::string(18, '0'), 9000000000000000000LL},
      {"9,223,372,036,854,775,807", INT64_MAX},
      {"9,223,372,036,854,775,808", -1},
      {std::string(50000, ' ') + "1" + std::string(50000, ' '), 1},
      {std::string(100000, ','), -1},
  };
  for (const SizeCase &c : sizes)
    EXPECT_EQ(c.want, orlac_parse_size(c.text.c_str())) << c.text.substr(0, 40);

  const char *dates[] = {"9999-12-31 23:59:59",    "10000-01-01",
                         "2024-99-99 99:99",       "0000-00-00 00:00:00",
                         "1970-01-01 00:00 +1400", "2024-01-02 10:30 -1459",
                         "2024-01-02 10:30 +1500"};
  EXPECT_EQ(253402300799LL, orlac_parse_mtime(dates[0]));
  for (size_t i = 1; i < sizeof dates / sizeof *dates; i++) {
    int64_t t = orlac_parse_mtime(dates[i]);
    EXPECT_TRUE(t == -1 || (t >= 0 && t <= 253402300799LL)) << dates[i] << " " << t;
  }
  std::string long_date = "2024-01-02" + std::string(1 << 20, ' ') + "10:30";
  EXPECT_EQ(1704191400LL, orlac_parse_mtime(long_date.c_str()));
  std::string many_numbers;
  for (int i = 0; i < 10000; i++) many_numbers += "1/";
  EXPECT_EQ(-1, orlac_parse_mtime(many_numbers.c_str()));
}

}  // namespace
