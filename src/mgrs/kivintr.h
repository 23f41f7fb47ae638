// The engine's main program: prepares the process, loads the object
// libraries named on the command line, serves remote calls through the
// executor, adopts the session's database directory and runs one
// interpreted function named on the command line:
//
//   zep_eng_dvn [-l lib] [-ls lib] [-t] [-d dbdir] [-esd socket] module function [args...]
//
// Switches may stand anywhere on the line.  Every start-up failure pushes
// its message, prints the error stack and ends the process with status 1.
#pragma once
#include <cstdint>
#include <string>

#include "kiv/dval.h"

constexpr int32_t KIVINTR_MSG_FAILED = 2900;   // "Kivran execution failed"
constexpr int32_t KIVINTR_MSG_ARGS = 2901;     // "Illegal command line argument(s)"
constexpr int32_t KIVINTR_MSG_SETEUID = 2909;  // "Unable to set user ID to effective user ID"
constexpr int32_t KIVINTR_MSG_DBINFO = 2910;   // "Cannot open DBINFO file (%1)"
constexpr int32_t KIVINTR_MSG_PATH = 2911;     // "PathAddName(%1, %2) failed"
constexpr int32_t KIVINTR_MSG_DBPATH = 2912;   // "Cannot get DBPATH from DBINFO file (%1)"
constexpr int32_t KIVINTR_MSG_FDLIMIT = 2913;  // "Cannot increase file descriptor limit to (%1)"

constexpr int KIVINTR_FD_LIMIT = 256;
constexpr int KIVINTR_SIGNAL_IGNORED = 30;  // the POSIX layer's emulated signal 30
// The database path buffer holds 500 bytes: 499 characters and the NUL.
constexpr size_t KIVINTR_DBPATH_MAX = 499;

// The out-of-memory callback of the memory pools: a notice and a 10-second
// sleep per retry, giving up once 300 seconds have passed.
int kivintr_nomem_retry();

// The database path of a DBPATH value: the value itself when it is longer
// than three characters and ends in "/db", else the value with "/db"
// appended.  False, out untouched, when the path would not fit the buffer.
bool kivintr_db_path(const char* value, std::string& out);

// The exit status for an entry function's result: an integer (not marked
// generic) from 0 to 255 as it is, any other integer 255, anything else 0.
int kivintr_exit_status(const dval* result);

// The -esd value: 1 with the socket for a text of decimal digits only that
// names an open socket of this process; 0 otherwise.
int kivintr_esd_socket(const char* text, int* sock);

// Runs the engine and answers the exit status; start-up failures end the
// process with status 1.
int kivintr_main(int argc, char** argv);
