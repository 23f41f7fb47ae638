// Component versions one at a time: look-up by four-part name, creation,
// reads through the component-version cache, field changes, the deletion
// checks and deletion; releases and the release-name cache.
//
// Main thread only.  Writers require an open transaction.
#pragma once
#include <cstdint>

#include "dbi/dbcv_cache.h"
#include "util/mtx.h"

constexpr int DBCV_RELEASE_NAME_MAX = 250;
constexpr int DBCV_RELEASE_CACHE = 30;
extern const char DBCV_PART_CHARS[];  // extra characters allowed in name parts

// The id; 0 when there is none or a part is too long; -1 on a database
// failure.
int32_t dbcv_identify(const char* subsystem, const char* cvtype, const char* name, const char* version);
// The new id, or 0.  name and version are case-mapped in place.
int32_t dbcv_create(const char* subsystem, const char* cvtype, char* name, char* version, const char* owner,
                    const char* status, int create_time, int is_asm, int is_model, int is_product,
                    int has_cvtype, int has_model, const char* release);
cvinfo* dbcv_fetch_cvinfo(int32_t cv);
int dbcv_exists(int32_t cv);
const char* dbcv_four_part_name(int32_t cv);
int dbcv_valid_partname(const char* part, const char* text);
int dbcv_valid_partname_quiet(const char* part, const char* text);

// Reads through the cache (fetching).
const char* dbcv_status(int32_t cv);
const char* dbcv_owner(int32_t cv);
const char* dbcv_subsystem(int32_t cv);
const char* dbcv_cvtype(int32_t cv);
const char* dbcv_name(int32_t cv);
const char* dbcv_version(int32_t cv);
int dbcv_is_asm(int32_t cv);
int dbcv_is_model(int32_t cv);
const char* dbcv_release_name(int32_t cv);
// The cached field, else one column read without caching.  dbcv_type,
// dbcv_model and dbcv_supertype give -1 on a database failure.
int dbcv_create_time(int32_t cv);
int dbcv_modify_time(int32_t cv);
int dbcv_is_product(int32_t cv);
int32_t dbcv_model(int32_t cv);
int32_t dbcv_type(int32_t cv);
int32_t dbcv_supertype(int32_t cv);
const char* dbcv_ui_info(int32_t cv);

int dbcv_set_status(int32_t cv, const char* value);
int dbcv_set_create_time(int32_t cv, int value);
int dbcv_set_modify_time(int32_t cv, int value);
int dbcv_set_owner(int32_t cv, const char* value);
int dbcv_set_is_asm(int32_t cv, int value);
int dbcv_set_subsystem(int32_t cv, const char* value);
int dbcv_set_cvtype(int32_t cv, const char* value);
int dbcv_set_name(int32_t cv, char* value);
int dbcv_set_version(int32_t cv, char* value);
int dbcv_set_is_product(int32_t cv, int value);  // -1 stores null
int dbcv_set_type(int32_t cv, int32_t value);
int dbcv_set_supertype(int32_t cv, int32_t value);  // 0 stores null
int dbcv_set_release(int32_t cv, const char* release);
int dbcv_set_ui_info(int32_t cv, const char* text);

int dbcv_delete_chk(int32_t cv);
int dbcv_delete(int32_t cv);

struct dbcv_release_entry {
  int32_t id;  // -1 empty
  char name[DBCV_RELEASE_NAME_MAX + 1];
};
// 0 for no name; -1 when the name has no release (and create is 0) or on
// error.  Creating first removes releases no component version uses.
int32_t dbcv_get_release_id_local(const char* name, int create);
int32_t dbcv_get_release_id(const char* name);
const dbcv_release_entry* get_latest_release_entry(int32_t id);

// Test seam: forgets the release-name cache and the buffers.
void dbcv_reset();
