/*
 * Turns the program's arguments into one interpreted call in module zep. The argument vector is
 * built first, since the preference file and the user may be named in it; preferences must be
 * initialized before the user and home are read from them. The start command's switches are then
 * taken out, the interpreter and its libraries are brought up, and what remains of the arguments
 * goes to the chosen function. A start-up step that fails pushes a message and ends the program
 * with status 1. After the call, control passes to the RFC event loop.
 */
#include "zep/zep_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi.h"
#include "kiv/interp.h"
#include "kiv/mod_kivlib.h"
#include "kiv/rfc/mod_rfc.h"
#include "kiv/rfc/rfc.h"
#include "kiv/xcon.h"
#include "norvale/src/norvale.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Switch.h"
#include "platform/etc.h"
#include "platform/pref_process.h"
#include "platform/prod.h"
#include "zep/kvi_init.h"
#include "zep/zep_70.h"

namespace {

constexpr int ZEP_SIGNAL_IGNORED = 30;
const char* const kUnix = "UNIX information";
const char* const kLibraries[] = {"zeplib.a", "wirelib.a", "libAPIkv.a"};

[[noreturn]] void fail(int32_t id, const char* arg = nullptr) {
  if (arg)
    EMI_PUSH(1, id, arg);
  else
    EMI_PUSH(1, id);
  emi_flush(0);
  exit(1);
}

void close_streams() {
  fclose(stdout);
  fclose(stderr);
}

// The library's path: as given when absolute, else under the home's lib
// directory.
std::string library_path(const char* name) {
  if (Path_IsAbsolute(name)) return name;
  const char* lib = Path_AddName(prod_GetHome(), "lib");
  const char* full = lib ? Path_AddName(lib, name) : nullptr;
  return full ? full : name;
}

enum { SW_HOST = 1, SW_HOME };

// The start command's own switches, taken out of args.
void parse_start_switches(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The closing null mirrors main's argv; argc does not count it.
  argv.push_back(nullptr);
  int argc = int(args.size());
  const char* errtext = nullptr;
  if (!Switch_Parse(&argc, argv.data(), 0, &errtext,                               //
                    SW_HOST, "h", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr,    //
                    SW_HOME, "cli_zep_home", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr, -1))
    fail(ZEP_MSG_SWITCH, errtext);
  const char* host = nullptr;
  const char* home = nullptr;
  int id = 0;
  const char* value = nullptr;
  for (int more = Switch_GetFirst(&id, &value); more; more = Switch_GetNext(&id, &value))
    (id == SW_HOST ? host : home) = value;
  // The host is stored as a preference and written out at once, while the home goes no further
  // than the environment variable ZEP_HOME.
  if (host && (!pref_Set("Options", "engine_host", host, 2) || !pref_Write(nullptr)))
    fail(ZEP_MSG_PREF_WRITE);
  if (home) Env_Set("ZEP_HOME", home);
  // argv points into the strings of args, so the remaining words are copied out before args is
  // replaced.
  std::vector<std::string> rest(argv.begin(), argv.begin() + argc);
  args = rest;
}

}  // namespace

std::string zep_last_value(const std::vector<std::string>& args, const char* flag) {
  std::string value;
  // Writing i + 1 < size() keeps an empty vector from wrapping below zero. For "-f a -f b" the
  // later match overwrites the first and "b" is returned.
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (args[i] == flag) value = args[i + 1];
  return value;
}

int zep_client_main(int argc, char** argv, bool windowed) {
  // args[0] is the program; the command starts at args[1].
  std::vector<std::string> args;
  if (windowed) {
    std::string line;
    for (int i = 1; i < argc; i++) line += std::string(i > 1 ? " " : "") + Norvale_QuoteArg(argv[i]);
    int n = 0;
    char** words = nullptr;
    nrv_SplitCommandLineQuoted(line.c_str(), &n, &words);
    args.assign(words, words + n);
    atexit(close_streams);
  } else {
    args.assign(argv, argv + argc);
  }
  std::string first = args.size() > 1 ? args[1] : "";
  std::string pref_file, user;
  if (first == "get_pref" || first == "start") pref_file = zep_last_value(args, "-f");
  if (first == "start") user = zep_last_value(args, "-n");

  etc_InitWinsock();
  // An -f value wins over ZEP_INI_FILE; with neither, pref_SetFile receives null.
  if (pref_file.empty() && getenv("ZEP_INI_FILE")) pref_file = getenv("ZEP_INI_FILE");
  const char* chosen = pref_file.empty() ? nullptr : Path_MakeAbsolute(pref_file.c_str());
  if (!pref_SetFile(chosen) || !pref_Init(nullptr)) fail(ZEP_MSG_PREF_INIT);
  // The POSIX layer runs as the chosen user, with the preferences' home.
  const char* pref_user = pref_Get(kUnix, "User");
  if (user.empty() && pref_user) user = pref_user;
  nrv_set_user(user.c_str(), pref_Get(kUnix, "Home"));
  nrv_signal(ZEP_SIGNAL_IGNORED, NRV_SIG_IGN);

  if (first == "start") parse_start_switches(args);
  const char* function = args.size() > 1 ? "zep_exec_cmd" : "zep_interactive";

  mtxid pool = MTXID_BAD;
  OSET* set = nullptr;
  static const ccall_entry* const own[] = {mod_zep70_table, mod_rfc_table, nullptr};
  bool ok = kvi_init(ccall_program::command, own, ZEP_MSG_KVI_START, &pool, &set) == 1;
  if (!ok) EMI_PUSH(1, ZEP_MSG_KVI_INIT);
  // Stops at the first library that fails. The specific message is pushed here and
  // ZEP_MSG_ZEP_INIT follows it, so a failure reports both.
  for (const char* lib : kLibraries) {
    if (!ok) break;
    std::string path = library_path(lib);
    if (kivlib_add_slib(path.c_str()) != 1) {
      EMI_PUSH(1, ZEP_MSG_ADDLIB, path.c_str());
      ok = false;
    }
  }
  if (!ok) fail(ZEP_MSG_ZEP_INIT);

  kivargs* call_args = nullptr;
  if (args.size() > 1) {
    // The words borrow the strings of args and end with a null. The program name is left out: "zep
    // start x" passes "start" and "x".
    std::vector<const char*> words;
    for (size_t i = 1; i < args.size(); i++) words.push_back(args[i].c_str());
    words.push_back(nullptr);
    call_args = interp_newargs(pool);
    if (!call_args || !interp_straryarg(call_args, words.data())) fail(ZEP_MSG_STRARY);
  }
  interp_call(pool, set, -1, "zep", function, call_args, 1, nullptr);
  emi_flush(0);
  Rfc_event_loop(nullptr, 0, 1);
  return 0;
}
