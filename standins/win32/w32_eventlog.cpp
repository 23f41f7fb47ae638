// The event log of the Win32 stand-in: escaped lines in one file per source.
#include "win32/w32_eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "win32/w32_drive.h"
#include "win32/w32_error.h"

// Appends program events as single text lines to a log file chosen by source name. A handle holds
// just the file's path, settled at registration, and the file is opened anew for each event.
// Reporting renders the message from the shared table, escapes it, puts time, type and id in
// front, and writes the line under a file lock.
struct W32_EventSource {
  std::string path;
};

namespace {

std::mutex g_lock;  // guards the message table pointer
// The table is not copied: it and its texts must stay valid while set, and render reads a text
// after releasing the lock.
const w32_event_message* g_table = nullptr;
size_t g_count = 0;

const char* type_word(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "success";
  }
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

void w32_eventlog_set_messages(const w32_event_message* table, size_t count) {
  std::lock_guard<std::mutex> g(g_lock);
  g_table = table;
  // A null table forces the count to 0, so the search in render never touches it.
  g_count = table ? count : 0;
}

std::string w32_eventlog_path(const char* source) {
  std::string dir;
  const char* ev = getenv("W32_EVENTLOG");
  if (ev && *ev) {
    // W32_EVENTLOG is used as a host directory unchanged, while ZEP_HOME goes through the drive
    // map.
    dir = ev;
  } else {
    const char* home = getenv("ZEP_HOME");
    std::string host;
    if (!home || !*home || !w32_host_path(home, host)) return "";
    dir = host + "/log";
  }
  return dir + "/" + (source ? source : "") + ".evt";
}

std::string w32_eventlog_render(uint32_t id, const char* const* strings, size_t nstrings) {
  const char* text = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_count && !text; i++)
      if (g_table[i].id == id) text = g_table[i].text;
  }
  std::string out;
  if (!text) {
    // A null string counts as empty but keeps its blank: "a", null, "b" gives "a", two blanks,
    // "b".
    for (size_t i = 0; i < nstrings; i++) out += (i ? " " : "") + std::string(strings[i] ? strings[i] : "");
    return out;
  }
  for (const char* p = text; *p; p++) {
    if (p[0] == '%' && p[1] == 'n') {
      out += "\r\n";
      p++;
    } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      // "%1" is index 0. An insertion with no string vanishes, and a '%' before other characters
      // is copied as it is.
      size_t k = size_t(p[1] - '1');
      if (k < nstrings && strings[k]) out += strings[k];
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string w32_eventlog_escape(std::string_view text) {
  std::string out;
  // Unsigned, so that byte 0xC3 prints as \xC3 and is not sign-extended where char is signed.
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 32 || c > 126) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

W32_EventSource* RegisterEventSource(const char*, const char* source) {
  std::string path = w32_eventlog_path(source);
  if (path.empty() || !source || !*source) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller owns the handle until DeregisterEventSource deletes it.
  return new W32_EventSource{path};
}

int DeregisterEventSource(W32_EventSource* source) {
  if (!source) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  delete source;
  return 1;
}

int ReportEvent(W32_EventSource* source, uint16_t type, uint16_t, uint32_t id, const void*,
                uint16_t nstrings, uint32_t, const char** strings, const void*) {
  if (!source) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char head[96];
  snprintf(head, sizeof head, "%s %s 0x%08x ", stamp, type_word(type), id);
  // Line breaks in the message are already escaped, so the added "\n" is the only one and each
  // event stays on one line.
  std::string line = head + w32_eventlog_escape(w32_eventlog_render(id, strings, nstrings)) + "\n";
  int fd = open(source->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    w32_set_error_from_errno();
    return 0;
  }
  // write_all may need several writes; the lock keeps other writers that take it from landing
  // between them.
  flock(fd, LOCK_EX);
  bool ok = write_all(fd, line);
  // Unlocking and closing may change errno, so the write's own error is kept for the report.
  int saved = errno;
  flock(fd, LOCK_UN);
  close(fd);
  if (!ok) {
    errno = saved;
    w32_set_error_from_errno();
    return 0;
  }
  return 1;
}
