// Console interrupts over the console control handlers of the Win32
// stand-in.
#include "platform/interrupt.h"

#include <atomic>
#include <cstdio>

#include "norvale/src/norvale.h"
#include "platform/message.h"

namespace {

std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The event's name, or its number; buf holds the number.
const char* event_name(uint32_t event, char (&buf)[16]) {
  switch (event) {
    case W32_CTRL_C_EVENT: return "CTRL_C_EVENT";
    case W32_CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case W32_CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case W32_CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case W32_CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: snprintf(buf, sizeof buf, "%d", (int)event); return buf;
  }
}

}  // namespace

int interrupt_Install(W32_HANDLER_ROUTINE handler) {
  nrv_ignore_interrupt();
  // The POSIX layer claims its real signals on first use; make that happen
  // now, so that it never takes back a signal the console handlers own.
  nrv_sigset_t pending = 0;
  nrv_sigpending(&pending);
  return SetConsoleCtrlHandler(handler, 1);
}

int interrupt_Remove(W32_HANDLER_ROUTINE handler) { return SetConsoleCtrlHandler(handler, 0); }

int interrupt_IgnoreCtrlC(void) { return SetConsoleCtrlHandler(nullptr, 1); }

void interrupt_Set(void) { g_interrupted = 1; }

void interrupt_Clear(void) { g_interrupted = 0; }

int interrupt_IsSet(void) { return g_interrupted; }

int interrupt_Handler(uint32_t event) {
  char buf[16];
  Msg_Print(MSG_OUT, "\n*************** Caught %s ***************\n", event_name(event, buf));
  interrupt_Set();
  return 1;
}

int interrupt_HandlerBreak(uint32_t event) {
  if (event != W32_CTRL_C_EVENT && event != W32_CTRL_BREAK_EVENT &&
      event != W32_CTRL_SHUTDOWN_EVENT)
    return 0;
  char buf[16];
  Msg_Print(MSG_OUT, "\n************** Caught %s **************\n", event_name(event, buf));
  interrupt_Set();
  return 1;
}
