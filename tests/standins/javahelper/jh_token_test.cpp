// Trusted-client tokens and the secret file they are checked against.
#include "javahelper/jh_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "javahelper/jh_crypto.h"

namespace {

const std::string kSecret(32, '\x11');
constexpr int64_t kNow = 1800000000;  // seconds
constexpr int64_t kWindow = 300000;   // milliseconds

JhToken check(const std::string& token, int64_t now_s = kNow) {
  // Tokens carry seconds while the check counts in milliseconds, so the time is multiplied by
  // 1000.
  return jh_token_check(kSecret, token, now_s * 1000, kWindow);
}

TEST(JhToken, ValidTokenGivesItsUser) {
  std::string user;
  // Colons also separate the token's fields, so a user name with a colon only comes back whole if
  // it reaches up to the last two of them.
  std::string token = jh_token_make(kSecret, "ann:x", kNow - 10);
  EXPECT_EQ(jh_token_check(kSecret, token, kNow * 1000, kWindow, &user), JhToken::valid);
  EXPECT_EQ(user, "ann:x");
}

TEST(JhToken, ForgedExpiredAndMalformedTokensFail) {
  std::string good = jh_token_make(kSecret, "ann", kNow);
  std::string other_user = good;
  other_user.replace(other_user.find("ann"), 3, "bob");
  std::string flipped = good;
  // The last digit is swapped for another valid one, so the token stays well formed and fails as
  // forged, not as malformed.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // The expired tokens are correctly made but lie 301 seconds off, in the past or the future,
  // against a window of 300.
  struct Case {
    std::string token;
    JhToken want;
  } cases[] = {
      {other_user, JhToken::forged},
      {flipped, JhToken::forged},
      {jh_token_make(std::string(32, '\x22'), "ann", kNow), JhToken::forged},
      {jh_token_make(kSecret, "ann", kNow - 301), JhToken::expired},
      {jh_token_make(kSecret, "ann", kNow + 301), JhToken::expired},
      {"", JhToken::malformed},
      {"TrustedClient:", JhToken::malformed},
      {"trustedclient:ann:1:00", JhToken::malformed},
      {good.substr(0, good.size() - 2), JhToken::malformed},
      {"TrustedClient:ann:12x:" + std::string(64, '0'), JhToken::malformed},
      {"TrustedClient::1800000000:" + std::string(64, '0'), JhToken::malformed},
      {"TrustedClient:ann:1800000000:" + std::string(64, 'g'), JhToken::malformed},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.token), c.want) << c.token;
  // 300 seconds are 300000 milliseconds, exactly the window, and the limit still counts as inside.
  EXPECT_EQ(check(jh_token_make(kSecret, "ann", kNow - 300)), JhToken::valid);
}

TEST(JhToken, EmptySecretAcceptsNothing) {
  std::string token = jh_token_make("", "ann", kNow);
  EXPECT_NE(jh_token_check("", token, kNow * 1000, kWindow), JhToken::valid);
}

TEST(JhToken, SecretFileMustBeTheOwnersAlone) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/jh_token_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/key", secret, why;
  ASSERT_TRUE(jh_token_make_secret(path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(jh_token_read_secret(path, secret, why)) << why;
  EXPECT_EQ(secret.size(), 32u);
  // Group read access alone is enough for the file to be refused.
  chmod(path.c_str(), 0640);
  EXPECT_FALSE(jh_token_read_secret(path, secret, why));
  EXPECT_EQ(why, "may be used by others");
  ASSERT_TRUE(jh_write_private_file(path, "short\n"));
  EXPECT_FALSE(jh_token_read_secret(path, secret, why));
  std::string link = std::string(dir) + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(jh_token_read_secret(link, secret, why));
  // rmdir removes only an empty directory, so the link and the file go first.
  unlink(link.c_str());
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
