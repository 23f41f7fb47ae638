// Installation and product information: the home, the release and
// branding texts, registry values, the database product's environment,
// the status-program probe and the PATH set-up.  Every value is kept for
// the process, and each test runs in a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Registry.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "platform/pref_process.h"
#include "platform/prod.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Holds what keep_message was given, oldest first, as type and text. It is a global because the
// handler's two arguments leave no room for a pointer to the fixture.
std::vector<std::pair<int, std::string>> g_messages;

// Copies the text, so the record stays good after the reporting code reuses or frees its buffer.
// The text must be a terminated char string and not NULL.
void keep_message(const void* text, int type) {
  g_messages.emplace_back(type, static_cast<const char*>(text));
}

// Building a std::string from NULL is undefined, so a null pointer becomes a visible word here. A
// missing value then differs from an empty one, both in comparisons and in failure output.
std::string text_of(const char* p) { return p ? p : "<null>"; }

class Prod : public Sandbox {
 protected:
  // Once the handler is in place, reports are recorded in g_messages, which starts empty. That is
  // what lets tests check the exact number of messages.
  void SetUp() override {
    Sandbox::SetUp();
    g_messages.clear();
    Msg_SetHandler(keep_message);
  }
  // Undoes SetUp in reverse order: the default handler is back before the sandbox goes, so reports
  // made during its clean-up are not recorded.
  void TearDown() override {
    Msg_SetHandler(Msg_Default);
    Sandbox::TearDown();
  }
  // The preferences with a system file holding the given text.
  void prefs(const std::string& system) {
    // The system text has to be on disk before pref_Init loads the preferences. A failed ASSERT in
    // a helper leaves just the helper, so the calling test would still run on.
    write_file("home/etc/zep.ini", system);
    fs::create_directories(host("user"));
    // The user file is named but not written; only its directory exists, so the values a test sees
    // come from the system text.
    ASSERT_EQ(pref_SetFile("T:\\user\\zep.ini"), 1);
    ASSERT_EQ(pref_Init(nullptr), 1);
  }
  // copy_file creates no directories, hence the first step. Adding the owner's rights makes the
  // copy executable even when the source's mode lacks them, and leaves the other permission bits
  // alone.
  void copy_program(const std::string& from, const std::string& rel) {
    fs::create_directories(fs::path(host(rel)).parent_path());
    fs::copy_file(from, host(rel), fs::copy_options::overwrite_existing);
    fs::permissions(host(rel), fs::perms::owner_all, fs::perm_options::add);
  }
};

}  // namespace

TEST_F(Prod, HomeComesFromZepHomeWithItsLayout) {
  EXPECT_STREQ(prod_GetHome(), "T:\\home");
  EXPECT_STREQ(prod_GetBindir(), "T:\\home\\bin");
  EXPECT_STREQ(prod_GetDbutilDir(), "T:\\home\\bin\\dbutil");
  EXPECT_STREQ(prod_GetUtildir(), "T:\\home\\bin\\util");
  EXPECT_STREQ(prod_GetDvnBindir(), "T:\\home\\dorvane\\bin");
  EXPECT_STREQ(getenv("ZEP_HOME"), "T:\\home");
}

TEST_F(Prod, TextsOfAnInstallationWithoutReleaseFiles) {
  prefs("");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_RELEASE), "5.0.1");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_SCHEMA), "5.0.1");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_PATCHES), "");
  EXPECT_STREQ(prod_GetBuildnum(), "0000");
  EXPECT_STREQ(prod_GetProductName(), "Kelvor Ostrand Marlune");
  EXPECT_EQ(prod_GetCopyrightInfoForPrint(), nullptr);
  EXPECT_EQ(prod_GetDefaultDbms(), nullptr);
  EXPECT_STREQ(prod_GetDbmsAuthent(), "external");
  EXPECT_EQ(prod_ReadHomeFile("etc", "release"), nullptr);

  char buf[128];
  ASSERT_EQ(prod_GetReleaseText(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Kelvor Ostrand Marlune Release 5.0.1 ");
  // The print form joins version and build number with a dot, 5.0.1 and 0000 giving 5.0.1.0000.
  // The trailing blank belongs to both release texts.
  EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Kelvor Ostrand Marlune Release 5.0.1.0000 ");
  ASSERT_EQ(prod_GetRegistryKey(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Software\\Brannwick\\CM Marlune\\5.0.1");
}

TEST_F(Prod, TextsOfAnInstallationWithReleaseFilesAndBranding) {
  write_file("home/etc/release", "6.1\n\n\n");
  write_file("home/etc/dbschema.ver", "6.0\r\n");
  // White space at the end of the file and carriage returns are dropped, but the line break
  // between entries stays: "p1\r\np2 \r\n" is read as "p1\np2".
  write_file("home/etc/patches.txt", "p1\r\np2 \r\n");
  write_file("home/lib/buildnum", "1234 \n");
  write_file("home/etc/copyright", "(c) Someone\n\n");
  write_file("home/lib/DEFAULT_DBMS", "dorvane\n");
  write_file("home/etc/DBMS_AUTHENT", "database\t\n");
  // Branding reaches the product name and the print text, but neither prod_GetReleaseText nor the
  // registry key. The blanks around "=" are not part of the values.
  prefs("[Branding]\nProduct_name = Acme CM\nProduct_version = 6.1 SP2\n");

  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_RELEASE), "6.1");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_SCHEMA), "6.0");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_PATCHES), "p1\np2");
  EXPECT_STREQ(prod_GetBuildnum(), "1234");
  EXPECT_STREQ(prod_GetCopyrightInfoForPrint(), "(c) Someone");
  EXPECT_STREQ(prod_GetDefaultDbms(), "dorvane");
  EXPECT_STREQ(prod_GetDbmsAuthent(), "database");
  EXPECT_STREQ(prod_GetProductName(), "Acme CM");

  char buf[128];
  ASSERT_EQ(prod_GetReleaseText(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Kelvor Ostrand Marlune Release 6.1 ");  // the built-in name
  // Name and version come from the branding and the build number from its file: "Acme CM", "6.1
  // SP2" and "1234". The release file's 6.1 is not used here.
  EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Acme CM Release 6.1 SP2.1234 ");
  ASSERT_EQ(prod_GetRegistryKey(buf, sizeof buf), 1);
  // The key follows the release file, so a branded version such as 6.1 SP2 does not move the
  // product's registry values to another key.
  EXPECT_STREQ(buf, "Software\\Brannwick\\CM Marlune\\6.1");

  // prod_ReadHomeFile hands over an allocated text with its trailing white space removed, and the
  // caller frees it.
  char* text = prod_ReadHomeFile("lib", "buildnum");
  EXPECT_EQ(text_of(text), "1234");
  free(text);
}

TEST_F(Prod, SchemaFallsBackToTheReleaseAndEmptyBrandingToTheBuiltIns) {
  write_file("home/etc/release", "6.3");
  write_file("home/etc/dbschema.ver", " \n\t\n");  // all white: missing
  // A name that is present but empty counts as not set, and with no Product_version the print text
  // takes 6.3 from the release file.
  prefs("[Branding]\nProduct_name =\n");
  EXPECT_STREQ(prod_GetVersion(PROD_VERSION_SCHEMA), "6.3");
  EXPECT_STREQ(prod_GetProductName(), "Kelvor Ostrand Marlune");
  EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Kelvor Ostrand Marlune Release 6.3.0000 ");
}

// The size passed counts the terminator. The release text has 37 characters, so a size of 37 is
// refused with ERANGE and 38 is enough.
TEST_F(Prod, BufferTextsAreRefusedWhenTheBufferIsShort) {
  const std::string want = "Kelvor Ostrand Marlune Release 5.0.1 ";
  std::vector<char> buf(want.size() + 1);
  errno = 0;
  EXPECT_EQ(prod_GetReleaseText(buf.data(), static_cast<int>(want.size())), 0);
  EXPECT_EQ(platform_errno, ERANGE);
  EXPECT_EQ(prod_GetReleaseText(buf.data(), static_cast<int>(buf.size())), 1);
  EXPECT_EQ(std::string(buf.data()), want);

  std::string lines;
  // The array of lines ends with a null pointer. The joined text has a line break after each line,
  // the last included, so the first 23 characters are the 22 of the name and its break.
  for (const char* const* l = prod_GetNoticeLines(); *l; l++) lines += std::string(*l) + "\n";
  EXPECT_EQ(lines.substr(0, 23), "Kelvor Ostrand Marlune\n");
  std::vector<char> notice(lines.size() + 1);
  ASSERT_EQ(prod_GetNoticeLinesText(notice.data(), static_cast<int>(notice.size())), 1);
  EXPECT_EQ(std::string(notice.data()), lines);
  EXPECT_EQ(prod_GetNoticeLinesText(notice.data(), static_cast<int>(lines.size())), 0);
  EXPECT_NE(std::string(prod_GetRestrictedInfoForPrint()).find("Restricted rights"),
            std::string::npos);
  // The key for 5.0.1 has 35 characters and a terminator, far more than the 16 bytes offered.
  char key[16];
  EXPECT_EQ(prod_GetRegistryKey(key, sizeof key), 0);
  EXPECT_EQ(prod_GetRegMachineName(key, sizeof key), 0);
}

// An unknown kind gives an empty text and not NULL, so the result can be printed but does not show
// the error; platform_errno does. The error is cleared on each pass so that an earlier one cannot
// satisfy the check.
TEST_F(Prod, UnknownKindsAndModesAreRefused) {
  for (int kind : {-1, 4, 99}) {
    errno = 0;
    EXPECT_STREQ(prod_GetVersion(kind), "") << kind;
    EXPECT_EQ(platform_errno, EINVAL) << kind;
  }
  for (int mode : {-1, 2}) {
    errno = 0;
    EXPECT_EQ(prod_SetDbmsAuthent(mode), 0) << mode;
    EXPECT_EQ(platform_errno, EINVAL) << mode;
  }
  // The mode is checked before the file is touched, so a refused call leaves no file behind.
  EXPECT_FALSE(fs::exists(host("home/etc/DBMS_AUTHENT")));
}

// The first read fixes the answer for the process, so both later writes change the file and not
// the value returned. Mode 1 writes "database" and mode 0 "external", each replacing the whole
// file.
TEST_F(Prod, SetDbmsAuthentWritesTheFileAndKeepsTheValueRead) {
  EXPECT_STREQ(prod_GetDbmsAuthent(), "external");
  ASSERT_EQ(prod_SetDbmsAuthent(1), 1);
  EXPECT_EQ(read_file("home/etc/DBMS_AUTHENT"), "database\n");
  EXPECT_STREQ(prod_GetDbmsAuthent(), "external");
  ASSERT_EQ(prod_SetDbmsAuthent(0), 1);
  EXPECT_EQ(read_file("home/etc/DBMS_AUTHENT"), "external\n");
}

// A directory in the file's place makes the open fail even for root, whom permission bits would
// not stop. The message names the file by its T: path.
TEST_F(Prod, SetDbmsAuthentReportsAFileItCannotCreate) {
  fs::create_directories(host("home/etc/DBMS_AUTHENT"));  // a directory in its place
  EXPECT_EQ(prod_SetDbmsAuthent(1), 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].first, MSG_ERROR);
  EXPECT_EQ(g_messages[0].second, "Unable to open T:\\home\\etc\\DBMS_AUTHENT.\n");
}

TEST_F(Prod, ModeTtyIsOneProcessWideValue) {
  EXPECT_EQ(prod_GetModeTty(), 0);
  prod_SetModeTty(1);
  EXPECT_EQ(prod_GetModeTty(), 1);
}

TEST_F(Prod, ProductRegistryValues) {
  const char* key = "Software\\Brannwick\\CM Marlune\\5.0.1";
  char buf[16];
  // With no key yet, the name gives 0 and the port -1. Both are found once the key is written, so
  // these failed look-ups are not kept.
  EXPECT_EQ(prod_GetRegMachineName(buf, sizeof buf), 0);
  EXPECT_EQ(prod_GetServerPort(), -1);
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr), 1);
  const uint32_t port = 8443;
  // The size 6 is the five letters of HOSTX and the terminator. Reading needs the same room, which
  // is why a buffer of 5 fails below.
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "RegMachineName", REG_SZ, "HOSTX",
                           6),
            1);
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "ServerPort", REG_DWORD, &port,
                           sizeof port),
            1);
  ASSERT_EQ(prod_GetRegMachineName(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "HOSTX");
  EXPECT_EQ(prod_GetRegMachineName(buf, 5), 0);  // no room for the terminator
  EXPECT_EQ(prod_GetServerPort(), 8443);
}

// ---------------------------------------------------------------------------
// The home found from the program's own path, in a started copy of the
// helper program prog_prod_report.

namespace {

// Runs the program with ZEP_HOME unset and gives what it printed.
std::string run_report(const std::string& program) {
  RunOptions options;
  options.env = {"ZEP_HOME"};
  ProgramRun r = run_program({program}, options);
  // A failed run is folded into the returned text, so the comparison in the test fails and shows
  // the exit status and the error output.
  return r.status == 0 ? r.out : "exit " + std::to_string(r.status) + ": " + r.err;
}

}  // namespace

TEST_F(Prod, HomeFromTheProgramPathSetsZepHome) {
  // The home is found by dropping the program's directory: "bin" in either case gives its parent,
  // and "bin/util" goes up two levels. Where neither matches, as in d/tools/x, just the last
  // directory is dropped, giving T:\d\tools. A filled release file in the home wins over the
  // neighbour, so case b gives 6.1 and not 9.9.
  struct Case {
    const char* program;
    const char* home;
    const char* home_release;       // home/etc/release; NULL: no file
    const char* neighbour_release;  // "release" beside the program; NULL: none
    const char* release;
  } cases[] = {
      {"a/bin/util/tool.exe", "T:\\a", "", "7.0\n\n", "7.0"},  // empty file: the neighbour
      {"b/bin/tool.exe", "T:\\b", "6.1\n\n\n", "9.9", "6.1"},
      {"c/BIN/tool.exe", "T:\\c", nullptr, nullptr, "5.0.1"},
      {"d/tools/x/tool.exe", "T:\\d\\tools", nullptr, nullptr, "5.0.1"},
  };
  for (const Case& c : cases) {
    const fs::path program = c.program;
    copy_program(test_prog("prog_prod_report"), c.program);
    // The first path element is the home in cases a to c but not in d, whose home is d/tools; d
    // has no release file. An empty string is not NULL, so case a does get an empty file.
    if (c.home_release) write_file(program.begin()->string() + "/etc/release", c.home_release);
    if (c.neighbour_release)
      write_file(program.parent_path().string() + "/release", c.neighbour_release);
    EXPECT_EQ(run_report(host(c.program)),
              std::string("home=") + c.home + "\nZEP_HOME=" + c.home + "\nrelease=" +
                  c.release + "\n")
        << c.program;
  }
}

// ---------------------------------------------------------------------------
// The database product on this computer.

namespace {

// The "abox_1" part must stay the server name derived from the computer name 9Box-1 that
// ProdDorvane sets; otherwise the key is not found.
constexpr const char* kEnvKey9Box = "SOFTWARE\\DORVANE\\Vistal\\abox_1\\Environment";

class ProdDorvane : public Prod {
 protected:
  // The computer name has to be set before the first call that looks for the product's key. This
  // one has a leading digit, a capital and a hyphen, so each is converted on the way to abox_1.
  void SetUp() override {
    Prod::SetUp();
    setenv("W32_COMPUTERNAME", "9Box-1", 1);
  }
  // The product's environment key with its five values; a NULL value is
  // left out.
  void environment_key(const char* key, const char* dir, const char* server = "",
                       const char* regmachine = "9BOX-1") {
    ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr), 1);
    const std::pair<const char*, const char*> values[] = {
        {"DORVANEDIR", dir},
        {"DORVANESERVER", server},
        {"DVCONFIG", "dvconfig.abox_1"},
        {"DORVANEPEERBOOK", "T:\\dvn\\etc\\peers"},
        {"REGMACHINE", regmachine},
    };
    for (const auto& [name, value] : values) {
      // NULL and "" differ: NULL leaves the value out of the key, while "" is written with size 1,
      // just the terminator, and reads back as an empty value.
      if (value == nullptr) continue;
      ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, name, REG_SZ, value,
                               static_cast<unsigned>(strlen(value) + 1)),
                1);
    }
  }
};

}  // namespace

TEST_F(ProdDorvane, ComputerName9Box1NamesTheServerAbox1AndItsKey) {
  environment_key(kEnvKey9Box, "T:\\dvn");
  EXPECT_STREQ(prod_GetDvndir(), "T:\\dvn");
  ASSERT_EQ(Prod_Set_Dorvane_Env(), 1);
  EXPECT_STREQ(Env_Get("DORVANEDIR"), "T:\\dvn");
  EXPECT_STREQ(Env_Get("DORVANESERVER"), "9Box-1");  // empty value: the computer name
  EXPECT_STREQ(Env_Get("DVCONFIG"), "dvconfig.abox_1");
  EXPECT_STREQ(Env_Get("DORVANEPEERBOOK"), "T:\\dvn\\etc\\peers");
  EXPECT_STREQ(getenv("REGMACHINE"), "9BOX-1");  // in the environment started programs get
}

TEST_F(ProdDorvane, ServerInstanceNamesFromComputerNames) {
  // Capitals are lowered and dots and hyphens become underscores. A first character that is no
  // letter is replaced by "a", not preceded by it, so "_under_9" gives "aunder_9". The alphabet is
  // cut after "r", its 18th letter.
  const std::pair<const char*, const char*> cases[] = {
      {"9Box-1", "abox_1"},
      {"ZEPHOST", "zephost"},
      {"Host.Name-x", "host_name_x"},
      {"_under_9", "aunder_9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqr"},  // at most 18 characters
  };
  for (const auto& [computer, server] : cases) {
    // The computer name is looked up again on each call of Prod_Set_Dorvane_Env, which lets one
    // process run all the cases. Each case has its own directory, so a value left from the pass
    // before would show.
    setenv("W32_COMPUTERNAME", computer, 1);
    const std::string key = std::string("SOFTWARE\\DORVANE\\Vistal\\") + server + "\\Environment";
    const std::string dir = std::string("T:\\") + server;
    environment_key(key.c_str(), dir.c_str());
    ASSERT_EQ(Prod_Set_Dorvane_Env(), 1) << computer;  // the key was found
    EXPECT_EQ(text_of(Env_Get("DORVANEDIR")), dir) << computer;
  }
}

// Values are read and set one at a time in a fixed order, and nothing is undone on failure. A
// server name one character too long leaves DORVANEDIR set and DVCONFIG at its marker value.
TEST_F(ProdDorvane, TheFirstValueThatCannotBeReadEndsTheSteps) {
  setenv("DVCONFIG", "untouched", 1);
  const std::string too_long(PROD_DVN_SERVER_MAX + 1, 's');
  environment_key(kEnvKey9Box, "T:\\dvn", too_long.c_str());
  EXPECT_EQ(Prod_Set_Dorvane_Env(), 0);
  EXPECT_STREQ(Env_Get("DORVANEDIR"), "T:\\dvn");
  EXPECT_STREQ(Env_Get("DVCONFIG"), "untouched");
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back(),
            std::make_pair(int(MSG_DEBUG), std::string("Registry_Read failed on key DORVANESERVER\n")));

  g_messages.clear();
  // Deleting the key removes the REGMACHINE written above; writing the other values again would
  // leave it in place. The call then fails at REGMACHINE with DORVANESERVER already set.
  ASSERT_EQ(Registry_Delete(nullptr, HKEY_LOCAL_MACHINE, kEnvKey9Box), 1);
  environment_key(kEnvKey9Box, "T:\\dvn", "srv", nullptr);
  EXPECT_EQ(Prod_Set_Dorvane_Env(), 0);
  EXPECT_STREQ(Env_Get("DORVANESERVER"), "srv");
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back().second, "Registry_Read failed on key REGMACHINE\n");
}

// The empty answer is kept as well: a key created after the first call is not seen by this
// process. The failed read is reported as a debug message, not as an error.
TEST_F(ProdDorvane, NoKeyGivesAnEmptyDirectory) {
  EXPECT_STREQ(prod_GetDvndir(), "");
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.back(),
            std::make_pair(int(MSG_DEBUG), std::string("Registry_Read failed on key DORVANEDIR\n")));
  environment_key(kEnvKey9Box, "T:\\dvn");
  EXPECT_STREQ(prod_GetDvndir(), "");  // worked out once
}

// ---------------------------------------------------------------------------
// The probe of the database server's version, one process per case.

namespace {

struct Probe {
  const char* name;
  const char* program;  // copied as <dir>\bin\dvstat.exe; NULL: none
  bool key;             // the product's environment key exists
  bool complete;        // with all five values
  const char* version;
  // The platform_errno expected; 0 leaves it unchecked, as for the case that succeeds.
  int error;
};

// GoogleTest finds this overload through the namespace of Probe, so it must stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

class ProdProbe : public ProdDorvane, public ::testing::WithParamInterface<Probe> {};

// A directory whose name a shell would have expanded.
constexpr const char* kDvnDir = "dvn $(x) dir";

}  // namespace

TEST_P(ProdProbe, ReadsTheVersionFromTheStatusProgram) {
  const Probe& p = GetParam();
  const std::string win_dir = std::string("T:\\") + kDvnDir;
  // Key and program must both be in place before the first prod_GetVersion, whose answer is kept.
  // The key holds the directory in its T: form while copy_program takes the path relative to the
  // sandbox; both name the same directory.
  if (p.key)
    environment_key(kEnvKey9Box, win_dir.c_str(), "", p.complete ? "9BOX-1" : nullptr);
  if (p.program) copy_program(p.program, std::string(kDvnDir) + "/bin/dvstat.exe");
  for (int call = 0; call < 2; call++) {  // the second answer is the kept one
    // Cleared on each pass, so a kept failure has to set its error again and not just repeat the
    // empty text.
    errno = 0;
    EXPECT_STREQ(prod_GetVersion(PROD_VERSION_SERVER), p.version) << call;
    if (p.error != 0) {
      EXPECT_EQ(platform_errno, p.error) << call;
    }
  }
}

// A program that prints nothing gives ENOENT like a missing one, while output with no version line
// gives ENOEXEC. NoEnvironment has the program but no REGMACHINE value, and that alone makes it
// fail. The names become part of the test names, so they may hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProdProbe,
    ::testing::Values(Probe{"StandIn", ZEP_DVSTAT_PROG, true, true, "7.4.2", 0},
                      Probe{"NoDirectory", ZEP_DVSTAT_PROG, false, false, "", ENOENT},
                      Probe{"NoProgram", nullptr, true, true, "", ENOENT},
                      Probe{"NoEnvironment", ZEP_DVSTAT_PROG, true, false, "", ENOENT},
                      Probe{"NoOutput", "/bin/true", true, true, "", ENOENT},
                      Probe{"NoVersionLine", "/bin/echo", true, true, "", ENOEXEC}),
    [](const ::testing::TestParamInfo<Probe>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The PATH set-up, one process per case.

namespace {

// before and after may both be NULL, which says that an unset PATH must stay unset; an empty PATH
// is a case of its own.
struct PathCase {
  const char* name;
  const char* before;  // NULL: PATH unset
  const char* after;
  int result;
  const char* message;  // the error reported, or NULL
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ProdInit : public Prod, public ::testing::WithParamInterface<PathCase> {};

}  // namespace

TEST_P(ProdInit, PutsTheBinDirectoriesFirst) {
  const PathCase& c = GetParam();
  // setenv needs a real string, so the NULL case has to go through unsetenv.
  if (c.before)
    setenv("PATH", c.before, 1);
  else
    unsetenv("PATH");
  EXPECT_EQ(prod_Init(), c.result);
  EXPECT_EQ(text_of(Env_Get("PATH")), text_of(c.after));
  if (c.message) {
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], std::make_pair(int(MSG_ERROR), std::string(c.message)));
  } else {
    EXPECT_TRUE(g_messages.empty());
  }
  if (c.result == 1) {
    // Once per process: a second call changes nothing.
    Env_Set("PATH", "C:\\other");
    // The new PATH lacks both directories, so a second run of the set-up would show by adding
    // them. The result is still 1.
    EXPECT_EQ(prod_Init(), 1);
    EXPECT_STREQ(Env_Get("PATH"), "C:\\other");
  }
}

// Elements are compared without regard to case or a trailing backslash, so AlreadyInPlace keeps
// its PATH letter for letter. In BinFirstOnly the home's bin stays where it is and the missing
// directory goes in front of it. Unset and empty both fail, with different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProdInit,
    ::testing::Values(
        PathCase{"TwoElements", "C:\\x;C:\\y", "T:\\home\\bin;T:\\home\\dorvane\\bin;C:\\x;C:\\y", 1,
                 nullptr},
        PathCase{"OneElement", "C:\\x", "T:\\home\\bin;T:\\home\\dorvane\\bin;C:\\x", 1, nullptr},
        PathCase{"AlreadyInPlace", "t:\\HOME\\bin;T:\\home\\dorvane\\bin\\;C:\\x",
                 "t:\\HOME\\bin;T:\\home\\dorvane\\bin\\;C:\\x", 1, nullptr},
        PathCase{"BinFirstOnly", "T:\\home\\bin;C:\\x",
                 "T:\\home\\dorvane\\bin;T:\\home\\bin;C:\\x", 1, nullptr},
        PathCase{"Unset", nullptr, nullptr, 0, "Env_Get(PATH) failed.\n"},
        PathCase{"Empty", "", "", 0, "Env_GetPathFirst() failed.\n"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });
