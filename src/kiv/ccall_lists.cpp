// The programs' list layouts and the check of a list against one.
#include "kiv/ccall_lists.h"

#include <cstring>
#include <initializer_list>
#include <vector>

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
  std::vector<ccall_table_spec> out;
  for (const ccall_table_spec& t : engine) {
    bool dropped = false;
    for (const char* w : without) dropped = dropped || strcmp(t.module, w) == 0;
    if (dropped) continue;
    out.push_back(strcmp(t.module, "kivlib") == 0 ? ccall_table_spec{t.module, kivlib_rows} : t);
  }
  out.insert(out.end(), extra);
  out.push_back({nullptr, 0});
  return out;
}

}  // namespace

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
    if (!list || !list[t]) return table + ": missing";
    std::string prefix = std::string(spec[t].module) + ":";
    int n = 0;
    for (const ccall_entry* e = list[t]; e->name; e++, n++)
      if (strncmp(e->name, prefix.c_str(), prefix.size()) != 0 || !e->wrapper)
        return table + ": row " + std::to_string(n + 1) + " \"" + e->name + "\"";
    if (n != spec[t].rows)
      return table + ": " + std::to_string(n) + " rows, " + std::to_string(spec[t].rows) +
             " wanted";
  }
  if (list && list[t]) return "table " + std::to_string(t + 1) + ": not in the list";
  return "";
}
