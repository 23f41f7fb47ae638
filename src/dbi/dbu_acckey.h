// The acceleration-key registry (which attribute names have a key, with
// their indexes: defaults in control rows 10 to 49, extras from row 50) and
// the builder of one key over the whole database.  It belongs to the utility
// library: statements go through the tools' session (dbu_util), messages
// through the message sink.
//
// Main thread only; the registry is process-wide.
#pragma once

constexpr int DBU_MAX_DEFAULT_ACCKEYS = 40;
constexpr int DBU_MAX_EXTRA_ACCKEYS = 50;
constexpr int DBU_ACCKEY_COLUMNS = 10;      // acc_key_0 .. acc_key_9
constexpr int DBU_ACCKEY_STRVAL_LEN = 64;   // a strval this long may be cut
constexpr int DBU_ACCKEY_VALUE_MAX = 255;   // characters of a key value
constexpr int DBU_ACCKEY_COMMIT_EVERY = 100;

int dbu_init_acc_keys();
const char* const* dbu_builtin_acc_keys();  // nine names, ended by null
int dbu_set_builtin_acc_keys();
int dbu_free_acc_keys();
int dbu_set_default_acc_key(int index, const char* name);
int dbu_add_acc_key(const char* name);
int dbu_delete_extra_acc_keys();
int dbu_get_acc_key_index(const char* name);  // -1 when no key
int dbu_get_max_default_acckey();
int dbu_get_max_acckeys();
// The attribute name of a key index; null for an index out of range.
const char* dbu_get_acc_key_name(int index);
// True when key index has a column of compver (0 to 9).
inline bool dbu_acc_key_has_column(int index) { return index >= 0 && index < DBU_ACCKEY_COLUMNS; }

// Builds key index for the attribute over every component version; 1 or 0.
// Runs outside any transaction of the tools' session.
int dbu_create_acc_key(const char* attribute, int index);

// Test seam: forgets the registry.
void dbu_reset_acc_keys();
