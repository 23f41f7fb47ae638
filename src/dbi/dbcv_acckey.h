// Acceleration-key values of component versions: the key of an (attribute
// name, value) pair, found or created in acckeys, mirrored into the
// component version's acc_key_N column; the keys of the local database id.
//
// Main thread only.
#pragma once
#include <cstdint>

constexpr int DBCV_ACCKEY_ROUNDS = 100;

// The key; 0 when the pair is not entered; -1 on a failed statement.  No
// value and the empty text both mean the null value.
int dbcv_get_acc_key(const char* attribute, const char* value);
// 1 when the column was set or the attribute has no column; 0 on failure
// (the column unchanged).  Requires an open transaction.
int dbcv_update_acc_keys(int32_t cv, const char* attribute, const char* value);
// Looks up the keys of ("created_in", id) and ("modifiable_in", id); the
// second.
int dbcv_set_local_dbid(const char* dbid);
int dbcv_local_created_in_key();
int dbcv_local_modifiable_in_key();
