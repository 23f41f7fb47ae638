// The index definition table: the forty indexes of the schema, and the
// operations on one index.
#pragma once

constexpr int MAX_NUM_INDEXES = 41;

struct dbinx_def {
  const char* name;  // entry 0 and entry MAX_NUM_INDEXES have none
  const char* table;
  const char* columns;
  int unique;
  int index_id;
};
extern const dbinx_def dbinx_indexes[MAX_NUM_INDEXES + 1];

int dbinx_identify(const char* name);              // id; -1 unknown, 0 missing or empty
const int* dbinx_identify_by_table(const char* table);  // ids ended by 0; all for an empty table
const int* dbinx_identify_all();
const char* dbinx_name(int id);  // "" for 0 and -1
int dbinx_create(int index_id);
int dbinx_drop(int index_id);
int dbinx_check_existence(int index_id, long* count);
