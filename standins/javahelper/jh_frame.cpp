/*
 * Moves length-prefixed frames over a descriptor, looping below the frame level because a pipe may
 * pass fewer bytes per call than asked.
 */
#include "javahelper/jh_frame.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool read_all(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    // End of input counts as failure, even between frames.
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = write(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool jh_read_frame(int fd, std::string& bytes, size_t max) {
  char digits[5];
  if (!read_all(fd, digits, sizeof digits)) return false;
  size_t len = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // "00012" builds up to 12.
    len = len * 10 + static_cast<size_t>(c - '0');
  }
  // Checked before the buffer is allocated.
  if (len > max) return false;
  bytes.assign(len, '\0');
  return len == 0 || read_all(fd, bytes.data(), len);
}

bool jh_write_frame(int fd, const std::string& bytes) {
  if (bytes.size() > JH_FRAME_MAX) return false;
  // The sixth byte holds snprintf's terminator, which is not sent.
  char digits[6];
  snprintf(digits, sizeof digits, "%05zu", bytes.size());
  return write_all(fd, digits, 5) && write_all(fd, bytes.data(), bytes.size());
}
