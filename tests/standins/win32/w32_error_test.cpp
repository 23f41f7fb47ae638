/*
 * Checks the mapping from errno to Windows error codes and that the last error belongs to a
 * thread. The first test compares the pure mapping with the call that stores it, and the second
 * uses another thread to show that neither side sees the other's value.
 */
#include "win32/w32_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastError, MapsErrnoValues) {
  // Several errno values may share a code, as EACCES and EPERM do with 5, so the mapping cannot be
  // turned back.
  struct {
    int err;
    uint32_t code;
  } cases[] = {
      {0, 0},          {ENOENT, 2},    {ENOTDIR, 3},    {EMFILE, 4},
      {EACCES, 5},     {EPERM, 5},     {EBADF, 6},      {ENOMEM, 8},
      {EXDEV, 17},     {EEXIST, 183},  {EINVAL, 87},    {EPIPE, 109},
      {ENOSPC, 112},   {ENOTEMPTY, 145}, {ENAMETOOLONG, 206},
      {EHOSTDOWN, W32_ERROR_GEN_FAILURE},  // no counterpart
  };
  for (auto& c : cases) {
    EXPECT_EQ(w32_error_from_errno(c.err), c.code) << c.err;
    errno = c.err;
    w32_set_error_from_errno();
    EXPECT_EQ(GetLastError(), c.code) << c.err;
    EXPECT_EQ(errno, c.err) << "errno stays as it was";
  }
}

TEST(LastError, IsPerThread) {
  SetLastError(183);
  // 99 is neither expected value, so a read that never took place would show.
  uint32_t seen_at_start = 99, seen_after = 99;
  std::thread t([&] {
    seen_at_start = GetLastError();
    SetLastError(5);
    seen_after = GetLastError();
  });
  t.join();
  EXPECT_EQ(seen_at_start, 0u);
  EXPECT_EQ(seen_after, 5u);
  EXPECT_EQ(GetLastError(), 183u);
}
