// The command-line client behind zep (console) and zepw (no console): reads
// its command line and the preferences, starts the interpreter with the
// libraries zeplib.a, wirelib.a and libAPIkv.a and calls zep:zep_interactive
// (no argument) or zep:zep_exec_cmd (the arguments as a string array).
#pragma once
#include <string>
#include <vector>

constexpr int ZEP_MSG_KVI_INIT = 17200;    // "kvi_init() failed."
constexpr int ZEP_MSG_ADDLIB = 17201;      // "addlib() failed for %1."
constexpr int ZEP_MSG_ZEP_INIT = 17202;    // "zep_init() failed."
constexpr int ZEP_MSG_STRARY = 17203;      // "interp_straryarg() failed."
constexpr int ZEP_MSG_SWITCH = 17204;      // "Switch: %1"
constexpr int ZEP_MSG_PREF_INIT = 17206;   // "Could not initialize preferences"
constexpr int ZEP_MSG_PREF_WRITE = 17207;  // "Could not write preferences"
constexpr int ZEP_MSG_KVI_START = 15500;   // the interpreter's pool or object set

// The value after the last whole argument equal to flag, or "" (a flag
// with nothing after it is ignored).
std::string zep_last_value(const std::vector<std::string>& args, const char* flag);

// The client's main; windowed: zepw, which splits its own command line.
int zep_client_main(int argc, char** argv, bool windowed);
