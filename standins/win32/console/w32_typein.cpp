// w32_typein: the user at a console.  Runs a program on a terminal of its
// own (a new session whose controlling terminal is a fresh pty), waits for
// the prompt text to appear there and types the first line of its own
// standard input, then copies what the program writes on the terminal to
// standard output until the program ends.  For set-up scripts that start a
// program which reads a password only from a terminal.
//
//   w32_typein <prompt> <seconds> <program> [arguments...]
//
// The line typed is never on a command line or in an environment and is
// wiped once written.  The program gets the argument vector as it is (no
// shell).  Exit status: the program's, 128+signal when a signal ended it;
// 124 when the prompt did not appear within the seconds (the program is
// then killed); 2 for a usage error or no input line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr size_t kLineMax = 512;
constexpr size_t kSeenMax = 4096;  // bytes kept while looking for the prompt

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void put_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  long seconds = argc >= 4 ? strtol(argv[2], &end, 10) : 0;
  if (argc < 4 || !*argv[1] || !end || *end || seconds <= 0 || seconds > 3600) {
    fprintf(stderr, "usage: w32_typein <prompt> <seconds> <program> [arguments...]\n");
    return 2;
  }
  char line[kLineMax + 2] = {};
  if (!fgets(line, sizeof line, stdin) || !strchr(line, '\n')) {
    explicit_bzero(line, sizeof line);
    fprintf(stderr, "w32_typein: no line on standard input\n");
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("w32_typein: pty");
    return 2;
  }
  std::string terminal = ptsname(master);
  pid_t pid = fork();
  if (pid < 0) {
    perror("w32_typein: fork");
    return 2;
  }
  if (pid == 0) {
    setsid();
    int t = open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
    if (t < 0) _exit(126);
    dup2(t, 0);
    dup2(t, 1);
    dup2(t, 2);
    if (t > 2) close(t);
    execvp(argv[3], argv + 3);
    _exit(127);
  }

  const std::string prompt = argv[1];
  std::string seen;
  bool typed = false;
  int64_t deadline = now_ms() + seconds * 1000;
  int st = 0;
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r > 0) {
      char b[1024];
      ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;  // every holder of the terminal closed it
      put_all(1, b, size_t(n));
      if (!typed) {
        seen.append(b, size_t(n));
        if (seen.size() > kSeenMax) seen.erase(0, seen.size() - kSeenMax);
        if (seen.find(prompt) != std::string::npos) {
          put_all(master, line, strlen(line));
          explicit_bzero(line, sizeof line);
          typed = true;
        }
      }
    }
    if (waitpid(pid, &st, WNOHANG) == pid) {
      explicit_bzero(line, sizeof line);
      return status_of(st);
    }
    if (!typed && now_ms() > deadline) {
      explicit_bzero(line, sizeof line);
      fprintf(stderr, "w32_typein: no prompt \"%s\" within %ld seconds\n", prompt.c_str(), seconds);
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return 124;
    }
  }
  explicit_bzero(line, sizeof line);
  waitpid(pid, &st, 0);
  return status_of(st);
}
