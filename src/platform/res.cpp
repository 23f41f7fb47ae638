/*
 * Checks users and database directories on an engine host and starts engines there, through either
 * the host service or the remote shell. The calls that take a kind let pick_kind settle the way
 * from the router's host table, then hand over to the matching OnEss or ByShell function. On the
 * service way, res_Open logs on and gives its caller an open socket, which carries one command and
 * answer at a time and is closed by that caller. Both ways of starting feed the engine's output
 * through copy_output and return only when it has ended. The sign-on hook is the one piece of
 * shared state and must be installed before a shell start that needs it.
 */
#include "platform/res.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "norvale/src/norvale_files.h"
#include "platform/Net.h"
#include "platform/platform_errno.h"
#include "platform/posts.h"
#include "platform/prodadm.h"

namespace {

#define PRODUCT_CHANGE_NAME "Ostrand Pellam"
// First size tried for each part of the change account; res_StartEngineByShell enlarges it when a
// part needs more.
constexpr size_t kChangeBuffer = 512;
// Bounds the rereads, so that a post whose size keeps growing cannot hold the start in a loop.
constexpr int kChangeReads = 4;

res_SsoCheckFn g_sso = nullptr;

// send may take only part of the bytes, so the loop goes on from what was accepted and repeats an
// interrupted call. MSG_NOSIGNAL turns a connection closed by the peer into a false result instead
// of a SIGPIPE that would end the process.
bool send_all(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Gathers four bytes however the network splits them. A peer that closes before the fourth byte
// counts as a failure, and value is then left unchanged.
bool recv_int(int sock, int32_t& value) {
  unsigned char b[4];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t r = recv(sock, b + got, sizeof b - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  // Built by shifts, so the result does not depend on the byte order of this machine: the bytes 07
  // 01 00 00 give 7 + 256 = 263. The casts come before the shifts because a byte of 128 or more
  // moved up by 24 would overflow a signed int.
  value =
      static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// One command and its answer; -1 when sending or receiving fails.
int32_t command(int sock, const char* word, const std::string& text) {
  int32_t answer = 0;
  std::string bytes = std::string(word) + text;
  bytes += '\0';
  // Callers take any negative answer as a network failure, so a negative number from the service
  // itself ends up the same way.
  return send_all(sock, bytes) && recv_int(sock, answer) ? answer : -1;
}

// Logs on over a new connection: 0 with the connection in *sock, else a
// result code (the connection closed).
int logon(int port, const char* host, const std::string& user, const std::string& password,
          int* sock) {
  struct addrinfo hints = {}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return RES_HOST_UNKNOWN;
  struct sockaddr_in addr;
  // The address is copied out before the list that owns it is freed. No service name was given to
  // getaddrinfo, so the port is filled in afterwards.
  memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return RES_NET_FAILED;
  if (connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return RES_NET_FAILED;
  }
  // The header's own terminator is left out here and added by the next line: 14 characters, a
  // zero, the version and a zero make the 17 bytes of RES_ESS_HEADER_LEN.
  std::string bytes(RES_ESS_HEADER, sizeof RES_ESS_HEADER - 1);
  bytes += '\0';
  bytes += static_cast<char>(RES_ESS_VERSION);
  bytes += '\0';
  bytes += user + '\0' + password + '\0';
  int32_t answer = 0;
  bool ok = send_all(s, bytes) && recv_int(s, answer);
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (ok && answer == 0) {
    *sock = s;
    return RES_OK;
  }
  close(s);
  if (!ok) return RES_NET_FAILED;
  // Only 1 is translated, to RES_LOGON_REFUSED, which is what makes res_Open try again; another
  // nonzero answer goes to the caller as it is.
  return answer == 1 ? RES_LOGON_REFUSED : answer;
}

// The logon of a conversation, retried once with the NETRC file's login and
// password for the host; the password that worked is copied back.
int res_Open(int port, const char* host, const char* user, char* password, int* sock) {
  if (!Net_IsHostKnown(host)) return RES_HOST_UNKNOWN;
  if (!Net_IsUserKnown(host, user)) return RES_USER_UNKNOWN;
  // The user is looked up under the official host name, while the connection and the NETRC lookup
  // use the name as given.
  const std::string official = Net_GetOfficialName(host);
  const std::string name = Net_GetUser(official.c_str(), user);
  int r = logon(port, host, name, password ? password : "", sock);
  // Only a refused logon is worth other credentials; success and network failures return at once.
  if (r != RES_LOGON_REFUSED) return r;
  const char *login = nullptr, *netrc_password = nullptr;
  nrv_ReadNetrc(host, &login, &netrc_password);
  // The password must fit the caller's buffer with its NUL: 64 characters are accepted, while 65
  // leave the first refusal standing.
  if (!login || !netrc_password || strlen(netrc_password) >= RES_PASSWORD_SIZE) return r;
  const std::string l = login, p = netrc_password;
  r = logon(port, host, l, p, sock);
  if (r == RES_OK && password) memcpy(password, p.c_str(), p.size() + 1);
  return r;
}

// The database directory as the service and the shell check it: with "/db"
// unless its last component is db.
std::string db_dir(const char* directory) {
  // Either slash separates components: "/a/db" and "db" stay as they are, "/a/x" becomes
  // "/a/x/db", and a null directory gives "/db".
  std::string d = directory ? directory : "";
  size_t sep = d.find_last_of("/\\");
  return d.substr(sep == std::string::npos ? 0 : sep + 1) == "db" ? d : d + "/db";
}

// Copies what arrives until the peer closes; reports a failed read.
template <typename Read>
void copy_output(Read read_piece) {
  // One byte more than a piece, because the socket reader asks for size - 1 bytes, that is 1023.
  char buf[RES_OUTPUT_PIECE + 1];
  int n;
  while ((n = read_piece(buf, static_cast<int>(sizeof buf))) > 0) {
    fwrite(buf, 1, static_cast<size_t>(n), stdout);
    // Flushed after each piece, so that the output shows while the engine is still running.
    fflush(stdout);
  }
  // A connection reset is taken as a normal end of the output and not reported.
  if (n < 0 && errno != ECONNRESET) {
    printf("Net read failed with error %d.\n", errno);
    fflush(stdout);
  }
}

// Gives the kind to use, or a result code negated so that it cannot be mistaken for a kind: -3
// stands for RES_HOST_UNKNOWN, and callers turn the sign back. ess_host and port are filled only
// for RES_KIND_ESS. A kind outside the enum is refused in the same way.
int pick_kind(int kind, const char* host, char* ess_host, int* port) {
  if (kind == RES_KIND_CHOOSE) kind = res_CheckEss(host) == 1 ? RES_KIND_ESS : RES_KIND_SHELL;
  if (kind == RES_KIND_ESS && !res_GetEssHost(host, ess_host, RES_ESS_HOST_MAX + 1, port))
    return -RES_HOST_UNKNOWN;
  return kind == RES_KIND_ESS || kind == RES_KIND_SHELL ? kind : -RES_HOST_UNKNOWN;
}

bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void res_SetSsoCheck(res_SsoCheckFn fn) { g_sso = fn; }

int res_GetEssHost(const char* host, char* ess_host, size_t size, int* port) {
  Post_Router* router = Post_GetRouter();
  std::vector<Post_Attrs> entries;
  if (!host || !router || !router->query_hosts(entries)) return 0;
  for (const Post_Attrs& entry : entries) {
    // An entry's attributes are all read before the match is judged, since the matching one may
    // come before "host" or "essport".
    bool match = false;
    std::string name, essport;
    for (const auto& [key, value] : entry) {
      if ((key == "ComputerName" || key == "host") && iequal(value, host)) match = true;
      if (key == "host") name = value;
      if (key == "essport") essport = value;
    }
    if (!match) continue;
    if (ess_host) {
      // A name that does not fit with its NUL ends the search with 0; later entries are not tried.
      if (name.size() >= size) return 0;
      memcpy(ess_host, name.c_str(), name.size() + 1);
    }
    if (port) *port = atoi(essport.c_str());
    return 1;
  }
  return 0;
}

// With null outputs the lookup is a plain test for an entry, and the size of 0 is not looked at.
int res_CheckEss(const char* host) { return res_GetEssHost(host, nullptr, 0, nullptr) ? 1 : 2; }

// The service is contacted under the host name and port of its table entry, the shell under the
// caller's host name. directory2 is checked only on the shell way.
int res_Validate(int kind, const char* host, const char* user, char* password,
                 const char* directory, const char* directory2) {
  char ess_host[RES_ESS_HOST_MAX + 1];
  int port = 0;
  kind = pick_kind(kind, host, ess_host, &port);
  if (kind < 0) return -kind;
  if (kind == RES_KIND_ESS) return res_ValidateOnEss(port, ess_host, user, password, directory);
  return res_ValidateByShell(RES_SHELL_PORT, host, user, password, directory, directory2);
}

int res_StartEngine(int kind, const char* host, const char* user, char* password,
                    const char* arguments, const char* const* environment) {
  char ess_host[RES_ESS_HOST_MAX + 1];
  int port = 0;
  kind = pick_kind(kind, host, ess_host, &port);
  if (kind < 0) return -kind;
  if (kind == RES_KIND_ESS)
    return res_StartEngineOnEss(port, ess_host, user, password, arguments, environment);
  return res_StartEngineByShell(RES_SHELL_PORT, host, user, password, arguments, environment);
}

int res_ValidateOnEss(int port, const char* host, const char* user, char* password,
                      const char* directory) {
  int sock = -1;
  int r = res_Open(port, host, user, password, &sock);
  if (r != RES_OK) return r;
  int32_t answer = command(sock, "ValidateDBDir:", db_dir(directory));
  close(sock);
  return answer < 0 ? RES_NET_FAILED : answer == 1 ? RES_DIR_INVALID : answer;
}

int res_StartEngineOnEss(int port, const char* host, const char* user, char* password,
                         const char* arguments, const char* const* environment) {
  int sock = -1;
  int r = res_Open(port, host, user, password, &sock);
  if (r != RES_OK) return r;
  // Each variable is a command with its own answer, read before the next is sent. All of them
  // precede StartEngine on the same connection.
  for (size_t i = 0; environment && environment[i]; i++) {
    // The nine characters include the "=", so ZEP_HOME in any case is held back while a longer
    // name such as ZEP_HOME2 is still sent.
    if (strncasecmp(environment[i], "ZEP_HOME=", 9) == 0) continue;
    if (command(sock, "SetEnv:", environment[i]) < 0) {
      close(sock);
      return RES_NET_FAILED;
    }
  }
  int32_t answer = command(sock, "StartEngine:", arguments ? arguments : "");
  // After a 0 the same connection carries the engine's output until the service closes it, so the
  // socket must stay open until copy_output returns.
  if (answer == 0) {
    copy_output([sock](char* buf, int size) {
      ssize_t n;
      do n = recv(sock, buf, static_cast<size_t>(size - 1), 0);
      while (n < 0 && errno == EINTR);
      return static_cast<int>(n);
    });
  }
  close(sock);
  return answer < 0 ? RES_NET_FAILED : answer == 1 ? RES_START_REFUSED : answer;
}

// The checks run in a fixed order and the first that fails decides the result code. directory
// passes through db_dir, while directory2 is tested as given and skipped when null or empty.
int res_ValidateByShell(int port, const char* host, const char* user, const char* password,
                        const char* directory, const char* directory2) {
  if (!Net_IsHostKnown(host)) return RES_HOST_UNKNOWN;
  if (!Net_IsUserKnown(host, user)) return RES_USER_UNKNOWN;
  if (!Net_CheckLogin(host, user, password, port)) return RES_LOGON_REFUSED;
  if (!Net_IsDir(host, user, password, port, db_dir(directory).c_str())) return RES_DIR_INVALID;
  if (directory2 && *directory2 && !Net_IsDir(host, user, password, port, directory2))
    return RES_DIR2_INVALID;
  return RES_OK;
}

int res_StartEngineByShell(int port, const char* host, const char* user, const char* password,
                           const char* arguments, const char* const* environment) {
  Net_Command* cmd = nullptr;
  // The first attempt uses the stored password; the caller's password serves only the sign-on
  // check after that attempt fails.
  if (!Net_Start(&cmd, host, user, NET_PASSWORD_STORED, port, arguments, environment, nullptr)) {
    if (!g_sso || !g_sso(password ? password : "")) return RES_NET_FAILED;
    // Signed on: the engine runs as the change-request account.
    size_t user_size = kChangeBuffer, password_size = kChangeBuffer;
    bool started = false;
    int error = 0;
    for (int i = 0; i < kChangeReads && !started; i++) {
      std::string u(user_size, '\0'), p(password_size, '\0');
      size_t us = user_size, ps = password_size;
      // Cleared before each read, so that an older error is not reported as the reason below.
      platform_errno = 0;
      int got = prodadm_GetChangeUserInfo(u.data(), &us, p.data(), &ps);
      if (got) {
        started =
            Net_Start(&cmd, host, u.c_str(), p.c_str(), port, arguments, environment, nullptr) == 1;
      }
      error = started ? 0 : platform_errno;
      std::fill(p.begin(), p.end(), '\0');
      // A failed read is repeated only when a part outgrew its buffer: with 512 bytes offered and
      // 600 needed, the next round offers 600. Once the account has been read, a failed start is
      // final.
      if (got || (us <= user_size && ps <= password_size)) break;  // not a matter of room
      user_size = std::max(user_size, us);
      password_size = std::max(password_size, ps);
    }
    if (!started) {
      if (error)
        fprintf(stderr, "%s startup information not found (%u)\n", PRODUCT_CHANGE_NAME,
                static_cast<unsigned>(error));
      fprintf(stderr, "Please check %s pmuser information\n", PRODUCT_CHANGE_NAME);
      return RES_NET_FAILED;
    }
  }
  copy_output([cmd](char* buf, int size) { return Net_Read(cmd, buf, size); });
  // The wait comes after the output is drained, since an engine with unread output could block and
  // never end.
  Net_Wait(cmd);
  return RES_OK;
}
