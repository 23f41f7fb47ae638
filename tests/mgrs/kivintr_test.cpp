// The engine's main program: started as the host service starts it, its
// database directory, its refusals, its exit statuses, its descriptor limit
// and the privilege its requests run with.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "kiv/rfc/rfc_seam.h"
#include "mgrs/kivintr.h"
#include "util/mtx.h"
#include "tests/support/capture.h"
#include "tests/support/child_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

const std::string kLibs = ZEP_KIVLIBS_DIR;
const std::string kEntry = ZEP_KIVINTR_ENTRY_LIB;

// The three libraries the host service names, in its order.
std::vector<std::string> service_libs() {
  // The order counts: when two libraries hold the same object, the one named first on the command
  // line is used, as LibrariesAreAddedInCommandLineOrder checks.
  return {"-l", kLibs + "/servlib.a", "-l", kLibs + "/wirelib.a", "-l", kLibs + "/libAPIkv.a"};
}

class EngineTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    log_ = host("repevent.log");
    // Set in the test's own environment, so that an engine forked from the test inherits it and
    // writes its set_database calls to this sandbox's file.
    setenv("ZEP_REPEVENT_LOG", log_.c_str(), 1);
    // A value already in the environment is kept by the engine (the MSFILESOPEN=7 case below), so
    // one inherited from the shell would hide the default of 40.
    unsetenv("MSFILESOPEN");
  }

  // A database directory T:\dbs\<name>\db whose info file, named file,
  // holds text.
  std::string make_db(const std::string& name, const std::string& file, const std::string& text) {
    write_file("dbs/" + name + "/db/" + file, text);
    return "T:\\dbs\\" + name + "\\db";
  }

  // zep_eng_dvn with the arguments (directly, no shell).
  ProgramRun engine(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv = {ZEP_ENG_PROG};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
  }

  // Lines of the repevent recording (none when no call was recorded).
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::string text = read_file("repevent.log"), line;
    for (char c : text) {
      // A line counts once its newline is seen; text after the last newline is dropped. An absent
      // or empty recording thus gives an empty vector.
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }

  std::string log_;
};

// The engine served in a forked child of the test, bound to loopback:
// "engine_startup wait" prints the address it serves.
class ServedEngine {
 public:
  // The child takes args by value and the lambda is mutable, since argv needs writable char
  // pointers into strings that live as long as kivintr_main runs. The constructor returns once the
  // address line has come and a connection is made. Any failure on that way leaves address()
  // empty, so a test checks just that before it makes calls.
  explicit ServedEngine(std::vector<std::string> args)
      : child_([args]() mutable {
          setenv("ZEP_IP_ALT", "127.0.0.1", 1);
          rfc_set_bind_loopback(true);
          std::vector<char*> argv;
          static char name[] = "zep_eng_dvn";
          argv.push_back(name);
          for (std::string& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          // The closing null is in argv but not in argc: the eleven words of a start without a
          // database give 13 entries with the program name and the null, and an argc of 12.
          return kivintr_main(int(argv.size() - 1), argv.data());
        }) {
    address_ = child_.after("address ", 20000);
    // Calls go over a connection of their own (the test's endpoint on
    // loopback too).
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    rfc_set_bind_loopback(true);
    // The layer is initialized before the connect. If either step fails the address is cleared,
    // which also keeps stop() from calling an engine it has no connection to.
    if (!address_.empty() && (crfc_init() != 1 || crfc_connect(address_.c_str(), nullptr, nullptr) != 1))
      address_.clear();
  }
  const std::string& address() const { return address_; }
  // Asks wait to return (unless it was asked already), and gives the exit
  // code (-1 when it did not end).
  int stop(bool ask = true) {
    // With no address there is nobody to ask, so stop() goes straight to waiting for the child.
    if (ask && !address_.empty())
      crfc_call_by_name(address_.c_str(), BT_VOID, "engine_startup", "stop", BT_VOID, 10);
    int status = child_.wait_exit(20000);
    crfc_reset_for_tests();  // the next engine is forked with a clean layer
    // A child that timed out or was killed by a signal gives -1, which no real exit code (0 to
    // 255) can equal.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  ChildLines child_;
  std::string address_;
};

}  // namespace

// The suffix that counts is exactly "/db", in lower case, with a forward slash and at least one
// character before it. So "x/db" is kept, while "/db", "one/DB" and "one\db" get another "/db".
// The longest result accepted has 499 characters, whether or not the suffix was added.
TEST(KivintrDbPath, DbIsAppendedUnlessThePathEndsInIt) {
  const std::string long_base(496, 'a');
  struct {
    std::string value;
    bool fits;
    std::string path;
  } cases[] = {
      {"D:/dbs/one/db", true, "D:/dbs/one/db"},
      {"D:/dbs/one", true, "D:/dbs/one/db"},
      {"D:\\dbs\\one\\db", true, "D:\\dbs\\one\\db/db"},
      {"D:/dbs/one/DB", true, "D:/dbs/one/DB/db"},
      {"/db", true, "/db/db"},
      {"x/db", true, "x/db"},
      {"", true, "/db"},
      {long_base, true, long_base + "/db"},            // 499 characters
      {long_base + "a", false, ""},                    // would need 500
      {long_base.substr(3) + "/db", true, long_base.substr(3) + "/db"},
      {long_base + "/db", true, long_base + "/db"},    // 499, kept whole
      {long_base + "a/db", false, ""},                 // 500, kept whole: too long
  };
  for (const auto& c : cases) {
    // The marker shows that a refused value leaves the output string as it was, rather than
    // emptied or half built.
    std::string out = "untouched";
    EXPECT_EQ(kivintr_db_path(c.value.c_str(), out), c.fits) << c.value.size();
    EXPECT_EQ(out, c.fits ? c.path : "untouched") << c.value.size();
  }
}

// Each row pairs a spelling of the file name with a form of DBPATH. The last row's trailing blanks
// are dropped, and since its backslash path does not end in "/db", the suffix is added after it.
TEST_F(EngineTest, StartedAsTheHostServiceStartsItAdoptsTheDatabase) {
  struct {
    const char* file;  // the info file's spelling
    const char* text;
    const char* recorded;
  } cases[] = {
      {"DBINFO", "DBNAME=one\nDBPATH=C:/dbs/one\n", "set_database C:/dbs/one/db"},
      {"dbinfo", "DBPATH=C:/dbs/one/db\nDBNAME=one\n", "set_database C:/dbs/one/db"},
      {"DbInfo", "DBPATH=C:\\dbs\\one\\db  \n", "set_database C:\\dbs\\one\\db/db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The old tree goes first, or the previous row's info file would still lie beside the new
    // spelling and could be the one that is read. The log goes too, as the recording is compared
    // whole.
    remove_tree(host("dbs"));
    fs::remove(log_);
    std::string db = make_db("one", c.file, c.text);
    std::vector<std::string> args = {"-d", db};
    for (const std::string& a : service_libs()) args.push_back(a);
    for (const char* a : {"engine_startup", "wait", "w3", "host", "w5"}) args.push_back(a);
    ServedEngine e(args);
    ASSERT_FALSE(e.address().empty());
    // The engine has ended before the log is read, so the comparison with a one-line vector also
    // catches a second set_database call.
    EXPECT_EQ(e.stop(), 0);
    EXPECT_EQ(recorded(), std::vector<std::string>{c.recorded});
    struct stat st;
    // lstat does not follow links, so a symbolic link named temp would fail the directory check.
    // The mask 0022 then demands that neither group nor others can write there.
    ASSERT_EQ(lstat(host("dbs/one/temp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0022, 0u);
  }
}

// The entry function prints the variables it is given by name. Without -d the sandbox's TEMP stays
// and nothing is recorded; with it TEMP becomes the temp directory beside db, so T:\dbs\one\db
// gives T:\dbs\one\temp. In the last row the first directory has no info file and would end the
// start if it were opened.
TEST_F(EngineTest, EnvironmentOnlyChangesWithADatabaseDirectory) {
  std::string db = make_db("one", "DBINFO", "DBPATH=C:/dbs/one\n");
  struct {
    std::vector<std::string> switches;
    std::vector<std::string> env;
    std::string out;
    bool recorded;
  } cases[] = {
      {{}, {}, "TEMP=T:\\temp\nMSFILESOPEN=\n", false},
      {{"-d", db}, {}, "TEMP=T:\\dbs\\one\\temp\nMSFILESOPEN=40\n", true},
      {{"-d", db}, {"MSFILESOPEN=7"}, "TEMP=T:\\dbs\\one\\temp\nMSFILESOPEN=7\n", true},
      // A later -d replaces an earlier one; switches after the names count.
      {{"-d", "T:\\nowhere\\db", "-d", db}, {}, "TEMP=T:\\dbs\\one\\temp\nMSFILESOPEN=40\n", true},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    std::vector<std::string> args = service_libs();
    args.insert(args.end(), {"-l", kEntry, "kivintr_entry", "show", "TEMP", "MSFILESOPEN"});
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // This name follows the switches, so they stand in the middle of the entry function's
    // arguments. Its own output is not compared, as the check below covers just the beginning of
    // the text.
    args.push_back("PATHEXT");
    RunOptions options;
    options.env = c.env;
    ProgramRun r = engine(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(fs::exists(log_), c.recorded);
  }
  // The temp directory belongs inside dbs\one, not one level higher.
  EXPECT_FALSE(fs::exists(host("dbs/temp")));
}

TEST_F(EngineTest, StartUpFailuresEndWithTheirMessageAndStatusOne) {
  std::string good = make_db("one", "DBINFO", "DBPATH=C:/dbs/one\n");
  std::string nopath = make_db("two", "DBINFO", "DBNAME=two\n");
  // "C:/" and 495 letters make 498 characters, and the added "/db" makes 501, above the limit of
  // 499.
  std::string longpath = make_db("three", "DBINFO", "DBPATH=C:/" + std::string(495, 'p') + "\n");
  write_file("dbs/four/db/DBINFO", "DBPATH=C:/dbs/four\n");
  // The link's target does not exist. An engine that followed the link would create it, which the
  // check after the loop would notice.
  fs::create_symlink(host("elsewhere"), host("dbs/four/temp"));
  write_file("dbs/five/db/DBINFO", "DBPATH=C:/dbs/five\n");
  fs::create_directories(host("dbs/five/temp"));
  // Permissions 0777 let group and others write, so an existing temp directory in this state is
  // refused.
  fs::permissions(host("dbs/five/temp"), fs::perms::all);
  write_file("dbs/six/db/DBINFO", "DBPATH=C:/dbs/six\n");
  write_file("dbs/six/temp", "a file\n");
  const std::string entry[] = {"-l", kEntry, "kivintr_entry", "int5"};
  // Puts the switches under test before an entry that works by itself. If a bad switch were
  // ignored, int5 would run and the status would be 5 instead of 1.
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), std::begin(entry), std::end(entry));
    return front;
  };
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-l", kEntry, "kivintr_entry"}, "Illegal command line argument(s)"},
      {{"-l", host("missing.a"), "kivintr_entry", "int5"}, "Illegal command line argument(s)"},
      {with({"-esd", "abc"}), "Illegal command line argument(s)"},
      {with({"-esd", "12x"}), "Illegal command line argument(s)"},
      {with({"-esd", "-1"}), "Illegal command line argument(s)"},
      {with({"-esd", ""}), "Illegal command line argument(s)"},
      {with({"-esd", "0"}), "Illegal command line argument(s)"},  // /dev/null, no socket
      {with({"-esd", "999"}), "Illegal command line argument(s)"},
      {with({"-d", "T:\\dbs\\none\\db"}), "Cannot open DBINFO file (T:\\dbs\\none\\db\\DBINFO)"},
      {with({"-d", nopath}), "Cannot get DBPATH from DBINFO file (T:\\dbs\\two\\db\\DBINFO)"},
      {with({"-d", longpath}), "Cannot get DBPATH from DBINFO file (T:\\dbs\\three\\db\\DBINFO)"},
      {with({"-d", "T:\\dbs\\four\\db"}), "PathAddName(T:\\dbs\\four\\db, temp) failed"},
      {with({"-d", "T:\\dbs\\five\\db"}), "PathAddName(T:\\dbs\\five\\db, temp) failed"},
      {with({"-d", "T:\\dbs\\six\\db"}), "PathAddName(T:\\dbs\\six\\db, temp) failed"},
      {{"-d", good, "-l", kEntry, "kivintr_entry", "boom"}, "Kivran execution failed"},
      {{"-l", kEntry, "kivintr_entry", "nosuch"}, "Kivran execution failed"},
  };
  for (const auto& c : cases) {
    ProgramRun r = engine(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << shown << "\n" << r.out << r.err;
  }
  EXPECT_FALSE(fs::exists(host("elsewhere")));
  // Holds for the whole table: even the run with the good directory, whose entry function fails,
  // records no database.
  EXPECT_FALSE(fs::exists(log_));
}

// The counterpart of the refused -esd values above: 0 is open but no socket, and 999 is not open.
// The child is forked, so it inherits the descriptor under the same number, and status 5 shows
// that start-up went on to int5.
TEST_F(EngineTest, AnOpenSocketIsTakenForEsd) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ChildLines child([&] {
    std::string fd = std::to_string(sv[1]);
    std::vector<std::string> args = {"zep_eng_dvn", "-esd", fd, "-l", kEntry, "kivintr_entry", "int5"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return kivintr_main(int(args.size()), argv.data());
  });
  int status = child.wait_exit(20000);
  // Both ends stay open in the test until the child has ended, so the engine's socket has a live
  // peer throughout.
  close(sv[0]);
  close(sv[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(EngineTest, ExitStatusFollowsTheEntryFunctionsResult) {
  struct {
    const char* function;
    int status;
  } cases[] = {
      {"int5", 5},   {"generic5", 0}, {"yes", 0},       {"text", 0},
      {"big", 255},  {"negative", 255}, {"top", 255},   {"zero", 0},
  };
  for (const auto& c : cases) {
    ProgramRun r = engine({"-l", kEntry, "kivintr_entry", c.function});
    EXPECT_EQ(r.status, c.status) << c.function << "\n" << r.err;
  }
}

// Both libraries hold "twice", and its "which" returns 1 from the first and 2 from the second. The
// library added first wins, -l and -ls share one order, and the last row shows that names standing
// between the switches do not change it.
TEST_F(EngineTest, LibrariesAreAddedInCommandLineOrder) {
  const std::string second = ZEP_KIVINTR_SECOND_LIB;
  struct {
    std::vector<std::string> args;
    int status;  // which library's "twice" ran
  } cases[] = {
      {{"-l", kEntry, "-ls", second, "twice", "which"}, 1},
      {{"-ls", second, "-l", kEntry, "twice", "which"}, 2},
      {{"twice", "-l", second, "which", "-l", kEntry}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(engine(c.args).status, c.status) << c.args[1];
}

// The plain run must not mention the function's name; otherwise finding it in the traced run would
// prove nothing. Tracing leaves the status at 5.
TEST_F(EngineTest, TraceSwitchTracesTheEntryFunction) {
  ProgramRun plain = engine({"-l", kEntry, "kivintr_entry", "int5"});
  ProgramRun traced = engine({"-l", kEntry, "-t", "kivintr_entry", "int5"});
  EXPECT_EQ(plain.status, 5);
  EXPECT_EQ(traced.status, 5);
  EXPECT_EQ((plain.out + plain.err).find("int5"), std::string::npos);
  EXPECT_NE((traced.out + traced.err).find("int5"), std::string::npos) << traced.out << traced.err;
}

TEST_F(EngineTest, DescriptorLimitIsRaisedToAtLeast256AndNeverLowered) {
  struct {
    rlim_t soft, hard;
    int status;      // exit code of the engine
    rlim_t after;    // the soft limit after start-up
  } cases[] = {
      {64, 4096, 5, 256},
      {4096, 8192, 5, 4096},
      {100, 100, 1, 100},  // the hard limit is below 256: 2913
  };
  for (const auto& c : cases) {
    // Each row runs in a forked child because a process without privileges cannot raise its hard
    // limit again, so lowering it here would bind the tests that follow.
    ChildLines child([&] {
      rlimit rl{c.soft, c.hard};
      // 99 is a status no row expects, so a limit that could not be set, for instance above the
      // host's own hard limit, is not mistaken for the engine's refusal.
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 99;
      std::vector<std::string> args = {"zep_eng_dvn", "-l", kEntry, "kivintr_entry", "int5"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int code = kivintr_main(int(args.size()), argv.data());
      // The engine ran as a function of this process, so the limit read now is the one its
      // start-up left behind.
      getrlimit(RLIMIT_NOFILE, &rl);
      printf("soft %lu\n", static_cast<unsigned long>(rl.rlim_cur));
      return code;
    });
    std::string soft = child.after("soft ", 20000);
    int status = child.wait_exit(20000);
    ASSERT_TRUE(WIFEXITED(status)) << c.soft;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.soft;
    if (c.status == 5) {
      EXPECT_EQ(soft, std::to_string(c.after));
    }
  }
}

TEST_F(EngineTest, ARequestCarryingNoPrivilegeGetsNoBits) {
  std::vector<std::string> args = service_libs();
  for (const char* a : {"engine_startup", "wait", "w3", "host", "w5"}) args.push_back(a);
  ServedEngine e(args);
  ASSERT_FALSE(e.address().empty());
  ASSERT_EQ(Rfc_get_active_privilege(), -1);  // the client sends -1: none set
  // A value the engine would not send, so the 0 checked below must have come from the answer.
  int32_t priv = 12345;
  ASSERT_EQ(crfc_call_by_name(e.address().c_str(), BT_INTEGER, &priv, "engine_startup", "privilege",
                              BT_VOID, 10),
            1);
  EXPECT_EQ(priv, 0);
  EXPECT_EQ(e.stop(), 0);
}

TEST_F(EngineTest, TheStopWordEndsTheSessionWithStatusZero) {
  std::vector<std::string> args = service_libs();
  for (const char* a : {"engine_startup", "wait", "w3", "host", "w5"}) args.push_back(a);
  ServedEngine e(args);
  ASSERT_FALSE(e.address().empty());
  char* answer = nullptr;
  ASSERT_EQ(crfc_call_by_name(e.address().c_str(), BT_STRING, &answer, "cmdsrv", "stop", BT_VOID, 10), 1);
  EXPECT_STREQ(answer, "");
  // The word has already told the engine to end, so stop() just waits; a further call could reach
  // an engine that is gone.
  EXPECT_EQ(e.stop(false), 0);
}

namespace {
// A simulated clock in seconds. Sleeping moves it forward, so the test goes through 310 seconds
// without waiting.
int64_t g_now = 1000;
int g_sleeps = 0;
}  // namespace

// The first failure prints its message and sleeps 10 seconds. Each wake-up at 10 to 300 seconds
// prints a retry, 30 in all, and sleeps again. The 31st sleep ends at 310, which is past 300, so
// the callback gives up and mtx_alloc returns null.
TEST(KivintrNomem, RetriesEveryTenSecondsAndGivesUpAfter300) {
  mtx_set_retry_clock([] { return g_now; },
                      [](int s) {
                        g_sleeps++;
                        g_now += s;
                      });
  mtx_set_nomem_callback(kivintr_nomem_retry);
  mtxid pool = mtx_open();
  ASSERT_NE(pool, MTXID_BAD);
  // Set after the pool is open, so that the failure hits the allocation under test and not
  // mtx_open.
  mtx_set_fail_hook([](size_t) { return 1; });
  Capture err(2);
  EXPECT_EQ(mtx_alloc(pool, 64), nullptr);
  // Removed before anything else allocates, since the hook is not tied to this pool.
  mtx_set_fail_hook(nullptr);
  std::string want = "Out of memory, re-trying...\n";
  for (int i = 0; i < 30; i++) want += "Re-trying...\n";  // at 10 .. 300 s
  want += "Aborting...\n";                                 // at 310 s
  EXPECT_EQ(err.take().substr(0, want.size()), want);
  EXPECT_EQ(g_sleeps, 31);
  mtx_close(pool);
}
