// The process-wide preferences: one store built by pref_Init from the
// built-in defaults, the program's own defaults, the system file
// (<home>\etc\zep.ini) and the user file, in that order, so that a value
// comes from the last of them that has it.  Only pref_Get knows client
// mode: there a key is first looked up with the prefix "Cli.".
//
// Results and errors are those of the store operations (PrefStore.h); before
// pref_Init every look-up fails with error 17.
#pragma once
#include "platform/PrefStore.h"

#define PREF_CLI_PREFIX "Cli."
constexpr int PREF_CLI_KEY_MAX = 251;   // longer keys get no "Cli." look-up
constexpr int PREF_HOSTNAME_MAX = 64;   // characters of this computer's host name
constexpr int PREF_DATABASE_MAX = 512;  // characters of Options/database for pref_FixDatabase

// Chooses the user file: the path made absolute, or with NULL the default
// <USERPROFILE>\zep.ini (C:\zep.ini when USERPROFILE is unset), and
// publishes its name in ZEP_PREF_FILE.  0 when the name cannot be formed.
int pref_SetFile(const char* path);
// Builds the store; the program's extra defaults are (section, key, value)
// triples ended by a NULL section.  0 when the host name cannot be read or
// the store cannot be made.  A missing file is skipped.  A second call
// builds a new store in place of the first, whose texts are then gone.
int pref_Init(const char* section, ...);
// Writes the user-level entries to the file (NULL or empty: the user file).
int pref_Write(const char* path);

const char* pref_Get(const char* section, const char* key);
int pref_IsThere(const char* section, const char* key);
int pref_GetBoolean(const char* section, const char* key);
int pref_GetBooleanDefault(const char* section, const char* key, int dflt);
int pref_GetInteger(const char* section, const char* key);
int pref_GetType(const char* section, const char* key);
int pref_GetCount(const char* section);
char** pref_GetSection(const char* section);
void pref_FreeSection(char** array);
const char* pref_GetOffset(const char* section, int index);
const char* pref_GetOffsetName(const char* section, int index);
const char* pref_GetOffsetValue(const char* section, int index);

int pref_Set(const char* section, const char* key, const char* value, int level);
int pref_SetBoolean(const char* section, const char* key, int flag, int level);
int pref_SetInteger(const char* section, const char* key, int value, int level);

// Makes Options/database end in its "db" subdirectory (at the user level).
int pref_FixDatabase(void);
