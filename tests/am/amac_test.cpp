// Attribute code modules on the engine fixture: method code held as
// listings in attributes, compiled by a recording compiler at bin\zep_kiv
// of the installation home that runs our zep_kiv or fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "am/amac.h"
#include "am/amac_cmd.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "tests/support/capture.h"
#include "tests/support/engine_fixture.h"
#include "util/mfil.h"

namespace fs = std::filesystem;

namespace {

// Only the number varies, so sources whose values have equally many digits are equally long:
// listing(7) and listing(8) match in size, while listing(123) is two characters longer. The reload
// and forced-compile tests depend on this.
std::string listing(int value) {
  return ".module code\n.func integer run()\n    FRET IMM (integer) " + std::to_string(value) + "\n.end\n";
}

// The environment steers the compiler that SetUp installs: ZEP_KIVREC_LOG names the log that
// runs() reads back, ZEP_KIVREC_REAL the compiler to hand the work to, and ZEP_KIVREC_FAIL makes a
// run fail.
class AmacTest : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the sandbox is used.
    if (HasFatalFailure()) return;
    log_ = host("kivrec.log");
    setenv("ZEP_KIVREC_LOG", log_.c_str(), 1);
    setenv("ZEP_KIVREC_REAL", ZEP_KIV_PROG, 1);
    // A value inherited from the caller's environment would make the first compile of a test fail.
    unsetenv("ZEP_KIVREC_FAIL");
    install_kiv_compiler(home_);
  }
  // The variables belong to the process, not to the fixture, and would otherwise reach the tests
  // that run after this one.
  void TearDown() override {
    unsetenv("ZEP_KIVREC_LOG");
    unsetenv("ZEP_KIVREC_REAL");
    unsetenv("ZEP_KIVREC_FAIL");
    EngineSandbox::TearDown();
  }

  // The text form of a string value.
  static std::string text_of(const std::string& s) {
    // The pool lives only as long as this call. The result is a std::string, copied before the
    // pool goes, so callers hold nothing of it.
    DbiPool p;
    dval v{};
    EXPECT_TRUE(dstr_make_value(p.id, &v, s.c_str(), int32_t(s.size())));
    dstr* t = dutl_dval2asc(p.id, nullptr, &v);
    return t ? dstr_text(t) : "";
  }
  // Creates the attribute in a transaction of its own, committed before the id is handed out. The
  // checks are EXPECTs because an ASSERT cannot be used in a function that returns a value.
  atid make_attr(const std::string& value_text, const std::string& name = "run") {
    int level = dbt_start();
    atid at = dbat_create(tm_.F1, name.c_str(), tm_.file, DBAT_STR, value_text.c_str(), "", 0, 0);
    EXPECT_TRUE(dbt_commit(level));
    EXPECT_GT(at.id, 0);
    return at;
  }
  atid make_method(int value, const std::string& name = "run") { return make_attr(text_of(listing(value)), name); }
  // A new value as a set of a string attribute makes it: binval emptied.
  void set_source(atid at, int value, int modify_time) {
    // Writes the quoted text and the raw source together. The caller chooses the modify time, so a
    // test can keep the old one and let only the size change.
    std::string src = listing(value);
    int level = dbt_start();
    EXPECT_TRUE(dbat_put_val_str(at, text_of(src).c_str(), modify_time, src.c_str()));
    EXPECT_TRUE(dbat_set_binval(at, "", 0));
    EXPECT_TRUE(dbt_commit(level));
  }

  // The function's integer result, or -1 when the run fails.
  int run(atid at) {
    // The result is read out as a plain integer while its pool is still open.
    DbiPool p;
    dval result{};
    if (!ama_run_method(at, "run", nullptr, p.id, &result)) return -1;
    return int32_t(result.w.word);
  }
  // The recorded runs, each its argument vector.
  std::vector<std::vector<std::string>> runs() const {
    // The list starts with one empty run, and each "--" line closes a run and opens the next. A
    // log of a, b, "--" gives {a, b} and an empty run, which is dropped at the end. With no log
    // file the loop never turns, the first empty run is dropped, and the answer is no runs.
    std::vector<std::vector<std::string>> all(1);
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") all.emplace_back();
      else all.back().push_back(line);
    }
    all.pop_back();
    return all;
  }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    // A directory_iterator throws on a missing directory, so a temporary directory that does not
    // exist yet counts as empty.
    if (fs::exists(host("temp")))
      for (const auto& e : fs::directory_iterator(host("temp"))) names.push_back(e.path().filename());
    return names;
  }
  // Takes the module out of the object set, unlinks it from the interpreter and drops the memory
  // files, so that the next run has to start from the database. A module that is not loaded is no
  // error.
  static void unload_all(atid at) {
    OSET* set = exec_get_objset();
    std::string name = "attr:" + std::to_string(at.id);
    int32_t objid = omgr_findmodule(set, name.c_str());
    if (objid != OBJID_BAD) omgr_delmodule(set, objid);
    interp_unlink_module(name.c_str());
    mfil_unlink_all();
  }
  static bool loaded(atid at) {
    return omgr_findmodule(exec_get_objset(), ("attr:" + std::to_string(at.id)).c_str()) != OBJID_BAD;
  }
  // Replaces the engine's own eisacs (which answers no directories) with the
  // test's, which answers two.
  void load_eisacs() {
    // The old module must go first, from the object set and from the interpreter, since the new
    // library brings one of the same name.
    int32_t e = omgr_findmodule(set_, "eisacs");
    if (e != OBJID_BAD) {
      omgr_delmodule(set_, e);
      interp_unlink_module("eisacs");
    }
    ASSERT_EQ(omgr_addlib(set_, ZEP_AMAC_EISACS_LIB), 1) << emi_gettop(0);
  }

  std::string log_;
};

TEST(AmacCmdTest, CommandLineQuotesEveryPathAndIsNeverCut) {
  // An empty directory list still leaves its place in the line, hence the two spaces between -a
  // and -I. Quotes appear only around a path with a blank, and after the -I they belong to.
  struct Case {
    std::vector<std::string> dirs;
    const char* home;
    const char* line;
  } cases[] = {
      {{}, "T:\\home", "T:\\home\\bin\\zep_kiv -a  -I T:\\home\\include -o T:\\t\\kv1.ko T:\\t\\kv1.kv"},
      {{"C:\\inc1", "C:\\inc 2"}, "T:\\home",
       "T:\\home\\bin\\zep_kiv -a -IC:\\inc1 -I\"C:\\inc 2\" -I T:\\home\\include -o T:\\t\\kv1.ko T:\\t\\kv1.kv"},
      {{}, "T:\\my home",
       "\"T:\\my home\\bin\\zep_kiv\" -a  -I \"T:\\my home\\include\" -o T:\\t\\kv1.ko T:\\t\\kv1.kv"},
  };
  for (const Case& c : cases) {
    std::string home = c.home;
    amac_cmd cmd;
    ASSERT_TRUE(amac_build_cmd(home + "\\bin\\zep_kiv", c.dirs, home + "\\include", "T:\\t\\kv1.ko",
                               "T:\\t\\kv1.kv", cmd));
    EXPECT_EQ(cmd.line, c.line);
    // The argument vector holds the paths without quotes, each a whole element even with a blank
    // in it. An include directory is joined to its -I, while the home's include directory is an
    // element of its own.
    std::vector<std::string> argv = {home + "\\bin\\zep_kiv", "-a"};
    for (const std::string& d : c.dirs) argv.push_back("-I" + d);
    argv.insert(argv.end(), {"-I", home + "\\include", "-o", "T:\\t\\kv1.ko", "T:\\t\\kv1.kv"});
    EXPECT_EQ(cmd.argv, argv);
  }
  // A line of 1023 characters is taken; one more fails, whichever part is long.
  std::string base = "T:\\c -a  -I T:\\i -o T:\\o ";
  amac_cmd cmd;
  // The fixed part has 25 characters, so the source path gets 998 to reach 1023. It has no blank,
  // as quotes would add two more.
  std::string fit(AMAC_LINE_MAX - base.size(), 's');
  EXPECT_TRUE(amac_build_cmd("T:\\c", {}, "T:\\i", "T:\\o", fit, cmd));
  EXPECT_EQ(cmd.line.size(), AMAC_LINE_MAX);
  EXPECT_FALSE(amac_build_cmd("T:\\c", {}, "T:\\i", "T:\\o", fit + "s", cmd));
  // Each directory takes 23 characters, a blank, -I and 20 letters, so a hundred of them need 2300
  // although no single path is long.
  EXPECT_FALSE(amac_build_cmd("T:\\c", std::vector<std::string>(100, std::string(20, 'd')), "T:\\i", "T:\\o", "s", cmd));
}

TEST_F(AmacTest, FirstRunCompilesOnceWithTheCommandLine) {
  struct Case {
    const char* home;  // inside the sandbox's T:
    bool include_dirs;
  } cases[] = {{"home", false}, {"home", true}, {"my home", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + (c.include_dirs ? " with include directories" : ""));
    std::string win_home = std::string("T:\\") + c.home;
    setenv("ZEP_HOME", win_home.c_str(), 1);
    install_kiv_compiler(host(c.home));
    if (c.include_dirs) load_eisacs();
    // The log is emptied for each case, so that the count of one run below is this case's alone.
    fs::remove(log_);
    // The index gives run0, run1 and run2, because the attributes of earlier cases stay on the
    // same file. The function inside the listing is still called run, which is the name that run()
    // asks for.
    atid at = make_method(7, "run" + std::to_string(&c - cases));

    EXPECT_EQ(run(at), 7) << emi_gettop(0);
    EXPECT_EQ(run(at), 7);
    auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    const std::vector<std::string>& argv = all[0];
    // Holds the arguments known beforehand, up to -o. The two that follow, object and source, have
    // names chosen at run time and are checked by their form.
    std::vector<std::string> want = {win_home + "\\bin\\zep_kiv", "-a"};
    if (c.include_dirs) want.insert(want.end(), {"-IC:\\inc1", "-IC:\\inc 2"});
    want.insert(want.end(), {"-I", win_home + "\\include", "-o"});
    ASSERT_EQ(argv.size(), want.size() + 2);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + long(want.size())), want);
    // The object and source files share one base in a directory of their own
    // in the temporary directory; nothing of them remains.
    std::string obj = argv[want.size()], src = argv[want.size() + 1];
    EXPECT_EQ(obj.substr(0, 8), "T:\\temp\\");
    // A shorter name would make the subtraction below wrap around.
    ASSERT_GT(obj.size(), 3u);
    EXPECT_EQ(obj.substr(obj.size() - 3), ".ko");
    EXPECT_EQ(src, obj.substr(0, obj.size() - 3) + ".kv");
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(dbat_has_binval(at));

    // The stored image is the library the compiler wrote, behind its length.
    const unsigned char* image = dbat_binval(at);
    // The length is stored with its highest byte first: bytes 0, 0, 1, 2 mean 258. The casts come
    // before the shifts so that a high first byte does not land in a sign bit.
    uint32_t n = (uint32_t(image[0]) << 24) | (uint32_t(image[1]) << 16) | (uint32_t(image[2]) << 8) | image[3];
    EXPECT_GT(n, 4u);
    // With the test's eisacs still loaded, the next case would find its two directories on a
    // command line that expects none.
    if (c.include_dirs) {
      int32_t e = omgr_findmodule(set_, "eisacs");
      ASSERT_NE(e, OBJID_BAD);
      omgr_delmodule(set_, e);
      interp_unlink_module("eisacs");
    }
    unload_all(at);
  }
}

TEST_F(AmacTest, LaterRunsAndANewEngineLoadTheStoredImage) {
  atid at = make_method(7);
  ASSERT_EQ(run(at), 7) << emi_gettop(0);
  // From here on a compile can only fail, so every right result must come from the loaded module
  // or the stored image.
  setenv("ZEP_KIVREC_FAIL", "1", 1);
  EXPECT_EQ(run(at), 7);
  // A new engine: no module and no memory file, only the stored image.
  unload_all(at);
  EXPECT_FALSE(loaded(at));
  DbiPool p;
  EXPECT_GT(ama_compile_attr(at, p.id, 0), 0) << emi_gettop(0);
  unload_all(at);
  EXPECT_EQ(run(at), 7) << emi_gettop(0);
  // A failing compiler logs its run as well, so a count of one shows that it was not started
  // again.
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(AmacTest, AChangedAttributeReloadsWithTheWarning) {
  atid at = make_method(7);
  ASSERT_EQ(run(at), 7) << emi_gettop(0);
  // Changes within the same second count: the time or the size differs.
  struct Case {
    int value;
    int modify_time_delta;
  } cases[] = {{123, 0}, {45, 1}};
  // The first run above has compiled once already, and each case must add exactly one more.
  int expected_runs = 1;
  for (const Case& c : cases) {
    set_source(at, c.value, dbat_mod_time(at) + c.modify_time_delta);
    int got = 0;
    std::string err = capture_both([&] { got = run(at); }).err;
    EXPECT_EQ(got, c.value) << emi_gettop(0);
    EXPECT_EQ(err, "Warning: Reloading module attr:" + std::to_string(at.id) +
                       " !!!\nIt may cause unpredictable Kivran errors.\n");
    EXPECT_EQ(int(runs().size()), ++expected_runs);
  }
}

TEST_F(AmacTest, AForcedCompileRunsTheNewCode) {
  atid at = make_method(7);
  ASSERT_EQ(run(at), 7) << emi_gettop(0);
  // The same time and size, the stored image kept: only a forced compile
  // sees the new source.
  std::string src = listing(8);
  int level = dbt_start();
  ASSERT_TRUE(dbat_put_val_str(at, text_of(src).c_str(), dbat_mod_time(at), src.c_str()));
  ASSERT_TRUE(dbt_commit(level));
  // Nothing that is compared has changed, so the module already loaded still answers with the old
  // value.
  EXPECT_EQ(run(at), 7);
  DbiPool p;
  int index = 0;
  std::string err = capture_both([&] { index = ama_compile_attr(at, p.id, 1); }).err;
  ASSERT_GT(index, 0) << emi_gettop(0);
  EXPECT_NE(err.find("Warning: Reloading module attr:"), std::string::npos);
  EXPECT_EQ(run(at), 8);
  EXPECT_EQ(runs().size(), 2u);
  // The new image was stored.
  unload_all(at);
  setenv("ZEP_KIVREC_FAIL", "1", 1);
  // The module is gone and the compiler fails, so 8 can only come from the image that the forced
  // compile stored.
  EXPECT_EQ(run(at), 8) << emi_gettop(0);
}

TEST_F(AmacTest, AFailingOrMisplacedCompilerLeavesNothing) {
  enum class Kind { fails, symlink, missing, long_home, not_string } kinds[] = {
      Kind::fails, Kind::symlink, Kind::missing, Kind::long_home, Kind::not_string};
  for (Kind kind : kinds) {
    SCOPED_TRACE(int(kind));
    // Each case first undoes what the one before it did to the log, the failure switch, the home
    // and the installed compiler.
    fs::remove(log_);
    unsetenv("ZEP_KIVREC_FAIL");
    setenv("ZEP_HOME", "T:\\home", 1);
    install_kiv_compiler(home_);
    std::string text = text_of(listing(7));
    switch (kind) {
      case Kind::fails:
        setenv("ZEP_KIVREC_FAIL", "1", 1);
        break;
      case Kind::symlink:
        fs::remove(home_ + "/bin/zep_kiv");
        // The link leads to a recorder that would log its start, so the empty log checked below
        // shows that a linked compiler is not run.
        fs::create_symlink(test_prog("prog_kivrec"), home_ + "/bin/zep_kiv");
        break;
      case Kind::missing:
        fs::remove(home_ + "/bin/zep_kiv");
        break;
      case Kind::long_home: {
        // A home the path layer takes, whose command line is too long.
        std::string rel = "long/" + std::string(237, 'h') + "/" + std::string(237, 'h');
        install_kiv_compiler(host(rel));
        std::string win = "T:\\" + rel;
        for (char& ch : win)
          if (ch == '/') ch = '\\';
        setenv("ZEP_HOME", win.c_str(), 1);
        break;
      }
      // The attribute has the string type, but its text is that of an integer value. This is
      // refused with a message number of its own and without any output.
      case Kind::not_string: {
        DbiPool p;
        dval v{};
        dval_set(&v, BT_INTEGER, INIT, MTXID_BAD, 42);
        text = dstr_text(dutl_dval2asc(p.id, nullptr, &v));
        break;
      }
    }
    int level = dbt_start();
    atid at = dbat_create(tm_.F1, ("m" + std::to_string(int(kind))).c_str(), tm_.file, DBAT_STR, text.c_str(), "",
                          0, 0);
    ASSERT_TRUE(dbt_commit(level));
    DbiPool p;
    dval result{};
    std::string err = capture_both([&] { EXPECT_FALSE(ama_run_method(at, "run", nullptr, p.id, &result)); }).err;
    std::vector<int> ids = pushed();
    if (kind == Kind::not_string) {
      EXPECT_EQ(ids, std::vector<int>{13704});
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(ids, std::vector<int>{13703});
      // The message has 23 characters and a newline. Only this tail is compared, so other output
      // may come before it.
      EXPECT_EQ(err.substr(err.size() - 24), "Kivran compile failed!!\n");
    }
    // Only the failing compiler is ever started. The other cases end before that point.
    EXPECT_EQ(runs().size(), kind == Kind::fails ? 1u : 0u);
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_FALSE(loaded(at));
    EXPECT_FALSE(dbat_has_binval(at));
  }
}

TEST_F(AmacTest, CompilationMessageNamesTheMethod) {
  setenv("ZEP_KIVREC_FAIL", "1", 1);
  atid at = make_method(7);
  DbiPool p;
  dval result{};
  capture_both([&] { EXPECT_FALSE(ama_run_method(at, "run", nullptr, p.id, &result)); });
  EXPECT_EQ(pushed_texts(), std::vector<std::string>{"Error in compilation of method 'run'."});
}

TEST_F(AmacTest, ABadStoredImageIsRefusedWithAMessage) {
  // The first four bytes give the length of the rest: the first blob claims 16 bytes and holds
  // two, the second claims one and holds three, the third claims five and holds seven. The last
  // two have a matching length, so they get past that check and are refused later.
  struct Case {
    const char* blob;  // hex
    std::vector<int> messages;
  } cases[] = {
      {"000000104142", {14700, 13703}},  // claims more than it holds
      {"00000001414243", {14700, 13703}},  // holds more than it claims
      {"0000000541424344454647", {14700, 13703}},
      {"000000084142434445464748", {1502, 13703}},  // consistent, but no library
      {"00000010213c617263683e0a4142434445464748", {13703}},  // an archive without a member
  };
  // The expected count of zero runs shows that a bad image ends the call and is not replaced by a
  // new compile.
  setenv("ZEP_KIVREC_FAIL", "1", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    atid at = make_method(7);
    // Writes the column directly, as the attribute has no image of its own before its first run.
    sql(std::string("update attrib set binval = x'") + c.blob + "' where id = " + std::to_string(at.id));
    DbiPool p;
    dval result{};
    EXPECT_FALSE(ama_run_method(at, "run", nullptr, p.id, &result));
    EXPECT_EQ(pushed(), c.messages);
    EXPECT_EQ(runs().size(), 0u);
    int level = dbt_start();
    // The attribute is deleted so that the next case can create one of the same name.
    ASSERT_TRUE(dbat_delete(at));
    ASSERT_TRUE(dbt_commit(level));
  }
}

TEST_F(AmacTest, AModuleOfTheNameFromElsewhereIsNotTheAttributesCode) {
  atid at = make_method(7);
  std::string name = "attr:" + std::to_string(at.id);
  OLIB* lib = olib_open(MTXID_BAD, ZEP_AMAC_EISACS_LIB);
  ASSERT_NE(lib, nullptr);
  MFIL* stream = nullptr;
  ASSERT_NE(olib_next(lib, &stream), nullptr);
  // The position of the library's first member is all that is needed from it. It is read before
  // the library is closed and then used to register that member under the attribute's module name.
  long offset = mfil_tell(stream);
  olib_close(lib);
  ASSERT_EQ(omgr_addmodule(set_, nullptr, ZEP_AMAC_EISACS_LIB, name.c_str(), offset, 1), 1);
  int32_t foreign = omgr_findmodule(set_, name.c_str());

  EXPECT_EQ(run(at), -1);
  EXPECT_EQ(pushed(), (std::vector<int>{4301, 13703}));
  EXPECT_EQ(amac_module_image(foreign), nullptr);
  // Only the number from this second call is expected, so pushed() must have emptied the messages
  // when it was read above.
  EXPECT_EQ(pushed(), std::vector<int>{4301});
  EXPECT_EQ(omgr_findmodule(set_, name.c_str()), foreign);
  EXPECT_EQ(runs().size(), 1u);  // compiled, then refused to load over it
}

TEST_F(AmacTest, OurCompilerRunsFromTheHomesBinDirectory) {
  fs::remove(home_ + "/bin/zep_kiv");
  // A real copy is needed, since a symbolic link in this place is refused. The recorder is removed
  // first because copy_file fails when the target exists.
  fs::copy_file(ZEP_KIV_PROG, home_ + "/bin/zep_kiv");
  atid at = make_method(31);
  EXPECT_EQ(run(at), 31) << emi_gettop(0);
  EXPECT_TRUE(dbat_has_binval(at));
  EXPECT_TRUE(temp_entries().empty());
}

}  // namespace
