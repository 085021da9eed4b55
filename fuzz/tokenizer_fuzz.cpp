// SPDX-License-Identifier: MIT
// The tokenizer over any bytes: every token lies in the page after the one
// before it, the lexer always moves forward, and attribute values lie inside
// their tag's attribute area.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "listing/parse_internal.h"

static void check_attrs(const tok *t) {
  static const char *const names[] = {"href", "class", "id", "a"};
  for (const char *name : names) {
    const char *v = nullptr;
    size_t vn = 0;
    if (get_attr(t, name, &v, &vn) && (v < t->a || v + vn > t->a + t->an)) abort();
  }
  has_class(t, "file");
  attr_eq(t, "id", "list");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *page = static_cast<char *>(malloc(size ? size : 1));
  if (size) memcpy(page, data, size);
  lexer lx = {page, page + size};
  const char *last_end = page;
  for (;;) {
    const char *before = lx.p;
    tok t;
    next_tok(&lx, &t);
    if (lx.p < before || lx.p > page + size) abort();
    if (t.type == T_EOF) break;
    if (lx.p == before || t.s < last_end || t.s + t.n > lx.p) abort();
    if (t.type == T_TEXT) {
      if (t.an != 0) abort();
      last_end = t.s + t.n;
    } else {
      if (t.a != t.s + t.n || t.a + t.an > page + size) abort();
      check_attrs(&t);
      last_end = t.a + t.an;
    }
  }
  free(page);
  return 0;
}
