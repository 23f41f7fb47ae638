// Server look-up: the web server registered for a database in a router
// post, the web server's URL worked out for this host, the help server's
// port, and the database path in a database directory's info file.
#pragma once
#include <cstddef>

#define DBUTILS_SERVER_POST "Marlune Server for "
#define DBUTILS_SERVER_CLASS "com.brannwick.cm.server.ZepServer"

constexpr int DBUTILS_PATH_MAX = 511;     // characters of a database path in a post name
constexpr int DBUTILS_URL_MAX = 512;      // characters of a registered URL
constexpr int DBUTILS_PROTOCOL_MAX = 29;  // characters of the protocol line read

// The URL registered for the database path (a process-wide buffer); NULL
// when there is none or it is empty.
const char* dbutils_getServer(const char* db_path);
int dbutils_setServer(const char* db_path, const char* url);
int dbutils_removeServer(const char* db_path);
// "<protocol>://<host>:<port>" into the buffer: 0, the length when the
// buffer is too small, -1 on failure.
int dbutils_getDefaultServer(char* buffer, size_t size);
// prod_GetServerPort when positive, else the number after the last ":" of
// the router's help URL; -1 on failure.
int dbutils_getHelpPort(void);
// The database path of the directory's info file (db\DBINFO, else DBINFO),
// without a trailing "/db"; a process-wide buffer, NULL when there is none.
const char* dbutils_getDbPath(const char* directory);

// Where the host name of the URL comes from: the remote-call layer's own
// name once it is there (NULL restores gethostname).
typedef const char* (*dbutils_HostNameFn)(void);
void dbutils_SetHostName(dbutils_HostNameFn fn);
