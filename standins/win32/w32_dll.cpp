// Libraries: dlopen and dlsym behind the Win32 names.
#include "win32/w32_dll.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "win32/w32_drive.h"
#include "win32/w32_env.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "win32/w32_registry.h"
#include "win32/w32_volume.h"
#include "win32/w32_text.h"

// One of two kinds: a library opened with dlopen has dl and no table, a built-in one has a table
// and no dl. GetProcAddress and FreeLibrary choose their way by table.
struct W32_Module {
  void* dl;                    // dlopen handle; NULL for a built-in module
  const struct Export* table;  // exports of a built-in module
};

struct Export {
  const char* name;
  void* function;
};

namespace {

const Export kernel32_exports[] = {
    {"GetDiskFreeSpaceExA", (void*)&GetDiskFreeSpaceEx},
    {nullptr, nullptr},
};

W32_Module kernel32 = {nullptr, kernel32_exports};

W32_Module* builtin(std::string_view name) {
  if (w32_iequal(name, "KERNEL32.DLL") || w32_iequal(name, "KERNEL32")) return &kernel32;
  return nullptr;
}

// Copies the host path with its terminator or nothing at all: a path of 10 characters needs a size
// of 11, otherwise the result is 0 with ENAMETOOLONG.
int host_path_service(const char* win, char* host, size_t size) {
  std::string h;
  if (!w32_host_path(win, h)) return 0;
  if (h.size() >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(host, h.c_str(), h.size() + 1);
  return 1;
}

int reg_key_service(void* key, char* host, size_t size) {
  return w32_reg_key_host_dir(static_cast<HKEY>(key), host, size);
}

// The name stays valid until the next call on the same thread.
const char* computer_name_service() {
  static thread_local std::string name;
  if (!w32_computer_name(name)) name.clear();
  return name.c_str();
}

// Handed by address to each library's w32_dll_attach, so it has static lifetime and the library
// may keep the pointer. The entries are positional and must follow the order of the struct.
const W32_DllServices services = {
    W32_DLL_SERVICES_VERSION,
    host_path_service,
    reg_key_service,
    computer_name_service,
};

bool is_file(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host file for a library name, by the search order described in the
// header.  Empty when none is found.
std::string find_library(const char* name) {
  std::string host;
  // A name with a separator or a drive, such as "C:\app\x.dll", is looked for only at that place
  // and not along the search path.
  if (strchr(name, '\\') || strchr(name, '/') || (name[0] && name[1] == ':'))
    return w32_host_path(name, host) && is_file(host) ? host : std::string();
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is kept for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    std::string dir(exe);
    // Keeps the slash: "/opt/bin/prog" becomes "/opt/bin/", and the library name can be added
    // directly.
    dir.resize(dir.rfind('/') + 1);
    if (is_file(dir + name)) return dir + name;
  }
  for (const std::string& dir : w32_path_dirs()) {
    if (dir.empty() || dir[0] != '/') continue;  // never the current directory
    host = dir + "/" + name;
    if (is_file(host)) return host;
  }
  return std::string();
}

std::mutex g_lock;

}  // namespace

HMODULE LoadLibrary(const char* name) {
  if (!name || !*name) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Built-in modules come before the search, so a file of the same name is not loaded in their
  // place.
  if (W32_Module* m = builtin(name)) return m;
  std::string host = find_library(name);
  if (host.empty()) {
    SetLastError(W32_ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Held over the probe and the real open; otherwise two threads loading the same library could
  // both take themselves for the first and attach it twice.
  std::lock_guard<std::mutex> g(g_lock);
  // RTLD_NOLOAD tells whether this open is the library's first.
  void* before = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  // A successful probe adds a reference of its own, which has to be given back or the library
  // would never unload.
  if (before) dlclose(before);
  void* dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(W32_ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // The attach function is optional and runs only on the open that brings the library in. It runs
  // with g_lock held, so it must not load another library through LoadLibrary.
  if (!before)
    if (auto attach = reinterpret_cast<W32_DllAttach>(dlsym(dl, "w32_dll_attach")))
      attach(&services);
  // Each load returns a module of its own, even for the same library, and each needs its own
  // FreeLibrary.
  return new W32_Module{dl, nullptr};
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* f = nullptr;
  if (module->table) {
    for (const Export* e = module->table; e->name; e++)
      if (strcmp(e->name, name) == 0) f = e->function;
  } else {
    f = dlsym(module->dl, name);
  }
  if (!f) SetLastError(W32_ERROR_PROC_NOT_FOUND);
  return f;
}

int FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  // Built-in modules are static, so freeing one succeeds and does nothing.
  if (module->table) return 1;
  dlclose(module->dl);
  delete module;
  return 1;
}
