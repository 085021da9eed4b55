// SPDX-License-Identifier: MIT
// Row reader of h2o's file.dirlisting: an h2 "Index of" and a bullet list of
// unclosed items, one link each, beginning with "Parent Directory". Folders
// carry no mark (a name without "/" is a file); no sizes or times.
#include "listing/parse_internal.h"

int parse_h2o(pctx *c, const char *html, size_t len, int *found) {
  *found = 1;
  return parse_apache_list(c, html, len);
}
