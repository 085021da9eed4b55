// SPDX-License-Identifier: MIT
// The host-facing size and date readers: any text gives a byte count or -1,
// and a time in whole seconds, -1 (unreadable) or -2 (ambiguous); the
// order-taking reader agrees with the parser for the orders it names.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "listing_parse.h"
#include "orlac.h"

// One past the last second of 9999-12-31, plus the largest zone offset.
static const int64_t k_limit = 253402300800LL + 14 * 3600;

static void check_s(int64_t t, bool ambiguous_ok) {
  if (t == -1 || (ambiguous_ok && t == -2)) return;
  if (t < 0 || t >= k_limit) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string s(reinterpret_cast<const char *>(data), size);
  s.resize(strlen(s.c_str()));
  const char *t = s.c_str();
  int64_t n = orlac_parse_size(t);
  if (n < -1 || n != ordlp_parse_size(t, s.size())) abort();
  int64_t any = orlac_parse_mtime(t);
  check_s(any, true);
  int64_t dmy = orlac_parse_mtime_order(t, "dmy");
  int64_t mdy = orlac_parse_mtime_order(t, "mdy");
  check_s(dmy, false);
  check_s(mdy, false);
  int64_t pd = ordlp_parse_date(t, s.size(), ORDLP_DATE_DMY);
  if (dmy != (pd < 0 ? -1 : pd / 1000)) abort();
  // A date that both orders read alike is never ambiguous.
  if (dmy >= 0 && dmy == mdy && any == -2) abort();
  if (orlac_parse_mtime_order(t, "ymd") != any) abort();
  return 0;
}
