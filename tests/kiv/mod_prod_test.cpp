// The administrator, change-request, host-service and server-record
// builtins called from interpreted code, over an in-memory router; and the
// signed-message builtins with and without a signing service installed.
#include <cstring>

#include "kiv/mod_kivlib.h"
#include "platform/dbutils.h"
#include "platform/posts.h"
#include "platform/prodadm.h"
#include "tests/kiv/mod_fixture.h"
#include "tests/support/fake_router.h"

using namespace modtest;

namespace {

const char* test_host() { return "enghost"; }

class ModProd : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    Post_SetRouter(&router_);
    dbutils_SetHostName(test_host);
  }
  void TearDown() override {
    dbutils_SetHostName(nullptr);
    prodadm_FreeAdminUserInfo();
    Post_SetRouter(nullptr);
    ModTest::TearDown();
  }
  FakeRouter router_;
};

// The qualified name is kept once it has been had, so this is the one test
// that fills it.
TEST_F(ModProd, AdministratorNames) {
  check({
      {"prod_Ccall_GetAdminUserName", {}, S("zep_root")},  // no post yet
      {"prod_Ccall_GetQualifiedAdminUserName", {}, S("")},
  });
  ASSERT_EQ(prodadm_SaveAdminUserInfo("CORP", "ann", "pw"), 1);
  check({
      {"prod_Ccall_GetAdminUserName", {}, S("ann")},
      {"prod_Ccall_GetQualifiedAdminUserName", {}, S("CORP\\ann")},  // an empty fill is retried
  });
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "bob", "pw"), 1);
  prodadm_FreeAdminUserInfo();
  check({
      {"prod_Ccall_GetAdminUserName", {}, S("bob")},
      {"prod_Ccall_GetQualifiedAdminUserName", {}, S("CORP\\ann")},  // kept for the process
  });
  EXPECT_EQ(emi_top(0), 0) << emi_gettop(0);
}

TEST_F(ModProd, ChangeRequestAccount) {
  check({
      {"prod_Ccall_GetChangeUserName", {}, S("")},
      {"prod_Ccall_SaveChangeUserInfo", {S("cruser"), S("Secr3t")}, "a1"},
  });
  EXPECT_EQ(router_.calls.back(), "post change_user_info2 3");
  EXPECT_EQ(router_.posts["change_user_info2"].find("Secr3t"), std::string::npos);
  check({
      {"prod_Ccall_GetChangeUserName", {}, S("cruser")},
      {"prod_Ccall_ClearChangeUserInfo", {}, "a0"},
  });
  EXPECT_EQ(router_.calls.back(), "del change_user_info2 1");
  check({{"prod_Ccall_GetChangeUserName", {}, S("")}});
  router_.unreachable = true;
  check({{"prod_Ccall_SaveChangeUserInfo", {S("cruser"), S("x")}, "a0"}});
}

TEST_F(ModProd, HostServiceCheckReadsTheHostTable) {
  router_.hosts = {{{"ComputerName", "ENGHOST"}, {"host", "enghost.corp"}, {"essport", "7001"}}};
  check({
      {"res_Ccall_CheckEss", {S("enghost")}, "a1"},
      {"res_Ccall_CheckEss", {S("EngHost.Corp")}, "a1"},
      {"res_Ccall_CheckEss", {S("other")}, "a0"},  // res_CheckEss answers 2
  });
  router_.unreachable = true;
  check({{"res_Ccall_CheckEss", {S("enghost")}, "a0"}});
  Post_SetRouter(nullptr);
  check({{"res_Ccall_CheckEss", {S("enghost")}, "a0"}});
}

TEST_F(ModProd, ServerRecords) {
  router_.help_url = "http://helphost:8090";
  check({
      {"getServer", {S("/data/proj")}, S("")},
      {"setServer", {S("/data/proj"), S("https://web:443")}, "a1"},
      {"getServer", {S("/data/proj")}, S("https://web:443")},
      {"removeServer", {S("/data/proj")}, "a1"},
      {"getServer", {S("/data/proj")}, S("")},
      {"getServer", {S(std::string(DBUTILS_PATH_MAX + 1, 'p'))}, S("")},
      // No protocol helper in this home: plain http.  Asked twice, the
      // second answer is made anew.
      {"getDefaultServer", {}, S("http://enghost:8090")},
      {"getDefaultServer", {}, S("http://enghost:8090")},
  });
  EXPECT_EQ(router_.posts.count("Marlune Server for /data/proj"), 0u);
  router_.help_url.clear();
  check({{"getDefaultServer", {}, S("")}});
  router_.unreachable = true;
  check({{"setServer", {S("/data/proj"), S("x")}, "a0"}});
}

// A signing service that records what it was given.
size_t g_capacity = 0;
int fake_create(const char* key, const char* text, char* result, size_t capacity) {
  g_capacity = capacity;
  if (strcmp(key, "k") != 0) return 0;
  snprintf(result, capacity, "signed[%s]", text);
  return 1;
}
int fake_read(const char* key, const char* text, char* result, size_t capacity) {
  g_capacity = capacity;
  if (strcmp(key, "k") != 0) return 0;
  snprintf(result, capacity, "read[%s]", text);
  return 1;
}

TEST_F(ModProd, SignedMessagesWithoutASigningService) {
  struct {
    const char* fn;
    std::vector<std::string> args;
  } cases[] = {
      {"Kivlib_create_signed_message", {S("k"), S("m")}},
      {"Kivlib_read_signed_message", {S("k"), S("m"), I(100)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.fn, c.args), S("")) << c.fn;
    EXPECT_EQ(emi_top(0), 4301) << c.fn;
    EXPECT_EQ(emi_gettop(0), std::string(c.fn) + ": not available in this build");
    emi_clear(0);
  }
}

// The reading's capacity is the caller's maximum plus its end, bounded by
// the module's buffer; a maximum below one reads nothing.
TEST_F(ModProd, SignedMessagesGoToTheInstalledService) {
  kivlib_set_signing(fake_create, fake_read);
  check({
      {"Kivlib_create_signed_message", {S("k"), S("hello")}, S("signed[hello]")},
      {"Kivlib_create_signed_message", {S("other"), S("hello")}, S("")},
  });
  EXPECT_EQ(g_capacity, 4096u);
  struct {
    int32_t max;
    size_t capacity;
  } caps[] = {{10, 11}, {4095, 4096}, {4096, 4096}, {0x7fffffff, 4096}};
  for (const auto& c : caps) {
    g_capacity = 0;
    EXPECT_EQ(run("Kivlib_read_signed_message", {S("k"), S("x"), I(c.max)}), S("read[x]"));
    EXPECT_EQ(g_capacity, c.capacity) << c.max;
  }
  g_capacity = 0;
  check({
      {"Kivlib_read_signed_message", {S("k"), S("x"), I(0)}, S("")},
      {"Kivlib_read_signed_message", {S("k"), S("x"), I(-5)}, S("")},
  });
  EXPECT_EQ(g_capacity, 0u);
  EXPECT_EQ(emi_top(0), 0) << emi_gettop(0);
  kivlib_set_signing(nullptr, nullptr);
}

}  // namespace
