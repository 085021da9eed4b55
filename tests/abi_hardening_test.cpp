// SPDX-License-Identifier: MIT
// The shared library's ELF carries the hardening that distributions and
// Android expect: read from its program headers, dynamic section and symbols.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "read_all.h"

namespace {

std::string readelf(const char *what) {
  return read_command(std::string(ORLAC_READELF) + " -W " + what + " " + ORLAC_SO_PATH);
}

std::vector<std::vector<std::string>> rows(const std::string &text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

// Program headers: "Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg... Align".
std::vector<std::vector<std::string>> segments(const char *type) {
  std::vector<std::vector<std::string>> out;
  for (auto &r : rows(readelf("-l")))
    if (r[0] == type) out.push_back(r);
  return out;
}

// Undefined dynamic symbols, without their version suffix.
std::vector<std::string> imports() {
  std::vector<std::string> out;
  for (auto &r : rows(readelf("--dyn-syms"))) {
    if (r.size() < 8 || r[6] != "UND") continue;
    out.push_back(r[7].substr(0, r[7].find('@')));
  }
  return out;
}

TEST(ElfHardening, FullRelroAndImmediateBinding) {
  if (!ORLAC_HARDENED) GTEST_SKIP() << "built with ORLAC_HARDEN=OFF";
  EXPECT_EQ(1u, segments("GNU_RELRO").size());
  std::string dyn = readelf("-d");
  bool now = dyn.find("(BIND_NOW)") != std::string::npos;
  for (auto &r : rows(dyn))
    if (r.size() > 2 && (r[1] == "(FLAGS)" || r[1] == "(FLAGS_1)"))
      for (size_t i = 2; i < r.size(); i++) now = now || r[i] == "NOW" || r[i] == "BIND_NOW";
  EXPECT_TRUE(now) << dyn;
}

TEST(ElfHardening, StackNotExecutable) {
  if (!ORLAC_HARDENED) GTEST_SKIP() << "built with ORLAC_HARDEN=OFF";
  auto stack = segments("GNU_STACK");
  ASSERT_EQ(1u, stack.size());
  // The flags are the words between the sizes and the alignment.
  const auto &r = stack[0];
  std::string flags;
  for (size_t i = 6; i + 1 < r.size(); i++) flags += r[i];
  EXPECT_EQ(std::string::npos, flags.find('E')) << flags;
}

// 16 KiB pages: every loadable segment aligned to at least 0x4000.
TEST(ElfHardening, LoadSegmentsFitSixteenKiBPages) {
  if (!ORLAC_HARDENED) GTEST_SKIP() << "built with ORLAC_HARDEN=OFF";
  auto load = segments("LOAD");
  ASSERT_FALSE(load.empty());
  for (const auto &r : load) {
    unsigned long align = strtoul(r.back().c_str(), nullptr, 16);
    EXPECT_GE(align, 0x4000ul) << r.back();
  }
}

TEST(ElfHardening, StackProtectorAndFortifiedCalls) {
  if (!ORLAC_HARDENED) GTEST_SKIP() << "built with ORLAC_HARDEN=OFF";
  bool guard = false, fortified = false;
  std::string all;
  for (const auto &s : imports()) {
    all += s + " ";
    if (s == "__stack_chk_fail") {
      guard = true;
    } else if (s.size() > 6 && s.rfind("__", 0) == 0 && s.compare(s.size() - 4, 4, "_chk") == 0) {
      fortified = true;
    }
  }
  EXPECT_TRUE(guard) << all;
  if (ORLAC_FORTIFIED) {
    EXPECT_TRUE(fortified) << all;
  }
}

}  // namespace
