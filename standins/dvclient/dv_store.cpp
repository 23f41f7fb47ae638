/*
 * Maps database names to files under a server directory, gives those files their owner and mode,
 * and keeps sessions apart with locks. Settings are looked up in the client first and then in the
 * environment. The locks are advisory flock locks on a file beside the database, so they bind only
 * programs that take them too. A lock lasts as long as its descriptor stays open.
 */
#include "dvclient/dv_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "dvclient/dvclient.h"
#include "win32/w32_drive.h"
#include "win32/w32_identity.h"

bool dv_store_name_ok(const std::string& part) {
  // Refusing a leading dot also rules out "." and "..", and no slash is allowed below, so a name
  // stays one path component.
  if (part.empty() || part[0] == '.' || part.size() > 128) return false;
  for (char c : part) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string setting(const char* name) {
  const char* v = dv_getenv(name);
  // A setting stored as empty still counts and hides the environment variable.
  if (!v) v = std::getenv(name);
  return v ? v : "";
}

std::string dir_of(const std::string& file) {
  size_t cut = file.rfind('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : file.substr(0, cut);
}

// The administrator account's uid, or root's when it is no account here.
uid_t admin_uid() {
  std::string account = setting("WIN32USER"), computer;
  size_t cut = account.rfind('\\');
  std::string domain = cut == std::string::npos ? "" : account.substr(0, cut);
  std::string user = cut == std::string::npos ? account : account.substr(cut + 1);
  bool local = domain.empty() || domain == "." ||
               (w32_computer_name(computer) && strcasecmp(domain.c_str(), computer.c_str()) == 0);
  if (!local || user.empty()) return 0;
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  // getpwnam_r also returns 0 for an unknown account, so found has to be checked as well.
  return getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found ? found->pw_uid : 0;
}

// Gives an open file or directory to the owner with the mode.  A file with
// further hard links is never given away: it may be another file's name.
bool give(int fd, const struct stat& st, uid_t owner, mode_t mode) {
  if (!S_ISDIR(st.st_mode) && st.st_nlink != 1) return true;
  // Only root may give files away; the group -1 leaves the group as it is.
  if (st.st_uid != owner && geteuid() == 0 && fchown(fd, owner, static_cast<gid_t>(-1)) != 0) return false;
  return (st.st_mode & 07777) == mode || fchmod(fd, mode) == 0;
}

}  // namespace

bool dv_store_secure_server(const std::string& file) {
  uid_t owner = admin_uid();
  int dir = ::open(dir_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool ok = dir >= 0 && fstat(dir, &st) == 0 && give(dir, st, owner, 0700);
  // closedir closes the descriptor it was given, so the listing gets a duplicate and dir stays
  // usable for the calls below.
  int listing = ok ? dup(dir) : -1;
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (listing >= 0 && !d) ::close(listing);
  ok = ok && d;
  // Plain files only; symbolic links and anything else are left as they are.
  for (struct dirent* e; ok && (e = readdir(d));) {
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // O_NONBLOCK keeps the open from hanging if the name has become a pipe since the check.
    int fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ok = fd >= 0 && fstat(fd, &st) == 0 && give(fd, st, owner, 0600);
    if (fd >= 0) ::close(fd);
  }
  if (d) closedir(d);
  if (dir >= 0) ::close(dir);
  return ok;
}

bool dv_store_own(int fd, const std::string& file) {
  struct stat dir, st;
  // Gives the file to the owner of its directory, which only root can do; callers go on when this
  // returns false.
  if (geteuid() != 0 || stat(dir_of(file).c_str(), &dir) != 0 || fstat(fd, &st) != 0) return false;
  if (st.st_uid == dir.st_uid) return true;
  return st.st_nlink == 1 && fchown(fd, dir.st_uid, static_cast<gid_t>(-1)) == 0;
}

bool dv_store_locate(const std::string& dbname, std::string& file, int& code) {
  // A refused name reports this code; the later failures replace it with DV_NOT_ONLINE.
  code = DV_NO_DATABASE;
  std::string name = dbname, server;
  size_t at = dbname.find('@');
  if (at != std::string::npos) {
    name = dbname.substr(0, at);
    server = dbname.substr(at + 1);
  } else {
    server = setting("DORVANESERVER");
  }
  if (!dv_store_name_ok(name) || !dv_store_name_ok(server)) return false;
  std::string dir = setting("DORVANEDIR");
  if (dir.empty()) {
    code = DV_NOT_ONLINE;
    return false;
  }
  // The setting is a Windows path text; a host path passes through the drive map unchanged.
  std::string host;
  if (!w32_host_path(dir.c_str(), host)) {
    code = DV_NOT_ONLINE;
    return false;
  }
  std::string sdir = host + "/" + server;
  struct stat st;
  if (stat(sdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    code = DV_NOT_ONLINE;
    return false;
  }
  file = sdir + "/" + name + ".sqlite3";
  code = 0;
  return true;
}

int dv_store_lock::take(const std::string& file, bool exclusive) {
  // Drops a lock already held, even if the new one then fails. The result is 1 when taken, 0 when
  // refused and -1 when the lock file cannot be opened.
  release();
  std::string path = file + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  dv_store_own(fd, path);
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return 0;
  }
  fd_ = fd;
  return 1;
}

void dv_store_lock::release() {
  // Closing the descriptor gives up the flock lock, and the -1 makes a second release do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
