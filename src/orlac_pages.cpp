// SPDX-License-Identifier: MIT
// The folder listing: cursor-paged JSON pages or an HTML directory index,
// and the direct parse of an index the host fetched itself.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <yyjson.h>

#include "listing_parse.h"
#include "orlac_engine_common.h"
#include "text/text_rules.h"

static const size_t k_json_page_max = 8 * k_mib;
static const size_t k_first_page_max = 64 * k_mib;
static const size_t k_max_entries = 1000000;
static const int k_page_limit = 1000;
static const int k_max_pages = 10000;
static const size_t k_max_cursor = 1024;
static const size_t k_max_dir_url = 8192;
static const char k_list_accept[] = "application/json, text/html;q=0.9";

// ---------------------------------------------------------------------------
// Folder listing.

// The length of url up to and including the last "/" before any query or
// fragment; 0 when there is none.
static size_t dir_len(const char *url) {
  size_t end = url ? strcspn(url, "?#") : 0, n = 0;
  for (size_t i = 0; i < end; i++)
    if (url[i] == '/') n = i + 1;
  return n;
}

// A copy of url's directory (see dir_len); null when there is none or memory
// is short (dir_len tells which).
static char *dir_of(const char *url) {
  size_t n = dir_len(url);
  if (!n) return nullptr;
  char *d = static_cast<char *>(malloc(n + 1));
  if (!d) return nullptr;
  memcpy(d, url, n);
  d[n] = 0;
  return d;
}

// Whether the response goes to the JSON reader (else the HTML parser).
static bool is_json_body(const orlac_resp *r) {
  char first = eng_first_byte(r->body, r->len);
  if (first == '{') return true;
  if (first == '<') return false;
  char ctype[sizeof r->ctype];
  memcpy(ctype, r->ctype, sizeof ctype);
  ctype[sizeof ctype - 1] = 0;
  return strstr(ctype, "json") != nullptr;
}

// Whether the folder path an index announced ends with the wanted path. A
// title that does not end in "/" is trimmed where the folder's name ends, so
// the blanks that name ends with are not asked of it there.
static bool same_folder(const char *index_path, const char *want) {
  size_t n = strlen(index_path), wn = strlen(want);
  if (n && index_path[n - 1] != '/')
    while (wn && strchr(" \t\n\r\f\v", want[wn - 1])) wn--;
  while (n && index_path[n - 1] == '/') n--;
  return n >= wn && !memcmp(index_path + n - wn, want, wn);
}

// The legacy key of each entry is the key text of norm_dir and "/" followed
// by that of "/", the name and, for a folder, "/" (no escape reaches over a
// "/"). So the directory's part is built and hashed once and each entry
// hashes only its own (key texts are ASCII), in place when the name is its
// own key text, else fed as it would be written; a directory with a "#"
// ends every key inside itself, and there each entry builds its key whole.
struct legacy_keys {
  const char *norm_dir;
  bool whole;
  orlac_ascii_hash dir;  // the directory's part, without the "/" each entry's begins with
  orlac_buf b;
};

static void legacy_init(legacy_keys *k, const char *norm_dir) {
  k->norm_dir = norm_dir;
  k->b = orlac_buf{nullptr, 0, 0};
  k->dir = orlac_ascii_hash{5381, 5381, 0};
  k->whole = strchr(eng_or_empty(norm_dir), '#') || orlac_legacy_pq(&k->b, norm_dir, "", 0) != 0;
  if (!k->whole) orlac_ascii_hash_feed(&k->dir, k->b.p, k->b.n - 1);
}

// The legacy identifier of an entry, or -1 when memory ran out for its key
// (only a directory with a "#" builds the key text).
static int32_t legacy_of(legacy_keys *k, const char *name, size_t n, int is_dir) {
  if (!k->whole) return orlac_legacy_entry(&k->dir, name, n, is_dir);
  k->b.n = 0;
  return orlac_legacy_pq(&k->b, k->norm_dir, name, is_dir) == 0 && k->b.p
             ? orlac_stable_hash(k->b.p, k->b.n)
             : -1;
}

// Reads the JSON array of an nginx JSON autoindex into L and sets the legacy
// identifiers of its entries: eng_autoindex_json_into's answer.
static int autoindex_into(orlac_listing *L, const char *body, size_t len, const char *dir,
                          legacy_keys *k, char *msg, size_t mn) {
  int rc = eng_autoindex_json_into(L, body, len, dir, msg, mn);
  for (size_t i = 0; rc == 0 && i < L->count; i++) {
    orlac_item &it = L->items[i];
    it.legacy_id = legacy_of(k, it.name, orlac_item_name_len(it), it.is_dir);
  }
  return rc;
}

static int html_fail(int rc, const char *shown_url, char *msg, size_t mn) {
  const char *why = "bad page URL";
  if (rc == ORDLP_E_NOTLISTING)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: the page is neither a JSON listing nor a DirectoryBrowser index",
                    shown_url);
  if (rc == ORDLP_E_TOOMANY) why = "more than 1000000 entries";
  if (rc == ORDLP_E_TOOBIG) why = "page too large";
  if (rc == ORDLP_E_OOM) why = "out of memory";
  return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: listing rejected (%s)", shown_url, why);
}

// Reads one HTML index into the listing, which holds no entry yet (an index
// is a folder's only page), each entry's legacy identifier
// found from `keys` as it is added; want, when given, is the folder path the
// index must announce (if it announces one).
static int html_into(orlac_listing *L, const char *body, size_t len, const char *page_dir,
                     const orlac_list_opts *o, const char *want, legacy_keys *keys, char *msg,
                     size_t mn) {
  char shown_url[512];
  orlac_redact(page_dir, shown_url, sizeof shown_url);
  ordlp_limits lim;
  memset(&lim, 0, sizeof lim);
  lim.max_bytes = k_first_page_max;
  lim.max_rows = k_max_entries;
  lim.date_hint = o ? o->date_hint : 0;
  lim.zone_set = o ? o->zone_set : 0;
  lim.zone_offset_min = o ? o->zone_offset_min : 0;
  ordlp_listing P;
  memset(&P, 0, sizeof P);
  auto free_p = orlac_on_exit([&] { ordlp_free(&P); });
  int rc = ordlp_parse(body ? body : "", body ? len : 0, page_dir, &lim, &P);
  if (rc != ORDLP_OK) return html_fail(rc, shown_url, msg, mn);
  if (want && P.index_path && !same_folder(P.index_path, want))
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: the server answered with the listing of another folder (Index of "
                    "%.200s)",
                    shown_url, P.index_path);
  L->dialect = P.dialect;
  L->date_order = P.date_order;
  L->date_hinted = P.date_hinted;
  L->rejected += P.rejected;
  L->skipped += P.skipped;
  if (eng_reserve(L, P.count) != 0) return eng_out_of_memory(msg, mn);
  // The parser's pool of names becomes the listing's.
  L->names = P.names;
  memset(&P.names, 0, sizeof P.names);
  for (size_t i = 0; i < P.count; i++) {
    const ordlp_entry &e = P.entries[i];
    size_t n = ordlp_name_len(e);
    eng_push(L, e.name, n, e.is_dir, e.size, e.mtime_ms);  // room was reserved
    L->items[L->count - 1].legacy_id = legacy_of(keys, e.name, n, e.is_dir);
  }
  return 0;
}

// Reads an integer member within [lo, hi], else -1.
static long long int_in(yyjson_val *v, long long lo, long long hi) {
  if (yyjson_is_sint(v)) {
    long long x = yyjson_get_sint(v);
    return x >= lo && x <= hi ? x : -1;
  }
  if (yyjson_is_uint(v)) {
    unsigned long long x = yyjson_get_uint(v);
    return x <= static_cast<unsigned long long>(hi) ? static_cast<long long>(x) : -1;
  }
  return -1;
}

// 1 folder, 0 file, -1 any other kind.
static int kind_of(yyjson_val *k) {
  if (!yyjson_is_str(k)) return -1;
  const char *s = yyjson_get_str(k);
  size_t n = yyjson_get_len(k);
  if (eng_is_lit(s, n, "file")) return 0;
  if (eng_is_lit(s, n, "dir") || eng_is_lit(s, n, "directory") || eng_is_lit(s, n, "folder"))
    return 1;
  return -1;
}

// The members of a page element that the reader uses, found in one pass;
// the first member of a name counts.
struct members {
  yyjson_val *name, *kind, *size, *mtime;
};

// Where the member of key s (n bytes) goes, or null for a member not used.
static yyjson_val **member_at(members *m, const char *s, size_t n) {
  return eng_is_lit(s, n, "name")         ? &m->name
         : eng_is_lit(s, n, "kind")       ? &m->kind
         : eng_is_lit(s, n, "size")       ? &m->size
         : eng_is_lit(s, n, "mtime_unix") ? &m->mtime
                                          : nullptr;
}

static void members_of(yyjson_val *e, members *m) {
  *m = members{nullptr, nullptr, nullptr, nullptr};
  yyjson_obj_iter it = yyjson_obj_iter_with(e);
  for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
    yyjson_val **at = member_at(m, unsafe_yyjson_get_str(k), unsafe_yyjson_get_len(k));
    if (at && !*at) *at = yyjson_obj_iter_get_val(k);
  }
}

// A usable element of a page, read before the name table is asked about it.
struct entry_in {
  const char *name;  // in the page document, n bytes and a terminator
  size_t n;
  uint32_t tag;  // the name's hash tag in the name table
  int dir;
  long long size;
  long long mtime_ms;
};

// Whether the name is acceptable (orlac_name_ok), with its tag in *tag: the
// rule and the tag come from one pass.
static bool name_ok_tag(const char *s, size_t n, uint32_t *tag) {
  return n <= ORLAC_NAME_MAX && text_name_ok_tag(s, n, tag);
}

// Reads element e into *c: true when it is usable, false when it is to be
// rejected. A name with a NUL byte inside fails the name rule.
static bool entry_of(yyjson_val *e, entry_in *c) {
  if (!yyjson_is_obj(e)) return false;
  members m;
  members_of(e, &m);
  int dir = kind_of(m.kind);
  if (dir < 0 || !yyjson_is_str(m.name)) return false;
  c->name = yyjson_get_str(m.name);
  c->n = yyjson_get_len(m.name);
  if (!name_ok_tag(c->name, c->n, &c->tag)) return false;
  c->dir = dir;
  c->size = dir ? -1 : int_in(m.size, 0, LLONG_MAX);
  long long secs = int_in(m.mtime, 0, 253402300799LL);
  c->mtime_ms = secs < 0 ? -1 : secs * 1000;
  return true;
}

// Lists a usable element unless its name was seen before: 0, or -1 when
// memory ran out.
static int take_entry(orlac_listing *L, name_table *names, legacy_keys *keys, const entry_in &c) {
  size_t at;
  int held = eng_name_slot(names, L, c.name, c.tag, &at);
  if (held < 0) return -1;
  if (held) {
    L->rejected++;
    return 0;
  }
  // The names of a JSON listing are kept in its pool (none of its names is
  // a block of its own).
  char *copy = orlac_pool_copy(&L->names, c.name, c.n);
  if (!copy || eng_push(L, copy, c.n, c.dir, c.size, c.mtime_ms) != 0) return -1;
  name_table_put(names, at, c.tag, L->count - 1);
  L->items[L->count - 1].legacy_id = legacy_of(keys, c.name, c.n, c.dir);
  return 0;
}

// Takes a page's elements in order. The usable elements are read a window
// ahead of the one being taken, and the name table slot of each is fetched
// as it is read, so that the lookups wait on memory together while the
// reading goes on. 0, or -1 when memory ran out.
static int take_items(orlac_listing *L, name_table *names, legacy_keys *keys, yyjson_val *items) {
  const size_t ahead = 24, ring = 32;
  entry_in w[ring];
  size_t read = 0, taken = 0;
  yyjson_arr_iter it = yyjson_arr_iter_with(items);
  for (bool more = true;;) {
    while (more && read - taken < ahead) {
      yyjson_val *e = yyjson_arr_iter_next(&it);
      if (!e) {
        more = false;
      } else if (entry_of(e, &w[read % ring])) {
        name_table_prefetch(names, w[read % ring].tag);
        read++;
      } else {
        L->rejected++;
      }
    }
    if (taken == read) return 0;
    if (take_entry(L, names, keys, w[taken++ % ring]) != 0) return -1;
  }
}

// The page's next cursor: 0 with *next (null when the listing ends), or -1
// when it is over-long or cannot be copied (-2).
static int cursor_of(yyjson_val *nv, char **next) {
  char num[32];
  const char *s = nullptr;
  size_t n = 0;
  if (yyjson_is_str(nv) && yyjson_get_len(nv) > 0) {
    s = yyjson_get_str(nv);
    n = yyjson_get_len(nv);
  } else if (yyjson_is_uint(nv) || yyjson_is_sint(nv)) {
    int k = yyjson_is_uint(nv)
                ? snprintf(num, sizeof num, "%llu",
                           static_cast<unsigned long long>(yyjson_get_uint(nv)))
                : snprintf(num, sizeof num, "%lld", static_cast<long long>(yyjson_get_sint(nv)));
    s = num;
    n = static_cast<size_t>(k);
  }
  *next = nullptr;
  if (!s) return 0;
  if (n > k_max_cursor) return -1;
  *next = static_cast<char *>(malloc(n + 1));
  if (!*next) return -2;
  memcpy(*next, s, n);
  (*next)[n] = 0;
  return 0;
}

// Reads one JSON page into the listing and hands back its next cursor.
static int json_into(orlac_listing *L, name_table *names, legacy_keys *keys, orlac_resp *r,
                     const char *shown_url, char **next, char *msg, size_t mn) {
  *next = nullptr;
  if (r->len > k_json_page_max)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: a JSON page is larger than 8 MiB",
                    shown_url);
  bool short_of_memory;
  yyjson_doc *doc = eng_read_body_json(r, &short_of_memory);
  auto free_doc = orlac_on_exit([&] { yyjson_doc_free(doc); });
  if (short_of_memory) return eng_out_of_memory(msg, mn);
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *items = yyjson_is_obj(root) ? yyjson_obj_get(root, "items") : nullptr;
  if (!yyjson_is_arr(items))
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the JSON listing has no \"items\" array",
                    shown_url);
  if (yyjson_arr_size(items) > k_max_entries - L->count)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: more than 1000000 entries", shown_url);
  if (eng_reserve(L, yyjson_arr_size(items)) != 0 ||
      name_table_reserve(names, yyjson_arr_size(items)) != 0 ||
      take_items(L, names, keys, items) != 0)
    return eng_out_of_memory(msg, mn);
  int c = cursor_of(yyjson_obj_get(root, "next"), next);
  if (c == -1)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: the \"next\" cursor is longer than 1024 bytes", shown_url);
  return c == 0 ? 0 : eng_out_of_memory(msg, mn);
}

// The working values of one folder listing.
struct pager {
  const orlac_tx *tx;
  orlac_tx later;  // the context of the pages after the first
  orlac_listing *L;
  const char *dir;   // the folder URL
  const char *want;  // "/", the folder, rel
  const orlac_list_opts *opts;
  name_table names;  // the names listed so far
  legacy_keys keys;  // the legacy key start of the folder's entries
  char *cursor;
  char *pdir;  // directory of the first page's final URL
  orlac_buf url;
  char shown_url[512];
};

static int page_url(pager *g) {
  g->url.n = 0;
  if (orlac_buf_adds(&g->url, g->cursor ? g->pdir : g->dir) != 0 ||
      orlac_buf_addf(&g->url, "?format=json&limit=%d", k_page_limit) != 0)
    return -1;
  if (g->cursor && (orlac_buf_adds(&g->url, "&cursor=") != 0 ||
                    orlac_buf_add_pct(&g->url, g->cursor, strlen(g->cursor)) != 0))
    return -1;
  orlac_redact(g->url.p, g->shown_url, sizeof g->shown_url);
  return 0;
}

// Takes what the first response says about the listing. Later pages send the
// key only when the first page's final hop carried it, so a first page moved
// to another origin does not lead the key there.
static int first_page(pager *g, const orlac_resp *r, char *msg, size_t mn) {
  orlac_listing *L = g->L;
  L->redirects = r->redirects;
  L->key_sent = r->key_sent;
  eng_note_final(L->final_url, sizeof L->final_url, r->final_url, g->tx);
  g->pdir = dir_of(r->final_url);
  if (!g->pdir && dir_len(r->final_url)) return eng_out_of_memory(msg, mn);
  if (!g->pdir)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: the final URL is unusable", g->shown_url);
  char *d = orlac_strdup(g->pdir);
  if (!d) return eng_out_of_memory(msg, mn);
  // A final folder URL that holds the key never reaches the entries' URLs:
  // they stay built from the requested folder's URL.
  orlac_scrub(d, eng_tx_key(g->tx));
  if (strcmp(d, g->pdir) != 0) {
    free(d);
    d = nullptr;
  }
  if (d) {
    free(L->dir_url);
    L->dir_url = d;
  }
  g->later = *g->tx;
  if (g->tx->http && !r->key_sent) g->later.key = nullptr;
  return 0;
}

// Fetches and reads one page; 1 when the listing is complete, 0 when a next
// page follows, else an ORRCH_* code.
static int one_page(pager *g, char *msg, size_t mn) {
  bool first = !g->cursor;
  if (page_url(g) != 0) return eng_out_of_memory(msg, mn);
  orlac_resp r;
  memset(&r, 0, sizeof r);
  auto free_r = orlac_on_exit([&] { orlac_resp_free(&r); });
  int rc = eng_get_as(first ? g->tx : &g->later, eng_tx_key(g->tx), g->url.p, k_list_accept,
                      first ? k_first_page_max : k_json_page_max, &r, msg, mn);
  if (rc != 0) return rc;
  g->L->pages++;
  if (first && (rc = first_page(g, &r, msg, mn)) != 0) return rc;
  bool json = is_json_body(&r);
  if (first && eng_is_json_array(r.body, r.len) &&
      (rc = autoindex_into(g->L, r.body, r.len, g->pdir, &g->keys, msg, mn)) != 1)
    return rc ? rc : 1;
  if (first && !json) {
    g->L->source = k_html;
    rc = html_into(g->L, r.body, r.len, g->pdir, g->opts, g->want, &g->keys, msg, mn);
    if (rc == 0) rc = orlac_exact_sizes(&g->later, g->L, g->opts, msg, mn);
    return rc ? rc : 1;
  }
  if (!json)
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "GET %s: a JSON listing continued as HTML",
                    g->shown_url);
  g->L->source = k_json;
  char *next;
  if ((rc = json_into(g->L, &g->names, &g->keys, &r, g->shown_url, &next, msg, mn)) != 0) return rc;
  if (!next) return 1;
  if (g->cursor && !strcmp(next, g->cursor)) {
    free(next);
    return eng_errf(msg, mn, ORRCH_E_PROTOCOL,
                    "GET %s: the server repeated the same \"next\" cursor", g->shown_url);
  }
  free(g->cursor);
  g->cursor = next;
  return 0;
}

static int page_loop(pager *g, char *msg, size_t mn) {
  for (;;) {
    int rc = one_page(g, msg, mn);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    if (g->L->pages >= k_max_pages)
      return eng_errf(msg, mn, ORRCH_E_PROTOCOL, "more than 10000 JSON pages in one folder");
  }
}

// The folder URL (base, "/", the encoded folder and path, "/") into dir and
// the wanted path into want; -1 when memory ran out.
static int folder_urls(const char *base, const char *folder, const char *rel, orlac_buf *dir,
                       orlac_buf *want) {
  if (orlac_buf_adds(dir, eng_or_empty(base)) != 0 || orlac_buf_adds(dir, "/") != 0 ||
      orlac_buf_add_pct(dir, folder, strlen(folder)) != 0 || orlac_add_enc_path(dir, rel) != 0 ||
      orlac_buf_adds(dir, "/") != 0)
    return -1;
  if (orlac_buf_adds(want, "/") != 0 || orlac_buf_adds(want, folder) != 0 ||
      orlac_buf_adds(want, rel) != 0)
    return -1;
  return 0;
}

static int list_folder(const orlac_tx *tx, const char *base, const char *folder, const char *rel,
                       const orlac_list_opts *o, orlac_listing *L, char *msg, size_t mn) {
  if (!folder || !orlac_name_ok(folder, strlen(folder)))
    return eng_errf(msg, mn, ORRCH_E_NOTFOUND, "the folder key is not a usable name");
  orlac_buf dir = {nullptr, 0, 0}, want = {nullptr, 0, 0};
  pager g;
  memset(&g, 0, sizeof g);
  auto free_all = orlac_on_exit([&] {
    orlac_buf_free(&dir);
    orlac_buf_free(&want);
    orlac_buf_free(&g.url);
    name_table_free(&g.names);
    orlac_buf_free(&g.keys.b);
    free(g.cursor);
    free(g.pdir);
  });
  if (folder_urls(base, folder, rel, &dir, &want) != 0) return eng_out_of_memory(msg, mn);
  if (dir.n > k_max_dir_url)
    return eng_errf(msg, mn, ORRCH_E_CONFIG, "the folder URL is longer than 8192 bytes");
  if (eng_init_listing(L, base, folder, rel, dir.p, k_html) != 0) return eng_out_of_memory(msg, mn);
  g.tx = tx;
  g.L = L;
  g.dir = dir.p;
  g.want = want.p;
  g.opts = o;
  legacy_init(&g.keys, want.p);
  return page_loop(&g, msg, mn);
}

int orlac_do_list_opts(const orlac_tx *tx, const char *base, const char *folder,
                       const char *rel_norm, const orlac_list_opts *o, orlac_listing *L, char *msg,
                       size_t mn) {
  if (!L) return eng_out_of_memory(msg, mn);
  memset(L, 0, sizeof *L);
  orlac_list_opts none;
  memset(&none, 0, sizeof none);
  int rc = list_folder(tx, base, folder, eng_or_empty(rel_norm), o ? o : &none, L, msg, mn);
  if (rc != 0) orlac_listing_free(L);
  return eng_scrubbed(rc, msg, mn, tx);
}

int orlac_do_list(const orlac_tx *tx, const char *base, const char *folder, const char *rel_norm,
                  int date_hint, orlac_listing *L, char *msg, size_t mn) {
  orlac_list_opts o;
  memset(&o, 0, sizeof o);
  o.date_hint = date_hint;
  return orlac_do_list_opts(tx, base, folder, rel_norm, &o, L, msg, mn);
}

// ---------------------------------------------------------------------------
// Direct parse of an HTML index.

// The path of a directory URL, percent-decoded, without trailing "/"; ""
// when the URL has no path. Null when memory is short.
static char *rel_of_dir(const char *dir_url) {
  const char *p = strstr(dir_url, "://");
  p = p ? strchr(p + 3, '/') : nullptr;
  if (!p) return orlac_strdup("");
  size_t pn = strlen(p);
  char *out = static_cast<char *>(malloc(pn + 1));
  if (!out) return nullptr;
  size_t n = text_pct_decode(out, p, pn);
  while (n && out[n - 1] == '/') n--;
  out[n] = 0;
  return out;
}

static int parse_run(const char *html, size_t len, const char *page_url, orlac_listing *L,
                     char *msg, size_t mn) {
  if (!html || !page_url || !orlac_url_is_http(page_url))
    return eng_errf(msg, mn, ORRCH_E_CONFIG, "html and an absolute http(s) page_url are required");
  orlac_text dir(dir_of(page_url));
  if (!dir && dir_len(page_url)) return eng_out_of_memory(msg, mn);
  if (!dir) return eng_errf(msg, mn, ORRCH_E_CONFIG, "page_url has no path");
  orlac_text rel(rel_of_dir(dir.get()));
  if (!rel || eng_init_listing(L, "", "", rel.get(), dir.get(), k_html) != 0)
    return eng_out_of_memory(msg, mn);
  L->pages = 1;
  orlac_redact(page_url, L->final_url, sizeof L->final_url);
  legacy_keys keys;
  legacy_init(&keys, rel.get());
  auto release = orlac_on_exit([&keys] { orlac_buf_free(&keys.b); });
  if (eng_is_json_array(html, len)) {
    int rc = autoindex_into(L, html, len, dir.get(), &keys, msg, mn);
    if (rc != 1) return rc;
  }
  return html_into(L, html, len, dir.get(), nullptr, nullptr, &keys, msg, mn);
}

int orlac_do_parse_html(const char *html, size_t len, const char *page_url, orlac_listing *L,
                        char *msg, size_t mn) {
  if (!L) return eng_out_of_memory(msg, mn);
  memset(L, 0, sizeof *L);
  int rc = parse_run(html, len, page_url, L, msg, mn);
  if (rc != 0) orlac_listing_free(L);
  return rc;
}
