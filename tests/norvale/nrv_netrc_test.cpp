// The NETRC file: which entry applies to a host, and when the file is not
// believed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_netrc.h"
#include "tests/norvale/nrv_home_fixture.h"

namespace {

class NrvNetrc : public NrvHome {
 protected:
  // Login and password for a host, "-" for a value left alone.
  static std::string lookup(const char* for_host) {
    // Both start as null, so a value the call leaves alone shows as "-": an entry with only a
    // login x gives "x/-".
    const char* login = nullptr;
    const char* password = nullptr;
    nrv_ReadNetrc(for_host, &login, &password);
    return std::string(login ? login : "-") + "/" + (password ? password : "-");
  }
};

TEST_F(NrvNetrc, TheLastApplicableEntryWinsAndDefaultServesTheRest) {
  // The second entry uses a tab and runs over two lines, since line ends separate words just as
  // blanks do.
  const std::string entries =
      "machine a login x password px\n"
      "machine b\tlogin y\n  password py\n";
  struct Case {
    const char* host;
    const char* without_default;
    const char* with_default;
  } cases[] = {
      {"B", "y/py", "y/py"},  // names match ignoring case
      {"a", "x/px", "x/px"},  // a default after a matching machine does not apply
      {"c", "-/-", "z/pz"},
  };
  write_home("NETRC", entries);
  for (const Case& c : cases) EXPECT_EQ(lookup(c.host), c.without_default) << c.host;
  // The file is written again with a default at the end. Only host c, which no machine entry
  // names, changes its result, from "-/-" to "z/pz".
  write_home("NETRC", entries + "default login z password pz\n");
  for (const Case& c : cases) EXPECT_EQ(lookup(c.host), c.with_default) << c.host;
}

TEST_F(NrvNetrc, KeywordsIgnoreCaseAndOtherTokensArePassedOver) {
  // Both entries name host1. The second replaces the login u1 by u2 but has no password, so p1
  // from the first remains.
  write_home("NETRC",
             "MACHINE host1 account acct Login u1 macdef x\r\n"
             "PassWord p1\n"
             "machine host1 login u2\n");
  EXPECT_EQ(lookup("HOST1"), "u2/p1");
}

TEST_F(NrvNetrc, MissingFileEntryOrValueLeavesTheArgumentsAlone) {
  const char* login = "kept";
  const char* password = "kept too";
  // No NETRC has been written yet, so this is the missing file.
  nrv_ReadNetrc("a", &login, &password);
  EXPECT_STREQ(login, "kept");
  EXPECT_STREQ(password, "kept too");

  // The file ends right after the keyword, so there is no value to take.
  write_home("NETRC", "machine a login");
  nrv_ReadNetrc("a", &login, &password);
  EXPECT_STREQ(login, "kept");
  // The entry for b lacks its value, and the login x belongs to a, so neither argument may change.
  write_home("NETRC", "machine a login x\nmachine b password");
  nrv_ReadNetrc("b", &login, &password);
  EXPECT_STREQ(login, "kept");
  EXPECT_STREQ(password, "kept too");
  nrv_ReadNetrc("a", &login, nullptr);
  EXPECT_STREQ(login, "x");
}

TEST_F(NrvNetrc, APasswordIsBelievedOnlyFromAPrivateFile) {
  const std::string with_password = "machine a login x password px\n";
  // A refused file is ignored as a whole: with a password and mode 0640 even the login is dropped.
  // Without a password the same login is accepted from a file that everyone may read.
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    const char* result;
  } cases[] = {
      {"private", with_password, 0600, "x/px"},
      {"owner read only", with_password, 0400, "x/px"},
      {"group may read", with_password, 0640, "-/-"},
      {"others may read", with_password, 0604, "-/-"},
      {"readable without a password", "machine a login x\n", 0644, "x/-"},
  };
  for (const Case& c : cases) {
    write_home("NETRC", c.text, c.mode);
    EXPECT_EQ(lookup("a"), c.result) << c.name;
  }
}

TEST_F(NrvNetrc, ALinkOrAFileOfAnotherUserHoldingAPasswordIsIgnored) {
  write_home("real", "machine a login x password px\n");
  // The file behind the link is itself private, so the link is the only reason to ignore it.
  ASSERT_EQ(symlink(host("user/real").c_str(), host("user/NETRC").c_str()), 0);
  EXPECT_EQ(lookup("a"), "-/-");
  write_home("real", "machine a login x\n");
  EXPECT_EQ(lookup("a"), "x/-");  // no password: a link is followed

  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  // Without this, write_home would write through the link and NETRC would still be one.
  unlink(host("user/NETRC").c_str());
  write_home("NETRC", "machine a login x password px\n");
  ASSERT_EQ(chown(host("user/NETRC").c_str(), 65534, 65534), 0);
  EXPECT_EQ(lookup("a"), "-/-");
}

TEST_F(NrvNetrc, AnOverlongLineMakesTheFileUnreadable) {
  // "machine a login x" has 17 characters, so the padding brings the line to exactly the limit.
  // The line end is not counted, whether it is one character or two.
  std::string line = "machine a login x" + std::string(NRV_NETRC_LINE_MAX - 17, ' ');
  ASSERT_EQ(line.size(), (size_t)NRV_NETRC_LINE_MAX);
  for (const char* end : {"\n", "\r\n"}) {
    write_home("NETRC", line + end + "machine a password p\n");
    EXPECT_EQ(lookup("a"), "x/p");
  }
  // One character more, and no part of the file is believed.
  write_home("NETRC", line + " \nmachine a password p\n");
  // The short second line is dropped too, so no password comes back either.
  EXPECT_EQ(lookup("a"), "-/-");
}

TEST_F(NrvNetrc, TokensAreSplitAtBlanksTabsAndLineEnds) {
  write_home("other", "a b\t\tc\n\n  d\r\ne");
  std::vector<std::string> tokens;
  bool is_private = false;
  ASSERT_EQ(nrv_netrc_tokens(host("user/other"), tokens, &is_private), 1);
  EXPECT_TRUE(is_private);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // tokens still holds the five words of the call before, so the empty list below shows that a
  // failed read clears it.
  EXPECT_EQ(nrv_netrc_tokens(host("user/none"), tokens, &is_private), 0);
  EXPECT_TRUE(tokens.empty());
}

}  // namespace
