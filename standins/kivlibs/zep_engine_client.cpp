// zep_engine_client: asks an engine host's host service for an engine on
// behalf of the stand-in session logic (tierlib.a, ciserver:ci_start), which
// runs it with a pipe to its standard input and one from its standard
// output.  Interpreted code has no builtin that starts an engine through the
// host service; this program is the platform's client of that service.
//
// Standard input, one line each: the password as the platform's password
// store keeps it (encoded), the engine host, the user, the database's db
// directory, the session's own address, the file that keeps the engine's
// output and the session's role (empty for none).  Nothing of it is on the
// command line or in the environment.  The host service gets the start
// words: the user, this host, the database, the user again and the role
// when there is one.  The host service hands the engine's entry function
// the fourth and fifth words (with the database's host between them):
// engine_startup:wait takes its first word as the session's user, so the
// fourth word is the user, not the session's address (which the engine
// never reads), and its third as the session's role, which access control
// checks; without a role the session has no privileges.  The engine's kind
// (the primary engine) is the caller's: it names the log file.
//
// The engine's output is appended to that file.  The text after "address "
// on the first line that begins so (the engine's remote-call address) is
// written to standard output, which is then closed.  The program ends when
// the engine ends (the host service closes the connection): status 0; the
// host-service client's result code when no engine started; 2 for bad
// input.  A started engine that names no address within 60 seconds ends
// the program (SIGALRM), so the caller's read ends too.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/FileSys.h"
#include "platform/Net.h"
#include "platform/etc.h"
#include "platform/prod.h"
#include "platform/res.h"

namespace {

constexpr int kAddressSeconds = 60;
constexpr size_t kLineMax = 1024;  // bytes of an input line or an engine line kept
constexpr size_t kPasswordSize = 513;
const char kAddressWord[] = "address ";

// Where the engine's output goes: every byte to the log; the address, once,
// to the caller.
struct Route {
  FILE* log = nullptr;
  int caller = -1;
  std::string line;  // the engine's current line, until the address is sent
};
Route g_route;

void send_address(const std::string& line) {
  std::string address = line.substr(sizeof kAddressWord - 1);
  for (size_t at = 0; at < address.size();) {
    ssize_t n = write(g_route.caller, address.data() + at, address.size() - at);
    if (n <= 0) break;
    at += size_t(n);
  }
  close(g_route.caller);
  g_route.caller = -1;
  alarm(0);
}

ssize_t route_write(void*, const char* buf, size_t size) {
  if (g_route.log) {
    fwrite(buf, 1, size, g_route.log);
    fflush(g_route.log);
  }
  for (size_t i = 0; i < size && g_route.caller >= 0; i++) {
    if (buf[i] != '\n') {
      if (g_route.line.size() < kLineMax) g_route.line += buf[i];
      continue;
    }
    if (g_route.line.compare(0, sizeof kAddressWord - 1, kAddressWord) == 0)
      send_address(g_route.line);
    g_route.line.clear();
  }
  return ssize_t(size);
}

// One line of standard input without its newline; false at the end or for
// an over-long line.
bool read_line(std::string& out) {
  out.clear();
  for (int c; (c = getchar()) != EOF;) {
    if (c == '\n') return true;
    if (out.size() >= kLineMax) return false;
    out += char(c);
  }
  return false;
}

// A word of the engine's start text: not empty, no blank, quote or control
// character (the host service splits the text at blanks).
bool plain_word(const std::string& w) {
  if (w.empty()) return false;
  for (unsigned char c : w)
    if (c <= ' ' || c == '"' || c == 0x7f) return false;
  return true;
}

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// The program reaches the router only; its endpoint listens on loopback
// alone when the router is on loopback (as the host service's does).
void bind_like_the_router() {
  const char* addr = kivrfc_router_addr();
  if (!addr) return;
  std::string host(addr, strcspn(addr, ":"));
  if (host == "localhost" || host.compare(0, 4, "127.") == 0) rfc_set_bind_loopback(true);
}

int refuse(const char* what) {
  fprintf(stderr, "zep_engine_client: %s\n", what);
  return 2;
}

}  // namespace

int main() {
  std::string encoded, host, user, database, session, log, role;
  bool read = read_line(encoded) && read_line(host) && read_line(user) && read_line(database) &&
              read_line(session) && read_line(log) && read_line(role);
  char password[kPasswordSize] = {};
  bool decoded = read && Net_GetPassword(encoded.c_str(), password, sizeof password) == 1;
  wipe(encoded);
  if (!decoded) return refuse(read ? "the password cannot be read" : "incomplete input");
  char here[256] = "";
  if (gethostname(here, sizeof here - 1) != 0) return refuse("this host has no name");
  std::vector<std::string> words = {user, here, database, user};
  if (!role.empty()) words.push_back(role);
  std::string text;
  for (const std::string& w : words) {
    if (!plain_word(w)) {
      explicit_bzero(password, sizeof password);
      return refuse(("a start word is empty or holds a blank: \"" + w + "\"").c_str());
    }
    text += (text.empty() ? "" : " ") + w;
  }

  g_route.log = FileSys_Open(log.c_str(), "a");
  if (!g_route.log) fprintf(stderr, "zep_engine_client: cannot open %s\n", log.c_str());
  // The engine's output reaches standard output through the router above;
  // the real one keeps only the address.
  g_route.caller = fcntl(1, F_DUPFD_CLOEXEC, 3);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_route.caller < 0 || null < 0 || dup2(null, 1) < 0) return refuse("no standard output");
  close(null);
  cookie_io_functions_t io = {nullptr, route_write, nullptr, nullptr};
  FILE* routed = fopencookie(nullptr, "w", io);
  if (!routed) return refuse("no output stream");
  setvbuf(routed, nullptr, _IONBF, 0);
  stdout = routed;
  signal(SIGPIPE, SIG_IGN);
  alarm(kAddressSeconds);

  etc_InitWinsock();
  prod_Init();
  kivrfc_install_posts();
  bind_like_the_router();
  int r = res_StartEngine(RES_KIND_CHOOSE, host.c_str(), user.c_str(), password, text.c_str(),
                          nullptr);
  explicit_bzero(password, sizeof password);
  if (r != RES_OK)
    fprintf(stderr, "zep_engine_client: the host service of %s started no engine (%d)\n",
            host.c_str(), r);
  if (g_route.log) fclose(g_route.log);
  return r;
}
