// SPDX-License-Identifier: MIT
// GUIDs, version texts, the stable hash, item identifiers and legacy
// path-and-query texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orlac_internal.h"

namespace {

int32_t hash(const std::string &s) {
  // An exact-size copy, so that a read past the end is caught.
  char *p = static_cast<char *>(malloc(s.size() ? s.size() : 1));
  memcpy(p, s.data(), s.size());
  int32_t h = orlac_stable_hash(p, s.size());
  free(p);
  return h;
}

TEST(StableHash, Vectors) {
  const struct {
    std::string text;
    int32_t want;
  } cases[] = {
      {"", 371857150},
      {"abc", 1099313834},
      {"a", 372029373},
      {"/abc", 1160181493},
      {"\xF0\x9F\x98\x80", 1126268081},  // U+1F600 as D83D DE00
      {"/Music/Rock%20&%20Roll/", 2049953020},
  };
  for (const auto &c : cases) EXPECT_EQ(hash(c.text), c.want) << c.text;
  EXPECT_EQ(orlac_stable_hash(nullptr, 5), 371857150);
  // A zero byte ends the text.
  EXPECT_EQ(hash(std::string("abc\0def", 7)), 1099313834);
}

// Fed in two or three pieces cut anywhere, an ASCII text hashes as it does
// whole (odd and even cuts, empty pieces).
TEST(StableHash, AsciiInPieces) {
  for (std::string s : {"", "a", "/Movies/E1000000", "/Music/Rock%20&%20Roll/x.mp3/"}) {
    for (size_t i = 0; i <= s.size(); i++) {
      for (size_t j = i; j <= s.size(); j++) {
        orlac_ascii_hash h = {5381, 5381, 0};
        orlac_ascii_hash_feed(&h, s.data(), i);
        orlac_ascii_hash_feed(&h, s.data() + i, j - i);
        orlac_ascii_hash_feed(&h, s.data() + j, s.size() - j);
        ASSERT_EQ(hash(s), orlac_ascii_hash_end(&h)) << s << " cut at " << i << ", " << j;
      }
    }
  }
}

// Texts that decode alike hash alike: each ill-formed subpart is one U+FFFD.
TEST(StableHash, DecodesLikeTheReplacementRule) {
  const struct {
    std::string bytes, same_as;
  } cases[] = {
      {"\xED\xA0\x80"
       "A",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {"x\xE2\x82", "x\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xFF"
       "b",
       "\xEF\xBF\xBD"
       "b"},
  };
  for (const auto &c : cases) EXPECT_EQ(hash(c.bytes), hash(c.same_as)) << c.same_as;
  EXPECT_NE(hash("\xEF\xBF\xBD"), hash("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(ItemId, Vectors) {
  const struct {
    const char *folder, *rel, *want;
  } cases[] = {
      {"abc", "", "b723bfbf54692e7f"},          {"", "", "81361a75ff05e8a1"},
      {"Music", "a/b.mp3", "a95e87beacc40ba4"}, {nullptr, nullptr, "81361a75ff05e8a1"},
      {"abc", nullptr, "b723bfbf54692e7f"},
  };
  for (const auto &c : cases) {
    char out[17];
    memset(out, 'x', sizeof out);
    orlac_item_id(c.folder, c.rel, out);
    EXPECT_STREQ(out, c.want);
  }
  char a[17], b[17];
  orlac_item_id("ab", "c", a);
  orlac_item_id("a", "bc", b);
  EXPECT_STRNE(a, b);
}

TEST(LegacyPq, Texts) {
  const struct {
    const char *dir, *name;
    int is_dir;
    const char *want;
  } cases[] = {
      {"", "a b#c", 0, "/a%20b"},
      {"/x", "abc", 1, "/x/abc/"},
      {"", "%41%2F\\%zz\xC3\xA9", 0, "/A%2F/%25zz%C3%A9"},
      {"/Music", "Rock & Roll", 1, "/Music/Rock%20&%20Roll/"},
      {"/d#x", "n", 1, "/d"},
      {"", "-._~!$&'()*+,;=:@[]?", 0, "/-._~!$&'()*+,;=:@[]?"},
      {"", "%7e%00%4", 0, "/~%00%254"},
      {"", "a%", 1, "/a%25/"},
      {"", "\"<>{}|^`\x01\x7F", 0, "/%22%3C%3E%7B%7D%7C%5E%60%01%7F"},
  };
  for (const auto &c : cases) {
    orlac_buf b = {nullptr, 0, 0};
    ASSERT_EQ(orlac_buf_adds(&b, "Q"), 0);
    EXPECT_EQ(orlac_legacy_pq(&b, c.dir, c.name, c.is_dir), 0);
    EXPECT_EQ(std::string(b.p), std::string("Q") + c.want) << c.name;
    orlac_buf_free(&b);
  }
  // A key text longer than the block it is gathered in.
  std::string name, want = "/d/";
  for (int k = 0; k < 300; k++) name += "ab ", want += "ab%20";
  orlac_buf b = {nullptr, 0, 0};
  EXPECT_EQ(orlac_legacy_pq(&b, "/d", name.c_str(), 1), 0);
  EXPECT_EQ(want + "/", std::string(b.p));
  orlac_buf_free(&b);
}

// The hash of a name's key text, found in one pass from the directory's
// hash without writing the text, is the hash of the key text built whole:
// for directory parts and names of both lengths' parities, files and
// folders, names that are their own key text and names with bytes that are
// encoded, escapes kept or decoded, "\\" and a "#" that ends the text.
TEST(LegacyPq, EntryHashedInPlace) {
  const char *dirs[] = {"", "/M", "/Movies", "/Movies/Season 1"};
  const char *names[] = {"a",
                         "ab",
                         "abc",
                         "episode_0000123.mkv",
                         "-._~!$&'()*+,;=:@[]?",
                         "a b",
                         "50%",
                         "x#y",
                         "ab#",
                         "caf\xC3\xA9 1.mp3",
                         "a\\b",
                         "%41%2F\\%zz",
                         "%7e%00%4",
                         "a%",
                         "%4",
                         "Track 12 - Title.flac",
                         "abc%41defg",
                         "abcd\\efg",
                         "abcdefg#h",
                         "abc%zz1234",
                         "\"<>{}|^`\x01\x7F"};
  for (const char *dir : dirs)
    for (const char *name : names)
      for (int is_dir = 0; is_dir < 2; is_dir++) {
        orlac_buf whole = {nullptr, 0, 0}, part = {nullptr, 0, 0};
        ASSERT_EQ(0, orlac_legacy_pq(&whole, dir, name, is_dir));
        ASSERT_EQ(0, orlac_legacy_pq(&part, dir, "", 0));
        orlac_ascii_hash h = {5381, 5381, 0};
        orlac_ascii_hash_feed(&h, part.p, part.n - 1);
        EXPECT_EQ(orlac_stable_hash(whole.p, whole.n),
                  orlac_legacy_entry(&h, name, strlen(name), is_dir))
            << dir << " " << name << " " << is_dir;
        orlac_buf_free(&whole);
        orlac_buf_free(&part);
      }
}

TEST(Version, Parse) {
  const struct {
    const char *text;
    int rc;
    int parts[4];
    const char *norm;
  } cases[] = {
      {" \"2.0.1\" ", 0, {2, 0, 1, -1}, "2.0.1"},
      {"01.002", 0, {1, 2, -1, -1}, "1.2"},
      {"1.2.3.4", 0, {1, 2, 3, 4}, "1.2.3.4"},
      {"\" 1.1.0.0\t\"", 0, {1, 1, 0, 0}, "1.1.0.0"},
      {"2147483647.0", 0, {2147483647, 0, -1, -1}, "2147483647.0"},
      {"2147483648.0", -1, {-1, -1, -1, -1}, ""},
      {"1.2.3.4.5", -1, {1, 2, 3, 4}, ""},
      {"1..2", -1, {1, -1, -1, -1}, ""},
      {"1.2.", -1, {1, 2, -1, -1}, ""},
      {".1", -1, {-1, -1, -1, -1}, ""},
      {"1.2 beta", -1, {1, 2, -1, -1}, ""},
      {"7", -1, {-1, -1, -1, -1}, ""},
      {"", -1, {-1, -1, -1, -1}, ""},
      {"\"\"", -1, {-1, -1, -1, -1}, ""},
      {"\"1.2", -1, {-1, -1, -1, -1}, ""},
      {"\"\"1.2\"\"", -1, {-1, -1, -1, -1}, ""},
      {"-1.2", -1, {-1, -1, -1, -1}, ""},
  };
  for (const auto &c : cases) {
    int parts[4] = {9, 9, 9, 9};
    char text[64] = "junk";
    EXPECT_EQ(orlac_parse_version(c.text, strlen(c.text), parts, text, sizeof text), c.rc)
        << c.text;
    for (int k = 0; k < 4; k++) EXPECT_EQ(parts[k], c.parts[k]) << c.text << " part " << k;
    EXPECT_STREQ(text, c.norm) << c.text;
  }
  int parts[4];
  EXPECT_EQ(orlac_parse_version(nullptr, 0, parts, nullptr, 0), -1);
  // The length bounds the text; a short area gives an empty text.
  char small[4] = "xyz";
  EXPECT_EQ(orlac_parse_version("1.2.3.4 and more", 7, parts, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(parts[3], 4);
}

TEST(Version, Minimum) {
  const struct {
    int parts[4];
    int ok;
  } cases[] = {
      {{1, 1, 0, 0}, 1},   {{1, 1, 0, 1}, 1},   {{1, 1, 1, -1}, 1},
      {{1, 2, -1, -1}, 1}, {{2, 0, -1, -1}, 1}, {{1, 1, -1, -1}, 0},
      {{1, 1, 0, -1}, 0},  {{1, 0, 9, 9}, 0},   {{0, 9, -1, -1}, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(orlac_version_ok(c.parts), c.ok)
        << c.parts[0] << "." << c.parts[1] << "." << c.parts[2] << "." << c.parts[3];
}

// Groups of 8, 4, 4, 4 and 12 lower-case hexadecimal digits, version 4,
// variant 10xx.
bool guid_form(const char *g) {
  if (strlen(g) != 36) return false;
  for (int i = 0; i < 36; i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (g[i] == '-')) return false;
    if (!dash && !strchr("0123456789abcdef", g[i])) return false;
  }
  return g[14] == '4' && strchr("89ab", g[19]) != nullptr;
}

TEST(Guid, FormatAndUniqueness) {
  EXPECT_FALSE(guid_form("00000000-0000-3000-8000-000000000000"));
  EXPECT_FALSE(guid_form("00000000-0000-4000-c000-000000000000"));
  std::set<std::string> seen;
  for (int i = 0; i < 2000; i++) {
    char g[37];
    memset(g, 'x', sizeof g);
    orlac_guid(g);
    ASSERT_TRUE(guid_form(g)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Guid, ConcurrentCallersDiffer) {
  const int threads = 8, each = 500;
  std::vector<std::vector<std::string>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&got, t] {
      for (int i = 0; i < each; i++) {
        char g[37];
        orlac_guid(g);
        got[t].push_back(g);
      }
    });
  for (auto &th : pool) th.join();
  std::set<std::string> all;
  for (auto &v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
}

// With no file descriptor to spare the system's random source cannot be
// opened; the GUIDs then come from the counter-seeded fallback sequence and
// must still be well-formed and distinct. Runs in a child process.
TEST(Guid, FallbackWithoutRandomSource) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(2);
    if (fopen("/dev/urandom", "rb") != nullptr) _exit(3);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; i++) {
      char g[37];
      orlac_guid(g);
      if (!guid_form(g)) _exit(4);
      seen.insert(g);
    }
    _exit(seen.size() == 1000 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
