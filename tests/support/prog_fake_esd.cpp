// fake_esd: an engine-start daemon for tests, on 127.0.0.1.
//
//   fake_esd <mode> <engine program> <password> <seconds>
//
// Prints "address <daemon address>", then serves starts until the seconds
// are up or a "!ENDNOW!" comes (then prints "endnow" and ends).  A start:
// the first connection's "!STDOUT!" is answered with the identifier "17"
// (mode refuse: "!FAILED!" "no engines today" instead); the second
// connection sends "!ENGINE!" 17 and gets the sync line; then the start
// data, the password exchange (printing "password ok" when it is the one
// given, else "password wrong") and the environment entries (each printed
// as "env <entry>") are read on the first.  The engine is started with the
// first connection as "-esd <fd>" (mode fail adds "-fail") and the second
// as its standard output.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/esd.h"

namespace {

int accept_within(int ls, time_t end) {
  pollfd p{ls, POLLIN, 0};
  int left = int(end - time(nullptr));
  if (left <= 0 || poll(&p, 1, left * 1000) <= 0) return -1;
  return accept(ls, nullptr, nullptr);
}

bool read_msg(int s, char* tag, std::string& text) {
  char buf[1024];
  size_t len = 0;
  if (!esd_read_msg(s, tag, buf, sizeof buf, &len, "fake_esd")) return false;
  text.assign(buf, len);
  return true;
}

void start(int first, int ls, time_t end, const std::string& mode, const char* engine,
           const char* password) {
  char tag[ESD_TAG_LEN + 1];
  std::string text;
  if (!read_msg(first, tag, text)) return;
  if (strcmp(tag, ESD_TAG_ENDNOW) == 0) {
    printf("endnow\n");
    fflush(stdout);
    exit(0);
  }
  if (mode == "refuse") {
    esd_send_text(first, ESD_TAG_FAILED, "no engines today");
    return;
  }
  esd_send_text(first, ESD_TAG_STDOUT, "17");
  int second = accept_within(ls, end);
  if (second < 0 || !read_msg(second, tag, text) || text != "17") return;
  const char sync[] = "sync\n";
  if (send(second, sync, sizeof sync - 1, MSG_NOSIGNAL) < 0) return;
  for (int i = 0; i < 4; i++) {
    if (!read_msg(first, tag, text)) return;
    printf("datum %s\n", text.c_str());
  }
  char pw[256];
  bool ok = crypt_receive_password(first, pw, sizeof pw) && strcmp(pw, password) == 0;
  printf("password %s\n", ok ? "ok" : "wrong");
  for (int i = 0; i < 100 && read_msg(first, tag, text) && !text.empty(); i++)
    printf("env %s\n", text.c_str());
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(second, 1);
    close(second);
    std::string fd = std::to_string(first);
    if (mode == "fail")
      execl(engine, engine, "-esd", fd.c_str(), "-fail", static_cast<char*>(nullptr));
    else
      execl(engine, engine, "-esd", fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::string mode = argv[1];
  int seconds = atoi(argv[4]);
  if (seconds <= 0 || seconds > 120) return 2;
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 8) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
    return 1;
  printf("address localhost:%d:127.0.0.1\n", ntohs(sa.sin_port));
  fflush(stdout);
  time_t end = time(nullptr) + seconds;
  for (int i = 0; i < 50 && time(nullptr) < end; i++) {
    int first = accept4(ls, nullptr, nullptr, 0);  // inherited by the engine
    if (first < 0) break;
    start(first, ls, end, mode, argv[2], argv[3]);
    close(first);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  return 0;
}
