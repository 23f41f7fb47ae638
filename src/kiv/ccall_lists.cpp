// The programs' list layouts and the check of a list against one.
#include "kiv/ccall_lists.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "kiv/mod_env.h"
#include "kiv/mod_kivio.h"
#include "kiv/mod_kivlib.h"
#include "kiv/mod_platform.h"
#include "kiv/mod_unix.h"

namespace {

// The engine's list; the others are built from it.
constexpr ccall_table_spec engine[] = {
    {"kivio", 30},  {"kivlib", 83}, {"clib", 11}, {"emi", 10},    {"rfc", 34}, {"unix", 28},
    {"options", 7}, {"FileSys", 7}, {"Path", 55}, {"RPath", 11},  {"Env", 15}, {"Net", 3},
    {"pref", 12},   {"prod", 14},   {"res", 1},   {"dbutils", 4}, {"dbi", 41}, {"acs", 14},
};

// The engine's list without some tables, with kivlib of kivlib_rows rows,
// then the extra tables; ended by {nullptr, 0}.
std::vector<ccall_table_spec> derive(std::initializer_list<const char*> without, int kivlib_rows,
                                     std::initializer_list<ccall_table_spec> extra) {
  // The result keeps the engine's order, because list position matters twice: the first row of a
  // name wins, and a link's handle is a list index plus one.
  std::vector<ccall_table_spec> out;
  for (const ccall_table_spec& t : engine) {
    bool dropped = false;
    for (const char* w : without) dropped = dropped || strcmp(t.module, w) == 0;
    if (dropped) continue;
    // Only the kivlib row count differs between programs; the other specs are taken over
    // unchanged.
    out.push_back(strcmp(t.module, "kivlib") == 0 ? ccall_table_spec{t.module, kivlib_rows} : t);
  }
  out.insert(out.end(), extra);
  out.push_back({nullptr, 0});
  return out;
}

}  // namespace

// The rows must stand in the order of ccall_program, whose value is the index. The gui list, for
// example, has 18 - 3 + 2 = 17 tables before its end mark. The vectors are static, so the returned
// pointer stays valid.
const ccall_table_spec* ccall_layout(ccall_program d) {
  static const std::vector<ccall_table_spec> lists[] = {
      derive({}, 83, {}),                                                  // engine
      derive({"RPath", "dbi", "acs"}, 83, {{"gui", 75}, {"printer", 3}}),  // gui
      derive({"dbi", "acs"}, 83, {{"cihelp", 1}}),                         // starter
      derive({"RPath", "dbi", "acs"}, 85, {{"zep_70", 9}}),                // command
      derive({"RPath", "dbi", "acs"}, 83, {}),                             // runner
  };
  return lists[int(d)].data();
}

std::string ccall_check_list(const ccall_entry* const* list, ccall_program d) {
  const ccall_table_spec* spec = ccall_layout(d);
  int t = 0;
  for (; spec[t].module; t++) {
    std::string table = "table " + std::to_string(t + 1) + " (" + spec[t].module + ")";
    // Stopping at the first null entry keeps the check from reading past the end of a list that is
    // too short.
    if (!list || !list[t]) return table + ": missing";
    // The colon is part of the prefix, so a longer module name that merely begins with the same
    // letters does not match.
    std::string prefix = std::string(spec[t].module) + ":";
    int n = 0;
    for (const ccall_entry* e = list[t]; e->name; e++, n++)
      if (strncmp(e->name, prefix.c_str(), prefix.size()) != 0 || !e->wrapper)
        return table + ": row " + std::to_string(n + 1) + " \"" + e->name + "\"";
    // A command list holding the 83-row kivlib table gives "table 2 (kivlib): 83 rows, 85 wanted".
    if (n != spec[t].rows)
      return table + ": " + std::to_string(n) + " rows, " + std::to_string(spec[t].rows) +
             " wanted";
  }
  // Here t is the layout's table count and every entry before it was non-null, so list[t] is
  // either the end mark or a surplus table.
  if (list && list[t]) return "table " + std::to_string(t + 1) + ": not in the list";
  return "";
}

const ccall_entry* ccall_table_of(const char* module) {
  static const struct {
    const char* module;
    const ccall_entry* table;
  } built[] = {
      {"kivio", mod_kivio_table},     {"kivlib", mod_kivlib_table},   {"clib", mod_clib_table},
      {"emi", mod_emi_table},         {"unix", mod_unix_table},       {"options", mod_options_table},
      {"FileSys", mod_filesys_table}, {"Path", mod_path_table},       {"RPath", mod_rpath_table},
      {"Env", mod_env_table},         {"Net", mod_net_table},         {"pref", mod_pref_table},
      {"prod", mod_prod_table},       {"res", mod_res_table},         {"dbutils", mod_dbutils_table},
  };
  for (const auto& b : built)
    if (strcmp(b.module, module) == 0) return b.table;
  return nullptr;
}

namespace {

// True when the table's rows are named "<module>:...".
bool table_is_module(const ccall_entry* table, const char* module) {
  // The first row stands for the whole table, and an empty table matches no module. Once n
  // characters are equal the name has at least n of them, so name[n] is at worst its NUL.
  size_t n = strlen(module);
  return table->name && strncmp(table->name, module, n) == 0 && table->name[n] == ':';
}

}  // namespace

const ccall_entry* const* ccall_modules_for(ccall_program d, const ccall_entry* const* others) {
  static std::vector<const ccall_entry*> lists[5];
  std::vector<const ccall_entry*>& list = lists[int(d)];
  // The end mark makes a finished list non-empty, so later calls for the same program return it
  // and ignore their others argument.
  if (list.empty()) {
    for (const ccall_table_spec* t = ccall_layout(d); t->module; t++) {
      const ccall_entry* table = ccall_table_of(t->module);
      if (d == ccall_program::command && strcmp(t->module, "kivlib") == 0)
        table = mod_kivlib_command_table();
      // A built-in table takes precedence: others is searched only while table is null.
      for (const ccall_entry* const* o = others; !table && o && *o; o++)
        if (table_is_module(*o, t->module)) table = *o;
      // Leaving a table out moves the later ones up. With rfc absent from the engine's list, unix
      // stands fifth and ccall_check_list reports table 5 (rfc).
      if (table) list.push_back(table);
    }
    list.push_back(nullptr);
  }
  return list.data();
}
