// The table definition table: the eight tables of the schema with their
// columns, types, serial columns and storage options, and the operations
// that create, drop, rename and copy them.  Statements go through the
// tools' session (dbu_util).
#pragma once
#include <string>

constexpr int DBTBL_MAX_COLUMNS = 31;
constexpr int DBTBL_COPY_CHUNK = 1000;  // rowids per copy transaction
constexpr int DBTBL_NAME_MAX = 128;     // characters of a table or column name

struct dbtbl_column {
  const char* name;
  const char* type;
};

struct dbtbl_def {
  const char* name;  // "" ends the table
  int id;
  dbtbl_column columns[DBTBL_MAX_COLUMNS];
  const char* serial;  // serial column, or nullptr
  const char* storage;
};
extern const dbtbl_def dbtbl_tables[];

int dbtbl_identify(const char* name);  // id; -1 unknown, 0 missing or empty
const dbtbl_def* dbtbl_identify_from_id(int id);
const char* dbtbl_name(int id);
const int* dbtbl_identify_all();  // ids in definition order, ended by 0

int dbtbl_create(int id, const char* name);
int dbtbl_create_by_id(int id);
int dbtbl_drop(const char* name);
int dbtbl_drop_by_id(int id);
int dbtbl_rename(const char* old_name, const char* new_name);
int dbtbl_copy(const char* from, const char* to);
// map: texts "target=source" or "column", ended by nullptr; nullptr for none.
int dbtbl_copy_rows(const char* from, const char* to, const char* const* map);
long dbtbl_min_rowid(const char* table);
long dbtbl_max_rowid(const char* table);
long dbtbl_row_count(const char* table);
int dbtbl_set_serial(int id, int start);
int dbtbl_reset_serials();

// True for a name usable as a table or column in a statement: a letter,
// then letters, digits or "_".  Else writes the refusal for what (table or
// column) to standard error.
bool dbtbl_name_ok(const char* name, const char* what = "table");

// The statistics plan: the full plan of 37 statements, or the low plan.
const std::string* dbtbl_statistics_plan(bool full, int* count);
