// SPDX-License-Identifier: MIT
// Exact sizes for the files an HTML index shows without one (rounded or no
// size): one byte-range probe per file at its own URL, several at once on
// helper threads (orlac_threads.cpp) for the length of one listing.
#include <string.h>

#include "orlac_engine_common.h"

static const size_t k_max_probes = 100000;
static const int k_default_threads = 4;
static const int k_max_threads = ORLAC_MAX_WORKERS + 1;
// Transport failures in a row after which the remaining probes are not sent:
// a server that went away would otherwise cost a time-out per file.
static const int k_failures_to_stop = 16;

// The work of one listing's probes, shared by the threads that run them. Each
// probe writes only its own entry; `next` and `failing` are atomic.
struct probe_run {
  const orlac_tx *tx;
  orlac_listing *L;
  const size_t *todo;  // indexes of the entries to probe, in listing order
  size_t n;
  size_t next;  // the next index of todo to claim
  int failing;  // transport failures in a row
};

static int threads_of(const orlac_list_opts *o) {
  int t = o->probe_threads;
  return t >= 1 && t <= k_max_threads ? t : k_default_threads;
}

// Reads `n` decimal digits at s; -1 when one is not a digit.
static int digits(const char *s, int n) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

static long long days_from_civil(long long y, int m, int d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static int month_days(int y, int m) {
  static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : k_days[m - 1];
}

// Milliseconds of an HTTP date in its one current form ("Sun, 06 Nov 1994
// 08:49:37 GMT"), or -1.
static long long http_date_ms(const char *s) {
  static const char k_months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (strlen(s) != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' ||
      s[16] != ' ' || s[19] != ':' || s[22] != ':' || memcmp(s + 25, " GMT", 4) != 0)
    return -1;
  int m = 0;
  while (m < 12 && memcmp(k_months + 3 * m, s + 8, 3) != 0) m++;
  int d = digits(s + 5, 2), y = digits(s + 12, 4);
  int h = digits(s + 17, 2), mi = digits(s + 20, 2), se = digits(s + 23, 2);
  if (m == 12 || y < 1970 || d < 1 || d > month_days(y, m + 1) || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || se < 0 || se > 60)
    return -1;
  long long days = days_from_civil(y, m + 1, d);
  return ((days * 24 + h) * 60 + mi) * 60000LL + se * 1000LL;
}

// The size a probe's answer tells: the content-range total of a 206 (or of a
// 416, which an empty file answers), the length of a 200 that ignored the
// range; -1 when it tells none.
static long long size_told(const orlac_resp *r) {
  if ((r->code == 206 || r->code == 416) && r->cr_total >= 0) return r->cr_total;
  if (r->code == 200 && r->content_length >= 0) return r->content_length;
  return -1;
}

// Probes entry i and takes what the answer tells. Any failure leaves the
// entry as it was.
static void probe_one(probe_run *p, orlac_buf *url, size_t i) {
  orlac_item &it = p->L->items[i];
  url->n = 0;
  if (orlac_buf_adds(url, p->L->dir_url) != 0 ||
      orlac_buf_add_pct(url, it.name, orlac_item_name_len(it)) != 0)
    return;
  orlac_resp r;
  int rc = orlac_fetch(p->tx, url->p, nullptr, 1, 64, &r);
  if (rc == -1)
    __atomic_fetch_add(&p->failing, 1, __ATOMIC_RELAXED);
  else
    __atomic_store_n(&p->failing, 0, __ATOMIC_RELAXED);
  long long size = rc == 0 ? size_told(&r) : -1;
  if (size >= 0) {
    it.size = size;
    if (it.mtime_ms < 0) it.mtime_ms = http_date_ms(r.last_modified);
  }
  orlac_resp_free(&r);
}

static void *probe_worker(void *arg) {
  probe_run *p = static_cast<probe_run *>(arg);
  orlac_buf url = {nullptr, 0, 0};
  while (__atomic_load_n(&p->failing, __ATOMIC_RELAXED) < k_failures_to_stop) {
    size_t k = __atomic_fetch_add(&p->next, 1, __ATOMIC_RELAXED);
    if (k >= p->n) break;
    probe_one(p, &url, p->todo[k]);
  }
  orlac_buf_free(&url);
  return nullptr;
}

// Runs the probes on the calling thread and on threads - 1 more.
static void run_probes(probe_run *p, int threads) {
  int more = threads - 1;
  if (static_cast<size_t>(more) > p->n - 1) more = static_cast<int>(p->n - 1);
  orlac_run_workers(probe_worker, p, more);
}

static bool vague_file(const orlac_item &it) { return !it.is_dir && it.size < 0; }

int orlac_exact_sizes(const orlac_tx *tx, orlac_listing *L, const orlac_list_opts *o, char *msg,
                      size_t mn) {
  if (!o || !o->exact_sizes || !tx || !tx->http || !L || !L->dir_url) return 0;
  size_t n = 0;
  for (size_t i = 0; i < L->count && n < k_max_probes; i++) n += vague_file(L->items[i]);
  if (n == 0) return 0;
  size_t *todo = static_cast<size_t *>(malloc(n * sizeof(size_t)));
  if (!todo) return eng_out_of_memory(msg, mn);
  auto release = orlac_on_exit([todo] { free(todo); });
  for (size_t i = 0, k = 0; i < L->count && k < n; i++)
    if (vague_file(L->items[i])) todo[k++] = i;
  probe_run p = {tx, L, todo, n, 0, 0};
  run_probes(&p, threads_of(o));
  return 0;
}
