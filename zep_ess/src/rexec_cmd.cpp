/*
 * Carries out the commands of a remote client: checking a database directory, adding environment
 * entries, and starting the engine, a user command or a web client. The start commands share one
 * path: record() makes or fetches the connection's process record, put_path and put_trace complete
 * its environment, and RexecProc::start leaves the child suspended with its output on the client's
 * socket. SetEnv entries therefore have to come before the start that should see them. The engine
 * runs under admin_token, the other two under user_token through start_as_user.
 */
#include "rexec_cmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "norvale/src/norvale.h"
#include "win32/w32_drive.h"
#include "win32/w32_error.h"
#include "zep_ess/src/ess_log.h"

namespace {

constexpr size_t kDbinfoLine = 260;
constexpr int kArgSlots = 256;

// A fixed file name inside a host directory, found ignoring case.
bool find_nocase(const std::string& dir, const char* name, std::string& found) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool hit = false;
  // If the directory holds several spellings of the name, the one readdir gives first wins.
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name) == 0) {
      found = dir + "/" + e->d_name;
      hit = true;
      break;
    }
  }
  closedir(d);
  return hit;
}

bool host_dir(const std::string& win, std::string& host) {
  struct stat st;
  return w32_host_path(win.c_str(), host) && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_control_or_quote(std::string_view s) {
  // Bytes are taken as unsigned, so UTF-8 text from 0x80 up passes; as signed chars those bytes
  // would be negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '"') return true;
  return false;
}

// A text for a quoted field of a command line: a final run of backslashes
// is doubled, so that the closing quote stays a quote.
std::string quoted(const std::string& s) {
  size_t run = 0;
  while (run < s.size() && s[s.size() - 1 - run] == '\\') run++;
  return "\"" + s + std::string(run, '\\') + "\"";
}

std::string word_or_empty(const std::string& s) { return s.empty() ? "\"\"" : s; }

// The record of the connection, made on first use.
RexecProc* record(RexecCmdCtx& c) {
  if (!*c.proc) *c.proc = std::make_unique<RexecProc>();
  // A record whose environment did not fit is dropped, so the next command tries again with a new
  // one.
  if (!(*c.proc)->load()) {
    rexec_debugf(c.host, "EnvArray too small");
    c.proc->reset();
    return nullptr;
  }
  return c.proc->get();
}

bool split_line(const std::string& line, std::vector<std::string>& argv) {
  std::vector<char*> slots(kArgSlots);
  std::vector<char> buf(line.size() * 2 + 16);
  int argc = kArgSlots;
  if (!Norvale_cmd_to_Argv(line.c_str(), &argc, slots.data(), buf.data(), int(buf.size())))
    return false;
  // Copies the words into strings, because slots and buf end with this call.
  argv.assign(slots.begin(), slots.begin() + argc);
  // A program path keeps no trailing blanks or dots.
  if (!argv.empty()) {
    std::string& p = argv[0];
    while (!p.empty() && (p.back() == ' ' || p.back() == '.')) p.pop_back();
  }
  // A program path of nothing but dots and blanks has been trimmed to empty and is refused here.
  return !argv.empty() && !argv[0].empty();
}

// PATH of the record: the given directories, then the record's own PATH.
int put_path(RexecCmdCtx& c, RexecProc& p, const std::string& first) {
  std::string bin = c.home + "\\bin";
  // The limit counts the closing NUL: a bin path of 260 characters passes, one of 261 gives 10.
  if (bin.size() >= REXEC_PATH_BUF) {
    rexec_debugf(c.host, "zep_home\\bin path too long for buffer");
    return 10;
  }
  // first is empty or brings its own leading semicolon. With home C:\zep, the engine's call and an
  // old PATH of /usr/bin, the result is C:\zep\bin;C:\zep\dorvane\bin;/usr/bin.
  std::string old, path = bin + first;
  if (p.get("PATH", old) && !old.empty()) path += ";" + old;
  return p.set("path", path) ? 0 : 1;
}

void put_trace(RexecCmdCtx& c, RexecProc& p) {
  if (c.host.debug_level() > 0) {
    p.set("ZEP_TRACE", "all");
    p.set("ZEP_DEBUG", "1");
  }
}

std::string shown(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += Norvale_QuoteArg(a.c_str());
  }
  return line;
}

void report_start_failure(RexecCmdCtx& c, const char* what) {
  // Read before anything else, since the debug and event calls could change the last error.
  uint32_t err = GetLastError();
  rexec_debugf(c.host, "%s (%u)", what, err);
  if (err == W32_ERROR_ACCESS_DENIED) c.host.event(ESS_EV_ENGINE_SECURITY, "");
}

// Starts the command as the user; the record stays for the caller.
int start_as_user(RexecCmdCtx& c, RexecProc& p, const std::string& line_or_empty,
                  std::vector<std::string> argv, int in) {
  // A CmdCommand value replaces the whole command, even the arguments rexec_start_web_client
  // built. Without it a ready argv is used as it is, and only an empty one makes the line be
  // split.
  std::string override = c.host.product_value("CmdCommand");
  if (!override.empty()) {
    if (override.size() > REXEC_ARG_MAX) return 10;
    if (!split_line(override, argv)) return 1;
  }
  if (argv.empty() && !split_line(line_or_empty, argv)) return 1;
  rexec_debugf(c.host, "%s", shown(argv).c_str());
  if (!p.start(c.user_token, argv, in, c.sock, true)) {
    report_start_failure(c, "Cmd start failed");
    return 1;
  }
  return 0;
}

// Variables that steer what a program loads or runs.
const char* const kGuarded[] = {
    "PATH", "ZEP_HOME", "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH",
    "MALLOC_TRACE", "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR",
    "MALLOC_CHECK_", "MALLOC_PERTURB_", "GLIBC_TUNABLES", "BASH_ENV", "ENV", "SHELLOPTS",
    "BASHOPTS", "PS4", "IFS", "CDPATH", "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP",
    "PYTHONINSPECT", "PERL5LIB", "PERLLIB", "PERL5OPT", "PERLIO_DEBUG", "RUBYLIB", "RUBYOPT",
    "NODE_PATH", "NODE_OPTIONS", "LUA_PATH", "LUA_CPATH", "LUA_INIT", "TCLLIBPATH", "CLASSPATH",
    "JAVA_HOME", "JRE_HOME", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS",
    "GCC_EXEC_PREFIX", "COMPILER_PATH", "LIBRARY_PATH", "CPATH", "C_INCLUDE_PATH",
    "CPLUS_INCLUDE_PATH", "CC", "CXX", "LIBPATH", "SHLIB_PATH", "DYLD_LIBRARY_PATH",
    "DYLD_INSERT_LIBRARIES", "ZEP_KIV", "ZEP_KVI", "COMSPEC", "PATHEXT", "SYSTEMROOT", "WINDIR",
};

}  // namespace

int rexec_dbinfo_value(const std::string& dir, const char* key, std::string& value) {
  std::string host, file;
  if (!w32_host_path(dir.c_str(), host) || !find_nocase(host, "DBINFO", file)) return -1;
  FILE* f = fopen(file.c_str(), "re");
  if (!f) return -1;
  const size_t klen = strlen(key);
  char line[kDbinfoLine + 1];
  int found = 0;
  bool line_start = true;
  // fgets takes at most 260 characters, so a 300-character line arrives in two pieces. The second
  // is not tested for the key, and a value found in the first ends where that piece ends.
  while (!found && fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    bool whole = n > 0 && line[n - 1] == '\n';
    bool starts = line_start;
    line_start = whole;  // the rest of an over-long line is no line of its own
    if (!starts || strncmp(line, key, klen) != 0) continue;
    if (whole) line[--n] = 0;
    if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
    value.assign(line + klen);
    found = 1;
  }
  fclose(f);
  return found;
}

// Answers 8 when the directory is missing or its version cannot be compared, 11 while a dblock
// file is there, 12 when the version differs from the host's release, else 0. The lock is looked
// at first, so a locked directory gives 11 whatever its DBINFO holds.
int rexec_validate_db_dir(RexecHost& host, const std::string& dir) {
  std::string h, lock, version;
  if (!host_dir(dir, h)) {
    rexec_debugf(host, "FindFirstFile failed. Dir:%s", dir.c_str());
    return 8;
  }
  if (find_nocase(h, "dblock", lock)) return 11;
  std::string release = host.release();
  int r = rexec_dbinfo_value(dir, "VERSION=", version);
  if (r < 0) host.event(ESS_EV_DBFILE, dir);
  if (r == 0) {
    host.event(ESS_EV_DBINFO, "VERSION=");
    rexec_debugf(host, "no %s info", "VERSION=");
  }
  if (r <= 0 || release.empty()) return 8;
  if (strcasecmp(version.c_str(), release.c_str()) != 0) {
    host.event(ESS_EV_DB_VERSION, version + " " + release);
    return 12;
  }
  return 0;
}

bool rexec_env_is_guarded(std::string_view name) {
  // The prefix alone is enough here, so LD_PRELOAD and LD_LIBRARY_PATH need no entry in kGuarded.
  if (name.size() >= 3 && strncasecmp(name.data(), "LD_", 3) == 0) return true;
  // Sizes must agree as well, so "env" matches ENV but "ENVX" does not.
  for (const char* g : kGuarded)
    if (name.size() == strlen(g) && strncasecmp(name.data(), g, name.size()) == 0) return true;
  return false;
}

int rexec_set_env(RexecCmdCtx& c, std::string_view arg) {
  RexecProc* p = record(c);
  if (!p) return 1;
  // Splits at the first equals sign, so A=b=c sets A to "b=c". A text without one is answered 0
  // and changes nothing, as is a guarded name; an empty name gives 1.
  size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return 0;
  std::string name(arg.substr(0, eq)), value(arg.substr(eq + 1));
  if (name.empty()) return 1;
  if (rexec_env_is_guarded(name)) {
    rexec_debugf(c.host, "SetEnv ignored for %s", name.c_str());
    return 0;
  }
  return p->set(name, value) ? 0 : 1;
}

int rexec_engine_words(std::string_view arg, RexecEngineWords& w) {
  if (arg.size() > REXEC_ARG_MAX) return 10;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < arg.size()) {
    size_t end = arg.find(' ', at);
    if (end == std::string_view::npos) end = arg.size();
    // Runs of blanks yield no empty words: "a b  C:\db x" gives dir C:\db, w4 "x" and an empty w5.
    // The first two words are counted but not otherwise looked at.
    if (end > at) words.emplace_back(arg.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() < 3) return 8;
  w.dir = words[2];
  w.w4 = words.size() > 3 ? words[3] : "";
  w.w5 = words.size() > 4 ? words[4] : "";
  for (const std::string* s : {&w.dir, &w.w4, &w.w5})
    if (has_control_or_quote(*s)) return 10;
  // dir is not tested for this because it follows -d as that switch's value; w4 and w5 stand alone
  // and could be read as switches.
  for (const std::string* s : {&w.w4, &w.w5})
    if (!s->empty() && ((*s)[0] == '-' || (*s)[0] == '/')) return 10;
  return 0;
}

// This text serves the length limit and the debug line; the child itself is started from
// rexec_engine_argv, so a change to the arguments belongs in both.
std::string rexec_engine_cmdline(const std::string& home, const RexecEngineWords& w,
                                 const std::string& host) {
  std::string line = "\"" + home + "\\bin\\util\\zep_eng_dvn.exe \"-d " + quoted(w.dir);
  for (const char* lib : {"servlib.a", "wirelib.a", "libAPIkv.a"})
    line += " -l \"" + home + "\\lib\\" + lib + "\"";
  return line + " engine_startup wait " + word_or_empty(w.w4) + " " + host + " " +
         word_or_empty(w.w5);
}

std::vector<std::string> rexec_engine_argv(const std::string& home, const RexecEngineWords& w,
                                           const std::string& host) {
  std::vector<std::string> v = {home + "\\bin\\util\\zep_eng_dvn.exe", "-d", w.dir};
  for (const char* lib : {"servlib.a", "wirelib.a", "libAPIkv.a"}) {
    v.push_back("-l");
    v.push_back(home + "\\lib\\" + lib);
  }
  // Empty w4 and w5 are still pushed, so that host and w5 keep their positions.
  for (const std::string& s : {std::string("engine_startup"), std::string("wait"), w.w4, host, w.w5})
    v.push_back(s);
  return v;
}

// The name becomes a single directory below web_sessions, so separators, a colon and the two dot
// names would make the path lead elsewhere.
bool rexec_web_user_ok(const std::string& user) {
  if (user.empty() || user == "." || user == "..") return false;
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

int rexec_start_engine(RexecCmdCtx& c, std::string_view arg) {
  if (arg.size() > REXEC_ARG_MAX) {
    rexec_debugf(c.host, "allocate bigger memory for command string");
    return 10;
  }
  RexecEngineWords w;
  // Checked before record() is called, so a malformed argument does not touch the connection's
  // environment.
  int r = rexec_engine_words(arg, w);
  if (r) return r;
  RexecProc* p = record(c);
  if (!p) return 1;
  if ((r = put_path(c, *p, ";" + c.home + "\\dorvane\\bin")) != 0) return r;
  put_trace(c, *p);
  std::string host;
  // HOSTNAME= is read only when there is no ORHOST= line. An ORHOST= line with nothing after it
  // counts as found, and the empty host is then answered with 8.
  if (rexec_dbinfo_value(w.dir, "ORHOST=", host) != 1 &&
      rexec_dbinfo_value(w.dir, "HOSTNAME=", host) != 1) {
    c.host.event(ESS_EV_DBFILE, w.dir);
    rexec_debugf(c.host, "Cannot read dbinfo from dbpath(%s) file", w.dir.c_str());
    return 8;
  }
  // The host goes into the command line without quotes, so a blank would split it in two.
  if (host.empty() || has_control_or_quote(host) || host.find_first_of(" \t") != std::string::npos)
    return 8;
  std::vector<std::string> argv;
  // An EssCommand value replaces the built command, but the argument and DBINFO must still have
  // passed the checks above.
  std::string override = c.host.product_value("EssCommand"), line;
  if (!override.empty()) {
    line = override;
    if (line.size() > REXEC_ARG_MAX || !split_line(line, argv)) return 10;
  } else {
    line = rexec_engine_cmdline(c.home, w, host);
    if (line.size() > REXEC_ARG_MAX) {
      rexec_debugf(c.host, "Command line too long");
      return 10;
    }
    argv = rexec_engine_argv(c.home, w, host);
  }
  rexec_debugf(c.host, "%s", line.c_str());
  if (!p->start(c.admin_token, argv, -1, c.sock, true)) {
    report_start_failure(c, "Engine start failed");
    return 1;
  }
  return 0;
}

// Needs an operating-system logon, since user_token is null after a token logon. The client's
// socket serves as the child's input as well as its output.
int rexec_start_cmd(RexecCmdCtx& c, std::string_view arg) {
  RexecProc* p = record(c);
  if (!p || !c.user_token) return 1;
  int r = put_path(c, *p, "");
  if (r) return r;
  put_trace(c, *p);
  if (arg.size() > REXEC_ARG_MAX) {
    rexec_debugf(c.host, "Command line too long");
    return 10;
  }
  return start_as_user(c, *p, std::string(arg), {}, c.sock);
}

int rexec_start_web_client(RexecCmdCtx& c, std::string_view arg) {
  RexecProc* p = record(c);
  if (!p || !c.user_token || !rexec_web_user_ok(c.user) || arg.empty()) return 1;
  if (arg.size() > REXEC_ARG_MAX) return 10;
  std::string sessions = c.home + "\\log\\web_sessions", dir = sessions + "\\" + c.user;
  // The parent comes first because mkdir makes one level only. A failure is reported but does not
  // stop the start.
  for (const std::string& d : {sessions, dir}) {
    std::string h;
    if (!w32_host_path(d.c_str(), h)) continue;
    if (mkdir(h.c_str(), 0700) != 0 && errno != EEXIST) {
      rexec_debugf(c.host, "CreateDirectory reported an error creating %s (%d)", d.c_str(), errno);
      c.host.event(ESS_EV_WEB_LOG_DIR, d);
    }
  }
  // Removes a zep.ini left in the user's directory, in whatever case it is spelled, before
  // ZEP_INI_FILE names that path to the new program.
  std::string ini = dir + "\\zep.ini", dir_host, old;
  if (w32_host_path(dir.c_str(), dir_host) && find_nocase(dir_host, "zep.ini", old))
    unlink(old.c_str());
  if (!p->set("ZEP_INI_FILE", ini)) return 1;
  int r = put_path(c, *p, "");
  if (r) return r;
  put_trace(c, *p);
  // The password reaches the program on its standard input, never on its
  // command line.
  int pw[2];
  if (pipe2(pw, O_CLOEXEC) != 0) return 1;
  std::string secret = (c.password ? *c.password : std::string()) + "\n";
  // No reader exists yet, so the text must fit into the pipe at once; a Linux pipe holds 65536
  // bytes by default, and a longer write would block here.
  bool written = secret.size() < 65536 && write(pw[1], secret.data(), secret.size()) ==
                                              ssize_t(secret.size());
  explicit_bzero(secret.data(), secret.size());
  // With the write end closed, the program meets end of file right after the password line.
  close(pw[1]);
  if (!written) {
    close(pw[0]);
    return 1;
  }
  std::vector<std::string> argv = {std::string(arg), "-f", ini, "-home", dir, "-n", c.user,
                                   "-pw", "-", "-web"};
  r = start_as_user(c, *p, "", argv, pw[0]);
  // Closed whether or not the start succeeded, so the descriptor does not pile up in the server.
  close(pw[0]);
  return r;
}
