// Database file ownership over POSIX owners and modes: the administrator
// account is the local account of that name ("Administrators" is root).
#include "acs/dbfperm.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/prodadm.h"

namespace {

constexpr int MAX_DEPTH = 256;  // directory levels a tree may have
constexpr mode_t LOOSE = S_IWGRP | S_IWOTH;

dbfperm_admin_fn g_source = prodadm_GetAdminUserInfo;

struct admin_account {
  char info[PRODADM_POST_MAX + 1];
  const char* user = nullptr;
  const char* domain = nullptr;
};

// 0 read; 1 no information, 2 no user name, 3 no domain.
int read_admin(admin_account& a) {
  if (g_source(a.info, sizeof a.info) != 0) return 1;
  if (!prodadm_InfoUser(a.info, &a.user) || !a.user || !*a.user) return 2;
  if (!prodadm_InfoDomain(a.info, &a.domain) || !a.domain) return 3;
  return 0;
}

bool account_uid(const char* user, uid_t& uid) {
  if (strcasecmp(user, "Administrators") == 0) {
    uid = 0;
    return true;
  }
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  return true;
}

// Calls visit(fd, status) for every entry of the tree below the open
// directory fd (the directory itself excluded), each entry held by an
// O_PATH descriptor that was opened without following a link.  Directories
// are entered through descriptors of their own, so the walk never leaves
// the tree.  False when an entry cannot be read or visit says so.
template <class F>
bool walk_below(int dirfd, int depth, F& visit) {
  if (depth >= MAX_DEPTH) return false;
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      ok = errno == 0;
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    int efd = openat(dirfd, e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (efd < 0 || fstat(efd, &st) != 0) {
      ok = false;
    } else if (!visit(efd, st)) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = sub >= 0 && walk_below(sub, depth + 1, visit);
      if (sub >= 0) close(sub);
    }
    if (efd >= 0) close(efd);
  }
  closedir(d);
  return ok;
}

// visit for the entry at path (which must not be a link) and everything
// below it.
template <class F>
bool walk_tree(const char* path, F visit) {
  int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode) && visit(fd, st);
  if (ok && S_ISDIR(st.st_mode)) {
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = dir >= 0 && walk_below(dir, 0, visit);
    if (dir >= 0) close(dir);
  }
  close(fd);
  return ok;
}

// Changes the mode of the entry behind an O_PATH descriptor.
bool set_mode(int fd, mode_t mode) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return chmod(proc, mode) == 0;
}

struct stderr_flush {
  ~stderr_flush() { fflush(stderr); }
};

}  // namespace

dbfperm_admin_fn dbfperm_set_admin_source(dbfperm_admin_fn fn) {
  dbfperm_admin_fn old = g_source;
  g_source = fn ? fn : prodadm_GetAdminUserInfo;
  return old;
}

int dbfperm_check(const char* path) {
  stderr_flush flush;
  admin_account a;
  switch (read_admin(a)) {
    case 1: fputs("Cannot get admin user data!!\n", stderr); return 0;
    case 2: fputs("Cannot get admin user name!!\n", stderr); return 0;
    case 3: fputs("Cannot get admin user domain name!!\n", stderr); return 0;
  }
  uid_t admin;
  if (!account_uid(a.user, admin)) {
    fputs("Cannot get SID for admin user!!\n", stderr);
    return 0;
  }
  struct stat st;
  if (!path || lstat(path, &st) != 0) {
    fprintf(stderr, "GetFileSecurity failed for file [%s] with error #%x.\n", path ? path : "",
            unsigned(errno));
    fprintf(stderr, "Require %d bytes for owner.\n", 0);
    return 0;
  }
  auto owned = [&](const struct stat& s) { return s.st_uid == admin || s.st_uid == 0; };
  if (!owned(st)) return 0;
  return walk_tree(path, [&](int, const struct stat& s) {
    // A link is never followed, so only its owner counts.
    return owned(s) && (S_ISLNK(s.st_mode) || !(s.st_mode & LOOSE));
  });
}

int dbfperm_secure_dir(const char* path) {
  stderr_flush flush;
  admin_account a;
  switch (read_admin(a)) {
    case 1:
    case 2: fputs("Cannot get zep user name!!\n", stderr); return 0;
    case 3: fputs("Cannot get zep user domain name!!\n", stderr); return 0;
  }
  uid_t admin;
  bool as_root = geteuid() == 0;
  bool owners = path && account_uid(a.user, admin) &&
                walk_tree(path, [&](int fd, const struct stat& s) {
                  if (s.st_uid == admin) return true;
                  // Without root an owner cannot be given away.
                  return as_root && fchownat(fd, "", admin, gid_t(-1), AT_EMPTY_PATH) == 0;
                });
  if (!owners) {
    fprintf(stderr, "Cannot make zep user as the owner of %s!!\n", path ? path : "");
    return 0;
  }
  return walk_tree(path, [&](int fd, const struct stat& s) {
    if (S_ISLNK(s.st_mode) || !(s.st_mode & LOOSE)) return true;
    return set_mode(fd, (s.st_mode & 07777) & ~LOOSE);
  });
}
