// The session starter's native module cihelp: opens the help file.
#pragma once
#include <string>

#include "kiv/ccall.h"

extern const ccall_entry mod_cihelp_table[];  // 1 row "cihelp:Cihelp_winhelp"

// The help file for an operating-system code: the home's "help" directory
// joined with "zep16.hlp" for code 101 (Windows), else with "zep.hlp".
std::string cihelp_file_for(int os_code);
