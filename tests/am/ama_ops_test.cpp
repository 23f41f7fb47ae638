// The attribute operations against built-in, absent, inherited-only and own
// attributes; the access rule; the owner's modify time; copies, audits,
// rollbacks and the lookup cache.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "am/amd.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrtx.h"
#include "tests/am/am_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The helpers let the tests below state expectations briefly. Message codes become the texts the
// error stack should hold, and small builders create model attributes and attribute types. Objects
// such as obj_ and super_ and the pool come from the sandbox; obj_ inherits from super_, which is
// where "inh" lives, while "own" sits on obj_ itself.
class AmOps : public AmSandbox {
 protected:
  // The texts of the message codes in want ("13506+13600"), for attribute name.
  Lines texts(const std::string& want, const char* name) {
    std::string full = dbcv_four_part_name(obj_);
    // Built anew on each call because several texts carry the attribute's name or the four-part
    // name of obj_.
    std::map<std::string, std::string> t = {
        {"13500", "Unable to perform this operation on a built-in attribute."},
        {"13501", "Attribute already exists for this object version."},
        {"13502", std::string("Unable to modify inherited attribute '") + name + "'."},
        {"13506", std::string("Attribute '") + name + "' does not exist for " + full + "."},
        {"13507", "Unable to put attribute value without creating it."},
        {"13508", "Unable to evaluate non-method attribute."},
        {"13511", "Can't modify a built-in attribute on a cv that is a part of the root model!"},
        {"13600", std::string("Unable to edit attribute '") + name + "'."},
        {"4301", "attribute code modules are not available"},
    };
    // These two codes are expected with the same words as 13506, so the table can tell them apart
    // by number but the comparison cannot.
    t["13604"] = t["13705"] = t["13506"];
    Lines out;
    std::stringstream in(want);
    // Splits at each plus sign and keeps the order, so "13604+13600" expects the 'does not exist'
    // text first and 'Unable to edit' second. The at() call throws on a code that is not in the
    // map, so a mistyped code cannot pass as an empty text.
    for (std::string code; std::getline(in, code, '+');) out.push_back(t.at(code));
    return out;
  }
  bool listed(const char* name) {
    // Type 0 asks for attributes of whatever type, and the 1 includes inherited names, which is
    // why "inh" counts as listed.
    char** l = ama_attributes(obj_, pool_, 0, 1);
    for (char** n = l; n && *n; n++)
      if (std::string(*n) == name) return true;
    return false;
  }
  // A string attribute of the test model, which is loaded into the
  // permanent cache as the engine loads its models.
  void model_attr(const char* name, const char* value) {
    dval v = str(value);
    // The mode has to be on for both the fetch of the model and the creation of the attribute, and
    // goes off again so that the test's later work runs in the normal mode.
    dbs_set_perm_cache_mode(1);
    ASSERT_NE(dbcv_fetch_cvinfo(tm_.model), nullptr);
    ASSERT_TRUE(amd_dflt_attr_create_setval(tm_.model, name, pool_, type("string"), &v));
    dbs_set_perm_cache_mode(0);
    ASSERT_TRUE(dbcv_cache_nonempty());
  }
  // Makes a subtype of string that carries its own "is_protected" flag. The flag is an attribute
  // of the type, not of the objects using it, so attributes created with this type share the one
  // setting.
  cvid user_type(const char* name, bool is_protected) {
    cvid t = make_cv("tst", "attype", name, 0, 0, 112, tm_.model);
    int level = dbt_start();
    EXPECT_TRUE(dbcv_set_supertype(t, type("string")));
    EXPECT_TRUE(dbt_commit(level));
    dval p = num(BT_BOOLEAN, is_protected);
    EXPECT_TRUE(amd_dflt_attr_create_setval(t, "is_protected", pool_, type("boolean"), &p));
    return t;
  }
};

// Each operation with its outcome for the subjects "owner" (built in),
// "nothere" (absent), "inh" (inherited only) and "own": "1" success, "0"
// failure without a message, or the codes of the messages it pushes.
TEST_F(AmOps, EveryMethodAgainstBuiltinAbsentInheritedAndOwnAttributes) {
  // Receives the copies of the attr_copy row. It is made outside the per-case levels, so it
  // outlives each rollback while the attributes copied to it do not.
  cvid target = make_cv("tst", "file", "target.c", 0, 0, tm_.file, tm_.model);
  using Op = std::function<int(const char*)>;
  // Declared before the table because the operations capture by reference and run only later, in
  // the loop.
  dval w = str("w");
  dval args{};
  struct Row {
    const char* method;
    Op op;
    const char* builtin;
    const char* absent;
    const char* inherited;
    const char* own;
  } rows[] = {
      {"attr_value", [&](const char* n) { dval r{}; return ama_attr_value(obj_, n, pool_, 1, 0, &r); },
       "1", "1", "1", "1"},
      {"attr_string", [&](const char* n) { dval r{}; return ama_attr_string(obj_, n, pool_, nullptr, &r); },
       "1", "13506", "1", "1"},
      {"attr_owner", [&](const char* n) { return int(ama_attr_owner(obj_, n) > 0); }, "1", "13506", "1", "1"},
      {"attr_set_mod_time", [&](const char* n) { return ama_attr_set_mod_time(obj_, n, 50, pool_); },
       "1", "13506", "13502", "1"},
      {"attr_compile", [&](const char* n) { return ama_attr_compile(obj_, n, 0); }, "13506", "13506", "13506",
       "0"},
      {"attr_copy",
       [&](const char* n) {
         // The copy takes a list of names that ends with a null pointer; the cast is there because
         // the parameter is a plain char**.
         char* names[] = {const_cast<char*>(n), nullptr};
         return ama_attr_copy(obj_, names, pool_, target);
       },
       "1", "1", "1", "1"},
      {"attr_create", [&](const char* n) { return ama_attr_create(obj_, n, pool_, type("string")); },
       "1", "1", "1", "13501"},
      {"attr_create_setval",
       [&](const char* n) { return ama_attr_create_setval(obj_, n, pool_, type("string"), &w); },
       "1", "1", "1", "13501"},
      {"attr_delete_file", [&](const char* n) { return ama_attr_delete_file(obj_, n, "f"); }, "1", "13506", "1",
       "1"},
      {"attr_delete", [&](const char* n) { return ama_attr_delete(obj_, n, pool_); }, "0", "13506", "13502", "1"},
      {"attr_edit", [&](const char* n) { return ama_attr_edit(obj_, n, 1, pool_); }, "1", "13506",
       "13604+13600", "1"},
      {"attr_edit_type", [&](const char* n) { return int(ama_attr_edit_type(obj_, n) == 1); }, "1", "13705", "1",
       "1"},
      {"attr_eval", [&](const char* n) { dval r{}; return ama_attr_eval(obj_, n, pool_, &args, &r); }, "13500",
       "13506", "13508", "13508"},
      {"attributes", [&](const char* n) { return int(listed(n)); }, "1", "0", "1", "1"},
      {"attr_file", [&](const char* n) { dval r{}; return ama_attr_file(obj_, n, pool_, &r); }, "1", "13506", "1",
       "1"},
      {"attr_file_name", [&](const char* n) { dval r{}; return ama_attr_file_name(obj_, n, pool_, &r); }, "13506",
       "13506", "1", "1"},
      {"attr_mod_time", [&](const char* n) { dval r{}; return ama_attr_mod_time(obj_, n, pool_, &r); }, "1",
       "13506", "1", "1"},
      {"attr_type_cv", [&](const char* n) { return int(ama_attr_type_cv(obj_, n, 1) == type("string")); }, "1",
       "0", "1", "1"},
      {"attr_exists", [&](const char* n) { return ama_attr_exists(obj_, n, 1); }, "1", "0", "1", "1"},
      {"attr_is_dependency", [&](const char* n) { return ama_attr_is_dependency(obj_, n); }, "1", "1", "1", "1"},
      {"attr_is_protected", [&](const char* n) { return ama_attr_is_protected(obj_, n); }, "1", "1", "1", "1"},
      {"attr_set_value", [&](const char* n) { return ama_attr_set_value(obj_, n, pool_, &w, nullptr); }, "1",
       "13507", "13507", "1"},
      {"attr_set_name", [&](const char* n) { return ama_attr_set_name(obj_, n, "renamed", pool_); }, "13500",
       "13506", "13502", "1"},
  };
  // The order must match the want array below: built in, absent, inherited, own. Swapping entries
  // in only one of them would compare outcomes with the wrong subject.
  const char* subjects[] = {"owner", "nothere", "inh", "own"};
  for (const Row& r : rows) {
    const char* want[] = {r.builtin, r.absent, r.inherited, r.own};
    for (int s = 0; s < 4; s++) {
      // Each case runs in a level that is rolled back, so none sees another's change.
      MgrTx scope;
      ASSERT_TRUE(scope.ok());
      std::string w8 = want[s];
      int ok = r.op(subjects[s]);
      // Fetched for each case so that the messages of one operation are not counted against the
      // next.
      Lines got = pushed_texts();
      // Only "1" expects success. A string of codes expects 0 just as "0" does; the difference is
      // that "0" also demands an empty message list in the next check.
      EXPECT_EQ(ok, w8 == "1" ? 1 : 0) << r.method << " " << subjects[s];
      EXPECT_EQ(got, (w8 == "1" || w8 == "0") ? Lines{} : texts(w8, subjects[s])) << r.method << " " << subjects[s];
      // The rollback keeps the table independent of its order: attr_delete and attr_set_name both
      // succeed on "own", yet the rows after them still find it.
      scope.cancel();
    }
  }
  // Built-in attributes of the root model's objects stay as they are.
  EXPECT_FALSE(ama_attr_set_value(type("boolean"), "owner", pool_, &w, nullptr));
  // The same call on obj_ succeeds in the table above, so what is refused here is the object, a
  // type of the root model, and not the attribute.
  EXPECT_EQ(pushed_texts(), texts("13511", "owner"));
  // "sourcename" is attr_file_name of "source".
  dval r{};
  EXPECT_FALSE(ama_attr_file_name(obj_, "source", pool_, &r));
  EXPECT_EQ(pushed_texts(), texts("13506", "source"));
}

// The fixture's access control refuses the bits set in refused_bits, and each case asks for 0x2.
// The masks 0x32 and 0x12 differ only in 0x20: when that bit is refused too, "status" stays
// writable, and when it is granted, the object's owner decides.
TEST_F(AmOps, ProtectedAttributesNeedTheWriteBitUnprotectedAndStatusRulesLeaveNoRefusal) {
  cvid free_type = user_type("free", false);
  dval v = str("x");
  ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, "loose", pool_, free_type, &v));
  // Drops whatever the setup pushed, so the first case compares only its own messages.
  pushed_texts();
  struct {
    const char* name;
    int refused;
    const char* owner;  // the object's owner, or null to keep it
    int ok;
  } cases[] = {
      {"own", 0, nullptr, 1},          // the bit is there
      {"own", 0x2, nullptr, 0},        // protected
      {"loose", 0x2, nullptr, 1},      // unprotected
      {"status", 0x2, nullptr, 1},     // static
      {"status", 0x32, nullptr, 1},    // not private
      {"status", 0x12, "bob", 0},      // private, another owner
      {"status", 0x12, "alice", 1},    // private, the session's own
  };
  for (const auto& c : cases) {
    // An owner set here stays for the cases that follow, so one that depends on the owner has to
    // name it, as the last two do.
    if (c.owner) {
      int level = dbt_start();
      ASSERT_TRUE(dbcv_set_owner(obj_, c.owner));
      ASSERT_TRUE(dbt_commit(level));
    }
    am_state().refused_bits = c.refused;
    // A message pushed before the check stays whatever the outcome.
    EMI_PUSH(2, 4301, "older");
    EXPECT_EQ(ama_chk_attr_access(obj_, c.name, 0x2), c.ok) << c.name << " " << c.refused;
    // A check that passes must leave no refusal behind, even where bit 0x2 itself was refused, and
    // must do this without emptying the stack, or "older" would be lost too.
    EXPECT_EQ(pushed_texts(), c.ok ? Lines{"older"} : (Lines{"older", "access 2 refused"})) << c.name << " " << c.refused;
  }
  // Through the operations: an unprotected set and create go ahead.
  am_state().refused_bits = 0x2;
  dval y = str("y");
  EXPECT_TRUE(ama_attr_set_value(obj_, "loose", pool_, &y, nullptr)) << emi_gettop(0);
  // The attribute does not exist yet, so the type passed in settles whether it is protected. With
  // the plain string type on the next line the same call is refused.
  EXPECT_TRUE(ama_attr_create(obj_, "more", pool_, free_type));
  EXPECT_FALSE(ama_attr_create(obj_, "fixed", pool_, type("string")));
  EXPECT_EQ(pushed_texts(), Lines{"access 2 refused"});
}

TEST_F(AmOps, NoupdateAttrsNamesWholeWordsThatLeaveTheModifyTimeAlone) {
  // Tab and double space are both used as separators, so the words must be split on runs of white
  // space and not at single blanks.
  model_attr("noupdate_attrs", "comment\tnote  flag");
  struct {
    // "comm" is the beginning of a listed word and "notes" extends one. A plain substring or
    // prefix match would wrongly leave the modify time alone for one of them.
    const char* name;
    bool touched;
  } cases[] = {{"comment", false}, {"note", false}, {"flag", false}, {"comm", true}, {"notes", true}};
  for (const auto& c : cases) {
    // Empties the log, so that a touch found afterwards belongs to this call.
    take_log();
    // The call reports success whether or not it touches the object; only the log shows the
    // difference.
    EXPECT_TRUE(ama_touch_owner(obj_, c.name));
    bool touched = false;
    for (const auto& l : take_log()) touched |= l == "touch " + std::to_string(obj_);
    EXPECT_EQ(touched, c.touched) << c.name;
  }
  EXPECT_EQ(pushed_texts(), Lines{});
}

// Runs the manager's copy and the default copy through the same steps, each on a fresh target. One
// name must be created there and one overwritten, and the whole list must still cost a single
// touch.
TEST_F(AmOps, ACopyTouchesTheTargetOnceAtTheEnd) {
  struct {
    const char* target;
    int (*copy)(cvid, char**, mtxid, cvid);
    bool absent_too;  // the default reads with a message for an absent name
  } cases[] = {{"t1.c", ama_attr_copy, true}, {"t2.c", amd_dflt_attr_copy, false}};
  for (const auto& c : cases) {
    cvid target = make_cv("tst", "file", c.target, 0, 0, tm_.file, tm_.model);
    dval v = str("old");
    // The target starts with an "own" of its own, so the copy has to replace "old" with "mine",
    // whereas "inh" has to be created.
    ASSERT_TRUE(amd_dflt_attr_create_setval(target, "own", pool_, type("string"), &v));
    // Creating the attribute above may log a touch as well; emptying the log keeps it out of the
    // count.
    take_log();
    char* names[] = {const_cast<char*>("inh"), const_cast<char*>("own"),
                     c.absent_too ? const_cast<char*>("nothere") : nullptr, nullptr};
    // The argument is the source, the receiver the target.
    ASSERT_TRUE(c.copy(obj_, names, pool_, target)) << emi_gettop(0);
    Lines log = take_log();
    int touches = 0;
    // Counts touches of whatever object, so a stray touch of the source would also make the count
    // wrong.
    for (const auto& l : log) touches += l.rfind("touch ", 0) == 0;
    EXPECT_EQ(touches, 1) << c.target;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "touch " + std::to_string(target));
    // A value that the source only inherits arrives as the target's value. The text form gives the
    // length before the text: "from super" has 10 characters.
    EXPECT_EQ(textval(target, "inh"), "l10,from super");
    EXPECT_EQ(textval(target, "own"), "l4,mine");
    EXPECT_EQ(textval(target, "nothere"), "<none>");
    EXPECT_FALSE(ama_copying());
  }
}

TEST_F(AmOps, AFailingCopyLeavesNothingCopied) {
  cvid target = make_cv("tst", "file", "target.c", 0, 0, tm_.file, tm_.model);
  dval n = num(BT_INTEGER, 1);
  // An integer "own" on the target clashes with the string "own" of the source, which makes the
  // second name of the list fail.
  ASSERT_TRUE(amd_dflt_attr_create_setval(target, "own", pool_, type("integer"), &n));
  // The order matters: "inh" comes first and can be copied, so its absence at the end shows that
  // work already done was taken back.
  char* names[] = {const_cast<char*>("inh"), const_cast<char*>("own"), nullptr};
  EXPECT_FALSE(ama_attr_copy(obj_, names, pool_, target));
  EXPECT_EQ(pushed_texts(), Lines{"Value has data type inconsistent with attribute."});
  EXPECT_EQ(textval(target, "inh"), "<none>");
  // The copying state must end on the failure path too, or later operations would run as if a copy
  // were still going on.
  EXPECT_FALSE(ama_copying());
}

TEST_F(AmOps, ARefusedAuditLeavesNoRow) {
  am_state().audit_ok = 0;
  EXPECT_FALSE(ama_attr_create(obj_, "audited", pool_, type("string")));
  EXPECT_EQ(pushed_texts(), Lines{"audit refused"});
  // Asks the table directly, past the lookup cache; the next check asks through the manager, where
  // 0 means not found.
  EXPECT_EQ(query_int("select count(*) from attrib where name = 'audited'"), 0);
  EXPECT_EQ(ama_find_attr(obj_, "audited", 0).id, 0);
  // The queued event is dropped with the change.
  EXPECT_EQ(take_events(), (Lines{"Queue_event 0 compver#" + std::to_string(obj_) + " audited true", "Delete_events"}));
}

TEST_F(AmOps, ACreateCancelledByTheOuterLevelIsNotFoundLater) {
  MgrTx outer;
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(ama_attr_create(obj_, "brief", pool_, type("string")));
  // Finds the attribute while the level is open. If that answer outlived the cancel, the lookups
  // below would still report it.
  EXPECT_TRUE(ama_attr_exists(obj_, "brief", 0));
  ASSERT_TRUE(outer.cancel());
  EXPECT_FALSE(ama_attr_exists(obj_, "brief", 0));
  EXPECT_EQ(ama_find_attr(obj_, "brief", 1).id, 0);
  // The event was queued at the create and is deleted by the cancel, so it is not reported.
  EXPECT_EQ(take_events(), (Lines{"Queue_event 0 compver#" + std::to_string(obj_) + " brief true", "Delete_events"}));
}

TEST_F(AmOps, FailedLookupsAreNotCached) {
  // A cycle in the chain fails the inherited lookup; once it is mended the
  // same lookup answers.
  int level = dbt_start();
  // obj_ already has super_ as its super type, so this closes the loop: obj_, super_, obj_ again.
  ASSERT_TRUE(dbcv_set_supertype(super_, obj_));
  ASSERT_TRUE(dbt_commit(level));
  dbs_clear_caches();
  // An id of -1 means the lookup failed, and 0 means it ran to the end and found nothing. The two
  // must stay distinct, since only the second is an answer.
  EXPECT_EQ(ama_find_attr(obj_, "nothere", 1).id, -1);
  EXPECT_EQ(pushed_texts(), Lines{"super_type chain of " + std::string(dbcv_four_part_name(obj_)) + " is cyclic"});
  level = dbt_start();
  // Super type 0 ends the chain at super_, so the walk from obj_ terminates again.
  ASSERT_TRUE(dbcv_set_supertype(super_, 0));
  ASSERT_TRUE(dbt_commit(level));
  dbs_clear_caches();
  EXPECT_EQ(ama_find_attr(obj_, "nothere", 1).id, 0);
  EXPECT_GT(ama_find_attr(obj_, "inh", 1).id, 0);
}

TEST_F(AmOps, TheLookupCacheIsEmptiedByTheRegistry) {
  // This first lookup puts the answer in the cache; without it the check after the delete would go
  // to the table and find no row.
  atid before = ama_find_attr(obj_, "inh", 1);
  ASSERT_GT(before.id, 0);
  // The row goes behind the manager's back: the cache still answers, until
  // the registry empties it.
  sql("delete from attrib where id = " + std::to_string(before.id));
  EXPECT_EQ(ama_find_attr(obj_, "inh", 1).id, before.id);
  mgrs_uncache();
  EXPECT_EQ(ama_find_attr(obj_, "inh", 1).id, 0);
}

TEST_F(AmOps, TheEventFilterReadsThroughTheAttributeManager) {
  model_attr("no_or_event_attrs", "quiet");
  // The filter may already have been read during setup; the reset makes it read the new model
  // attribute.
  mgrs_reset_filter();
  take_events();
  // "quiet" is named in the filter, so its create gives only a Dequeue_events. "loud" gives a
  // Dequeue_events and then its Report_event.
  ASSERT_TRUE(amd_dflt_attr_create(obj_, "quiet", pool_, type("string")));
  ASSERT_TRUE(amd_dflt_attr_create(obj_, "loud", pool_, type("string")));
  // Each default commits first and then raises its event.
  EXPECT_EQ(take_events(),
            (Lines{"Dequeue_events", "Dequeue_events", "Report_event 0 compver#" + std::to_string(obj_) + " loud true"}));
}

TEST_F(AmOps, TheEngineServiceTableReachesTheManager) {
  const engsvc* svc = engsvc_get();
  ASSERT_NE(svc, nullptr);
  dval r{};
  // Calls through the table's function pointers must give the same answers as direct calls, here
  // an inherited value by the manager's entry and an own value by the default's entry.
  ASSERT_TRUE(svc->ama_attr_value(obj_, "inh", pool_, 1, 0, &r));
  EXPECT_EQ(text(r), "l10,from super");
  ASSERT_TRUE(svc->amd_dflt_attr_value(obj_, "own", pool_, 1, 0, &r));
  EXPECT_EQ(text(r), "l4,mine");
  take_log();
  EXPECT_TRUE(svc->ama_attr_edit(obj_, "own", 1, pool_));
  EXPECT_FALSE(svc->ama_attr_edit(obj_, "own", 0, pool_));  // the stand-in editor answers the flag
  // The read-only edit is audited only with the flag (the stand-in answers false without it).
  EXPECT_EQ(take_log(), Lines{"audit attr_set_value own"});
}

TEST_F(AmOps, AttributesListBuiltinsOwnAndInheritedNamesOnce) {
  dval v = str("again");
  // Now both obj_ and super_ have an "inh", so a list that merely joined the two levels would show
  // the name twice.
  ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, "inh", pool_, type("string"), &v));
  dval n = num(BT_INTEGER, 3);
  ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, "count", pool_, type("integer"), &n));
  // Walks the null-terminated result, which may also be null itself. A type of 0 means no filter
  // by type.
  auto list = [&](int attype, int inherited) {
    Lines out;
    for (char** p = ama_attributes(obj_, pool_, attype, inherited); p && *p; p++) out.push_back(*p);
    return out;
  };
  Lines all = list(0, 1);
  int inh = 0;
  for (const auto& a : all) inh += a == "inh";
  EXPECT_EQ(inh, 1);
  EXPECT_EQ(all.front(), "create_time");  // built-ins with a value first
  EXPECT_EQ(list(type("integer"), 1), Lines{"count"});
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(AmOps, TypeFlagsComeFromTheTypesOwnAttributes) {
  struct {
    const char* type_name;
    dval flag;
    // When false, the empty flag value is not used and the type gets no "is_protected" at all.
    bool has_flag;
    int is_protected;
    Lines messages;
  } cases[] = {
      {"off", num(BT_BOOLEAN, 0), true, 0, {}},
      {"on", num(BT_BOOLEAN, 1), true, 1, {}},
      {"odd", num(BT_INTEGER, 0), true, 1, {"Attribute 'is_protected' of attribute type has non-boolean value."}},
      {"unset", {}, false, 1, {}},
  };
  for (auto& c : cases) {
    cvid t = make_cv("tst", "attype", c.type_name, 0, 0, 112, tm_.model);
    int level = dbt_start();
    ASSERT_TRUE(dbcv_set_supertype(t, type("string")));
    ASSERT_TRUE(dbt_commit(level));
    if (c.has_flag) {
      // The attribute's type follows the value, so that the integer flag can be stored at all and
      // the mismatch shows only when the flag is read.
      cvid ft = dval_get_gnrcbt(&c.flag) == BT_BOOLEAN ? type("boolean") : type("integer");
      ASSERT_TRUE(amd_dflt_attr_create_setval(t, "is_protected", pool_, ft, &c.flag));
    }
    std::string name = std::string("f_") + c.type_name;
    dval v = str("x");
    ASSERT_TRUE(amd_dflt_attr_create_setval(obj_, name.c_str(), pool_, t, &v));
    EXPECT_EQ(ama_attr_is_protected(obj_, name.c_str()), c.is_protected) << c.type_name;
    EXPECT_EQ(pushed_texts(), c.messages) << c.type_name;
  }
}

TEST_F(AmOps, TheSuperTypeAttributeSetsTheObjectsSuperType) {
  cvid x = make_cv("tst", "file", "x.c", 0, 0, tm_.file, tm_.model);
  // The attribute holds the super type as text, in the object's four-part name form.
  dval to_super = str(dbcv_four_part_name(super_));
  ASSERT_TRUE(amd_dflt_attr_create_setval(x, "super_type", pool_, type("string"), &to_super)) << emi_gettop(0);
  // Creating the attribute was enough to set the link itself, and the next lookup already finds
  // "inh" through it.
  EXPECT_EQ(dbcv_supertype(x), super_);
  EXPECT_GT(ama_find_attr(x, "inh", 1).id, 0);
  ASSERT_TRUE(amd_dflt_attr_delete(x, "super_type"));
  EXPECT_EQ(dbcv_supertype(x), 0);
  // Found a moment ago through the link, "inh" must be gone now; a cached answer from before the
  // delete would fail here.
  EXPECT_EQ(ama_find_attr(x, "inh", 1).id, 0);
}

}  // namespace
