// The remote shell over rexec and rsh.  Everything that reaches the remote
// shell from a caller (environment values, directory and file names) is
// quoted so that sh takes it as data.
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Crypt/crypt.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_net.h"
#include "norvale/src/nrv_netrc.h"
#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"

const char NET_NO_PASSWORD[] = "NUL\nBY\nABSENTEE";

namespace {

constexpr char kDelimiter[] = "!Net@API#delim$\n";
constexpr size_t kDelimiterLen = sizeof kDelimiter - 1;
constexpr int kDrainPiece = 255;  // output discarded per receive by Net_Wait
constexpr int kStatusMax = 256;   // bytes of the result file read back
constexpr char kDefaultShell[] = "/bin/sh";
constexpr char kOldHpuxShell[] = "/usr/old/bin/sh";

template <typename T>
T fail(int code, T result) {
  platform_errno = code;
  return result;
}

bool too_long(const char* text) { return strlen(text) > (size_t)NET_TEXT_MAX; }

// ---------------------------------------------------------------------------
// Password table

int builtin_encode(const char* in, char* out, size_t size) {
  size_t n = strlen(in) + 1;  // the terminator is scrambled too
  if (2 * n + 1 > size) return fail(ERANGE, 0);
  crypt_letters_encode(reinterpret_cast<const unsigned char*>(in), (int)n, out);
  out[2 * n] = '\0';
  return 1;
}

int builtin_decode(const char* in, char* out, size_t size) {
  // Pair by pair (each letter's offset depends on its position from the
  // start) until the unscrambled zero byte; what follows it is not read.
  size_t pairs = strlen(in) / 2;
  std::vector<unsigned char> bytes;
  for (size_t k = 1; k <= pairs; k++) {
    if (k > size) return fail(ERANGE, 0);
    bytes.resize(k);
    if (!crypt_letters_decode(in, (int)k, bytes.data())) return 0;
    if (bytes[k - 1] == 0) {
      memcpy(out, bytes.data(), k);
      return 1;
    }
  }
  return fail(EINVAL, 0);
}

char* g_passwords[NET_PASSWORDS_MAX];
int g_password_count = 0;
Net_Coder g_encoder = builtin_encode;
Net_Coder g_decoder = builtin_decode;

// ---------------------------------------------------------------------------
// Sockets

bool send_bytes(int s, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

ssize_t receive(int s, char* buffer, size_t size) {
  ssize_t n;
  while ((n = recv(s, buffer, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

// Reads until the delimiter has arrived, which passes over a login banner.
// A byte that breaks the sequence may itself begin it: the delimiter's first
// character occurs in it only once, so checking that byte against the start
// is enough.
bool skip_to_delimiter(int s) {
  size_t matched = 0;
  char c;
  while (matched < kDelimiterLen) {
    if (nrv_net_read_byte(s, &c) != 1) return false;
    if (c == kDelimiter[matched])
      matched++;
    else
      matched = c == kDelimiter[0] ? 1 : 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shell quoting

// A text as one sh word: in single quotes, each ' written as '\''.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool is_identifier(std::string_view name) {
  if (name.empty() || !(isalpha((unsigned char)name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(isalnum((unsigned char)c) || c == '_')) return false;
  return true;
}

// The line that sets one environment entry in the remote shell, ended by a
// line feed and a zero byte: NAME="value";export NAME, the value escaped for
// double quotes ($ and ` too, so that nothing in it runs).  Entries without
// "=", excluded or not a shell name, and values too long give the ending only.
std::string env_line(const char* entry, Linklist_t* exclude) {
  std::string line;
  const char* eq = strchr(entry, '=');
  if (eq) {
    std::string name(entry, (size_t)(eq - entry));
    bool excluded = exclude && Linklist_FindString(exclude, name.c_str());
    if (!excluded && is_identifier(name)) {
      std::string quoted = "\"";
      for (const char* p = eq + 1; *p; p++) {
        if (*p == '"' || *p == '\\' || *p == '$' || *p == '`') quoted += '\\';
        quoted += *p;
      }
      quoted += '"';
      if (quoted.size() <= (size_t)NET_ENV_QUOTED_MAX)
        line = name + "=" + quoted + ";export " + name;
    }
  }
  line += '\n';
  line += '\0';
  return line;
}

// "/tmp/.Net.<this computer>.<process>.<start>.<tag>" on the remote host;
// the random tag keeps others from planting a file or link there first.
bool result_file(long start, const char* tag, std::string& name) {
  const char* local = Net_GetOfficialName(nullptr);
  if (!local) return false;
  name = "/tmp/.Net." + std::string(local) + "." + std::to_string(nrv_getpid()) + "." +
         std::to_string(start) + "." + tag;
  return true;
}

int system_random(void* buffer, size_t size) {
  return getrandom(buffer, size, 0) == (ssize_t)size ? 1 : 0;
}

Net_Random g_random = system_random;

// NET_TAG_CHARS random hex characters and a terminator into out.
bool random_tag(char* out) {
  unsigned char bytes[NET_TAG_CHARS / 2];
  if (!g_random(bytes, sizeof bytes)) return false;
  for (size_t i = 0; i < sizeof bytes; i++) snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return true;
}

// ---------------------------------------------------------------------------
// Connections.  The texts are copied first: a caller may pass the buffers
// of this unit's own results, which the calls below write again.

struct Login {
  std::string host, user, password;
  int port = 0;
};

bool is_rsh(const char* password) { return !password || strcmp(password, NET_NO_PASSWORD) == 0; }

// Host, user and a working password, each checked, for a command to run.
bool resolve_login(const char* host, const char* user, const char* password, int port,
                   Login& login) {
  const char* h = Net_GetOfficialName(host);
  if (!h || !*h) return false;
  login.host = h;
  const char* u = Net_GetUser(login.host.c_str(), user);
  if (!u || !*u) return false;
  login.user = u;
  const char* p = Net_FindPassword(login.host.c_str(), login.user.c_str(), password, port);
  if (!p) return false;
  if (too_long(p)) return fail(E2BIG, false);
  login.password = p;
  login.port = port;
  return true;
}

// The shell of a remote system by its uname name and release.
const char* shell_for(const char* sysname, const char* release) {
  if (strcmp(sysname, "HP-UX") == 0 && strcmp(release, "B.10.00") >= 0) return kOldHpuxShell;
  return kDefaultShell;
}

// The host's shell: remembered in the named-pointer table, else learnt from
// its uname and remembered there; when the probes fail, /bin/sh this time.
const char* host_shell(const Login& l) {
  if (const FileSys_Slot* slot = FileSys_Lookup(l.host.c_str()))
    return static_cast<const char*>(slot->pointer);
  char sysname[NET_TEXT_MAX + 1], release[NET_TEXT_MAX + 1];
  const char* pw = l.password.c_str();
  if (!Net_GetSysname(l.host.c_str(), l.user.c_str(), pw, l.port, sysname, sizeof sysname) ||
      !Net_GetRelease(l.host.c_str(), l.user.c_str(), pw, l.port, release, sizeof release))
    return kDefaultShell;
  const char* shell = shell_for(sysname, release);
  FileSys_Register(l.host.c_str(), const_cast<char*>(shell));  // never written through
  return shell;
}

// A test login: a connection with an empty command, closed at once.
bool try_login(const char* host, const char* user, const char* password, int port) {
  int s = Net_Connect(host, user, password, port, "");
  if (s < 0) return false;
  nrv_net_close(s);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

int Net_GetPort(const char* service, const char* protocol) {
  if (service && protocol && strcmp(protocol, "tcp") == 0) {
    if (strcmp(service, "exec") == 0) return NET_PORT_EXEC;
    if (strcmp(service, "shell") == 0) return NET_PORT_SHELL;
    if (strcmp(service, "turbo") == 0) {
      struct servent entry, *found = nullptr;
      char buf[1024];
      if (getservbyname_r(service, protocol, &entry, buf, sizeof buf, &found) == 0 && found)
        return ntohs((uint16_t)found->s_port);
    }
  }
  return fail(ENOENT, 0);
}

const char* Net_GetOfficialName(const char* host) {
  thread_local std::string t_official;
  std::string name;
  if (!host || strcmp(host, "localhost") == 0) {
    char local[256];
    if (gethostname(local, sizeof local) != 0) return nullptr;
    local[sizeof local - 1] = '\0';
    name = local;
  } else {
    if (too_long(host)) return fail(E2BIG, nullptr);
    name = host;
  }
  if (name.empty()) return fail(EINVAL, nullptr);

  char official[NI_MAXHOST];
  uint32_t addrs[NRV_NET_MAX_ADDRS];
  int count = NRV_NET_MAX_ADDRS;
  if (nrv_net_hooks_in_force().resolve(name.c_str(), official, sizeof official, addrs, &count) &&
      count > 0) {
    t_official = official;
  } else {
    // Not a name: a dotted address, looked up backwards.
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, name.c_str(), &sa.sin_addr) != 1 ||
        getnameinfo(reinterpret_cast<struct sockaddr*>(&sa), sizeof sa, official, sizeof official,
                    nullptr, 0, NI_NAMEREQD) != 0)
      return fail(ENOENT, nullptr);
    t_official = official;
  }
  if (too_long(t_official.c_str())) return fail(E2BIG, nullptr);
  return t_official.c_str();
}

const char* Net_GetUser(const char* /*host*/, const char* user) {
  thread_local std::string t_user;
  const char* found = user && *user ? user : nullptr;
  if (!found) {
    const char* login = nrv_getlogin();
    if (login && *login) found = login;
  }
  if (!found) {
    const nrv_passwd* pw = nrv_getpwuid(nrv_getuid());
    if (pw && pw->pw_name && *pw->pw_name) found = pw->pw_name;
  }
  if (!found) return fail(ENOENT, nullptr);
  if (too_long(found)) return fail(E2BIG, nullptr);
  t_user = found;
  return t_user.c_str();
}

int Net_AddEncodedPassword(const char* text) {
  if (!text) return fail(EINVAL, 0);
  if (g_password_count >= NET_PASSWORDS_MAX) return fail(ENOSPC, 0);
  char* copy = strdup(text);
  if (!copy) return fail(ENOMEM, 0);
  g_passwords[g_password_count++] = copy;
  return 1;
}

int Net_AddPassword(const char* text) {
  if (!text) return fail(EINVAL, 0);
  if (too_long(text)) return fail(E2BIG, 0);
  char coded[NET_ENCODED_MAX];
  if (!g_encoder(text, coded, sizeof coded)) return 0;
  return Net_AddEncodedPassword(coded);
}

const char* Net_GetEncodedPassword(int index) {
  if (index < 0 || index >= g_password_count) return fail(ENOENT, nullptr);
  return g_passwords[index];
}

int Net_GetPassword(const char* scrambled, char* buffer, size_t size) {
  if (!scrambled || !buffer || size == 0) return fail(EINVAL, 0);
  return g_decoder(scrambled, buffer, size) ? 1 : 0;
}

void Net_ClearPasswords() {
  for (int i = 0; i < g_password_count; i++) {
    free(g_passwords[i]);
    g_passwords[i] = nullptr;
  }
  g_password_count = 0;
}

void Net_SetEncoder(Net_Coder encoder) { g_encoder = encoder ? encoder : builtin_encode; }

void Net_SetDecoder(Net_Coder decoder) { g_decoder = decoder ? decoder : builtin_decode; }

const char* Net_FindPassword(const char* host, const char* user, const char* password, int port) {
  thread_local char t_found[NET_TEXT_MAX + 1];
  if (!password) return NET_NO_PASSWORD;
  if (!host || !user) return fail(EINVAL, nullptr);
  const std::string h = host, u = user;
  if (password != NET_PASSWORD_STORED) {
    if (too_long(password)) return fail(E2BIG, nullptr);
    if (try_login(h.c_str(), u.c_str(), password, port)) return password;
  }
  for (int i = 0; i < g_password_count; i++) {
    char clear[NET_TEXT_MAX + 1];
    if (!Net_GetPassword(g_passwords[i], clear, sizeof clear)) continue;
    if (try_login(h.c_str(), u.c_str(), clear, port)) {
      memcpy(t_found, clear, sizeof clear);
      return t_found;
    }
  }
  return nullptr;
}

int Net_Connect(const char* host, const char* user, const char* password, int port,
                const char* command) {
  if (!host || !user) return fail(EINVAL, -1);
  const bool rsh = is_rsh(password);
  Login l{host, user, rsh ? NET_NO_PASSWORD : password, port};
  if (port == NET_PORT_DEFAULT) port = Net_GetPort(rsh ? "shell" : "exec", "tcp");
  if (port == 0) return -1;

  const std::string run = command ? command : host_shell(l);
  const char* official = l.host.c_str();
  int s =
      rsh ? nrv_rcmd(&official, port, l.user.c_str(), l.user.c_str(), run.c_str(), nullptr)
          : nrv_rexec(&official, port, l.user.c_str(), l.password.c_str(), run.c_str(), nullptr);
  if (s < 0 || command) return s;

  // The shell echoes the delimiter once it reads commands.
  std::string echo = std::string("/bin/echo ") + kDelimiter;
  if (!nrv_net_send_text(s, echo.c_str()) || !skip_to_delimiter(s)) {
    nrv_net_close(s);
    return -1;
  }
  return s;
}

int Net_Execute(const char* host, const char* user, const char* password, int port,
                const char* command) {
  Login l;
  if (!command) return fail(EINVAL, -1);
  const std::string run = command;
  if (!resolve_login(host, user, password, port, l)) return -1;
  return Net_Connect(l.host.c_str(), l.user.c_str(), l.password.c_str(), port, run.c_str());
}

int Net_ExecuteRead(const char* host, const char* user, const char* password, int port,
                    const char* command, char* buffer, size_t size) {
  if (!buffer || size == 0) return fail(EINVAL, 0);
  buffer[0] = '\0';
  int s = Net_Execute(host, user, password, port, command);
  if (s < 0) return 0;
  size_t got = 0;
  ssize_t n = 0;
  while (got < size - 1 && (n = receive(s, buffer + got, size - 1 - got)) > 0) got += (size_t)n;
  nrv_net_close(s);
  if (got > 0 && buffer[got - 1] == '\n') got--;
  buffer[got] = '\0';
  return n < 0 ? 0 : 1;
}

int Net_GetSysname(const char* host, const char* user, const char* password, int port, char* buffer,
                   size_t size) {
  return Net_ExecuteRead(host, user, password, port, "/bin/uname -s", buffer, size);
}

int Net_GetRelease(const char* host, const char* user, const char* password, int port, char* buffer,
                   size_t size) {
  return Net_ExecuteRead(host, user, password, port, "/bin/uname -r", buffer, size);
}

int Net_Start(Net_Command** handle, const char* host, const char* user, const char* password,
              int port, const char* command, const char* const* environment, Linklist_t* exclude) {
  if (!handle || !command) return fail(EINVAL, 0);
  const std::string run = command;
  Login l;
  if (!resolve_login(host, user, password, port, l)) return 0;

  const long start = (long)time(nullptr);
  char name_tag[NET_TAG_CHARS + 1], check[NET_TAG_CHARS + 1];
  if (!random_tag(name_tag) || !random_tag(check)) return fail(EIO, 0);
  std::string file;
  if (!result_file(start, name_tag, file)) return 0;
  int s = Net_Connect(l.host.c_str(), l.user.c_str(), l.password.c_str(), port, nullptr);
  if (s < 0) return 0;

  bool sent = true;
  if (environment == NET_ENV_PROCESS) {
    for (const char* e = Env_GetFirst(); e && sent; e = Env_GetNext())
      sent = send_bytes(s, env_line(e, exclude));
  } else if (environment) {
    for (const char* const* e = environment; *e && sent; e++)
      sent = send_bytes(s, env_line(*e, exclude));
  }
  // The status is written only into a file this shell creates (noclobber):
  // an existing file or link there is never followed.
  const std::string status =
      "\ns=$?; set -C; /bin/echo \"$s " + std::string(check) + "\" > " + sh_quote(file);
  sent = sent && nrv_net_send_text(s, run.c_str()) && nrv_net_send_text(s, status.c_str()) &&
         nrv_net_send_text(s, "\nexit\n");

  Net_Command* r = sent ? new (std::nothrow) Net_Command() : nullptr;
  if (!r) {
    nrv_net_close(s);
    return 0;
  }
  // resolve_login kept each text within NET_TEXT_MAX.
  memcpy(r->host, l.host.c_str(), l.host.size() + 1);
  memcpy(r->user, l.user.c_str(), l.user.size() + 1);
  memcpy(r->password, l.password.c_str(), l.password.size() + 1);
  r->port = port;
  r->start = start;
  r->socket = s;
  memcpy(r->name_tag, name_tag, sizeof name_tag);
  memcpy(r->check, check, sizeof check);
  *handle = r;
  return 1;
}

int Net_Read(Net_Command* record, char* buffer, int size) {
  if (!record || !buffer || size < 2) return fail(EINVAL, -1);
  ssize_t n = receive(record->socket, buffer, (size_t)size - 1);
  buffer[n > 0 ? n : 0] = '\0';
  return (int)n;
}

int Net_Wait(Net_Command* record) {
  if (!record) return fail(EINVAL, -1);
  char piece[kDrainPiece];
  while (receive(record->socket, piece, sizeof piece) > 0) {
  }

  int status = -1;
  std::string file;
  int s = result_file(record->start, record->name_tag, file)
              ? Net_Connect(record->host, record->user, record->password, record->port, nullptr)
              : -1;
  if (s >= 0) {
    const std::string q = sh_quote(file);
    char reply[kStatusMax + 1];
    size_t got = 0;
    if (send_bytes(s, "/bin/cat " + q + "\n/bin/rm -f " + q + "\nexit\n")) {
      ssize_t n;
      while (got < (size_t)kStatusMax && (n = receive(s, reply + got, kStatusMax - got)) > 0)
        got += (size_t)n;
    }
    reply[got] = '\0';
    // Only "<number> <check>" counts: an error text in place of the file, or
    // a file that this command's shell did not write, is a failure.
    char* end = nullptr;
    long v = strtol(reply, &end, 10);
    const size_t n = strlen(record->check);
    if (end != reply && *end == ' ' && strncmp(end + 1, record->check, n) == 0 &&
        (end[1 + n] == '\n' || end[1 + n] == '\0'))
      status = (int)v;
    nrv_net_close(s);
  }
  nrv_net_close(record->socket);
  delete record;
  return status;
}

void Net_SetRandom(Net_Random source) { g_random = source ? source : system_random; }

int Net_IsHostKnown(const char* host) { return Net_GetOfficialName(host) ? 1 : 0; }

int Net_IsUserKnown(const char* host, const char* user) {
  const char* h = Net_GetOfficialName(host);
  if (!h) return 0;
  const std::string official = h;
  const char* u = Net_GetUser(official.c_str(), user);
  return u && *u ? 1 : 0;
}

int Net_CheckLogin(const char* host, const char* user, const char* password, int port) {
  Login l;
  return resolve_login(host, user, password, port, l) ? 1 : 0;
}

int Net_IsDir(const char* host, const char* user, const char* password, int port,
              const char* directory) {
  if (!directory) return fail(EINVAL, 0);
  const std::string test = "[ -d " + sh_quote(directory) + " ]";
  Net_Command* r = nullptr;
  if (!Net_Start(&r, host, user, password, port, test.c_str(), nullptr, nullptr)) return 0;
  return Net_Wait(r) == 0 ? 1 : 0;
}

void Net_ReadNetrc(const char* host, const char** login, const char** password) {
  thread_local std::string t_login, t_password;
  static bool warned = false;

  const nrv_passwd* pw = nrv_getpwnam(Env_GetUserName());
  if (!pw || !pw->pw_dir) return;
  std::string path = pw->pw_dir;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '/';
  path += ".netrc";
  std::string hostpath;
  std::vector<std::string> t;
  bool is_private = false;
  if (path.size() > (size_t)PATH_MAX_CHARS || !w32_host_path(path.c_str(), hostpath) ||
      !nrv_netrc_tokens(hostpath, t, &is_private))
    return;

  bool applies = false;  // the entries now read are for this host
  bool matched = false;  // a machine entry for this host came before
  bool ignored = false;  // a password was passed over
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == "machine") {
      if (++i == t.size()) break;
      applies = host && strcasecmp(t[i].c_str(), host) == 0;
      matched = matched || applies;
    } else if (t[i] == "default") {
      applies = !matched;
    } else if (t[i] == "login" || t[i] == "password") {
      const bool is_login = t[i] == "login";
      if (++i == t.size()) break;
      if (!applies) continue;
      if (is_login) {
        t_login = t[i];
        if (login) *login = t_login.c_str();
      } else if (!is_private) {
        ignored = true;
      } else {
        t_password = t[i];
        if (password) *password = t_password.c_str();
      }
    }
  }
  if (ignored && !warned) {
    warned = true;
    Msg_Print(MSG_WARNING, "The passwords in %s are ignored: others may read the file.\n",
              path.c_str());
  }
}
