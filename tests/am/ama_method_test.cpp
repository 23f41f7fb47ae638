// Type methods held as listings in attributes, compiled by our zep_kiv at
// bin\zep_kiv of the installation home: a type's "attr_value" method
// answers every read of its attributes, its result type is checked, and
// method code that reads back through the manager is stopped at the
// nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "am/ama_disp.h"
#include "am/amd.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "tests/am/am_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// An "attr_value" method: the function's declared result and its body.
std::string attr_value_method(const char* result, const char* body) {
  return std::string(".module code\n.data generic any\n.data string answer = \"fixed\"\n.func ") + result +
         " attr_value(compver self, string a0)\n.local generic g\n" + body + ".end\n";
}

class AmaMethod : public AmSandbox {
 protected:
  void SetUp() override {
    AmSandbox::SetUp();
    if (HasFatalFailure()) return;
    setenv("ZEP_KIVREC_REAL", ZEP_KIV_PROG, 1);
    unsetenv("ZEP_KIVREC_LOG");
    unsetenv("ZEP_KIVREC_FAIL");
    install_kiv_compiler(home_);
  }
  void TearDown() override {
    unsetenv("ZEP_KIVREC_REAL");
    AmSandbox::TearDown();
  }

  // A string attribute type whose "attr_value" method is the listing, and
  // two attributes of that type: "m_own" on obj.c and "m_inh" on super.c.
  cvid method_type(const char* name, const std::string& listing) {
    cvid t = make_cv("tst", "attype", name, 0, 0, 112, tm_.model);
    int level = dbt_start();
    EXPECT_TRUE(dbcv_set_supertype(t, type("string")));
    EXPECT_TRUE(dbt_commit(level));
    dval code = str(listing.c_str());
    EXPECT_TRUE(amd_dflt_attr_create_setval(t, "attr_value", pool_, type("kiv_method"), &code)) << emi_gettop(0);
    dval own = str("stored own"), inh = str("stored inh");
    EXPECT_TRUE(amd_dflt_attr_create_setval(obj_, "m_own", pool_, t, &own)) << emi_gettop(0);
    EXPECT_TRUE(amd_dflt_attr_create_setval(super_, "m_inh", pool_, t, &inh)) << emi_gettop(0);
    emi_clear(0);
    return t;
  }
  // The read's answer, or "failed".
  std::string read(cvid cv, const char* name, int inherited) {
    dval r{};
    if (!ama_attr_value(cv, name, pool_, inherited, 0, &r)) return "failed";
    return text(r);
  }
};

TEST_F(AmaMethod, TheTypesAttrValueMethodAnswersEveryRead) {
  method_type("fixed_t", attr_value_method("generic", "    FPUSH SEG any\n    PUSH SEG answer\n    ASSIGN FRM g\n"
                                                      "    POP\n    FRET FRM g\n"));
  struct Case {
    cvid* cv;
    const char* name;
    int inherited;
  } cases[] = {{&obj_, "m_own", 1}, {&obj_, "m_own", 0}, {&obj_, "m_inh", 1}, {&super_, "m_inh", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.inherited ? " inherited" : ""));
    EXPECT_EQ(read(*c.cv, c.name, c.inherited), "l5,fixed") << emi_gettop(0);
    EXPECT_TRUE(emi_empty(0)) << emi_gettop(0);
  }
  // Attributes of other types still read their stored values.
  EXPECT_EQ(read(obj_, "own", 1), "l4,mine");
}

TEST_F(AmaMethod, AResultOfAnotherTypeIsRefused) {
  struct Case {
    const char* type_name;
    const char* result;
    const char* body;
  } cases[] = {
      {"str_t", "string", "    FRET SEG answer\n"},
      {"int_t", "integer", "    FRET IMM (integer) 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    method_type(c.type_name, attr_value_method(c.result, c.body));
    EXPECT_EQ(read(obj_, "m_own", 1), "failed");
    EXPECT_EQ(pushed_texts(), Lines{"Attribute method 'attr_value' returned value of the wrong type."});
    int level = dbt_start();
    ASSERT_TRUE(amd_dflt_attr_delete(obj_, "m_own"));
    ASSERT_TRUE(amd_dflt_attr_delete(super_, "m_inh"));
    ASSERT_TRUE(dbt_commit(level));
  }
}

// The method reads the same attribute again through the manager, which
// runs the method again, without end: the nesting limit refuses the run
// past it, whose read in the method code above answers void, and so on out.
TEST_F(AmaMethod, MethodCodeNestedTooDeepIsRefused) {
  method_type("self_t", attr_value_method("generic", "    IPUSH FRM a0\n    CV (36) FRM self\n    FRET STK 0\n"));
  EXPECT_EQ(read(obj_, "m_own", 1), "void");
  Lines want = {"method call nesting too deep (" + std::to_string(AMA_MAX_DEPTH) + ")"};
  EXPECT_EQ(pushed_texts(), want);
  // Later reads are not affected by the refused one.
  EXPECT_EQ(read(obj_, "own", 1), "l4,mine");
}

}  // namespace
