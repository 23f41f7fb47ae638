// The administrator and change-request accounts and the user domains in
// router posts.
#include "platform/prodadm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Crypt/crypt.h"
#include "platform/posts.h"
#include "tests/support/capture.h"
#include "tests/support/fake_router.h"
#include "tests/support/helper_home.h"
#include "tests/support/sandbox.h"

namespace {

// Each byte becomes two letters and the terminator is encoded too, so "solo" gives 2 * 5 = 10
// letters.
std::string scrambled(const std::string& text) {
  std::string out(2 * (text.size() + 1), '\0');
  crypt_letters_encode(reinterpret_cast<const unsigned char*>(text.c_str()),
                       static_cast<int>(text.size() + 1), out.data());
  return out;
}

// Two letters give one byte. Returning through c_str() ends the text at its first NUL, which drops
// the decoded terminator.
std::string unscrambled(const std::string& letters) {
  std::string out(letters.size() / 2, '\0');
  crypt_letters_decode(letters.data(), static_cast<int>(out.size()),
                       reinterpret_cast<unsigned char*>(out.data()));
  return out.c_str();
}

struct Info {
  std::string domain, user, password;
};

// Copies the three parts into strings, so the result outlives the packed buffer. A "?" marks a
// part that the call left unset, as opposed to one that is empty.
Info unpack(const char* packed) {
  const char *d = nullptr, *u = nullptr, *p = nullptr;
  prodadm_InfoDomain(packed, &d);
  prodadm_InfoUser(packed, &u);
  prodadm_InfoPassword(packed, &p);
  return {d ? d : "?", u ? u : "?", p ? p : "?"};
}

class Prodadm : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    Post_SetRouter(&router_);
  }
  // The router pointer is taken back before router_ is destroyed with the fixture, so posts cannot
  // reach a dead object.
  void TearDown() override {
    prodadm_FreeAdminUserInfo();
    Post_SetRouter(nullptr);
    Sandbox::TearDown();
  }
  // A result of 0 means success here; -1 is a failure and a positive number is the buffer size
  // needed.
  Info read_admin() {
    char buf[512];
    EXPECT_EQ(prodadm_GetAdminUserInfo(buf, sizeof buf), 0);
    return unpack(buf);
  }
  FakeRouter router_;
};

TEST_F(Prodadm, AdminInfoSavedScrambledWithItsPasswordSealed) {
  ASSERT_EQ(prodadm_SaveAdminUserInfo("CORP", "admin", "Secr3t!"), 1);
  EXPECT_EQ(router_.calls.back(), "post admin_user_info 3");
  const std::string post = router_.posts["admin_user_info"];
  EXPECT_EQ(post.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  // Undoing the scrambling gives domain, backslash, user, blank and then the sealed password, so
  // the first two can be read without the key file and the password cannot.
  const std::string text = unscrambled(post);
  EXPECT_EQ(text.rfind("CORP\\admin ", 0), 0u) << text;
  EXPECT_EQ(text.find("Secr3t!"), std::string::npos);  // sealed, not scrambled
  EXPECT_EQ(file_mode(host("home/etc/zeppost.key")), 0600);
  Info i = read_admin();
  EXPECT_EQ(i.domain, "CORP");
  EXPECT_EQ(i.user, "admin");
  EXPECT_EQ(i.password, "Secr3t!");
  EXPECT_EQ(router_.calls.back(), "get admin_user_info 1");
}

// The key is the administrator account's file; the superuser (the host
// service) opens what that account sealed.
TEST_F(Prodadm, TheSuperuserReadsTheAdministratorsKey) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the key's owner needs root";
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "admin", "pw"), 1);
  // With the file at mode 0600 and owned by 2101, the running root account gets at it only as
  // superuser and not as its owner.
  ASSERT_EQ(chown(host("home/etc/zeppost.key").c_str(), 2101, 2101), 0);
  prodadm_FreeAdminUserInfo();
  EXPECT_EQ(read_admin().password, "pw");
}

TEST_F(Prodadm, AdminTextsArePackedByTheirSeparators) {
  // The backslash ends the domain and the blank ends the user. A domain of "." is the same as
  // none. The texts go straight into the router, so no password has to be sealed.
  struct Case {
    std::string text;
    Info want;
  } cases[] = {
      {"CORP\\ann ", {"CORP", "ann", ""}}, {".\\ann ", {"", "ann", ""}},
      {"\\ann ", {"", "ann", ""}},         {"ann ", {"", "ann", ""}},
      {"CORP\\ann", {"CORP", "", ""}},  // no blank: no user, no password
  };
  for (const Case& c : cases) {
    router_.posts["admin_user_info"] = scrambled(c.text);
    Info i = read_admin();
    EXPECT_EQ(i.domain, c.want.domain) << c.text;
    EXPECT_EQ(i.user, c.want.user) << c.text;
    EXPECT_EQ(i.password, c.want.password) << c.text;
  }
}

TEST_F(Prodadm, SavingWithoutAUserNamesTheDefaultAccount) {
  ASSERT_EQ(prodadm_SaveAdminUserInfo(nullptr, nullptr, "pw"), 1);
  EXPECT_EQ(unscrambled(router_.posts["admin_user_info"]).rfind("zep_root ", 0), 0u);
  char name[64];
  EXPECT_EQ(prodadm_GetQualifiedAdminUserName(name, sizeof name), 0);
  EXPECT_STREQ(name, "zep_root");
  ASSERT_EQ(prodadm_SaveAdminUserInfo("D", "u", "pw"), 1);
  EXPECT_EQ(prodadm_GetQualifiedAdminUserName(name, sizeof name), 0);
  EXPECT_STREQ(name, "D\\u");
  EXPECT_EQ(prodadm_GetQualifiedAdminUserName(name, 3), 4);
  EXPECT_STREQ(prodadm_GetAdminUserName(), "u");
}

// A failure gives -1 and sets errno, while a short buffer gives the size needed, 2 + 2 + 3 = 7. A
// key file with mode 0644 is refused although its content is unchanged.
TEST_F(Prodadm, MissingBadOrUnopenableInfoFails) {
  char buf[512];
  errno = 0;
  EXPECT_EQ(prodadm_GetAdminUserInfo(buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
  router_.posts["admin_user_info"] = "ABC";  // odd: not a scrambled text
  EXPECT_EQ(prodadm_GetAdminUserInfo(buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(prodadm_SaveAdminUserInfo("D", "u", "pw"), 1);
  EXPECT_EQ(prodadm_GetAdminUserInfo(buf, 4), 7);  // "D", "u" and "pw", each ended
  ASSERT_EQ(chmod(host("home/etc/zeppost.key").c_str(), 0644), 0);
  errno = 0;
  EXPECT_EQ(prodadm_GetAdminUserInfo(buf, sizeof buf), -1);  // key others may read
  EXPECT_EQ(errno, ENOENT);
  const char* out = nullptr;
  EXPECT_EQ(prodadm_InfoUser(nullptr, &out), nullptr);
  EXPECT_EQ(prodadm_InfoUser(buf, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Prodadm, CheckAdminUserSaysWhyItFails) {
  router_.unreachable = true;
  Capture err(2);
  EXPECT_EQ(prodadm_CheckAdminUser(), 0);
  EXPECT_EQ(err.take(), "ERROR:  admin user info lookup failed. Check if the router is running\n");
  router_.unreachable = false;
  // The save accepts 600 characters, so it is the check's own buffer that is too small. This gets
  // a message of its own, apart from the failed look-up.
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "u", std::string(600, 'p').c_str()), 1);
  Capture err2(2);
  EXPECT_EQ(prodadm_CheckAdminUser(), 0);
  EXPECT_EQ(err2.take(), "ERROR:  data buffer for admin user info is too small\n");
}

// Success is 1 for this account, unlike the 0 of prodadm_GetAdminUserInfo.
TEST_F(Prodadm, ChangeAccountSplitsAtTheFirstBlank) {
  ASSERT_EQ(prodadm_SaveChangeUserInfo("pm user", "pw 2"), 1);
  EXPECT_EQ(router_.calls.back(), "post change_user_info2 3");
  char user[16], password[16];
  size_t us = sizeof user, ps = sizeof password;
  // The user ends at the first blank, so the rest is no sealed password.
  EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 0);
  ASSERT_EQ(prodadm_SaveChangeUserInfo("pmuser", "pw 2"), 1);
  // The sizes go in as room and come back as bytes used, terminator included: 7 for "pmuser" and 5
  // for "pw 2". They must be set again before a call that needs the full room.
  us = sizeof user, ps = sizeof password;
  ASSERT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 1);
  EXPECT_STREQ(user, "pmuser");
  EXPECT_STREQ(password, "pw 2");
  EXPECT_EQ(us, 7u);
  EXPECT_EQ(ps, 5u);
  // Room for 3 is too little, so the call gives 0 and puts the size needed, 7, into us.
  us = 3, ps = sizeof password;
  EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 0);
  EXPECT_EQ(us, 7u);
  EXPECT_STREQ(prodadm_GetChangeUserName(), "pmuser");
  router_.posts["change_user_info2"] = scrambled("solo");  // no blank: all user
  us = sizeof user, ps = sizeof password;
  ASSERT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 1);
  EXPECT_STREQ(user, "solo");
  EXPECT_STREQ(password, "");
  ASSERT_EQ(prodadm_ClearChangeUserInfo(), 1);
  EXPECT_EQ(router_.calls.back(), "del change_user_info2 1");
  errno = 0;
  EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, password, &ps), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(prodadm_GetChangeUserName(), nullptr);
}

// Saving NULL stores an empty list, which reads back as a success and not as a missing post. An
// unreachable router gives -1 with ENOENT, the errno that a missing account post also gives.
TEST_F(Prodadm, UserDomains) {
  ASSERT_EQ(prodadm_SaveUserDomains(nullptr), 1);
  char buf[32];
  size_t size = sizeof buf;
  EXPECT_EQ(prodadm_GetUserDomains(buf, &size), 0);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(prodadm_SaveUserDomains("CORP LAB"), 1);
  size = sizeof buf;
  EXPECT_EQ(prodadm_GetUserDomains(buf, &size), 0);
  EXPECT_STREQ(buf, "CORP LAB");
  router_.unreachable = true;
  errno = 0;
  EXPECT_EQ(prodadm_GetUserDomains(buf, &size), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
