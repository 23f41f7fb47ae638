// Command-line switch parser: takes the switches named by a caller's table
// ("-name" or "/name", with or without a value) out of the argument vector
// and keeps them, in order, for Switch_GetFirst and Switch_GetNext.  Its lists
// are process-wide and keep the switches of every call.
#pragma once

constexpr int SWITCH_NAME_MAX = 32;    // characters of a switch name
constexpr int SWITCH_VALUE_MAX = 259;  // characters of a switch value

// Row flags.
constexpr int SWITCH_HAS_VALUE = 1;  // the next argument is the value
constexpr int SWITCH_LAST_ONLY = 2;  // a later occurrence replaces an earlier one

// The table rows follow inline: id (int), name (const char*), flags (int),
// target (const char**, may be NULL: receives the address of the kept value
// text), repeated and ended by an id of -1.  The reserved argument is not
// read.  Returns 1, or 0 with the error text (where errtext points) filled.
int Switch_Parse(int* argc, char** argv, int reserved, const char** errtext, ...);

// Walk the kept switches: 1 with the id and the value text ("" for a switch
// without value), 0 at the end.
int Switch_GetFirst(int* id, const char** value);
int Switch_GetNext(int* id, const char** value);
