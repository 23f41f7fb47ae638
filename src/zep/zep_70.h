// The command clients' native module zep_70: the console, the command
// line, files and programs with wide-character (UTF-16LE) names.  Texts it
// makes begin with a byte-order mark and carry no NUL.
#pragma once
#include <cstdint>
#include <string>

#include "kiv/ccall.h"

extern const ccall_entry mod_zep70_table[];  // 9 rows "zep_70:Zep_..."

constexpr int ZEP_MAX_ARG_UNITS = 1024;   // UTF-16 units of one program argument
constexpr int ZEP_CWD_MAX_UNITS = 4096;   // units of the current directory
constexpr int ZEP_STDIN_BUFFER = 2000;    // bytes the standard-input reader gathers
constexpr int ZEP_USER_MAX_UNITS = 4096;  // units of the user name

// The command line Zep_exec_cmd_bin runs for these UTF-8 arguments: each
// quoted by the run-time's command-line rules, joined by single blanks.
std::string zep_join_command(const std::string* args, int count);
// Stops the standard-input reader thread when one runs.
void zep_stdin_stop();
