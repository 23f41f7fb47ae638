// Console control events of the Win32 stand-in.  The console's events come
// from Linux signals: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT,
// SIGHUP CTRL_CLOSE_EVENT and SIGTERM CTRL_SHUTDOWN_EVENT; log-off has no
// Linux source and only the test seam raises it.
//
// While a handler is registered (or Ctrl-C is ignored) the stand-in owns
// those four signals (one the process started with ignored stays ignored).  Their real handler only writes the event to a
// self-pipe; a thread of the stand-in's own reads it and calls the handlers,
// the one registered last first, until one reports the event handled.  When
// none does, the default action ends the process as the signal would.  A
// handled Ctrl-C or Ctrl-Break lets the process go on; close, log-off and
// shut-down end it after the handlers ran, taken or not.  When
// the last handler goes, the signals get back the disposition they had.
#pragma once
#include <cstdint>

enum : uint32_t {
  W32_CTRL_C_EVENT = 0,
  W32_CTRL_BREAK_EVENT = 1,
  W32_CTRL_CLOSE_EVENT = 2,
  W32_CTRL_LOGOFF_EVENT = 5,
  W32_CTRL_SHUTDOWN_EVENT = 6,
};

// A handler routine: nonzero when it handled the event.
typedef int (*W32_HANDLER_ROUTINE)(uint32_t event);

// Adds (add nonzero) or removes a handler; adding one twice calls it twice.
// With a null handler, add nonzero makes the process ignore Ctrl-C (the
// handlers never see it, and children started later inherit that), add 0
// takes Ctrl-C in again.  Returns 1, or 0 with the last error
// (W32_ERROR_INVALID_PARAMETER for a handler that is not registered).
int SetConsoleCtrlHandler(W32_HANDLER_ROUTINE handler, int add);

// Test seam: delivers an event as the console would, on a thread of its
// own, and waits until the handlers have run.  Returns 1 when a handler
// took a Ctrl-C or Ctrl-Break, 0 for an ignored Ctrl-C; when no handler
// takes it, and after close, log-off and shut-down, the process ends.
int w32_console_inject(uint32_t event);
