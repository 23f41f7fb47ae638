// Files that speak for the user: home paths, the private-file test and a
// line reader that refuses over-long lines instead of cutting them.
#include "norvale/src/nrv_userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "win32/w32_drive.h"

int nrv_userfile_home(const char* name, std::string& host) {
  const char* login = nrv_getlogin();
  struct nrv_passwd* pw = login ? nrv_getpwnam(login) : nullptr;
  if (!pw || !pw->pw_dir) return 0;
  std::string win = pw->pw_dir;
  if (win.empty() || (win.back() != '\\' && win.back() != '/')) win += '/';
  win += name;
  if (win.size() >= NRV_PATH_MAX) {
    errno = E2BIG;
    return 0;
  }
  return w32_host_path(win.c_str(), host);
}

FILE* nrv_userfile_open(const std::string& host, int forbidden, bool* is_private) {
  // A link is opened all the same (a caller may use what it holds), but is
  // never private.
  bool link = false;
  int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    link = true;
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  *is_private = !link && (st.st_uid == geteuid() || st.st_uid == 0) &&
                (st.st_mode & (mode_t)forbidden) == 0;
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

int nrv_userfile_line(FILE* f, std::string& line, size_t max) {
  // Keep at most one character beyond the limit: enough to tell a carriage
  // return from an over-long line.
  line.clear();
  bool over = false;
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
    if (line.size() <= max)
      line += (char)c;
    else
      over = true;
  }
  if (c == EOF && line.empty()) return 0;
  if (!over && !line.empty() && line.back() == '\r') line.pop_back();
  if (over || line.size() > max) {
    line.clear();
    return 2;
  }
  return 1;
}
