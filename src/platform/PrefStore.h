// Preference stores: the sections and entries of "zep.ini" files in memory.
// A store is a list named "Pref" of sections in the order they were first
// made; a section holds its entries in order.  Section names and keys are
// found ignoring case.  Every entry carries a user mark: entries of the
// user level are written back by Pref_Write, entries of the system level
// never are.
//
// Operations give 1 (or a text) on success and 0 (or NULL) on failure with
// platform_errno: 2 for a missing section or entry, 7 for a name over
// PREF_NAME_MAX, 12 when memory runs out, 17 for a bad store, 22 for a bad
// argument.  A text from Pref_Get stays valid until its entry changes.
//
// File form: lines of up to PREF_LINE_MAX characters, trimmed; a line that
// begins with white space continues the one before it; "!", "#" and ";"
// begin comment lines; "[name]" opens a section; any other line is
// "key = value" or "key: value".
#pragma once
#include <cstdarg>

#include "platform/Linklist.h"

constexpr int PREF_NAME_MAX = 1024;  // characters of a section name or a key
constexpr int PREF_LINE_MAX = 4096;  // characters of a file line or a Pref_GetOffset text

// The key of comment entries; their value is the whole comment line.
#define PREF_COMMENT_KEY "#Comment"

// Levels of the set operations.
enum {
  PREF_LEVEL_SYSTEM = 0,   // mark the entry system level
  PREF_LEVEL_USER = 1,     // mark it user level
  PREF_LEVEL_CHANGED = 2,  // user level when an existing value changes
  PREF_LEVEL_KEEP = 3,     // leave the mark (system level for a new entry)
};

struct Pref_Entry {
  char* key;
  char* value;
  int user;  // 1: written back
};

struct Pref_Section {
  char* name;
  Linklist_t* entries;  // of Pref_Entry, named after the section
};

// A new store holding the (section, key, value) triples, ended by a NULL
// section, at the system level.
Linklist_t* Pref_Create(const char* section, ...);
// Sets the (section, key, value) triples that begin with section and go on
// in rest, up to a NULL section, at the level; 0 at the first that fails.
int Pref_SetTriplesV(Linklist_t* store, const char* section, va_list rest, int level);
// Frees a store with its sections and entries.
int Pref_Destroy(Linklist_t* store);

// Reads a file (a Windows path) into the store at the level.  Lines before
// the first section header go to the named section, or are dropped when
// it is NULL.  0 when the file cannot be opened.
int Pref_Read(Linklist_t* store, const char* path, const char* section, int level);
// Writes the user-level entries; 0 when the file cannot be written.
int Pref_Write(Linklist_t* store, const char* path);
// Sets every user-level entry of other into store at the user level.
int Pref_Merge(Linklist_t* store, Linklist_t* other);

const char* Pref_Get(Linklist_t* store, const char* section, const char* key);
const char* Pref_GetDefault(Linklist_t* store, const char* section, const char* key,
                            const char* dflt);
int Pref_GetInteger(Linklist_t* store, const char* section, const char* key);
int Pref_GetIntegerDefault(Linklist_t* store, const char* section, const char* key, int dflt);
double Pref_GetRealDefault(Linklist_t* store, const char* section, const char* key, double dflt);
// True only for "TRUE" in any case.
int Pref_GetBoolean(Linklist_t* store, const char* section, const char* key);
int Pref_GetBooleanDefault(Linklist_t* store, const char* section, const char* key, int dflt);

// Sets a value (creating the section when needed); a NULL value only makes
// the section.  An existing key gets the new value and moves to the end of
// its section; a comment is always added as a new entry.
int Pref_Set(Linklist_t* store, const char* section, const char* key, const char* value,
             int level);
int Pref_SetInteger(Linklist_t* store, const char* section, const char* key, int value,
                    int level);
int Pref_SetReal(Linklist_t* store, const char* section, const char* key, double value,
                 int level);
int Pref_SetBoolean(Linklist_t* store, const char* section, const char* key, int flag,
                    int level);
// 1 also when the entry is missing.
int Pref_Remove(Linklist_t* store, const char* section, const char* key);

int Pref_IsSection(Linklist_t* store, const char* section);
int Pref_IsThere(Linklist_t* store, const char* section, const char* key);
// Entries of the section, comments included; 0 when it is missing.
int Pref_GetCount(Linklist_t* store, const char* section);

// The entry at an index from 0: "key=value" (cut at PREF_LINE_MAX
// characters, valid until the next call), its key, its value.
const char* Pref_GetOffset(Linklist_t* store, const char* section, int index);
const char* Pref_GetOffsetName(Linklist_t* store, const char* section, int index);
const char* Pref_GetOffsetValue(Linklist_t* store, const char* section, int index);

// 0 missing, 2 "TRUE" or "FALSE", 4 a number that is not zero or a zero
// written with a leading "0" or ".", 3 any other integer (a signed zero),
// 1 other text.
enum { PREF_TYPE_NONE = 0, PREF_TYPE_TEXT = 1, PREF_TYPE_BOOLEAN = 2, PREF_TYPE_INTEGER = 3,
       PREF_TYPE_REAL = 4 };
int Pref_GetType(Linklist_t* store, const char* section, const char* key);

// A new NULL-ended array of new "key=value" texts, one per entry; NULL
// when the section is missing.  Freed with Pref_FreeSection.
char** Pref_GetSection(Linklist_t* store, const char* section);
void Pref_FreeSection(char** array);
