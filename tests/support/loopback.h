// What the fake servers share: a listener on 127.0.0.1, waits bounded in
// time that a stop cuts short, and the reading of NUL-ended request fields.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class Loopback {
 public:
  static constexpr size_t kFieldMax = 65536;  // bytes of one field

  // Listens on 127.0.0.1 at the port (0: any free one); every wait lasts at
  // most timeout_ms.
  Loopback(int port, int timeout_ms);
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  int timeout_ms() const { return timeout_ms_; }
  bool stopped() const { return stop_; }
  // Ends every wait, those under way and those to come.
  void stop();

  // True when fd can be read (or has hung up) within the time, no stop
  // having come.
  bool wait_readable(int fd);
  // The next connection, its peer's address in *peer when given; -1 when
  // none came in time or accepting failed.
  int accept(struct sockaddr_in* peer = nullptr);
  // One field up to its NUL (not kept); false when the wait runs out, the
  // peer hangs up or the field exceeds kFieldMax.
  bool read_field(int conn, std::string& field);

 private:
  int timeout_ms_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
};

// The loopback address with a port (0: any).
struct sockaddr_in loopback_address(uint16_t port);
// Sends every byte, or as many as the peer takes before it hangs up.
void loopback_send_all(int fd, const std::string& bytes);
// Closes a descriptor that is open and marks it closed.
void loopback_close(int& fd);
