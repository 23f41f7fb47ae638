// The engine's command words (servlib.a, module cmdsrv) run as interpreted
// code on the fixture's database: the words in the order a session uses
// them leave exactly their objects, the predecessor relation and the
// attribute, audited; refused words answer the engine's message and change
// nothing.
#include <string>
#include <vector>

#include "am/ama.h"
#include "am/ama_seams.h"
#include "bsm/bsm.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_proj.h"
#include "kiv.obj/oset.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "tests/cvm/cvm_fixture.h"
#include "tests/kiv/value_texts.h"

namespace {

// The attribute and bind-site managers' audit, written into the event log
// as the component-version manager's is.
int attr_audit(const char* op, cvid cv, const char* name, int) {
  cvm_fx::note(std::string("audit ") + op + " " + std::to_string(cv) + (name ? std::string(" ") + name : ""));
  return cvm_fx::answer(std::string("audit ") + op);
}

class Cmdsrv : public CvmSandbox {
 protected:
  void SetUp() override {
    CvmSandbox::SetUp();
    if (HasFatalFailure()) return;
    // The bind-site manager itself, with its checks and audits.
    static engsvc services;
    services = *engsvc_get();
    services.bsm_create = bsm_create;
    services.bsm_delete = bsm_delete;
    engsvc_set(&services);
    static ama_acs_ops acs;
    acs = ama_acs();
    acs.audit = attr_audit;
    ama_set_acs(&acs);
    ASSERT_EQ(omgr_addlib(set_, ZEP_SERVLIB), 1) << emi_gettop(0);
    take_events();
  }

  // The answer of cmdsrv:word with the string arguments.
  std::string run(const char* word, const std::vector<std::string>& args) {
    std::vector<std::string> texts;
    for (const std::string& a : args) texts.push_back(modtest::S(a));
    kivargs* a = modtest::value_args(pool_, texts);
    emi_clear(0);
    dval r{};
    if (interp_call(pool_, set_, -1, "cmdsrv", word, a, 1, &r) != 1) return std::string("failed: ") + emi_gettop(0);
    return dval_get_basetype(&r) == BT_STRING ? dstr_getstr(&r) : "not a string";
  }
  // Rows of every table a word may change.
  std::vector<int> counts() {
    std::vector<int> c;
    for (const char* t : {"compver", "bsite", "bind", "relate", "attrib"})
      c.push_back(query_int(std::string("select count(*) from ") + t));
    return c;
  }
  cvid id_of(const char* cvtype, const char* name, const char* version) {
    return dbcv_identify("zep", cvtype, name, version);
  }
};

TEST_F(Cmdsrv, ASessionsWordsLeaveTheirObjectsRelationAndAttribute) {
  const int base_bindings = query_int("select count(*) from bind where has_asm = 101");
  // No type exists before the first mktype makes the words' model.
  EXPECT_EQ(run("create", {"widget", "w.c"}), "ERROR:  Object version representing type does not exist.\n");
  EXPECT_EQ(run("mktype", {"widget"}), "zep/cvtype/widget/1\n");
  EXPECT_EQ(run("create", {"widget", "w.c"}), "zep/widget/w.c/1\n");
  EXPECT_EQ(run("derive", {"zep/widget/w.c/1"}), "zep/widget/w.c/2\n");
  EXPECT_EQ(run("setattr", {"zep/widget/w.c/2", "colour", "red"}), "colour=red\n");
  EXPECT_EQ(run("setattr", {"zep/widget/w.c/2", "colour", "blue"}), "colour=blue\n");
  EXPECT_EQ(run("getattr", {"zep/widget/w.c/2", "colour"}), "blue\n");
  EXPECT_EQ(run("find", {"w.c"}), "zep/widget/w.c/1\nzep/widget/w.c/2\n");
  EXPECT_EQ(run("find", {"*"}),
            "zep/model/zep/1\nzep/mcomp/zep/1\nzep/mcomp/cvtypes/1\nzep/cvtype/widget/1\nzep/widget/w.c/1\n"
            "zep/widget/w.c/2\n");

  cvid model = id_of("model", "zep", "1"), root = id_of("mcomp", "zep", "1"), folder = id_of("mcomp", "cvtypes", "1");
  cvid type = id_of("cvtype", "widget", "1"), first = id_of("widget", "w.c", "1"), second = id_of("widget", "w.c", "2");
  for (cvid id : {model, root, folder, type, first, second}) ASSERT_GT(id, 0);
  EXPECT_EQ(query_int("select count(*) from compver where subsystem = 'zep'"), 6);
  // The model holds the meta type and the new type in its type folder; the
  // built-in model gained no binding.
  EXPECT_EQ(dbcv_is_model(model), 1);
  EXPECT_EQ(dbcv_asm_root(model), root);
  EXPECT_EQ(dbcv_child_by_name(root, model, "cvtypes"), folder);
  EXPECT_EQ(dbcv_child_by_name(folder, model, "cvtype"), dbcv_identify("KV", "cvtype", "cvtype", "1"));
  EXPECT_EQ(dbcv_child_by_name(folder, model, "widget"), type);
  EXPECT_EQ(query_int("select count(*) from bind where has_asm = 101"), base_bindings);
  EXPECT_EQ(dbcv_model(type), model);
  EXPECT_EQ(dbcv_model(first), model);
  EXPECT_EQ(dbcv_model(second), model);
  EXPECT_EQ(dbcv_type(first), type);
  EXPECT_EQ(dbcv_type(second), type);
  EXPECT_EQ(relations("from_cv = " + n(first) + " and to_cv = " + n(second) + " and name = 'successor'"), 1);
  EXPECT_EQ(query_int("select count(*) from relate where from_cv >= " + n(model) + " or to_cv >= " + n(model)), 1);
  dval v{};
  ASSERT_TRUE(amd_dflt_attr_value(second, "colour", pool_, 0, 0, &v)) << emi_gettop(0);
  EXPECT_STREQ(dstr_getstr(&v), "blue");
  EXPECT_EQ(ama_attr_exists(first, "colour", 0), 0);

  // Each change was checked and audited by the access-control steps: the
  // first mktype makes the model, its two folders and their three entries.
  Lines audits;
  for (const std::string& line : take_events())
    if (line.rfind("audit ", 0) == 0) audits.push_back(line);
  const std::string in_model = " " + n(model);
  EXPECT_EQ(audits, (Lines{"audit cv_create 0",
                           "audit cv_create 0",
                           "audit cv_create 0",
                           "audit bsite_create" + in_model,
                           "audit bsite_bind" + in_model,
                           "audit bsite_create " + n(root),
                           "audit bsite_bind" + in_model,
                           "audit bsite_create " + n(folder),
                           "audit bsite_bind" + in_model,
                           "audit cv_create 0",
                           "audit bsite_create " + n(folder),
                           "audit bsite_bind" + in_model,
                           "audit cv_create 0",
                           "audit cv_modify " + n(second),
                           "audit cv_create 0",
                           "audit attr_create " + n(second) + " colour",
                           "audit attr_set_value " + n(second) + " colour",
                           "audit attr_set_value " + n(second) + " colour",
                           "audit attr_value " + n(second) + " colour"}));
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(Cmdsrv, RefusedWordsAnswerTheMessageAndChangeNothing) {
  struct Case {
    const char* word;
    std::vector<std::string> args;
    const char* refuse;  // a check of the fake access control answering no
    std::string answer;
  };
  auto refuse_each = [this](const std::vector<Case>& cases) {
    const std::vector<int> before = counts();
    for (const Case& c : cases) {
      fake().refuse = {c.refuse};
      EXPECT_EQ(run(c.word, c.args), c.answer) << c.word << " " << c.args[0];
      EXPECT_EQ(counts(), before) << c.word << " " << c.args[0];
      EXPECT_EQ(pushed_texts(), Lines{}) << c.word;
    }
    fake().refuse = {};
  };
  // A refused first mktype leaves no model behind either.
  refuse_each({{"mktype", {"widget"}, "audit bsite_bind", "ERROR:  audit bsite_bind refused\n"},
               {"mktype", {"widget"}, "audit cv_create", "ERROR:  audit cv_create refused\n"}});
  EXPECT_EQ(id_of("model", "zep", "1"), 0);
  ASSERT_EQ(run("mktype", {"widget"}), "zep/cvtype/widget/1\n");
  ASSERT_EQ(run("create", {"widget", "w.c"}), "zep/widget/w.c/1\n");
  take_events();
  refuse_each({
      {"mktype", {"widget"}, "", "ERROR:  Object version already exists: widget,1:cvtype:zep\n"},
      // The type folder holds the meta type under that name already.
      {"mktype", {"cvtype"}, "", "ERROR:  the model zep/model/zep/1 has a type cvtype\n"},
      // The type is made and its folder entry created before the bind's audit says no.
      {"mktype", {"gadget"}, "audit bsite_bind", "ERROR:  audit bsite_bind refused\n"},
      {"mktype", {"gadget"}, "audit cv_create", "ERROR:  audit cv_create refused\n"},
      {"create", {"widget", "w.c"}, "", "ERROR:  Object version already exists: w.c,1:widget:zep\n"},
      {"create", {"gadget", "g.c"}, "", "ERROR:  Object version representing type does not exist.\n"},
      {"create", {"widget", "x.c"}, "audit cv_create", "ERROR:  audit cv_create refused\n"},
      {"derive", {"zep/widget/none/1"}, "", "ERROR:  no component version zep/widget/none/1\n"},
      {"derive", {"zep/widget/w.c/1"}, "secur cv_create", "ERROR:  secur cv_create refused\n"},
      {"setattr", {"zep/widget/none/1", "colour", "red"}, "", "ERROR:  no component version zep/widget/none/1\n"},
      {"setattr", {"zep/widget/w.c/1", "colour", "red"}, "audit attr_create", "ERROR:  audit attr_create refused\n"},
      {"getattr", {"zep/widget/w.c/1", "colour"}, "", "ERROR:  no attribute colour on zep/widget/w.c/1\n"},
  });
  EXPECT_EQ(id_of("cvtype", "gadget", "1"), 0);
  EXPECT_EQ(id_of("widget", "x.c", "1"), 0);
  EXPECT_EQ(id_of("widget", "w.c", "2"), 0);
}

}  // namespace
