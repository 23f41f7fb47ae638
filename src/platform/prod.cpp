// Installation and product information.  Each value is worked out on
// first use and kept for the life of the process.
#include "platform/prod.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Env.h"
#include "platform/FileSys.h"
#include "platform/LoadDll.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "platform/pref_process.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "win32/w32_process.h"

namespace {

constexpr int kWindowsNT = 102;
constexpr uint32_t kComputerNameMax = 256;
// One byte above PATH_MAX_CHARS for the terminator. read_dvn_value has a buffer of this size, so
// no size passed to it may be larger.
constexpr unsigned kValueMax = PATH_MAX_CHARS + 1;

// A value worked out once; present is false for a NULL value.
struct Kept {
  // Kept apart from present so that a NULL result is remembered too and the work behind it is not
  // repeated.
  bool done = false;
  bool present = false;
  std::string text;

  // The pointer leads into text, so a Kept must not be set again once its pointer has been handed
  // out.
  const char* get() const { return present ? text.c_str() : nullptr; }
  const char* set(const char* value) {
    done = true;
    present = value != nullptr;
    text = value ? value : "";
    return get();
  }
};

int prod_mode = 0;

// For failures where the caller expects text and not NULL. The result is a literal and must not be
// freed.
const char* give_empty(int code) {
  platform_errno = code;
  return "";
}

// The whole file as text: line ends "\r\n" read as "\n", trailing white
// space cut.  False when it cannot be read or nothing is left.
bool read_text(const char* path, std::string& text) {
  FILE* f = path ? FileSys_Open(path, "r") : nullptr;
  if (f == nullptr) return false;
  text.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Asked before fclose, because the stream cannot be used afterwards. A read error drops what was
  // already read, so a cut text is never taken for the whole file.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return false;
  // Compacts in place; kept never passes i, so no character is overwritten before it is read. Only
  // a "\r" directly before "\n" goes: "a\r\r\nb" becomes "a\r\nb".
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') text[kept++] = text[i];
  text.resize(kept);
  while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return !text.empty();
}

// Path_AddName of each name in turn onto the start.
std::string joined(const char* start, const char* a, const char* b = nullptr) {
  const char* p = Path_AddName(start, a);
  if (p == nullptr) return "";
  std::string path = p;
  if (b != nullptr) {
    p = Path_AddName(path.c_str(), b);
    path = p ? p : "";
  }
  return path;
}

// Gives empty text instead of NULL, so that calls can be nested as in home_of_program.
std::string parent_of(const std::string& path) {
  const char* parent = Path_RemoveNameLast(path.c_str());
  return parent ? parent : "";
}

// An empty home counts as a failure, which sends the caller to its default or to NULL. The text is
// meaningful only when the result is true.
bool home_file(const char* directory, const char* name, std::string& text) {
  const char* home = prod_GetHome();
  if (*home == 0) return false;
  const std::string path = joined(home, directory, name);
  return !path.empty() && read_text(path.c_str(), text);
}

// The running program's file name.
bool program_path(std::string& program) {
  char buf[PATH_MAX_CHARS + 1];
  uint32_t n = GetModuleFileName(buf, sizeof buf);
  // A count that reaches the buffer size is taken as a cut name and refused, since a shortened
  // path would lead to a wrong home.
  if (n == 0 || n >= sizeof buf) return false;
  program.assign(buf, n);
  return true;
}

// Looks beside the running program, without using the home at all, so it can still succeed when
// the home is empty.
bool program_file(const char* name, std::string& text) {
  std::string program;
  if (!program_path(program)) return false;
  const std::string path = joined(parent_of(program).c_str(), name);
  return !path.empty() && read_text(path.c_str(), text);
}

// A home file kept once, or its default.
const char* kept_home_file(Kept& k, const char* directory, const char* name, const char* dflt) {
  // The file is read at most once, so one written later is not seen by this process. A NULL
  // default is kept as NULL and not tried again.
  if (k.done) return k.get();
  std::string text;
  return k.set(home_file(directory, name, text) ? text.c_str() : dflt);
}

// Puts the name together from the home without checking that the directory exists. A failure is
// kept as NULL for the rest of the process.
const char* kept_dir(Kept& k, const char* a, const char* b = nullptr) {
  if (k.done) return k.get();
  const char* home = prod_GetHome();
  if (*home == 0) return k.set(nullptr);  // an empty home has no layout
  const std::string dir = joined(home, a, b);
  return k.set(dir.empty() ? nullptr : dir.c_str());
}

// The home from the program file's name: its directory's parent, less a
// last "bin".
std::string home_of_program(const char* program) {
  std::string home = parent_of(parent_of(program));
  const char* last = Path_GetNameLast(home.c_str());
  if (last != nullptr && strcasecmp(last, "bin") == 0) home = parent_of(home);
  return home;
}

bool computer_name(std::string& name) {
  char buf[kComputerNameMax];
  // Goes in as the size of the buffer and comes back as the length without the terminator, so the
  // name is assigned by count.
  uint32_t size = sizeof buf;
  if (!GetComputerName(buf, &size)) return false;
  name.assign(buf, size);
  return true;
}

// The database server instance named after the computer: at most 18
// characters of lower-case letters, digits and "_", beginning with a
// letter.
std::string server_instance(const std::string& computer) {
  // Cut first, then mapped character by character, so the length no longer changes. "9Lab-PC"
  // becomes "alab_pc": the leading digit turns into "a", letters are lowered and "-" turns into
  // "_".
  std::string name = computer.substr(0, PROD_SERVER_NAME_MAX);
  for (size_t i = 0; i < name.size(); i++) {
    // The cast is needed because isalpha and its relatives are undefined for negative char values.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (isalpha(c))
      name[i] = static_cast<char>(tolower(c));
    else if (i == 0)
      name[i] = 'a';
    else if (!isdigit(c) && c != '_')
      name[i] = '_';
  }
  return name;
}

// The instance name fills the one %s of the key pattern: computer LAB-PC gives
// SOFTWARE\DORVANE\Vistal\lab_pc\Environment.
std::string dvn_key(const std::string& computer) {
  char key[PATH_MAX_CHARS + 1];
  snprintf(key, sizeof key, PROD_DVN_REGISTRY_KEY, server_instance(computer).c_str());
  return key;
}

// The size is the limit given to Registry_Read. It may be smaller than the buffer, as for
// DORVANESERVER, but not larger than kValueMax. On failure out is left as it was.
bool read_dvn_value(const std::string& key, const char* value, std::string& out,
                    unsigned size = kValueMax) {
  char buf[kValueMax];
  if (!Registry_Read(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), value, buf, size)) {
    Msg_Print(MSG_DEBUG, "Registry_Read failed on key %s\n", value);
    return false;
  }
  out = buf;
  return true;
}

// The word after the first blank that follows "Version" in the status
// program's output; false when there is none.
bool version_in(const char* output, std::string& version) {
  // The search for the blank starts after the word itself, so "Version: 7.2 beta" gives "7.2": the
  // colon is passed over and the text ends at the next blank, line end or end of output.
  const char* at = strstr(output, "Version");
  const char* blank = at ? strchr(at + strlen("Version"), ' ') : nullptr;
  if (blank == nullptr) return false;
  version.assign(blank + 1, strcspn(blank + 1, " \r\n"));
  return true;
}

// Runs the status program at most once per process. A failure is kept with its error code, so
// later calls set the same error again without starting anything.
const char* server_version() {
  static Kept k;
  static int error = 0;
  if (k.done) return k.present ? k.get() : give_empty(error);
  // Stores NULL in k but returns empty text, so callers never receive NULL. It needs no capture
  // because k and error are static.
  auto failed = [](int code) {
    k.set(nullptr);
    error = code;
    return give_empty(code);
  };
  const char* dir = prod_GetDvndir();
  if (*dir == 0) return failed(ENOENT);
  const std::string tool = std::string(dir) + "\\bin\\dvstat.exe";
  // The executable test comes first, so the environment stays as it is when the tool is not there.
  // The variables must be set before the start, because the started program inherits them.
  if (!Path_IsExecutable(tool.c_str()) || !Prod_Set_Dorvane_Env()) return failed(ENOENT);
  // The quoted command line is split back into the same vector and started
  // from it, never through a shell.
  char command[2 * PATH_MAX_CHARS + 8];
  if (Process_BuildCommand(command, sizeof command, nullptr, tool.c_str(), "-", nullptr) ==
      nullptr)
    return failed(ENOENT);
  const char* output = Process_GetOutput(command);
  if (output == nullptr || *output == 0) return failed(ENOENT);
  std::string version;
  // ENOEXEC tells output without a version apart from the ENOENT of the earlier steps, where there
  // was no output to look at.
  if (!version_in(output, version)) return failed(ENOEXEC);
  return k.set(version.c_str());
}

// Formats into the caller's buffer; 0 with error 34 when it does not fit.
template <class... Args>
int format_into(char* buffer, int size, const char* format, Args... args) {
  // Checked first because the failure path below writes buffer[0] and so needs at least one byte.
  if (buffer == nullptr || size <= 0) {
    platform_errno = EINVAL;
    return 0;
  }
  // snprintf returns the length of the full text without its terminator, so n equal to size is
  // already too long: a buffer of 10 holds at most 9 characters. The buffer is then emptied so
  // that no cut text is left in it.
  const int n = snprintf(buffer, static_cast<size_t>(size), format, args...);
  if (n < 0 || n >= size) {
    buffer[0] = 0;
    platform_errno = ERANGE;
    return 0;
  }
  return 1;
}

// The loops over this table stop at the closing NULL, so new lines go before it. The lines hold no
// "\n"; prod_GetNoticeLinesText adds it.
const char* const kNoticeLines[] = {
    PROD_DEFAULT_NAME,
    "Copyright (c) Brannwick.  All rights reserved.",
    "This program and its documentation are protected by copyright law.",
    "Copying or passing them on, in whole or in part, without the written",
    "permission of Brannwick is not allowed.",
    nullptr,
};

const char kRestricted[] =
    "Restricted rights: use, copying or disclosure of this program by a government\n"
    "agency is subject to the restrictions of its licence agreement and of the\n"
    "regulations that apply to commercial computer software.\n";

// PATH set-up: the messages name the step that failed.
int init_path() {
  const char* value = Env_Get("PATH");
  if (value == nullptr) {
    Msg_Print(MSG_ERROR, "Env_Get(PATH) failed.\n");
    return 0;
  }
  // Copied because further Env calls follow before PATH is used again; prod_GetBindir may even set
  // ZEP_HOME through prod_GetHome. The first and second elements are copied for the same reason.
  const std::string path = value;
  const char* first = Env_GetPathFirst(path.c_str());
  if (first == nullptr) {
    Msg_Print(MSG_ERROR, "Env_GetPathFirst(%s) failed.\n", path.c_str());
    return 0;
  }
  const std::string f = first;
  const char* second = Env_GetPathNext();
  const std::string s = second ? second : "";  // a one-element PATH has an empty second
  const char* bin_dir = prod_GetBindir();
  const char* dvn_bin = prod_GetDvnBindir();
  if (bin_dir == nullptr || dvn_bin == nullptr) {
    Msg_Print(MSG_ERROR, "prod_GetBindir() failed.\n");
    return 0;
  }
  std::string changed = path;
  // Each prepend goes to the very front, so the directory meant for second place is handled first.
  // With PATH "x;y" and neither directory in it, the path becomes dorvane\bin;x;y and then
  // bin;dorvane\bin;x;y.
  for (const auto& [element, dir] : {std::pair{&s, dvn_bin}, std::pair{&f, bin_dir}}) {
    if (Path_IsEquivalent(element->c_str(), dir)) continue;
    const char* longer = Env_PrependPath(changed.c_str(), dir);
    if (longer == nullptr) {
      Msg_Print(MSG_ERROR, "Env_PrependPath(%s, %s) failed.\n", changed.c_str(), dir);
      return 0;
    }
    changed = longer;
  }
  // PATH is written once, after both prepends have succeeded, so a failure halfway leaves it as it
  // was.
  if (changed != path && !Env_Set("PATH", changed.c_str())) {
    Msg_Print(MSG_ERROR, "Env_Get(PATH, %s) failed.\n", changed.c_str());
    return 0;
  }
  // Comes last, when the new PATH is already in effect. Its outcome does not change the result.
  LoadDll_Load(bin_dir);
  return 1;
}

}  // namespace

// Never returns NULL; when every source fails the home is empty text, which is what callers test
// for. The first call fixes the value, so ZEP_HOME must be set before it to have an effect.
const char* prod_GetHome(void) {
  static Kept k;
  if (k.done) return k.get();
  std::string home;
  if (const char* env = Env_Get("ZEP_HOME")) {
    home = env;
  } else if (std::string program; program_path(program)) {
    home = home_of_program(program.c_str());
  } else if (const char* current = Path_MakeAbsolute(".")) {
    home = current;
  }
  Env_Set("ZEP_HOME", home.c_str());
  return k.set(home.c_str());
}

const char* prod_GetBindir(void) {
  // Each of these getters has a Kept of its own; a shared one would give every caller the
  // directory asked for first.
  static Kept k;
  return kept_dir(k, "bin");
}

const char* prod_GetDbutilDir(void) {
  static Kept k;
  return kept_dir(k, "bin", "dbutil");
}

const char* prod_GetUtildir(void) {
  static Kept k;
  return kept_dir(k, "bin", "util");
}

const char* prod_GetDvnBindir(void) {
  static Kept k;
  return kept_dir(k, "dorvane", "bin");
}

const char* prod_GetDvndir(void) {
  static Kept k;
  if (k.done) return k.text.c_str();
  // Marks the value as done before anything is tried, so each failure below leaves empty text for
  // good.
  k.set("");
  std::string computer, dir;
  if (Env_GetOsSpecific() != kWindowsNT) return k.text.c_str();
  if (!computer_name(computer)) {
    Msg_Print(MSG_DEBUG, "GetComputerName() in prod_GetDvndir()\n");
    Msg_Print(MSG_DEBUG, "error no: %d\n", static_cast<int>(GetLastError()));
  } else if (read_dvn_value(dvn_key(computer), "DORVANEDIR", dir)) {
    // Text can be assigned directly here, since done and present are already set and no pointer
    // has been handed out yet.
    k.text = dir;
  }
  return k.text.c_str();
}

int prod_GetModeTty(void) { return prod_mode; }
void prod_SetModeTty(int mode) { prod_mode = mode; }

// Not kept: the preference is looked up on each call. A name that comes from the store is gone
// after a second pref_Init, so a caller that needs it longer must copy it.
const char* prod_GetProductName(void) {
  const char* name = pref_Get("Branding", "Product_name");
  return name != nullptr && *name ? name : PROD_DEFAULT_NAME;
}

const char* prod_GetVersion(int kind) {
  // Three separate values, since each kind is read from its own files when first asked for. The
  // server's version is kept in server_version.
  static Kept release, schema, patches;
  switch (kind) {
    case PROD_VERSION_RELEASE:
      if (!release.done) {
        std::string text;
        release.set(home_file("etc", "release", text) || program_file("release", text)
                        ? text.c_str()
                        : PROD_DEFAULT_RELEASE);
      }
      return release.get();
    case PROD_VERSION_SCHEMA:
      if (!schema.done) {
        std::string text;
        // An installation without a schema file reports its release as the schema version. Unlike
        // the release kind, this one does not look beside the program.
        schema.set(home_file("etc", "dbschema.ver", text) || home_file("etc", "release", text)
                       ? text.c_str()
                       : PROD_DEFAULT_RELEASE);
      }
      return schema.get();
    case PROD_VERSION_SERVER:
      return server_version();
    case PROD_VERSION_PATCHES:
      return kept_home_file(patches, "etc", "patches.txt", "");
    default:
      return give_empty(EINVAL);
  }
}

const char* prod_GetBuildnum(void) {
  static Kept k;
  return kept_home_file(k, "lib", "buildnum", PROD_DEFAULT_BUILDNUM);
}

// Keeps nothing: each call reads the file again and returns a strdup copy, to be released with
// free.
char* prod_ReadHomeFile(const char* directory, const char* name) {
  std::string text;
  return directory && name && home_file(directory, name, text) ? strdup(text.c_str()) : nullptr;
}

char* prod_ReadProgramFile(const char* name) {
  std::string text;
  return name && program_file(name, text) ? strdup(text.c_str()) : nullptr;
}

int prod_GetReleaseText(char* buffer, int size) {
  // The empty last argument yields the closing blank. With release 5.0.1 the text has 37
  // characters, so the buffer needs 38 bytes. The name is the built-in one, whatever the
  // preferences say.
  return format_into(buffer, size, "%s %s %s", PROD_DEFAULT_NAME " Release",
                     prod_GetVersion(PROD_VERSION_RELEASE), "");
}

// The first call fixes the text, preferences included. Called before pref_Init, it would keep the
// default name and release for the whole process.
const char* prod_GetReleaseInfoForPrint(void) {
  static Kept k;
  if (k.done) return k.get();
  const char* version = pref_Get("Branding", "Product_version");
  std::string product = prod_GetProductName();
  std::string text = product + " Release " +
                     (version ? version : prod_GetVersion(PROD_VERSION_RELEASE)) + "." +
                     prod_GetBuildnum() + " ";
  return k.set(text.c_str());
}

const char* const* prod_GetNoticeLines(void) { return kNoticeLines; }

int prod_GetNoticeLinesText(char* buffer, int size) {
  std::string text;
  for (const char* const* line = kNoticeLines; *line; line++) text += std::string(*line) + "\n";
  return format_into(buffer, size, "%s", text.c_str());
}

const char* prod_GetCopyrightInfoForPrint(void) {
  static Kept k;
  return kept_home_file(k, "etc", "copyright", nullptr);
}

const char* prod_GetRestrictedInfoForPrint(void) { return kRestricted; }

const char* prod_GetDefaultDbms(void) {
  static Kept k;
  return kept_home_file(k, "lib", "DEFAULT_DBMS", nullptr);
}

const char* prod_GetDbmsAuthent(void) {
  static Kept k;
  return kept_home_file(k, "etc", "DBMS_AUTHENT", PROD_DEFAULT_DBMS_AUTHENT);
}

int prod_SetDbmsAuthent(int mode) {
  // Checked before the file is opened, because opening with "w" already empties it.
  if (mode != 0 && mode != 1) {
    platform_errno = EINVAL;
    return 0;
  }
  const std::string path = joined(prod_GetHome(), "etc", "DBMS_AUTHENT");
  FILE* f = path.empty() ? nullptr : FileSys_Open(path.c_str(), "w");
  if (f == nullptr) {
    Msg_Print(MSG_ERROR, "Unable to open %s.\n", path.c_str());
    return 0;
  }
  fputs(mode == 0 ? "external\n" : "database\n", f);
  const bool failed = ferror(f) != 0;
  // fclose stands first so that the file is closed even after a write error. Buffered text may
  // reach the disk only at this point, so a failed close counts as a failed write.
  if (fclose(f) != 0 || failed) {
    platform_errno = EIO;
    return 0;
  }
  return 1;
}

int prod_GetRegistryKey(char* buffer, int size) {
  return format_into(buffer, size, "%s\\%s", PROD_REGISTRY_KEY,
                     prod_GetVersion(PROD_VERSION_RELEASE));
}

// The key contains the release text, so each release reads its own values.
int prod_GetRegMachineName(char* buffer, int size) {
  char key[PATH_MAX_CHARS + 1];
  if (buffer == nullptr || size <= 0 || !prod_GetRegistryKey(key, sizeof key)) return 0;
  return Registry_Read(nullptr, HKEY_LOCAL_MACHINE, key, "RegMachineName", buffer,
                       static_cast<unsigned>(size));
}

int prod_GetServerPort(void) {
  char key[PATH_MAX_CHARS + 1];
  // Registry_Read fills the four bytes of this variable directly, with no conversion from text.
  uint32_t port = 0;
  if (!prod_GetRegistryKey(key, sizeof key) ||
      !Registry_Read(nullptr, HKEY_LOCAL_MACHINE, key, "ServerPort",
                     reinterpret_cast<char*>(&port), sizeof port))
    return -1;
  return static_cast<int>(port);
}

int prod_Init(void) {
  // Only success is remembered; after a failure the next call tries the whole set-up again.
  static bool done = false;
  if (done) return 1;
  done = init_path() != 0;
  return done ? 1 : 0;
}

// Stops at the first value that cannot be read or set; variables set before that point keep their
// new values.
int Prod_Set_Dorvane_Env(void) {
  std::string computer;
  if (!computer_name(computer)) {
    Msg_Print(MSG_ERROR, "GetComputerName() in Prod_Set_Dorvane_Env()\n");
    Msg_Print(MSG_ERROR, "error no: %d\n", static_cast<int>(GetLastError()));
    return 0;
  }
  const std::string key = dvn_key(computer);
  struct {
    const char* name;
    unsigned size;
  } const values[] = {
      {"DORVANEDIR", kValueMax},
      {"DORVANESERVER", PROD_DVN_SERVER_MAX + 1},
      {"DVCONFIG", kValueMax},
      {"DORVANEPEERBOOK", kValueMax},
      {"REGMACHINE", kValueMax},
  };
  for (const auto& v : values) {
    std::string value;
    if (!read_dvn_value(key, v.name, value, v.size)) return 0;
    // An empty server name stands for this computer, by its own name and not the lowered instance
    // name used in the key. The other values are set even when empty.
    if (value.empty() && strcmp(v.name, "DORVANESERVER") == 0) value = computer;
    if (!Env_Set(v.name, value.c_str())) return 0;
  }
  return 1;
}
