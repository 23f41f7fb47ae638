// Libraries of the Win32 stand-in: LoadLibrary, GetProcAddress and
// FreeLibrary over dlopen and dlsym.  A name with a separator is a Windows
// path (through the drive map); a bare name is looked for in the program's
// own directory and then along PATH, never in the current directory.  A few
// system modules ("KERNEL32.DLL") are built in, with the stand-in's own
// functions as their exports.
//
// A loaded library that exports w32_dll_attach is called once with the
// stand-in's services, as a Windows loader would call the library's entry
// point, so that it shares this process's drive map and registry handles.
#pragma once
#include <cstddef>

struct W32_Module;
typedef W32_Module* HMODULE;

struct W32_DllServices {
  int version;  // W32_DLL_SERVICES_VERSION
  // Host path of a Windows path text: 1, or 0 with errno.
  int (*host_path)(const char* win, char* host, size_t size);
  // Host directory of an open registry key handle: 1, or 0.
  int (*reg_key_host_dir)(void* key, char* host, size_t size);
  // This computer's name.
  const char* (*computer_name)(void);
};

constexpr int W32_DLL_SERVICES_VERSION = 1;
constexpr unsigned W32_ERROR_MOD_NOT_FOUND = 126;
constexpr unsigned W32_ERROR_PROC_NOT_FOUND = 127;
typedef void (*W32_DllAttach)(const W32_DllServices* services);

// The loaded module, or NULL with the last error set (ERROR_MOD_NOT_FOUND).
HMODULE LoadLibrary(const char* name);
// An exported function, or NULL with the last error ERROR_PROC_NOT_FOUND.
void* GetProcAddress(HMODULE module, const char* name);
// 1 when released, or 0 for an invalid module.
int FreeLibrary(HMODULE module);
