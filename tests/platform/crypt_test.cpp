// The text scrambler: its fixed letter code, round trips and refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Crypt/crypt.h"
#include "platform/platform_errno.h"

namespace {

// The destructor frees the object even when a failed ASSERT leaves the test early.
struct Conf {
  crypt_conf* c = crypt_get_conf(CRYPT_METHOD_LETTERS);
  ~Conf() { crypt_free_conf(c); }
};

// Encryption works in place and doubles the text, so the buffer is enlarged first. The length goes
// in as the number of bytes and comes back as the number of letters, to which the buffer is then
// cut.
std::string scrambled(crypt_conf* c, const std::string& in) {
  std::string buf = in;
  buf.resize(2 * in.size() + 1);
  int length = static_cast<int>(in.size());
  EXPECT_EQ(crypt_encrypt(c, buf.data(), &length, static_cast<int>(buf.size())), 1);
  EXPECT_EQ(length, static_cast<int>(2 * in.size()));
  buf.resize(static_cast<size_t>(length));
  return buf;
}

// Covers zero bytes and values above 127, where a signed char or a string function would go
// astray.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; i++) s += static_cast<char>(i);
  return s;
}

}  // namespace

// Every program reads what the others wrote: the code itself is pinned.
TEST(Crypt, WritesTheFixedLetterCode) {
  Conf conf;
  ASSERT_NE(conf.c, nullptr);
  // Each byte gives two letters, the low half first, each moved on by the byte's position. "z" is
  // 0x7A at position 0: 10 and 7 give "KH". "e" is 0x65 at position 1: 5 + 1 and 6 + 1 give "GH".
  // The length is passed so that the final zero byte is encoded too.
  EXPECT_EQ(scrambled(conf.c, std::string("zep\0", 4)), "KHGHCJDD");
  // Position 11 starts the offsets over: byte 0 there is "AA" again.
  EXPECT_EQ(scrambled(conf.c, std::string(12, '\0')),
            "AABBCCDDEEFFGGHHIIJJKKAA");
}

TEST(Crypt, RoundTripsAnyBytesAsCapitalLetters) {
  Conf conf;
  const std::string cases[] = {"", "a", "secret password", std::string("a\0b\0", 4), all_bytes(),
                               std::string(1000, '\xff')};  // grows the work buffer
  for (const std::string& in : cases) {
    std::string out = scrambled(conf.c, in);
    ASSERT_EQ(out.size(), 2 * in.size());
    // The largest half byte, 15, plus the largest offset, 10, is 25, which is just "Z".
    for (char ch : out) ASSERT_TRUE(ch >= 'A' && ch <= 'Z') << static_cast<int>(ch);
    int length = static_cast<int>(out.size());
    ASSERT_EQ(crypt_decrypt(conf.c, out.data(), &length, static_cast<int>(out.size())), 1);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(length)), in);
  }
}

TEST(Crypt, EncryptRefusesABufferShortOfTwiceTheLength) {
  Conf conf;
  // Ten bytes need 20 letters: 19 is refused with the text untouched, and exactly 20 is enough
  // because no room for a terminator is asked for.
  char buf[20] = "0123456789";
  int length = 10;
  errno = 0;
  EXPECT_EQ(crypt_encrypt(conf.c, buf, &length, 19), 0);
  EXPECT_EQ(platform_errno, ERANGE);
  EXPECT_EQ(length, 20);  // the size needed
  EXPECT_STREQ(buf, "0123456789");

  length = 10;
  EXPECT_EQ(crypt_encrypt(conf.c, buf, &length, 20), 1);
  EXPECT_EQ(length, 20);
}

TEST(Crypt, DecryptRefusesOddLengthsShortBuffersAndForeignLetters) {
  Conf conf;
  std::string text = scrambled(conf.c, "abcd");  // 8 letters
  const std::string kept = text;
  // Eight letters decode to four bytes, so a size of 3 is too short. "Z" at position 0 would stand
  // for 25, above the 15 a half byte can hold, and "A" at position 1 would stand for -1.
  struct Case {
    const char* what;
    std::string letters;
    int length, size, error;
  } cases[] = {
      {"odd length", text, 7, 8, EINVAL},
      {"buffer short of the result", text, 8, 3, ERANGE},
      {"lower-case letter", "bE", 2, 2, EINVAL},
      {"letter above the code at its position", "ZA", 2, 2, EINVAL},
      {"letter below the offset of position 1", "BEAA", 4, 4, EINVAL},
  };
  for (Case& c : cases) {
    // Works on a copy, so that the row's letters remain for the comparison afterwards.
    std::string buf = c.letters;
    int length = c.length;
    errno = 0;
    EXPECT_EQ(crypt_decrypt(conf.c, buf.data(), &length, c.size), 0) << c.what;
    EXPECT_EQ(platform_errno, c.error) << c.what;
    // Only malformed text is promised to stay as it was; nothing is asserted about the buffer or
    // length after ERANGE.
    if (c.error == EINVAL) {
      EXPECT_EQ(buf, c.letters) << c.what << ": the text is left as it was";
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
  EXPECT_EQ(text, kept);
}

TEST(Crypt, ObjectsAndArgumentsAreChecked) {
  errno = 0;
  EXPECT_EQ(crypt_get_conf(2), nullptr);
  EXPECT_EQ(platform_errno, EINVAL);
  errno = 0;
  EXPECT_EQ(crypt_free_conf(nullptr), 0);
  EXPECT_EQ(platform_errno, EINVAL);

  Conf conf;
  EXPECT_EQ(conf.c->method, CRYPT_METHOD_LETTERS);
  // Only a lower bound, since the work buffer grows with longer texts.
  EXPECT_GE(conf.c->size, CRYPT_WORK_INITIAL);
  char buf[8] = "ab";
  // Each call below has one bad argument and otherwise valid ones, so each refusal has a single
  // cause.
  int length = 2, negative = -1;
  EXPECT_EQ(crypt_encrypt(nullptr, buf, &length, 8), 0);
  EXPECT_EQ(crypt_encrypt(conf.c, nullptr, &length, 8), 0);
  EXPECT_EQ(crypt_encrypt(conf.c, buf, nullptr, 8), 0);
  EXPECT_EQ(crypt_encrypt(conf.c, buf, &negative, 8), 0);
  EXPECT_EQ(crypt_decrypt(nullptr, buf, &length, 8), 0);
  EXPECT_EQ(platform_errno, EINVAL);
}
