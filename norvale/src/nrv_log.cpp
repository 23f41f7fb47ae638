// The layer's debug log "C:\NRV.LOG", written only under ZEP_DEBUG; and the
// layer's fatal assertion.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "norvale/src/nrv_private.h"
#include "platform/message.h"
#include "win32/w32_drive.h"

namespace {

constexpr size_t kLogMessageMax = 4086;

int g_enabled = -1;  // -1: not looked up yet

bool enabled() {
  if (g_enabled < 0) g_enabled = getenv("ZEP_DEBUG") != nullptr;
  return g_enabled == 1;
}

}  // namespace

void nrv_log_enable(void) { g_enabled = 1; }

void nrv_log(int show, const char* format, ...) {
  if (!enabled()) return;
  char msg[kLogMessageMax + 1];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);  // a longer message is cut
  va_end(ap);

  char stamp[16] = "";
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);

  // Command lines may carry secrets: the log is the user's alone and never
  // written through a link.
  std::string host;
  if (w32_host_path("C:\\NRV.LOG", host)) {
    int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string line = std::string(stamp) + ": " + msg;
      ssize_t n = write(fd, line.data(), line.size());
      (void)n;
      close(fd);
    }
  }
  if (show) Msg_Print(MSG_STDERR, "NORVALE.LIB: %s", msg);
}

[[noreturn]] void nrv_assert_fail(const char* cond, const char* file, int line) {
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, file, line);
  fflush(stderr);
  abort();
}
