// Attributes of component versions: creation with their typed columns and
// acceleration keys, deletion, value, name, time and compiled-code reads and
// writes, the owner's attribute lists, and the process-wide attribute cache
// with its permanent part, its long-value slot, export and import.
//
// Main thread only.  Writers require an open transaction.  Every reference
// names table 0; another table number is a programming error.
#pragma once
#include <cstdint>

#include "kiv/engsvc.h"
#include "util/mtx.h"

constexpr int DBAT_CACHE_START = 1024;
constexpr int DBAT_NAME_MAX = 32;
constexpr int DBAT_SHORT_MAX = 63;   // characters of a value kept in its entry
constexpr int DBAT_LONG_MAX = 1024;  // characters of the one long-value slot
constexpr int DBAT_RETRIES = 20;     // more tries after -604/-164

struct atinfo {
  int used;
  int permanent;
  int32_t id;
  int32_t table;
  char name[DBAT_NAME_MAX + 1];
  char value[DBAT_SHORT_MAX + 1];  // empty when longer or unknown
  int modify_time;
  int32_t owner;
  int32_t type;
};

// Value kinds of dbat_create.
enum { DBAT_INT = 0, DBAT_NONE = 1, DBAT_FLOAT = 2, DBAT_STR = 3 };

atid dbat_create(int32_t owner, const char* name, int32_t type, int kind, const char* text, const char* str,
                 int ival, double fval);
int dbat_delete(atid at);
// {0, 0} when the owner has no such attribute, {-1, -1} on a database
// failure.
atid dbat_get_atid(int32_t owner, const char* name);
atinfo* dbat_fetch_atinfo(atid at);
atinfo* dbat_fetch_atinfo2(int32_t owner, const char* name);
char** dbat_get_attrs(int32_t owner, int32_t type, mtxid pool);
char** dbat_get_attrs_cache(int32_t owner, int32_t type, mtxid pool);
char** dbat_get_attrs_nocache(int32_t owner, int32_t type, mtxid pool);
// names ends with a null pointer.
int dbat_cache_attrvals(mtxid pool, int32_t owner, const char* const* names);
// Valid until the next call; null when unknown.
const char* dbat_textval(atid at);
int dbat_mod_time(atid at);
int32_t dbat_owner(atid at);
int32_t dbat_cached_textval(atid at);  // the attribute's type
// The length header and the bytes, valid until the next call; a zero
// header on any failure.
const unsigned char* dbat_binval(atid at);
int dbat_has_binval(atid at);
int dbat_set_binval(atid at, const void* code, int length);
int dbat_put_val_int(atid at, const char* text, int modify_time, int value);
int dbat_put_val_float(atid at, const char* text, int modify_time, double value);
int dbat_put_val_str(atid at, const char* text, int modify_time, const char* value);
int dbat_put_val_gen(atid at, const char* text, int modify_time);
int dbat_set_name(atid at, const char* name);
int dbat_set_modtime(atid at, int time);
int dbat_valid_name(const char* name);

int dbat_cache_init();
int dbat_cache_resize();
// One reference, or {0, 0} for every non-permanent entry.
void dbat_cache_clear(atid at);
atinfo* dbat_cache_find(atid at);
int dbat_cache_capacity();
char** dbat_get_perm_cache(mtxid pool);
int dbat_set_perm_cache(char** list);
void dbat_cache_dump();
void dbat_free_atids_qid();

// Test seam: drops the cache and the buffers.
void dbat_reset();
