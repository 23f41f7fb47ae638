// The bind-site manager on the engine fixture's database: each change with
// its events, the refusals, bind and unbind with the orphan pass, a refused
// audit or a late failure rolling the whole change back, and the rebind
// that carries matching sub-bindings over (built in, synchronous and
// through the stand-in scheduler's jobs).
#include "bsm/bsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "am/ama_seams.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/mod_kivlib.h"
#include "tests/support/engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

std::string cv(int id) { return "compver#" + std::to_string(id); }
std::string bsn(int id) { return "bindsite#" + std::to_string(id); }
std::string n(int id) { return std::to_string(id); }

// The audit refuses the operation named here.
const char* g_refused_audit = nullptr;
int grant(cvid, int) { return 1; }
int grant_secur(const char*, cvid, const char*) { return 1; }
// Answers 0 only for the one operation whose name equals g_refused_audit exactly, and pushes
// message 4301 for it. With a null name every audit passes, so a test switches the refusal on and
// off by assigning the pointer.
int audit(const char* op, cvid, const char*, int) {
  if (g_refused_audit && strcmp(op, g_refused_audit) == 0) {
    EMI_PUSH(2, 4301, std::string("audit refused ") + op);
    return 0;
  }
  return 1;
}
const char* status(cvid) { return "0"; }
const char* user() { return "zep_root"; }
// The members are given by position. The grants always answer 1, so within this table only the
// audit can turn a change down.
const ama_acs_ops kRefusingAudit = {grant, grant_secur, audit, status, user};

class Bsm : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked for
    // here before anything builds on the sandbox.
    if (HasFatalFailure()) return;
    // The name is a global and outlives a test that stopped early, so each test starts with no
    // refusal set.
    g_refused_audit = nullptr;
    ama_set_acs(&kRefusingAudit);
    pool_ = mtx_open();
  }
  void TearDown() override {
    mtx_close(pool_);
    EngineSandbox::TearDown();
  }

  int file(const char* name) { return make_cv("tst", "file", name, 0, 0, tm_.file, tm_.model); }
  // A directory that is no assembly, so that unbinding it runs the orphan
  // pass.
  int dir(const char* name) { return make_cv("tst", "dir", name, 0, 0, tm_.dir, tm_.model); }
  int project(const char* name) { return make_cv("tst", "project", name, 1, 0, tm_.project, tm_.model); }
  // Clears the session's caches before asking, so that the answer cannot be one remembered from
  // before a change or a rollback. The tests use it for every look at a binding.
  int bound(int bs, int project) {
    dbs_clear_caches();
    return dbbs_bound_cv(bs, project);
  }
  Lines events() { return take_events(); }
  // Writes the descriptor through the database layer in a transaction of its own, not through
  // bsm_set_descriptor. The text is copied first because the call is handed a writable buffer,
  // which a literal is not.
  void describe(int bs, const char* descriptor) {
    std::string d = descriptor;
    int level = dbt_start();
    EXPECT_TRUE(dbbs_set_descriptor(bs, d.data()));
    EXPECT_TRUE(dbt_commit(level));
  }

  mtxid pool_ = MTXID_BAD;
};

TEST_F(Bsm, EachChangeRaisesItsEventAtTheCommit) {
  int owner = file("x.c");
  int b1 = 0;
  ASSERT_GT(b1 = bsm_create("one", owner, tm_.member, "tst/file/a.c", 0), 0) << emi_gettop(0);
  // Kind 12 is the event of a create: it names the owner, then the new bind site. Dequeue_events
  // closes the list when the commit lets the queued events go.
  EXPECT_EQ(events(), (Lines{"Queue_event 12 " + cv(owner) + " " + bsn(b1) + " true", "Dequeue_events"}));
  EXPECT_STREQ(bsm_descriptor(b1), "tst/file/a.c");
  int b2 = bsm_create("two", owner, tm_.member, "", b1);
  ASSERT_GT(b2, 0);
  // The last argument of the create is the sibling to stand before: b2 was made with b1 there, so
  // b1 follows it.
  EXPECT_EQ(bsm_next(b2), b1);
  events();
  dval info{};
  dval_set(&info, BT_INTEGER, INIT, MTXID_BAD, 42);
  const struct {
    const char* what;
    std::function<int()> change;
    int kind;
  } cases[] = {
      {"set_tag", [&] { return bsm_set_tag(b1, "uno"); }, 15},
      {"set_descriptor", [&] { return bsm_set_descriptor(b1, "tst/file/b.c"); }, 14},
      {"set_next", [&] { return bsm_set_next(b1, b2); }, 16},
      {"set_next onto itself", [&] { return bsm_set_next(b2, b2); }, 16},
      {"set_ui_info", [&] { return bsm_set_ui_info(b1, &info); }, 17},
  };
  // The cases run in order on the same two bind sites and build on each other, so the checks after
  // the loop see the sum of all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.change(), 1) << emi_gettop(0);
    // The expected bind site is b1 except in the case set onto itself, which changes b2. Kind 16
    // occurs twice, so the text of the case has to tell the two apart.
    EXPECT_EQ(events(), (Lines{"Queue_event " + n(c.kind) + " " + bsn(c.kind == 16 && strstr(c.what, "itself") ? b2 : b1) +
                                   " void true",
                               "Dequeue_events"}));
  }
  EXPECT_STREQ(bsm_tag(b1), "uno");
  EXPECT_STREQ(bsm_descriptor(b1), "tst/file/b.c");
  // The order began as b2 before b1 and was turned round by set_next(b1, b2). Setting b2 onto
  // itself answered 1 and raised its event, yet b1 is still followed by b2.
  EXPECT_EQ(bsm_next(b1), b2);
  dval back{};
  ASSERT_TRUE(bsm_ui_info(pool_, b1, &back));
  EXPECT_EQ(dval_get_gnrcbt(&back), BT_INTEGER);
  EXPECT_EQ(dval_get_ival(&back), 42);
  EXPECT_EQ(bsm_delete(b1), 1) << emi_gettop(0);
  EXPECT_EQ(events(), (Lines{"Queue_event 13 " + cv(owner) + " " + bsn(b1) + " true", "Dequeue_events"}));
  EXPECT_EQ(bsm_owner(b1), 0);
}

TEST_F(Bsm, RefusalsAnswerFalseWithTheirMessage) {
  int owner = file("y.c");
  int mine = bsm_create("m", owner, tm_.member, "", 0);
  ASSERT_GT(mine, 0);
  // Drops messages left from the setup, so that the texts read in the loop belong to the refused
  // calls.
  emi_clear(0);
  const struct {
    const char* what;
    std::function<int()> call;
    int answer;
    const char* message;
  } cases[] = {
      {"second project bind site", [&] { return bsm_create("r", tm_.P, tm_.member, "", 0); }, 0,
       "Unable to create more than one binding site owned by a project."},
      {"next of another owner", [&] { return bsm_create("n", owner, tm_.member, "", tm_.bs_F1); }, 0,
       "Invalid binding site order requested - not siblings."},
      {"set_next to another owner", [&] { return bsm_set_next(mine, tm_.bs_F1); }, 0,
       "Invalid binding site order requested - not siblings."},
      {"bind into a non-project", [&] { return bsm_bind(mine, owner, tm_.F1); }, 0,
       "Specified object version is not a project."},
      {"project into the root bind site", [&] { return bsm_dflt_bind(tm_.bs_D, tm_.P, tm_.P); }, 0,
       "Can't bind a project object version into a root binding site."},
      {"bad owner id", [&] { return bsm_create("b", -1, tm_.member, "", 0); }, -1, "invalid owner id -1"},
      {"bad bind-site id", [&] { return bsm_bind(-3, tm_.P, tm_.F1); }, 0, "invalid binding site id -3"},
      {"bad child id", [&] { return bsm_rebind_async(tm_.bs_F1, tm_.P, -7); }, 0, "invalid component version id -7"},
      {"bad delete id", [&] { return bsm_delete(-2); }, 0, "invalid binding site id -2"},
      {"over-long tag", [&] { return bsm_set_tag(mine, std::string(33, 't').c_str()); }, 0,
       "binding site tag longer than 32 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The answers are not uniform: a create with a bad owner id gives -1, the other refusals 0. A
    // caller of bsm_create therefore has to test for a value above 0, not for nonzero.
    EXPECT_EQ(c.call(), c.answer);
    Lines texts = pushed_texts();
    ASSERT_FALSE(texts.empty());
    // Looks for the message inside the last pushed text, since the text may carry more around it.
    EXPECT_NE(texts.back().find(c.message), std::string::npos) << texts.back();
  }
  // None of the refused creates left a sibling behind: the first bind site is still the last one
  // of its owner.
  EXPECT_EQ(bsm_last(owner), mine);
  EXPECT_EQ(bsm_bind(mine, tm_.P, tm_.F1), 0);  // the owner is no member: no message
  EXPECT_TRUE(pushed_texts().empty());
}

TEST_F(Bsm, BindAndUnbindTellTheProject) {
  int f = file("c.c");
  int bs = add_bsite(tm_.D, "c.c", tm_.member);
  events();
  ASSERT_EQ(bsm_bind(bs, tm_.P, f), 1) << emi_gettop(0);
  EXPECT_EQ(bound(bs, tm_.P), f);
  // The text of kind 11 reads bind site, new child, 0, owner of the bind site. Unbinding below
  // writes 0 for the child, and the third number stays 0 there too although f was bound; only a
  // rebind fills it with the old child.
  EXPECT_EQ(events(), (Lines{"Queue_event 11 " + cv(tm_.P) + " " + n(bs) + ":" + n(f) + ":0:" + n(tm_.D) + " true",
                             "Dequeue_events"}));
  EXPECT_EQ(bsm_bind(bs, tm_.P, f), 1);  // already bound: only the project is touched
  EXPECT_EQ(events(), (Lines{"Dequeue_events"}));
  ASSERT_EQ(bsm_bind(bs, tm_.P, 0), 1) << emi_gettop(0);
  EXPECT_EQ(bound(bs, tm_.P), 0);
  EXPECT_EQ(events(), (Lines{"Queue_event 11 " + cv(tm_.P) + " " + n(bs) + ":0:0:" + n(tm_.D) + " true",
                             "Dequeue_events"}));
}

TEST_F(Bsm, UnbindingADirectoryRemovesWhatBecameUnreachable) {
  // Q -> R -> S (a directory, no assembly) -> T -> leaf.
  int Q = project("q"), R = dir("r"), S = dir("s"), T = dir("t"), leaf = file("leaf.c");
  int q0 = hold(Q, Q, tm_.member, "r", R);
  int rs = hold(Q, R, tm_.member, "s", S);
  int st = hold(Q, S, tm_.member, "t", T);
  int tl = hold(Q, T, tm_.member, "leaf", leaf);
  events();
  // Cutting R from S leaves S and T with no way up to Q, so their own bindings go as well. R
  // stays, because Q's root bind site still holds it.
  ASSERT_EQ(bsm_bind(rs, Q, 0), 1) << emi_gettop(0);
  EXPECT_EQ(bound(q0, Q), R);
  EXPECT_EQ(bound(rs, Q), 0);
  EXPECT_EQ(bound(st, Q), 0);
  EXPECT_EQ(bound(tl, Q), 0);
  // Builds the expected event of one unbinding in Q; the owner differs per event, as each bind
  // site belongs to another directory of the chain.
  auto unbound = [&](int bs, int owner) {
    return "Queue_event 11 " + cv(Q) + " " + n(bs) + ":0:0:" + n(owner) + " true";
  };
  // The orphans in the order of their parents, then the bind site itself.
  EXPECT_EQ(events(), (Lines{unbound(st, S), unbound(tl, T), unbound(rs, R), "Dequeue_events"}));
}

TEST_F(Bsm, ARefusedAuditOrALateFailureTakesTheWholeChangeBack) {
  int f = file("d.c");
  int bs = add_bsite(tm_.D, "d.c", tm_.member);
  events();
  g_refused_audit = "bsite_bind";
  EXPECT_EQ(bsm_bind(bs, tm_.P, f), 0);
  EXPECT_EQ(bound(bs, tm_.P), 0);
  // The event was queued before the audit said no, so the rollback has to take it out again: the
  // list ends with Delete_events where a commit would show Dequeue_events.
  EXPECT_EQ(events(), (Lines{"Queue_event 11 " + cv(tm_.P) + " " + n(bs) + ":" + n(f) + ":0:" + n(tm_.D) + " true",
                             "Delete_events"}));

  // A bind site bound in two projects: its delete fails at the end, and
  // both bindings stay.
  g_refused_audit = nullptr;
  int P2 = project("other");
  // Places tm_.D under the second project too, so that the one bind site bs, owned by tm_.D, can
  // hold a binding in each of the two projects.
  int p2root = hold(P2, P2, tm_.member, "src", tm_.D);
  ASSERT_GT(p2root, 0);
  bind(tm_.P, bs, tm_.D, f);
  bind(P2, bs, tm_.D, f);
  events();
  g_refused_audit = "bsite_delete";
  EXPECT_EQ(bsm_delete(bs), 0);
  EXPECT_EQ(bound(bs, tm_.P), f);
  EXPECT_EQ(bound(bs, P2), f);
  EXPECT_EQ(bsm_owner(bs), tm_.D);
  g_refused_audit = nullptr;
  // The same delete passes once the refusal is lifted, which shows that the audit alone stopped
  // it. It takes the bindings in both projects along with the bind site.
  EXPECT_EQ(bsm_delete(bs), 1) << emi_gettop(0);
  EXPECT_EQ(bound(bs, tm_.P), 0);
  EXPECT_EQ(bound(bs, P2), 0);
  EXPECT_EQ(bsm_owner(bs), 0);
}

// Q's root holds the directory O with a (matched by N's n1) and b (no match);
// rebinding the root to N moves a's binding under N and drops b's.
TEST_F(Bsm, RebindCarriesMatchingSubBindingsOver) {
  const struct {
    const char* how;
    std::function<int(int, int, int)> rebind;
  } cases[] = {
      {"built in", bsm_dflt_rebind},
      {"synchronous", bsm_rebind},
      {"through a job",
       [](int bs, int project, int child) {
         int job = bsm_rebind_async(bs, project, child);
         if (job <= 0) return 0;
         mtxid pool = mtx_open();
         dval r{};
         r.uval = pool;
         // The wait's own answer is not enough: a wait that ran into its time limit answers true
         // as well, with the value unset. So the result must also be a boolean and true. It is
         // read before the pool closes, as it may point into it.
         int ok = kivlib_wait_job(job, &r) && dval_get_gnrcbt(&r) == BT_BOOLEAN && dval_get_ival(&r);
         mtx_close(pool);
         return ok;
       }},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // The suffix gives each round objects of its own, such as q0, o0 and n0 and then q1, o1 and
    // n1, so no round meets the bindings of the one before.
    std::string s = std::to_string(k++);
    int Q = project(("q" + s).c_str()), O = dir(("o" + s).c_str()), N = dir(("n" + s).c_str());
    int fa = file(("a" + s).c_str()), fb = file(("b" + s).c_str());
    int root = hold(Q, Q, tm_.member, "o", O);
    int oa = hold(Q, O, tm_.member, "a", fa, "tst/file/a");
    int ob = hold(Q, O, tm_.member, "b", fb, "tst/file/b");
    // na gets the tag and the descriptor of oa, nz those of neither old bind site. So after the
    // rebind na must hold fa and nz must stay empty.
    int na = add_bsite(N, "a", tm_.member);
    int nz = add_bsite(N, "z", tm_.member);
    describe(na, "tst/file/a");
    describe(nz, "tst/file/z");
    events();
    ASSERT_EQ(c.rebind(root, Q, N), 1) << emi_gettop(0);
    EXPECT_EQ(bound(root, Q), N);
    EXPECT_EQ(bound(na, Q), fa);
    EXPECT_EQ(bound(oa, Q), 0);
    EXPECT_EQ(bound(ob, Q), 0);
    EXPECT_EQ(bound(nz, Q), 0);
    Lines ev = events();
    // One event tells the whole rebind: first root, new child N, old child O and owner Q; then ob
    // with 0:0 for the binding that was dropped; then oa, na and fa for the one that moved.
    std::string main = "Queue_event 11 " + cv(Q) + " " + n(root) + ":" + n(N) + ":" + n(O) + ":" + n(Q) + ":" + n(ob) +
                       ":0:0:" + n(oa) + ":" + n(na) + ":" + n(fa) + " true";
    // Searches for the event instead of comparing the whole list, so other events around it do not
    // matter.
    EXPECT_NE(std::find(ev.begin(), ev.end(), main), ev.end()) << ::testing::PrintToString(ev);
  }
}

TEST_F(Bsm, LabelsAndCandidatesFollowTheDescriptor) {
  int owner = file("z.c");
  int bs = bsm_create("l", owner, tm_.member, "tst//a.c", 0);
  ASSERT_GT(bs, 0) << emi_gettop(0);
  dval labels{};
  ASSERT_TRUE(bsm_labels(pool_, bs, &labels));
  // The descriptor "tst//a.c" has three parts but always yields four labels: the empty middle part
  // keeps its place, and the absent fourth comes back as an empty text.
  ASSERT_EQ(dary_count(&labels), 4);
  std::vector<std::string> parts;
  for (int i = 0; i < 4; i++) parts.push_back(dstr_getstr(dary_elem(&labels, i, 0)));
  EXPECT_EQ(parts, (std::vector<std::string>{"tst", "", "a.c", ""}));
  dval cands{};
  ASSERT_TRUE(bsm_candidates(pool_, bs, &cands)) << emi_gettop(0);
  // The empty second label does not rule objects out, so the descriptor still finds its one
  // candidate by the parts that are filled.
  ASSERT_EQ(dary_count(&cands), 1);
  EXPECT_EQ(dval_get_ival(dary_elem(&cands, 0, 0)), tm_.F1);
}

}  // namespace
