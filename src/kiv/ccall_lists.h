// The builtin tables each program's master list holds, in list order,
// with their row counts.  A program's start-up builds its list
// (ccall_set_modules) from its tables; ccall_check_list compares such a list
// with the layout, so a table left out, misplaced or short is found by a
// test rather than by a program that cannot call a builtin.
#pragma once
#include <string>

#include "kiv/ccall.h"

enum class ccall_program {
  engine,   // zep_eng_dvn
  gui,      // zep_gui
  starter,  // zep_start
  command,  // zep and zepw
  runner,   // zep_kvi
};

struct ccall_table_spec {
  const char* module;  // the module part of every row's name
  int rows;
};

// The program's tables in list order, ended by {nullptr, 0}.
const ccall_table_spec* ccall_layout(ccall_program d);
// "" when the list holds exactly the layout's tables (each row named
// "<module>:..." and as many rows as the layout says), else the first
// difference.
std::string ccall_check_list(const ccall_entry* const* list, ccall_program d);

// The table of a module built into this library, or null (rfc, dbi, acs and
// the client modules come with their own subsystems).
const ccall_entry* ccall_table_of(const char* module);
// The program's master list made of the tables built, in the layout's order;
// a table not built yet is left out.  others (null-ended, or null) holds the
// tables of the program's other libraries (rfc, dbi, acs, the clients'
// modules), each placed by the module its rows name.  Made once per process:
// a process is one program.  Null-ended, lives for the process.
const ccall_entry* const* ccall_modules_for(ccall_program d,
                                            const ccall_entry* const* others = nullptr);
