// The emulated user and group, their records, the system name record and
// the process id.  The ids are pure emulation: nothing decides access by
// them.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "platform/platform_errno.h"
#include "win32/w32_env.h"
#include "win32/w32_identity.h"
#include "win32/w32_process.h"
#include "win32/w32_volume.h"

namespace {

// Emulates Unix-style user, group and system queries on top of Windows calls. The id setters share
// one process-wide set of ids, starting at 0, and change it through a common permission rule. The
// passwd and group functions hand out pointers into one shared record, which the first call
// needing it fills from the Windows user name and the environment. Its texts live in strings, so
// code that changes such a string must also point the record at it again.
struct Ids {
  int ruid = 0, euid = 0, suid = 0;
  int rgid = 0, egid = 0, sgid = 0;
};
Ids g_ids;

// The records and the texts they point at, built once.
struct Records {
  bool built = false;
  std::string name, gecos, home, shell;
  char password[2] = "*";
  char group_name[6] = "group";
  char* members[2] = {nullptr, nullptr};
  nrv_passwd pw = {};
  nrv_group gr = {};
  bool pw_given = false, gr_given = false;  // enumeration state
};
Records g_rec;

// The Windows user name (at most 32 characters), or "user".
std::string windows_user() {
  char buf[NRV_USERNAME_MAX + 1];
  uint32_t size = sizeof buf;
  if (!GetUserName(buf, &size) || !buf[0]) return "user";
  return buf;
}

// An environment value of at most 512 characters, or null.
const char* env_value(const char* name) {
  const char* v = getenv(name);
  return v && strlen(v) <= NRV_ENV_VALUE_MAX ? v : nullptr;
}

// The gecos text of a name: its first letter in upper case.
std::string gecos_of(const std::string& name) {
  std::string g = name;
  if (!g.empty()) g[0] = (char)toupper((unsigned char)g[0]);
  return g;
}

Records& records() {
  Records& r = g_rec;
  if (r.built) return r;
  r.built = true;
  w32_init_environment();
  r.name = windows_user();
  r.gecos = gecos_of(r.name);
  const char* drive = env_value("HOMEDRIVE");
  const char* path = env_value("HOMEPATH");
  // Both parts are needed: "C:" and "\Users\ann" give "C:\Users\ann", but if either is unset or
  // too long the home is the root of C:.
  r.home = drive && path ? std::string(drive) + path : "C:\\";
  const char* comspec = env_value("COMSPEC");
  r.shell = comspec ? comspec : "C:\\COMMAND.COM";
  r.members[0] = r.name.data();
  r.pw = {r.name.data(), r.password, g_ids.ruid, g_ids.rgid,
          r.gecos.data(), r.home.data(), r.shell.data()};
  r.gr = {r.group_name, r.password, g_ids.rgid, r.members};
  return r;
}

// The rule of the set-functions: an id may be taken when it is one of the
// ids held, or when one of the user ids that count is 0.
bool may_take(int id, std::initializer_list<int> held, std::initializer_list<int> users) {
  for (int h : held)
    if (h == id) return true;
  for (int u : users)
    if (u == 0) return true;
  return false;
}

int take_id(int& target, int id, bool allowed) {
  if (!allowed) {
    platform_errno = EPERM;
    return -1;
  }
  target = id;
  return 0;
}

void copy_field(char* field, const std::string& text) {
  snprintf(field, NRV_UTSNAME_LEN, "%s", text.c_str());
}

}  // namespace

int nrv_getuid(void) { return g_ids.ruid; }
int nrv_geteuid(void) { return g_ids.euid; }
int nrv_getrgid(void) { return g_ids.rgid; }
int nrv_getegid(void) { return g_ids.egid; }
int nrv_getgid(void) { return 0; }

// From ids of 0, nrv_setuid(5) succeeds and leaves euid at 0, so a further change is still
// allowed. Once nrv_setuid_effective(7) has made the pair 5 and 7, nrv_setuid(9) fails with EPERM:
// 9 is not held and neither id is 0.
int nrv_setuid(int id) {
  Ids& i = g_ids;
  return take_id(i.ruid, id, may_take(id, {i.ruid, i.euid}, {i.ruid, i.euid}));
}

// Counts suid as well. No setter writes that field, so it stays 0 and lets every id through,
// whereas nrv_setuid_effective refuses a new id once ruid and euid are both non-zero.
int nrv_seteuid(int id) {
  Ids& i = g_ids;
  return take_id(i.euid, id, may_take(id, {i.ruid, i.euid, i.suid}, {i.ruid, i.euid, i.suid}));
}

int nrv_setuid_effective(int id) {
  Ids& i = g_ids;
  return take_id(i.euid, id, may_take(id, {i.ruid, i.euid}, {i.ruid, i.euid}));
}

// The ids held are group ids, but the ones tested for 0 are user ids, so a group id of 0 gives no
// right to take another group.
int nrv_setgid(int id) {
  Ids& i = g_ids;
  return take_id(i.rgid, id, may_take(id, {i.rgid, i.egid}, {i.ruid, i.euid}));
}

int nrv_setegid(int id) {
  Ids& i = g_ids;
  return take_id(i.egid, id, may_take(id, {i.rgid, i.egid, i.sgid}, {i.ruid, i.euid, i.suid}));
}

int nrv_setgid_effective(int id) {
  Ids& i = g_ids;
  return take_id(i.egid, id, may_take(id, {i.rgid, i.egid}, {i.ruid, i.euid}));
}

int nrv_getgroups(int count, int* list) {
  if (count > 0 && list) list[0] = g_ids.rgid;
  return 1;
}

struct nrv_passwd* nrv_getpwuid(int id) {
  Records& r = records();
  return id == g_ids.ruid ? &r.pw : nullptr;
}

struct nrv_passwd* nrv_getpwnam(const char* name) {
  Records& r = records();
  return name && r.pw.pw_name && strcmp(name, r.pw.pw_name) == 0 ? &r.pw : nullptr;
}

// The enumeration has one entry: the second call gives null until nrv_setpwent or nrv_endpwent
// clears the flag.
struct nrv_passwd* nrv_getpwent(void) {
  Records& r = records();
  if (r.pw_given) return nullptr;
  r.pw_given = true;
  return &r.pw;
}

void nrv_setpwent(void) { records().pw_given = false; }
void nrv_endpwent(void) { records().pw_given = false; }

int nrv_set_user(const char* name, const char* home) {
  Records& r = records();
  if (name && *name) {
    r.name = name;
    r.gecos = gecos_of(r.name);
  }
  if (home && *home) r.home = home;
  // The texts may have moved: point the records at them again.
  r.members[0] = r.pw.pw_name = r.name.data();
  r.pw.pw_gecos = r.gecos.data();
  r.pw.pw_dir = r.home.data();
  return 0;
}

struct nrv_group* nrv_getgrgid(int id) {
  Records& r = records();
  return id == r.gr.gr_gid ? &r.gr : nullptr;
}

struct nrv_group* nrv_getgrnam(const char* name) {
  Records& r = records();
  return name && strcmp(name, "group") == 0 ? &r.gr : nullptr;
}

struct nrv_group* nrv_getgrent(void) {
  Records& r = records();
  if (r.gr_given) return nullptr;
  r.gr_given = true;
  return &r.gr;
}

void nrv_setgrent(void) { records().gr_given = false; }
void nrv_endgrent(void) { records().gr_given = false; }

// Asks Windows afresh, then takes the record's spelling if the two differ only in case, because
// nrv_getpwnam compares case-sensitively and would otherwise miss the record. The result belongs
// to the calling thread and lasts until its next call here.
char* nrv_getlogin(void) {
  thread_local std::string login;
  Records& r = records();
  login = windows_user();
  if (r.pw.pw_name && strcasecmp(login.c_str(), r.pw.pw_name) == 0) login = r.pw.pw_name;
  return login.data();
}

int nrv_uname(struct nrv_utsname* u) {
  if (!u) {
    platform_errno = EINVAL;
    return -1;
  }
  uint32_t v = GetVersion();
  // The low byte is the major version, the next the minor, the high word the build on NT; a set
  // top bit means not NT. So 0x0A280105 gives "WindowsNT", release "2600" and version "5.1".
  int major = (int)(v & 0xFF), minor = (int)((v >> 8) & 0xFF);
  bool nt = !(v & 0x80000000u);
  copy_field(u->sysname, nt ? "WindowsNT" : major >= 4 ? "Windows95" : "Windows");

  std::string node;
  char buf[256];
  uint32_t size = sizeof buf;
  // An empty name counts as a failure and moves on to the next source. gethostname may leave a cut
  // name unterminated, hence the zero put into the last byte.
  if (GetComputerName(buf, &size) && buf[0])
    node = buf;
  else if (gethostname(buf, sizeof buf) == 0 && (buf[sizeof buf - 1] = 0, buf[0]))
    node = buf;
  else
    node = "localhost";
  for (char& c : node) c = (char)tolower((unsigned char)c);
  copy_field(u->nodename, node);

  copy_field(u->release, nt ? std::to_string(v >> 16) : "0");
  copy_field(u->version, std::to_string(major) + "." + std::to_string(minor));

  int arch = -1, type = 0;
  w32_processor(&arch, &type);
  static const char* const kArch[] = {"Intel", "Mips", "Alpha", "Power"};
  copy_field(u->machine, arch >= 0 && arch < 4 ? kArch[arch] + std::to_string(type) : "unknown");

  // The volume serial of C:\, else a sum over node name and machine.
  uint32_t serial = 0;
  unsigned long id = 0;
  if (GetVolumeInformation("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) && serial) {
    id = serial;
  } else {
    // Needs nodename and machine filled in above. Weighting by position makes the order of
    // characters count: "ab" gives 97 + 2 * 98 = 293, written as "125", while "ba" gives 292.
    std::string text = std::string(u->nodename) + u->machine;
    for (size_t i = 0; i < text.size(); i++) id += (unsigned long)(unsigned char)text[i] * (i + 1);
  }
  snprintf(u->idnumber, NRV_UTSNAME_LEN, "%lx", id);
  return 0;
}

int nrv_IsWin32s(void) {
  // Worked out once and kept. The top bit alone is not enough, since Windows 95 sets it too; its
  // major version of 4 tells it from Win32s, which reports 3.
  static const int win32s = [] {
    uint32_t v = GetVersion();
    return (v & 0x80000000u) && (v & 0xFF) < 4 ? 1 : 0;
  }();
  return win32s;
}

int nrv_getpid(void) { return (int)GetCurrentProcessId(); }
