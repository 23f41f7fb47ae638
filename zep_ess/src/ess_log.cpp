// Event reports, debug lines and assertions of the host service.
#include "zep_ess/src/ess_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "win32/w32_errtext.h"
#include "win32/w32_eventlog.h"
#include "zep_ess/src/ess_msgs.h"

namespace {

// Funnels the service's reports through ess_event: debug lines and assertions are first turned
// into bounded text, then printed and, when a source is registered, written to the event log. The
// ordinary debug calls stop at once below level 1, while assertions ignore the level. Until
// ess_log_open has succeeded, ess_event only prints. g_lock is not recursive, so code that holds
// it must not call ess_event or a function that ends there.
std::mutex g_lock;  // the source handle and standard output
W32_EventSource* g_source = nullptr;
std::atomic<int> g_debug_level{0};

// The type follows these named ids, not the severity bits: 0xc0000014 is written as a warning, and
// an id not named here becomes an error.
uint16_t type_of(uint32_t id) {
  if (id == ESS_EV_STARTED || id == ESS_EV_DEBUG || id == ESS_EV_RESET)
    return EVENTLOG_INFORMATION_TYPE;
  if (id == ESS_EV_ASSERT) return EVENTLOG_WARNING_TYPE;
  return EVENTLOG_ERROR_TYPE;
}

std::string vformat(const char* fmt, va_list ap) {
  char buf[ESS_DEBUG_TEXT_MAX + 1];
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

void debug_event(std::string text) {
  // A tail added after formatting can pass the limit: 1000 characters and a 60-character tail are
  // cut at 1023, so the message is kept before the tail.
  if (text.size() > size_t(ESS_DEBUG_TEXT_MAX)) text.resize(ESS_DEBUG_TEXT_MAX);
  ess_event(ESS_EV_DEBUG, {text.c_str()});
}

}  // namespace

void ess_log_open(const char* service) {
  w32_eventlog_set_messages(ess_messages, ess_message_count);
  std::lock_guard<std::mutex> g(g_lock);
  if (g_source) return;
  g_source = RegisterEventSource(nullptr, service);
  if (!g_source) printf("RegisterEventSource failed for %s\n", service ? service : "");
}

int ess_log_close() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_source) return 1;
  int ok = DeregisterEventSource(g_source);
  // Cleared even when the call fails, so a later ess_log_open can register afresh.
  g_source = nullptr;
  if (!ok) printf("DeregisterEventSource(m_hEventSrc) failed\n");
  return ok;
}

bool ess_log_is_open() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_source != nullptr;
}

void ess_event(uint32_t id, std::initializer_list<const char*> strings) {
  std::lock_guard<std::mutex> g(g_lock);
  for (const char* s : strings) printf("%s\n", s ? s : "");
  // Flushed before the log is tried, so the lines are not lost in the buffer when a fatal
  // assertion aborts next.
  fflush(stdout);
  if (!g_source) return;
  std::vector<const char*> list(strings);
  ReportEvent(g_source, type_of(id), 0, id, nullptr, uint16_t(list.size()), 0, list.data(),
              nullptr);
}

int ess_debug_level() { return g_debug_level.load(); }
void ess_set_debug_level(int level) { g_debug_level = level; }

void ess_debug(const char* fmt, ...) {
  if (ess_debug_level() < 1) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  debug_event(text);
}

void ess_debug_text(const char* text) {
  if (ess_debug_level() >= 1) debug_event(text ? text : "");
}

void ess_debug_err(uint32_t error, const char* fmt, ...) {
  if (ess_debug_level() < 1) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  char why[256];
  if (!FormatMessage(error, why, sizeof why)) snprintf(why, sizeof why, "not a recognized error code");
  char tail[300];
  // The tail fits whole: at most 26 characters around the error text, 255 of text and the
  // terminator make 282.
  snprintf(tail, sizeof tail, "\r\nLastError (%d):%s", int(error), why);
  debug_event(text + tail);
}

void ess_debug_always(const char* text) { debug_event(text); }

namespace {

std::string assert_text(const char* file, int line, const char* message) {
  char buf[ESS_DEBUG_TEXT_MAX + 1];
  if (message)
    snprintf(buf, sizeof buf, "File %s, line %d:\r\n%s\r\n", file, line, message);
  else
    snprintf(buf, sizeof buf, "File %s, line %d.\r\n", file, line);
  return buf;
}

}  // namespace

// The message box has no screen here: its text goes to standard error.
void ess_assert_fatal(const char* file, int line, const char* message) {
  std::string text = assert_text(file, line, message);
  fprintf(stderr, "Assert failure\n%s", text.c_str());
  ess_event(ESS_EV_FATAL_ASSERT, {text.c_str()});
  abort();
}

void ess_assert_nonfatal(const char* file, int line, const char* message) {
  std::string text = assert_text(file, line, message);
  fprintf(stderr, "Non fatal assert failure\n%s", text.c_str());
  ess_event(ESS_EV_ASSERT, {text.c_str()});
}
