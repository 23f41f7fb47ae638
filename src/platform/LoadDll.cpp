// The helper library: one load, then lookups by name.
#include "platform/LoadDll.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Path.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "win32/w32_dll.h"
#include "win32/w32_identity.h"

namespace {

// Lookups run from the caller's cache through GetProcAddress to a load that is attempted once
// under g_lock. The first call fixes the outcome, so a particular directory has to be given before
// any lookup triggers the default load.
constexpr const char* LIBRARY = "zepnt.dll";

enum class State { NotLoaded, Loaded, Failed };

std::mutex g_lock;
State g_state = State::NotLoaded;
HMODULE g_module = nullptr;

}  // namespace

int LoadDll_Load(const char* directory) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_state == State::Loaded) return 1;
  if (g_state == State::NotLoaded) {
    // Set before the attempt, so a system outside the NT family, an overlong path and a failed
    // LoadLibrary all end here without further code.
    g_state = State::Failed;
    // Bit 31 of the version marks the systems outside the NT family.
    if (!(GetVersion() & 0x80000000u)) {
      std::string name = LIBRARY;
      if (directory) {
        name = directory;
        // "C:\lib" gives "C:\lib\zepnt.dll"; an empty directory leaves the bare name, as NULL
        // does.
        if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
        name += LIBRARY;
      }
      if (name.size() <= size_t(PATH_MAX_CHARS) && (g_module = LoadLibrary(name.c_str())) != nullptr)
        g_state = State::Loaded;
    }
  }
  if (g_state == State::Loaded) return 1;
  platform_errno = ENOENT;
  return 0;
}

void* LoadDll_GetFunction(const char* name) {
  if (!name) {
    platform_errno = EINVAL;
    return nullptr;
  }
  if (!LoadDll_Load(nullptr)) return nullptr;
  void* f = GetProcAddress(g_module, name);
  if (!f) platform_errno = EINVAL;
  return f;
}

void* LoadDll_Lookup(std::atomic<void*>& cache, const char* name) {
  void* f = cache.load();
  if (f) return f;
  f = LoadDll_GetFunction(name);
  if (!f) {
    Msg_Print(MSG_ERROR, "Cannot locate function %s()!!!\n", name);
    return nullptr;
  }
  // Only successes are cached, so a missing function is looked up and reported again on each call.
  cache.store(f);
  return f;
}
