// The event log, process starts with environment, identity and gate, and
// the service dispatcher's refusal outside the manager.
#include "win32/w32_eventlog.h"
#include "win32/w32_service.h"
#include "win32/w32_spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/sandbox.h"
#include "win32/w32_error.h"
#include "win32/w32_process.h"

namespace {

class EventLog : public Sandbox {};

// The template covers both kinds of mark: %1 and %2 take the caller's strings, and %n becomes a
// line break.
const w32_event_message kTable[] = {{7, "Got %1 and %2.%nDone\r\n"}};

TEST_F(EventLog, EventsAreRenderedEscapedLines) {
  setenv("W32_EVENTLOG", root_.c_str(), 1);
  w32_eventlog_set_messages(kTable, 1);
  W32_EventSource* src = RegisterEventSource(nullptr, "svc");
  ASSERT_NE(src, nullptr);
  // The hex escape ends at z, which is no hex digit, so the second string is byte 1 followed by z.
  const char* two[] = {"a\\b", "\x01z"};
  ASSERT_EQ(ReportEvent(src, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 2, 0, two, nullptr), 1);
  const char* one[] = {"plain %1 text"};
  // This id is not in kTable, so the string is logged as it stands and its own %1 is not expanded.
  ASSERT_EQ(ReportEvent(src, EVENTLOG_ERROR_TYPE, 0, 0xc0000021, nullptr, 1, 0, one, nullptr), 1);
  EXPECT_EQ(DeregisterEventSource(src), 1);
  std::string log = read_file("svc.evt");
  size_t nl = log.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = log.substr(0, nl), second = log.substr(nl + 1);
  // The comparison starts at column 20, so the text before it is left unchecked. Backslash,
  // control byte and line breaks come out as escapes, which keeps one event on one line.
  EXPECT_EQ(first.substr(20), " warning 0x00000007 Got a\\\\b and \\x01z.\\r\\nDone\\r\\n");
  EXPECT_EQ(second.substr(20), " error 0xc0000021 plain %1 text\n");
  w32_eventlog_set_messages(nullptr, 0);
}

TEST(Dispatcher, FailsOutsideTheManager) {
  unsetenv("W32_SCM_DIR");
  SERVICE_TABLE_ENTRY table[] = {{"svc", [](uint32_t, char**) {}}, {nullptr, nullptr}};
  EXPECT_EQ(StartServiceCtrlDispatcher(table), 0);
  EXPECT_EQ(GetLastError(), W32_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

class Spawn : public Sandbox {};

// Takes s by value, so setting its out descriptor leaves the caller's settings alone. Reading to
// end of file before waiting keeps a child with much output from blocking on a full pipe.
std::string run(w32_start s, bool resume, int* code) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  s.out = fds[1];
  w32_child child;
  EXPECT_EQ(w32_spawn(s, &child), 1);
  // The parent's write end must go, or the read loop below would never see end of file.
  close(fds[1]);
  if (resume) EXPECT_EQ(w32_resume(&child), 1);
  else if (child.gate >= 0) close(child.gate);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  EXPECT_EQ(w32_wait_process(child.pid, true, code), 1);
  return out;
}

TEST_F(Spawn, EnvironmentIdentityAndGate) {
  std::vector<std::string> env = {"A=1", "path=/usr/bin;/bin"};
  w32_start s;
  s.program = "/usr/bin/env";
  s.env = &env;
  int code = -1;
  // The key path comes out in capitals and its semicolon as a colon.
  EXPECT_EQ(run(s, false, &code), "A=1\nPATH=/usr/bin:/bin\n");

  w32_identity nobody;
  ASSERT_EQ(w32_identity_of_user("nobody", &nobody), 1);
  s.program = "/usr/bin/id";
  s.argv = {"id", "-u"};
  s.env = nullptr;
  s.as = &nobody;
  s.suspended = true;
  EXPECT_EQ(run(s, true, &code), std::to_string(nobody.uid) + "\n");
  EXPECT_EQ(code, 0);
  // Never resumed: the program never runs.
  EXPECT_EQ(run(s, false, &code), "");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(w32_identity_of_user("no such user", &nobody), 0);
}

}  // namespace
