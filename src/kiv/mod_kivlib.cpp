// The kivlib builtin table and the builtins of directories, files, time,
// the running interpreter, the token scanner, keyword replacement, error
// texts, host identity and job monitors.
#include "kiv/mod_kivlib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/strs.h"
#include "kiv.obj/tspc.h"
#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/mod_handle.h"
#include "kiv/mod_kivio.h"
#include "kiv/mod_platform.h"
#include "kiv/prof.h"
#include "kiv/tabl.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "platform/winutil.h"
#include "util/aclex.h"
#include "util/dtp.h"
#include "util/mtx.h"
#include "util/regexp.h"
#include "win32/w32_drive.h"

using namespace kivlib_proc;

// The text lies in a static record that the next call fills again, so a caller that keeps it must
// copy it. Null means nrv_uname reported failure; host_id turns that into an empty string.
const char* kivlib_host_id_text() {
  static nrv_utsname u;
  return nrv_uname(&u) < 0 ? nullptr : u.idnumber;
}

namespace {

// A list result kept until the next call of the same builtin.
struct TextList {
  // The strings own the text and ptrs only points into them, so a change to items makes ptrs stale
  // until give() runs again.
  std::vector<std::string> items;
  std::vector<const char*> ptrs;
  // The closing null pointer is stored but not counted: two items give three pointers and a count
  // of 2.
  ccall_array<const char*> give() {
    ptrs.clear();
    for (const std::string& s : items) ptrs.push_back(s.c_str());
    ptrs.push_back(nullptr);
    return {ptrs.data(), int32_t(items.size())};
  }
  // Copies every string out of a null-terminated list, so the result no longer depends on the pool
  // the list was built in. A null list gives an empty result.
  ccall_array<const char*> take(char** list) {
    items.clear();
    for (char** p = list; p && *p; p++) items.push_back(*p);
    return give();
  }
};

// The temporary pool, emptied each time it is fetched.
mtxid tmp_pool() {
  // One pool serves get_libraries, get_modules and traced_funcs. Whatever an earlier fetch left in
  // it is gone after the next one, which is why those callers copy their list through
  // TextList::take at once.
  static mtxid pool = MTXID_BAD;
  if (pool == MTXID_BAD) {
    pool = mtx_open();
    if (pool == MTXID_BAD) {
      fputs("kivlib_get_tmpmtxid: mtx_open() failed.\n", stderr);
      KIV_ASSERT(pool != MTXID_BAD);
    }
  } else {
    mtx_clear(pool);
  }
  return pool;
}

// --- Libraries, modules, functions ---------------------------------------------------------
int verbose = 0;
// The flag is read by have_function alone, where it makes a failed lookup print its reason on
// stderr.
void set_verbose(int32_t flag) { verbose = flag; }

int add_library(const char* file) {
  const char* name = file;
  if (file && !Path_IsAbsolute(file)) name = Path_MakeAbsolute(file);
  // The null test must come first, since strlen cannot take null; it catches both a null argument
  // and a failed Path_MakeAbsolute. The limit applies to the absolute name, so a short relative
  // name can still be refused.
  if (!name || strlen(name) > size_t(KIVLIB_LIB_NAME_MAX)) {
    platform_errno = EINVAL;
    return 0;
  }
  // The local copy keeps the name steady while omgr_addlib runs, whatever happens meanwhile to the
  // buffer Path_MakeAbsolute returned.
  std::string copy = name;
  return omgr_addlib(exec_get_objset(), copy.c_str());
}

ccall_array<const char*> get_libraries() {
  static TextList list;
  return list.take(omgr_libs(exec_get_objset(), tmp_pool()));
}
ccall_array<const char*> get_modules() {
  static TextList list;
  return list.take(omgr_modules(exec_get_objset(), tmp_pool()));
}
int32_t have_library(const char* name) { return omgr_haslib(exec_get_objset(), name) ? 1 : 0; }
int32_t have_module(const char* name) { return omgr_hasmodule(exec_get_objset(), name) ? 1 : 0; }

// The function symbol of module:function, locked segments released by the
// caller through unlock; form gets the declared form when asked.
bool find_function(const char* module, const char* function, bool report, std::string* form) {
  // Each segment locked here is also unlocked here on every way out, so the caller has nothing to
  // release. For the same reason the symbol itself is not handed out, only the answer and the text
  // in form.
  OSET* set = exec_get_objset();
  int32_t m = omgr_findmodule(set, module);
  if (m < 0) {
    if (report) fputs("getobjid returned OBJID_BAD\n", stderr);
    return false;
  }
  OSEG* fsyms = omgr_lockseg(set, m, OSID_FSYM);
  if (!fsyms) {
    if (report) fputs("lockseg returned nil fsymseg\n", stderr);
    return false;
  }
  OSEG* strs = omgr_lockseg(set, m, OSID_STRS);
  if (!strs) {
    if (report) fputs("lockseg returned nil strsseg\n", stderr);
    // The symbol segment is already locked at this point and must be released before giving up;
    // the string segment was not obtained.
    omgr_unlockseg(set, m, OSID_FSYM);
    return false;
  }
  // Exported functions only: a link to a function of another module has an
  // entry of the same name that defines nothing.
  const FSYM* f = fsym_find(fsyms, strs, function, 0);
  if (f && form) {
    // The entry a reference names in a segment of that kind, or null.
    auto entry = [&](oseginx ref, int segid) -> void* {
      // A reference holds the segment id above its low 16 bits and the entry index within them:
      // 0x00050003 is entry 3 of segment 5. Index 0xFFFF names no entry. Checking the id keeps the
      // casts below from reading an entry of another kind.
      if (ref == OSEGINX_NONE || (ref >> 16) != segid || (ref & 0xFFFF) == 0xFFFF) return nullptr;
      return omgr_addr(set, m, ref);
    };
    // A type without a usable entry or name gives an empty string, so the form keeps its commas
    // and the argument positions stay countable.
    auto type_name = [&](oseginx t) -> std::string {
      const TSPC* ts = static_cast<const TSPC*>(entry(t, OSID_TSPC));
      const char* n = ts ? strs_get(strs, ts->name) : nullptr;
      return n ? n : "";
    };
    *form = type_name(f->tspec) + "(";
    // Builds the declared type, then the argument types in parentheses: a function of type R with
    // arguments A and B gives "R(A,B)", one without arguments "R()".
    int i = 0;
    // The argument list is a run of consecutive entries. The bound on i ends the walk even when a
    // damaged list has no end mark.
    for (oseginx item = f->flst; item != OSEGINX_NONE && i < CCALL_MAXARGS * 100;
         item = oseg_inxadd(item, 1), i++) {
      const ILST* e = static_cast<const ILST*>(entry(item, OSID_ILST));
      // An entry that refers to nothing marks the end of the list; an entry of another kind stops
      // the walk as well.
      if (!e || e->inx == OSEGINX_NONE) break;
      const DSYM* d = static_cast<const DSYM*>(entry(e->inx, OSID_DSYM));
      if (!d) break;
      *form += (i ? "," : "") + type_name(d->tspec);
    }
    *form += ")";
  }
  // The form already holds its own copy of the names, and from here on f is only compared with
  // null, so the segments may go.
  omgr_unlockseg(set, m, OSID_STRS);
  omgr_unlockseg(set, m, OSID_FSYM);
  return f != nullptr;
}

int32_t have_function(const char* module, const char* function) {
  return find_function(module, function, verbose != 0, nullptr) ? 1 : 0;
}
const char* function_form(const char* module, const char* function) {
  static std::string form;
  form.clear();
  // A failed lookup gives an empty string, which cannot be mistaken for a form because a real one
  // has at least its parentheses. The text stays valid until the next call.
  if (!find_function(module, function, false, &form)) form.clear();
  return form.c_str();
}
void trace_abort() { ccall_request_abort(); }

// --- Tracing and profiling ----------------------------------------------------------------
int32_t start_ftrace(const char* f) { return exec_start_ftrace(f); }
int32_t stop_ftrace(const char* f) { return exec_stop_ftrace(f); }
int32_t ftrace_is_set(const char* f) { return exec_ftrace_is_set(f); }
ccall_array<const char*> traced_funcs() {
  static TextList list;
  return list.take(exec_traced_funcs(tmp_pool()));
}
void set_trace_length(int32_t n) { exec_set_trace_length(n); }
void start_profile(int32_t mode) { exec_start_profile(mode); }
void dump_profile(int32_t ignored, int32_t stream) {
  // A handle without an open stream leaves platform_errno at 9 and nothing is written; the builtin
  // has no result to report it with.
  FILE* f = kivio_stream_of(uint32_t(stream));
  if (f) exec_dump_profile(ignored, f);
}
// Stands behind both Kivlib_start_dump and Kivlib_stop_dump. Scripts may call them without effect,
// and zero() accordingly answers Kivlib_dump_is_set with 0.
void nothing() {}
int32_t zero() { return 0; }
// Reports success without looking at its arguments or writing anything.
int32_t mtx_dump_(int32_t, const char*) { return 1; }

// --- Directories and files -----------------------------------------------------------------
struct FileInfo {
  // The struct keyword is required here and in the functions below, because FileSys_Stat is also
  // the name of a function.
  struct FileSys_Stat st{};
  std::string owner, group;
};

bool stat_of(const char* path, bool follow, FileInfo& info) {
  // Without follow, a symbolic link is described itself instead of the file it points to.
  if ((follow ? FileSys_Stat(path, &info.st) : FileSys_Lstat(path, &info.st)) != 0) return false;
  nrv_passwd* pw = nrv_getpwuid(info.st.user_id);
  nrv_group* gr = nrv_getgrgid(info.st.group_id);
  // An id without an account entry gives an empty name and is no failure; the rest of the
  // information is still good.
  info.owner = pw && pw->pw_name ? pw->pw_name : "";
  info.group = gr && gr->gr_name ? gr->gr_name : "";
  return true;
}

// The order is mode, links, owner, group, size, modification time and, when given, the name. The
// mode is printed in decimal, so octal 100644 appears as 33188. The name comes last, so blanks
// inside it do not shift the other fields. An empty owner or group leaves two blanks in a row.
std::string info_line(const FileInfo& i, const char* name) {
  char buf[128];
  snprintf(buf, sizeof buf, "%d %d ", int(i.st.mode), int(i.st.links));
  std::string line = buf + i.owner + " " + i.group;
  snprintf(buf, sizeof buf, " %" PRId64 " %d", i.st.size, int(i.st.modification_time));
  line += buf;
  if (name) line = line + " " + name;
  return line;
}

// The names of dir that pattern matches ("." and ".." never); with ext,
// one information line per entry instead.
ccall_array<const char*> scan(const char* dir, const char* pattern, bool ext, bool follow,
                              TextList& out) {
  // Cleared before anything can fail, so a pattern that does not compile or a directory that does
  // not open gives an empty list and not the previous one.
  out.items.clear();
  mtxid pool = mtx_open();
  regexp* re = pool != MTXID_BAD ? regexp_compile(pool, pattern) : nullptr;
  if (re) {
    if (nrv_dir* d = nrv_opendir(dir)) {
      while (nrv_dirent* e = nrv_readdir(d)) {
        const char* n = e->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || !regexp_exec(re, n)) continue;
        if (!ext) {
          out.items.push_back(n);
          continue;
        }
        FileInfo info;
        std::string path = std::string(dir) + "/" + n;
        // An entry that cannot be examined, for example one deleted since it was read from the
        // directory, is left out without an error.
        if (stat_of(path.c_str(), follow, info)) out.items.push_back(info_line(info, n));
      }
      nrv_closedir(d);
    } else if (ext) {
      FileInfo info;
      // In the extended form a path that cannot be opened as a directory is tried as a single
      // file. It then gives one line under its last name component, and the pattern is not applied
      // to it.
      if (stat_of(dir, follow, info)) out.items.push_back(info_line(info, Path_GetNameLast(dir)));
    }
  }
  // The compiled pattern was made in this pool, so the pool may close only after the last match.
  if (pool != MTXID_BAD) mtx_close(pool);
  return out.give();
}

// This builtin and the two after it each own a static list, so a result of one survives a call of
// another but not a second call of the same one.
ccall_array<const char*> scan_dir(const char* dir, const char* pattern) {
  static TextList list;
  return scan(dir, pattern, false, true, list);
}
ccall_array<const char*> scan_dir_ext(const char* dir, const char* pattern) {
  static TextList list;
  return scan(dir, pattern, true, true, list);
}
ccall_array<const char*> lscan_dir_ext(const char* dir, const char* pattern) {
  static TextList list;
  return scan(dir, pattern, true, false, list);
}

// The result is -1 when the file cannot be examined, as in file_atime and file_mode.
int32_t file_mtime(const char* p) {
  struct FileSys_Stat st{};
  return FileSys_Stat(p, &st) == 0 ? st.modification_time : -1;
}
int32_t file_atime(const char* p) {
  struct FileSys_Stat st{};
  return FileSys_Stat(p, &st) == 0 ? st.access_time : -1;
}
int32_t file_size(const char* p) {
  struct FileSys_Stat st{};
  if (FileSys_Stat(p, &st) != 0) return -1;
  // A size above 2147483647 does not fit the result and is reported as -1, the same as a failure.
  // file_size_str prints a 64-bit number and has no such limit.
  return st.size > INT32_MAX ? -1 : int32_t(st.size);
}
const char* file_size_str(const char* p) {
  static char buf[32];
  snprintf(buf, sizeof buf, "%" PRId64, FileSys_GetSize(p));
  return buf;
}
int32_t file_mode(const char* p) {
  struct FileSys_Stat st{};
  return FileSys_Stat(p, &st) == 0 ? int32_t(st.mode) : -1;
}
// The returned text belongs to a static record that the next call overwrites. file_group has its
// own record, so both results can be held together.
const char* file_owner(const char* p) {
  static FileInfo i;
  return stat_of(p, true, i) ? i.owner.c_str() : "";
}
const char* file_group(const char* p) {
  static FileInfo i;
  return stat_of(p, true, i) ? i.group.c_str() : "";
}
const char* file_info(const char* p) {
  static std::string line;
  FileInfo i;
  line = stat_of(p, true, i) ? info_line(i, nullptr) : "";
  return line.c_str();
}

// The path relative to base; "/" alone separates names.
const char* rpath(const char* path_in, const char* base_in) {
  static std::string out;
  // Too long a path on either side is refused with EINVAL and an empty string, before any
  // comparing.
  if (strlen(path_in) > size_t(KIVLIB_RPATH_MAX) || strlen(base_in) > size_t(KIVLIB_RPATH_MAX)) {
    platform_errno = EINVAL;
    return "";
  }
  std::string p = path_in, b = base_in;
  // One trailing slash is dropped from each side, so "/a/b/" and "/a/b" count as equal and give
  // ".".
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (!b.empty() && b.back() == '/') b.pop_back();
  if (p == b) return ".";
  // Without two absolute paths there is no common root to count from, so the path is returned as
  // it is, less its trailing slash.
  if (p.empty() || b.empty() || p[0] != '/' || b[0] != '/') return out = p, out.c_str();
  size_t i = 0;
  while (i < p.size() && i < b.size() && p[i] == b[i]) i++;
  // The base is a whole leading part of the path: "/a/b/c" against "/a" gives "b/c". Testing for
  // the slash keeps "/ab" from counting as lying under "/a".
  if (i < p.size() && p[i] == '/' && i == b.size()) return out = p.substr(i + 1), out.c_str();
  // Back to the last place where both have a separator (or the path ends).
  size_t k = i;
  while (k > 0 && !((k == p.size() || p[k] == '/') && k < b.size() && b[k] == '/')) k--;
  // No shared directory was found, so the absolute path is the answer.
  if (k == 0) return out = p, out.c_str();
  out.clear();
  // One step up is needed for each separator left in the base. For "/a/b/c" against "/a/d/e" the
  // common part ends at k = 2, the base still has "/d/e", and the result is "../../b/c".
  for (size_t j = k; j < b.size(); j++)
    if (b[j] == '/') out += "../";
  // When the path itself is a parent of the base nothing remains to append: "/a" against "/a/b"
  // gives "../", with the slash kept.
  if (k < p.size()) out += p.substr(k + 1);
  return out.c_str();
}

int32_t is_local_file(const char* p) { return winutil_IsFixedDrive(p); }

void nfs_sync(const char* file) {
  std::string host;
  // The name is first mapped to a host path, since open and fsync work on the host's files.
  // Failure at any step passes silently, as the builtin returns nothing.
  if (!w32_host_path(file, host)) return;
  // Without O_CREAT a missing file stays missing and is not created by the attempt to sync it.
  int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// --- Time -------------------------------------------------------------------------------------
int32_t get_time() { return int32_t(time(nullptr)); }
// Counts milliseconds since midnight UTC: 01:00:01.5 gives 3601500. The largest value, 86399999,
// fits 32 bits. The count starts again at 0 each midnight, so a difference taken across it is
// negative.
int32_t get_time_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int32_t((ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000);
}

const char* time2string(int32_t when, const char* format) {
  static std::string out;
  std::string fmt = format ? format : "";
  // The prefix selects UTC and is then cut off: "GMT:%H" formats the UTC hour. "GMT:" alone leaves
  // an empty format, so the fallbacks below still apply, but in UTC.
  bool universal = fmt.rfind("GMT:", 0) == 0;
  if (universal) fmt.erase(0, 4);
  time_t t = when;
  struct tm tm;
  if (!(universal ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))) {
    platform_errno = EINVAL;
    return "";
  }
  // The environment supplies a format only when the caller gave none. Its value may also be "i" or
  // "x", because those are tested afterwards.
  if (fmt.empty())
    if (const char* e = getenv("ZEP_DATETIME_FMT")) fmt = e;
  char buf[4096];
  if (fmt.empty()) {
    char date[129], clock[129];
    // The default for time 0 in UTC, in the C locale, reads "Thursday, January 01, 1970 12:00:00
    // AM".
    strftime(date, sizeof date, "%A, %B %d, %Y", &tm);
    strftime(clock, sizeof clock, "%I:%M:%S %p", &tm);
    out = std::string(date) + " " + clock;
  } else if (fmt == "i") {
    snprintf(buf, sizeof buf, "%" PRId32, when);
    out = buf;
  } else if (fmt == "x") {
    // Always eight hex digits: 255 gives 000000ff, and -1 gives ffffffff through the unsigned
    // cast.
    snprintf(buf, sizeof buf, "%.8" PRIx32, uint32_t(when));
    out = buf;
  } else {
    size_t n = strftime(buf, sizeof buf, fmt.c_str(), &tm);
    // strftime returns 0 both when the text does not fit and when the format yields no text at
    // all; the two cannot be told apart and both count as invalid.
    if (n == 0) {
      platform_errno = EINVAL;
      return "";
    }
    out.assign(buf, n);
  }
  return out.c_str();
}

int32_t string2time(const char* text) { return dtp_parse(text); }
const char* dtptest(ccall_array<const char*> args) { return dtp_test(args.count, args.data); }

// --- Token scanner --------------------------------------------------------------------------
void release_rules(void* p) { aclex_free(static_cast<aclex_rules*>(p)); }
// Like release_rules, this gives the typed release call the void* signature that modh_new takes.
void release_scan(void* p) { aclex_end(static_cast<lscan*>(p)); }

int32_t comp_rules(ccall_array<const char*> rules) {
  // Rules come in pairs of strings, so an odd count is refused before compiling.
  if (rules.count % 2 != 0) return 0;
  aclex_rules* r = aclex_new(rules.data);
  if (!r) return 0;
  uint32_t id = modh_new(modh_kind::rules, r, release_rules);
  // A full registry has not taken the rules over, so they must be freed here; start_scan does the
  // same with its scan.
  if (!id) aclex_free(r);
  return int32_t(id);
}
void del_rules(int32_t id) {
  if (!modh_free(modh_kind::rules, uint32_t(id))) platform_errno = EBADF;
}
int32_t start_scan(int32_t rules, const char* text) {
  aclex_rules* r = static_cast<aclex_rules*>(modh_get(modh_kind::rules, uint32_t(rules)));
  if (!r) {
    platform_errno = EBADF;
    return 0;
  }
  lscan* s = aclex_start(r, text);
  if (!s) return 0;
  uint32_t id = modh_new(modh_kind::scan, s, release_scan, uint32_t(rules));
  if (!id) aclex_end(s);
  return int32_t(id);
}
lscan* scan_of(int32_t id) {
  lscan* s = static_cast<lscan*>(modh_get(modh_kind::scan, uint32_t(id)));
  // Every scanner builtin that goes through here reports a stale or wrong handle as EBADF.
  if (!s) platform_errno = EBADF;
  return s;
}
void end_scan(int32_t id) {
  if (!modh_free(modh_kind::scan, uint32_t(id))) platform_errno = EBADF;
}
const char* next_token(int32_t id) {
  lscan* s = scan_of(id);
  const char* t = s ? aclex_next(s) : nullptr;
  // An empty string stands for both no further token and a bad handle; only the latter sets
  // platform_errno here.
  return t ? t : "";
}
const char* token_text(int32_t id) {
  lscan* s = scan_of(id);
  // Text is asked for only while the scan has a current token; otherwise the result is empty.
  const char* t = s && s->token ? aclex_token_text(s) : nullptr;
  return t ? t : "";
}

// --- Keyword replacement ---------------------------------------------------------------------
bool is_word_char(char c) {
  // Plain ASCII ranges make the answer independent of the locale, and bytes of multibyte
  // characters end a keyword.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char* keyword_replace(const char* text, dval* table) {
  static std::string out;
  out.clear();
  // The table's type is checked first, because tabl_lookup below is given the value as a table.
  if (dval_get_gnrcbt(table) != BT_TABLE) {  // a composite or another value
    platform_errno = EINVAL;
    return "";
  }
  mtxid pool = mtx_open();
  bool refused = false;
  // Copies the text and replaces %name and %{name} by the table's strings; %% gives one percent
  // sign. With user set to "kit", "%user: 5%%" becomes "kit: 5%" and "%{user}x" becomes "kitx".
  // The braces are needed there because "%userx" would look up userx.
  for (const char* p = text; *p && !refused;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    p++;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    bool brace = *p == '{';
    if (brace) p++;
    const char* start = p;
    while (is_word_char(*p)) p++;
    size_t len = size_t(p - start);
    // A keyword beyond the limit refuses the whole text, not just this replacement.
    if (len > size_t(KIVLIB_KEYWORD_MAX)) {
      refused = true;
      break;
    }
    // A percent sign with no word character after it disappears and the scan goes on: "a% b" gives
    // "a b".
    if (len > 0) {
      // The key is built from a pointer and a length, because the name inside the text has no
      // terminator of its own.
      dval key{};
      if (!dstr_make_value(pool, &key, start, int32_t(len))) {
        refused = true;
        break;
      }
      const dval* v = tabl_lookup(table, &key, 0);
      // A missing or unset keyword is replaced by nothing. A value that is set but is no string
      // refuses the whole text.
      if (v && dval_is_set(v)) {
        if (dval_get_gnrcbt(v) != BT_STRING) {
          refused = true;
          break;
        }
        out += dstr_getstr(v);
      }
    }
    // The closing brace is optional, so "%{user" works like "%user". Only a brace directly after
    // the name is swallowed: "%{a-b}" gives the value of a followed by "-b}".
    if (brace && *p == '}') p++;
  }
  // The keys live in this pool. It is closed before the outcome is looked at, so a refused text
  // releases them too.
  if (pool != MTXID_BAD) mtx_close(pool);
  if (refused) {
    platform_errno = EINVAL;
    return "";
  }
  return out.c_str();
}

// --- Errors and host identity -----------------------------------------------------------------
// The run-time library's error texts, 0 to 42, in its numbering.
const char* const error_texts[43] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

// Host error numbers in the run-time library's numbering (equal up to 34).
int runtime_errno(int e) {
  // The named cases carry numbers that differ between the two sides: on Linux ENAMETOOLONG is 36
  // and becomes 38 here. Any other number outside 0 to 34 has no counterpart and gives -1.
  switch (e) {
    case EDEADLK: return 36;
    case ENAMETOOLONG: return 38;
    case ENOLCK: return 39;
    case ENOSYS: return 40;
    case ENOTEMPTY: return 41;
    case EILSEQ: return 42;
    default: return e >= 0 && e <= 34 ? e : -1;
  }
}

int32_t get_errno() { return platform_errno; }
const char* get_errtxt(int32_t code) {
  // A code from 1 to 42 is taken as already being in the table's numbering and is looked up
  // directly. Anything else, 0 included, asks for the text of the current platform_errno, which
  // has to be translated first.
  if (code >= 1 && code <= 42) return error_texts[code];
  int e = runtime_errno(platform_errno);
  return e >= 0 ? error_texts[e] : "Unknown error";
}

const char* host_id() {
  const char* id = kivlib_host_id_text();
  if (!id) perror("Error in host_id: uname failed\n");
  return id ? id : "";
}

// Signed messages go to the installed helper with a result buffer of
// SIGNED_MAX characters; a reading's capacity is the caller's maximum
// length, never more than the buffer.
constexpr int32_t SIGNED_MAX = 4096;
// Both helpers stay null until kivlib_set_signing installs them; until then each builtin reports
// itself as not available and returns an empty string.
kivlib_sign_fn g_sign_create = nullptr;
kivlib_sign_fn g_sign_read = nullptr;
// Shared by creating and reading, so a result holds only until the next call of either.
char g_signed[SIGNED_MAX];

const char* create_signed_message(const char* key, const char* message) {
  if (!g_sign_create) {
    mod_not_available("Kivlib_create_signed_message");
    return "";
  }
  return g_sign_create(key, message, g_signed, sizeof g_signed) ? g_signed : "";
}
const char* read_signed_message(const char* key, const char* signed_message, int32_t max) {
  if (!g_sign_read) {
    mod_not_available("Kivlib_read_signed_message");
    return "";
  }
  if (max <= 0) return "";
  // One character more than the maximum leaves room for the terminator: a maximum of 10 gives a
  // capacity of 11, and 4096 or more gives the whole buffer. Comparing before adding keeps the
  // largest int32_t from overflowing.
  size_t capacity = size_t(max < SIGNED_MAX ? max + 1 : SIGNED_MAX);
  return g_sign_read(key, signed_message, g_signed, capacity) ? g_signed : "";
}

// --- Job monitors ----------------------------------------------------------------------------
// A monitor record is a binary value holding only the 4-byte registry id of
// a native monitor (big-endian); the function and its data stay here.
struct Monitor {
  kivlib_monitor_fn fn;
  // An own copy of the registrant's bytes, so the caller's data may go away once the monitor is
  // registered.
  std::vector<unsigned char> data;
};
void release_monitor(void* p) { delete static_cast<Monitor*>(p); }

void job_monitor(int32_t job, dval* result, const bnry* b) {
  // Only a record of exactly four bytes can hold an id, so the length is checked before the bytes
  // are read.
  if (!result || !b || b->length != 4) {
    platform_errno = EINVAL;
    return;
  }
  // Reverses the packing in monitor_new: the bytes 0, 0, 1, 2 give 258.
  uint32_t id = uint32_t(b->bytes[0]) << 24 | uint32_t(b->bytes[1]) << 16 |
                uint32_t(b->bytes[2]) << 8 | uint32_t(b->bytes[3]);
  Monitor* m = static_cast<Monitor*>(modh_get(modh_kind::monitor, id));
  // A monitor already removed, as wait_jobs does with its own, is answered with EBADF and nothing
  // is called.
  if (!m) {
    platform_errno = EBADF;
    return;
  }
  m->fn(job, result, m->data.data());
}

// Kivlib_C_job_monitor (job id, result, record): the result is any value,
// a scalar one included, so it is taken as the caller's cell.
int job_monitor_wrapper(ccall_result* r, int argc, const ccall_kind* kinds, const ccall_value* values) {
  // Set before the checks, since the error reports take the name from here.
  r->name = "Kivlib_C_job_monitor";
  if (argc != 3) {
    ccall_err_argcount(r->name);
    return 0;
  }
  // The middle argument is deliberately left out of the type check, as a job's result may have any
  // type.
  if (kinds[0] != CK_INT || kinds[2] != CK_BINARY) {
    ccall_err_argtype(r->name);
    return 0;
  }
  job_monitor(int32_t(values[0].word), const_cast<dval*>(ccall_arg_cell(1)),
              reinterpret_cast<const bnry*>(values[2].word));
  // Says only that the arguments were acceptable; what goes wrong inside job_monitor shows in
  // platform_errno.
  return 1;
}

// Calls scheduler:function with the arguments that add puts into the
// record; the result in *result when given.  1 on success.
template <class Add>
int scheduler_call(const char* function, Add add, dval* result = nullptr) {
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) return 0;
  kivargs* a = interp_newargs(pool);
  // The call goes ahead only if the record exists and add returned nonzero, so a half-filled
  // argument list is never sent.
  int ok = a && add(a);
  dval r{};
  if (ok) ok = interp_call(pool, exec_get_objset(), -1, "scheduler", function, a, 0, &r);
  // Only the cell is copied, while its pool closes below. This suits a scalar such as the integer
  // kivlib_create_pseudo_job reads; a value with storage in the pool would not outlive this
  // function.
  if (ok && result) *result = r;
  // The argument record was made from the pool and has to be released before the pool closes.
  if (a) interp_freeargs(a);
  mtx_close(pool);
  return ok;
}

// An integer array argument of the jobs (ended by 0).
int add_jobs(kivargs* a, const int32_t* jobs) {
  // Writes the jobs as the text form of an array and lets dutl_asc2dval build the value. The first
  // number is the count plus one: jobs 7 and 9 give "m3,1Aa7a9".
  int32_t n = 0;
  std::string text;
  for (; jobs[n]; n++) text += "a" + std::to_string(jobs[n]);
  text = "m" + std::to_string(n + 1) + ",1A" + text;
  dval d{};
  d.uval = MTXID_BAD;
  const char* end = text.data() + text.size();
  // The conversion must use up the whole text; stopping anywhere else counts as failure.
  if (dutl_asc2dval(interp_argspool(a), text.data(), end, &d) != end) return 0;
  return interp_dvalarg(a, &d);
}

// The monitor of kivlib_wait_job: the destination cell named by its data
// gets a copy of the job's result with its own storage (the result lives
// only as long as the scheduler's call), in the destination's pool, or in
// the module's own pool when it names none.
void copy_result(int32_t, dval* result, void* data) {
  static mtxid own = MTXID_BAD;
  dval* dest;
  // The monitor's data is the destination's address, not the cell itself, and it is stored as
  // plain bytes, hence the memcpy.
  memcpy(&dest, data, sizeof dest);
  if (!result || !dest) return;
  mtxid pool = dest->uval;
  if (pool == MTXID_BAD) {
    // Opened at the first need and kept from then on, so results copied into it stay valid after
    // the wait is over.
    if (own == MTXID_BAD) own = mtx_open();
    pool = own;
  }
  if (pool != MTXID_BAD) dutl_copy_into(pool, result, dest);
}

// Registers a monitor; its registry id, 0 on failure.
uint32_t monitor_new(int32_t job, kivlib_monitor_fn fn, const void* data, int32_t length) {
  Monitor* m = new Monitor{fn, {}};
  if (data && length > 0)
    m->data.assign(static_cast<const unsigned char*>(data),
                   static_cast<const unsigned char*>(data) + length);
  uint32_t id = modh_new(modh_kind::monitor, m, release_monitor);
  if (!id) {
    // The registry did not take the monitor, so it is deleted directly; once registered it goes
    // through modh_free instead.
    delete m;
    return 0;
  }
  int32_t jobs[] = {job, 0};
  // The id is packed with its high byte first, the order job_monitor reads it in.
  const unsigned char bytes[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8),
                                  uint8_t(id)};
  int ok = scheduler_call("set_monitor", [&](kivargs* a) {
    if (!add_jobs(a, jobs) || !interp_strarg(a, "C")) return 0;
    dval rec{};
    // The record is created in the argument list's own pool, so it lives as long as the arguments
    // that refer to it.
    bnry* b = bnry_create(interp_argspool(a), bytes, 4);
    if (!b) return 0;
    dval_set(&rec, BT_BINARY, INIT | ABSP, interp_argspool(a), static_cast<void*>(b));
    dval_set_generic(&rec, 1);
    return interp_dvalarg(a, &rec);
  });
  if (!ok) {
    // The scheduler refused, so the id is withdrawn and does not stay in the registry unused.
    modh_free(modh_kind::monitor, id);
    return 0;
  }
  return id;
}

// Waits for the jobs with copying monitors; the monitors are gone when it
// returns, so a late call cannot reach a destination that no longer lives.
int wait_jobs(const int32_t* jobs, dval* const* destinations) {
  std::vector<uint32_t> ids;
  bool ok = true;
  // Jobs and destinations run in parallel and a job number of 0 ends both. The first monitor that
  // fails stops the loop, and the wait is then skipped.
  for (int i = 0; jobs[i] && ok; i++) {
    uint32_t id = monitor_new(jobs[i], copy_result, &destinations[i], sizeof(dval*));
    ok = id != 0;
    if (ok) ids.push_back(id);
  }
  if (ok) ok = scheduler_call("wait_all", [&](kivargs* a) { return add_jobs(a, jobs); });
  // Runs after success and failure alike, and covers just the monitors that were registered.
  for (uint32_t id : ids) modh_free(modh_kind::monitor, id);
  return ok ? 1 : 0;
}

}  // namespace

int kivlib_add_slib(const char* file) { return add_library(file); }
int kivlib_add_aclib(const char* file) { return add_library(file); }

int32_t kivlib_create_pseudo_job() {
  dval r{};
  // A failed call gives 0.
  if (!scheduler_call("create_pseudo_job", [](kivargs*) { return 1; }, &r)) return 0;
  return dval_get_ival(&r);
}

int kivlib_set_monitor(int32_t job, kivlib_monitor_fn fn, const void* data, int32_t length) {
  return monitor_new(job, fn, data, length) != 0;
}

int kivlib_set_result(int32_t job, dval* value) {
  // The value is passed as generic, so its flag is set for the call and put back afterwards,
  // whether the call succeeded or not. The caller's cell must therefore be writable.
  int was = dval_is_generic(value);
  dval_set_generic(value, 1);
  int ok = scheduler_call("set_result", [&](kivargs* a) {
    return interp_intarg(a, job, BT_INTEGER) && interp_dvalarg(a, value);
  });
  dval_set_generic(value, was);
  return ok;
}

int kivlib_wait_job(int32_t job, dval* destination) {
  int32_t jobs[] = {job, 0};
  // The parameter serves as an array of one destination. Its address is good long enough, because
  // each monitor copies the pointer and wait_jobs ends before this function returns.
  return wait_jobs(jobs, &destination);
}

// There must be a destination entry for each job before the closing 0, as no separate count is
// passed.
int kivlib_wait_all(const int32_t* jobs, dval* const* destinations) {
  return wait_jobs(jobs, destinations);
}

// Passing null for a helper makes its builtin unavailable again.
void kivlib_set_signing(kivlib_sign_fn create, kivlib_sign_fn read) {
  g_sign_create = create;
  g_sign_read = read;
}

// The end row is what stops the loop in mod_kivlib_command_table, so it must stay last.
// Kivlib_C_job_monitor names its wrapper directly, because its second argument is taken as a cell
// of any type.
const ccall_entry mod_kivlib_table[] = {
    CCALL_ROW("kivlib:Kivlib_set_verbose", set_verbose),
    CCALL_ROW("kivlib:Kivlib_add_slib", kivlib_add_slib),
    CCALL_ROW("kivlib:Kivlib_add_aclib", kivlib_add_aclib),
    CCALL_ROW("kivlib:Kivlib_get_libraries", get_libraries),
    CCALL_ROW("kivlib:Kivlib_get_modules", get_modules),
    CCALL_ROW("kivlib:Kivlib_have_library", have_library),
    CCALL_ROW("kivlib:Kivlib_have_module", have_module),
    CCALL_ROW("kivlib:Kivlib_have_function", have_function),
    CCALL_ROW("kivlib:Kivlib_function_form", function_form),
    CCALL_ROW("kivlib:Kivlib_trace_abort", trace_abort),
    CCALL_ROW("kivlib:Kivlib_start_trace", exec_start_trace),
    CCALL_ROW("kivlib:Kivlib_stop_trace", exec_stop_trace),
    CCALL_ROW("kivlib:Kivlib_trace_is_set", exec_trace_is_set),
    CCALL_ROW("kivlib:Kivlib_start_ftrace", start_ftrace),
    CCALL_ROW("kivlib:Kivlib_stop_ftrace", stop_ftrace),
    CCALL_ROW("kivlib:Kivlib_ftrace_is_set", ftrace_is_set),
    CCALL_ROW("kivlib:Kivlib_traced_funcs", traced_funcs),
    CCALL_ROW("kivlib:Kivlib_set_trace_length", set_trace_length),
    CCALL_ROW("kivlib:Kivlib_get_trace_length", exec_get_trace_length),
    CCALL_ROW("kivlib:Kivlib_start_profile", start_profile),
    CCALL_ROW("kivlib:Kivlib_stop_profile", exec_stop_profile),
    CCALL_ROW("kivlib:Kivlib_clear_profile", exec_clear_profile),
    CCALL_ROW("kivlib:Kivlib_dump_profile", dump_profile),
    CCALL_ROW("kivlib:Kivlib_start_dump", nothing),
    CCALL_ROW("kivlib:Kivlib_stop_dump", nothing),
    CCALL_ROW("kivlib:Kivlib_dump_is_set", zero),
    CCALL_ROW("kivlib:Kivlib_mtx_dump", mtx_dump_),
    CCALL_ROW("kivlib:Kivlib_scan_dir", scan_dir),
    CCALL_ROW("kivlib:Kivlib_scan_dir_ext", scan_dir_ext),
    CCALL_ROW("kivlib:Kivlib_lscan_dir_ext", lscan_dir_ext),
    CCALL_ROW("kivlib:Kivlib_file_mtime", file_mtime),
    CCALL_ROW("kivlib:Kivlib_file_atime", file_atime),
    CCALL_ROW("kivlib:Kivlib_file_size", file_size),
    CCALL_ROW("kivlib:Kivlib_file_size_str", file_size_str),
    CCALL_ROW("kivlib:Kivlib_file_mode", file_mode),
    CCALL_ROW("kivlib:Kivlib_file_owner", file_owner),
    CCALL_ROW("kivlib:Kivlib_file_group", file_group),
    CCALL_ROW("kivlib:Kivlib_file_info", file_info),
    CCALL_ROW("kivlib:Kivlib_mapfilename", Path_Expand),
    CCALL_ROW("kivlib:Kivlib_rpath", rpath),
    CCALL_ROW("kivlib:Kivlib_is_local_file", is_local_file),
    CCALL_ROW("kivlib:Kivlib_NFS_sync", nfs_sync),
    CCALL_ROW("kivlib:Kivlib_get_time", get_time),
    CCALL_ROW("kivlib:Kivlib_get_time_ms", get_time_ms),
    CCALL_ROW("kivlib:Kivlib_time2string", time2string),
    CCALL_ROW("kivlib:Kivlib_string2time", string2time),
    CCALL_ROW("kivlib:Kivlib_dtptest", dtptest),
    CCALL_ROW("kivlib:Kivlib_comp_rules", comp_rules),
    CCALL_ROW("kivlib:Kivlib_del_rules", del_rules),
    CCALL_ROW("kivlib:Kivlib_start_scan", start_scan),
    CCALL_ROW("kivlib:Kivlib_end_scan", end_scan),
    CCALL_ROW("kivlib:Kivlib_next_token", next_token),
    CCALL_ROW("kivlib:Kivlib_token_text", token_text),
    CCALL_ROW("kivlib:Kivlib_keyword_replace", keyword_replace),
    CCALL_ROW("kivlib:Kivlib_get_errno", get_errno),
    CCALL_ROW("kivlib:Kivlib_get_errtxt", get_errtxt),
    CCALL_ROW("kivlib:Kivlib_host_id", host_id),
    CCALL_ROW("kivlib:Kivlib_create_signed_message", create_signed_message),
    CCALL_ROW("kivlib:Kivlib_read_signed_message", read_signed_message),
    {"kivlib:Kivlib_C_job_monitor", job_monitor_wrapper},
    CCALL_ROW("kivlib:Kivlib_exec_cmd", exec_cmd),
    CCALL_ROW("kivlib:Kivlib_exec_sync", exec_sync),
    CCALL_ROW("kivlib:Kivlib_exec_system", exec_system),
    CCALL_ROW("kivlib:Kivlib_exec_system_hide", exec_system_hide),
    CCALL_ROW("kivlib:Kivlib_exec_system2", exec_system2),
    CCALL_ROW("kivlib:Kivlib_exec_async", exec_async),
    CCALL_ROW("kivlib:Kivlib_exec_async_daemon", exec_async),
    CCALL_ROW("kivlib:Kivlib_exec_async_append", exec_async_append),
    CCALL_ROW("kivlib:Kivlib_exec_async_hide", exec_async_hide),
    CCALL_ROW("kivlib:Kivlib_exec_async_ex", exec_async_ex),
    CCALL_ROW("kivlib:Kivlib_exec_async_str", exec_async_str),
    CCALL_ROW("kivlib:Kivlib_exec_serial", exec_serial),
    CCALL_ROW("kivlib:Kivlib_exec_serial_append", exec_serial_append),
    CCALL_ROW("kivlib:Kivlib_exec_cmd_input", exec_cmd_input),
    CCALL_ROW("kivlib:Kivlib_exec_pipe", exec_pipe),
    CCALL_ROW("kivlib:Kivlib_open_pipe", open_pipe),
    CCALL_ROW("kivlib:Kivlib_put_pipe", put_pipe),
    CCALL_ROW("kivlib:Kivlib_get_pipe", get_pipe),
    CCALL_ROW("kivlib:Kivlib_pipe_out_stream", pipe_out_stream),
    CCALL_ROW("kivlib:Kivlib_pipe_eof", pipe_eof),
    CCALL_ROW("kivlib:Kivlib_close_pipe", close_pipe),
    CCALL_ROW("kivlib:Kivlib_process_notify", process_notify),
    CCALL_ROW("kivlib:Kivlib_signal_notify", signal_notify),
    CCALL_END,
};

// Derives a second table from the first: the first two rows of newer replace the rows of the same
// name in place, and the other two are added at the end. The positions in newer matter, since the
// code below addresses them by index.
const ccall_entry* mod_kivlib_command_table() {
  static const ccall_entry newer[] = {
      CCALL_ROW("kivlib:Kivlib_open_pipe", open_pipe_newer),
      CCALL_ROW("kivlib:Kivlib_close_pipe", close_pipe_nowait),
      CCALL_ROW("kivlib:Kivlib_open_pipev", open_pipev),
      CCALL_ROW("kivlib:Kivlib_pipe_get_pid", pipe_get_pid),
  };
  // Built once, at the first call, and not changed afterwards, so the returned pointer stays
  // valid.
  static const std::vector<ccall_entry> rows = [] {
    std::vector<ccall_entry> v;
    for (const ccall_entry* e = mod_kivlib_table; e->name; e++) {
      const ccall_entry* use = e;
      for (int i = 0; i < 2; i++)
        if (strcmp(e->name, newer[i].name) == 0) use = &newer[i];
      v.push_back(*use);
    }
    v.push_back(newer[2]);
    v.push_back(newer[3]);
    // The copying loop stops before the end row, so the new table needs its own.
    v.push_back(CCALL_END);
    return v;
  }();
  return rows.data();
}
