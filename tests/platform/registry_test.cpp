/*
 * These tests drive the registry calls against a store kept as directories and files below the
 * sandbox's registry_ directory, one directory per machine. write_text and read_text wrap the
 * write and read calls for string values, and the fixture names this computer and turns on debug
 * messages so that messages() can compare the text of a failure. A key has to be created before
 * values go into it, so most of the work starts with Registry_Create. The last two tests use child
 * processes to show that the store is shared and that parallel writers keep each other's values.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/capture.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* KEY = "SOFTWARE\\Brannwick\\Zep";

// The size passed on includes the terminating zero, so "abc" is written as 4 bytes. A test that
// wants an unterminated value calls Registry_Write itself with the bare length.
int write_text(const char* machine, const char* key, const char* name, const std::string& v) {
  return Registry_Write(machine, HKEY_LOCAL_MACHINE, key, name, REG_SZ, v.c_str(),
                        (unsigned)v.size() + 1);
}

// A failed read comes back as the text "(failed)", so one comparison covers both outcomes. No test
// may store that text as a value.
std::string read_text(const char* machine, const char* key, const char* name) {
  char buf[256];
  if (!Registry_Read(machine, HKEY_LOCAL_MACHINE, key, name, buf, sizeof buf)) return "(failed)";
  return buf;
}

// Runs f in a child process; its result is the child's exit code.
int in_child(const std::function<int()>& f) { return run_in_child(f).exit_code(); }

}  // namespace

class RegistryTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A null machine means the computer with this name, so its values land below
    // registry_/ZEPTEST, the directory that the last test lists.
    setenv("W32_COMPUTERNAME", "ZEPTEST", 1);
    setenv("ZEP_DEBUG", "1", 1);
  }
  // Debug messages of one call.
  template <class F>
  std::string messages(F f) {
    // The comparison with the expected message is exact, so a call that prints a second message
    // fails the test too.
    return capture_both(f).err;
  }
};

TEST_F(RegistryTest, CreateWriteReadDelete) {
  unsigned disposition = 0;
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, &disposition), 1);
  EXPECT_EQ(disposition, (unsigned)REG_CREATED_NEW_KEY);
  // Creating an existing key also succeeds; only the disposition tells the two cases apart.
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, &disposition), 1);
  EXPECT_EQ(disposition, (unsigned)REG_OPENED_EXISTING_KEY);

  ASSERT_EQ(write_text(nullptr, KEY, "DORVANEDIR", "C:\\dorvane"), 1);
  EXPECT_EQ(read_text(nullptr, KEY, "DORVANEDIR"), "C:\\dorvane");
  // Keys and values are found ignoring case.
  EXPECT_EQ(read_text(nullptr, "software\\BRANNWICK\\zep", "dorvanedir"), "C:\\dorvane");
  // Writing under another case replaces the value instead of adding a second one, which the read
  // by the first spelling shows.
  ASSERT_EQ(write_text(nullptr, KEY, "dorvanedir", "D:\\other"), 1);
  EXPECT_EQ(read_text(nullptr, KEY, "DORVANEDIR"), "D:\\other");

  EXPECT_EQ(Registry_CanOpen(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_READ), 1);
  EXPECT_EQ(Registry_HasValue(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_READ, "DorvaneDir"), 1);
  EXPECT_EQ(Registry_HasValue(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_READ, "Missing"), 0);

  // A key with a subkey stays.
  EXPECT_EQ(messages([] {
              EXPECT_EQ(Registry_Delete(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Brannwick"), 0);
            }),
            "RegDeleteKey failed, SubKey:SOFTWARE\\Brannwick, error:5");
  // The order matters: the subkey has to go first, and then the same delete of the parent that
  // failed above succeeds.
  EXPECT_EQ(Registry_Delete(nullptr, HKEY_LOCAL_MACHINE, KEY), 1);
  EXPECT_EQ(Registry_Delete(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Brannwick"), 1);
  EXPECT_EQ(messages([] { EXPECT_EQ(Registry_CanOpen(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_READ), 0); }),
            std::string("RegOpenKeyEx failed, Key:") + KEY + ", error:2");
}

TEST_F(RegistryTest, ValuesAndBuffers) {
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, nullptr), 1);
  // An empty string value reads as an empty text.
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, KEY, "Empty", REG_SZ, "", 0), 1);
  char buf[8];
  // The filler makes the empty result meaningful: in a zeroed buffer the comparison would pass
  // even if the call wrote nothing.
  memset(buf, 'x', sizeof buf);
  ASSERT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "Empty", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");

  // A text stored without its terminator is terminated, or refused when it
  // fills the buffer.
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, KEY, "Bare", REG_SZ, "abc", 3), 1);
  ASSERT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "Bare", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "abc");
  // Three characters fill the three bytes and leave no room for a terminator. The same value
  // fitted above because the buffer had 8 bytes.
  EXPECT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "Bare", buf, 3), 0);

  // Ten characters and the terminator make 11 bytes, more than the 8 of buf, so the read gives
  // error 234. A value that does not exist gives error 2.
  ASSERT_EQ(write_text(nullptr, KEY, "Long", "abcdefghij"), 1);
  EXPECT_EQ(messages([&] {
              EXPECT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "Long", buf, sizeof buf), 0);
            }),
            std::string("RegQueryValueEx failed, Key:") + KEY + " Value:Long, error:234");
  EXPECT_EQ(messages([&] {
              EXPECT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "None", buf, sizeof buf), 0);
            }),
            std::string("RegQueryValueEx failed, Key:") + KEY + " Value:None, error:2");

  uint32_t dword = 0x01020304, back = 0;
  // A number may fill its buffer exactly, since the terminator rule for texts does not apply to
  // it.
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, KEY, "Count", REG_DWORD, &dword, 4), 1);
  ASSERT_EQ(Registry_Read(nullptr, HKEY_LOCAL_MACHINE, KEY, "Count", (char*)&back, 4), 1);
  EXPECT_EQ(back, dword);

  // A write opens the key but does not create it, so the message is the one for a failed open.
  EXPECT_EQ(messages([] { EXPECT_EQ(write_text(nullptr, "SOFTWARE\\Nowhere", "v", "x"), 0); }),
            "RegOpenKeyEx failed, Key:SOFTWARE\\Nowhere, error:2");
}

TEST_F(RegistryTest, OneStorePerMachine) {
  // No directory for this machine exists yet, which is what makes the connection fail.
  EXPECT_EQ(messages([] { EXPECT_EQ(read_text("OTHERBOX", KEY, "v"), "(failed)"); }),
            "RegConnectRegistry failed, machine name:OTHERBOX, error:53");
  // A name that could leave the registry root is no machine.
  EXPECT_EQ(messages([] { EXPECT_EQ(read_text("..", KEY, "v"), "(failed)"); }),
            "RegConnectRegistry failed, machine name:.., error:53");
  EXPECT_EQ(read_text("../ZEPTEST", KEY, "v"), "(failed)");

  // Making the directory is enough to make the machine reachable. Its name is then found with or
  // without leading backslashes and in either case.
  fs::create_directories(registry_ + "/OTHERBOX");
  ASSERT_EQ(Registry_Create("\\\\otherbox", HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, nullptr), 1);
  ASSERT_EQ(write_text("OTHERBOX", KEY, "v", "remote"), 1);
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, nullptr), 1);
  // The same key and value name now exist in both stores with different texts, so a mix-up would
  // show in the reads below.
  ASSERT_EQ(write_text(nullptr, KEY, "v", "local"), 1);
  EXPECT_EQ(read_text("otherbox", KEY, "v"), "remote");
  EXPECT_EQ(read_text(nullptr, KEY, "v"), "local");
  EXPECT_EQ(read_text("ZEPTEST", KEY, "v"), "local");  // this computer by name
}

TEST_F(RegistryTest, AnotherProcessReadsWhatOneWrote) {
  // The exit code names the step that failed: 1 for the create, 2 for the write. The parent has
  // not created the key itself, so it can only see what the child stored.
  int rc = in_child([] {
    if (!Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, nullptr)) return 1;
    return write_text(nullptr, KEY, "FromChild", "written by the child") ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(read_text(nullptr, KEY, "FromChild"), "written by the child");

  ASSERT_EQ(write_text(nullptr, KEY, "FromParent", "written by the parent"), 1);
  EXPECT_EQ(in_child([] { return read_text(nullptr, KEY, "fromparent") == "written by the parent" ? 0 : 1; }),
            0);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, KEY, KEY_ALL_ACCESS, nullptr), 1);
  // 6 writers with 15 values each put 90 values into one key. All of them end up in the single
  // file .values, so an update that overwrote another writer's change would lose names.
  constexpr int WRITERS = 6, EACH = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; w++) {
    pid_t pid = fork();
    // The child leaves through _exit on both paths. Returning would carry it on into the rest of
    // the test run, and a plain exit would flush stdio buffers inherited from the parent.
    if (pid == 0) {
      for (int i = 0; i < EACH; i++) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (!write_text(nullptr, KEY, name.c_str(), name)) _exit(1);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // The children have to be finished before the values are read. WEXITSTATUS means something
    // only after WIFEXITED, so a child killed by a signal fails here as well.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < WRITERS; w++)
    for (int i = 0; i < EACH; i++) {
      // Each value holds its own name, so a value stored under the wrong name is noticed, not just
      // a missing one.
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(read_text(nullptr, KEY, name.c_str()), name);
    }
  // Only the key's own files are left: no temporary files.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(registry_ + "/ZEPTEST/HKEY_LOCAL_MACHINE/SOFTWARE/Brannwick/Zep"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{".values"});
}
