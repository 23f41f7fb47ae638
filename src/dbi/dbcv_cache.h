// The component-version cache: a table of records with a permanent prefix
// (stored while the permanent-cache mode is on, never overwritten) and a
// ring after it in which the oldest store is overwritten first.  Growth by
// half on a permanent store into the last entry; a resize keeps 256 free
// entries beyond the permanent ones.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "util/mtx.h"

constexpr int DBCV_CACHE_START = 512;
constexpr int DBCV_CACHE_KEEP_FREE = 256;
constexpr int DBCV_STATUS_SIZE = 36;
constexpr int DBCV_OWNER_SIZE = 36;
constexpr int DBCV_SUBSYSTEM_MAX = 48;
constexpr int DBCV_CVTYPE_MAX = 16;
constexpr int DBCV_NAME_MAX = 155;
constexpr int DBCV_VERSION_MAX = 32;

struct cvinfo {
  int in_use;
  int permanent;
  int32_t id;
  char status[DBCV_STATUS_SIZE];
  int32_t create_time;
  int32_t modify_time;
  char owner[DBCV_OWNER_SIZE];
  int is_asm;
  int is_model;
  char subsystem[DBCV_SUBSYSTEM_MAX + 1];
  char cvtype[DBCV_CVTYPE_MAX + 1];
  char name[DBCV_NAME_MAX + 1];
  char version[DBCV_VERSION_MAX + 1];
  int32_t release;
  int32_t is_product;
  int32_t has_cvtype;
  int32_t has_model;
  int32_t has_super_type;
};

int dbcv_cache_init();
int dbcv_cache_resize();
void dbcv_cache_clear(int32_t cv);
int dbcv_cache_nonempty();
// The entry holding cv, or null (no fetch).
cvinfo* dbcv_cache_find(int32_t cv);
// Stores a record at the next slot (permanent while the mode is on); the
// entry now holding it.
cvinfo* dbcv_cache_store(const cvinfo& record);
int dbcv_cache_capacity();
int dbcv_cache_permanent();  // entries before the permanent end
// Room for non-permanent entries: capacity less permanent entries.
int dbcv_cache_room();
int dbcv_is_permanent(int32_t cv);

// The permanent entries as groups of seven texts (numbers, status, owner,
// subsystem, cvtype, name, version) in the pool, ended by null; null when
// allocation fails.
char** dbcv_get_perm_cache(mtxid pool);
// Loads such groups as permanent entries; 1, or 0 on a malformed group
// (the permanent-cache mode is then off again).
int dbcv_set_perm_cache(char** list);

// Copies text into a field of size bytes, cut to fit.
void dbcv_copy_field(char* field, int size, const char* text);
#define DBCV_SET_FIELD(field, text) dbcv_copy_field((field), static_cast<int>(sizeof(field)), (text))

// Test seam: drops the cache and its table.
void dbcv_cache_reset();
