// SPDX-License-Identifier: MIT
// Splitting one fuzz input into several texts.
#ifndef ORLAC_FUZZ_SPLIT_H
#define ORLAC_FUZZ_SPLIT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The input cut at every NUL byte (so each part is a NUL-free text).
inline std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, size_t max_parts) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0 && parts.size() < max_parts) {
      parts.emplace_back();
    } else if (data[i] != 0) {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parts;
}

#endif  // ORLAC_FUZZ_SPLIT_H
