/* SPDX-License-Identifier: MIT */
/* A consumer of the public headers does not see the library's internal
 * transport accessors: their names are free for its own use. */
#include "orlac.h"

static int orlac_io_curl = 1, orlac_http_curl = 2, orlac_io_fake = 3, orlac_http_fake = 4;

int main(void) {
  return orlac_io_curl + orlac_http_curl + orlac_io_fake + orlac_http_fake == 10 ? 0 : 1;
}
