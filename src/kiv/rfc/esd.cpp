/*
 * Exchanges messages over a socket, each a fixed-length tag, eight decimal digits of length and
 * the payload, with loops that carry on after partial transfers and wait when a non-blocking
 * socket is not ready. Engine settings are gathered into a preference section by esd_env_to_prefs
 * and sent entry by entry by esd_send_engine_env, closed by an empty message. For the log, the
 * descriptor from esd_open_englog goes with a socket to esd_start_englog_copier, whose detached
 * thread copies until the stream ends and then closes both.
 */
#include "kiv/rfc/esd.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "emi/emi.h"
#include "platform/Path.h"
#include "platform/pref_process.h"
#include "win32/w32_drive.h"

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
      // The peer closed the connection: the count comes back short with the error still 0, which
      // sets it apart from a failed receive.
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
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that could end the
    // process.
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

// Writes the bytes with every line feed preceded by a carriage return.
bool write_log(int fd, const char* buf, size_t n) {
  std::string out;
  out.reserve(n + n / 8);
  for (size_t i = 0; i < n; i++) {
    if (buf[i] == '\n') out += '\r';
    out += buf[i];
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t w = write(fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int esd_send_msg(int sock, const char* tag, const char* payload, size_t length) {
  char header[ESD_HEADER_LEN + 1];
  int error = 0;
  // 99999999 is the most eight digits can hold, and the tag must have its exact length because the
  // reader finds the digits by position. A length of 42 is sent as "00000042".
  if (length > 99999999 || strlen(tag) != ESD_TAG_LEN) {
    fprintf(stderr, "[%d] failed to send header '%s', (%d)\n", getpid(), tag, EINVAL);
    return 0;
  }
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
  // One byte is reserved for the terminator, so a capacity of 1024 accepts at most 1023 bytes. A
  // refused payload stays unread on the socket, and the connection is no longer at a message
  // boundary.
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
  // The tag and the length are handed out only once the whole message has arrived; the buffer may
  // already be partly overwritten on failure.
  memcpy(header, head, ESD_TAG_LEN);
  header[ESD_TAG_LEN] = '\0';
  buffer[len] = '\0';
  *length = len;
  return 1;
}

void esd_env_to_prefs(void) {
  static const char* const names[] = {"ZEP_DEBUG", "ZEP_TRACE", "ZEP_ENG_TRACE", "RFC_DUMP",
                                      "ESD_DUMP"};
  for (const char* name : names) {
    const char* value = getenv(name);
    // Variables that are not set leave any existing preference as it is.
    if (value) pref_Set(ESD_ENGINE_ENV_SECTION, name, value, PREF_LEVEL_SYSTEM);
  }
}

int esd_send_engine_env(int sock) {
  int count = pref_GetCount(ESD_ENGINE_ENV_SECTION);
  for (int i = 0; i < count; i++) {
    const char* name = pref_GetOffsetName(ESD_ENGINE_ENV_SECTION, i);
    // Entries whose name starts with '#' are skipped, and so is ZEP_HOME in any letter case;
    // neither stops the list.
    if (!name || name[0] == '#' || strcasecmp(name, "ZEP_HOME") == 0) continue;
    const char* entry = pref_GetOffset(ESD_ENGINE_ENV_SECTION, i);
    if (!entry || !esd_send_text(sock, ESD_TAG_ENGINE, entry)) return 0;
  }
  // The empty message marks the end of the list, so it is sent even when there were no entries.
  return esd_send_msg(sock, ESD_TAG_ENGINE, "", 0);
}

int Rfc_send_engine_failed(int sock, const char* text) {
  if (getenv("ESD_DUMP"))
    fprintf(stderr, "sending ui message that engine failed %s on (%d)\n", text ? text : "", sock);
  return esd_send_text(sock, ESD_TAG_FAILED, text ? text : "");
}

int esd_open_englog(void) {
  const char* env = getenv("ZEP_ENGLOG");
  std::string name;
  if (env && *env) {
    name = env;
  } else {
    const char* home = Path_GetHome(nullptr);
    name = Path_AddName(home ? home : "", "zep_eng.log");
  }
  std::string host;
  int fd = -1;
  if (w32_host_path(name.c_str(), host))
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The failure is recorded here and -1 is returned, so the caller has to test the descriptor
  // before starting a copier.
  if (fd < 0) EMI_PUSH(2, 6553, name, errno);
  return fd;
}

void rfc_englog_copier(int sock, int log_fd) {
  // The received length counts, not a terminator: a piece may fill the
  // buffer or hold zero bytes.
  char buf[ESD_LOG_PIECE];
  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write_log(log_fd, buf, static_cast<size_t>(n))) break;
  }
  // The copier owns both descriptors and closes them however the loop ended, be it end of stream,
  // a receive error or a failed log write.
  close(sock);
  close(log_fd);
}

int esd_start_englog_copier(int sock, int log_fd, const char* pending, size_t length) {
  // The pending bytes are written before the thread exists, so they come ahead of whatever it
  // receives.
  if (length > 0 && !write_log(log_fd, pending, length)) {
    close(sock);
    close(log_fd);
    return 0;
  }
  // Starting a thread can throw; no copier then owns the descriptors, so they are closed here.
  // Whatever the result, the caller must not use or close either one afterwards.
  try {
    std::thread(rfc_englog_copier, sock, log_fd).detach();
  } catch (...) {
    close(sock);
    close(log_fd);
    return 0;
  }
  return 1;
}
