// The native module rfc: interpreted code's access to the remote-call
// layer (the endpoint, connections, also through an engine-start daemon,
// calls by name, the event loop, the idle time-out, the session's
// addresses, role, user and privilege, host-address utilities).  Three
// builtins take "module:function" texts naming interpreted functions that
// the layer calls back later: for accepted connections, for one outgoing
// connection, and for the idle time-out.
#pragma once
#include "kiv/ccall.h"

// The 34 rows "rfc:Krfc_*", ended by an empty row.
extern const ccall_entry mod_rfc_table[];
