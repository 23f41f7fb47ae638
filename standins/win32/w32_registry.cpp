// Registry file store.  Layout below the root:
//   <MACHINE>/.lock                      flock of every writer on that machine
//   <MACHINE>/<HIVE>/<key>/<subkey>/...  one directory per key
//   .../<key>/.values                    the key's class and typed values
// Key names are stored escaped ('%' and '/' as %XX, a leading '.' as %2E), so
// no key name can be taken for ".values" or walk out of its parent.
#include "win32/w32_registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "win32/w32_text.h"

namespace {

constexpr uint32_t KEY_MAGIC = 0x5245474b;  // 'REGK'
constexpr const char* VALUES = ".values";
constexpr const char* HEADER = "ZEPREG 1";
constexpr size_t NAME_MAX_CHARS = 255;  // longest key or value name

struct Value {
  std::string name;
  unsigned type = REG_NONE;
  std::string data;
};

struct KeyFile {
  std::string cls;
  std::vector<Value> values;
};

}  // namespace

struct W32_RegKey {
  uint32_t magic;
  std::string machine_dir;  // <root>/<MACHINE>
  std::string dir;          // host directory of the key
  unsigned access;
  bool root;                // the hive of a connected machine
};

namespace {

long win_error(int err) { return w32_error_from_errno(err); }

std::string registry_root() {
  const char* r = getenv("W32_REGISTRY");
  std::string root = r && *r ? r : "/var/lib/zep/registry";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// A machine name as a store directory name: upper case, plain characters
// only, so that a name from outside can never leave the registry root.
bool machine_dir_name(std::string_view name, std::string& out) {
  while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.remove_prefix(1);
  if (name.empty() || name.size() > NAME_MAX_CHARS) return false;
  out.clear();
  for (char c : name) {
    if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.') return false;
    out += (char)toupper((unsigned char)c);
  }
  return out != "." && out != "..";
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    unsigned char c = (unsigned char)name[i];
    if (c == '%' || c == '/' || (i == 0 && c == '.')) {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += (char)c;
    }
  }
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)toupper((unsigned char)c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes an escaped directory entry; false for names that are not keys.
bool unescape_name(std::string_view esc, std::string& out) {
  out.clear();
  if (esc.empty() || esc[0] == '.') return false;
  for (size_t i = 0; i < esc.size(); i++) {
    if (esc[i] != '%') { out += esc[i]; continue; }
    if (i + 2 >= esc.size()) return false;
    int h = hexval(esc[i + 1]), l = hexval(esc[i + 2]);
    if (h < 0 || l < 0) return false;
    out += (char)(h * 16 + l);
    i += 2;
  }
  return true;
}

// Splits a key path at backslashes; empty components are skipped.
bool split_key_path(const char* sub, std::vector<std::string>& parts) {
  parts.clear();
  if (!sub) return true;
  std::string_view s = sub;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\\', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) {
      if (j - i > NAME_MAX_CHARS) return false;
      parts.emplace_back(s.substr(i, j - i));
    }
    i = j + 1;
  }
  return true;
}

// Finds a child key of a directory ignoring case; an exact spelling wins.
bool find_child(const std::string& dir, const std::string& name, std::string& found) {
  std::string exact = dir + "/" + escape_name(name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) { found = exact; return true; }
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool ok = false;
  std::string decoded;
  while (struct dirent* e = readdir(d)) {
    if (!unescape_name(e->d_name, decoded) || !w32_iequal(decoded, name)) continue;
    std::string path = dir + "/" + e->d_name;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found = path;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

// Checks the rights asked for against the key directory, for the effective
// user: reading needs read and search, writing needs write and search, and
// changing owner or permissions needs the owner or the superuser.
long check_access(const std::string& dir, unsigned access) {
  const unsigned read = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
  const unsigned write = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;
  if ((access & read) && faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
    return win_error(errno);
  if ((access & write) && faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return win_error(errno);
  if (access & (WRITE_DAC | WRITE_OWNER)) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return win_error(errno);
    if (geteuid() != 0 && geteuid() != st.st_uid) return W32_ERROR_ACCESS_DENIED;
  }
  return 0;
}

std::string hex_encode(std::string_view s) {
  if (s.empty()) return "-";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool hex_decode(std::string_view s, std::string& out) {
  out.clear();
  if (s == "-") return true;
  if (s.empty() || s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = hexval(s[i]), l = hexval(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out += (char)(h * 16 + l);
  }
  return true;
}

// Parses a ".values" text against its end: a header line, then "class HEX"
// and "value TYPE HEX-NAME HEX-DATA" lines.  Any other line is corruption.
bool parse_values(std::string_view text, KeyFile& kf) {
  kf = KeyFile();
  bool header = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;  // every line ends
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (!header) {
      if (line != HEADER) return false;
      header = true;
      continue;
    }
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i <= line.size() && f.size() < 5) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (f.size() == 2 && f[0] == "class") {
      if (!hex_decode(f[1], kf.cls)) return false;
    } else if (f.size() == 4 && f[0] == "value") {
      Value v;
      char* end = nullptr;
      std::string type(f[1]);
      unsigned long t = strtoul(type.c_str(), &end, 10);
      if (type.empty() || *end || t > 0xFFFFFFFFul) return false;
      v.type = (unsigned)t;
      if (!hex_decode(f[2], v.name) || !hex_decode(f[3], v.data)) return false;
      kf.values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  return header;
}

std::string format_values(const KeyFile& kf) {
  std::string out = std::string(HEADER) + "\n";
  out += "class " + hex_encode(kf.cls) + "\n";
  for (const Value& v : kf.values)
    out += "value " + std::to_string(v.type) + " " + hex_encode(v.name) + " " +
           hex_encode(v.data) + "\n";
  return out;
}

// Reads a key's values; a missing file is an empty key.
long read_values(const std::string& dir, KeyFile& kf) {
  kf = KeyFile();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return W32_ERROR_KEY_DELETED;
  std::string path = dir + "/" + VALUES;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : win_error(errno);
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  int err = errno;
  close(fd);
  if (n < 0) return win_error(err);
  return parse_values(text, kf) ? 0L : (long)W32_ERROR_BADDB;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix((size_t)n);
  }
  return true;
}

// Removes the temporaries that writers who died before their rename left
// in a key's directory.  The caller holds the machine lock, so no writer is
// at work on one.
void remove_stale_temporaries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = std::string(VALUES) + ".";
  while (struct dirent* e = readdir(d))
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlinkat(dirfd(d), e->d_name, 0);
  closedir(d);
}

// Replaces a key's ".values" by a temporary file and a rename; the new file
// keeps the old one's owner and mode.  The caller holds the machine lock.
long write_values(const std::string& dir, const KeyFile& kf) {
  remove_stale_temporaries(dir);
  std::string path = dir + "/" + VALUES;
  std::string tmp = dir + "/.values.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return win_error(errno);
  struct stat old;
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) { /* keep the writer as owner */ }
    fchmod(fd, old.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  bool ok = write_all(fd, format_values(kf)) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) { ok = false; err = errno; }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) { ok = false; err = errno; }
  if (!ok) {
    unlink(tmp.c_str());
    return win_error(err);
  }
  return 0;
}

// The machine lock, held for the life of the object.
class StoreLock {
 public:
  explicit StoreLock(const std::string& machine_dir) {
    std::string path = machine_dir + "/.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) { err_ = errno; return; }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) { err_ = errno; close(fd_); fd_ = -1; return; }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  long error() const { return fd_ >= 0 ? 0 : win_error(err_); }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// This computer's store directory name.
bool local_machine(std::string& out) {
  std::string name;
  return w32_computer_name(name) && machine_dir_name(name, out);
}

bool is_predefined(HKEY k) { return k == HKEY_LOCAL_MACHINE; }

const char* hive_name(HKEY k) { return k == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : nullptr; }

// The open handles: a handle is looked up here before it is touched, so a
// closed one is refused instead of read after it was freed.
std::mutex g_handles_lock;
std::set<HKEY> g_handles;

bool valid(HKEY k) {
  if (!k || is_predefined(k)) return false;
  std::lock_guard<std::mutex> g(g_handles_lock);
  return g_handles.count(k) != 0 && k->magic == KEY_MAGIC;
}

// The machine directory and hive directory of a key, predefined or opened.
long key_base(HKEY key, std::string& machine_dir, std::string& dir) {
  if (is_predefined(key)) {
    std::string name;
    if (!local_machine(name)) return W32_ERROR_BAD_NETPATH;
    machine_dir = registry_root() + "/" + name;
    dir = machine_dir + "/" + hive_name(key);
    return 0;
  }
  if (!valid(key)) return W32_ERROR_INVALID_HANDLE;
  machine_dir = key->machine_dir;
  dir = key->dir;
  return 0;
}

HKEY new_key(const std::string& machine_dir, const std::string& dir, unsigned access,
             bool root = false) {
  HKEY key = new W32_RegKey{KEY_MAGIC, machine_dir, dir, access, root};
  std::lock_guard<std::mutex> g(g_handles_lock);
  g_handles.insert(key);
  return key;
}

// A hive directory is made on the first key created in it.
bool is_hive(HKEY key) { return is_predefined(key) || key->root; }

// mkdir -p of a store directory, with the process's umask in force.
long make_dirs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0L : (long)W32_ERROR_BADDB;
  size_t cut = path.rfind('/');
  if (cut != std::string::npos && cut > 0) {
    long rc = make_dirs(path.substr(0, cut));
    if (rc) return rc;
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return win_error(errno);
  return 0;
}

long valid_name(const char* name) {
  return name && strlen(name) > NAME_MAX_CHARS ? W32_ERROR_INVALID_PARAMETER : 0;
}

}  // namespace

long RegConnectRegistry(const char* machine, HKEY root, HKEY* out) {
  if (!out || !is_predefined(root)) return W32_ERROR_INVALID_HANDLE;
  *out = nullptr;
  std::string name, local;
  if (!machine || !*machine || (machine_dir_name(machine, name) &&
                                local_machine(local) && name == local)) {
    std::string mdir, dir;
    long rc = key_base(root, mdir, dir);
    if (rc) return rc;
    *out = new_key(mdir, dir, KEY_ALL_ACCESS, true);
    return 0;
  }
  if (!machine_dir_name(machine, name)) return W32_ERROR_BAD_NETPATH;
  std::string mdir = registry_root() + "/" + name;
  struct stat st;
  if (stat(mdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return W32_ERROR_BAD_NETPATH;
  *out = new_key(mdir, mdir + "/" + hive_name(root), KEY_ALL_ACCESS, true);
  return 0;
}

long RegOpenKeyEx(HKEY key, const char* sub, unsigned, unsigned access, HKEY* out) {
  if (!out) return W32_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::string mdir, dir;
  long rc = key_base(key, mdir, dir);
  if (rc) return rc;
  std::vector<std::string> parts;
  if (!split_key_path(sub, parts)) return W32_ERROR_INVALID_PARAMETER;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return is_hive(key) ? W32_ERROR_FILE_NOT_FOUND : W32_ERROR_KEY_DELETED;
  for (const std::string& p : parts) {
    std::string next;
    if (!find_child(dir, p, next)) return W32_ERROR_FILE_NOT_FOUND;
    dir = next;
  }
  rc = check_access(dir, access);
  if (rc) return rc;
  *out = new_key(mdir, dir, access);
  return 0;
}

long RegCreateKeyEx(HKEY key, const char* sub, const char* cls, unsigned, unsigned access,
                        HKEY* out, unsigned* disposition) {
  if (!out) return W32_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::string mdir, dir;
  long rc = key_base(key, mdir, dir);
  if (rc) return rc;
  std::vector<std::string> parts;
  if (!split_key_path(sub, parts) || parts.empty()) return W32_ERROR_INVALID_PARAMETER;
  if (is_hive(key) && (rc = make_dirs(dir)) != 0) return rc;
  StoreLock lock(mdir);
  if ((rc = lock.error()) != 0) return rc;
  bool created = false;
  for (const std::string& p : parts) {
    std::string next;
    if (find_child(dir, p, next)) {
      dir = next;
      continue;
    }
    next = dir + "/" + escape_name(p);
    if (mkdir(next.c_str(), 0777) != 0) return win_error(errno);
    dir = next;
    created = true;
  }
  if (created) {
    KeyFile kf;
    kf.cls = cls ? cls : "";
    if ((rc = write_values(dir, kf)) != 0) return rc;
  }
  if ((rc = check_access(dir, access)) != 0) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *out = new_key(mdir, dir, access);
  return 0;
}

long RegQueryValueEx(HKEY key, const char* name, unsigned* type, void* data, unsigned* size) {
  if (!valid(key)) return W32_ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return W32_ERROR_ACCESS_DENIED;
  if (data && !size) return W32_ERROR_INVALID_PARAMETER;
  KeyFile kf;
  long rc = read_values(key->dir, kf);
  if (rc) return rc;
  std::string_view want = name ? name : "";
  for (const Value& v : kf.values) {
    if (!w32_iequal(v.name, want)) continue;
    if (type) *type = v.type;
    if (v.data.size() > 0xFFFFFFFFu) return W32_ERROR_BADDB;
    unsigned need = (unsigned)v.data.size();
    if (data && *size < need) {
      *size = need;
      return W32_ERROR_MORE_DATA;
    }
    if (data) memcpy(data, v.data.data(), need);
    if (size) *size = need;
    return 0;
  }
  return W32_ERROR_FILE_NOT_FOUND;
}

long RegSetValueEx(HKEY key, const char* name, unsigned type, const void* data,
                       unsigned size) {
  if (!valid(key)) return W32_ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return W32_ERROR_ACCESS_DENIED;
  if (!data && size) return W32_ERROR_INVALID_PARAMETER;
  long rc = valid_name(name);
  if (rc) return rc;
  StoreLock lock(key->machine_dir);
  if ((rc = lock.error()) != 0) return rc;
  KeyFile kf;
  if ((rc = read_values(key->dir, kf)) != 0) return rc;
  std::string_view want = name ? name : "";
  std::string bytes(static_cast<const char*>(data ? data : ""), size);
  bool found = false;
  for (Value& v : kf.values) {
    if (w32_iequal(v.name, want)) {
      v.type = type;
      v.data = bytes;
      found = true;
      break;
    }
  }
  if (!found) kf.values.push_back(Value{std::string(want), type, bytes});
  return write_values(key->dir, kf);
}

long RegDeleteKey(HKEY key, const char* sub) {
  std::string mdir, dir;
  long rc = key_base(key, mdir, dir);
  if (rc) return rc;
  std::vector<std::string> parts;
  if (!split_key_path(sub, parts) || parts.empty()) return W32_ERROR_INVALID_PARAMETER;
  StoreLock lock(mdir);
  if ((rc = lock.error()) != 0) return rc;
  for (const std::string& p : parts) {
    std::string next;
    if (!find_child(dir, p, next)) return W32_ERROR_FILE_NOT_FOUND;
    dir = next;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return win_error(errno);
  bool has_sub = false;
  std::string decoded;
  while (struct dirent* e = readdir(d))
    if (unescape_name(e->d_name, decoded)) has_sub = true;
  closedir(d);
  if (has_sub) return W32_ERROR_ACCESS_DENIED;
  remove_stale_temporaries(dir);
  std::string values = dir + "/" + VALUES;
  if (unlink(values.c_str()) != 0 && errno != ENOENT) return win_error(errno);
  if (rmdir(dir.c_str()) != 0) return win_error(errno);
  return 0;
}

long RegCloseKey(HKEY key) {
  if (is_predefined(key)) return 0;
  {
    std::lock_guard<std::mutex> g(g_handles_lock);
    if (!key || g_handles.erase(key) == 0) return W32_ERROR_INVALID_HANDLE;
  }
  key->magic = 0;
  delete key;
  return 0;
}

int w32_reg_key_host_dir(HKEY key, char* buf, size_t size) {
  if (!valid(key) || !buf || key->dir.size() >= size) return 0;
  memcpy(buf, key->dir.c_str(), key->dir.size() + 1);
  return 1;
}
