/*
 * Starts a child by fork, with its standard output on a pipe, and hands out that output as lines
 * under a time limit. Both constructors go through start; line fills buf_ from the pipe and cuts
 * lines from it, and after filters what line returns. The destructor kills a child that is still
 * running and reaps it.
 */
#include "tests/support/child_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {
long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ChildLines::ChildLines(const std::vector<std::string>& argv) {
  start([&] {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  });
}

ChildLines::ChildLines(const std::function<int()>& body) {
  start([&] {
    int code = body();
    fflush(nullptr);
    _exit(code);
  });
}

void ChildLines::start(const std::function<void()>& in_child) {
  int p[2];
  if (pipe(p) != 0) return;
  fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    in_child();
    _exit(127);
  }
  close(p[1]);
  out_ = p[0];
}

ChildLines::~ChildLines() {
  if (pid_ > 0 && wait_exit(0) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::string ChildLines::line(int ms) {
  long end = now_ms() + ms;
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    // The limit covers the whole call, not each wait, so partial reads cannot extend it.
    long left = end - now_ms();
    if (out_ < 0 || left <= 0) return "";
    pollfd pf{out_, POLLIN, 0};
    if (poll(&pf, 1, int(left)) <= 0) return "";
    char b[512];
    ssize_t n = read(out_, b, sizeof b);
    // At end of output an unfinished last line stays in buf_ and is not returned.
    if (n <= 0) return "";
    buf_.append(b, size_t(n));
  }
}

std::string ChildLines::after(const std::string& prefix, int ms) {
  long end = now_ms() + ms;
  for (int i = 0; i < 1000 && now_ms() < end; i++) {
    std::string l = line(int(end - now_ms()));
    if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
  }
  return "";
}

int ChildLines::wait_exit(int ms) {
  if (pid_ <= 0) return -1;
  long end = now_ms() + ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused, so it is forgotten and a second call gives -1.
      pid_ = -1;
      return status;
    }
    if (r < 0 || now_ms() >= end) return -1;
    usleep(10000);
  }
}

std::unique_ptr<ChildLines> child_lines_fed(const std::vector<std::string>& argv, int* feed) {
  int p[2];
  // Close-on-exec keeps the child from holding the write end, so closing *feed does end its input;
  // dup2 onto 0 drops the flag there.
  if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
  int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(p[0], 0);
  auto child = std::make_unique<ChildLines>(argv);
  dup2(saved, 0);
  close(saved);
  close(p[0]);
  *feed = p[1];
  return child;
}
