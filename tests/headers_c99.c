/* SPDX-License-Identifier: MIT */
/* Every public header, included together from strict C99. */
#include "orlac.h"
#include "orrch.h"
#include "tarnel-http.h"
#include "tarnel-io.h"

int main(void) {
  const orrch_handler *h = 0;
  tarnel_http_request rq;
  char *enc = tarnel_percent_encode("a b");
  rq.struct_size = (uint32_t)sizeof rq;
  free(enc);
  return h == 0 && rq.struct_size > 0 ? 0 : 1;
}
