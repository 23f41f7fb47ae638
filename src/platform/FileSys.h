// Files: a uniform status record, opening streams, securing files and
// directories through the helper library, the text functions that the
// settings reader, the environment module and the remote shell scan their
// input with, and a ten-slot table of named pointers.
//
// Text results live in a buffer of their function, valid until its next
// call on the same thread.  The token and trimming functions take texts of
// at most FILESYS_TEXT_MAX characters; a longer one is refused with
// platform_errno 7 (never cut).  Positions are indexes into the text,
// moved by the function.  "White space" is blank, tab and line end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int FILESYS_TEXT_MAX = 4095;  // characters of a text (buffers hold one more)
constexpr int FILESYS_SLOTS = 10;       // slots of the named-pointer table
constexpr int FILESYS_SLOT_NAME_MAX = 64;

// ---------------------------------------------------------------------------
// Status and files

struct FileSys_Stat {
  uint32_t device;       // device (drive) number
  uint64_t inode;        // file number (16 bits of it are known)
  uint16_t mode;         // type and permission bits
  uint16_t links;        // link count
  int32_t user_id;
  int32_t group_id;
  uint32_t special_device;
  int64_t size;          // bytes
  int32_t access_time;   // seconds since 1970, -1 unknown
  int32_t modification_time;
  int32_t change_time;   // the creation time
  int64_t block_size;    // 512
};

enum : uint16_t {
  FILESYS_S_IFMT = 0xF000,
  FILESYS_S_IFDIR = 0x4000,
  FILESYS_S_IFREG = 0x8000,
  FILESYS_S_IWRITE = 0x80,  // owner write
};

// 0 with the record filled (record may be NULL), else -1 with
// platform_errno; a file of 2 GiB or more gives EOVERFLOW (75).
int FileSys_Stat(const char* path, struct FileSys_Stat* record);
int FileSys_Lstat(const char* path, struct FileSys_Stat* record);
// The size, or -1 when the status cannot be read.
int64_t FileSys_GetSize(const char* path);
// fopen on a Windows path text (the stream is close-on-exec).
FILE* FileSys_Open(const char* path, const char* mode);

// ---------------------------------------------------------------------------
// Securing (forwards to the Sc_ functions of the helper library; 0 where
// the library or the function is missing)

int FileSys_MakeDirSecure(const char* directory, int level);
int FileSys_MakeDirTreeSecure(const char* directory, int level);
int FileSys_MakeFileSecure(const char* file, int level);
int FileSys_MakeUnsecure(const char* path);
int FileSys_IsDirSecure(const char* directory, int level);
int FileSys_IsFileSecure(const char* file, int level);
// The owner is the account domain\user.
int FileSys_SetDirOwner(const char* directory, const char* domain, const char* user);
int FileSys_SetFileOwner(const char* file, const char* domain, const char* user);
// Grants the account ("domain\user", a user or a group) full control; the
// two flags are passed on as given.
int FileSys_AddAccessDir(const char* directory, int flag, const char* account, int flag2);
int FileSys_AddAccess(const char* path, int flag, const char* account, int flag2);
// Creates the directory, then secures it at the level.  On failure writes
// "CreateDirectory failed (%d).\n" with the system error to standard output
// and gives 0.
int FileSys_MkSecureDir(const char* directory, int level);

// ---------------------------------------------------------------------------
// Text functions

// Moves *pos to the first character of the set at or after it: 1; none:
// 0 with error 2 and *pos unchanged.
int FileSys_FindFirstOf(const char* text, int* pos, const char* set);
int FileSys_FindWhite(const char* text, int* pos);
// Moves *pos past every character of the set: 1 (0 for a position outside
// the text, as for every function here that takes one).
int FileSys_SkipSet(const char* text, int* pos, const char* set);
int FileSys_SkipWhite(const char* text, int* pos);

// The text from *pos up to the first character of the set, *pos then on
// that character.  NULL with error 2 (position unchanged) when none follows
// within FILESYS_TEXT_MAX + 1 characters.
const char* FileSys_GetUpTo(const char* text, int* pos, const char* set);
const char* FileSys_GetWord(const char* text, int* pos);
// The longest run of characters of the set at *pos (possibly empty), *pos
// moved past it; NULL with error 2 for a run over FILESYS_TEXT_MAX.
const char* FileSys_GetSpan(const char* text, int* pos, const char* set);
const char* FileSys_GetSpanWhite(const char* text, int* pos);
// The rest of the text; *pos moves to its end.
const char* FileSys_GetRest(const char* text, int* pos);
// Skips white space, then gives the word up to the next white space (at the
// end the rest); NULL with error 2 when nothing is left.
const char* FileSys_NextWord(const char* text, int* pos);

// Copies without leading / trailing characters of the set (white space).
const char* FileSys_TrimLeftSet(const char* text, const char* set);
const char* FileSys_TrimLeft(const char* text);
const char* FileSys_TrimRightSet(const char* text, const char* set);
const char* FileSys_TrimRight(const char* text);
// The text up to and including its last character of the set (white
// space); empty text when there is none.
const char* FileSys_CutAfterLast(const char* text, const char* set);
const char* FileSys_CutAfterLastWhite(const char* text);
// The text when it holds a character of the set (white space), else empty.
const char* FileSys_IfContains(const char* text, const char* set);
const char* FileSys_IfContainsWhite(const char* text);

// The last character, 0 for an empty text.
int FileSys_LastChar(const char* text);
// Removes leading and trailing white space in place; gives the text.
char* FileSys_Trim(char* text);
// The number of leading characters that are not in the set.
int FileSys_Span(const char* text, const char* set);

// Field n (from 1) of the text split at any separator (empty fields
// count): 1, or 0 when there are fewer fields or the field does not fit the
// buffer with its terminator.
int FileSys_GetField(const char* text, const char* separators, int n, char* buffer,
                     size_t size);
// Fields first to last with the separators between them: 1, or 0 when
// first is above last or below 1, the text has fewer fields, or the result
// does not fit.
int FileSys_GetFields(const char* text, const char* separators, int first, int last,
                      char* buffer, size_t size);
// Copies at most size - 1 characters and terminates; a NULL text leaves
// the buffer unchanged.  Gives the buffer.
char* FileSys_CopyN(char* buffer, const char* text, size_t size);
// Appends as much as fits in size - 1 characters and terminates.
char* FileSys_CatN(char* buffer, const char* text, size_t size);

// Compare modes of FileSys_NameEqual.
enum { FILESYS_COMPARE_DEFAULT = 0, FILESYS_COMPARE_IGNORE_CASE = 1, FILESYS_COMPARE_EXACT = 2 };
// 1 when the texts are equal under the mode (0: the compare mode), else 0;
// modes other than 0, 1 and 2 give 0.
int FileSys_NameEqual(const char* a, const char* b, int mode);
int FileSys_NameEqualDefault(const char* a, const char* b);
// Accepts 1 and 2 (other values are ignored); always gives 0.
int FileSys_SetCompareMode(int mode);
int FileSys_GetCompareMode(void);  // 2 at start

// Text case modes.
enum { FILESYS_CASE_KEEP = 1, FILESYS_CASE_LOWER = 2, FILESYS_CASE_UPPER = 3 };
// Convert in place: 0 for NULL, else 1.
int FileSys_ToUpper(char* text);
int FileSys_ToLower(char* text);
// In place, by the text case mode / by the mode given (2 lower, 3 upper,
// anything else unchanged) / by a selector (0 the text case mode, 1
// unchanged, 2 lower, 3 upper).  1, or 0 for NULL or another selector.
int FileSys_ApplyCase(char* text);
int FileSys_ApplyCaseMode(char* text, int mode);
int FileSys_ApplyCaseBy(char* text, int selector);
// Accepts 1 to 3 (1), else 0 and no change.
int FileSys_SetCaseMode(int mode);
int FileSys_GetCaseMode(void);  // 1 at start

// ---------------------------------------------------------------------------
// Named pointers

struct FileSys_Slot {
  char name[FILESYS_SLOT_NAME_MAX + 1];
  void* pointer;
};

// Stores the pair in the next slot (the last one again when all are
// taken) and gives the slot; NULL with error 7 for a name over
// FILESYS_SLOT_NAME_MAX characters.
struct FileSys_Slot* FileSys_Register(const char* name, void* pointer);
// The first slot with exactly that name, NULL when none.
struct FileSys_Slot* FileSys_Lookup(const char* name);
