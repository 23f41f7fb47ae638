// The engine services table, its real helpers, the method rows and the
// fake object model's table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kiv/engsvc.h"
#include "kiv/op_cvbs.h"
#include "tests/support/fake_objmodel.h"
#include "util/mtx.h"

namespace {

// Checks the process-wide engine services table, the helpers for status texts and empty lists, the
// method rows with their lookup, and the fake object model's table. The setters for the table and
// the status lookup return the previous value, which lets the tests verify each swap. The table,
// the lookup and the pool's fail hook outlive a single test, so every test that sets one puts null
// back. The first test relies on that, as it expects to find no table.
TEST(CvbsEngsvc, TableIsEmptyUntilInstalled) {
  EXPECT_EQ(engsvc_get(), nullptr);
  engsvc t{};
  EXPECT_EQ(engsvc_set(&t), nullptr);
  EXPECT_EQ(engsvc_get(), &t);
  EXPECT_EQ(engsvc_set(nullptr), &t);
  EXPECT_EQ(engsvc_get(), nullptr);
}

// Knows code 5 only. Null for other codes makes the caller fall back to the hex text.
const char* lookup(int code) { return code == 5 ? "approved" : nullptr; }

TEST(CvbsEngsvc, IntToStatus) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes are padded to at least four hex digits and grow beyond that when needed, as 0x12345
  // does. A negative code prints as its unsigned 32-bit pattern, and 0 gives an empty text.
  const Case without[] = {{0, ""}, {5, "0x0005"}, {0x1234, "0x1234"}, {0x12345, "0x12345"},
                          {-1, "0xFFFFFFFF"}};
  for (const Case& c : without) EXPECT_STREQ(acs_int_to_status(c.code), c.text) << c.code;

  EXPECT_EQ(acs_set_status_lookup(lookup), nullptr);
  EXPECT_STREQ(acs_int_to_status(0), "");
  EXPECT_STREQ(acs_int_to_status(5), "approved");
  EXPECT_STREQ(acs_int_to_status(6), "0x0006");
  // The hex text lives in one buffer that the next such call overwrites.
  const char* first = acs_int_to_status(7);
  EXPECT_EQ(acs_int_to_status(8), first);
  EXPECT_STREQ(first, "0x0008");
  EXPECT_EQ(acs_set_status_lookup(nullptr), lookup);
}

TEST(CvbsEngsvc, EmptyListsLiveInThePool) {
  mtxid pool = mtx_open();
  ASSERT_NE(pool, MTXID_BAD);
  int32_t* ids = dbad_empty_entids(pool);
  ASSERT_NE(ids, nullptr);
  // An empty list is just its terminator: a zero id here, a null pointer for the strings below.
  EXPECT_EQ(ids[0], 0);
  EXPECT_TRUE(mtx_has_block(pool, ids));
  char** texts = dbad_empty_strarr(pool);
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts[0], nullptr);
  EXPECT_TRUE(mtx_has_block(pool, texts));
  mtx_close(pool);
}

TEST(CvbsEngsvc, EmptyListsWhenThePoolFails) {
  mtxid pool = mtx_open();
  // The hook is set once the pool is open, so only the list allocations fail. It is global and
  // must be removed before other tests allocate.
  mtx_set_fail_hook([](size_t) { return 1; });
  EXPECT_EQ(dbad_empty_entids(pool), nullptr);
  EXPECT_EQ(dbad_empty_strarr(pool), nullptr);
  mtx_set_fail_hook(nullptr);
  mtx_close(pool);
}

// The method tables: ascending unique codes, 93 and 30 rows with an operation, and
// parameter letters the operators know.
TEST(CvbsEngsvc, MethodRows) {
  struct Table {
    const cvbs_row* rows;
    size_t n;
    size_t ops;  // rows with an operation
  };
  size_t ncv, nbs;
  const cvbs_row* cv = cvbs_cv_rows(&ncv);
  const cvbs_row* bs = cvbs_bs_rows(&nbs);
  for (const Table& t : {Table{cv, ncv, 93}, Table{bs, nbs, 30}}) {
    size_t ops = 0;
    for (size_t i = 0; i < t.n; i++) {
      const cvbs_row& r = t.rows[i];
      SCOPED_TRACE(r.name);
      if (i) {
        EXPECT_LT(t.rows[i - 1].code, r.code);
      }
      EXPECT_LE(strlen(r.params), size_t(CVBS_MAX_PARAMS));
      // The span equals the full length only if no letter falls outside the set.
      EXPECT_EQ(strspn(r.params, "scbiotgSG"), strlen(r.params));
      // Rows without a class carry no operation. They still had to pass the order and parameter
      // checks above, but are left out of the count.
      if (!r.cls) continue;
      ops++;
      // strchr would also match the terminating zero, but the skip above rules out a zero class.
      EXPECT_NE(strchr("BICKRNPASTVWFZ", r.cls), nullptr);
      EXPECT_NE(r.call, nullptr);
      if (strchr("CKA", r.cls)) {
        EXPECT_TRUE(r.rbt == BT_CV || r.rbt == BT_BSITE);
      }
    }
    EXPECT_EQ(ops, t.ops);
  }
}

TEST(CvbsEngsvc, MethodInfo) {
  struct Case {
    int bt, code;
    const char* type;
    const char* name;
    int count;
  };
  // Type and method name are resolved independently: a string method has a name but no type text,
  // while an unknown compver code has a type but no name.
  const Case cases[] = {
      {BT_CV, 35, "compver", "identify", 4},
      {BT_CV, 178, "compver", "sourcename", 0},
      {BT_CV, 113, "compver", "processors", 0},
      {BT_BSITE, 51, "bindsite", "create", 5},
      {BT_BSITE, 204, "bindsite", "rebind_async", 2},
      {BT_CV, 1, "compver", nullptr, 0},
      {BT_ARRAY, 13, "array", "push", 1},
      {BT_TABLE, 6, "table", "index", 1},
      {BT_TABLE, 146, "table", nullptr, 0},
      {BT_STRING, 5, nullptr, "replace", 3},
      {BT_BINARY, 161, nullptr, "slice", 2},
      {BT_FLOAT, 98, nullptr, "tan", 0},
      {BT_INTEGER, 0, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    // These start values match no expected result, so an output the call leaves unwritten fails
    // the comparison.
    const char* type = "x";
    const char* name = "x";
    int count = -1;
    exec_method_info(c.bt, c.code, &type, &name, &count);
    SCOPED_TRACE(c.code);
    EXPECT_EQ(type ? std::string(type) : "null", c.type ? std::string(c.type) : "null");
    EXPECT_EQ(name ? std::string(name) : "null", c.name ? std::string(c.name) : "null");
    EXPECT_EQ(count, c.count);
  }
}

// The fake model fills every entry of the table.
TEST(CvbsEngsvc, FakeModelFillsEveryEntry) {
  const engsvc& t = fakeom::table();
  static_assert(sizeof(engsvc) % sizeof(void (*)()) == 0);
  void (*entries[sizeof(engsvc) / sizeof(void (*)())])();
  // Copying the table into an array of function pointers lets the loop visit every entry without
  // naming it. The assertion above ensures the size divides evenly.
  memcpy(entries, &t, sizeof t);
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; i++)
    EXPECT_NE(entries[i], nullptr) << "entry " << i;
  fakeom::install();
  EXPECT_EQ(engsvc_get(), &t);
  fakeom::uninstall();
  EXPECT_EQ(engsvc_get(), nullptr);
}

}  // namespace
