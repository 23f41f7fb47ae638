/*
 * Holds the schema's table definitions in one static array and turns them, or names given by a
 * caller, into SQL text that runs through dbu_exec. The array ends with an empty name, and the
 * lookups by name, by id and for the id list scan up to that entry. Names from callers are joined
 * into statements as plain text, so they first pass dbtbl_name_ok. Row copies run in rowid ranges,
 * with one dbu_start and dbu_commit pair per range. The statistics plan is only built here as
 * text; the caller executes it.
 */
#include "dbutil/db_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/dbu_util.h"
#include "platform/message.h"
#include "util/kiv_assert.h"

#ifndef FALSE
#define FALSE 0
#endif

// ACCKEY(3) expands to {"acc_key_3", "integer"}: the argument is turned into text and joined to
// the literal before it.
#define ACCKEY(n) {"acc_key_" #n, "integer"}

// Unused column slots are null, and a null name ends a row's column list; compver fills 27 of the
// 31 slots. Ids must stay unique and positive, because 0 ends the id list and -1 reports an
// unknown name.
const dbtbl_def dbtbl_tables[] = {
    {"attrib",
     1,
     {{"id", "serial(10001)"},
      {"name", "varchar(32,18)"},
      {"modify_time", "integer"},
      {"textval", "text"},
      {"binval", "byte"},
      {"strval", "varchar(64,64)"},
      {"intval", "integer"},
      {"floatval", "float"},
      {"is_attr_of", "integer"},
      {"has_attype", "integer"}},
     "id",
     "extent size 4096 next size 16384 lock mode row"},
    {"bind",
     2,
     {{"has_asm", "integer"},
      {"has_bound_bs", "integer"},
      {"has_child", "integer"},
      {"has_parent", "integer"},
      {"create_time", "integer"},
      {"sync_time", "integer"},
      {"wa_time", "integer"}},
     nullptr,
     "extent size 1024 next size 8192 lock mode row"},
    {"bsite",
     3,
     {{"id", "serial(10001)"},
      {"tag", "varchar(32,8)"},
      {"info", "varchar(255,32)"},
      {"ui_info", "text"},
      {"is_bsite_of", "integer"},
      {"has_bstype", "integer"},
      {"has_next_bs", "integer"}},
     "id",
     "extent size 256 next size 2048 lock mode row"},
    {"compver",
     4,
     {{"id", "serial(10001)"},
      {"status", "varchar(16,6)"},
      {"create_time", "integer"},
      {"modify_time", "integer"},
      {"owner", "varchar(32,12)"},
      {"is_asm", "integer"},
      {"is_model", "integer"},
      {"subsystem", "varchar(48,12)"},
      {"cvtype", "varchar(16,12)"},
      {"name", "varchar(155,18)"},
      {"version", "varchar(32,12)"},
      {"is_product", "integer"},
      {"ui_info", "text"},
      {"release", "integer"},
      {"has_cvtype", "integer"},
      {"has_model", "integer"},
      {"has_super_type", "integer"},
      ACCKEY(0), ACCKEY(1), ACCKEY(2), ACCKEY(3), ACCKEY(4), ACCKEY(5), ACCKEY(6), ACCKEY(7), ACCKEY(8),
      ACCKEY(9)},
     "id",
     "extent size 512 next size 1024 lock mode row"},
    {"control", 5, {{"id", "serial(10001)"}, {"nextid", "integer"}, {"info", "varchar(255,81)"}}, "id",
     "lock mode row"},
    {"relate",
     6,
     {{"name", "varchar(32,32)"}, {"from_cv", "integer"}, {"to_cv", "integer"}, {"create_time", "integer"}},
     nullptr,
     "extent size 256 next size 2048 lock mode row"},
    {"release", 7, {{"id", "serial(10001)"}, {"name", "varchar(250,250)"}}, "id",
     "extent size 512 next size 1024 lock mode row"},
    {"acckeys",
     8,
     {{"acc_key", "serial(10001)"}, {"attr_name", "varchar(32,18)"}, {"attr_value", "varchar(255,64)"}},
     "acc_key",
     "extent size 512 next size 1024 lock mode row"},
    {"", 0, {}, nullptr, ""},
};

// Statements are built by joining strings, so this check keeps spaces, quotes and semicolons out
// of them. The name attr_2 passes; 2attr, a-b, null, the empty name and a name of 129 characters
// are refused.
bool dbtbl_name_ok(const char* name, const char* what) {
  bool ok = name && ((*name >= 'a' && *name <= 'z') || (*name >= 'A' && *name <= 'Z')) &&
            strlen(name) <= static_cast<size_t>(DBTBL_NAME_MAX);
  for (const char* p = name; ok && *p; p++)
    ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_';
  if (!ok) fprintf(stderr, "\nERROR: '%s' is not a supported %s name\n\n", name ? name : "", what);
  return ok;
}

// The match is exact and case-sensitive: "bind" gives 2, while "Bind" gives -1.
int dbtbl_identify(const char* name) {
  if (!name || !*name) return 0;
  for (const dbtbl_def* t = dbtbl_tables; *t->name; t++)
    if (strcmp(t->name, name) == 0) return t->id;
  return -1;
}

// The id must be one from the definition array: dbtbl_name, dbtbl_create and dbtbl_set_serial use
// the result without a null test.
const dbtbl_def* dbtbl_identify_from_id(int id) {
  for (const dbtbl_def* t = dbtbl_tables; *t->name; t++)
    if (t->id == id) return t;
  KIV_ASSERT(FALSE);
  return nullptr;
}

const char* dbtbl_name(int id) { return dbtbl_identify_from_id(id)->name; }

const int* dbtbl_identify_all() {
  // The array size counts the closing entry too, which leaves room for the final 0. Callers share
  // this one buffer and must not free it.
  static int ids[sizeof dbtbl_tables / sizeof dbtbl_tables[0]];
  int n = 0;
  for (const dbtbl_def* t = dbtbl_tables; *t->name; t++) ids[n++] = t->id;
  ids[n] = 0;
  return ids;
}

// The id chooses the columns and storage, the name chooses what the new table is called, so a
// second table of the same layout can be made. For id 7 and the name r2 the text is "create table
// r2 (id serial(10001), name varchar(250,250)) extent size 512 next size 1024 lock mode row;".
int dbtbl_create(int id, const char* name) {
  const dbtbl_def* t = dbtbl_identify_from_id(id);
  if (!dbtbl_name_ok(name)) return 0;
  if (dbu_get_verbose()) Msg_Print(MSG_OUT, "Creating table %s ...\n", name);
  std::string text = std::string("create table ") + name + " (" + t->columns[0].name + " " + t->columns[0].type;
  for (int c = 1; c < DBTBL_MAX_COLUMNS && t->columns[c].name; c++)
    text += std::string(", ") + t->columns[c].name + " " + t->columns[c].type;
  text += std::string(") ") + t->storage + ";";
  return dbu_exec(text.c_str());
}

int dbtbl_create_by_id(int id) { return dbtbl_create(id, dbtbl_name(id)); }

int dbtbl_drop(const char* name) {
  if (!dbtbl_name_ok(name)) return 0;
  if (dbu_get_verbose()) printf("Dropping table %s ...\n", name);
  return dbu_exec((std::string("drop table ") + name).c_str());
}

int dbtbl_drop_by_id(int id) { return dbtbl_drop(dbtbl_name(id)); }

int dbtbl_rename(const char* old_name, const char* new_name) {
  if (!dbtbl_name_ok(old_name) || !dbtbl_name_ok(new_name)) return 0;
  if (dbu_get_verbose()) printf("Renaming table %s to %s ...\n", old_name, new_name);
  return dbu_exec((std::string("rename table ") + old_name + " to " + new_name).c_str());
}

int dbtbl_copy(const char* from, const char* to) { return dbtbl_copy_rows(from, to, nullptr); }

namespace {

// A refused name, a failed query and a null result all give -1, so a caller that must tell an
// empty table from an error needs a further query.
long table_value(const char* head, const char* table) {
  if (!dbtbl_name_ok(table)) return -1;
  return dbu_fetch_long_val((std::string(head) + table).c_str());
}

// The copy statement, or "" when a map entry names no valid column.
std::string copy_statement(const char* from, const char* to, const char* const* map) {
  // Both forms of the statement end at the source table's name, so that the caller can append a
  // where clause.
  if (!map || !*map) return std::string("insert into ") + to + " select * from " + from;
  std::string targets, sources;
  for (const char* const* e = map; *e; e++) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    // The entry is split at its first "=": "name=tag" reads tag into name, and plain "id" serves
    // as both target and source. Together they give "(id, name) select id, tag". "=tag" has an
    // empty target and "a=b=c" has the source "b=c", so both are refused.
    std::string target = entry.substr(0, eq), source = eq == std::string::npos ? entry : entry.substr(eq + 1);
    if (!dbtbl_name_ok(target.c_str(), "column") || !dbtbl_name_ok(source.c_str(), "column")) return "";
    targets += (targets.empty() ? "" : ", ") + target;
    sources += (sources.empty() ? "" : ", ") + source;
  }
  return std::string("insert into ") + to + " (" + targets + ") select " + sources + " from " + from;
}

}  // namespace

long dbtbl_min_rowid(const char* table) { return table_value("select min(rowid) from ", table); }
long dbtbl_max_rowid(const char* table) { return table_value("select max(rowid) from ", table); }
long dbtbl_row_count(const char* table) { return table_value("select count(*) from ", table); }

// Copies in ranges of rowids to keep each transaction small. Without an outer transaction each
// range is committed by itself, so a failure returns 0 but leaves the earlier ranges in the target
// table.
int dbtbl_copy_rows(const char* from, const char* to, const char* const* map) {
  if (!dbtbl_name_ok(from) || !dbtbl_name_ok(to)) return 0;
  std::string statement = copy_statement(from, to, map);
  if (statement.empty()) return 0;
  bool verbose = dbu_get_verbose();
  if (verbose) printf("Copying table %s to %s ...", from, to);
  long min = dbtbl_min_rowid(from);
  if (min == -1) {
    // An empty table has no minimum; copying it is ordinary.
    if (dbtbl_row_count(from) == 0) {
      if (verbose) printf("\n%d row(s) copied\n", 0);
      return 1;
    }
    fprintf(stderr, "ERROR: unable to retrieve the minimum rowid for the %s table\n\n", from);
    return 0;
  }
  long max = dbtbl_max_rowid(from);
  if (max == -1) {
    fprintf(stderr, "ERROR: unable to retrieve the maximum rowid for the %s table\n\n", from);
    return 0;
  }
  // With a minimum of 257 and a maximum of 2300 the ranges are 257 to 1256, 1257 to 2256 and 2257
  // to 3256. Both ends of between are inclusive, hence the -1. Gaps in the rowids only make a
  // range copy fewer rows.
  for (long first = min; first <= max; first += DBTBL_COPY_CHUNK) {
    char range[64];
    snprintf(range, sizeof range, " where rowid between %ld and %ld", first, first + DBTBL_COPY_CHUNK - 1);
    // Inside a transaction of the caller this returns a level above 1, and the commit below then
    // only lowers the level; the real commit is left to the caller. A result of 0 means that no
    // work could begin.
    int level = dbu_start();
    if (!level) return 0;
    bool ok = dbu_exec((statement + range).c_str());
    fputs(".", stdout);
    fflush(stdout);
    if (!ok) {
      dbu_cancel(level);
      return 0;
    }
    if (!dbu_commit(level)) return 0;
  }
  if (verbose) printf("\n%ld row(s) copied\n", dbtbl_row_count(to));
  return 1;
}

int dbtbl_set_serial(int id, int start) {
  const dbtbl_def* t = dbtbl_identify_from_id(id);
  // A start of -1 means leave the counter alone. Tables without a serial column, such as bind and
  // relate, also count as success and send no statement.
  if (start == -1 || !t->serial) return 1;
  char text[256];
  snprintf(text, sizeof text, "ALTER TABLE %s MODIFY (%s serial (%d))", t->name, t->serial, start);
  int sql, isam;
  // dbu_exec_err prints nothing, so a failure here shows only in the result 0; both codes are
  // dropped.
  return dbu_exec_err(text, &sql, &isam);
}

int dbtbl_reset_serials() {
  for (const int* id = dbtbl_identify_all(); *id; id++) dbtbl_set_serial(*id, -1);
  return 1;
}

namespace {

// Each column in high gets a statement of its own, while the low list goes into a single statement
// as it stands.
struct stats_row {
  const char* table;
  std::vector<const char*> high;
  const char* low;  // column list, or nullptr
};

std::vector<std::string> build_plan() {
  static const stats_row rows[] = {
      {"attrib", {"id", "name", "intval", "is_attr_of", "has_attype"}, "is_attr_of, name, strval"},
      {"bind", {"has_asm", "has_bound_bs", "has_child"}, "has_asm, has_bound_bs, has_child, has_parent"},
      {"bsite", {"id", "is_bsite_of", "has_bstype", "has_next_bs"}, nullptr},
      {"compver",
       {"id", "status", "owner", "name", "cvtype", "has_model", "has_super_type", "release"},
       "is_asm, subsystem, cvtype, name, version, is_product, has_cvtype"},
      {"control", {"id"}, nullptr},
      {"relate", {"from_cv", "to_cv"}, "name, from_cv, to_cv, create_time"},
      {"release", {"id", "name"}, nullptr},
  };
  // The general statement comes first, then each table adds one MEDIUM, one HIGH per column and at
  // most one LOW. For attrib that is 1 + 5 + 1 = 7, and the whole plan is 1 + 7 + 5 + 5 + 10 + 2 +
  // 4 + 3 = 37.
  std::vector<std::string> plan{"UPDATE STATISTICS;"};
  for (const stats_row& r : rows) {
    std::string t = r.table;
    plan.push_back("UPDATE STATISTICS MEDIUM for table " + t + " distributions only;");
    for (const char* c : r.high) plan.push_back("UPDATE STATISTICS HIGH for table " + t + "( " + c + " ) ;");
    if (r.low) plan.push_back("UPDATE STATISTICS LOW for table " + t + "( " + r.low + " ) ;");
  }
  return plan;
}

}  // namespace

const std::string* dbtbl_statistics_plan(bool full, int* count) {
  // Both plans are built on the first call and kept until the program ends, so the returned
  // pointer stays valid and must not be freed. The pointer count must not be null.
  static const std::vector<std::string> full_plan = build_plan();
  static const std::string low_plan = "UPDATE STATISTICS;";
  *count = full ? static_cast<int>(full_plan.size()) : 1;
  return full ? full_plan.data() : &low_plan;
}
