// The deliverables' builtin-list layouts and the check of a list.
#include "kiv/ccall_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string names(ccall_deliverable d) {
  std::string out;
  int total = 0;
  for (const ccall_table_spec* t = ccall_layout(d); t->module; t++) {
    out += std::string(out.empty() ? "" : " ") + t->module;
    total += t->rows;
  }
  return out + " = " + std::to_string(total);
}

TEST(CcallLists, LayoutsPerDeliverable) {
  const std::string common = "kivio kivlib clib emi rfc unix options FileSys Path";
  EXPECT_EQ(names(ccall_deliverable::engine),
            common + " RPath Env Net pref prod res dbutils dbi acs = 380");
  EXPECT_EQ(names(ccall_deliverable::gui),
            common + " Env Net pref prod res dbutils gui printer = 392");
  EXPECT_EQ(names(ccall_deliverable::starter),
            common + " RPath Env Net pref prod res dbutils cihelp = 326");
  EXPECT_EQ(names(ccall_deliverable::command),
            common + " Env Net pref prod res dbutils zep_70 = 325");
  EXPECT_EQ(names(ccall_deliverable::runner), common + " Env Net pref prod res dbutils = 314");
  EXPECT_EQ(ccall_layout(ccall_deliverable::command)[1].rows, 85);  // kivlib of the command clients
}

int dummy(ccall_result*, int, const ccall_kind*, const ccall_value*) { return 1; }

// Tables shaped as the layout says: rows "<module>:f<i>".
struct FakeList {
  std::vector<std::string> texts;
  std::vector<std::vector<ccall_entry>> tables;
  std::vector<const ccall_entry*> list;

  explicit FakeList(ccall_deliverable d) {
    const ccall_table_spec* t = ccall_layout(d);
    for (; t->module; t++) {
      std::vector<std::string> rows;
      for (int i = 0; i < t->rows; i++)
        rows.push_back(std::string(t->module) + ":f" + std::to_string(i));
      add(rows);
    }
  }
  void add(const std::vector<std::string>& rows) {
    texts.reserve(4096);  // keeps the texts' addresses stable
    std::vector<ccall_entry> table;
    for (const std::string& r : rows) {
      texts.push_back(r);
      table.push_back({texts.back().c_str(), dummy});
    }
    table.push_back({nullptr, nullptr});
    tables.push_back(table);
  }
  const ccall_entry* const* get() {
    list.clear();
    for (auto& t : tables) list.push_back(t.data());
    list.push_back(nullptr);
    return list.data();
  }
};

TEST(CcallLists, CheckFindsTheFirstDifference) {
  FakeList ok(ccall_deliverable::runner);
  EXPECT_EQ(ccall_check_list(ok.get(), ccall_deliverable::runner), "");
  EXPECT_EQ(ccall_check_list(ok.get(), ccall_deliverable::engine),
            "table 10 (RPath): row 1 \"Env:f0\"");

  FakeList shorter(ccall_deliverable::runner);
  shorter.tables[2].erase(shorter.tables[2].begin());
  EXPECT_EQ(ccall_check_list(shorter.get(), ccall_deliverable::runner),
            "table 3 (clib): 10 rows, 11 wanted");

  FakeList extra(ccall_deliverable::runner);
  extra.add({"dbi:f0"});
  EXPECT_EQ(ccall_check_list(extra.get(), ccall_deliverable::runner), "table 16: not in the list");

  FakeList missing(ccall_deliverable::runner);
  missing.tables.pop_back();
  EXPECT_EQ(ccall_check_list(missing.get(), ccall_deliverable::runner),
            "table 15 (dbutils): missing");
}

}  // namespace
