// Real signals of the Win32 stand-in.  One table maps the Linux signals onto
// the system's emulated numbers; the real handler only counts and writes the
// emulated number to a self-pipe, so that every emulated handler runs later,
// on the thread that polls.
#pragma once

// The emulated number of a Linux signal and back; 0 when there is none.
// SIGINT 2, SIGILL 4, SIGFPE 8, SIGSEGV 11, SIGTERM 15, SIGABRT 22,
// SIGCHLD 23, SIGALRM 24, SIGUSR1 25, SIGUSR2 26, SIGPIPE 31.
int w32_signal_from_host(int host_sig);
int w32_signal_to_host(int emulated);

// Installs the counting handler for the Linux signal of an emulated number.
// Faults (SIGILL, SIGFPE, SIGSEGV) are never caught: a handler that returns
// would run the faulting instruction again.  Returns 1 and the former
// disposition in *previous (0 default, 1 ignored, 2 another handler), or 0
// with errno EINVAL when the number has no catchable signal.
int w32_signal_catch(int emulated, int* previous);

// Gives the Linux signal of an emulated number back its default action.
int w32_signal_release(int emulated);

// Occurrences of an emulated signal since the last take (then 0).
unsigned w32_signal_take(int emulated);

// Signals received since the process started, all kinds together.
unsigned w32_signal_total();

// Read end of the self-pipe (non-blocking, close-on-exec): one byte, the
// emulated number, per signal received.  -1 before the first catch.
int w32_signal_wakeup_fd();
