/*
 * Exchanges tagged messages over a socket: a 16-byte header of tag and decimal length, then the
 * payload. The send and read paths each loop over partial transfers and wait in poll when the
 * socket would block, so blocking and non-blocking sockets behave alike. There is no time limit,
 * so a silent peer holds the caller. After a failure part of a message may already be sent or
 * consumed, and nothing here finds the next message boundary again.
 */
#include "kiv/esd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Receives exactly n bytes, waiting as long as it takes; the count received.
size_t recv_exact(int sock, char* buf, size_t n, int* error) {
  size_t got = 0;
  *error = 0;
  while (got < n) {
    ssize_t r = recv(sock, buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0) {
      // End of stream leaves *error at 0, so a short count with error 0 means the peer closed the
      // connection.
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd p = {sock, POLLIN, 0};
      poll(&p, 1, -1);
    } else if (errno != EINTR) {
      *error = errno;
      break;
    }
  }
  return got;
}

bool send_all(int sock, const char* buf, size_t n, int* error) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error here instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t r = send(sock, buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {sock, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (r <= 0) {
      *error = errno;
      return false;
    }
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

int esd_send_msg(int sock, const char* tag, const char* payload, size_t length) {
  char header[ESD_HEADER_LEN + 1];
  int error = 0;
  // 99999999 is the largest length eight digits can hold; one more would widen the header and
  // shift the payload.
  if (length > 99999999 || strlen(tag) != ESD_TAG_LEN) {
    fprintf(stderr, "[%d] failed to send header '%s', (%d)\n", getpid(), tag, EINVAL);
    return 0;
  }
  // Tag "!ENGINE!" with length 42 gives "!ENGINE!00000042"; the extra byte of the array takes the
  // NUL, which is not sent.
  snprintf(header, sizeof header, "%s%08d", tag, static_cast<int>(length));
  if (!send_all(sock, header, ESD_HEADER_LEN, &error)) {
    fprintf(stderr, "[%d] failed to send header '%s', (%d)\n", getpid(), header, error);
    return 0;
  }
  if (length > 0 && !send_all(sock, payload, length, &error)) {
    fprintf(stderr, "[%d] Failed to send message of length %d, (%d)\n", getpid(),
            static_cast<int>(length), error);
    return 0;
  }
  return 1;
}

int esd_send_text(int sock, const char* tag, const char* text) {
  return esd_send_msg(sock, tag, text, strlen(text));
}

int esd_read_msg(int sock, char* header, char* buffer, size_t capacity, size_t* length,
                 const char* context) {
  char head[ESD_HEADER_LEN];
  int error = 0;
  size_t got = recv_exact(sock, head, ESD_HEADER_LEN, &error);
  if (got != ESD_HEADER_LEN) {
    fprintf(stderr, "[%d] zep_esd %s, get message length bytes failed (%d), rc = %d\n", getpid(),
            context, error, static_cast<int>(got));
    return 0;
  }
  // The length is exactly 8 decimal digits; anything else is refused.
  size_t len = 0;
  for (int i = ESD_TAG_LEN; i < ESD_HEADER_LEN; i++) {
    if (head[i] < '0' || head[i] > '9') {
      fprintf(stderr, "[%d] zep_esd %s (%d), rc = %d\n", getpid(), context, EINVAL,
              static_cast<int>(got));
      return 0;
    }
    len = len * 10 + static_cast<size_t>(head[i] - '0');
  }
  // One byte is kept for the terminator: a capacity of 100 takes at most 99 payload bytes. A
  // refused payload stays unread in the socket.
  if (len + 1 > capacity) {
    fprintf(stderr, "[%d] zep_esd %s, message length %d too long\n", getpid(), context,
            static_cast<int>(len));
    return 0;
  }
  got = recv_exact(sock, buffer, len, &error);
  if (got != len) {
    fprintf(stderr, "[%d] zep_esd %s (%d), rc = %d\n", getpid(), context, error,
            static_cast<int>(got));
    return 0;
  }
  // The caller's header and length are written only once the whole message is in; a failed read
  // may still have changed buffer.
  memcpy(header, head, ESD_TAG_LEN);
  header[ESD_TAG_LEN] = '\0';
  buffer[len] = '\0';
  *length = len;
  return 1;
}
