// Window stations and desktops as named records with open counts.
#include "win32/w32_desktop.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/w32_error.h"

// Both kinds of object start with their name.
struct W32_UserObject {
  std::string name;
};
struct W32_WinSta : W32_UserObject {};
struct W32_Desktop : W32_UserObject {
  // Borrowed, not owned: closing the desktop leaves the station alone.
  W32_WinSta* station = nullptr;
};

namespace {

std::mutex g_lock;
W32_WinSta g_default_station = [] {
  W32_WinSta s;
  s.name = "WinSta0";
  return s;
}();
W32_Desktop g_default_desktop = [] {
  W32_Desktop d;
  d.name = "Default";
  d.station = &g_default_station;
  return d;
}();
// The station of the whole process, guarded by g_lock; new desktops are attached to it.
W32_WinSta* g_station = &g_default_station;
// One per thread, so it needs no lock. Null means the thread has not chosen a desktop and gets the
// default one.
thread_local W32_Desktop* t_desktop = nullptr;
unsigned g_next_station = 1;
bool g_fail_station = false, g_fail_desktop = false;

}  // namespace

HWINSTA GetProcessWindowStation() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_station;
}

HDESK GetThreadDesktop(unsigned) { return t_desktop ? t_desktop : &g_default_desktop; }

HWINSTA CreateWindowStation(const char* name, unsigned, unsigned, void*) {
  std::lock_guard<std::mutex> g(g_lock);
  // The flag is cleared as it is used, so just one creation fails.
  if (g_fail_station) {
    g_fail_station = false;
    SetLastError(W32_ERROR_ACCESS_DENIED);
    return nullptr;
  }
  char made[40];
  // The number is hexadecimal and is used up even when the caller gives a name: after one named
  // station the first unnamed one is "Service-0x0-2$".
  snprintf(made, sizeof made, "Service-0x0-%x$", g_next_station++);
  W32_WinSta* s = new W32_WinSta;
  s->name = name && *name ? name : made;
  return s;
}

// The former station is not freed; whoever created it still has to close it.
int SetProcessWindowStation(HWINSTA station) {
  if (!station) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_lock);
  g_station = station;
  return 1;
}

HDESK CreateDesktop(const char* name, const char*, void*, unsigned, unsigned, void*) {
  std::lock_guard<std::mutex> g(g_lock);
  // A null or empty name is refused with the same error as the test seam's failure.
  if (g_fail_desktop || !name || !*name) {
    g_fail_desktop = false;
    SetLastError(W32_ERROR_ACCESS_DENIED);
    return nullptr;
  }
  W32_Desktop* d = new W32_Desktop;
  d->name = name;
  d->station = g_station;
  return d;
}

int SetThreadDesktop(HDESK desktop) {
  if (!desktop) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  t_desktop = desktop;
  return 1;
}

int CloseDesktop(HDESK desktop) {
  // The default desktop is a static object and must not reach the delete below.
  if (!desktop || desktop == &g_default_desktop) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  delete desktop;
  return 1;
}

int CloseWindowStation(HWINSTA station) {
  std::lock_guard<std::mutex> g(g_lock);
  // The current station is refused because g_station would be left pointing at freed memory;
  // switch to another one first. The default station is static and can't be deleted.
  if (!station || station == &g_default_station || station == g_station) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  delete station;
  return 1;
}

int GetUserObjectInformation(void* object, int index, void* buf, unsigned size, unsigned* needed) {
  if (!object || index != UOI_NAME) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& name = static_cast<W32_UserObject*>(object)->name;
  // Set before the size test, so a caller can ask with a null buffer and then allocate: "Default"
  // needs 8 bytes with its terminator.
  if (needed) *needed = unsigned(name.size() + 1);
  if (!buf || size < name.size() + 1) {
    SetLastError(W32_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  return 1;
}

// Sets both flags each time, so passing false cancels a failure that is still pending.
void w32_desktop_fail_next(bool station, bool desktop) {
  std::lock_guard<std::mutex> g(g_lock);
  g_fail_station = station;
  g_fail_desktop = desktop;
}
