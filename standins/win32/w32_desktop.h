// Window stations and desktops of the Win32 stand-in: names and counters
// only (Linux has no such objects).  A process has a current window
// station and a thread a current desktop; new window stations are named
// by the system ("Service-0x0-<n>$"), desktops by their creator.
#pragma once
#include <cstddef>

struct W32_WinSta;
struct W32_Desktop;
typedef W32_WinSta* HWINSTA;
typedef W32_Desktop* HDESK;

constexpr int UOI_NAME = 2;

HWINSTA GetProcessWindowStation();
HDESK GetThreadDesktop(unsigned thread_id);
// name null: a new name from the system.  Null with the last error.
HWINSTA CreateWindowStation(const char* name, unsigned flags, unsigned access, void* security);
int SetProcessWindowStation(HWINSTA station);
// On the process's current window station.
HDESK CreateDesktop(const char* name, const char* device, void* mode, unsigned flags,
                    unsigned access, void* security);
int SetThreadDesktop(HDESK desktop);
int CloseDesktop(HDESK desktop);
int CloseWindowStation(HWINSTA station);
// UOI_NAME: the object's name with its terminator; *needed the bytes it takes.
int GetUserObjectInformation(void* object, int index, void* buf, unsigned size, unsigned* needed);
// Test seam: the next creation of each kind fails (ERROR_ACCESS_DENIED).
void w32_desktop_fail_next(bool station, bool desktop);
