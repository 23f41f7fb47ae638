// Creating, deriving and deleting component versions: the steps in order
// with their events, checks and audits; hooks; refusals and bad ids.
#include <algorithm>

#include "am/ama.h"
#include "dvclient/dvclient.h"
#include "tests/cvm/cvm_fixture.h"

namespace {

// The create() shorthand fixes the subsystem "tst", the version "1" and the fixture's model. Two
// calls with the same name and type therefore collide until the first object is deleted.
class CvmLife : public CvmSandbox {
 protected:
  cvid create(const char* name, const char* cvtype = "file") {
    return cvm_create("tst", cvtype, name, "1", tm_.model);
  }
};

TEST_F(CvmLife, CreateChecksMakesAuditsAndReleasesItsEvent) {
  cvid made = create("n.c");
  ASSERT_GT(made, 0) << emi_gettop(0);
  // The check and the audit both carry id 0, although the object's own id already stands in event
  // 5 between them. Since that event is queued before the audit is asked, a refusing audit arrives
  // when there is already work to undo.
  EXPECT_EQ(take_events(), (Lines{"secur cv_create 0 subsystem=tst cvtype=file name=n.c version=1",
                                  "Queue_event 5 " + cv(made) + " void true", "audit cv_create 0",
                                  "Dequeue_events"}));
  EXPECT_STREQ(dbcv_owner(made), "alice");
  EXPECT_STREQ(dbcv_status(made), "225");
  EXPECT_EQ(dbcv_type(made), tm_.file);
  EXPECT_EQ(dbcv_model(made), tm_.model);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmLife, RefusedCreatesLeaveNothing) {
  // A model of 0 in this table selects the fixture's model, while -7 is passed through as it is.
  struct Case {
    const char* name;
    const char* cvtype;
    cvid model;
    const char* refuse;
    cvid answer;
    Lines messages;
  } cases[] = {
      {"a.c", "file", 0, "", 0, {"Object version already exists: a.c,1:file:tst"}},
      {"x.c", "nosuch", 0, "", 0, {"Object version representing type does not exist."}},
      {"x.c", "file", -7, "", 0, {"bad component version id -7 for create"}},
      {"x.c", "file", 0, "secur cv_create", 0, {"secur cv_create refused"}},
      {"x.c", "file", 0, "audit cv_create", 0, {"audit cv_create refused"}},
  };
  for (const Case& c : cases) {
    // Assigning a new set drops the previous row's refusal. If refusals piled up, the secur check
    // would stop the last row before its audit was reached.
    fake().refuse = {c.refuse};
    EXPECT_EQ(cvm_create("tst", c.cvtype, c.name, "1", c.model ? c.model : tm_.model), c.answer) << c.name;
    EXPECT_EQ(pushed_texts(), c.messages) << c.name;
    // For the audit row this lookup proves a rollback, because the object had been made and its
    // event queued by the time the audit answered no.
    EXPECT_EQ(dbcv_identify("tst", "file", "x.c", "1"), 0);
  }
  // Model 0 needs a call of its own because the table turns 0 into the fixture's model.
  EXPECT_EQ(cvm_create("tst", "file", "x.c", "1", 0), 0);
}

TEST_F(CvmLife, HooksOnTheTypeRunAroundTheCreate) {
  // A false pre_create stops before any level; a false post_create removes
  // the committed object again, audited, even where writing is refused.
  method(tm_.file, "pre_create", "string s, string t, string n, string v, compver m", false);
  EXPECT_EQ(create("p.c"), 0);
  EXPECT_EQ(take_events()[0], "secur cv_create 0 subsystem=tst cvtype=file name=p.c version=1");
  EXPECT_EQ(dbcv_identify("tst", "file", "p.c", "1"), 0);

  // The hook goes on the dir type because file still carries the false pre_create, which would end
  // the create before a post_create could run.
  method(tm_.dir, "post_create", "compver self", false);
  // With bit 0x2 refused, a plain cvm_delete answers "access 2 refused". The removal after a false
  // post_create has to succeed regardless, or the caller would get 0 while the committed object
  // stayed in the database.
  fake().refused_bits = 0x2;
  EXPECT_EQ(create("q", "dir"), 0);
  Lines got = take_events();
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  // The create answered 0, so the id has to be read from the log. "Queue_event 5 " is 14
  // characters long, so the text from index 14 to the next space is the object: "Queue_event 5
  // compver#1203 void true" gives "compver#1203". Dropping the 8 characters of "compver#" below
  // leaves 1203 for the audit line.
  std::string made = got[1].substr(14, got[1].find(' ', 14) - 14);  // "compver#N"
  EXPECT_EQ(got, (Lines{"secur cv_create 0 subsystem=tst cvtype=dir name=q version=1",
                        "Queue_event 5 " + made + " void true", "audit cv_create 0", "Dequeue_events",
                        "Dequeue_events",  // the hook's code compiled and kept
                        "Queue_event 6 " + made + " tst/dir/q/1 true", "audit cv_delete " + made.substr(8),
                        "Dequeue_events"}));
  EXPECT_EQ(dbcv_identify("tst", "dir", "q", "1"), 0);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmLife, ARemovalThatFailsNamesTheObject) {
  method(tm_.dir, "post_create", "compver self", false);
  // The fault makes the removal's own delete statement fail, after the create has been committed
  // and the hook has said no.
  dv_fault_inject("delete from compver", 1, -243, -143);
  EXPECT_EQ(create("r", "dir"), 0);
  Lines msgs = pushed_texts();
  ASSERT_FALSE(msgs.empty());
  // Messages from the failing database layer may come first, so the last one is compared. It gives
  // the full name because the answer 0 alone would not tell the caller that an object was left
  // behind.
  EXPECT_EQ(msgs.back(), "the refused object version tst/dir/r/1 could not be removed");
  dv_fault_clear();
}

TEST_F(CvmLife, DeriveCopiesAttributesAndRelatesThePredecessor) {
  text_attr(tm_.F1, "comment", "kept");
  text_attr(tm_.F1, "scratch", "dropped");
  text_attr(tm_.F1, "notes", "emptied");
  // Both lists are attributes of the type, not of the object derived from. One is written without
  // a final newline and one with it, and both forms have to yield their name.
  text_attr(tm_.file, "no_copy_on_derive", "scratch");
  text_attr(tm_.file, "clear_on_derive", "notes\n");
  cvid made = cvm_derive(tm_.F1, tm_.model, "tst", "file", "a.c", "2", 1);
  ASSERT_GT(made, 0) << emi_gettop(0);
  EXPECT_EQ(relations("from_cv = " + n(tm_.F1) + " and to_cv = " + n(made) + " and name = 'successor'"), 1);
  // The built-in derive (copy, predecessor, event 8) inside the derive's
  // level, then after its commit the post-derive step (cleared names made
  // empty, the second copy setting what the first made).
  auto q = [&](int kind, cvid obj, const std::string& arg) {
    return "Queue_event " + std::to_string(kind) + " " + cv(obj) + " " + arg + " true";
  };
  // The name scratch appears in no line, and notes appears only after the first Dequeue_events, so
  // neither was copied inside the derive's level. The comment attribute appears twice, as event 0
  // when it is created and as event 3 when the second copy finds it there and sets it.
  EXPECT_EQ(take_events(),
            (Lines{"secur cv_create 0 subsystem=tst cvtype=file name=a.c version=2", q(0, made, "comment"),
                   "audit cv_modify " + n(made), q(4, made, cv(tm_.F1)), q(36, tm_.F1, cv(made)),
                   q(8, tm_.F1, cv(made)), "audit cv_create 0", "Dequeue_events", q(0, made, "notes"),
                   "Dequeue_events", q(3, made, "comment"), "Dequeue_events"}));
  dval v{};
  ASSERT_TRUE(amd_dflt_attr_value(made, "comment", pool_, 0, 0, &v)) << emi_gettop(0);
  EXPECT_STREQ(dstr_getstr(&v), "kept");
  // The two lists differ in what they leave: a name in no_copy_on_derive is absent from the new
  // version, while one in clear_on_derive exists there.
  EXPECT_EQ(ama_attr_exists(made, "scratch", 0), 0);
  EXPECT_EQ(ama_attr_exists(made, "notes", 0), 1);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmLife, DeriveCopiesTheBindSitesInOrderAndAFalsePostDeriveRemovesTheCopy) {
  cvid made = cvm_derive(tm_.D, tm_.model, "tst", "dir", "src", "2", 0);
  ASSERT_GT(made, 0) << emi_gettop(0);
  int32_t* sites = dbcv_ordered_bsites(made, pool_);
  // The list ends with a zero, so testing the third entry proves that exactly two sites were
  // copied.
  ASSERT_TRUE(sites[0] && sites[1] && !sites[2]);
  EXPECT_STREQ(dbbs_tag(sites[0]), "a.c");
  EXPECT_STREQ(dbbs_tag(sites[1]), "b.c");

  // This hook sits on the source object itself, whereas the create hooks above sit on the type.
  method(tm_.D, "post_derive", "compver other", false);
  EXPECT_EQ(cvm_derive(tm_.D, tm_.model, "tst", "dir", "src", "3", 1), 0);
  EXPECT_EQ(dbcv_identify("tst", "dir", "src", "3"), 0);
  // The count covers both derives from this source. Version 2, made with a last argument of 0, has
  // no successor row, and the row for version 3 must not outlive the removed copy.
  EXPECT_EQ(relations("from_cv = " + n(tm_.D) + " and name = 'successor'"), 0);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmLife, DeleteRemovesRelationsIncomingFirstAndIdsAreNotReused) {
  // The chain F1 -> a -> b gives the deleted object one incoming and one outgoing relation, so the
  // order of the two removals can be told apart.
  cvid a = create("d1.c"), b = create("d2.c");
  ASSERT_TRUE(cvm_relate(tm_.F1, "uses", a));
  ASSERT_TRUE(cvm_relate(a, "uses", b));
  take_events();
  ASSERT_TRUE(cvm_delete(a)) << emi_gettop(0);
  Lines got = take_events();
  Lines kinds;
  // Both "audit " and "secur " are 6 characters long, so searching from index 6 finds the space
  // after the operation: "secur cv_delete 1203" is cut to "secur cv_delete".
  for (const auto& l : got)
    if (l.rfind("audit", 0) == 0 || l.rfind("secur", 0) == 0)
      kinds.push_back(l.substr(0, l.find(' ', 6)));
  EXPECT_EQ(kinds, (Lines{"secur cv_delete", "secur cv_unrelate", "audit cv_unrelate", "secur cv_unrelate",
                          "audit cv_unrelate", "audit cv_delete"}))
      << ::testing::PrintToString(got);
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < got.size(); i++)
      if (got[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  // Event 33 is raised on a relation's source. The one on F1 therefore belongs to the incoming
  // relation and the one on a to the outgoing.
  EXPECT_LT(at("Queue_event 33 " + cv(tm_.F1)), at("Queue_event 33 " + cv(a)));
  EXPECT_EQ(dbcv_exists(a), 0);
  EXPECT_EQ(relations("from_cv = " + n(a) + " or to_cv = " + n(a)), 0);
  cvid c = create("d1.c");
  // The name is free again but the id is not: if a was 1203 and b 1204, the new object must get
  // more than 1204.
  EXPECT_GT(c, b);
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmLife, DeletesOfTheBaseModelOrWithoutWriteAreRefused) {
  // Id 0 is refused silently while -1 leaves a message. The default delete is called directly as
  // well, to show that it guards the root model without cvm_delete in front of it.
  struct Case {
    int (*fn)(cvid);
    cvid cv;
    Lines messages;
  } cases[] = {
      {cvm_delete, 599, {"Can't delete an object version that is part of the root model!"}},
      {cvm_dflt_delete, 111, {"Can't delete an object version that is part of the root model!"}},
      {cvm_delete, -1, {"bad component version id -1 for delete"}},
      {cvm_delete, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fn(c.cv), 0) << c.cv;
    EXPECT_EQ(pushed_texts(), c.messages) << c.cv;
  }
  fake().refused_bits = 0x2;
  EXPECT_EQ(cvm_delete(tm_.F2), 0);
  EXPECT_EQ(pushed_texts(), Lines{"access 2 refused"});
  EXPECT_EQ(dbcv_exists(tm_.F2), 1);
}

}  // namespace

namespace {

class CvmParts : public CvmSandbox {};

TEST_F(CvmParts, TheTypesDefaultStatusIsGivenThroughTheStatusChange) {
  text_attr(tm_.file, "dflt_status", "7");
  cvid made = cvm_create("tst", "file", "s.c", "1", tm_.model);
  ASSERT_GT(made, 0) << emi_gettop(0);
  EXPECT_STREQ(dbcv_status(made), "7");
  Lines got = take_events();
  // The check names the new object's id rather than 0, so the status is changed once the object
  // exists. A search is enough here because the position in the log is not under test.
  EXPECT_NE(std::find(got.begin(), got.end(), "secur cv_set_status " + n(made) + " new_status=7"), got.end())
      << ::testing::PrintToString(got);
  EXPECT_NE(std::find(got.begin(), got.end(), "Queue_event 9 " + cv(made) + " void true"), got.end());
  // A default that is not a text refuses the create.
  dval num{};
  // The type dir is used because file already has a valid text default. The value is an integer,
  // and the create must leave no object behind.
  dval_set(&num, BT_INTEGER, INIT, MTXID_BAD, 3);
  ASSERT_TRUE(amd_dflt_attr_create_setval(tm_.dir, "dflt_status", pool_, ama_builtin_type_named("integer")->type_cv,
                                          &num))
      << emi_gettop(0);
  EXPECT_EQ(cvm_create("tst", "dir", "t", "1", tm_.model), 0);
  EXPECT_EQ(dbcv_identify("tst", "dir", "t", "1"), 0);
  EXPECT_EQ(pushed_texts(), Lines{"Object type has an invalid default status."});
}

TEST_F(CvmParts, DerivingAProjectCarriesItsBindings) {
  cvid made = cvm_derive(tm_.P, tm_.model, "tst", "project", "demo", "2", 0);
  ASSERT_GT(made, 0) << emi_gettop(0);
  int32_t* sites = dbcv_ordered_bsites(made, pool_);
  ASSERT_TRUE(sites[0] && !sites[1]);
  EXPECT_EQ(dbbs_bound_cv(sites[0], made), tm_.D);
  // A binding is looked up by site and project together. The sites inside D are not copied, so the
  // same site ids must answer for the new project as well as for the old one.
  EXPECT_EQ(dbbs_bound_cv(tm_.bs_F1, made), tm_.F1);
  EXPECT_EQ(dbbs_bound_cv(tm_.bs_F2, made), tm_.F2);
  EXPECT_EQ(dbbs_bound_cv(tm_.bs_D, tm_.P), tm_.D);  // the source keeps its own
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmParts, CopyPartsByFlags) {
  text_attr(tm_.D, "comment", "c");
  struct Case {
    int flags;
    int attrs, sites;
  } cases[] = {{2, 0, 0}, {5, 1, 2}};
  // The value 5 sets bits 1 and 4 and brings over the attribute and both sites. The value 2 sets
  // neither bit and must bring over neither kind.
  for (const Case& c : cases) {
    cvid to = make_cv("tst", "dir", ("t" + std::to_string(c.flags)).c_str(), 1, 0, tm_.dir, tm_.model);
    ASSERT_TRUE(cvm_copy_parts(tm_.D, to, c.flags)) << emi_gettop(0);
    EXPECT_EQ(ama_attr_exists(to, "comment", 0), c.attrs) << c.flags;
    int count = 0;
    for (int32_t* s = dbcv_ordered_bsites(to, pool_); *s; s++) count++;
    EXPECT_EQ(count, c.sites) << c.flags;
  }
  fake().refused_bits = 0x2;
  EXPECT_EQ(cvm_copy_parts(tm_.D, tm_.F1, 1), 0);
  EXPECT_EQ(pushed_texts(), Lines{"access 2 refused"});
}

TEST_F(CvmParts, ANamePartChangeIsValidatedAndTheMethodsAnswerIsStored) {
  dval text{};
  ASSERT_TRUE(dstr_make_value(pool_, &text, "a/b", 3));
  // The slash separates the parts of a full name such as tst/file/a.c/1, so a part containing one
  // could not be read back.
  EXPECT_EQ(cvm_change_builtin(tm_.F1, "subsystem", &text, pool_), 0);
  EXPECT_EQ(pushed_texts(), Lines{"Illegal object version name part: 'a/b'"});
  ASSERT_TRUE(dstr_make_value(pool_, &text, "fine", 4));
  EXPECT_EQ(cvm_change_builtin(tm_.F1, "subsystem", &text, pool_), 1);
  EXPECT_STREQ(dstr_getstr(&text), "fine");

  // A change_builtin method's answer replaces the value to store.
  std::string code =
      ".module code\n.string repl \"chosen\"\n"
      ".func string change_builtin(compver c, string n, string v)\n    FRET SEG repl\n.end\n";
  dval src{};
  ASSERT_TRUE(dstr_make_value(pool_, &src, code.c_str(), static_cast<int32_t>(code.size())));
  // The attribute is built by hand because the fixture's method() writes only functions with a
  // boolean answer, and this one answers a string.
  ASSERT_TRUE(amd_dflt_attr_create_setval(tm_.F1, "change_builtin", pool_,
                                          ama_builtin_type_named("kiv_method")->type_cv, &src))
      << emi_gettop(0);
  // The call takes the value in text and hands its result back there, so the input is set afresh
  // before the method can replace it.
  ASSERT_TRUE(dstr_make_value(pool_, &text, "fine", 4));
  EXPECT_EQ(cvm_change_builtin(tm_.F1, "subsystem", &text, pool_), 1) << emi_gettop(0);
  EXPECT_STREQ(dstr_getstr(&text), "chosen");
}

}  // namespace
