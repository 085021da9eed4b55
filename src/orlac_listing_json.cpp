// SPDX-License-Identifier: MIT
// The listing record's JSON: entry objects written straight into the output
// block, and the listing's description.
#include <stdio.h>
#include <string.h>

#include "listing_parse.h"
#include "orlac_engine_common.h"
#include "text/text_rules.h"

// ---------------------------------------------------------------------------
// Listing JSON.

// A writer that remembers its first failure, so a chain of appends is checked
// once. Fixed fragments and numbers are staged in `area` and appended to the
// output together.
struct json_writer {
  orlac_buf *b;
  int bad;
  size_t an;
  char area[192];
};

static void flush(json_writer *w) {
  if (w->an && !w->bad && orlac_buf_add(w->b, w->area, w->an) != 0) w->bad = 1;
  w->an = 0;
}

// Stages a fragment of at most 64 bytes.
static void stage(json_writer *w, const char *s, size_t n) {
  if (w->an + n > sizeof w->area) flush(w);
  memcpy(w->area + w->an, s, n);
  w->an += n;
}
// Stages a string literal.
template <size_t N>
static inline void stage_lit(json_writer *w, const char (&lit)[N]) {
  stage(w, lit, N - 1);
}

// Writes a host or server text as a JSON string after the staged fragments.
static void put_str(json_writer *w, const char *s) {
  flush(w);
  if (!w->bad && orlac_buf_json_str(w->b, s) != 0) w->bad = 1;
}

static void writer_init(json_writer *w, orlac_buf *b) {
  w->b = b;
  w->bad = 0;
  w->an = 0;
}

// Flushes what is staged; 0 or -1.
static int writer_done(json_writer *w) {
  flush(w);
  return w->bad ? -1 : 0;
}

// ---- Entry objects, written straight into the output block.

// The two decimal digits of every value below 100, as 16-bit values with
// the first digit lowest.
struct digit_pairs {
  uint16_t v[100];
  constexpr digit_pairs() : v() {
    for (int i = 0; i < 100; i++)
      v[i] = static_cast<uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
};
static constexpr digit_pairs k_pairs;

// The eight decimal digits of v (below 10^8), leading zeros kept, as the
// bytes of a word, the first digit lowest. The four pairs are found side by
// side, so that the text is ready a few steps after v.
static inline uint64_t text8(uint32_t v) {
  uint32_t hi = v / 10000, lo = v % 10000;
  return k_pairs.v[hi / 100] | static_cast<uint64_t>(k_pairs.v[hi % 100]) << 16 |
         static_cast<uint64_t>(k_pairs.v[lo / 100]) << 32 |
         static_cast<uint64_t>(k_pairs.v[lo % 100]) << 48;
}

// The decimal text of a number below 10^16 as at most two words: `lead`
// holds its first n digits (1 to 8), `low` its last eight when it has more.
struct dec_words {
  uint64_t lead, low;
  unsigned n;
  bool two;
};

// The digit count of v (below 10^8). Found by comparisons, which the
// processor predicts, rather than from the digits: where the text that
// follows goes does not wait for them.
static inline unsigned len8(uint32_t v) {
  return v < 10000 ? (v < 100 ? 1 + (v >= 10) : 3 + (v >= 1000))
                   : (v < 1000000 ? 5 + (v >= 100000) : 7 + (v >= 10000000));
}

// The text of v (below 10^8) without leading zeros as a word, its length in
// *n. Below 100 (the head of most ten-digit numbers) without a branch on
// the length.
static inline uint64_t lead_of(uint32_t v, unsigned *n) {
  if (v < 100) {
    *n = 1 + (v >= 10);
    return k_pairs.v[v] >> (8 * (2 - *n));
  }
  *n = len8(v);
  return text8(v) >> (8 * (8 - *n));
}

static inline __attribute__((always_inline)) dec_words dec_of(uint64_t u) {
  const uint32_t e8 = 100000000;
  dec_words w;
  w.two = u >= e8;
  w.lead = lead_of(static_cast<uint32_t>(w.two ? u / e8 : u), &w.n);
  w.low = w.two ? text8(static_cast<uint32_t>(u % e8)) : 0;
  return w;
}

// Writes the text of w at o and returns its end. Whole words are stored:
// up to 8 bytes past the end are overwritten, inside the room an entry is
// given (entry_bound) and before the text that follows.
static inline char *put_dec(char *o, const dec_words &w) {
  text_put_word(o, w.lead);
  o += w.n;
  if (!w.two) return o;
  text_put_word(o, w.low);
  return o + 8;
}

// Writes the 3 digits of v (below 1000), leading zeros kept.
static char *put3(char *o, uint32_t v) {
  uint32_t h = v * 41 >> 12, r = v - h * 100, t = r * 103 >> 10;
  o[0] = static_cast<char>('0' + h);
  o[1] = static_cast<char>('0' + t);
  o[2] = static_cast<char>('0' + r - t * 10);
  return o + 3;
}

// Writes a decimal number as "%lld" does (see put_dec for the bytes past
// its end); returns the end.
static inline __attribute__((always_inline)) char *put_num(char *o, long long v) {
  const uint32_t e8 = 100000000;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  *o = '-';
  o += v < 0;
  if (u < 10000000000000000ULL) return put_dec(o, dec_of(u));
  o = put_dec(o, dec_of(u / e8));
  text_put_word(o, text8(static_cast<uint32_t>(u % e8)));
  return o + 8;
}

// Copies a string literal and returns the end.
template <size_t N>
static inline char *put_lit(char *o, const char (&lit)[N]) {
  return text_put_short(o, lit, N - 1);
}

// What every entry of one listing shares, worked out once: the escaped start
// of the server paths and the escaped directory URL (in one owned block), the
// identifier's hash state after the folder and the common start of every
// relative path, and a block for an entry that does not fit the output.
static const size_t k_batch = 16;

// What the writing of entries first .. first + got - 1 needs, found for them
// together: the identifiers' hash chains run side by side. A zeroed record
// holds none.
struct facts_batch {
  size_t first, got;
  uint64_t ids[k_batch];
  size_t nn[k_batch], en[k_batch];
  bool plain[k_batch];
};

struct entries {
  bool api;
  char *mem;
  const char *path;  // "/", the folder when not empty, rel, "/" ("/" for "api"), escaped
  size_t path_n;
  const char *dir;  // dir_url, escaped
  size_t dir_n;
  uint64_t id;
  char *spill;
  size_t spill_cap;
  facts_batch batch;  // of the serial writers
};

// An entry's name length, escaped length and identifier, and whether the
// name holds only unreserved bytes (it is then its own JSON text and its own
// percent-encoding).
struct entry_facts {
  size_t nn, en;
  uint64_t id;
  bool plain;
};

static void entries_free(entries *c) {
  free(c->mem);
  free(c->spill);
}

static int entries_init(entries *c, const orlac_listing *L) {
  memset(c, 0, sizeof *c);
  c->api = eng_is_api(L);
  const char *folder = c->api ? "" : eng_or_empty(L->folder);
  const char *rel = c->api ? "" : eng_or_empty(L->rel);
  const char *dir = eng_or_empty(L->dir_url);
  size_t fn = strlen(folder), rn = strlen(rel), dn = strlen(dir);
  size_t fe = orlac_json_esc_len(folder, fn), re = orlac_json_esc_len(rel, rn);
  c->dir_n = orlac_json_esc_len(dir, dn);
  c->path_n = (fn ? 1 + fe : 0) + re + 1;
  c->mem = static_cast<char *>(malloc(c->path_n + c->dir_n + 1));
  if (!c->mem) return -1;
  char *o = c->mem;
  if (fn) *o++ = '/', o = orlac_json_esc(o, folder, fn);
  o = orlac_json_esc(o, rel, rn);
  *o++ = '/';
  c->path = c->mem;
  c->dir = o;
  orlac_json_esc(o, dir, dn);
  // The relative path is rel, "/" and the name without its first byte.
  c->id = orlac_id_start(folder, fn);
  if (rn) c->id = orlac_id_feed(orlac_id_feed(c->id, rel + 1, rn - 1), "/", 1);
  return 0;
}

// The length of the JSON text of the name s (nn bytes); same when s is known
// to be its own JSON text. No byte that JSON escapes is unreserved: a name
// that is its own percent-encoding is its own JSON text, and most names that
// are not still are.
static inline size_t name_esc_len(const char *s, size_t nn, bool same) {
  return same || (nn >= 8 && text_json_plain8(s, nn)) ? nn : orlac_json_esc_len(s, nn);
}

// Finds the facts of the entries from i on, `most` (1 .. k_batch) of them or
// up to the first name too long to be written; -1 when that is entry i's.
static __attribute__((noinline)) int batch_from(const entries *c, facts_batch *b,
                                                const orlac_listing *L, size_t i, size_t most) {
  size_t k = 0;
  const char *names[k_batch];
  for (; k < most; k++) {
    names[k] = L->items[i + k].name;
    b->nn[k] = orlac_item_name_len(L->items[i + k]);
    if (b->nn[k] > SIZE_MAX / 16) break;
    b->ids[k] = c->id;
  }
  if (!k) return -1;
  size_t j = 0;
  if (!c->api)
    for (; j + 4 <= k; j += 4) {
      unsigned cls = orlac_id_feed4(b->ids + j, names + j, b->nn + j);
      for (size_t q = 0; q < 4; q++) {
        b->plain[j + q] = cls >> q & 1;
        b->en[j + q] = name_esc_len(names[j + q], b->nn[j + q], cls >> (4 + q) & 1);
      }
    }
  for (size_t q = j; q < k; q++) {
    b->ids[q] =
        c->api ? orlac_id_start(names[q], b->nn[q]) : orlac_id_feed(c->id, names[q], b->nn[q]);
    b->plain[q] = text_pct_encoded_len(names[q], b->nn[q]) == b->nn[q];
    b->en[q] = name_esc_len(names[q], b->nn[q], b->plain[q]);
  }
  b->first = i;
  b->got = k;
  return 0;
}

// The facts of entry i (< j, the end of the entries being walked), from b
// or a new batch of b; -1 when its name is too long to be written. A batch
// pays off only for a walk forward: an entry that does not follow b's gets a
// batch of its own alone.
static inline int facts_of(const entries *c, facts_batch *b, const orlac_listing *L, size_t i,
                           size_t j, entry_facts *f) {
  if (i < b->first || i - b->first >= b->got) {
    size_t most = i == b->first + b->got ? k_batch : 1;
    if (batch_from(c, b, L, i, j - i < most ? j - i : most) != 0) return -1;
  }
  size_t k = i - b->first;
  *f = entry_facts{b->nn[k], b->en[k], b->ids[k], b->plain[k]};
  return 0;
}

// Room an entry's text can take at most: under 200 bytes of fixed fragments,
// numbers and the leading ",", the shared texts, the escaped name twice and
// the encoded name, and the bytes the word stores reach past its end.
static size_t entry_bound(const entries *c, size_t nn, size_t en) {
  return 256 + c->path_n + c->dir_n + 2 * en + 3 * nn;
}

// Writes the JSON object of `it` (its facts f) at o.
static inline __attribute__((always_inline)) char *entry_to(char *o, const entries *c,
                                                            const orlac_item &it,
                                                            const entry_facts &f) {
  size_t nn = f.nn, en = f.en;
  o = put_lit(o, "{\"name\":\"");
  char *name = o;
  o = en == nn ? text_put_short(o, it.name, nn) : orlac_json_esc(o, it.name, nn);
  o = put_lit(o, "\",\"path\":\"");
  o = text_put_short(o, c->path, c->path_n);
  // Read back from the output only when escaping changed it: a load over
  // bytes just stored in other pieces waits for them.
  o = text_put_short(o, en == nn ? it.name : name, en);
  if (it.is_dir)
    o = put_lit(o, "\",\"folder\":true,\"kind\":\"dir\",\"size\":");
  else
    o = put_lit(o, "\",\"folder\":false,\"kind\":\"file\",\"size\":");
  o = put_num(o, it.size);
  o = put_lit(o, ",\"mtime_ms\":");
  long long ms = it.mtime_ms;
  if (ms >= 1000) {
    // The milliseconds are the whole seconds and three digits; the text of
    // the seconds is made once and stored twice.
    dec_words secs = dec_of(static_cast<uint64_t>(ms / 1000));  // below 10^16
    o = put_dec(o, secs);
    o = put3(o, static_cast<uint32_t>(ms % 1000));
    o = put_lit(o, ",\"mtime_unix\":");
    o = put_dec(o, secs);
  } else {
    o = put_num(o, ms);
    o = put_lit(o, ",\"mtime_unix\":");
    o = ms < 0 ? put_lit(o, "-1") : put_lit(o, "0");
  }
  o = put_lit(o, ",\"url\":\"");
  o = text_put_short(o, c->dir, c->dir_n);
  o = f.plain ? text_put_short(o, it.name, nn) : text_pct_encode_wide(o, it.name, nn);
  if (it.is_dir) *o++ = '/';
  o = put_lit(o, "\",\"id\":\"");
  orlac_id_hex(f.id, o);
  o += 16;
  if (it.legacy_id < 0) return put_lit(o, "\",\"legacy_id\":null}");
  o = put_lit(o, "\",\"legacy_id\":");
  o = put_num(o, it.legacy_id);
  *o++ = '}';
  return o;
}

// Writes entry `it` (after a "," when `comma`) into the spill block and its
// length into *n; -1 when that block cannot grow.
static int spill_entry(entries *c, const orlac_item &it, bool comma, const entry_facts &f,
                       size_t *n) {
  size_t bound = entry_bound(c, f.nn, f.en);
  if (c->spill_cap < bound) {
    char *p = static_cast<char *>(realloc(c->spill, bound));
    if (!p) return -1;
    c->spill = p;
    c->spill_cap = bound;
  }
  char *o = c->spill;
  if (comma) *o++ = ',';
  o = entry_to(o, c, it, f);
  *n = static_cast<size_t>(o - c->spill);
  return 0;
}

// Appends entry i, after a "," when `comma`. Written in place when the
// block has room for the most it can take, else in the spill block and then
// appended, so the buffer grows by its own rule for the exact length.
static int entry_put(orlac_buf *b, entries *c, const orlac_listing *L, size_t i, bool comma) {
  const orlac_item &it = L->items[i];
  entry_facts f;
  if (facts_of(c, &c->batch, L, i, L->count, &f) != 0) return -1;
  size_t bound = entry_bound(c, f.nn, f.en);
  if (bound < b->cap - b->n) {
    char *o = b->p + b->n;
    if (comma) *o++ = ',';
    o = entry_to(o, c, it, f);
    *o = 0;
    b->n = static_cast<size_t>(o - b->p);
    return 0;
  }
  size_t n;
  if (spill_entry(c, it, comma, f, &n) != 0) return -1;
  return orlac_buf_add(b, c->spill, n);
}

// The length of v as put_num writes it: the digit count from the highest
// set bit, one less when v is below the power of ten that count starts at.
static size_t num_len(long long v) {
  static const unsigned long long p10[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(u | 1));
  unsigned t = (bits * 1233) >> 12;  // floor(bits * log10(2)), at most 19
  size_t n = t + (u >= p10[t]);
  return (n ? n : 1) + (v < 0);
}

// The length of the text entry_to writes for `it` (name nn bytes).
static size_t entry_size(const entries *c, const orlac_item &it, size_t nn) {
  size_t pn = text_pct_encoded_len(it.name, nn);
  size_t en = name_esc_len(it.name, nn, pn == nn);
  size_t ms_n = num_len(it.mtime_ms);
  size_t n = sizeof "{\"name\":\"\",\"path\":\"" - 1 + 2 * en + c->path_n;
  n += it.is_dir ? sizeof "\",\"folder\":true,\"kind\":\"dir\",\"size\":" - 1
                 : sizeof "\",\"folder\":false,\"kind\":\"file\",\"size\":" - 1;
  n += num_len(it.size) + sizeof ",\"mtime_ms\":,\"mtime_unix\":" - 1 + ms_n;
  n += it.mtime_ms >= 1000 ? ms_n - 3 : it.mtime_ms < 0 ? 2 : 1;
  n += sizeof ",\"url\":\"\",\"id\":\"" - 1 + c->dir_n + pn + 16;
  n += it.is_dir ? 1 : 0;
  if (it.legacy_id < 0) return n + sizeof "\",\"legacy_id\":null}" - 1;
  return n + sizeof "\",\"legacy_id\":}" - 1 + num_len(it.legacy_id);
}

// The length of entries i .. j - 1 with a "," before each but the listing's
// first; SIZE_MAX when a name is too long to be written.
static size_t range_size(const entries *c, const orlac_listing *L, size_t i, size_t j) {
  size_t n = 0;
  for (; i < j; i++) {
    const orlac_item &it = L->items[i];
    size_t nn = orlac_item_name_len(it);
    if (nn > SIZE_MAX / 16) return SIZE_MAX;
    n += (i > 0) + entry_size(c, it, nn);
  }
  return n;
}

// The length of the entries separated by ",", and `more` bytes after them;
// 0 when a name is too long to be written.
static size_t entries_size(const entries *c, const orlac_listing *L, size_t more) {
  size_t n = range_size(c, L, 0, L->count);
  return n == SIZE_MAX ? 0 : n + more;
}

// Appends the entries separated by ",". The block is first sized for them
// and the `more` bytes that will follow them, so that it is allocated once
// at the length of the whole text.
static int entries_json(orlac_buf *b, const orlac_listing *L, size_t more) {
  entries c;
  if (entries_init(&c, L) != 0) return -1;
  auto release = orlac_on_exit([&c] { entries_free(&c); });
  size_t n = entries_size(&c, L, more);
  if (n && orlac_buf_reserve_exact(b, n) != 0) return -1;
  for (size_t i = 0; i < L->count; i++)
    if (entry_put(b, &c, L, i, i > 0) != 0) return -1;
  return 0;
}

int orlac_item_append_json(orlac_buf *b, const orlac_listing *L, size_t i) {
  if (!b || !L || i >= L->count) return -1;
  entries c;
  if (entries_init(&c, L) != 0) return -1;
  int rc = entry_put(b, &c, L, i, false);
  entries_free(&c);
  return rc;
}

struct orlac_entries_ctx {
  entries c;
};

orlac_entries_ctx *orlac_entries_new(const orlac_listing *L) {
  if (!L) return nullptr;
  orlac_entries_ctx *x = static_cast<orlac_entries_ctx *>(malloc(sizeof *x));
  if (!x) return nullptr;
  if (entries_init(&x->c, L) != 0) {
    free(x);
    return nullptr;
  }
  return x;
}

void orlac_entries_free(orlac_entries_ctx *x) {
  if (!x) return;
  entries_free(&x->c);
  free(x);
}

int orlac_entries_item(orlac_buf *b, orlac_entries_ctx *x, const orlac_listing *L, size_t i) {
  if (!b || !x || !L || i >= L->count) return -1;
  return entry_put(b, &x->c, L, i, false);
}

// Writes entry i of L into the spill block (see spill_entry).
static int spill_item(entries *c, const orlac_listing *L, size_t i, size_t *n) {
  entry_facts f;
  if (facts_of(c, &c->batch, L, i, L->count, &f) != 0) return -1;
  return spill_entry(c, L->items[i], i > 0, f, n);
}

// Writes entries i .. j - 1 at o (a "," before each but the listing's first)
// while the most each can take fits before end, their facts from b; returns
// where it stopped, the entry it stopped at in *stop.
static char *range_to(char *o, char *end, const entries *c, facts_batch *b, const orlac_listing *L,
                      size_t i, size_t j, size_t *stop) {
  for (; i < j; i++) {
    entry_facts f;
    if (facts_of(c, b, L, i, j, &f) != 0) break;
    if (entry_bound(c, f.nn, f.en) >= static_cast<size_t>(end - o)) break;
    if (i) *o++ = ',';
    o = entry_to(o, c, L->items[i], f);
  }
  *stop = i;
  return o;
}

// Writes the entries at o while the most each can take fits before end;
// returns where it stopped, the count written in *done.
static char *entries_to(char *o, char *end, entries *c, const orlac_listing *L, size_t *done) {
  return range_to(o, end, c, &c->batch, L, 0, L->count, done);
}

int orlac_items_into(char *out, size_t cap, const orlac_listing *L, size_t *need) {
  static const char head[] = "{\"items\":[", tail[] = "]}";
  *need = 0;
  entries c;
  if (entries_init(&c, L) != 0) return -1;
  auto release = orlac_on_exit([&c] { entries_free(&c); });
  size_t at = sizeof head - 1, i = 0;
  char *o = out, *end = out ? out + cap : nullptr;
  bool fits = out && cap > at;
  if (fits) {
    memcpy(out, head, at);
    o = entries_to(out + at, end, &c, L, &i);
    at = static_cast<size_t>(o - out);
  }
  // The rest one by one: in place while it fits, then only counted.
  for (; i < L->count; i++) {
    size_t n;
    if (spill_item(&c, L, i, &n) != 0) return -1;
    if (fits && n < cap - at)
      memcpy(out + at, c.spill, n);
    else
      fits = false;
    at += n;
  }
  *need = at + sizeof tail;
  if (!fits || *need > cap) return 1;
  memcpy(out + at, tail, sizeof tail);
  return 0;
}

static const char *date_order_name(int d) {
  switch (d) {
    case ORDLP_DATE_YMD: return "ymd";
    case ORDLP_DATE_DMY: return "dmy";
    case ORDLP_DATE_MDY: return "mdy";
    case ORDLP_DATE_AMBIGUOUS: return "ambiguous";
    default: return "none";
  }
}

static void put_fmt_ok(json_writer *w, int rc) {
  if (rc != 0) w->bad = 1;
}

static void meta_json(json_writer *w, const orlac_listing *L) {
  char final_url[sizeof L->final_url];
  memcpy(final_url, L->final_url, sizeof final_url);
  final_url[sizeof final_url - 1] = 0;
  const char *source = eng_or_empty(L->source);
  flush(w);
  if (w->bad) return;
  put_fmt_ok(w, orlac_buf_addf(w->b, "\"op\":\"%s\",\"code\":0,\"source\":\"%s\",\"folder\":",
                               eng_is_api(L) ? "folders" : "list", source));
  put_str(w, eng_or_empty(L->folder));
  stage_lit(w, ",\"rel\":");
  put_str(w, eng_or_empty(L->rel));
  stage_lit(w, ",\"final_url\":");
  put_str(w, final_url);
  if (w->bad) return;
  put_fmt_ok(w, orlac_buf_addf(w->b,
                               ",\"pages\":%d,\"count\":%lu,\"rejected\":%lu,\"skipped\":%lu,"
                               "\"redirects\":%d,\"key_sent\":%s",
                               L->pages, static_cast<unsigned long>(L->count),
                               static_cast<unsigned long>(L->rejected),
                               static_cast<unsigned long>(L->skipped), L->redirects,
                               L->key_sent ? "true" : "false"));
  if (w->bad || strcmp(source, k_html) != 0) return;
  put_fmt_ok(w, orlac_buf_addf(w->b, ",\"dialect\":\"%s\",\"date_order\":\"%s\",\"date_hinted\":%s",
                               ordlp_dialect_name(L->dialect), date_order_name(L->date_order),
                               L->date_hinted ? "true" : "false"));
}

int orlac_listing_json(orlac_buf *b, const orlac_listing *L, int meta, int items) {
  if (!b || !L) return -1;
  json_writer w;
  writer_init(&w, b);
  stage_lit(&w, "{");
  if (meta) {
    meta_json(&w, L);
    if (items)
      stage_lit(&w, ",");
    else
      stage_lit(&w, "}");
  }
  if (!meta || items) {
    stage_lit(&w, "\"items\":[");
    flush(&w);
    if (!w.bad && entries_json(b, L, 2) != 0) w.bad = 1;
    stage_lit(&w, "]}");
  }
  return writer_done(&w);
}

int orlac_listing_full_json(orlac_buf *b, const orlac_listing *L) {
  if (orlac_listing_json(b, L, 1, 0) || !b->n) return -1;
  size_t brace = b->n - 1;
  b->n = brace;  // the items object is written over the closing brace
  b->p[brace] = 0;
  if (orlac_listing_json(b, L, 0, 1)) return -1;
  b->p[brace] = ',';
  return 0;
}

// ---- Entries in ranges, for writers that split one listing's items.

size_t orlac_entries_size(const orlac_entries_ctx *x, const orlac_listing *L, size_t i, size_t j) {
  return range_size(&x->c, L, i, j);
}

char *orlac_entries_write(char *o, char *end, const orlac_entries_ctx *x, const orlac_listing *L,
                          size_t i, size_t j, size_t *stop) {
  facts_batch batch;  // this writer's own: several may share x
  memset(&batch, 0, sizeof batch);
  return range_to(o, end, &x->c, &batch, L, i, j, stop);
}

int orlac_entries_spill(orlac_entries_ctx *x, const orlac_listing *L, size_t i, const char **text,
                        size_t *n) {
  if (spill_item(&x->c, L, i, n) != 0) return -1;
  *text = x->c.spill;
  return 0;
}
