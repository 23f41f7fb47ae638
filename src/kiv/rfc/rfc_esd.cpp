// Engine start through a daemon (see rfc_esd.h).
#include "kiv/rfc/rfc_esd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/esd.h"
#include "kiv/rfc/rfc_int.h"

namespace {

// Both read buffers here have this size, and read_answer passes it on as the limit, so a buffer
// handed to read_answer must hold at least this many bytes.
constexpr size_t ESD_REPLY_MAX = 1024;
const char READ_CONTEXT[] = "Engine startup failed but unable to read message";

// Changes only O_NONBLOCK and keeps the other status flags. When the flags cannot be read, the
// socket stays as it is.
void set_blocking(int s, bool on) {
  int fl = fcntl(s, F_GETFL);
  if (fl >= 0) fcntl(s, F_SETFL, on ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

// The daemon's sync on the log connection: pieces up to one holding a line
// end.  The bytes after it (the engine's first output) go to *rest.
bool read_sync(int s, std::string* rest) {
  char buf[ESD_REPLY_MAX];
  for (;;) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "Failed to read ESD sync message (%d)\n", errno);
      return false;
    }
    if (n == 0) {
      fprintf(stderr, "Failed to read ESD sync message (connection closed)\n");
      return false;
    }
    // recv adds no NUL, so the search is bounded by n. For the six bytes "ok\nabc" the line end is
    // at index 2 and *rest gets the three bytes "abc"; pieces without a line end are dropped.
    const char* nl = static_cast<const char*>(memchr(buf, '\n', size_t(n)));
    if (nl) {
      rest->assign(nl + 1, size_t(buf + n - (nl + 1)));
      return true;
    }
  }
}

// One answer of the daemon or the engine; false for a failure, with 6552
// pushed when the answer was "!FAILED!".
bool read_answer(int s, char* tag, char* buf, size_t* len) {
  // tag needs room for ESD_TAG_LEN + 1 bytes, since it is compared as a C string below.
  if (!esd_read_msg(s, tag, buf, ESD_REPLY_MAX, len, READ_CONTEXT)) return false;
  if (strcmp(tag, ESD_TAG_FAILED) == 0) {
    EMI_PUSH(2, 6552, buf);
    return false;
  }
  return true;
}

// Steps 2-7 on the first connection s: the engine's address, or "".
std::string handshake(int s, const char* daemon, const char* first, const char* user,
                      const char* password, const char* database, const char* log) {
  char tag[ESD_TAG_LEN + 1];
  char buf[ESD_REPLY_MAX];
  size_t len = 0;
  if (!esd_send_msg(s, ESD_TAG_STDOUT, "", 0) || !read_answer(s, tag, buf, &len)) return "";
  if (strcmp(tag, ESD_TAG_STDOUT) != 0) return "";
  std::string id(buf, len);
  rfc_dump("Receive esd id number [%s].\n", id.c_str());

  // The second connection goes to the same daemon and is tied to the first by sending back the id
  // just received. The id must go out before read_sync, which blocks until a line end arrives.
  int logconn = rfc_open_connection(daemon);
  if (logconn < 0) return "";
  set_blocking(logconn, true);
  std::string rest;
  if (!esd_send_text(logconn, ESD_TAG_ENGINE, id.c_str()) || !read_sync(logconn, &rest)) {
    close(logconn);
    return "";
  }
  // Until the copier is started, logconn still belongs to this function, so each failure up to
  // here has to close it.
  int log_fd = esd_open_englog();
  if (log_fd < 0) {
    close(logconn);
    return "";
  }
  // The copier owns both descriptors from here on, also when it fails.
  if (!esd_start_englog_copier(logconn, log_fd, rest.data(), rest.size())) return "";

  // The sending order is first, log, database, user, which differs from the parameter order, and
  // the password follows separately. A null becomes an empty message rather than being skipped, so
  // the number of messages stays the same.
  const char* data[] = {first, log, database, user};
  for (const char* d : data)
    if (!esd_send_text(s, ESD_TAG_ENGINE, d ? d : "")) return "";
  if (!crypt_send_password(s, password ? password : "")) return "";
  if (!esd_send_engine_env(s)) return "";
  rfc_dump("Sent engine start information, waiting for engine address\n");
  // The tag of a good answer is not compared here. Success is decided by rfc_read_addr, which
  // takes the address from the same socket.
  if (!read_answer(s, tag, buf, &len)) return "";
  return rfc_read_addr(s);
}

}  // namespace

int Rfc_connect_esd_engine(const char* first, const char* daemon, const char* user,
                           const char* password, const char* database, const char* log,
                           rfc_conn_cb cb, void* data) {
  rfc_dump("[%s] Attempting to start engine through esd at %s for user %s on database %s, "
           "with log %s\n",
           rfc_dump_tag(), daemon ? daemon : "", user ? user : "", database ? database : "",
           log ? log : "");
  int s = rfc_open_connection(daemon);
  if (s < 0) return -1;
  // The handshake reads with plain blocking calls. The socket is switched to non-blocking only
  // once it is about to enter the connection table.
  set_blocking(s, true);
  std::string engine = handshake(s, daemon, first, user, password, database, log);
  // An empty address is the handshake's only failure signal. The socket is still owned here and is
  // closed before returning 1.
  if (engine.empty()) {
    rfc_dump("call handshake bad\n");
    rfc_dump("engine startup through ESD failed during handshake.\n");
    close(s);
    return 1;
  }
  set_blocking(s, false);
  if (rfc_add_conn(engine, s, cb, data) < 0) {
    close(s);
    return 1;
  }
  // From rfc_add_conn on, the connection is in the table under the engine's address, so this
  // failure path removes it by that address instead of closing s.
  if (!rfc_send_own_address(s)) {
    Rfc_free_conn(engine.c_str());
    return 1;
  }
  return 0;
}

int Rfc_terminate_esd(const char* daemon) {
  rfc_dump("[%s] Rfc_terminate_esd received esd address %s\n", rfc_dump_tag(),
           daemon ? daemon : "");
  rfc_dump("[%s] sending terminate message to ESD.\n", rfc_dump_tag());
  int s = rfc_open_connection(daemon);
  if (s < 0) return 0;
  set_blocking(s, true);
  // The tag serves as the message text too. No answer is read before the connection is closed.
  int ok = esd_send_text(s, ESD_TAG_ENDNOW, ESD_TAG_ENDNOW);
  close(s);
  return ok;
}

int Rfc_send_ui_success(void) {
  rfc_state& st = rfc_st();
  if (!st.by_daemon) return 1;
  std::string text = "SUCCESS" + st.own_addr;
  int s = st.daemon_sock;
  if (s < 0) return 0;
  return esd_send_text(s, ESD_TAG_WEBUIE, text.c_str());
}
