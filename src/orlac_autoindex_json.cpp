// SPDX-License-Identifier: MIT
// nginx's index in JSON (autoindex_format json): a top-level array of
//   {"name":"a b.txt", "type":"file", "mtime":"Tue, 02 Jan 2024 10:30:07 GMT", "size":1024}
// read as the folder's index, with its exact sizes and times to the second.
// Names follow the rules of index entries: a name the rules refuse, a
// repeated name and an element of another form are counted as rejected.
#include <string.h>
#include <yyjson.h>

#include "listing_parse.h"
#include "orlac_engine_common.h"
#include "text/text_rules.h"

static const size_t k_max_index_entries = 1000000;

bool eng_is_json_array(const char *body, size_t len) { return eng_first_byte(body, len) == '['; }

// 1 folder, 0 file, -1 any other type. nginx calls what is neither a folder
// nor a regular file (a socket, a pipe) "other"; its HTML index lists such
// entries as files, and so does this.
static int type_of(yyjson_val *t) {
  if (!yyjson_is_str(t)) return -1;
  const char *s = yyjson_get_str(t);
  size_t n = yyjson_get_len(t);
  if (eng_is_lit(s, n, "directory")) return 1;
  if (eng_is_lit(s, n, "file") || eng_is_lit(s, n, "other")) return 0;
  return -1;
}

// Milliseconds of an RFC 1123 time, "Tue, 09 Jan 2024 09:09:09 GMT"; -1 for
// any other text.
static long long mtime_of(yyjson_val *v) {
  if (!yyjson_is_str(v)) return -1;
  const char *s = yyjson_get_str(v);
  size_t n = yyjson_get_len(v);
  if (n < 5 || !text_is_alpha(static_cast<unsigned char>(s[0])) || s[3] != ',' || s[4] != ' ')
    return -1;
  if (memchr(s, 0, n) || n < 8 || memcmp(s + n - 4, " GMT", 4) != 0) return -1;
  return ordlp_parse_date(s + 5, n - 5, ORDLP_DATE_NONE);
}

// A file's size: a non-negative integer, else -1.
static long long size_of(yyjson_val *v) {
  if (yyjson_is_uint(v)) {
    uint64_t x = yyjson_get_uint(v);
    return x <= static_cast<uint64_t>(INT64_MAX) ? static_cast<long long>(x) : -1;
  }
  if (yyjson_is_sint(v) && yyjson_get_sint(v) >= 0) return yyjson_get_sint(v);
  return -1;
}

// Lists one element unless it is unusable or its name was seen before (both
// counted as rejected). 0, or -1 when memory ran out.
static int take(orlac_listing *L, name_table *names, yyjson_val *e, bool *dated) {
  int dir = yyjson_is_obj(e) ? type_of(yyjson_obj_get(e, "type")) : -1;
  yyjson_val *nv = dir < 0 ? nullptr : yyjson_obj_get(e, "name");
  const char *name = yyjson_get_str(nv);
  size_t n = yyjson_get_len(nv);
  if (!name || !orlac_name_ok(name, n)) {
    L->rejected++;
    return 0;
  }
  uint32_t tag = static_cast<uint32_t>(text_fnv(name, n));
  size_t at;
  int held = eng_name_slot(names, L, name, tag, &at);
  if (held < 0) return -1;
  if (held) {
    L->rejected++;
    return 0;
  }
  long long size = dir ? -1 : size_of(yyjson_obj_get(e, "size"));
  long long mtime = mtime_of(yyjson_obj_get(e, "mtime"));
  char *copy = orlac_strdup(name);
  if (!copy || eng_push(L, copy, n, dir, size, mtime) != 0) {
    free(copy);
    return -1;
  }
  name_table_put(names, at, tag, L->count - 1);
  if (mtime >= 0) *dated = true;
  return 0;
}

// An array that nginx may have written: empty, or holding at least one
// object with a string name and a string type.
static bool nginx_index(yyjson_val *root) {
  if (!yyjson_is_arr(root)) return false;
  if (yyjson_arr_size(root) == 0) return true;
  yyjson_arr_iter it = yyjson_arr_iter_with(root);
  for (yyjson_val *e; (e = yyjson_arr_iter_next(&it));)
    if (yyjson_is_str(yyjson_obj_get(e, "name")) && yyjson_is_str(yyjson_obj_get(e, "type")))
      return true;
  return false;
}

int eng_autoindex_json_into(orlac_listing *L, const char *body, size_t len, const char *page_dir,
                            char *msg, size_t mn) {
  char shown_url[512];
  orlac_redact(page_dir, shown_url, sizeof shown_url);
  yyjson_read_err err;
  memset(&err, 0, sizeof err);
  // Names are file names as the server found them, not always UTF-8: such a
  // name is refused by the name rules rather than the whole answer.
  yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(body), len,
                                     YYJSON_READ_ALLOW_INVALID_UNICODE, nullptr, &err);
  auto free_doc = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (!doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) return eng_out_of_memory(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(doc);
  if (!nginx_index(root)) return 1;
  if (yyjson_arr_size(root) > k_max_index_entries)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: listing rejected (more than 1000000 entries)", shown_url);
  name_table names;
  memset(&names, 0, sizeof names);
  auto free_names = orlac_on_exit([&] { name_table_free(&names); });
  bool dated = false;
  yyjson_arr_iter it = yyjson_arr_iter_with(root);
  for (yyjson_val *e; (e = yyjson_arr_iter_next(&it));)
    if (take(L, &names, e, &dated) != 0) return eng_out_of_memory(msg, mn);
  L->source = k_html;  // the server's own index, as an HTML one would be
  L->dialect = ORDLP_NGINX;
  L->date_order = dated ? ORDLP_DATE_YMD : ORDLP_DATE_NONE;
  return 0;
}
