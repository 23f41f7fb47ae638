// Ownership of a database's files: the check that a database directory tree
// belongs to the administrator account (or root) and is secure, and its
// repair.  Secure means no entry of the tree is writable by its group or by
// others.  Neither routine follows a symbolic link: a link inside the tree
// counts by its own owner and is never passed through, and a path that is
// itself a link is neither secure nor repaired.  Owners are changed only
// when the process runs as root.  Messages go to the standard error stream.
#pragma once
#include <cstddef>

// 1 when every entry of the tree at path is owned by the administrator
// account or root and is secure; 0 otherwise.
int dbfperm_check(const char* path);
// Makes the administrator account the owner of the tree and secures it; 1
// on success.
int dbfperm_secure_dir(const char* path);

// Where the administrator information comes from (the packed info of
// prodadm_GetAdminUserInfo, same contract).  Null restores the default; the
// previous source is returned.
typedef int (*dbfperm_admin_fn)(char* buffer, size_t size);
dbfperm_admin_fn dbfperm_set_admin_source(dbfperm_admin_fn fn);
