// Reading from the network: one frame at a time from each connection the
// event loop reports ready (a frame that arrives in pieces is parked in its
// connection while the others are served), and datagrams.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "emi/emi.h"
#include "kiv/rfc/rfc_int.h"

namespace {
constexpr int PARTIAL_WARN_S = 3;
}  // namespace

// --- Reading -----------------------------------------------------------------------------------

namespace {

const char* const READING[4] = {"reading message header", "finishing reading message header",
                                "reading message body", "finishing reading message body"};

// State 5: the connection's receive failed (n -1) or its peer closed (-2).
int read_failed(int slot, int64_t n, int state) {
  rfc_state& st = rfc_st();
  rfc_conn& c = st.table[size_t(slot)];
  c.state = 0;
  c.expected = 0;
  c.parked.clear();
  if (n == -2) {
    if (!rfc_close_connection(slot)) {
      EMI_PUSH(2, RFC_MSG_CLOSE_CONN);
      return 0;
    }
    return 1;
  }
  EMI_PUSH(2, RFC_MSG_RECV_WHILE, READING[state]);
  EMI_PUSH(2, RFC_MSG_RECV_FROM, rfc_errtext(errno), c.addr);
  return 0;
}

// Reads what is missing of the part begun (prefix or body); 1 when it is
// complete, 0 when it must wait, -1 after read_failed.
int continue_read(int slot, int* result) {
  rfc_conn& c = rfc_st().table[size_t(slot)];
  int64_t n;
  try {
    n = rfc_recv_bytes(c.sock, c.parked, c.expected, c.waiting, c.addr.c_str());
  } catch (const std::bad_alloc&) {
    // No room for the frame a peer announced: that connection goes.
    c.parked = std::string();
    EMI_PUSH(1, RFC_MSG_NOMEM);
    rfc_flush();
    *result = rfc_close_connection(slot);
    return -1;
  }
  if (n < 0) {
    *result = read_failed(slot, n, c.state);
    return -1;
  }
  if (n == 0 && c.expected > 0) return 0;
  int64_t now = rfc_now();
  if (c.state % 2 == 1 && now - c.partial_time > PARTIAL_WARN_S)
    fprintf(stderr, " Warning!! -- Socket %d [%s]'s input stopped for %d seconds.\n", c.sock,
            c.addr.c_str(), int(now - c.partial_time));
  c.partial_time = now;
  c.expected -= n;
  return c.expected == 0 ? 1 : 0;
}

}  // namespace

// One step of a connection's frame reader; see the read states in rfc_int.h.
int read_cmsg(int slot) {
  rfc_state& st = rfc_st();
  int result = 1;
  for (;;) {
    rfc_conn& c = st.table[size_t(slot)];
    switch (c.state) {
      case 0:
        c.parked.clear();
        c.expected = RFC_FRAME_HEAD;
        c.partial_time = rfc_now();
        c.state = 1;
        [[fallthrough]];
      case 1:
      case 3: {
        bool body = c.state == 3;
        int r = continue_read(slot, &result);
        if (r < 0) return result;
        if (r == 0) return 1;  // parked: the next readiness goes on
        c.state = body ? 4 : 2;
        break;
      }
      case 2: {
        int64_t len = rfc_prefix_length(c.parked.data());
        if (len < 0) {
          EMI_PUSH(2, RFC_MSG_READ_CMSG, c.parked.substr(0, RFC_FRAME_HEAD));
          rfc_flush();
          c.state = 0;
          c.parked.clear();
          if (!rfc_close_connection(slot)) {
            EMI_PUSH(2, RFC_MSG_CLOSE_CONN);
            return 0;
          }
          return 1;
        }
        c.expected = len;
        c.state = 3;
        break;
      }
      case 4: {
        // The frame leaves the entry before it is served: a nested loop may
        // read this connection again.
        std::string frame;
        frame.swap(c.parked);
        c.state = 0;
        c.expected = 0;
        bool malformed = false;
        int sock = c.sock;
        st.shared.swap(frame);
        int ok = recv_msg(slot, st.shared.data(), int32_t(st.shared.size()), &malformed, nullptr);
        if (malformed) {
          rfc_flush();
          if (size_t(slot) < st.table.size() && st.table[size_t(slot)].sock == sock)
            rfc_close_connection(slot);
        }
        return ok;
      }
      default:
        c.state = 0;
        return 1;
    }
  }
}

int rfc_read_tcp_batch(const std::vector<int>& ready) {
  rfc_state& st = rfc_st();
  size_t left = ready.size();
  for (size_t i = 0; i < st.table.size() && left > 0; i++) {
    rfc_conn& c = st.table[i];
    if (c.addr.empty() || std::find(ready.begin(), ready.end(), c.sock) == ready.end()) continue;
    left--;
    if (rfc_find_conn(c.addr.c_str()) != int(i)) {
      EMI_PUSH(2, RFC_MSG_NO_LONGER, c.addr);
      rfc_flush();
      rfc_free_slot(int(i));
      continue;
    }
    if (rfc_wait_for(c.sock, POLLIN, 0) > 0 && !read_cmsg(int(i))) return 0;
  }
  return 1;
}

int rfc_read_udp(bool* frame, sockaddr_in* from) {
  rfc_state& st = rfc_st();
  *frame = false;
  char buf[RFC_UDP_MAX + 1];
  socklen_t n = sizeof *from;
  ssize_t k = recvfrom(st.msg_sock, buf, sizeof buf - 1, MSG_TRUNC,
                       reinterpret_cast<sockaddr*>(from), &n);
  if (k < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 1;
    EMI_PUSH(2, RFC_MSG_RECVFROM, rfc_errtext(errno));
    return 0;
  }
  if (k > RFC_UDP_MAX) {
    EMI_PUSH(2, RFC_MSG_UDP_TOO_LONG);
    rfc_flush();
    return 1;
  }
  st.shared.assign(buf, size_t(k));
  *frame = k >= RFC_PREFIXLEN && memcmp(buf, RFC_MSG_PREFIX, RFC_PREFIXLEN) == 0;
  return 1;
}

bool rfc_source_matches(const char* sender, const sockaddr_in* from) {
  return !rfc_st().peer_check || rfc_address_has_ip(sender ? sender : "", from->sin_addr.s_addr);
}
