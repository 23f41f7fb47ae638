// Interrupts reach an endless interpreted loop: the executor's polling
// point delivers the signals the POSIX layer caught, and the console
// handlers see the events, with Windows' rules for going on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/interrupt.h"
#include "tests/kiv/exec_fixture.h"

namespace exectest {
namespace {

struct spun {
  std::string out;  // what the child printed on standard output
  int status = -1;  // its wait status
};

// Runs deep:spin in a child (with interrupt_Handler installed when asked),
// sends it each signal in turn once it is looping, and waits for it to end
// (at most 20 seconds; then it is killed).
spun spin_and_signal(bool console_handler, std::initializer_list<int> signals) {
  spun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    if (console_handler) interrupt_Install(interrupt_Handler);
    kivargs* a = interp_newargs(MTXID_BAD);
    printf("looping\n");
    fflush(stdout);
    interp_call(MTXID_BAD, exec_get_objset(), -1, "deep", "spin", a, 0, nullptr);
    printf("returned\n");
    fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  auto read_some = [&] {
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) r.out.append(buf, size_t(n));
    return n > 0;
  };
  while (r.out.find("looping\n") == std::string::npos && read_some()) {
  }
  for (int sig : signals) {
    usleep(100 * 1000);
    kill(pid, sig);
  }
  for (int i = 0; i < 2000 && waitpid(pid, &r.status, WNOHANG) == 0; i++) usleep(10 * 1000);
  if (r.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &r.status, 0);
  }
  while (read_some()) {
  }
  close(fds[0]);
  return r;
}

std::string caught(const char* event) {
  return std::string("\n*************** Caught ") + event + " ***************\n";
}

// Without a console handler the POSIX layer takes SIGINT and SIGTERM, and
// the loop's polling point delivers them: the process ends (status 3).
TEST_F(ExecRun, SignalsEndAnEndlessLoop) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    spun r = spin_and_signal(false, {sig});
    EXPECT_EQ(r.out, "looping\n");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
  }
}

// With a console handler: a Ctrl-C that it takes lets the loop go on, a
// shut-down ends the process once the handler ran.
TEST_F(ExecRun, ConsoleEventsDuringAnEndlessLoop) {
  spun r = spin_and_signal(true, {SIGINT, SIGTERM});
  EXPECT_EQ(r.out, "looping\n" + caught("CTRL_C_EVENT") + caught("CTRL_SHUTDOWN_EVENT"));
  ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
  EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
}

}  // namespace
}  // namespace exectest
