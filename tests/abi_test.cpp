// SPDX-License-Identifier: MIT
// The shared library as the player loads it: by file name with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "orlac_version.h"
#include "orrch.h"
#include "read_all.h"

namespace {

// Checks the built library from two sides: some tests dlopen it and call it through dlsym
// pointers, the others run nm and readelf on the same file and parse the text. The loading tests
// share one loaded copy when they run in one process, since nothing here calls dlclose, so state
// left by one is seen by the next. The names below are the whole permitted export list, and
// ExportsOnlyTheInterface compares it in both directions, so a new export needs an entry here and
// a new count there.
const char *const kExports[] = {
    "orrch_get",
    "orlac_last_error",
    "orlac_result_json",
    "orlac_bind_http",
    "orlac_set_io",
    "orlac_use_curl",
    "orlac_use_fake",
    "orlac_handler_validate",
    "orlac_handler_list",
    "orlac_handler_stream_url",
    "orlac_handler_download",
    "orlac_version",
    "orlac_runtime_type",
    "orlac_caps",
    "orlac_full_url",
    "orlac_set_key",
    "orlac_validate",
    "orlac_server_json",
    "orlac_folders",
    "orlac_list",
    "orlac_count",
    "orlac_item_json",
    "orlac_parse_size",
    "orlac_parse_mtime",
    "orlac_parse_mtime_order",
    "orlac_parse_listing_html",
    "orlac_fake_reset",
    "orlac_fake_set",
    "orlac_fake_calls",
    "orlac_fake_fail",
    "orlac_fake_last_request",
};

// Runs nm and cuts its output into lines, keeping the third field of those that define a global or
// weak symbol. The set drops repeats.
std::set<std::string> defined_dynamic_symbols() {
  std::set<std::string> names;
  std::string out = read_command(std::string(ORLAC_NM) + " -D --defined-only " + ORLAC_SO_PATH);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // A last line without a newline runs to the end of the text, and pos then passes out.size()
    // and ends the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    // "<addr> <type> <name>"
    size_t a = line.find(' '), b = line.find(' ', a + 1);
    // For "0000000000001139 T orrch_get" a is 16 and b is 18. A line with fewer than two spaces
    // holds no symbol.
    if (a == std::string::npos || b == std::string::npos) continue;
    char type = line[a + 1];
    // Letters of nm: code, weak, data, zeroed data, read-only data, weak object and indirect
    // function. Other kinds, such as absolute symbols, are left out.
    if (!strchr("TWDBRVi", type)) continue;
    // Takes the rest of the line, so a version suffix printed by nm would stay and not match the
    // plain names.
    names.insert(line.substr(b + 1));
  }
  return names;
}

TEST(Abi, LoadsByFileNameAndAnswers) {
  // RTLD_NOW resolves every function at load time, so an unresolved symbol fails here and not at a
  // later call.
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, h) << dlerror();
  auto get = reinterpret_cast<const orrch_handler *(*)(void)>(dlsym(h, "orrch_get"));
  ASSERT_NE(nullptr, get);
  const orrch_handler *t = get();
  EXPECT_STREQ("ORLA", t->runtime_type);
  EXPECT_EQ(35u, t->caps);
  char out[256];
  EXPECT_EQ(ORRCH_E_NOTSUPPORTED, t->download(nullptr, nullptr, nullptr, out, sizeof out));
  EXPECT_STREQ(
      "{\"error\":\"ORLA is a read-only file source: download is not supported (C#: "
      "DownloadAsync returns null)\",\"code\":-6}",
      out);
  // The same message must also be readable without its JSON envelope.
  auto last = reinterpret_cast<const char *(*)(void)>(dlsym(h, "orlac_last_error"));
  ASSERT_NE(nullptr, last);
  EXPECT_STREQ(
      "ORLA is a read-only file source: download is not supported (C#: DownloadAsync returns "
      "null)",
      last());
  // No dlclose: the library has no unload step and keeps its published result.
}

// The flat API's state is empty until an operation succeeds.
TEST(Abi, FlatStateStartsEmpty) {
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, h) << dlerror();
  auto server = reinterpret_cast<const char *(*)(void)>(dlsym(h, "orlac_server_json"));
  auto count = reinterpret_cast<int (*)(void)>(dlsym(h, "orlac_count"));
  auto item = reinterpret_cast<const char *(*)(int)>(dlsym(h, "orlac_item_json"));
  ASSERT_TRUE(server && count && item);
  EXPECT_STREQ("{}", server());
  EXPECT_EQ(0, count());
  EXPECT_EQ(nullptr, item(0));
}

// The version the library reports is the one its header announces.
TEST(Abi, VersionMatchesHeader) {
  void *h = dlopen(ORLAC_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, h) << dlerror();
  auto version = reinterpret_cast<const char *(*)(void)>(dlsym(h, "orlac_version"));
  ASSERT_NE(nullptr, version);
  char parts[32];
  snprintf(parts, sizeof parts, "%d.%d.%d", ORLAC_VERSION_MAJOR, ORLAC_VERSION_MINOR,
           ORLAC_VERSION_PATCH);
  // The three numbers and the string are separate macros, so they are compared with each other
  // before the library is asked.
  EXPECT_STREQ(ORLAC_VERSION_STRING, parts);
  EXPECT_STREQ(ORLAC_VERSION_STRING, version());
}

TEST(Abi, ExportsOnlyTheInterface) {
  std::set<std::string> allowed(std::begin(kExports), std::end(kExports));
  // The set merges repeated names, so a name listed twice in kExports would show up here as a
  // count below 31.
  ASSERT_EQ(31u, allowed.size());
  std::set<std::string> seen = defined_dynamic_symbols();
  ASSERT_FALSE(seen.empty());
  size_t interface = 0;
  for (const auto &s : seen) {
    // Symbols the toolchain itself may define; they are neither checked nor counted.
    if (s == "_init" || s == "_fini" || s == "_edata" || s == "_end" || s == "__bss_start")
      continue;
    EXPECT_TRUE(allowed.count(s)) << "unexpected export " << s;
    interface++;
  }
  // Every function of the interface is there, and nothing else.
  for (const auto &s : allowed) EXPECT_TRUE(seen.count(s)) << "missing export " << s;
  EXPECT_EQ(31u, interface);
}

TEST(Abi, NeedsNoCxxRuntime) {
  std::string dyn = read_command(std::string(ORLAC_READELF) + " -d " + ORLAC_SO_PATH);
  // Shows that readelf gave real output: an empty text would pass the two absence checks that
  // follow.
  ASSERT_NE(std::string::npos, dyn.find("NEEDED"));
  EXPECT_EQ(std::string::npos, dyn.find("libstdc++")) << dyn;
  EXPECT_EQ(std::string::npos, dyn.find("libgcc_s")) << dyn;
  EXPECT_NE(std::string::npos, dyn.find("libtarnel-lumadeck-orla-http-file-client.so"))
      << "SONAME missing: " << dyn;
  // Sanitizer builds link further runtime libraries, so the closed list applies to other builds
  // only.
  if (!ORLAC_SANITIZED) {
    // Only libc, pthreads and yyjson (and the dynamic loader's own pieces).
    size_t pos = 0;
    while ((pos = dyn.find("Shared library: [", pos)) != std::string::npos) {
      // 17 is the length of "Shared library: [", so "Shared library: [libc.so.6]" gives
      // "libc.so.6".
      pos += 17;
      std::string lib = dyn.substr(pos, dyn.find(']', pos) - pos);
      // A library with yyjson compiled in needs nothing but libc.
      bool yyjson = !ORLAC_BUNDLED && lib.rfind("libyyjson", 0) == 0;
      // rfind with position 0 is a prefix test, so the number after ".so" does not matter.
      EXPECT_TRUE(lib.rfind("libc.so", 0) == 0 || lib.rfind("libpthread", 0) == 0 || yyjson ||
                  lib.rfind("ld-linux", 0) == 0)
          << lib;
    }
  }
}

}  // namespace
