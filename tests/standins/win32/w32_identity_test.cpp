/*
 * Checks the user name, computer name, version, processor and home directory against values read
 * straight from the system. The two name calls use their size argument both ways: it gives the
 * room and returns a length. They differ in how they count the terminator and in the error for a
 * buffer that is too small, and the tests pin down both.
 */
#include "win32/w32_identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "win32/w32_error.h"

namespace {

// Empty when the user has no passwd entry; the caller asserts against that before it compares.
std::string passwd_name() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

std::string host_label_upper() {
  char host[HOST_NAME_MAX + 1] = "";
  gethostname(host, sizeof host);
  // Keeps the part before the first dot: node7.local becomes NODE7. The cast below is needed
  // because toupper is undefined for negative char values.
  std::string s(host, strcspn(host, "."));
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

}  // namespace

TEST(Identity, UserNameIsTheEffectiveUser) {
  std::string expect = passwd_name();
  ASSERT_FALSE(expect.empty());
  char buf[256];
  uint32_t size = sizeof buf;
  ASSERT_EQ(GetUserName(buf, &size), 1);
  EXPECT_EQ(std::string(buf), expect);
  EXPECT_EQ(size, expect.size() + 1);  // the terminator counts

  // Exactly the text without room for its terminator is too small.
  size = (uint32_t)expect.size();
  // Cleared first, so the code read afterwards must come from this call. A name of 4 characters
  // with size 4 fails and asks for 5.
  SetLastError(0);
  EXPECT_EQ(GetUserName(buf, &size), 0);
  EXPECT_EQ(GetLastError(), W32_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, expect.size() + 1);
}

TEST(Identity, ComputerNameFromHostOrOverride) {
  unsetenv("W32_COMPUTERNAME");
  char buf[256];
  uint32_t size = sizeof buf;
  ASSERT_EQ(GetComputerName(buf, &size), 1);
  EXPECT_EQ(std::string(buf), host_label_upper());
  EXPECT_EQ(size, strlen(buf));  // without the terminator

  setenv("W32_COMPUTERNAME", "Build-Host7", 1);
  size = sizeof buf;
  ASSERT_EQ(GetComputerName(buf, &size), 1);
  EXPECT_STREQ(buf, "Build-Host7");  // taken as given

  // Build-Host7 has 11 characters. On failure the size includes the terminator, so 12 is asked
  // for, while on success it is left out.
  size = 5;
  SetLastError(0);
  EXPECT_EQ(GetComputerName(buf, &size), 0);
  EXPECT_EQ(GetLastError(), W32_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 12u);
}

TEST(Identity, VersionIsNt61Build7601) {
  // The low byte is the major version, the next the minor, and the upper 16 bits the build: 7601,
  // 1 and 6 pack to 0x1DB10106.
  uint32_t v = GetVersion();
  EXPECT_EQ(v & 0xFF, 6u);
  EXPECT_EQ((v >> 8) & 0xFF, 1u);
  EXPECT_EQ(v >> 16, 7601u);
  EXPECT_EQ(v & 0x80000000u, 0u);  // the NT family

  // -1 is neither expected value, so an output that was not written would fail.
  int arch = -1, type = -1;
  w32_processor(&arch, &type);
  EXPECT_EQ(arch, W32_PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(type, 586);
}

TEST(Identity, HomeIsThePasswdHome) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  std::string home;
  ASSERT_EQ(w32_user_home(home), 1);
  EXPECT_EQ(home, pw->pw_dir);
}
