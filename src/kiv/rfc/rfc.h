// The remote function call layer: one endpoint per process (a TCP listening
// socket and a UDP socket on one port), the connection table, the frames and
// greetings on the wire, calls and replies, and the event loop that is the
// main loop of every interpreter process.
//
// Failures push a numbered message (6500-6554) on the error stack and
// return 0 (or -1 where stated); callers decide when to flush.  Bytes from
// the network never stop the process: a malformed frame, greeting, payload
// or datagram is refused with its message and, on a connection, the
// connection is closed.
//
// Main thread only; one instance per process.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "util/mtx.h"

constexpr int RFC_ADDR_MAX = 511;          // characters of an address
constexpr int RFC_CONN_LIMIT = 2040;       // connection table entries at most
constexpr int RFC_UDP_MAX = 1400;          // bytes of one datagram frame
constexpr int RFC_PREFIXLEN = 5;           // "!RFC!"
constexpr int RFC_FRAME_HEAD = 15;         // "!RFC!," + 8 digits + ";"
constexpr int RFC_GREETING_HEAD = 22;      // "!RFC_ADDRESS!" + 8 digits + ";"
constexpr int RFC_WAIT_ANY_KIVRAN = -2;    // event-loop mode: interpreted activity
constexpr int RFC_USER_MAX = 99;           // characters of the user and the role
constexpr int RFC_SELECT_MAX = 4096;       // sockets the loop waits on
extern const char RFC_MSG_PREFIX[];        // "!RFC!"

// Event-loop address argument: "any activity ends the loop".
#define RFC_ANY_ADDR (reinterpret_cast<const char*>(-1))

// Hooks.
typedef int (*rfc_request_fn)(mtxid pool, const char* payload, int32_t len, char** reply,
                              int32_t* reply_len);
typedef int (*rfc_idle_fn)();
class RfcSelectSet;
typedef int (*rfc_event_fn)(RfcSelectSet* set);
// Connection events: "connected", "lost", "dropped".
typedef int (*rfc_conn_cb)(void* data, const char* address, const char* event);
// The idle time-out callback: (data, limit in minutes, idle minutes).
typedef int (*rfc_timestamp_cb)(void* data, const char* limit, const char* idle);

// --- Initialisation and connections -------------------------------------------
int Rfc_init(int port, int nonblocking, int table_size);
// 1; 0 on failure; -1 when none of the address's IPs is local (6524).
int Rfc_init_addr(const char* address, int nonblocking, int table_size);
int Rfc_listen(int port, rfc_conn_cb accept_cb, void* data);
int Rfc_connect(const char* address, rfc_conn_cb cb, void* data);
int Rfc_connected(const char* address);
int Rfc_free_conn(const char* address);
void Rfc_close_all();
void Rfc_set_daemon_sock(int sock);
const char* Rfc_self_addr();
int Rfc_get_addr_port(const char* address);
int Rfc_addrs_equal(const char* a, const char* b);
int Rfc_get_dump();
void Rfc_set_dump(int flag);
// The check that an accepted peer's (or a datagram's) source IP is one of
// the IPs its greeting (or header) names, or that both are this host's:
// on by default; off for sites whose peers connect through a proxy.
void Rfc_set_peer_check(int on);
int Rfc_connection_count();
int Rfc_table_size();

// --- Host information ------------------------------------------------------
const char* Rfc_host_name();
const char* Rfc_host_addr();
const char* Rfc_host_unalias(const char* host);  // null with 6517
const char* Rfc_hostaddr_from_name(const char* host);  // "" with 6517

// --- Calls ------------------------------------------------------------------
int Rfc_call(mtxid pool, const char* address, int timeout, const char* payload, int32_t len,
             char** result, int32_t* result_len);
const char* Rfc_call_prefix(int noresult, int result_bt, const char* module, const char* func);
struct rfc_call_fields {
  int noresult;
  int result_bt;
  char* module;
  char* func;
  char* priv;
  char* user;
  char* args;
  int32_t args_len;
};
// Splits a payload in place (NUL-terminated copy, len bytes): 1, or 0 after
// 6507 when a field is missing or the flag or type letter is bad.  A
// numeric privilege becomes the active privilege (within the ceiling).
int Rfc_parse_call(char* payload, int32_t len, rfc_call_fields* out);
int Rfc_event_loop(const char* address, long seq, int timeout);

int Rfc_set_request_handler(rfc_request_fn fn);
int Rfc_set_idle_callback(rfc_idle_fn fn);
int Rfc_set_eventfunc(rfc_event_fn fn);
void Rfc_set_timestamp(rfc_timestamp_cb cb, void* data, int limit_seconds);
void Rfc_unset_timestamp();
void Rfc_set_timeout(int seconds);
int Rfc_get_timeout();
int Rfc_timestamp_is_set();
void Rfc_touch_timestamp(time_t now);

int Rfc_set_master(const char* address);
const char* Rfc_master_addr();
int Rfc_set_caller(const char* address);
const char* Rfc_caller_addr();
// Over-long texts (100 characters or more) are refused: 0 with 4301, the old
// value kept.
int Rfc_set_perm_user(const char* user);
const char* Rfc_get_user();
int Rfc_set_perm_role(const char* role);
const char* Rfc_get_role();
int32_t Rfc_set_active_privilege(int32_t priv);
int32_t Rfc_get_active_privilege();
// The highest privilege a served request may run with (the serving session
// sets it); a payload's privilege is ANDed with it and -1 means the ceiling.
void Rfc_set_privilege_ceiling(int32_t ceiling);
void Rfc_clear_privilege_ceiling();
// The address with "master", "caller" and "self" resolved (valid until the
// next call).
const char* Rfc_unalias(const char* address);
