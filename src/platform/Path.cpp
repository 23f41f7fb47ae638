// Paths.  The text algebra works on std::string; each public operation checks
// its arguments against the path limit and hands its result out through its
// own per-thread buffer.  The file system is reached through the POSIX layer
// and the system's file functions only.
#include "platform/Path.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Env.h"
#include "platform/Linklist.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"
#include "win32/w32_env.h"
#include "win32/w32_file.h"
#include "win32/w32_text.h"

namespace {

using std::string;
using std::string_view;

// Turns path texts into one normal form and runs file operations on them. Most text results pass
// through normalize, which settles separators, "~", trailing separators and case; add_name and
// make_absolute build on it, and it calls add_name back to expand a home directory. Creating,
// deleting and unique naming work on the absolute form, while several queries hand the caller's
// text to the system as given. Calls share the case mode, the unique-name counter and two lists of
// saved current directories, which a push or save has to create before a pop or restore can
// succeed.
constexpr size_t LIMIT = PATH_MAX_CHARS;
constexpr int UNIQUE_MAX_COUNTER_STARS = 13;  // 26^13 still fits 64 bits
constexpr uint32_t FAIL_CRITICAL_ERRORS = 1;  // SetErrorMode flag

std::atomic<int> g_case_mode{PATH_CASE_KEEP};
// Shared by all threads, so that two calls at the same moment start from different names.
std::atomic<uint64_t> g_unique_counter{0};

// ---------------------------------------------------------------------------
// Arguments and results

// A result buffer of one operation.
struct Result {
  char text[LIMIT + 1];
};

// Hands a text out through an operation's buffer; a text over the limit is
// refused with E2BIG and gives "" (or NULL when the operation may).
const char* give(Result& r, const string& s, bool null_on_fail = false) {
  // The limit excludes the terminator: a text of exactly LIMIT characters still fits, because the
  // buffer has one more place and the copy below takes size + 1 bytes.
  if (s.size() > LIMIT) {
    platform_errno = E2BIG;
    r.text[0] = 0;
    return null_on_fail ? nullptr : r.text;
  }
  memcpy(r.text, s.c_str(), s.size() + 1);
  return r.text;
}

const char* give_empty(Result& r, bool null_on_fail = false) {
  r.text[0] = 0;
  return null_on_fail ? nullptr : r.text;
}

// ---------------------------------------------------------------------------
// Text algebra

bool is_drive(string_view s) { return s.size() >= 2 && isalpha((unsigned char)s[0]) && s[1] == ':'; }

bool is_abs(string_view s) { return w32_is_unc(s) || (is_drive(s) && s.size() >= 3 && w32_is_sep(s[2])); }

bool is_root(string_view s) {
  if (s.size() == 1) return w32_is_sep(s[0]);
  if (s.size() == 3 && is_drive(s) && w32_is_sep(s[2])) return true;
  if (!w32_is_unc(s)) return false;
  // \\host\share or \\host\share\ with nothing after it.
  size_t host_end = 2;
  while (host_end < s.size() && !w32_is_sep(s[host_end])) host_end++;
  // Refuses an empty host and a host without a share, such as \\h or \\h\. For \\h\s the host ends
  // at 3, the last index is 4, and the share scan runs to the end at 5, so it is a root.
  if (host_end == 2 || host_end >= s.size() - 1) return false;
  size_t share_end = host_end + 1;
  while (share_end < s.size() && !w32_is_sep(s[share_end])) share_end++;
  return share_end == s.size() || share_end == s.size() - 1;
}

// Any mode other than lower or upper returns the text unchanged. The mode is read once, so a
// change from another thread cannot mix two modes within one text.
string apply_case(string s) {
  int mode = g_case_mode.load();
  if (mode == PATH_CASE_LOWER)
    for (char& c : s) c = (char)tolower((unsigned char)c);
  if (mode == PATH_CASE_UPPER)
    for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

string lower(string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Separators become "\" and runs of them one, except that a UNC path keeps
// its leading pair.
string collapse(string_view in) {
  string s(in);
  for (char& c : s)
    if (c == '/') c = '\\';
  string out;
  size_t i = 0;
  // The pair is written up front and skipped in the input, because the loop below would otherwise
  // reduce it to a single "\" and lose the UNC form.
  if (w32_is_unc(s)) {
    out = "\\\\";
    i = 2;
  }
  for (; i < s.size(); i++) {
    if (s[i] == '\\' && !out.empty() && out.back() == '\\' && out.size() > (w32_is_unc(s) ? 2u : 0u))
      continue;
    out += s[i];
  }
  return out;
}

void cut_trailing(string& s) {
  if (is_root(s)) return;
  while (!s.empty() && s.back() == '\\') s.pop_back();
}

bool home_of(const char* user, string& home);
string add_name(string_view dir, string_view name, bool tilde);

// Path_Normalize; tilde tells whether a leading "~" is expanded.
string normalize(string_view in, bool tilde = true) {
  string s = collapse(in);
  // Only a "~" at the very front counts. In ~bob\x the user is "bob" and the tail "x"; in ~\x the
  // user is empty, which home_of takes as the current user.
  if (tilde && !s.empty() && s[0] == '~') {
    size_t sep = s.find('\\');
    string user = s.substr(1, sep == string::npos ? string::npos : sep - 1);
    string rest = sep == string::npos ? "" : s.substr(sep);
    string home;
    if (home_of(user.c_str(), home)) {
      string tail = sep == string::npos ? "" : s.substr(sep + 1);
      // Passing false stops a home directory that itself begins with "~" from being expanded
      // again, which could recurse without end.
      s = add_name(home, tail, false);
    } else {
      // With an unknown home the "~" name is dropped and the rest stays: ~bob\x becomes \x.
      s = rest;
    }
    s = collapse(s);
  }
  cut_trailing(s);
  return apply_case(s);
}

// Path_AddName.
string add_name(string_view dir, string_view name, bool tilde = true) {
  string s(dir);
  // An empty directory gets no separator, so adding "b" to "" gives the relative b and not \b.
  if (!s.empty() && s.back() != '\\') s += '\\';
  if (is_abs(name)) {
    fprintf(stderr, "Warning: Cannot add absolute path %.*s to %.*s !!!\n", (int)name.size(),
            name.data(), (int)dir.size(), dir.data());
    // A UNC name replaces the directory altogether. A drive name loses its first three characters
    // and is added below it: a and C:\b give a\b.
    if (w32_is_unc(name))
      s = string(name);
    else
      s.append(name.substr(3));
  } else {
    size_t i = 0;
    while (i < name.size() && w32_is_sep(name[i])) i++;
    s.append(name.substr(i));
  }
  cut_trailing(s);
  return normalize(s, tilde);
}

string current_dir() {
  string cwd;
  // An empty text stands for failure; the callers test for it or pass it on.
  return w32_drive_current_dir(0, cwd) ? cwd : string();
}

// Path_MakeAbsolute; false when a drive's current directory is unknown.
bool make_absolute(string_view in, string& out) {
  string s = normalize(in);
  if (!is_abs(s)) {
    // C:x is resolved against the current directory of drive C, which need not be the current
    // drive. With C:\w there, C:x becomes C:\w\x.
    if (is_drive(s)) {
      string cwd;
      if (!w32_drive_current_dir(s[0], cwd)) return false;
      s = add_name(cwd, s.substr(2));
    } else if (!s.empty() && s[0] == '\\') {
      // A path such as \x gets only the letter of the current drive, not its current directory: on
      // drive C it becomes C:\x.
      char drive[3] = {w32_current_drive(), ':', 0};
      s = add_name(drive, s);
    } else {
      string cwd = current_dir();
      if (cwd.empty()) return false;
      s = add_name(cwd, s);
    }
  }
  // The closing separator lets a final "." or ".." match the same patterns as one in the middle.
  s += '\\';
  size_t p;
  while ((p = s.find("\\.\\")) != string::npos) s.replace(p, 3, "\\");
  while ((p = s.find("\\..\\")) != string::npos) {
    string before = s.substr(0, p);
    size_t q = before.rfind('\\');
    // At the top there is no name to take away, so only the ".." goes: C:\..\x becomes C:\x, and
    // \\h\s\..\x becomes \\h\s\x.
    if (q == string::npos || is_root(before))
      s.replace(p, 4, "\\");
    else
      s.erase(q + 1, p + 4 - (q + 1));
  }
  cut_trailing(s);
  out = apply_case(s);
  return true;
}

// Expects normalized text, as it looks for "\" only. A single relative name has no parent and
// gives "".
string remove_name_last(const string& n) {
  if (is_root(n)) return n;
  size_t i = n.rfind('\\');
  if (i == string::npos) return string();
  string parent = n.substr(0, i);
  // The parent is tried without its separator first, so \\h\s\x gives \\h\s. For C:\x that leaves
  // C:, which is no root, and the next test keeps the separator and gives C:\.
  if (is_root(parent)) return parent;
  if (is_root(n.substr(0, i + 1))) return n.substr(0, i + 1);
  return parent;
}

// Compares text only, ignoring case: "." and ".." are not resolved, and a relative path does not
// match an absolute base. An empty base contains every path, and a path counts as a subpath of
// itself.
bool is_subpath(const char* base, const char* path) {
  string b = lower(normalize(base)), p = lower(normalize(path));
  if (b.empty()) return true;
  if (p.compare(0, b.size(), b) != 0) return false;
  return b.back() == '\\' || p.size() == b.size() || p[b.size()] == '\\';
}

// ---------------------------------------------------------------------------
// File system

bool home_of(const char* user, string& home) {
  // A null or empty user means the user running the process.
  struct nrv_passwd* pw = user && *user ? nrv_getpwnam(user) : nrv_getpwuid(nrv_getuid());
  if (!pw || !pw->pw_dir) return false;
  home = pw->pw_dir;
  return true;
}

bool stat64_of(const char* path, struct nrv_stat64& st) { return nrv_stat64(path, &st) == 0; }

// The status can be read following links or, failing that, not following.
bool exists(const char* path) {
  struct nrv_stat64 st;
  return stat64_of(path, st) || GetFileAttributes(path) != W32_INVALID_FILE_ATTRIBUTES;
}

// Gives 1 for a regular file and 2 for a directory. Everything else is 0 with ENOENT, including
// things that exist but are neither, so 0 does not prove that the name is free.
int type_of(const char* path) {
  struct nrv_stat64 st;
  if (path && *path && stat64_of(path, st)) {
    if ((st.mode & NRV_S_IFMT) == NRV_S_IFREG) return 1;
    if ((st.mode & NRV_S_IFMT) == NRV_S_IFDIR) return 2;
  }
  platform_errno = ENOENT;
  return 0;
}

int access_of(const char* path, int mode) {
  if (!Path_CheckArg(path)) return 0;
  // The path is normalized before the question is asked, so a leading "~" is expanded here,
  // whereas time_of and set_hidden pass on the caller's text.
  return nrv_access(normalize(path).c_str(), mode) == 0;
}

enum class TimeField { Access, Modify, Create };

// The failure value -1 is what Path_SetTimeAccess and Path_SetTimeModify test for before they
// write anything.
long time_of(const char* path, TimeField f) {
  struct nrv_stat64 st;
  if (!Path_CheckArg(path) || !stat64_of(path, st)) return -1;
  return f == TimeField::Access ? st.atime : f == TimeField::Modify ? st.mtime : st.ctime;
}

int set_times(const char* path, long access, long modify) {
  if (!Path_CheckArg(path)) return 0;
  struct nrv_utimbuf t = {access, modify};
  return nrv_utime(path, &t) == 0;
}

int set_hidden(const char* path, bool hidden) {
  if (!Path_CheckArg(path)) return 0;
  uint32_t a = GetFileAttributes(path);
  if (a == W32_INVALID_FILE_ATTRIBUTES) return 0;
  // Changes the one bit in the attributes just read, because SetFileAttributes replaces the whole
  // set and would otherwise drop read-only and the others.
  a = hidden ? a | W32_FILE_ATTRIBUTE_HIDDEN : a & ~W32_FILE_ATTRIBUTE_HIDDEN;
  return SetFileAttributes(path, a) ? 1 : 0;
}

// Removes a file or a tree below an absolute path.
int delete_tree(const string& path, bool force) {
  uint32_t a = GetFileAttributes(path.c_str());
  if (a == W32_INVALID_FILE_ATTRIBUTES) return 0;
  // A reparse point is removed as an entry of its own and never walked into, so the tree it leads
  // to is not emptied. Force leaves its attributes alone too.
  bool link = a & W32_FILE_ATTRIBUTE_REPARSE_POINT;
  if (link || !(a & W32_FILE_ATTRIBUTE_DIRECTORY)) {
    if (force && !link && (a & W32_FILE_ATTRIBUTE_READONLY))
      SetFileAttributes(path.c_str(), a & ~W32_FILE_ATTRIBUTE_READONLY);
    return DeleteFile(path.c_str()) ? 1 : 0;
  }
  // Leave the directory before removing it.
  string cwd = current_dir();
  // Windows does not remove a directory that is a process's current one. The test also covers a
  // current directory deeper in the tree, and if the move to the parent fails, nothing at this
  // level has been deleted yet.
  if (!cwd.empty() && is_subpath(path.c_str(), cwd.c_str()) &&
      nrv_chdir(remove_name_last(path).c_str()) != 0)
    return 0;
  struct nrv_dir* d = nrv_opendir(path.c_str());
  if (!d) return 0;
  string prefix = path.back() == '\\' ? path : path + "\\";
  while (struct nrv_dirent* e = nrv_readdir(d)) {
    // Following these two entries would recurse into the same directory or climb out to its
    // parent.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    string child = prefix + e->d_name;
    // A child over the limit counts as a failure, not as something to skip, because the directory
    // could not be removed with it inside.
    int ok = child.size() <= LIMIT ? delete_tree(child, force) : (platform_errno = E2BIG, 0);
    if (!ok) {
      // Closing the directory may change the error number, so the one from the failed entry is
      // kept across it. Entries deleted before the failure stay deleted.
      int err = platform_errno;
      nrv_closedir(d);
      platform_errno = err;
      return 0;
    }
  }
  nrv_closedir(d);
  // Windows refuses to remove a read-only directory, so with force the attribute is cleared, but
  // only once the contents are gone.
  if (force && (a & W32_FILE_ATTRIBUTE_READONLY) &&
      !SetFileAttributes(path.c_str(), a & ~W32_FILE_ATTRIBUTE_READONLY))
    return 0;
  return RemoveDirectory(path.c_str()) ? 1 : 0;
}

// Creates every missing directory of an absolute path.
int create_dirs(const string& abs, int mode) {
  // The added separator closes the last name, so that the loop, which cuts at separators, reaches
  // the full path as well.
  string s = abs + "\\";
  size_t start;
  if (w32_is_unc(s)) {
    size_t host_end = s.find('\\', 2);
    if (host_end == string::npos || host_end == s.size() - 1) return 1;
    size_t share_end = s.find('\\', host_end + 1);
    start = share_end + 1;
  } else {
    start = is_drive(s) ? 3 : 1;
  }
  for (size_t p = s.find('\\', start); p != string::npos; p = s.find('\\', p + 1)) {
    string prefix = s.substr(0, p);
    // Directories made before a failing one are left in place.
    if (!exists(prefix.c_str()) && nrv_mkdir(prefix.c_str(), mode) != 0) return 0;
  }
  return 1;
}

string temp_dir() {
  char buf[LIMIT + 2];
  uint32_t n = GetTempPath(sizeof buf, buf);
  // GetTempPath gives the length without the terminator, or the size it needs when the buffer is
  // too small, so a value at or over the buffer size means that buf holds no usable text.
  string t = n > 0 && n < sizeof buf ? string(buf, n) : current_dir();
  return apply_case(t);
}

// Path_MakeUnique on an argument within the limit.
const char* make_unique(Result& r, const char* pattern) {
  string s;
  if (!make_absolute(pattern, s)) return give_empty(r, true);
  // Has to come before the scan: the stars array has LIMIT places, enough only because the text
  // cannot hold more characters than that.
  if (s.size() > LIMIT) return give(r, s, true);
  size_t stars[LIMIT];
  int nstars = 0;
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '*') {
      stars[nstars++] = i;
      s[i] = 'A';
    }
  int counter_stars = nstars;
  // Six stars leave two for the counter and eight leave four. With five or fewer, all belong to
  // the counter and the process number does not appear.
  if (nstars > 5) {
    // The last four carry the process number's four low hex digits.
    counter_stars = nstars - 4;
    unsigned pid = (unsigned)nrv_getpid();
    // Each hex digit becomes a letter from A to P, highest digit first: a process number ending in
    // 1A2F gives BKCP.
    for (int k = 0; k < 4; k++) s[stars[counter_stars + k]] = (char)('A' + (pid >> (12 - 4 * k) & 15));
  }
  // Counter stars: base 26, leftmost least significant.
  uint64_t c = g_unique_counter.fetch_add(1);
  // With two counter stars, counter value 26 gives AB: 26 % 26 is 0 for the left star, then 1 for
  // the right. Digits beyond the stars are dropped, so the names repeat after 26 to the power of
  // their count.
  for (int k = 0; k < counter_stars; k++, c /= 26) s[stars[k]] = (char)('A' + c % 26);
  string parent = remove_name_last(s);
  // The search is needed only when the parent is already a directory. Otherwise it is created, and
  // the first name is taken without a look.
  if (type_of(parent.c_str()) == 2) {
    uint64_t tries = 1;
    // The number of different names, 676 for two counter stars. The cap matters because 26^14
    // would overflow 64 bits. Without stars it stays 1, so a fixed name that exists fails at once
    // with EEXIST.
    for (int k = 0; k < counter_stars && k < UNIQUE_MAX_COUNTER_STARS; k++) tries *= 26;
    for (uint64_t t = 1; exists(s.c_str()); t++) {
      if (t >= tries) {
        platform_errno = EEXIST;
        return give_empty(r, true);
      }
      // Odometer step: leftmost fastest, Z wraps to A and carries right.
      for (int k = 0; k < counter_stars; k++) {
        char& ch = s[stars[k]];
        if (ch != 'Z') {
          ch++;
          break;
        }
        ch = 'A';
      }
      // Moves the shared counter along with the search, so that the next call does not begin again
      // among the names just found taken.
      g_unique_counter.fetch_add(1);
    }
  } else if (!create_dirs(parent, 0777)) {
    return give_empty(r);
  }
  return give(r, apply_case(s));
}

const char* temp_unique(Result& r, const char* prefix, const char* stars) {
  string p = "T_";
  if (prefix && prefix[0]) {
    // Only the first two characters of the prefix count, and a missing one keeps its default:
    // "abc" gives names starting with ab, "x" gives x_, and none gives T_.
    p[0] = prefix[0];
    if (prefix[1]) p[1] = prefix[1];
  }
  string name = add_name(temp_dir(), apply_case(p + stars + ".TMP"));
  // make_unique relies on an argument within the limit, and the joined name has not been checked
  // before this point.
  if (name.size() > LIMIT) return give(r, name, true);
  return make_unique(r, name.c_str());
}

// ---------------------------------------------------------------------------
// Saved directories

// For every drive whose root exists, its current directory and "\n"; then
// the process's current directory.
string saved_dirs_text() {
  // Stops Windows from showing a dialog when a drive has no disk in it. The earlier mode is put
  // back at the end, since the setting holds for the whole process.
  uint32_t old = SetErrorMode(FAIL_CRITICAL_ERRORS);
  string text;
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    char probe[] = {letter, ':', '\\', '.', 0};
    string cwd;
    if (exists(probe) && w32_drive_current_dir(letter, cwd)) text += apply_case(cwd) + "\n";
  }
  // This line has to be last: restore_dirs enters the directories in order, so the last one it can
  // enter is where the process ends up.
  text += apply_case(current_dir());
  SetErrorMode(old);
  return text;
}

void restore_dirs(const char* text) {
  uint32_t old = SetErrorMode(FAIL_CRITICAL_ERRORS);
  string_view t = text;
  while (!t.empty()) {
    size_t nl = t.find('\n');
    string line(t.substr(0, nl));
    // The result is ignored on purpose of the loop: a directory that can no longer be entered does
    // not keep the remaining lines from being restored.
    if (!line.empty()) nrv_chdir(line.c_str());
    if (nl == string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  SetErrorMode(old);
}

Linklist_t* g_stack = nullptr;  // "Path API stack": texts
Linklist_t* g_store = nullptr;  // "Path API storage": Saved records
// Raised before use, so the first handle is 1, and 0 is not handed out at the start.
int g_next_handle = 0;

// A stored set: its handle, then the text.
struct Saved {
  int handle;
  // Marks only where the text begins. A record is made as long as its text needs, so sizeof(Saved)
  // does not give its size.
  char text[1];
};

bool ensure_list(Linklist_t*& list, const char* name) {
  // The list is created on first use and then kept, even when it has become empty.
  return list || Linklist_Create(&list, name);
}

// Gives 0 for a match, in the manner of a comparison function, not 1.
int find_saved(const void* data, const void* arg) {
  return static_cast<const Saved*>(data)->handle == *static_cast<const int*>(arg) ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text operations

// An argument is usable when it is given and within the limit.
int Path_CheckArg(const char* path) {
  if (!path) {
    platform_errno = EINVAL;
    return 0;
  }
  // An empty text passes, so an operation for which "" makes no sense has to test for it itself.
  if (strlen(path) > LIMIT) {
    platform_errno = E2BIG;
    return 0;
  }
  return 1;
}

const char* Path_GetSeparator(void) { return "\\"; }

int Path_IsUNC(const char* path) { return path && w32_is_unc(path); }

int Path_IsAbsolute(const char* path) { return path && is_abs(path); }

int Path_IsRoot(const char* path) { return path && is_root(path); }

const char* Path_Normalize(const char* path) {
  // The result stays valid until the same thread calls this operation again. Passing an earlier
  // result back in works, because the new text is built in a string before the buffer is
  // overwritten.
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  return give(r, normalize(path));
}

const char* Path_MakeLcd(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  return give(r, lower(normalize(path)));
}

const char* Path_MakeAbsolute(const char* path) {
  thread_local Result r;
  string s;
  if (!Path_CheckArg(path) || !make_absolute(path, s)) return give_empty(r, true);
  return give(r, s, true);
}

const char* Path_Expand(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r, true);
  const char* expanded = Env_Expand(path);
  // Expansion can make the text longer, so the limit is checked a second time, now on what
  // Env_Expand returned.
  if (!expanded || !Path_CheckArg(expanded)) return give_empty(r, true);
  return give(r, normalize(expanded), true);
}

const char* Path_AddName(const char* directory, const char* name) {
  thread_local Result r;
  if (!Path_CheckArg(directory) || !Path_CheckArg(name)) return give_empty(r);
  return give(r, add_name(directory, name));
}

const char* Path_RemoveNameLast(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  return give(r, remove_name_last(normalize(path)));
}

const char* Path_RemoveNameFirst(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  string n = normalize(path);
  size_t root = w32_root_length(n);
  // In \a\b the root has length 1 and the next separator is at 2, so b remains. A path with
  // nothing behind its first name ends in ENOENT.
  size_t next = root == string::npos ? string::npos : n.find('\\', root);
  if (next == string::npos || next + 1 >= n.size()) {
    platform_errno = ENOENT;
    return give_empty(r);
  }
  return give(r, n.substr(next + 1));
}

const char* Path_GetNameLast(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  string n = normalize(path);
  // A root has no last name, and without this test \\h\s would give its share.
  if (is_root(n)) return give_empty(r);
  size_t i = n.rfind('\\');
  return give(r, i == string::npos ? n : n.substr(i + 1));
}

const char* Path_GetNameFirst(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r);
  string n = normalize(path);
  size_t root = w32_root_length(n);
  if (root == string::npos) return give(r, n);
  // A lone leading "\" is not kept: \a\b gives a.
  size_t keep = n.size() >= 1 && root == 1 ? 0 : root;
  size_t end = n.find('\\', root);
  // The first name comes with its root: where the root is three characters long, C:\a\b gives
  // C:\a.
  return give(r, n.substr(0, keep) + n.substr(root, end == string::npos ? string::npos : end - root));
}

const char* Path_GetSubpath(const char* base, const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(base) || !Path_CheckArg(path) || !is_subpath(base, path)) return give_empty(r);
  string n = normalize(path);
  // The base's length can be used as an index into the path because is_subpath has matched that
  // many characters, whatever their case. For C:\a and C:\a\b it is 4, and skipping the separator
  // leaves b. Equal paths give "", the same as a failure.
  size_t i = normalize(base).size();
  while (i < n.size() && n[i] == '\\') i++;
  return give(r, n.substr(i));
}

// Compares normalized text without regard to the current directory, so a\..\b and b differ here
// but are equal for Path_IsEquivalent.
int Path_IsIdentical(const char* a, const char* b) {
  if (!Path_CheckArg(a) || !Path_CheckArg(b)) return 0;
  return lower(normalize(a)) == lower(normalize(b));
}

int Path_IsEquivalent(const char* a, const char* b) {
  string x, y;
  if (!Path_CheckArg(a) || !Path_CheckArg(b) || !make_absolute(a, x) || !make_absolute(b, y))
    return 0;
  return lower(normalize(x)) == lower(normalize(y));
}

int Path_IsSubpath(const char* base, const char* path) {
  if (!Path_CheckArg(base) || !Path_CheckArg(path)) return 0;
  return is_subpath(base, path);
}

int Path_IsSeparated(const char* path) {
  if (!Path_CheckArg(path)) return 0;
  return normalize(path).find('\\') != string::npos;
}

// ---------------------------------------------------------------------------
// File-system operations

int Path_IsThere(const char* path) {
  if (!Path_CheckArg(path)) return 0;
  while (*path == ' ') path++;
  return *path && exists(path);
}

int Path_GetType(const char* path) {
  // A null path goes past the check on purpose to type_of, which reports it as ENOENT instead of
  // EINVAL.
  if (path && !Path_CheckArg(path)) return 0;
  return type_of(path);
}

int Path_GetTypeL(const char* path) { return Path_GetType(path); }
int Path_IsFile(const char* path) { return Path_GetType(path) == 1; }
int Path_IsDir(const char* path) { return Path_GetType(path) == 2; }
int Path_IsLink(const char*) { return 0; }

// The modes 4, 2 and 1 are the POSIX access bits for read, write and execute.
int Path_IsReadable(const char* path) { return access_of(path, 4); }
int Path_IsWritable(const char* path) { return access_of(path, 2); }
int Path_IsExecutable(const char* path) { return access_of(path, 1); }

int Path_IsHidden(const char* path) {
  if (!Path_CheckArg(path)) return 0;
  uint32_t a = GetFileAttributes(path);
  return a != W32_INVALID_FILE_ATTRIBUTES && (a & W32_FILE_ATTRIBUTE_HIDDEN);
}

int Path_MakeHidden(const char* path) { return set_hidden(path, true); }
int Path_MakeUnhidden(const char* path) { return set_hidden(path, false); }

long Path_GetTimeAccess(const char* path) { return time_of(path, TimeField::Access); }
long Path_GetTimeModify(const char* path) { return time_of(path, TimeField::Modify); }
long Path_GetTimeCreate(const char* path) { return time_of(path, TimeField::Create); }

int Path_SetTime(const char* path, long access, long modify) {
  return set_times(path, access, modify);
}

int Path_SetTimeAccess(const char* path, long access) {
  // The system call sets both times together, so the one to be kept is read first and written
  // back. If it cannot be read, nothing is changed.
  long modify = Path_GetTimeModify(path);
  return modify == -1 ? 0 : set_times(path, access, modify);
}

int Path_SetTimeModify(const char* path, long modify) {
  long access = Path_GetTimeAccess(path);
  return access == -1 ? 0 : set_times(path, access, modify);
}

const char* Path_GetOwner(const char* path) {
  thread_local Result r;
  struct nrv_stat64 st;
  if (!Path_CheckArg(path) || !stat64_of(path, st)) return give_empty(r);
  struct nrv_passwd* pw = nrv_getpwuid(st.uid);
  return pw && pw->pw_name ? give(r, pw->pw_name) : give_empty(r);
}

const char* Path_GetCurrent(void) {
  thread_local Result r;
  return give(r, current_dir());
}

const char* Path_GetHome(const char* user) {
  thread_local Result r;
  string home;
  if (!home_of(user, home)) {
    platform_errno = ENOENT;
    return give_empty(r, true);
  }
  return give(r, home, true);
}

const char* Path_GetTemp(void) {
  thread_local Result r;
  return give(r, temp_dir());
}

const char* Path_GetNull(void) { return "NUL"; }

const char* Path_GetAlternate(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r, true);
  // Written straight into the result buffer, without give. A return value at or over the buffer
  // size is the size needed, not a length, and is treated as failure.
  uint32_t n = GetShortPathName(normalize(path).c_str(), r.text, sizeof r.text);
  if (n == 0 || n >= sizeof r.text || !exists(r.text)) return give_empty(r, true);
  return r.text;
}

const char* Path_GetHostName(const char* path) {
  thread_local Result r;
  if (!Path_CheckArg(path)) return give_empty(r, true);
  string host;
  if (!w32_host_path(path, host)) {
    platform_errno = ENOENT;
    return give_empty(r, true);
  }
  return give(r, host, true);
}

int Path_Create(const char* path, int mode) {
  string abs;
  if (!Path_CheckArg(path) || !make_absolute(path, abs)) return 0;
  // A short relative argument can pass the first check and still exceed the limit once the current
  // directory is put in front.
  if (abs.size() > LIMIT) {
    platform_errno = E2BIG;
    return 0;
  }
  return create_dirs(abs, mode);
}

int Path_Delete(const char* path, int force) {
  // An empty path has to stop here, because make_absolute turns "" into the current directory,
  // which would then be deleted with everything in it.
  if (!path || !*path) {
    platform_errno = ENOENT;
    return 0;
  }
  string abs;
  if (!Path_CheckArg(path) || !make_absolute(path, abs)) return 0;
  return delete_tree(abs, force != 0);
}

int Path_Destroy(const char* path) { return Path_Delete(path, 1); }

const char* Path_MakeUnique(const char* pattern) {
  thread_local Result r;
  if (!Path_CheckArg(pattern)) return give_empty(r, true);
  return make_unique(r, pattern);
}

const char* Path_GetTempUniquePrefix(const char* prefix) {
  thread_local Result r;
  // Six stars leave two for the counter, so a process has 676 names for each prefix; the long form
  // with eight has 26^4, or 456976.
  return temp_unique(r, prefix, "******");
}

const char* Path_GetTempUnique(void) { return Path_GetTempUniquePrefix(nullptr); }

const char* Path_GetTempUniqueLongPrefix(const char* prefix) {
  thread_local Result r;
  return temp_unique(r, prefix, "********");
}

const char* Path_GetTempUniqueLong(void) { return Path_GetTempUniqueLongPrefix(nullptr); }

// ---------------------------------------------------------------------------
// Saved directories

int Path_PushCurrent(void) {
  if (!ensure_list(g_stack, "Path API stack")) return 0;
  string text = saved_dirs_text();
  // The size includes the terminator, because restore_dirs reads the entry as a C string.
  return Linklist_AddCopy(g_stack, text.c_str(), (uint32_t)text.size() + 1);
}

int Path_PopCurrent(void) {
  void* data;
  if (!g_stack || !Linklist_GetLast(g_stack, &data)) return 0;
  // The text belongs to the list entry, so it is used before the entry is removed. The entry goes
  // even if some directories could not be entered.
  restore_dirs(static_cast<const char*>(data));
  return Linklist_Remove(g_stack);
}

// Drops the newest entry without changing any directory.
int Path_Pop(void) {
  return g_stack && Linklist_Last(g_stack) && Linklist_Remove(g_stack);
}

int Path_SaveCurrent(void) {
  if (!ensure_list(g_store, "Path API storage")) return -1;
  string text = saved_dirs_text();
  // Counted from the start of the text and not from sizeof, which may include padding. With a
  // four-byte handle, a text of 4 characters takes 4 + 4 + 1 = 9 bytes.
  uint32_t size = (uint32_t)(offsetof(Saved, text) + text.size() + 1);
  string record(size, '\0');
  int handle = ++g_next_handle;
  memcpy(record.data(), &handle, sizeof handle);
  memcpy(record.data() + offsetof(Saved, text), text.c_str(), text.size() + 1);
  return Linklist_AddCopy(g_store, record.data(), size) ? handle : -1;
}

int Path_RestoreCurrent(int handle) {
  void* data;
  if (!g_store || !Linklist_Find(g_store, find_saved, &handle) || !Linklist_Get(g_store, &data))
    return 0;
  // The record stays in the list, so the same handle can be restored again until Path_Free removes
  // it.
  restore_dirs(static_cast<const Saved*>(data)->text);
  return 1;
}

int Path_Free(int handle) {
  if (!g_store || !Linklist_Find(g_store, find_saved, &handle)) return 0;
  return Linklist_Remove(g_store);
}

// ---------------------------------------------------------------------------
// Case mode and file limits

int Path_SetCaseMode(int mode) {
  // The range test relies on KEEP being the lowest mode value and UPPER the highest.
  if (mode < PATH_CASE_KEEP || mode > PATH_CASE_UPPER) return 0;
  g_case_mode.store(mode);
  return 1;
}

int Path_GetCaseMode(void) { return g_case_mode.load(); }

const char* Path_ApplyCaseMode(const char* text) {
  thread_local Result r;
  if (!Path_CheckArg(text)) return give_empty(r);
  return give(r, apply_case(text));
}

namespace {

bool is_none(const char* limit) { return !limit || strcasecmp(limit, "NONE") == 0; }

// Reads "%d" from the front of s: optional blanks and sign, then digits.
bool read_int(string_view& s, long& v) {
  size_t i = 0;
  while (i < s.size() && isspace((unsigned char)s[i])) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  size_t start = i;
  v = 0;
  while (i < s.size() && isdigit((unsigned char)s[i])) {
    // Stops growing at nine digits, so the value stays below 10^9 and fits a 32-bit long. Later
    // digits are read but dropped: 1234567890 gives 123456789.
    if (v < 100000000) v = v * 10 + (s[i] - '0');
    i++;
  }
  // Without a digit the text is left as it was, blanks and sign included.
  if (i == start) return false;
  if (neg) v = -v;
  s.remove_prefix(i);
  return true;
}

bool component_fits(string_view c, long n, long m) {
  size_t dot = c.find('.');
  if (dot == string_view::npos) return (long)c.size() <= n;
  // Under a limit a name may have one dot, and not in front. With 8.3, readme.txt fits with 6 and
  // 3 characters, while a.b.c and .rc do not.
  if (dot == 0 || c.find('.', dot + 1) != string_view::npos) return false;
  return (long)dot <= n && (long)(c.size() - dot - 1) <= m;
}

}  // namespace

int Path_IsFileLimit(const char* text) {
  if (is_none(text)) return 1;
  string_view s = text;
  size_t dot = s.find('.');
  auto digits = [](string_view d) {
    if (d.empty()) return false;
    for (char c : d)
      if (!isdigit((unsigned char)c)) return false;
    return true;
  };
  // Stricter than the reading in Path_ConformsToFileLimit, which accepts blanks and signs and
  // ignores text after the second number: "+8.3" is refused here but works there.
  return dot != string_view::npos && digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

int Path_ConformsToFileLimit(const char* path, const char* limit) {
  if (is_none(limit)) return 1;
  string_view l = limit;
  long n, m;
  // The conditions depend on their order: each read_int moves l forward, and the dot is removed
  // only after it has been found.
  if (!read_int(l, n) || l.empty() || l[0] != '.' || (l.remove_prefix(1), !read_int(l, m))) {
    platform_errno = EINVAL;
    return 0;
  }
  if (!Path_CheckArg(path)) return 0;
  string s = normalize(path);
  size_t start = 0;
  if (w32_is_unc(s)) {
    size_t host_end = s.find('\\', 2);
    size_t share_end = host_end == string::npos ? string::npos : s.find('\\', host_end + 1);
    if (share_end == string::npos) {
      platform_errno = EINVAL;
      return 0;
    }
    // Host and share are not measured. The rest starts with the separator behind the share, and
    // the empty first part this yields has length 0.
    start = share_end;
  }
  string_view rest = string_view(s).substr(start);
  size_t i = 0;
  // The "<=" gives the part after the last separator its turn, and an empty path one round. For
  // a\b the parts start at 0 and 2, then i is 4 and the loop ends. A drive such as C: is measured
  // as a name of two characters.
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == string_view::npos) j = rest.size();
    if (!component_fits(rest.substr(i, j - i), n, m)) return 0;
    i = j + 1;
  }
  return 1;
}
