// Remote copy: the sender and the receiver over a socket pair, a scripted
// peer sending hostile records to the receiver, and copies through the fake
// remote-shell server, which runs the test program rcp as the remote side.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_rexecd.h"
#include "tests/support/sandbox.h"
#include "norvale/src/norvale.h"
#include "zep/rcp.h"

namespace {

namespace fs = std::filesystem;

// Checks remote copies by their result, their last message and the files they leave on disk. The
// fixture builds a small source tree with known modes and one known time. On it, pair_copy joins
// the real sender to the real receiver, while script plays prepared bytes to the receiver and
// keeps what it answers. Later tests call rcp_copy as a whole, first with local operands and then
// through the fake server.
unsigned mode_of(const std::string& path) {
  struct stat st;
  // 0xFFFF lies outside the 07777 mask, so a missing file cannot match an expected mode.
  return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFF;
}
time_t mtime_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class Rcp : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The mode checks count on this mask: 4777 without its set-user-id bit is 0777, and taking 022
    // away leaves 0755. The modes 0640 and 0604 pass through it unchanged.
    umask(022);
    fs::create_directories(host("src/d/e"));
    fs::create_directories(host("dst"));
    write_file("src/a.txt", "alpha\n");
    // 1304 bytes with a zero byte after the first 1300, so code that took the contents for a C
    // string would cut the copy short.
    write_file("src/d/b.bin", std::string(1300, '\x7f') + std::string(1, '\0') + "end");
    write_file("src/d/e/c", "");
    chmod(host("src/a.txt").c_str(), 0640);
    chmod(host("src/d/b.bin").c_str(), 0604);
    // Access time first, then modification time. The odd second matters to the skip test, which
    // sets the copy one second lower and still expects a match.
    struct timeval tv[2] = {{1000000001, 0}, {1000000001, 0}};
    utimes(host("src/a.txt").c_str(), tv);
  }

  // Sends the files to the target over a socket pair; the receiver's result.
  int pair_copy(const rcp_options& o, std::vector<std::string> files, const std::string& target,
                int* sent = nullptr, std::string* last = nullptr) {
    int sp[2];
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that has a result.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    int got = 0;
    const char* message = nullptr;
    // Each side waits for the other while a copy runs, so the receiver needs a thread of its own.
    std::thread sink([&] {
      got = rcp_sink_on(sp[1], sp[1], o, target.c_str(), &message);
      // When the receiver gives up early, this ends the stream both ways, so the sender is not
      // left waiting for an answer.
      shutdown(sp[1], SHUT_RDWR);
    });
    std::vector<char*> argv;
    // The pointers lead into files, which is held by value here, so they stay good until the
    // function returns.
    for (std::string& f : files) argv.push_back(f.data());
    const char* m = nullptr;
    int r = rcp_source_on(sp[0], sp[0], o, int(argv.size()), argv.data(), &m);
    // Tells the receiver that no further record comes. It has to precede the join, or the receiver
    // could wait for input while this thread waits for it.
    shutdown(sp[0], SHUT_WR);
    // The receiver's thread writes got and message, so neither may be read before this.
    sink.join();
    close(sp[0]);
    close(sp[1]);
    if (sent) *sent = r;
    if (last) *last = message ? message : "";
    return got;
  }

  // A scripted sender: the bytes go to a receiver into dst; its result, its
  // last message and everything it answered.
  struct Scripted {
    int result;
    std::string message, answers;
  };
  // Works on one thread in three steps: write the whole script, run the receiver, read its
  // answers. The script and the answers must therefore each fit in the socket's buffer, since
  // nobody reads while they are being written.
  Scripted script(const std::string& bytes, rcp_options o = {}) {
    int sp[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    EXPECT_EQ(write(sp[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // A script that breaks off inside a record must run into the end of the stream; with the
    // socket left open the receiver would wait for the rest.
    shutdown(sp[0], SHUT_WR);
    const char* m = nullptr;
    Scripted s;
    s.result = rcp_sink_on(sp[1], sp[1], o, host("dst").c_str(), &m);
    s.message = m ? m : "";
    // Lets the loop below finish: read returns 0 once the answers are used up.
    shutdown(sp[1], SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = read(sp[0], buf, sizeof buf)) > 0;) s.answers.append(buf, size_t(n));
    close(sp[0]);
    close(sp[1]);
    return s;
  }
};

}  // namespace

TEST_F(Rcp, RecordsBothWaysOverASocketPair) {
  rcp_options o;
  o.recursive = true;
  o.preserve = true;
  EXPECT_EQ(pair_copy(o, {host("src/a.txt"), host("src/d")}, host("dst")), 0);
  EXPECT_EQ(read_file("dst/a.txt"), "alpha\n");
  EXPECT_EQ(read_file("dst/d/b.bin"), read_file("src/d/b.bin"));
  // The source is empty, so the file's presence is the evidence that it was copied.
  EXPECT_TRUE(fs::is_regular_file(host("dst/d/e/c")));
  EXPECT_EQ(mode_of(host("dst/a.txt")), 0640u);
  EXPECT_EQ(mode_of(host("dst/d/b.bin")), 0604u);
  EXPECT_EQ(mtime_of(host("dst/a.txt")), 1000000001);
  // A single file to a new name; without -r a directory is refused.
  rcp_options plain;
  int sent = 0;
  std::string last;
  // The sender's "not a plain file" is counted on both sides.
  EXPECT_EQ(pair_copy(plain, {host("src/a.txt"), host("src/d")}, host("dst/renamed"), &sent), 1);
  EXPECT_EQ(read_file("dst/renamed"), "alpha\n");
  EXPECT_EQ(sent, 1);
  // The mode travels even without preserve; the umask has nothing to remove from 0640.
  EXPECT_EQ(mode_of(host("dst/renamed")), 0640u);
}

TEST_F(Rcp, SkipUnchangedAndCountOnly) {
  rcp_options o;
  o.preserve = true;
  EXPECT_EQ(pair_copy(o, {host("src/a.txt")}, host("dst")), 0);
  write_file("dst/a.txt", "ALPHA\n");  // same size; its time set back below
  struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};  // one second off an odd time
  utimes(host("dst/a.txt").c_str(), tv);
  o.skip_unchanged = true;
  // The contents differ, but the size is six bytes on both sides and the times are one second
  // apart, so the file counts as unchanged. A copy would bring back the small letters.
  EXPECT_EQ(pair_copy(o, {host("src/a.txt")}, host("dst")), 0);
  EXPECT_EQ(read_file("dst/a.txt"), "ALPHA\n");  // kept as it was
  rcp_options count;
  count.count_only = true;
  count.recursive = true;
  fs::create_directories(host("dst/n"));
  int sent = 0;
  // The files a.txt, b.bin and c make three; the directories d and e are not counted. With
  // count_only the receiver's result is this count, not a number of errors.
  EXPECT_EQ(pair_copy(count, {host("src/a.txt"), host("src/d")}, host("dst/n"), &sent), 3);
  EXPECT_EQ(sent, 3);
  EXPECT_FALSE(fs::exists(host("dst/n/a.txt")));
}

TEST_F(Rcp, HostileRecordsAreRefused) {
  // The records break one rule each. In C06448 the fifth digit stands where a space is due,
  // 9223372036854775808 is one more than a signed 64-bit number holds, and E closes a directory
  // when none was opened. A record without its newline, or with 3 of 10 promised bytes, ends as a
  // lost connection.
  struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"C0644 3 ../x\nabc", "rcp: unexpected filename: ../x\n"},
      {"C0644 3 /etc/x\nabc", "rcp: unexpected filename: /etc/x\n"},
      {"C0644 3 ..\nabc", "rcp: unexpected filename: ..\n"},
      {"C0644 3 .\nabc", "rcp: unexpected filename: .\n"},
      {"C0644 3 \nabc", "rcp: unexpected filename: \n"},
      {"C0644 3 a\\b\nabc", "rcp: unexpected filename: a\\b\n"},
      {"D0755 0 ../up\n", "rcp: unexpected filename: ../up\n"},
      {"C06x4 3 a\n", "rcp: invalid protocol: bad mode\n"},
      {"C064 3 a\n", "rcp: invalid protocol: bad mode\n"},
      {"C06448 3 a\n", "rcp: invalid protocol: mode not delimited\n"},
      {"C0644x3 a\n", "rcp: invalid protocol: mode not delimited\n"},
      {"C0644 -3 a\n", "rcp: invalid protocol: size not delimited\n"},
      {"C0644 3x a\n", "rcp: invalid protocol: size not delimited\n"},
      {"C0644 9223372036854775808 a\n", "rcp: invalid protocol: size not delimited\n"},
      {"\n", "rcp: invalid protocol: unexpected <newline>\n"},
      {"C0644 3 a", "rcp: lost connection\n"},
      {"C0644 10 a\nabc", "rcp: lost connection\n"},
      {"T12 0 x 0\n", "rcp: invalid protocol: time not delimited\n"},
      {"E\n", "rcp: invalid protocol: unexpected end of directory\n"},
      {"C0644 1 " + std::string(2000, 'n') + "\n", "rcp: invalid protocol: record too long\n"},
      {"Xjunk\n", "rcp: Xjunk\n"},
  };
  for (const auto& c : cases) {
    Scripted s = script(c.bytes);
    EXPECT_EQ(s.message, c.message) << c.bytes.substr(0, 40);
    EXPECT_NE(s.result, 0) << c.bytes.substr(0, 40);
    // A lost connection is left out here; the other refusals must also reach the sender, as a byte
    // of value 1 followed by the same message.
    if (c.message.rfind("rcp: lost", 0) != 0) {
      EXPECT_NE(s.answers.find("\1" + c.message), std::string::npos) << c.bytes.substr(0, 40);
    }
  }
  // From dst, the names ../x and ../up would land here.
  EXPECT_FALSE(fs::exists(host("x")));
  EXPECT_FALSE(fs::exists(host("up")));
  for (const auto& e : fs::directory_iterator(host("dst")))
    EXPECT_EQ(e.path().filename(), "a");  // only the files cut short by a lost connection
}

TEST_F(Rcp, ModesAreMaskedAndNestingIsCapped) {
  rcp_options o;
  o.recursive = true;
  o.preserve = true;
  // The zero byte after the two bytes of data is the sender's report that the file was read
  // without error. It is added separately because a zero inside the literal would end the string.
  Scripted s = script(std::string("C4777 2 suid\nhi") + '\0', o);
  EXPECT_EQ(s.result, 0) << s.message;
  EXPECT_EQ(read_file("dst/suid"), "hi");
  EXPECT_EQ(mode_of(host("dst/suid")), 0755u);  // no set-user-id, the umask applied
  std::string deep;
  // No E record comes between them, so each D record goes one level deeper, and the last one is a
  // level too far.
  for (int i = 0; i < RCP_DEPTH_MAX + 1; i++) deep += "D0755 0 d\n";
  s = script(deep, o);
  // The message names the directory that was refused, so the path has one more /d than the deepest
  // one created.
  EXPECT_EQ(s.message, "rcp: " + host("dst") + [] {
    std::string p;
    for (int i = 0; i < RCP_DEPTH_MAX + 1; i++) p += "/d";
    return p;
  }() + ": directories nest too deep\n");
  std::string p = host("dst");
  for (int i = 0; i < RCP_DEPTH_MAX; i++) p += "/d";
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_FALSE(fs::exists(p + "/d"));
}

TEST_F(Rcp, LinksInTheTargetAreNeverFollowed) {
  write_file("outside.txt", "keep");
  fs::create_directories(host("outside"));
  // Both links lead to things that exist, so following them would succeed and change something
  // outside dst.
  fs::create_symlink(host("outside.txt"), host("dst/flink"));
  fs::create_symlink(host("outside"), host("dst/dlink"));
  rcp_options o;
  o.recursive = true;
  // The file record carries no data: the refusal has to come at the header, before the target is
  // opened for writing.
  struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"C0644 2 flink\n", "rcp: " + host("dst/flink") + ": is a symbolic link\n"},
      {"D0755 0 dlink\n", "rcp: " + host("dst/dlink") + ": Not a directory\n"},
  };
  for (const auto& c : cases) {
    Scripted s = script(c.bytes, o);
    EXPECT_EQ(s.message, c.message) << c.bytes;
    EXPECT_NE(s.answers.find("\1" + c.message), std::string::npos) << c.bytes;
  }
  EXPECT_EQ(read_file("outside.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(host("outside")));
}

// Inside single quotes the shell expands nothing. A quote in the text closes the quoting, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'. An empty operand becomes a pair of
// quotes and so remains an operand.
TEST(RcpQuote, OperandsAreQuotedForSh) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "'plain'"},
      {"a b;rm -rf /", "'a b;rm -rf /'"},
      {"it's", "'it'\\''s'"},
      {"$(x)`y`", "'$(x)`y`'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_STREQ(rcp_shell_quote(c.in), c.out);
}

TEST_F(Rcp, OperandsAndLocalCopies) {
  const char* m = nullptr;
  char* none[] = {const_cast<char*>("x")};
  // A result of -1 means the operands were refused; the missing source further down gives 1, a
  // copy that was tried and failed.
  EXPECT_EQ(rcp_copy(514, {}, 1, none, &m), -1);
  std::string bad = "bad!user@127.0.0.1:/x";
  std::string a = host("src/a.txt");
  char* ops[] = {a.data(), bad.data()};
  EXPECT_EQ(rcp_copy(514, {}, 2, ops, &m), -1);
  EXPECT_STREQ(m, "rcp: invalid user name bad!user\n");
  std::string to = host("dst/local");
  char* local[] = {a.data(), to.data()};
  rcp_options p;
  p.preserve = true;
  EXPECT_EQ(rcp_copy(514, p, 2, local, &m), 0);
  EXPECT_EQ(read_file("dst/local"), "alpha\n");
  EXPECT_EQ(mtime_of(to), 1000000001);
  std::string missing = host("src/none");
  char* lost[] = {missing.data(), to.data()};
  EXPECT_EQ(rcp_copy(514, {}, 2, lost, &m), 1);
  EXPECT_STREQ(m, "rcp: source cannot be opened\n");
  std::string file_target = host("src/a.txt");
  char* three[] = {a.data(), a.data(), file_target.data()};
  EXPECT_EQ(rcp_copy(514, {}, 3, three, &m), -1);  // more than two: the target must be a directory
}

TEST_F(Rcp, CopiesThroughARemoteShell) {
  // The POSIX layer's start-up gives PATH its ";" form; the fake server's
  // shell needs the host form, set afterwards.
  nrv_getpwuid(nrv_getuid());
  setenv("PATH", (std::string(ZEP_RCP_BIN) + ":/usr/bin:/bin").c_str(), 1);
  FakeRexecdOptions fo;
  fo.rsh = true;
  fo.run_shell = true;
  // One connection for each of the two rcp_copy calls below.
  fo.connections = 2;
  FakeRexecd server(fo);
  ASSERT_TRUE(server.listening());
  std::string a = host("src/a.txt");
  std::string remote_dir = "127.0.0.1:" + host("dst");
  char* up[] = {a.data(), remote_dir.data()};
  const char* m = nullptr;
  EXPECT_EQ(rcp_copy(server.port(), {}, 2, up, &m), 0) << (m ? m : "");
  std::string remote_file = "127.0.0.1:" + host("dst/a.txt");
  std::string back = host("back.txt");
  char* down[] = {remote_file.data(), back.data()};
  EXPECT_EQ(rcp_copy(server.port(), {}, 2, down, &m), 0) << (m ? m : "");
  std::vector<FakeRexecRequest> requests = server.finish();
  ASSERT_EQ(requests.size(), 2u);
  // The remote side runs with -t to receive the upload and with -f to send the download. The path
  // arrives in single quotes because a shell reads the command.
  EXPECT_EQ(requests[0].command, "rcp -t '" + host("dst") + "'");
  EXPECT_EQ(requests[1].command, "rcp -f '" + host("dst/a.txt") + "'");
  EXPECT_EQ(read_file("dst/a.txt"), "alpha\n");
  EXPECT_EQ(read_file("back.txt"), "alpha\n");
}
