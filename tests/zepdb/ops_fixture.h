// A scratch installation for zepdb's workers: the dump tools installed, a
// router whose administrator is the user running the tests (or someone
// else), a UNC root holding \\zhost\share\dbs, and the security library.
#pragma once
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/LoadDll.h"
#include "dbutil/dbu_util.h"
#include "platform/message.h"
#include "platform/prodadm.h"
#include "tests/zepdb/zepdb_fixture.h"
#include "win32/w32_drive.h"
#include "zepdb/zepdb_create.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

// Records every message but the traces.
inline void ops_record(const void* text, int type) {
  if (type == MSG_DEBUG) return;
  DbuSandbox::messages().push_back(std::to_string(type) + ":" + static_cast<const char*>(text));
}

class OpsTest : public ZepdbSandbox {
 protected:
  void SetUp() override {
    ZepdbSandbox::SetUp();
    setenv("W32_UNC_ROOT", (root_ + "/unc").c_str(), 1);
    w32_drive_reset();
    std::filesystem::create_directories(uhost(""));
    std::filesystem::create_directories(host("out"));
    std::ofstream(home_ + "/etc/release") << "6.2\n";
    std::ofstream(dvdir_ + "/srv/dbspaces") << "zep\n";
    ASSERT_EQ(LoadDll_Load((std::string(ZEP_TEST_PROG_DIR) + "/../../bin").c_str()), 1);
    install_tools();
    as_admin(true);
    zepdb_set_dbms("dorvane");
    Msg_SetHandler(ops_record);
    clear();
  }
  void TearDown() override {
    zepdbcr_set_fault(nullptr);
    zepdb_info_set_fault(nullptr);
    ZepdbSandbox::TearDown();
  }
  // The router's administrator: the user running the tests, or another.
  void as_admin(bool me) {
    prodadm_FreeAdminUserInfo();
    start_router(me ? getpwuid(geteuid())->pw_name : "somebody_else");
  }
  // \\zhost\share\dbs\<name> and its host path.
  static std::string unc(const std::string& name) { return "\\\\zhost\\share\\dbs\\" + name; }
  std::string uhost(const std::string& rel) const { return root_ + "/unc/zhost/share/dbs/" + rel; }
  std::string slurp(const std::string& host_path) const {
    std::ifstream f(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool product_exists(const std::string& db) const {
    struct stat st;
    return stat((dvdir_ + "/srv/" + db + ".sqlite3").c_str(), &st) == 0;
  }
  // Every message since the last clear, joined.
  static std::string all() {
    std::string s;
    for (const std::string& m : messages()) s += m;
    return s;
  }
  // A created database (with its root model) at \\zhost\share\dbs\<name>.
  void created(const std::string& name, int empty = 0) {
    ASSERT_EQ(zepdb_create_db("srv", unc(name).c_str(), nullptr, nullptr, empty, 0), 1) << all();
    clear();
  }
};
