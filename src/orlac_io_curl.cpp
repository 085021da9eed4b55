// SPDX-License-Identifier: MIT
// Built-in transport accessors. The library carries no network code of its
// own: the host supplies the transport, so these always answer none.
#include "orlac_internal.h"

const tarnel_io *orlac_io_curl(void) { return nullptr; }

const tarnel_http *orlac_http_curl(void) { return nullptr; }
