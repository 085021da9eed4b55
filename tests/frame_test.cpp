// SPDX-License-Identifier: MIT
// Settings reading, the result envelope and the published result.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"

namespace {

// Tests turning settings JSON into a cfg, writing replies into a caller's buffer, and publishing
// the last error and result for later reading. A settings test loads a text, compares the
// converted fields and releases the cfg, also after a refusal. Reply tests check two outcomes of
// one call, because the buffer may be too small while the published text is still complete.
// Published text is shared by all threads and outlives a test, so a test that depends on the
// starting state publishes its own first.
const char kDownloadMsg[] =
    "ORLA is a read-only file source: download is not supported (C#: DownloadAsync returns null)";

struct CfgCase {
  const char *json;
  int code;
  const char *msg;  // expected message on failure
};

TEST(Settings, RefusedTexts) {
  // One byte over the 4096-byte limit. The string is a named local because the case table keeps a
  // pointer into it.
  std::string long_key = "{\"ServerKey\":\"" + std::string(4097, 'k') + "\"}";
  const CfgCase cases[] = {
      {nullptr, ORRCH_E_CONFIG, "settings JSON is NULL"},
      {"", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"[]", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"nul", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"\"text\"", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"{\"a\":1,}", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"{} // comment", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {"{\"ServerUrl\":\"\xff\"}", ORRCH_E_CONFIG, "settings are not a JSON object"},
      {long_key.c_str(), ORRCH_E_CONFIG, "ServerKey is longer than 4096 bytes"},
      {"{\"ServerKey\":\"ab\\tcd\"}", ORRCH_E_CONFIG,
       "ServerKey must be printable ASCII (it travels in an HTTP header)"},
      {"{\"ServerKey\":\"caf\xc3\xa9\"}", ORRCH_E_CONFIG,
       "ServerKey must be printable ASCII (it travels in an HTTP header)"},
      {"{\"ServerKey\":\"a\\u007fb\"}", ORRCH_E_CONFIG,
       "ServerKey must be printable ASCII (it travels in an HTTP header)"},
  };
  for (const auto &c : cases) {
    cfg cf;
    char err[512] = "";
    EXPECT_EQ(c.code, load_cfg(c.json, &cf, err, sizeof err)) << (c.json ? c.json : "(null)");
    EXPECT_STREQ(c.msg, err);
    // Runs after a refused load too, so load_cfg must leave the struct in a state that cfg_free
    // accepts even when it fails.
    cfg_free(&cf);
  }
}

TEST(Settings, FieldConversions) {
  cfg c;
  char err[512] = "";
  // Numbers become text (8080 gives "8080"), the key loses its surrounding blanks including the
  // escaped tab, and " TRUE " counts as true. Unknown keys such as "Other" are ignored whatever
  // their type.
  ASSERT_EQ(0, load_cfg("{\"ServerUrl\":\"nas\",\"ServerPort\":8080,\"ServerKey\":\" \\t k1 \","
                        "\"FullUrl\":\"http://nas:8080\",\"UseHttps\":\" TRUE \",\"ID\":\"x\","
                        "\"DateOrder\":\"dmy\",\"Other\":[1]}",
                        &c, err, sizeof err));
  EXPECT_STREQ("nas", c.server_url);
  EXPECT_STREQ("8080", c.port);
  EXPECT_STREQ("k1", c.key);
  EXPECT_STREQ("http://nas:8080", c.full_url);
  EXPECT_EQ(1, c.use_https);
  EXPECT_EQ(1, c.has_id);
  EXPECT_EQ(2, c.date_hint);
  cfg_free(&c);

  // Odd values do not fail the load. The port is not range-checked here, so -3 stays as text; a
  // boolean turns into "True", a fraction gives no string, a key of blanks counts as absent, and
  // "MDY" in capitals is not recognised.
  ASSERT_EQ(0, load_cfg("{\"ServerPort\":-3,\"ServerUrl\":true,\"FullUrl\":1.5,"
                        "\"ServerKey\":\" \\t \",\"ID\":\"\",\"DateOrder\":\"MDY\"}",
                        &c, err, sizeof err));
  EXPECT_STREQ("-3", c.port);
  EXPECT_STREQ("True", c.server_url);
  EXPECT_EQ(nullptr, c.full_url);
  EXPECT_EQ(nullptr, c.key);
  EXPECT_EQ(0, c.has_id);
  EXPECT_EQ(0, c.date_hint);
  cfg_free(&c);
}

TEST(Settings, FirstDuplicateWinsAndMdy) {
  cfg c;
  char err[512] = "";
  // The first ServerPort stays in force even when a later duplicate has another type.
  ASSERT_EQ(0, load_cfg("{\"ServerPort\":\"1\",\"ServerPort\":\"2\",\"DateOrder\":\"mdy\","
                        "\"ServerPort\":18446744073709551615}",
                        &c, err, sizeof err));
  EXPECT_STREQ("1", c.port);
  EXPECT_EQ(3, c.date_hint);
  cfg_free(&c);
  // The largest unsigned 64-bit value must come out digit for digit, which a detour through a
  // double or a signed integer would spoil.
  ASSERT_EQ(0, load_cfg("{\"ServerPort\":18446744073709551615}", &c, err, sizeof err));
  EXPECT_STREQ("18446744073709551615", c.port);
  cfg_free(&c);
}

// The offset is signed minutes, with the sign applied to hours and minutes together: "-09:59"
// gives -(9*60+59) = -599. A malformed or out-of-range zone does not fail the load but leaves
// zone_set at 0, which is what tells "no zone" from a real offset of 0 such as "Z".
TEST(Settings, TimeZone) {
  struct {
    const char *v;
    int set, offset;
  } const cases[] = {
      {"\"Z\"", 1, 0},        {"\"+00:00\"", 1, 0},   {"\"-05:00\"", 1, -300},
      {"\"+05:30\"", 1, 330}, {"\"+14:00\"", 1, 840}, {"\"-09:59\"", 1, -599},
      {"\"z\"", 0, 0},        {"\"UTC\"", 0, 0},      {"\"+15:00\"", 0, 0},
      {"\"+05:60\"", 0, 0},   {"\"-0500\"", 0, 0},    {"\"+5:00\"", 0, 0},
      {"\" -05:00\"", 0, 0},  {"-300", 0, 0},         {"null", 0, 0},
  };
  for (const auto &k : cases) {
    cfg c;
    char err[512] = "";
    std::string json = std::string("{\"ServerUrl\":\"nas\",\"TimeZone\":") + k.v + "}";
    ASSERT_EQ(0, load_cfg(json.c_str(), &c, err, sizeof err)) << json;
    EXPECT_EQ(k.set, c.list.zone_set) << k.v;
    EXPECT_EQ(k.offset, c.list.zone_offset_min) << k.v;
    cfg_free(&c);
  }
}

// The word true is accepted as a boolean or as a string, in any case and with blanks around it.
// Other usual spellings such as 1, "yes" and "on" mean no HTTPS and raise no error.
TEST(Settings, UseHttpsOnlyForTrue) {
  struct {
    const char *v;
    int https;
  } const cases[] = {
      {"true", 1},  {"\"true\"", 1}, {"\" TRUE \"", 1}, {"\"\\r\\ntRuE\\t\"", 1},
      {"1", 0},     {"\"1\"", 0},    {"\"yes\"", 0},    {"\"on\"", 0},
      {"false", 0}, {"null", 0},     {"\"true x\"", 0}, {"\"truest\"", 0},
  };
  for (const auto &t : cases) {
    std::string j = std::string("{\"UseHttps\":") + t.v + "}";
    cfg c;
    char err[512];
    ASSERT_EQ(0, load_cfg(j.c_str(), &c, err, sizeof err));
    EXPECT_EQ(t.https, c.use_https) << t.v;
    cfg_free(&c);
  }
}

TEST(Settings, KeyLengthBoundary) {
  for (int n : {4096, 4097}) {
    // The raw value is three bytes longer than n because of the tab and two spaces. With n = 4096
    // it is 4099 bytes and still accepted, so the limit applies after trimming.
    std::string j = "{\"ServerKey\":\"\\t " + std::string(n, 'k') + " \"}";
    cfg c;
    char err[512] = "";
    EXPECT_EQ(n == 4096 ? 0 : ORRCH_E_CONFIG, load_cfg(j.c_str(), &c, err, sizeof err));
    if (n == 4096) {
      EXPECT_EQ(4096u, strlen(c.key));
    }
    cfg_free(&c);
  }
}

TEST(Envelope, FailWritesAndPublishes) {
  char out[256];
  // The code passed in comes back as the return value, so a caller can return the reply directly.
  EXPECT_EQ(-8, orlac_reply_error(out, sizeof out, -8, "settings JSON is NULL"));
  EXPECT_STREQ("{\"error\":\"settings JSON is NULL\",\"code\":-8}", out);
  EXPECT_STREQ("settings JSON is NULL", orlac_last_error());
  EXPECT_STREQ("{\"error\":\"settings JSON is NULL\",\"code\":-8}", orlac_result_json());

  // Too small: empty text, same code, publish unaffected.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(-4, orlac_reply_error(out, 10, -4, "a \"quoted\" message"));
  EXPECT_EQ(0, out[0]);
  EXPECT_STREQ("{\"error\":\"a \\\"quoted\\\" message\",\"code\":-4}", orlac_result_json());

  // cap 0 writes nothing.
  out[0] = 'x';
  EXPECT_EQ(-2, orlac_reply_error(out, 0, -2, "m"));
  EXPECT_EQ('x', out[0]);
  EXPECT_EQ(-2, orlac_reply_error(nullptr, 100, -2, "m"));
}

TEST(Envelope, ExactFitBoundary) {
  const char *env = "{\"error\":\"m\",\"code\":-2}";
  // The envelope is 23 characters, so 24 bytes with the terminator. A capacity of 24 holds it, and
  // 23 yields an empty string instead of a cut one.
  int need = static_cast<int>(strlen(env)) + 1;
  char out[64];
  EXPECT_EQ(-2, orlac_reply_error(out, need, -2, "m"));
  EXPECT_STREQ(env, out);
  EXPECT_EQ(-2, orlac_reply_error(out, need - 1, -2, "m"));
  EXPECT_STREQ("", out);
}

TEST(Envelope, DoneRules) {
  char out[16];
  // With a null fourth argument the output text is published as well; otherwise the fourth
  // argument is published in its place.
  EXPECT_EQ(0, orlac_reply(out, sizeof out, "{\"a\":1}", nullptr));
  EXPECT_STREQ("{\"a\":1}", out);
  EXPECT_STREQ("", orlac_last_error());
  EXPECT_STREQ("{\"a\":1}", orlac_result_json());

  EXPECT_EQ(0, orlac_reply(out, 8, "{\"a\":1}", "{\"full\":true}"));
  EXPECT_STREQ("{\"full\":true}", orlac_result_json());

  memset(out, 'x', sizeof out);
  // The text has 7 characters and needs 8 bytes. The reply fails and names that size, yet the full
  // result is published, so the caller can still fetch it.
  EXPECT_EQ(ORRCH_E_BUFFER, orlac_reply(out, 7, "{\"a\":1}", "{\"full\":2}"));
  EXPECT_EQ(0, out[0]);
  EXPECT_STREQ("output buffer too small: 8 bytes needed", orlac_last_error());
  EXPECT_STREQ("{\"full\":2}", orlac_result_json());

  EXPECT_EQ(ORRCH_E_BUFFER, orlac_reply(nullptr, 100, "{}", nullptr));
  EXPECT_EQ(ORRCH_E_BUFFER, orlac_reply(out, 0, "{}", nullptr));
  EXPECT_EQ(ORRCH_E_BUFFER, orlac_reply(out, -5, "{}", nullptr));
}

TEST(Published, ErrorCutAndSnapshots) {
  std::string big(600, 'e');
  orlac_publish(big.c_str(), nullptr);
  // The published error is cut to 511 bytes, and a null result reads back as "{}".
  EXPECT_EQ(std::string(511, 'e'), orlac_last_error());
  EXPECT_STREQ("{}", orlac_result_json());
  orlac_publish(nullptr, "{\"x\":1}");
  EXPECT_STREQ("", orlac_last_error());
  const char *a = orlac_result_json();
  // Copied before the second read, because that read may invalidate the first pointer.
  std::string a_text = a;
  const char *b = orlac_result_json();
  EXPECT_NE(a, b);
  EXPECT_EQ(a_text, b);
  // A publish does not change a snapshot a caller holds.
  orlac_publish("later", "{\"y\":2}");
  EXPECT_STREQ("{\"x\":1}", b);
}

TEST(Handler, TableAndDownload) {
  const orrch_handler *h = orrch_get();
  ASSERT_EQ(h, orrch_get());
  EXPECT_STREQ("ORLA", h->runtime_type);
  EXPECT_EQ(35u, h->caps);
  char out[256];
  // Null arguments, and below a null buffer, do not change the answer: the code is -6 either way.
  EXPECT_EQ(-6, h->download(nullptr, nullptr, nullptr, out, sizeof out));
  EXPECT_EQ(std::string("{\"error\":\"") + kDownloadMsg + "\",\"code\":-6}", out);
  EXPECT_STREQ(kDownloadMsg, orlac_last_error());
  EXPECT_EQ(-6, h->download(nullptr, "{}", "{}", nullptr, 0));
}

// Publishers on many threads and a reader: every text the reader sees is one
// that some publisher wrote, and its snapshot stays intact until it reads again.
TEST(Published, ConcurrentPublishAndRead) {
  // Clears what earlier tests published. A leftover such as "later" would fail the reader's check
  // if it ran before the first publisher.
  orlac_publish("", "{}");
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    // t is captured by value because the loop changes it while the threads run.
    ts.emplace_back([t] {
      char msg[32], json[64];
      for (int i = 0; i < 2000; i++) {
        snprintf(msg, sizeof msg, "m%d-%d", t, i);
        snprintf(json, sizeof json, "{\"t\":%d,\"i\":%d}", t, i);
        orlac_publish(msg, json);
      }
    });
  }
  // One reader: a snapshot is replaced by the next call of the same reader.
  {
    ts.emplace_back([] {
      for (int i = 0; i < 2000; i++) {
        const char *j = orlac_result_json();
        std::string s = j;
        // rfind with position 0 is a prefix test. Error and result are read by separate calls, so
        // they may come from different publishes and are not compared with each other.
        EXPECT_TRUE(s == "{}" || s.rfind("{\"t\":", 0) == 0) << s;
        const char *e = orlac_last_error();
        std::string es = e;
        EXPECT_TRUE(es.empty() || es[0] == 'm') << es;
        EXPECT_EQ(s, j);  // unchanged by concurrent publishes
      }
    });
  }
  // A std::thread that is destroyed while still joinable ends the process, so the join must come
  // before ts goes out of scope.
  for (auto &t : ts) t.join();
}

}  // namespace
