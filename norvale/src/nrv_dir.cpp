// Directory streams: a search over the directory named by the stream's
// pattern, opened at the first read and counted entry by entry, so that a
// position is the number of entries read.
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvale/src/norvale_files.h"
#include "win32/w32_drive.h"

namespace {

constexpr char kAll[] = "*.*";

DIR* search(struct nrv_dir* dir) { return static_cast<DIR*>(dir->handle); }

// Ends the open search, if any; false when the host refuses.
bool end_search(struct nrv_dir* dir) {
  DIR* d = search(dir);
  dir->handle = nullptr;
  dir->count = 0;
  return !d || closedir(d) == 0;
}

// Opens the search of the directory the pattern names.
DIR* start_search(struct nrv_dir* dir) {
  std::string win(dir->pattern, strlen(dir->pattern) - (sizeof kAll - 1));
  std::string host;
  if (!w32_host_path(win.c_str(), host)) return nullptr;
  return opendir(host.c_str());
}

}  // namespace

struct nrv_dir* nrv_opendir(const char* path) {
  struct nrv_stat64 st;
  if (!path || nrv_stat64(path, &st) != 0) {
    errno = ENOENT;
    return nullptr;
  }
  if ((st.mode & NRV_S_IFMT) != NRV_S_IFDIR) {
    errno = ENOTDIR;
    return nullptr;
  }
  size_t n = strlen(path);
  bool ends_in_sep = path[n - 1] == '/' || path[n - 1] == '\\';
  std::string pattern = path;
  if (!ends_in_sep) pattern += '/';
  pattern += kAll;
  if (pattern.size() >= NRV_PATH_MAX) {
    errno = E2BIG;
    return nullptr;
  }
  auto* dir = static_cast<struct nrv_dir*>(calloc(1, sizeof(struct nrv_dir)));
  if (!dir) {
    errno = ENOMEM;
    return nullptr;
  }
  memcpy(dir->pattern, pattern.c_str(), pattern.size() + 1);
  return dir;
}

struct nrv_dirent* nrv_readdir(struct nrv_dir* dir) {
  int saved = errno;
  if (dir->count == 0) {
    end_search(dir);
    dir->handle = start_search(dir);
  }
  DIR* d = search(dir);
  struct dirent* e = d ? readdir(d) : nullptr;
  errno = saved;
  if (!e) return nullptr;
  size_t len = strnlen(e->d_name, NRV_PATH_MAX - 1);
  struct nrv_dirent* out = &dir->entry;
  out->d_ino = dir->count;
  out->d_reclen = NRV_DIRENT_RECLEN;
  out->d_namlen = (uint16_t)len;
  memcpy(out->d_name, e->d_name, len);
  out->d_name[len] = 0;
  dir->count++;
  return out;
}

void nrv_rewinddir(struct nrv_dir* dir) { end_search(dir); }

long nrv_telldir(struct nrv_dir* dir) { return dir->count; }

void nrv_seekdir(struct nrv_dir* dir, long position) {
  nrv_rewinddir(dir);
  while (dir->count < position && nrv_readdir(dir)) {
  }
}

int nrv_closedir(struct nrv_dir* dir) {
  // The host search is gone even when its close fails; a failed close keeps
  // the stream, which a second close then frees.
  if (!end_search(dir)) {
    errno = EBADF;
    return -1;
  }
  free(dir);
  return 0;
}
