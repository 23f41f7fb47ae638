// Forwards of the access-control functions to zepnt.dll.
#include "platform/Security.h"

#include "platform/LoadDll.h"

// The function's address as template argument gives each forward its own instantiation, while the
// string is the name searched for in the library. The compiler does not compare the two, so a
// rename has to change both.
int Sc_IsObjSecure(const void* object, int kind, int level, int recursive) {
  return LoadDll_Forward<&Sc_IsObjSecure>("Sc_IsObjSecure", object, kind, level, recursive);
}

// 0 can mean that the library refused or that it could not be reached; the return value alone does
// not tell which.
int Sc_MakeObjSecure(const void* object, int kind, int level, int recursive) {
  return LoadDll_Forward<&Sc_MakeObjSecure>("Sc_MakeObjSecure", object, kind, level, recursive);
}

int Sc_MakeDirTreeSecure(const char* directory, int level) {
  return LoadDll_Forward<&Sc_MakeDirTreeSecure>("Sc_MakeDirTreeSecure", directory, level);
}

int Sc_MakeObjUnsecure(const void* object, int kind) {
  return LoadDll_Forward<&Sc_MakeObjUnsecure>("Sc_MakeObjUnsecure", object, kind);
}

// For a key, Registry_SetOwner passes the address of a handle opened with WRITE_OWNER.
int Sc_SetObjOwner(const void* object, int kind, const char* domain, const char* user) {
  return LoadDll_Forward<&Sc_SetObjOwner>("Sc_SetObjOwner", object, kind, domain, user);
}

int Sc_SetDirTreeOwner(const char* directory, const char* domain, const char* user) {
  return LoadDll_Forward<&Sc_SetDirTreeOwner>("Sc_SetDirTreeOwner", directory, domain, user);
}

// kind and is_key both describe the object and are not checked against each other here.
int Sc_AddAccess(const void* object, int kind, int flag, const char* account, int flag2,
                 int is_key) {
  return LoadDll_Forward<&Sc_AddAccess>("Sc_AddAccess", object, kind, flag, account, flag2,
                                        is_key);
}

int Sc_AddAccessDir(const char* directory, int flag, const char* account, int flag2) {
  return LoadDll_Forward<&Sc_AddAccessDir>("Sc_AddAccessDir", directory, flag, account, flag2);
}
