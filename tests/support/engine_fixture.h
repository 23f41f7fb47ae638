// The engine's test fixture: the database directory T:\dbs\zepdb (db\DBINFO,
// db\dbmode.inf, db\dorvanedb) whose database is made as database creation
// makes one (tables, control rows, the root model, indexes) and opened
// through the engine session; a small test model; the interpreter started
// with the engine's builtins over the stand-in wirelib.a, whose module
// repevent records each call in a log read by take_events();
// seams for the session's user, role and privilege; the error stack and
// standard output captured.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/dbi/dbi_fixture.h"

struct OSET;

class EngineSandbox : public DbiSandbox {
 public:
  // The test model "tst": a model with the folders cvtypes and bstypes, the
  // types file, dir and project, the bind-site type member, and the project
  // demo with the dir src holding the files a.c and b.c.
  struct test_model {
    int model, folder, cvtypes, bstypes;  // component versions
    int file, dir, project, member;       // types
    int P, D, F1, F2;                     // the project and its members
    int bs_D, bs_F1, bs_F2;               // the bind sites holding D, F1, F2
  };

  // The repevent calls since the last take, one line each: the function
  // name, then the arguments separated by blanks ("compver#12",
  // "bindsite#3", a text as it is, "void", "true").
  std::vector<std::string> take_events();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A component version in its own transaction.
  int make_cv(const char* subsystem, const char* cvtype, const char* name, int is_asm, int is_model, int type,
              int model);
  // A bind site of owner (with the descriptor, when given) holding child in
  // project, in its own transactions.
  int hold(int project, int owner, int type, const char* tag, int child, const char* descriptor = nullptr);

  // The session seams: the user, the role with the privilege set it
  // grants, and the active privilege alone.
  void set_user(const char* user);
  void set_role(const char* role, int32_t privilege);
  void set_privilege(int32_t privilege);

  // The texts of the messages on the error stack, oldest first; the stack
  // is emptied.
  static std::vector<std::string> pushed_texts();
  // What f writes to standard output.
  static std::string stdout_of(const std::function<void()>& f);

  std::string dbdir_ = "T:\\dbs\\zepdb";
  test_model tm_{};
  OSET* set_ = nullptr;
  std::string events_log_;  // host path of ZEP_REPEVENT_LOG
};
