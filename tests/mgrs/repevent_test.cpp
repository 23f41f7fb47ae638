// The repevent stand-in: every call is recorded as one line in the file
// named by ZEP_REPEVENT_LOG, and nothing fails without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"

namespace {

class Repevent : public Sandbox {};

}  // namespace

// Runs the real engine program on the assembled repevent_calls code and compares the log file it
// leaves, byte for byte.
TEST_F(Repevent, EachCallIsOneLineOfItsArguments) {
  const std::string all =
      "set_database C:/dbs/one/db\n"
      "Queue_event 1 compver#12 owner true\n"
      "Report_event 5 bindsite#3 compver#40 true\n"
      "Queue_event 2 compver#12 void true\n"
      "Report_event 30 compver#7 a b false\n"
      "Dequeue_events\n"
      "Delete_events\n";
  // The second case gives the variable's name without a value, and the third a path in a directory
  // the test does not create. Both expect an empty text.
  struct {
    std::vector<std::string> env;
    const char* file;  // read back from the sandbox
    std::string text;
  } cases[] = {
      {{"ZEP_REPEVENT_LOG=" + host("events.log")}, "events.log", all},
      {{"ZEP_REPEVENT_LOG"}, "events.log", ""},
      {{"ZEP_REPEVENT_LOG=" + host("missing/events.log")}, "missing/events.log", ""},
  };
  auto run = [](const std::vector<std::string>& env) {
    RunOptions options;
    options.env = env;
    return run_program({ZEP_ENG_PROG, "-l", std::string(ZEP_KIVLIBS_DIR) + "/wirelib.a", "-l",
                        ZEP_REPEVENT_CALLS_LIB, "repevent_calls", "all"},
                       options);
  };
  for (const auto& c : cases) {
    // The log is appended to, so a file left by an earlier case would spoil the comparison.
    // Removing a path that does not exist is no error.
    std::filesystem::remove(host(c.file));
    ProgramRun r = run(c.env);
    // The status is the same in all three cases, so a log that cannot be written must not change
    // how the program ends.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(read_file(c.file), c.text);
  }
  // Appended, never replaced.
  std::filesystem::remove(host("events.log"));
  run(cases[0].env);
  run(cases[0].env);
  EXPECT_EQ(read_file("events.log"), all + all);
}
