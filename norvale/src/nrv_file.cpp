// File calls of the emulated layer over drive-mapped host paths: file times,
// access, rename, size, positioned read, temporary files and directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "norvale/src/norvale_files.h"
#include "win32/w32_drive.h"
#include "win32/w32_file.h"

namespace {

// Host path of a Windows path text, or false with errno set.
bool host_of(const char* path, std::string& host) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  return w32_host_path(path, host) == 1;
}

// The two times as host times: the current time without a record; a time
// with no 32-bit form is refused.
bool host_times(const struct nrv_utimbuf* times, struct timespec ts[2]) {
  if (!times) {
    ts[0].tv_sec = ts[1].tv_sec = 0;
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_NOW;
    return true;
  }
  const int64_t t[2] = {times->actime, times->modtime};
  for (int i = 0; i < 2; i++) {
    if (t[i] < 0 || t[i] > INT32_MAX) {
      errno = EINVAL;
      return false;
    }
    ts[i].tv_sec = (time_t)t[i];
    ts[i].tv_nsec = 0;
  }
  return true;
}

// Closes a descriptor without disturbing errno.
void close_keep_errno(int fd) {
  int err = errno;
  close(fd);
  errno = err;
}

}  // namespace

int nrv_SetFileTimes(const char* path, FILE* stream, const struct nrv_utimbuf* times) {
  int fd;
  if (stream) {
    fd = fileno(stream);
  } else {
    std::string host;
    if (!host_of(path, host)) return -1;
    fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
  }
  struct timespec ts[2];
  int rc = 0;
  if (!host_times(times, ts)) {
    rc = -1;
  } else if (futimens(fd, ts) != 0) {
    errno = EINVAL;
    rc = -1;
  }
  if (!stream) close_keep_errno(fd);
  return rc;
}

int nrv_utime(const char* path, const struct nrv_utimbuf* times) {
  if (nrv_IsNTFS(path)) return nrv_SetFileTimes(path, nullptr, times);
  std::string host;
  struct timespec ts[2];
  if (!host_of(path, host) || !host_times(times, ts)) return -1;
  return utimensat(AT_FDCWD, host.c_str(), ts, 0) == 0 ? 0 : -1;
}

int nrv_utime32(const char* path, const struct nrv_utimbuf32* times) {
  if (!times) return nrv_utime(path, nullptr);
  struct nrv_utimbuf wide = {times->actime, times->modtime};
  return nrv_utime(path, &wide);
}

int nrv_readlink(const char* path, char*, size_t) {
  errno = nrv_access(path, 0) != 0 ? ENOENT : EINVAL;
  return -1;
}

int nrv_chown(const char*, int, int) { return 0; }

int nrv_access(const char* path, int mode) {
  std::string host;
  switch (mode) {
    case 0:
    case 2:
    case 4:
      if (!host_of(path, host)) return -1;
      return faccessat(AT_FDCWD, host.c_str(), mode, AT_EACCESS) == 0 ? 0 : -1;
    case 1: {
      // Any regular file counts as executable.
      struct nrv_stat64 st;
      if (nrv_stat64(path, &st) != 0) return -1;
      if ((st.mode & NRV_S_IFMT) == NRV_S_IFREG) return 0;
      if (!host_of(path, host)) return -1;
      return faccessat(AT_FDCWD, host.c_str(), F_OK, AT_EACCESS) == 0 ? 0 : -1;
    }
    default:
      errno = EINVAL;
      return -1;
  }
}

int nrv_rename(const char* old_path, const char* new_path) {
  std::string from, to;
  if (!host_of(old_path, from) || !host_of(new_path, to)) return -1;
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  // A target of another kind, or a directory, is in the way: remove it and
  // move again.  Only when the source exists, so that a move that cannot
  // succeed never costs the target.
  int err = errno;
  bool in_way = err == EEXIST || err == ENOTEMPTY || err == EISDIR || err == ENOTDIR;
  struct stat src;
  struct nrv_stat64 target;
  if (!in_way || lstat(from.c_str(), &src) != 0 || nrv_stat64(new_path, &target) != 0) {
    errno = err;
    return -1;
  }
  uint32_t attr = GetFileAttributes(new_path);
  bool is_dir = attr != W32_INVALID_FILE_ATTRIBUTES && (attr & W32_FILE_ATTRIBUTE_DIRECTORY);
  if (!(is_dir ? RemoveDirectory(new_path) : DeleteFile(new_path))) return -1;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int nrv_truncate(const char* path, off_t length) {
  std::string host;
  if (!host_of(path, host)) return -1;
  int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ftruncate(fd, length);
  close_keep_errno(fd);
  return rc;
}

int nrv_ftruncate(int fd, off_t length) { return ftruncate(fd, length); }

ssize_t nrv_pread(int fd, void* buf, size_t count, off_t offset) {
  return pread(fd, buf, count, offset);
}

int nrv_mkstemp(char* name_template) {
  static constexpr char kX[] = "XXXXXX";
  constexpr size_t kN = sizeof kX - 1;
  size_t n = name_template ? strlen(name_template) : 0;
  std::string host;
  if (n < kN || strcmp(name_template + n - kN, kX) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (!host_of(name_template, host)) return -1;
  if (host.size() < kN || host.compare(host.size() - kN, kN, kX) != 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = mkostemp(host.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  memcpy(name_template + n - kN, host.data() + host.size() - kN, kN);
  return fd;
}

int nrv_mkdir(const char* path, int mode) {
  std::string host;
  if (!host_of(path, host)) return -1;
  // The host applies the file-creation mask itself, so it is never changed.
  return mkdir(host.c_str(), (mode_t)mode & 07777) == 0 ? 0 : -1;
}

int nrv_chdir(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return w32_set_current_dir(path) == 1 ? 0 : -1;
}
