// Binding, unbinding with the orphan pass, the built-in rebind that carries
// sub-bindings over, and the rebind in stages over scheduler jobs.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bsm/bsm.h"
#include "bsm/bsm_int.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "emi/emi.h"
#include "kiv/mod_kivlib.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"
#include "mgrs/svc_alias.h"

using namespace bsm_int;

namespace {

// While either counter is above zero, unbind skips its orphan check and goes straight to
// direct_unbind. The orphan pass unbinds through bind_step, which can lead back into unbind, so
// without this counter a dropped binding could start another pass inside the running one.
int g_orphan_pass = 0;  // set while the orphan pass unbinds
// bsm_dflt_rebind raises this while its unbind jobs run, then makes a single orphan pass itself
// after the commit.
int g_suppress = 0;     // set while a rebind drops sub-bindings

// Counts up and down instead of setting and clearing, so nested scopes keep the flag raised until
// the outermost one ends, and early returns lower it too.
struct FlagScope {
  explicit FlagScope(int& f) : f_(f) { f_++; }
  ~FlagScope() { f_--; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  int& f_;
};

void binding_event(cvid project, const std::string& text) {
  mgrs_send_event(MGRS_EV_BINDING_CHANGED, BT_CV, project, BT_VOID, 0, text.c_str());
}

// Stops at the first negative id, so one bad call gives one message. Zero passes: child 0 means
// unbind, and callers test bs and project for 0 themselves.
bool ids_ok(bsid bs, cvid project, cvid child) {
  return id_ok(bs, "binding site") && id_ok(project, "project") && id_ok(child, "component version");
}

// Unbind, step 2: the row goes, event 11 tells.
int direct_unbind(bsid bs, cvid project) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  // Needed for the event text, and read first so that a failed read refuses before the row is
  // touched.
  cvid owner = dbbs_owner(bs);
  if (owner <= 0 || !dbbs_unbind(bs, project)) return 0;
  binding_event(project, mgrs_text_binding(bs, 0, 0, owner));
  return tx.commit();
}

int count(const int32_t* ids) {
  int n = 0;
  while (ids && ids[n]) n++;
  return n;
}

// bsm_unbind_orphans: unbinds every binding of the project that is not
// reachable from its root once bs (0: none) is unbound.
int unbind_orphans(bsid bs, cvid project) {
  bindinfo* read = dbbs_bindings(project, 1);
  if (!read) return 0;
  std::vector<bindinfo> list;
  for (bindinfo* b = read; b->has_parent; b++) list.push_back(*b);
  std::vector<char> seen(list.size(), 0);
  // equal_range is a binary search, so it relies on the list arriving in ascending has_parent
  // order. Only has_parent is compared; the other fields of the probe don't matter.
  auto by_parent = [&](int32_t parent) {
    return std::equal_range(list.begin(), list.end(), bindinfo{parent, 0, 0, 0},
                            [](const bindinfo& a, const bindinfo& b) { return a.has_parent < b.has_parent; });
  };
  if (bs) {
    cvid owner = dbbs_owner(bs);
    auto [lo, hi] = by_parent(owner);
    // Marking the entry of bs makes the walk stop there and keeps the loop below from unbinding
    // it, since unbind does that itself. Example: project 10 holds 20, site 5 of 20 holds 30, site
    // 6 of 30 holds 40. With bs 5 the walk marks the entry of 20 and skips site 5, so the binding
    // of site 6 stays unmarked and goes.
    for (auto it = lo; it != hi; ++it)
      if (it->has_bound_bs == bs) seen[size_t(it - list.begin())] = 1;
  }
  // The walk from the root entry; the marks end it even on a binding loop.
  auto [rlo, rhi] = by_parent(project);
  std::vector<size_t> todo;
  if (rlo != rhi) todo.push_back(size_t(rlo - list.begin()));
  while (!todo.empty()) {
    size_t i = todo.back();
    todo.pop_back();
    if (seen[i]) continue;
    seen[i] = 1;
    if (list[i].has_child <= 0) continue;
    auto [lo, hi] = by_parent(list[i].has_child);
    for (auto it = hi; it != lo;) todo.push_back(size_t(--it - list.begin()));
  }
  FlagScope pass(g_orphan_pass);
  bool first = true;
  for (size_t i = 0; i < list.size(); i++) {
    if (seen[i] || list[i].has_child == 0) continue;
    if (!bind_step(list[i].has_bound_bs, project, 0)) {
      // With bs given, a failure on the first orphan refuses the unbind while nothing has gone
      // yet. Once one is gone, or when called with 0 after a committed rebind, a failing bind step
      // is overridden by the direct unbind so the pass can finish.
      if (bs && first) return 0;
      if (!direct_unbind(list[i].has_bound_bs, project)) return 0;
    }
    first = false;
  }
  return 1;
}

// A bind site of the new child matching old (same type and descriptor).
bsid match_of(const bsrec* fresh, const bsrec& old) {
  for (const bsrec* r = fresh; r && r->bsid; r++)
    if (r->has_bstype == old.has_bstype && strcmp(r->info, old.info) == 0) return r->bsid;
  return 0;
}

const bsrec* find_rec(const bsrec* recs, bsid bs) {
  for (const bsrec* r = recs; r && r->bsid; r++)
    if (r->bsid == bs) return r;
  return nullptr;
}

// --- The rebind in stages ---------------------------------------------------------------
// What a stage's monitor is given: ids only.
struct stage {
  // job is the pseudo job handed to the caller of bsm_rebind_async, not the job of a stage. The
  // monitors read this back with memcpy, so the fields must stay trivially copyable.
  int32_t job, bs, project, child;
};

// A failed stage is reported as a FALSE result. Each way out of continuation must come here or
// pass the job on to final_step, or whoever waits for the job gets no answer.
void set_job_result(int32_t job, bool ok) {
  dval v{};
  dval_set(&v, BT_BOOLEAN, INIT, MTXID_BAD, ok ? 1 : 0);
  kivlib_set_result(job, &v);
}

// Unset values and values of another type count as false, so a method has to answer TRUE
// explicitly.
bool is_true(const dval* v) {
  return v && dval_is_set(v) && dval_get_gnrcbt(v) == BT_BOOLEAN && dval_get_ival(v) != 0;
}

// A stage's code must answer a job id: the id, or -1 with 7800.
int32_t job_value(atid at, method m, const stage& s, mtxid pool) {
  ama_arg args[] = {arg_bs(s.bs), ama_arg_cv(s.project), ama_arg_cv(s.child)};
  dval v{};
  if (!run(at, method_name(m), args, 3, pool, &v)) return -1;
  if (!dval_is_set(&v) || dval_get_gnrcbt(&v) != BT_INTEGER) {
    EMI_PUSH(2, 7800, method_name(m));
    return -1;
  }
  return dval_get_ival(&v);
}

// The modify time and the audit come last, after the rebind and any post_rebind job. The value of
// that job is not read; these two steps alone decide the result.
void final_step(int32_t, dval*, void* data) {
  stage s;
  memcpy(&s, data, sizeof s);
  set_job_result(s.job, touch(s.project) && audit("bsite_bind", s.project));
}

void continuation(int32_t, dval* previous, void* data) {
  stage s;
  memcpy(&s, data, sizeof s);
  // previous is the result of the pre_rebind job, or a ready-made TRUE when the type has no such
  // method. Anything else ends the rebind before a binding has changed.
  if (!is_true(previous)) return set_job_result(s.job, false);
  cvid type = dbbs_cached_bstype(s.bs);
  WorkPool work;
  atid at = method_of(type, M_REBIND);
  // Stays 0 when the method lookup failed (id below 0): neither branch runs and the job ends
  // FALSE.
  int ok = 0;
  if (at.id == 0) {
    ok = bsm_dflt_rebind(s.bs, s.project, s.child);
  } else if (at.id > 0) {
    ama_arg args[] = {arg_bs(s.bs), ama_arg_cv(s.project), ama_arg_cv(s.child)};
    dval v{};
    ok = run(at, "rebind", args, 3, work.id, &v) && is_true(&v);
    // A plain FALSE is a refusal by the method and adds no message here; only a set value of the
    // wrong type does.
    if (!ok && dval_is_set(&v) && dval_get_gnrcbt(&v) != BT_BOOLEAN) EMI_PUSH(2, 13505, "rebind");
  }
  if (!ok) return set_job_result(s.job, false);
  atid post = method_of(type, M_POST_REBIND);
  if (post.id < 0) return set_job_result(s.job, false);
  if (post.id == 0) return final_step(0, nullptr, &s);
  int32_t job = job_value(post, M_POST_REBIND, s, work.id);
  if (job <= 0 || !kivlib_set_monitor(job, final_step, &s, sizeof s)) return set_job_result(s.job, false);
}

// A new job carrying a result at once.
int32_t done_job(bool ok) {
  int32_t job = kivlib_create_pseudo_job();
  if (job > 0) set_job_result(job, ok);
  return job;
}

}  // namespace

// --- Bind and unbind ---------------------------------------------------------------------

int bsm_int::unbind(bsid bs, cvid project) {
  // Orphans can arise only if the child is no assembly, has children of its own and has a single
  // parent in the project. With parents {20} and children {40} the pass runs; with parents {20,
  // 25} the subtree is still held by the other parent. The pass comes before the unbind, so it
  // must treat the binding of bs as gone already.
  if (!g_orphan_pass && !g_suppress) {
    cvid child = dbbs_bound_cv(bs, project);
    if (child == 0) return 1;
    if (child < 0) return 0;
    if (!dbcv_is_asm(child)) {
      WorkPool work;
      int32_t* parents = dbcv_parents(child, project, work.id);
      int32_t* children = dbcv_children(child, project, work.id);
      if (!parents || !children) return 0;
      if (count(parents) == 1 && count(children) > 0 && !unbind_orphans(bs, project)) return 0;
    }
  }
  return direct_unbind(bs, project);
}

int bsm_int::bind_step(bsid bs, cvid project, cvid child) {
  // An unbind (child 0) skips these checks, so the orphan pass is not stopped by access rights on
  // single members. Modify time and audit are left to the caller.
  if (child) {
    cvid owner = dbbs_owner(bs);
    if (owner <= 0 || !access(owner, 0x1) || !access(child, 0x4) || !secur("bsite_bind", project)) return 0;
    cvid now = dbbs_bound_cv(bs, project);
    if (now < 0) return 0;
    // Already bound as asked: success, without running the type's method or sending an event.
    if (now == child) return 1;
  }
  cvid type = dbbs_cached_bstype(bs);
  atid at = method_of(type, M_BIND);
  if (at.id < 0) return 0;
  if (at.id == 0) return bsm_dflt_bind(bs, project, child);
  WorkPool work;
  ama_arg args[] = {arg_bs(bs), ama_arg_cv(project), ama_arg_cv(child)};
  dval v{};
  if (!run(at, "bind", args, 3, work.id, &v)) return 0;
  if (!dval_is_set(&v) || dval_get_gnrcbt(&v) != BT_BOOLEAN) {
    EMI_PUSH(2, 13505, "bind");
    return 0;
  }
  return dval_get_ival(&v) != 0;
}

int bsm_bind(bsid bs, cvid project, cvid child) {
  if (!ids_ok(bs, project, child) || bs == 0 || !project_ok(project)) return 0;
  // Membership is asked for on a bind only, so a binding whose owner has left the project can
  // still be unbound.
  if (child) {
    cvid owner = dbbs_owner(bs);
    if (owner <= 0 || (owner != project && !dbcv_is_member(owner, project))) return 0;
  }
  if (!access(project, 0x2) || !secur("cv_modify", project)) return 0;
  // The bind, the modify time and the audit share one level, so a refused
  // audit takes the bind back.
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (!bind_step(bs, project, child) || !touch(project) || !audit("bsite_bind", project)) return 0;
  return tx.commit();
}

int bsm_dflt_bind(bsid bs, cvid project, cvid child) {
  if (!ids_ok(bs, project, child) || bs == 0 || project == 0) return 0;
  if (child == 0) return unbind(bs, project);
  cvid owner = dbbs_owner(bs);
  if (owner <= 0) return 0;
  if (owner == project && dbcv_is_asm(child)) {
    EMI_PUSH(2, 7803);
    return 0;
  }
  cvid now = dbbs_bound_cv(bs, project);
  if (now < 0) return 0;
  // An occupied site goes to the rebind, which carries sub-bindings over, and bsm_dflt_rebind
  // sends an empty site back here. Both decide on dbbs_bound_cv, so they don't bounce a call
  // between them.
  if (now > 0) return bsm_dflt_rebind(bs, project, child);
  MgrTx tx;
  if (!tx.ok() || !dbbs_bind(bs, project, owner, child)) return 0;
  binding_event(project, mgrs_text_binding(bs, child, 0, owner));
  return tx.commit();
}

// --- Rebind ----------------------------------------------------------------------------------

int bsm_dflt_rebind(bsid bs, cvid project, cvid child) {
  if (!ids_ok(bs, project, child) || bs == 0 || project == 0) return 0;
  if (child == 0) return unbind(bs, project);
  cvid old = dbbs_bound_cv(bs, project);
  if (old < 0) return 0;
  if (old == child) return 1;
  if (old == 0) return bsm_dflt_bind(bs, project, child);
  cvid owner = dbbs_owner(bs);
  if (owner <= 0) return 0;
  if (owner == project && dbcv_is_asm(child)) {
    EMI_PUSH(2, 7803);
    return 0;
  }

  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  bsrec* old_sites = dbbs_bsites(work.id, old);
  bsrec* new_sites = dbbs_bsites(work.id, child);
  // A null from either site list also leaves subtree null, so the one test below covers all three
  // reads.
  bindinfo* subtree = old_sites && new_sites ? dbbs_subtree_bindings(work.id, project, old) : nullptr;
  if (!subtree) return 0;
  std::vector<bindinfo> list;
  for (bindinfo* b = subtree; b->has_parent; b++) list.push_back(*b);
  std::vector<mgrs_sub_binding> groups;
  // Runs parallel to list: the new child's site that takes over entry i, or 0 when the entry is
  // dropped or does not hang directly under the old child.
  std::vector<bsid> matched(list.size(), 0);

  // Sub-bindings without a free match are dropped through unbind jobs.
  bool orphans_due = false;
  {
    FlagScope quiet(g_suppress);
    std::vector<int32_t> jobs;
    bool started = true;
    for (size_t i = 0; i < list.size() && started; i++) {
      bindinfo& b = list[i];
      if (b.has_parent != old) continue;
      const bsrec* rec = find_rec(old_sites, b.has_bound_bs);
      // Example: the old child has sites 6 ("lib") and 7 ("doc"), the new one only site 8 ("lib")
      // of the same type. Site 6 is matched to 8 and moved later; site 7 finds nothing and gets an
      // unbind job. A match that is already bound in the project is not free, so its counterpart
      // is dropped too.
      bsid m = rec ? match_of(new_sites, *rec) : 0;
      int bound = m ? dbbs_is_bound(m, project) : 0;
      if (bound < 0) return 0;
      if (m && !bound) {
        matched[i] = m;
        continue;
      }
      int32_t job = bsm_rebind_async(b.has_bound_bs, project, 0);
      if (job <= 0) {
        // No further jobs are started, but those already running are still waited for before the
        // refusal below.
        started = false;
        break;
      }
      jobs.push_back(job);
      // Cleared so that the last loop, which looks for entries holding the old child, passes over
      // the dropped one.
      b.has_child = 0;
      groups.push_back({b.has_bound_bs, 0, 0});
      orphans_due = true;
    }
    if (!jobs.empty()) {
      // Sized before the 0 terminator is added to jobs, so there is one result per job, and not
      // resized afterwards, so the pointers in dests stay valid.
      std::vector<dval> results(jobs.size());
      std::vector<dval*> dests;
      for (dval& r : results) {
        r = {};
        r.uval = work.id;
        dests.push_back(&r);
      }
      jobs.push_back(0);
      if (!kivlib_wait_all(jobs.data(), dests.data())) return 0;
      for (dval& r : results)
        if (!is_true(&r)) return 0;
    }
    if (!started) return 0;
  }

  // Matched sub-bindings move under the new child.
  for (size_t i = 0; i < list.size(); i++) {
    const bindinfo& b = list[i];
    if (b.has_parent != old || !matched[i]) continue;
    if (!dbbs_update_binding_parent(project, b.has_bound_bs, child, matched[i], b.create_time)) return 0;
    groups.push_back({b.has_bound_bs, matched[i], b.has_child});
  }
  binding_event(project, mgrs_text_binding(bs, child, old, owner, groups.data(), groups.size()));

  // Every place that held the old child now holds the new one.
  for (const bindinfo& b : list) {
    if (b.has_child != old) continue;
    if (!dbbs_update_binding_child(project, b.has_bound_bs, child)) return 0;
    // The site bs itself was announced above, together with its sub-bindings.
    if (b.has_bound_bs != bs) binding_event(project, mgrs_text_binding(b.has_bound_bs, child, old, b.has_parent));
  }
  if (!tx.commit()) return 0;
  // The rebind is committed by now, so a failing orphan pass only leaves message 7806 and the
  // answer stays 1.
  if (orphans_due && !unbind_orphans(0, project)) EMI_PUSH(2, 7806);
  return 1;
}

int bsm_rebind_async(bsid bs, cvid project, cvid child) {
  if (!ids_ok(bs, project, child) || bs == 0 || !project_ok(project)) return 0;
  cvid owner = dbbs_owner(bs);
  if (owner <= 0) return 0;
  if (child && owner != project && !dbcv_is_member(owner, project)) return 0;
  if (!access(project, 0x2) || !secur("cv_modify", project)) return 0;
  if (child) {
    if (!access(owner, 0x1) || !access(child, 0x4) || !secur("bsite_bind", owner)) return 0;
    cvid now = dbbs_bound_cv(bs, project);
    if (now < 0) return 0;
    if (now == child) return done_job(true);
  }
  cvid type = dbbs_cached_bstype(bs);
  atid pre = method_of(type, M_PRE_REBIND);
  if (pre.id < 0) return 0;
  stage s{0, bs, project, child};
  // Without a pre_rebind method the whole chain runs inside this call. A failure in it shows as a
  // FALSE result of the returned job, not as a 0 from here.
  if (pre.id == 0) {
    s.job = kivlib_create_pseudo_job();
    if (s.job <= 0) return 0;
    dval yes{};
    dval_set(&yes, BT_BOOLEAN, INIT, MTXID_BAD, 1);
    continuation(0, &yes, &s);
    return s.job;
  }
  WorkPool work;
  int32_t pre_job = job_value(pre, M_PRE_REBIND, s, work.id);
  if (pre_job < 0) return 0;
  // Created only after pre_rebind has answered, so a refused start leaves no pseudo job without a
  // result.
  s.job = kivlib_create_pseudo_job();
  if (s.job <= 0 || !kivlib_set_monitor(pre_job, continuation, &s, sizeof s)) return 0;
  return s.job;
}

int bsm_rebind(bsid bs, cvid project, cvid child) {
  int32_t job = bsm_rebind_async(bs, project, child);
  if (job <= 0) return 0;
  WorkPool work;
  dval result{};
  result.uval = work.id;
  if (!kivlib_wait_job(job, &result)) return 0;
  return dval_is_set(&result) && dval_get_gnrcbt(&result) == BT_BOOLEAN && dval_get_ival(&result) != 0;
}
