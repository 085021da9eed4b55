// SPDX-License-Identifier: MIT
// orla_text.cpp - the sanitiser and the checked output (see orla_text.h).
#include "orla_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "orla_args.h"

namespace {

// Filters text for the terminal, writes stdout with its errors remembered, reads whole files and
// formats sizes and times. utf8_len decides what counts as a character for both printable and
// utf8_valid. The output functions share the three variables here, without a lock: the first error
// stored in g_out_errno makes out_write refuse later calls. Since stdio buffers, an error may
// appear only at the flush, so out_finish has to run after the last write.
int g_out_errno = 0;
size_t g_out_bytes = 0;  // given to out_write so far
bool g_pipe_widened = false;

// A large text written into a pipe goes through it in pieces of the pipe's
// size, each one a wake-up of both ends: a wider pipe takes it in fewer.
// Failing (another user's limit, not a pipe) leaves the pipe as it is.
void widen_stdout_pipe() {
  const int want = 1 << 20;
  int saved = errno;
  g_pipe_widened = true;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    if (now >= 0 && now < want) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, want);
  }
  // The probing calls may set errno, which must not leak into the caller's error report.
  errno = saved;
}

// Length of the valid UTF-8 sequence at p (n bytes left), or 0.
size_t utf8_len(const unsigned char *p, size_t n) {
  unsigned c = p[0];
  size_t len;
  unsigned min;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf)
    len = 2, min = 0x80;
  else if (c >= 0xe0 && c <= 0xef)
    len = 3, min = 0x800;
  else if (c >= 0xf0 && c <= 0xf4)
    len = 4, min = 0x10000;
  else
    return 0;
  if (n < len) return 0;
  // The mask keeps the lead byte's payload bits. For E2 82 AC it leaves 2, and the next bytes make
  // it 0x82 and then 0x20AC.
  unsigned v = c & (0x7f >> len);
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3f);
  }
  // A value below min was encoded in more bytes than it needs: E0 80 80 gives 0, under 0x800.
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::string printable(const std::string &s) {
  std::string o;
  o.reserve(s.size());
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    size_t len = utf8_len(p + i, n - i);
    bool control =
        len == 0 || p[i] < 0x20 || p[i] == 0x7f || (len == 2 && p[i] == 0xc2 && p[i + 1] <= 0x9f);
    if (control) {
      // A two-byte C1 control gives one "?", whereas each invalid byte gives its own.
      o += '?';
      i += len ? len : 1;
    } else {
      o.append(s, i, len);
      i += len;
    }
  }
  return o;
}

bool utf8_valid(const std::string &s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0, len; i < s.size(); i += len)
    if ((len = utf8_len(p + i, s.size() - i)) == 0) return false;
  return true;
}

bool out_write(const char *p, size_t n) {
  if (g_out_errno) return false;
  g_out_bytes += n;
  // Widening is tried once, when the total reaches 64 KiB, so short output costs no extra system
  // calls.
  if (g_out_bytes >= (size_t(64) << 10) && !g_pipe_widened) widen_stdout_pipe();
  if (n && fwrite(p, 1, n, stdout) != n) {
    g_out_errno = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool out_text(const std::string &s) { return out_write(s.data(), s.size()); }

bool out_failed() { return g_out_errno != 0; }

int out_finish() {
  if (!g_out_errno && fflush(stdout) != 0) g_out_errno = errno ? errno : EIO;
  if (!g_out_errno) return 0;
  fprintf(stderr, "orla: cannot write the output: %s\n", strerror(g_out_errno));
  return EXIT_LOCAL;
}

int local_error(const std::string &m) {
  fprintf(stderr, "orla: %s\n", printable(m).c_str());
  return EXIT_LOCAL;
}

bool read_file(const std::string &path, std::string *out, int *err) {
  int fd = path == "-" ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = errno;
      // Descriptor 0 is stdin and stays open.
      if (fd) close(fd);
      return false;
    }
    if (r == 0) break;
    out->append(buf, size_t(r));
  }
  if (fd) close(fd);
  return true;
}

std::string human_size(long long n) {
  if (n < 0) return "-";
  if (n < 1024) return std::to_string(n) + " B";
  static const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = double(n);
  // n is at least 1024 here, so the loop runs and u becomes a valid index: 1536 gives 1.5 with u
  // at 0, printed as "1.5 KiB".
  int u = -1;
  while (v >= 1024 && u < 5) v /= 1024, u++;
  char b[32];
  snprintf(b, sizeof b, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return b;
}

std::string iso_time(long long unix_s, bool utc) {
  if (unix_s < 0) return "-";
  time_t t = time_t(unix_s);
  struct tm tm;
  // Used with and without utc: the number is never shifted to the local zone.
  if (!gmtime_r(&t, &tm)) return "-";
  char b[32];
  strftime(b, sizeof b, utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S", &tm);
  return b;
}
