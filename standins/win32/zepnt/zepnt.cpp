// zepnt.dll: the system's Windows helper library, for a Linux host.  Access
// control is the owner and the permission bits (with POSIX ACL entries for
// granted accounts), always worked on without following symbolic links.
//
// "Secure at level L" means: owned by the administrator account or root, and
// the owning group and others may not write (L = 1) or not reach it at all
// (L >= 2).  The administrator account is the owner of the directory that
// holds this library (the installation's bin directory).  Anything that
// cannot be checked counts as not secure.
//
// The library reaches Windows paths and registry handles through the
// services the stand-in's loader hands to w32_dll_attach; loaded any other
// way it refuses every object.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OS.h"
#include "platform/Security.h"
#include "win32/w32_dll.h"
#include "win32/w32_text.h"

extern "C" void w32_dll_attach(const W32_DllServices* services);

namespace {

const W32_DllServices* g_services = nullptr;

constexpr int MAX_DEPTH = 256;       // deepest tree walked
constexpr size_t HOST_MAX = 4096;    // longest host path handled
constexpr const char* KEY_VALUES = ".values";

// ---------------------------------------------------------------------------
// Accounts

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  bool is_group = false;
};

// Domains that name this computer: none, ".", the built-in ones, or the
// computer's own name.  The stand-in knows no other domain.
bool local_domain(std::string_view domain) {
  if (domain.empty() || domain == "." || w32_iequal(domain, "BUILTIN") ||
      w32_iequal(domain, "NT AUTHORITY"))
    return true;
  const char* me = g_services ? g_services->computer_name() : nullptr;
  return me && w32_iequal(domain, me);
}

// Resolves an account; "domain\user" in user is split when no domain is
// given.  The administrators and the system account are root.
bool resolve_account(const char* domain, const char* user, bool groups_too, Account& out) {
  if (!user || !*user) return false;
  std::string d = domain ? domain : "";
  std::string u = user;
  size_t cut = u.find('\\');
  if (cut != std::string::npos) {
    if (!d.empty()) return false;
    d = u.substr(0, cut);
    u = u.substr(cut + 1);
  }
  if (!local_domain(d) || u.empty()) return false;
  if (w32_iequal(u, "Administrators") || w32_iequal(u, "Administrator") || w32_iequal(u, "SYSTEM")) {
    out = Account{0, 0, false};
    return true;
  }
  std::vector<char> buf(16384);
  struct passwd pw, *pwp = nullptr;
  if (getpwnam_r(u.c_str(), &pw, buf.data(), buf.size(), &pwp) == 0 && pwp) {
    out = Account{pw.pw_uid, pw.pw_gid, false};
    return true;
  }
  struct group gr, *grp = nullptr;
  if (groups_too && getgrnam_r(u.c_str(), &gr, buf.data(), buf.size(), &grp) == 0 && grp) {
    out = Account{0, gr.gr_gid, true};
    return true;
  }
  return false;
}

// The administrator account: the owner of the directory holding this
// library, read once.
bool admin_uid(uid_t& uid) {
  static std::once_flag once;
  static bool known = false;
  static uid_t admin = 0;
  std::call_once(once, [] {
    Dl_info info;
    if (!dladdr((void*)&w32_dll_attach, &info) || !info.dli_fname) return;
    std::string dir = info.dli_fname;
    size_t cut = dir.rfind('/');
    dir = cut == std::string::npos ? "." : cut == 0 ? "/" : dir.substr(0, cut);
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      admin = st.st_uid;
      known = true;
    }
  });
  uid = admin;
  return known;
}

bool owner_ok(const struct stat& st) {
  uid_t admin;
  return st.st_uid == 0 || (admin_uid(admin) && st.st_uid == admin);
}

// ---------------------------------------------------------------------------
// POSIX ACLs, in the kernel's extended-attribute form: a version word, then
// entries of tag (16 bits), permissions (16 bits) and id (32 bits), all
// little-endian, sorted by tag and id.

constexpr const char* ACL_ACCESS = "system.posix_acl_access";
constexpr const char* ACL_DEFAULT = "system.posix_acl_default";
constexpr uint32_t ACL_VERSION = 2;
constexpr uint32_t ACL_NO_ID = 0xFFFFFFFF;
enum : uint16_t {
  ACL_USER_OBJ = 0x01,
  ACL_USER = 0x02,
  ACL_GROUP_OBJ = 0x04,
  ACL_GROUP = 0x08,
  ACL_MASK = 0x10,
  ACL_OTHER = 0x20,
};

struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

uint32_t get_le(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

void put_le(std::string& out, uint32_t v, int n) {
  for (int i = 0; i < n; i++) out += (char)(v >> (8 * i) & 0xFF);
}

// An object held by an O_PATH descriptor, reachable by name through /proc
// for the extended-attribute calls.
struct PathFd {
  int fd = -1;
  char proc[64] = "";
  PathFd(int dirfd, const char* name) {
    fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  }
  ~PathFd() {
    if (fd >= 0) close(fd);
  }
};

// Reads an ACL; false when the object has none (or it cannot be read).
bool read_acl(const char* proc, const char* attr, std::vector<AclEntry>& acl) {
  acl.clear();
  ssize_t n = getxattr(proc, attr, nullptr, 0);
  if (n <= 0) return false;
  std::vector<unsigned char> buf((size_t)n);
  n = getxattr(proc, attr, buf.data(), buf.size());
  if (n < 4 || (n - 4) % 8 != 0 || get_le(buf.data(), 4) != ACL_VERSION) return false;
  for (ssize_t i = 4; i < n; i += 8)
    acl.push_back(AclEntry{(uint16_t)get_le(&buf[i], 2), (uint16_t)get_le(&buf[i + 2], 2),
                           get_le(&buf[i + 4], 4)});
  return true;
}

bool write_acl(const char* proc, const char* attr, std::vector<AclEntry> acl) {
  std::sort(acl.begin(), acl.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  std::string out;
  put_le(out, ACL_VERSION, 4);
  for (const AclEntry& e : acl) {
    put_le(out, e.tag, 2);
    put_le(out, e.perm, 2);
    put_le(out, e.id, 4);
  }
  return setxattr(proc, attr, out.data(), out.size(), 0) == 0;
}

// Adds (or widens to full) an entry for the account and recomputes the mask.
void grant(std::vector<AclEntry>& acl, mode_t mode, const Account& who) {
  if (acl.empty())
    acl = {{ACL_USER_OBJ, (uint16_t)(mode >> 6 & 7), ACL_NO_ID},
           {ACL_GROUP_OBJ, (uint16_t)(mode >> 3 & 7), ACL_NO_ID},
           {ACL_OTHER, (uint16_t)(mode & 7), ACL_NO_ID}};
  uint16_t tag = who.is_group ? ACL_GROUP : ACL_USER;
  uint32_t id = who.is_group ? who.gid : who.uid;
  auto it = std::find_if(acl.begin(), acl.end(),
                         [&](const AclEntry& e) { return e.tag == tag && e.id == id; });
  if (it != acl.end())
    it->perm = 7;
  else
    acl.push_back(AclEntry{tag, 7, id});
  uint16_t mask = 0;
  for (const AclEntry& e : acl)
    if (e.tag == ACL_GROUP_OBJ || e.tag == ACL_USER || e.tag == ACL_GROUP) mask |= e.perm;
  acl.erase(std::remove_if(acl.begin(), acl.end(),
                           [](const AclEntry& e) { return e.tag == ACL_MASK; }),
            acl.end());
  acl.push_back(AclEntry{ACL_MASK, mask, ACL_NO_ID});
}

// The group and other permission bits that count for security: those of the
// mode, or with an ACL the owning group's entry as the mask lets it through
// and the other entry.
mode_t group_other_bits(int dirfd, const char* name, const struct stat& st) {
  mode_t bits = st.st_mode & 077;
  PathFd p(dirfd, name);
  std::vector<AclEntry> acl;
  if (p.fd < 0 || !read_acl(p.proc, ACL_ACCESS, acl)) return bits;
  uint16_t group = 0, mask = 7, other = 0;
  for (const AclEntry& e : acl) {
    if (e.tag == ACL_GROUP_OBJ) group = e.perm;
    if (e.tag == ACL_MASK) mask = e.perm;
    if (e.tag == ACL_OTHER) other = e.perm;
  }
  return (mode_t)(((group & mask) << 3) | other);
}

mode_t level_mask(int level) { return level == 1 ? (S_IWGRP | S_IWOTH) : 077; }

// ---------------------------------------------------------------------------
// Objects and tree walks

// Host path of an object of a kind.
bool host_of(const void* object, int kind, std::string& host) {
  if (!g_services || !object) return false;
  char buf[HOST_MAX];
  if (kind == SC_KIND_FILE || kind == SC_KIND_DIR) {
    if (!g_services->host_path(static_cast<const char*>(object), buf, sizeof buf)) return false;
  } else if (kind == SC_KIND_KEY) {
    void* key = *static_cast<void* const*>(object);
    if (!g_services->reg_key_host_dir(key, buf, sizeof buf)) return false;
  } else {
    return false;
  }
  host = buf;
  return true;
}

// Visitor of a walk: (directory descriptor, name, status, depth); false stops.
template <class F>
bool walk(int dirfd, const char* name, bool recurse, int depth, F& visit) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!visit(dirfd, name, st, depth)) return false;
  if (!recurse || !S_ISDIR(st.st_mode)) return true;
  if (depth >= MAX_DEPTH) return false;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    ok = walk(fd, e->d_name, true, depth + 1, visit);
  }
  closedir(d);
  return ok;
}

// Visits an object (a key together with its values file), and with recurse
// everything below a directory or key.  The object's own last component is
// never followed; the directories above it are the caller's.
template <class F>
bool visit_object(const void* object, int kind, bool recurse, F visit) {
  std::string host;
  if (!host_of(object, kind, host)) return false;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::string parent = "/", base = ".";
  size_t cut = host.rfind('/');
  if (host != "/" && cut != std::string::npos) {
    parent = cut == 0 ? "/" : host.substr(0, cut);
    base = host.substr(cut + 1);
  }
  int pfd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return false;
  bool ok = walk(pfd, base.c_str(), recurse && kind != SC_KIND_FILE, 0, visit);
  if (ok && kind == SC_KIND_KEY && !recurse) {
    int kfd = openat(pfd, base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (kfd < 0) {
      ok = false;
    } else {
      if (fstatat(kfd, KEY_VALUES, &st, AT_SYMLINK_NOFOLLOW) == 0)
        ok = walk(kfd, KEY_VALUES, false, 1, visit);
      close(kfd);
    }
  }
  close(pfd);
  return ok;
}

bool valid_kind(int kind) { return kind == SC_KIND_FILE || kind == SC_KIND_DIR || kind == SC_KIND_KEY; }

}  // namespace

// ---------------------------------------------------------------------------
// Exports

extern "C" void w32_dll_attach(const W32_DllServices* services) {
  if (services && services->version == W32_DLL_SERVICES_VERSION) g_services = services;
}

int Sc_IsObjSecure(const void* object, int kind, int level, int recursive) {
  if (level < 1 || !valid_kind(kind)) return 0;
  mode_t forbidden = level_mask(level);
  return visit_object(object, kind, recursive != 0,
                      [&](int dirfd, const char* name, const struct stat& st, int depth) {
                        // A link is never secure in itself; inside a tree
                        // only its owner counts, as nothing follows it.
                        if (S_ISLNK(st.st_mode)) return depth > 0 && owner_ok(st);
                        return owner_ok(st) && !(group_other_bits(dirfd, name, st) & forbidden);
                      });
}

int Sc_MakeObjSecure(const void* object, int kind, int level, int recursive) {
  if (level < 1 || !valid_kind(kind)) return 0;
  mode_t forbidden = level_mask(level);
  return visit_object(object, kind, recursive != 0,
                      [&](int dirfd, const char* name, const struct stat& st, int depth) {
                        if (S_ISLNK(st.st_mode)) return depth > 0;
                        mode_t mode = st.st_mode & 07777;
                        if (!(mode & forbidden)) return true;
                        return fchmodat(dirfd, name, mode & ~forbidden, AT_SYMLINK_NOFOLLOW) == 0;
                      });
}

int Sc_MakeDirTreeSecure(const char* directory, int level) {
  return Sc_MakeObjSecure(directory, SC_KIND_DIR, level, 1);
}

int Sc_MakeObjUnsecure(const void* object, int kind) {
  if (!valid_kind(kind)) return 0;
  mode_t mask = umask(0);
  umask(mask);
  return visit_object(object, kind, false,
                      [&](int dirfd, const char* name, const struct stat& st, int) {
                        if (S_ISLNK(st.st_mode)) return false;
                        mode_t mode = st.st_mode & 07777;
                        mode_t owner = mode >> 6 & 7;
                        mode_t open = (owner << 3 | owner) & ~mask;
                        return fchmodat(dirfd, name, mode | open, AT_SYMLINK_NOFOLLOW) == 0;
                      });
}

int Sc_SetObjOwner(const void* object, int kind, const char* domain, const char* user) {
  Account who;
  if (!valid_kind(kind) || !resolve_account(domain, user, false, who)) return 0;
  return visit_object(object, kind, false,
                      [&](int dirfd, const char* name, const struct stat&, int) {
                        return fchownat(dirfd, name, who.uid, (gid_t)-1, AT_SYMLINK_NOFOLLOW) == 0;
                      });
}

int Sc_SetDirTreeOwner(const char* directory, const char* domain, const char* user) {
  Account who;
  if (!resolve_account(domain, user, false, who)) return 0;
  return visit_object(directory, SC_KIND_DIR, true,
                      [&](int dirfd, const char* name, const struct stat&, int) {
                        return fchownat(dirfd, name, who.uid, (gid_t)-1, AT_SYMLINK_NOFOLLOW) == 0;
                      });
}

namespace {

// Grants an account full control of the objects visited; directories also
// get the entry in their default ACL, so that what is created in them later
// inherits it.
int add_access(const void* object, int kind, bool recurse, const char* account) {
  Account who;
  if (!valid_kind(kind) || !resolve_account(nullptr, account, true, who)) return 0;
  return visit_object(object, kind, recurse,
                      [&](int dirfd, const char* name, const struct stat& st, int depth) {
                        if (S_ISLNK(st.st_mode)) return depth > 0;
                        PathFd p(dirfd, name);
                        if (p.fd < 0) return false;
                        std::vector<AclEntry> acl;
                        read_acl(p.proc, ACL_ACCESS, acl);
                        grant(acl, st.st_mode, who);
                        if (!write_acl(p.proc, ACL_ACCESS, acl)) return false;
                        if (!S_ISDIR(st.st_mode)) return true;
                        std::vector<AclEntry> def;
                        if (!read_acl(p.proc, ACL_DEFAULT, def)) def = acl;
                        grant(def, st.st_mode, who);
                        return write_acl(p.proc, ACL_DEFAULT, def);
                      });
}

}  // namespace

int Sc_AddAccess(const void* object, int kind, int, const char* account, int, int) {
  return add_access(object, kind, false, account);
}

int Sc_AddAccessDir(const char* directory, int, const char* account, int) {
  return add_access(directory, SC_KIND_DIR, true, account);
}

int OS_CheckUser(const char* domain, const char* user) {
  Account who;
  return resolve_account(domain, user, false, who) ? 1 : 0;
}

// This computer is never a domain controller, and no domain is known.
int OS_IsPrimaryDomainController(void) { return 0; }
int OS_IsBackupDomainController(void) { return 0; }

int OS_IsSystemAccount(void) { return geteuid() == 0 ? 1 : 0; }

int OS_GetDCName(const wchar_t*, wchar_t* out, int capacity) {
  if (out && capacity > 0) out[0] = 0;
  return 0;
}

int OS_GetPrimaryDCName(const wchar_t* domain, wchar_t* out, int capacity) {
  return OS_GetDCName(domain, out, capacity);
}

int OS_GetComputerDomain(char* out, int capacity) {
  if (out && capacity > 0) out[0] = 0;
  return 0;
}
