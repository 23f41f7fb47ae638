// The host service's reports: events in the Windows event log under the
// service name, debug lines (written only at debug level 1 and above) and
// assertions.  Texts that come from outside the service are always
// inserted as arguments, never used as a format.
#pragma once
#include <cstdint>
#include <initializer_list>

// Event ids of the service's message table.
enum : uint32_t {
  ESS_EV_STARTED = 0x00000002,
  ESS_EV_DEBUG = 0x40000001,
  ESS_EV_RESET = 0x4000001d,
  ESS_EV_USER_LOGON = 0x8000000c,
  ESS_EV_NO_HOME_KEY = 0xc0000003,
  ESS_EV_SET_ENV = 0xc0000004,
  ESS_EV_NO_ADMIN = 0xc0000005,
  ESS_EV_ADMIN_LOGON = 0xc0000006,
  ESS_EV_LOG_FILE = 0xc0000007,
  ESS_EV_DAEMON_START = 0xc0000008,
  ESS_EV_DAEMON_DIED = 0xc0000009,
  ESS_EV_SEND = 0xc000000d,
  ESS_EV_RECV = 0xc000000e,
  ESS_EV_MEMORY = 0xc000000f,
  ESS_EV_LISTEN = 0xc0000010,
  ESS_EV_DBFILE = 0xc0000011,
  ESS_EV_DBINFO = 0xc0000012,
  ESS_EV_FATAL_ASSERT = 0xc0000013,
  ESS_EV_ASSERT = 0xc0000014,
  ESS_EV_NO_HOME_ENV = 0xc0000015,
  ESS_EV_PROTOCOL = 0xc0000016,
  ESS_EV_ENGINE_SECURITY = 0xc0000017,
  ESS_EV_WEB_LOG_DIR = 0xc0000018,
  ESS_EV_DB_VERSION = 0xc0000019,
  ESS_EV_TEMP_DIR = 0xc000001a,
  ESS_EV_WINSTA = 0xc000001e,
  ESS_EV_EXEC = 0xc000001f,
  ESS_EV_EXEC_FAILED = 0xc0000020,
  ESS_EV_TEXT = 0xc0000021,
};

constexpr int ESS_DEBUG_TEXT_MAX = 1023;  // characters of a debug line

// Registers the event source under the service name ("RegisterEventSource
// failed for %s" on standard output when that fails) and the message table.
void ess_log_open(const char* service);
// 1, or 0 after "DeregisterEventSource(m_hEventSrc) failed".
int ess_log_close();
bool ess_log_is_open();

// Writes an event with its insertion strings, each also printed on
// standard output with a newline.  The type follows the id.
void ess_event(uint32_t id, std::initializer_list<const char*> strings);

int ess_debug_level();
void ess_set_debug_level(int level);
// Debug lines: a format of the service's own, or a text as it stands.
void ess_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ess_debug_text(const char* text);
// The same followed by "\r\nLastError (%d):%s" with the error's text.
void ess_debug_err(uint32_t error, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A debug event written whatever the debug level.
void ess_debug_always(const char* text);

// Assertions mark broken invariants: a fatal one reports event 0xc0000013
// and ends the process; a non-fatal one reports 0xc0000014 and goes on.
[[noreturn]] void ess_assert_fatal(const char* file, int line, const char* message);
void ess_assert_nonfatal(const char* file, int line, const char* message);
#define ESS_ASSERT(cond, msg) \
  do {                        \
    if (!(cond)) ess_assert_fatal(__FILE__, __LINE__, msg); \
  } while (0)
