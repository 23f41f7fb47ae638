/*
 * Holds the table of the database's index definitions and turns its entries into SQL that creates,
 * drops or checks an index. Callers get ids from the identify functions, by name or by table, and
 * pass them to the functions that run statements through dbu_util. An id is simply a position in
 * the table, and 0 stands for no index and ends the id lists.
 */
#include "dbutil/db_index.h"

#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "platform/message.h"
#include "util/kiv_assert.h"

// Derives name, column and id from one digit: 4 gives cv_acc_key_4 on acc_key_4 with id 27.
#define ACCKEY_INDEX(n) {"cv_acc_key_" #n, "compver", "acc_key_" #n, 0, 23 + n}

// Each entry's last number must equal its position, which dbinx_create asserts, so inserting a row
// means renumbering those after it, the 23 in ACCKEY_INDEX included. The empty first and last
// entries are not real indexes.
const dbinx_def dbinx_indexes[MAX_NUM_INDEXES + 1] = {
    {"", "", "", 0, 0},
    {"attrib_id", "attrib", "id", 1, 1},
    {"attrib_is_attr_of", "attrib", "is_attr_of, name", 1, 2},
    {"attrib_strval", "attrib", "name, strval", 0, 3},
    {"attrib_intval", "attrib", "intval", 0, 4},
    {"attrib_has_attype", "attrib", "has_attype", 0, 5},
    {"bind_bsasm", "bind", "has_bound_bs, has_asm", 0, 6},
    {"bind_childasm", "bind", "has_child, has_asm", 0, 7},
    {"bind_asmpar", "bind", "has_asm, has_parent", 0, 8},
    {"bsite_id", "bsite", "id", 1, 9},
    {"bsite_is_bsite_of", "bsite", "is_bsite_of", 0, 10},
    {"bsite_has_next_bs", "bsite", "has_next_bs", 0, 11},
    {"bsite_has_bstype", "bsite", "has_bstype", 0, 12},
    {"cv_id", "compver", "id", 1, 13},
    {"cv_name", "compver", "name, cvtype, subsystem, version", 1, 14},
    {"cv_cvtype", "compver", "cvtype", 0, 15},
    {"cv_super_type", "compver", "has_super_type", 0, 16},
    {"cv_has_model", "compver", "has_model", 0, 17},
    {"cv_owner", "compver", "owner, status, cvtype", 0, 18},
    {"cv_status", "compver", "status", 0, 19},
    {"cv_release", "compver", "release, is_product", 0, 20},
    {"cv_id_is_asm", "compver", "id, is_asm", 0, 21},
    {"cv_id_has_cvtype", "compver", "id, has_cvtype", 0, 22},
    ACCKEY_INDEX(0), ACCKEY_INDEX(1), ACCKEY_INDEX(2), ACCKEY_INDEX(3), ACCKEY_INDEX(4),
    ACCKEY_INDEX(5), ACCKEY_INDEX(6), ACCKEY_INDEX(7), ACCKEY_INDEX(8), ACCKEY_INDEX(9),
    {"control_id", "control", "id", 1, 33},
    {"relate_from_to_name", "relate", "from_cv, to_cv, name", 1, 34},
    {"relate_from_name", "relate", "from_cv, name, create_time", 0, 35},
    {"relate_to_name", "relate", "to_cv, name, create_time", 0, 36},
    {"release_from_id", "release", "id", 1, 37},
    {"release_from_name", "release", "name", 1, 38},
    {"acckeys_from_id", "acckeys", "acc_key", 1, 39},
    {"acckeys_name_value", "acckeys", "attr_name, attr_value", 1, 40},
    {"", "", "", 0, 41},
};

// An empty or null name gives 0, an unknown one -1.
int dbinx_identify(const char* name) {
  if (!name || !*name) return 0;
  for (int i = 1; i < MAX_NUM_INDEXES; i++)
    if (strcmp(dbinx_indexes[i].name, name) == 0) return i;
  return -1;
}

const int* dbinx_identify_by_table(const char* table) {
  // The result lives in this static array and is overwritten by the next call. At most
  // MAX_NUM_INDEXES - 1 ids are stored, which leaves room for the closing 0.
  static int ids[MAX_NUM_INDEXES];
  int n = 0;
  for (int i = 1; i < MAX_NUM_INDEXES; i++)
    if (!table || !*table || strcmp(dbinx_indexes[i].table, table) == 0) ids[n++] = i;
  ids[n] = 0;
  return ids;
}

const int* dbinx_identify_all() {
  // Separate from the array of dbinx_identify_by_table, so the two results can be used side by
  // side.
  static int ids[MAX_NUM_INDEXES];
  for (int i = 1; i < MAX_NUM_INDEXES; i++) ids[i - 1] = i;
  ids[MAX_NUM_INDEXES - 1] = 0;
  return ids;
}

const char* dbinx_name(int id) { return id > 0 && id < MAX_NUM_INDEXES ? dbinx_indexes[id].name : ""; }

int dbinx_create(int index_id) {
  const auto& indexes = dbinx_indexes;
  KIV_ASSERT(index_id < MAX_NUM_INDEXES);
  if (index_id <= 0) return 0;
  KIV_ASSERT(indexes[index_id].index_id == index_id);
  const dbinx_def& x = indexes[index_id];
  if (dbu_get_verbose()) Msg_Print(MSG_OUT, "Creating index %s ...\n", x.name);
  // Id 13 gives "create unique index cv_id on compver (id)".
  std::string text = std::string("create ") + (x.unique ? "unique" : "") + " index " + x.name + " on " + x.table +
                     " (" + x.columns + ")";
  if (dbu_exec(text.c_str())) return 1;
  Msg_Print(MSG_ERROR, "Failed to create index - %s: %s\n", x.name, text.c_str());
  return 0;
}

int dbinx_drop(int index_id) {
  const char* name = dbinx_name(index_id);
  // dbinx_name returns an empty string for an id out of range, so no statement is run for one.
  if (!*name) return 0;
  if (dbu_get_verbose()) Msg_Print(MSG_OUT, "Dropping index %s ...\n", name);
  return dbu_exec((std::string("drop index ") + name).c_str());
}

// Returns 1 for no row as well as for one row in sysindices, so a caller that needs to know
// whether the index exists must look at count. A negative result of the query is also passed out
// through count, with 0 returned.
int dbinx_check_existence(int index_id, long* count) {
  const char* name = dbinx_name(index_id);
  if (!*name) return 0;
  if (dbu_get_verbose()) Msg_Print(MSG_OUT, "Checking index %s ...\n", name);
  long n = dbu_fetch_long_val((std::string("select count(*) from sysindices where idxname='") + name + "'").c_str());
  if (count) *count = n;
  if (n < 0) return 0;
  if (n == 0) Msg_Print(MSG_WARNING, "Index %s does NOT exist!\n", name);
  if (n > 1) {
    Msg_Print(MSG_ERROR, "Index %s corrupted!\n", name);
    return 0;
  }
  return 1;
}
