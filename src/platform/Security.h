// Windows access control through the helper library zepnt.dll: each Sc_
// function is a forward to the library's function of the same name, looked up
// on first use.  Where the library or the function is missing the forward
// writes "Cannot locate function <name>()!!!\n" as an error message and
// gives 0, so a question whether something is secure is answered "no".
#pragma once

// Object kinds.  For a registry key the object is the address of an open key
// handle (HKEY*).
enum { SC_KIND_FILE = 0, SC_KIND_DIR = 1, SC_KIND_KEY = 2 };

extern "C" {

// Nonzero when the object is restricted at the level (1: nobody but the
// administrators may change it; 2 and up: nobody else may reach it), for a
// directory with recursive set also everything below it.
int Sc_IsObjSecure(const void* object, int kind, int level, int recursive);
// Restricts the object at the level; nonzero on success.
int Sc_MakeObjSecure(const void* object, int kind, int level, int recursive);
int Sc_MakeDirTreeSecure(const char* directory, int level);
// Opens the object to the owner's group and others again.
int Sc_MakeObjUnsecure(const void* object, int kind);
// Makes the account (domain and user) the owner.
int Sc_SetObjOwner(const void* object, int kind, const char* domain, const char* user);
int Sc_SetDirTreeOwner(const char* directory, const char* domain, const char* user);
// Grants an account ("domain\user", a user or a group) full control; the
// two flags are passed on as given (0 from every caller), is_key is 1 for a
// registry key.
int Sc_AddAccess(const void* object, int kind, int flag, const char* account, int flag2,
                 int is_key);
int Sc_AddAccessDir(const char* directory, int flag, const char* account, int flag2);

}  // extern "C"
