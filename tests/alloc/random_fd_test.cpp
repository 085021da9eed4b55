// SPDX-License-Identifier: MIT
// The random source leaves no descriptor behind and none that a child forked
// meanwhile would inherit. The executable is linked with --wrap for the calls
// that read from a descriptor and for getrandom, so every descriptor the
// static library reads from is seen while it is open.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "orlac_internal.h"

namespace {

int g_reads;          // reads from a descriptor other than 0, 1, 2
int g_inheritable;    // of those, from a descriptor without FD_CLOEXEC
bool g_no_getrandom;  // getrandom fails as on kernels before 3.17

void seen(int fd) {
  if (fd <= 2) return;
  g_reads++;
  int fl = fcntl(fd, F_GETFD);
  if (fl < 0 || !(fl & FD_CLOEXEC)) g_inheritable++;
}

std::set<std::string> open_fds() {
  std::set<std::string> s;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return s;
  int own = dirfd(d);
  for (dirent *e; (e = readdir(d)) != nullptr;)
    if (e->d_name[0] != '.' && atoi(e->d_name) != own) s.insert(e->d_name);
  closedir(d);
  return s;
}

}  // namespace

extern "C" {
ssize_t __real_read(int fd, void *b, size_t n);
ssize_t __real___read_chk(int fd, void *b, size_t n, size_t cap);
size_t __real_fread(void *p, size_t sz, size_t n, FILE *f);
size_t __real___fread_chk(void *p, size_t cap, size_t sz, size_t n, FILE *f);
ssize_t __real_getrandom(void *b, size_t n, unsigned flags);

ssize_t __wrap_read(int fd, void *b, size_t n) {
  seen(fd);
  return __real_read(fd, b, n);
}
ssize_t __wrap___read_chk(int fd, void *b, size_t n, size_t cap) {
  seen(fd);
  return __real___read_chk(fd, b, n, cap);
}
size_t __wrap_fread(void *p, size_t sz, size_t n, FILE *f) {
  seen(fileno(f));
  return __real_fread(p, sz, n, f);
}
size_t __wrap___fread_chk(void *p, size_t cap, size_t sz, size_t n, FILE *f) {
  seen(fileno(f));
  return __real___fread_chk(p, cap, sz, n, f);
}
ssize_t __wrap_getrandom(void *b, size_t n, unsigned flags) {
  if (!g_no_getrandom) return __real_getrandom(b, n, flags);
  errno = ENOSYS;
  return -1;
}
}

// Both ways to the kernel's randomness: getrandom and, where it is missing,
// /dev/urandom opened close-on-exec. Either way the identifiers differ and
// no descriptor stays open.
class RandomSource : public ::testing::TestWithParam<bool> {};

TEST_P(RandomSource, LeavesNoInheritableDescriptor) {
  g_no_getrandom = GetParam();
  std::set<std::string> before = open_fds();
  g_reads = g_inheritable = 0;
  char a[37], b[37];
  orlac_guid(a);
  orlac_guid(b);
  int reads = g_reads, inheritable = g_inheritable;
  g_no_getrandom = false;
  EXPECT_STRNE(a, b);
  EXPECT_EQ(0, inheritable) << reads << " reads";
  if (GetParam()) {
    EXPECT_GT(reads, 0) << "the fallback reads /dev/urandom";
  }
  EXPECT_EQ(before, open_fds());
}

INSTANTIATE_TEST_SUITE_P(Ways, RandomSource, ::testing::Values(false, true));
