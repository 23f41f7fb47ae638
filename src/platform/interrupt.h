// Console interrupts: console control handlers that report the event and
// set a process-wide interrupted flag, which long operations poll.  The
// handlers run on a thread of the console's own and do nothing else.
#pragma once
#include <cstdint>

#include "win32/w32_console.h"

// Leaves Ctrl-C to the console handlers (the POSIX layer no longer takes
// it), then adds the handler.  1, or 0 with the last error.
int interrupt_Install(W32_HANDLER_ROUTINE handler);
int interrupt_Remove(W32_HANDLER_ROUTINE handler);
// Makes the process ignore Ctrl-C.
int interrupt_IgnoreCtrlC(void);

// The interrupted flag: 0 at start, set until cleared.
void interrupt_Set(void);
void interrupt_Clear(void);
int interrupt_IsSet(void);

// For every event: prints "\n*************** Caught <event> ***************\n"
// as a standard-output message, sets the flag, and reports the event
// handled.
int interrupt_Handler(uint32_t event);
// For Ctrl-C, Ctrl-Break and shut-down only: the same with fourteen stars
// each side; other events are passed on to the next handler (0).
int interrupt_HandlerBreak(uint32_t event);
