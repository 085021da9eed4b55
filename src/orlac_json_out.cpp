// SPDX-License-Identifier: MIT
// JSON string output, cutting UTF-8 texts to size, and the per-thread copies
// of the texts that readers hand out.
#include <stdio.h>
#include <string.h>

#include "orlac_internal.h"

// How each byte is written inside a JSON string: 0 as it is (the bytes of
// text_is_json_plain), 'u' as "\u00" and two hexadecimal digits, any other
// value as a backslash and that letter. The terminator never reaches the
// table: lengths are known.
struct esc_table {
  unsigned char v[256];
  constexpr esc_table() : v() {
    for (int c = 0; c < 256; c++)
      v[c] = text_is_json_plain(static_cast<unsigned char>(c)) ? 0 : 'u';
    v[0x09] = 't', v[0x0A] = 'n', v[0x0D] = 'r', v[0x22] = '"', v[0x5C] = '\\';
  }
};
static constexpr esc_table k_esc;

// The length of the leading run of s[0..n) that is copied unchanged.
static size_t plain_run(const unsigned char *s, size_t n) {
  size_t i = 0;
  for (uint64_t x; i + 8 <= n; i += 8) {
    memcpy(&x, s + i, 8);
    if (!text_json_word_plain(x)) break;
  }
  while (i < n && !k_esc.v[s[i]]) i++;
  return i;
}

// Writes the escape of byte c at o; returns its length (2 or 6).
static size_t put_escape(char *o, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  o[0] = '\\';
  unsigned char e = k_esc.v[c];
  if (e != 'u') {
    o[1] = static_cast<char>(e);
    return 2;
  }
  memcpy(o + 1, "u00", 3);
  o[4] = hex[c >> 4];
  o[5] = hex[c & 15];
  return 6;
}

size_t orlac_json_esc_len(const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t out = n;
  for (size_t i = plain_run(u, n); i < n; i++) {
    unsigned char e = k_esc.v[u[i]];
    out += e == 'u' ? 5 : e ? 1 : 0;
  }
  return out;
}

char *orlac_json_esc(char *o, const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  for (;;) {
    size_t k = plain_run(u, n);
    memcpy(o, u, k);
    o += k, u += k, n -= k;
    if (!n) return o;
    o += put_escape(o, *u);
    u++, n--;
  }
}

// When the whole literal cannot be had: writes the opening quote and then
// whole runs and escapes while they fit in the block the buffer already has,
// which is what appending piece by piece leaves before its first failed
// growth. Always -1.
static int json_str_prefix(orlac_buf *b, const unsigned char *s, size_t n) {
  if (b->n + 2 > b->cap) return -1;
  b->p[b->n++] = '"';
  while (n) {
    size_t k = plain_run(s, n);
    if (k && b->n + k + 1 > b->cap) break;
    memcpy(b->p + b->n, s, k);
    b->n += k, s += k, n -= k;
    char e[6];
    size_t en = n ? put_escape(e, *s) : 0;
    if (!n || b->n + en + 1 > b->cap) break;
    memcpy(b->p + b->n, e, en);
    b->n += en, s++, n--;
  }
  b->p[b->n] = 0;
  return -1;
}

int orlac_buf_json_str(orlac_buf *b, const char *s) {
  size_t n = strlen(s);
  size_t en = orlac_json_esc_len(s, n);
  if (en > SIZE_MAX - 3 || orlac_buf_reserve(b, en + 2) != 0)
    return json_str_prefix(b, reinterpret_cast<const unsigned char *>(s), n);
  char *o = b->p + b->n;
  *o++ = '"';
  o = en == n ? static_cast<char *>(memcpy(o, s, n)) + n : orlac_json_esc(o, s, n);
  *o++ = '"';
  *o = 0;
  b->n = static_cast<size_t>(o - b->p);
  return 0;
}

size_t orlac_utf8_cut(const char *s, size_t n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t i = n;
  while (i > 0 && n - i < 3 && (u[i - 1] & 0xC0) == 0x80) i--;
  if (i == 0 || u[i - 1] < 0xC0) return n;  // ends in ASCII or stray continuation bytes
  unsigned char lead = u[i - 1];
  size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return n - (i - 1) < want ? i - 1 : n;
}

// The per-thread texts live in a list under g_tt_lock, so that unloading the
// library can delete the key and release every thread's texts: after that no
// thread-exit call leads into the unmapped library.
static pthread_once_t g_tt_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t g_tt_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t g_tt_key;
static int g_tt_ok;
static orlac_thread_texts *g_tt_live;

static void tt_free(orlac_thread_texts *t) {
  if (t->prev)
    t->prev->next = t->next;
  else
    g_tt_live = t->next;
  if (t->next) t->next->prev = t->prev;
  free(t->json);
  free(t->fake_report);
  free(t);
}

static void tt_release(void *p) {
  orlac_guard g(&g_tt_lock);
  if (g_tt_ok) tt_free(static_cast<orlac_thread_texts *>(p));
}

static void tt_init(void) {
  orlac_guard g(&g_tt_lock);
  g_tt_ok = pthread_key_create(&g_tt_key, tt_release) == 0;
}

// Runs when the library is unloaded (and at process exit).
__attribute__((destructor)) static void tt_unload(void) {
  orlac_guard g(&g_tt_lock);
  if (!g_tt_ok) return;
  g_tt_ok = 0;
  pthread_key_delete(g_tt_key);
  while (g_tt_live) tt_free(g_tt_live);
}

orlac_thread_texts *orlac_thread_texts_get(void) {
  pthread_once(&g_tt_once, tt_init);
  orlac_guard g(&g_tt_lock);
  if (!g_tt_ok) return nullptr;
  void *p = pthread_getspecific(g_tt_key);
  if (p) return static_cast<orlac_thread_texts *>(p);
  orlac_thread_texts *t = static_cast<orlac_thread_texts *>(calloc(1, sizeof *t));
  if (t && pthread_setspecific(g_tt_key, t) != 0) {
    free(t);
    return nullptr;
  }
  if (t && (t->next = g_tt_live) != nullptr) g_tt_live->prev = t;
  if (t) g_tt_live = t;
  return t;
}
