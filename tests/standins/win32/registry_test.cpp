/*
 * Checks the Win32 registry calls against a store made of directories: each key is a directory,
 * and its values lie in a file named .values inside it. The fixture sets the computer name, opens
 * keys with create and reads values with query, while hive gives the place on disk. The tests
 * therefore work from both sides, calling the API and then looking at the files, or changing the
 * files and then calling the API. Handles returned by create belong to the test, which has to
 * close them.
 */
#include "win32/w32_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/sandbox.h"
#include "win32/w32_error.h"

namespace fs = std::filesystem;

class RegistryStore : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The name is given in small letters, while the directory in hive is ZEPTEST, so the store has
    // to turn it into capitals.
    setenv("W32_COMPUTERNAME", "zeptest", 1);
  }
  std::string hive() const { return registry_ + "/ZEPTEST/HKEY_LOCAL_MACHINE"; }

  // Makes the key, or opens it if it exists, with any missing keys on the way. A failure is
  // recorded but does not stop the test, so tests that depend on the handle check it themselves.
  HKEY create(const char* path, unsigned access = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, "Application Global Data",
                             REG_OPTION_NON_VOLATILE, access, &k, nullptr),
              0)
        << path;
    return k;
  }
  // Returns the stored bytes, or "error N" when the call fails. The final zero of a string value
  // is part of the result, so expected texts are built with an explicit length. A value over 64
  // bytes does not fit the buffer and comes back as an error.
  std::string query(HKEY k, const char* name, unsigned* type = nullptr) {
    char buf[64];
    unsigned size = sizeof buf;
    long rc = RegQueryValueEx(k, name, type, buf, &size);
    return rc ? "error " + std::to_string(rc) : std::string(buf, size);
  }
};

TEST_F(RegistryStore, KeysKeepTheirSpellingAndAreFoundIgnoringCase) {
  HKEY k = create("Software\\MyApp");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(fs::is_directory(hive() + "/Software/MyApp"));
  // Sizes count the final zero: "%ZEP_HOME%" has 10 characters and is stored as 11 bytes,
  // "%OTHER%" has 7 and is stored as 8.
  ASSERT_EQ(RegSetValueEx(k, "Path", REG_EXPAND_SZ, "%ZEP_HOME%", 11), 0);
  ASSERT_EQ(RegSetValueEx(k, "PATH", REG_EXPAND_SZ, "%OTHER%", 8), 0);  // the same value
  RegCloseKey(k);

  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\myapp", 0, KEY_READ, &again), 0);
  unsigned type = 0;
  EXPECT_EQ(query(again, "path", &type), std::string("%OTHER%\0", 8));
  EXPECT_EQ(type, (unsigned)REG_EXPAND_SZ);
  RegCloseKey(again);

  unsigned disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\MYAPP", nullptr, 0, KEY_READ, &k,
                           &disposition),
            0);
  EXPECT_EQ(disposition, (unsigned)REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);
  // On a file system that tells capitals from small letters, a second directory would appear here
  // if the call had made a new key instead of finding the old one.
  EXPECT_FALSE(fs::exists(hive() + "/software"));
}

TEST_F(RegistryStore, TypedValuesAndSizes) {
  HKEY k = create("Types");
  uint32_t dword = 42;
  // The literal adds a zero of its own, so the array has 6 bytes and ends in the two zeros that
  // close a REG_MULTI_SZ list.
  const char multi[] = "a\0bc\0";
  // A zero, a line feed and a space would each upset a text file if written as they are, so they
  // show that the store encodes its data.
  const unsigned char binary[] = {0, 1, 0xFF, '\n', ' '};
  ASSERT_EQ(RegSetValueEx(k, "D", REG_DWORD, &dword, 4), 0);
  ASSERT_EQ(RegSetValueEx(k, "M", REG_MULTI_SZ, multi, sizeof multi), 0);
  ASSERT_EQ(RegSetValueEx(k, "B", REG_BINARY, binary, sizeof binary), 0);
  // A null name means the default value of the key. It is read back below with an empty name.
  ASSERT_EQ(RegSetValueEx(k, nullptr, REG_SZ, "default", 8), 0);

  unsigned type = 0;
  EXPECT_EQ(query(k, "M", &type), std::string(multi, sizeof multi));
  EXPECT_EQ(type, (unsigned)REG_MULTI_SZ);
  EXPECT_EQ(query(k, "B", &type), std::string((const char*)binary, sizeof binary));
  EXPECT_EQ(type, (unsigned)REG_BINARY);
  EXPECT_EQ(query(k, ""), std::string("default\0", 8));
  EXPECT_EQ(query(k, "missing"), "error 2");

  // Size only, then a buffer too small.
  unsigned size = 0;
  ASSERT_EQ(RegQueryValueEx(k, "D", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  char small[2];
  // size is both input and output, so it has to be set to the room in the buffer before each call.
  // The call then fails but still reports the 4 bytes needed.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(k, "D", nullptr, small, &size), (long)W32_ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  RegCloseKey(k);

  // A handle opened for reading cannot write.
  HKEY ro = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Types", 0, KEY_READ, &ro), 0);
  // The right to write belongs to the handle: the same value was written above through a handle
  // with full access.
  EXPECT_EQ(RegSetValueEx(ro, "D", REG_DWORD, &dword, 4), (long)W32_ERROR_ACCESS_DENIED);
  RegCloseKey(ro);
}

TEST_F(RegistryStore, NamesCannotLeaveTheirPlace) {
  // Four names that are special on disk. A slash becomes %2F, a leading dot becomes %2E and a
  // percent sign becomes %25, so the name %25 is stored as %2525. Escaping the percent sign keeps
  // a key named a%2Fb apart from one named a/b. In ".." just the first dot changes, which is
  // enough to stop it from meaning the parent directory.
  HKEY k = create("Odd\\a/b\\.hidden\\%25\\..");
  ASSERT_NE(k, nullptr);
  RegCloseKey(k);
  EXPECT_TRUE(fs::is_directory(hive() + "/Odd/a%2Fb/%2Ehidden/%2525/%2E."));
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "odd\\A/B\\.HIDDEN\\%25\\..", 0, KEY_READ, &again), 0);
  RegCloseKey(again);
  // A key named like the values file is a key, not the file.
  k = create("Odd\\.values");
  RegCloseKey(k);
  EXPECT_TRUE(fs::is_directory(hive() + "/Odd/%2Evalues"));

  HKEY remote = nullptr;
  // The computer name also becomes part of a path, so names with dots, slashes or a space, and an
  // empty one after the backslashes, are refused.
  for (const char* bad : {"..", "../ZEPTEST", "a/b", "\\\\", "x y"})
    EXPECT_EQ(RegConnectRegistry(bad, HKEY_LOCAL_MACHINE, &remote), (long)W32_ERROR_BAD_NETPATH) << bad;
  EXPECT_EQ(RegConnectRegistry("\\\\FAR", HKEY_LOCAL_MACHINE, &remote), (long)W32_ERROR_BAD_NETPATH);
  // A remote computer exists when its directory does. The same name was refused one line earlier,
  // and it is then found although it is written in small letters.
  fs::create_directories(registry_ + "/FAR");
  ASSERT_EQ(RegConnectRegistry("\\\\far", HKEY_LOCAL_MACHINE, &remote), 0);
  RegCloseKey(remote);
}

TEST_F(RegistryStore, CorruptValuesAreReportedNotGuessed) {
  HKEY k = create("Bad");
  ASSERT_EQ(RegSetValueEx(k, "v", REG_SZ, "x", 2), 0);
  const std::string file = hive() + "/Bad/.values";
  // The texts fail in different ways: no header, a record cut off before its line feed, letters
  // that are not digits, an x in place of the type number, and one field too many.
  for (const char* text : {"garbage\n", "ZEPREG 1\nvalue 1 76 7", "ZEPREG 1\nvalue 1 7 zz\n",
                           "ZEPREG 1\nvalue x 76 78\n", "ZEPREG 1\nvalue 1 76 78 79\n"}) {
    // The stream is a temporary object that closes at the end of the statement, so the text is on
    // disk before query reads it. k stays open all the while, so the calls must read the file
    // anew.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(query(k, "v"), "error " + std::to_string(W32_ERROR_BADDB)) << text;
    // Writing has to fail as well. Setting a value rewrites the file, and going ahead would
    // replace content that could not be read.
    EXPECT_EQ(RegSetValueEx(k, "w", REG_SZ, "y", 2), (long)W32_ERROR_BADDB) << text;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);  // left as it was
  }
  RegCloseKey(k);
}

TEST_F(RegistryStore, DeletingKeys) {
  RegCloseKey(create("Tree\\Leaf"));
  HKEY tree = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Tree", 0, KEY_ALL_ACCESS, &tree), 0);
  // A key that still has a subkey cannot be deleted. Once the leaf is gone the same call succeeds,
  // even while the handle tree is open.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Tree"), (long)W32_ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(tree, "leaf"), 0);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "TREE"), 0);
  // The open handle outlives its key and reports that the key was deleted, which differs from the
  // "not found" that a search by name gives.
  EXPECT_EQ(query(tree, "v"), "error " + std::to_string(W32_ERROR_KEY_DELETED));
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Tree"), (long)W32_ERROR_FILE_NOT_FOUND);
  RegCloseKey(tree);
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Tree", 0, KEY_READ, &none), (long)W32_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RegistryStore, AnotherUserCannotWriteAnAdministratorsKey) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  RegCloseKey(create("Locked"));
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // the sandbox itself is private
  ASSERT_EQ(chmod(registry_.c_str(), 0755), 0);
  // Opens the directories for reading and entering by other users but not for writing, so that a
  // refusal in the child comes from the missing write permission. The modes of the files stay as
  // the store made them.
  for (const auto& e : fs::recursive_directory_iterator(registry_))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. The child leaves with _exit, so it does not run the cleanup of the test, which belongs
    // to the parent. Its exit code names the step that failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, KEY_READ, &k) != 0) _exit(11);
    RegCloseKey(k);
    // The refusal comes when the key is opened, before any value is written. Reading was allowed
    // just above, so the key itself can be reached.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, KEY_SET_VALUE, &k) !=
        (long)W32_ERROR_ACCESS_DENIED)
      _exit(12);
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, WRITE_DAC, &k) != (long)W32_ERROR_ACCESS_DENIED)
      _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer that died between making its temporary and renaming it left a
// full copy of the key's values; the next writer of the key removes it, and
// so does deleting the key.
TEST_F(RegistryStore, StaleTemporariesOfADeadWriterAreRemoved) {
  HKEY k = create("Software\\Stale");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(RegSetValueEx(k, "Password", REG_SZ, "old", 4), 0);
  const std::string dir = hive() + "/Software/Stale";
  // Two leftovers, so that a cleanup which stops after the first one is noticed.
  fs::copy_file(dir + "/.values", dir + "/.values.Ab12Cd");
  fs::copy_file(dir + "/.values", dir + "/.values.Ef34Gh");
  ASSERT_EQ(RegSetValueEx(k, "Password", REG_SZ, "new", 4), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".values"});
  EXPECT_EQ(query(k, "Password"), std::string("new\0", 4));
  RegCloseKey(k);

  // Deleting has to clear the leftover too, because a directory that still holds a file cannot be
  // removed.
  fs::copy_file(dir + "/.values", dir + "/.values.Ij56Kl");
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Stale"), 0);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(RegistryStore, AClosedHandleIsInvalid) {
  HKEY k = create("Software\\Twice");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(RegCloseKey(k), 0);
  // The second close must give an error, so the handle has to be checked before anything behind it
  // is used. The calls below hold reading and writing to the same rule.
  EXPECT_EQ(RegCloseKey(k), (long)W32_ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueEx(k, "x", REG_SZ, "1", 2), (long)W32_ERROR_INVALID_HANDLE);
  char buf[8];
  unsigned size = sizeof buf;
  EXPECT_EQ(RegQueryValueEx(k, "x", nullptr, buf, &size), (long)W32_ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), (long)W32_ERROR_INVALID_HANDLE);
}
