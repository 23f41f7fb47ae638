// The unix builtin table: UNIX-style file and process calls carried out by
// the POSIX layer, or fixed answers where the platform has no counterpart;
// and the language's signal table.
#include "kiv/mod_unix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/ccall_wrap.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"

namespace {

constexpr int READLINK_MAX = 512;
constexpr size_t READ_CHUNK = 65536;

// Run-time flag values of interpreted code.
constexpr int RT_ACCMODE = 0x3, RT_APPEND = 0x8, RT_CREAT = 0x100, RT_TRUNC = 0x200,
              RT_EXCL = 0x400, RT_TEXT = 0x4000, RT_BINARY = 0x8000;

// The host path of a path text; false with platform_errno set.
bool host_of(const char* path, std::string& host) { return path && w32_host_path(path, host); }

// Turns the layer's 0 for success into 1 and a failure into 0, as chdir_, chgrp_, mkdir_ and
// rename_ do too; groupid_, open_ and access_ answer -1 on failure instead.
int32_t utime_(const char* path, int32_t access, int32_t modify) {
  nrv_utimbuf t{access, modify};
  return nrv_utime(path, &t) == 0;
}
int32_t chdir_(const char* dir) { return nrv_chdir(dir) == 0; }
int32_t chmod_(const char* path, int32_t mode) {
  std::string host;
  // The mask keeps the permission, set-id and sticky bits and drops file type bits: 0100644
  // becomes 0644.
  return host_of(path, host) && chmod(host.c_str(), mode_t(mode & 07777)) == 0;
}
int32_t chgrp_(const char* path, int32_t group) { return nrv_chown(path, -1, group); }

// Group lookups answer what the host's group records say, so a check of
// membership grants only members.
int32_t groupid_(const char* name) {
  struct group* g = name ? getgrnam(name) : nullptr;
  return g ? int32_t(g->gr_gid) : -1;
}
int32_t ingroup_(const char* name) {
  struct group* g = name ? getgrnam(name) : nullptr;
  if (!g) return 0;
  // Copied out because getgrnam's record is in static storage that later group lookups may
  // overwrite; the user name below is copied for the same reason.
  gid_t wanted = g->gr_gid;
  struct passwd* p = getpwuid(geteuid());
  // Without a passwd record there is no name to list groups by, so only the effective group can
  // match.
  if (!p) return getegid() == wanted;
  std::string user = p->pw_name;
  std::vector<gid_t> groups(64);
  int n = int(groups.size());
  // When the array is too small, glibc's getgrouplist returns -1 and puts the needed count in n: a
  // user in 100 groups fails with 64 slots, and the second call gets 100. The effective group
  // passed in is part of the list.
  if (getgrouplist(user.c_str(), getegid(), groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (getgrouplist(user.c_str(), getegid(), groups.data(), &n) < 0) return 0;
  }
  for (int i = 0; i < n; i++)
    if (groups[size_t(i)] == wanted) return 1;
  return 0;
}

const char* whoami_() {
  struct nrv_passwd* pw = nrv_getpwuid(nrv_geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}
int32_t kill_(int32_t, int32_t) { return 0; }
int32_t mkdir_(const char* path, int32_t mode) { return nrv_mkdir(path, mode) == 0; }
int32_t close_(int32_t fd) { return close(fd) == 0; }

// Returns a host descriptor, which read_, write_ and close_ hand straight to the host calls. Flags
// are translated first, so a bad flag gives EINVAL whatever the path is.
int32_t open_(const char* path, int32_t flags, int32_t mode) {
  std::string host;
  int f = mod_unix_open_flags(flags);
  if (f < 0) {
    platform_errno = EINVAL;
    return -1;
  }
  if (!host_of(path, host)) return -1;
  // O_CLOEXEC keeps the descriptor from leaking into programs the process executes; the mode
  // matters only when the flags create the file.
  return open(host.c_str(), f | O_CLOEXEC, mode_t(mode & 07777));
}

// Reads up to count bytes; the buffer grows as bytes arrive, so a large
// count allocates nothing it does not fill.
const char* read_(int32_t fd, int32_t count) {
  // The result points into this one buffer, so it holds only until the next read_.
  static std::string buffer;
  buffer.clear();
  size_t want = count > 0 ? size_t(count) : 0;
  while (buffer.size() < want) {
    size_t n = std::min(READ_CHUNK, want - buffer.size());
    size_t at = buffer.size();
    buffer.resize(at + n);
    ssize_t got = read(fd, buffer.data() + at, n);
    if (got < 0) {
      buffer.clear();
      break;
    }
    buffer.resize(at + size_t(got));
    // Asking again could block on a pipe or terminal. With count 100000 the chunks are 65536 and
    // 34464; if the second brings 10000, the result is 75536 bytes.
    if (size_t(got) < n) break;  // what is there now
  }
  return buffer.c_str();
}

// Writes the whole text; a short write is a failure.
int32_t write_(int32_t fd, const char* text) {
  size_t left = text ? strlen(text) : 0;
  if (left == 0) return 0;
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    // A signal arrived before any byte was written, so the same write is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // After a partial write the loop goes on with the rest, so a later failure can leave the
    // beginning of the text written.
    text += n;
    left -= size_t(n);
  }
  return 1;
}

int32_t rename_(const char* from, const char* to) { return nrv_rename(from, to) == 0; }
int32_t rmdir_(const char* dir) {
  std::string host;
  return host_of(dir, host) && rmdir(host.c_str()) == 0;
}
int32_t not_available(const char*, const char*) { return 0; }
int32_t unlink_(const char* path) { return Path_Destroy(path) == 1; }
// Keeps the C convention, 0 for access granted and -1 otherwise, unlike the 1 or 0 of its
// neighbours.
int32_t access_(const char* path, int32_t mode) { return nrv_access(path, mode) == 0 ? 0 : -1; }
const char* readlink_(const char* path) {
  static char buffer[READLINK_MAX];
  // One byte is held back for the terminator added below, so at most 511 bytes of target come
  // back; a failure gives an empty text.
  int n = nrv_readlink(path, buffer, sizeof buffer - 1);
  buffer[n > 0 ? n : 0] = '\0';
  return buffer;
}
int32_t get_fd_max() { return -1; }
int32_t set_fd_limit(int32_t) { return 1; }
int32_t ruserok_(const char* host, int32_t super, const char* ruser, const char* luser) {
  return nrv_ruserok(host, super, ruser, luser) == 0;
}
// Answers the mode word of the path itself, or 0 when the lookup fails.
int32_t lstat_(const char* path) {
  struct FileSys_Stat st{};
  return FileSys_Lstat(path, &st) == 0 ? int32_t(st.mode) : 0;
}
int32_t switch_files(const char*, const char*, const char*, int32_t) { return -1; }

}  // namespace

int mod_unix_raise_fd_limit(int32_t n) {
  rlimit rl;
  if (n < 0 || getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  // With soft limit 1024 and hard limit 4096, n = 512 returns 1 here unchanged, 2000 raises the
  // soft limit to 2000, and 5000 returns 0 below.
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= rlim_t(n)) return 1;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < rlim_t(n)) return 0;
  rl.rlim_cur = rlim_t(n);
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

int mod_unix_open_flags(int flags) {
  // RT_TEXT and RT_BINARY are accepted but add nothing to the result, since POSIX files have no
  // text mode. Example: 0x301 gives O_WRONLY | O_CREAT | O_TRUNC.
  if (flags & ~(RT_ACCMODE | RT_APPEND | RT_CREAT | RT_TRUNC | RT_EXCL | RT_TEXT | RT_BINARY))
    return -1;
  int access = flags & RT_ACCMODE;
  // The two access bits can hold 3, which names no access mode.
  if (access == 3) return -1;
  int f = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  if (flags & RT_APPEND) f |= O_APPEND;
  if (flags & RT_CREAT) f |= O_CREAT;
  if (flags & RT_TRUNC) f |= O_TRUNC;
  if (flags & RT_EXCL) f |= O_EXCL;
  return f;
}

int mod_unix_signal(int sig) {
  // Indexed by the language's number, with slot 0 only a filler: 1 gives 27, 13 gives 31, 9 gives
  // -1. The range check below must come before the lookup.
  static const int layer[32] = {
      -1, 27, 2,  28, 4,  -1, -1, -1, 8,  -1, -1, 11, -1, 31, 24, 15,
      -1, -1, -1, 29, 23, -1, 30, -1, -1, -1, -1, -1, -1, -1, 25, 26,
  };
  return sig >= 1 && sig <= 31 ? layer[sig] : -1;
}

// Symlink and link share one stub that answers 0; the three id rows call the layer directly, as
// their results need no conversion.
const ccall_entry mod_unix_table[] = {
    CCALL_ROW("unix:Unix_utime", utime_),
    CCALL_ROW("unix:Unix_chdir", chdir_),
    CCALL_ROW("unix:Unix_chmod", chmod_),
    CCALL_ROW("unix:Unix_chgrp", chgrp_),
    CCALL_ROW("unix:Unix_getpid", nrv_getpid),
    CCALL_ROW("unix:Unix_getuid", nrv_getuid),
    CCALL_ROW("unix:Unix_geteuid", nrv_geteuid),
    CCALL_ROW("unix:Unix_groupid", groupid_),
    CCALL_ROW("unix:Unix_ingroup", ingroup_),
    CCALL_ROW("unix:Unix_whoami", whoami_),
    CCALL_ROW("unix:Unix_kill", kill_),
    CCALL_ROW("unix:Unix_mkdir", mkdir_),
    CCALL_ROW("unix:Unix_close", close_),
    CCALL_ROW("unix:Unix_open", open_),
    CCALL_ROW("unix:Unix_read", read_),
    CCALL_ROW("unix:Unix_write", write_),
    CCALL_ROW("unix:Unix_rename", rename_),
    CCALL_ROW("unix:Unix_rmdir", rmdir_),
    CCALL_ROW("unix:Unix_symlink", not_available),
    CCALL_ROW("unix:Unix_unlink", unlink_),
    CCALL_ROW("unix:Unix_link", not_available),
    CCALL_ROW("unix:Unix_access", access_),
    CCALL_ROW("unix:Unix_readlink", readlink_),
    CCALL_ROW("unix:Unix_get_fd_max", get_fd_max),
    CCALL_ROW("unix:Unix_set_fd_limit", set_fd_limit),
    CCALL_ROW("unix:Unix_ruserok", ruserok_),
    CCALL_ROW("unix:Unix_lstat", lstat_),
    CCALL_ROW("unix:Unix_switch_files", switch_files),
    CCALL_END,
};
