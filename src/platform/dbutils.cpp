/*
 * Finds and records which server belongs to a database, and works out a default server address.
 * Server addresses are kept as posts named after the database path, so getting, setting and
 * removing one all build the same post name. The default address joins a protocol printed by a
 * Java helper, a host name and a port, each with its own fallback or failure. The database path is
 * read from a DBINFO text file. Returned texts live in static storage that a later successful call
 * overwrites.
 */
#include "platform/dbutils.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/message.h"
#include "platform/posts.h"
#include "platform/prod.h"

namespace {

constexpr int kRead = 1, kWrite = 3;

// While null, own_host_name is used.
dbutils_HostNameFn g_host_name = nullptr;

const char* own_host_name() {
  static char name[256];
  if (gethostname(name, sizeof name) != 0) return nullptr;
  // gethostname need not terminate a name it had to cut short.
  name[sizeof name - 1] = '\0';
  return name;
}

// The post's name for a database path; false for a path too long.
bool post_name(const char* db_path, std::string& name) {
  // Null is refused as well, so the getters and setters need no check of their own.
  if (!db_path || strlen(db_path) > DBUTILS_PATH_MAX) return false;
  name = std::string(DBUTILS_SERVER_POST) + db_path;
  return true;
}

// The first line of a file, at most max characters; false when it cannot
// be opened.
bool first_line(const char* path, size_t max, std::string& line) {
  FILE* f = FileSys_Open(path, "rb");
  if (!f) return false;
  line.clear();
  int c;
  // Stopping at a carriage return too keeps it out of the result when lines end in CR LF.
  while ((c = fgetc(f)) != EOF && c != '\n' && c != '\r' && line.size() < max)
    line += static_cast<char>(c);
  fclose(f);
  return true;
}

bool exists(const char* path) { return FileSys_Stat(path, nullptr) == 0; }

}  // namespace

void dbutils_SetHostName(dbutils_HostNameFn fn) { g_host_name = fn; }

// Null stands for a bad path, an absent post, an empty text and one too long for the static buffer
// alike.
const char* dbutils_getServer(const char* db_path) {
  static char url[DBUTILS_URL_MAX + 1];
  std::string name, text;
  if (!post_name(db_path, name) || !Post_GetText(name.c_str(), kRead, text) || text.empty() ||
      text.size() > DBUTILS_URL_MAX)
    return nullptr;
  memcpy(url, text.c_str(), text.size() + 1);
  return url;
}

int dbutils_setServer(const char* db_path, const char* url) {
  std::string name;
  return post_name(db_path, name) ? Post_Message(name.c_str(), url, kWrite) : 0;
}

int dbutils_removeServer(const char* db_path) {
  std::string name;
  return post_name(db_path, name) ? Post_DelMessage(name.c_str(), kWrite) : 0;
}

// A positive configured port wins; otherwise the port is cut from the router's help address, and
// -1 means neither gave one.
int dbutils_getHelpPort(void) {
  int port = prod_GetServerPort();
  if (port > 0) return port;
  Post_Router* router = Post_GetRouter();
  std::string url;
  if (!router || !router->get_help_url(url)) return -1;
  size_t colon = url.rfind(':');
  if (colon == std::string::npos || !isdigit(static_cast<unsigned char>(url[colon + 1]))) return -1;
  return atoi(url.c_str() + colon + 1);
}

int dbutils_getDefaultServer(char* buffer, size_t size) {
  const char* home = prod_GetHome();
  std::string java = Path_AddName(home, "jre/bin/java");
  std::string etc = Path_AddName(home, "etc");
  std::string jar = Path_AddName(home, "lib/zepjava.jar");
  std::string command =
      "\"" + java + "\" -cp \"" + etc + ";" + jar + "\" " DBUTILS_SERVER_CLASS " getServerProtocol";
  std::string temp = Path_GetTemp();
  std::string pattern = temp + "DB******.txt";
  std::string out_file = Path_MakeUnique(pattern.c_str());
  std::string err_file;
  if (!out_file.empty()) {
    // The second name must differ from the first, which does not exist yet.
    FILE* f = FileSys_Open(out_file.c_str(), "wb");
    if (f) fclose(f);
    err_file = Path_MakeUnique(pattern.c_str());
  }
  // Stays in force when no temporary names could be made, the helper fails or its first line is
  // empty.
  std::string protocol = "http";
  if (!out_file.empty() && !err_file.empty() &&
      Process_RunRedirect(command.c_str(), out_file.c_str(), err_file.c_str()) == 0) {
    std::string line;
    if (!first_line(out_file.c_str(), DBUTILS_PROTOCOL_MAX, line)) {
      Msg_Print(MSG_WARNING, "Cannot read the output file: %s\n", out_file.c_str());
    } else if (!line.empty()) {
      protocol = line;
    }
  }
  // Removed before the host and port checks, so their early returns leave no temporary files
  // behind.
  if (!out_file.empty()) Path_Delete(out_file.c_str(), 1);
  if (!err_file.empty()) Path_Delete(err_file.c_str(), 1);
  const char* host = g_host_name ? g_host_name() : own_host_name();
  if (!host || !*host) {
    Msg_Print(MSG_DEBUG, "Cannot get local host name\n");
    return -1;
  }
  int port = dbutils_getHelpPort();
  if (port < 0) {
    Msg_Print(MSG_DEBUG, "Cannot get server port number\n");
    return -1;
  }
  std::string url = protocol + "://" + host + ":" + std::to_string(port);
  if (!buffer || url.size() + 1 > size) return static_cast<int>(url.size());
  memcpy(buffer, url.c_str(), url.size() + 1);
  return 0;
}

// Looks in the db subdirectory first and then in the directory itself. Null means no file, an
// unreadable one or no DBPATH entry; the returned text changes with the next successful call.
const char* dbutils_getDbPath(const char* directory) {
  static std::string path;
  if (!directory) return nullptr;
  std::string db = Path_AddName(directory, "db");
  std::string file = Path_AddName(db.c_str(), "DBINFO");
  if (!exists(file.c_str())) {
    file = Path_AddName(directory, "DBINFO");
    if (!exists(file.c_str())) return nullptr;
  }
  FILE* f = FileSys_Open(file.c_str(), "rb");
  if (!f) {
    Msg_Print(MSG_WARNING, "Cannot open database info file:  %s\n", file.c_str());
    return nullptr;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  auto space = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  // Each round reads one word up to a blank or "=". "DBPATH=/data/x/db" and "DBPATH = /data/x/db"
  // give the same value.
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) i++;
    size_t word = i;
    while (i < text.size() && !space(text[i]) && text[i] != '=') i++;
    // The length test rejects longer words such as "DBPATHS". For any other key the rest up to the
    // next blank is skipped, so the value in "A=DBPATH" is not taken for a key.
    if (text.compare(word, 6, "DBPATH") != 0 || i - word != 6) {
      while (i < text.size() && !space(text[i])) i++;
      continue;
    }
    while (i < text.size() && space(text[i])) i++;
    // A DBPATH without "=" is ignored, and the word after it is examined as a key in its own
    // right.
    if (i >= text.size() || text[i] != '=') continue;
    i++;
    while (i < text.size() && space(text[i])) i++;
    size_t value = i;
    while (i < text.size() && !space(text[i])) i++;
    path = text.substr(value, i - value);
    // "/data/x/db" becomes "/data/x"; a bare "/db" is kept, as cutting it would leave an empty
    // path.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "/db") == 0)
      path.resize(path.size() - 3);
    return path.c_str();
  }
  return nullptr;
}
