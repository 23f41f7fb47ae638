// Real signals of the Win32 stand-in over sigaction and a self-pipe.
#include "win32/w32_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Turns host signals into counts that ordinary code collects later. w32_signal_catch installs
// on_signal for a catchable row of kSignals; the handler bumps a counter and writes a byte to a
// pipe, so a poller waiting on w32_signal_wakeup_fd wakes and can fetch the count with
// w32_signal_take. The handler uses only atomics and write, while g_lock guards the creation of
// the pipe, which the first catch opens; until then the wake-up descriptor is -1.
struct SignalRow {
  int host;
  int emulated;
  bool catchable;
};

constexpr SignalRow kSignals[] = {
    {SIGINT, 2, true},    {SIGILL, 4, false},   {SIGFPE, 8, false},
    {SIGSEGV, 11, false}, {SIGTERM, 15, true},  {SIGABRT, 22, true},
    {SIGCHLD, 23, true},  {SIGALRM, 24, true},  {SIGUSR1, 25, true},
    {SIGUSR2, 26, true},  {SIGPIPE, 31, true},
};

constexpr int kEmulatedMax = 32;

std::atomic<unsigned> g_counts[kEmulatedMax];
std::atomic<unsigned> g_total{0};
std::atomic<int> g_pipe_write{-1};
int g_pipe_read = -1;
std::mutex g_lock;

// An atomic built on a lock could deadlock if the signal interrupted the thread holding it.
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

const SignalRow* row_of_emulated(int emulated) {
  for (const SignalRow& r : kSignals)
    if (r.emulated == emulated) return &r;
  return nullptr;
}

// The real handler: async-signal-safe, counts and wakes the poller.
void on_signal(int host_sig) {
  // write may change errno while the interrupted code has yet to read its own value.
  int saved = errno;
  int e = w32_signal_from_host(host_sig);
  if (e > 0 && e < kEmulatedMax) g_counts[e].fetch_add(1);
  g_total.fetch_add(1);
  int fd = g_pipe_write.load();
  if (fd >= 0) {
    unsigned char b = (unsigned char)e;
    ssize_t n = write(fd, &b, 1);  // a full pipe already holds a wake-up
    (void)n;
  }
  errno = saved;
}

void open_pipe_locked() {
  if (g_pipe_read >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // counting still works
  g_pipe_read = fds[0];
  g_pipe_write = fds[1];
}

}  // namespace

int w32_signal_from_host(int host_sig) {
  for (const SignalRow& r : kSignals)
    if (r.host == host_sig) return r.emulated;
  return 0;
}

int w32_signal_to_host(int emulated) {
  const SignalRow* r = row_of_emulated(emulated);
  return r ? r->host : 0;
}

int w32_signal_catch(int emulated, int* previous) {
  const SignalRow* r = row_of_emulated(emulated);
  if (!r || !r->catchable) {
    errno = EINVAL;
    return 0;
  }
  std::lock_guard<std::mutex> g(g_lock);
  // Opened before the handler is installed, so that the first signal already finds a pipe to write
  // to.
  open_pipe_locked();
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(r->host, &sa, &old) != 0) return 0;
  if (previous) {
    // Our own handler counts as the default, so catching a signal twice reports 0 again; 1 means
    // it was ignored, 2 that another handler was set.
    if (old.sa_handler == SIG_DFL || old.sa_handler == on_signal)
      *previous = 0;
    else if (old.sa_handler == SIG_IGN)
      *previous = 1;
    else
      *previous = 2;
  }
  return 1;
}

int w32_signal_release(int emulated) {
  const SignalRow* r = row_of_emulated(emulated);
  if (!r || !r->catchable) {
    errno = EINVAL;
    return 0;
  }
  struct sigaction sa = {};
  // Restores the default action, not the one found by w32_signal_catch; counts gathered so far
  // remain.
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  return sigaction(r->host, &sa, nullptr) == 0 ? 1 : 0;
}

unsigned w32_signal_take(int emulated) {
  if (emulated <= 0 || emulated >= kEmulatedMax) return 0;
  // Reading and clearing in one step loses no signal that lands in between: after three arrivals
  // this gives 3, then 0.
  return g_counts[emulated].exchange(0);
}

unsigned w32_signal_total() { return g_total.load(); }

int w32_signal_wakeup_fd() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_pipe_read;
}
