/*
 * Starts a child with posix_spawn, gathers its two output streams through pipes until both close
 * or the deadline passes, then reaps it. The child gets the test's own environment with the
 * requested changes applied in order. An exit code is stored only for a normal exit without a
 * timeout; otherwise the status keeps its initial -1.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace {

// The process environment with options' entries applied.
std::vector<std::string> child_env(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  for (const std::string& c : changes) {
    // Without '=', substr takes the whole entry, so "FOO" only removes FOO, while "FOO=1" removes
    // it and then adds the new value.
    std::string name = c.substr(0, c.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.compare(0, name.size(), name) == 0 && e.size() > name.size() && e[name.size()] == '=';
    });
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& args, const RunOptions& options) {
  ProgramRun r;
  if (args.empty()) return r;
  std::vector<std::string> arg_copy = args, env = child_env(options.env);
  std::vector<char*> argv, envp;
  // argv and envp point into these strings, so neither vector may change before the spawn.
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 1 and 2 stay
  // open.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below would never reach end of file.
  close(out[1]);
  close(err[1]);

  // Both pipes are read together, so a child that fills one never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&r.out, &r.err};
  const double deadline = now() + options.timeout_seconds;
  bool timed_out = false;
  int open_pipes = rc == 0 ? 2 : 0;
  while (open_pipes > 0) {
    int left_ms = int((deadline - now()) * 1000);
    if (left_ms <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, left_ms) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        text[i]->append(buf, size_t(n));
      } else {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        open_pipes--;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (rc != 0) return r;
  if (timed_out) kill(pid, SIGKILL);
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st) && !timed_out) r.status = WEXITSTATUS(st);
  return r;
}
