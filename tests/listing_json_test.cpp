// SPDX-License-Identifier: MIT
// The listing and item JSON, compared as exact texts.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hand_listing.h"
#include "listing_parse.h"
#include "orlac_internal.h"

namespace {

// The entry identifier computed independently of the library: FNV-1a over
// the folder, one zero byte and the relative path, from a fixed start.
std::string expect_id(const std::string &folder, const std::string &rel) {
  uint64_t h = 0x0927DC8A91F27A5BULL;
  // The parameter is an unsigned char so that bytes from 0x80 up, such as those of "\xc3\xa9",
  // reach the 64-bit XOR without sign extension. The XOR must come before the multiplication, and
  // the product wraps modulo 2^64.
  auto eat = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ULL;
  };
  for (unsigned char c : folder) eat(c);
  // The zero byte marks where the folder ends, so "ab" with "c" and "a" with "bc" feed different
  // bytes to the hash.
  eat(0);
  for (unsigned char c : rel) eat(c);
  char out[17];
  // Zero padding keeps the identifier at 16 digits even when the top bits of the hash are zero;
  // the 17th byte of the area holds the terminator.
  snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

using Listing = HandListing;

// Pins member order and every value of a two-entry listing, then checks which halves the two flags
// of json select: the first asks for the description, the second for the items.
TEST(ListingJson, FolderContentsWithDescription) {
  Listing x("json", "Movies", "/2024", "http://nas:8080/Movies/2024/");
  snprintf(x.L.final_url, sizeof x.L.final_url, "%s",
           "http://nas:8080/Movies/2024/?format=json&limit=1000");
  x.L.pages = 2;
  x.L.rejected = 1;
  x.L.key_sent = 1;
  // A negative count is written as it stands, while key_sent, set to 1 above, becomes the JSON
  // word true.
  x.L.redirects = -1;
  // The arguments after the name are the folder flag, size, time in milliseconds and legacy
  // identifier. 1999 ms gives mtime_unix 1, as the division drops the remainder, and a legacy
  // identifier of -1 is written as null.
  x.add("a b.mkv", 0, 5, 1999, -1);
  // A legacy identifier of 0 is a real value and must come out as 0, not null. For a folder the
  // URL ends in a slash but the path does not.
  x.add("Sub", 1, -1, -1, 0);
  // The identifier hashes the relative path without its leading slash: rel "/2024" and the name
  // give "2024/a b.mkv", with the space left unencoded.
  std::string a =
      "{\"name\":\"a b.mkv\",\"path\":\"/Movies/2024/a b.mkv\",\"folder\":false,"
      "\"kind\":\"file\",\"size\":5,\"mtime_ms\":1999,\"mtime_unix\":1,"
      "\"url\":\"http://nas:8080/Movies/2024/a%20b.mkv\",\"id\":\"" +
      expect_id("Movies", "2024/a b.mkv") + "\",\"legacy_id\":null}";
  std::string sub =
      "{\"name\":\"Sub\",\"path\":\"/Movies/2024/Sub\",\"folder\":true,"
      "\"kind\":\"dir\",\"size\":-1,\"mtime_ms\":-1,\"mtime_unix\":-1,"
      "\"url\":\"http://nas:8080/Movies/2024/Sub/\",\"id\":\"" +
      expect_id("Movies", "2024/Sub") + "\",\"legacy_id\":0}";
  std::string meta =
      "{\"op\":\"list\",\"code\":0,\"source\":\"json\",\"folder\":\"Movies\",\"rel\":\"/2024\","
      "\"final_url\":\"http://nas:8080/Movies/2024/?format=json&limit=1000\",\"pages\":2,"
      "\"count\":2,\"rejected\":1,\"skipped\":0,\"redirects\":-1,\"key_sent\":true";
  EXPECT_EQ(meta + ",\"items\":[" + a + "," + sub + "]}", x.json(1, 1));
  EXPECT_EQ(meta + "}", x.json(1, 0));
  EXPECT_EQ("{\"items\":[" + a + "," + sub + "]}", x.json(0, 1));
  // With neither half asked for, the text is the same as for the items alone.
  EXPECT_EQ("{\"items\":[" + a + "," + sub + "]}", x.json(0, 0));
  EXPECT_EQ(a, x.item(0));
  EXPECT_EQ(sub, x.item(1));
}

// The items text is written into a block allocated once at its exact size:
// entries of every shape (folders, unknown and large numbers, times below a
// second, escaped and encoded names, with and without a legacy identifier).
TEST(ListingJson, ItemsBlockIsSizedExactly) {
  Listing x("json", "M\"q", "/a b/\xc3\xa9", "http://nas:8080/M%22q/a%20b/%C3%A9/");
  x.add("a b.mkv", 0, 5, 1999, -1);
  x.add("Sub", 1, -1, -1, 0);
  x.add("q\"\\\x01 \xc3\xa9#%", 0, 9223372036854775807LL, 999, 2147483647);
  x.add("z", 0, 0, 0, 12);
  x.add("long name with spaces and more spaces than sixteen", 1, -1, 253402300799000LL, -1);
  // The second round repeats the check with a sixth entry, so the exact size must follow the
  // entries and not just fit one fixed listing.
  for (int items = 0; items < 2; items++) {
    orlac_buf b{};
    ASSERT_EQ(0, orlac_listing_json(&b, &x.L, 0, 1));
    // The capacity must equal the text plus its terminating zero. A block enlarged by steps while
    // writing would normally end with room to spare, and a wrong forecast of the size shows up
    // here.
    EXPECT_EQ(b.n + 1, b.cap) << b.p;
    EXPECT_EQ(x.json(0, 1), b.p);
    orlac_buf_free(&b);
    x.add("Extra", 0, 12345678901LL, 1700000000123LL, 77);
  }
}

// With source "api" each entry is itself a shared folder: its name is hashed as the folder with an
// empty relative path, and the description's op is "folders" instead of "list".
TEST(ListingJson, SharedFoldersUseTheNameAlone) {
  Listing x("api", "", "", "http://nas:8080/");
  x.add("Movies", 1, -1, -1, -1);
  std::string e =
      "{\"name\":\"Movies\",\"path\":\"/Movies\",\"folder\":true,\"kind\":\"dir\","
      "\"size\":-1,\"mtime_ms\":-1,\"mtime_unix\":-1,"
      "\"url\":\"http://nas:8080/Movies/\",\"id\":\"" +
      expect_id("Movies", "") + "\",\"legacy_id\":null}";
  EXPECT_EQ(e, x.item(0));
  EXPECT_EQ(
      "{\"op\":\"folders\",\"code\":0,\"source\":\"api\",\"folder\":\"\",\"rel\":\"\","
      "\"final_url\":\"\",\"pages\":0,\"count\":1,\"rejected\":0,\"skipped\":0,\"redirects\":0,"
      "\"key_sent\":false,\"items\":[" +
          e + "]}",
      x.json(1, 1));
}

// A zeroed listing has null text pointers, which must be written as empty strings, and null items
// with a count of 0, which must give an empty array.
TEST(ListingJson, EmptyListingWithBothHalves) {
  orlac_listing L{};
  orlac_buf b{};
  ASSERT_EQ(0, orlac_listing_json(&b, &L, 1, 1));
  EXPECT_STREQ(
      "{\"op\":\"list\",\"code\":0,\"source\":\"\",\"folder\":\"\",\"rel\":\"\","
      "\"final_url\":\"\",\"pages\":0,\"count\":0,\"rejected\":0,\"skipped\":0,\"redirects\":0,"
      "\"key_sent\":false,\"items\":[]}",
      b.p);
  orlac_buf_free(&b);
  orlac_buf c{};
  // Index 0 is already past the end of an empty listing, so the call must report failure rather
  // than read an entry.
  EXPECT_EQ(-1, orlac_item_append_json(&c, &L, 0));
  orlac_buf_free(&c);
}

// The HTML-only members, and every date order name.
TEST(ListingJson, HtmlDescriptionNamesDialectAndDateOrder) {
  // Order 9 lies outside the named values and must fall back to "none" like 0.
  const struct {
    int order;
    const char *name;
  } cases[] = {{0, "none"}, {1, "ymd"}, {2, "dmy"}, {3, "mdy"}, {4, "ambiguous"}, {9, "none"}};
  for (const auto &c : cases) {
    Listing x("html", "Music", "", "http://nas:8080/Music/");
    x.L.dialect = ORDLP_NGINX;
    x.L.date_order = c.order;
    // Only the "dmy" case sets the hint, so both JSON words, true and false, are seen across the
    // table.
    x.L.date_hinted = c.order == 2;
    std::string want = std::string(
                           "{\"op\":\"list\",\"code\":0,\"source\":\"html\",\"folder\":\"Music\","
                           "\"rel\":\"\",\"final_url\":\"\",\"pages\":0,\"count\":0,"
                           "\"rejected\":0,\"skipped\":0,\"redirects\":0,\"key_sent\":false,"
                           "\"dialect\":\"nginx\",\"date_order\":\"") +
                       c.name + "\",\"date_hinted\":" + (c.order == 2 ? "true" : "false") + "}";
    EXPECT_EQ(want, x.json(1, 0)) << c.order;
  }
}

// Server paths never double a slash: an empty folder (a direct HTML parse)
// starts the path with rel, or with the name at the root.
TEST(ListingJson, PathsOfEveryShape) {
  // Here path is the expected server path and relpath the text hashed after the folder. Rel
  // "/2024/x" gives "/Movies/2024/x/a.txt" for the first and "2024/x/a.txt" for the second. Null
  // folder and rel must act exactly like empty ones.
  const struct {
    const char *source, *folder, *rel, *path, *relpath;
  } cases[] = {
      {"json", "Movies", "", "/Movies/a.txt", "a.txt"},
      {"json", "Movies", "/2024/x", "/Movies/2024/x/a.txt", "2024/x/a.txt"},
      {"html", "", "/x", "/x/a.txt", "x/a.txt"},
      {"html", "", "", "/a.txt", "a.txt"},
      {"html", nullptr, nullptr, "/a.txt", "a.txt"},
  };
  for (const auto &c : cases) {
    Listing x(c.source, c.folder, c.rel, "http://h/d/");
    x.add("a.txt", 0, 1, 1000, 7);
    std::string want = std::string("{\"name\":\"a.txt\",\"path\":\"") + c.path +
                       "\",\"folder\":false,\"kind\":\"file\",\"size\":1,\"mtime_ms\":1000,"
                       "\"mtime_unix\":1,\"url\":\"http://h/d/a.txt\",\"id\":\"" +
                       expect_id(c.folder ? c.folder : "", c.relpath) + "\",\"legacy_id\":7}";
    EXPECT_EQ(want, x.item(0)) << c.path;
  }
}

// One name passes through three forms: JSON escapes in name and path, percent-encoding in the URL,
// and raw bytes in the identifier. The bytes of \xc3\xa9 stay as they are in JSON but become
// %C3%A9 in the URL. The directory URL is already encoded and must not be encoded again.
TEST(ListingJson, HostTextsAreEscapedAndNamesEncoded) {
  Listing x("json", "M\"o", "/r\\s", "http://h/M%22o/r%5Cs/");
  x.add("q\"b\\c\x01\xc3\xa9", 0, -1, -1, -1);
  std::string want =
      "{\"name\":\"q\\\"b\\\\c\\u0001\xc3\xa9\",\"path\":\"/M\\\"o/r\\\\s/"
      "q\\\"b\\\\c\\u0001\xc3\xa9"
      "\",\"folder\":false,\"kind\":\"file\",\"size\":-1,\"mtime_ms\":-1,\"mtime_unix\":-1,"
      "\"url\":\"http://h/M%22o/r%5Cs/q%22b%5Cc%01%C3%A9\",\"id\":\"" +
      expect_id("M\"o", "r\\s/q\"b\\c\x01\xc3\xa9") + "\",\"legacy_id\":null}";
  EXPECT_EQ(want, x.item(0));
  // A final URL is only escaped for JSON: its quotes gain a backslash and are not turned into %22.
  snprintf(x.L.final_url, sizeof x.L.final_url, "%s", "http://h/\"x\"");
  EXPECT_NE(std::string::npos, x.json(1, 0).find("\"final_url\":\"http://h/\\\"x\\\"\""));
}

TEST(ListingJson, NumbersAtTheirLimits) {
  Listing x("json", "F", "", "http://h/F/");
  x.add("big", 0, 9223372036854775807LL, 253402300799000LL, 2147483647);
  x.add("neg", 0, -1, -5, -1);
  std::string big = x.item(0);
  EXPECT_NE(std::string::npos, big.find("\"size\":9223372036854775807,\"mtime_ms\":"
                                        "253402300799000,\"mtime_unix\":253402300799,"));
  EXPECT_NE(std::string::npos, big.find("\"legacy_id\":2147483647}"));
  // Any negative time gives -1 seconds; plain integer division of -5 by 1000 would give 0.
  EXPECT_NE(std::string::npos, x.item(1).find("\"mtime_ms\":-5,\"mtime_unix\":-1,"));
}

// Every number an entry carries is written as "%lld" writes it: the digit
// count boundaries, zeros inside the groups of digits, both limits, and
// milliseconds below a second and below zero.
const long long k_numbers[] = {0,
                               1,
                               9,
                               10,
                               99,
                               100,
                               999,
                               1000,
                               1001,
                               9999,
                               10000,
                               10203040,
                               99999999,
                               100000000,
                               100000001,
                               999999999,
                               1000000000,
                               1700000000123LL,
                               2147483647,
                               4294967296LL,
                               9999999999999999LL,
                               10000000000000000LL,
                               10000000000000001LL,
                               90807060504030201LL,
                               1000000000000000000LL,
                               9223372036854775807LL,
                               -9223372036854775807LL - 1,
                               -9223372036854775807LL,
                               -1,
                               -9,
                               -10,
                               -999,
                               -1000,
                               -99999999,
                               -100000000,
                               -10000000000000000LL};

class EntryNumbers : public ::testing::TestWithParam<long long> {};

TEST_P(EntryNumbers, WrittenAsPrintfDoes) {
  long long v = GetParam();
  // The legacy identifier is 32 bits wide, so values outside 0 to 2147483647 are replaced by -1,
  // which the entry shows as null.
  int32_t legacy = v >= 0 && v <= 2147483647 ? static_cast<int32_t>(v) : -1;
  Listing x("json", "F", "", "http://h/F/");
  x.add("n", 0, v, v, legacy);
  // Mirrors the rule for seconds: 1001 gives 1, 999 gives 0, and -1000 gives -1 like every other
  // negative value.
  long long unix_s = v >= 1000 ? v / 1000 : v < 0 ? -1 : 0;
  char want[160];
  snprintf(want, sizeof want, "\"size\":%lld,\"mtime_ms\":%lld,\"mtime_unix\":%lld,", v, v, unix_s);
  char tail[40] = "\"legacy_id\":null}";
  if (legacy >= 0) snprintf(tail, sizeof tail, "\"legacy_id\":%d}", legacy);
  std::string item = x.item(0);
  EXPECT_NE(std::string::npos, item.find(want)) << item;
  // The min keeps the start position from wrapping below zero when the item is shorter than the
  // expected tail; substr would then throw instead of letting the comparison fail.
  EXPECT_EQ(tail, item.substr(item.size() - std::min(item.size(), strlen(tail))));
  // The listing's text is sized exactly ahead of its writing.
  orlac_buf b{};
  ASSERT_EQ(0, orlac_listing_json(&b, &x.L, 0, 1));
  EXPECT_EQ(b.n + 1, b.cap);
  EXPECT_EQ("{\"items\":[" + item + "]}", b.p);
  orlac_buf_free(&b);
}

INSTANTIATE_TEST_SUITE_P(Limits, EntryNumbers, ::testing::ValuesIn(k_numbers));

// A byte JSON escapes is found wherever it stands in a name of any length,
// in the words a name is checked by or in the last one, which overlaps.
TEST(ListingJson, EscapedByteAnywhereInTheName) {
  Listing x("json", "F", "", "http://h/F/");
  std::vector<std::string> escaped;
  // Lengths 1 to 20 with each position and three bytes make 630 entries, all in one listing, so
  // that a single sizing pass has to count every escape.
  for (size_t n = 1; n <= 20; n++)
    for (size_t at = 0; at < n; at++)
      for (char c : {'"', '\\', '\x01'}) {
        std::string name(n, ' ');
        name[at] = c;
        x.add(name, 0, 1, 1, -1);
        std::string e = name.substr(0, at) + (c == '\x01' ? "\\u0001" : std::string("\\") + c) +
                        name.substr(at + 1);
        escaped.push_back(e);
      }
  orlac_buf b{};
  ASSERT_EQ(0, orlac_listing_json(&b, &x.L, 0, 1));
  EXPECT_EQ(b.n + 1, b.cap);
  orlac_buf_free(&b);
  // The escaped texts were collected in the order the entries were added, so index i names the
  // same entry in both. Only the start of each item is compared, which covers the name and its
  // second appearance in the path.
  for (size_t i = 0; i < escaped.size(); i++) {
    std::string item = x.item(i),
                want = "{\"name\":\"" + escaped[i] + "\",\"path\":\"/F/" + escaped[i] + "\"";
    EXPECT_EQ(want, item.substr(0, want.size()));
  }
}

// A long listing keeps its order and a long name goes through whole.
TEST(ListingJson, ManyEntriesAndLongNames) {
  Listing x("json", "F", "", "http://h/F/");
  std::string longname(1000, 'z');
  longname[500] = ' ';
  x.add(longname.c_str(), 0, 1, 1, -1);
  for (int i = 0; i < 300; i++) x.add(("n" + std::to_string(i)).c_str(), i % 2, 1, 1, -1);
  std::string s = x.json(0, 1);
  // The space at index 500 leaves 500 letters before it and 499 after, so the encoded name is 1002
  // characters long.
  std::string enc = std::string(500, 'z') + "%20" + std::string(499, 'z');
  EXPECT_NE(std::string::npos, s.find("\"url\":\"http://h/F/" + enc + "\""));
  EXPECT_LT(s.find("\"n298\""), s.find("\"n299\""));
  EXPECT_EQ('}', s.back());
  // Releasing a null listing must be harmless; a crash here is what would fail the test.
  orlac_listing_free(nullptr);
}

}  // namespace
