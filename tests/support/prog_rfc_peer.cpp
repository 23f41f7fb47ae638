// rfc_peer: a process of the remote-call layer for tests, on loopback only,
// every run bounded in time.
//
//   rfc_peer serve <echo|fail|silent|exit> <seconds> [nonblocking]
//       prints "address <own address>", then serves for the given seconds:
//       echo replies with the request's whole payload, fail makes the
//       handler fail, silent never reads anything, exit ends the process
//       when a request arrives.  Each request is printed as
//       "request <hex of the payload>".
//   rfc_peer call <address> <timeout> <payload> [tcp]
//       calls once (over a connection with "tcp") and prints
//       "result <ok> <hex of the reply>".
//   rfc_peer raw <port> <wait ms> <hex>...
//       connects to 127.0.0.1:<port>, sends each piece with the wait
//       between, then prints "got <hex>" of what came back until the peer
//       closed or the wait ran out.
//   rfc_peer dgram <port> <hex>
//       sends the bytes as one datagram to 127.0.0.1:<port>.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

std::string g_mode;

std::string hex(const char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += d[(unsigned char)p[i] >> 4];
    out += d[(unsigned char)p[i] & 15];
  }
  return out;
}

std::string unhex(const char* t) {
  std::string out;
  for (size_t i = 0; t[i] && t[i + 1]; i += 2) {
    char b[3] = {t[i], t[i + 1], 0};
    out += char(strtol(b, nullptr, 16));
  }
  return out;
}

int handler(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  printf("request %s\n", hex(payload, size_t(len)).c_str());
  fflush(stdout);
  if (g_mode == "exit") _exit(0);
  if (g_mode == "fail") return 0;
  *reply = static_cast<char*>(mtx_copy(pool, payload, size_t(len) + 1));
  *reply_len = len;
  return 1;
}

sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  return sa;
}

int init(int nonblocking) {
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  if (Rfc_init(0, nonblocking, 8) != 1) {
    emi_flush(0);
    return 0;
  }
  return 1;
}

int serve(int argc, char** argv) {
  g_mode = argv[2];
  int seconds = atoi(argv[3]);
  if (seconds <= 0 || seconds > 600 || !init(argc > 4)) return 2;
  Rfc_set_request_handler(handler);
  if (!Rfc_listen(0, nullptr, nullptr)) return 2;
  printf("address %s\n", Rfc_self_addr());
  fflush(stdout);
  if (g_mode == "silent") {
    sleep(unsigned(seconds));
    return 0;
  }
  time_t end = time(nullptr) + seconds;
  while (time(nullptr) < end) {
    Rfc_event_loop(nullptr, 0, int(end - time(nullptr)) + 1);
    emi_flush(0);
  }
  return 0;
}

int call(int argc, char** argv) {
  if (!init(0)) return 2;
  const char* address = argv[2];
  if (argc > 5 && strcmp(argv[5], "tcp") == 0 && !Rfc_connect(address, nullptr, nullptr)) {
    emi_flush(0);
    return 2;
  }
  std::string payload = argv[4];
  mtxid pool = mtx_open();
  char* reply = nullptr;
  int32_t reply_len = 0;
  int ok = Rfc_call(pool, address, atoi(argv[3]), payload.data(), int32_t(payload.size()), &reply,
                    &reply_len);
  emi_flush(0);
  printf("result %d %s\n", ok, reply ? hex(reply, size_t(reply_len)).c_str() : "");
  return 0;
}

int raw(int argc, char** argv) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = loopback(atoi(argv[2]));
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 2;
  int wait = atoi(argv[3]);
  for (int i = 4; i < argc; i++) {
    std::string bytes = unhex(argv[i]);
    send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (i + 1 < argc) usleep(useconds_t(wait) * 1000);
  }
  std::string got;
  char buf[4096];
  for (int rounds = 0; rounds < 100; rounds++) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, wait > 0 ? wait : 1000) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  printf("got %s\n", hex(got.data(), got.size()).c_str());
  close(s);
  return 0;
}

int dgram(char** argv) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = loopback(atoi(argv[2]));
  std::string bytes = unhex(argv[3]);
  ssize_t n = sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  close(s);
  return n == ssize_t(bytes.size()) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "serve" && argc >= 4) return serve(argc, argv);
  if (cmd == "call" && argc >= 5) return call(argc, argv);
  if (cmd == "raw" && argc >= 4) return raw(argc, argv);
  if (cmd == "dgram" && argc >= 4) return dgram(argv);
  fprintf(stderr, "usage: rfc_peer serve|call|raw|dgram ...\n");
  return 2;
}
