// SPDX-License-Identifier: MIT
// Link resolution and child names: any base and reference resolve into an
// area of the documented size or fail, never writing past it, and a child
// name is always an acceptable entry name.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_split.h"
#include "listing_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> p = fuzz_split(data, size, 2);
  while (p.size() < 2) p.emplace_back();
  const std::string &base = p[0], &ref = p[1];

  size_t n = base.size() + ref.size() + 8;
  char *out = static_cast<char *>(malloc(n));
  if (ordlp_resolve(base.c_str(), ref.c_str(), out, n) == 0) {
    size_t len = strnlen(out, n);
    if (len >= n) abort();
    char *name = nullptr;
    int is_dir = -1;
    int r = ordlp_child_name(base.c_str(), out, &name, &is_dir);
    if (r == 1) {
      if (!name || !name[0] || strchr(name, '/')) abort();
      if (!ordlp_utf8_valid(name, strlen(name))) abort();
      if (is_dir != 0 && is_dir != 1) abort();
      free(name);
    } else if (name) {
      abort();
    }
    // The same resolution into an area one byte too small fails cleanly.
    char *tight = static_cast<char *>(malloc(len));
    if (len && ordlp_resolve(base.c_str(), ref.c_str(), tight, len) == 0) abort();
    free(tight);
  }
  free(out);
  return 0;
}
