// The client of the host service, the Windows service on each engine host
// that logs users on, validates database directories and starts engines;
// hosts without one are reached through the remote shell.
//
// Protocol (TCP, integers 32-bit little-endian): the logon "ZEP_ESS HEADER",
// a zero byte, the version byte 1 and a zero byte, then the user and the
// password, each ended by a zero byte, answered by one integer (0 accepted,
// 1 refused, else the service's own code); then commands, a word with its
// colon and a text ended by a zero byte, each answered by one integer.
#pragma once
#include <cstddef>

#define RES_ESS_HEADER "ZEP_ESS HEADER"
constexpr int RES_ESS_HEADER_LEN = 17;  // the header, its zero, the version, a zero
constexpr unsigned char RES_ESS_VERSION = 0x01;
constexpr int RES_ESS_HOST_MAX = 64;  // characters of the service's host name
constexpr int RES_SHELL_PORT = 512;
// The caller's password buffer holds at least this many bytes: a password
// taken from the NETRC file is copied back into it.
constexpr size_t RES_PASSWORD_SIZE = 65;
constexpr int RES_OUTPUT_PIECE = 1023;  // bytes of engine output copied at a time

// How an engine host is reached.
enum { RES_KIND_CHOOSE = 0, RES_KIND_ESS = 1, RES_KIND_SHELL = 2 };

// Result codes.
enum {
  RES_OK = 0,
  RES_HOST_UNKNOWN = 3,
  RES_USER_UNKNOWN = 4,
  RES_NET_FAILED = 5,
  RES_LOGON_REFUSED = 7,
  RES_DIR_INVALID = 8,
  RES_DIR2_INVALID = 9,
  RES_START_REFUSED = 10,
};

// 1 when a host-service entry of the router's host table has a
// "ComputerName" or "host" equal to the name (case ignored); fills its
// "host" (buffer may be NULL) and "essport" (port may be NULL).
int res_GetEssHost(const char* host, char* ess_host, size_t size, int* port);
// 1 when the host has a host service, 2 when not.
int res_CheckEss(const char* host);

// Validates the user and the database directory on the host; a result code.
// password: a buffer of RES_PASSWORD_SIZE bytes (see above).
int res_Validate(int kind, const char* host, const char* user, char* password,
                 const char* directory, const char* directory2);
// Starts an engine on the host with the arguments and the environment (a
// NULL-ended list of NAME=value); its output is copied to standard output.
int res_StartEngine(int kind, const char* host, const char* user, char* password,
                    const char* arguments, const char* const* environment);

// The two ways, for callers that know which one they want.
int res_ValidateOnEss(int port, const char* host, const char* user, char* password,
                      const char* directory);
int res_StartEngineOnEss(int port, const char* host, const char* user, char* password,
                         const char* arguments, const char* const* environment);
int res_ValidateByShell(int port, const char* host, const char* user, const char* password,
                        const char* directory, const char* directory2);
int res_StartEngineByShell(int port, const char* host, const char* user, const char* password,
                           const char* arguments, const char* const* environment);

// The single sign-on check the shell start uses when the stored passwords
// fail (installed by programs that have it; without one the check fails).
typedef int (*res_SsoCheckFn)(const char* text);
void res_SetSsoCheck(res_SsoCheckFn fn);
