// The bridge to the helper classes, run against our helper program in a
// scratch installation home.
#include "kiv/rfc/crypt_java.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kiv/rfc/esd.h"
#include "tests/support/capture.h"
#include "tests/support/helper_home.h"

namespace {

// Exercises key files, the password exchange, signed messages, the stored host passwords and the
// framing below them. Keys stay loaded in the process, so TearDown drops them before the base
// class takes down the scratch home, and tests drop them midway to make the next load go back to a
// file. The two ends of an exchange run in forked processes, which report through pipes or exit
// codes because a failed expectation in a child would not reach the parent's results.
class CryptJava : public HelperHome {
 protected:
  void TearDown() override {
    crypt_forget_keys();
    HelperHome::TearDown();
  }
};

// Runs the receiving side of the exchange in a child process with its own
// key pair; the password it received, or "<failed>".
std::string receive_in_child(int sock) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // The fork copied whatever keys the parent had loaded; dropping them keeps this end from
    // reusing that pair.
    crypt_forget_keys();
    char buf[64];
    std::string got = crypt_receive_password(sock, buf, sizeof buf) ? buf : "<failed>";
    ssize_t w = write(out[1], got.data(), got.size());
    // _exit leaves without running the exit handlers and stream flushes inherited from the test
    // program.
    _exit(w == static_cast<ssize_t>(got.size()) ? 0 : 1);
  }
  // While the parent still held a write end, the read loop below would never see end of file.
  close(out[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST_F(CryptJava, KeyPairWrittenOwnerOnlyAndReadBack) {
  ASSERT_TRUE(crypt_make_keys());
  ASSERT_TRUE(crypt_write_key_file("T:\\user\\.zeppks"));
  EXPECT_EQ(file_mode(user_ + "/.zeppks"), 0600);
  std::string first = read_file("user/.zeppks");
  // Two length fields of five digits each, then the two 32-byte keys.
  EXPECT_EQ(first.size(), 10u + 32u + 32u);
  // In clear, both length fields would read 00032.
  EXPECT_EQ(first.substr(0, 10).find("00032"), std::string::npos);  // masked on disk
  crypt_forget_keys();
  ASSERT_TRUE(crypt_load_keys());  // the user's file
  ASSERT_TRUE(crypt_write_key_file("T:\\user\\again"));
  // A newly generated pair would give other bytes, so equality shows that the load really took the
  // keys from the file.
  EXPECT_EQ(read_file("user/again"), first);
}

TEST_F(CryptJava, KeyFileThatOthersMayReadIsRefused) {
  ASSERT_TRUE(crypt_write_key_file("T:\\user\\.zeppks"));
  // Each mode adds a single read bit to owner-only access, group in 0640 and others in 0604, so
  // either one alone must be enough for a refusal.
  for (mode_t mode : {0640, 0604}) {
    chmod((user_ + "/.zeppks").c_str(), mode);
    Capture err(2);
    EXPECT_FALSE(crypt_read_key_file("T:\\user\\.zeppks")) << std::oct << mode;
    EXPECT_NE(err.take().find("Refusing key file"), std::string::npos);
  }
}

TEST_F(CryptJava, KeyFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ASSERT_TRUE(crypt_write_key_file("T:\\user\\.zeppks"));
  // The mode is still owner-only, so the foreign owner alone must cause the refusal, even for
  // root, who could read the file.
  ASSERT_EQ(chown((user_ + "/.zeppks").c_str(), 65534, 65534), 0);
  Capture err(2);
  EXPECT_FALSE(crypt_read_key_file("T:\\user\\.zeppks"));
  EXPECT_NE(err.take().find("Refusing key file"), std::string::npos);
}

TEST_F(CryptJava, MalformedKeyFilesAreRefusedAndAPairIsMade) {
  // Eleven bytes hold the ten-digit header but are still too few. The second case announces 3 + 5
  // = 8 key bytes and carries 7. In the third, 3 + 4 would fit the 7 bytes, so the x among the
  // digits is the only thing wrong.
  struct Case {
    std::string bytes;
    const char* line;
  } cases[] = {{std::string(11, 'x'), "File too small"},
               {"0000300005abcdefg", "Invalid data"},
               {"00x0300004abcdefg", "Invalid data"}};
  for (const Case& c : cases) {
    std::string masked = c.bytes;
    // XOR is its own inverse: masking here makes the reader see the plain bytes of the case.
    for (char& ch : masked) ch = static_cast<char>(ch ^ CRYPT_KEY_FILE_MASK);
    write_file("user/.zeppks", masked);
    // With wider permissions the file could be refused for its mode instead of its contents.
    chmod((user_ + "/.zeppks").c_str(), 0600);
    crypt_forget_keys();
    Capture err(2);
    EXPECT_FALSE(crypt_read_key_file("T:\\user\\.zeppks"));
    EXPECT_NE(err.take().find(c.line), std::string::npos) << err.take();
    EXPECT_TRUE(crypt_load_keys());  // falls back to a generated pair
  }
}

TEST_F(CryptJava, InstallationKeyIsUsedWithoutAUserKey) {
  ASSERT_TRUE(crypt_write_key_file("T:\\home\\etc\\zeppks"));
  std::string installed = read_file("home/etc/zeppks");
  crypt_forget_keys();
  // No user key file was written in this test, which leaves the installation's file as the one to
  // find.
  ASSERT_TRUE(crypt_load_keys());
  ASSERT_TRUE(crypt_write_key_file("T:\\user\\copy"));
  EXPECT_EQ(read_file("user/copy"), installed);
}

TEST_F(CryptJava, PasswordTravelsEncryptedThroughTheExchange) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[1]);
    _exit(crypt_send_password(sv[0], "s3cret pass") ? 0 : 1);
  }
  // Closed before the receiver is forked, so that no spare copy of the sender's end keeps the
  // stream open if the sender dies.
  close(sv[0]);
  EXPECT_EQ(receive_in_child(sv[1]), "s3cret pass");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(sv[1]);
}

// Forwards bytes between two sockets in both directions until both sides
// are done (bounded in time); what went from a to b.
std::string relay(int a, int b) {
  std::string forward;
  bool open_a = true, open_b = true;
  // With at most 10 ms per poll, 1000 rounds limit the idle waiting to about 10 seconds.
  for (int rounds = 0; (open_a || open_b) && rounds < 1000; rounds++) {
    struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 10) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; i++) {
      // A closed peer may show up as POLLHUP alone; the recv below then returns 0 and the end is
      // passed on.
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      int to = i == 0 ? b : a;
      if (n <= 0) {
        // Closes one direction only: the other side learns that no more will come, while its own
        // answers can still flow back.
        shutdown(to, SHUT_WR);
        (i == 0 ? open_a : open_b) = false;
        continue;
      }
      if (i == 0) forward.append(buf, static_cast<size_t>(n));
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE
      // would end the whole test program.
      EXPECT_EQ(send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL), n);
    }
  }
  return forward;
}

TEST_F(CryptJava, PasswordNeverCrossesTheWireInClear) {
  // Two separate pairs put the test between the ends, so every byte they exchange has to pass
  // through relay.
  int sender[2], receiver[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sender), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, receiver), 0);
  pid_t send_pid = fork();
  if (send_pid == 0) {
    close(sender[1]);
    close(receiver[0]);
    close(receiver[1]);
    _exit(crypt_send_password(sender[0], "plain-secret-42") ? 0 : 1);
  }
  close(sender[0]);
  pid_t recv_pid = fork();
  if (recv_pid == 0) {
    close(sender[1]);
    close(receiver[0]);
    // Receiving blocks until the exchange is over, so it gets a process of its own and leaves the
    // parent free to relay.
    _exit(receive_in_child(receiver[1]) == "plain-secret-42" ? 0 : 1);
  }
  close(receiver[1]);
  std::string wire = relay(sender[1], receiver[0]);
  close(sender[1]);
  close(receiver[0]);
  int st1 = 0, st2 = 0;
  waitpid(send_pid, &st1, 0);
  waitpid(recv_pid, &st2, 0);
  EXPECT_TRUE(WIFEXITED(st1) && WEXITSTATUS(st1) == 0);
  EXPECT_TRUE(WIFEXITED(st2) && WEXITSTATUS(st2) == 0);
  EXPECT_EQ(wire.rfind("!WEBUIE!00000032", 0), 0u);  // the sender's public key first
  EXPECT_EQ(wire.find("plain-secret-42"), std::string::npos);
}

TEST_F(CryptJava, OverlongPasswordIsRefusedBeforeAnythingIsSent) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // One character more than CRYPT_PASSWORD_MAX.
  std::string fits(CRYPT_PASSWORD_MAX + 1, 'p');
  Capture err(2);
  EXPECT_FALSE(crypt_send_password(sv[0], fits.c_str()));
  char c;
  // The sending end is still open, so -1 with EAGAIN means an empty stream; a byte already sent
  // would make recv return 1.
  EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_NE(err.take().find("attempt to write password to encrypter failed"), std::string::npos);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(CryptJava, SignedMessageRoundTripsAndForgeriesFail) {
  char signed_text[1024], back[256];
  ASSERT_TRUE(
      crypt_create_signed_message("key-1", "hello, world", signed_text, sizeof signed_text));
  EXPECT_EQ(std::string(signed_text).find("hello"), std::string::npos);
  ASSERT_TRUE(crypt_read_signed_message("key-1", signed_text, back, sizeof back));
  EXPECT_STREQ(back, "hello, world");
  // The helpers keep running: a second message goes to the same ones.
  char second[1024];
  ASSERT_TRUE(crypt_create_signed_message("key-1", "again", second, sizeof second));
  ASSERT_TRUE(crypt_read_signed_message("key-1", second, back, sizeof back));
  EXPECT_STREQ(back, "again");

  Capture err(2);
  EXPECT_FALSE(crypt_read_signed_message("key-2", signed_text, back, sizeof back));
  std::string forged = signed_text;
  // Picks a letter that differs from the present last one, so the text is changed whatever it
  // ended in.
  forged[forged.size() - 1] = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(crypt_read_signed_message("key-1", forged.c_str(), back, sizeof back));
  // The 12 characters of "hello, world" and their terminator do not fit in 5 bytes.
  EXPECT_FALSE(crypt_read_signed_message("key-1", signed_text, back, 5));  // no room
  // A helper given up is started anew.
  ASSERT_TRUE(crypt_read_signed_message("key-1", signed_text, back, sizeof back));
  EXPECT_STREQ(back, "hello, world");
}

TEST(CryptTransform, ReversesThenMasksWithTheByteAtAThird) {
  // The mask is the byte at index size / 3 of the reversed text. For "b0a" that is 3 / 3 = 1, '0'
  // (0x30): 'b' 0x62 becomes 0x52 'R' and 'a' 0x61 becomes 0x51 'Q'. A byte whose masked value
  // would be a control character stays as it is, which is why "ab" is merely reversed.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ab", "ba"},    // the mask byte keeps its value; 'a' ^ 'b' is a control character
      {"a0b", "R0Q"},  // reversed "b0a", mask '0'
      {"", ""},
      {"x", "x"},
  };
  for (Case c : cases) {
    std::string t = c.in;
    crypt_transform_signed(t.data(), t.size());
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST_F(CryptJava, RcFilePasswordIsStoredSealedAndReadBack) {
  ASSERT_TRUE(crypt_zeprc_write("HostA", "pw-for-a"));
  // The second write must keep the first entry, which is read back below under a lower-case name:
  // host names match regardless of case.
  ASSERT_TRUE(crypt_zeprc_write("hostb", "pw-for-b"));
  EXPECT_EQ(file_mode(user_ + "/.zeprc"), 0600);
  EXPECT_EQ(read_file("user/.zeprc").find("pw-for"), std::string::npos);
  char buf[CRYPT_ZEPRC_PASSWORD_MAX + 1];
  ASSERT_TRUE(crypt_zeprc_read("hosta", buf));
  EXPECT_STREQ(buf, "pw-for-a");
  EXPECT_FALSE(crypt_zeprc_read("hostc", buf));
  chmod((user_ + "/.zeprc").c_str(), 0644);
  Capture err(2);
  EXPECT_FALSE(crypt_zeprc_write("hostc", "x"));  // the helper refuses the file
}

TEST(CryptPipe, FrameOfTheLimitIsRefusedBeforeWriting) {
  int fds[2];
  // Non-blocking, so that reading the empty pipe below returns -1 at once; a blocking read would
  // wait forever.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  std::string big(CRYPT_FRAME_LIMIT, 'x');
  Capture err(2);
  // The limit is exclusive: a frame of exactly CRYPT_FRAME_LIMIT bytes is already too large.
  EXPECT_FALSE(crypt_pipe_write(fds[1], big.data(), big.size()));
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  EXPECT_NE(err.take().find("attempt to write message too large to crypter (length=100000)"),
            std::string::npos);
  ASSERT_TRUE(crypt_pipe_write(fds[1], "abc", 3));
  char buf[8];
  EXPECT_EQ(crypt_pipe_read(fds[0], buf, 2), -1);  // longer than the capacity
  close(fds[0]);
  close(fds[1]);
}

TEST(EsdMessage, LengthFieldsAreCheckedStrictly) {
  // A message is an 8-character tag, a length of exactly 8 digits and that many bytes. A leading
  // blank, which the C number parsers would skip, is refused like a trailing letter, and 9 bytes
  // exceed the 8-byte buffer.
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {{"!WEBUIE!00000003abc", true},
               {"!WEBUIE!0000003xabc", false},
               {"!WEBUIE! 0000003abc", false},
               {"!WEBUIE!00000009abc", false},  // too long for the buffer
               {"!WEBUIE!000", false}};
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(send(sv[0], c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    // Ends the stream, so the reader meets end of file inside the cut-off length field and does
    // not wait for more.
    shutdown(sv[0], SHUT_WR);
    char header[ESD_TAG_LEN + 1], buf[8];
    size_t len = 0;
    Capture err(2);
    EXPECT_EQ(esd_read_msg(sv[1], header, buf, sizeof buf, &len, "test") == 1, c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_STREQ(header, "!WEBUIE!");
      EXPECT_STREQ(buf, "abc");
    }
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
