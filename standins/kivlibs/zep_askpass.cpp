// zep_askpass: reads a password from the console for the stand-in console
// helpers (termlib.a, ciutil:quiet_read_password).  The session starter's
// standard input is the null device once its log takes over, so the
// password comes from the controlling terminal, read with echo off.
//
// Standard input gives the prompt (one line); the prompt goes to the
// terminal, the line typed (with its newline) to standard output.  Status 1,
// with nothing written, when there is no terminal, the input ends or no line
// comes within 120 seconds.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kSeconds = 120;
constexpr size_t kLineMax = 1024;

int g_tty = -1;
termios g_saved;
bool g_quiet = false;

void restore() {
  if (g_quiet) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
  g_quiet = false;
}

void on_alarm(int) {
  restore();
  _exit(1);
}

void put(int fd, const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += size_t(n);
  }
}

}  // namespace

int main() {
  std::string prompt;
  for (int c; (c = getchar()) != EOF && c != '\n' && prompt.size() < kLineMax;) prompt += char(c);
  g_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_tty < 0) {
    fprintf(stderr, "zep_askpass: no terminal to read the password from\n");
    return 1;
  }
  signal(SIGALRM, on_alarm);
  alarm(kSeconds);
  if (tcgetattr(g_tty, &g_saved) == 0) {
    termios quiet = g_saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    g_quiet = tcsetattr(g_tty, TCSAFLUSH, &quiet) == 0;
  }
  put(g_tty, prompt);
  std::string line;
  bool ended = false;
  for (char c; !ended;) {
    ssize_t n = read(g_tty, &c, 1);
    if (n <= 0) break;
    line += c;
    ended = c == '\n' || line.size() >= kLineMax;
  }
  restore();
  alarm(0);
  if (!ended) {
    explicit_bzero(line.data(), line.size());
    return 1;
  }
  put(1, line);
  explicit_bzero(line.data(), line.size());
  return 0;
}
