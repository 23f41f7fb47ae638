// Start-up environment of the Win32 stand-in.
#include "win32/w32_env.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "win32/w32_drive.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"

namespace {

// Prepares the process environment for Windows-style code and converts path lists between their
// two forms, using the drive map for each directory. The start-up step runs once: it fills in
// missing variables from the user's identity and private temporary directory, then rewrites PATH.
// GetTempPath later reads those variables and falls back to the private directory. Because PATH
// may be in either form, its readers test the form before they split it.
void set_if_unset(const char* name, const std::string& value) {
  const char* old = getenv(name);
  // An empty value counts as unset, so setenv must be told to overwrite.
  if (!old || !*old) setenv(name, value.c_str(), 1);
}

bool is_drive_abs(std::string_view s) {
  return s.size() >= 3 && isalpha((unsigned char)s[0]) && s[1] == ':' &&
         (s[2] == '\\' || s[2] == '/');
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // Empty elements are kept: "a;;b" gives three and "" gives one, so joining the list again
  // restores its shape.
  while (true) {
    size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Host path of one element of a Windows-form list; unconvertible ones stay.
std::string element_to_host(std::string_view e) {
  std::string host;
  // Rooted texts such as "\a" are converted too; a drive-relative "C:a" stays as it is.
  if ((is_drive_abs(e) || (!e.empty() && e[0] == '\\')) && w32_host_path(std::string(e).c_str(), host))
    return host;
  return std::string(e);
}

void init_once() {
  std::string home, win_home;
  if (w32_user_home(home) && w32_win_path(home.c_str(), win_home)) {
    set_if_unset("USERPROFILE", win_home);
    set_if_unset("HOMEDRIVE", win_home.substr(0, 2));
    set_if_unset("HOMEPATH", win_home.substr(2));
  }
  std::string name;
  if (w32_user_name(name)) set_if_unset("USERNAME", name);
  if (w32_computer_name(name)) set_if_unset("COMPUTERNAME", name);
  std::string temp, win_temp;
  if (w32_private_temp_dir(temp) && w32_win_path(temp.c_str(), win_temp)) {
    set_if_unset("TEMP", win_temp);
    set_if_unset("TMP", win_temp);
  }
  const char* path = getenv("PATH");
  // The test keeps a list inherited in Windows form from being split at its drive colons.
  if (path && *path && !w32_path_list_is_win(path))
    setenv("PATH", w32_path_list_to_win(path).c_str(), 1);
}

}  // namespace

void w32_init_environment() {
  static std::once_flag once;
  std::call_once(once, init_once);
}

int w32_private_temp_dir(std::string& host) {
  uid_t me = geteuid();
  host = "/tmp/zep-" + std::to_string(me);
  // An existing entry is accepted here because the checks below decide whether it will do.
  if (mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  // Opened without following links, then checked and narrowed through the
  // descriptor, so nothing can be swapped in between.
  int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) errno = ENOTDIR;
    return 0;
  }
  struct stat st;
  int ok = fstat(fd, &st) == 0;
  if (ok && st.st_uid != me) {
    errno = EACCES;
    ok = 0;
  }
  if (ok && (st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) ok = 0;
  // close may change errno, so the reason for a failure is kept across it.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

uint32_t GetTempPath(uint32_t size, char* buf) {
  std::string dir;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const char* v = getenv(name);
    if (v && *v) {
      dir = v;
      break;
    }
  }
  if (dir.empty()) {
    std::string host;
    if (!w32_private_temp_dir(host) || !w32_win_path(host.c_str(), dir)) {
      w32_set_error_from_errno();
      return 0;
    }
  }
  std::string win;
  // A host-form value is converted when a drive holds it; otherwise it is used as it stands.
  if (dir[0] == '/' && w32_win_path(dir.c_str(), win)) dir = win;
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  uint32_t need = (uint32_t)dir.size() + 1;
  // The size needed counts the terminator: "C:\t\" has 5 characters, so 6 bytes are needed and 5
  // is returned after copying.
  if (!buf || size < need) return need;
  memcpy(buf, dir.c_str(), need);
  return need - 1;
}

bool w32_path_list_is_win(const char* list) {
  if (!list) return false;
  // One Windows directory has no ';', so the leading drive is what identifies it.
  return strchr(list, ';') != nullptr || is_drive_abs(list);
}

std::string w32_path_list_to_win(const char* host_list) {
  std::string out;
  bool first = true;
  for (std::string_view e : split(host_list ? host_list : "", ':')) {
    if (!first) out += ';';
    first = false;
    std::string win;
    if (!e.empty() && e[0] == '/' && w32_win_path(std::string(e).c_str(), win))
      out += win;
    else
      out.append(e);
  }
  return out;
}

std::string w32_path_list_to_host(const char* list) {
  if (!list) return "";
  if (!w32_path_list_is_win(list)) return list;
  std::string out;
  bool first = true;
  for (std::string_view e : split(list, ';')) {
    if (!first) out += ':';
    first = false;
    out += element_to_host(e);
  }
  return out;
}

std::vector<std::string> w32_path_dirs() {
  std::vector<std::string> dirs;
  const char* path = getenv("PATH");
  if (!path || !*path) return dirs;
  bool win = w32_path_list_is_win(path);
  for (std::string_view e : split(path, win ? ';' : ':')) {
    // POSIX reads an empty PATH element as the current directory; skipping it keeps that directory
    // out of the result.
    if (e.empty()) continue;
    dirs.push_back(win ? element_to_host(e) : std::string(e));
  }
  return dirs;
}
