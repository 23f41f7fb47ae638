// The remote shell: commands run on UNIX hosts over the rexec service (with a
// password) or the rsh service (trusting the calling host).  A command is
// either run directly, its output read back, or fed to the host's shell
// together with an environment, its exit status then fetched from a result
// file under /tmp on that host.  The unit also keeps a table of candidate
// passwords in scrambled form and reads the user's ".netrc".
//
// Failures give 0, NULL or -1 and write no messages (the one exception: a
// warning when a ".netrc" that others may read holds passwords).
// platform_errno is set where the unit itself refuses: 2 an unknown service,
// name or index, 7 a text over its limit, 22 a bad argument, 28 a full
// password table, 34 a buffer too small.  Returned texts stay valid until
// the next call of the same operation.  The unit is used from one thread.
#pragma once
#include <cstddef>

#include "platform/Linklist.h"

constexpr int NET_TEXT_MAX = 64;          // characters of a host, user or password
constexpr int NET_PASSWORDS_MAX = 10;     // slots of the password table
constexpr int NET_PORT_DEFAULT = 65535;   // the chosen service's own port
constexpr int NET_ENV_QUOTED_MAX = 1021;  // a quoted environment value sent
// A scrambled password: two letters per byte, terminator included.
constexpr int NET_ENCODED_MAX = 2 * (NET_TEXT_MAX + 1) + 1;
constexpr int NET_PORT_EXEC = 512;
constexpr int NET_PORT_SHELL = 514;

// The no-password marker: a password equal to it selects rsh.
extern const char NET_NO_PASSWORD[];  // "NUL\nBY\nABSENTEE"

// Password argument: try only the stored passwords.
#define NET_PASSWORD_STORED (reinterpret_cast<const char*>(1))
// Environment argument of Net_Start: every entry of the process environment.
#define NET_ENV_PROCESS (reinterpret_cast<const char* const*>(1))

// A scramble or unscramble function: writes the coded text with its
// terminator into out (size bytes); 1, or 0 when it cannot.
typedef int (*Net_Coder)(const char* in, char* out, size_t size);

constexpr int NET_TAG_CHARS = 16;  // hex characters of each random part of a result file

// A command started in a remote shell, from Net_Start to Net_Wait.
struct Net_Command {
  char host[NET_TEXT_MAX + 1];
  char user[NET_TEXT_MAX + 1];
  char password[NET_TEXT_MAX + 1];
  int port;
  long start;  // seconds since 1970; part of the result file's name
  int socket;  // the shell's connection
  // Random hex texts: the end of the result file's name, and what the file
  // holds after the status, so that a file the shell did not write counts
  // as no status.
  char name_tag[NET_TAG_CHARS + 1];
  char check[NET_TAG_CHARS + 1];
};

// Test seam: the source of random bytes for the result file (1 when size
// bytes were given); NULL restores the system's.
typedef int (*Net_Random)(void* buffer, size_t size);
void Net_SetRandom(Net_Random source);

// "exec" 512 and "shell" 514, "turbo" from the services table, protocol
// "tcp" only; 0 with error 2 otherwise.
int Net_GetPort(const char* service, const char* protocol);
// The host's official name; NULL and "localhost" mean this computer.  A name
// that does not resolve is tried as a dotted address.  NULL when unknown.
const char* Net_GetOfficialName(const char* host);
// The user when not empty, else this process's login name, else the name in
// the current user record; NULL when none is found.
const char* Net_GetUser(const char* host, const char* user);

// The password table: scrambled texts in the order added.
int Net_AddEncodedPassword(const char* text);   // 0 when full or out of memory
int Net_AddPassword(const char* text);          // scrambles, then adds
const char* Net_GetEncodedPassword(int index);  // NULL beyond the end
int Net_GetPassword(const char* scrambled, char* buffer, size_t size);  // 0 when it does not fit
void Net_ClearPasswords();
// Replace the built-in scheme; NULL restores it.
void Net_SetEncoder(Net_Coder encoder);
void Net_SetDecoder(Net_Coder decoder);

// The password that logs on to the (resolved) host as the user: the
// no-password marker for a NULL password, the given one when it works, else
// the first stored one that works; NULL when none does.
const char* Net_FindPassword(const char* host, const char* user, const char* password, int port);

// A connected socket on which the command's output arrives, -1 on failure.
// A NULL command runs the host's shell, whose output then starts after the
// login banner.  rsh when the password is NULL or the no-password marker.
int Net_Connect(const char* host, const char* user, const char* password, int port,
                const char* command);
// Net_Connect after resolving the host, the user and the password.
int Net_Execute(const char* host, const char* user, const char* password, int port,
                const char* command);
// Runs the command and reads its output (less one trailing line feed) into
// the buffer; 1, or 0 when it could not be run or read.
int Net_ExecuteRead(const char* host, const char* user, const char* password, int port,
                    const char* command, char* buffer, size_t size);
int Net_GetSysname(const char* host, const char* user, const char* password, int port, char* buffer,
                   size_t size);
int Net_GetRelease(const char* host, const char* user, const char* password, int port, char* buffer,
                   size_t size);

// Starts the command in a remote shell after the environment (a NULL-ended
// list of NAME=value texts, NET_ENV_PROCESS or NULL), less the names in the
// exclusion list (texts; may be NULL).  1 with a new record in *handle, or 0.
int Net_Start(Net_Command** handle, const char* host, const char* user, const char* password,
              int port, const char* command, const char* const* environment, Linklist_t* exclude);
// Up to size-1 bytes of the command's output, terminated: the count, 0 at
// the end, negative on error.
int Net_Read(Net_Command* record, char* buffer, int size);
// Drains the output and gives the command's exit status (-1 on failure);
// frees the record.
int Net_Wait(Net_Command* record);

int Net_IsHostKnown(const char* host);
int Net_IsUserKnown(const char* host, const char* user);
int Net_CheckLogin(const char* host, const char* user, const char* password, int port);
// 1 when the directory exists on the host.
int Net_IsDir(const char* host, const char* user, const char* password, int port,
              const char* directory);

// Sets *login and *password from the current user's ".netrc" entries for the
// host; leaves them as they are when the file or the entry is missing.  A
// file that others may read gives no password.
void Net_ReadNetrc(const char* host, const char** login, const char** password);
