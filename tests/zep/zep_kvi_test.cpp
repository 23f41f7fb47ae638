// The interpreter runner, run as a program: command lines in, exit status
// and printed messages out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Starts the runner once for each command line and judges it by its exit status and by the text it
// prints. run_kvi puts the program's path before the arguments and joins the two output streams,
// so a test need not know which one a message uses. The modules that are called come from two test
// libraries, whose paths are fixed when the tests are built.
struct run_result {
  int status;  // exit code, or -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

run_result run_kvi(std::vector<std::string> args) {
  args.insert(args.begin(), ZEP_KVI_PROG);
  ProgramRun r = run_program(args);
  return {r.status, r.out + r.err};
}

const std::string kOne = ZEP_KVI_LIB_ONE;
const std::string kTwo = ZEP_KVI_LIB_TWO;

}  // namespace

TEST(ZepKvi, ExitStatusComesFromTheEntryFunction) {
  // An integer result from 0 to 255 becomes the exit status, so sum of 3 and 4 gives 7. Integers
  // outside that range give 255 and other types give 0. Both libraries answer for twice, with 1
  // and 2, so the status shows that the one named first is used, whether by -l or by -ls.
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-l", kOne, "kvi", "sum", "3", "4"}, 7},
      {{"kvi", "sum", "-l", kOne, "30", "12"}, 42},  // switches anywhere
      {{"-l", kOne, "kvi", "seven", "-t"}, 7},       // -t after the function is still a switch
      {{"/l", kOne, "kvi", "seven"}, 7},
      {{"-l", kOne, "kvi", "big"}, 255},             // outside 0-255
      {{"-l", kOne, "kvi", "negative"}, 255},
      {{"-l", kOne, "kvi", "text"}, 0},              // not an integer
      {{"-l", kOne, "kvi", "yes"}, 0},
      {{"-l", kOne, "-ls", kTwo, "other", "eight"}, 8},
      {{"-l", kOne, "-ls", kTwo, "twice", "which"}, 1},  // libraries in command-line order
      {{"-ls", kTwo, "-l", kOne, "twice", "which"}, 2},
  };
  for (const auto& c : cases) {
    // The command line is put together only to label a failed check.
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    run_result r = run_kvi(c.args);
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.output;
  }
}

TEST(ZepKvi, FailuresEndWithStatusOneAndTheirMessage) {
  // The message tells the two stages apart: a bad library path, switch value or missing name is
  // refused as an argument, while an unknown module or function, or an error inside the call,
  // fails in execution.
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-l", "/nonexistent/lib.a", "kvi", "seven"}, "Illegal command line argument(s)"},
      {{"-l", kOne, "kvi"}, "Illegal command line argument(s)"},
      {{}, "Illegal command line argument(s)"},
      {{"-l"}, "Illegal command line argument(s)"},
      {{"-esd", "x3", "-l", kOne, "kvi", "seven"}, "Illegal command line argument(s)"},
      {{"-esd", "0", "-l", kOne, "kvi", "seven"}, "Illegal command line argument(s)"},
      {{"-l", kOne, "kvi", "nosuch"}, "Kivran execution failed"},
      {{"-l", kOne, "nomodule", "seven"}, "Kivran execution failed"},
      {{"-l", kOne, "kvi", "boom"}, "Kivran execution failed"},
      {{"-l", kOne, "kvi", "sum", "1"}, "Kivran execution failed"},  // missing argument
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    run_result r = run_kvi(c.args);
    EXPECT_EQ(r.status, 1) << line << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << line << "\n" << r.output;
  }
}

TEST(ZepKvi, MoreStringArgumentsThanACallTakesAreRefused) {
  std::vector<std::string> args = {"-l", kOne, "kvi", "seven"};
  // With 21 strings the command line itself is refused, unlike sum with too few arguments, which
  // fails only in execution.
  for (int i = 0; i < 21; i++) args.push_back("x");
  run_result r = run_kvi(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Illegal command line argument(s)"), std::string::npos) << r.output;
}

// Names from the command line reach the output with control bytes escaped.
TEST(ZepKvi, PrintedNamesHaveControlBytesEscaped) {
  // The escape byte comes out as the four characters \x1B and the newline as \x0A, so a name can
  // neither control the terminal nor start a line of its own.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-l", kOne, "no\x1b[2Jmod", "seven"}, "unknown module name: no\\x1B[2Jmod"},
      {{"-l", kOne, "kvi", "no\nfunc"}, "Unknown function name (no\\x0Afunc)"},
  };
  for (const auto& [args, message] : cases) {
    run_result r = run_kvi(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    // Looks at the whole output, since the name could also be printed raw somewhere other than in
    // the expected message.
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  }
}
