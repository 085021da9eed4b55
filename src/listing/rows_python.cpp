// SPDX-License-Identifier: MIT
// Row reader of Python's http.server: "Directory listing for" and a bullet
// list, one link per item; folders end in "/". The page shows no sizes or
// times.
#include "listing/parse_internal.h"

int parse_python(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;
  return parse_apache_list(c, html, len);
}
