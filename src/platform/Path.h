// Paths: the system's one place for file-system names.  Whatever form a name
// comes in (either slash, repeated separators, "~" and ~user, drive-relative
// and UNC forms, "." and ".." steps) is turned into one canonical Windows
// text ("C:\a\b"); such texts are joined, split and compared here, directory
// trees are created and removed, unique temporary names made, and the
// current directories of all drives saved and restored.
//
// A path is at most PATH_MAX_CHARS characters.  A longer argument or result
// is refused with platform_errno 7: NULL from the operations that may give
// NULL, else empty text (or 0).  A text result lives in a buffer of its
// operation, valid until that operation's next call on the same thread; an
// empty result is "", never NULL, unless NULL is said.  Tests and successes
// give 1 or 0; failures set platform_errno.
#pragma once

constexpr int PATH_MAX_CHARS = 511;

// Case modes.
enum { PATH_CASE_KEEP = 1, PATH_CASE_LOWER = 2, PATH_CASE_UPPER = 3 };

// 1 when a path argument is given and within PATH_MAX_CHARS, else 0 with
// platform_errno 22 (NULL) or 7 (too long).
int Path_CheckArg(const char* path);

const char* Path_GetSeparator(void);  // "\"
int Path_IsUNC(const char* path);       // two leading separators
int Path_IsAbsolute(const char* path);  // UNC, or X:\...
int Path_IsRoot(const char* path);      // "\", X:\, \\host\share or \\host\share\ .

// Canonical texts.
const char* Path_Normalize(const char* path);
const char* Path_MakeLcd(const char* path);       // normalised, lower case
const char* Path_MakeAbsolute(const char* path);  // NULL when a current directory is unknown
const char* Path_Expand(const char* path);        // Env_Expand, then normalised; NULL on failure

// Joining and splitting.
const char* Path_AddName(const char* directory, const char* name);
const char* Path_RemoveNameLast(const char* path);
const char* Path_RemoveNameFirst(const char* path);  // "" and error 2 when nothing remains
const char* Path_GetNameLast(const char* path);
const char* Path_GetNameFirst(const char* path);
const char* Path_GetSubpath(const char* base, const char* path);

// Comparisons (ignoring case).
int Path_IsIdentical(const char* a, const char* b);
int Path_IsEquivalent(const char* a, const char* b);
int Path_IsSubpath(const char* base, const char* path);

// The file system.
int Path_IsThere(const char* path);
int Path_GetType(const char* path);   // 1 file, 2 directory, else 0 with error 2
int Path_GetTypeL(const char* path);  // the same values
int Path_IsFile(const char* path);
int Path_IsDir(const char* path);
int Path_IsLink(const char* path);    // always 0
int Path_IsReadable(const char* path);
int Path_IsWritable(const char* path);
int Path_IsExecutable(const char* path);
int Path_IsSeparated(const char* path);
int Path_IsHidden(const char* path);
int Path_MakeHidden(const char* path);
int Path_MakeUnhidden(const char* path);

// Times in seconds since 1970; -1 when the status cannot be read.
long Path_GetTimeAccess(const char* path);
long Path_GetTimeModify(const char* path);
long Path_GetTimeCreate(const char* path);
int Path_SetTime(const char* path, long access, long modify);
int Path_SetTimeAccess(const char* path, long access);
int Path_SetTimeModify(const char* path, long modify);

const char* Path_GetOwner(const char* path);  // "" when unknown
const char* Path_GetCurrent(void);            // "" when unknown
const char* Path_GetHome(const char* user);   // NULL and error 2 when none
const char* Path_GetTemp(void);               // with its trailing separator
const char* Path_GetNull(void);               // "NUL"
const char* Path_GetAlternate(const char* path);  // NULL: there are no short names
// The host file-system name of a path (through the drive map; "NUL" is the
// null device), for the host's own calls and for programs that are not
// ours: NULL with error 2 when no host file can have that name.
const char* Path_GetHostName(const char* path);

// Creates every missing directory of the path with the mode (less the
// process's file-creation mask).  1, or 0 with the failing step's error.
int Path_Create(const char* path, int mode);
// Removes a file or a directory tree; with force, read-only entries too.  A
// symbolic link is removed itself: its target is never entered or touched.
int Path_Delete(const char* path, int force);
int Path_Destroy(const char* path);

// A name that does not exist yet from a pattern whose "*" characters are
// filled in: NULL with error 17 when every name is taken, "" when the parent
// directory cannot be created.
const char* Path_MakeUnique(const char* pattern);
// Unique names in the temporary directory: <prefix>******.TMP (or eight
// stars for the long variants); the prefix is "T_" with its first two
// characters replaced by the caller's.
const char* Path_GetTempUniquePrefix(const char* prefix);
const char* Path_GetTempUnique(void);
const char* Path_GetTempUniqueLongPrefix(const char* prefix);
const char* Path_GetTempUniqueLong(void);

// The current directories of all drives: a stack, and a store of saved sets
// reached by handle (-1 from Path_SaveCurrent on failure).
int Path_PushCurrent(void);
int Path_PopCurrent(void);  // 0 when the stack is empty
int Path_Pop(void);         // drops the last set without restoring it
int Path_SaveCurrent(void);
int Path_RestoreCurrent(int handle);
int Path_Free(int handle);

int Path_SetCaseMode(int mode);  // 0 (mode kept) for anything but 1 to 3
int Path_GetCaseMode(void);
const char* Path_ApplyCaseMode(const char* text);

// File limits "n.m": at most n characters before a "." and m after it.
int Path_IsFileLimit(const char* text);  // NULL, "NONE" or digits.digits
int Path_ConformsToFileLimit(const char* path, const char* limit);
