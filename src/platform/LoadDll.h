// Loading of the helper library zepnt.dll and lookup of its functions.  The
// library is loaded once; a failed load is not tried again.
#pragma once
#include <atomic>

// Loads the library from directory\zepnt.dll, or by the system's search
// order without a directory.  Only on the NT family.  1 when loaded; 0 with
// platform_errno 2 when it cannot be loaded, and on every call after that.
int LoadDll_Load(const char* directory);

// The address of a function of the library, loading it (without a directory)
// when needed.  0 with platform_errno 22 for a NULL name or one the library
// does not export; 0 when the library cannot be loaded.
void* LoadDll_GetFunction(const char* name);

// The address kept in cache, looked up on first use; 0 after writing
// "Cannot locate function <name>()!!!\n" as an error message.
void* LoadDll_Lookup(std::atomic<void*>& cache, const char* name);

// Forward of a library function F: the call of the library's function of that
// name with the same arguments, or 0 when it cannot be found.
template <auto F, class... Args>
int LoadDll_Forward(const char* name, Args... args) {
  static std::atomic<void*> cache{nullptr};
  void* f = LoadDll_Lookup(cache, name);
  return f ? reinterpret_cast<decltype(F)>(f)(args...) : 0;
}
