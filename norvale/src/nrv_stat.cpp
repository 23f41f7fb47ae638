// nrv_stat and its kin: the host's status query of the drive-mapped path,
// filled into the layer's records with the emulated user as owner, 32-bit
// times and, on NTFS volumes, the creation time as change time (as the
// Windows find data gives it).  A directory that the query refuses still
// gets a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "win32/w32_drive.h"
#include "win32/w32_file.h"
#include "win32/w32_volume.h"

namespace {

// GetFullPathName's limit: a longer path has no volume.
constexpr size_t kFullPathMax = 520;

// Seconds as a 32-bit time: -1 outside 1970-01-01 .. 2038-01-19 03:14:07.
int32_t time32(int64_t seconds) {
  return seconds < 0 || seconds > INT32_MAX ? -1 : (int32_t)seconds;
}

// The run-time record: the host's fields, the emulated owner, block size 512.
void fill(const struct stat& hs, struct nrv_stat64* st) {
  memset(st, 0, sizeof *st);
  st->dev = (uint32_t)hs.st_dev;
  st->ino = (uint16_t)hs.st_ino;
  st->mode = (uint16_t)hs.st_mode;
  st->nlink = hs.st_nlink > 0xFFFF ? 0xFFFF : (uint16_t)hs.st_nlink;
  st->uid = nrv_getuid();
  st->gid = nrv_getrgid();
  st->rdev = (uint32_t)hs.st_rdev;
  st->size = hs.st_size;
  st->atime = time32(hs.st_atim.tv_sec);
  st->mtime = time32(hs.st_mtim.tv_sec);
  st->ctime = time32(hs.st_ctim.tv_sec);
  st->blksize = NRV_STAT_BLKSIZE;
}

// The common form, refusing a size that does not fit it.
int narrow(const struct nrv_stat64& w, struct nrv_stat* st) {
  if (w.size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  st->dev = w.dev;
  st->ino = w.ino;
  st->mode = w.mode;
  st->nlink = w.nlink;
  st->uid = w.uid;
  st->gid = w.gid;
  st->rdev = w.rdev;
  st->size = (int32_t)w.size;
  st->atime = w.atime;
  st->mtime = w.mtime;
  st->ctime = w.ctime;
  st->blksize = w.blksize;
  return 0;
}

// The record of a directory that the host's query refuses.
void directory_record(struct nrv_stat64* st) {
  memset(st, 0, sizeof *st);
  st->mode = NRV_S_IFDIR | 0777;
  st->nlink = 1;
  st->uid = nrv_getuid();
  st->gid = nrv_getrgid();
  st->atime = st->mtime = st->ctime = -1;
  st->blksize = NRV_STAT_BLKSIZE;
}

}  // namespace

int nrv_IsNTFS(const char* path) {
  if (!path || !*path || strlen(path) > kFullPathMax) return 0;
  return w32_volume_is_ntfs(path) == 1;
}

int nrv_stat64(const char* path, struct nrv_stat64* st) {
  std::string host;
  if (!path || !w32_host_path(path, host)) return -1;
  struct stat hs;
  if (stat(host.c_str(), &hs) != 0) {
    int err = errno;
    uint32_t attr = GetFileAttributes(path);
    errno = err;
    if (attr == W32_INVALID_FILE_ATTRIBUTES || !(attr & W32_FILE_ATTRIBUTE_DIRECTORY)) return -1;
    directory_record(st);
    return 0;
  }
  fill(hs, st);
  // On NTFS the find data's creation time stands for the change time.
  struct statx sx;
  if (st->mtime != -1 && nrv_IsNTFS(path) &&
      statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
      sx.stx_btime.tv_sec != 0)
    st->ctime = time32(sx.stx_btime.tv_sec);
  return 0;
}

int nrv_lstat64(const char* path, struct nrv_stat64* st) { return nrv_stat64(path, st); }

int nrv_stat(const char* path, struct nrv_stat* st) {
  struct nrv_stat64 w;
  if (nrv_stat64(path, &w) != 0) return -1;
  return narrow(w, st);
}

int nrv_lstat(const char* path, struct nrv_stat* st) { return nrv_stat(path, st); }

int nrv_fstat(int fd, struct nrv_stat* st) {
  struct stat hs;
  if (fstat(fd, &hs) != 0) return -1;
  struct nrv_stat64 w;
  fill(hs, &w);
  return narrow(w, st);
}
