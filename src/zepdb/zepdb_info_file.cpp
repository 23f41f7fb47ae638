/*
 * Reads and rewrites small KEY=value text files and gives the file helpers used around them. For a
 * read, zepdb_read_whole loads the text and zepdb_info_read_key picks one value out of it. For a
 * change, the caller builds the whole new text and zepdb_info_replace swaps it in through a
 * temporary file. Windows paths are turned into host names before the system calls. The one piece
 * of shared state is the fault hook, which can make a chosen step of a replacement fail.
 */
#include "zepdb/zepdb_info_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileSys.h"
#include "platform/Path.h"
#include "zepdb/zepdb_front.h"

namespace {

int (*g_fault)(int) = nullptr;

// True lets the step run. Callers test it before the real call, so a forced failure skips that
// call.
bool step(int n) { return !g_fault || g_fault(n) == 0; }

bool space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  // write() may take only part of the text, so done moves on by what was taken. An interrupted
  // call is repeated; a result of zero counts as failure, which keeps the loop from spinning.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void zepdb_info_set_fault(int (*fault)(int)) { g_fault = fault; }

ZepdbRead zepdb_read_whole(const char* file, std::string& text) {
  text.clear();
  FILE* f = FileSys_Open(file, "rb");
  if (!f) return ZepdbRead::no_open;
  char buf[4096];
  size_t n;
  // Stops soon after the limit is passed, so a huge file is not loaded. A file of exactly 1048576
  // bytes is accepted; one byte more makes the size test below answer no_read.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= static_cast<size_t>(ZEPDB_INFO_FILE_MAX))
    text.append(buf, n);
  bool ok = !ferror(f) && text.size() <= static_cast<size_t>(ZEPDB_INFO_FILE_MAX);
  fclose(f);
  return ok ? ZepdbRead::ok : ZepdbRead::no_read;
}

bool zepdb_info_slurp(const char* file, std::string& text) {
  switch (zepdb_read_whole(file, text)) {
    case ZepdbRead::ok:
      return true;
    case ZepdbRead::no_open:
      Msg_Print(ZEPDB_ERROR, "Cannot open database info file:  %s\n", file);
      return false;
    case ZepdbRead::no_read:
      break;
  }
  Msg_Print(ZEPDB_ERROR, "Cannot read database info file:  %s\n", file);
  return false;
}

ZepdbKey zepdb_info_read_key(const char* file, const std::string& text, const char* key, std::string& value) {
  value.clear();
  std::string head = std::string(key) + "=";
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    size_t b = i;
    while (b < end && space(text[b])) ++b;
    if (text.compare(b, head.size(), head) == 0) {
      size_t v = b + head.size(), e = end;
      while (e > v && space(text[e - 1])) --e;
      if (e - v > static_cast<size_t>(ZEPDB_VALUE_MAX)) {
        Msg_Print(ZEPDB_ERROR, "The value of %s in %s is longer than %d characters.\n", key, file,
                  ZEPDB_VALUE_MAX);
        return ZepdbKey::failed;
      }
      value = text.substr(v, e - v);
      return ZepdbKey::found;
    }
    i = end + 1;
  }
  return ZepdbKey::missing;
}

bool zepdb_info_replace(const char* file, const std::string& text) {
  const char* h = Path_GetHostName(file);
  std::string host = h ? h : "";
  std::string temp = host + ".XXXXXX";
  // The temporary name extends the host name of the file, so both lie in one directory, as
  // rename() needs a single file system. mkostemp puts the real name into temp.
  int fd = host.empty() || !step(1) ? -1 : mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    Msg_Print(ZEPDB_ERROR, "Could not create a temporary file name.\n");
    return false;
  }
  Msg_Print(ZEPDB_TRACE, "new_file_name = %s.\n", temp.c_str());
  // The same temporary file in the caller's form of path, for FileSys_MakeFileSecure and the
  // messages.
  std::string win = std::string(file) + temp.substr(host.size());
  bool ok = step(2) && write_all(fd, text);
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (ok) ok = step(3) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) Msg_Print(ZEPDB_ERROR, "Could not open temporary file %s.\n", win.c_str());
  // Done before the rename, so the file does not appear under its final name unsecured.
  if (ok && !(step(4) && FileSys_MakeFileSecure(win.c_str(), 1))) {
    Msg_Print(ZEPDB_ERROR, "Failed to make file secure: %s.\n", win.c_str());
    ok = false;
  }
  // rename() replaces the file in one step: a reader sees the old or the new.
  if (ok && !(step(5) && rename(temp.c_str(), host.c_str()) == 0)) {
    Msg_Print(ZEPDB_ERROR, "Could not rename file %s\n", win.c_str());
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  size_t slash = host.rfind('/');
  // A file directly under the root keeps the slash: "/DBINFO" gives "/".
  std::string dir = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
  // Flushes the rename itself. A failure here is ignored, because the new file is already in
  // place.
  int d = step(6) ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  return true;
}

bool zepdb_write_file(const std::string& file, const std::string& text, bool exclusive) {
  const char* host = Path_GetHostName(file.c_str());
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = host ? open(host, flags, 0600) : -1;
  if (fd < 0) return false;
  bool ok = write_all(fd, text) && fsync(fd) == 0;
  // close() stands first so that the descriptor is released even when writing failed.
  return close(fd) == 0 && ok;
}

bool zepdb_secure_file(const std::string& file) {
  if (FileSys_MakeFileSecure(file.c_str(), 1)) return true;
  Msg_Print(ZEPDB_ERROR, "Failed to make file secure: %s.\n", file.c_str());
  return false;
}

bool zepdb_parent_exists(const char* path, const char* error) {
  const char* parent = Path_RemoveNameLast(path);
  std::string p = parent ? parent : "";
  if (!p.empty() && Path_IsDir(p.c_str())) return true;
  Msg_Print(ZEPDB_ERROR, error, p.c_str());
  return false;
}

// An exact match ends the search, otherwise the last match ignoring case is kept. With "dblock" on
// disk, asking for "DBLOCK" gives the path of "dblock". When nothing matches or the directory
// cannot be opened, name is used as given.
std::string zepdb_own_file(const std::string& dir, const char* name) {
  std::string spelled = name;
  const char* host = Path_GetHostName(dir.c_str());
  if (DIR* d = host ? opendir(host) : nullptr) {
    while (const dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name) == 0) {
        spelled = e->d_name;
        if (spelled == name) break;  // the exact spelling wins
      }
    }
    closedir(d);
  }
  const char* joined = Path_AddName(dir.c_str(), spelled.c_str());
  return joined ? joined : "";
}
