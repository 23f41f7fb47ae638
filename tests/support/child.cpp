/*
 * Forks, runs a function with standard output on a pipe, and gathers that output and the wait
 * status.
 */
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int ChildRun::exit_code() const {
  return wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

ChildRun run_in_child(const std::function<int()>& body) {
  ChildRun r;
  // Text still buffered here would otherwise be written by both processes.
  fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    int code = body();
    fflush(nullptr);
    // Skips the exit handlers inherited from the parent.
    _exit(code);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while (pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(fds[0]);
  if (pid > 0 && waitpid(pid, &r.wait_status, 0) != pid) r.wait_status = -1;
  return r;
}
