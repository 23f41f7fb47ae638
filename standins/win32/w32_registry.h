// Registry of the Win32 stand-in: a file store under W32_REGISTRY (default
// /var/lib/zep/registry) with one directory per machine name.  Inside a
// machine, each hive is a directory and each key a directory below it; a
// key's values and class live in its ".values" file.  Keys and values are
// found ignoring case and keep the spelling they were created with.  Writers
// take the machine's flock and replace ".values" through a temporary file and
// a rename, so a reader sees the old or the new file, never half of one.
//
// The calls follow the Win32 registry functions: they return 0 on success or
// a Win32 error code.
#pragma once
#include <cstddef>
#include <cstdint>

struct W32_RegKey;
typedef W32_RegKey* HKEY;

// Predefined root keys.  Only the local-machine hive is kept.
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

// Value types.
enum : unsigned {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// Access rights of an opened key.
enum : unsigned {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_CREATE_LINK = 0x0020,
  DELETE_ACCESS = 0x00010000,
  READ_CONTROL = 0x00020000,
  WRITE_DAC = 0x00040000,
  WRITE_OWNER = 0x00080000,
  KEY_READ = 0x00020019,
  KEY_WRITE = 0x00020006,
  KEY_ALL_ACCESS = 0x000F003F,
};

// Error codes of the registry besides those of w32_error.h.
enum : uint32_t {
  W32_ERROR_BAD_NETPATH = 53,
  W32_ERROR_MORE_DATA = 234,
  W32_ERROR_BADDB = 1009,
  W32_ERROR_KEY_DELETED = 1018,
};

// Options and dispositions of RegCreateKeyEx.
enum : unsigned {
  REG_OPTION_NON_VOLATILE = 0,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Opens the root key of a machine's store.  A NULL or empty machine, or this
// computer's own name, is the local store; another name ("name" or
// "\\name") must have a store directory, else ERROR_BAD_NETPATH.
long RegConnectRegistry(const char* machine, HKEY root, HKEY* out);

// Opens a key below an open or predefined key (sub may be NULL or empty for
// the key itself).  The access asked for is checked against the key's
// directory for the effective user.
long RegOpenKeyEx(HKEY key, const char* sub, unsigned options, unsigned access, HKEY* out);

// Creates the missing keys of sub (the last one with the given class) and
// opens it; the disposition tells whether it was new.
long RegCreateKeyEx(HKEY key, const char* sub, const char* cls, unsigned options,
                        unsigned access, HKEY* out, unsigned* disposition);

// Reads a value (NULL or "" names the key's default value).  With data NULL
// only the size is given; a size too small gives ERROR_MORE_DATA and the
// size needed.
long RegQueryValueEx(HKEY key, const char* name, unsigned* type, void* data, unsigned* size);

// Writes a value of size bytes (strings with their terminator).
long RegSetValueEx(HKEY key, const char* name, unsigned type, const void* data,
                       unsigned size);

// Deletes a key that has no subkeys (else ERROR_ACCESS_DENIED).
long RegDeleteKey(HKEY key, const char* sub);

// Closes an opened key; predefined keys need no closing.  A handle that is
// closed already (or was never opened) gives ERROR_INVALID_HANDLE.
long RegCloseKey(HKEY key);

// Host directory of an opened key, for the security functions.  Returns 1, or
// 0 for a predefined or invalid handle.
int w32_reg_key_host_dir(HKEY key, char* buf, size_t size);
