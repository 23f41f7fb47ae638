// Registry access for the product's and the database product's settings, on
// this computer (machine NULL) or on a named one.  Failures give 0 (or the
// error code for Registry_OpenKey) after a debug message naming the failing
// step and the system's error code.
#pragma once
#include "win32/w32_registry.h"

// Reads a value into buf (size bytes).  A string value is given as a
// terminated text (an empty value as ""); one that leaves no room for its
// terminator is refused.
int Registry_Read(const char* machine, HKEY root, const char* key, const char* value, char* buf,
                  unsigned size);
// Writes a value of size bytes (texts with their terminator).
int Registry_Write(const char* machine, HKEY root, const char* key, const char* value,
                   unsigned type, const void* data, unsigned size);
// Creates or opens the key (class "Application Global Data", non-volatile);
// the disposition, when asked for, tells new (1) or existing (2).
int Registry_Create(const char* machine, HKEY root, const char* key, unsigned access,
                    unsigned* disposition);
int Registry_Delete(const char* machine, HKEY root, const char* key);
// Opens the key into *out (closed by the caller with RegCloseKey); the
// system's error code, 0 on success.
long Registry_OpenKey(const char* machine, HKEY root, const char* key, unsigned access,
                      HKEY* out);
int Registry_CanOpen(const char* machine, HKEY root, const char* key, unsigned access);
int Registry_HasValue(const char* machine, HKEY root, const char* key, unsigned access,
                      const char* value);
// Restrict the key, make an account its owner, or grant an account access,
// through the helper library (Sc_MakeObjSecure, Sc_SetObjOwner,
// Sc_AddAccess with kind 2).
int Registry_MakeSecure(const char* machine, HKEY root, const char* key, int level);
int Registry_SetOwner(const char* machine, HKEY root, const char* key, const char* domain,
                      const char* user);
int Registry_AddAccess(const char* machine, HKEY root, const char* key, int flag,
                       const char* account, int flag2);
