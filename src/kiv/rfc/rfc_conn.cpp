// The transport: the endpoint, the connection table with its indexes, the
// greeting, and sending frames over TCP or as datagrams (reading them is
// rfc_read.cpp's).
//
// Every connection socket is non-blocking; a connection that the layer
// treats as blocking (outgoing ones, and accepted ones without the
// non-blocking flag) waits for the rest of a frame in bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emi/emi.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/rfc_int.h"
#include "platform/dbutils.h"

namespace {

// One wait lasts a second, so the retry loops below, which count waits against RFC_BLOCKED_WAITS,
// give up after about that many seconds.
constexpr int WAIT_MS = 1000;
constexpr int GREETING_WAIT_MS = 10000;
// Both ends are allowed: a frame of 16 bytes or of 100000014 bytes still goes out over TCP, while
// one byte less or more makes rfc_send_msg refuse it.
constexpr int64_t TCP_MIN = 16, TCP_MAX = 100000014;
constexpr int LISTEN_BACKLOG = 5;

rfc_state g_state;

// ENOBUFS counts as a passing shortage here, so a send that meets it is retried like one on a full
// socket.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS; }
// With these errors tcp_write takes the peer as gone and closes without first reporting the error
// number as a write failure.
bool lost(int e) { return e == EPIPE || e == ECONNRESET || e == ECONNABORTED || e == EINVAL; }

void set_nonblocking(int s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }

void set_nodelay(int s) {
  int one = 1;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    EMI_PUSH(2, RFC_MSG_SOCKOPT, "TCP_NODELAY", s);
}

}  // namespace

// Returns what the poll gave: above 0 when ready, 0 on timeout, below 0 on error. A signal
// restarts the wait with the full ms, so interrupted waits can last longer than asked.
int rfc_wait_for(int s, short events, int ms) {
  pollfd p{s, events, 0};
  int r;
  do r = rfc_poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r;
}

namespace {

// The address stays in network byte order, as ip_text expects it; 0 stands for a peer that could
// not be determined.
uint32_t peer_ip_of(int s) {
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return 0;
  return sa.sin_addr.s_addr;
}

std::string ip_text(uint32_t ip) {
  char t[INET_ADDRSTRLEN];
  in_addr a{ip};
  inet_ntop(AF_INET, &a, t, sizeof t);
  return t;
}

}  // namespace

bool rfc_address_has_ip(const std::string& address, uint32_t ip) {
  rfc_split sp;
  if (!rfc_split_addr(address.c_str(), &sp)) return false;
  // The host name is resolved only when the address lists no IPs of its own; otherwise the listed
  // IPs alone decide.
  if (!sp.host.empty() && sp.ips.empty()) {
    std::string resolved = rfc_hostname_to_ip(sp.host.c_str());
    if (!resolved.empty()) sp.ips.push_back(resolved);
  }
  std::string text = ip_text(ip);
  // When the peer counts as local, any listed IP that also counts as local matches, even if the
  // two texts differ.
  bool peer_local = rfc_is_local_silent(text.c_str());
  for (const std::string& i : sp.ips) {
    if (i == text) return true;
    if (peer_local && rfc_is_local_silent(i.c_str())) return true;
  }
  return false;
}

namespace {

}  // namespace

// Appends up to count bytes to buf. Returns count when complete, a smaller number (possibly 0)
// when not waiting and the socket runs dry, -2 when the peer is gone, and -1 on another error or
// after too many waits. Bytes that arrived before a failure stay in buf.
int64_t rfc_recv_bytes(int s, std::string& buf, int64_t count, bool waiting, const char* who) {
  int64_t got = 0;
  int waits = 0;
  char chunk[RFC_CHUNK];
  while (got < count) {
    // Never asks for more than is still missing, so bytes of whatever follows stay in the socket
    // for the next read.
    size_t want = size_t(std::min<int64_t>(count - got, RFC_CHUNK));
    ssize_t n = recv(s, chunk, want, 0);
    if (n > 0) {
      buf.append(chunk, size_t(n));
      got += n;
      // The count is raised before each wait, and data cuts the last one short: after five waits
      // in a row, four full seconds have passed and 4 is printed.
      if (waits > 3)
        fprintf(stderr, "[%s]: partial information received ... resumed after %d seconds!!\n",
                who ? who : "Unknown", waits - 1);
      // Progress resets the budget, so the limit applies to silence from the peer and not to the
      // length of the whole transfer.
      waits = 0;
      continue;
    }
    if (n == 0) return -2;
    int e = errno;
    if (e == EINTR) continue;
    if (e == ECONNRESET || e == ETIMEDOUT || e == ECONNABORTED) return -2;
    if (e == EAGAIN || e == EWOULDBLOCK) {
      if (!waiting) return got;
      if (++waits > RFC_BLOCKED_WAITS) {
        fprintf(stderr, "read would block on socket %d\n", s);
        return -1;
      }
      // The result can be ignored, since the next recv finds out whether data, a close or another
      // empty read follows.
      rfc_wait_for(s, POLLIN, WAIT_MS);
      continue;
    }
    EMI_PUSH(2, RFC_MSG_RECV, rfc_errtext(e));
    return -1;
  }
  return got;
}

namespace {

// Unlike tcp_write, this does not reset the wait count on progress, so the budget covers the whole
// text. MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of a SIGPIPE that could end
// the process.
bool send_all_now(int s, const std::string& bytes) {
  size_t off = 0;
  int waits = 0;
  while (off < bytes.size()) {
    ssize_t n = send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno) && ++waits <= RFC_BLOCKED_WAITS) {
      rfc_wait_for(s, POLLOUT, WAIT_MS);
      continue;
    }
    EMI_PUSH(2, RFC_MSG_WRITE, rfc_errtext(errno));
    return false;
  }
  return true;
}

// Takes the listening socket out of the select set; left in, a pending connection that cannot be
// accepted would make every poll return at once. The paused flag is set only when the socket
// really was in the set, and resume_accepting undoes it when a slot is freed.
void stop_accepting() {
  rfc_state& st = g_state;
  if (st.list_sock < 0 || !st.select.contains(st.list_sock)) return;
  st.select.remove(st.list_sock);
  st.accepting_paused = true;
  EMI_PUSH(4, RFC_MSG_OUT_OF_SOCKETS, int(st.table.size()));
  rfc_flush();
}

void resume_accepting() {
  rfc_state& st = g_state;
  if (!st.listening || !st.accepting_paused) return;
  st.accepting_paused = false;
  st.select.add(st.list_sock);
  EMI_PUSH(4, RFC_MSG_ACCEPTING);
  rfc_flush();
}

std::string port_field(const std::string& address) {
  size_t colon = address.find(':');
  if (colon == std::string::npos) return "";
  size_t end = address.find(':', colon + 1);
  return address.substr(colon + 1, std::min<size_t>(end == std::string::npos ? std::string::npos
                                                                              : end - colon - 1,
                                                     7));
}

// Expects the exact text under which add_conn entered the address, as both indexes are searched by
// that spelling. A port whose last address goes is dropped from porttbl too.
void unregister(const std::string& address) {
  rfc_state& st = g_state;
  st.conntbl.erase(address);
  auto it = st.porttbl.find(port_field(address));
  if (it != st.porttbl.end()) {
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), address), v.end());
    if (v.empty()) st.porttbl.erase(it);
  }
  rfc_dump("[%s] delete_connection completed.\n", rfc_dump_tag());
}

int alloc_conn() {
  rfc_state& st = g_state;
  int old = int(st.table.size());
  if (old >= RFC_CONN_LIMIT) {
    EMI_PUSH(2, RFC_MSG_REALLOC, std::to_string(RFC_CONN_LIMIT));
    return 0;
  }
  // Grows by half, by one at least (a table of one would not grow).
  int grown = std::min(old + std::max(1, old / 2), RFC_CONN_LIMIT);
  // Growing may move the slots in memory, so a reference into the table must not be kept across
  // this call; slot numbers stay valid. A table of 10 grows to 15, then 22, until the limit caps
  // it.
  st.table.resize(size_t(grown));
  rfc_dump("[%s] rfc_alloc_conn: old %d %x, new %d %x\n", rfc_dump_tag(), old, 0, grown, 0);
  return 1;
}

// Returns 1 when the callback agrees or there is none, and 0 after a message when it refuses.
int run_cb(rfc_conn_cb cb, void* data, const std::string& address, const char* event) {
  if (!cb) return 1;
  // The callback gets its own copy, because the address may live in a table slot that the callback
  // itself causes to be freed.
  std::string copy = address;
  if (cb(data, copy.c_str(), event)) return 1;
  EMI_PUSH(2, RFC_MSG_CALLBACK);
  return 0;
}

// Enters a connection; the slot, or -1.
int add_conn(const std::string& address, int s, rfc_conn_cb cb, void* data, bool nonblocking) {
  // On -1 the socket is still open and belongs to the caller, who must close it. On success the
  // table owns it, and rfc_free_slot closes it.
  rfc_state& st = g_state;
  uint32_t ip = peer_ip_of(s);
  // The lookup also matches other spellings of the same address, so the entry replaced here need
  // not have the identical text.
  int old = rfc_find_conn(address.c_str());
  if (old >= 0) {
    // Only the same peer may take an entry over.
    if (st.peer_check && st.table[size_t(old)].peer_ip != ip) {
      EMI_PUSH(2, RFC_MSG_ALREADY, address);
      return -1;
    }
    rfc_conn& o = st.table[size_t(old)];
    // The old owner hears "dropped" first and can refuse, which keeps the old entry. If it agrees,
    // rfc_close_connection then reports "lost" to it as well.
    if (!run_cb(o.cb, o.data, o.addr, "dropped")) return -1;
    if (!rfc_close_connection(old)) {
      EMI_PUSH(2, RFC_MSG_CLOSE_CONN);
      return -1;
    }
  }
  if (st.count >= int(st.table.size()) && !alloc_conn()) return -1;
  int slot = -1;
  // An empty address marks a free slot, and the first one found is taken, so slot numbers are
  // reused.
  for (size_t i = 0; i < st.table.size(); i++)
    if (st.table[i].addr.empty()) {
      slot = int(i);
      break;
    }
  if (slot < 0) return -1;
  // Both indexes and the slot must hold the same text, since rfc_free_slot uses the slot's address
  // to clean up the indexes.
  st.conntbl[address] = slot;
  st.porttbl[port_field(address)].push_back(address);
  rfc_conn& c = st.table[size_t(slot)];
  c = rfc_conn{};
  c.addr = address;
  c.sock = s;
  c.cb = cb;
  c.data = data;
  c.last_ping = rfc_now();
  c.peer_ip = ip;
  c.waiting = !nonblocking;
  st.count++;
  rfc_dump("[%s] new connection (#%d) on %d: %s\n", rfc_dump_tag(), slot, s, address.c_str());
  st.select.add(s, true);
  return slot;
}

// Reads a peer's greeting; the address, or "" after its message.
std::string read_addr(int s) {
  // The ten seconds cover only the arrival of the first bytes; the reads after that have their own
  // limit in rfc_recv_bytes.
  int r = rfc_wait_for(s, POLLIN, GREETING_WAIT_MS);
  if (r < 0) {
    EMI_PUSH(2, RFC_MSG_POLL);
    return "";
  }
  if (r == 0) {
    EMI_PUSH(2, RFC_MSG_PEER_ADDR);
    return "";
  }
  std::string head;
  int64_t n = rfc_recv_bytes(s, head, RFC_GREETING_HEAD, true, nullptr);
  // A peer that closes before its header is complete is turned away without a message.
  if (n == -2) return "";
  if (n != RFC_GREETING_HEAD) {
    EMI_PUSH(2, RFC_MSG_RECV_WHILE, "reading rfc_address header");
    return "";
  }
  int len = rfc_greeting_length(head.c_str());
  // An address longer than any address buffer holds is refused too.
  if (len < 0 || len > RFC_ADDR_MAX) {
    EMI_PUSH(2, RFC_MSG_READ_ADDR, head);
    rfc_flush();
    return "";
  }
  std::string address;
  // A length of 0 passes as well and yields an empty address, which the accepting code treats like
  // a refused greeting.
  if (rfc_recv_bytes(s, address, len, true, nullptr) != len) {
    EMI_PUSH(2, RFC_MSG_RECV_WHILE, "reading rfc_address");
    return "";
  }
  // A NUL would cut the address short wherever it is handed on as a C string, so such an address
  // is refused along with those containing the listed separators.
  if (address.find('\0') != std::string::npos || address.find(',') != std::string::npos ||
      address.find(';') != std::string::npos || address.find('\t') != std::string::npos) {
    EMI_PUSH(2, RFC_MSG_READ_ADDR, head + address.substr(0, 64));
    rfc_flush();
    return "";
  }
  return address;
}

// The greeting's peer check: 1 when it passes (or is off).
int check_peer(int s, const std::string& address) {
  if (!g_state.peer_check || rfc_address_has_ip(address, peer_ip_of(s))) return 1;
  EMI_PUSH(2, RFC_MSG_READ_ADDR, address);
  rfc_flush();
  return 0;
}

int rfc_send_address(int s) {
  return send_all_now(s, rfc_make_greeting(g_state.own_addr)) ? 1 : 0;
}

// Setting the caller's variable to -1 makes a second call do nothing. The shutdown ends the
// connection for the peer even if another descriptor still refers to the same socket.
void close_socket(int& s) {
  if (s < 0) return;
  shutdown(s, SHUT_RDWR);
  close(s);
  s = -1;
}

// Opens a connected socket to the address, or -1.
int open_connection(const char* address) {
  rfc_state& st = g_state;
  // Room in the table is secured before any connecting, so a full table costs no network traffic.
  if (st.count >= int(st.table.size()) && !alloc_conn()) {
    EMI_PUSH(2, RFC_MSG_LIMIT, int(st.table.size()));
    return -1;
  }
  if (!address || !*address || Rfc_addrs_equal(address, st.own_addr.c_str())) return -1;
  if (rfc_find_conn(address) >= 0) {
    EMI_PUSH(2, RFC_MSG_ALREADY, address);
    return -1;
  }
  rfc_split sp;
  if (!rfc_split_addr(address, &sp)) return -1;
  // The resolved host name is tried first, then the listed IPs in their order; the first that
  // connects wins.
  std::vector<std::string> targets;
  if (!sp.host.empty()) {
    std::string ip = rfc_hostname_to_ip(sp.host.c_str());
    if (!ip.empty()) targets.push_back(ip);
  }
  targets.insert(targets.end(), sp.ips.begin(), sp.ips.end());
  if (targets.empty()) return -1;
  int err = 0;
  for (const std::string& ip : targets) {
    // Each target gets a fresh socket, because a socket is in no dependable state after a failed
    // connect.
    int s = rfc_make_socket(1, 0);
    if (s < 0) return -1;
    if (do_connect(s, ip.c_str(), sp.port)) {
      set_nodelay(s);
      set_nonblocking(s);
      return s;
    }
    // Saved before close, which may overwrite errno; the message after the loop reports the last
    // target's error.
    err = errno;
    close(s);
  }
  EMI_PUSH(4, RFC_MSG_CONNECT, rfc_errtext(err));
  return -1;
}

}  // namespace

// For the engine start through a daemon, which makes its own connections
// and hands one of them to the table.
int rfc_open_connection(const char* address) { return open_connection(address); }
std::string rfc_read_addr(int s) { return read_addr(s); }
// Uses the layer's own non-blocking setting, whereas Rfc_connect always enters its connections as
// waiting ones.
int rfc_add_conn(const std::string& address, int s, rfc_conn_cb cb, void* data) {
  return add_conn(address, s, cb, data, g_state.nonblocking);
}
int rfc_send_own_address(int s) { return rfc_send_address(s); }

rfc_state& rfc_st() { return g_state; }

// --- The select set -----------------------------------------------------------------------

void RfcSelectSet::add(int fd, bool connection) {
  // Negative descriptors, repeats and anything beyond the limit are ignored without notice. A
  // repeated add also leaves the first connection mark in place.
  if (fd < 0 || member_.count(fd) || int(fds_.size()) >= RFC_SELECT_MAX) return;
  fds_.push_back(fd);
  member_[fd] = connection;
}

// The list and the map hold the same descriptors, so a successful erase from the map guarantees
// that the find succeeds. Remove a descriptor before closing it, as the system may soon give its
// number to another socket.
void RfcSelectSet::remove(int fd) {
  if (!member_.erase(fd)) return;
  fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
}

bool RfcSelectSet::contains(int fd) const { return member_.count(fd) != 0; }

bool RfcSelectSet::is_connection(int fd) const {
  auto it = member_.find(fd);
  return it != member_.end() && it->second;
}

int RfcSelectSet::poll(int timeout_ms, std::vector<int>* ready) const {
  std::vector<pollfd> p(fds_.size());
  for (size_t i = 0; i < fds_.size(); i++) p[i] = pollfd{fds_[i], POLLIN, 0};
  ready->clear();
  int r = rfc_poll(p.data(), nfds_t(p.size()), timeout_ms);
  // An interrupted poll looks like a timeout with nothing ready, so the caller simply comes round
  // again.
  if (r < 0) return errno == EINTR ? 0 : -1;
  // Hang-ups and errors count as ready, so that the reader discovers them through its next read.
  // The result is a separate list, which lets the caller change the set while walking through it.
  for (const pollfd& x : p)
    if (x.revents & (POLLIN | POLLHUP | POLLERR)) ready->push_back(x.fd);
  return int(ready->size());
}

// --- The dump and messages ----------------------------------------------------------------

const char* rfc_dump_tag() {
  // All calls share this buffer; the process id is fetched each time, so the tag is also right in
  // a forked child.
  static char tag[32];
  snprintf(tag, sizeof tag, "rfc %d", int(getpid()));
  return tag;
}

void rfc_dump(const char* fmt, ...) {
  if (!g_state.dump) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  if (g_state.force_dump) fflush(stderr);
}

std::string rfc_errtext(int err) { return std::to_string(err); }
void rfc_flush() { emi_flush(0); }

int Rfc_get_dump() { return g_state.dump; }
void Rfc_set_dump(int flag) { g_state.dump = flag != 0; }
void Rfc_set_peer_check(int on) { g_state.peer_check = on != 0; }
int Rfc_connection_count() { return g_state.count; }
int Rfc_table_size() { return int(g_state.table.size()); }
// The pointer is valid only until own_addr changes, as it does during initialisation and in
// rfc_conn_reset.
const char* Rfc_self_addr() { return g_state.own_addr.c_str(); }

// --- Initialisation ----------------------------------------------------------------------

namespace {
// Returns 1 on success, 0 on failure, and -1 when the given address names no IP of this machine.
// Once initialised, further calls return 1 and ignore their arguments.
int init_common(int port, int nonblocking, int table_size, const char* address) {
  rfc_state& st = g_state;
  if (st.initialised) return 1;
  st.debug = getenv("ZEP_DEBUG") != nullptr;
  if (getenv("RFC_DUMP")) {
    st.dump = true;
    st.force_dump = getenv("FORCE_RFC_DUMP") != nullptr;
  }
  crypt_set_verbose(getenv("ESD_DUMP") != nullptr);
  // RFC_MAX_CONNS switches RFC_MULTI_RECV_THR on unless RFC_NO_MULTI_RECV_THR is set. This changes
  // the process environment, so child processes started later inherit it.
  if (getenv("RFC_MAX_CONNS")) {
    if (getenv("RFC_NO_MULTI_RECV_THR"))
      unsetenv("RFC_MULTI_RECV_THR");
    else
      setenv("RFC_MULTI_RECV_THR", "1", 1);
    printf("RFC is set to handle large number of connections.\n");
  }
  if (getenv("RFC_MULTI_RECV_THR")) {
    fprintf(stderr, "Windows does not support multiple receiving threads.\n");
    fprintf(stderr, "The setting of RFC_MULTI_RECV_THR is ignored.\n");
  }
  st.own_addr.clear();
  st.master.clear();
  st.caller.clear();
  st.user.clear();
  st.role.clear();
  st.shared.reserve(RFC_SHARED_BUF);
  if (!rfc_get_host_info()) return 0;
  rfc_init_firewall();
  if (table_size <= 0) {
    EMI_PUSH(2, RFC_MSG_LIMIT, table_size);
    return 0;
  }
  st.table.assign(size_t(std::min(table_size, RFC_CONN_LIMIT)), rfc_conn{});
  st.count = 0;
  st.ts_limit = 0;
  rfc_dump("[%s] Initializing RFC with port %i and max connections %i\n", rfc_dump_tag(), port,
           table_size);
  st.nonblocking = nonblocking != 0;
  if (address) {
    rfc_split sp;
    if (!rfc_split_addr(address, &sp)) return 0;
    // One local IP is enough; those that are not local are skipped and not recorded as own
    // addresses.
    bool any = false;
    for (const std::string& ip : sp.ips)
      if (rfc_is_local_ipaddr(ip.c_str())) {
        any = true;
        rfc_add_own_ipaddr(ip.c_str());
      }
    if (!any) {
      EMI_PUSH(2, RFC_MSG_ADDR_NOT_LOCAL, address);
      return -1;
    }
    port = sp.port;
  }
  if (!rfc_bind_endpoint(port, &st.list_sock, &st.msg_sock)) return 0;
  // The port is read back from the socket, because binding to port 0 lets the system choose one,
  // and own_addr must carry the real number.
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  getsockname(st.list_sock, reinterpret_cast<sockaddr*>(&sa), &n);
  st.port = ntohs(sa.sin_port);
  st.own_addr = rfc_join_addr(Rfc_host_name(), st.port, rfc_own_ips());
  if (st.own_addr.size() >= 512) {
    EMI_PUSH(2, RFC_MSG_ADDR_SIZE, "512", st.own_addr);
    close_socket(st.list_sock);
    close_socket(st.msg_sock);
    st.own_addr.clear();
    return 0;
  }
  // Datagrams can be polled for from here on, while the listening socket joins the set only in
  // Rfc_listen.
  set_nonblocking(st.msg_sock);
  st.select.add(st.msg_sock);
  // Set only after every step that can fail, so a failed attempt can be repeated instead of
  // meeting the early return above.
  st.initialised = true;
  st.last_sweep = rfc_now();
  // Server URLs name this host as the layer knows it.
  dbutils_SetHostName(Rfc_host_name);
  rfc_install_ports();
  return 1;
}
}  // namespace

int Rfc_init(int port, int nonblocking, int table_size) {
  return init_common(port, nonblocking, table_size, nullptr);
}

int Rfc_init_addr(const char* address, int nonblocking, int table_size) {
  // init_common tells its two entry points apart by whether the pointer is null, so a null address
  // must not be passed on from here.
  return init_common(0, nonblocking, table_size, address ? address : "");
}

void Rfc_set_daemon_sock(int sock) {
  g_state.daemon_sock = sock;
  g_state.by_daemon = true;
  rfc_dump("started by ESD, Rfc_daemon_sock = %d\n", sock);
}

// Returns 0 when listening fails or nothing can be sent on the daemon's socket. If only the
// daemon's peer fails to greet or cannot be entered, that socket is closed and the result is still
// 1, as the endpoint is listening.
int Rfc_listen(int, rfc_conn_cb accept_cb, void* data) {
  rfc_state& st = g_state;
  if (st.list_sock < 0) return 0;
  if (listen(st.list_sock, LISTEN_BACKLOG) != 0) {
    EMI_PUSH(2, RFC_MSG_LISTEN, rfc_errtext(errno));
    close_socket(st.list_sock);
    return 0;
  }
  set_nonblocking(st.list_sock);
  st.listening = true;
  st.accept_cb = accept_cb;
  st.accept_data = data;
  st.select.add(st.list_sock);
  if (st.by_daemon && st.daemon_sock >= 0) {
    int s = st.daemon_sock;
    // Taken out of the state first, so that neither a second Rfc_listen nor rfc_conn_reset touches
    // a descriptor that is now handled here.
    st.daemon_sock = -1;
    rfc_dump("[%s] adding connection to socket (%d) passed by daemon\n", rfc_dump_tag(), s);
    set_nonblocking(s);
    if (!send_all_now(s, "!WEBUIE!00000008!FINISH!") || !rfc_send_address(s)) {
      close(s);
      return 0;
    }
    std::string peer = read_addr(s);
    if (peer.empty()) {
      close(s);
      return 1;
    }
    int slot = add_conn(peer, s, accept_cb, data, st.nonblocking);
    if (slot < 0) {
      close(s);
      return 1;
    }
    rfc_dump("[%s] accepted connection on %d from %s\n", rfc_dump_tag(), s, peer.c_str());
    if (!run_cb(accept_cb, data, peer, "connected")) Rfc_free_conn(peer.c_str());
  }
  return 1;
}

int Rfc_connect(const char* address, rfc_conn_cb cb, void* data) {
  rfc_dump("[%s] Rfc_connect received maddr %s\n", rfc_dump_tag(), address ? address : "");
  int s = open_connection(address);
  if (s < 0) return 0;
  int slot = add_conn(address, s, cb, data, false);
  if (slot < 0) {
    close(s);
    return 0;
  }
  // From add_conn on the table owns the socket, so a failure is undone through Rfc_free_conn and
  // not by a plain close. That path runs no callback; the return value alone tells the caller.
  if (!rfc_send_address(s)) {
    Rfc_free_conn(address);
    return 0;
  }
  return 1;
}

// Returns 1 whenever accepting may go on, including when a peer was turned away or accepting was
// paused. 0 means an unexpected accept error or an accept callback that refused the connection.
int rfc_accept() {
  rfc_state& st = g_state;
  if (st.count >= int(st.table.size()) && !alloc_conn()) {
    EMI_PUSH(2, RFC_MSG_LIMIT, int(st.table.size()));
    rfc_flush();
    stop_accepting();
    return 1;
  }
  // A zero timeout only checks whether a connection is still waiting, as one may have vanished
  // since the select set reported it.
  if (rfc_wait_for(st.list_sock, POLLIN, 0) <= 0) return 1;
  int s = accept4(st.list_sock, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) {
    int e = errno;
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) return 1;
    EMI_PUSH(2, RFC_MSG_ACCEPT, rfc_errtext(e));
    // With no descriptors left, the pending connection would be reported again and again, so
    // accepting pauses until a connection is freed.
    if (e == EMFILE || e == ENFILE) {
      rfc_flush();
      stop_accepting();
      return 1;
    }
    return 0;
  }
  // On Linux an accepted socket does not inherit the non-blocking flag from the listening one, so
  // it is set here.
  set_nonblocking(s);
  set_nodelay(s);
  // The greeting is read on the spot, so a peer that connects and stays silent holds up the caller
  // for as long as read_addr waits.
  std::string peer = read_addr(s);
  if (peer.empty() || !check_peer(s, peer)) {
    rfc_flush();
    close(s);
    return 1;
  }
  int slot = add_conn(peer, s, st.accept_cb, st.accept_data, st.nonblocking);
  if (slot < 0) {
    rfc_flush();
    close(s);
    return 1;
  }
  if (!run_cb(st.accept_cb, st.accept_data, peer, "connected")) {
    Rfc_free_conn(peer.c_str());
    return 0;
  }
  rfc_dump("[%s] accepting connection on %d from %s\n", rfc_dump_tag(), s, peer.c_str());
  return 1;
}

// --- Finding and freeing connections -----------------------------------------------------------

int rfc_find_conn(const char* address) {
  rfc_state& st = g_state;
  if (!address || !*address) return -1;
  auto it = st.conntbl.find(address);
  if (it != st.conntbl.end()) return it->second;
  // Without a colon there is no port to search by, so only the exact match above could have found
  // it.
  if (!strchr(address, ':')) return -1;
  auto pt = st.porttbl.find(port_field(address));
  if (pt == st.porttbl.end()) return -1;
  // Narrowing by port first means that Rfc_addrs_equal, which recognises other spellings, runs on
  // only a few candidates.
  for (const std::string& a : pt->second)
    if (Rfc_addrs_equal(a.c_str(), address)) {
      auto c = st.conntbl.find(a);
      if (c != st.conntbl.end()) return c->second;
    }
  return -1;
}

int Rfc_connected(const char* address) { return rfc_find_conn(address) >= 0; }

void rfc_free_slot(int slot) {
  rfc_state& st = g_state;
  rfc_conn& c = st.table[size_t(slot)];
  if (c.addr.empty()) return;
  // The address must still be in the slot here; clearing the slot earlier would leave stale
  // entries in both indexes.
  unregister(c.addr);
  rfc_dump("[%s] connection freed: %s on %d\n", rfc_dump_tag(), c.addr.c_str(), c.sock);
  st.select.remove(c.sock);
  close_socket(c.sock);
  c = rfc_conn{};
  st.count--;
  // A freed slot also means a freed descriptor, so this is where paused accepting starts again.
  resume_accepting();
}

// Frees without running the connection's callback, and returns 1 even when the address is unknown.
int Rfc_free_conn(const char* address) {
  int slot = rfc_find_conn(address);
  if (slot >= 0) rfc_free_slot(slot);
  rfc_dump("[%s] Returning from free_conn.\n", rfc_dump_tag());
  return 1;
}

int rfc_close_connection(int slot) {
  rfc_state& st = g_state;
  if (slot < 0 || size_t(slot) >= st.table.size() || st.table[size_t(slot)].addr.empty()) return 1;
  rfc_conn& c = st.table[size_t(slot)];
  // Copied out because rfc_free_slot wipes the slot. The callback runs after that, so it already
  // finds the connection gone and may open a new one to the same address.
  std::string address = c.addr;
  rfc_conn_cb cb = c.cb;
  void* data = c.data;
  rfc_dump("[%s] connection lost: %s\n", rfc_dump_tag(), address.c_str());
  rfc_free_slot(slot);
  // A 0 means that the callback refused, not that the connection is still open.
  return run_cb(cb, data, address, "lost");
}

void Rfc_close_all() {
  rfc_state& st = g_state;
  if (st.list_sock >= 0) st.select.remove(st.list_sock);
  close_socket(st.list_sock);
  // Cleared before the slots are freed; otherwise freeing the first one could make
  // resume_accepting announce that connections are accepted again.
  st.listening = false;
  for (size_t i = 0; i < st.table.size(); i++) rfc_free_slot(int(i));
  if (st.msg_sock >= 0) st.select.remove(st.msg_sock);
  close_socket(st.msg_sock);
}

void rfc_conn_reset() {
  // Descriptors are closed first, since the assignment below forgets their numbers.
  Rfc_close_all();
  if (g_state.daemon_sock >= 0) close(g_state.daemon_sock);
  g_state = rfc_state{};
}

// --- Sending --------------------------------------------------------------------------------

namespace {

// Writes a frame to connection slot.  1, or 0 (the connection closed when
// the peer is gone or the writes stayed blocked).
int tcp_write(int slot, const std::string& frame, int oneway) {
  rfc_state& st = g_state;
  int s = st.table[size_t(slot)].sock;
  size_t off = 0;
  int waits = 0;
  while (off < frame.size()) {
    size_t n = std::min<size_t>(frame.size() - off, RFC_CHUNK);
    ssize_t k = send(s, frame.data() + off, n, MSG_NOSIGNAL);
    if (k > 0) {
      off += size_t(k);
      // Each accepted piece renews the budget, so a slow but steady peer can take as long as it
      // needs for a large frame.
      waits = 0;
      continue;
    }
    // A send that takes nothing without an error is handled as a lost peer, which keeps the loop
    // from spinning.
    int e = k < 0 ? errno : EPIPE;
    if (e == EINTR) continue;
    bool blocked = would_block(e);
    if (blocked && ++waits <= RFC_BLOCKED_WAITS) {
      rfc_wait_for(s, POLLOUT, WAIT_MS);
      continue;
    }
    if (blocked) {
      fprintf(stderr, "write would block to socket %d\n", s);
      rfc_conn& c = st.table[size_t(slot)];
      // The callback may refuse to drop a blocked connection; the connection then stays in the
      // table, but this send still fails.
      if (!run_cb(c.cb, c.data, c.addr, "dropped")) return 0;
    } else if (!lost(e)) {
      EMI_PUSH(2, RFC_MSG_WRITE, rfc_errtext(e));
      rfc_flush();
    }
    if (!rfc_close_connection(slot)) EMI_PUSH(2, RFC_MSG_CLOSE_CONN);
    // A message that did not reach its peer is not reported as sent, one-way
    // or not.
    if (oneway)
      EMI_PUSH(2, RFC_MSG_WRITE, rfc_errtext(e));
    else
      EMI_PUSH(2, RFC_MSG_LOST_PEER);
    return 0;
  }
  return 1;
}

int udp_sockaddr(const char* dest, sockaddr_in* out) {
  rfc_state& st = g_state;
  // Resolved destinations are remembered under their exact text, so later datagrams skip the name
  // lookup. Failures are not stored and are tried again next time.
  auto it = st.addrtbl.find(dest);
  if (it != st.addrtbl.end()) {
    *out = it->second;
    return 1;
  }
  rfc_split sp;
  if (!rfc_split_addr(dest, &sp)) return 0;
  std::string ip;
  if (!sp.host.empty()) ip = rfc_hostname_to_ip(sp.host.c_str());
  // The first listed IP serves only as a fallback when the host name is missing or does not
  // resolve.
  if (ip.empty() && !sp.ips.empty()) ip = sp.ips[0];
  uint32_t a;
  if (ip.empty() || !rfc_ip_to_addr(ip.c_str(), &a)) {
    rfc_dump("No ip address found for %s\n", dest);
    EMI_PUSH(2, RFC_MSG_BAD_ADDR, dest);
    return 0;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a;
  sa.sin_port = htons(uint16_t(sp.port));
  st.addrtbl[dest] = sa;
  *out = sa;
  return 1;
}

}  // namespace

int rfc_send_msg(const char* dest, const char* text, long num, const char* kind,
                 const char* subsystem, const char* payload, int32_t len, long seq, int oneway) {
  rfc_state& st = g_state;
  if (dest && strcmp(dest, "broadcast") == 0) {
    EMI_PUSH(2, RFC_MSG_BROADCAST);
    return 0;
  }
  // Only a two-way message without a number draws a new one: with st.seq at 41 it goes out as 42.
  // A number passed in is kept, and a one-way message may go out with 0.
  if (seq == 0 && !oneway) seq = ++st.seq;
  std::string frame = rfc_make_frame(seq, text, num, kind, subsystem, st.own_addr.c_str(),
                                     payload, len < 0 ? 0 : len);
  int slot = rfc_find_conn(dest);
  rfc_dump("[%s] sending [%s] to %s via %s on %d\n", rfc_dump_tag(), kind, dest ? dest : "",
           slot >= 0 ? "tcp" : "udp", slot >= 0 ? st.table[size_t(slot)].sock : st.msg_sock);
  if (slot < 0) {
    // Without a connection the frame must fit into a single datagram, as nothing here splits it.
    if (frame.size() > size_t(RFC_UDP_MAX)) {
      EMI_PUSH(2, RFC_MSG_UDP_TOO_LONG);
      return 0;
    }
    sockaddr_in sa;
    if (!udp_sockaddr(dest ? dest : "", &sa)) return 0;
    ssize_t k;
    do k = sendto(st.msg_sock, frame.data(), frame.size(), MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    while (k < 0 && errno == EINTR);
    if (k < 0) {
      EMI_PUSH(2, RFC_MSG_WRITE, rfc_errtext(errno));
      return 0;
    }
    // This says only that the system took the datagram, not that it arrived.
    return 1;
  }
  if (int64_t(frame.size()) < TCP_MIN || int64_t(frame.size()) > TCP_MAX) {
    EMI_PUSH(2, RFC_MSG_TOO_LONG);
    rfc_flush();
    // A frame of forbidden size also costs the connection, not just the message, and the owner is
    // told through its "lost" callback.
    if (!rfc_close_connection(slot)) EMI_PUSH(2, RFC_MSG_CLOSE_CONN);
    return 0;
  }
  return tcp_write(slot, frame, oneway);
}
