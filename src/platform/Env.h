// Environment variables through an own list of NAME=value texts that shadows
// the process environment (names found ignoring case), ";"-separated path
// lists, %NAME%, $NAME and ${NAME} expansion, and the operating system's
// numeric code and release.  Failures set platform_errno: 2 for an unknown
// name or the end of a walk, 7 for a text over its limit, 22 for a bad name.
// Returned texts stay valid until the next call of the same operation (or,
// for values, until the variable is set again).
#pragma once

constexpr int ENV_TEXT_MAX = 4096;  // NAME=value, values, expansions, path lists

int Env_Set(const char* name, const char* value);
int Env_SetTraditional(const char* text);  // "NAME=value"
const char* Env_Get(const char* name);
const char* Env_GetTraditional(const char* name);  // the whole NAME=value
int Env_Unset(const char* name);  // 0 when the process environment lacks it

// Walk the process environment's NAME=value entries; NULL after the last.
const char* Env_GetFirst();
const char* Env_GetNext();

// item;list and list;item (the ";" only between two non-empty texts).
const char* Env_PrependPath(const char* list, const char* item);
const char* Env_PostpendPath(const char* list, const char* item);
// Walk the elements of a path list; NULL after the last.
const char* Env_GetPathFirst(const char* list);
const char* Env_GetPathNext();

// The text with %NAME% (kept when unknown), then $NAME and ${NAME} (dropped
// when unknown) replaced; NULL on failure.
const char* Env_Expand(const char* text);

// Operating-system code (101-103 Windows, 201-211 UNIX, 0 unknown), its
// family (100, 200 or 0) and release numbers.
int Env_GetOsSpecific();
int Env_GetOs();
int Env_GetOsVersionMajor();
int Env_GetOsVersionMinor();

// The current user's name; empty when unknown.
const char* Env_GetUserName();

// Test seam: answer the system name, release and version fields in place of
// the system's own record (NULL sysname restores it).
void Env_SetUname(const char* sysname, const char* release, const char* version);
