// File attributes and removal over lstat, chmod, xattrs, unlink and rmdir.
#include "win32/w32_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "win32/w32_drive.h"
#include "win32/w32_error.h"

namespace {

// Maps Win32 attribute and removal calls onto one host file. Each path call first turns the
// Windows path into a host path through w32_file_host_path, then uses lstat to decide what the
// entry is before it reads or changes anything. Read-only lives in the mode bits, while hidden,
// system and archive live as a decimal number in one extended attribute, so reading and setting
// combine two sources. The error mode is the only state kept in the process.
constexpr const char* XATTR = "user.w32.attributes";
// The only bits that go into the extended attribute. Directory, read-only and reparse point are
// worked out from lstat on each read, so they cannot disagree with a stored copy.
constexpr uint32_t STORED = W32_FILE_ATTRIBUTE_HIDDEN | W32_FILE_ATTRIBUTE_SYSTEM |
                            W32_FILE_ATTRIBUTE_ARCHIVE;

// The stored attribute bits of a file (0 when none are kept).
uint32_t stored_bits(const std::string& host) {
  char buf[16];
  // One byte is held back because lgetxattr writes no terminator. A value longer than 15 bytes
  // fails with ERANGE and so counts as no stored bits.
  ssize_t n = lgetxattr(host.c_str(), XATTR, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The mask drops foreign bits in the stored number: "35" (0x23) gives 0x22, hidden and archive.
  return (uint32_t)strtoul(buf, nullptr, 10) & STORED;
}

int fail_errno() {
  w32_set_error_from_errno();
  return 0;
}

std::atomic<uint32_t> g_error_mode{0};

}  // namespace

int w32_file_host_path(const char* path, std::string& host) {
  if (!path || !*path) {
    errno = EINVAL;
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!w32_host_path(path, host)) {
    SetLastError(W32_ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return 1;
}

uint32_t GetFileAttributes(const char* path) {
  std::string host;
  if (!w32_file_host_path(path, host)) return W32_INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    w32_set_error_from_errno();
    return W32_INVALID_FILE_ATTRIBUTES;
  }
  uint32_t a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= W32_FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
      a |= W32_FILE_ATTRIBUTE_DIRECTORY;
    // A link returns here, before the mode and the extended attribute are looked at.
    return a;
  }
  if (S_ISDIR(st.st_mode)) a |= W32_FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= W32_FILE_ATTRIBUTE_READONLY;
  a |= stored_bits(host);
  // NORMAL stands alone: it is given only when no other bit is set.
  return a ? a : W32_FILE_ATTRIBUTE_NORMAL;
}

int SetFileAttributes(const char* path, uint32_t attributes) {
  std::string host;
  if (!w32_file_host_path(path, host)) return 0;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail_errno();
  if (S_ISLNK(st.st_mode)) {
    // A link carries no attributes of its own here.
    errno = EPERM;
    SetLastError(W32_ERROR_ACCESS_DENIED);
    return 0;
  }
  mode_t mode = st.st_mode & 07777;
  // Only the owner's write bit moves: 0644 with READONLY becomes 0444, and 0444 without it becomes
  // 0644.
  mode_t want = attributes & W32_FILE_ATTRIBUTE_READONLY ? mode & ~S_IWUSR : mode | S_IWUSR;
  if (want != mode && fchmodat(AT_FDCWD, host.c_str(), want, 0) != 0) return fail_errno();
  uint32_t bits = attributes & STORED;
  // Unchanged bits need no write, so a file system without extended attributes still accepts a
  // request that stores nothing.
  if (bits == stored_bits(host)) return 1;
  int rc;
  if (bits) {
    std::string text = std::to_string(bits);
    rc = lsetxattr(host.c_str(), XATTR, text.data(), text.size(), 0);
  } else {
    rc = lremovexattr(host.c_str(), XATTR);
    // An attribute that is already gone is the wanted result, not a failure.
    if (rc != 0 && errno == ENODATA) rc = 0;
  }
  if (rc != 0) {
    if (errno == ENOTSUP) {
      SetLastError(W32_ERROR_NOT_SUPPORTED);
      return 0;
    }
    return fail_errno();
  }
  return 1;
}

int DeleteFile(const char* path) {
  std::string host;
  if (!w32_file_host_path(path, host)) return 0;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail_errno();
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    SetLastError(W32_ERROR_ACCESS_DENIED);
    return 0;
  }
  return unlink(host.c_str()) == 0 ? 1 : fail_errno();
}

int RemoveDirectory(const char* path) {
  std::string host;
  if (!w32_file_host_path(path, host)) return 0;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return fail_errno();
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    SetLastError(W32_ERROR_DIRECTORY);
    return 0;
  }
  return rmdir(host.c_str()) == 0 ? 1 : fail_errno();
}

// The exchange swaps and returns the old mode in one atomic step.
uint32_t SetErrorMode(uint32_t mode) { return g_error_mode.exchange(mode); }

uint32_t GetShortPathName(const char*, char* buf, uint32_t size) {
  if (buf && size) buf[0] = 0;
  SetLastError(W32_ERROR_NOT_SUPPORTED);
  return 0;
}
