// Host addresses, sockets and the SOCKS proxy: which name and IPv4
// addresses this endpoint is known under, how its two sockets are made and
// bound, and how an outgoing connection is made, directly or through the
// proxy named in etc/fw.cfg.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi.h"
#include "kiv/rfc/rfc_int.h"
#include "platform/prod.h"
#include "win32/w32_drive.h"

namespace {

constexpr int OWN_TEXT_MAX = 512;    // joined own IPs stay under this
// Upper limit on the TCP sockets rfc_bind_endpoint opens while looking for a port that is also
// free for UDP.
constexpr int PORT_SEARCH = 100;
constexpr int PROXY_FIELD_MAX = 512;
constexpr int SOCKS_FIELD_MAX = 255;  // one length byte on the wire
constexpr int SOCKS_WAIT_MS = 10000;
constexpr int CONNECT_EINTR_RETRIES = 5;

// Everything this endpoint knows about itself and its proxy. It is filled on demand:
// rfc_get_host_info sets the name and IPs, rfc_ignored_ips the ignore list and rfc_init_firewall
// the proxy fields.
struct host_state {
  bool determined = false, ok = false;
  std::string name;
  std::vector<std::string> ips;
  bool ignore_read = false;
  std::vector<std::string> ignore;
  // The proxy: 0 none, 1 SOCKS of either version, 2 SOCKS4, 3 SOCKS5.
  int proxy_type = 0;
  std::string proxy_host, proxy_user, proxy_password;
  int proxy_port = 0;
  bool bind_loopback = false;
};
host_state g;

std::string joined(const std::vector<std::string>& ips) {
  std::string out;
  for (const std::string& ip : ips) out += (out.empty() ? "" : ":") + ip;
  return out;
}

// Text of nothing but blanks gives an empty string; the test of b covers that case before e is
// used.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// ip must already be in network byte order, as rfc_ip_to_addr delivers it, while port is in host
// order and is converted here.
sockaddr_in inet_addr_of(uint32_t ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  sa.sin_port = htons(uint16_t(port));
  return sa;
}

// The text of home\etc\<name> as a host path.
std::string etc_file(const char* name) {
  // An empty result stands for both a missing home and a path that cannot be mapped, so callers
  // test only for empty.
  const char* home = prod_GetHome();
  std::string host;
  if (!home || !*home) return host;
  if (!w32_host_path((std::string(home) + "\\etc\\" + name).c_str(), host)) host.clear();
  return host;
}

// Sends all bytes; 0 on any failure.
bool send_all(int sock, const unsigned char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that could end the process. send may take only part of the data, hence the loop.
    ssize_t k = send(sock, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Reads at least min bytes (at most max) from the proxy within its wait.
int recv_min(int sock, unsigned char* buf, int min, int max) {
  // Returns the bytes read so far on timeout, close or error, so callers compare the result with
  // what they asked for. The wait applies to each poll, not to the whole read. Callers pass min
  // equal to max, so bytes behind the proxy's reply stay in the socket for its later user.
  int got = 0;
  while (got < min) {
    pollfd p{sock, POLLIN, 0};
    int r = rfc_poll(&p, 1, SOCKS_WAIT_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got;
    ssize_t k = recv(sock, buf + got, size_t(max - got), 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return got;
    got += int(k);
  }
  return got;
}

int socks4(int sock, uint32_t ip, int port) {
  // Version 4, command 1 (connect), then the port with its high byte first: 5000 is sent as 0x13,
  // 0x88. The IP is already in network order and is copied as it stands. The final zero byte ends
  // an empty user id.
  unsigned char req[9] = {4, 1, uint8_t(port >> 8), uint8_t(port)};
  memcpy(req + 4, &ip, 4);
  req[8] = 0;
  if (!send_all(sock, req, sizeof req)) {
    rfc_dump("[%s] socks 4 send failed\n", rfc_dump_tag());
    return 0;
  }
  unsigned char reply[101];
  if (recv_min(sock, reply, 8, 8) < 8) {
    rfc_dump("[%s] socks 4 reply too short\n", rfc_dump_tag());
    return 0;
  }
  // 0x5A is the SOCKS4 code for a granted request; any other code is a refusal.
  if (reply[1] != 0x5A) {
    rfc_dump("[%s] socks 4 receive not 0x5A %.2x\n", rfc_dump_tag(), reply[1]);
    return 0;
  }
  return 1;
}

int socks5(int sock, const char* target, int port) {
  // Version 5 offering two methods: 0 for no authentication and 2 for user name and password. The
  // proxy answers with its choice in reply[1].
  const unsigned char hello[4] = {5, 2, 0, 2};
  unsigned char reply[300];
  if (!send_all(sock, hello, sizeof hello) || recv_min(sock, reply, 2, 2) < 2) {
    rfc_dump("[%s] socks 5 greeting failed\n", rfc_dump_tag());
    return 0;
  }
  switch (reply[1]) {
    case 0:
      break;
    case 2: {
      // Each length is sent as a single byte, so 256 would go out as 0 and the proxy would misread
      // everything after it.
      if (g.proxy_user.size() > SOCKS_FIELD_MAX || g.proxy_password.size() > SOCKS_FIELD_MAX) {
        rfc_dump("[%s] socks 5 user id or password longer than %d bytes\n", rfc_dump_tag(),
                 SOCKS_FIELD_MAX);
        return 0;
      }
      // The login message has its own version byte, 1, followed by each field with its length in
      // front: user "ab" and password "xyz" become 1, 2, "ab", 3, "xyz". A status of 0 in reply[1]
      // means accepted.
      std::string auth(1, '\1');
      auth += char(g.proxy_user.size());
      auth += g.proxy_user;
      auth += char(g.proxy_password.size());
      auth += g.proxy_password;
      if (!send_all(sock, reinterpret_cast<const unsigned char*>(auth.data()), auth.size()) ||
          recv_min(sock, reply, 2, 2) < 2 || reply[1] != 0) {
        rfc_dump("[%s] socks 5 authentication failed\n", rfc_dump_tag());
        return 0;
      }
      break;
    }
    case 1:
      rfc_dump("GSS-API requested but not implemented!\n");
      return 0;
    case 0xFF:
      rfc_dump("[%s] socks 5 unsupported authentication\n", rfc_dump_tag());
      return 0;
    default:
      rfc_dump("[%s] socks 5 unknown method %d\n", rfc_dump_tag(), reply[1]);
      return 0;
  }
  // The explicit length 3 is needed because the last byte, the reserved field, is zero and would
  // otherwise end the string early. The bytes are version 5, command connect and reserved.
  std::string req("\5\1\0", 3);
  uint32_t ip;
  // rfc_is_ipaddr tests only the shape, so the strict parse must succeed as well before the target
  // is sent as four address bytes (type 1). Other text goes out as a host name (type 3) with a
  // length byte.
  if (rfc_is_ipaddr(target) && rfc_ip_to_addr(target, &ip)) {
    req += '\1';
    req.append(reinterpret_cast<const char*>(&ip), 4);
  } else {
    size_t n = strlen(target);
    if (n > SOCKS_FIELD_MAX) {
      rfc_dump("[%s] socks 5 host name longer than %d bytes\n", rfc_dump_tag(), SOCKS_FIELD_MAX);
      return 0;
    }
    req += '\3';
    req += char(n);
    req += target;
  }
  req += char(port >> 8);
  req += char(port & 0xFF);
  if (!send_all(sock, reinterpret_cast<const unsigned char*>(req.data()), req.size()) ||
      recv_min(sock, reply, 5, 5) < 5) {
    rfc_dump("[%s] socks 5 connect request failed\n", rfc_dump_tag());
    return 0;
  }
  // Five bytes are already read, the fifth being the first of the address. An IPv4 reply has 3
  // address bytes and 2 port bytes left, which is 5; IPv6 has 15 and 2, which is 17. For a name
  // the fifth byte is its length, so length + 2 remain, at most 257, which fits into reply. The
  // rest is read even though its content is unused, as it would otherwise appear ahead of the
  // peer's data.
  int rest = reply[3] == 1 ? 5 : reply[3] == 4 ? 17 : reply[3] == 3 ? reply[4] + 2 : -1;
  if (rest < 0 || recv_min(sock, reply + 5, rest, rest) < rest) {
    rfc_dump("[%s] proxy reply error %d\n", rfc_dump_tag(), reply[1]);
    return 0;
  }
  if (reply[1] != 0) {
    rfc_dump("[%s] proxy reply error %d\n", rfc_dump_tag(), reply[1]);
    return 0;
  }
  return 1;
}

}  // namespace

// Affects only sockets made afterwards by rfc_make_socket; those already bound keep their address.
void rfc_set_bind_loopback(bool on) { g.bind_loopback = on; }

// Drops the host data, ignore list and proxy so that they are determined anew, but keeps the
// loopback choice, which is set from outside and could not be found again.
void rfc_host_reset() {
  bool loop = g.bind_loopback;
  g = host_state{};
  g.bind_loopback = loop;
}

// --- Dotted addresses -----------------------------------------------------------------

int rfc_is_ipaddr(const char* text) {
  if (!text) return 0;
  const char* p = text;
  for (int group = 0; group < 4; group++) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == start && group < 3) return 0;
    if (group < 3) {
      if (*p != '.') return 0;
      p++;
    }
  }
  return *p == '\0';
}

int rfc_ip_to_addr(const char* text, uint32_t* out) {
  unsigned v[4];
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    if (*p < '0' || *p > '9') return 0;
    unsigned n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + unsigned(*p++ - '0');
      // Checking within the loop stops at the fourth digit or the first value above 255, so n
      // cannot overflow. "256" fails at its third digit.
      if (++digits > 3 || n > 255) return 0;
    }
    v[i] = n;
    // The dot is tested and skipped only after the first three groups; whatever follows the fourth
    // is caught by the check for the end of text.
    if (i < 3 && *p++ != '.') return 0;
  }
  if (*p) return 0;
  *out = htonl((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]);
  return 1;
}

// --- The local-address test ---------------------------------------------------------------

namespace {
// Decides whether an address belongs to this machine by trying to bind a socket to it, which the
// system normally refuses for a foreign address. With report false nothing is pushed, which suits
// do_connect, where a remote address is the usual case.
int local_test(const char* ip, bool report) {
  if (!ip || !*ip) return 0;
  if (strlen(ip) >= 512) {
    if (report) EMI_PUSH(2, RFC_MSG_IP_ALT_LONG, std::string(ip, 50));
    return 0;
  }
  uint32_t a;
  if (!rfc_ip_to_addr(ip, &a)) {
    if (report) EMI_PUSH(4, RFC_MSG_IP_NOT_LOCAL, ip);
    return 0;
  }
  // A datagram socket with port 0 lets the system pick a free port, so the test does not collide
  // with a port already in use. It is closed right after the bind.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (report) EMI_PUSH(2, RFC_MSG_SOCKET, rfc_errtext(errno));
    return 0;
  }
  sockaddr_in sa = inet_addr_of(a, 0);
  int ok = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(s);
  if (!ok && report) EMI_PUSH(4, RFC_MSG_IP_NOT_LOCAL, ip);
  return ok;
}
}  // namespace

int rfc_is_local_ipaddr(const char* ip) { return local_test(ip, true); }
int rfc_is_local_silent(const char* ip) { return local_test(ip, false); }

// --- Own addresses and the ignore list ----------------------------------------------------

const std::vector<std::string>& rfc_own_ips() { return g.ips; }

int rfc_add_own_ipaddr(const char* ip) {
  for (const std::string& have : g.ips)
    if (have == ip) return 1;
  std::string all = joined(g.ips);
  std::string with = all.empty() ? std::string(ip) : all + ":" + ip;
  if (int(g.ips.size()) >= RFC_OWN_IPS_MAX || int(with.size()) >= OWN_TEXT_MAX) {
    EMI_PUSH(2, RFC_MSG_ADDR_SIZE, "512", with.size() < 50 ? std::string(ip) : with);
    return 0;
  }
  g.ips.push_back(ip);
  return 1;
}

const std::vector<std::string>& rfc_ignored_ips() {
  if (g.ignore_read) return g.ignore;
  // Set before reading, so a missing or empty source is not looked up again until rfc_host_reset.
  // The environment variable wins over the file even when it is set to an empty text.
  g.ignore_read = true;
  std::string text;
  if (const char* env = getenv("ZEP_IP_IGNORE")) {
    text = env;
    rfc_dump("[%s] IP addresses ignored from ZEP_IP_IGNORE\n", rfc_dump_tag());
  } else if (char* file = prod_ReadHomeFile("etc", "zep_ip_ignore")) {
    text.assign(file, strnlen(file, 1024));
    free(file);
    rfc_dump("[%s] IP addresses ignored from etc\\zep_ip_ignore\n", rfc_dump_tag());
  }
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t colon = text.find(':', start);
    std::string item = trim(text.substr(start, colon == std::string::npos ? std::string::npos
                                                                          : colon - start));
    if (!item.empty()) {
      g.ignore.push_back(item);
      rfc_dump("IP addresses ignored: '%s'\n", item.c_str());
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return g.ignore;
}

int rfc_ip_ignored(const char* ip) {
  for (const std::string& i : rfc_ignored_ips())
    if (i == ip) return 1;
  return 0;
}

// --- Host information -----------------------------------------------------------------------

int rfc_get_host_info() {
  // A failed determination is tried again by the next request.
  if (g.determined && g.ok) return 1;
  g.determined = true;
  g.ok = false;
  // Clears what an earlier failed attempt may have left, so that its name and addresses do not mix
  // with the new ones.
  g.name.clear();
  g.ips.clear();
  if (const char* alt = getenv("ZEP_IP_ALT")) {
    // The variable counts only when it names a local address. Otherwise the messages of the test
    // stay pushed and the ordinary lookup by host name below takes over.
    if (rfc_is_local_ipaddr(alt)) {
      g.ips.push_back(alt);
      std::string name;
      int rc = rfc_sys_reverse(alt, &name);
      // A missing reverse name ends the determination only in debug mode.
      if (rc != 0) {
        if (rfc_st().debug) {
          EMI_PUSH(2, RFC_MSG_GETHOSTBYADDR, rfc_errtext(rc));
          return 0;
        }
        name = alt;  // without a name the address stands for the host
      }
      g.name = name;
      rfc_dump("[%s] host (%s) using IP address from environment variable %s (%s)\n",
               rfc_dump_tag(), g.name.c_str(), "ZEP_IP_ALT", alt);
      g.ok = true;
      return 1;
    }
  }
  std::string name;
  if (!rfc_sys_host_name(&name)) {
    EMI_PUSH(2, RFC_MSG_GETHOSTNAME, rfc_errtext(errno));
    return 0;
  }
  if (name.size() > RFC_ADDR_MAX) name.resize(RFC_ADDR_MAX);
  g.name = name;
  std::vector<std::string> ips;
  std::string canon;
  int rc = rfc_sys_resolve(name.c_str(), &ips, &canon);
  if (rc != 0) {
    EMI_PUSH(2, RFC_MSG_GETHOSTBYNAME, name, rfc_errtext(rc));
    return 0;
  }
  // The result of adding is not checked: when the list is full, the addresses that fitted are kept
  // and the determination still succeeds. If the ignore list covers all of them, the list is empty
  // and Rfc_host_addr returns "".
  for (const std::string& ip : ips)
    if (!rfc_ip_ignored(ip.c_str())) rfc_add_own_ipaddr(ip.c_str());
  g.ok = true;
  return 1;
}

// Returns whatever name is known, which may be empty after a failure. The pointer refers to the
// shared state and holds only until the next determination or reset.
const char* Rfc_host_name() {
  rfc_get_host_info();
  return g.name.c_str();
}

const char* Rfc_host_addr() {
  rfc_get_host_info();
  return g.ips.empty() ? "" : g.ips[0].c_str();
}

// The result lies in a static string that the next call overwrites, so callers must copy it to
// keep it. Failure gives a null pointer, unlike Rfc_hostaddr_from_name, which returns an empty
// text.
const char* Rfc_host_unalias(const char* host) {
  static std::string out;
  std::vector<std::string> ips;
  int rc = rfc_sys_resolve(host ? host : "", &ips, &out);
  if (rc != 0 || ips.empty()) {
    EMI_PUSH(2, RFC_MSG_GETHOSTBYNAME, host ? host : "", rfc_errtext(rc));
    return nullptr;
  }
  return out.c_str();
}

// Pushes no message on failure and returns "", leaving the report to the caller. Of several
// addresses the first is taken.
std::string rfc_hostname_to_ip(const char* host) {
  std::vector<std::string> ips;
  std::string canon;
  if (!host || !*host || rfc_sys_resolve(host, &ips, &canon) != 0 || ips.empty()) return "";
  return ips[0];
}

const char* Rfc_hostaddr_from_name(const char* host) {
  static std::string out;
  out = rfc_hostname_to_ip(host);
  if (out.empty()) EMI_PUSH(2, RFC_MSG_GETHOSTBYNAME, host ? host : "", "0");
  return out.c_str();
}

// --- Sockets --------------------------------------------------------------------------------

int rfc_make_socket(int tcp, int port) {
  int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (s < 0) {
    EMI_PUSH(2, RFC_MSG_SOCKET, rfc_errtext(errno));
    return -1;
  }
  // SO_REUSEADDR lets a restarted process bind its fixed port while old connections on it are
  // still in TIME_WAIT. With port 0 the system picks the port, so the option is not needed.
  if (tcp && port != 0) {
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      EMI_PUSH(2, RFC_MSG_SOCKOPT, "SO_REUSEADDR", s);
      close(s);
      return -1;
    }
  }
  sockaddr_in sa = inet_addr_of(htonl(g.bind_loopback ? INADDR_LOOPBACK : INADDR_ANY), port);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    EMI_PUSH(2, RFC_MSG_BIND, rfc_errtext(errno));
    close(s);
    return -1;
  }
  return s;
}

namespace {
// Finds the port the system chose for a socket bound to port 0.
int bound_port(int s) {
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &n) != 0) return -1;
  return ntohs(sa.sin_port);
}
}  // namespace

// The TCP and UDP sockets must share one port number. A given port is tried once; with port 0 the
// system picks a TCP port and the same number is then tried for UDP. On failure both results are
// -1 and no socket stays open.
int rfc_bind_endpoint(int port, int* tcp, int* udp) {
  *tcp = *udp = -1;
  if (port != 0) {
    *tcp = rfc_make_socket(1, port);
    if (*tcp < 0) return 0;
    *udp = rfc_make_socket(0, port);
    if (*udp < 0) {
      close(*tcp);
      *tcp = -1;
      return 0;
    }
    return 1;
  }
  // TCP sockets whose port was not free for UDP stay open until the search ends, because the
  // system could hand out the same port again if they were closed at once.
  std::vector<int> kept;
  for (int attempt = 1; attempt <= PORT_SEARCH; attempt++) {
    int t = rfc_make_socket(1, 0);
    if (t < 0) break;
    int p = bound_port(t);
    int tag = emi_tag_new();
    int u = p > 0 ? rfc_make_socket(0, p) : -1;
    if (u >= 0) {
      emi_tag_free(tag);
      *tcp = t;
      *udp = u;
      break;
    }
    rfc_dump("[%s] cannot create udp socket with port=%d, discarding\n", rfc_dump_tag(), p);
    // Messages of a failed attempt are dropped because a later one may succeed. Only the last
    // attempt keeps its messages, to explain the RFC_MSG_SAME_PORT pushed below.
    if (attempt < PORT_SEARCH) emi_clear(tag);
    emi_tag_free(tag);
    kept.push_back(t);
  }
  for (int s : kept) close(s);
  if (*tcp < 0 || *udp < 0) {
    EMI_PUSH(1, RFC_MSG_SAME_PORT);
    return 0;
  }
  return 1;
}

// --- The proxy --------------------------------------------------------------------------------

void rfc_init_firewall() {
  // The fields are cleared first and set again only after all checks, so each early return leaves
  // type 0 and connections are made directly.
  g.proxy_type = 0;
  g.proxy_host.clear();
  g.proxy_user.clear();
  g.proxy_password.clear();
  g.proxy_port = 0;
  std::string path = etc_file("fw.cfg");
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "re");
  if (!f) return;
  char line[1024] = {};
  bool got = fgets(line, sizeof line, f) != nullptr;
  struct stat st {};
  // Asks the open file rather than the path, so the permissions belong to the file the line was
  // read from. Reading by the group is allowed; writing by the group and any access by others to
  // read or write is not.
  bool open_perms = fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH | S_IROTH));
  fclose(f);
  if (!got) return;
  line[strcspn(line, "\r\n")] = '\0';
  static const struct {
    const char* tag;
    int type;
  } tags[] = {{"SOCKS5:", 3}, {"socks5:", 3}, {"SOCKS4:", 2}, {"socks4:", 2},
              {"SOCKS:", 1},  {"socks:", 1}};
  const char* value = nullptr;
  int type = 0;
  // Each pass tries one pair of spellings, so SOCKS5 wins over SOCKS4 and SOCKS4 over plain SOCKS,
  // wherever the tags stand in the line.
  for (int pass = 0; pass < 3 && !value; pass++)
    for (int i = 2 * pass; i < 2 * pass + 2 && !value; i++)
      if (const char* at = strstr(line, tags[i].tag)) {
        value = at + strlen(tags[i].tag);
        type = tags[i].type;
      }
  if (!value) return;
  const char* colon = strchr(value, ':');
  if (!colon) {
    rfc_dump("rfc_init_firewall missed \":\" separating IP address\n");
    return;
  }
  // The value has the form host:port:user:password, with user and password optional:
  // "proxy:1080:me:pw" gives port 1080, user "me" and password "pw". atoi stops at the colon after
  // the port. A further colon ends the password, so a password cannot contain one.
  std::string host(value, size_t(colon - value));
  const char* p = colon + 1;
  int port = atoi(p);
  std::string user, password;
  if (const char* c2 = strchr(p, ':')) {
    const char* c3 = strchr(c2 + 1, ':');
    user.assign(c2 + 1, c3 ? size_t(c3 - c2 - 1) : strlen(c2 + 1));
    if (c3) {
      const char* c4 = strchr(c3 + 1, ':');
      password.assign(c3 + 1, c4 ? size_t(c4 - c3 - 1) : strlen(c3 + 1));
    }
  }
  if (host.empty() || host.size() > PROXY_FIELD_MAX || user.size() > PROXY_FIELD_MAX ||
      password.size() > PROXY_FIELD_MAX) {
    rfc_dump("rfc_init_firewall: field over %d characters, no proxy\n", PROXY_FIELD_MAX);
    return;
  }
  // A password that others could read or change is not used.
  if (!password.empty() && open_perms) {
    // Only the password is dropped; the proxy stays in use with its user name.
    rfc_dump("fw.cfg permissions too open\n");
    password.clear();
  }
  g.proxy_type = type;
  g.proxy_host = host;
  g.proxy_port = port;
  g.proxy_user = user;
  g.proxy_password = password;
  rfc_dump("[%s] proxy %s port %d user id '%s'\n", rfc_dump_tag(), host.c_str(), port,
           user.c_str());
}

int rfc_proxy_type() { return g.proxy_type; }

int rfc_proxy_ip(uint32_t* out) {
  if (rfc_is_ipaddr(g.proxy_host.c_str())) return rfc_ip_to_addr(g.proxy_host.c_str(), out);
  std::string ip = rfc_hostname_to_ip(g.proxy_host.c_str());
  return !ip.empty() && rfc_ip_to_addr(ip.c_str(), out);
}

// Takes a dotted address only and returns 0 for a host name. The socket is not closed on failure,
// so it remains the caller's to close.
int do_connect(int sock, const char* ip, int port) {
  uint32_t target;
  if (!rfc_ip_to_addr(ip, &target)) return 0;
  // Addresses of this machine are reached directly even when a proxy is set. For others the socket
  // connects to the proxy, and the real target is named in the SOCKS request afterwards.
  bool proxied = g.proxy_type != 0 && !rfc_is_local_silent(ip);
  sockaddr_in sa = inet_addr_of(target, port);
  if (proxied) {
    uint32_t pip;
    if (!rfc_proxy_ip(&pip)) return 0;
    sa = inet_addr_of(pip, g.proxy_port);
  }
  int rc = -1;
  for (int tries = 0; tries <= CONNECT_EINTR_RETRIES; tries++) {
    rc = connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc == 0 || errno != EINTR) break;
  }
  if (rc != 0) {
    if (proxied) fprintf(stderr, "CM Marlune: do_connect: %s\n", strerror(errno));
    return 0;
  }
  if (!proxied) return 1;
  if (g.proxy_type == 2) return socks4(sock, target, port);
  if (g.proxy_type == 3) return socks5(sock, ip, port);
  return socks4(sock, target, port) || socks5(sock, ip, port);
}
