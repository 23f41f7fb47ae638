// Signal and child-process callbacks of interpreted code, and the wait for
// a child process.
//
// A callback is an interpreted function (module, function) registered for
// a signal or for the end of one child process.  The POSIX layer's
// emulated handlers only mark a record pending; callback_run_queued, the
// event loop's per-pass hook, later runs each pending callback as a one-way
// call to this process itself, with two integer arguments (the signal number
// twice, or the process id and its exit status) and the active privilege
// of its registration.  Interpreted callback code therefore never
// interrupts running interpreted code.
//
// Children that end while nobody waits for them and no callback is
// registered are kept on the exited-children stack (CALLBACK_MAX_EXITED
// entries), so that a later registration or wait still gets their status.
//
// Main thread only; the lists change with signal 23 held.
#pragma once
#include <cstdint>

#include "norvale/src/norvale.h"

constexpr int CALLBACK_MAX_EXITED = 128;
constexpr int32_t CALLBACK_MSG_NOMEM = 15300;  // callback records

// Registers (non-empty module) or removes (empty module: every record of
// the signal) the callback of a signal and installs the signal's handler.
// 1; 0 after 4301 for signal 23 (children have callback_set_child) and
// after 15300 when memory runs out.
int callback_set_signal(int sig, const char* module, const char* func);
// Registers (non-empty module) or removes (empty module) the callback for
// the end of child pid and installs the signal-23 handler.  A child that has
// already ended gets its callback at the next pass.  1, or 0 after 15300.
int callback_set_child(int pid, const char* module, const char* func);
// Installs the signal-23 handler; the previous handler.
nrv_sighandler_t callback_catch_sigchld();
// Waits for child pid and returns its exit status (exit code << 8), also
// when it ended before the call.  While waiting, pending signals are
// delivered and, with the polling flag on, the event loop turns.  -1 at
// once when pid is no child of this process (or its status was taken).
int callback_wait_child(int pid);
void callback_set_rfc_poll(int flag);
int callback_get_rfc_poll();
// Empties the exited-children stack.
void callback_clear_children();
// Marks every entry of pid on the exited-children stack as free.
void callback_forget_child(int pid);
// The event-loop hook: delivers pending signals, then runs each pending
// callback as often as it is pending.  A child's record goes once its
// callback has run.  Callbacks may register and remove callbacks.  1.
int callback_run_queued();
