// The native modules unix, emi and clib, and the table that translates the
// language's signal numbers into the POSIX layer's.
#pragma once
#include "kiv/ccall.h"

extern const ccall_entry mod_unix_table[];  // 28 rows "unix:Unix_..."
extern const ccall_entry mod_emi_table[];   // 10 rows "emi:Emi_..."
extern const ccall_entry mod_clib_table[];  // 11 rows "clib:Clib_..."

// The POSIX layer's number of language signal sig (1 to 31), or -1 when the
// language has no such signal (also for numbers outside 1 to 31).
int mod_unix_signal(int sig);

// Run-time open flags as interpreted code gives them (the Windows run-time's
// values), translated into the host's; -1 for a flag outside the known set.
int mod_unix_open_flags(int flags);

// Raises the soft limit of open descriptors to at least n within the hard
// limit; never lowers it.  1, or 0 when the hard limit is below n.
int mod_unix_raise_fd_limit(int32_t n);
