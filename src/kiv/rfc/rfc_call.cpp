// Calls, replies and the event loop: the call payload, the reply list
// (entries keyed by peer and sequence number), serving requests through the
// installed handler, keep-alive pings and the idle time-out, and the
// session's identity (master, caller, user, role, active privilege).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi.h"
#include "kiv/cbn.h"
#include "kiv/interp_call.h"
#include "kiv/rfc/rfc_int.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"

namespace {

// The sweep runs only inside the event loop, at most about every 300 seconds, and pings
// connections whose last ping is more than 900 seconds old. A ping can thus come some 300 seconds
// after it falls due, or later if no loop is running.
constexpr int SWEEP_EVERY_S = 300;
constexpr int PING_AFTER_S = 900;
constexpr int WAIT_ANY_LIMIT_MS = 10000;

// Shorthand for the one shared state of the layer; every function here reads and changes the same
// object.
rfc_state& S() { return rfc_st(); }

// Always 0, so that a setter can push its message and fail in one return statement.
int refuse(const std::string& text) {
  EMI_PUSH(2, RFC_MSG_PLAIN, text);
  return 0;
}

// The marker is a pointer value, not a text, so this test must come before anything reads the
// address as a string.
bool is_any(const char* address) { return address == RFC_ANY_ADDR; }

// Strict decimal privilege in 32-bit range.
bool parse_priv(const char* text, int32_t* out) {
  const char* p = text + (*text == '-');
  // A lone "-" and an empty text fail here. Ten digits at most keep the sum far inside 64 bits, so
  // the loop cannot overflow.
  if (!*p || strlen(p) > 10) return false;
  int64_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (*text == '-') v = -v;
  // Tested after the sign is applied, so "-2147483648" passes and "2147483648" does not.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// A payload's privilege within the serving process's ceiling: -1 stands
// for the ceiling itself, never for every bit.
int32_t within_ceiling(int32_t priv) {
  if (!S().has_ceiling) return priv;
  // With a ceiling of 6, a payload asking for 3 gets 2, since bits outside the ceiling are
  // dropped, and one asking for -1 gets 6.
  return priv == -1 ? S().ceiling : (priv & S().ceiling);
}

}  // namespace

// --- Payloads ---------------------------------------------------------------------------------

const char* Rfc_call_prefix(int noresult, int result_bt, const char* module, const char* func) {
  // The buffer is reused, so the returned text is valid only until the next call; port_prefix
  // copies it into a pool for that reason.
  static std::string buf;
  buf.clear();
  // No-result flag 0, type 1, module "m", function "f", privilege 5 and user "u" give
  // "0bm,f,5,u,"; the arguments are appended right after the last comma.
  buf += char('0' + (noresult ? 1 : 0));
  buf += char('a' + result_bt);
  buf += module ? module : "";
  buf += ',';
  buf += func ? func : "";
  buf += ',' + std::to_string(S().priv) + ',' + S().user + ',';
  return buf.c_str();
}

int Rfc_parse_call(char* payload, int32_t len, rfc_call_fields* out) {
  // This check must come first: the loop below writes through each memchr result without testing
  // it, so four commas must be known to exist.
  if (!rfc_payload_ok(payload, len)) {
    EMI_PUSH(2, RFC_MSG_RECV_MSG, "malformed request payload");
    return 0;
  }
  out->noresult = payload[0] - '0';
  out->result_bt = payload[1] - 'a';
  // "0bm,f,5,u,XY" (12 bytes) splits into "m", "f", "5" and "u", leaving args at offset 10 with
  // args_len 2. Only the first four commas are cut, so the arguments may contain commas. The
  // fields point into the payload and live as long as it does.
  char* fields[4];
  char* p = payload + 2;
  for (char*& f : fields) {
    char* comma = static_cast<char*>(memchr(p, ',', size_t(payload + len - p)));
    *comma = '\0';
    f = p;
    p = comma + 1;
  }
  out->module = fields[0];
  out->func = fields[1];
  out->priv = fields[2];
  out->user = fields[3];
  out->args = p;
  out->args_len = int32_t(payload + len - p);
  int32_t priv;
  if (parse_priv(out->priv, &priv))
    Rfc_set_active_privilege(within_ceiling(priv));
  else
    fprintf(stderr, "Warning -- obsolete RFC protocol detected (%s:%s)!!\n",
            rfcreq_printable(out->module).c_str(), rfcreq_printable(out->func).c_str());
  return 1;
}

// --- The reply list -----------------------------------------------------------------------------

namespace {
// A null address matches on the number alone. The pointer goes stale as soon as an entry is added
// to or removed from the list.
rfc_reply* find_reply(const char* address, long seq) {
  for (rfc_reply& r : S().replies)
    if (r.seq == seq && (!address || Rfc_addrs_equal(r.addr.c_str(), address))) return &r;
  return nullptr;
}
}  // namespace

// Opens an entry for one awaited reply. It must exist before the loop reads the answer, since
// rfc_save_reply drops a reply that has no entry.
int rfc_allow_replies(const char* address, long seq) {
  rfc_reply r;
  r.addr = address ? address : "";
  r.seq = seq;
  S().replies.insert(S().replies.begin(), std::move(r));
  return 1;
}

// A reply is kept only for the entry waiting on its number from its sender.
int rfc_save_reply(long seq, const char* sender, const char* frame, int32_t len) {
  rfc_reply* r = find_reply(sender, seq);
  if (!r) {
    rfc_dump("[%s] reply %ld from %s dropped: nobody waits for it\n", rfc_dump_tag(), seq,
             sender ? sender : "");
    // A late or unknown reply is not a failure: answering 0 would make recv_msg report an error.
    return 1;
  }
  // The whole frame is copied, header included, and parsed again by Rfc_call. Newest goes first,
  // the order rfc_take_reply relies on.
  r->replies.insert(r->replies.begin(), rfc_reply_node{std::string(frame, size_t(len))});
  return 1;
}

// Answers 0 both for an entry without replies and for no entry at all.
int rfc_count_replies(const char* address, long seq) {
  rfc_reply* r = find_reply(address, seq);
  return r ? int(r->replies.size()) : 0;
}

// The newest reply of the entry, removed from it; false when none.
bool rfc_take_reply(const char* address, long seq, std::string* frame) {
  rfc_reply* r = find_reply(address, seq);
  if (!r || r->replies.empty()) return false;
  // The text is moved out by swapping before the node is erased, which saves a copy of the frame.
  frame->swap(r->replies.front().frame);
  r->replies.erase(r->replies.begin());
  return true;
}

int rfc_delete_replies(const char* address, long seq) {
  auto& v = S().replies;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->seq == seq && Rfc_addrs_equal(it->addr.c_str(), address)) {
      // Erasing invalidates the iterator, so the loop stops at the first match. Finding no entry
      // also answers 1.
      v.erase(it);
      break;
    }
  return 1;
}

// --- Identity --------------------------------------------------------------------------------

int Rfc_set_master(const char* a) {
  S().master = a ? a : "";
  // Length plus one, so the result is nonzero even for an empty address: "ab" gives 3, "" gives 1.
  return int(S().master.size()) + 1;
}
const char* Rfc_master_addr() { return S().master.c_str(); }
int Rfc_set_caller(const char* a) {
  S().caller = a ? a : "";
  return int(S().caller.size()) + 1;
}
const char* Rfc_caller_addr() { return S().caller.c_str(); }

int Rfc_set_perm_user(const char* user) {
  // Null clears the user, as an empty text does.
  if (!user) user = "";
  if (strlen(user) > RFC_USER_MAX) return refuse("permission user longer than 99 characters");
  S().user = user;
  return 1;
}
const char* Rfc_get_user() { return S().user.c_str(); }

// Changing the role also replaces the active privilege, which is looked up by an interpreted
// function. The role is stored before that call.
int Rfc_set_perm_role(const char* role) {
  if (!role) role = "";
  if (strlen(role) > RFC_USER_MAX) return refuse("role longer than 99 characters");
  S().role = role;
  int32_t priv = 0;
  mtxid pool = mtx_open();
  // Without a pool or after a failed lookup the new role gets privilege 0 and does not inherit
  // that of the role before it; the setter still answers 1.
  if (pool == MTXID_BAD ||
      !interp_call_by_name(pool, 1, &priv, "security_manager", "get_privileges_by_role", 12, role,
                           17))
    priv = 0;
  if (pool != MTXID_BAD) mtx_close(pool);
  S().priv = priv;
  return 1;
}
const char* Rfc_get_role() { return S().role.c_str(); }

// The value is taken as it is; the ceiling is applied by Rfc_parse_call to privileges that come
// with a payload.
int32_t Rfc_set_active_privilege(int32_t priv) {
  S().priv = priv;
  return priv;
}
int32_t Rfc_get_active_privilege() { return S().priv; }
void Rfc_set_privilege_ceiling(int32_t ceiling) {
  S().has_ceiling = true;
  S().ceiling = ceiling;
}
void Rfc_clear_privilege_ceiling() { S().has_ceiling = false; }

const char* Rfc_unalias(const char* address) {
  static std::string out;
  if (!address) address = "";
  if (strcmp(address, "master") == 0)
    out = S().master;
  else if (strcmp(address, "caller") == 0)
    out = S().caller;
  else if (strcmp(address, "self") == 0)
    out = S().own_addr;
  else
    out = address;
  // An empty address and an alias not set yet, such as "master" before Rfc_set_master, both
  // resolve to this process's own address.
  if (out.empty()) out = S().own_addr;
  return out.c_str();
}

// --- Hooks and the idle time-out ---------------------------------------------------------------

int Rfc_set_request_handler(rfc_request_fn fn) {
  S().handler = fn;
  return 1;
}
int Rfc_set_idle_callback(rfc_idle_fn fn) {
  S().idle = fn;
  return 1;
}
int Rfc_set_eventfunc(rfc_event_fn fn) {
  S().eventfunc = fn;
  return 1;
}
void Rfc_set_timestamp(rfc_timestamp_cb cb, void* data, int limit) {
  S().ts_cb = cb;
  S().ts_data = data;
  S().ts_limit = limit;
  // Restarts the idle clock, so time that passed before arming does not count. A limit of 0 means
  // no time-out.
  S().ts_last = time_t(rfc_now());
}
void Rfc_unset_timestamp() { S().ts_limit = 0; }
// Changes the limit only; callback, data and the running idle clock stay as they are.
void Rfc_set_timeout(int seconds) { S().ts_limit = seconds; }
int Rfc_get_timeout() { return S().ts_limit; }
int Rfc_timestamp_is_set() { return S().ts_limit != 0; }
void Rfc_touch_timestamp(time_t now) { S().ts_last = now; }

namespace {

int check_timestamp(int64_t now) {
  rfc_state& st = S();
  // With a limit of 600 and the last activity at 1000, time 1600 still passes; at 1601 the
  // callback is called with "10" and "10". A callback that answers 0 makes the event loop fail.
  if (int64_t(st.ts_limit) >= now - st.ts_last) return 1;
  rfc_dump("[%s] Calling callback function ...\n", rfc_dump_tag());
  std::string limit = std::to_string(st.ts_limit / 60);
  std::string idle = std::to_string((now - st.ts_last) / 60);
  if (st.ts_cb && !st.ts_cb(st.ts_data, limit.c_str(), idle.c_str())) {
    EMI_PUSH(2, RFC_MSG_CALLBACK);
    return 0;
  }
  return 1;
}

void keepalive(int64_t now) {
  rfc_state& st = S();
  // Goes by index and reads the size anew each turn, since freeing a slot or a failed ping can
  // change the table during the sweep.
  for (size_t i = 0; i < st.table.size(); i++) {
    rfc_conn& c = st.table[i];
    if (c.addr.empty() || now - c.last_ping <= PING_AFTER_S) continue;
    // The address leads to a different slot or to none, so this entry is stale and is freed
    // without a ping.
    if (rfc_find_conn(c.addr.c_str()) != int(i)) {
      EMI_PUSH(2, RFC_MSG_NO_LONGER, c.addr);
      rfc_flush();
      rfc_free_slot(int(i));
      continue;
    }
    // A frame left half-read for more than 900 seconds only causes a warning; the connection stays
    // open and is still pinged.
    if (c.expected > 0 && (c.state == 1 || c.state == 3) && now - c.partial_time > PING_AFTER_S)
      fprintf(stderr,
              " Warning!! -- Socket %d [%s] has pending read for %d seconds. Please check the "
              "client!\n",
              c.sock, c.addr.c_str(), int(now - c.partial_time));
    c.last_ping = now;
    // A copy, because a failed send closes the connection and the entry's own address must not be
    // used after that.
    std::string address = c.addr;
    // A ping that cannot be written has closed its connection; the sweep
    // goes on with the others.
    int tag = emi_tag_new();
    if (!rfc_send_msg(address.c_str(), "", 0, "ping", "rfc", "", 0, 0, 1)) emi_clear(tag);
    emi_tag_free(tag);
  }
}

// Serves one request: the handler runs with the caller and privilege of the
// request, both restored afterwards.
int serve_request(long seq, const std::string& sender, const char* payload, int32_t len) {
  rfc_state& st = S();
  std::string saved_caller = st.caller;
  int32_t saved_priv = st.priv;
  st.caller = sender;
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) {
    EMI_PUSH(1, RFC_MSG_NOMEM);
    return 0;
  }
  char* reply = nullptr;
  int32_t reply_len = 0;
  int ok = st.handler ? st.handler(pool, payload, len, &reply, &reply_len) : 0;
  // Put back before the reply is sent and whatever the handler answered, so a privilege taken from
  // the payload does not outlast the request.
  st.priv = saved_priv;
  st.caller = saved_caller;
  // Output of a failed handler is discarded, yet a numbered request still gets an empty reply, so
  // its caller does not wait on. Number 0 means no reply is expected.
  if (!ok) {
    reply = nullptr;
    reply_len = 0;
  }
  int sent = 1;
  if (seq != 0 && !rfc_send_msg(sender.c_str(), "", 0, "reply", "rfc", reply ? reply : "",
                                reply_len, seq, 1)) {
    EMI_PUSH(2, RFC_MSG_SEND_MSG);
    sent = 0;
  }
  // Closed only after the send, since the reply may have been allocated in this pool.
  mtx_close(pool);
  if (!ok) {
    EMI_PUSH(2, RFC_MSG_REMOTE_FAILED);
    return 0;
  }
  return sent;
}

}  // namespace

// Handles one frame from a connection (slot) or a datagram (slot -1). A result of 0 is a failure
// for the event loop to pass on; a bad frame answers 1 and sets *malformed, leaving the
// consequences to the caller.
int recv_msg(int slot, const char* frame, int32_t len, bool* malformed, const sockaddr_in* from) {
  rfc_state& st = S();
  *malformed = false;
  // Parsing works on a copy, so the original frame is intact when rfc_save_reply stores it.
  std::string copy(frame, size_t(len));
  rfc_msg m;
  if (!rfc_parse_msg(copy.data(), int32_t(copy.size()), &m)) {
    *malformed = true;
    EMI_PUSH(2, RFC_MSG_PARSE_FAILED);
    return 1;
  }
  // On a connection the table's address counts, not the one the message names; a datagram has only
  // its header, which is then checked against the source IP. It is held as a copy because serving
  // can change the table.
  std::string sender = slot >= 0 ? st.table[size_t(slot)].addr : m.sender;
  if (from && !rfc_source_matches(m.sender.c_str(), from)) {
    EMI_PUSH(2, RFC_MSG_RECV_MSG, sender);
    *malformed = true;
    return 1;
  }
  if (m.kind == "reply") {
    if (!rfc_save_reply(m.seq, sender.c_str(), frame, len)) {
      EMI_PUSH(2, RFC_MSG_SAVE_REPLY);
      return 0;
    }
    return 1;
  }
  // Other kinds, such as the "ping" sent by keepalive, need no answer.
  if (m.kind != "request") return 1;
  if (m.subsystem != "rfc") {
    EMI_PUSH(2, RFC_MSG_RECV_MSG, m.subsystem);
    EMI_PUSH(2, RFC_MSG_RECV_MSG, sender);
    *malformed = true;
    return 1;
  }
  if (!rfc_payload_ok(m.payload, m.payload_len)) {
    // Refused without running anything; the caller gets an empty reply.
    EMI_PUSH(2, RFC_MSG_RECV_MSG, sender);
    rfc_flush();
    // *malformed stays false, so a bad payload alone does not mark the connection. The second
    // flush clears a message from a failed send.
    if (m.seq != 0) rfc_send_msg(sender.c_str(), "", 0, "reply", "rfc", "", 0, m.seq, 1);
    rfc_flush();
    return 1;
  }
  return serve_request(m.seq, sender, m.payload, m.payload_len);
}

// --- Calls -------------------------------------------------------------------------------------

int Rfc_call(mtxid pool, const char* address, int timeout, const char* payload, int32_t len,
             char** result, int32_t* result_len) {
  rfc_state& st = S();
  *result = nullptr;
  *result_len = 0;
  if (!address) address = "";
  // A call to this process itself skips the network: the handler runs directly in the caller's
  // pool with "caller" set to the own address, so the result needs no copy.
  if (strcmp(address, "self") == 0 || Rfc_addrs_equal(address, st.own_addr.c_str())) {
    std::string saved = st.caller;
    st.caller = st.own_addr;
    int ok = st.handler ? st.handler(pool, payload, len, result, result_len) : 0;
    st.caller = saved;
    return ok;
  }
  std::string dest = Rfc_unalias(address);
  // A negative time-out means that no reply is wanted; the call is done once the request is
  // written.
  int oneway = timeout < 0;
  if (!rfc_send_msg(dest.c_str(), "", 0, "request", "rfc", payload, len, 0, oneway)) {
    EMI_PUSH(2, RFC_MSG_SEND_MSG);
    return 0;
  }
  rfc_dump("[%s] making direct call to %s\n", rfc_dump_tag(), dest.c_str());
  if (oneway) return 1;
  // The send was given number 0, and the number it used is read here. It must be read before the
  // loop runs, since requests served there can make calls of their own.
  long seq = st.seq;
  rfc_allow_replies(dest.c_str(), seq);
  int ok = Rfc_event_loop(dest.c_str(), seq, timeout);
  std::string frame;
  bool got = ok && rfc_take_reply(dest.c_str(), seq, &frame);
  // The entry goes whatever the outcome: a reply that comes later finds
  // nobody waiting and is dropped.
  rfc_delete_replies(dest.c_str(), seq);
  if (!ok) return 0;
  // The loop ended by time-out. With a positive limit that is a success with a null result, the
  // same as an empty reply; with no limit a missing reply is an error.
  if (!got) {
    if (timeout == 0) {
      EMI_PUSH(2, RFC_MSG_COUNT_REPLIES);
      return 0;
    }
    return 1;
  }
  rfc_msg m;
  if (!rfc_parse_msg(frame.data(), int32_t(frame.size()), &m)) {
    EMI_PUSH(2, RFC_MSG_PARSE_FAILED);
    return 0;
  }
  if (m.payload_len > 0) {
    // The frame is local to this call, so the payload moves to the caller's pool, with one more
    // byte for a terminator not counted in the length.
    char* out = static_cast<char*>(mtx_alloc(pool, size_t(m.payload_len) + 1));
    if (!out) {
      EMI_PUSH(1, RFC_MSG_NOMEM);
      return 0;
    }
    memcpy(out, m.payload, size_t(m.payload_len));
    out[m.payload_len] = '\0';
    *result = out;
    *result_len = m.payload_len;
  }
  return 1;
}

// --- The event loop ---------------------------------------------------------------------------

int Rfc_event_loop(const char* address, long seq, int timeout) {
  // Positive time-outs are seconds, 0 waits without limit, -1 handles what is ready and leaves,
  // and -2 waits for an interpreted call. With a number given, the reply to it ends the loop in
  // every mode.
  rfc_state& st = S();
  if (timeout < RFC_WAIT_ANY_KIVRAN) return refuse("event loop time-out below -2");
  int period = timeout >= 0 ? 1000 : timeout == -1 ? 0 : 10;
  // An installed event function shortens each poll to 10, so that it gets its turn often, even
  // under -1.
  if (st.eventfunc) period = 10;
  bool named = address && !is_any(address) && *address;
  // The peer is watched only if it was connected on entry; a loop without limit then fails when
  // that connection goes instead of waiting forever.
  std::string watched;
  if (named && !Rfc_addrs_equal(address, st.own_addr.c_str()) && Rfc_connected(address))
    watched = address;
  std::string awaited = named ? address : "";
  const int64_t start = rfc_now_ms();
  // The plain loop, with no address, number or limit, is the one place where the idle time-out is
  // checked; entering it restarts the idle clock.
  bool plain = !address && seq == 0 && timeout == 0;
  if (plain && st.ts_limit) st.ts_last = time_t(rfc_now());
  const int calls_at_entry = interp_call_count();
  auto replied = [&] { return seq != 0 && rfc_count_replies(awaited.c_str(), seq) > 0; };
  // 1 if the reply is there or a positive limit has run out, otherwise 0. Leaving under -1 or -2
  // without a reply thus gives 0, which is not an error there.
  auto finish = [&] {
    return replied() || (timeout > 0 && rfc_now_ms() - start >= int64_t(timeout) * 1000) ? 1 : 0;
  };
  std::vector<int> ready;
  for (;;) {
    int64_t now_ms = rfc_now_ms();
    if (timeout > 0 && now_ms - start >= int64_t(timeout) * 1000) return finish();
    if (timeout == RFC_WAIT_ANY_KIVRAN && interp_call_count() != calls_at_entry) return finish();
    int64_t now = now_ms / 1000;
    if (now - st.last_sweep > SWEEP_EVERY_S) {
      // The time is kept in the shared state, so nested and successive loops follow one sweep
      // interval.
      st.last_sweep = now;
      keepalive(now);
      if (replied()) return 1;
    }
    if (plain && st.ts_limit && !check_timestamp(now)) return 0;
    if (st.idle) st.idle();
    // Tested again because the idle hook may itself have made interpreted calls; otherwise the
    // loop would go on to poll first.
    if (timeout == RFC_WAIT_ANY_KIVRAN && interp_call_count() != calls_at_entry) return finish();
    if (st.eventfunc && !st.eventfunc(&st.select)) {
      EMI_PUSH(2, RFC_MSG_EVENTFUNC);
      return 0;
    }
    int n = st.select.poll(period, &ready);
    if (n < 0) {
      EMI_PUSH(2, RFC_MSG_SELECT, rfc_errtext(errno));
      EMI_PUSH(2, RFC_MSG_POLL);
      return 0;
    }
    bool any = n > 0;
    if (any) {
      auto has = [&](int fd) { return fd >= 0 && std::find(ready.begin(), ready.end(), fd) != ready.end(); };
      // A pass that accepts a connection reads nothing else; the other sockets are left for the
      // next poll.
      if (has(st.list_sock)) {
        rfc_dump("real accept %d \n", st.list_sock);
        if (!rfc_accept()) {
          EMI_PUSH(2, RFC_MSG_ACCEPT_FAILED);
          return 0;
        }
      } else {
        if (has(st.msg_sock)) {
          bool frame = false;
          sockaddr_in from{};
          if (!rfc_read_udp(&frame, &from)) return 0;
          if (frame) {
            bool malformed = false;
            // Taken out of the shared buffer, because serving the request can receive more data
            // into it.
            std::string dgram = st.shared;
            if (!recv_msg(-1, dgram.data(), int32_t(dgram.size()), &malformed, &from)) return 0;
            // A datagram has no connection to close, so its messages are flushed and the loop goes
            // on.
            if (malformed) rfc_flush();
          }
          // Polled again because serving the datagram may have closed or opened connections, and
          // the old list could name descriptors that are gone.
          if (st.select.poll(10, &ready) < 0) {
            EMI_PUSH(2, RFC_MSG_POLL);
            return 0;
          }
        }
        bool conn = false;
        for (int fd : ready) conn = conn || st.select.is_connection(fd);
        if (conn && !rfc_read_tcp_batch(ready)) return 0;
      }
    }
    if (replied()) return 1;
    // Under -1 the loop repeats as long as something is ready and leaves at the first poll that
    // finds nothing.
    if (timeout == -1 && !any) return finish();
    // Comes after the reply test, so a reply that arrived just before the peer closed still
    // counts.
    if (!watched.empty() && timeout == 0 && !Rfc_connected(watched.c_str())) {
      EMI_PUSH(2, RFC_MSG_LOST_PEER);
      return 0;
    }
    if (any && is_any(address)) return 1;
    if (timeout == RFC_WAIT_ANY_KIVRAN && rfc_now_ms() - start > WAIT_ANY_LIMIT_MS)
      return finish();
  }
}

// --- The interpreter's ports ---------------------------------------------------------------------

namespace {

// The one-way flag becomes the prefix's no-result flag.
char* port_prefix(mtxid pool, int oneway, int result_bt, const char* module, const char* func) {
  const char* p = Rfc_call_prefix(oneway, result_bt, module, func);
  return static_cast<char*>(mtx_copy(pool, p, strlen(p) + 1));
}

int port_call(mtxid pool, const char* address, int timeout, const char* payload, int32_t len,
              char** reply, int32_t* reply_len) {
  char* got = nullptr;
  int32_t got_len = 0;
  int ok = Rfc_call(pool, address, timeout, payload, len, &got, &got_len);
  *reply = nullptr;
  *reply_len = 0;
  // Got lives in the pool; the reply handed on is a malloc block that the caller owns. It stays
  // null when the call succeeded without a payload.
  if (got) {
    *reply = static_cast<char*>(malloc(size_t(got_len) + 1));
    if (!*reply) return 0;
    memcpy(*reply, got, size_t(got_len));
    (*reply)[got_len] = '\0';
    *reply_len = got_len;
  }
  return ok;
}

int32_t sess_get_priv() { return S().priv; }
void sess_set_priv(int32_t p) { S().priv = p; }
int sess_ceiling(int32_t* c) {
  // 0 means no ceiling is set, and *c is left untouched.
  if (!S().has_ceiling) return 0;
  *c = S().ceiling;
  return 1;
}
const char* sess_user() { return S().user.c_str(); }
void sess_touch(time_t now) { Rfc_touch_timestamp(now); }
const char* sess_own() { return S().own_addr.c_str(); }
// Handles waiting input without blocking; 0 is the usual answer and does not by itself mean
// failure.
int sess_pass() { return Rfc_event_loop(nullptr, 0, -1); }

// Both tables are filled by position, so their order must follow the fields of the structs. They
// are static, so the installed pointers stay valid for the whole run.
const exec_rfc_port g_port = {port_prefix, port_call};
const rfcreq_session g_session = {sess_get_priv, sess_set_priv, sess_ceiling,
                                  sess_user,     Rfc_timestamp_is_set, sess_touch,
                                  sess_own,      sess_pass};

}  // namespace

void rfc_install_ports() {
  exec_set_rfc_port(&g_port);
  rfcreq_set_session(&g_session);
}

// Detaches the two ports only; the handler, the idle hook and the session values in the shared
// state are not touched here.
void rfc_calls_reset() {
  exec_set_rfc_port(nullptr);
  rfcreq_set_session(nullptr);
}

// The ports are detached first, before the connection and host state behind them is reset.
void rfc_reset_for_tests() {
  rfc_calls_reset();
  rfc_conn_reset();
  rfc_host_reset();
}
