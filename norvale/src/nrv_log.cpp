// The layer's debug log "NRV.LOG" in the user's private temporary
// directory, written only under ZEP_DEBUG; and the layer's fatal assertion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "norvale/src/nrv_private.h"
#include "platform/message.h"
#include "platform/secret.h"
#include "win32/w32_drive.h"
#include "win32/w32_env.h"

namespace {

constexpr size_t kLogMessageMax = 4086;
constexpr char kLogName[] = "NRV.LOG";

int g_enabled = -1;      // -1: not looked up yet
bool g_refused = false;  // a refusal was reported

// ZEP_DEBUG set to anything but "0" turns the log on.
bool enabled() {
  if (g_enabled < 0) {
    const char* v = getenv("ZEP_DEBUG");
    g_enabled = v != nullptr && strcmp(v, "0") != 0;
  }
  return g_enabled == 1;
}

bool private_dir(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The log's directory: the temporary directory (TMP, else TEMP) when it is
// the user's own and closed to everybody else, else the private per-user
// directory.
bool log_dir(std::string& host) {
  for (const char* name : {"TMP", "TEMP"}) {
    const char* v = getenv(name);
    if (!v || !*v) continue;
    if (w32_host_path(v, host) && private_dir(host)) return true;
    break;
  }
  return w32_private_temp_dir(host) == 1;
}

// Opens the log for appending; -1 unless it is (or is now made) a regular
// file of this user with no group or other bits, never through a link.
int open_log(std::string& path) {
  if (!log_dir(path)) {
    path = "(no private temporary directory)";
    return -1;
  }
  path += '/';
  path += kLogName;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void nrv_log_enable(void) { g_enabled = 1; }

std::string nrv_log_shown_line(const char* line) {
  if (!enabled()) return line;
  std::vector<std::string> words;
  nrv_split_cmdline(line, words);
  bool masked = false;
  for (size_t k = 0; k < words.size(); k++) {
    std::string shown = secret_shown_arg(k ? words[k - 1].c_str() : nullptr, words[k].c_str());
    if (shown != words[k]) masked = true;
    words[k] = shown;  // the next word is judged by what it followed: a masked value is no switch
  }
  if (!masked) return line;
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += Norvale_QuoteArg(w.c_str());
  }
  return out;
}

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

  // Command lines may carry secrets: the log is the user's alone.
  std::string path;
  int fd = open_log(path);
  if (fd >= 0) {
    std::string line = std::string(stamp) + ": " + msg;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
  } else if (!g_refused) {
    g_refused = true;
    Msg_Print(MSG_STDERR, "NORVALE.LIB: the debug log %s is not a private file of this user; "
                          "nothing is logged there\n", path.c_str());
  }
  if (show) Msg_Print(MSG_STDERR, "NORVALE.LIB: %s", msg);
}

[[noreturn]] void nrv_assert_fail(const char* cond, const char* file, int line) {
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, file, line);
  fflush(stderr);
  abort();
}
