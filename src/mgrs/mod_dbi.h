// The dbi builtin table: interpreted engine code reaches the database
// session, the manager transactions, the component-version, bind-site,
// relation and attribute queries and the permanent caches through it.
//
// Main thread only; the module's pools and the last combined query's
// results are process-wide.
#pragma once
#include "kiv/ccall.h"

// 41 rows, ended by the empty row.
extern const ccall_entry mod_dbi_table[];

// The marker between the attribute and component-version halves of an
// exported permanent cache.
constexpr const char* DBI_PERM_CACHE_MARKER = "=== END OF AT CACHE ===";

// True when fragment, a piece of a select statement from interpreted code,
// keeps the statement one statement: no ";" and no comment outside quoted
// text, and quotes closed.
bool mod_dbi_one_statement(const char* fragment);
