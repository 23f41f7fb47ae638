// The programs' builtin-list layouts and the check of a list against one.
#include "kiv/ccall_lists.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

int dummy(ccall_result*, int, const ccall_kind*, const ccall_value*) { return 1; }

// Tables shaped as the layout says: rows "<module>:f<i>".
struct FakeList {
  std::vector<std::string> texts;
  std::vector<std::vector<ccall_entry>> tables;
  std::vector<const ccall_entry*> list;

  explicit FakeList(ccall_program d) {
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

constexpr ccall_program kPrograms[] = {ccall_program::engine, ccall_program::gui,
                                       ccall_program::starter, ccall_program::command,
                                       ccall_program::runner};

// A list made from a program's layout passes the check for that program
// and for no other: each layout tells its program apart, and names each
// module once, with rows to look up.
TEST(CcallLists, EachLayoutAcceptsOnlyItsOwnList) {
  for (ccall_program d : kPrograms) {
    SCOPED_TRACE(int(d));
    std::set<std::string> modules;
    for (const ccall_table_spec* t = ccall_layout(d); t->module; t++) {
      EXPECT_TRUE(modules.insert(t->module).second) << t->module;
      EXPECT_GT(t->rows, 0) << t->module;
    }
    FakeList list(d);
    for (ccall_program other : kPrograms)
      EXPECT_EQ(ccall_check_list(list.get(), other).empty(), other == d) << int(other);
  }
}

TEST(CcallLists, CheckFindsTheFirstDifference) {
  FakeList ok(ccall_program::runner);
  EXPECT_EQ(ccall_check_list(ok.get(), ccall_program::runner), "");
  EXPECT_EQ(ccall_check_list(ok.get(), ccall_program::engine),
            "table 10 (RPath): row 1 \"Env:f0\"");

  FakeList shorter(ccall_program::runner);
  shorter.tables[2].erase(shorter.tables[2].begin());
  EXPECT_EQ(ccall_check_list(shorter.get(), ccall_program::runner),
            "table 3 (clib): 10 rows, 11 wanted");

  FakeList extra(ccall_program::runner);
  extra.add({"dbi:f0"});
  EXPECT_EQ(ccall_check_list(extra.get(), ccall_program::runner), "table 16: not in the list");

  FakeList missing(ccall_program::runner);
  missing.tables.pop_back();
  EXPECT_EQ(ccall_check_list(missing.get(), ccall_program::runner),
            "table 15 (dbutils): missing");
}

}  // namespace
