// The kivio module called from interpreted code: streams with checked
// handles, text-mode reads, whole files, time-stamped logs and the personal
// log, checksums, byte scans and name hashes, and line input from a pipe
// and from a console.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "kiv/mod_kivio.h"
#include "tests/kiv/mod_fixture.h"
#include "tests/support/capture.h"

using namespace modtest;

namespace {

class ModKivio : public ModTest {
 protected:
  std::string open(const char* name, const char* mode) {
    std::string h = run("Kivio_fopen", {S(name), S(mode)});
    EXPECT_NE(h, "a0") << name;
    return h;
  }
};

TEST_F(ModKivio, StreamsWriteAndReadBack) {
  std::string w = open("T:\\s.txt", "w");
  check({
      {"Kivio_fwrite", {w, S("one\r\n")}, "a1"},
      {"Kivio_fputs", {w, S("two\n")}, "a1"},
      {"Kivio_fwrite_bin", {w, B("7468726565")}, "a1"},
      {"Kivio_flush", {w}, "a0"},
      {"Kivio_fclose", {w}, "a0"},
  });
  EXPECT_EQ(read_file("s.txt"), "one\r\ntwo\nthree");
  std::string r = open("T:\\s.txt", "r");
  check({
      {"Kivio_fgets", {r}, S("one\n")},  // text mode: CR LF is LF
      {"Kivio_fread", {r, I(0)}, S("")},
      {"Kivio_fread", {r, I(2000000000)}, S("two\nthree")},  // nothing allocated up front
      {"Kivio_fgets", {r}, S("")},
      {"Kivio_fclose", {r}, "a0"},
  });
  std::string b = open("T:\\s.txt", "rb");
  check({
      {"Kivio_fread_bin", {b, I(5)}, B("6F6E650D0A")},
      {"Kivio_fread_bin", {b, I(-1)}, B("")},
      {"Kivio_fclose", {b}, "a0"},
  });
  EXPECT_EQ(run("Kivio_fopen", {S("T:\\missing\\x"), S("r")}), "a0");
}

// A closed, forged or zero stream handle gets the failure value.
TEST_F(ModKivio, BadStreamHandlesAreRefused) {
  std::string h = open("T:\\s.txt", "w");
  run("Kivio_fclose", {h});
  for (const std::string& bad : {h, I(0), I(1), I(0x7fffffff), I(-5)}) {
    check({
        {"Kivio_fwrite", {bad, S("x")}, "a0"},
        {"Kivio_fread", {bad, I(10)}, S("")},
        {"Kivio_fgets", {bad}, S("")},
        {"Kivio_fclose", {bad}, "a-1"},
        {"Kivio_flush", {bad}, "a-1"},
        {"Kivio_fgetsnb", {bad}, S("")},
        {"Kivlib_get_errno", {}, "a9"},
    });
  }
  EXPECT_EQ(run("Kivio_stdout"), run("Kivio_stdout"));
}

TEST_F(ModKivio, WholeFiles) {
  write_file("crlf.txt", "a\r\nb\r\n");
  write_file("sum.bin", std::string("\xFF\x02", 2));
  check({
      {"Kivio_read_file", {S("T:\\crlf.txt")}, S("a\nb\n")},
      {"Kivio_read_file", {S("T:\\missing")}, S("")},
      {"Kivio_read_file_bin", {S("T:\\crlf.txt")}, B("610D0A620D0A")},
      {"Kivio_write_file", {S("T:\\w.txt"), S("text")}, "a1"},
      {"Kivio_write_file_bin", {S("T:\\w.bin"), B("00FF")}, "a1"},
      {"Kivio_write_file", {S("T:\\no\\dir\\w.txt"), S("text")}, "a0"},
      {"Kivio_checksum", {S("T:\\sum.bin")}, "a1"},
      {"Kivio_checksum", {S("T:\\missing")}, "a0"},
  });
  EXPECT_EQ(read_file("w.txt"), "text");
  EXPECT_EQ(read_file("w.bin"), std::string("\0\xFF", 2));
  // File times by the path, and by an open stream.
  std::string w = open("T:\\w.txt", "a");
  check({
      {"Kivio_set_NTFS_modtime", {S("T:\\w.bin"), I(0), I(1000000)}, "a1"},
      {"Kivio_set_NTFS_modtime", {S(""), w, I(2000000)}, "a1"},
      {"Kivio_set_NTFS_modtime", {S(""), I(12345), I(2000000)}, "a0"},  // no such stream
      {"Kivio_fclose", {w}, "a0"},
      {"Kivlib_file_mtime", {S("T:\\w.bin")}, "a1000000"},
      {"Kivlib_file_mtime", {S("T:\\w.txt")}, "a2000000"},
  });
}

TEST_F(ModKivio, FileTooBigIsRefused) {
  write_file("big", "");
  ASSERT_EQ(truncate(host("big").c_str(), KIVIO_FILE_MAX), 0);  // sparse
  Capture err(2);
  EXPECT_EQ(run("Kivio_read_file", {S("T:\\big")}), S(""));
  EXPECT_EQ(err.take(), "File 'T:\\big' is too big (999999999) to be read into memory\n");
}

TEST_F(ModKivio, BytesAndHashes) {
  check({
      {"Kivio_scan_bnry", {B("0101"), B("0101"), I(1)}, "a4"},
      {"Kivio_scan_bnry", {B("0101"), B("0101"), I(0)}, "a1"},
      {"Kivio_scan_bnry", {B("0102"), B("03"), I(1)}, "a0"},
      {"Kivio_fileName_hash", {S("")}, "a0"},
      {"Kivio_fileName_hash", {S("a")}, "a97"},
      {"Kivio_fileName_hash", {S("ab")}, I(97 * 16 + 98)},
      {"Kivio_set_stdout_bin", {}, I(0x4000)},
      {"Kivio_set_stdout_bin", {}, I(0x8000)},
  });
  std::string h = run("Kivio_fileName_hash", {S("abcdefgh")});
  EXPECT_LT(std::stoll(h.substr(1)), 1LL << 28);
  EXPECT_GE(std::stoll(h.substr(1)), 0);
}

TEST_F(ModKivio, LogLinesAreStamped) {
  std::string w = open("T:\\log.txt", "w");
  run("Kivio_log_message", {w, S("first\nsecond\n")});
  run("Kivio_log_message", {w, S("")});
  run("Kivio_log_message", {w, S("third")});
  run("Kivio_fclose", {w});
  const std::string stamp = "##/##/#### ##:##:## ";
  EXPECT_TRUE(shaped(read_file("log.txt"), stamp + "first\n" + stamp + "second\n" + stamp + "third"))
      << read_file("log.txt");
}

// Output meant for standard output goes to the personal log, created for
// its owner only, with universal-time stamps.
TEST_F(ModKivio, PersonalLog) {
  run("Kivio_set_personal_logfile", {S("T:\\personal.log")});
  Capture out(1);
  run("Kivio_print", {S("printed\n")});
  run("Kivio_log_message", {run("Kivio_stdout"), S("logged\n")});
  EXPECT_EQ(out.take(), "");
  const std::string stamp = "##/##/#### ##:##:## GMT ";
  EXPECT_TRUE(shaped(read_file("personal.log"), "printed\n" + stamp + "logged\n"))
      << read_file("personal.log");
  struct stat st;
  ASSERT_EQ(stat(host("personal.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Line input from a pipe, while the event loop turns; the password reader
// never echoes.
TEST_F(ModKivio, LinesFromAPipeOnStandardInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int saved = dup(0);
  dup2(p[0], 0);
  close(p[0]);
  const char lines[] = "typed line\r\nsecret\n";
  ASSERT_EQ(write(p[1], lines, sizeof lines - 1), ssize_t(sizeof lines - 1));
  close(p[1]);
  std::string in = run("Kivio_stdin");
  Capture out(1);
  EXPECT_EQ(run("Kivio_fgetsnb", {in}), S("typed line\n"));
  EXPECT_EQ(run("Kivio_fgetpassword", {in}), S("secret\n"));
  EXPECT_EQ(run("Kivio_fgetsnb", {in}), S(""));  // end of input
  EXPECT_EQ(run("Kivio_fgetsnb", {run("Kivio_stdout")}), S(""));  // not standard input
  EXPECT_EQ(out.take(), "");
  dup2(saved, 0);
  close(saved);
}

}  // namespace

namespace {

// Keys typed on a console: Backspace takes the last character back, Enter
// ends the line, Ctrl-D gives up; the password reader shows nothing.
TEST_F(ModKivio, KeysTypedOnAConsole) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // the keys arrive as typed, Ctrl-D included
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  int saved = dup(0);
  dup2(slave, 0);
  close(slave);
  const char keys[] = "ab\x08" "c\r" "pw\r" "x\x04";
  ASSERT_EQ(write(master, keys, sizeof keys - 1), ssize_t(sizeof keys - 1));
  std::string in = run("Kivio_stdin");
  Capture out(1);
  std::string line = run("Kivio_fgetsnb", {in});
  std::string password = run("Kivio_fgetpassword", {in});
  std::string given_up = run("Kivio_fgetsnb", {in});
  std::string shown = out.take();
  dup2(saved, 0);
  close(saved);
  close(master);
  EXPECT_EQ(line, S("ac\n"));
  EXPECT_EQ(password, S("pw\n"));
  EXPECT_EQ(given_up, S(""));
  EXPECT_EQ(shown, "ab\b \bc\n" "x\n");  // nothing of the password
}

}  // namespace
