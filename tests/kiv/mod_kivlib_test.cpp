// The kivlib module called from interpreted code: directory scans and file
// information, time texts, relative paths, keyword replacement, the token
// scanner's handles, commands with their output and exit status, pipes to
// a running command, and callbacks for ended children and signals.
#include <sys/stat.h>
#include <utime.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kiv/callback.h"
#include "kiv/exec_hooks.h"
#include "kiv/interp.h"
#include "kiv/tabl.h"
#include "kiv/mod_kivlib.h"
#include "kiv/rfcreq.h"
#include "norvale/src/norvale.h"
#include "platform/FileSys.h"
#include "tests/kiv/mod_fixture.h"
#include "tests/support/capture.h"

using namespace modtest;
namespace fs = std::filesystem;

namespace {

// One-way calls to this process run at once through the request runner.
const exec_rfc_port* self_port();
// The port is taken off around the call so that the prefix comes from the runner itself and not
// from this function again. It is put back before returning, so that the request that follows
// still goes through self_call.
char* self_prefix(mtxid pool, int oneway, int bt, const char* m, const char* f) {
  exec_set_rfc_port(nullptr);  // the runner's own prefix
  char* p = rfcreq_call_prefix(pool, oneway, bt, m, f);
  exec_set_rfc_port(self_port());
  return p;
}
// Runs the payload in this process through exec_rfc_request and passes its status on. The caller
// gets a null reply of length 0 whatever the request produced, since a one-way call has nobody
// waiting for an answer.
int self_call(mtxid pool, const char*, int, const char* payload, int32_t len, char** reply,
              int32_t* reply_len) {
  char* r = nullptr;
  int32_t rl = 0;
  int ok = exec_rfc_request(pool, payload, len, &r, &rl);
  *reply = nullptr;
  *reply_len = 0;
  return ok;
}
// The table is a local static, built on the first call and kept until the process ends, so the
// address given to exec_set_rfc_port stays valid. The function is declared ahead because the table
// names self_prefix and self_prefix asks for the table.
const exec_rfc_port* self_port() {
  static const exec_rfc_port port = {self_prefix, self_call};
  return &port;
}

class ModKivlib : public ModTest {
 protected:
  // The port is taken off even when a test never set it. An ASSERT that leaves a test early still
  // comes through here, so the next test starts without the port.
  void TearDown() override {
    exec_set_rfc_port(nullptr);
    ModTest::TearDown();
  }
  // Results come back as text with a kind letter in front: "a768" is the integer 768. Any other
  // kind is recorded as a failure and answered with -99999, so the test goes on with a value that
  // no comparison here expects.
  int32_t number(const char* fn, const std::vector<std::string>& args = {}) {
    std::string v = run(fn, args);
    EXPECT_EQ(v[0], 'a') << fn << ": " << v;
    return v[0] == 'a' ? std::stoi(v.substr(1)) : -99999;
  }
  // Runs the event loop's hook until the callback has run (bounded).
  bool until_hits(int n) {
    // 3000 rounds with 2 ms of sleep each give the callback at least six seconds. A callback that
    // never comes makes the test fail instead of hang. The queue is run before each look at the
    // counter, because a callback that is only queued has not counted yet.
    for (int i = 0; i < 3000; i++) {
      callback_run_queued();
      if (number("get_hits") >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The information line the scans give for an entry.
  std::string info(const std::string& rel, const std::string& last) {
    // The expected line is built from the platform layer's own stat, so it holds for any user,
    // group and mode the test runs under. A relative name such as "d/five.txt" is first turned
    // into T:\d\five.txt.
    struct FileSys_Stat st {};
    std::string win = "T:\\" + rel;
    for (char& c : win)
      if (c == '/') c = '\\';
    EXPECT_EQ(FileSys_Stat(win.c_str(), &st), 0) << win;
    // An owner or group without an entry leaves its field empty but keeps the blanks around it, so
    // the number of separators does not change.
    nrv_passwd* pw = nrv_getpwuid(st.user_id);
    nrv_group* gr = nrv_getgrgid(st.group_id);
    return std::to_string(st.mode) + " " + std::to_string(st.links) + " " +
           (pw ? pw->pw_name : "") + " " + (gr ? gr->gr_name : "") + " " +
           std::to_string(st.size) + " " + std::to_string(st.modification_time) + " " + last;
  }
};

TEST_F(ModKivlib, ScanOf150FilesListsThemAll) {
  // The numbers are padded to three digits, so f000.txt to f149.txt are made in sorted order
  // already and only the scan's answer has to be sorted.
  std::vector<std::string> want;
  for (int i = 0; i < 150; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%03d.txt", i);
    write_file(std::string("scan/") + name, "x");
    want.push_back(name);
  }
  // Neither this file nor the directory below ends in .txt, so both must be absent from the first
  // scan and present in the second.
  write_file("scan/other.dat", "");
  fs::create_directories(host("scan/fdir"));
  std::vector<std::string> got = texts("Kivlib_scan_dir", {S("T:\\scan"), S("\\.txt$")});
  // The order in which a directory is read is up to the file system, so the names are compared
  // only after sorting.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  got = texts("Kivlib_scan_dir", {S("T:\\scan"), S("")});
  // 150 text files, other.dat and fdir make 152; the subdirectory counts as an entry like the
  // files.
  EXPECT_EQ(got.size(), 152u);  // everything but "." and ".."
  EXPECT_EQ(std::count(got.begin(), got.end(), "."), 0);
  // An unclosed group is no valid pattern. It gives an empty list, as a missing directory does, so
  // a caller cannot tell either from a scan that found nothing by the list alone.
  EXPECT_EQ(texts("Kivlib_scan_dir", {S("T:\\scan"), S("(")}), std::vector<std::string>{});
  EXPECT_EQ(texts("Kivlib_scan_dir", {S("T:\\none"), S("")}), std::vector<std::string>{});
  emi_clear(0);
}

TEST_F(ModKivlib, FileInformationLinesAreExact) {
  write_file("d/five.txt", "12345");
  // The first field is the access time, the second the modification time. They differ so that a
  // line showing the wrong one of the two would not match.
  struct utimbuf t = {2000000, 1000000};
  ASSERT_EQ(utime(host("d/five.txt").c_str(), &t), 0);
  // Looking for size, time and name as fixed text keeps the check from resting on info() alone,
  // which reads the same file again: five bytes, then 1000000, then the name.
  std::string line = info("d/five.txt", "five.txt");
  EXPECT_NE(line.find(" 5 1000000 five.txt"), std::string::npos) << line;
  EXPECT_EQ(texts("Kivlib_scan_dir_ext", {S("T:\\d"), S("five")}), std::vector<std::string>{line});
  EXPECT_EQ(texts("Kivlib_lscan_dir_ext", {S("T:\\d"), S("five")}), std::vector<std::string>{line});
  // A file given as the directory: one line, the pattern not applied.
  EXPECT_EQ(texts("Kivlib_scan_dir_ext", {S("T:\\d\\five.txt"), S("nomatch")}),
            std::vector<std::string>{line});
  // file_info gives the same line without the name: 9 characters come off, eight for "five.txt"
  // and one for the blank before it. A missing file gives an empty text there, and -1 for the size
  // and the time.
  check({
      {"Kivlib_file_info", {S("T:\\d\\five.txt")}, S(line.substr(0, line.size() - 9))},
      {"Kivlib_file_info", {S("T:\\d\\missing")}, S("")},
      {"Kivlib_file_size_str", {S("T:\\d\\five.txt")}, S("5")},
      {"Kivlib_file_size_str", {S("T:\\d\\missing")}, S("-1")},
      {"Kivlib_file_mtime", {S("T:\\d\\five.txt")}, "a1000000"},
      {"Kivlib_file_mtime", {S("T:\\d\\missing")}, "a-1"},
  });
}

TEST_F(ModKivlib, TimeTexts) {
  // The variable supplies the format when nothing follows "GMT:". Left set from outside, it would
  // change the row that expects the long default form.
  unsetenv("ZEP_DATETIME_FMT");
  // The "x" form gives eight hexadecimal digits, so 255 is 000000ff and -1 is ffffffff, while "i"
  // keeps the sign. 86400 * 365 seconds is exactly the length of 1970, which has no leap day,
  // hence the first minute of 1971.
  check({
      {"Kivlib_time2string", {I(0), S("GMT:i")}, S("0")},
      {"Kivlib_time2string", {I(255), S("x")}, S("000000ff")},
      {"Kivlib_time2string", {I(-1), S("x")}, S("ffffffff")},
      {"Kivlib_time2string", {I(-1), S("GMT:i")}, S("-1")},
      {"Kivlib_time2string", {I(86400 * 365), S("GMT:%Y-%m-%d %H:%M")}, S("1971-01-01 00:00")},
      {"Kivlib_time2string", {I(0), S("GMT:")}, S("Thursday, January 01, 1970 12:00:00 AM")},
      {"Kivlib_time2string", {I(0), S("GMT:%p")}, S("AM")},
      {"Kivlib_string2time", {S("not a date at all")}, "a-1"},
  });
  setenv("ZEP_DATETIME_FMT", "%d.%m.%Y", 1);
  // 86400 seconds are one day, so the day before the month reads 02.01. The environment belongs to
  // the whole process, so the variable is removed again for the tests that follow.
  EXPECT_EQ(text("Kivlib_time2string", {I(86400), S("GMT:")}), "02.01.1970");
  unsetenv("ZEP_DATETIME_FMT");
}

TEST_F(ModKivlib, RelativePaths) {
  // The second argument is the directory to start from. From /a/b/c to /a/x the shared part is /a,
  // so two steps lead up, out of c and b, and one down to x. A path that shares only the root, or
  // is not absolute, comes back unchanged. Going up to a parent keeps the closing slash, as in
  // "../".
  check({
      {"Kivlib_rpath", {S("/a/b/c"), S("/a/b")}, S("c")},
      {"Kivlib_rpath", {S("/a/x"), S("/a/b/c")}, S("../../x")},
      {"Kivlib_rpath", {S("/a/b"), S("/a/b")}, S(".")},
      {"Kivlib_rpath", {S("/a/b/"), S("/a/b")}, S(".")},
      {"Kivlib_rpath", {S("/x/y"), S("/z")}, S("/x/y")},
      {"Kivlib_rpath", {S("rel/p"), S("/a")}, S("rel/p")},
      {"Kivlib_rpath", {S("/a"), S("/a/b")}, S("../")},
      {"Kivlib_rpath", {S("/" + std::string(1000, 'p')), S("/a")}, S("")},  // too long
  });
}

TEST_F(ModKivlib, KeywordReplacement) {
  const std::string table = Tab({{"name", "Zep"}, {"empty", ""}, {"v_2", "two"}});
  // A keyword ends at the first character that cannot belong to a name, so "%name!" needs no
  // braces but "%{name}s" does. A closing brace without an opening one stays in the text, and a
  // missing closing brace is accepted. A percent sign with no name after it is dropped; a doubled
  // one gives a single one. The name of 128 letters empties the whole result.
  check({
      {"Kivlib_keyword_replace", {S("no keywords"), table}, S("no keywords")},
      {"Kivlib_keyword_replace", {S("hello %name!"), table}, S("hello Zep!")},
      {"Kivlib_keyword_replace", {S("%{name}s and %{v_2}"), table}, S("Zeps and two")},
      {"Kivlib_keyword_replace", {S("[%empty]"), table}, S("[]")},
      {"Kivlib_keyword_replace", {S("100%% sure"), table}, S("100% sure")},
      {"Kivlib_keyword_replace", {S("%name}"), table}, S("Zep}")},
      {"Kivlib_keyword_replace", {S("a% b"), table}, S("a b")},
      {"Kivlib_keyword_replace", {S("end %"), table}, S("end ")},
      {"Kivlib_keyword_replace", {S("{%{name"), table}, S("{Zep")},
      {"Kivlib_keyword_replace", {S("%" + std::string(128, 'k')), table}, S("")},
  });
  // None of the rows above leaves a message, not even the one with the overlong name, so an empty
  // result cannot be recognised by looking at the message stack.
  EXPECT_TRUE(emi_empty(0));
  // Only a table is looked up.
  EXPECT_EQ(text("keyword_replace_any", {S("%name"), table}), "Zep");
  // A list in the table's place gives an empty text and error 22, EINVAL, even though its first
  // element spells the keyword.
  EXPECT_EQ(text("keyword_replace_any", {S("%name"), L({"name", "x"})}), "");
  EXPECT_EQ(number("Kivlib_get_errno"), 22);
  // A missing keyword is replaced by nothing, just as "%empty" is above. The difference is message
  // 4501, which only the missing one leaves.
  EXPECT_EQ(text("Kivlib_keyword_replace", {S("[%missing]"), table}), "[]");
  EXPECT_EQ(emi_top(0), 4501);
  emi_clear(0);
}

// Freeing rules ends their scans; dead and made-up handles give nothing.
TEST_F(ModKivlib, ScannerHandles) {
  // Rules come in pairs of pattern and token name. A single element has no name to go with it, so
  // no handle is made and the answer is 0.
  EXPECT_EQ(run("Kivlib_comp_rules", {L({"[a-z]+"})}), "a0");  // odd list
  std::string rules = run("Kivlib_comp_rules", {L({"[a-z]+", "WORD", "[0-9]+", "NUM"})});
  ASSERT_NE(rules, "a0");
  // Letters and digits match different rules, so "ab12" splits into ab and 12 without a separator.
  // token_text belongs to the token that next_token found last, and an empty name marks the end of
  // the text.
  std::string scan = run("Kivlib_start_scan", {rules, S("ab12")});
  check({
      {"Kivlib_next_token", {scan}, S("WORD")},
      {"Kivlib_token_text", {scan}, S("ab")},
      {"Kivlib_next_token", {scan}, S("NUM")},
      {"Kivlib_token_text", {scan}, S("12")},
      {"Kivlib_next_token", {scan}, S("")},
  });
  // This scan starts while the rules still exist and has read nothing yet. The empty token after
  // the rules are freed therefore comes from the freeing and not from reaching the end of "x".
  // Error 9, EBADF, tells the two cases apart, and it is read at once, before another call can
  // change it.
  std::string second = run("Kivlib_start_scan", {rules, S("x")});
  run("Kivlib_del_rules", {rules});
  check({
      {"Kivlib_next_token", {second}, S("")},
      {"Kivlib_get_errno", {}, "a9"},
      {"Kivlib_start_scan", {rules, S("x")}, "a0"},
      {"Kivlib_next_token", {I(12345)}, S("")},
      {"Kivlib_token_text", {I(0)}, S("")},
  });
}

TEST_F(ModKivlib, CommandsAndTheirStatus) {
  std::string write = test_prog("prog_write");
  // The answer is the wait status, not the exit code: exit 3 gives 3 * 256 = 768 and exit 2 gives
  // 512. exec_cmd and exec_sync return the text instead, with standard error following standard
  // output in one string.
  check({
      {"Kivlib_exec_system", {S(test_prog("prog_exit") + " 3")}, "a768"},
      {"Kivlib_exec_system2", {S(test_prog("prog_exit") + " 2")}, "a512"},
      {"Kivlib_exec_cmd", {S(write + " -o out -e err")}, S("out\nerr\n")},
      {"Kivlib_exec_cmd", {S("echo $HOME/x")}, S("")},
      {"Kivlib_exec_sync", {S(write), L({"prog_write", "-o", "synced", "-e", "too"})},
       S("synced\ntoo\n")},
      {"Kivlib_exec_serial", {S(write), L({"prog_write", "-o", "to file"}), S("T:\\o.txt"), S("T:\\o.txt")},
       "a0"},
  });
  // "to file" is one element of the argument list and reaches the program whole, blank included.
  // Both streams were given the same name, and the file holds just the one line.
  EXPECT_EQ(read_file("o.txt"), "to file\n");
  Capture err(2);
  // A program that cannot be started answers -1, which no exit code shifted by 8 bits can give.
  // The message goes to descriptor 2, so the capture has to be in place before the call.
  EXPECT_EQ(run("Kivlib_exec_system", {S(host("no_such_program"))}), "a-1");
  EXPECT_NE(err.take().find("Kivlib_exec_system: Cannot execute command '"), std::string::npos);
}

TEST_F(ModKivlib, PipeRoundTripsLinesThenEnds) {
  std::string pipe = run("Kivlib_open_pipe", {S(test_prog("prog_lines") + " 2"), I(7)});
  ASSERT_NE(pipe, "a-1");
  // One read may bring only part of a line, so the pieces are joined until a newline arrives.
  // After 100 tries the partial text is returned, and the comparison fails instead of the loop
  // running on.
  auto read_line = [&] {
    std::string got;
    for (int i = 0; i < 100 && (got.empty() || got.back() != '\n'); i++)
      got += text("Kivlib_get_pipe", {pipe, I(0)});
    return got;
  };
  // The second line is sent only after the first answer has been read, so each answer belongs to a
  // known request. put_pipe takes the text first and the handle second, the reverse of get_pipe.
  run("Kivlib_put_pipe", {S("hello\n"), pipe});
  EXPECT_EQ(read_line(), "got: hello\n");
  run("Kivlib_put_pipe", {S("world\n"), pipe});
  EXPECT_EQ(read_line(), "got: world\n");
  // The command has ended: its output is drained.
  EXPECT_EQ(run("Kivlib_get_pipe", {pipe, I(0)}), S(""));
  EXPECT_EQ(run("Kivlib_pipe_eof", {pipe}), "a1");
  EXPECT_EQ(run("Kivlib_get_pipe", {pipe, I(10)}), S(""));
  EXPECT_EQ(run("Kivlib_close_pipe", {pipe}), "a0");
  // The handle is gone, as are made-up ones.
  for (const std::string& bad : {pipe, I(0), I(3), I(0x7fffffff)}) {
    // pipe_eof answers 0 for a dead handle, the same as for a pipe with more to come, so a loop
    // that waits for pipe_eof alone would never end on one. close_pipe does tell them apart, with
    // -1 against 0.
    check({
        {"Kivlib_get_pipe", {bad, I(0)}, S("")},
        {"Kivlib_pipe_eof", {bad}, "a0"},
        {"Kivlib_close_pipe", {bad}, "a-1"},
        {"Kivlib_pipe_out_stream", {bad, S("r")}, "a0"},
    });
  }
}

TEST_F(ModKivlib, PipeOutputAsAStream) {
  // The quotes inside the command keep "line one" a single argument, so the program writes two
  // lines and not three.
  std::string pipe =
      run("Kivlib_open_pipe", {S(test_prog("prog_write") + " -o \"line one\" -o two"), I(5)});
  std::string stream = run("Kivlib_pipe_out_stream", {pipe, S("r")});
  ASSERT_NE(stream, "a0");
  // The stream is closed first, and the pipe still closes with 0 after it: closing the stream does
  // not release the pipe's handle.
  check({
      {"Kivio_fgets", {stream}, S("line one\n")},
      {"Kivio_fgets", {stream}, S("two\n")},
      {"Kivio_fclose", {stream}, "a0"},
      {"Kivlib_close_pipe", {pipe}, "a0"},
  });
}

TEST_F(ModKivlib, PipeTableLimitsAndFailedStarts) {
  Capture err(2);
  EXPECT_EQ(run("Kivlib_open_pipe", {S(host("no_such_program")), I(7)}), "a-1");  // the process goes on
  EXPECT_NE(err.take().find("Kivlib_open_pipe: Cannot execute command '"), std::string::npos);
  EXPECT_EQ(run("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(4)}), "a-1");  // 4 needs 1
  std::vector<std::string> open;
  // Every start up to the limit must succeed, which also shows that the two failed starts above
  // kept no place in the table.
  for (int i = 0; i < KIVLIB_MAX_PIPES; i++) {
    open.push_back(run("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(7)}));
    ASSERT_NE(open.back(), "a-1");
  }
  // A full table answers 10, a positive number, while a failed start answers -1. A caller that
  // tests only for -1 would take the 10 for a handle.
  EXPECT_EQ(run("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(7)}), "a10");
  for (const std::string& p : open) EXPECT_EQ(run("Kivlib_close_pipe", {p}), "a0");
  // Closing gives the places back, so the next start gets a real handle, neither of the two
  // failure answers.
  std::string again = run("Kivlib_open_pipe", {S(test_prog("prog_lines")), I(7)});
  EXPECT_NE(again, "a-1");
  EXPECT_NE(again, "a10");
  run("Kivlib_close_pipe", {again});
}

TEST_F(ModKivlib, ProcessNotifyRunsTheCallbackFromTheEventLoop) {
  // The port goes in before the child is started, since the callback is sent as a request and has
  // to find its way back into this process.
  exec_set_rfc_port(self_port());
  std::string exit_prog = test_prog("prog_exit");
  int32_t pid = number("Kivlib_exec_async", {S(exit_prog), L({"prog_exit", "4"}), S(""), S("")});
  ASSERT_GT(pid, 0);
  run("Kivlib_process_notify", {I(pid), S("mods"), S("record")});
  ASSERT_TRUE(until_hits(1));
  EXPECT_EQ(number("get_a"), pid);
  // The callback receives the process id and the wait status, so exit code 4 arrives as 4 * 256 =
  // 1024.
  EXPECT_EQ(number("get_b"), 4 << 8);
}

TEST_F(ModKivlib, SignalNotifyUsesTheSignalTable) {
  exec_set_rfc_port(self_port());
  run("Kivlib_signal_notify", {I(20), S("mods"), S("record")});  // child exit: refused
  EXPECT_EQ(number("Kivlib_get_errno"), 22);
  // A number the signal table does not take is refused with the same error 22 as the child-exit
  // signal.
  run("Kivlib_signal_notify", {I(40), S("mods"), S("record")});
  EXPECT_EQ(number("Kivlib_get_errno"), 22);
  // Interpreted code names the signal by the table's number, 31, but the signal raised and both
  // values the callback records are the layer's 26.
  run("Kivlib_signal_notify", {I(31), S("mods"), S("record")});  // the layer's 26
  nrv_raise(26);
  ASSERT_TRUE(until_hits(1));
  EXPECT_EQ(number("get_a"), 26);
  EXPECT_EQ(number("get_b"), 26);
}

// A monitor record holds a registry id: a made-up one, or a binary that is
// not 4 bytes long, runs nothing; a record that is no binary is refused.
TEST_F(ModKivlib, ForgedMonitorRecordsAreRefused) {
  // The result table is a good one in each row, so it is the record alone that decides the
  // outcome.
  const std::string result = Tab({{"k", "v"}});
  // The text gives two hexadecimal digits per byte. Eight digits have the right length and fail
  // only when the id is looked up, with error 9; sixteen digits or none fail on the length, with
  // error 22.
  check({
      {"Kivlib_C_job_monitor", {I(1), result, B("00010001")}, "a0"},
      {"Kivlib_get_errno", {}, "a9"},
      {"Kivlib_C_job_monitor", {I(1), result, B("0000000000000000")}, "a0"},
      {"Kivlib_get_errno", {}, "a22"},
      {"Kivlib_C_job_monitor", {I(1), result, B("")}, "a0"},
      {"Kivlib_get_errno", {}, "a22"},
  });
}

}  // namespace

namespace {

// Native code waits for a job of the interpreted scheduler: the monitor it
// registers is a registry id in the record, and the job's result reaches
// the destination cell; once the wait is over the monitor is gone.
TEST_F(ModKivlib, NativeCodeWaitsForAJob) {
  int32_t job = kivlib_create_pseudo_job();
  ASSERT_GT(job, 0) << emi_gettop(0);
  mtxid pool = mtx_open();
  dval value = {};
  value.uval = MTXID_BAD;
  std::string t = Tab({{"answer", "42"}});
  // The table is read from its text form into the pool, and a null answer means that the text
  // could not be read. The value lives in that pool, which is why the pool is closed only at the
  // very end.
  ASSERT_NE(dutl_asc2dval(pool, t.data(), t.data() + t.size(), &value), nullptr);
  ASSERT_EQ(kivlib_set_result(job, &value), 1) << emi_gettop(0);
  EXPECT_FALSE(dval_is_generic(&value));  // the mark is put back
  dval dest = {};
  dest.uval = pool;
  // The result was set before this wait. Nothing else in the test would finish the job, so the two
  // calls must keep this order.
  ASSERT_EQ(kivlib_wait_job(job, &dest), 1) << emi_gettop(0);
  ASSERT_EQ(dval_get_gnrcbt(&dest), BT_TABLE);
  EXPECT_EQ(tabl_count(&dest), 1);
  // The record the scheduler kept names a monitor that no longer exists.
  const int32_t jobs[] = {job, 0};
  // The job list ends with a 0, and the arguments are pairs of type and value closed by BT_VOID.
  // The call itself succeeds although the monitor is gone; only error 9, read right after it,
  // shows that the id was looked up and not found.
  EXPECT_EQ(interp_call_by_name(pool_, BT_VOID, "scheduler", "wait_all", BT_ARRAY, BT_INTEGER,
                                jobs, BT_VOID),
            1)
      << emi_gettop(0);
  EXPECT_EQ(number("Kivlib_get_errno"), 9);
  mtx_close(pool);
}

}  // namespace

namespace {

TEST_F(ModKivlib, TheRunningInterpreter) {
  // A function's form is its return type and the argument types, without names. Both add_slib rows
  // answer 0, and the error is read directly after the overlong one so that it belongs to that
  // row.
  check({
      {"Kivlib_have_module", {S("scheduler")}, "a1"},
      {"Kivlib_have_module", {S("nothing")}, "a0"},
      {"Kivlib_have_function", {S("mods"), S("Unix_open")}, "a1"},
      {"Kivlib_have_function", {S("mods"), S("no_such")}, "a0"},
      {"Kivlib_function_form", {S("mods"), S("Unix_open")}, S("integer(string,integer,integer)")},
      {"Kivlib_function_form", {S("mods"), S("get_hits")}, S("integer()")},
      {"Kivlib_function_form", {S("nothing"), S("x")}, S("")},
      {"Kivlib_add_slib", {S("T:\\no_such.a")}, "a0"},
      {"Kivlib_add_slib", {S("T:\\" + std::string(520, 'n'))}, "a0"},  // longer than 515
      {"Kivlib_get_errno", {}, "a22"},
  });
  emi_clear(0);
  std::vector<std::string> modules = texts("Kivlib_get_modules");
  EXPECT_NE(std::find(modules.begin(), modules.end(), "mods"), modules.end());
  EXPECT_NE(std::find(modules.begin(), modules.end(), "scheduler"), modules.end());
}

}  // namespace

namespace {

// The command clients' pipes: standard error joins the output unless asked
// otherwise, a full table answers -1, and closing does not wait.
TEST_F(ModKivlib, CommandClientsPipes) {
  using namespace kivlib_proc;
  std::string write = test_prog("prog_write");
  // An empty piece alone does not mean the end, as the command may just not have written yet; only
  // together with pipe_eof does it stop the loop. The limit of 100 rounds keeps a command that
  // never ends from holding the test.
  auto drain = [](int32_t p) {
    std::string got;
    for (int i = 0; i < 100; i++) {
      std::string piece = get_pipe(p, 0);
      if (piece.empty() && pipe_eof(p)) break;
      got += piece;
    }
    return got;
  };
  int32_t joined = open_pipe_newer((write + " -o out -e err").c_str(), 5);
  ASSERT_GT(joined, 0);
  EXPECT_GT(pipe_get_pid(joined), 0);
  EXPECT_EQ(drain(joined), "out\nerr\n");
  close_pipe_nowait(joined);
  // The process id is known only as long as the handle lives; afterwards the answer is -1.
  EXPECT_EQ(pipe_get_pid(joined), -1);

  // The null ends the array for the program started, but the count given beside it is 3 and leaves
  // it out. The first element is the program's own name, not an option.
  const char* argv[] = {"prog_write", "-o", "vector", nullptr};
  int32_t v = open_pipev(write.c_str(), {argv, 3}, 5 | 16);  // standard error stays ours
  ASSERT_GT(v, 0);
  EXPECT_EQ(drain(v), "vector\n");
  close_pipe_nowait(v);

  std::vector<int32_t> open;
  for (int i = 0; i < KIVLIB_MAX_PIPES; i++) open.push_back(open_pipe_newer(test_prog("prog_lines").c_str(), 7));
  EXPECT_EQ(open_pipe_newer(test_prog("prog_lines").c_str(), 7), -1);
  // The engine's pipes keep a table of their own: a full one here takes none of them.
  int32_t engine = open_pipe(test_prog("prog_lines").c_str(), 7);
  // The engine's open_pipe can answer a positive number for a full table, as the a10 in the
  // engine's own limit test shows, so being above 0 does not prove a start and the limit is ruled
  // out as well.
  ASSERT_GT(engine, 0);
  EXPECT_NE(engine, KIVLIB_MAX_PIPES);
  EXPECT_EQ(close_pipe(engine), 0);
  for (int32_t p : open) {
    // The process id has to be fetched before the close, which makes the handle forget it. Since
    // the close does not wait, the child's status is collected here by its id.
    int pid = pipe_get_pid(p);
    close_pipe_nowait(p);
    EXPECT_EQ(callback_wait_child(pid), 0);
  }
}

}  // namespace

namespace {

TEST_F(ModKivlib, SwitchesErrorTextsAndIdentity) {
  Capture err(2);  // the trace lines of the traced calls
  // The rows run in order and build on each other: each switch is read, changed and read again.
  // Error 42 is EILSEQ in the Windows numbering, while Linux uses 42 for ENOMSG, so this text is
  // not what strerror gives on a Linux host.
  check({
      {"Kivlib_trace_is_set", {}, "a0"},
      {"Kivlib_start_trace", {}, "a0"},
      {"Kivlib_trace_is_set", {}, "a1"},
      {"Kivlib_stop_trace", {}, "a0"},
      {"Kivlib_trace_is_set", {}, "a0"},
      {"Kivlib_start_ftrace", {S("mods:get_hits")}, "a1"},
      {"Kivlib_ftrace_is_set", {S("mods:get_hits")}, "a1"},
      {"Kivlib_traced_funcs", {}, L({"mods:get_hits"})},
      {"Kivlib_stop_ftrace", {S("mods:get_hits")}, "a1"},
      {"Kivlib_ftrace_is_set", {S("mods:get_hits")}, "a0"},
      {"Kivlib_dump_is_set", {}, "a0"},
      {"Kivlib_mtx_dump", {I(0), S("x")}, "a1"},
      {"Kivlib_get_errtxt", {I(2)}, S("No such file or directory")},
      {"Kivlib_get_errtxt", {I(42)}, S("Illegal byte sequence")},
  });
  err.take();
  EXPECT_FALSE(text("Kivlib_host_id").empty());
  int32_t ms = number("Kivlib_get_time_ms");
  EXPECT_GE(ms, 0);
  // 86400000 is the number of milliseconds in a day, so the value stays within one day, and the
  // difference of two readings can come out negative.
  EXPECT_LT(ms, 86400000);
}

}  // namespace

namespace {

// Background starts write to the named files, anew or appending; one name
// for both streams gives one file.
TEST_F(ModKivlib, BackgroundStartsWriteToFiles) {
  std::string write = test_prog("prog_write");
  // The cases share one file and depend on their order: the second appends to what the first
  // wrote, and the third starts the file anew, so only its own two lines remain.
  struct {
    std::vector<std::string> options;
    const char* text;
    std::string want;
  } cases[] = {
      {{"hide", "show"}, "first", "first\nfirst-err\n"},
      {{"append"}, "second", "first\nfirst-err\nsecond\nsecond-err\n"},
      {{"daemon"}, "third", "third\nthird-err\n"},
  };
  for (const auto& c : cases) {
    std::string e = std::string(c.text) + "-err";
    int32_t pid = number("Kivlib_exec_async_ex", {S(write), L({"prog_write", "-o", c.text, "-e", e}),
                                                  S("T:\\bg.txt"), S("T:\\bg.txt"), L(c.options)});
    ASSERT_GT(pid, 0) << c.text;
    // The file is read only after the child has ended, since before that its text may be
    // incomplete. It also keeps the next case from starting while this one still writes.
    EXPECT_EQ(callback_wait_child(pid), 0);
    EXPECT_EQ(read_file("bg.txt"), c.want) << c.text;
  }
}

}  // namespace

namespace {

// A background child that ended before its callback was registered still
// gets it, also after other commands ran in between.
TEST_F(ModKivlib, AnEndedChildKeepsItsStatusForALaterCallback) {
  exec_set_rfc_port(self_port());
  int32_t pid = number("Kivlib_exec_async",
                       {S(test_prog("prog_exit")), L({"prog_exit", "6"}), S(""), S("")});
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child still counts
  // as existing until its status has been collected, so the loop leaves early only once that has
  // happened; delivering the layer's signals in each round gives it the chance.
  for (int i = 0; i < 3000 && kill(pid, 0) == 0; i++) {
    nrv_DeliverSignals();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  nrv_DeliverSignals();
  // This command starts and ends a child of its own, which must not push out the status kept for
  // the first one.
  EXPECT_EQ(run("Kivlib_exec_cmd", {S(test_prog("prog_write") + " -o between")}), S("between\n"));
  run("Kivlib_process_notify", {I(pid), S("mods"), S("record")});
  ASSERT_TRUE(until_hits(1));
  EXPECT_EQ(number("get_a"), pid);
  // The status is the one from before the registration: exit code 6 arrives as 6 * 256 = 1536.
  EXPECT_EQ(number("get_b"), 6 << 8);
}

}  // namespace
