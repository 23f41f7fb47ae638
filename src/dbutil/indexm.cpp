/*
 * Creates, drops, checks, repairs and names the database's indexes, singly, by table or all
 * together. A request is first turned into a list of index ids ended by 0, then one operation runs
 * over the whole list through each. Unknown names are refused on standard error before any
 * operation runs. Name lists handed out live in a memory pool opened on first use and are reused
 * by later calls.
 */
#include "dbutil/indexm.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "dbutil/db_index.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"

namespace {

using index_op = std::function<int(int)>;

// Every member of the list, even after a failure; 1 when all succeeded.
int each(const int* ids, const index_op& op) {
  // The result drops to 0 at the first failure and never rises again, so 1 means that no member
  // failed. An empty list gives 1.
  int ok = 1;
  for (; *ids; ids++)
    if (!op(*ids)) ok = 0;
  return ok;
}

// The ids a name stands for: one index, or all for an empty name; nullptr
// (after the refusal) for an unknown name.
const int* ids_of_name(const char* name) {
  // Shared by all calls: the returned list for a single name holds only until the next lookup by
  // name.
  static int one[2];
  if (!name || !*name) return dbinx_identify_all();
  int id = dbinx_identify(name);
  if (id <= 0) {
    fprintf(stderr, "\nERROR: '%s' is not a supported index name\n\n", name);
    return nullptr;
  }
  one[0] = id;
  one[1] = 0;
  return one;
}

const int* ids_of_table(const char* table) {
  // A null or empty table skips the check and is passed on as it is.
  if (table && *table && dbtbl_identify(table) <= 0) {
    fprintf(stderr, "\nERROR: '%s' is not a supported table name\n\n", table);
    return nullptr;
  }
  return dbinx_identify_by_table(table);
}

int by_name(const char* name, const index_op& op) {
  const int* ids = ids_of_name(name);
  return ids ? each(ids, op) : 0;
}

int by_table(const char* table, const index_op& op) {
  const int* ids = ids_of_table(table);
  return ids ? each(ids, op) : 0;
}

// Adds to the caller's counters without clearing them, so they must be set beforehand. Either
// pointer may be null. A count of 0 is missing, 1 is right, and 2 or -1 is bad.
index_op checker(int* bad, int* missing) {
  return [bad, missing](int id) {
    long count = 0;
    int ok = dbinx_check_existence(id, &count);
    if (count == 0 && missing) ++*missing;
    if ((count > 1 || count < 0) && bad) ++*bad;
    return ok;
  };
}

int repair_one(int id) {
  // The result of the drop is ignored on purpose; only the creation decides whether the repair
  // succeeded.
  dbinx_drop(id);  // a missing index is what a repair mends
  return dbinx_create(id);
}

// A name list of the unit's pool, filled from ids; nullptr when the pool fails.
const indexm_name* fill(indexm_name** list, const int* ids) {
  // The list is allocated once and then overwritten, so names from an earlier call through the
  // same list change with the next one. An empty name marks its end.
  if (!*list) {
    mtxid pool = indexm_mtxid();
    if (pool == MTXID_BAD) {
      fprintf(stderr, "ERROR: unable to open mtx for memory allocation\n");
      return nullptr;
    }
    *list = static_cast<indexm_name*>(mtx_alloc(pool, sizeof(indexm_name) * MAX_NUM_INDEXES));
    if (!*list) {
      fprintf(stderr, "ERROR: out of memory\n");
      return nullptr;
    }
  }
  int n = 0;
  for (; ids && *ids; ids++) snprintf((*list)[n++], INDEXM_NAME_SIZE, "%s", dbinx_name(*ids));
  (*list)[n][0] = 0;
  return *list;
}

}  // namespace

int create_index(const char* name) { return by_name(name, dbinx_create); }
int create_index_by_table(const char* table) { return by_table(table, dbinx_create); }
int create_index_all() { return each(dbinx_identify_all(), dbinx_create); }

// A non-zero flag creates indexes 1, 9 and 13, zero creates the rest. Ids that are not selected
// count as successes, so they do not spoil the result.
int create_oracle_index_all(int flag) {
  return each(dbinx_identify_all(), [flag](int id) {
    bool primary = id == 1 || id == 9 || id == 13;
    return primary == (flag != 0) ? dbinx_create(id) : 1;
  });
}

// A null or empty name means every index, so a caller must not pass one by accident.
int drop_index(const char* name) { return by_name(name, dbinx_drop); }
int drop_index_by_table(const char* table) { return by_table(table, dbinx_drop); }
int drop_index_all() { return each(dbinx_identify_all(), dbinx_drop); }

int check_index_existence(const char* name, int* bad, int* missing) {
  return by_name(name, checker(bad, missing));
}
int check_index_existence_by_table(const char* table, int* bad, int* missing) {
  return by_table(table, checker(bad, missing));
}
int check_index_existence_all(int* bad, int* missing) { return each(dbinx_identify_all(), checker(bad, missing)); }

int repair_index(const char* name) {
  // Handed over before the message is printed, so the output speaks of all indexes and not of one
  // without a name.
  if (!name || !*name) return repair_index_all();
  if (dbu_get_verbose()) printf("\nRepairing index %s ...\n", name);
  return by_name(name, repair_one);
}

int repair_index_by_table(const char* table) {
  if (!table || !*table) return repair_index_all();
  if (dbu_get_verbose()) printf("\nRepairing indexes for the %s table ...\n", table);
  return by_table(table, repair_one);
}

int repair_index_all() {
  if (dbu_get_verbose()) printf("\nRepairing all indexes ...\n");
  return each(dbinx_identify_all(), repair_one);
}

const char* get_index(const char* name) {
  const int* ids = ids_of_name(name);
  // An empty name would give the list of all indexes, so it is answered with an empty text, as is
  // an unknown name.
  if (!ids || !name || !*name) return "";
  return dbinx_name(ids[0]);
}

const indexm_name* get_index_by_table(const char* table) {
  // Separate from the list in get_index_all, so a call to one does not overwrite the names
  // returned by the other.
  static indexm_name* list = nullptr;
  const int* ids = ids_of_table(table);
  return ids ? fill(&list, ids) : nullptr;
}

const indexm_name* get_index_all() {
  static indexm_name* list = nullptr;
  return fill(&list, dbinx_identify_all());
}

mtxid indexm_mtxid() {
  static mtxid pool = MTXID_BAD;
  // A failed open leaves the value at MTXID_BAD, so the next call tries again.
  if (pool == MTXID_BAD) pool = mtx_open(__FILE__, __LINE__);
  return pool;
}
