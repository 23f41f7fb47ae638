/*
 * Checks how the environment is given its Windows form at startup, how PATH lists convert both
 * ways, and where the temporary directory comes from. w32_init_environment acts once per process,
 * so a test that calls it needs a process in which it has not run yet. The fixture clears the
 * variables it would fill in, and the tests then set the ones they want kept. Expected values are
 * worked out from the passwd entry and the identity and drive functions. The private directory
 * under /tmp is tested apart from the sandbox, partly in a child with another uid.
 */
#include "win32/w32_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"
#include "win32/w32_identity.h"

namespace {

const char* const kSetByInit[] = {"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "USERNAME",
                                  "COMPUTERNAME", "TEMP", "TMP"};

// Gives an unset variable a text of its own, so that it can be told from one set to nothing.
std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "(unset)";
}

std::string win(const std::string& host) {
  std::string w;
  EXPECT_EQ(w32_win_path(host.c_str(), w), 1) << host;
  return w;
}

}  // namespace

class StartupEnv : public Sandbox {
 protected:
  // The variables are cleared after the sandbox is set up, so values from the caller or from that
  // step cannot pass for ones that w32_init_environment set. Without W32_COMPUTERNAME the computer
  // name comes from the host.
  void SetUp() override {
    Sandbox::SetUp();
    for (const char* n : kSetByInit) unsetenv(n);
    unsetenv("W32_COMPUTERNAME");
  }
};

TEST_F(StartupEnv, SetsWhatIsUnset) {
  setenv("PATH", ("/usr/bin:" + root_ + "/home/bin:.").c_str(), 1);
  w32_init_environment();

  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  std::string home = win(pw->pw_dir);
  std::string temp;
  ASSERT_EQ(w32_private_temp_dir(temp), 1);
  std::string name, computer;
  ASSERT_EQ(w32_user_name(name), 1);
  ASSERT_EQ(w32_computer_name(computer), 1);

  EXPECT_EQ(env("USERPROFILE"), home);
  EXPECT_EQ(env("HOMEDRIVE"), home.substr(0, 2));
  EXPECT_EQ(env("HOMEPATH"), home.substr(2));
  EXPECT_EQ(env("USERNAME"), name);
  EXPECT_EQ(env("COMPUTERNAME"), computer);
  EXPECT_EQ(env("TEMP"), win(temp));
  EXPECT_EQ(env("TMP"), win(temp));
  // Entries are converted one by one and the separator changes from colon to semicolon. The
  // relative "." passes through, and the next check turns the list back into the original.
  EXPECT_EQ(env("PATH"), "C:\\usr\\bin;T:\\home\\bin;.");
  EXPECT_EQ(w32_path_list_to_host(getenv("PATH")), "/usr/bin:" + root_ + "/home/bin:.");
}

TEST_F(StartupEnv, KeepsWhatIsSetAndRunsOnce) {
  setenv("USERNAME", "someone", 1);
  setenv("TEMP", "T:\\temp", 1);
  setenv("HOMEPATH", "\\elsewhere", 1);
  setenv("PATH", "C:\\bin;T:\\x", 1);  // already in Windows form
  w32_init_environment();
  EXPECT_EQ(env("USERNAME"), "someone");
  EXPECT_EQ(env("TEMP"), "T:\\temp");
  EXPECT_EQ(env("HOMEPATH"), "\\elsewhere");
  // Variables are judged separately: TMP is filled in although TEMP was already set.
  EXPECT_NE(env("TMP"), "(unset)");
  EXPECT_EQ(env("PATH"), "C:\\bin;T:\\x");

  unsetenv("USERNAME");
  setenv("PATH", "/usr/bin", 1);
  w32_init_environment();  // a second call does nothing
  EXPECT_EQ(env("USERNAME"), "(unset)");
  EXPECT_EQ(env("PATH"), "/usr/bin");
}

TEST_F(StartupEnv, PathListForms) {
  EXPECT_TRUE(w32_path_list_is_win("C:\\bin"));
  // A semicolon alone marks the Windows form, even without a drive letter; the host list below has
  // neither.
  EXPECT_TRUE(w32_path_list_is_win("a;b"));
  EXPECT_FALSE(w32_path_list_is_win("/usr/bin:/bin"));
  // The empty entry between the two colons survives as ";;", and "rel" is left alone.
  EXPECT_EQ(w32_path_list_to_win(("/bin::" + root_ + "/a:rel").c_str()), "C:\\bin;;T:\\a;rel");
  EXPECT_EQ(w32_path_list_to_host("C:\\bin;;T:\\a;rel;\\x"), "/bin::" + root_ + "/a:rel:/x");
  EXPECT_EQ(w32_path_list_to_host("/usr/bin:/bin"), "/usr/bin:/bin");  // host form stays

  setenv("PATH", "C:\\usr\\bin;;T:\\home\\bin", 1);
  std::vector<std::string> dirs = w32_path_dirs();
  // The empty entry is dropped here, unlike in the list conversions, so three fields give two
  // directories. The results are host paths whichever form PATH has.
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], "/usr/bin");
  EXPECT_EQ(dirs[1], root_ + "/home/bin");
  setenv("PATH", "/a:/b", 1);
  EXPECT_EQ(w32_path_dirs(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(StartupEnv, TempPathOrder) {
  char buf[512];
  setenv("TMP", "T:\\tmpdir", 1);
  setenv("TEMP", "T:\\temp", 1);
  EXPECT_EQ(GetTempPath(sizeof buf, buf), 10u);
  EXPECT_STREQ(buf, "T:\\tmpdir\\");
  // Each source is removed in turn to uncover the next: TMP, TEMP, USERPROFILE, and last the
  // private directory.
  unsetenv("TMP");
  GetTempPath(sizeof buf, buf);
  EXPECT_STREQ(buf, "T:\\temp\\");
  EXPECT_EQ(GetTempPath(4, buf), 9u);  // too small: the size needed
  unsetenv("TEMP");
  setenv("USERPROFILE", (root_ + "/profile").c_str(), 1);  // a host path reads as Windows
  GetTempPath(sizeof buf, buf);
  EXPECT_STREQ(buf, "T:\\profile\\");
  unsetenv("USERPROFILE");
  std::string temp;
  ASSERT_EQ(w32_private_temp_dir(temp), 1);
  GetTempPath(sizeof buf, buf);
  EXPECT_EQ(std::string(buf), win(temp) + "\\");
}

TEST(PrivateTemp, IsTheUsersAlone) {
  std::string dir;
  ASSERT_EQ(w32_private_temp_dir(dir), 1);
  EXPECT_EQ(dir, "/tmp/zep-" + std::to_string(geteuid()));
  struct stat st;
  // lstat looks at the entry itself, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// A directory that another user made, or a link, is refused; our own with
// a wide mode is narrowed.  Runs a child under a uid of its own, so the
// directories of real users are never touched.
TEST(PrivateTemp, RefusesForeignOrLinkedDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another uid";
  // Gives a uid from 61000 to 64999 that varies with the process id, which makes it unlikely that
  // two runs at once share a directory.
  uid_t uid = 61000 + (uid_t)(getpid() % 4000);
  std::string dir = "/tmp/zep-" + std::to_string(uid);
  struct Case {
    const char* what;
    int expect;  // the child's exit: errno, or 0 for success
  } cases[] = {{"root-owned", EACCES}, {"link", ENOTDIR}, {"wide", 0}};
  for (const Case& c : cases) {
    // The case before may have left a directory or a link. The call that doesn't fit the entry
    // fails, and that result is not needed.
    rmdir(dir.c_str());
    unlink(dir.c_str());
    std::string what = c.what;
    if (what == "root-owned") {
      // The mode is already 0700, so the owner is the one thing left to object to.
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    if (what == "link") {
      ASSERT_EQ(symlink("/tmp", dir.c_str()), 0);
    }
    if (what == "wide") {
      ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
      // mkdir's mode is cut by the umask, so chmod is needed to get the full 0777.
      ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
      ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group has to change first, because after setuid the process no longer has the right to
      // change it. Exit code 250 keeps a failure here apart from the expected results.
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(250);
      std::string got;
      // The exit status carries the errno to the parent; it keeps 8 bits, which is enough for
      // EACCES and ENOTDIR.
      _exit(w32_private_temp_dir(got) ? 0 : errno);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.expect) << c.what;
    struct stat sb;
    if (what == "wide" && lstat(dir.c_str(), &sb) == 0) {
      EXPECT_EQ(sb.st_mode & 0777, 0700u);
    }
    // Refusing the link is not enough: a chmod that followed it before the refusal would have
    // narrowed /tmp itself.
    if (what == "link") {
      ASSERT_EQ(lstat("/tmp", &sb), 0);
      EXPECT_NE(sb.st_mode & 0777, 0700u) << "the link target was changed";
    }
  }
  rmdir(dir.c_str());
  unlink(dir.c_str());
}
