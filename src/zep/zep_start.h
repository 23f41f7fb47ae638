// The session starter zep_start: parses the start options into the
// preference store, starts the interpreter with the user-interface
// libraries, validates the engine host, the user, the password and the
// database with the host service, sets up the user-interface log and the
// message forwarding, and hands over to the interpreted module ciserver.
#pragma once
#include <string>

constexpr int START_PASSWORD_MAX = 512;   // characters of a password
constexpr int START_LIBLIST_MAX = 1024;   // characters of each library list
constexpr int START_ARGS_MAX = 256;       // characters of the text ci_start gets
constexpr int START_USER_MAX = 32;        // characters of the user name
constexpr int START_MESSAGE_MAX = 1023;   // characters of a forwarded message line

constexpr int START_MSG_LOG = 15600;        // "Cannot open logfile '%1'"
constexpr int START_MSG_PARSE = 15601;      // "Parsing error: %1"
constexpr int START_MSG_OSET = 15617;       // the object set
constexpr int START_MSG_ADDLIB = 15618;     // "Can't add Kivran library '%1'"
constexpr int START_MSG_CHDIR = 15619;      // "Cannot chdir to ZEP_HOME directory '%1'"
constexpr int START_MSG_PREF_INIT = 15620;  // " Could not initialize preferences"
constexpr int START_MSG_PREF_WRITE = 15621; // " Could not write preferences"
constexpr int START_MSG_HOST = 15626;       // not a valid engine server
constexpr int START_MSG_USER = 15627;       // "User %1 does not exist on host %2"
constexpr int START_MSG_PASSWORD = 15628;   // unable to validate the password
constexpr int START_MSG_NO_DB = 15629;      // no such database
constexpr int START_MSG_DB_VERSION = 15630; // incompatible database version
constexpr int START_MSG_PROTECTED = 15631;  // protected database
constexpr int START_MSG_RUN_AREA = 15632;   // no such run area
constexpr int START_MSG_DB_PATH = 15633;    // server database path not reachable here
constexpr int START_MSG_TRUSTED = 15634;    // trusted clients unsupported

// The text a forwarded message gets after it: none after a newline, a
// newline after ".", else ".\n".
const char* start_message_ending(const std::string& text);
// The message number of a validation result (0 for acceptance).
int start_validation_message(int result);

// The arguments after the program quoted back into one command line; the
// value after each "pw" switch is then overwritten in argv itself, so the
// process list never shows it.
std::string start_take_command_line(int argc, char** argv);

// The program: its status (the exit handler ends the process after
// ci_main returns).
int zep_start_main(int argc, char** argv);
