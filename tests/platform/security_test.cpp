/*
 * These tests cover functions that forward to a library loaded at run time. One fixture leaves the
 * library unloaded and expects each forward to return 0 with an error message; the other loads it
 * first and checks modes, owners, access lists, accounts and registry keys on real files in the
 * sandbox. The outcome of a load is kept: a failed one is not tried again, and a loaded library
 * stays in use. Objects are passed by their "T:" path, while host() gives the same file's path for
 * direct system calls.
 */
#include "platform/Security.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/LoadDll.h"
#include "platform/OS.h"
#include "platform/Registry.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

#ifndef ZEP_ZEPNT_DIR
#error "ZEP_ZEPNT_DIR names the build's bin directory holding zepnt.dll"
#endif

namespace {

// lstat reports on a link itself and not on its target. A missing file gives 0, and the mask drops
// the file type bits.
mode_t mode_of(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

class SecurityWithoutLibrary : public Sandbox {};

TEST_F(SecurityWithoutLibrary, EveryForwardSaysItCannotBeFound) {
  struct Forward {
    const char* name;
    int (*call)();
  };
  // Static variables can be used in a lambda without capturing them. A capture would prevent the
  // conversion to the plain function pointer in Forward.
  static const char* path = "T:\\x";
  static HKEY key = nullptr;
  Forward forwards[] = {
      {"Sc_IsObjSecure", [] { return Sc_IsObjSecure(path, SC_KIND_DIR, 1, 1); }},
      {"Sc_MakeObjSecure", [] { return Sc_MakeObjSecure(path, SC_KIND_FILE, 1, 0); }},
      {"Sc_MakeDirTreeSecure", [] { return Sc_MakeDirTreeSecure(path, 1); }},
      {"Sc_MakeObjUnsecure", [] { return Sc_MakeObjUnsecure(path, SC_KIND_FILE); }},
      {"Sc_SetObjOwner", [] { return Sc_SetObjOwner(&key, SC_KIND_KEY, "", "root"); }},
      {"Sc_SetDirTreeOwner", [] { return Sc_SetDirTreeOwner(path, "", "root"); }},
      {"Sc_AddAccess", [] { return Sc_AddAccess(path, SC_KIND_FILE, 0, "root", 0, 0); }},
      {"Sc_AddAccessDir", [] { return Sc_AddAccessDir(path, 0, "root", 0); }},
      {"OS_CheckUser", [] { return OS_CheckUser("", "root"); }},
      {"OS_IsPrimaryDomainController", [] { return OS_IsPrimaryDomainController(); }},
      {"OS_IsBackupDomainController", [] { return OS_IsBackupDomainController(); }},
      {"OS_IsSystemAccount", [] { return OS_IsSystemAccount(); }},
      {"OS_GetDCName", [] { wchar_t b[18]; return OS_GetDCName(L"D", b, 18); }},
      {"OS_GetPrimaryDCName", [] { wchar_t b[18]; return OS_GetPrimaryDCName(L"D", b, 18); }},
      {"OS_GetComputerDomain", [] { char b[64]; return OS_GetComputerDomain(b, 64); }},
  };
  for (const Forward& f : forwards) {
    // Starts at a value that differs from the expected 0, so the check depends on the call having
    // returned.
    int result = -1;
    Captured out = capture_both([&] { result = f.call(); });
    EXPECT_EQ(result, 0) << f.name;
    EXPECT_EQ(out.err, std::string("ERROR:  Cannot locate function ") + f.name + "()!!!\n");
    EXPECT_EQ(out.out, "");
  }
}

TEST_F(SecurityWithoutLibrary, AFailedLoadIsNotRetried) {
  errno = 0;
  EXPECT_EQ(LoadDll_Load("T:\\nowhere"), 0);
  EXPECT_EQ(errno, ENOENT);
  // Cleared so that the second ENOENT must come from this call, which reports the first failure's
  // error again.
  errno = 0;
  EXPECT_EQ(LoadDll_Load(ZEP_ZEPNT_DIR), 0);  // would load, but the failure stands
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(LoadDll_GetFunction("Sc_IsObjSecure"), nullptr);
}

class SecurityWithLibrary : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("W32_COMPUTERNAME", "ZEPTEST", 1);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without the library.
    ASSERT_EQ(LoadDll_Load(ZEP_ZEPNT_DIR), 1);
  }
};

TEST_F(SecurityWithLibrary, Lookups) {
  // Once the library is loaded the directory is not needed, so even null succeeds.
  EXPECT_EQ(LoadDll_Load(nullptr), 1);  // loaded once
  EXPECT_NE(LoadDll_GetFunction("Sc_IsObjSecure"), nullptr);
  errno = 0;
  EXPECT_EQ(LoadDll_GetFunction("NoSuchFunction"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(LoadDll_GetFunction(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(SecurityWithLibrary, AGroupWritableDirectoryIsNotSecureUntilSecured) {
  fs::create_directories(host("sec"));
  // The mode is set explicitly because the one given at creation depends on the umask.
  ASSERT_EQ(chmod(host("sec").c_str(), 0775), 0);
  EXPECT_EQ(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 1, 0), 0);
  ASSERT_NE(Sc_MakeObjSecure("T:\\sec", SC_KIND_DIR, 1, 0), 0);
  // Level 1 took away only the write bit of the group, from 0775 to 0755; reading stays allowed.
  EXPECT_EQ(mode_of(host("sec")), 0755u);
  EXPECT_NE(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 1, 0), 0);

  // Level 2 also keeps others from reading.
  EXPECT_EQ(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 2, 0), 0);
  // Level 2 leaves access to the owner alone, from 0755 to 0700.
  ASSERT_NE(Sc_MakeObjSecure("T:\\sec", SC_KIND_DIR, 2, 0), 0);
  EXPECT_EQ(mode_of(host("sec")), 0700u);
  EXPECT_NE(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 2, 0), 0);

  // Opening it again.
  ASSERT_NE(Sc_MakeObjUnsecure("T:\\sec", SC_KIND_DIR), 0);
  EXPECT_EQ(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 2, 0), 0);

  // A wrong level, a missing file and an unknown kind give the same 0 as an object that is not
  // secure, so the result alone does not tell the caller which it was.
  EXPECT_EQ(Sc_IsObjSecure("T:\\sec", SC_KIND_DIR, 0, 0), 0);  // no such level
  EXPECT_EQ(Sc_IsObjSecure("T:\\missing", SC_KIND_FILE, 1, 0), 0);
  EXPECT_EQ(Sc_IsObjSecure("T:\\sec", 7, 1, 0), 0);
}

TEST_F(SecurityWithLibrary, TreesAreWalkedWithoutFollowingLinks) {
  write_file("tree/sub/f.txt", "x");
  ASSERT_EQ(chmod(host("tree/sub/f.txt").c_str(), 0666), 0);
  fs::create_directories(host("outside"));
  ASSERT_EQ(chmod(host("outside").c_str(), 0777), 0);
  // Both links lead to a directory with mode 0777 outside the tree. Following either one would
  // change the results or the mode checked below.
  ASSERT_EQ(symlink(host("outside").c_str(), host("tree/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(host("outside").c_str(), host("toplink").c_str()), 0);

  EXPECT_NE(Sc_IsObjSecure("T:\\tree", SC_KIND_DIR, 1, 0), 0);  // the top alone
  EXPECT_EQ(Sc_IsObjSecure("T:\\tree", SC_KIND_DIR, 1, 1), 0);  // the file inside
  ASSERT_NE(Sc_MakeDirTreeSecure("T:\\tree", 1), 0);
  // Write access for group and others is gone, from 0666 to 0644.
  EXPECT_EQ(mode_of(host("tree/sub/f.txt")), 0644u);
  EXPECT_EQ(mode_of(host("outside")), 0777u);  // the link's target is untouched
  // The link is still in the tree and its target still open to everyone, so links found on the way
  // do not count against the tree.
  EXPECT_NE(Sc_IsObjSecure("T:\\tree", SC_KIND_DIR, 1, 1), 0);

  // A link named as the object is never secure, nor made so.
  EXPECT_EQ(Sc_IsObjSecure("T:\\toplink", SC_KIND_DIR, 1, 1), 0);
  EXPECT_EQ(Sc_MakeObjSecure("T:\\toplink", SC_KIND_DIR, 1, 1), 0);
  EXPECT_EQ(mode_of(host("outside")), 0777u);
}

TEST_F(SecurityWithLibrary, OwnersCount) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  write_file("owned.txt", "x");
  // The mode alone would satisfy level 2, so the refusal below can only be due to the owner.
  ASSERT_EQ(chmod(host("owned.txt").c_str(), 0600), 0);
  // A group of -1 leaves the group as it is.
  ASSERT_EQ(chown(host("owned.txt").c_str(), 65534, (gid_t)-1), 0);
  EXPECT_EQ(Sc_IsObjSecure("T:\\owned.txt", SC_KIND_FILE, 2, 0), 0);
  // A domain other than this computer's is refused. The computer's own name is accepted, and the
  // owner set through "Administrators" passes the check that failed before.
  EXPECT_EQ(Sc_SetObjOwner("T:\\owned.txt", SC_KIND_FILE, "OTHERDOMAIN", "root"), 0);
  ASSERT_NE(Sc_SetObjOwner("T:\\owned.txt", SC_KIND_FILE, "ZEPTEST", "Administrators"), 0);
  EXPECT_NE(Sc_IsObjSecure("T:\\owned.txt", SC_KIND_FILE, 2, 0), 0);

  write_file("otree/a/b.txt", "x");
  // The test expects this account to have the user id 65534, which it compares on a file two
  // levels down.
  ASSERT_NE(Sc_SetDirTreeOwner("T:\\otree", "", "nobody"), 0);
  struct stat st;
  ASSERT_EQ(lstat(host("otree/a/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(Sc_IsObjSecure("T:\\otree", SC_KIND_DIR, 1, 1), 0);
}

TEST_F(SecurityWithLibrary, GrantedAccountsKeepAnObjectSecure) {
  write_file("acl.txt", "x");
  ASSERT_EQ(chmod(host("acl.txt").c_str(), 0640), 0);
  // Cleared so that the reason for a skip comes from the call itself and not from earlier work.
  errno = 0;
  int granted = Sc_AddAccess("T:\\acl.txt", SC_KIND_FILE, 0, "nobody", 0, 0);
  if (!granted && (errno == ENOTSUP || errno == EOPNOTSUPP))
    GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_NE(granted, 0);
  // With no buffer and size 0, getxattr returns the length of the attribute, or -1 if there is
  // none. A positive result therefore proves that the list exists.
  EXPECT_GT(getxattr(host("acl.txt").c_str(), "system.posix_acl_access", nullptr, 0), 0);
  EXPECT_NE(Sc_IsObjSecure("T:\\acl.txt", SC_KIND_FILE, 1, 0), 0);
  EXPECT_EQ(Sc_AddAccess("T:\\acl.txt", SC_KIND_FILE, 0, "no_such_account_zep", 0, 0), 0);

  write_file("adir/f", "x");
  // The directory gets a default list, which entries created later inherit. The file already in it
  // needs its own access list, which is checked separately.
  ASSERT_NE(Sc_AddAccessDir("T:\\adir", 0, "ZEPTEST\\nobody", 0), 0);
  EXPECT_GT(getxattr(host("adir").c_str(), "system.posix_acl_default", nullptr, 0), 0);
  EXPECT_GT(getxattr(host("adir/f").c_str(), "system.posix_acl_access", nullptr, 0), 0);
}

TEST_F(SecurityWithLibrary, AccountsAndDomains) {
  EXPECT_EQ(OS_CheckUser("", "root"), 1);
  // The domain is compared with the computer name ignoring case. An empty or null domain also
  // means this computer.
  EXPECT_EQ(OS_CheckUser("zeptest", "root"), 1);
  EXPECT_EQ(OS_CheckUser(nullptr, "Administrator"), 1);
  EXPECT_EQ(OS_CheckUser("OTHERDOMAIN", "root"), 0);
  EXPECT_EQ(OS_CheckUser("", "no_such_account_zep"), 0);
  // The expected value depends on the account that runs the tests.
  EXPECT_EQ(OS_IsSystemAccount(), geteuid() == 0 ? 1 : 0);
  EXPECT_EQ(OS_IsPrimaryDomainController(), 0);
  EXPECT_EQ(OS_IsBackupDomainController(), 0);
  // The buffer starts with a character so that the check can see it emptied by the failing call.
  wchar_t dc[18] = L"x";
  EXPECT_EQ(OS_GetDCName(L"DOMAIN", dc, 18), 0);
  EXPECT_EQ(dc[0], L'\0');
  EXPECT_EQ(OS_GetPrimaryDCName(L"DOMAIN", dc, 18), 0);
  char domain[32] = "x";
  EXPECT_EQ(OS_GetComputerDomain(domain, sizeof domain), 0);
}

TEST_F(SecurityWithLibrary, RegistryKeys) {
  const char* key = "SOFTWARE\\Zep\\Secure";
  ASSERT_EQ(Registry_Create(nullptr, HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, nullptr), 1);
  ASSERT_EQ(Registry_Write(nullptr, HKEY_LOCAL_MACHINE, key, "v", REG_SZ, "x", 2), 1);
  HKEY k = nullptr;
  // This call returns 0 for success, whereas the other registry calls used here return 1.
  ASSERT_EQ(Registry_OpenKey(nullptr, HKEY_LOCAL_MACHINE, key, KEY_READ, &k), 0);
  // For a key the object is the address of the open handle, not a path. A newly created key does
  // not meet level 2.
  EXPECT_EQ(Sc_IsObjSecure(&k, SC_KIND_KEY, 2, 0), 0);
  ASSERT_EQ(Registry_MakeSecure(nullptr, HKEY_LOCAL_MACHINE, key, 2), 1);
  // The handle was opened before the change and still sees it, so the protection belongs to the
  // stored key and not to the handle.
  EXPECT_NE(Sc_IsObjSecure(&k, SC_KIND_KEY, 2, 0), 0);
  RegCloseKey(k);
  EXPECT_EQ(Registry_SetOwner(nullptr, HKEY_LOCAL_MACHINE, key, "", "root"), 1);

  Captured out = capture_both([&] {
    EXPECT_EQ(Registry_MakeSecure(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 1), 0);
  });
  EXPECT_EQ(out.err, "");  // a debug message, shown only with ZEP_DEBUG
}
