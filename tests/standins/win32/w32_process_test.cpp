/*
 * Checks finding, starting and waiting for programs, and what a child receives from its parent.
 * Most tests go through run(), which starts a helper with its output in a pipe, reads to the end
 * and collects the exit code. The helpers print what they were given, so the expected strings show
 * the arguments, handles and environment as the child saw them. The path used to start a helper
 * matters: through the installation's bin directory it counts as one of our own programs, by its
 * direct path as a foreign one.
 */
#include "win32/w32_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"
#include "win32/w32_env.h"
#include "win32/w32_error.h"

namespace fs = std::filesystem;

class ProcessTest : public Sandbox {
 protected:
  // Runs a program with stdout (and stderr) into a pipe; returns the output.
  std::string run(const char* program, const std::vector<std::string>& argv, int* code = nullptr,
                  bool err_too = false) {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    int pid = 0;
    int ok = w32_create_process(program, argv, -1, p[1], err_too ? p[1] : -1, &pid);
    // Our copy of the write end must be closed, or the read loop would wait for ever. The loop
    // comes before the wait because a child that fills the pipe would block and never exit.
    close(p[1]);
    std::string out;
    if (ok) {
      char buf[4096];
      ssize_t n;
      while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
      int c = -1;
      EXPECT_EQ(w32_wait_process(pid, true, &c), 1);
      if (code) *code = c;
    } else {
      out = "(not started)";
    }
    close(p[0]);
    return out;
  }
  // Puts a helper program into the installation's bin directory.
  void install(const char* prog, const char* as = nullptr) {
    // A link is enough, since the location decides how a program is treated. The same prog_argv
    // therefore serves as an own program in one test and as a foreign one in another.
    fs::create_symlink(test_prog(prog), home_ + "/bin/" + (as ? as : prog));
  }
};

TEST_F(ProcessTest, FindsProgramsWithAndWithoutExe) {
  install("prog_exit");
  install("prog_argv", "tool.exe");
  setenv("PATH", "C:\\nowhere;T:\\home\\bin", 1);
  // The names are tried with and without .exe in both directions: prog_exit.exe finds prog_exit,
  // and tool finds tool.exe. The result names the entry in bin and not the link's target.
  struct {
    const char* name;
    std::string host;  // "" when not found
  } cases[] = {
      {"T:\\home\\bin\\prog_exit", home_ + "/bin/prog_exit"},
      {"T:\\home\\bin\\prog_exit.exe", home_ + "/bin/prog_exit"},
      {"T:\\home\\bin\\tool", home_ + "/bin/tool.exe"},
      {"prog_exit", home_ + "/bin/prog_exit"},      // along PATH
      {"prog_exit.EXE", home_ + "/bin/prog_exit"},  // ".exe" in any case
      {"tool", home_ + "/bin/tool.exe"},
      {"T:\\prog_exit", ""},        // a directory part: no PATH search
      {"T:\\home\\bin", ""},        // a directory is no program
      {"missing", ""},
  };
  for (auto& c : cases) {
    std::string host;
    SetLastError(0);
    int found = w32_find_program(c.name, host);
    EXPECT_EQ(found, c.host.empty() ? 0 : 1) << c.name;
    if (found) {
      EXPECT_EQ(host, c.host) << c.name;
    } else {
      EXPECT_EQ(GetLastError(), W32_ERROR_FILE_NOT_FOUND) << c.name;
    }
  }
  // The current directory first, as given.
  ASSERT_EQ(w32_set_current_dir("T:\\home\\bin"), 1);
  std::string host;
  // With no PATH left, the current directory is the one place where tool can be found.
  unsetenv("PATH");
  EXPECT_EQ(w32_find_program("tool", host), 1);
}

TEST_F(ProcessTest, PassesTheVectorUnchangedToOwnPrograms) {
  install("prog_argv");
  // The empty argument, the blanks and the quotes would suffer if the vector were joined into a
  // command line and split again. The T: path stays in Windows form for an own program.
  std::string out = run("T:\\home\\bin\\prog_argv",
                        {"me", "C:\\Program Files\\x", "a b", "", "\"q\"", "T:\\f"});
  EXPECT_EQ(out,
            "argc=6\nargv[0]=<me>\nargv[1]=<C:\\Program Files\\x>\nargv[2]=<a b>\n"
            "argv[3]=<>\nargv[4]=<\"q\">\nargv[5]=<T:\\f>\n");
}

TEST_F(ProcessTest, TranslatesMappedPathsForForeignPrograms) {
  // An argument is translated when the whole of it is a path on a mapped drive. The unmapped Q:,
  // the relative path, the option with a path inside it and the UNC path arrive as they were.
  std::string out = run(test_prog("prog_argv").c_str(),
                        {"T:\\a\\b", "C:/etc/x", "Q:\\unmapped", "rel\\p", "-xT:\\y", "\\\\h\\s"});
  EXPECT_EQ(out, "argc=6\nargv[0]=<" + root_ + "/a/b>\nargv[1]=</etc/x>\nargv[2]=<Q:\\unmapped>\n" +
                     "argv[3]=<rel\\p>\nargv[4]=<-xT:\\y>\nargv[5]=<\\\\h\\s>\n");
}

TEST_F(ProcessTest, ChildGetsOnlyTheChosenStandardHandles) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // A lower number would be one of the standard slots, which the child has anyway, and the leak
  // would go unseen.
  ASSERT_GE(leaked, 3);
  EXPECT_EQ(run(test_prog("prog_fds").c_str(), {"prog_fds"}), "0\n1\n2\n");
  close(leaked);

  // Handles that name each other's slots: in is our 1 (a pipe), out is our
  // 0's number (a pipe too).  Each is copied before it is placed.
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // The real handles are saved and put back before the first assertion, so that the test's own
  // output doesn't go into a pipe.
  int save0 = dup(0), save1 = dup(1);
  dup2(in[0], 1);
  dup2(out[1], 0);
  int pid = 0;
  // The child's 0 comes from our 1 and its 1 from our 0. Placing them one after the other without
  // copies would overwrite our 0 before it was used, and both slots would end up on the same pipe.
  int ok = w32_create_process(test_prog("prog_write").c_str(), {"w", "-i"}, 1, 0, -1, &pid);
  dup2(save0, 0);
  dup2(save1, 1);
  close(save0);
  close(save1);
  ASSERT_EQ(ok, 1);
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(write(in[1], "ping", 4), 4);
  close(in[1]);
  char buf[16] = {};
  EXPECT_EQ(read(out[0], buf, sizeof buf - 1), 4);
  EXPECT_STREQ(buf, "ping");
  close(out[0]);
  int code = -1;
  EXPECT_EQ(w32_wait_process(pid, true, &code), 1);
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, ChildGetsPathInHostForm) {
  setenv("PATH", "C:\\usr\\bin;T:\\home\\bin", 1);
  // PATH alone is converted for the child; TEMP keeps its Windows form.
  EXPECT_EQ(run(test_prog("prog_write").c_str(), {"w", "-v", "PATH", "-v", "TEMP"}),
            "PATH=</usr/bin:" + root_ + "/home/bin>\nTEMP=<T:\\temp>\n");
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  struct {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"e"}, 0}, {{"e", "7"}, 7}, {{"e", "255"}, 255}, {{"e", "-s", "15"}, 128 + 15},
      {{"e", "-s", "9"}, 128 + 9},
  };
  for (auto& c : cases) {
    int code = -1;
    run(test_prog("prog_exit").c_str(), c.argv, &code);
    EXPECT_EQ(code, c.code) << c.argv.size();
  }
}

TEST_F(ProcessTest, WaitWithoutBlockingAndNotOurs) {
  int pid = 0;
  ASSERT_EQ(w32_create_process(test_prog("prog_sleep").c_str(), {"s", "10000"}, -1, -1, -1, &pid),
            1);
  int code = -1;
  // 0 means that the child is still running, 1 that it ended and was collected. Once collected it
  // is no longer our child, so the last call gives -1 with ECHILD.
  EXPECT_EQ(w32_wait_process(pid, false, &code), 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(w32_wait_process(pid, true, &code), 1);
  EXPECT_EQ(code, 128 + SIGKILL);
  errno = 0;
  EXPECT_EQ(w32_wait_process(pid, false, &code), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, StartFailures) {
  int pid = 0;
  SetLastError(0);
  EXPECT_EQ(w32_create_process("T:\\none", {"none"}, -1, -1, -1, &pid), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetLastError(), 2u);
  // The file exists, so this start must fail for a different reason than the missing one above.
  write_file("home/bin/plain", "not a program");
  EXPECT_EQ(w32_create_process("T:\\home\\bin\\plain", {"p"}, -1, -1, -1, &pid), 0);
  // Handle 99 is expected not to be open. The error must reach the caller of the start, not show
  // up later as a child that exits.
  EXPECT_EQ(w32_create_process(test_prog("prog_exit").c_str(), {"e"}, 99, -1, -1, &pid), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(ProcessTest, ModuleFileNameAndProcessId) {
  char buf[4096];
  uint32_t n = GetModuleFileName(buf, sizeof buf);
  ASSERT_GT(n, 0u);
  std::string expect;
  ASSERT_EQ(w32_win_path(fs::read_symlink("/proc/self/exe").c_str(), expect), 1);
  EXPECT_EQ(std::string(buf, n), expect);
  // n leaves out the terminator, so a buffer of n bytes is one too short. The call then returns 0
  // and not a shortened name.
  EXPECT_EQ(GetModuleFileName(buf, n), 0u);  // no room for the terminator
  EXPECT_EQ(GetLastError(), W32_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetCurrentProcessId(), (uint32_t)getpid());
}
