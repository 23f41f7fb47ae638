/*
 * Starts small helper programs through the norvale_Process calls and collects them with the
 * nrv_wait family, checking statuses, redirection, captured output and failures. A started child
 * takes a slot in a table of NRV_MAX_CHILDREN and keeps it until a wait call collects it or
 * norvale_Process_WaitAll empties the table. The Run calls start and wait in one step, while the
 * Forkexec calls return an id to wait for. The table and the wait callback are shared by the whole
 * process, so tests that use them have to clean up.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"

namespace fs = std::filesystem;

class NrvProc : public Sandbox {
 protected:
  std::string prog(const char* name) { return test_prog(name); }
  std::string pipe_read(int fd) {
    // The loop ends only when no write end of the pipe is open, so callers close their own copy
    // first.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
  }
};

TEST_F(NrvProc, RunGivesTheWaitStatus) {
  // The exit code sits in the second byte of the status: code 3 gives 768. A child ended by signal
  // 15 looks like one that exited with 128 + 15 = 143.
  struct {
    std::string line;
    int status;
  } cases[] = {
      {prog("prog_exit"), 0},
      {prog("prog_exit") + " 3", 3 << 8},
      {prog("prog_exit") + " 255", 255 << 8},
      {prog("prog_exit") + " 256", 0},           // only the low byte of the code
      {prog("prog_exit") + " -s 15", 143 << 8},  // ended by a signal: 128 + its number
  };
  for (auto& c : cases) {
    // No case expects -1, so a status that was never filled in cannot pass.
    int status = -1;
    ASSERT_EQ(norvale_Process_Run(c.line.c_str(), nullptr, &status, 0), 1) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
  }
  // With an argument array the line names only the program. argv[0] is not taken as an argument,
  // so the code comes from "9".
  const char* argv[] = {"x", "9", nullptr};
  int status = -1;
  ASSERT_EQ(norvale_Process_Run(prog("prog_exit").c_str(), argv, &status, 0), 1);
  EXPECT_EQ(status, 9 << 8);
  // The synchronous run leaves nothing in the table.
  errno = 0;
  EXPECT_EQ(nrv_waitpid(-1, &status, NRV_WNOHANG), -1);
}

TEST_F(NrvProc, StartFailures) {
  int status = 0;
  // The Run calls report a failed start with 0, the Forkexec calls with -1.
  EXPECT_EQ(norvale_Process_Run("T:\\no\\such", nullptr, &status, 0), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(norvale_Process_Forkexec("", nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(norvale_Process_Forkexec(nullptr, nullptr, 0), -1);
}

TEST_F(NrvProc, StartedAndReapedWithTheirStatus) {
  // Different exit codes tie each status to its child. The one started last is collected first, so
  // a wait for a given id must not hand out the other.
  std::string line3 = prog("prog_exit") + " 3", line4 = prog("prog_exit") + " 4";
  int a = norvale_Process_Forkexec(line3.c_str(), nullptr, 0);
  int b = norvale_Process_Forkexec(line4.c_str(), nullptr, 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int status = -1;
  EXPECT_EQ(nrv_waitpid(b, &status, 0), b);
  EXPECT_EQ(status, 4 << 8);
  struct nrv_rusage ru;
  // Filling the struct with ones means the zeros checked below must have been written by the call.
  memset(&ru, 0xFF, sizeof ru);
  EXPECT_EQ(nrv_wait3(&status, 0, &ru), a);  // any child
  EXPECT_EQ(status, 3 << 8);
  EXPECT_EQ(ru.ru_utime.tv_sec, 0);
  EXPECT_EQ(ru.ru_spare, 0);
  EXPECT_EQ(sizeof ru, 76u);
  errno = 0;
  EXPECT_EQ(nrv_wait(&status), -1);  // no child left
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(nrv_waitpid(a, &status, 0), -1);  // collected once only
}

TEST_F(NrvProc, NoBlockGivesZeroWhileRunning) {
  std::string line = prog("prog_sleep") + " 20000";
  int pid = norvale_Process_Forkexec(line.c_str(), nullptr, 0);
  ASSERT_GT(pid, 0);
  int status = -1;
  // With NRV_WNOHANG, 0 means that a child exists but has not ended; -1 would mean that there is
  // none to wait for.
  EXPECT_EQ(nrv_waitpid(pid, &status, NRV_WNOHANG), 0);
  EXPECT_EQ(nrv_waitpid(-1, &status, NRV_WNOHANG), 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(nrv_wait4(pid, &status, 0, nullptr), pid);
  // SIGKILL is 9, so the code is 137 and the status 137 times 256.
  EXPECT_EQ(status, (128 + SIGKILL) << 8);
}

namespace {
int g_stops = 0;
// Asks the wait to stop from the fifth call on, and keeps asking after that because the counter is
// never reset.
int stop_after_some() { return ++g_stops >= 5; }
void on_usr1(int) {}
}  // namespace

TEST_F(NrvProc, WaitsEndWhenInterruptedOrStopped) {
  std::string line = prog("prog_sleep") + " 20000";
  int pid = norvale_Process_Forkexec(line.c_str(), nullptr, 0);
  ASSERT_GT(pid, 0);
  struct nrv_sigaction act = {on_usr1, 0, NRV_SA_INTERRUPT};
  nrv_sigaction(NRV_SIGUSR1, &act, nullptr);
  // The signal is sent before the wait begins, and the wait must still end with EINTR. The handler
  // does nothing, but without one SIGUSR1 would end the test process.
  kill(getpid(), SIGUSR1);
  int status = -1;
  errno = 0;
  EXPECT_EQ(nrv_waitpid(pid, &status, 0), -1);
  EXPECT_EQ(errno, EINTR);

  nrv_set_wait_callback(stop_after_some);
  errno = 0;
  EXPECT_EQ(nrv_waitpid(pid, &status, 0), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(g_stops, 5);
  std::string short_line = prog("prog_sleep") + " 200";
  errno = 0;
  // The counter is already at 5, so this run is stopped at the first call of the callback. It
  // returns 0 as for a failed start, but errno is EINTR and the child goes on running.
  EXPECT_EQ(norvale_Process_Run(short_line.c_str(), nullptr, &status, 0), 0);
  EXPECT_EQ(errno, EINTR);
  // The callback goes first; with its counter past 5 it would cut short the waits below as well.
  nrv_set_wait_callback(nullptr);
  kill(pid, SIGKILL);
  // Collecting the killed child by its id leaves the short sleeper as the only one nrv_wait can
  // find.
  EXPECT_EQ(nrv_waitpid(pid, &status, 0), pid);
  // The stopped run's child stays in the table until it is collected.
  EXPECT_GT(nrv_wait(&status), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(NrvProc, FullTableStartsNothingAndFailsWith11) {
  std::vector<int> pids;
  // These children end quickly, but each keeps its slot until it is collected, so the table fills
  // up all the same.
  for (int i = 0; i < NRV_MAX_CHILDREN; i++) {
    int pid = norvale_Process_Forkexec(prog("prog_exit").c_str(), nullptr, 0);
    ASSERT_GT(pid, 0) << i;
    pids.push_back(pid);
  }
  errno = 0;
  EXPECT_EQ(norvale_Process_Forkexec(prog("prog_exit").c_str(), nullptr, 0), -1);
  EXPECT_EQ(errno, 11);
  std::string line = prog("prog_write") + " -o x";
  errno = 0;
  // The full table has to be noticed before the output file is opened, or an empty out.txt would
  // be left behind.
  EXPECT_EQ(norvale_Process_ForkexecRedirect(line.c_str(), nullptr, "T:\\out.txt", "", 0, 0), -1);
  EXPECT_EQ(errno, 11);
  EXPECT_FALSE(fs::exists(host("out.txt")));
  EXPECT_EQ(norvale_Process_Output(line.c_str(), nullptr, nullptr, 0, 0), nullptr);

  // Collecting one frees a slot for the next start.
  int status = -1;
  // The freed slot need not be the first or the last; the next start must find it wherever it is.
  EXPECT_EQ(nrv_waitpid(pids[10], &status, 0), pids[10]);
  int again = norvale_Process_Forkexec(prog("prog_exit").c_str(), nullptr, 0);
  EXPECT_GT(again, 0);
  norvale_Process_WaitAll();
  EXPECT_EQ(nrv_waitpid(-1, &status, NRV_WNOHANG), -1);
  EXPECT_GT(norvale_Process_Forkexec(prog("prog_exit").c_str(), nullptr, 0), 0);
}

TEST_F(NrvProc, RedirectToFiles) {
  std::string line = prog("prog_write") + " -o out1 -e err1 -o out2";
  int status = -1;
  // One file for both streams when the names differ only in case.
  ASSERT_EQ(norvale_Process_RunRedirect(line.c_str(), nullptr, &status, "T:\\both.txt",
                                        "t:\\BOTH.TXT", 0, 0),
            1);
  // The lines stand in the order they were written, so both streams share one file position. Two
  // separate openings would each start at 0 and overwrite each other.
  EXPECT_EQ(read_file("both.txt"), "out1\nerr1\nout2\n");
  // Created anew without the append flag, continued with it.
  ASSERT_EQ(norvale_Process_RunRedirect(line.c_str(), nullptr, &status, "T:\\both.txt",
                                        "T:\\both.txt", 0, 0),
            1);
  // The text is there once, not twice, so the old content was dropped.
  EXPECT_EQ(read_file("both.txt"), "out1\nerr1\nout2\n");
  ASSERT_EQ(norvale_Process_RunRedirect(line.c_str(), nullptr, &status, "T:\\both.txt",
                                        "T:\\err.txt", 1, 0),
            1);
  // The first three lines are the old content; only the two output lines are added, as the error
  // line now has its own file. That file is created although the append flag is set.
  EXPECT_EQ(read_file("both.txt"), "out1\nerr1\nout2\nout1\nout2\n");
  EXPECT_EQ(read_file("err.txt"), "err1\n");
  // Only the error stream.
  ASSERT_EQ(norvale_Process_RunRedirect(line.c_str(), nullptr, &status, "", "T:\\e2.txt", 0, 0),
            1);
  EXPECT_EQ(read_file("e2.txt"), "err1\n");
  struct stat st;
  ASSERT_EQ(stat(host("e2.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(NrvProc, RedirectFailureRemovesTheFileItMade) {
  std::string line = prog("prog_write") + " -o x";
  errno = 0;
  // The output file is opened first, and then the error file fails because its directory is
  // missing. The new file must go again.
  EXPECT_EQ(norvale_Process_ForkexecRedirect(line.c_str(), nullptr, "T:\\new.txt",
                                             "T:\\no\\dir\\err.txt", 0, 0),
            -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(host("new.txt")));
  // This file existed before the call, so the same failure must leave it and its text in place.
  write_file("old.txt", "keep");
  EXPECT_EQ(norvale_Process_ForkexecRedirect(line.c_str(), nullptr, "T:\\old.txt",
                                             "T:\\no\\dir\\err.txt", 1, 0),
            -1);
  EXPECT_EQ(read_file("old.txt"), "keep");
}

TEST_F(NrvProc, RedirectNeverFollowsALink) {
  write_file("target.txt", "precious");
  fs::create_symlink(host("target.txt"), host("link.txt"));
  std::string line = prog("prog_write") + " -o x";
  // Without the append flag, following the link would have emptied the target, so the start itself
  // must fail.
  EXPECT_EQ(norvale_Process_ForkexecRedirect(line.c_str(), nullptr, "T:\\link.txt", "", 0, 0), -1);
  EXPECT_EQ(read_file("target.txt"), "precious");
}

TEST_F(NrvProc, HandlesForInOut) {
  // The test writes to in[1] and reads from out[0]; the child gets the other two ends.
  // Close-on-exec keeps the child from inheriting in[1], which would stop it from ever seeing the
  // end of its input.
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::string line = prog("prog_write") + " -i";
  int pid = norvale_Process_ForkexecInOut(line.c_str(), nullptr, in[0], out[1], -1, 0);
  ASSERT_GT(pid, 0);
  close(in[0]);  // the caller's handles stay the caller's
  // While this copy is open, pipe_read would never reach the end of the pipe.
  close(out[1]);
  ASSERT_EQ(write(in[1], "through\n", 8), 8);
  // Closing the last write end is what tells the child that its input is over.
  close(in[1]);
  EXPECT_EQ(pipe_read(out[0]), "through\n");
  close(out[0]);
  int status = -1;
  EXPECT_EQ(nrv_waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);

  // ForkexecOut: output to a pipe, input unchanged.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  line = prog("prog_write") + " -o o -e e";
  // Both streams get the same handle, so the two lines arrive in the order they were written.
  pid = norvale_Process_ForkexecOut(line.c_str(), nullptr, out[1], out[1], 0);
  ASSERT_GT(pid, 0);
  close(out[1]);
  EXPECT_EQ(pipe_read(out[0]), "o\ne\n");
  close(out[0]);
  EXPECT_EQ(nrv_waitpid(pid, &status, 0), pid);
}

TEST_F(NrvProc, OutputCapturesBothStreams) {
  std::string line = prog("prog_write") + " -o one -e two";
  int status = -1;
  char* text = norvale_Process_Output(line.c_str(), nullptr, &status, 0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "one\ntwo\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(host("temp")));  // the file is removed

  const char* argv[] = {"w", "-o", "kept", nullptr};
  // With the fourth argument set to 1 the call returns the name of the file holding the output and
  // leaves the file in place; with 0, as above, it returns the text.
  char* name = norvale_Process_Output(prog("prog_write").c_str(), argv, &status, 1, 0);
  ASSERT_NE(name, nullptr);
  std::string n = name;
  ASSERT_EQ(n.rfind("T:\\temp\\NRV", 0), 0u) << n;
  EXPECT_EQ(n.size(), strlen("T:\\temp\\NRV") + 6);
  std::string h;
  ASSERT_EQ(w32_host_path(name, h), 1);
  // "T:\temp\" has eight characters, so the rest is the bare file name.
  EXPECT_EQ(read_file("temp/" + n.substr(8)), "kept\n");

  errno = 0;
  EXPECT_EQ(norvale_Process_Output("T:\\missing", nullptr, &status, 0, 0), nullptr);
  // Here a program that cannot be started gives EINVAL, unlike the ENOENT of norvale_Process_Run.
  EXPECT_EQ(errno, EINVAL);
  // The one file left is the output kept above; the failed call must not add another.
  EXPECT_EQ(std::distance(fs::directory_iterator(host("temp")), fs::directory_iterator()), 1);
}

TEST_F(NrvProc, CommandLineArgumentsReachTheChild) {
  // The link gives the program a fixed drive path, so the expected argv[0] does not depend on
  // where the helper was built.
  fs::create_symlink(test_prog("prog_argv"), home_ + "/bin/prog_argv");
  // Once the C escapes are read, the second argument is c\\"d e": two backslashes before a quote
  // give one backslash, and the quote then opens a quoted part. The empty pair of quotes still
  // counts as an argument, and \" inside quotes is a plain quote. With the program itself that
  // makes five.
  const char* line = "T:\\home\\bin\\prog_argv \"a b\" c\\\\\"d e\" \"\" \"x\\\"y\"";
  char* text = norvale_Process_Output(line, nullptr, nullptr, 0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "argc=5\nargv[0]=<T:\\home\\bin\\prog_argv>\nargv[1]=<a b>\n"
               "argv[2]=<c\\d e>\nargv[3]=<>\nargv[4]=<x\"y>\n");
}

TEST_F(NrvProc, WaitAllFreesEverySlot) {
  std::string sleeper = prog("prog_sleep") + " 20000";
  int a = norvale_Process_Forkexec(sleeper.c_str(), nullptr, 0);
  int b = norvale_Process_ForkexecRedirect(prog("prog_exit").c_str(), nullptr, "T:\\r.txt", "",
                                           0, 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  norvale_Process_WaitAll();
  int status;
  EXPECT_EQ(nrv_waitpid(-1, &status, NRV_WNOHANG), -1);
  // The table no longer knows this child, so it is ended directly by its id.
  kill(a, SIGKILL);
}
