// SPDX-License-Identifier: MIT
// Byte counts and dates over any bytes: results are -1 or in range, and the
// date order matters only for numeric dates that end in the year.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "listing/parse_internal.h"

// One past the last millisecond of 9999-12-31, plus the largest zone offset.
static const int64_t k_date_limit = (253402300800LL + 14 * 3600) * 1000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *s = static_cast<char *>(malloc(size ? size : 1));
  if (size) memcpy(s, data, size);
  if (ordlp_parse_size(s, size) < -1) abort();
  int64_t any = ordlp_parse_date(s, size, ORDLP_DATE_NONE);
  int64_t dmy = ordlp_parse_date(s, size, ORDLP_DATE_DMY);
  int64_t mdy = ordlp_parse_date(s, size, ORDLP_DATE_MDY);
  const int64_t results[] = {any, dmy, mdy};
  for (int64_t ms : results)
    if (ms < -1 || ms >= k_date_limit || (ms >= 0 && ms % 1000 != 0)) abort();
  dshape d;
  date_shape(s, size, &d);
  if (d.nn < 0 || d.nn > 8) abort();
  if (!year_last(&d) && (dmy != any || mdy != any)) abort();
  if (year_last(&d) && any != -1) abort();
  free(s);
  return 0;
}
