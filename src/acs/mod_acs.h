// The native module acs: interpreted code's access to access control (the
// status permissions and transitions, security checks and roles, the status
// tables and the rules' load) and to the token scanner of the security
// texts.  Only the engine carries it.
#pragma once
#include "kiv/ccall.h"

// The 14 rows "acs:Acs_*", ended by an empty row.
extern const ccall_entry mod_acs_table[];
