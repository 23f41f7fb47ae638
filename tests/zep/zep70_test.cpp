// The command clients' builtins (zep_70 and their kivlib pipes), called
// through assembled callers (listings/zep70_calls.kvs) on the clients'
// builtin list.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/bnry.h"
#include "kiv/ccall_lists.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "norvale/src/norvale.h"
#include "tests/support/sandbox.h"
#include "zep/zep_70.h"
#include "zep/zep_cmdline.h"
#include "zep/zep_utf16.h"

namespace {

// Calls builtins the way a program would, through the interpreter. Small builders write each
// argument as a value text; the fixture's call parses the texts into values, runs the named
// function of module z70, and integer, text, binary or binaries turns the result into a C++ value.
// The set of libraries is made once and shared by the tests, while each test has its own pool. The
// quoting and UTF-16 functions need no interpreter and are called directly.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps both indexes within 0 to 15; byte 0xC3 gives c3.
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}
// Gives little-endian units without a byte-order mark. Text that cannot be converted fails the
// test here, not later in a builtin.
std::string utf16(const std::string& text) {
  std::string out;
  EXPECT_TRUE(zep_utf8_to_utf16le(text, out));
  return out;
}
std::string wide(const std::string& text) { return "\xFF\xFE" + utf16(text); }

// Value texts: an integer, a string, a binary, arrays of strings and binaries.
std::string I(int32_t v) { return "a" + std::to_string(v); }
// Lets the library write the text of a string value. The text is copied out before the pool that
// holds it is closed, and it stays empty if a step fails.
std::string S(const std::string& s) {
  mtxid pool = mtx_open();
  dval d = {};
  std::string t;
  if (dstr_make_value(pool, &d, s.data(), int32_t(s.size()))) {
    dstr* out = dutl_dval2asc(pool, nullptr, &d);
    if (out) t.assign(dstr_text(out), size_t(dstr_length(out)));
  }
  mtx_close(pool);
  return t;
}
// The byte count, a comma and the bytes in hex: B("x") is s1,78.
std::string B(const std::string& bytes) { return "s" + std::to_string(bytes.size()) + "," + hex(bytes); }
// The first number is the count plus one, so two strings give m3,1L followed by their two texts.
std::string SA(const std::vector<std::string>& items) {
  std::string t = "m" + std::to_string(items.size() + 1) + ",1L";
  for (const std::string& s : items) t += S(s);
  return t;
}
// As for strings, with the letter S for binary elements. An empty list gives m1,1S, which the
// program-start test passes as a command with no words.
std::string BA(const std::vector<std::string>& items) {
  std::string t = "m" + std::to_string(items.size() + 1) + ",1S";
  for (const std::string& s : items) t += B(s);
  return t;
}

OSET* z70_set() {
  // A static local, so the library is added and the interpreter started just once, at the first
  // use, however many tests run.
  static OSET* set = [] {
    OSET* s = omgr_newset(MTXID_BAD);
    EXPECT_EQ(omgr_addlib(s, ZEP_Z70_LIB), 1) << emi_gettop(0);
    // The test module's own functions, ended by a null pointer, join the builtins of the command
    // clients.
    static const ccall_entry* const own[] = {mod_zep70_table, nullptr};
    interp_start(s, ccall_modules_for(ccall_program::command, own));
    return s;
  }();
  return set;
}

class Zep70 : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    pool_ = mtx_open();
    set_ = z70_set();
  }
  void TearDown() override {
    // The reader must not live on into the next test, where it could take input meant for that
    // one.
    zep_stdin_stop();
    mtx_close(pool_);
    Sandbox::TearDown();
  }
  // Runs z70:fn; false with the message when the call fails.
  bool call(const char* fn, const std::vector<std::string>& args, dval* r) {
    kivargs* a = interp_newargs(pool_);
    for (const std::string& t : args) {
      dval d = {};
      d.uval = MTXID_BAD;
      const char* end = t.data() + t.size();
      // The parser returns where it stopped; anything but the end of the text means the argument
      // was written wrongly.
      EXPECT_EQ(dutl_asc2dval(interp_argspool(a), t.data(), end, &d), end) << "bad value " << t;
      interp_dvalarg(a, &d);
    }
    bool ok = interp_call(pool_, set_, -1, "z70", fn, a, 1, r) == 1;
    // Failures are reported here, so the wrappers below need only return a value that no test
    // expects.
    if (!ok) ADD_FAILURE() << fn << ": " << emi_gettop(0);
    return ok;
  }
  int32_t integer(const char* fn, const std::vector<std::string>& args = {}) {
    // -999 keeps a failed call apart from the 0 and -1 with which builtins refuse their arguments.
    dval r = {};
    return call(fn, args, &r) ? dval_get_ival(&r) : -999;
  }
  std::string text(const char* fn, const std::vector<std::string>& args = {}) {
    dval r = {};
    if (!call(fn, args, &r)) return "<failed>";
    const char* t = dstr_getstr(&r);
    return t ? t : "";
  }
  std::string binary(const char* fn, const std::vector<std::string>& args = {}) {
    dval r = {};
    if (!call(fn, args, &r)) return "<failed>";
    const unsigned char* b = bnry_getbytes(&r);
    bnry* block = bnry_of(&r);
    // The length comes from the block, since UTF-16 text is full of zero bytes.
    return block ? std::string(reinterpret_cast<const char*>(b), size_t(bnry_length(block))) : "";
  }
  std::vector<std::string> binaries(const char* fn) {
    dval r = {};
    std::vector<std::string> out;
    if (!call(fn, {}, &r)) return out;
    for (int32_t i = 0; i < dary_count(&r); i++) {
      const dval* e = dary_elem(&r, i, 0);
      bnry* block = e ? bnry_of(e) : nullptr;
      out.push_back(block ? std::string(reinterpret_cast<const char*>(bnry_bytes(block)),
                                        size_t(bnry_length(block)))
                          : "");
    }
    return out;
  }
  // Everything of a pipe's output until its end (bounded).
  std::string drain(int32_t pipe) {
    std::string got;
    // A failed call gives -999, which is not zero, so it ends the loop as the end of the output
    // does.
    for (int i = 0; i < 1000 && !integer("Kivlib_pipe_eof", {I(pipe)}); i++)
      got += text("Kivlib_get_pipe", {I(pipe), I(0)});
    return got;
  }

  // Holds the arguments and results of one test, so a dval from call is good only until TearDown.
  mtxid pool_ = MTXID_BAD;
  OSET* set_ = nullptr;
};

}  // namespace

TEST(ZepCommandLine, ArgumentsAreQuotedByTheRunTimeRules) {
  struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"a b", "c", "C:\\my dir\\"}, "\"a b\" c \"C:\\my dir\\\\\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"a\\\\b", "x\\"}, "a\\\\b x\\"},  // backslashes not before a quote stay
      {{"", "x"}, "\"\" x"},              // an empty argument stays one
      {{"p", "odd\\\"q"}, "p \"odd\\\\\\\"q\""},
  };
  for (const auto& c : cases) {
    std::string line = zep_join_command(c.args.data(), int(c.args.size()));
    EXPECT_EQ(line, c.line);
    // Splitting the line gives the arguments back (the first by the
    // program-name rule, which takes no escapes).
    std::vector<std::string> back;
    ASSERT_TRUE(zep_split_command(line, back));
    EXPECT_EQ(back, c.args) << line;
  }
}

TEST(ZepText, Utf16ConversionRefusesBrokenText) {
  std::string out;
  EXPECT_TRUE(zep_utf8_to_utf16le("a\xC3\xA9\xF0\x9F\x98\x80", out));
  // U+0061 and U+00E9 take one unit each, low byte first. U+1F600 lies above U+FFFF and becomes
  // the pair D83D DE00.
  EXPECT_EQ(hex(out), "6100e9003dd800de");
  std::string back;
  EXPECT_TRUE(zep_utf16le_to_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size(), back));
  EXPECT_EQ(back, "a\xC3\xA9\xF0\x9F\x98\x80");
  // In order: a sequence cut short, an overlong form of zero, a surrogate written as UTF-8, a byte
  // that UTF-8 does not use, and a cut after good text.
  for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\xE2\x82"}) {
    std::string o;
    EXPECT_FALSE(zep_utf8_to_utf16le(bad, o)) << hex(bad);
  }
  // One and a half units.
  const unsigned char odd[] = {0x61, 0x00, 0x62};
  // The high surrogate D800 followed by a plain letter instead of its second half.
  const unsigned char lone[] = {0x00, 0xD8, 0x61, 0x00};
  std::string o;
  EXPECT_FALSE(zep_utf16le_to_utf8(odd, sizeof odd, o));
  EXPECT_FALSE(zep_utf16le_to_utf8(lone, sizeof lone, o));
}

TEST_F(Zep70, ExecCmdBinGivesTheWaitStatus) {
  std::string prog = test_prog("prog_exit");
  // The exit code sits in the second byte of a wait status: 3 gives 3 * 256 = 768, and 256 keeps
  // only its low 8 bits, which are 0. A status of -1 means that the program was not run.
  struct {
    std::vector<std::string> args;
    int32_t status;
  } cases[] = {
      {{utf16(prog), utf16("3")}, 768},
      {{utf16(prog), utf16("256")}, 0},  // only the low 8 bits of the code
      {{utf16(prog)}, 0},
      {{wide(prog), utf16("7")}, 7 << 8},  // a leading byte-order mark is no part of the name
      {{utf16("/nonexistent/program")}, -1},
      {{utf16(prog) + "x"}, -1},                             // odd length: refused
      {{utf16(prog), utf16(std::string(1025, 'a'))}, -1},    // over 1024 units: refused
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(integer("Zep_exec_cmd_bin", {BA(c.args)}), c.status);
}

TEST_F(Zep70, WideTextsCarryAByteOrderMark) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Compared as hex so that a mismatch prints readably.
  EXPECT_EQ(hex(binary("Zep_getcwd_bin")), hex(wide(cwd)));
  std::vector<std::string> args = binaries("Zep_getargs_bin");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0].substr(0, 2), "\xFF\xFE");
  nrv_utsname u;
  ASSERT_EQ(nrv_uname(&u), 0);
  // Only the user name is in wide form; the @ and the id number follow as single bytes.
  std::string want = wide(getpwuid(geteuid())->pw_name) + "@" + u.idnumber;
  EXPECT_EQ(hex(binary("Zep_get_credential")), hex(want));
}

TEST_F(Zep70, FilesByWideName) {
  std::string path = host("wide-\xC3\xA9.txt");
  int32_t f = integer("Zep_fopen_bin", {B(utf16(path)), S("w")});
  EXPECT_NE(f, 0);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(integer("Zep_fopen_bin", {B(utf16(host("missing/x"))), S("r")}), 0);
  // The path is good here, so it is the mode of 50 characters that is refused.
  EXPECT_EQ(integer("Zep_fopen_bin", {B(utf16(path)), S(std::string(50, 'r'))}), 0);
  EXPECT_EQ(integer("Zep_delete_file_bin", {B(utf16(path))}), 0);
  EXPECT_EQ(integer("Zep_delete_file_bin", {B(utf16(path))}), -1);
  // One byte is half a UTF-16 unit and cannot be a name.
  EXPECT_EQ(integer("Zep_delete_file_bin", {B("x")}), -1);
}

TEST_F(Zep70, StdinReaderGathersWhatArrives) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Makes the pipe the process's standard input, which is where the builtin reads.
  ASSERT_EQ(dup2(p[0], 0), 0);
  close(p[0]);
  EXPECT_EQ(binary("Zep_read_stdin"), "");  // nothing typed yet: starts the reader
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  std::string got;
  // A read returns what has been gathered so far and does not wait, so the bytes may come in
  // pieces or late. The loop allows about two seconds.
  for (int i = 0; i < 2000 && got.size() < 3; i++) {
    got += binary("Zep_read_stdin");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, "abc");
  // A program start ends the reader; the next read starts a new one.
  EXPECT_EQ(integer("Zep_exec_cmd_bin", {BA({utf16(test_prog("prog_exit"))})}), 0);
  // Written after the program has ended, so it cannot have taken these bytes from the shared
  // standard input.
  ASSERT_EQ(write(p[1], "de", 2), 2);
  got.clear();
  for (int i = 0; i < 2000 && got.size() < 2; i++) {
    got += binary("Zep_read_stdin");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, "de");
  close(p[1]);
}

TEST_F(Zep70, PasswordIsReadWithoutEcho) {
  int master = -1;
  // The child gets a terminal of its own as standard input and output; the parent types and reads
  // at the other end.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string pw = binary("Zep_get_password");
    // Printed as hex, so the parent can tell this report from an echo of the typed letters.
    printf("[%s]\n", hex(pw).c_str());
    // _exit does not flush stdio, so without this the report could be lost.
    fflush(stdout);
    _exit(0);
  }
  // Wait until the child has turned echo off, then type.
  termios t{};
  for (int i = 0; i < 2000; i++) {
    // Letters typed while echo is still on would show up in the output and fail the last check.
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(write(master, "s3cret\n", 7), 7);
  std::string seen;
  char buf[256];
  for (int i = 0; i < 200; i++) {
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, 50) <= 0) {
      // Nothing to read and the child gone: no more output will come. The later waitpid then
      // simply finds no child.
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      continue;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
    if (seen.find("]") != std::string::npos) break;
  }
  waitpid(pid, nullptr, 0);
  close(master);
  // The newline is part of the password that the builtin returns.
  EXPECT_NE(seen.find("[" + hex("s3cret\n") + "]"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
}

TEST_F(Zep70, PipesRouteStandardErrorByTheirFlags) {
  std::string write_prog = test_prog("prog_write");
  std::string cmd = write_prog + " -o out -e err";
  struct {
    int32_t flags;
    std::string output;
  } cases[] = {
      {1 | 4, "out\nerr\n"},  // standard error joins the output
      {1 | 4 | 8, "out\n"},   // a pipe of its own
      {1 | 4 | 16, "out\n"},  // left as it is
  };
  for (const auto& c : cases) {
    int32_t p = integer("Kivlib_open_pipe", {S(cmd), I(c.flags)});
    ASSERT_GT(p, 0);
    EXPECT_GT(integer("Kivlib_pipe_get_pid", {I(p)}), 0);
    std::string got = drain(p);
    // The two lines come from separate streams and may arrive in either order, so the total size
    // and the presence of each line are checked, not the exact text.
    EXPECT_EQ(got.size(), c.output.size()) << c.flags;
    for (const char* line : {"out\n", "err\n"})
      EXPECT_EQ(got.find(line) != std::string::npos, c.output.find(line) != std::string::npos)
          << c.flags << ": " << got;
    integer("Kivlib_close_pipe", {I(p)});
    EXPECT_EQ(integer("Kivlib_pipe_get_pid", {I(p)}), -1);  // closed: refused, not asserted
  }
  EXPECT_EQ(integer("Kivlib_open_pipe", {S(cmd), I(4)}), -1);  // 4 without 1
  // The program and its arguments are passed separately here; flags 5 are the same 1 and 4 as
  // above.
  EXPECT_EQ(integer("Kivlib_open_pipev", {S(write_prog), SA({"-o", "v"}), I(5)}) > 0, true);
}

TEST_F(Zep70, PipeReadsAreCappedAndTheTableIsBounded) {
  std::string lines = test_prog("prog_write");
  int32_t p = integer("Kivlib_open_pipe", {S(lines + " -o " + std::string(6000, 'x')), I(5)});
  ASSERT_GT(p, 0);
  // Gives the program time to write, so the single read below finds something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  size_t first = text("Kivlib_get_pipe", {I(p), I(100000)}).size();
  EXPECT_GT(first, 0u);
  // 100000 bytes are asked for and 6000 x's are on their way, yet one read gives at most 4095.
  EXPECT_LE(first, 4095u);
  integer("Kivlib_close_pipe", {I(p)});
  std::vector<int32_t> open;
  // Ten open pipes fill the table, so the eleventh is refused. The pipe used above had to be
  // closed first to leave room for all ten.
  for (int i = 0; i < 10; i++) open.push_back(integer("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(7)}));
  for (int32_t o : open) EXPECT_GT(o, 0);
  EXPECT_EQ(integer("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(7)}), -1);
  for (int32_t o : open) integer("Kivlib_close_pipe", {I(o)});
  // The two builtins this platform lacks are refused.
  EXPECT_EQ(text("Kivlib_exec_cmd_input", {S("x"), S("y")}), "");
  EXPECT_EQ(integer("Kivlib_exec_pipe", {S("x"), S("y")}), -1);
  EXPECT_EQ(integer("Kivlib_pipe_get_pid", {I(77777)}), -1);
}
