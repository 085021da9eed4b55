// SPDX-License-Identifier: MIT
// Row reader of the preformatted layout that nginx and Apache share: one
// link per line, followed by the row's date and size columns.
#include "listing/parse_internal.h"

// A blank inside a row's line: an ASCII space, but not the line feed that
// ends the line.
static inline bool row_blank(unsigned char c) { return c != '\n' && is_space(c); }

// Whether a word of a row ends at c: at an ASCII space and, when LT, also at
// a '<' (a word read straight from the page then stops at the next tag).
template <bool LT>
static inline bool word_end(unsigned char c) {
  return is_space(c) || (LT && c == '<');
}

#if defined(__SSE2__)
// First byte at or after p that is not an ASCII space other than a line
// feed. The runs of blanks that align a preformatted row are passed sixteen
// bytes at a time.
static inline const char *skip_blank(const char *p, const char *e) {
  for (; e - p >= 16; p += 16) {
    unsigned other = bytes_eq16(p, ' ') ^ 0xFFFFu;
    if (other) {
      p += __builtin_ctz(other);
      break;
    }
  }
  while (p < e && row_blank(static_cast<unsigned char>(*p))) p++;
  return p;
}

// First byte at or after p where a word ends, or e. Every space lies at or
// below ' ': sixteen bytes all above it (and no '<') are passed at once.
template <bool LT>
static inline const char *skip_word(const char *p, const char *e) {
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);  // bytes <= ' '
    if (LT) low = _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(low));
    if (!m) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(m);
    if (word_end<LT>(static_cast<unsigned char>(*p))) return p;
    p++;
  }
  while (p < e && !word_end<LT>(static_cast<unsigned char>(*p))) p++;
  return p;
}
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Eight bytes at p as one word, the first byte lowest.
static inline uint64_t word8(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// Index of the lowest byte flagged by its high bit in m (m not 0).
static inline size_t first_flag(uint64_t m) { return static_cast<size_t>(__builtin_ctzll(m)) / 8; }

// First byte at or after p that is not an ASCII space other than a line
// feed. The runs of blanks that align a preformatted row are passed eight
// bytes at a time: the first byte other than ' ' in a word is found from the
// word's bits.
static inline const char *skip_blank(const char *p, const char *e) {
  while (e - p >= 8) {
    uint64_t x = word8(p) ^ 0x2020202020202020ull;  // 0 where a byte is ' '
    if (x) {
      // Per byte, without carries between bytes: the high bit is set where
      // the byte of x is not 0, that is where the page byte is not ' '.
      const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
      uint64_t differ = (((x & low7) + low7) | x) & ~low7;
      p += first_flag(differ);
      break;
    }
    p += 8;
  }
  while (p < e && row_blank(static_cast<unsigned char>(*p))) p++;
  return p;
}

// First byte at or after p where a word ends, or e. Every space lies at or
// below ' ': a word whose bytes are all above it (and no '<') is passed whole.
template <bool LT>
static inline const char *skip_word(const char *p, const char *e) {
  while (e - p >= 8) {
    uint64_t w = word8(p);
    // The high bit of each byte of `low` says that byte is below 0x21 (or
    // a '<'), exactly for the lowest such byte (higher flags may be borrows).
    uint64_t low = (w - 0x2121212121212121ull) & ~w;
    if (LT) {
      uint64_t x = w ^ 0x3C3C3C3C3C3C3C3Cull;  // 0 where a byte is '<'
      low |= (x - 0x0101010101010101ull) & ~x;
    }
    low &= 0x8080808080808080ull;
    if (!low) {
      p += 8;
      continue;
    }
    p += first_flag(low);
    if (word_end<LT>(static_cast<unsigned char>(*p))) return p;
    p++;
  }
  while (p < e && !word_end<LT>(static_cast<unsigned char>(*p))) p++;
  return p;
}
#else
// First byte at or after p that is not an ASCII space other than a line feed.
static inline const char *skip_blank(const char *p, const char *e) {
  while (p < e && row_blank(static_cast<unsigned char>(*p))) p++;
  return p;
}

// First byte at or after p where a word ends, or e.
template <bool LT>
static inline const char *skip_word(const char *p, const char *e) {
  while (p < e && !word_end<LT>(static_cast<unsigned char>(*p))) p++;
  return p;
}
#endif

// Start and length of the next field of a row tail, which ends at its first
// line feed; an M field takes the date and its time as one. 0 at the end.
template <bool LT>
static size_t pre_field(const char *p, const char *e, bool two, const char **f) {
  p = skip_blank(p, e);
  *f = p;
  const char *q = skip_word<LT>(p, e);
  if (two && q < e) {
    const char *w = skip_blank(q, e);
    if (w < e && *w != '\n') q = skip_word<LT>(w, e);
  }
  return static_cast<size_t>(q - p);
}

// The date and size fields of a row tail, between p and e: null where a
// field is absent. Returns where the last field read ends. When LT the
// fields also end at a '<', past which nothing is read.
struct row_fields {
  const char *ds, *ss;
  size_t dn, sn;
};

template <bool LT>
static const char *pre_fields(const char *p, const char *e, const char *cols, row_fields *r) {
  *r = row_fields{nullptr, nullptr, 0, 0};
  for (const char *k = cols; *k && p < e; k++) {
    if (*k != 'M' && *k != 'S') break;
    const char *f;
    size_t fn = pre_field<LT>(p, e, *k == 'M', &f);
    if (fn == 0) break;
    if (*k == 'M') {
      r->ds = f;
      r->dn = fn;
    } else {
      r->ss = f;
      r->sn = fn;
    }
    p = f + fn;
  }
  return p;
}

int pre_row(pctx *c, const char *href, size_t hn, const char *tail, size_t tn, const char *cols) {
  row_fields r;
  pre_fields<false>(tail, tail + tn, cols, &r);
  return add_href(c, href, hn, r.ss, r.sn, r.ds, r.dn);
}

// A row's link target and tail are spans of the page; a tail made of several
// text runs is gathered in `tail` (then `tail_buf` is set). The first run is
// kept whole (`tail_whole`), its line feed looked for only when another run
// or link asks whether the line goes on: pre_row stops at it by itself.
struct pre_state {
  const char *href, *tail_s;
  size_t href_n, tail_n;
  size_t tail_full;  // length of the run kept whole
  sbuf tail;
  char cols[8];  // the column plan: 'M' date, 'S' size, 'D' description
  int ncols;
  int in_pre;      // inside a pre element
  int row;         // a row (its link) is open
  int hover;       // "href over": the row's link target was longer and was cut
  int tail_on;     // text after the link still belongs to the row's line
  int in_a;        // inside the row's link
  int tail_buf;    // the tail was gathered from several text runs into `tail`
  int tail_whole;  // tail_s is a run kept whole, its line end not looked for yet
  int rows;        // a row was started
  int split;       // `fields` are what pre_row finds in the row's tail (read as it was taken)
  row_fields fields;
};

// Whether the row's line goes on after the run kept whole: looks for that
// run's line feed once.
static bool line_open(pre_state *s) {
  if (s->tail_whole) {
    s->tail_whole = 0;
    if (memchr(s->tail_s, '\n', s->tail_full)) s->tail_on = 0;
  }
  return s->tail_on != 0;
}

// Hands the open row, if any, to pre_row (or refuses it when its link was cut).
static int pre_row_end(pctx *c, pre_state *s) {
  if (!s->row) return 0;
  s->row = 0;
  if (s->hover) return refuse(c, nullptr, nullptr);
  const row_fields &f = s->fields;
  if (s->split) return add_href(c, s->href, s->href_n, f.ss, f.sn, f.ds, f.dn);
  const char *tail = s->tail_buf ? s->tail.p : s->tail_s;
  size_t tn = s->tail_buf ? s->tail.n : s->tail_n;
  return pre_row(c, s->href, s->href_n, tail ? tail : "", tn, s->cols);
}

// An a tag inside pre: an Apache sort link extends the column plan; any
// other link starts a row.
static int pre_link(pctx *c, pre_state *s, const char *v, size_t vn, int nginx) {
  if (!nginx && vn >= 4 && memcmp(v, "?C=", 3) == 0) {
    char l = v[3];
    if ((l == 'D' || l == 'M' || l == 'S') && s->ncols < 7) s->cols[s->ncols++] = l;
    return 0;
  }
  size_t cap = href_keep(c);
  // An icon that links to the same target as the name after it, on the
  // same line, belongs to the row that link starts.
  if (!nginx && s->row && s->tail_on && !s->tail_buf && (vn > cap ? cap : vn) == s->href_n &&
      memcmp(v, s->href, s->href_n) == 0 && line_open(s)) {
    s->tail_s = nullptr;
    s->tail_n = 0;
    s->tail_on = 0;
    s->in_a = 1;
    return 0;
  }
  int rc = pre_row_end(c, s);
  if (rc) return rc;
  s->hover = vn > cap;
  s->href = v;
  s->href_n = s->hover ? cap : vn;
  s->tail_s = nullptr;
  s->tail_n = 0;
  s->tail_buf = 0;
  s->tail_whole = 0;
  s->split = 0;
  s->row = s->rows = 1;
  s->tail_on = 0;
  s->in_a = 1;
  return 0;
}

// Position of the first w (ASCII case ignored) in [p, e), or null.
static const char *find_word(const char *p, const char *e, const char *w) {
  size_t n = strlen(w);
  for (; static_cast<size_t>(e - p) >= n; p++)
    if (ci_eq(p, w, n)) return p;
  return nullptr;
}

// The column plan of an Apache header line written without sort links
// ("Name   Last modified   Size  Description"): its column words in order.
static void pre_header_text(pre_state *s, const tok *t) {
  static const char *const k_words[3] = {"Last modified", "Size", "Description"};
  static const char k_letters[3] = {'M', 'S', 'D'};
  const char *e = t->s + t->n;
  const char *at[3];
  for (int i = 0; i < 3; i++) at[i] = find_word(t->s, e, k_words[i]);
  if (!at[0] && !at[1]) return;
  for (int n = 0; n < 3; n++) {  // the words by position
    int best = -1;
    for (int i = 0; i < 3; i++)
      if (at[i] && (best < 0 || at[i] < at[best])) best = i;
    if (best < 0) break;
    s->cols[s->ncols++] = k_letters[best];
    at[best] = nullptr;
  }
}

// Keeps the n bytes at p, the first text run of a row's line, where they
// stand: pre_row reads at most 4096 bytes of it.
static inline void first_run(pre_state *s, const char *p, size_t n) {
  s->tail_s = p;
  s->tail_n = n < 4096 ? n : 4096;
  s->tail_full = n;
  s->tail_whole = 1;
}

// A link's end tag: the text after it is the row's tail.
static inline void pre_close_a(pre_state *s) {
  if (s->row && s->in_a) s->tail_on = 1;
  s->in_a = 0;
}

// Text of a row: its line after the link, up to the first line feed, of
// which pre_row reads at most 4096 bytes.
static int pre_text(pre_state *s, const tok *t, int nginx) {
  if (!nginx && !s->row && !s->rows && s->ncols == 0) pre_header_text(s, t);
  if (!s->row || !s->tail_on) return 0;
  if (!s->tail_buf && !s->tail_s) {  // the first run stays where it is, whole
    first_run(s, t->s, t->n);
    return 0;
  }
  if (!line_open(s)) return 0;
  const char *lf = static_cast<const char *>(memchr(t->s, '\n', t->n));
  size_t n = lf ? static_cast<size_t>(lf - t->s) : t->n;
  if (lf) s->tail_on = 0;
  int cut = 0;
  if (!s->tail_buf) {
    sb_clear(&s->tail);
    if (sb_add(&s->tail, s->tail_s, s->tail_n) != 0) return ORDLP_E_OOM;
    s->tail_buf = 1;
  }
  return sb_add_lim(&s->tail, t->s, n, 4096, &cut) ? ORDLP_E_OOM : 0;
}

// An open tag inside a pre element: a link, or a br that ends the line.
static int pre_open(pctx *c, pre_state *s, const tok *t, int nginx) {
  const char *v;
  size_t vn;
  if (href_of(t, &v, &vn)) return pre_link(c, s, v, vn, nginx);
  if (tag_lit(t, "br")) s->tail_on = 0;
  return 0;
}

// One token inside a pre element.
static int pre_token(pctx *c, pre_state *s, const tok *t, int nginx) {
  switch (t->type) {
    case T_TEXT: return pre_text(s, t, nginx);
    case T_OPEN: return pre_open(c, s, t, nginx);
    case T_CLOSE:
      if (tag_lit(t, "pre")) {
        s->in_pre = 0;
        return pre_row_end(c, s);
      }
      if (tag_lit(t, "a")) pre_close_a(s);
      return 0;
    default: return 0;
  }
}

// An empty state; nginx always has the plan "MS".
static void pre_start(pre_state *s, int nginx) {
  memset(s, 0, sizeof *s);
  if (nginx) memcpy(s->cols, "MS", 3);
  s->ncols = nginx ? 2 : 0;
}

static void pre_state_free(pre_state *s) { sb_free(&s->tail); }

// One token of a preformatted page, the end included; sets *found at the
// first pre element.
static int pre_step(pctx *c, pre_state *s, const tok *t, int nginx, int *found) {
  if (t->type == T_EOF) return pre_row_end(c, s);
  if (s->in_pre) return pre_token(c, s, t, nginx);
  if (t->type == T_OPEN && tag_lit(t, "pre")) s->in_pre = *found = 1;
  return 0;
}

// ---- nginx rows in one step ------------------------------------------------
// nginx writes each row as `<a href="H">T</a>`, blanks, the date, blanks,
// the size and a line feed. pre_fast_rows takes the tokens of such rows
// straight from the page, with the effects that pre_step gives them one by
// one, and leaves the lexer at the first token of another form.

// Position of the first byte a or b in [p, e), or e.
static inline const char *find_either(const char *p, const char *e, char a, char b) {
#if defined(__SSE2__)
  for (; e - p >= 16; p += 16) {
    unsigned m = bytes_eq16(p, a) | bytes_eq16(p, b);
    if (m) return p + __builtin_ctz(m);
  }
#endif
  while (p < e && *p != a && *p != b) p++;
  return p;
}

// The text run of a row's tail, from lx->p to end, as pre_text keeps the
// first run of a row's line; moves the lexer to end.
static void set_tail(pre_state *s, lexer *lx, const char *end) {
  first_run(s, lx->p, static_cast<size_t>(end - lx->p));
  lx->p = end;
}

#if defined(__SSE2__)
// Bits of the 64 bytes at p, bit i for p[i]: in *sp where the byte is ' ',
// in *other where it is another byte at or below ' ' or a '<'. The bytes are
// read sixteen at a time up to the first such other byte: the bits past its
// block are left 0 (a row's fields all end at or before it).
static inline void bytes_of64(const char *p, uint64_t *sp, uint64_t *other) {
  const __m128i space = _mm_set1_epi8(' '), lt = _mm_set1_epi8('<');
  uint64_t s = 0, o = 0;
  for (int i = 0; i < 4 && !o; i++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    __m128i is_sp = _mm_cmpeq_epi8(v, space);
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);
    __m128i odd = _mm_or_si128(_mm_andnot_si128(is_sp, low), _mm_cmpeq_epi8(v, lt));
    s |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_sp))) << (16 * i);
    o |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(odd))) << (16 * i);
  }
  *sp = s;
  *other = o;
}

// Position of the first byte other than ' ' among the 64 at t, or null.
static inline const char *first_field64(const char *t) {
  for (int i = 0; i < 4; i++, t += 16) {
    unsigned other = bytes_eq16(t, ' ') ^ 0xFFFFu;
    if (other) return t + __builtin_ctz(other);
  }
  return nullptr;
}

// Position of the lowest bit of m at or above bit i (i below 64; m holds one).
static inline unsigned bit_from(uint64_t m, unsigned i) {
  return i + static_cast<unsigned>(__builtin_ctzll(m >> i));
}

// The fields of a row's tail at t laid out as nginx lays them out: spaces,
// the date's two words, spaces and the size, within 64 bytes, then a line
// feed (or a carriage return and a line feed) and a '<', with no other byte
// at or below ' ' and no '<' before it. Read from the bits of the bytes,
// without a loop per field; they are the fields that pre_fields finds. The
// position of that '<', or null for another line.
static const char *short_line(const char *t, const char *e, row_fields *f) {
  if (e - t < 130) return nullptr;   // the 64 bytes at t, then 64 at most 63 on, then "\r\n"
  const char *p = first_field64(t);  // the first field; its bits are read next
  if (!p) return nullptr;
  uint64_t sp, other;
  bytes_of64(p, &sp, &other);
  if (!other) return nullptr;
  // The line's end; before it every byte is a space or a byte of a word. A
  // word ends at a space or there, so each position below is at most `end`.
  unsigned end = static_cast<unsigned>(__builtin_ctzll(other));
  uint64_t stop = sp | other;
  unsigned w = bit_from(~sp, bit_from(stop, 0));  // the date's second word starts
  unsigned d = bit_from(stop, w);                 // and ends
  unsigned z = bit_from(~sp, d);                  // the size starts
  if (d == end || z == end) return nullptr;
  unsigned y = bit_from(stop, z);  // and ends
  size_t lf = end;
  if (p[lf] == '\r') lf++;
  if (p[lf] != '\n' || p[lf + 1] != '<') return nullptr;
  *f = row_fields{p, p + z, d, y - z};
  return p + lf + 1;
}
#else
static const char *short_line(const char *, const char *, row_fields *) { return nullptr; }
#endif

// The text run of a row's tail at t (not empty, not '<'), as pre_text keeps
// it; moves the lexer past it. When the line has the common shape (its
// fields, then blanks and the line feed, and the next tag at once), the
// fields are read here, once, and the run ends at that tag.
static void fast_tail(pre_state *s, lexer *lx) {
  const char *t = lx->p, *e = lx->e;
  row_fields f;
  const char *end = short_line(t, e, &f);
  if (end) {
    s->split = 1;
    s->fields = f;
    set_tail(s, lx, end);
    return;
  }
  const char *lim = e - t > 4096 ? t + 4096 : e;
  const char *q = skip_blank(pre_fields<true>(t, lim, s->cols, &f), lim);
  if (f.ds && f.ss && q < lim && *q == '\n' && e - q > 1 && q[1] == '<') {
    // No '<' before the line feed: the run is the whole line and the next
    // tag, within the 4096 bytes pre_row reads, and the line feed ends it
    // for pre_row, so the fields are the ones it would find.
    s->split = 1;
    s->fields = f;
    set_tail(s, lx, q + 1);
  } else {
    set_tail(s, lx, find_byte(t, e, '<'));
  }
}

// Inside an nginx pre element, takes rows of the common shape at lx->p:
// the open tag (pre_link), the link's text (no effect), the close tag and
// the tail's run (pre_text). 0, or the first error of a row handed on.
static int pre_fast_rows(pctx *c, pre_state *s, lexer *lx) {
  static const char k_open[] = "<a href=\"";
  const size_t k_open_n = sizeof k_open - 1;
  const char *e = lx->e;
  for (;;) {
    const char *p = lx->p;
    if (static_cast<size_t>(e - p) < k_open_n || memcmp(p, k_open, k_open_n) != 0) return 0;
    // A '?' may make the link a sort link for recognition: the tokens take it.
    const char *h = p + k_open_n;
    const char *q = find_either(h, e, '"', '?');
    if (e - q < 2 || q[0] != '"' || q[1] != '>') return 0;
    lx->p = q + 2;
    int rc = pre_link(c, s, h, static_cast<size_t>(q - h), 1);
    if (rc) return rc;
    const char *lt = find_byte(lx->p, e, '<');
    if (lt == e) return 0;
    lx->p = lt;  // past the link's text
    if (e - lt < 4 || memcmp(lt, "</a>", 4) != 0) return 0;
    lx->p = lt + 4;
    pre_close_a(s);
    if (lx->p < e && *lx->p != '<') fast_tail(s, lx);
  }
}

int parse_pre(pctx *c, const char *html, size_t len, int nginx, int *found) {
  *found = 0;
  pre_state s;
  pre_start(&s, nginx);
  lexer lx = {html, html + len};
  int rc = 0;
  for (;;) {
    if (nginx && s.in_pre && (rc = pre_fast_rows(c, &s, &lx)) != 0) break;
    tok t;
    next_tok(&lx, &t);
    rc = pre_step(c, &s, &t, nginx, found);
    if (rc || t.type == T_EOF) break;
  }
  pre_state_free(&s);
  return rc;
}

// ---- The reader token by token, for nginx pages ---------------------------

static_assert(sizeof(pre_state) <= ROW_STREAM_ROOM, "pre_state must fit a row stream's room");

static void nginx_start(void *st) { pre_start(static_cast<pre_state *>(st), 1); }

static int nginx_step(pctx *c, void *st, const tok *t, int *found) {
  return pre_step(c, static_cast<pre_state *>(st), t, 1, found);
}

static void nginx_stop(void *st) { pre_state_free(static_cast<pre_state *>(st)); }

static int nginx_rows(pctx *c, void *st, lexer *lx) {
  pre_state *s = static_cast<pre_state *>(st);
  return s->in_pre ? pre_fast_rows(c, s, lx) : 0;
}

const row_stream k_nginx_pre_stream = {"pre", nginx_start, nginx_step, nginx_stop, 0, nginx_rows};
