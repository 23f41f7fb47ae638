// The process registry and the private desktops of the host service.
#include "zep_ess/src/ess_proc.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "norvale/src/norvale.h"
#include "win32/w32_desktop.h"
#include "win32/w32_error.h"
#include "zep_ess/src/ess_log.h"
#include "zep_ess/src/ess_reg.h"

// Starts child processes with an environment of their own and, for a given identity, assigns a
// private desktop. A CProcInfo copies the process environment on first use, edits that copy
// through set_var and passes it on sorted when start spawns the child; a child started suspended
// then waits for resume. The environment belongs to one object and has no lock, while the desktop
// state is shared by the whole process and guarded by g_desktop_lock.
extern char** environ;

namespace {

constexpr int ARGV_MAX = 512;

// Whether an entry's name is the given name (case ignored) followed by "=".
bool entry_is(const std::string& entry, const char* name, size_t n) {
  // The "=" test at position n keeps PATH from matching "PATHEXT=...", while "Path=..." does
  // match.
  return entry.size() > n && entry[n] == '=' && strncasecmp(entry.c_str(), name, n) == 0;
}

bool valid_utf8(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    // The lead byte's high bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one
    // follows. A stray continuation byte such as 0x80 gives -1.
    int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
    if (n < 0) return false;
    p++;
    // The terminator fails this test too, so a sequence cut short ends the scan inside the string.
    for (int i = 0; i < n; i++, p++)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

CProcInfo::~CProcInfo() {
  if (child_.gate >= 0) close(child_.gate);
}

int CProcInfo::load_env() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) {
    if (env.size() == ESS_ENV_CAPACITY) {
      ess_debug("EnvArray too small");
      return 0;
    }
    env.emplace_back(*e);
  }
  // Stored only once complete, so an overflow leaves the object as it was. Loading again discards
  // earlier set_var changes.
  env_ = std::move(env);
  has_env_ = true;
  return 1;
}

long CProcInfo::find(const char* name) const {
  size_t n = strlen(name);
  for (size_t i = 0; i < env_.size(); i++)
    if (entry_is(env_[i], name, n)) return long(i);
  return -1;
}

bool CProcInfo::get_var(const char* name, std::string& value) {
  ESS_ASSERT(name, "invalid parameter");
  if (!has_env_ && !load_env()) return false;
  long i = find(name);
  if (i < 0) return false;
  value = env_[size_t(i)].substr(strlen(name) + 1);
  return true;
}

int CProcInfo::get_var(const char* name, char* buf, size_t* size) {
  ESS_ASSERT(name && size, "invalid parameter");
  std::string value;
  if (!get_var(name, value)) return 0;
  size_t len = value.size();
  // A null or short buffer yields the needed size with the terminator, 4 for "abc". An unknown
  // variable also returns 0 but leaves *size alone.
  if (!buf || len + 1 > *size) {
    *size = len + 1;
    return 0;
  }
  memcpy(buf, value.c_str(), len + 1);
  *size = len + 1;
  return 1;
}

int CProcInfo::set_var(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return 0;
  if (!has_env_ && !load_env()) return 0;
  long i = find(name);
  // A null or empty value removes the variable, and removing one that is absent counts as success.
  if (!value || !*value) {
    if (i >= 0) {
      // The last entry fills the gap; order is free here because env_block sorts.
      env_[size_t(i)] = std::move(env_.back());
      env_.pop_back();
    }
    return 1;
  }
  std::string entry = std::string(name) + "=" + value;
  if (i >= 0) {
    env_[size_t(i)] = std::move(entry);
    return 1;
  }
  // Only a new name needs room, so replacing a value still works when the table is full.
  if (env_.size() >= ESS_ENV_CAPACITY) return 0;
  env_.push_back(std::move(entry));
  return 1;
}

// Whole entries are compared, and the folding decides where "_" falls: "A_X=1" comes before "AB=1"
// because 0x5F is below "b" (0x62), though it is above "B" (0x42).
bool ess_env_less(const std::string& a, const std::string& b) {
  // Lower-case folding, as the run-time's case-insensitive compare.
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::vector<std::string> CProcInfo::env_block() const {
  std::vector<std::string> block = env_;
  std::stable_sort(block.begin(), block.end(), ess_env_less);
  return block;
}

int CProcInfo::start(const w32_identity* token, const char* cmdline, unsigned flags, int in,
                     int out) {
  ESS_ASSERT(cmdline, "invalid parameter");
  desktop_.clear();
  // An empty name, when no desktop could be made, does not stop the start.
  if (token) desktop_ = ess_alloc_desktop();
  if (!valid_utf8(cmdline)) {
    ess_event(ESS_EV_MEMORY, {});
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  ess_debug("Creating process: %s", cmdline);
  std::vector<char> buf(strlen(cmdline) + 2 * ARGV_MAX + 16);
  char* argv[ARGV_MAX];
  int argc = ARGV_MAX;
  if (!Norvale_cmd_to_Argv(cmdline, &argc, argv, buf.data(), int(buf.size())) || argc < 1) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    ess_debug_err(GetLastError(), "CreateProcess failed");
    return 0;
  }
  // A program path loses its trailing blanks and dots, as on Windows.
  std::string program = argv[0];
  while (!program.empty() && (program.back() == ' ' || program.back() == '.')) program.pop_back();
  w32_start s;
  s.program = program.c_str();
  s.argv.assign(argv, argv + argc);
  std::vector<std::string> block;
  if (has_env_) {
    block = env_block();
    // s keeps only a pointer, so block is declared outside this branch to live until w32_spawn has
    // run.
    s.env = &block;
  }
  s.as = token;
  s.suspended = (flags & ESS_CREATE_SUSPENDED) != 0;
  if (in >= 0 || out >= 0) {
    s.in = in;
    s.out = out;
    s.err = out;
  }
  if (!w32_spawn(s, &child_)) {
    // Saved before the report and set again after it, since logging may change the last error the
    // caller reads.
    uint32_t err = GetLastError();
    ess_debug_err(err, "CreateProcess failed");
    SetLastError(err);
    return 0;
  }
  return 1;
}

int CProcInfo::resume() { return w32_resume(&child_); }

// --- Private desktops -----------------------------------------------------------

namespace {

std::mutex g_desktop_lock;
struct DesktopState {
  HWINSTA station = nullptr;
  HDESK desktop = nullptr;
  std::string name;
  // Counts names handed out from the current desktop, not live children; it does not fall when a
  // child ends.
  int sessions = 0;
  int per_desktop = ESS_SESSIONS_PER_DESKTOP;
  int made = 0;
  bool initialised = false;
} g_ds;

void winsta_failed(const char* what) {
  char num[16];
  // Read before anything else here, and callers report before they clean up, because later calls
  // may replace the error.
  snprintf(num, sizeof num, "%u", GetLastError());
  ess_event(ESS_EV_WINSTA, {num});
  ess_debug("%s", what);
}

// Makes the next private desktop; the name stays empty when that fails.
void create_desktop() {
  if (g_ds.desktop) {
    ess_debug("Closing previous desktop %s", g_ds.name.c_str());
    if (!CloseDesktop(g_ds.desktop)) ess_debug("CloseDesktop failed");
    if (!CloseWindowStation(g_ds.station)) ess_debug("CloseWindowStation failed");
    g_ds.desktop = nullptr;
    g_ds.station = nullptr;
  }
  g_ds.name.clear();
  // CreateDesktop works in the process's current window station, so the process moves to the new
  // one for a moment and these two are put back afterwards.
  HWINSTA old_station = GetProcessWindowStation();
  HDESK old_desktop = GetThreadDesktop(0);
  HWINSTA station = CreateWindowStation(nullptr, 0, 0, nullptr);
  if (!station) return winsta_failed("CreateWindowStation failed");
  if (!SetProcessWindowStation(station)) {
    winsta_failed("SetProcessWindowStation failed");
    CloseWindowStation(station);
    return;
  }
  char dname[32];
  // The number is used up only when the desktop is made, so a failed CreateDesktop leaves it for
  // the next try.
  snprintf(dname, sizeof dname, "EssDesktop%d", g_ds.made + 1);
  HDESK desktop = CreateDesktop(dname, nullptr, nullptr, 0, 0, nullptr);
  if (!desktop) {
    winsta_failed("CreateDesktop failed");
    SetProcessWindowStation(old_station);
    CloseWindowStation(station);
    return;
  }
  g_ds.made++;
  SetThreadDesktop(old_desktop);
  SetProcessWindowStation(old_station);
  char sname[1024];
  if (!GetUserObjectInformation(station, UOI_NAME, sname, sizeof sname, nullptr)) {
    winsta_failed("GetUserObjectInformation failed");
    CloseDesktop(desktop);
    CloseWindowStation(station);
    return;
  }
  // Stored only after the name is known, so g_ds never holds handles without a usable name.
  g_ds.station = station;
  g_ds.desktop = desktop;
  g_ds.name = std::string(sname) + "\\" + dname;
  ess_debug("Created desktop %s", g_ds.name.c_str());
}

}  // namespace

std::string ess_alloc_desktop() {
  std::lock_guard<std::mutex> g(g_desktop_lock);
  if (!g_ds.initialised) {
    uint32_t n = 0;
    // Read once until a reset; a missing or zero value keeps ESS_SESSIONS_PER_DESKTOP.
    if (ess_reg_dword("SessionsPerDesktop", &n) && n > 0) {
      g_ds.per_desktop = int(n);
      ess_debug("Setting maximun sessions per desktop to: %d\n", g_ds.per_desktop);
    }
    create_desktop();
    g_ds.sessions = 0;
    g_ds.initialised = true;
  } else if (g_ds.sessions >= g_ds.per_desktop || g_ds.name.empty()) {
    // Reached when the desktop is full or the last attempt failed. With a limit of 2, calls one
    // and two share EssDesktop1 and the third finds 2 >= 2 and gets EssDesktop2.
    create_desktop();
    g_ds.sessions = 0;
  }
  if (g_ds.name.empty()) return "";
  g_ds.sessions++;
  ess_debug("Using desktop %s, count = %d", g_ds.name.c_str(), g_ds.sessions);
  return g_ds.name;
}

void ess_desktop_reset() {
  std::lock_guard<std::mutex> g(g_desktop_lock);
  if (g_ds.desktop) CloseDesktop(g_ds.desktop);
  if (g_ds.station) CloseWindowStation(g_ds.station);
  // Clears initialised and made as well, so the next allocation reads the registry again and
  // numbers from EssDesktop1.
  g_ds = DesktopState();
}
