/*
 * Helps the database tools reach their server and load dumps into it. A database directory's files
 * give the database's name, and the name or the registry gives the server. The server's host then
 * comes from the registry, and Dvndbut_set_auth_params turns server, host and administrator
 * account into client settings. This happens once per process, remembered in g_settings_made. The
 * load runs outside programs as a pipeline, then opens a session to build the indexes. Except for
 * dvndbut_run_pipeline, where 0 is success, and the lock calls, which pass on dbu_lock and
 * dbu_unlock results, functions with an int result give 1 for success and 0 after a failure.
 */
#include "dbutil/dvndb_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dbutil/dbu_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"
#include "norvale/src/norvale.h"
#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"

const char DVNDBUT_PRODUCT[] = "Kelvor Ostrand Marlune";
// Joined to the bare program names before the file check, so "zep_unzip" is looked up as
// "zep_unzip.exe".
const char DVNDBUT_EXE[] = ".exe";

namespace {

// Parent key of the server entries: each server has a subkey of its own name holding HOST,
// PROTOCOL, SERVICE and OPTIONS.
constexpr char kPeerbook[] = "SOFTWARE\\DORVANE\\PEERBOOK";
// Set only after all the client settings have been handed over, so a failed attempt can be
// repeated.
bool g_settings_made = false;

// The administrator account kept in the router's posts.
int posts_admin(char* buffer, int size) { return prodadm_GetAdminUserInfo(buffer, size > 0 ? size : 0); }
// Never null: dvndbut_set_admin_source puts posts_admin back when given NULL, so the call in
// Dvndbut_set_auth_params needs no check.
dvndbut_admin_source g_admin = posts_admin;

// Copies text into a caller's buffer; false when it does not fit.
bool put(char* buffer, int size, const std::string& text) {
  // The ending zero needs room too: a text of 3 characters needs a size of at least 4. On refusal
  // the buffer is left untouched, so callers must not read it after a false result.
  if (!buffer || size <= 0 || static_cast<int>(text.size()) >= size) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
  // which a plain char above 127 can become.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The IPv4 address text of a host.
bool host_address(const char* host, std::string& out) {
  // Only IPv4 is asked for and only the first address of the answer is used, so a host with
  // several addresses is represented by one of them.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    Msg_Print(MSG_ERROR, "Could not get the host information for %s.\n", host);
    Msg_Print(MSG_ERROR, "Could not determine the IP address for %s.\n", host);
    return false;
  }
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  // The text has already been copied out of the result list, which must not be touched after this
  // call.
  freeaddrinfo(res);
  out = text;
  return true;
}

// On failure the output string keeps its former content; callers test the result before using it.
bool read_value(const std::string& key, const char* value, std::string& out) {
  char buf[DVNDBUT_WORD_SIZE];
  if (!Registry_Read(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), value, buf, sizeof buf)) return false;
  out = buf;
  return true;
}

// The stored length counts the ending zero, so an empty text is written with a length of 1.
bool write_value(const std::string& key, const char* value, const char* text) {
  if (Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), value, REG_SZ, text,
                     static_cast<unsigned>(strlen(text) + 1)))
    return true;
  Msg_Print(MSG_ERROR, "Could not set the value %s in registry key %s.\n", value, key.c_str());
  return false;
}

// The first white-space-delimited word of a file, or false.
bool first_word(FILE* f, std::string& word) {
  // Reading starts at the file's current position and consumes the one white-space character after
  // the word, so repeated calls walk through the file word by word.
  word.clear();
  int c;
  while ((c = fgetc(f)) != EOF && isspace(c)) {
  }
  for (; c != EOF && !isspace(c); c = fgetc(f)) {
    // A word may have at most 512 characters, which with the ending zero fills a DVNDBUT_WORD_SIZE
    // buffer. A longer one gives false, the same answer as the end of the file.
    if (word.size() >= DVNDBUT_WORD_SIZE - 1) return false;
    word += static_cast<char>(c);
  }
  return !word.empty();
}

FILE* open_text(const char* path) { return FileSys_Open(path, "r"); }

// The program file in a directory, checked to exist; "" after the message.
std::string program_in(const char* dir, const char* name) {
  // A null directory takes the same error path as a failed join, so callers can pass the result of
  // a prod_ directory function straight in and test only for an empty string.
  const char* joined = dir ? Path_AddName(dir, name) : nullptr;
  if (!joined) {
    Msg_Print(MSG_ERROR, "Path_AddName(%s, %s) failed.\n", dir ? dir : "", name);
    return "";
  }
  std::string file = joined;
  if (!Path_IsFile(file.c_str())) {
    Msg_Print(MSG_ERROR, "The file %s does not exist.\n", file.c_str());
    return "";
  }
  return file;
}

// Shows an argument vector as one command line (for the trace only).
std::string shown(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + ("\"" + a + "\"");
  return line;
}

// The pointers borrow the strings of argv, which must stay alive and unchanged while the vector is
// in use. The closing null pointer ends the list for the process call.
std::vector<const char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  for (const std::string& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}


}  // namespace

// Runs argument vectors as a pipeline, never through a shell: the first
// stage reads in (-1: this process's standard input), each stage feeds the
// next, and the last writes out (-1: this process's standard output).  The exit status of the last stage, or -1 when a stage did not start;
// any stage that fails makes the result non-zero.
int dvndbut_run_pipeline(const std::vector<std::vector<std::string>>& stages, int in, int out_last) {
  // Each stage must hold at least the program, since its first string is also the file to run. The
  // caller keeps ownership of both descriptors passed in; this function closes only the pipe ends
  // it makes itself.
  std::vector<int> pids;
  int next_in = in, result = 0;
  for (size_t i = 0; i < stages.size(); i++) {
    int out = out_last, read_end = -1;
    if (i + 1 < stages.size()) {
      int fds[2];
      // Close-on-exec keeps a later stage from inheriting stray pipe ends. A leftover write end in
      // some child would keep the reader from ever seeing the end of its input.
      if (pipe2(fds, O_CLOEXEC) != 0) {
        result = -1;
        break;
      }
      read_end = fds[0];
      out = fds[1];
    }
    auto argv = c_argv(stages[i]);
    int pid = norvale_Process_ForkexecInOut(argv[0], argv.data(), next_in, out, -1, NRV_SHOW_INHERIT);
    // The parent drops its copies as soon as the child has its own. If it kept the write end, the
    // next stage would wait for input forever.
    if (next_in >= 0 && next_in != in) close(next_in);
    if (out >= 0 && out != out_last) close(out);
    // The read end of this stage's pipe becomes the input of the next; after the last stage it is
    // -1.
    next_in = read_end;
    if (pid < 0) {
      result = -1;
      break;
    }
    pids.push_back(pid);
  }
  // After an early break a read end may still be open. It has to be closed before the waiting
  // below, or a stage already started could block on a full pipe that nobody reads.
  if (next_in >= 0 && next_in != in) close(next_in);
  // Stages already started are waited for even when a later one did not start, so no child is left
  // uncollected.
  for (int pid : pids) {
    int status = 0;
    // The first failure in stage order is kept: with statuses 0, 256 and 512 the result is 256. A
    // -1 from a failed start is not overwritten, and a failed wait without a status counts as -1.
    if (nrv_waitpid(pid, &status, 0) < 0 || status != 0) result = result ? result : (status ? status : -1);
  }
  return result;
}

// Takes effect at the next call that fetches the account; settings already made are not made again
// because of it.
void dvndbut_set_admin_source(dvndbut_admin_source source) { g_admin = source ? source : posts_admin; }
// Clears the flag only. What dv_setenv was given stays with the client until the next successful
// setup replaces it.
void dvndbut_reset() { g_settings_made = false; }

// Joins the last part of the path and the server: "/data/sales" with server "srv1" gives
// "sales@srv1". A null server leaves the name ending in "@".
int Dvndbut_create_database_name(const char* path, const char* server, char* buffer, int size) {
  Msg_Print(MSG_DEBUG, "Computing database name for %s, server=%s\n", path ? path : "", server ? server : "");
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  if (!last || !*last) {
    Msg_Print(MSG_ERROR, "Dvndbut_create_database_name: Bad database path: %s\n", path ? path : "");
    return 0;
  }
  std::string name = std::string(last) + "@" + (server ? server : "");
  if (!put(buffer, size, name)) {
    Msg_Print(MSG_ERROR, "Dvndbut_create_database_name: Bufsize too small for database name (%d)\n", size);
    return 0;
  }
  return 1;
}

// The name is the first word of the file db/dorvanedb below the database path; anything after that
// word is ignored.
int Dvndbut_get_dvn_dbname(const char* path, char* buffer, int size) {
  const char* db = path ? Path_AddName(path, "db") : nullptr;
  // The joined path is copied into a string before Path_AddName is called again, so the first
  // result need not outlive the second call.
  std::string dir = db ? db : "";
  const char* file = db ? Path_AddName(dir.c_str(), "dorvanedb") : nullptr;
  if (!file) {
    Msg_Print(MSG_ERROR, "PathAddName(%s, %s) returned NULL.\n", db ? dir.c_str() : (path ? path : ""),
              db ? "dorvanedb" : "db");
    return 0;
  }
  std::string name = file;
  FILE* f = open_text(name.c_str());
  if (!f) {
    Msg_Print(MSG_ERROR, "Cannot open file %s.\n", name.c_str());
    return 0;
  }
  std::string word;
  bool ok = first_word(f, word);
  // Closed before the result is looked at, so both outcomes release the file.
  fclose(f);
  if (!ok || !put(buffer, size, word)) {
    Msg_Print(MSG_ERROR, "Cannot read from file %s\n", name.c_str());
    return 0;
  }
  return 1;
}

int Dvndbut_get_server_name(const char* path, char* buffer, int size) {
  char name[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) return 0;
  const char* at = strchr(name, '@');
  // For "sales@srv1" this gives "srv1". A name ending in "@" gives an empty server and still
  // succeeds; Dvndbut_set_auth_params is what refuses an empty one.
  if (at) return put(buffer, size, at + 1) ? 1 : 0;
  // The default server's host is looked up along the way and dropped here, but a failure to find
  // it still fails the call.
  char host[DVNDBUT_WORD_SIZE];
  return Dvndbut_dflt_server(buffer, size, host, sizeof host);
}

// For example "9-Box" becomes "a_box": the leading digit turns into "a", the hyphen into "_", and
// the rest is lowered. A null computer name gives an empty text.
void dvndbut_instance_name(const char* computer, char* buffer, int size) {
  std::string out;
  for (int i = 0; computer && computer[i] && i < DVNDBUT_COMPUTER_MAX; i++) {
    unsigned char c = static_cast<unsigned char>(tolower(static_cast<unsigned char>(computer[i])));
    if (i == 0 && !isalpha(c)) c = 'a';
    if (i > 0 && !isalnum(c) && c != '_') c = '_';
    out += static_cast<char>(c);
  }
  // Cut to the buffer beforehand, so a small buffer gets a shortened name where put alone would
  // have refused it.
  put(buffer, size, out.substr(0, size > 0 ? size - 1 : 0));
}

int Dvndbut_server_host(const char* server, char* buffer, int size) {
  std::string key = std::string(kPeerbook) + "\\" + (server ? server : "");
  // Once the server has a key, its HOST value must be readable and fit. The fallback to the main
  // server computer is used only when the key cannot be opened, so a damaged entry is reported,
  // not papered over.
  if (Registry_CanOpen(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ)) {
    std::string host;
    if (!read_value(key, "HOST", host) || !put(buffer, size, host)) {
      Msg_Print(MSG_ERROR, "Could not read the value HOST from key %s\n", key.c_str());
      Msg_Print(MSG_ERROR, "Could not determine the hostname for the server named %s.\n", server ? server : "");
      return 0;
    }
    return 1;
  }
  Msg_Print(MSG_DEBUG, "The key %s in HKEY_LOCAL_MACHINE does not exist.  Cannot determine the hostname.\n",
            key.c_str());
  Msg_Print(MSG_DEBUG,
            "The installation for server \"%s\" is not complete.  Check to see if \"%s\" is a valid %s server for "
            "your system.\n",
            server ? server : "", server ? server : "", DVNDBUT_PRODUCT);
  if (!prod_GetRegMachineName(buffer, size)) {
    Msg_Print(MSG_ERROR, "Cannot get name of main database server computer.\n");
    return 0;
  }
  return 1;
}

// Fills both buffers on success: the server's name and the name of its host. The local machine's
// own registry setting comes first, the main server computer second.
int Dvndbut_dflt_server(char* buffer, int size, char* host, int host_size) {
  char computer[256];
  uint32_t len = sizeof computer;
  if (!GetComputerName(computer, &len)) {
    Msg_Print(MSG_ERROR, "GetComputerName() in Dvndbut_dflt_server()\n");
    Msg_Print(MSG_ERROR, "error no: %d\n", static_cast<int>(GetLastError()));
    return 0;
  }
  // Room for the 15 characters of an instance name and its ending zero.
  char instance[DVNDBUT_COMPUTER_MAX + 1];
  dvndbut_instance_name(computer, instance, sizeof instance);
  std::string key = std::string("SOFTWARE\\DORVANE\\Vistal\\") + instance + "\\Environment";
  std::string server;
  // A value that is present but too long for the buffer also falls through to the main server's
  // name.
  if (read_value(key, "DORVANESERVER", server) && put(buffer, size, server)) {
    Msg_Print(MSG_DEBUG, "Local machine is DORVANE Vistal server.\n");
  } else if (prod_GetRegMachineName(buffer, size)) {
    Msg_Print(MSG_DEBUG, "Using main server, %s, as default for server.\n", buffer);
  } else {
    Msg_Print(MSG_DEBUG, "Cannot get default server from the registry.\n");
    return 0;
  }
  if (!Dvndbut_server_host(buffer, host, host_size)) {
    Msg_Print(MSG_ERROR, "Could not determine the hostname for server \"%s\".\n", buffer);
    return 0;
  }
  return 1;
}

// Brings the server's registry entry up to date and may be repeated: values that already match are
// not written again.
int Dvndbut_update_peerbook(const char* server, const char* host) {
  // Parents come before children. The loop leaves disposition as set for the last key, the
  // server's own, which is the one tested below.
  std::string keys[] = {"SOFTWARE\\DORVANE", kPeerbook, std::string(kPeerbook) + "\\" + (server ? server : "")};
  unsigned disposition = 0;
  for (const std::string& k : keys) {
    if (!Registry_Create(nullptr, HKEY_LOCAL_MACHINE, k.c_str(), KEY_ALL_ACCESS, &disposition)) {
      Msg_Print(MSG_ERROR, "Could not open or create the registry key %s in HKEY_LOCAL_MACHINE.\n", k.c_str());
      return 0;
    }
  }
  const std::string& key = keys[2];
  struct wanted {
    const char* value;
    const char* text;
  } values[] = {{"HOST", host ? host : ""}, {"PROTOCOL", "dwsoctcp"}, {"SERVICE", "turbo"}};
  // Disposition 1 means the key was just created, so there are no old values to compare and all of
  // them are written.
  bool is_new = disposition == 1;
  for (const wanted& w : values) {
    std::string have;
    // The comparison ignores case: a stored "SRVBOX" is kept when "srvbox" is wanted. An
    // unreadable value is written anew.
    if (!is_new && read_value(key, w.value, have) && strcasecmp(have.c_str(), w.text) == 0) continue;
    if (!write_value(key, w.value, w.text)) return 0;
  }
  // OPTIONS gets an empty value only when it is missing, so options somebody has set on an
  // existing key survive.
  if (is_new || !Registry_HasValue(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, "OPTIONS")) {
    if (!write_value(key, "OPTIONS", "")) return 0;
  }
  // The registry store replaces each key's file whole: nothing to flush.
  return 1;
}

int Dvndbut_set_auth_params(const char* server) {
  // The first success holds for the whole process: a later call returns 1 at once, whatever server
  // it names, until dvndbut_reset clears the flag.
  if (g_settings_made) return 1;
  if (!server || !*server) {
    Msg_Print(MSG_ERROR,
              "A database server was not specified to set up connection information.  Cannot continue.\n");
    return 0;
  }
  // Lowered once here, so the registry key, the messages and the client setting all use the same
  // spelling.
  std::string srv = lower(server);
  char packed[1024];
  int got = g_admin(packed, sizeof packed);
  const char* domain = packed;
  // The three texts lie back to back. With "DOM", "ann" and "pw", each ended by a zero, the user
  // starts at offset 4 and the password at offset 8. The scan of the domain stops one byte short
  // of the buffer, so without a zero the user pointer lands on end at most and is refused below.
  const char* user = got == 0 ? domain + strnlen(domain, sizeof packed - 1) + 1 : nullptr;
  const char* end = packed + sizeof packed;
  const char* password = user && user < end ? user + strnlen(user, end - user) + 1 : nullptr;
  if (got != 0 || !user || user >= end || !*user) {
    Msg_Print(MSG_ERROR, "Could not determine user name of product administrator.\n");
    return 0;
  }
  // The password must start inside the buffer and have its ending zero there too, since it is
  // later read as an ordinary C string.
  if (!password || password >= end || !memchr(password, 0, end - password)) {
    // From here on each early return wipes the buffer first, because it holds the password. A new
    // exit between this point and the building of the settings must do the same.
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Could not retrieve password of product administrator.\n");
    return 0;
  }
  // An account without a domain is passed as the bare user name, with no leading backslash.
  std::string account = *domain ? std::string(domain) + "\\" + user : std::string(user);
  Msg_Print(MSG_DEBUG, "%s Admin User: %s\n", DVNDBUT_PRODUCT, account.c_str());
  char host[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_server_host(srv.c_str(), host, sizeof host)) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Could not determine the hostname for server \"%s\".\n", srv.c_str());
    return 0;
  }
  // The registry entry is updated before the client settings are handed over, so a failure here
  // leaves the client's settings as they were.
  if (!Dvndbut_update_peerbook(srv.c_str(), host)) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Could not update the peerbook registry keys.\n");
    return 0;
  }
  const char* home = prod_GetHome();
  if (!home || !*home) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Could not determine value of ZEP_HOME.\n");
    return 0;
  }
  std::string home_copy = home;
  const char* joined = Path_AddName(home_copy.c_str(), "dorvane");
  if (!joined) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Path_AddName(%s, %s) returned NULL\n", home_copy.c_str(), "dorvane");
    return 0;
  }
  std::string dvdir = joined;
  // At most 254 characters are accepted, leaving room for the ending zero within DVNDBUT_PATH_MAX.
  if (dvdir.size() >= DVNDBUT_PATH_MAX) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Not enough memory to store \"%s\".  %d is needed, only %d is available.\n", dvdir.c_str(),
              static_cast<int>(dvdir.size() + 1), DVNDBUT_PATH_MAX);
    return 0;
  }
  if (!Path_IsDir(dvdir.c_str())) {
    explicit_bzero(packed, sizeof packed);
    Msg_Print(MSG_ERROR, "Dorvane database path %s does not exist\n", dvdir.c_str());
    return 0;
  }
  // The settings go to the client's own memory, never to the environment.
  std::string settings[] = {"DORVANESERVER=" + srv,     "WIN32HOST=" + std::string(host),
                            "WIN32PROTOCOL=dvsoctcp",   "WIN32SERVICE=turbo",
                            "WIN32USER=" + account,     std::string("WIN32PASS=") + password,
                            "ASKPASSATCONNECT=N",       "DORVANEDIR=" + dvdir};
  // The password pointer points into this buffer, so the wipe has to come after the settings are
  // built and nothing below may use password, user or domain.
  explicit_bzero(packed, sizeof packed);
  for (std::string& s : settings) {
    dv_setenv(s.c_str());
    // WIN32PASS carries the password in clear text, so each string is overwritten once the client
    // has been given it.
    explicit_bzero(s.data(), s.size());
  }
  g_settings_made = true;
  return 1;
}

// Goes from a database directory to a client ready to connect. The name is read only to check that
// it is there, with a message of its own; Dvndbut_get_server_name reads the file again.
int Dvndbut_init_db(const char* path) {
  char name[DVNDBUT_WORD_SIZE], server[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Could not determine DORVANE name of database %s.\n", path ? path : "");
    return 0;
  }
  if (!Dvndbut_get_server_name(path, server, sizeof server)) {
    Msg_Print(MSG_ERROR, "Could not determine server name for database %s.\n", path ? path : "");
    return 0;
  }
  if (!Dvndbut_set_auth_params(server)) {
    Msg_Print(MSG_ERROR, "Could not create connection initilization structures for database %s.\n",
              path ? path : "");
    return 0;
  }
  return 1;
}

// Does the same for a database name in place of a directory: "sales@srv1" sets up srv1, while
// "sales" or a null name uses the default server.
int dvndbut_init_db_server(const char* name) {
  char server[DVNDBUT_WORD_SIZE], host[DVNDBUT_WORD_SIZE];
  const char* at = name ? strchr(name, '@') : nullptr;
  if (at) {
    if (!put(server, sizeof server, at + 1)) return 0;
  } else if (!Dvndbut_dflt_server(server, sizeof server, host, sizeof host)) {
    Msg_Print(MSG_ERROR, "Could not determine default database server for database %s.\n", name ? name : "");
    return 0;
  }
  Msg_Print(MSG_DEBUG, "Server name in dvndbut_init_db_server is %s.\n", server);
  if (!Dvndbut_set_auth_params(server)) {
    Msg_Print(MSG_ERROR, "Could not create connection initilization structures for database %s.\n",
              name ? name : "");
    return 0;
  }
  return 1;
}

// Succeeds only when this process runs on the server's host. Addresses are compared, not names, so
// a short name and a full one for the same machine still match if they resolve to the same IPv4
// address.
int Dvndbut_check_server_host(const char* path, const char* server) {
  char here[256];
  if (gethostname(here, sizeof here) != 0) {
    Msg_Print(MSG_ERROR, "Could not get the hostname for the database %s.\n", path ? path : "");
    return 0;
  }
  // gethostname need not end the text with a zero when it has to cut the name, so the last byte is
  // set here.
  here[sizeof here - 1] = 0;
  char host[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_server_host(server, host, sizeof host)) {
    Msg_Print(MSG_ERROR, "Could not get the hostname for server \"%s\".\n", server ? server : "");
    return 0;
  }
  std::string server_ip, here_ip;
  if (!host_address(host, server_ip)) return 0;
  Msg_Print(MSG_DEBUG, "server_host = %s\n", host);
  Msg_Print(MSG_DEBUG, "server_host IP address = %s\n", server_ip.c_str());
  if (!host_address(here, here_ip)) return 0;
  Msg_Print(MSG_DEBUG, "zep_host = %s\n", here);
  Msg_Print(MSG_DEBUG, "zep_host IP address = %s\n", here_ip.c_str());
  if (server_ip == here_ip) return 1;
  Msg_Print(MSG_ERROR, "Must be run on host '%s'.\n\n", host);
  return 0;
}

// No size is passed, so the caller's buffer must hold at least 8 bytes: seven letters and the
// ending zero.
int Dvndbut_dbms_name(char* buffer) {
  strcpy(buffer, "dorvane");
  return 1;
}

// Searches from the file's current position, so a second key needs a rewind first or must come
// later in the file. Values end at white space, since the file is read word by word.
int Dvndbut_dbinfo_value(FILE* file, const char* key, char* buffer, int size) {
  if (!file || !key) return 0;
  std::string head = std::string(key) + "=", word;
  while (first_word(file, word)) {
    // The "=" is part of the comparison, so the key ORACLE_HOME does not match "ORACLE_HOME2=/x".
    // The first match decides: if its value does not fit, the result is 0 and no later match is
    // tried.
    if (word.compare(0, head.size(), head) == 0) return put(buffer, size, word.substr(head.size())) ? 1 : 0;
  }
  return 0;
}

// The result is a transaction level, with -1 for failure, not the usual 1 or 0. It is the value to
// hand to Dvndbut_unlock_database.
int Dvndbut_lock_database(const char* name) { return dbu_lock(name); }
int Dvndbut_unlock_database(int level) { return dbu_unlock(level); }

// Returns nothing: a notice that cannot be sent is only reported, and the caller carries on either
// way.
void Dvndbut_send_lock_message(const char* path, const char* command) {
  std::string zep = program_in(prod_GetBindir(), (std::string("zep") + DVNDBUT_EXE).c_str());
  if (zep.empty()) return;
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  std::string db = last ? last : "";
  char notice[1024];
  // The quotation marks belong to the text itself, since no shell is there to strip them. A notice
  // longer than 1023 characters is cut.
  snprintf(notice, sizeof notice, "\"The %s database is being locked for the %s command.\"", db.c_str(),
           command ? command : "");
  // One argument vector, standard output on the null device: no shell sees
  // the database or command names.
  std::vector<std::string> argv = {zep, "message", "-d", "?" + db, notice};
  Msg_Print(MSG_OUT, "Sending the locking database message.\n");
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", shown(argv).c_str());
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  auto cargv = c_argv(argv);
  int pid = norvale_Process_ForkexecInOut(cargv[0], cargv.data(), -1, out, -1, NRV_SHOW_INHERIT);
  if (out >= 0) close(out);
  // A failed start skips the wait; the three tests run in this order, so status is read only after
  // a successful wait.
  int status = -1;
  if (pid < 0 || nrv_waitpid(pid, &status, 0) < 0 || status != 0)
    Msg_Print(MSG_ERROR, "Cannot send database lock message.\n");
}

// Names and program files are checked before any process starts, so a bad setup is found with the
// database untouched. Input null or "stdin" means this process's own standard input.
int Dvndbut_load(const char* path, const char* server, const char* input, int packed) {
  char name[DVNDBUT_WORD_SIZE];
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  if (!last || !*last) {
    Msg_Print(MSG_ERROR, "Path_GetNameLast(%s) failed.\n", path ? path : "");
    return 0;
  }
  if (!Dvndbut_create_database_name(path, server, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Dvndbut_load: Cannot get DORVANE database name for %s\n", path);
    return 0;
  }
  std::string loader = program_in(prod_GetDbutilDir(), (std::string("zepdb_load_dvn") + DVNDBUT_EXE).c_str());
  if (loader.empty()) return 0;
  std::vector<std::vector<std::string>> stages;
  if (packed) {
    std::string unzip = program_in(prod_GetUtildir(), (std::string("zep_unzip") + DVNDBUT_EXE).c_str());
    if (unzip.empty()) return 0;
    // A packed dump gets the unpacker in front, making two stages; a plain one goes straight into
    // the loader. The input belongs to whichever stage is first.
    stages.push_back({unzip});
  }
  stages.push_back({loader, name});
  bool from_stdin = !input || strcmp(input, "stdin") == 0;
  std::string shown_line;
  for (size_t i = 0; i < stages.size(); i++) {
    shown_line += (i ? " | " : "") + shown(stages[i]);
    if (i == 0 && !from_stdin) shown_line += std::string(" < \"") + input + "\"";
  }
  Msg_Print(MSG_OUT, "Loading database.\n");
  Msg_Print(MSG_DEBUG, "About to execute command: %s\n", shown_line.c_str());
  // The last chance to cancel here: once the pipeline has started, this function does not look at
  // the interrupt again.
  if (interrupt_IsSet()) {
    Msg_Print(MSG_ERROR, "Database load canceled.\n");
    return 0;
  }
  // The input file is opened here and given to the first stage.
  int in = -1;
  if (!from_stdin) {
    const char* host = Path_GetHostName(input);
    in = host ? open(host, O_RDONLY | O_CLOEXEC) : -1;
    if (in < 0) {
      Msg_Print(MSG_ERROR, "Cannot load database.\n");
      return 0;
    }
  }
  int rc = dvndbut_run_pipeline(stages, in, -1);
  // dvndbut_run_pipeline leaves the caller's input open, so it is closed here, before the result
  // is tested.
  if (in >= 0) close(in);
  if (rc != 0) {
    Msg_Print(MSG_ERROR, "Cannot load database.\n");
    return 0;
  }
  Msg_Print(MSG_DEBUG, "About to open database %s.\n", name);
  // Mode 1 opens the database exclusively, so the indexes are built with no other session in it.
  // This comes after the pipeline has ended, when the loader is done with the database.
  if (!dbu_open(name, 1, 0)) {
    Msg_Print(MSG_ERROR, "Cannot open database %s\n", name);
    return 0;
  }
  Msg_Print(MSG_DEBUG, "About to create indices.\n");
  if (!create_index_all()) {
    Msg_Print(MSG_ERROR, "Cannot create indices for database.\n");
    // The session is closed on this path as well, or it would stay open in exclusive mode after
    // the failure.
    dbu_close();
    return 0;
  }
  Msg_Print(MSG_DEBUG, "Successfully created indices.\n");
  Msg_Print(MSG_DEBUG, "About to close database.\n");
  if (!dbu_close()) {
    Msg_Print(MSG_ERROR, "Cannot close database.\n");
    return 0;
  }
  return 1;
}

int Dvndbut_reset_password(const char* path) {
  if (!Dvndbut_init_db(path)) {
    Msg_Print(MSG_ERROR,
              "Cannot reset database %s since informationneeded to connect to the database server cannot be set.\n",
              path ? path : "");
    return 0;
  }
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  if (!last || !*last) {
    Msg_Print(MSG_ERROR, "Path_GetNameLast failed on %s\n", path ? path : "");
    return 0;
  }
  Msg_Print(MSG_DEBUG, "connect to Oracle database as user zep_root\n");
  dbu_open_quiet(nullptr, 0);  // a connection without a database name is refused
  Msg_Print(MSG_ERROR, "Could not connect to Oracle database.\n");
  return 0;
}

// Takes ORACLE_HOME from the file db/DBINFO below the path and ORACLE_SID from the caller, and
// puts both into this process's environment, where children started later can inherit them.
int Dvndbut_set_oracle_env(const char* path, const char* sid) {
  const char* db = path ? Path_AddName(path, "db") : nullptr;
  std::string dir = db ? db : "";
  const char* file = db ? Path_AddName(dir.c_str(), "DBINFO") : nullptr;
  std::string name = file ? file : "";
  FILE* f = file ? open_text(name.c_str()) : nullptr;
  if (!f) {
    Msg_Print(MSG_ERROR, "Cannot open file %s. to read\n", name.c_str());
    return 0;
  }
  char home[DVNDBUT_WORD_SIZE];
  int found = Dvndbut_dbinfo_value(f, "ORACLE_HOME", home, sizeof home);
  fclose(f);
  if (!found) {
    Msg_Print(MSG_ERROR, "%s does not exist in %s\n", "ORACLE_HOME", name.c_str());
    return 0;
  }
  struct {
    const char* name;
    // A null sid is set as an empty text. The variables are set in this order, so when ORACLE_SID
    // fails, ORACLE_HOME has already been changed.
    const char* value;
  } vars[] = {{"ORACLE_HOME", home}, {"ORACLE_SID", sid ? sid : ""}};
  for (auto& v : vars) {
    if (!Env_Set(v.name, v.value)) {
      Msg_Print(MSG_ERROR, "failed to set environment variable %s.\n", v.name);
      return 0;
    }
    Msg_Print(MSG_DEBUG, "set %s to %s\n", v.name, v.value);
  }
  return 1;
}
