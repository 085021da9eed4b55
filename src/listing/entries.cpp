// SPDX-License-Identifier: MIT
// The entry store: the listing record, the name table that keeps names
// unique, and the two ways a row becomes an entry (add_entry, add_href).
#include "listing/parse_internal.h"

void ordlp_free(ordlp_listing *l) {
  if (!l) return;
  orlac_pool_free(&l->names);
  free(l->entries);
  free(l->index_path);
  memset(l, 0, sizeof *l);
}

// The slot of the name table for a name of nn bytes with hash tag `tag`: the
// one holding it (*hit set), else the free one where it belongs.
static inline size_t probe(const pctx *c, const char *name, size_t nn, uint32_t tag, int *hit) {
  const ordlp_entry *entries = c->out->entries;
  auto same = [entries, name, nn](size_t i) {
    return ordlp_name_len(entries[i]) == nn && memcmp(entries[i].name, name, nn) == 0;
  };
  return name_table_find(&c->hash, tag, same, hit);
}

// The date texts and month-first times of entries 0..cap-1, made when the
// first entry that needs them is stored (most pages read every date as its
// entry is stored): null texts and no such times for the entries before.
static int make_dates(pctx *c, size_t cap) {
  c->dates = static_cast<char **>(calloc(cap, sizeof(char *)));
  c->mdy = static_cast<int64_t *>(malloc(cap * sizeof(int64_t)));
  if (!c->dates || !c->mdy) {
    free(c->dates);
    free(c->mdy);
    c->dates = nullptr;
    c->mdy = nullptr;
    return -1;
  }
  for (size_t i = 0; i < c->out->count; i++) c->mdy[i] = k_no_mdy;
  return 0;
}

// Doubles the entry array (32 entries at first), and the date arrays with it
// once they are made.
static int grow_entries(pctx *c) {
  ordlp_listing *l = c->out;
  size_t ncap = l->cap_ ? l->cap_ * 2 : 32;
  if (ncap > SIZE_MAX / sizeof(ordlp_entry)) return -1;
  void *e = realloc(l->entries, ncap * sizeof(ordlp_entry));
  if (!e) return -1;
  l->entries = static_cast<ordlp_entry *>(e);
  if (c->dates) {
    void *d = realloc(c->dates, ncap * sizeof(char *));
    if (!d) return -1;
    c->dates = static_cast<char **>(d);
    void *m = realloc(c->mdy, ncap * sizeof(int64_t));
    if (!m) return -1;
    c->mdy = static_cast<int64_t *>(m);
  }
  l->cap_ = ncap;
  return 0;
}

// Stores an entry that passed the name rules: refused when its name is
// held already. 0, or a negative ORDLP_* code.
static int store_entry(pctx *c, const held_entry &h) {
  ordlp_listing *l = c->out;
  // Sized once from the page, the table is not placed again as it fills;
  // without memory for that size it grows as the names come.
  if (!c->hash.cap && c->rows_guess && name_table_reserve(&c->hash, c->rows_guess) != 0)
    c->rows_guess = 0;
  if (name_table_room(&c->hash) != 0) return drop(nullptr, h.date, ORDLP_E_OOM);
  int hit;
  size_t slot = probe(c, h.name, h.nn, h.tag, &hit);
  if (hit) return refuse(c, nullptr, h.date);
  if (l->count >= c->lim.max_rows) return drop(nullptr, h.date, ORDLP_E_TOOMANY);
  if (l->count == l->cap_ && grow_entries(c) != 0) return drop(nullptr, h.date, ORDLP_E_OOM);
  c->date_ev |= h.ev;
  ordlp_entry *e = &l->entries[l->count];
  e->name = h.name;
  e->is_dir = h.is_dir ? 1 : 0;
  e->size = h.is_dir ? -1 : h.size;
  e->mtime_ms = h.mtime;
  e->name_n = h.nn < k_ordlp_long_name ? static_cast<uint32_t>(h.nn) : k_ordlp_long_name;
  if (!c->dates && (h.date || h.mdy != k_no_mdy) && make_dates(c, l->cap_) != 0)
    return drop(nullptr, h.date, ORDLP_E_OOM);
  if (c->dates) {
    c->dates[l->count] = h.date;
    c->mdy[l->count] = h.mdy;
  }
  name_table_put(&c->hash, slot, h.tag, l->count);
  l->count++;
  return 0;
}

// Stores the oldest entry held back.
static int store_oldest(pctx *c) {
  const held_entry &h = c->held[c->held_at];
  c->held_at = (c->held_at + 1) % k_held;
  c->held_n--;
  return store_entry(c, h);
}

// Frees the dates of the entries held back and holds none.
static void drop_held(pctx *c) {
  for (; c->held_n; c->held_n--, c->held_at = (c->held_at + 1) % k_held)
    drop(nullptr, c->held[c->held_at].date, 0);  // its name is a text of the pool
  c->held_at = 0;
}

int entries_flush(pctx *c) {
  int rc = 0;
  while (c->held_n && (rc = store_oldest(c)) == 0) {
  }
  drop_held(c);
  return rc;
}

// Whether `name` (a text, or null) may be an entry's name: its length in
// *nn and its name table tag in *tag, whose slot is fetched meanwhile.
static bool usable_name(pctx *c, const char *name, size_t *nn, uint32_t *tag) {
  *nn = name ? strlen(name) : 0;
  if (!name || *nn > c->lim.max_name || !text_name_ok_tag(name, *nn, tag)) return false;
  name_table_prefetch(&c->hash, *tag);
  return true;
}

// Stores (or holds back) an entry whose name, the nn bytes at `name` (not
// taken), passed the name rules; the name is copied into the listing's pool
// and its hash tag is `tag` (its slot was fetched). A date read already gives
// the entry's time and the page evidence `ev`. Takes the date in every case.
static int put_entry(pctx *c, const char *name, size_t nn, uint32_t tag, int is_dir, int64_t size,
                     char *date, int64_t mtime = -1, unsigned ev = 0, int64_t mdy = k_no_mdy) {
  orlac_pool *pool = &c->out->names;
  // A name decoded in the pool's room stays there.
  char *kept = name == orlac_pool_room(pool, nn + 1) ? orlac_pool_alloc(pool, nn + 1)
                                                     : orlac_pool_copy(pool, name, nn);
  if (!kept) return drop(nullptr, date, ORDLP_E_OOM);
  if (!c->defer)
    return store_entry(c, held_entry{kept, nn, tag, is_dir, size, mtime, mdy, date, ev});
  if (c->held_n == k_held) {
    int rc = store_oldest(c);
    if (rc != 0) return drop(nullptr, date, rc);
  }
  // Written in its place in the ring, not copied there.
  held_entry &h = c->held[(c->held_at + c->held_n) % k_held];
  h.name = kept;
  h.nn = nn;
  h.tag = tag;
  h.is_dir = is_dir;
  h.size = size;
  h.mtime = mtime;
  h.mdy = mdy;
  h.date = date;
  h.ev = ev;
  c->held_n++;
  return 0;
}

int add_entry(pctx *c, char *name, int is_dir, int64_t size, char *date) {
  size_t nn;
  uint32_t tag;
  if (!usable_name(c, name, &nn, &tag)) return refuse(c, name, date);
  int rc = put_entry(c, name, nn, tag, is_dir, size, date);
  free(name);
  return rc;
}

int add_entry_dated(pctx *c, char *name, int is_dir, int64_t size, const char *s, size_t n) {
  int64_t mtime, mdy;
  unsigned ev;
  if (!s || !early_date(s, n, c->zone_min, &mtime, &mdy, &ev, &c->day)) {
    char *date = nullptr;
    if (cell_text(s, n, &date) != 0) return drop(name, nullptr, ORDLP_E_OOM);
    return add_entry(c, name, is_dir, size, date);
  }
  size_t nn;
  uint32_t tag;
  if (!usable_name(c, name, &nn, &tag)) return refuse(c, name, nullptr);
  int rc = put_entry(c, name, nn, tag, is_dir, size, nullptr, mtime, ev, mdy);
  free(name);
  return rc;
}

// Resolves a decoded href against the page and takes the child name it gives.
// 1 with *name, 0 when the link was counted (skipped or rejected), or
// ORDLP_E_OOM.
static int href_name(pctx *c, const char *href, char **name, size_t *nn, int *is_dir) {
  size_t n = strlen(c->page_url) + strlen(href) + 8;
  char *abs = static_cast<char *>(malloc(n));
  if (!abs) return ORDLP_E_OOM;
  int kind = CHILD_NOT;
  if (ordlp_resolve(c->page_url, href, abs, n) == 0)
    kind = child_name_n(c->page_url, abs, name, nn, is_dir);
  free(abs);
  switch (kind) {
    case CHILD_YES: return 1;
    case CHILD_OOM: return ORDLP_E_OOM;
    case CHILD_REFUSED: c->out->rejected++; return 0;
    default: c->out->skipped++; return 0;
  }
}

int cell_text(const char *s, size_t n, char **out) {
  *out = nullptr;
  if (!s || memchr(s, 0, n)) return 0;
  if (memchr(s, '&', n)) {
    *out = ordlp_html_decode(s, n, nullptr);
  } else if (n < SIZE_MAX && (*out = static_cast<char *>(malloc(n + 1)))) {
    memcpy(*out, s, n);
    (*out)[n] = 0;
  }
  return *out ? 0 : -1;
}

// A decoded link name: in `local` when it fits, else in a block of its own
// (`heap`, freed by name_free).
struct name_buf {
  char local[256];
  char *heap;
};

static inline void name_free(name_buf *b) {
  free(b->heap);
  b->heap = nullptr;
}

// How plain_decode takes a byte of a link: as it is, as the end of the plain
// reading (one of "/:?#&"), as the start of a percent-escape, or as a byte
// the name rules refuse (a control byte or DEL).
enum : unsigned char { L_AS_IS = 0, L_NOT_PLAIN = 1, L_PCT = 2, L_BAD = 3 };

struct link_class_table {
  unsigned char v[256];
};

static constexpr link_class_table link_classes() {
  link_class_table t{};
  for (int b = 0; b < 256; b++) {
    unsigned char k = L_AS_IS;
    if (b < 0x20 || b == 0x7F) k = L_BAD;
    if (b == '/' || b == ':' || b == '?' || b == '#' || b == '&') k = L_NOT_PLAIN;
    if (b == '%') k = L_PCT;
    t.v[b] = k;
  }
  return t;
}
static constexpr link_class_table k_link = link_classes();

// A decoded name as it is written, with what the name rules need to know of it.
struct plain_out {
  char *name;
  size_t n;
  bool bad;   // a control byte, "/" or DEL
  bool high;  // a byte above 0x7F: the UTF-8 check is still due
};

// The value of each byte as a hexadecimal digit (ASCII case ignored), or -1:
// text_hex_value as a table, for the escapes of a link.
struct hex_table {
  signed char v[256];
};

static constexpr hex_table hex_values() {
  hex_table t{};
  for (int b = 0; b < 256; b++)
    t.v[b] = static_cast<signed char>(text_hex_value(static_cast<unsigned char>(b)));
  return t;
}
static constexpr hex_table k_hex = hex_values();

// Percent-decodes the link raw/n into `room` (n + 1 bytes), or else into nb,
// checking each byte as it is written, in one pass. 0, 1 when the link is
// not one plain segment (a byte among "/:?#&"), or -1 when memory ran out.
static int plain_decode(const char *raw, size_t n, char *room, name_buf *nb, plain_out *o) {
  char *d = room ? room : nb->local;
  if (!room && n >= sizeof nb->local && !(d = nb->heap = static_cast<char *>(malloc(n + 1))))
    return -1;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(raw), *e = s + n;
  unsigned char *w = reinterpret_cast<unsigned char *>(d);
  unsigned char high = 0;
  bool bad = false;
  while (s < e) {
    // Every byte is written as it is first: nearly every byte stays so.
    unsigned char b = *s;
    unsigned char cls = k_link.v[b];
    *w = b;
    high |= b;
    if (cls == L_AS_IS) {
      s++;
      w++;
      continue;
    }
    if (cls == L_NOT_PLAIN) {
      name_free(nb);
      return 1;
    }
    s++;
    if (cls == L_PCT && e - s >= 2 && (k_hex.v[s[0]] | k_hex.v[s[1]]) >= 0) {
      b = static_cast<unsigned char>(k_hex.v[s[0]] * 16 + k_hex.v[s[1]]);
      s += 2;
      *w = b;
      high |= b;
      bad |= k_link.v[b] == L_BAD || b == '/';  // a control byte, DEL or "/"
    } else if (cls != L_PCT) {
      bad = true;
    }
    w++;
  }
  *w = 0;
  size_t k = static_cast<size_t>(w - reinterpret_cast<unsigned char *>(d));
  *o = plain_out{d, k, bad, high >= 0x80};
  return 0;
}

// A link that is one path segment, optionally ending in "/", without
// references, scheme, query, fragment or dot segment: against a page whose
// path has no dot segments it resolves to a direct child of the page's folder
// named by the decoded segment. 1 with the name (*name, *nn) in the room of
// the listing's pool of names, which put_entry then keeps, or in nb; 0 when
// the name was refused (counted), 2 when the link is not of that form, or
// ORDLP_E_OOM.
static int plain_name(pctx *c, const char *raw, size_t rn, name_buf *nb, const char **name,
                      size_t *nn, int *is_dir) {
  *is_dir = rn && raw[rn - 1] == '/';
  size_t n = rn - static_cast<size_t>(*is_dir);
  if (n == 0 || text_is_dot_name(raw, n)) return 2;
  plain_out o;
  int r = plain_decode(raw, n, orlac_pool_room(&c->out->names, n + 1), nb, &o);
  if (r != 0) return r < 0 ? ORDLP_E_OOM : 2;
  if (o.bad || text_is_dot_name(o.name, o.n) || (o.high && !ordlp_utf8_valid(o.name, o.n))) {
    name_free(nb);
    return refuse(c, nullptr, nullptr);
  }
  *name = o.name;
  *nn = o.n;
  return 1;
}

// 1 when the path of the URL u has no "." or ".." segment.
static int plain_base(const char *u) {
  uparts p;
  uparse(u, &p);
  const char *s = p.path.s, *e = s + p.path.n;
  while (s < e) {
    const char *q = static_cast<const char *>(memchr(s, '/', static_cast<size_t>(e - s)));
    size_t n = static_cast<size_t>((q ? q : e) - s);
    if ((n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return 0;
    s = q ? q + 1 : e;
  }
  return 1;
}

// A byte count with its unit written after it ("17B", "17 B"): the digits,
// or n itself when the text does not end so.
static size_t bytes_unit(const char *s, size_t n) {
  trim(&s, &n);
  if (n < 2 || (s[n - 1] != 'B' && s[n - 1] != 'b')) return n;
  size_t k = n - 1;
  if (s[k - 1] == ' ') k--;
  return k && is_digit(static_cast<unsigned char>(s[k - 1])) ? k : n;
}

// Whether the text's last byte other than a blank is a "B" or "b".
static inline bool unit_last(const char *s, size_t n) {
  while (n && s[n - 1] == ' ') n--;
  return n && (s[n - 1] == 'B' || s[n - 1] == 'b');
}

// A count of at most 18 digits and nothing else (what nearly every size
// column holds): its value, which cannot overflow, else -1.
static inline int64_t short_count(const char *s, size_t n) {
  if (n == 0 || n > 18) return -1;
  int64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    if (d > 9) return -1;
    v = v * 10 + d;
  }
  return v;
}

// size_of for a text that short_count did not read.
static int written_size(const char *s, size_t n, int64_t *size) {
  *size = -1;
  if (as_written(s, n)) {
    *size = ordlp_parse_size(s, n);
    if (*size < 0 && unit_last(s, n)) *size = ordlp_parse_size(s, bytes_unit(s, n));
    return 0;
  }
  if (!memchr(s, '&', n)) return 0;  // a NUL byte: unreadable
  char *t;
  if (cell_text(s, n, &t) != 0) return -1;
  if (t) *size = ordlp_parse_size(t, strlen(t));
  if (t && *size < 0) *size = ordlp_parse_size(t, bytes_unit(t, strlen(t)));
  free(t);
  return 0;
}

int size_of(const char *s, size_t n, int64_t *size) {
  *size = -1;
  if (!s) return 0;
  if ((*size = short_count(s, n)) >= 0) return 0;
  return written_size(s, n, size);
}

int add_href(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
             const char *date_txt, size_t dn) {
  return add_href_dir(c, raw, rn, size_txt, sn, date_txt, dn, -1);
}

// The child name a link gives (in nb): 1 with *name/*nn and *is_dir, 0 when
// the link was counted (skipped or rejected), or ORDLP_E_OOM.
static int link_name(pctx *c, const char *raw, size_t rn, name_buf *nb, const char **name,
                     size_t *nn, int *is_dir) {
  int r = 2;
  // A NUL byte would silently cut the link short: such a link is malformed
  // (the plain reading refuses it as a control byte of the name).
  if (c->plain && raw) {
    // An absolute link that starts with the page's own path, as written,
    // names a child by its rest.
    size_t pn = c->path_n, skip = 0;
    if (pn && rn > pn && raw[0] == '/' && memcmp(raw, c->path, pn) == 0) skip = pn;
    r = plain_name(c, raw + skip, rn - skip, nb, name, nn, is_dir);
  }
  if (r != 2) return r;
  if (raw && memchr(raw, 0, rn)) return refuse(c, nullptr, nullptr);
  int bad = 0;
  char *href = ordlp_html_decode(raw ? raw : "", rn, &bad);
  if (!href) return ORDLP_E_OOM;
  r = bad ? 0 : href_name(c, href, &nb->heap, nn, is_dir);
  free(href);
  if (bad) return refuse(c, nullptr, nullptr);
  *name = nb->heap;
  return r;
}

// The entry of a child name with the raw texts of its size and date columns.
static int row_entry(pctx *c, const char *name, size_t nn, int is_dir, const char *size_txt,
                     size_t sn, const char *date_txt, size_t dn) {
  if (nn > c->lim.max_name) return refuse(c, nullptr, nullptr);
  uint32_t tag = text_name_tag(name, nn);
  name_table_prefetch(&c->hash, tag);  // the name's slot arrives while the size and date are read
  // Nearly every size column holds only digits.
  int64_t size = size_txt ? short_count(size_txt, sn) : -1;
  char *date = nullptr;
  if (size < 0 && size_txt && written_size(size_txt, sn, &size) != 0) return ORDLP_E_OOM;
  // A date that needs no decoding is read from the page where it stands
  // (while the name's slot is on its way).
  int64_t mtime, mdy;
  unsigned ev;
  if (c->eager && date_txt && early_date(date_txt, dn, c->zone_min, &mtime, &mdy, &ev, &c->day))
    return put_entry(c, name, nn, tag, is_dir, size, nullptr, mtime, ev, mdy);
  if (cell_text(date_txt, dn, &date) != 0) return ORDLP_E_OOM;
  return put_entry(c, name, nn, tag, is_dir, size, date);
}

int add_href_dir(pctx *c, const char *raw, size_t rn, const char *size_txt, size_t sn,
                 const char *date_txt, size_t dn, int dir) {
  if (rn > c->lim.max_href) return refuse(c, nullptr, nullptr);
  name_buf nb;
  nb.heap = nullptr;
  const char *name = nullptr;
  size_t nn = 0;
  int is_dir = 0;
  int r = link_name(c, raw, rn, &nb, &name, &nn, &is_dir);
  if (r > 0) r = row_entry(c, name, nn, dir >= 0 ? dir : is_dir, size_txt, sn, date_txt, dn);
  name_free(&nb);
  return r;
}

void pctx_init(pctx *c, const ordlp_limits &lim, const char *page_url, ordlp_listing *out) {
  memset(c, 0, sizeof *c);
  c->lim = lim;
  c->page_url = page_url;
  c->out = out;
  c->plain = plain_base(page_url);
  uparts u;
  uparse(page_url, &u);
  // The page's folder path, when it ends in "/": an absolute link starting so
  // names a child by its rest.
  if (u.path.n && u.path.s[u.path.n - 1] == '/') {
    c->path = u.path.s;
    c->path_n = u.path.n;
  }
  c->eager = 1;
  c->zone_min = lim.zone_set ? lim.zone_offset_min : 0;
}

void pctx_free(pctx *c) {
  drop_held(c);
  if (c->dates)
    for (size_t i = 0; i < c->out->count; i++) free(c->dates[i]);
  free(c->dates);
  free(c->mdy);
  name_table_free(&c->hash);
  c->dates = nullptr;
  c->mdy = nullptr;
  c->date_ev = 0;
}
