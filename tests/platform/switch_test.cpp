// The parser's lists are process-wide; every test runs in its own process.
#include "platform/Switch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// A mutable argument vector with its terminating NULL.
struct Args {
  // The pointers are taken only once the words sit in store, because a short string may keep its
  // characters inside the string object itself. store must not grow afterwards, and a copied Args
  // would still point at the words of its source.
  explicit Args(std::vector<std::string> words) : store(std::move(words)) {
    for (std::string& w : store) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
    argc = static_cast<int>(store.size());
  }
  // Reads only the first argc pointers. The parser gets argc by address and lowers it as it takes
  // words out, so this shows what a caller would go on to read.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(ptrs[static_cast<size_t>(i)]);
    return out;
  }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  int argc;
};

using Parsed = std::vector<std::pair<int, std::string>>;

// Walks the kept switches from the first to the last and leaves them in place, so a test may call
// it again. A switch without a value gives an empty text, not null, which std::string could not
// take.
Parsed parsed() {
  Parsed out;
  int id;
  const char* value;
  for (int ok = Switch_GetFirst(&id, &value); ok; ok = Switch_GetNext(&id, &value)) {
    out.emplace_back(id, value);
  }
  return out;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(Switch, ConsumesValuesAndLastOnlySwitches) {
  Args a({"prog", "-d", "db1", "-t", "--", "x"});
  const char* err = nullptr;
  // Each table row is an id, a name, flags and an optional target; -1 where an id is expected ends
  // the table.
  ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, &err,
                         1, "d", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr,
                         2, "t", SWITCH_LAST_ONLY, nullptr, -1), 1);
  // A double dash is not a lone dash, and no row is named by a single dash.
  EXPECT_EQ(a.left(), (Words{"prog", "--", "x"}));
  EXPECT_EQ(a.ptrs[3], nullptr);
  EXPECT_EQ(parsed(), (Parsed{{1, "db1"}, {2, ""}}));
  // err starts as null, so this proves that a successful call writes an empty text through it.
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "");
}

TEST(Switch, MissingValueIsRefusedAfterTheSwitchWasTaken) {
  Args a({"prog", "x", "-l"});
  const char* err = nullptr;
  errno = 0;
  EXPECT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, &err,
                         7, "l", SWITCH_HAS_VALUE, nullptr, -1), 0);
  EXPECT_STREQ(err, "Switch 'l' requires a value!");
  EXPECT_EQ(errno, ENOENT);
  // -l is removed before its value is looked for, so it is gone although the call failed, and
  // nothing was kept for it.
  EXPECT_EQ(a.left(), (Words{"prog", "x"}));
  EXPECT_EQ(parsed(), Parsed{});
}

TEST(Switch, LoneDashOrSlashEndsTheWalk) {
  for (const char* lone : {"-", "/"}) {
    Args a({"prog", "/v", lone, "-d", "db", "/v"});
    ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, nullptr,
                           1, "d", SWITCH_HAS_VALUE, nullptr, 2, "v", 0, nullptr, -1), 1);
    // The walk takes /v, then drops the lone word itself and stops. The later -d, db and /v stay,
    // although the table knows them.
    EXPECT_EQ(a.left(), (Words{"prog", "-d", "db", "/v"})) << lone;
  }
  EXPECT_EQ(parsed(), (Parsed{{2, ""}, {2, ""}}));
}

TEST(Switch, NamesMatchExactlyWithCaseCounting) {
  // This has 33 characters after the dash, one more than the table name, so a match by prefix
  // would wrongly take it.
  const std::string long_arg = "-" + std::string(32, 'n') + "x";
  Args a({"prog", "-D", "-dd", "d", "-d", long_arg, "/" + std::string(32, 'n')});
  ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, nullptr,
                         1, "d", 0, nullptr, 2, std::string(32, 'n').c_str(), 0, nullptr, -1), 1);
  EXPECT_EQ(a.left(), (Words{"prog", "-D", "-dd", "d", long_arg}));
  EXPECT_EQ(parsed(), (Parsed{{1, ""}, {2, ""}}));
}

TEST(Switch, TargetsPointAtTheKeptValues) {
  Args a({"prog", "-f", "one", "-k", "first", "-f", "two", "-k", "second"});
  const char* f = nullptr;
  const char* k = nullptr;
  ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, nullptr,
                         1, "f", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, &f,
                         2, "k", SWITCH_HAS_VALUE, &k, -1), 1);
  EXPECT_STREQ(f, "two");
  EXPECT_STREQ(k, "second");
  // f kept one first; when two arrives, the old entry is removed and the new one is appended
  // behind first. k has no such flag and keeps both values.
  EXPECT_EQ(parsed(), (Parsed{{2, "first"}, {1, "two"}, {2, "second"}}));
  EXPECT_EQ(a.left(), Words{"prog"});

  // A target handed out before a last-only replacement stays readable.
  const char* early = nullptr;
  Args b({"prog", "-f", "three"});
  Args c({"prog", "-f", "four"});
  ASSERT_EQ(Switch_Parse(&b.argc, b.ptrs.data(), 0, nullptr,
                         1, "f", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, &early, -1), 1);
  ASSERT_EQ(Switch_Parse(&c.argc, c.ptrs.data(), 0, nullptr,
                         1, "f", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, &f, -1), 1);
  EXPECT_STREQ(early, "three");
  EXPECT_STREQ(f, "four");
  // Last-only also holds across calls: three displaced two, and four then displaced three.
  EXPECT_EQ(parsed(), (Parsed{{2, "first"}, {2, "second"}, {1, "four"}}));
}

TEST(Switch, ValueOverTheLimitIsRefusedNeverCut) {
  const std::string fits(SWITCH_VALUE_MAX, 'v');
  const std::string too_long(SWITCH_VALUE_MAX + 1, 'w');
  Args a({"prog", "-p", fits, "-p", too_long, "rest"});
  const char* err = nullptr;
  const char* p = nullptr;
  errno = 0;
  EXPECT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, &err, 4, "p", SWITCH_HAS_VALUE, &p, -1), 0);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_STREQ(err, "Switch 'p' value is too long!");
  EXPECT_EQ(std::string(p), fits);
  EXPECT_EQ(a.left(), (Words{"prog", too_long, "rest"}));
  EXPECT_EQ(parsed(), (Parsed{{4, fits}}));
}

TEST(Switch, KeptSwitchesAccumulateOverCalls) {
  int id = 0;
  const char* value = nullptr;
  errno = 0;
  EXPECT_EQ(Switch_GetFirst(&id, &value), 0);
  EXPECT_EQ(errno, ENOENT);

  Args a({"prog", "-a"});
  Args b({"prog", "-b", "x", "-a"});
  ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, nullptr, 1, "a", 0, nullptr, -1), 1);
  // The table of the first call is gone: -a is unknown to the second one.
  ASSERT_EQ(Switch_Parse(&b.argc, b.ptrs.data(), 0, nullptr,
                         2, "b", SWITCH_HAS_VALUE, nullptr, -1), 1);
  EXPECT_EQ(b.left(), (Words{"prog", "-a"}));
  EXPECT_EQ(parsed(), (Parsed{{1, ""}, {2, "x"}}));
  ASSERT_EQ(Switch_GetFirst(&id, &value), 1);
  ASSERT_EQ(Switch_GetNext(&id, &value), 1);
  EXPECT_EQ(Switch_GetNext(&id, &value), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Switch, OverlongTableNameIsAnInternalError) {
  Args a({"prog", "-x"});
  const char* err = nullptr;
  const std::string name(SWITCH_NAME_MAX + 1, 'n');
  EXPECT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, &err, 1, "x", 0, nullptr, 2, name.c_str(), 0,
                         nullptr, -1), 0);
  EXPECT_STREQ(err, "Switch API internal error!");
  // The table is refused before the arguments are walked, so even the valid -x stays.
  EXPECT_EQ(a.left(), (Words{"prog", "-x"}));
  // The next call starts from an empty table.
  ASSERT_EQ(Switch_Parse(&a.argc, a.ptrs.data(), 0, &err, -1), 1);
  // With no rows, -x is unknown; it would have been taken if the row from the failed call were
  // still there.
  EXPECT_EQ(a.left(), (Words{"prog", "-x"}));
}
