// The builtins over the platform library called from interpreted code:
// argument checks, saved directories as registry handles, the options
// section with its found flag.
#include <sys/stat.h>

#include <filesystem>

#include "kiv/ccall.h"
#include "platform/pref_process.h"
#include "tests/kiv/mod_fixture.h"

using namespace modtest;
namespace fs = std::filesystem;

namespace {

class ModPlatform : public ModTest {};

TEST_F(ModPlatform, WrongCountOrKindNamesTheBuiltin) {
  check({
      {"AddName_short", {S("T:\\a")}, "fail 3900: argument count mismatch in CCALL: Path_Ccall_AddName"},
      {"AddName_int", {I(1), S("b")}, "fail 3901: argument type mismatch in CCALL: Path_Ccall_AddName"},
      {"Path_Ccall_AddName", {S("T:\\a"), S("b")}, S("T:\\a\\b")},
      {"RPath_Ccall_AddName", {I(2), S("/usr"), S("lib")}, S("/usr/lib")},
      {"RPath_Ccall_AddName", {I(1), S("C:\\x"), S("y")}, S("C:\\x\\y")},
  });
}

// The other host's naming rules: 1 the Windows rules, anything else UNIX.
TEST_F(ModPlatform, RemotePathNames) {
  check({
      {"RPath_Ccall_IsAbsolute", {I(1), S("C:\\a")}, "a1"},
      {"RPath_Ccall_IsAbsolute", {I(2), S("C:\\a")}, "a0"},
      {"RPath_Ccall_IsAbsolute", {I(2), S("/a")}, "a1"},
      {"RPath_Ccall_GetNameLast", {I(1), S("C:\\a\\b.txt")}, S("b.txt")},
      {"RPath_Ccall_GetNameLast", {I(2), S("/a/b.txt")}, S("b.txt")},
      {"RPath_Ccall_RemoveNameLast", {I(2), S("/a/b/c")}, S("/a/b")},
      {"RPath_Ccall_IsSubpath", {I(2), S("/a"), S("/a/b")}, "a1"},
      {"RPath_Ccall_IsSubpath", {I(2), S("/a/b"), S("/a")}, "a0"},
      {"RPath_Ccall_AddName", {I(2), S("/usr"), S("/abs")}, S("")},  // an absolute name
  });
}

// Saved directories are handed out as registry handles: a freed or made-up
// handle restores nothing.
TEST_F(ModPlatform, SavedDirectoriesAreValidatedHandles) {
  fs::create_directories(host("one"));
  fs::create_directories(host("two"));
  ASSERT_EQ(run("Unix_chdir", {S("T:\\one")}), "a1");
  std::string saved = run("Path_Ccall_SaveCurrent");
  ASSERT_NE(saved, "a-1");
  ASSERT_EQ(run("Unix_chdir", {S("T:\\two")}), "a1");
  EXPECT_EQ(text("Path_Ccall_GetCurrent"), "T:\\two");
  EXPECT_EQ(run("Path_Ccall_RestoreCurrent", {saved}), "a1");
  EXPECT_EQ(text("Path_Ccall_GetCurrent"), "T:\\one");
  check({
      {"Path_Ccall_RestoreCurrent", {I(1)}, "a0"},        // forged
      {"Path_Ccall_RestoreCurrent", {I(0x7fffffff)}, "a0"},
      {"Path_Ccall_Free", {saved}, "a1"},
      {"Path_Ccall_Free", {saved}, "a0"},                 // already freed
      {"Path_Ccall_RestoreCurrent", {saved}, "a0"},       // stale
      {"Kivlib_get_errno", {}, "a9"},
  });
}

TEST_F(ModPlatform, TreesAndTimes) {
  check({
      {"Path_Ccall_Create", {S("T:\\x\\y\\z"), I(0x10000 | 0755)}, "a1"},
      {"Kivio_write_file", {S("T:\\x\\y\\f"), S("f")}, "a1"},
      {"Path_Ccall_SetTimeModify", {S("T:\\x\\y\\f"), I(1000000)}, "a1"},
      {"Path_Ccall_GetTimeModify", {S("T:\\x\\y\\f")}, "a1000000"},
      {"Path_Ccall_GetTimeModify", {S("T:\\none")}, "a-1"},
      {"Path_Ccall_Destroy", {S("T:\\x")}, "a1"},
  });
  EXPECT_FALSE(fs::exists(host("x")));
}

// A missing key and a present key with an empty value both answer an
// empty text; the found flag goes back through the caller's text variable:
// "F" for a missing key, "T" for a present one, with the text's length.
TEST_F(ModPlatform, OptionsAndTheFoundFlag) {
  ASSERT_EQ(pref_SetFile("T:\\zep.ini"), 1);
  ASSERT_EQ(pref_Init(nullptr), 1);
  check({
      {"Dflt_flag", {S("ZepModKey"), S("?")}, S("F")},
      {"Dflt_get_value", {S("ZepModKey"), S("?")}, S("")},
      {"Dflt_set_value", {S("ZepModKey"), S("")}, "a1"},
      {"Dflt_flag", {S("ZepModKey"), S("some text")}, S("T")},
      {"Dflt_get_value", {S("ZepModKey"), S("?")}, S("")},
      {"Dflt_set_value", {S("ZepModKey"), S("v1")}, "a1"},
      {"Get_option", {S("ZepModKey")}, S("v1")},
      {"Dflt_load", {S("T:\\any.ini")}, "a0"},
  });
}

// The flag is written into the variable's own text, never into one it
// shares with a copy.
TEST_F(ModPlatform, TheFoundFlagLeavesACopyOfTheVariable) {
  ASSERT_EQ(pref_SetFile("T:\\zep.ini"), 1);
  ASSERT_EQ(pref_Init(nullptr), 1);
  check({
      {"Dflt_flag_copied", {S("ZepModKey"), S("some text")}, S("some textF")},
      {"Dflt_set_value", {S("ZepModKey"), S("v1")}, "a1"},
      {"Dflt_flag_copied", {S("ZepModKey"), S("some text")}, S("some textT")},
  });
}

TEST_F(ModPlatform, PortsAreNeverNegative) {
  std::string port = run("Net_Ccall_GetPort", {S("exec"), S("tcp")});
  ASSERT_EQ(port[0], 'a');
  EXPECT_GE(std::stoi(port.substr(1)), 0);
  EXPECT_LE(std::stoi(port.substr(1)), 65535);
}

}  // namespace

namespace {

// Temporary names are reserved by exclusive creation in the private
// temporary directory.
TEST_F(ModPlatform, TemporaryNamesAreCreatedExclusively) {
  std::string a = text("Path_Ccall_GetTempUnique");
  std::string b = text("Path_Ccall_GetTempUniquePrefix", {S("zz")});
  ASSERT_EQ(a.rfind("T:\\temp\\", 0), 0u) << a;
  ASSERT_EQ(b.rfind("T:\\temp\\zz", 0), 0u) << b;
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    struct stat st;
    ASSERT_EQ(stat(host("temp/" + name.substr(8)).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
}

}  // namespace
