// SPDX-License-Identifier: MIT
// Index pages of any bytes: the parser answers with a result code, never
// reads outside the page, and every entry it returns obeys the entry rules.
// The first input byte picks the limits and the page URL, so that small
// limits and the date hint are reached too.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "listing_parse.h"

static const char *const k_urls[] = {"http://h/d/", "https://H:8080/a%20b/c/", "http://h/",
                                     "http://h/d/page.html"};

static void check(const ordlp_listing *l) {
  if (l->count > l->cap_ || (l->count && !l->entries)) abort();
  for (size_t i = 0; i < l->count; i++) {
    const ordlp_entry *e = &l->entries[i];
    size_t n = e->name ? strlen(e->name) : 0;
    if (!n || memchr(e->name, '/', n) || !ordlp_utf8_valid(e->name, n)) abort();
    if (!strcmp(e->name, ".") || !strcmp(e->name, "..")) abort();
    for (size_t k = 0; k < n; k++)
      if (static_cast<unsigned char>(e->name[k]) < 0x20 || e->name[k] == 0x7f) abort();
    if (e->is_dir != 0 && e->is_dir != 1) abort();
    if (e->size < -1 || (e->is_dir && e->size != -1) || e->mtime_ms < -1) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  unsigned sel = data[0];
  char *page = static_cast<char *>(malloc(size - 1 ? size - 1 : 1));
  if (size > 1) memcpy(page, data + 1, size - 1);
  ordlp_limits lim{};
  if (sel & 0x10) {
    lim.max_rows = 3;
    lim.max_href = 16;
    lim.max_name = 4;
  }
  lim.date_hint = (sel >> 5) & 3 ? static_cast<int>((sel >> 5) & 3) + 1 : 0;
  if (sel & 0x80) {  // times without a zone in one far from UTC
    lim.zone_set = 1;
    lim.zone_offset_min = sel & 0x04 ? -720 : 840;
  }
  ordlp_listing l;
  int rc = ordlp_parse(page, size - 1, k_urls[sel & 3], &lim, &l);
  if (rc > 0 || rc < ORDLP_E_ARG) abort();
  if (rc == ORDLP_OK) {
    check(&l);
  } else if (l.entries || l.count || l.index_path) {
    abort();
  }
  ordlp_free(&l);
  free(page);
  return 0;
}
