// Files: status records, streams, the securing forwards, the text
// functions and the named-pointer table.
#include "platform/FileSys.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "norvale/src/norvale_files.h"
#include "platform/Security.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"
#include "win32/w32_error.h"

namespace {

constexpr const char* kWhite = " \t\n";

// A text result of one function, valid until that function's next call.
struct Buf {
  // The extra byte holds the terminator of a text of full length.
  char text[FILESYS_TEXT_MAX + 1];
};

// Copies the view and ends it with a zero byte. A text over the limit gives null and E2BIG, and
// leaves the buffer as it was.
const char* give(Buf& b, std::string_view s) {
  if (s.size() > (size_t)FILESYS_TEXT_MAX) {
    platform_errno = E2BIG;
    return nullptr;
  }
  s.copy(b.text, s.size());
  b.text[s.size()] = '\0';
  return b.text;
}

const char* fail(int err) {
  platform_errno = err;
  return nullptr;
}

// strchr also finds the terminator of the set, so a zero byte has to be ruled out first.
bool in_set(char c, const char* set) { return c != '\0' && strchr(set, c) != nullptr; }

// A text with a position inside it (its end included).
bool at_ok(const char* text, const int* pos, const char* set = "") {
  // The sign is tested before the cast, which would turn a negative position into a huge one. A
  // position equal to the length is accepted.
  if (!text || !pos || !set || *pos < 0 || (size_t)*pos > strlen(text)) {
    platform_errno = EINVAL;
    return false;
  }
  return true;
}

// A whole text that the trimming functions take.
bool text_ok(const char* text, const char* set = "") {
  if (!text || !set) {
    platform_errno = EINVAL;
    return false;
  }
  // With the length checked here, anything the trimming functions cut from the text also fits
  // their buffer.
  if (strlen(text) > (size_t)FILESYS_TEXT_MAX) {
    platform_errno = E2BIG;
    return false;
  }
  return true;
}

std::string_view trim_left(std::string_view s, const char* set) {
  size_t i = 0;
  while (i < s.size() && in_set(s[i], set)) i++;
  return s.substr(i);
}

std::string_view trim_right(std::string_view s, const char* set) {
  size_t n = s.size();
  while (n > 0 && in_set(s[n - 1], set)) n--;
  return s.substr(0, n);
}

// Passes a failed call's result through and leaves the record untouched. The record may be null
// when only the result matters.
int stat_into(int r, const struct nrv_stat& st, struct FileSys_Stat* out) {
  if (r != 0) return r;
  if (out) {
    out->device = st.dev;
    out->inode = st.ino;
    out->mode = st.mode;
    out->links = st.nlink;
    out->user_id = st.uid;
    out->group_id = st.gid;
    out->special_device = st.rdev;
    out->size = st.size;
    out->access_time = st.atime;
    out->modification_time = st.mtime;
    out->change_time = st.ctime;
    // A constant, not a field of the host record.
    out->block_size = NRV_STAT_BLKSIZE;
  }
  return 0;
}

void convert_case(char* text, int (*conv)(int)) {
  // The case functions are defined only for EOF and unsigned char values, so a negative char must
  // be converted first.
  for (char* p = text; *p; p++) *p = (char)conv((unsigned char)*p);
}

// A mode other than lower or upper leaves the text as it is and still returns 1; only a null text
// returns 0.
int apply_mode(char* text, int mode) {
  if (!text) return 0;
  if (mode == FILESYS_CASE_LOWER) convert_case(text, tolower);
  if (mode == FILESYS_CASE_UPPER) convert_case(text, toupper);
  return 1;
}

// The process-wide mode that FILESYS_COMPARE_DEFAULT stands for.
std::atomic<int> g_compare_mode{FILESYS_COMPARE_EXACT};
// The process-wide mode used by FileSys_ApplyCase and by selector 0 of FileSys_ApplyCaseBy.
std::atomic<int> g_case_mode{FILESYS_CASE_KEEP};

// The first count rows are in use. Rows never move, so a pointer to one stays valid for the life
// of the process.
struct SlotTable {
  FileSys_Slot slots[FILESYS_SLOTS];
  int count = 0;
};
SlotTable g_slots;

}  // namespace

// ---------------------------------------------------------------------------
// Status and files

int FileSys_Stat(const char* path, struct FileSys_Stat* record) {
  struct nrv_stat st;
  // st is passed by reference, so it is read only after nrv_stat has filled it, in whatever order
  // the arguments are evaluated.
  return stat_into(nrv_stat(path, &st), st, record);
}

int FileSys_Lstat(const char* path, struct FileSys_Stat* record) {
  struct nrv_stat st;
  return stat_into(nrv_lstat(path, &st), st, record);
}

// Returns -1 when the status call fails, which keeps an empty file's 0 distinct.
int64_t FileSys_GetSize(const char* path) {
  struct FileSys_Stat st;
  return FileSys_Stat(path, &st) == 0 ? st.size : -1;
}

FILE* FileSys_Open(const char* path, const char* mode) {
  std::string host;
  if (!path || !mode) {
    platform_errno = EINVAL;
    return nullptr;
  }
  if (!w32_host_path(path, host)) return nullptr;
  // The flag goes after the caller's mode, so "rb" becomes "rbe".
  std::string m = std::string(mode) + "e";  // never inherited by a child
  return fopen(host.c_str(), m.c_str());
}

// ---------------------------------------------------------------------------
// Securing

int FileSys_MakeDirSecure(const char* directory, int level) {
  return Sc_MakeObjSecure(directory, SC_KIND_DIR, level, 1);
}

int FileSys_MakeDirTreeSecure(const char* directory, int level) {
  return Sc_MakeDirTreeSecure(directory, level);
}

int FileSys_MakeFileSecure(const char* file, int level) {
  return Sc_MakeObjSecure(file, SC_KIND_FILE, level, 0);
}

int FileSys_MakeUnsecure(const char* path) { return Sc_MakeObjUnsecure(path, SC_KIND_FILE); }

int FileSys_IsDirSecure(const char* directory, int level) {
  return Sc_IsObjSecure(directory, SC_KIND_DIR, level, 1);
}

int FileSys_IsFileSecure(const char* file, int level) {
  return Sc_IsObjSecure(file, SC_KIND_FILE, level, 0);
}

int FileSys_SetDirOwner(const char* directory, const char* domain, const char* user) {
  return Sc_SetObjOwner(directory, SC_KIND_DIR, domain, user);
}

int FileSys_SetFileOwner(const char* file, const char* domain, const char* user) {
  return Sc_SetObjOwner(file, SC_KIND_FILE, domain, user);
}

int FileSys_AddAccessDir(const char* directory, int flag, const char* account, int flag2) {
  return Sc_AddAccessDir(directory, flag, account, flag2);
}

int FileSys_AddAccess(const char* path, int flag, const char* account, int flag2) {
  return Sc_AddAccess(path, SC_KIND_FILE, flag, account, flag2, 0);
}

// A failed creation is printed with the Windows code for errno and returns 0 before any securing.
// Otherwise the result is that of the securing step; if that fails, the new directory is not
// removed here.
int FileSys_MkSecureDir(const char* directory, int level) {
  if (nrv_mkdir(directory, 0777) != 0) {
    printf("CreateDirectory failed (%d).\n", (int)w32_error_from_errno(errno));
    fflush(stdout);
    return 0;
  }
  return FileSys_MakeDirSecure(directory, level);
}

// ---------------------------------------------------------------------------
// Scanning with a position

int FileSys_FindFirstOf(const char* text, int* pos, const char* set) {
  // On success the position is on the character found, not after it: "ab,c" from 0 with "," gives
  // 2. When there is none, the position does not move and the code is ENOENT.
  if (!at_ok(text, pos, set)) return 0;
  const char* p = text + *pos;
  size_t k = strcspn(p, set);
  if (p[k] == '\0') {
    platform_errno = ENOENT;
    return 0;
  }
  *pos += (int)k;
  return 1;
}

int FileSys_FindWhite(const char* text, int* pos) { return FileSys_FindFirstOf(text, pos, kWhite); }

// Skipping nothing is also a success, and the skip may run to the end of the text.
int FileSys_SkipSet(const char* text, int* pos, const char* set) {
  if (!at_ok(text, pos, set)) return 0;
  *pos += (int)strspn(text + *pos, set);
  return 1;
}

int FileSys_SkipWhite(const char* text, int* pos) { return FileSys_SkipSet(text, pos, kWhite); }

namespace {

// The copy from *pos up to a character of the set (UpTo) or of the run of
// characters of the set; each function has a buffer of its own.  A
// delimiter must follow within the buffer, and a run must fit it.
template <bool UpTo, bool White>
const char* take(const char* text, int* pos, const char* set) {
  // White does not change the result. It only makes a separate instantiation, and so a separate
  // buffer, for the whitespace variants.
  thread_local Buf b;
  if (!at_ok(text, pos, set)) return nullptr;
  const char* p = text + *pos;
  size_t k = UpTo ? strcspn(p, set) : strspn(p, set);
  // Both failures are settled before the position moves, and the length test means the copy below
  // cannot fail after it has moved.
  if ((UpTo && p[k] == '\0') || k > (size_t)FILESYS_TEXT_MAX) return fail(ENOENT);
  *pos += (int)k;
  return give(b, std::string_view(p, k));
}

}  // namespace

// The delimiter is left unread: "key=val" with "=" gives "key" and position 3, and a second call
// there gives an empty text. The caller must step over it to go on.
const char* FileSys_GetUpTo(const char* text, int* pos, const char* set) {
  return take<true, false>(text, pos, set);
}

// Does not skip leading whitespace and fails on a last word with no whitespace after it;
// FileSys_NextWord handles both.
const char* FileSys_GetWord(const char* text, int* pos) {
  return take<true, true>(text, pos, kWhite);
}

// An empty run gives an empty text, not null, and leaves the position where it was.
const char* FileSys_GetSpan(const char* text, int* pos, const char* set) {
  return take<false, false>(text, pos, set);
}

const char* FileSys_GetSpanWhite(const char* text, int* pos) {
  return take<false, true>(text, pos, kWhite);
}

const char* FileSys_GetRest(const char* text, int* pos) {
  thread_local Buf b;
  if (!at_ok(text, pos)) return nullptr;
  std::string_view rest(text + *pos);
  // Copied before the position moves, so a rest that is too long leaves the position unchanged. At
  // the end of the text the result is empty, not null.
  if (!give(b, rest)) return nullptr;
  *pos += (int)rest.size();
  return b.text;
}

// Walks the words of a text. In "  ab cd" the first call gives "ab" and position 4, the second
// "cd" and 7, and the third null with ENOENT.
const char* FileSys_NextWord(const char* text, int* pos) {
  thread_local Buf b;
  if (!at_ok(text, pos)) return nullptr;
  size_t start = (size_t)*pos + strspn(text + *pos, kWhite);
  if (text[start] == '\0') return fail(ENOENT);
  size_t k = strcspn(text + start, kWhite);  // at the end: the rest
  if (!give(b, std::string_view(text + start, k))) return nullptr;
  *pos = (int)(start + k);
  return b.text;
}

// ---------------------------------------------------------------------------
// Trimming

namespace {

using TextOp = std::string_view (*)(std::string_view, const char*);

// Keeps the text up to and including its last character from the set: "a/b/c" with "/" gives
// "a/b/". Without such a character the result is empty.
std::string_view cut_after_last(std::string_view s, const char* set) {
  for (size_t n = s.size(); n > 0; n--)
    if (in_set(s[n - 1], set)) return s.substr(0, n);
  return {};
}

// All or nothing: the whole text when it has a character of the set, else an empty one.
std::string_view if_contains(std::string_view s, const char* set) {
  for (char c : s)
    if (in_set(c, set)) return s;
  return {};
}

// A copy of the whole text made by Op; each function (Op with or without
// its own set) has a buffer of its own.
template <TextOp Op, bool White>
const char* whole(const char* text, const char* set) {
  thread_local Buf b;
  // Null means bad input or a text over the limit. A text with nothing left after Op comes back as
  // an empty text.
  return text_ok(text, set) ? give(b, Op(text, set)) : nullptr;
}

}  // namespace

const char* FileSys_TrimLeftSet(const char* text, const char* set) {
  return whole<trim_left, false>(text, set);
}

const char* FileSys_TrimLeft(const char* text) { return whole<trim_left, true>(text, kWhite); }

const char* FileSys_TrimRightSet(const char* text, const char* set) {
  return whole<trim_right, false>(text, set);
}

const char* FileSys_TrimRight(const char* text) { return whole<trim_right, true>(text, kWhite); }

const char* FileSys_CutAfterLast(const char* text, const char* set) {
  return whole<cut_after_last, false>(text, set);
}

const char* FileSys_CutAfterLastWhite(const char* text) {
  return whole<cut_after_last, true>(text, kWhite);
}

const char* FileSys_IfContains(const char* text, const char* set) {
  return whole<if_contains, false>(text, set);
}

const char* FileSys_IfContainsWhite(const char* text) {
  return whole<if_contains, true>(text, kWhite);
}

// ---------------------------------------------------------------------------
// Small text helpers

int FileSys_LastChar(const char* text) {
  if (!text || !*text) return 0;
  // The cast keeps characters above 127 positive, so 0 stands only for a null or empty text.
  return (unsigned char)text[strlen(text) - 1];
}

char* FileSys_Trim(char* text) {
  if (!text) return nullptr;
  std::string_view t = trim_right(trim_left(text, kWhite), kWhite);
  // Source and target overlap in the caller's own buffer, which calls for memmove: "  ab " moves 2
  // characters down by 2. The terminator goes in afterwards, since written earlier it could
  // overwrite text still to be moved.
  memmove(text, t.data(), t.size());
  text[t.size()] = '\0';
  return text;
}

// Counts the characters before the first one in the set, not a run of set characters. Without a
// match this is the whole length.
int FileSys_Span(const char* text, const char* set) {
  if (!text || !set) return 0;
  return (int)strcspn(text, set);
}

// Copies fields first to last, counted from 1, with the separators between them. Each separator
// ends a field, so two in a row enclose an empty one. A missing field or a buffer that is too
// small returns 0 and writes nothing.
int FileSys_GetFields(const char* text, const char* separators, int first, int last,
                      char* buffer, size_t size) {
  if (!text || !separators || !buffer || first < 1 || first > last) return 0;
  // Field i starts after the (i-1)th separator and ends before the ith.
  size_t begin = 0;
  // For "a:b:c" with fields 2 to 3, begin becomes 2 here. The end is first 3, then 3 + 1 + 1 = 5
  // after the loop below, and the result is "b:c".
  for (int i = 1; i < first; i++) {
    size_t k = begin + strcspn(text + begin, separators);
    if (text[k] == '\0') return 0;
    begin = k + 1;
  }
  size_t end = begin + strcspn(text + begin, separators);
  for (int i = first; i < last; i++) {
    if (text[end] == '\0') return 0;
    end += 1 + strcspn(text + end + 1, separators);
  }
  size_t n = end - begin;
  // The size must also cover the terminator, so "b:c" needs 4.
  if (n + 1 > size) return 0;
  memcpy(buffer, text + begin, n);
  buffer[n] = '\0';
  return 1;
}

int FileSys_GetField(const char* text, const char* separators, int n, char* buffer,
                     size_t size) {
  return FileSys_GetFields(text, separators, n, n, buffer, size);
}

// The size is that of the whole buffer, and a longer text is cut to fit: size 4 keeps "abc" of
// "abcdef". The result is terminated whenever anything is copied.
char* FileSys_CopyN(char* buffer, const char* text, size_t size) {
  if (!buffer || !text || size == 0) return buffer;
  size_t n = strnlen(text, size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

char* FileSys_CatN(char* buffer, const char* text, size_t size) {
  if (!buffer || !text || size == 0) return buffer;
  size_t used = strnlen(buffer, size);
  if (used == size) return buffer;  // no terminator within size: leave it
  // The size counts the text already there and the terminator. With size 6 and "abc" in the
  // buffer, 6 - 1 - 3 = 2 more characters fit.
  size_t n = strnlen(text, size - 1 - used);
  memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
  return buffer;
}

// ---------------------------------------------------------------------------
// Comparing and case

int FileSys_NameEqual(const char* a, const char* b, int mode) {
  if (!a || !b) return 0;
  if (mode == FILESYS_COMPARE_DEFAULT) mode = g_compare_mode;
  if (mode == FILESYS_COMPARE_IGNORE_CASE) return strcasecmp(a, b) == 0;
  if (mode == FILESYS_COMPARE_EXACT) return strcmp(a, b) == 0;
  return 0;
}

int FileSys_NameEqualDefault(const char* a, const char* b) {
  return FileSys_NameEqual(a, b, FILESYS_COMPARE_DEFAULT);
}

// Other modes, FILESYS_COMPARE_DEFAULT among them, are ignored, so the default always resolves to
// a real comparison. The return value is 0 either way.
int FileSys_SetCompareMode(int mode) {
  if (mode == FILESYS_COMPARE_IGNORE_CASE || mode == FILESYS_COMPARE_EXACT) g_compare_mode = mode;
  return 0;
}

int FileSys_GetCompareMode(void) { return g_compare_mode; }

int FileSys_ToUpper(char* text) { return apply_mode(text, FILESYS_CASE_UPPER); }

int FileSys_ToLower(char* text) { return apply_mode(text, FILESYS_CASE_LOWER); }

int FileSys_ApplyCase(char* text) { return apply_mode(text, g_case_mode); }

int FileSys_ApplyCaseMode(char* text, int mode) { return apply_mode(text, mode); }

// Selector 0 stands for the process-wide mode, and the others are used as modes themselves.
// Outside the range the text is left alone and 0 is returned.
int FileSys_ApplyCaseBy(char* text, int selector) {
  if (selector < 0 || selector > FILESYS_CASE_UPPER) return 0;
  return apply_mode(text, selector == 0 ? g_case_mode.load() : selector);
}

// A mode out of range returns 0 and keeps the current one.
int FileSys_SetCaseMode(int mode) {
  if (mode < FILESYS_CASE_KEEP || mode > FILESYS_CASE_UPPER) return 0;
  g_case_mode = mode;
  return 1;
}

int FileSys_GetCaseMode(void) { return g_case_mode; }

// ---------------------------------------------------------------------------
// Named pointers

struct FileSys_Slot* FileSys_Register(const char* name, void* pointer) {
  if (!name) {
    platform_errno = EINVAL;
    return nullptr;
  }
  size_t n = strlen(name);
  if (n > (size_t)FILESYS_SLOT_NAME_MAX) {
    platform_errno = E2BIG;
    return nullptr;
  }
  // Once the table is full, count stays put and each new entry replaces the last row. A slot
  // pointer handed out for that row then shows the new entry.
  int i = g_slots.count < FILESYS_SLOTS ? g_slots.count++ : FILESYS_SLOTS - 1;
  FileSys_Slot& s = g_slots.slots[i];
  memcpy(s.name, name, n + 1);
  s.pointer = pointer;
  return &s;
}

// Names are compared exactly, whatever the compare mode. The result is the slot itself, not the
// pointer stored in it.
struct FileSys_Slot* FileSys_Lookup(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < g_slots.count; i++)
    if (strcmp(g_slots.slots[i].name, name) == 0) return &g_slots.slots[i];
  return nullptr;
}
