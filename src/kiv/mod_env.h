// The native module Env: interpreted code's access to the environment
// variables, ";"-separated path lists and the operating system's identity
// (platform/Env.h).  Each builtin is a generated wrapper over one Env_*
// operation; failures come back as that operation's result and
// platform_errno.
#pragma once
#include "kiv/ccall.h"

// The 15 rows "Env:Env_Ccall_*", ended by an empty row.
extern const ccall_entry mod_env_table[];
