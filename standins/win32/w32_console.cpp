// Console control events over four Linux signals, a self-pipe and a
// dispatcher thread.
#include "win32/w32_console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "win32/w32_error.h"

namespace {

struct ConsoleSignal {
  int host;
  uint32_t event;
};

constexpr ConsoleSignal kSignals[] = {
    {SIGINT, W32_CTRL_C_EVENT},
    {SIGQUIT, W32_CTRL_BREAK_EVENT},
    {SIGHUP, W32_CTRL_CLOSE_EVENT},
    {SIGTERM, W32_CTRL_SHUTDOWN_EVENT},
};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

struct State {
  std::mutex lock;
  std::vector<W32_HANDLER_ROUTINE> handlers;  // in the order of registration
  bool started = false;   // first call seen: the inherited Ctrl-C state is known
  bool ignore_c = false;  // Ctrl-C ignored (inherited as an ignored SIGINT)
  bool claimed = false;   // the signals are ours
  bool thread = false;    // the dispatcher runs
  struct sigaction saved[kCount];
  void (*set[kCount])(int);  // what we installed, to give back only our own
  bool was_ignored[kCount];  // an ignored signal stays ignored
  int pipe_read = -1;
};

State g;
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The real handler: async-signal-safe, passes the event to the dispatcher.
void on_signal(int host) {
  int saved = errno;
  int fd = g_pipe_write.load();
  for (const ConsoleSignal& s : kSignals)
    if (s.host == host && fd >= 0) {
      unsigned char b = (unsigned char)s.event;
      ssize_t n = write(fd, &b, 1);  // a full pipe already holds events
      (void)n;
    }
  errno = saved;
}

// No handler took the event: the process ends as its signal would end it
// (log-off, which has none, as a hang-up).
[[noreturn]] void default_action(uint32_t event) {
  int host = SIGHUP;
  for (const ConsoleSignal& s : kSignals)
    if (s.event == event) host = s.host;
  fflush(nullptr);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(host, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, host);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(host);
  _exit(128 + host);
}

// Closing the console, logging off and shutting down end the process once
// the handlers have run, whether one took the event or not.
bool ends_process(uint32_t event) {
  return event == W32_CTRL_CLOSE_EVENT || event == W32_CTRL_LOGOFF_EVENT ||
         event == W32_CTRL_SHUTDOWN_EVENT;
}

// Calls the handlers, the one registered last first.
int dispatch(uint32_t event) {
  std::vector<W32_HANDLER_ROUTINE> handlers;
  {
    std::lock_guard<std::mutex> l(g.lock);
    if (event == W32_CTRL_C_EVENT && g.ignore_c) return 0;
    handlers = g.handlers;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if ((*it)(event)) {
      if (ends_process(event)) default_action(event);
      return 1;
    }
  default_action(event);
}

void dispatcher(int fd) {
  for (;;) {
    unsigned char b;
    ssize_t n = read(fd, &b, 1);
    if (n == 1) {
      dispatch(b);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// The pipe and the dispatcher, made once.
bool start_dispatcher_locked() {
  if (g.thread) return true;
  if (g.pipe_read < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The writer must never block inside the signal handler.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g.pipe_read = fds[0];
    g_pipe_write = fds[1];
  }
  try {
    std::thread(dispatcher, g.pipe_read).detach();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  g.thread = true;
  return true;
}

void (*wanted_locked(int i))(int) {
  if (kSignals[i].host == SIGINT) return g.ignore_c ? SIG_IGN : on_signal;
  return g.was_ignored[i] ? SIG_IGN : on_signal;
}

void install(int i, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(kSignals[i].host, &sa, nullptr);
  g.set[i] = handler;
}

// Brings the four dispositions in line with the handlers and the Ctrl-C
// state: claimed while a handler is registered or Ctrl-C is ignored.  A
// claim is asserted again on every change, in case another owner let a
// signal go back to its default meanwhile.
bool update_locked() {
  bool want = !g.handlers.empty() || g.ignore_c;
  if (want) {
    if (!start_dispatcher_locked()) return false;
    for (int i = 0; i < kCount; i++) {
      struct sigaction now;
      sigaction(kSignals[i].host, nullptr, &now);
      if (!g.claimed) {
        g.saved[i] = now;
        g.was_ignored[i] = now.sa_handler == SIG_IGN;
      }
      if (!g.claimed || now.sa_handler != wanted_locked(i)) install(i, wanted_locked(i));
    }
    g.claimed = true;
  } else if (g.claimed) {
    // Give back what was there, unless another owner has taken the signal
    // since.
    for (int i = 0; i < kCount; i++) {
      struct sigaction now;
      sigaction(kSignals[i].host, nullptr, &now);
      if (now.sa_handler == g.set[i]) sigaction(kSignals[i].host, &g.saved[i], nullptr);
    }
    g.claimed = false;
  }
  return true;
}

}  // namespace

int SetConsoleCtrlHandler(W32_HANDLER_ROUTINE handler, int add) {
  std::lock_guard<std::mutex> l(g.lock);
  if (!g.started) {
    // A process started with SIGINT ignored ignores Ctrl-C, as a Windows
    // child inherits the flag.
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    g.ignore_c = now.sa_handler == SIG_IGN;
    g.started = true;
  }
  std::vector<W32_HANDLER_ROUTINE> before = g.handlers;
  bool ignore_before = g.ignore_c;
  if (!handler) {
    g.ignore_c = add != 0;
  } else if (add) {
    g.handlers.push_back(handler);
  } else {
    auto it = std::find(g.handlers.rbegin(), g.handlers.rend(), handler);
    if (it == g.handlers.rend()) {
      SetLastError(W32_ERROR_INVALID_PARAMETER);
      return 0;
    }
    g.handlers.erase(std::next(it).base());
  }
  if (!update_locked()) {
    int saved = errno;
    g.handlers = before;
    g.ignore_c = ignore_before;
    errno = saved;
    w32_set_error_from_errno();
    return 0;
  }
  return 1;
}

int w32_console_inject(uint32_t event) {
  int result = 0;
  std::thread t([&] { result = dispatch(event); });
  t.join();
  return result;
}
