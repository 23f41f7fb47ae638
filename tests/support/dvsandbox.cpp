/*
 * Prepares a server directory and client settings inside the sandbox, and parks a forked child at
 * a known state for tests that need a second process. The client is reset before and after a test
 * so that settings do not carry over. A child from hold_in_child has to be given to release_child,
 * which kills and reaps it.
 */
#include "tests/support/dvsandbox.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dvclient/dvclient.h"

void DvSandbox::SetUp() {
  Sandbox::SetUp();
  dvdir_ = home_ + "/dorvane";
  std::filesystem::create_directories(dvdir_ + "/srv");
  dv_reset();
  dv_setenv(("DORVANEDIR=" + dvdir_).c_str());
  dv_setenv("DORVANESERVER=srv");
}

void DvSandbox::TearDown() {
  dv_reset();
  Sandbox::TearDown();
}

void DvSandbox::create_db(bool keep_open) {
  dv_exec_immediate("create database zepdb with log");
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  if (!keep_open) {
    // Closing and reopening gives up the exclusive hold that creation leaves.
    dv_close();
    dv_open("zepdb", 0);
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
}

namespace {
int g_ready_fd = -1;
void signal_ready() {
  char c = 1;
  if (write(g_ready_fd, &c, 1) != 1) _exit(3);
}
}  // namespace

int hold_in_child(void (*body)(void (*ready)())) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_ready_fd = fds[1];
    body(signal_ready);
    // Bounded: the parent ends us well before this.
    for (int i = 0; i < 600; i++) usleep(100000);
    _exit(0);
  }
  close(fds[1]);
  char c;
  // End of file instead of a byte means the child ended before it was ready.
  bool ok = pid > 0 && read(fds[0], &c, 1) == 1;
  close(fds[0]);
  if (!ok && pid > 0) {
    release_child(pid);
    return -1;
  }
  return pid;
}

void release_child(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}
