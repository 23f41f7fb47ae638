#include "dvclient/dv_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "dvclient/dvclient.h"
#include "win32/w32_drive.h"

bool dv_store_name_ok(const std::string& part) {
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
  if (!v) v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool dv_store_locate(const std::string& dbname, std::string& file, int& code) {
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
  release();
  std::string path = file + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return 0;
  }
  fd_ = fd;
  return 1;
}

void dv_store_lock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
