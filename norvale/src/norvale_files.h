// Norvale, the file, directory and network half: UNIX-style status records
// whose owner is the emulated user, exact file times, an access test, a
// rename that replaces its target, directory streams, the NETRC file of
// logins and passwords, the rexec and rcmd clients and the trusted-hosts
// check.  Paths are Windows-form texts ("T:\a\b"), turned into host paths
// only by the drive map.
//
// Errors are reported through platform_errno (POSIX numbers) with a result
// of -1 or null.  Every descriptor the layer opens is close-on-exec and
// every socket send is made without the broken-pipe signal.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Paths built by the layer (directory pattern, NETRC and RHOSTS paths) fit
// this many characters with their terminator; longer ones are refused with
// E2BIG.
enum { NRV_PATH_MAX = 516 };

// ---------------------------------------------------------------------------
// Status records

enum {
  NRV_S_IFMT = 0xF000,
  NRV_S_IFDIR = 0x4000,
  NRV_S_IFREG = 0x8000,
  NRV_STAT_BLKSIZE = 512,
};

// The common form (nrv_stat, nrv_lstat, nrv_fstat): a size that does not fit
// 31 bits fails the call with EOVERFLOW.  Times are seconds since 1970-01-01
// 00:00:00 UTC, -1 when unknown or outside 1970 .. 2038-01-19 03:14:07.
struct nrv_stat {
  uint32_t dev;
  uint16_t ino;    // the host inode cut to 16 bits
  uint16_t mode;   // type (NRV_S_IFMT) and permission bits
  uint16_t nlink;
  int32_t uid;     // always the emulated real user id
  int32_t gid;     // always the emulated real group id
  uint32_t rdev;
  int32_t size;
  int32_t atime, mtime, ctime;  // ctime: the creation time where known
  int32_t blksize;              // always 512
};

// The wide form (nrv_stat64, nrv_lstat64): the same with a 64-bit size.
struct nrv_stat64 {
  uint32_t dev;
  uint16_t ino;
  uint16_t mode;
  uint16_t nlink;
  int32_t uid;
  int32_t gid;
  uint32_t rdev;
  int64_t size;
  int32_t atime, mtime, ctime;
  int32_t blksize;
};

int nrv_stat(const char* path, struct nrv_stat* st);
int nrv_lstat(const char* path, struct nrv_stat* st);  // there are no links
int nrv_stat64(const char* path, struct nrv_stat64* st);
int nrv_lstat64(const char* path, struct nrv_stat64* st);
int nrv_fstat(int fd, struct nrv_stat* st);

// 1 when the path lies on an NTFS volume (every mapped drive except FAT
// ones), else 0.
int nrv_IsNTFS(const char* path);

// ---------------------------------------------------------------------------
// Files

// Times of nrv_utime: seconds since 1970-01-01 UTC.  Times outside
// 0 .. 0x7FFFFFFF are refused with EINVAL (they have no 32-bit form).
struct nrv_utimbuf {
  int64_t actime;
  int64_t modtime;
};
struct nrv_utimbuf32 {
  int32_t actime;
  int32_t modtime;
};

// Without times both become the current time.
int nrv_utime(const char* path, const struct nrv_utimbuf* times);
int nrv_utime32(const char* path, const struct nrv_utimbuf32* times);
// Sets access and modification times through an open stream (which stays
// open) or, without one, by opening the path for reading and writing.
int nrv_SetFileTimes(const char* path, FILE* stream, const struct nrv_utimbuf* times);

int nrv_readlink(const char* path, char* buf, size_t size);  // always -1
int nrv_chown(const char* path, int owner, int group);       // always 0, changes nothing

// Modes 0 (exists), 2 (write), 4 (read) and 1 (execute: any regular file);
// any other mode, combinations included, gives -1 with EINVAL.
int nrv_access(const char* path, int mode);

// Renames, replacing a target in the way (a file, or an empty directory).
int nrv_rename(const char* old_path, const char* new_path);

int nrv_truncate(const char* path, off_t length);
int nrv_ftruncate(int fd, off_t length);
// Reads at an offset without moving the descriptor's position.
ssize_t nrv_pread(int fd, void* buf, size_t count, off_t offset);
// The template ends in "XXXXXX", which is replaced in place; the file is
// created exclusively, readable and writable by its owner.
int nrv_mkstemp(char* name_template);
int nrv_mkdir(const char* path, int mode);  // mode less the file-creation mask
int nrv_chdir(const char* path);

// ---------------------------------------------------------------------------
// Directory streams

enum { NRV_DIRENT_RECLEN = 524 };

struct nrv_dirent {
  int32_t d_ino;       // the 0-based position of the entry in the stream
  uint16_t d_reclen;   // always 524
  uint16_t d_namlen;
  char d_name[NRV_PATH_MAX];
};

struct nrv_dir {
  char pattern[NRV_PATH_MAX];  // the directory, a separator and "*.*"
  void* handle;                // the open search, null while none is open
  int32_t count;               // entries read so far
  struct nrv_dirent entry;     // the current entry
};

// Null with ENOENT when the path cannot be examined, ENOTDIR for a file.
struct nrv_dir* nrv_opendir(const char* path);
// The next entry ("." and ".." included), or null at the end.
struct nrv_dirent* nrv_readdir(struct nrv_dir* dir);
void nrv_rewinddir(struct nrv_dir* dir);
long nrv_telldir(struct nrv_dir* dir);
void nrv_seekdir(struct nrv_dir* dir, long position);
// 0 with the stream freed; -1 with EBADF (the stream kept) when the search
// cannot be ended.
int nrv_closedir(struct nrv_dir* dir);

// ---------------------------------------------------------------------------
// Network

// Sets *login and *password from the entry of the user's NETRC file that
// applies to the host; leaves them as they are when the file, the entry or
// the value is missing.  The texts stay valid until the next call.
void nrv_ReadNetrc(const char* host, const char** login, const char** password);

// The BSD remote-execution clients: the connected socket, on which the
// command's output arrives, or -1.  *host is replaced by the official name
// (valid until the next call).  With a secondary argument the command's
// standard error arrives on a second connection given there.
int nrv_rexec(const char** host, int port, const char* user, const char* password,
              const char* command, int* secondary);
int nrv_rcmd(const char** host, int port, const char* local_user, const char* remote_user,
             const char* command, int* secondary);

// A stream socket bound to *port or the next lower free port down to 512
// (*port is updated), or -1 (EAGAIN when none is free).
int nrv_rresvport(int* port);

// 0 when the trusted-hosts files allow the remote user from the host to act
// as the local user, else -1.
int nrv_ruserok(const char* remote_host, int superuser, const char* remote_user,
                const char* local_user);

// Test seam of the network calls.  Null members keep the default.
enum { NRV_NET_MAX_ADDRS = 16 };
struct nrv_net_hooks {
  // The sleep between connection tries (default: nrv_sleep).
  void (*sleep)(unsigned seconds);
  // Host lookup: 1 with the official name and up to NRV_NET_MAX_ADDRS IPv4
  // addresses (network order) in *count, or 0 after reporting the failure
  // on standard error.
  int (*resolve)(const char* host, char* official, size_t size, uint32_t* addrs, int* count);
  // The first wait for the rexec server's reply, and the step each retry
  // adds to it, in milliseconds (default 60000).
  int reply_timeout_ms;
};
// Null restores the defaults.
void nrv_net_set_hooks(const struct nrv_net_hooks* hooks);
