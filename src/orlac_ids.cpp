// SPDX-License-Identifier: MIT
// Identifiers, hashes and versions: GUIDs, server versions, the legacy
// string hash, entry identifiers and legacy path keys.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// getrandom() is in glibc from 2.25 and in Android from API level 28.
#if defined(__has_include)
#if __has_include(<sys/random.h>) && (!defined(__ANDROID__) || __ANDROID_API__ >= 28)
#include <sys/random.h>
#define ORLAC_HAVE_GETRANDOM 1
#endif
#endif
#ifndef ORLAC_HAVE_GETRANDOM
#define ORLAC_HAVE_GETRANDOM 0
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orlac_internal.h"
#include "text/text_rules.h"

// ---------------------------------------------------------------------------
// Identifiers, hashes and versions.

// Fills b[0..n) with what step(b, n) gives, as read() does; false when it
// fails or ends early.
template <typename F>
static bool fill(unsigned char *b, size_t n, F step) {
  while (n) {
    ssize_t r = step(b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r, n -= static_cast<size_t>(r);
  }
  return true;
}

// Fills b[0..n) from the kernel's random source; false when it gives none.
// No descriptor is left open, nor ever inheritable by a child that a host
// forks meanwhile in another thread.
static bool system_random(unsigned char *b, size_t n) {
#if ORLAC_HAVE_GETRANDOM
  if (fill(b, n, [](unsigned char *p, size_t k) { return getrandom(p, k, GRND_NONBLOCK); }))
    return true;
#endif
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fill(b, n, [fd](unsigned char *p, size_t k) { return read(fd, p, k); });
  close(fd);
  return ok;
}

// Fills b with 16 random bytes from the system, or, when it cannot give
// them, from a SplitMix64 sequence seeded by the time, the array's address
// and a process-wide counter (so concurrent callers still differ).
static void random_bytes(unsigned char b[16]) {
  static uint64_t ctr;
  if (system_random(b, 16)) return;
  uint64_t c = __atomic_add_fetch(&ctr, 1, __ATOMIC_RELAXED);
  uint64_t x = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(b) ^
               (0x9E3779B97F4A7C15ull * c);
  for (int i = 0; i < 16; i++) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    b[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
}

void orlac_guid(char *out) {
  unsigned char b[16];
  random_bytes(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
           b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
}

// Reads 2 to 4 dotted decimal parts of at most 2147483647 from r.
static int version_parts(text_range r, int parts[4]) {
  size_t i = 0;
  int k = 0;
  for (;;) {
    if (k == 4 || i >= r.n || !text_is_digit(static_cast<unsigned char>(r.s[i]))) return -1;
    int64_t v = 0;
    while (i < r.n && text_is_digit(static_cast<unsigned char>(r.s[i]))) {
      v = v * 10 + (r.s[i++] - '0');
      if (v > 2147483647) return -1;
    }
    parts[k++] = static_cast<int>(v);
    if (i == r.n) break;
    if (r.s[i++] != '.' || i == r.n) return -1;
  }
  if (k >= 2) return 0;
  parts[0] = -1;
  return -1;
}

// Writes the parts read ("%d" and ".%d" each) into text; empty if too small.
static void version_text(const int parts[4], char *text, size_t tn) {
  size_t o = 0;
  for (int k = 0; k < 4 && parts[k] >= 0; k++) {
    int w = snprintf(text + o, tn - o, k ? ".%d" : "%d", parts[k]);
    if (w < 0 || static_cast<size_t>(w) >= tn - o) {
      text[0] = 0;
      return;
    }
    o += static_cast<size_t>(w);
  }
}

int orlac_parse_version(const char *s, size_t n, int parts[4], char *text, size_t tn) {
  for (int k = 0; k < 4; k++) parts[k] = -1;
  if (text && tn) text[0] = 0;
  if (!s) return -1;
  text_range r = text_trim_space(s, n);
  if (r.n >= 2 && r.s[0] == '"' && r.s[r.n - 1] == '"') r = text_trim_space(r.s + 1, r.n - 2);
  if (version_parts(r, parts) != 0) return -1;
  if (text && tn) version_text(parts, text, tn);
  return 0;
}

int orlac_version_ok(const int parts[4]) {
  static const int k_min[4] = {1, 1, 0, 0};
  for (int k = 0; k < 4; k++)
    if (parts[k] != k_min[k]) return parts[k] > k_min[k];
  return 1;
}

// A cursor that walks a UTF-8 text as UTF-16 code units.
struct u16it {
  const unsigned char *s;
  size_t len;
  size_t i;
  int32_t pending;
};

// Decodes the code point at *pi, replacing each maximal ill-formed subpart
// with U+FFFD, and advances *pi past what it consumed.
static int32_t utf8_next(const unsigned char *s, size_t len, size_t *pi) {
  size_t i = *pi;
  unsigned c = s[i];
  *pi = i + 1;
  if (c < 0x80) return static_cast<int32_t>(c);
  int need;
  int32_t cp;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    lo = c == 0xE0 ? 0xA0 : lo;
    hi = c == 0xED ? 0x9F : hi;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    lo = c == 0xF0 ? 0x90 : lo;
    hi = c == 0xF4 ? 0x8F : hi;
  } else {
    return 0xFFFD;
  }
  for (size_t j = i + 1; need > 0; j++, need--) {
    if (j >= len) {
      *pi = len;
      return 0xFFFD;
    }
    if (s[j] < lo || s[j] > hi) {
      *pi = j;
      return 0xFFFD;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
    lo = 0x80, hi = 0xBF;
    *pi = j + 1;
  }
  return cp;
}

// The next UTF-16 code unit, or -1 at the end of the text.
static inline int32_t u16_next(u16it *it) {
  if (it->pending >= 0) {
    int32_t p = it->pending;
    it->pending = -1;
    return p;
  }
  if (it->i >= it->len) return -1;
  if (it->s[it->i] < 0x80) return it->s[it->i++];
  int32_t cp = utf8_next(it->s, it->len, &it->i);
  if (cp < 0x10000) return cp;
  it->pending = 0xDC00 + (cp & 0x3FF);
  return 0xD800 + ((cp - 0x10000) >> 10);
}

int32_t orlac_stable_hash(const char *s, size_t n) {
  u16it it = {reinterpret_cast<const unsigned char *>(s), s ? n : 0, 0, -1};
  uint32_t h1 = 5381, h2 = 5381;
  // Pairs of ASCII bytes other than 0 are their own code units; the decoder
  // takes over from the first pair that is not.
  const unsigned char *u = it.s;
  while (it.i + 1 < it.len && u[it.i] - 1u < 0x7Fu && u[it.i + 1] - 1u < 0x7Fu) {
    h1 = (h1 * 33) ^ u[it.i];
    h2 = (h2 * 33) ^ u[it.i + 1];
    it.i += 2;
  }
  for (;;) {
    int32_t a = u16_next(&it);
    if (a <= 0) break;
    h1 = (h1 * 33) ^ static_cast<uint32_t>(a);
    int32_t b = u16_next(&it);
    if (b <= 0) break;
    h2 = (h2 * 33) ^ static_cast<uint32_t>(b);
  }
  uint32_t r = h1 + h2 * 1566083941u;
  if (r == 0x80000000u) return 0;
  return r & 0x80000000u ? static_cast<int32_t>(0u - r) : static_cast<int32_t>(r);
}

void orlac_ascii_hash_feed(orlac_ascii_hash *h, const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  uint32_t h1 = h->h1, h2 = h->h2;
  size_t i = 0;
  if ((h->n & 1) && n) h2 = (h2 * 33) ^ u[i++];
  for (; i + 1 < n; i += 2) {
    h1 = (h1 * 33) ^ u[i];
    h2 = (h2 * 33) ^ u[i + 1];
  }
  if (i < n) h1 = (h1 * 33) ^ u[i];
  h->h1 = h1;
  h->h2 = h2;
  h->n += n;
}

int32_t orlac_ascii_hash_end(const orlac_ascii_hash *h) {
  uint32_t r = h->h1 + h->h2 * 1566083941u;
  if (r == 0x80000000u) return 0;
  return r & 0x80000000u ? static_cast<int32_t>(0u - r) : static_cast<int32_t>(r);
}

// The identifier is FNV-1a over the folder, a 0 byte and the relative path,
// from a start of its own.
uint64_t orlac_id_feed(uint64_t h, const char *s, size_t n) { return text_fnv_feed(h, s, n); }

// What orlac_id_feed4 notes of each byte of its text k, in bits 2k and
// 2k + 1 of v[k][byte] (its other bits set): the first when the byte is
// unreserved, the second when a JSON string carries it as it is. The four
// texts' notes are kept in one word, so the loop over them keeps its
// pointers and hash states in registers.
struct id_class_table {
  unsigned char v[4][256];
  constexpr id_class_table() : v() {
    for (int k = 0; k < 4; k++)
      for (int c = 0; c < 256; c++) {
        unsigned char u = static_cast<unsigned char>(c);
        unsigned cls = text_is_unreserved(u) | text_is_json_plain(u) << 1;
        v[k][c] = static_cast<unsigned char>((~(3u << 2 * k) | cls << 2 * k) & 0xFF);
      }
  }
};
static constexpr id_class_table k_id_class;

// orlac_id_feed of the n bytes at s from h, their notes (row t of
// k_id_class) kept in *notes.
static uint64_t feed_class(uint64_t h, const unsigned char *s, size_t n, const unsigned char *t,
                           unsigned *notes) {
  unsigned p = *notes;
  for (size_t i = 0; i < n; i++) {
    h = text_fnv_step(h, s[i]);
    p &= t[s[i]];
  }
  *notes = p;
  return h;
}

unsigned orlac_id_feed4(uint64_t h[4], const char *const s[4], const size_t n[4]) {
  const unsigned char *a = reinterpret_cast<const unsigned char *>(s[0]),
                      *b = reinterpret_cast<const unsigned char *>(s[1]),
                      *c = reinterpret_cast<const unsigned char *>(s[2]),
                      *d = reinterpret_cast<const unsigned char *>(s[3]);
  size_t m = n[0];
  for (int k = 1; k < 4; k++) m = n[k] < m ? n[k] : m;
  uint64_t ha = h[0], hb = h[1], hc = h[2], hd = h[3];
  // The checks of the bytes fill the time each chain waits on its multiply.
  unsigned notes = 0xFF;
  const unsigned char(*t)[256] = k_id_class.v;
  for (const unsigned char *end = a + m; a < end; a++, b++, c++, d++) {
    unsigned x = *a, y = *b, z = *c, w = *d;
    notes &= t[0][x] & t[1][y] & t[2][z] & t[3][w];
    ha ^= x, hb ^= y, hc ^= z, hd ^= w;
    ha *= TEXT_FNV_PRIME, hb *= TEXT_FNV_PRIME, hc *= TEXT_FNV_PRIME, hd *= TEXT_FNV_PRIME;
  }
  h[0] = feed_class(ha, a, n[0] - m, t[0], &notes);
  h[1] = feed_class(hb, b, n[1] - m, t[1], &notes);
  h[2] = feed_class(hc, c, n[2] - m, t[2], &notes);
  h[3] = feed_class(hd, d, n[3] - m, t[3], &notes);
  // Bits 0, 2, 4, 6 (unreserved) to 0 .. 3; bits 1, 3, 5, 7 to 4 .. 7.
  unsigned u = notes & 0x55, j = notes >> 1 & 0x55;
  u = (u | u >> 1) & 0x33, u = (u | u >> 2) & 0x0F;
  j = (j | j >> 1) & 0x33, j = (j | j >> 2) & 0x0F;
  return u | j << 4;
}

uint64_t orlac_id_start(const char *folder, size_t n) {
  return text_fnv_step(orlac_id_feed(0x0927DC8A91F27A5Bull, folder, n), 0);
}

#if !defined(__SSE2__)
// The eight lower-case hexadecimal digits of v as the bytes of a word, the
// first digit lowest: the nibbles are spread one to a byte, most significant
// first, and each becomes '0' + n, or 'a' + n - 10 from 10 on.
static inline uint64_t hex8(uint32_t v) {
  uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  x = (x | x << 8) & 0x00FF00FF00FF00FFull;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
  x = __builtin_bswap64(x);
  uint64_t letters = (x + 0x0606060606060606ull) >> 4 & 0x0101010101010101ull;
  return x + 0x3030303030303030ull + letters * ('a' - '0' - 10);
}
#endif

void orlac_id_hex(uint64_t h, char *out) {
#if defined(__SSE2__)
  // The bytes most significant first, each split into its two nibbles side
  // by side, and each nibble made a digit as hex8 does: all sixteen at once.
  uint64_t be = __builtin_bswap64(h);
  __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&be));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low4), lo = _mm_and_si128(x, low4);
  __m128i v = _mm_unpacklo_epi8(hi, lo);
  __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm_add_epi8(v, _mm_add_epi8(letters, _mm_set1_epi8('0'))));
#else
  text_put_word(out, hex8(static_cast<uint32_t>(h >> 32)));
  text_put_word(out + 8, hex8(static_cast<uint32_t>(h)));
#endif
}

void orlac_item_id(const char *folder, const char *relpath, char *out) {
  uint64_t h = orlac_id_start(folder, folder ? strlen(folder) : 0);
  orlac_id_hex(orlac_id_feed(h, relpath, relpath ? strlen(relpath) : 0), out);
  out[16] = 0;
}

// What a byte of a legacy path-and-query text becomes. PQ_KEEP is 0, so that
// two bytes are both kept when their classes or to 0.
enum pq_class : unsigned char { PQ_KEEP, PQ_ENCODE, PQ_SLASH, PQ_ESCAPE, PQ_STOP };

// An escape of an unreserved byte (text_unreserved) is decoded.
struct pq_table {
  unsigned char v[256];
  constexpr pq_table() : v() {
    const char keep[] = "-._~!$&'()*+,;=:@/[]?";
    for (int c = 0; c < 256; c++)
      v[c] = text_is_alnum(static_cast<unsigned char>(c)) ? PQ_KEEP : PQ_ENCODE;
    for (const char *k = keep; *k; k++) v[static_cast<unsigned char>(*k)] = PQ_KEEP;
    v[0x5C] = PQ_SLASH, v[0x25] = PQ_ESCAPE, v[0x23] = PQ_STOP, v[0] = PQ_STOP;  // \ % #
  }
};
static constexpr pq_table k_pq;

// Walks the n bytes at s by the legacy key text rules into sink k, which
// takes the key text's bytes one, two or three at a time (put, put2, put3):
// kept bytes go two a step while they last. An escape of an unreserved byte
// is decoded, any other escape stays as written, "\\" becomes "/", and the
// other bytes outside the kept set are percent-encoded. A "#" (or a 0 byte)
// ends the text: *used is where, else n. 0, or -1 when the sink failed.
template <typename Sink>
static int pq_walk(Sink *k, const unsigned char *s, size_t n, size_t *used) {
  const char *hex = text_hex_upper;
  const unsigned char *cls_of = k_pq.v;
  *used = n;
  const size_t last = n ? n - 1 : 0;  // a pair starts before it
  for (size_t i = 0;;) {
    for (; i < last; i += 2) {
      unsigned c = s[i], d = s[i + 1];
      if ((cls_of[c] | cls_of[d]) != PQ_KEEP) break;
      if (k->put2(c, d) != 0) return -1;
    }
    if (i >= n) return 0;
    unsigned c = s[i++], cls = cls_of[c];
    if (cls == PQ_KEEP) {
      // The first of a pair that is not all kept: the byte after it, when
      // there is one, is not kept.
      if (k->put(c) != 0) return -1;
      if (i >= n) return 0;
      c = s[i++], cls = cls_of[c];
    }
    if (cls != PQ_ENCODE) {  // the common case tested first
      if (cls == PQ_STOP) {
        *used = i - 1;
        return 0;
      }
      if (cls == PQ_SLASH) {
        if (k->put('/') != 0) return -1;
        continue;
      }
      // PQ_ESCAPE: one that is not followed by two hex digits is encoded.
      if (i + 1 < n && text_is_hex(s[i]) && text_is_hex(s[i + 1])) {
        unsigned v = static_cast<unsigned>(text_hex_value(s[i]) << 4 | text_hex_value(s[i + 1]));
        bool plain = text_unreserved.v[v];
        if (k->put(plain ? v : '%') != 0) return -1;
        i += plain ? 2 : 0;
        continue;
      }
    }
    if (k->put3('%', hex[c >> 4], hex[c & 15]) != 0) return -1;
  }
}

// The legacy key text written out: gathered in a local block and appended
// to the buffer a block at a time.
struct pq_out {
  orlac_buf *b;
  size_t n;
  char area[256];

  int flush() {
    int rc = orlac_buf_add(b, area, n);
    n = 0;
    return rc;
  }
  // Makes room for k bytes in the area; 0 or -1.
  int room(size_t k) { return n + k <= sizeof area || flush() == 0 ? 0 : -1; }
  int put(unsigned c) {
    if (room(1) != 0) return -1;
    area[n++] = static_cast<char>(c);
    return 0;
  }
  int put2(unsigned c, unsigned d) {
    if (room(2) != 0) return -1;
    area[n] = static_cast<char>(c), area[n + 1] = static_cast<char>(d);
    n += 2;
    return 0;
  }
  int put3(char a, char b, char c) {
    if (room(3) != 0) return -1;
    area[n] = a, area[n + 1] = b, area[n + 2] = c;
    n += 3;
    return 0;
  }
};

// Appends the key text of one piece (a text ending at its 0 byte); *stop is
// set at a "#".
static int pq_piece(pq_out *o, const char *text, bool *stop) {
  size_t n = strlen(text), used;
  int rc = pq_walk(o, reinterpret_cast<const unsigned char *>(text), n, &used);
  *stop = used < n;
  return rc;
}

// The legacy hash of a key text fed without the text being written: its
// two halves, `x` taking the next byte and `y` the one after.
struct pq_hash {
  uint32_t x, y;

  int put(unsigned c) {
    uint32_t t = (x * 33) ^ c;
    x = y;
    y = t;
    return 0;
  }
  // Two bytes: each half takes its own, side by side.
  int put2(unsigned c, unsigned d) {
    x = (x * 33) ^ c;
    y = (y * 33) ^ d;
    return 0;
  }
  int put3(char a, char b, char c) {
    uint32_t t = (x * 33) ^ static_cast<unsigned char>(a);
    x = (y * 33) ^ static_cast<unsigned char>(b);
    y = (t * 33) ^ static_cast<unsigned char>(c);
    return 0;
  }
};

int32_t orlac_legacy_entry(const orlac_ascii_hash *dir, const char *name, size_t n, int is_dir) {
  // The bytes after the directory's go to the two halves of the hash by
  // turns, from the half the directory's next byte would go to.
  bool odd = dir->n & 1;
  pq_hash h = {odd ? dir->h2 : dir->h1, odd ? dir->h1 : dir->h2};
  h.put('/');
  size_t used;
  pq_walk(&h, reinterpret_cast<const unsigned char *>(name), n, &used);
  bool slash = is_dir && used == n;
  if (slash) h.put('/');
  // Each byte of the name the walk took gives one or three bytes of the key
  // text (an escape it decodes three bytes one): the key text's length has
  // the parity of the directory's, the two "/" and the bytes taken.
  size_t pos = dir->n + 1 + used + slash;
  // h.x takes byte pos next: the first half's when that is even.
  orlac_ascii_hash e = {pos & 1 ? h.y : h.x, pos & 1 ? h.x : h.y, 0};
  return orlac_ascii_hash_end(&e);
}

int orlac_legacy_pq(orlac_buf *out, const char *norm_dir, const char *name, int is_dir) {
  pq_out o;
  o.b = out;
  o.n = 0;
  bool stop = false;
  if (pq_piece(&o, norm_dir ? norm_dir : "", &stop) != 0) return -1;
  if (!stop && pq_piece(&o, "/", &stop) != 0) return -1;
  if (!stop && pq_piece(&o, name ? name : "", &stop) != 0) return -1;
  if (is_dir && !stop && pq_piece(&o, "/", &stop) != 0) return -1;
  return o.n ? o.flush() : 0;
}
