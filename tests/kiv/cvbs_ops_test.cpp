// The component-version and bind-site operators, run from assembled test
// functions (listings/cvbs_methods.kvs, one per method: receiver and
// arguments as parameters, the result returned) loaded through the library
// loader, over the fake object model or with none installed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/op_cvbs.h"
#include "kiv/xcon.h"
#include "tests/kiv/cvbs_fixture.h"
#include "tests/kiv/lib_fixture.h"
#include "kiv/trace.h"
#include "tests/support/capture.h"
#include "tests/support/fake_objmodel.h"

namespace {

using namespace cvbstest;

// Calls assembled cv and bs functions one at a time and compares the result, as text, with what
// the fake object model should give. A test installs the model, calls run with a Row and looks at
// the Outcome: the shown result or FAIL, the messages with their severities, and often the model's
// call log as well. The model keeps its state from one run to the next until it is installed
// again, so some tests build on earlier calls while others install afresh for each row.
class CvbsOps : public kivlib::LibTest {
 protected:
  CvbsOps() : LibTest(ZEP_CVBS_LIB) {}
  void TearDown() override {
    // The model lives outside the fixture, so it has to be taken away here:
    // NoObjectModelEveryMethodGives4307 installs nothing and needs to find none left by an earlier
    // test.
    fakeom::uninstall();
    LibTest::TearDown();
  }

  // run_method makes new arguments and a new receiver cell and clears the message stack for each
  // call, so an Outcome holds that call's messages alone. The bs_ prefix chooses the receiver's
  // type.
  Outcome run(const Row& r) { return run_method(pool_, set_, r); }
};

// Every method over the fake model, each from the model's initial content.
TEST_F(CvbsOps, MethodTableOverFakeModel) {
  // A plain name returns the method's result, and the name with _recv returns the receiver after
  // the call: with the same arguments cv_35 gives true and cv_35_recv gives cv:2, the version
  // found. The fifth value, where present, is a call the model must have logged, which also pins
  // the arguments that reached it.
  const Row rows[] = {
      // Component versions.
      {"cv_25", 2, {S("owner"), O(1)}, "true"},
      {"cv_25", 2, {S("nope"), O(0)}, "false"},
      {"cv_35", UNSET, {S("sys"), S("file"), S("a.c"), S("1")}, "true"},
      {"cv_35_recv", UNSET, {S("sys"), S("file"), S("a.c"), S("1")}, "cv:2"},
      {"cv_36", 2, {S("owner")}, "\"alice\""},
      {"cv_36", 2, {S("size")}, "int:42"},
      {"cv_37", 2, {}, "cv:1"},
      {"cv_38", 2, {}, "cv:10"},
      {"cv_44", 1, {C(1)}, "cv[cv:2,cv:3]"},
      {"cv_45", 2, {C(1)}, "cv[cv:1]"},
      {"cv_46", 2, {}, "cv[cv:1]"},
      {"cv_49", 1, {}, "bindsite[bs:100,bs:101]"},
      {"cv_50", 2, {S("size"), G(5)}, "true", "ama_attr_set_value(2,size,bt1:5)"},
      {"cv_51", UNSET, {S("sys"), S("file"), S("c.c"), S("1"), C(11)}, "true"},
      {"cv_51_recv", UNSET, {S("sys"), S("file"), S("c.c"), S("1"), C(11)}, "cv:20"},
      {"cv_52", 3, {}, "true"},
      {"cv_52", 99, {}, "false"},
      {"cv_53", 2, {O(1)}, "string[\"owner\",\"size\",\"empty\",\"deps\"]"},
      {"cv_54", 2, {S("type")}, "cv[cv:10,cv:12]"},
      {"cv_56", 2, {S("owner")}, "cv:12"},
      {"cv_57", 2, {S("owner"), O(0)}, "true"},
      {"cv_64", 2, {}, "cv:11"},
      {"cv_65_recv", UNSET, {C(2), C(1), S("sys"), S("file"), S("a.c"), S("3"), O(0)}, "cv:20"},
      {"cv_66", 3, {C(2)}, "true"},
      {"cv_67", 4, {C(2)}, "true"},
      {"cv_67", 3, {C(2)}, "false"},
      {"cv_69", 4, {}, "cv[cv:2]"},
      {"cv_70", 2, {}, "cv[cv:4]"},
      {"cv_71", 3, {S("new"), C(12)}, "true"},
      {"cv_72", 2, {S("size")}, "true"},
      {"cv_73", 2, {S("owner")}, "int:3"},
      {"cv_76", 2, {}, "int:7"},
      {"cv_77", 3, {G(9)}, "true"},
      {"cv_78", 2, {S("size"), GA()}, "int:43"},
      {"cv_78", 2, {S("owner"), GA()}, "g:void"},
      {"cv_79", 1, {}, "bindsite[bs:100,bs:101]"},
      {"cv_80", 2, {S("owner")}, "time:1000"},
      {"cv_81", 2, {S("owner")}, "\"alice\""},
      {"cv_82", 2, {S("owner"), G(1)}, "true"},
      {"cv_83", 2, {S("owner"), C(12)}, "false"},
      {"cv_84", 2, {S("deps")}, "true"},
      {"cv_85", 2, {S("deps"), O(1)}, "true"},
      {"cv_87", 2, {S("size")}, "time:1001"},
      {"cv_88_recv", UNSET, {S("sys"), S("file"), S("d.c"), S("1"), C(11)}, "cv:20"},
      {"cv_89", 4, {}, "true"},
      {"cv_90", UNSET, {C(2), C(1), S("sys"), S("file"), S("a.c"), S("2"), O(1)}, FAIL},
      {"cv_92", 2, {S("approved")}, "true"},
      {"cv_112", 1, {}, "cv[cv:1,cv:2,cv:3]"},
      {"cv_114", 2, {S("owner")}, "\"T:\\files\\2\\owner\""},
      {"cv_115", 2, {S("size")}, "\"T:\\files\\2\\size\""},
      {"cv_116", 2, {S("owner"), S("x")}, "true"},
      {"cv_117", 2, {S("a"), S("b")}, "true", "amd_dflt_attr_delete_file()"},
      {"cv_118", 2, {S("deps")}, "true"},
      {"cv_118", 2, {S("owner")}, "false"},
      {"cv_119", 2, {S("owner")}, "true"},
      {"cv_120", 2, {S("owner"), O(0)}, "true"},
      {"cv_122", 2, {S("owner")}, "cv:2"},
      {"cv_122", 2, {S("nope")}, "cv:0"},
      {"cv_133", UNSET, {S("sys"), S("file"), S("*"), S("*")}, "int:0"},
      {"cv_133_recv", UNSET, {S("sys"), S("file"), S("*"), S("*")}, "cv:2"},
      {"cv_135", 2, {S("size"), S("bytes")}, "true"},
      {"cv_136", 2, {C(3), SL({"owner", "size"})}, "true", "ama_attr_copy(3,[owner,size],2)"},
      {"cv_137", 2, {S("size")}, "\"42\""},
      {"cv_138", 2, {S("owner")}, "\"alice\""},
      {"cv_139", 2, {}, "string[\"approved\",\"rejected\"]"},
      {"cv_141", 2, {S("type"), S("base")}, "cv:12"},
      {"cv_149", 2, {}, "\"sys/file/a.c/1\""},
      {"cv_152", 1, {}, "cv[cv:2,cv:3]"},
      {"cv_153", 1, {S("b")}, "bindsite[bs:101]"},
      {"cv_155", 2, {C(3), S("x"), I(5)}, "true", "cvm_copy_parts(2,3,5)"},
      {"cv_156", 2, {S("deps"), S("d2")}, "true"},
      {"cv_157", 2, {S("owner"), T(2000)}, "true"},
      {"cv_158", 2, {S("nope"), T(1)}, "false"},
      {"cv_162", 2, {S("uses"), C(4)}, "true"},
      {"cv_163", 2, {S("depends"), C(3)}, "true"},
      {"cv_164", 2, {S("depends"), O(1)}, "cv[cv:3]"},
      {"cv_164", 3, {S("depends"), O(0)}, "cv[cv:2]"},
      {"cv_165", 2, {}, "string[\"depends\"]"},
      {"cv_166", 2, {}, "cv:12"},
      {"cv_172", 2, {}, "true"},
      {"cv_172", 99, {}, "false"},
      {"cv_173", 2, {}, "\"sys/file/a.c/1\""},
      {"cv_174", 2, {}, "\"sys/file/a.c/1\""},
      {"cv_175", UNSET, {S("sys/file/b.c/1")}, "true"},
      {"cv_175_recv", UNSET, {S("sys/file/b.c/1")}, "cv:3"},
      {"cv_176", 2, {}, "\"a.c 1\""},
      {"cv_177", 2, {}, "\"sys/file/a.c/1\""},
      {"cv_178", 2, {}, "\"a.c\"", "ama_attr_file_name(2,source)"},
      {"cv_179", 2, {S("owner")}, "\"owner.txt\""},
      {"cv_180", 2, {S("source")}, "\"a.c\""},
      {"cv_185", 3, {S("k"), C(12), G(4)}, "true"},
      {"cv_186", 2, {S("owner"), C(12), G(4)}, "false"},
      {"cv_187", 1, {C(1)}, "bindsite[bs:100,bs:101]"},
      {"cv_188", 4, {}, "cv[cv:2]"},
      {"cv_189", 2, {}, "cv[cv:4]"},
      {"cv_190", 2, {C(4)}, "true"},
      {"cv_190", 4, {C(2)}, "false"},
      {"cv_193", 2, {T(5)}, "true"},
      {"cv_194", 99, {T(5)}, "false"},
      {"cv_195", 2, {S("r"), C(3)}, "true"},
      {"cv_196", 2, {S("r"), C(3)}, "false"},
      {"cv_197", 3, {S("r"), C(2)}, "true"},
      {"cv_198", 2, {S("depends"), C(3)}, "true"},
      {"cv_199", 2, {S("depends"), C(3)}, "time:500"},
      {"cv_200", 2, {S("depends"), C(3), T(9)}, "true"},
      // Bind sites.
      {"bs_32", 100, {C(1)}, "true"},
      {"bs_32_recv", 100, {C(1)}, "bs:101"},
      {"bs_32", 100, {C(3)}, "false"},
      {"bs_38", 100, {}, "cv:10"},
      {"bs_39", 100, {}, "\"a\""},
      {"bs_40", 101, {}, "\"src b\""},
      {"bs_41", 100, {C(1)}, "true"},
      {"bs_41", 100, {C(2)}, "false"},
      {"bs_42", 100, {C(1)}, "cv:2"},
      {"bs_51", UNSET, {S("c"), C(1), C(10), S("src c"), B(0)}, "true"},
      {"bs_51_recv", UNSET, {S("c"), C(1), C(10), S("src c"), B(0)}, "bs:200"},
      {"bs_52", 101, {}, "true"},
      {"bs_58", 100, {S("z")}, "true"},
      {"bs_59", 100, {S("d")}, "true"},
      {"bs_60", 100, {C(1), C(4)}, "true", "bsm_bind(100,1,4)"},
      {"bs_62", 100, {B(0)}, "true"},
      {"bs_63", 100, {}, "bs:101"},
      {"bs_63", 101, {}, "bs:0"},
      {"bs_74", 100, {}, "cv[cv:1,cv:2,cv:3,cv:4]"},
      {"bs_75", 100, {}, "string[\"a\",\"src a\"]"},
      {"bs_76", 100, {}, "g:void"},
      {"bs_77", 100, {G(3)}, "true"},
      {"bs_91", 101, {}, "cv[cv:1,cv:2,cv:3,cv:4]"},
      {"bs_94", 101, {C(1), C(4)}, "true"},
      {"bs_122", 100, {}, "cv:1"},
      {"bs_134", 101, {}, "true"},
      {"bs_134_recv", 101, {}, "bs:100"},
      {"bs_134", 100, {}, "false"},
      {"bs_168", 100, {C(1), C(3)}, "true"},
      {"bs_169", 100, {C(1), C(99)}, "false"},
      {"bs_181", 100, {C(1)}, "time:100"},
      {"bs_182", 100, {C(1), T(7)}, "true"},
      {"bs_183", 100, {C(1)}, "time:200"},
      {"bs_184", 100, {C(1), T(7)}, "true"},
      {"bs_191", 100, {C(1), T(7)}, "true"},
      {"bs_192", 100, {C(1)}, "time:300"},
      {"bs_192", 101, {C(1)}, FAIL},
      {"bs_204", 100, {C(1), C(3)}, "int:0"},
      {"bs_204", 100, {C(1), C(99)}, "int:2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.func);
    // Installing inside the loop brings the initial content back, so rows do not depend on their
    // order: cv_50 stores 5 in size, and cv_137 further down still expects "42".
    fakeom::install();
    Outcome o = run(r);
    EXPECT_EQ(o.result, r.expect);
    if (r.logged) {
      bool seen = false;
      // The whole line has to match, arguments included; its place in the log and how often it
      // occurs do not matter.
      for (const std::string& line : fakeom::log()) seen |= line == r.logged;
      EXPECT_TRUE(seen) << "no call " << r.logged;
    }
  }
}

// Each method's state change is visible to the next method.
TEST_F(CvbsOps, ChangesAreSeenByLaterMethods) {
  fakeom::install();
  EXPECT_EQ(run({"cv_50", 2, {S("size"), G(5)}}).result, "true");
  // The initial model gives int:42 here, so the 5 comes from the cv_50 call before.
  EXPECT_EQ(run({"cv_36", 2, {S("size")}}).result, "int:5");
  EXPECT_EQ(run({"cv_72", 2, {S("size")}}).result, "true");
  // cv_72 took the attribute away, so asking for it now answers as for a name that the model does
  // not hold.
  EXPECT_EQ(run({"cv_25", 2, {S("size"), O(0)}}).result, "false");
  EXPECT_EQ(run({"bs_58", 100, {S("z")}}).result, "true");
  EXPECT_EQ(run({"bs_39", 100, {}}).result, "\"z\"");
}

// identify: a missing name leaves the receiver 0 and yields false; a
// manager failure (-1) fails the instruction.
TEST_F(CvbsOps, IdentifyMissingNameIsFalseFailureFails) {
  fakeom::install();
  const std::vector<Arg> missing = {S("sys"), S("file"), S("zz.c"), S("9")};
  EXPECT_EQ(run({"cv_35", UNSET, missing}).result, "false");
  // The receiver starts as 2 here, not unset, so cv:0 shows that the method overwrote it rather
  // than left it alone.
  EXPECT_EQ(run({"cv_35_recv", 2, missing}).result, "cv:0");
  EXPECT_EQ(run({"cv_175", UNSET, {S("sys/file/zz.c/9")}}).result, "false");

  // The arguments stay the same as above, so the change from false to FAIL is due to the failing
  // lookup alone.
  fakeom::fail("cvm_identify");
  Outcome o = run({"cv_35", UNSET, missing});
  EXPECT_EQ(o.result, FAIL);
  // The manager's own message, then the abort message of the function.
  EXPECT_TRUE(o.has(4301));
  // The manager's text has to survive beside the interpreter's, because 4301 by itself is
  // ambiguous: methods without an operation give the same id.
  EXPECT_NE(o.texts.find("fake cvm_identify failed"), std::string::npos);
  EXPECT_NE(o.texts.find("Kivran execution aborted in module cvbs"), std::string::npos);
}

// Each result class's failure value: boolean classes yield false, the others
// fail the instruction.
TEST_F(CvbsOps, FailingManagerPerResultClass) {
  const Row rows[] = {
      {"cv_25", 2, {S("owner"), O(1)}, "false"},                 // B
      {"cv_37", 2, {}, FAIL},                                     // C
      {"cv_51", UNSET, {S("s"), S("t"), S("n"), S("v"), C(11)}, FAIL},  // R
      {"cv_133", UNSET, {S("*"), S("*"), S("*"), S("*")}, FAIL},  // P
      {"cv_44", 1, {C(1)}, FAIL},                                 // A
      {"cv_53", 2, {O(1)}, FAIL},                                 // S
      {"cv_149", 2, {}, FAIL},                                    // T
      {"cv_36", 2, {S("owner")}, "g:void"},                       // V
      {"cv_76", 2, {}, FAIL},                                     // W
      {"cv_173", 2, {}, FAIL},  // F: the unset result cannot be returned
      {"cv_199", 2, {S("depends"), C(3)}, "time:0"},              // Z
      {"bs_63", 100, {}, "bs:0"},                                 // K
      {"bs_204", 100, {C(1), C(3)}, "int:2"},                     // I
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.func);
    fakeom::install();
    // The star makes whichever operation the row uses fail. It is set after install, so the row
    // starts from a fresh model with the failure on top.
    fakeom::fail("*");
    EXPECT_EQ(run(r).result, r.expect);
  }
}

// traverse then next until false visits each match once; the receiver holds
// the current one.
TEST_F(CvbsOps, TraverseThenNextVisitsEachOnce) {
  fakeom::install();
  const std::vector<Arg> pats = {S("sys"), S("file"), S("*"), S("*")};
  EXPECT_EQ(run({"cv_133_recv", UNSET, pats}).result, "cv:2");  // slot 0
  std::vector<std::string> seen = {"cv:2"};
  // Ten rounds bound the loop, so a traversal without an end shows up as a wrong list instead of a
  // hang.
  for (int i = 0; i < 10; i++) {
    // The receiver passed in stays 2 in each round, yet the results move on to cv:3, cv:4 and
    // cv:0. The position therefore goes with the slot, the argument 0, and outlives a single
    // interpreter call.
    std::string cur = run({"cv_63_recv", 2, {I(0)}}).result;
    if (cur == "cv:0") break;
    seen.push_back(cur);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"cv:2", "cv:3", "cv:4"}));
  EXPECT_EQ(run({"cv_63", 2, {I(0)}}).result, "false");

  // A fresh model for the plain variants: cv_133 returns the slot number 0 that cv_63 then takes.
  // The first of the three matches is already found, so next is true twice and then false.
  fakeom::install();
  EXPECT_EQ(run({"cv_133", UNSET, pats}).result, "int:0");
  EXPECT_EQ(run({"cv_63", 2, {I(0)}}).result, "true");
  EXPECT_EQ(run({"cv_63", 2, {I(0)}}).result, "true");
  EXPECT_EQ(run({"cv_63", 2, {I(0)}}).result, "false");
}

// Lists: an empty list is an empty array of the element type; attribute
// values come back as generics.
TEST_F(CvbsOps, ListResults) {
  fakeom::install();
  EXPECT_EQ(run({"cv_44", 2, {C(1)}}).result, "cv[]");
  EXPECT_EQ(run({"cv_153", 1, {S("none")}}).result, "bindsite[]");
  EXPECT_EQ(run({"cv_165", 4, {}}).result, "string[]");
  // One element comes back for each name asked for, in that order. The attribute without a value
  // keeps its place as g:void, so positions in the two lists still match.
  EXPECT_EQ(run({"cv_167", 2, {O(0), SL({"owner", "size", "empty"})}}).result,
            "generic[g:\"alice\",g:int:42,g:void]");
}

// attr_value of an attribute without a value is the generic void, not a
// failure.
TEST_F(CvbsOps, AttrValueWithoutValueIsGenericVoid) {
  fakeom::install();
  Outcome o = run({"cv_36", 2, {S("empty")}});
  EXPECT_EQ(o.result, "g:void");
  // A failing manager yields g:void as well (class V above), so the value alone would not show
  // that this is an ordinary answer.
  EXPECT_TRUE(o.messages.empty());
}

// An unset string argument is refused with 4300 before the manager runs.
TEST_F(CvbsOps, UnsetStringArgumentGives4300) {
  fakeom::install();
  // U gives a string cell without the set flag, which is not the same as an empty text.
  Outcome o = run({"cv_36", 2, {U()}});
  EXPECT_EQ(o.result, FAIL);
  EXPECT_TRUE(o.has(4300));
  // The empty log shows that the refusal comes before the model is asked; a check made after the
  // call would leave a line here.
  EXPECT_TRUE(fakeom::log().empty());
  o = run({"cv_162", 2, {U(), C(3)}});
  EXPECT_TRUE(o.has(4300));
  EXPECT_TRUE(fakeom::log().empty());
}

// An unset receiver: refused by methods that read it, set by those that
// give it a value; last reads it.
TEST_F(CvbsOps, UnsetReceiver) {
  fakeom::install();
  Outcome o = run({"cv_149", UNSET, {}});
  EXPECT_EQ(o.result, FAIL);
  EXPECT_TRUE(o.has(4300));
  // bs_32 moves the receiver on, from 100 to 101 in the table, so it has to read the old value
  // first and cannot start from an unset one.
  o = run({"bs_32", UNSET, {C(1)}});
  EXPECT_EQ(o.result, FAIL);
  EXPECT_TRUE(o.has(4300));
  EXPECT_EQ(run({"bs_51_recv", UNSET, {S("c"), C(1), C(10), S("d"), B(0)}}).result, "bs:200");
}

// Methods of the table without an operation fail with a message naming them.
TEST_F(CvbsOps, MethodsWithoutOperationFail) {
  fakeom::install();
  const char* funcs[] = {"cv_86", "cv_113", "cv_121", "cv_150", "cv_151", "bs_93", "bs_95"};
  for (const char* f : funcs) {
    SCOPED_TRACE(f);
    Outcome o = run({f, 2, {}});
    EXPECT_EQ(o.result, FAIL);
    EXPECT_TRUE(o.has(4301));
  }
  // A failing manager also gives 4301, so the text is checked too: it names the type, the method
  // and its code 113.
  Outcome o = run({"cv_113", 2, {}});
  EXPECT_NE(o.texts.find("Kivran compver method processors (113) is not supported"),
            std::string::npos);
  EXPECT_TRUE(fakeom::log().empty());
}

// Without an object model (every program but the engine) every method
// gives 4307 with severity 1 and stops the program.
TEST_F(CvbsOps, NoObjectModelEveryMethodGives4307) {
  // No install in this test, as the missing model is the condition under test. The count keeps an
  // empty or shortened operator table from passing unnoticed.
  int count = 0;
  for (const Row& r : all_method_calls()) {
    SCOPED_TRACE(r.func);
    Outcome o = run(r);
    EXPECT_EQ(o.result, FAIL);
    // severity gives -1 when the message is missing, so this one comparison checks both its
    // presence and its severity.
    EXPECT_EQ(o.severity(EXEC_MSG_NO_OBJMODEL), 1);
    count++;
  }
  // The two operator tables hold 130 rows together, and adding or dropping a row in either one
  // changes this number.
  EXPECT_EQ(count, 93 + 30 + 7);
  EXPECT_NE(run({"cv_149", 2, {}}).texts.find(
                "Attempt to access database entity type directly from a CM/Marlune interface"),
            std::string::npos);
}

// A table that lacks an entry reports 4307 for that method only.
TEST_F(CvbsOps, TableWithoutEntryGives4307) {
  fakeom::install();
  // Starts from the complete table and blanks the entry behind cv_149; the other entries still
  // reach the installed content, as cv_37 shows below.
  engsvc partial = fakeom::table();
  partial.cvm_fullname = nullptr;
  engsvc_set(&partial);
  EXPECT_TRUE(run({"cv_149", 2, {}}).has(EXEC_MSG_NO_OBJMODEL));
  EXPECT_EQ(run({"cv_37", 2, {}}).result, "cv:1");
}

// A traced method writes its call line and its return line with the result.
TEST_F(CvbsOps, TracedMethodWritesCallAndReturn) {
  fakeom::install();
  // The filter is the type name, a colon and the method name, while the traced lines write the
  // receiver as cv(2).
  ASSERT_EQ(exec_start_ftrace("compver:fullname"), 1);
  Capture err(2);
  EXPECT_EQ(run({"cv_149", 2, {}}).result, "\"sys/file/a.c/1\"");
  EXPECT_EQ(run({"cv_37", 2, {}}).result, "cv:1");  // not traced
  std::string text = err.take();
  EXPECT_NE(text.find("  calling cv(2):fullname()\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  return from cv(2):fullname(): string(sys/file/a.c/1)\n"),
            std::string::npos)
      << text;
  // The cv_37 call lies within the captured stretch as well, and asm_root must not turn up in the
  // output.
  EXPECT_EQ(text.find("asm_root"), std::string::npos) << text;
}

}  // namespace
