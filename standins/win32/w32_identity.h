// Identity of the Win32 stand-in: the user, the computer, the Windows
// version and the processor that the system sees.
//
// The user is the effective user of the passwd database; the computer name
// is W32_COMPUTERNAME when set, else the first label of the host name in
// upper case (as a Windows computer name is); the version is always Windows
// NT 6.1 build 7601 on an Intel Pentium.
#pragma once
#include <cstdint>
#include <string>

// GetUserName: *size is the buffer size; on success it becomes the length
// written with the terminator.  A buffer too small gives 0 with
// W32_ERROR_INSUFFICIENT_BUFFER and the size needed in *size; a user
// without a passwd entry gives 0 with W32_ERROR_NONE_MAPPED.
int GetUserName(char* buf, uint32_t* size);

// GetComputerName: *size is the buffer size; on success it becomes the
// length without the terminator.  A buffer too small gives 0 with
// W32_ERROR_BUFFER_OVERFLOW and the size needed (terminator included).
int GetComputerName(char* buf, uint32_t* size);

// GetVersion: major version in the low byte, minor in the next, the build
// number in the high word; bit 31 clear for the NT family.
enum : uint32_t {
  W32_VERSION_MAJOR = 6,
  W32_VERSION_MINOR = 1,
  W32_VERSION_BUILD = 7601,
};
uint32_t GetVersion();

// The processor as GetSystemInfo reports it.
enum { W32_PROCESSOR_ARCHITECTURE_INTEL = 0, W32_PROCESSOR_INTEL_PENTIUM = 586 };
void w32_processor(int* architecture, int* type);

// The same facts as strings, for the stand-in's own use.  Each returns 1,
// or 0 (with the last error set) when there is none.
int w32_user_name(std::string& name);
int w32_computer_name(std::string& name);
// Host path of the effective user's home directory (passwd entry).
int w32_user_home(std::string& host);
