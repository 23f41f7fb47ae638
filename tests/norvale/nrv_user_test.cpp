/*
 * Checks the emulated user and group ids, the single user and group record built from the Windows
 * user name and the environment, and the login and system names. The look-ups hand out pointers to
 * shared records, and ids, records and environment variables belong to the whole process. Several
 * tests therefore depend on a fresh start: StartAsZero holds only until an id is changed, and
 * SetRules leaves the ids changed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "win32/w32_env.h"
#include "win32/w32_identity.h"

namespace {
// Expected names come from the Windows identity layer, so the tests hold for whichever account
// runs them.
std::string windows_user() {
  std::string name;
  w32_user_name(name);
  return name;
}
}  // namespace

TEST(NrvIds, StartAsZero) {
  EXPECT_EQ(nrv_getuid(), 0);
  EXPECT_EQ(nrv_geteuid(), 0);
  EXPECT_EQ(nrv_getrgid(), 0);
  EXPECT_EQ(nrv_getegid(), 0);
  EXPECT_EQ(nrv_getgid(), 0);
  int list[2] = {-1, -1};
  EXPECT_EQ(nrv_getgroups(2, list), 1);
  EXPECT_EQ(list[0], 0);
  // A size of 0 asks only for the number of groups, so the null list is acceptable.
  EXPECT_EQ(nrv_getgroups(0, nullptr), 1);
}

// The ids are followed as real/effective: 5/0 after the first call, 5/7 after the second, and 5/0
// again once the saved 0 is taken back. Each step relies on the ones before it, so calls cannot be
// reordered.
TEST(NrvIds, SetRules) {
  // The superuser may become anyone; afterwards only the ids held remain.
  EXPECT_EQ(nrv_setuid(5), 0);  // real 5, effective 0
  EXPECT_EQ(nrv_getuid(), 5);
  EXPECT_EQ(nrv_setuid_effective(7), 0);  // effective was 0: allowed
  EXPECT_EQ(nrv_geteuid(), 7);
  errno = 0;
  EXPECT_EQ(nrv_setuid(9), -1);  // neither 5 nor 7, none is 0
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(nrv_setuid_effective(9), -1);
  EXPECT_EQ(nrv_seteuid(0), 0);  // the saved id is still 0
  EXPECT_EQ(nrv_geteuid(), 0);
  EXPECT_EQ(nrv_setuid(7), 0);  // effective 0 again
  EXPECT_EQ(nrv_getuid(), 7);
  // Both user ids are now 7, so only the saved 0 lets the next call succeed; the group rules below
  // need that effective 0.
  EXPECT_EQ(nrv_seteuid(7), 0);
  EXPECT_EQ(nrv_seteuid(0), 0);  // saved 0

  // Group ids: the exception for 0 looks at the user ids.
  EXPECT_EQ(nrv_setgid(3), 0);  // effective user is 0
  EXPECT_EQ(nrv_getrgid(), 3);
  EXPECT_EQ(nrv_setuid_effective(7), 0);
  EXPECT_EQ(nrv_setgid(4), -1);  // users 7/7, groups 3/0: egid 0 does not count
  EXPECT_EQ(nrv_setgid(3), 0);
  // Allowed without the superuser because 3 is the real group id.
  EXPECT_EQ(nrv_setgid_effective(3), 0);
  EXPECT_EQ(nrv_getegid(), 3);
  EXPECT_EQ(nrv_setegid(0), 0);  // the saved group id is 0
  EXPECT_EQ(nrv_setgid_effective(5), -1);
  // The real group is 3 and the effective one 0 here, so nrv_getgid answers with the effective id.
  // nrv_getuid differs: it gave 5 above while the effective user was 0.
  EXPECT_EQ(nrv_getgid(), 0);
}

TEST(NrvUser, Records) {
  // Runs before the setenv calls, so that whatever it sets cannot replace the values under test.
  w32_init_environment();
  setenv("HOMEDRIVE", "D:", 1);
  setenv("HOMEPATH", "\\Users\\x", 1);
  setenv("COMSPEC", "C:\\Windows\\cmd.exe", 1);
  nrv_passwd* pw = nrv_getpwuid(0);
  ASSERT_NE(pw, nullptr);
  std::string name = windows_user();
  std::string gecos = name;
  // The cast matters because toupper is undefined for negative char values. For a user "anna" the
  // expected gecos is "Anna".
  gecos[0] = (char)toupper((unsigned char)gecos[0]);
  EXPECT_EQ(std::string(pw->pw_name), name);
  EXPECT_STREQ(pw->pw_passwd, "*");
  EXPECT_EQ(pw->pw_uid, 0);
  EXPECT_EQ(pw->pw_gid, 0);
  EXPECT_EQ(std::string(pw->pw_gecos), gecos);
  EXPECT_STREQ(pw->pw_dir, "D:\\Users\\x");
  EXPECT_STREQ(pw->pw_shell, "C:\\Windows\\cmd.exe");
  EXPECT_EQ(nrv_getpwuid(1), nullptr);
  // The same pointer comes back from both look-ups, so a caller that changes the record changes it
  // for everyone.
  EXPECT_EQ(nrv_getpwnam(name.c_str()), pw);
  std::string upper = name;
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  // A name already in capitals cannot show that the match is exact.
  if (upper != name) {
    EXPECT_EQ(nrv_getpwnam(upper.c_str()), nullptr);  // exact only
  }
  EXPECT_EQ(nrv_getpwnam(nullptr), nullptr);

  // The walk has a single entry and then answers null; both nrv_setpwent and nrv_endpwent start it
  // over.
  EXPECT_EQ(nrv_getpwent(), pw);
  EXPECT_EQ(nrv_getpwent(), nullptr);
  nrv_setpwent();
  EXPECT_EQ(nrv_getpwent(), pw);
  nrv_endpwent();
  EXPECT_EQ(nrv_getpwent(), pw);

  nrv_group* gr = nrv_getgrnam("group");
  ASSERT_NE(gr, nullptr);
  EXPECT_STREQ(gr->gr_passwd, "*");
  EXPECT_EQ(gr->gr_gid, 0);
  ASSERT_NE(gr->gr_mem[0], nullptr);
  EXPECT_EQ(std::string(gr->gr_mem[0]), name);
  EXPECT_EQ(gr->gr_mem[1], nullptr);
  EXPECT_EQ(nrv_getgrgid(0), gr);
  EXPECT_EQ(nrv_getgrgid(2), nullptr);
  EXPECT_EQ(nrv_getgrnam("Group"), nullptr);
  EXPECT_EQ(nrv_getgrent(), gr);
  EXPECT_EQ(nrv_getgrent(), nullptr);
  nrv_setgrent();
  EXPECT_EQ(nrv_getgrent(), gr);
}

TEST(NrvUser, DefaultHomeAndShell) {
  w32_init_environment();
  // HOMEDRIVE alone is not used: without HOMEPATH the home falls back to C:\.
  unsetenv("HOMEPATH");  // both are needed
  unsetenv("COMSPEC");
  nrv_passwd* pw = nrv_getpwuid(0);
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(pw->pw_dir, "C:\\");
  EXPECT_STREQ(pw->pw_shell, "C:\\COMMAND.COM");
}

TEST(NrvUser, OverlongHomeIsRefused) {
  w32_init_environment();
  setenv("HOMEDRIVE", "C:", 1);
  setenv("HOMEPATH", std::string(513, 'x').c_str(), 1);
  // An overlong path is dropped as a whole and not cut to fit.
  EXPECT_STREQ(nrv_getpwuid(0)->pw_dir, "C:\\");
}

TEST(NrvUser, HomeFromTheStartupEnvironment) {
  unsetenv("HOMEDRIVE");
  unsetenv("HOMEPATH");
  // With both variables gone, the home comes from the host account: /home/anna would read
  // C:\home\anna.
  nrv_passwd* pw = nrv_getpwuid(0);
  struct passwd* real = getpwuid(geteuid());
  ASSERT_NE(real, nullptr);
  std::string expect = "C:" + std::string(real->pw_dir);
  for (char& c : expect) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(std::string(pw->pw_dir), expect);
}

TEST(NrvUser, LoginKeepsTheRecordsSpelling) {
  std::string name = windows_user();
  nrv_passwd* pw = nrv_getpwuid(0);
  EXPECT_EQ(std::string(nrv_getlogin()), name);
  // A client may rename the user; the login then takes the record's case.
  static std::string renamed;
  renamed = name;
  for (char& c : renamed) c = (char)toupper((unsigned char)c);
  // The new spelling differs from the Windows name only in case.
  pw->pw_name = renamed.data();
  EXPECT_EQ(std::string(nrv_getlogin()), renamed);
}

TEST(NrvUser, SystemName) {
  setenv("W32_COMPUTERNAME", "BuildHost", 1);
  nrv_utsname u;
  memset(&u, 'z', sizeof u);
  ASSERT_EQ(nrv_uname(&u), 0);
  EXPECT_STREQ(u.sysname, "WindowsNT");
  EXPECT_STREQ(u.nodename, "buildhost");
  EXPECT_STREQ(u.release, "7601");
  EXPECT_STREQ(u.version, "6.1");
  EXPECT_STREQ(u.machine, "Intel586");
  EXPECT_GT(strlen(u.idnumber), 0u);
  // Equal lengths mean that the whole id consists of lower-case hexadecimal digits.
  EXPECT_EQ(strspn(u.idnumber, "0123456789abcdef"), strlen(u.idnumber));
  // Six fields of 65 bytes each, 390 in all, with no padding between them.
  EXPECT_EQ(sizeof u, 6u * 65);
  EXPECT_EQ(nrv_uname(nullptr), -1);
}

TEST(NrvUser, PlatformFacts) {
  EXPECT_EQ(nrv_IsWin32s(), 0);
  EXPECT_EQ(nrv_getpid(), (int)getpid());
}

TEST(NrvUser, SetUserChangesNameAndHome) {
  nrv_passwd* pw = nrv_getpwuid(nrv_getuid());
  ASSERT_NE(pw, nullptr);
  // Copied into strings, because the calls below change the record that pw points to.
  const std::string name0 = pw->pw_name, home0 = pw->pw_dir;
  // The rows build on one another: the second still expects "anna" from the first, and the third
  // the home set by the second.
  struct {
    const char* name;
    const char* home;
    std::string want_name, want_gecos, want_home;
  } cases[] = {
      {"anna", "/h/anna", "anna", "Anna", "/h/anna"},
      {nullptr, "/h/other", "anna", "Anna", "/h/other"},  // null keeps the name
      {"bob", "", "bob", "Bob", "/h/other"},              // empty keeps the home
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nrv_set_user(c.name, c.home), 0);
    pw = nrv_getpwuid(nrv_getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(std::string(pw->pw_name), c.want_name);
    EXPECT_EQ(std::string(pw->pw_gecos), c.want_gecos);
    EXPECT_EQ(std::string(pw->pw_dir), c.want_home);
    EXPECT_EQ(nrv_getpwnam(c.want_name.c_str()), pw);
    // The group's member list has to follow the new name, or the two records would disagree.
    nrv_group* gr = nrv_getgrgid(pw->pw_gid);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(std::string(gr->gr_mem[0]), c.want_name);
  }
  // Puts the first name and home back, as the record outlives the test.
  nrv_set_user(name0.c_str(), home0.c_str());
}
