#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Lets a failed call, which gives null, show up as a plain mismatch instead of building a
// std::string from null.
std::string str(const char* s) { return s ? s : "(null)"; }

std::string prog(const char* name) { return test_prog(name); }

// The names of the files in a host directory.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, so a comparison with a fixed list is only sound for a single
  // name.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

}  // namespace

class ProcessTest : public Sandbox {};

// ---------------------------------------------------------------------------
// Command lines

TEST(ProcessCommand, BuildsAQuotedLine) {
  char buf[128];
  // An argument with a blank is quoted, and an empty one becomes a pair of quotes, since it would
  // otherwise vanish from the line.
  EXPECT_STREQ(Process_BuildCommand(buf, sizeof buf, nullptr, "zep", "-x", "a b", "", nullptr),
               "zep -x \"a b\" \"\"");
  EXPECT_EQ(errno, 0);
  // Directory and program are joined before quoting, so one pair of quotes covers the whole path.
  // Quotes inside an argument are escaped with a backslash.
  EXPECT_STREQ(Process_BuildCommand(buf, sizeof buf, "C:\\Program Files\\zep", "bin\\zep.exe",
                                    "say \"hi\"", nullptr),
               "\"C:\\Program Files\\zep\\bin\\zep.exe\" \"say \\\"hi\\\"\"");
  EXPECT_STREQ(Process_BuildCommand(buf, sizeof buf, "T:\\bin", "x", nullptr), "T:\\bin\\x");
}

TEST(ProcessCommand, RefusesWhatDoesNotFit) {
  // Each step needs room for its text, a separator and the terminator.
  struct { size_t size; bool fits; } cases[] = {
      {7, true}, {6, true}, {5, false}, {3, false}, {0, false}};
  // "ab cd" is five characters and a terminator, so 6 is the smallest size that fits.
  for (auto& c : cases) {
    char buf[16] = "unchanged";
    errno = 0;
    char* r = Process_BuildCommand(buf, c.size, nullptr, "ab", "cd", nullptr);
    EXPECT_EQ(r != nullptr, c.fits) << c.size;
    if (c.fits) {
      EXPECT_STREQ(buf, "ab cd");
      EXPECT_EQ(errno, 0);
    } else {
      // A refused build leaves the buffer alone, even when the first word would have fitted by
      // itself.
      EXPECT_STREQ(buf, "unchanged") << c.size;
      EXPECT_EQ(errno, 3) << c.size;
    }
  }
  // The program alone also keeps room for a separator.
  char buf[1024];
  // Two letters, a separator and the terminator make 4, so 3 is refused although "ab" would fit in
  // it.
  EXPECT_EQ(Process_BuildCommand(buf, 3, nullptr, "ab", nullptr), nullptr);
  EXPECT_STREQ(Process_BuildCommand(buf, 4, nullptr, "ab", nullptr), "ab");

  // A program path over the path limit cannot be built.
  std::string dir = "T:\\" + std::string(600, 'd');
  errno = 0;
  // The buffer has room for this path, so the refusal comes from the path limit, and its code 2
  // differs from the 3 for a full buffer.
  EXPECT_EQ(Process_BuildCommand(buf, sizeof buf, dir.c_str(), "x", nullptr), nullptr);
  EXPECT_EQ(errno, 2);
}

TEST(ProcessCommand, TheLineSplitsBackIntoTheArguments) {
  // These are the arguments most easily damaged by quoting: an empty one, an inner quote, and
  // backslashes at the end, where one could be taken to escape a closing quote.
  const char* args[] = {"plain", "with blank", "", "quote\"inside", "tail\\", "C:\\dir\\"};
  char buf[256];
  ASSERT_NE(Process_BuildCommand(buf, sizeof buf, nullptr, "prog", args[0], args[1], args[2],
                                 args[3], args[4], args[5], nullptr),
            nullptr);
  char* argv[16];
  char space[512];
  // Goes in as the capacity of argv and comes back as the count: the program and six arguments
  // make 7.
  int argc = 16;
  ASSERT_EQ(Norvale_cmd_to_Argv(buf, &argc, argv, space, sizeof space), 1) << buf;
  ASSERT_EQ(argc, 7) << buf;
  EXPECT_STREQ(argv[0], "prog");
  for (int i = 0; i < 6; i++) EXPECT_STREQ(argv[i + 1], args[i]) << buf;
}

// ---------------------------------------------------------------------------
// Runs

TEST_F(ProcessTest, GetOutputGivesBothStreamsAsOneText) {
  std::string line = prog("prog_write") + " -o \"first line\" -e second -o third";
  // A stale error code is planted to show that a successful run clears it.
  errno = 5;
  EXPECT_EQ(str(Process_GetOutput(line.c_str())), "first line\nsecond\nthird\n");
  EXPECT_EQ(errno, 0);
  line = prog("prog_argv") + " \"a b\" c";
  EXPECT_EQ(str(Process_GetOutput(line.c_str())),
            "argc=3\nargv[0]=<" + prog("prog_argv") + ">\nargv[1]=<a b>\nargv[2]=<c>\n");

  errno = 0;
  EXPECT_EQ(Process_GetOutput("T:\\no\\such\\program"), nullptr);
  EXPECT_EQ(errno, 1);
}

TEST_F(ProcessTest, RunsGiveTheWaitStatus) {
  std::string exit7 = prog("prog_exit") + " 7";
  errno = 5;
  // The result is a wait status with the exit code in its high byte, so 7 comes back as 1792.
  // Callers must decode it before comparing.
  EXPECT_EQ(Process_Run(exit7.c_str()), 7 << 8);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Process_Run(prog("prog_exit").c_str()), 0);

  std::string p = prog("prog_exit");
  const char* argv[] = {p.c_str(), "9", nullptr};
  EXPECT_EQ(Process_RunArgv(argv), 9 << 8);
  EXPECT_EQ(errno, 0);

  // Arguments are never seen by a shell.
  std::string marker = host("marker");
  // Without a shell the semicolon and the words after it are plain arguments, so touch never runs
  // and no marker appears.
  std::string injected = prog("prog_exit") + " 0 ; touch " + marker;
  EXPECT_EQ(Process_Run(injected.c_str()), 0);
  EXPECT_FALSE(fs::exists(marker));

  const char* missing[] = {"T:\\no\\such", nullptr};
  // The calls run while the table is built; the loop only compares their results. A null argv
  // fails in the same way as a missing program.
  struct { const char* what; int result; } failures[] = {
      {"run", Process_Run("T:\\no\\such")},
      {"argv", Process_RunArgv(missing)},
      {"empty argv", Process_RunArgv(nullptr)},
      {"redirect", Process_RunRedirect("T:\\no\\such", "T:\\o.txt", "T:\\e.txt")},
  };
  for (auto& f : failures) EXPECT_EQ(f.result, -1) << f.what;
  errno = 0;
  EXPECT_EQ(Process_Run(""), -1);
  EXPECT_EQ(errno, 1);
}

TEST_F(ProcessTest, RedirectToTwoFilesCreatedAnew) {
  // The old text is longer than the new, so any leftover would show if the file were overwritten
  // in place.
  write_file("out/o.txt", "old contents that are longer\n");
  std::string line = prog("prog_write") + " -o to-out -e to-err";
  EXPECT_EQ(Process_RunRedirect(line.c_str(), "T:\\out\\o.txt", "T:\\out\\e.txt"), 0);
  EXPECT_EQ(read_file("out/o.txt"), "to-out\n");
  EXPECT_EQ(read_file("out/e.txt"), "to-err\n");
}

TEST_F(ProcessTest, RedirectToNamesThatDifferOnlyInCaseWritesOneFile) {
  fs::create_directories(host("out"));
  std::string line = prog("prog_write") + " -o one -e two -o three";
  // Names differing only in case mean one file on Windows. Both streams must then share it, under
  // the first spelling, or the second would overwrite the first.
  EXPECT_EQ(Process_RunRedirect(line.c_str(), "T:\\out\\Log.txt", "T:\\out\\LOG.TXT"), 0);
  EXPECT_EQ(names_in(host("out")), std::vector<std::string>{"Log.txt"});
  EXPECT_EQ(read_file("out/Log.txt"), "one\ntwo\nthree\n");
}

TEST_F(ProcessTest, RedirectNeverFollowsALink) {
  write_file("victim.txt", "keep\n");
  fs::create_symlink(host("victim.txt"), host("o.txt"));
  std::string line = prog("prog_write") + " -o x";
  // The run is refused as a whole when its output name is a link, and the link's target keeps its
  // contents.
  EXPECT_EQ(Process_RunRedirect(line.c_str(), "T:\\o.txt", "T:\\e.txt"), -1);
  EXPECT_EQ(errno, 1);
  EXPECT_EQ(read_file("victim.txt"), "keep\n");
}

// ---------------------------------------------------------------------------
// Pipelines

TEST_F(ProcessTest, AThreeMemberPipelineWritesTheFileAndEachMemberHasItsStatus) {
  // The text is traced through the members: the first writes alpha and beta, the second turns them
  // into capitals, and the third adds a last line. The exit codes 0, 3 and 5 tell the members
  // apart.
  std::string first = prog("prog_write") + " -o alpha -o beta";
  std::string second = prog("prog_filter") + " -u -x 3";
  std::string third = prog("prog_filter") + " -a \"last line\" -x 5";
  const char* commands[] = {first.c_str(), second.c_str(), third.c_str(), nullptr};
  write_file("pipe/out.txt", "stale contents, longer than the new ones\n");
  // The array needs one place more than there are members, for the -1 that ends the list.
  int ids[4] = {0, 0, 0, 0};
  ASSERT_EQ(Process_Pipeline(commands, "T:\\pipe\\out.txt", ids), 1);
  for (int i = 0; i < 3; i++) EXPECT_GT(ids[i], 0) << i;
  EXPECT_EQ(ids[3], -1);
  int expected[] = {0, 3 << 8, 5 << 8};
  // Waiting from last to first shows that each member has its own id and status, whatever the
  // order of waiting.
  for (int i = 2; i >= 0; i--) {
    int status = -1;
    ASSERT_EQ(nrv_waitpid(ids[i], &status, 0), ids[i]) << i;
    EXPECT_EQ(status, expected[i]) << "member " << i;
  }
  EXPECT_EQ(read_file("pipe/out.txt"), "ALPHA\nBETA\nlast line\n");
}

TEST_F(ProcessTest, APipelineOfOneWritesStraightIntoTheFile) {
  std::string only = prog("prog_write") + " -o one -e to-the-console";
  const char* commands[] = {only.c_str(), nullptr};
  int ids[3] = {0, 0, 0};
  // The waiting is done inside the capture, so that everything the member writes to standard error
  // is caught before capturing ends.
  Captured c = capture_both([&] {
    ASSERT_EQ(Process_Pipeline(commands, "T:\\one.txt", ids), 1);
    int status = -1;
    ASSERT_EQ(nrv_waitpid(ids[0], &status, 0), ids[0]);
    EXPECT_EQ(status, 0);
  });
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(ids[1], -1);
  EXPECT_EQ(read_file("one.txt"), "one\n");
  EXPECT_EQ(c.err, "to-the-console\n");  // standard error is inherited
  EXPECT_EQ(c.out, "");

  const char* none[] = {nullptr};
  // A value other than -1 is planted to show that an empty pipeline still ends its id list. It
  // succeeds without creating the output file.
  ids[0] = 7;
  EXPECT_EQ(Process_Pipeline(none, "T:\\unused.txt", ids), 1);
  EXPECT_EQ(ids[0], -1);
  EXPECT_FALSE(fs::exists(host("unused.txt")));
}

TEST_F(ProcessTest, MembersInheritOnlyTheirStandardHandles) {
  // The first member lists its descriptors down the pipe, the others copy
  // the list into the file; a pipeline of one lists the last member's.
  std::string fds = prog("prog_fds"), copy = prog("prog_filter");
  const char* three[] = {fds.c_str(), copy.c_str(), copy.c_str(), nullptr};
  const char* one[] = {fds.c_str(), nullptr};
  struct { const char* const* commands; int members; } cases[] = {{three, 3}, {one, 1}};
  for (auto& c : cases) {
    int ids[4];
    ASSERT_EQ(Process_Pipeline(c.commands, "T:\\fds.txt", ids), 1);
    for (int i = 0; i < c.members; i++) {
      int status = -1;
      ASSERT_EQ(nrv_waitpid(ids[i], &status, 0), ids[i]);
      EXPECT_EQ(status, 0);
    }
    // A pipe end left open in a member would add a higher number to the list. A stray write end
    // could also keep a reader from ever seeing the end of its input.
    EXPECT_EQ(read_file("fds.txt"), "0\n1\n2\n") << c.members;
  }
}

TEST_F(ProcessTest, PipelineFailures) {
  // The output file cannot be made: nothing starts.
  std::string one = prog("prog_write") + " -o x";
  const char* commands[] = {one.c_str(), nullptr};
  int ids[3] = {0, 0, 0};
  int r = -1;
  Captured c = capture_both([&] { r = Process_Pipeline(commands, "T:\\no\\dir\\out.txt", ids); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.err, "ERROR: Can not create output file T:\\no\\dir\\out.txt.\n");
  // The id list is ended on failure too, so a caller can walk it whatever the result.
  EXPECT_EQ(ids[0], -1);

  // A link in the output file's place is never followed.
  write_file("victim.txt", "keep\n");
  fs::create_symlink(host("victim.txt"), host("link.txt"));
  c = capture_both([&] { r = Process_Pipeline(commands, "T:\\link.txt", ids); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c.err, "ERROR: Can not create output file T:\\link.txt.\n");
  EXPECT_EQ(read_file("victim.txt"), "keep\n");

  // A member that cannot start stops the pipeline; those before it run on
  // and are the caller's to wait for.
  std::string first = prog("prog_write") + " -o lost";
  // The middle member cannot start, so the third is not started either, and the list ends after
  // the first id.
  const char* broken[] = {first.c_str(), "T:\\no\\such\\program", one.c_str(), nullptr};
  int ids4[4] = {0, 0, 0, 0};
  EXPECT_EQ(Process_Pipeline(broken, "T:\\never.txt", ids4), 0);
  ASSERT_GT(ids4[0], 0);
  EXPECT_EQ(ids4[1], -1);
  int status = -1;
  // The call returned 0, yet the first member is a real process and still has to be waited for.
  EXPECT_EQ(nrv_waitpid(ids4[0], &status, 0), ids4[0]);
  EXPECT_FALSE(fs::exists(host("never.txt")));
}
