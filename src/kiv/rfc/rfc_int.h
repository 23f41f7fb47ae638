// What the units of the remote-call layer share: the layer's state, the
// select set, the dump, and the internal operations of each unit.
#pragma once
#include <netinet/in.h>
#include <poll.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"

// Messages of the layer.
enum : int32_t {
  RFC_MSG_ACCEPT = 6500, RFC_MSG_ALLOW_REPLIES, RFC_MSG_BAD_ADDR, RFC_MSG_ALREADY,
  RFC_MSG_PARSE_MSG, RFC_MSG_READ_CMSG, RFC_MSG_READ_ADDR, RFC_MSG_RECV_MSG, RFC_MSG_BIND,
  RFC_MSG_CALLBACK, RFC_MSG_CLOSE_CONN = 6511, RFC_MSG_CONNECT, RFC_MSG_COUNT_REPLIES,
  RFC_MSG_DELETE_REPLIES, RFC_MSG_EVENTFUNC, RFC_MSG_GETHOSTBYADDR, RFC_MSG_GETHOSTBYNAME,
  RFC_MSG_GETHOSTNAME, RFC_MSG_HTBL = 6520, RFC_MSG_IP_ALT_LONG, RFC_MSG_IP_NOT_LOCAL,
  RFC_MSG_ADDR_SIZE, RFC_MSG_ADDR_NOT_LOCAL, RFC_MSG_LISTEN, RFC_MSG_OUT_OF_SOCKETS,
  RFC_MSG_ACCEPTING, RFC_MSG_LOST_PEER, RFC_MSG_NOMEM, RFC_MSG_LIMIT, RFC_MSG_REALLOC,
  RFC_MSG_BROADCAST, RFC_MSG_SAME_PORT, RFC_MSG_NO_LONGER, RFC_MSG_PARSE_FAILED,
  RFC_MSG_POLL, RFC_MSG_PEER_ADDR, RFC_MSG_RECV, RFC_MSG_RECV_FROM, RFC_MSG_RECV_WHILE,
  RFC_MSG_RECVFROM, RFC_MSG_REMOTE_FAILED = 6543, RFC_MSG_ACCEPT_FAILED,
  RFC_MSG_SAVE_REPLY, RFC_MSG_SELECT, RFC_MSG_SEND_MSG, RFC_MSG_SOCKET, RFC_MSG_TOO_LONG,
  RFC_MSG_UDP_TOO_LONG, RFC_MSG_WRITE, RFC_MSG_SOCKOPT = 6554,
};
constexpr int32_t RFC_MSG_PLAIN = 4301;  // plain description, severity 2

constexpr int RFC_CHUNK = 15360;            // bytes per send or receive
constexpr int RFC_BLOCKED_WAITS = 30;       // 1000 ms waits before giving up
constexpr int64_t RFC_MAX_LEN = 99999999;   // largest frame length field
constexpr int RFC_GREETING_MAX = 612;       // greeting length field accepted
constexpr int RFC_OWN_IPS_MAX = 40;
constexpr int RFC_SHARED_BUF = 2048;

// The sockets the event loop waits on: a set over poll() (no descriptor
// limit of its own), and a second list telling which are connections.
class RfcSelectSet {
 public:
  void add(int fd, bool connection = false);
  void remove(int fd);
  bool contains(int fd) const;
  bool is_connection(int fd) const;
  int size() const { return int(fds_.size()); }
  // Polls a copy of the set; ready receives the readable (or hung-up)
  // sockets in set order.  The poll's result: -1 on failure.
  int poll(int timeout_ms, std::vector<int>* ready) const;

 private:
  std::vector<int> fds_;
  std::unordered_map<int, bool> member_;  // fd -> is a connection
};

struct rfc_conn {
  std::string addr;   // empty: free slot
  int sock = -1;
  void* data = nullptr;
  rfc_conn_cb cb = nullptr;
  int64_t last_ping = 0;
  int64_t partial_time = 0;
  int state = 0;
  int64_t expected = 0;      // bytes still missing of a parked frame
  std::string parked;        // the parked frame, grown as its bytes arrive
  uint32_t peer_ip = 0;      // source address of the socket (network order)
  bool waiting = true;       // reads wait for the rest of a frame
};

struct rfc_reply_node {
  std::string frame;
};
struct rfc_reply {
  std::string addr;
  long seq = 0;
  std::vector<rfc_reply_node> replies;  // newest first
};

struct rfc_state {
  bool initialised = false;
  int list_sock = -1, msg_sock = -1, daemon_sock = -1;
  bool by_daemon = false, listening = false, nonblocking = false, accepting_paused = false;
  bool dump = false, force_dump = false, debug = false, peer_check = true;
  rfc_conn_cb accept_cb = nullptr;
  void* accept_data = nullptr;
  std::string own_addr;
  int port = 0;
  std::vector<rfc_conn> table;
  int count = 0;
  std::unordered_map<std::string, int> conntbl;                   // address -> slot
  std::unordered_map<std::string, std::vector<std::string>> porttbl;  // port -> addresses
  std::unordered_map<std::string, sockaddr_in> addrtbl;
  RfcSelectSet select;
  std::string shared;  // the frame most recently read whole
  // Calls and identity.
  long seq = 0;
  std::vector<rfc_reply> replies;  // newest first
  std::string master, caller, user, role;
  int32_t priv = -1;
  bool has_ceiling = false;
  int32_t ceiling = 0;
  rfc_request_fn handler = nullptr;
  rfc_idle_fn idle = nullptr;
  rfc_event_fn eventfunc = nullptr;
  rfc_timestamp_cb ts_cb = nullptr;
  void* ts_data = nullptr;
  int ts_limit = 0;
  time_t ts_last = 0;
  int64_t last_sweep = 0;
};
rfc_state& rfc_st();

// The dump: a line on standard error when the dump is on.  "[%s]" in the
// formats takes rfc_dump_tag().
void rfc_dump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* rfc_dump_tag();
// The current socket error code as decimal text.
std::string rfc_errtext(int err);
void rfc_flush();

// --- Host information and sockets ----------------------------------------------
int rfc_get_host_info();
const std::vector<std::string>& rfc_own_ips();
int rfc_is_ipaddr(const char* text);
// Dotted text to an address: 0 for anything but four groups of 0..255.
int rfc_ip_to_addr(const char* text, uint32_t* out);
int rfc_is_local_ipaddr(const char* ip);
int rfc_is_local_silent(const char* ip);
int rfc_add_own_ipaddr(const char* ip);
const std::vector<std::string>& rfc_ignored_ips();
int rfc_ip_ignored(const char* ip);
int rfc_make_socket(int tcp, int port);
int rfc_bind_endpoint(int port, int* tcp, int* udp);
void rfc_init_firewall();
int do_connect(int sock, const char* ip, int port);
int rfc_proxy_ip(uint32_t* out);
int rfc_proxy_type();
std::string rfc_hostname_to_ip(const char* host);
void rfc_host_reset();

// --- Addresses and frames (pure; also read by the fuzz target) --------------------
struct rfc_split {
  std::string host;              // empty when the host field is dotted
  int port = 0;
  std::vector<std::string> ips;
};
// 1, or 0 after 6502.
int rfc_split_addr(const char* address, rfc_split* out);
std::string rfc_join_addr(const std::string& host, int port, const std::vector<std::string>& ips);
// The frame of one message.
std::string rfc_make_frame(long seq, const char* text, long num, const char* kind,
                           const char* subsystem, const char* sender, const char* payload,
                           int32_t len);
struct rfc_msg {
  long seq = 0;
  std::string text;
  long num = 0;
  std::string kind, subsystem, sender;
  const char* payload = nullptr;  // points into the frame given
  int32_t payload_len = 0;
};
// Splits a frame of len bytes (its closing NUL included): 1, or 0 after
// 6504.
int rfc_parse_msg(const char* frame, int32_t len, rfc_msg* out);
// The length field of a 15-byte prefix: 1..99,999,999, or -1 when the
// prefix is not "!RFC!," + 8 digits + ";".
int64_t rfc_prefix_length(const char* prefix);
// The length field of a 22-byte greeting head: 1..612, or -1.
int rfc_greeting_length(const char* head);
std::string rfc_make_greeting(const std::string& address);
// 1 when a request payload has its flag, type letter and four commas.
int rfc_payload_ok(const char* payload, int32_t len);

// --- Connections ----------------------------------------------------------------
int rfc_find_conn(const char* address);  // slot, or -1
int rfc_send_msg(const char* dest, const char* text, long num, const char* kind,
                 const char* subsystem, const char* payload, int32_t len, long seq, int oneway);
int rfc_accept();
// 1 and *frame set (or *frame false when the datagram was no frame); 0 on
// a receive error.
int rfc_read_udp(bool* frame, sockaddr_in* from);
int rfc_read_tcp_batch(const std::vector<int>& ready);
// Reads from one connection: at most one frame, parked when incomplete.
// Read states: 0 nothing begun, 1 prefix incomplete, 2 prefix complete,
// 3 body incomplete, 4 frame complete.
int read_cmsg(int slot);
// Whether a datagram's source is one of the IPs its header's sender names.
bool rfc_source_matches(const char* sender, const sockaddr_in* from);
int rfc_close_connection(int slot);
void rfc_free_slot(int slot);
// Waits at most ms for the socket to be readable (POLLIN) or writable.
int rfc_wait_for(int s, short events, int ms);
// Appends up to count bytes from the socket to buf.  waiting: keeps waiting
// (each wait at most 1000 ms, at most 30 in a row) until all arrived.  The
// bytes appended; -2 when the peer closed; -1 on an error (6538 pushed) or
// when the waits ran out.
int64_t rfc_recv_bytes(int s, std::string& buf, int64_t count, bool waiting, const char* who);
// Whether an address names the IP (directly, through its host name, or as
// both being this host's).
bool rfc_address_has_ip(const std::string& address, uint32_t ip);
void rfc_conn_reset();
// A connected TCP socket to the address (non-blocking), or -1 after its
// message; not entered in the table.
int rfc_open_connection(const char* address);
// A peer's greeting on the socket: its address, or "" after a message.
std::string rfc_read_addr(int s);
// Enters the socket in the table under the address: the slot, or -1.
int rfc_add_conn(const std::string& address, int s, rfc_conn_cb cb, void* data);
// Sends the own greeting: 1, or 0.
int rfc_send_own_address(int s);

// --- Calls ---------------------------------------------------------------------
// Dispatches one frame; *malformed set when it could not be split.
int recv_msg(int slot, const char* frame, int32_t len, bool* malformed, const sockaddr_in* from);
void rfc_calls_reset();
int rfc_allow_replies(const char* address, long seq);
int rfc_save_reply(long seq, const char* sender, const char* frame, int32_t len);
int rfc_count_replies(const char* address, long seq);
bool rfc_take_reply(const char* address, long seq, std::string* frame);
int rfc_delete_replies(const char* address, long seq);
void rfc_install_ports();
