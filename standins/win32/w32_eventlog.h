// The event log of the Win32 stand-in.  A source's events go to the file
// "<source>.evt" in the event-log directory (W32_EVENTLOG, else the log
// directory of the installation home ZEP_HOME), one line per event:
//
//   2026-12-27T05:00:00Z error 0xc0000008 router daemon couldn't ...
//
// The text is rendered from the program's message table (the message file
// a real source names), with %1..%9 replaced by the insertion strings and
// %n by a line break, then escaped: backslash, control bytes and bytes
// above 126 as \\, \r, \n, \t or \xHH.  Writers take an flock on the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum : uint16_t {
  EVENTLOG_SUCCESS = 0,
  EVENTLOG_ERROR_TYPE = 1,
  EVENTLOG_WARNING_TYPE = 2,
  EVENTLOG_INFORMATION_TYPE = 4,
};

struct w32_event_message {
  uint32_t id;
  const char* text;
};

// The program's message table (kept by pointer; null clears it).  An id
// that is not in it is rendered as its insertion strings joined by blanks.
void w32_eventlog_set_messages(const w32_event_message* table, size_t count);

struct W32_EventSource;
// A handle for the source, or null with the last error (no directory).
W32_EventSource* RegisterEventSource(const char* server, const char* source);
int DeregisterEventSource(W32_EventSource* source);
// Appends one event; 1, or 0 with the last error.
int ReportEvent(W32_EventSource* source, uint16_t type, uint16_t category, uint32_t id,
                const void* sid, uint16_t nstrings, uint32_t data_size, const char** strings,
                const void* data);

// The host path of a source's log file ("" when there is no directory).
std::string w32_eventlog_path(const char* source);
// The text of a message with its insertion strings, before escaping.
std::string w32_eventlog_render(uint32_t id, const char* const* strings, size_t nstrings);
std::string w32_eventlog_escape(std::string_view text);
