// SPDX-License-Identifier: MIT
// The base URL builders: whatever the server address, port or full URL, they
// answer a base URL or a message, and every base they hand out is one that
// the full-URL reader accepts unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_split.h"
#include "orlac_internal.h"

static void check_base(const char *base) {
  if (!orlac_url_is_http(base)) abort();
  char *again = nullptr;
  char err[256];
  if (orlac_norm_base(base, &again, err, sizeof err) != 0) abort();
  if (strcmp(again, base) != 0) abort();
  free(again);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> p = fuzz_split(data, size, 3);
  while (p.size() < 3) p.emplace_back();
  int https = !p[2].empty() && (p[2][0] & 1);
  char err[256];
  char *out = reinterpret_cast<char *>(1);

  if (orlac_build_full_url(p[0].c_str(), p[1].empty() ? nullptr : p[1].c_str(), https, &out, err,
                           sizeof err) == 0) {
    if (!out) abort();
    if (strncmp(out, https ? "https://" : "http://", https ? 8 : 7) != 0) abort();
    check_base(out);
    free(out);
  } else if (out || !memchr(err, 0, sizeof err) || !err[0]) {
    abort();
  }

  out = reinterpret_cast<char *>(1);
  if (orlac_norm_base(p[0].c_str(), &out, err, sizeof err) == 0) {
    if (!out) abort();
    check_base(out);
    free(out);
  } else if (out || !err[0]) {
    abort();
  }

  char small[9];
  orlac_redact(p[0].c_str(), small, sizeof small);
  if (strlen(small) >= sizeof small) abort();
  return 0;
}
