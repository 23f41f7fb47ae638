// Identity of the Win32 stand-in over the passwd database and the host name.
#include "win32/w32_identity.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "win32/w32_error.h"

namespace {

// The passwd entry of the effective user, read with the reentrant call.
bool passwd_entry(std::string* name, std::string* home) {
  // sysconf gives -1 when the system sets no limit, so 16384 bytes is the starting size then.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? (size_t)hint : 16384);
  struct passwd pw, *found = nullptr;
  int rc;
  // getpwuid_r returns its error number instead of setting errno. ERANGE means the entry did not
  // fit, so the buffer doubles, 16384 to 32768 and so on, until it does.
  while ((rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  // A user without an entry shows as rc 0 with found null, so both must be tested.
  if (rc != 0 || !found) {
    SetLastError(W32_ERROR_NONE_MAPPED);
    return false;
  }
  // The fields of pw point into buf, which ends with this call, so the texts are copied out.
  if (name) *name = pw.pw_name;
  if (home) *home = pw.pw_dir;
  return true;
}

// Copies a text into a caller's buffer under the GetUserName rule (size
// counts the terminator both ways).
int give_text(const std::string& text, char* buf, uint32_t* size, bool size_has_nul,
              uint32_t too_small) {
  if (!size) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t need = (uint32_t)text.size() + 1;
  // A null buffer serves as a size query. For "ANN" need is 4: a size of 3 fails with *size set to
  // 4, while success reports 4 or 3 depending on size_has_nul.
  if (!buf || *size < need) {
    *size = need;
    SetLastError(too_small);
    return 0;
  }
  memcpy(buf, text.c_str(), need);
  *size = size_has_nul ? need : need - 1;
  return 1;
}

}  // namespace

int w32_user_name(std::string& name) { return passwd_entry(&name, nullptr) ? 1 : 0; }

int w32_user_home(std::string& host) { return passwd_entry(nullptr, &host) ? 1 : 0; }

int w32_computer_name(std::string& name) {
  const char* forced = getenv("W32_COMPUTERNAME");
  if (forced && *forced) {
    // The override is taken as it stands, neither cut at a dot nor put in upper case.
    name = forced;
    return 1;
  }
  char host[HOST_NAME_MAX + 1];
  if (gethostname(host, sizeof host) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  // gethostname may leave a cut name without a terminator.
  host[HOST_NAME_MAX] = 0;
  // Only the first label is kept: "pc7.lan" becomes "pc7", then "PC7" below.
  name.assign(host, strcspn(host, "."));
  for (char& c : name) c = (char)toupper((unsigned char)c);
  if (name.empty()) {
    SetLastError(W32_ERROR_GEN_FAILURE);
    return 0;
  }
  return 1;
}

int GetUserName(char* buf, uint32_t* size) {
  std::string name;
  if (!w32_user_name(name)) return 0;
  return give_text(name, buf, size, true, W32_ERROR_INSUFFICIENT_BUFFER);
}

int GetComputerName(char* buf, uint32_t* size) {
  std::string name;
  if (!w32_computer_name(name)) return 0;
  return give_text(name, buf, size, false, W32_ERROR_BUFFER_OVERFLOW);
}

uint32_t GetVersion() {
  // With 6, 1 and 7601 (0x1DB1) this gives 0x1DB10106.
  return W32_VERSION_MAJOR | (W32_VERSION_MINOR << 8) | (W32_VERSION_BUILD << 16);
}

void w32_processor(int* architecture, int* type) {
  if (architecture) *architecture = W32_PROCESSOR_ARCHITECTURE_INTEL;
  if (type) *type = W32_PROCESSOR_INTEL_PENTIUM;
}
