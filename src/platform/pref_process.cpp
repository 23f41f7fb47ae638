// The process-wide preference store: its built-in defaults, the look-up
// order of the files, the user file's name and the client-mode look-up.
#include "platform/pref_process.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "platform/prod.h"

namespace {

// Owned here and null until a pref_Init gets past its triples; the functions below hand it on
// without a check of their own.
Linklist_t* g_store = nullptr;
std::string g_user_file;  // empty until chosen

constexpr int kWindowsNT = 102;

// The store with the built-in defaults, in their order.
Linklist_t* builtin_store(const char* host) {
  const char* home_dir = Path_GetHome(nullptr);  // NULL: the section is made without Home
  // The Windows path becomes a slash path without its drive: C:\zep loses "C:" and ends as /zep.
  std::string engine_home = prod_GetHome();
  engine_home.erase(0, std::min<size_t>(2, engine_home.size()));  // the drive letter and ":"
  std::replace(engine_home.begin(), engine_home.end(), '\\', '/');
  const std::string user = Env_GetUserName();
  const std::string home = home_dir ? home_dir : "";
  // The arguments are section, key and value triples, ended by a null where the next section would
  // stand. A null Home is in the value place, so the entries after it still count.
  return Pref_Create(
      "Options", "database", "/database",
      "Options", "focus_asm", "KV/model/KV/1",
      "Options", "initial_role", "",
      "Options", "verbosity", "0",
      "Options", "ui_database_dir", "",
      "Options", "pt_only_mode", "FALSE",
      "Options", "engine_host", host,
      "Options", "Proj.width", "610",
      "Options", "Proj.height", "400",
      "Options", "Message.width", "500",
      "Options", "Message.height", "300",
      "Options", "Hist.width", "600",
      "Options", "Hist.height", "400",
      "Options", "Object.shadowThickness", "1",
      "Startup information", "EngineType", "NT",
      "UNIX information", "User", user.c_str(),
      "Options", "remote_client", "TRUE",
      "Options", "DefaultFontHeight", "14",
      "Startup information", "Command", "${ZEP_HOME}/bin/util/zep_seng %s %s %s %s",
      "Options", "option_separators", "- /",
      "Options", "make_format", "nmake",
      "UNIX information", "Home", home_dir ? home.c_str() : nullptr,
      "Engine environment variables", "ZEP_HOME", engine_home.c_str(),
      nullptr);
}

// Chooses the default name on first use. If that fails the name stays empty and the next call
// tries again. The pointer leads into g_user_file, so a later pref_SetFile can invalidate it.
const char* user_file() {
  if (g_user_file.empty()) pref_SetFile(nullptr);
  return g_user_file.c_str();
}

}  // namespace

int pref_SetFile(const char* path) {
  std::string name;
  if (path != nullptr) {
    const char* abs = Path_MakeAbsolute(path);
    if (abs == nullptr) return 0;
    name = abs;
  } else {
    // On other systems than Windows NT the Windows directory would be the
    // place; this system has none to offer, so its fallback C:\ is used.
    const char* dir = Env_GetOsSpecific() == kWindowsNT ? Env_Get("USERPROFILE") : nullptr;
    const char* joined = Path_AddName(dir ? dir : "C:\\", "zep");
    if (joined == nullptr) return 0;
    name = std::string(joined) + ".ini";
    // Tested after ".ini" has added its four characters, so the limit covers the finished name.
    if (name.size() > PATH_MAX_CHARS) {
      platform_errno = E2BIG;
      return 0;
    }
  }
  // ZEP_PREF_FILE is set before the name is remembered; if setting it fails, g_user_file does not
  // change.
  if (!Env_Set("ZEP_PREF_FILE", name.c_str())) return 0;
  g_user_file = name;
  return 1;
}

int pref_Init(const char* section, ...) {
  char host[PREF_HOSTNAME_MAX + 1] = {};
  // The array starts zeroed and its last byte must stay zero: a name that fills all
  // PREF_HOSTNAME_MAX + 1 bytes counts as too long and fails.
  if (gethostname(host, sizeof host) != 0 || host[PREF_HOSTNAME_MAX] != 0) return 0;

  // The new store is completed on the side, with the caller's triples set over the defaults. Until
  // that has worked the old store stays in use, so a failed call changes nothing.
  Linklist_t* store = builtin_store(host);
  if (store == nullptr) return 0;
  va_list ap;
  va_start(ap, section);
  const bool ok = Pref_SetTriplesV(store, section, ap, PREF_LEVEL_SYSTEM);
  va_end(ap);
  if (!ok) {
    Pref_Destroy(store);
    return 0;
  }
  if (g_store != nullptr) Pref_Destroy(g_store);
  g_store = store;

  // Copied, because user_file returns a pointer into g_user_file. This call may also choose the
  // default name and set ZEP_PREF_FILE.
  const std::string user = user_file();
  const char* etc = Path_AddName(prod_GetHome(), "etc/zep");
  // The installation's file is read at system level, then the user's at user level. Neither result
  // is looked at, so an unreadable file does not make pref_Init fail.
  if (etc != nullptr) Pref_Read(g_store, (std::string(etc) + ".ini").c_str(), "Options",
                                PREF_LEVEL_SYSTEM);
  if (!user.empty()) Pref_Read(g_store, user.c_str(), "Options", PREF_LEVEL_USER);
  return 1;
}

int pref_Write(const char* path) {
  // An empty path counts like a null one: both write to the user's file.
  return Pref_Write(g_store, path != nullptr && *path ? path : user_file());
}

const char* pref_Get(const char* section, const char* key) {
  // In this mode the key with PREF_CLI_PREFIX in front is tried first, and the plain key answers
  // when that has no value. A null or overlong key goes straight to the plain look-up.
  if (prod_GetModeTty() == 1 && key != nullptr && strlen(key) <= PREF_CLI_KEY_MAX) {
    const std::string cli = std::string(PREF_CLI_PREFIX) + key;
    if (const char* v = Pref_Get(g_store, section, cli.c_str())) return v;
  }
  return Pref_Get(g_store, section, key);
}

int pref_IsThere(const char* section, const char* key) {
  return Pref_IsThere(g_store, section, key);
}

int pref_GetBoolean(const char* section, const char* key) {
  // Asks for the plain key alone, as the other typed getters do; the prefixed look-up belongs to
  // pref_Get.
  return Pref_GetBoolean(g_store, section, key);
}

int pref_GetBooleanDefault(const char* section, const char* key, int dflt) {
  return Pref_GetBooleanDefault(g_store, section, key, dflt);
}

int pref_GetInteger(const char* section, const char* key) {
  return Pref_GetInteger(g_store, section, key);
}

int pref_GetType(const char* section, const char* key) {
  return Pref_GetType(g_store, section, key);
}

int pref_GetCount(const char* section) { return Pref_GetCount(g_store, section); }
char** pref_GetSection(const char* section) { return Pref_GetSection(g_store, section); }
void pref_FreeSection(char** array) { Pref_FreeSection(array); }

const char* pref_GetOffset(const char* section, int index) {
  return Pref_GetOffset(g_store, section, index);
}

const char* pref_GetOffsetName(const char* section, int index) {
  return Pref_GetOffsetName(g_store, section, index);
}

const char* pref_GetOffsetValue(const char* section, int index) {
  return Pref_GetOffsetValue(g_store, section, index);
}

int pref_Set(const char* section, const char* key, const char* value, int level) {
  return Pref_Set(g_store, section, key, value, level);
}

int pref_SetBoolean(const char* section, const char* key, int flag, int level) {
  return Pref_SetBoolean(g_store, section, key, flag, level);
}

int pref_SetInteger(const char* section, const char* key, int value, int level) {
  return Pref_SetInteger(g_store, section, key, value, level);
}

// Makes the database path end in the name db: /database becomes /database/db, while /database/db
// is left alone and gives 1, so the ending is not added twice. A missing value gives 0.
int pref_FixDatabase(void) {
  const char* value = pref_Get("Options", "database");
  if (value == nullptr) return 0;
  if (strlen(value) > PREF_DATABASE_MAX) {
    platform_errno = E2BIG;
    return 0;
  }
  // A copy, so the text built for pref_Set does not depend on storage that the store may replace.
  const std::string database = value;
  const char* last = Path_GetNameLast(database.c_str());
  if (last != nullptr && strcmp(last, "db") == 0) return 1;
  // The path found by pref_Get is written under the plain key at user level, even if it came from
  // the prefixed one.
  return pref_Set("Options", "database", (database + "/db").c_str(), PREF_LEVEL_USER);
}
