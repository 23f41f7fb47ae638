// Addresses, frames and greetings: building them and reading them against
// an explicit end.  Nothing here touches a socket, so the fuzz target reads
// bytes through these functions directly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi.h"
#include "kiv/rfc/rfc_int.h"

const char RFC_MSG_PREFIX[] = "!RFC!";

namespace {

constexpr char GREETING_TAG[] = "!RFC_ADDRESS!";
// The length of GREETING_TAG without its NUL. The eight digits follow at offset 13 and the ';' at
// offset 21, which rfc_greeting_length relies on.
constexpr int GREETING_TAG_LEN = 13;
constexpr int PORT_FIELD_MAX = 7;

// Decimal digits only (at most max of them) into *out.
bool digits(const char* p, size_t n, int64_t* out) {
  // Eighteen digits always fit into int64_t, so the loop needs no overflow check. *out is written
  // only on success.
  if (n == 0 || n > 18) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// A signed decimal field as "%ld" writes it.
bool number(const std::string& s, long* out) {
  // neg is 0 or 1 and doubles as the offset of the first digit. "-5" gives -5, while "" and "-"
  // fail because no digits remain. The magnitude is limited to INT32_MAX.
  size_t neg = !s.empty() && s[0] == '-';
  int64_t v;
  if (!digits(s.data() + neg, s.size() - neg, &v) || v > INT32_MAX) return false;
  *out = long(neg ? -v : v);
  return true;
}

bool split_silent(const char* address, rfc_split* out) {
  *out = rfc_split{};
  if (!address || !*address) return false;
  const char* colon = strchr(address, ':');
  if (!colon) return false;
  std::string host(address, size_t(colon - address));
  const char* p = colon + 1;
  const char* end = strchr(p, ':');
  size_t plen = end ? size_t(end - p) : strlen(p);
  int64_t port = 0;
  // The result of digits is not needed: a port that is empty, too long or not numeric leaves 0,
  // and the address still counts as split.
  if (plen > 0 && plen <= PORT_FIELD_MAX) digits(p, plen, &port);
  out->port = int(port);
  if (rfc_is_ipaddr(host.c_str()))
    out->ips.push_back(host);
  else
    out->host = host;
  while (end) {
    p = end + 1;
    end = strchr(p, ':');
    std::string ip(p, end ? size_t(end - p) : strlen(p));
    if (!ip.empty()) out->ips.push_back(ip);
  }
  return true;
}

}  // namespace

int rfc_split_addr(const char* address, rfc_split* out) {
  if (split_silent(address, out)) return 1;
  EMI_PUSH(2, RFC_MSG_BAD_ADDR, address ? address : "");
  return 0;
}

std::string rfc_join_addr(const std::string& host, int port, const std::vector<std::string>& ips) {
  std::string out;
  size_t first = 0;
  if (!host.empty()) {
    out = host;
  } else if (!ips.empty()) {
    out = ips[0];
    first = 1;
  }
  out += ":" + std::to_string(port);
  for (size_t i = first; i < ips.size(); i++) out += ":" + ips[i];
  return out;
}

int Rfc_get_addr_port(const char* address) {
  const char* colon = address ? strchr(address, ':') : nullptr;
  return colon ? atoi(colon + 1) : -1;
}

int Rfc_addrs_equal(const char* a, const char* b) {
  if (!a && !b) return 1;
  if (!a || !b) return 0;
  const char* ca = strchr(a, ':');
  const char* cb = strchr(b, ':');
  if (!ca && !cb) return strcmp(a, b) == 0;
  if (!ca || !cb || Rfc_get_addr_port(a) != Rfc_get_addr_port(b)) return 0;
  rfc_split sa, sb;
  if (!split_silent(a, &sa)) return strcmp(a, b) == 0;
  if (!split_silent(b, &sb)) return 0;
  if (!sa.host.empty() && sa.host == sb.host) return 1;
  for (const std::string& x : sa.ips)
    for (const std::string& y : sb.ips)
      if (x == y) return 1;
  return 0;
}

// --- Frames ------------------------------------------------------------------------------

std::string rfc_make_frame(long seq, const char* text, long num, const char* kind,
                           const char* subsystem, const char* sender, const char* payload,
                           int32_t len) {
  char head[64];
  std::string header = std::to_string(seq) + "," + text + "," + std::to_string(num) + "," + kind +
                       "," + subsystem + "," + sender;
  // The 2 counts the ';' before the payload and the closing NUL. A 13-byte header with a 4-byte
  // payload gives 19, written as "00000019". As rfc_parse_msg cuts at the first separator, text,
  // kind and subsystem must hold no comma and sender no ';'.
  int64_t total = int64_t(header.size()) + len + 2;
  snprintf(head, sizeof head, "%s,%08lld;", RFC_MSG_PREFIX, static_cast<long long>(total));
  std::string frame;
  frame.reserve(size_t(RFC_FRAME_HEAD + total));
  frame += head;
  frame += header;
  frame += ';';
  if (len > 0) frame.append(payload, size_t(len));
  frame += '\0';
  return frame;
}

int64_t rfc_prefix_length(const char* prefix) {
  // The caller must supply at least 15 bytes: the prefix, a comma, eight digits and the ';'. The
  // length returned counts what follows them.
  if (memcmp(prefix, RFC_MSG_PREFIX, RFC_PREFIXLEN) != 0 || prefix[5] != ',' || prefix[14] != ';')
    return -1;
  int64_t len;
  if (!digits(prefix + 6, 8, &len) || len < 1 || len > RFC_MAX_LEN) return -1;
  return len;
}

int rfc_parse_msg(const char* frame, int32_t len, rfc_msg* out) {
  *out = rfc_msg{};
  // One separator per field, in order: the prefix ends at ',', the length at ';', the next five
  // fields at ',' and the sender at ';'.
  static const char seps[] = ",;,,,,,;";
  const char* p = frame;
  const char* end = frame + len;
  std::string field[8];
  bool ok = len >= RFC_PREFIXLEN && memcmp(frame, RFC_MSG_PREFIX, RFC_PREFIXLEN) == 0;
  for (int i = 0; ok && i < 8; i++) {
    const char* at = static_cast<const char*>(memchr(p, seps[i], size_t(end - p)));
    if (!at) {
      ok = false;
      break;
    }
    field[i].assign(p, size_t(at - p));
    p = at + 1;
  }
  // The fields after the prefix: length, sequence, text, number, kind,
  // subsystem, sender; then the payload up to the closing NUL.
  ok = ok && number(field[2], &out->seq) && number(field[4], &out->num) && end - p >= 1;
  if (!ok) {
    EMI_PUSH(2, RFC_MSG_PARSE_MSG, std::string(frame, strnlen(frame, size_t(len) < 64 ? size_t(len) : 64)));
    return 0;
  }
  out->text = field[3];
  out->kind = field[5];
  out->subsystem = field[6];
  out->sender = field[7];
  // The payload is a pointer into frame, not a copy, so the frame must outlive the use of out. The
  // other text fields are copied.
  out->payload = p;
  out->payload_len = int32_t(end - p - 1);
  return 1;
}

// --- Greetings ---------------------------------------------------------------------------

std::string rfc_make_greeting(const std::string& address) {
  char len[16];
  snprintf(len, sizeof len, "%08d;", int(address.size()));
  return std::string(GREETING_TAG) + len + address;
}

int rfc_greeting_length(const char* head) {
  int64_t len;
  // head must hold 22 bytes. The address "h:5000" is announced as "00000006" and yields 6.
  if (memcmp(head, GREETING_TAG, GREETING_TAG_LEN) != 0 || head[21] != ';' ||
      !digits(head + GREETING_TAG_LEN, 8, &len) || len < 1 || len > RFC_GREETING_MAX)
    return -1;
  return int(len);
}

// --- Payloads ------------------------------------------------------------------------------

int rfc_payload_ok(const char* payload, int32_t len) {
  if (!payload || len < 2 || (payload[0] != '0' && payload[0] != '1')) return 0;
  int bt = payload[1] - 'a';
  if (bt < 0 || bt > 19) return 0;
  const char* p = payload + 2;
  const char* end = payload + len;
  for (int i = 0; i < 4; i++) {
    // Four commas must follow the first two characters: "0a1,2,3,4,x" passes and "0a1,2,3" does
    // not. The search is bounded by end, so the payload needs no NUL.
    const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
    if (!comma) return 0;
    p = comma + 1;
  }
  return 1;
}
