// SPDX-License-Identifier: MIT
// Whole-stream readers for tests and benchmarks: a file's bytes, or what a
// command prints.
#ifndef ORLAC_TEST_READ_ALL_H
#define ORLAC_TEST_READ_ALL_H

#include <stdio.h>

#include <string>

// The rest of the stream f, read to its end (f stays open).
static inline std::string read_all(FILE *f) {
  std::string s;
  char b[65536];
  size_t k;
  while ((k = fread(b, 1, sizeof b, f)) > 0) s.append(b, k);
  return s;
}

// The bytes of the file at `path`; *ok (when given) says whether it opened.
static inline std::string read_file(const std::string &path, bool *ok = nullptr) {
  FILE *f = fopen(path.c_str(), "rb");
  if (ok) *ok = f != nullptr;
  if (!f) return std::string();
  std::string s = read_all(f);
  fclose(f);
  return s;
}

// What the shell command `cmd` prints on its standard output.
static inline std::string read_command(const std::string &cmd) {
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return std::string();
  std::string s = read_all(f);
  pclose(f);
  return s;
}

#endif
