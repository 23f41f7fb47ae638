// The stand-in object library demo, run by zep_kvi as scripts/run.sh runs
// it: the entry function's result, reached through the Env builtins, is the
// program's exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct demo_run {
  int status;          // exit code, or -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs "zep_kvi -l <demo library> demo main [arg]" directly (no shell), with
// extra NAME=value entries added to the environment.
demo_run run_demo(const char* arg, const std::vector<std::string>& extra_env,
                  const char* function = "main") {
  std::vector<std::string> args = {ZEP_KVI_PROG, "-l", ZEP_KIVLIBS_DEMO, "demo", function};
  if (arg) args.push_back(arg);
  RunOptions options;
  options.env = {"ZEP_DEMO_TEXT", "ZEP_DEMO_UNSET_NAME"};  // the test's own names are set only here
  options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
  ProgramRun r = run_program(args, options);
  return {r.status, r.out + r.err};
}

TEST(KviDemo, ExitStatusIsTheDemoResult) {
  struct {
    const char* arg;
    std::vector<std::string> env;
    int status;
  } cases[] = {
      {"os", {}, 102},                                // the operating-system code
      {"ZEP_DEMO_TEXT", {"ZEP_DEMO_TEXT=hello"}, 5},  // the length of the value
      {"ZEP_DEMO_TEXT", {"ZEP_DEMO_TEXT="}, 0},
      {"ZEP_DEMO_UNSET_NAME", {}, 0},                 // unset: an empty text
  };
  for (const auto& c : cases) {
    demo_run r = run_demo(c.arg, c.env);
    EXPECT_EQ(r.status, c.status) << c.arg << "\n" << r.output;
    EXPECT_EQ(r.output, "") << c.arg;
  }
}

// The entry function takes one argument: a call without it is refused with
// its message instead of reading below the function's frame.
TEST(KviDemo, AMissingArgumentIsRefused) {
  demo_run r = run_demo(nullptr, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("missing function arguments"), std::string::npos) << r.output;
}

// The tour: a formatted time, a line through a pipe to a command, and the
// number of entries of a directory scan as the exit status.
TEST(KviDemo, TourUsesTimePipeAndScan) {
  char dir[] = "/tmp/zep_tour_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const char* n : {"/a", "/b", "/c", "/d"}) close(creat((std::string(dir) + n).c_str(), 0600));
  demo_run r = run_demo(dir, {}, "tour");
  EXPECT_EQ(r.status, 4) << r.output;
  const std::string shape = "####-##-## ##:##:## UTC\na line through a pipe\n";  // # a digit
  bool shaped = r.output.size() == shape.size();
  for (size_t i = 0; shaped && i < shape.size(); i++)
    shaped = shape[i] == '#' ? isdigit(static_cast<unsigned char>(r.output[i])) != 0
                             : r.output[i] == shape[i];
  EXPECT_TRUE(shaped) << r.output;
  for (const char* n : {"/a", "/b", "/c", "/d"}) unlink((std::string(dir) + n).c_str());
  rmdir(dir);
}

}  // namespace
