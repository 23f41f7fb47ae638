// A scratch engine database: the utility library's sandbox with the eight
// tables, control rows 1 (version) and 3 (schema), opened through the
// engine session; the session's hooks recorded (progress lines, fatal
// calls, the log line, exit codes).
#pragma once
#include <string>
#include <vector>

#include "tests/dbutil/dbu_fixture.h"
#include "util/mtx.h"

// A memory pool for one test.
struct DbiPool {
  mtxid id = mtx_open();
  ~DbiPool() { mtx_close(id); }
};
// The ids of a 0-ended id list.
std::vector<int> dbi_ids(const int32_t* list);

class DbiSandbox : public DbuSandbox {
 public:
  static std::vector<std::string>& hook_log();
  static int& fatal_calls();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the database with the schema and opens it through dbs_open.
  void open_engine_db(const char* schema = "0112");
  // Ids of the messages on the error stack, oldest first; the stack is
  // emptied.
  static std::vector<int> pushed();
  // A component version in its own transaction; its id.
  int add_cv(const char* subsystem, const char* cvtype, const char* name, const char* version,
             const char* release = nullptr);
  // A bind site of owner appended to its list, in its own transaction.
  int add_bsite(int owner, const char* tag, int type = 0, int next = 0);
  // A binding in its own transaction.
  void bind(int project, int bs, int parent, int child);
  // The scratch project: project P whose root member R has the bind sites
  // r1 (unbound), r2 (holding A) and r3 (holding B); A's bind site a1 and
  // B's bind site b1 both hold C, so C is bound twice.
  struct model {
    int P, R, A, B, C;
    int r1, r2, r3, a1, b1, p0;  // p0: the project's own bind site holding R
  };
  model build_project();
  // The integer of a one-row query, -1 for null; asserted to succeed.
  static int query_int(const std::string& text);
  // A statement through the client, asserted to succeed.
  static void sql(const std::string& text);
};
