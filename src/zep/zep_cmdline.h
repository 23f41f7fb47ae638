// The process's own command line in its Windows text form (each argument
// of the run-time's vector quoted by the command-line rules and joined by
// blanks), as the clients and the starter split it again.
#pragma once
#include <string>
#include <vector>

// From /proc/self/cmdline; "" when it cannot be read.
std::string zep_command_line();
// The arguments of /proc/self/cmdline (the program first).
std::vector<std::string> zep_process_args();
// The line split by the Windows rules; false when it cannot be split.
bool zep_split_command(const std::string& line, std::vector<std::string>& out);
