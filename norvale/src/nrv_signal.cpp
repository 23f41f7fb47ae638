// Emulated signals: a table of 32 entries with masks, delivered only when a
// caller polls; the alarm, sleep and pause built on the polls.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "norvale/src/nrv_private.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "win32/w32_signal.h"
#include "win32/w32_time.h"

namespace {

// Keeps a process-wide table of emulated signals and runs their actions only when the program
// polls. Raised signals, real signals caught by the win32 layer, ended children and a due alarm
// are first only counted as pending in the table. nrv_DeliverSignals gathers these counts and runs
// the handler or default action of each pending signal that is not blocked. nrv_sleep polls this
// way in short slices, and nrv_pause and nrv_sigsuspend wait through it. A wait ends early only
// after a handler installed with NRV_SA_INTERRUPT has run.
struct SigEntry {
  nrv_sighandler_t handler = NRV_SIG_DFL;
  unsigned pending = 0;
  int arg = 0;  // signal 8: the floating-point code
  nrv_sigset_t mask = 0;
  int flags = 0;
};

// The table is indexed by signal number, and bit n - 1 of blocked stands for signal n. alarm_at
// has a meaning only while alarm_set is true.
struct SigState {
  bool ready = false;
  bool leave_interrupt = false;  // signal 2 belongs to the console handler
  SigEntry e[NRV_NSIG];
  nrv_sigset_t blocked = 0;
  int interrupted = 0;
  bool alarm_set = false;
  uint64_t alarm_at = 0;  // tick count in ms
};

SigState g;

// The signals whose real counterparts the layer catches.
constexpr int kCaught[] = {NRV_SIGINT,  NRV_SIGILL,  NRV_SIGFPE,  NRV_SIGTERM,
                           NRV_SIGABRT, NRV_SIGUSR1, NRV_SIGUSR2, NRV_SIGPIPE};

// Callers check this before they index the table or call bit(), so the shift there stays between 1
// and 30.
bool valid(int sig) { return sig == 2 || sig == 4 || sig == 8 || sig == 11 || sig == 15 || (sig >= 22 && sig <= 31); }

nrv_sigset_t bit(int sig) { return (nrv_sigset_t)1 << (sig - 1); }

// First use: catch the real signals and keep their former disposition (an
// ignored one stays ignored).  The faults have no catchable counterpart.
void ensure() {
  if (g.ready) return;
  g.ready = true;
  for (int s : kCaught) {
    if (s == NRV_SIGINT && g.leave_interrupt) continue;
    int previous = 0;
    if (w32_signal_catch(s, &previous) && previous == 1) g.e[s].handler = NRV_SIG_IGN;
  }
}

// Moves the real signals counted since the last look into the table.
void collect() {
  for (int s : kCaught) g.e[s].pending += w32_signal_take(s);
}

int fail_invalid() {
  platform_errno = EINVAL;
  return -1;
}

// Flushes the stdio streams by hand because _exit runs no exit handlers or static destructors.
[[noreturn]] void end_process() {
  fflush(nullptr);
  _exit(3);
}

void default_action(int sig) {
  switch (sig) {
    case NRV_SIGINT:
      if (g.leave_interrupt) return;
      end_process();
    case NRV_SIGILL: case NRV_SIGFPE: case NRV_SIGTERM: case NRV_SIGABRT:
    case 27: case 28: case NRV_SIGPIPE:
      end_process();
    case NRV_SIGSEGV: case NRV_SIGCHLD: case 29: case 30:
      return;
    case NRV_SIGALRM:
      Msg_Print(MSG_STDERR, "Alarm clock\n");
      end_process();
    case NRV_SIGUSR1: case NRV_SIGUSR2:
      Msg_Print(MSG_STDERR, "Signal %d\n", sig);
      end_process();
    default:
      Msg_Print(MSG_STDERR, "Unknown signal %d -- ignored\n", sig);
      return;
  }
}

void deliver(int sig) {
  SigEntry& e = g.e[sig];
  // Cleared before the handler runs, so a signal raised again inside it stays pending for a later
  // delivery.
  e.pending = 0;  // one delivery for any number of occurrences
  nrv_sighandler_t h = e.handler;
  if (h == NRV_SIG_DFL) return default_action(sig);
  if (h == NRV_SIG_IGN) return;
  int flags = e.flags;
  if (flags & NRV_SA_RESETHAND) e.handler = NRV_SIG_DFL;
  if (sig == NRV_SIGCHLD && (flags & NRV_SA_NOCLDSTOP)) return;
  nrv_sigset_t saved = g.blocked;
  // The signal blocks itself too, so a handler that polls or sleeps is not entered again for the
  // same signal.
  g.blocked |= e.mask | bit(sig);
  if (sig == NRV_SIGFPE)
    reinterpret_cast<void (*)(int, int)>(reinterpret_cast<void (*)()>(h))(sig, e.arg);
  else
    h(sig);
  // Restoring the saved mask also drops any change the handler made to the blocked set.
  g.blocked = saved;
  if (flags & NRV_SA_INTERRUPT) g.interrupted++;
}

}  // namespace

void nrv_interrupt_clear() { g.interrupted = 0; }

bool nrv_interrupted() { return g.interrupted != 0; }

nrv_sighandler_t nrv_signal(int sig, nrv_sighandler_t handler) {
  ensure();
  if (!valid(sig)) {
    platform_errno = EINVAL;
    return NRV_SIG_ERR;
  }
  // Occurrences counted so far are taken into the old entry and discarded with it, so the new
  // handler does not receive them.
  collect();
  nrv_sighandler_t old = g.e[sig].handler;
  g.e[sig] = SigEntry();
  g.e[sig].handler = handler;
  return old;
}

int nrv_sigaction(int sig, const struct nrv_sigaction* act, struct nrv_sigaction* old) {
  ensure();
  if (!valid(sig)) return fail_invalid();
  SigEntry& e = g.e[sig];
  if (old) *old = {e.handler, e.mask, e.flags};
  if (act) {
    collect();
    e.handler = act->handler;
    e.mask = act->mask;
    e.flags = act->flags;
    e.pending = 0;
    e.arg = 0;
  }
  return 0;
}

int nrv_sigemptyset(nrv_sigset_t* set) {
  if (!set) return fail_invalid();
  *set = 0;
  return 0;
}

int nrv_sigfillset(nrv_sigset_t* set) {
  if (!set) return fail_invalid();
  *set = ~(nrv_sigset_t)0;
  return 0;
}

int nrv_sigaddset(nrv_sigset_t* set, int sig) {
  if (!set || !valid(sig)) return fail_invalid();
  *set |= bit(sig);
  return 0;
}

int nrv_sigdelset(nrv_sigset_t* set, int sig) {
  if (!set || !valid(sig)) return fail_invalid();
  *set &= ~bit(sig);
  return 0;
}

int nrv_sigismember(const nrv_sigset_t* set, int sig) {
  if (!set || !valid(sig)) return fail_invalid();
  return (*set & bit(sig)) ? 1 : 0;
}

// Changes the mask only: a pending signal that gets unblocked waits for the next poll.
int nrv_sigprocmask(int how, const nrv_sigset_t* set, nrv_sigset_t* old) {
  if (how != NRV_SIG_BLOCK && how != NRV_SIG_UNBLOCK && how != NRV_SIG_SETMASK)
    return fail_invalid();
  if (old) *old = g.blocked;
  if (set) {
    if (how == NRV_SIG_BLOCK) g.blocked |= *set;
    if (how == NRV_SIG_UNBLOCK) g.blocked &= ~*set;
    if (how == NRV_SIG_SETMASK) g.blocked = *set;
  }
  return 0;
}

nrv_sigset_t nrv_sigsetmask(nrv_sigset_t mask) {
  nrv_sigset_t old = g.blocked;
  g.blocked = mask;
  return old;
}

nrv_sigset_t nrv_sigblock(nrv_sigset_t mask) {
  nrv_sigset_t old = g.blocked;
  g.blocked |= mask;
  return old;
}

int nrv_sighold(int sig) {
  if (!valid(sig)) return fail_invalid();
  g.blocked |= bit(sig);
  return 0;
}

int nrv_sigrelse(int sig) {
  if (!valid(sig)) return fail_invalid();
  g.blocked &= ~bit(sig);
  return 0;
}

int nrv_sigpending(nrv_sigset_t* set) {
  if (!set) return fail_invalid();
  ensure();
  collect();
  for (int s = 1; s < NRV_NSIG; s++)
    if (g.e[s].pending) *set |= bit(s);
  return 0;
}

int nrv_sigsuspend(const nrv_sigset_t* mask) {
  nrv_sigset_t saved = g.blocked;
  if (mask) g.blocked = *mask;
  nrv_pause();
  g.blocked = saved;
  platform_errno = EINTR;
  return -1;
}

// Only counts the signal; its handler runs at the next poll, not before this returns.
int nrv_raise(int sig) {
  ensure();
  if (!valid(sig)) return fail_invalid();
  g.e[sig].pending++;
  return 0;
}

void nrv_DeliverSignals(void) {
  ensure();
  nrv_proc_poll_child();  // raises 23 for a child that ended
  if (g.alarm_set && GetTickCount64() >= g.alarm_at) {
    g.alarm_set = false;
    g.e[NRV_SIGALRM].pending++;
  }
  collect();
  // Runs in ascending order and rereads the table at each step: if the handler of 15 raises 22,
  // that is delivered in this pass, while a raised 2 waits for the next one.
  for (int s = 1; s < NRV_NSIG; s++)
    if (g.e[s].pending && !(g.blocked & bit(s))) deliver(s);
}

unsigned nrv_alarm(unsigned seconds) {
  uint64_t now = GetTickCount64();
  unsigned left = 0;
  // Rounds up, so 1500 ms left gives 2, and an alarm still in the future never reports 0.
  if (g.alarm_set && g.alarm_at > now) left = (unsigned)((g.alarm_at - now + 999) / 1000);
  g.alarm_set = seconds != 0;
  g.alarm_at = now + (uint64_t)seconds * 1000;
  return left;
}

unsigned nrv_sleep(unsigned seconds) {
  nrv_interrupt_clear();
  const uint64_t total = (uint64_t)seconds * 1000;
  const uint64_t start = GetTickCount64();
  for (;;) {
    uint64_t elapsed = GetTickCount64() - start;
    if (elapsed >= total) break;
    nrv_DeliverSignals();
    if (nrv_interrupted()) {
      // Rounds down but gives at least 1, because 0 means the full time has passed. With 500 ms
      // left the result is 1; nrv_pause relies on this to leave its loop.
      unsigned left = (unsigned)((total - elapsed) / 1000);
      return left ? left : 1;
    }
    uint64_t rest = total - elapsed;
    // Slices of at most 100 ms bound the delay before a new signal is noticed.
    Sleep(rest < 100 ? (uint32_t)rest : 100);
  }
  return 0;
}

int nrv_pause(void) {
  while (nrv_sleep(1) == 0) {
  }
  platform_errno = EINTR;
  return -1;
}

// Works before or after first use: ensure() skips signal 2 when the flag is already set, otherwise
// the catch is released here.
void nrv_ignore_interrupt(void) {
  g.leave_interrupt = true;
  if (g.ready) w32_signal_release(NRV_SIGINT);
}
