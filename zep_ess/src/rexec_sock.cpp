/*
 * Runs the server's life on a single thread: administrator logon, impersonation, listening, then a
 * poll loop until a stop is asked. Bytes received on a connection pass through the parser in
 * RexecInput, which yields either a logon to check or batches of commands to run, and each
 * recognised command is answered with a 32-bit number. The functions below the loop report by
 * return value whether a connection stays, and only the loop then removes it. Other threads ask
 * for a stop through an atomic flag plus a pipe that wakes the poll, and learn of the end through
 * done_ and its condition variable.
 */
#include "rexec_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/secret.h"
#include "rexec_cmd.h"
#include "rexec_logon.h"
#include "rexec_proc.h"
#include "rexec_proto.h"
#include "win32/w32_logon.h"
#include "win32/w32_error.h"
#include "win32/w32_process.h"
#include "win32/w32_time.h"
#include "zep_ess/src/ess_log.h"

// State of one client from accept to close. There is no destructor that closes the socket or
// token, so close_conn must run before an object is dropped. The domain strings are copies taken
// at accept, so a later reset doesn't change them for connections already open.
struct CSockConn {
  int m_hSock = -1;
  sockaddr_in peer{};
  RexecInput in;
  uint64_t accepted_ms = 0;
  W32Token* m_hUserToken = nullptr;
  RexecLogonForm form = RexecLogonForm::none;
  std::unique_ptr<RexecProc> m_ppi;
  std::string m_pszDomain;
  std::string m_pszUserDomains;

  // Closes the socket and the token; a child still waiting is ended, one
  // that runs is handed to the caller's list to be reaped.
  void close_conn(std::vector<int>& detached) {
    // release() gives a positive pid only for a child that has to be reaped later; the pid must be
    // saved before reset() destroys the object that knows it.
    if (m_ppi) {
      int pid = m_ppi->release();
      if (pid > 0) detached.push_back(pid);
      m_ppi.reset();
    }
    if (m_hSock >= 0) close(m_hSock);
    m_hSock = -1;
    w32_close_token(m_hUserToken);
    m_hUserToken = nullptr;
  }
};

namespace {

// Sends all four bytes or returns false. The answer 7, for example, goes out as 07 00 00 00.
bool send_answer(int sock, int32_t answer) {
  unsigned char b[4] = {uint8_t(answer), uint8_t(answer >> 8), uint8_t(answer >> 16),
                        uint8_t(answer >> 24)};  // little-endian on the wire
  size_t at = 0;
  while (at < sizeof b) {
    // MSG_NOSIGNAL makes a vanished peer an error return here; without it SIGPIPE would by default
    // end the whole service. A short send advances at and the loop sends the rest.
    ssize_t n = send(sock, b + at, sizeof b - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// How a command shows in the debug log: a secret's value as "***".
std::string shown_command(const std::string& text) {
  std::string_view arg;
  if (rexec_command(text, &arg) == RexecCmd::set_env)
    return "SetEnv:" + secret_shown_arg(nullptr, std::string(arg).c_str());
  return text;
}

// clear() alone would leave the characters in the string's memory, and a plain memset before it
// could be optimised away.
void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

// host_ is a reference, so a host passed in must outlive this object.
CRExecSock::CRExecSock(RexecHost* host) : host_(host ? *host : rexec_default_host()) {}

CRExecSock::~CRExecSock() {
  // The join comes before the members below are read or the pipe is closed, because the running
  // thread uses both without a lock. After a normal run fShutdown has released everything, and the
  // list of held items stays empty.
  if (thread_.joinable()) {
    vInitiateShutdown();
    thread_.join();
  }
  std::string held;
  if (m_hLstnSock >= 0) held += "\n    m_hLstnSock";
  if (m_hZEP_ROOT) held += "\n    m_hZEP_ROOT";
  if (!admin_password_.empty()) held += "\n    m_pszPassword";
  if (!held.empty())
    rexec_debugf(host_, "Failed to clean up CRExecSock before deleting it:%s", held.c_str());
  wipe(admin_password_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

int CRExecSock::fInit() {
  if (thread_.joinable()) {
    rexec_debugf(host_, "CRExecSock thread runs already");
    return 0;
  }
  const char* home = getenv("ZEP_HOME");
  if (!home || !*home) {
    rexec_debugf(host_, "GetEnvVar %s key failed", "ZEP_HOME");
    return 0;
  }
  home_ = home;
  // The pipe must exist before the thread starts polling it. It is non-blocking at both ends, so a
  // stop request can't hang on a full pipe and draining ends when it is empty. If the thread fails
  // to start, the pipe is kept and the next call reuses it.
  if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    rexec_debugf(host_, "cannot start a new CRExecSock thread");
    return 0;
  }
  try {
    thread_ = std::thread([this] { SockHandler(); });
  } catch (...) {
    rexec_debugf(host_, "cannot start a new CRExecSock thread");
    return 0;
  }
  return 1;
}

void CRExecSock::vInitiateShutdown() {
  // The flag is set before the byte is written, so a thread woken by the pipe already sees the
  // stop.
  shutdown_.store(1);
  if (wake_[1] >= 0) {
    char b = 1;
    ssize_t n = write(wake_[1], &b, 1);
    (void)n;  // a full pipe already wakes the thread
  }
}

int CRExecSock::fWaitThread(uint32_t ms) {
  // A thread never started, or already joined, counts as ended.
  if (!thread_.joinable()) return 1;
  std::unique_lock<std::mutex> lock(done_lock_);
  if (!done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) return 0;
  lock.unlock();
  thread_.join();
  return 1;
}

// Sleeps in slices of 100 ms because the pipe wakes only poll; a stop is therefore noticed within
// about one slice.
bool CRExecSock::wait_or_stop(uint32_t ms) {
  uint64_t start = GetTickCount64();
  while (!stopping() && GetTickCount64() - start < ms) Sleep(100);
  return !stopping();
}

// Retries every REXEC_WAIT_MS until it succeeds, so false means that a stop was asked. Account
// details are fetched anew on each try, which lets a corrected account take effect without a
// restart.
bool CRExecSock::logon_admin() {
  while (!stopping()) {
    wipe(admin_password_);
    if (!host_.admin_info(admin_domain_, admin_user_, admin_password_, user_domains_)) {
      host_.event(ESS_EV_NO_ADMIN, "");
    } else {
      W32Token* t = nullptr;
      bool ok = rexec_os_logon(host_, admin_domain_.c_str(), admin_user_.c_str(),
                               admin_password_.c_str(), &t) != 0;
      // The password is not needed once the token is there.
      wipe(admin_password_);
      if (ok) {
        // The previous token is closed only once its replacement exists, so failed tries during a
        // reset leave m_hZEP_ROOT usable.
        w32_close_token(m_hZEP_ROOT);
        m_hZEP_ROOT = t;
        return true;
      }
      // Access denied is retried without an event or a debug line; other errors are reported on
      // each try.
      if (GetLastError() != W32_ERROR_ACCESS_DENIED) {
        host_.event(ESS_EV_ADMIN_LOGON, admin_user_);
        rexec_debugf(host_, "LogonUser failed");
      }
    }
    wait_or_stop(REXEC_WAIT_MS);
  }
  return false;
}

// Publishes the current value of port_, so fListen must store it first. A failed registration is
// retried until a stop; false means that or no host name.
bool CRExecSock::fRegister() {
  char name[261];
  if (gethostname(name, sizeof name) != 0) {
    rexec_debugf(host_, "gethostname failed (%s)", strerror(errno));
    return false;
  }
  // gethostname need not end a truncated name with a NUL.
  name[sizeof name - 1] = 0;
  while (!stopping()) {
    if (host_.register_port(port_.load(), name)) return true;
    wait_or_stop(REXEC_WAIT_MS);
  }
  return false;
}

bool CRExecSock::fListen() {
  if (m_hLstnSock >= 0) close(m_hLstnSock);
  m_hLstnSock = -1;
  // Reads errno before anything else, then closes the half-made socket, so each failure leaves
  // m_hLstnSock at -1.
  auto failed = [this](const char* what) {
    rexec_debugf(host_, "%s (%s)", what, strerror(errno));
    host_.event(ESS_EV_LISTEN, "");
    if (m_hLstnSock >= 0) close(m_hLstnSock);
    m_hLstnSock = -1;
    return false;
  };
  m_hLstnSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_hLstnSock < 0) return failed("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host_.loopback_only() ? INADDR_LOOPBACK : INADDR_ANY);
  // sin_port is still 0, so the system picks a free port, which getsockname then reads back.
  if (bind(m_hLstnSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return failed("bind failed");
  socklen_t len = sizeof a;
  if (getsockname(m_hLstnSock, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return failed("getsockname failed");
  port_.store(ntohs(a.sin_port));
  if (listen(m_hLstnSock, 5) != 0) return failed("listen failed");
  if (!fRegister()) {
    close(m_hLstnSock);
    m_hLstnSock = -1;
    return false;
  }
  return true;
}

void CRExecSock::fShutdown() {
  // Leaves the administrator's identity before its token is closed below.
  RevertToSelf();
  rexec_debugf(host_, "start rexecsoc fshutdown");
  wipe(admin_password_);
  w32_close_token(m_hZEP_ROOT);
  m_hZEP_ROOT = nullptr;
  if (m_hLstnSock >= 0) close(m_hLstnSock);
  m_hLstnSock = -1;
  for (auto& c : m_ppscArray) c->close_conn(detached_);
  m_ppscArray.clear();
  count_.store(0);
  reap_detached();
}

// A finished pid is overwritten by the last one and i stays put, so the moved pid is checked too:
// with 11 finished, {11, 12, 13} becomes {13, 12} and 13 is looked at next.
void CRExecSock::reap_detached() {
  for (size_t i = 0; i < detached_.size();) {
    if (w32_wait_process(detached_[i], false, nullptr) != 0) {
      detached_[i] = detached_.back();
      detached_.pop_back();
    } else {
      i++;
    }
  }
}

void CRExecSock::fDelSCFromArray(size_t i) {
  if (m_ppscArray.empty()) {
    rexec_debugf(host_, "Called fDelSCFromArray when m_iCurNumSC is zero");
    return;
  }
  // The connection is closed first, then the last one takes its slot. Order is not kept, so
  // indexes held by a caller are stale afterwards.
  m_ppscArray[i]->close_conn(detached_);
  m_ppscArray[i] = std::move(m_ppscArray.back());
  m_ppscArray.pop_back();
  count_.store(int(m_ppscArray.size()));
}

void CRExecSock::accept_one() {
  auto c = std::make_unique<CSockConn>();
  socklen_t len = sizeof c->peer;
  c->m_hSock = accept4(m_hLstnSock, reinterpret_cast<sockaddr*>(&c->peer), &len, SOCK_CLOEXEC);
  if (c->m_hSock < 0) {
    rexec_debugf(host_, "accept failed");
    return;
  }
  // With linger on, close() waits up to REXEC_LINGER_S seconds for unsent data, such as the last
  // answer, to go out.
  linger l = {1, REXEC_LINGER_S};
  if (setsockopt(c->m_hSock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    rexec_debugf(host_, "setsockopt failed");
    c->close_conn(detached_);
    return;
  }
  c->accepted_ms = GetTickCount64();
  c->m_pszDomain = admin_domain_;
  c->m_pszUserDomains = user_domains_;
  rexec_debugf(host_, "%x:%d, new socket", ntohl(c->peer.sin_addr.s_addr), ntohs(c->peer.sin_port));
  if (m_ppscArray.size() == m_iMaxNumSC) {
    m_iMaxNumSC += REXEC_ARRAY_STEP;
    m_ppscArray.reserve(m_iMaxNumSC);
  }
  m_ppscArray.push_back(std::move(c));
  count_.store(int(m_ppscArray.size()));
}

// Does one recv per call, so a busy client can't hold up the others; what remains makes the next
// poll return at once. Returns 0 when the connection is to be closed, which is left to the caller
// because c is still in use here.
int CRExecSock::fSelectRead(CSockConn& c) {
  char bytes[4096];
  ssize_t n;
  do n = recv(c.m_hSock, bytes, sizeof bytes, 0);
  while (n < 0 && errno == EINTR);
  if (n == 0) {
    rexec_debugf(host_, "close connection");
    return 0;
  }
  if (n < 0) {
    rexec_debugf(host_, "recv failed. close connection");
    host_.event(ESS_EV_RECV, "");
    return 0;
  }
  RexecFeed f = rexec_feed(c.in, bytes, size_t(n));
  // The bytes may contain the password.
  explicit_bzero(bytes, size_t(n));
  switch (f) {
    case RexecFeed::bad_header:
      return 0;
    case RexecFeed::bad_version:
      host_.event(ESS_EV_PROTOCOL, "");
      return 0;
    case RexecFeed::too_long:
      rexec_debugf(host_, "%x:%d, input over its limit. close connection",
                   ntohl(c.peer.sin_addr.s_addr), ntohs(c.peer.sin_port));
      return 0;
    case RexecFeed::logon: {
      rexec_debugf(host_, "%x:%d, UserName:%s", ntohl(c.peer.sin_addr.s_addr),
                   ntohs(c.peer.sin_port), c.in.user.c_str());
      // Logons run as the service itself: the account database and the
      // installation's token secret belong to it, not to the administrator.
      RevertToSelf();
      c.form = rexec_logon(host_, home_, c.m_pszDomain, c.m_pszUserDomains, c.in.user,
                           c.in.password, &c.m_hUserToken);
      // Takes the administrator's identity back whether or not the logon succeeded, before any
      // return.
      if (!ImpersonateLoggedOnUser(m_hZEP_ROOT)) rexec_debugf(host_, "ImpersonateLoggedOnUser failed");
      bool ok = c.form != RexecLogonForm::none;
      if (!ok) host_.event(ESS_EV_USER_LOGON, c.in.user);
      if (!send_answer(c.m_hSock, ok ? 0 : 7)) {
        rexec_debugf(host_, "send failed");
        return 0;
      }
      rexec_logon_done(c.in, ok);
      if (!ok) return 0;
      break;
    }
    case RexecFeed::more:
      break;
  }
  std::vector<std::string> batch;
  // Commands that arrived in the same read as the logon are run here at once, without waiting for
  // more input.
  while (rexec_take_batch(c.in, batch))
    if (!run_batch(c, batch)) return 0;
  return 1;
}

// Runs the texts in order, up to the first empty one. A reset or start command marks the
// connection for closing, even when refused, but the rest of the batch is still run and answered
// first.
int CRExecSock::run_batch(CSockConn& c, const std::vector<std::string>& batch) {
  bool close_after = false;
  for (const std::string& text : batch) {
    if (text.empty()) break;
    rexec_debugf(host_, "Command:%s", shown_command(text).c_str());
    std::string_view arg;
    RexecCmd cmd = rexec_command(text, &arg);
    RexecCmdCtx ctx{host_, home_, m_hZEP_ROOT, c.m_hSock, c.in.user, &c.in.password,
                    c.m_hUserToken, &c.m_ppi};
    int answer = 0;
    bool start = false;
    switch (cmd) {
      case RexecCmd::unknown:
        rexec_debugf(host_, "Invalid Command:%s", text.c_str());
        host_.event(ESS_EV_ASSERT, "Invalid Command");
        // An unknown command gets no answer, and the batch goes on with the next text.
        continue;
      case RexecCmd::validate_db_dir:
        answer = rexec_validate_db_dir(host_, std::string(arg));
        break;
      case RexecCmd::set_env:
        answer = rexec_set_env(ctx, arg);
        break;
      case RexecCmd::reset:
        close_after = true;
        // Only the administrator's own logon may stall the service.
        if (c.form != RexecLogonForm::os_logon || strcasecmp(c.in.user.c_str(), admin_user_.c_str()))
          answer = 1;
        break;
      case RexecCmd::start_engine:
        answer = rexec_start_engine(ctx, arg);
        start = true;
        break;
      case RexecCmd::start_cmd:
        answer = rexec_start_cmd(ctx, arg);
        start = true;
        break;
      case RexecCmd::start_web_client:
        answer = rexec_start_web_client(ctx, arg);
        start = true;
        break;
    }
    if (start) {
      close_after = true;
      // Blocking mode for the child's use of the socket.
      int fl = fcntl(c.m_hSock, F_GETFL);
      if (fl < 0 || fcntl(c.m_hSock, F_SETFL, fl & ~O_NONBLOCK) != 0)
        rexec_debugf(host_, "ioctlsocket failed");
    }
    bool sent = send_answer(c.m_hSock, answer);
    if (start && c.m_ppi) {
      // The child runs only once its answer has reached the client.
      if (sent && answer == 0)
        c.m_ppi->resume();
      else
        c.m_ppi.reset();  // a child that never ran is ended
    }
    if (!sent) {
      rexec_debugf(host_, "send failed");
      host_.event(ESS_EV_SEND, "");
      return 0;
    }
    // The reset follows its answer, since the new logon may retry for a long time while the client
    // waits.
    if (cmd == RexecCmd::reset && answer == 0) do_reset();
  }
  return close_after ? 0 : 1;
}

// Logs the administrator on again and registers the same port; the listening socket and open
// connections are kept. If a stop interrupts the logon, it returns without impersonating.
void CRExecSock::do_reset() {
  host_.event(ESS_EV_RESET, "Resetting ESS.");
  RevertToSelf();
  if (!logon_admin()) return;
  if (!ImpersonateLoggedOnUser(m_hZEP_ROOT)) rexec_debugf(host_, "ImpersonateLoggedOnUser failed");
  host_.debug("About to register with router");
  host_.admin_info_free();
  if (fRegister()) host_.debug("Registered with router");
}

void CRExecSock::SockHandler() {
  if (logon_admin()) {
    if (!ImpersonateLoggedOnUser(m_hZEP_ROOT)) {
      rexec_debugf(host_, "ImpersonateLoggedOnUser failed");
    } else if (fListen()) {
      std::vector<pollfd> fds;
      while (!stopping()) {
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        // At 63 connections the listener is left out, so the set never exceeds REXEC_MAX_POLL:
        // pipe + listener + 62, or pipe + 63, are both 64.
        bool listening = m_ppscArray.size() < size_t(REXEC_MAX_CONNS) && m_hLstnSock >= 0;
        if (listening) fds.push_back({m_hLstnSock, POLLIN, 0});
        size_t first_conn = fds.size();
        for (size_t i = 0; i < m_ppscArray.size() && fds.size() < size_t(REXEC_MAX_POLL); i++)
          fds.push_back({m_ppscArray[i]->m_hSock, POLLIN, 0});
        int rc = poll(fds.data(), fds.size(), int(REXEC_WAIT_MS));
        // Saved because the calls that follow may change errno before it is tested.
        int poll_errno = errno;
        reap_detached();
        if (stopping()) break;
        if (!host_.router_alive()) {
          // A new listening socket and a new registration; open
          // connections stay as they are.
          while (!stopping() && !fListen()) wait_or_stop(REXEC_WAIT_MS);
          // The poll results refer to the listening socket that fListen has closed, so a new set
          // is built.
          continue;
        }
        // Connections that have not logged on in time are closed.
        uint64_t now = GetTickCount64();
        for (size_t i = 0; i < m_ppscArray.size();) {
          CSockConn& c = *m_ppscArray[i];
          // Since poll returns after 10 s at the latest, an idle client is normally dropped 30 to
          // 40 s after connecting. One accepted at 5000 stays at 34999 and goes at 35000.
          if (c.in.state != REXEC_LOGGED_ON && now - c.accepted_ms >= REXEC_LOGON_LIMIT_MS) {
            rexec_debugf(host_, "%x:%d, not logged on in time. close connection",
                         ntohl(c.peer.sin_addr.s_addr), ntohs(c.peer.sin_port));
            fDelSCFromArray(i);
            rc = 0;  // the poll results no longer match the array
          } else {
            i++;
          }
        }
        // Skipping a pass loses nothing: poll reports sockets that are still readable again.
        if (rc == 0) continue;
        if (rc < 0) {
          if (poll_errno != EINTR) rexec_debugf(host_, "select failed");
          continue;
        }
        if (fds[0].revents) {
          char drain[64];
          while (read(wake_[0], drain, sizeof drain) > 0) {
          }
        }
        // Connections first (their slots match the poll set), then accept.
        std::vector<CSockConn*> ready;
        // Pointers are collected before anything is read, because a removal moves the last
        // connection into another slot, while the objects themselves stay where they are. With the
        // listener in the set first_conn is 2, so fds[5] belongs to connection 3.
        for (size_t k = first_conn; k < fds.size(); k++)
          if (fds[k].revents) ready.push_back(m_ppscArray[k - first_conn].get());
        for (CSockConn* c : ready) {
          if (stopping()) break;
          if (fSelectRead(*c) == 0) {
            for (size_t i = 0; i < m_ppscArray.size(); i++)
              if (m_ppscArray[i].get() == c) {
                fDelSCFromArray(i);
                break;
              }
          }
        }
        // Slot 1 is the listener only if it was added to this set; otherwise it may be a
        // connection.
        if (listening && fds[1].revents && !stopping()) accept_one();
      }
    }
  }
  // Reached on every path, including a failed logon or listen. done_ is set last, so a waiter that
  // sees it knows the cleanup is finished.
  fShutdown();
  std::lock_guard<std::mutex> lock(done_lock_);
  done_ = true;
  done_cv_.notify_all();
}
