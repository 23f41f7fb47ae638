// Operating-system code, family and release numbers from the system name
// record, and the current user's name from the user record.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvale/src/norvale.h"
#include "platform/Env.h"
#include "platform/platform_errno.h"

namespace {

// The fields of the system name record that the codes depend on.
struct UnameFields {
  std::string sysname, release, version;
};

bool g_uname_override = false;
UnameFields g_uname;

UnameFields read_uname() {
  if (g_uname_override) return g_uname;
  nrv_utsname u{};
  if (nrv_uname(&u) != 0) return UnameFields{};
  return UnameFields{u.sysname, u.release, u.version};
}

struct OsCode {
  const char* sysname;
  int code;
};

constexpr OsCode kOsCodes[] = {
    {"Windows", 101},       {"WindowsNT", 102},     {"Windows95", 103}, {"HP-UX", 201},
    {"SunOS", 202},         {"AIX", 203},           {"IRIX", 204},      {"OSF1", 205},
    {"SINIX-N", 206},       {"SINIX-Y", 207},       {"IRIX64", 208},    {"Linux", 209},
    {"ReliantUNIX-N", 210}, {"ReliantUNIX-Y", 211},
};
constexpr int kAix = 203;

// Exact comparison: "IRIX64" is not "IRIX".
int os_code(const std::string& sysname) {
  for (const OsCode& row : kOsCodes) {
    if (sysname == row.sysname) return row.code;
  }
  return 0;
}

// Leading integer of a text, saturated to int (0 when there is none).
int leading_int(const char* text) {
  const long v = strtol(text, nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Release numbers: for AIX the release and version fields; for the others
// the version field, "6.1", or "B.10.20" read after its first "." because it
// does not begin with a digit (no "." at all gives 0 and 0).
void os_version(int* major, int* minor) {
  *major = *minor = 0;
  const UnameFields u = read_uname();
  const int code = os_code(u.sysname);
  if (code == 0) return;
  if (code == kAix) {
    *major = leading_int(u.release.c_str());
    *minor = leading_int(u.version.c_str());
    return;
  }
  const char* text = u.version.c_str();
  if (!isdigit(static_cast<unsigned char>(*text))) {
    text = strchr(text, '.');
    if (text == nullptr) return;
    ++text;
  }
  *major = leading_int(text);
  const char* dot = strchr(text, '.');
  if (dot != nullptr) *minor = leading_int(dot + 1);
}

thread_local std::string t_user;

}  // namespace

int Env_GetOsSpecific() {
  const int code = os_code(read_uname().sysname);
  if (code == 0) platform_errno = ENOENT;
  return code;
}

int Env_GetOs() {
  const int code = Env_GetOsSpecific();
  return code >= 101 && code <= 103 ? 100 : code >= 201 && code <= 211 ? 200 : 0;
}

int Env_GetOsVersionMajor() {
  int major, minor;
  os_version(&major, &minor);
  return major;
}

int Env_GetOsVersionMinor() {
  int major, minor;
  os_version(&major, &minor);
  return minor;
}

const char* Env_GetUserName() {
  const nrv_passwd* pw = nrv_getpwuid(nrv_getuid());
  t_user.assign(pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "");
  return t_user.c_str();
}

void Env_SetUname(const char* sysname, const char* release, const char* version) {
  g_uname_override = sysname != nullptr;
  g_uname = UnameFields{sysname ? sysname : "", release ? release : "", version ? version : ""};
}
