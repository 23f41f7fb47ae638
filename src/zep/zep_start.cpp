// zep_start.  Start-up runs once, in the order of zep_start_main; any
// failure pushes its message with severity 2 and ends the program with
// status 1 after the messages are flushed.  The password is taken out of
// the process's argument vector before anything else reads it, and is
// never cut: an over-long one is refused.
#include "zep/zep_start.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emi/emi.h"
#include "kiv/interp.h"
#include "kiv/mod_kivlib.h"
#include "kiv/rfc/mod_rfc.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Env.h"
#include "platform/Net.h"
#include "platform/Path.h"
#include "platform/Switch.h"
#include "platform/etc.h"
#include "platform/pref_process.h"
#include "platform/prod.h"
#include "platform/res.h"
#include "zep/cihelp.h"
#include "zep/client_exit.h"
#include "zep/client_log.h"
#include "zep/client_trust.h"
#include "zep/kvi_init.h"

namespace {

constexpr int START_SIGNAL_IGNORED = 30;
const char* const kOptions = "Options";
const char* const kUnix = "UNIX information";

// State shared by the start-up steps and the message forwarder. pool and set stay unset until
// validate calls kvi_init, so no interpreted function may be called before that.
struct Starter {
  // One byte more than the longest password accepted, for the closing NUL.
  char password[START_PASSWORD_MAX + 1] = {};
  bool password_given = false;
  bool early_prompt = false;
  // Makes validate take the engine daemon's path even when Options/engine_daemon is empty.
  bool esd_forced = false;
  bool web = false;
  // Turned on once ci_start_rfc has succeeded; until then messages go to standard error alone.
  bool forwarding = false;
  std::string libs, slibs;  // the "l" list with Options/libraries, the "ls" list
  std::vector<std::string> args;
  mtxid pool = MTXID_BAD;
  OSET* set = nullptr;
};
Starter g;

[[noreturn]] void end() {
  emi_flush(0);
  exit(1);
}

// Severity 2 does not end the program inside forward, which exits by itself for severity 0, so
// end() does it after the flush.
template <class... A>
[[noreturn]] void fail(int32_t id, A... args) {
  EMI_PUSH(2, id, args...);
  end();
}

// --- The message forwarder ------------------------------------------------------------------
int forward(int sev, int /*status*/, const char* text) {
  // A null text counts as empty and comes out as a lone full stop.
  std::string t = text ? text : "";
  const char* ending = start_message_ending(t);
  if (g.forwarding) {
    std::string shown = t + ending;
    if (!interp_call_by_name(g.pool, BT_VOID, "uiemi", "Ui_message", BT_STRING, shown.c_str(),
                             BT_INTEGER, int32_t(sev), BT_VOID)) {
      g.forwarding = false;  // the flush below must not forward again
      emi_flush(0);
      exit(1);
    }
  }
  // Severity 2 with "No host" gives "Warning: No host." and a newline. A severity outside 0 to 4
  // uses the last entry and gets no prefix.
  static const char* const prefixes[] = {"Fatal: ", "Serious: ", "Warning: ", "", ""};
  std::string line = std::string(prefixes[sev >= 0 && sev <= 4 ? sev : 4]) + t + ending;
  if (line.size() > size_t(START_MESSAGE_MAX)) line.resize(START_MESSAGE_MAX);
  // Each line of the text gets the date stamp of the log writer.
  char stamp[64] = "";
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S ", &tm);
  // A stamp is written before the first character and after a newline that has more text behind
  // it: "a\nb.\n" gets two stamps, not three. If localtime_r fails the stamp stays empty.
  for (size_t i = 0; i < line.size(); i++) {
    if (i == 0 || line[i - 1] == '\n') fputs(stamp, stderr);
    fputc(line[i], stderr);
  }
  fflush(stderr);
  if (sev == 0) exit(1);
  return 0;
}

// --- The command line -----------------------------------------------------------------------
void wipe(std::string& s) {
  // Clearing alone would only reset the length and leave the characters in the string's storage,
  // so they are overwritten first.
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Takes every "pw" switch out of the vector; the last one's value becomes
// the password.
void take_password(std::vector<std::string>& args) {
  // The index moves on only when nothing was removed, because erase shifts the following words
  // down to i. From "p -pw a x -pw b" the vector keeps "p x" and the password is "b".
  for (size_t i = 1; i < args.size();) {
    const std::string& a = args[i];
    // Only the exact three-character switch matches, so "-pwx" is left for the option parser.
    bool is_pw = a.size() == 3 && (a[0] == '-' || a[0] == '/') && a.compare(1, 2, "pw") == 0;
    if (!is_pw) {
      i++;
      continue;
    }
    if (i + 1 >= args.size()) fail(START_MSG_PARSE, "Switch 'pw' requires a value!");
    std::string& value = args[i + 1];
    if (value.size() > size_t(START_PASSWORD_MAX)) {
      wipe(value);
      fail(START_MSG_PARSE, "the password is longer than 512 characters");
    }
    // The copy brings no NUL of its own. Without the clearing, "ab" after an earlier "abcdef"
    // would read as "abcdef" again.
    memset(g.password, 0, sizeof g.password);
    memcpy(g.password, value.data(), value.size());
    g.password_given = true;
    // Must come before the erase, after which the reference to the value is no longer valid.
    wipe(value);
    args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
  }
}

void append_list(std::string& list, const std::string& words, const char* name) {
  // The extra 1 is the blank appended after the words, which load_libraries uses as the separator;
  // "a.a" takes four characters.
  if (list.size() + words.size() + 1 > size_t(START_LIBLIST_MAX)) {
    std::string t = std::string("the ") + name + " library list is longer than 1024 characters";
    fail(START_MSG_PARSE, t.c_str());
  }
  list += words + " ";
}

enum {
  SW_D = 1, SW_F, SW_H, SW_L, SW_LS, SW_R, SW_M, SW_Q, SW_RC, SW_WEB, SW_U,
  SW_KVNP, SW_KVNP2, SW_N, SW_HOME, SW_ENG_HOME,
};

// Ties a switch to the preference that its value replaces.
struct Setting {
  int id;
  const char* section;
  const char* key;
};
// SW_N stands here and in the switch of parse_options as well: it stores the user and also turns
// client trust off.
const Setting kSettings[] = {
    {SW_D, kOptions, "database"},
    {SW_H, kOptions, "engine_host"},
    {SW_R, kOptions, "initial_role"},
    {SW_U, kOptions, "ui_database_dir"},
    {SW_N, kUnix, "User"},
    {SW_HOME, kUnix, "Home"},
    {SW_ENG_HOME, "Engine environment variables", "ZEP_HOME"},
};

// Goes through the switches twice. The first pass handles what must be settled before pref_Init,
// such as the preference file and the environment; the second runs after pref_Init, so that
// command-line values are set on top of the initialized preferences.
void parse_options() {
  std::vector<char*> argv;
  for (std::string& a : g.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(g.args.size());
  const char* errtext = nullptr;
  // Switches with V count once, with their last value. "l" and "ls" go without SWITCH_LAST_ONLY,
  // so repeated ones add up in append_list.
  const int V = SWITCH_HAS_VALUE | SWITCH_LAST_ONLY;
  if (!Switch_Parse(&argc, argv.data(), 0, &errtext,                                 //
                    SW_D, "d", V, nullptr, SW_F, "f", V, nullptr, SW_H, "h", V, nullptr,  //
                    SW_L, "l", SWITCH_HAS_VALUE, nullptr, SW_LS, "ls", SWITCH_HAS_VALUE, nullptr,
                    SW_R, "r", V, nullptr, SW_M, "m", 0, nullptr, SW_Q, "q", 0, nullptr,  //
                    SW_RC, "rc", 0, nullptr, SW_WEB, "web", 0, nullptr, SW_U, "u", V, nullptr,
                    SW_KVNP, "kvnp", 0, nullptr, SW_KVNP2, "kvnp2", 0, nullptr,  //
                    SW_N, "n", V, nullptr, SW_HOME, "home", V, nullptr,           //
                    SW_ENG_HOME, "eng_zep_home", V, nullptr, -1))
    fail(START_MSG_PARSE, errtext ? errtext : "");
  g.args.assign(argv.begin(), argv.begin() + argc);

  bool file_given = false;
  int id = 0;
  const char* value = nullptr;
  for (int more = Switch_GetFirst(&id, &value); more; more = Switch_GetNext(&id, &value)) {
    switch (id) {
      case SW_F: {
        const char* full = Path_MakeAbsolute(value);
        pref_SetFile(full ? full : value);
        file_given = true;
        break;
      }
      case SW_L: append_list(g.libs, value, "first"); break;
      case SW_LS: append_list(g.slibs, value, "second"); break;
      case SW_M: Env_Set("ZEP_MULTIPLE_SERVERS", "1"); break;
      // validate reads this variable back and treats exactly "1" as quiet, so a value inherited
      // from the environment works the same way.
      case SW_Q: Env_Set("ZEP_QUIET_MODE", "1"); break;
      // Settled before validate asks client_is_trusted, where a trusted client has its User
      // preference replaced by the system's user name.
      case SW_N: client_trust_disable(); break;
      case SW_KVNP: g.early_prompt = true; break;
      case SW_KVNP2: g.early_prompt = g.esd_forced = true; break;
      case SW_WEB: g.web = true; break;
    }
  }
  // An -f switch wins over ZEP_INI_FILE, and a variable that is set but empty is ignored.
  const char* ini = getenv("ZEP_INI_FILE");
  if (!file_given && ini && *ini) {
    const char* full = Path_MakeAbsolute(ini);
    pref_SetFile(full ? full : ini);
  }
  if (!pref_Init(kOptions, "libraries", "termlib.a facelib.a wirelib.a libAPIkv.a tierlib.a",
                 kOptions, "text_editor", "notepad %filename", kOptions, "text_viewer",
                 "notepad %filename", nullptr))
    fail(START_MSG_PREF_INIT);
  pref_SetBoolean(kOptions, "remote_client", 1, 0);
  for (int more = Switch_GetFirst(&id, &value); more; more = Switch_GetNext(&id, &value))
    for (const Setting& s : kSettings)
      if (s.id == id) pref_Set(s.section, s.key, value, 1);
}

// --- Interpreted entry points -----------------------------------------------------------------
bool call_boolean(const char* function, const char* text) {
  // A null text calls the function without arguments. A call that fails ends the program, so false
  // means the function itself answered no.
  int32_t yes = 0;
  int ok = text ? interp_call_by_name(g.pool, BT_BOOLEAN, &yes, "ciserver", function, BT_STRING,
                                      text, BT_VOID)
                : interp_call_by_name(g.pool, BT_BOOLEAN, &yes, "ciserver", function, BT_VOID);
  if (!ok) end();
  return yes != 0;
}

void call_void(const char* function) {
  if (!interp_call_by_name(g.pool, BT_VOID, "ciserver", function, BT_VOID)) end();
}

// The password prompt: false when the call fails or the answer is too long.
bool prompt_password() {
  char* answer = nullptr;
  if (!interp_call_by_name(g.pool, BT_STRING, &answer, "ciutil", "quiet_read_password",
                           BT_STRING, "password: ", BT_VOID)) {
    emi_flush(0);
    return false;
  }
  std::string a = answer ? answer : "";
  // Nothing at all, not even a newline, is the end of the input: a failed
  // prompt, or a refused password would be asked for again for ever.
  bool ended = a.empty();
  // One newline is dropped: "abc\n" gives three characters, and "\n" alone gives an empty
  // password, which is accepted, unlike an answer with nothing in it.
  if (!a.empty() && a.back() == '\n') a.pop_back();
  bool ok = !ended && a.size() <= size_t(START_PASSWORD_MAX);
  // On failure g.password keeps its earlier content.
  if (ok) {
    memset(g.password, 0, sizeof g.password);
    memcpy(g.password, a.data(), a.size());
  }
  // Two copies of the answer exist, the local string and the interpreter's text; both are
  // overwritten whether or not it was accepted.
  wipe(a);
  if (answer) memset(answer, 0, strlen(answer));
  return ok;
}

void accept_password() {
  // Passwords held from before are dropped first, so the accepted one does not merely join them.
  Net_ClearPasswords();
  Net_AddPassword(g.password);
}

// A missing preference reads as "", so callers cannot tell it from an empty one.
std::string pref_text(const char* section, const char* key) {
  const char* v = pref_Get(section, key);
  return v ? v : "";
}

std::string windows_directory() {
  const char* root = getenv("SystemRoot");
  return root && *root ? root : "C:\\WINDOWS";
}

// Loads the blank-separated names in list order; shared selects kivlib_add_slib, otherwise
// kivlib_add_aclib is used. The first library that fails ends the program.
void load_libraries(const std::string& list, bool shared) {
  const char* lib = Path_AddName(prod_GetHome(), "lib");
  std::string dir = lib ? lib : "";
  size_t i = 0;
  // Without a further blank the word runs to the end of the list. Doubled or trailing blanks yield
  // empty words, which are skipped: "a.a  b.a " loads two libraries.
  while (i < list.size()) {
    size_t j = list.find(' ', i);
    if (j == std::string::npos) j = list.size();
    std::string word = list.substr(i, j - i);
    i = j + 1;
    if (word.empty()) continue;
    const char* full = Path_IsAbsolute(word.c_str()) ? word.c_str() : Path_AddName(dir.c_str(), word.c_str());
    std::string path = full ? full : word;
    if ((shared ? kivlib_add_slib(path.c_str()) : kivlib_add_aclib(path.c_str())) != 1)
      fail(START_MSG_ADDLIB, path.c_str());
  }
}

// Start-up information and validation.
void validate() {
  std::string home = pref_text(kUnix, "Home");
  // An empty home, or one that neither exists nor can be created, is replaced by the Windows
  // directory. The result is stored as a preference further down.
  if (home.empty() || (!Path_IsThere(home.c_str()) && !Path_Create(home.c_str(), 0777)))
    home = windows_directory();
  // The preference's libraries join behind those of the "l" switches and are therefore loaded
  // after them.
  append_list(g.libs, pref_text(kOptions, "libraries"), "first");

  static const ccall_entry* const own[] = {mod_cihelp_table, mod_rfc_table, nullptr};
  if (!kvi_init(ccall_program::starter, own, START_MSG_OSET, &g.pool, &g.set)) end();
  load_libraries(g.libs, true);
  load_libraries(g.slibs, false);
  if (!call_boolean("ci_start_rfc", nullptr)) end();
  // Forwarding calls an interpreted function through g.pool, so it has to wait until kvi_init and
  // the libraries are done.
  g.forwarding = true;

  // This first call only asks; the later one passes g.password to be filled, after the host is
  // known to support it.
  bool trusted = client_is_trusted(nullptr, 0) == 1;
  if (trusted) {
    char user[START_USER_MAX + 1];
    if (!client_os_user(user, START_USER_MAX)) {
      fputs("Failed to get the OS user name.\n", stderr);
      end();
    }
    pref_Set(kUnix, "User", user, 2);
    if (!host_supports_tc(pref_text(kOptions, "engine_host").c_str())) fail(START_MSG_TRUSTED);
    // The token stands for the password.
    client_is_trusted(g.password, sizeof g.password);
  }
  // Read after the trusted branch, which may just have set this preference.
  std::string user = pref_text(kUnix, "User");
  if (user.size() > size_t(START_USER_MAX)) user.resize(START_USER_MAX);
  nrv_set_user(user.c_str(), home.c_str());
  const char* uilog = getenv("ZEP_UILOG");
  if (!log_ui_redirect(uilog)) fail(START_MSG_LOG, log_ui_path(uilog));
  call_void("check_for_update");
  pref_Set(kUnix, "Home", home.c_str(), 2);
  if (!pref_Write(nullptr)) fail(START_MSG_PREF_WRITE);

  std::string host = pref_text(kOptions, "engine_host");
  std::string database = pref_text(kOptions, "database");
  std::string run_area = pref_text("Engine environment variables", "ZEP_HOME");
  std::string ui_dir = pref_text(kOptions, "ui_database_dir");
  const char* q = getenv("ZEP_QUIET_MODE");
  bool quiet = q && strcmp(q, "1") == 0;

  // Marking the password as given keeps the next block from asking a second time.
  if (g.early_prompt) {
    if (!prompt_password()) fail(START_MSG_USER, user.c_str(), host.c_str());
    g.password_given = true;
  }
  // With a daemon or a trusted client the validation loop can be passed by. An untrusted client
  // always returns from this block; a trusted one returns unless res_CheckEss gives 1, and then
  // goes on to the loop.
  if (g.esd_forced || !pref_text(kOptions, "engine_daemon").empty() || trusted) {
    if (!g.password_given && !trusted && !quiet && !prompt_password())
      fail(START_MSG_USER, user.c_str(), host.c_str());
    if (!trusted || res_CheckEss(host.c_str()) != 1) {
      accept_password();
      return;
    }
  }
  // Only a refused password leads to another round. The other results return or call fail, which
  // does not come back, so those cases need no break.
  for (;;) {
    // The host-service client may copy a password from .netrc back.
    char buffer[START_PASSWORD_MAX + 1];
    memcpy(buffer, g.password, sizeof buffer);
    int r = res_Validate(0, host.c_str(), user.c_str(), buffer, database.c_str(), run_area.c_str());
    memcpy(g.password, buffer, sizeof buffer);
    // The local copy is cleared in every round, before the result is looked at.
    memset(buffer, 0, sizeof buffer);
    switch (start_validation_message(r)) {
      case 0:
        // The host's approval is enough when a client-side database directory is set; otherwise
        // the database path must also exist as seen from here.
        if (!ui_dir.empty() || Path_IsThere(database.c_str())) {
          accept_password();
          return;
        }
        fail(START_MSG_DB_PATH, database.c_str());
      case START_MSG_HOST: fail(START_MSG_HOST, host.c_str());
      case START_MSG_USER: fail(START_MSG_USER, user.c_str(), host.c_str());
      case START_MSG_PASSWORD:
        EMI_PUSH(2, START_MSG_PASSWORD);
        emi_flush(0);
        // Nobody can be asked for another password here, and repeating the same one would loop
        // without end.
        if (quiet || trusted) end();
        if (!prompt_password()) fail(START_MSG_USER, user.c_str(), host.c_str());
        continue;
      case START_MSG_NO_DB: fail(START_MSG_NO_DB, database.c_str(), host.c_str());
      case START_MSG_RUN_AREA: fail(START_MSG_RUN_AREA, run_area.c_str(), host.c_str());
      case START_MSG_PROTECTED: fail(START_MSG_PROTECTED, database.c_str(), host.c_str());
      default: fail(START_MSG_DB_VERSION, database.c_str(), host.c_str());
    }
  }
}

// Options/ui_database: the client's own path of the database.
void set_ui_database() {
  pref_FixDatabase();
  std::string database = pref_text(kOptions, "database");
  std::string ui_dir = pref_text(kOptions, "ui_database_dir");
  if (ui_dir.empty()) {
    pref_Set(kOptions, "ui_database", database.c_str(), 0);
    return;
  }
  // Keeps the last two names of the database path under the client's directory: database
  // /srv/area/db with ui_database_dir /mnt/ui gives /mnt/ui/area/db. If the path has no parent
  // name, that part is empty.
  std::string last = Path_GetNameLast(database.c_str()) ? Path_GetNameLast(database.c_str()) : "";
  const char* parent = Path_RemoveNameLast(database.c_str());
  std::string name = parent && Path_GetNameLast(parent) ? Path_GetNameLast(parent) : "";
  const char* a = Path_AddName(ui_dir.c_str(), name.c_str());
  std::string with_name = a ? a : ui_dir;
  const char* b = Path_AddName(with_name.c_str(), last.c_str());
  pref_Set(kOptions, "ui_database", b ? b : with_name.c_str(), 0);
}

}  // namespace

std::string start_take_command_line(int argc, char** argv) {
  std::string line;
  // The line must be built before the masking below, or it would carry asterisks in place of the
  // password.
  for (int i = 1; i < argc; i++) line += std::string(i > 1 ? " " : "") + Norvale_QuoteArg(argv[i]);
  for (int i = 1; i + 1 < argc; i++)
    if ((argv[i][0] == '-' || argv[i][0] == '/') && strcmp(argv[i] + 1, "pw") == 0)
      memset(argv[i + 1], '*', strlen(argv[i + 1]));
  return line;
}

// Makes a message end in a newline: "Done" and "Done." both become "Done." with a newline, and a
// text already ending in one is unchanged. An empty text gets a full stop too.
const char* start_message_ending(const std::string& text) {
  if (!text.empty() && text.back() == '\n') return "";
  if (!text.empty() && text.back() == '.') return "\n";
  return ".\n";
}

// Turns the result of res_Validate into a message number, 0 meaning success. START_MSG_DB_PATH is
// not among them, since validate raises it itself after a success.
int start_validation_message(int result) {
  switch (result) {
    case 0: return 0;
    case 4: return START_MSG_USER;
    case 7: return START_MSG_PASSWORD;
    case 8: return START_MSG_NO_DB;
    case 9: return START_MSG_RUN_AREA;
    case 11: return START_MSG_PROTECTED;
    case 12: return START_MSG_DB_VERSION;
    default: return START_MSG_HOST;  // 1-3, 5, 6, 10, 13 and above
  }
}

int zep_start_main(int argc, char** argv) {
  std::string line = start_take_command_line(argc, argv);
  log_set_trace(getenv("ZEP_UI_TRACE"));
  etc_InitWinsock();
  prod_Init();
  // One handler serves all five severities. It is installed before the first step that can call
  // fail, so those messages already go through forward.
  for (int sev = 0; sev <= 4; sev++) emi_hndl_push(sev, __FILE__, __LINE__, forward, nullptr, nullptr);
  nrv_signal(START_SIGNAL_IGNORED, NRV_SIG_IGN);
  int n = 0;
  char** words = nullptr;
  nrv_SplitCommandLineQuoted(line.c_str(), &n, &words);
  wipe(line);
  g.args.assign(words, words + n);
  // The split words are a further copy of the command line, password included; they are cleared
  // once g.args holds its own.
  for (int i = 0; i < n; i++) memset(words[i], 0, strlen(words[i]));
  // Has to run before parse_options, whose switch list does not contain "pw".
  take_password(g.args);
  parse_options();
  validate();
  set_ui_database();
  std::string home = prod_GetHome() ? prod_GetHome() : "";
  // Changing directory this late lets relative paths from the command line, such as the -f file,
  // be resolved against the directory the program was started in.
  if (nrv_chdir(home.c_str()) != 0) fail(START_MSG_CHDIR, home.c_str());
  std::string joined;
  // Leaves out args[0] and puts blanks between the rest: "p a b" gives "a b".
  for (size_t i = 1; i < g.args.size(); i++) joined += (i > 1 ? " " : "") + g.args[i];
  if (joined.size() > size_t(START_ARGS_MAX))
    fail(START_MSG_PARSE, "the start arguments are longer than 256 characters");
  // A false answer ends the program just as a failed call does.
  if (!call_boolean(g.web ? "ci_start_web" : "ci_start", joined.c_str())) end();
  client_exit_register();
  // The return below is reached only when ci_main comes back; a failed call ends the program
  // inside call_void.
  call_void("ci_main");
  return -1;
}
