// Relations and predecessors: the changes with their checks, method
// attributes, modify-time rule, audit and events; the queries.
#include "cvm/cvm_rel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "am/ama.h"
#include "cvm/cvm.h"
#include "cvm/cvm_int.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbre_relate.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrs_words.h"
#include "mgrs/mgrtx.h"

using namespace cvm_int;

namespace {

bool is_successor(const char* name) { return strcmp(name, CVM_SUCCESSOR) == 0; }

// A word list of the source's model: 1 read (listed set), 0 failed or not
// a text.  A void value is read and lists nothing.
int model_list(cvid source, const char* attr, const char* name, bool* listed) {
  *listed = false;
  // Without a model (0) there is no list, which counts as read with nothing listed; only a
  // negative id is a failure.
  cvid model = cvm_model(source);
  if (model < 0) return 0;
  if (model == 0) return 1;
  WorkPool work;
  dval v{};
  if (!ama_attr_value(model, attr, work.id, 1, 0, &v)) return 0;
  if (!dval_is_set(&v) || dval_get_gnrcbt(&v) == BT_VOID) return 1;
  if (dval_get_gnrcbt(&v) != BT_STRING) return 0;
  *listed = mgrs_has_word(dstr_getstr(&v), name) != 0;
  return 1;
}

// Whether the list names the relation; false when it cannot be read.
bool listed_in(cvid source, const char* attr, const char* name) {
  // A list that cannot be read only suppresses the event here, whereas cvm_touch_related calls
  // model_list itself and fails the whole change.
  bool listed;
  return model_list(source, attr, name, &listed) && listed;
}

// Tells the source about its target. A "successor" relation has events of its own that carry the
// other id; other names send a text built from the other end and the relation's name.
void source_event(cvid source, const char* name, cvid target, int added) {
  if (is_successor(name))
    event_cv(added ? MGRS_EV_SUCC_ADDED : MGRS_EV_SUCC_REMOVED, source, target);
  else
    event_text(added ? MGRS_EV_REL_ADDED_SOURCE : MGRS_EV_REL_REMOVED_SOURCE, source,
               mgrs_text_relation(target, name).c_str());
}
// The mirror of source_event: the target is the receiver, and for "successor" it learns of a
// predecessor, since the relation runs from the older object to the newer.
void target_event(cvid source, const char* name, cvid target, int added) {
  if (is_successor(name))
    event_cv(added ? MGRS_EV_PRED_ADDED : MGRS_EV_PRED_REMOVED, target, source);
  else
    event_text(added ? MGRS_EV_REL_ADDED_TARGET : MGRS_EV_REL_REMOVED_TARGET, target,
               mgrs_text_relation(source, name).c_str());
}

// The security context of cv_relate and cv_unrelate.
SecArgs relate_args(const char* name, cvid target) {
  SecArgs a;
  const char* type = cvm_type_name(target);
  a.add("relationship", name);
  // A missing type name or status is passed as an empty text, so the context has the same four
  // entries on each call.
  a.add("to_cvtype", type ? type : "");
  const char* status = cvm_acs().status_name(target);
  a.add("to_status", status ? status : "");
  a.add("to_cv_fullname", name_of(target).c_str());
  return a;
}

// The name defaults to the successor relation, so predecessor calls check just the two ids, while
// named relations are also refused when name is null.
bool good_pair(cvid a, cvid b, const char* what, const char* name = CVM_SUCCESSOR) {
  return good_id(a, what) && good_id(b, what) && name;
}

// Predecessor changes: add (dbre_add_pred) or remove.
int change_pred(cvid cv, cvid pred, bool add) {
  const char* op = add ? "add_predecessor" : "delete_predecessor";
  if (!good_pair(cv, pred, op)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  SecArgs none;
  // Both checks come before the store, so a refused caller changes nothing. They concern cv, the
  // object that gains or loses a predecessor, and not pred.
  if (!cvm_acs().chk_access(cv, ACS_WRITE) || !chk_secur("cv_modify", cv, none)) return 0;
  if (!(add ? dbre_add_pred(cv, pred) : dbre_remove_pred(cv, pred))) return 0;
  // The stored relation runs from pred to cv, so the arguments swap here: adding predecessor 10 to
  // object 20 touches and reports source 10, target 20.
  if (!cvm_touch_related(pred, CVM_SUCCESSOR, cv) || !audit("cv_modify", cv, none)) return 0;
  cvm_send_relation_events(pred, CVM_SUCCESSOR, cv, add);
  return tx.commit();
}

// The relation made or removed in a level of its own.
int store_relation(cvid source, const char* name, cvid target, bool add) {
  // Within change_relation and change_nomodtime this level is nested in theirs, so their later
  // steps can still fail after it commits. The cvm_dflt_ functions use it as the only level.
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (!(add ? dbre_relate_if_new(source, name, target) : dbre_unrelate(source, name, target))) return 0;
  return tx.commit();
}

// relate and unrelate: the method's answer is tested only after the
// modify-time rule and the audit.
int change_relation(cvid source, const char* name, cvid target, bool add) {
  const char* method = add ? "relate" : "unrelate";
  const char* op = add ? "cv_relate" : "cv_unrelate";
  if (!good_pair(source, target, method, name)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  // Built once, before the change, so the security check and the audit see the same context even
  // if the method alters the target's status.
  SecArgs args = relate_args(name, target);
  if (!chk_secur(op, source, args)) return 0;
  ama_arg margs[] = {ama_arg_cv(source), ama_arg_cv(target), ama_arg_str(name)};
  dval r{};
  int ok = 0;
  // The type's own method replaces the built-in store when there is one: "none" means no method
  // ran and the relation is stored here, "code" takes the method's boolean answer, and "failed"
  // ends the call without touching times or auditing.
  switch (ama_dispatch(source, method, margs, 3, cvm_get_mtxid(), BT_BOOLEAN, &r)) {
    case ama_ran::failed: return 0;
    case ama_ran::none: ok = store_relation(source, name, target, add); break;
    case ama_ran::code: ok = ama_bool_result(&r); break;
  }
  // Both answers are kept and tested together, so a failing modify-time rule does not skip the
  // audit call.
  int rule = cvm_touch_related(source, name, target);
  int audited = audit(op, source, args);
  if (!rule || !audited || !ok) return 0;
  cvm_send_relation_events(source, name, target, add);
  return tx.commit();
}

int change_nomodtime(cvid source, const char* name, cvid target, bool add) {
  if (!good_pair(source, target, add ? "relate_nomodtime" : "unrelate_nomodtime", name)) return 0;
  const char* op = add ? "cv_relate" : "cv_unrelate";
  MgrTx tx;
  if (!tx.ok()) return 0;
  SecArgs args = relate_args(name, target);
  if (!chk_secur(op, source, args)) return 0;
  // Differs from change_relation in two ways: no relate or unrelate method is dispatched and no
  // modify time is touched. The audit is still called when the store failed.
  int stored = store_relation(source, name, target, add);
  int audited = audit(op, source, args);
  if (!stored || !audited) return 0;
  cvm_send_relation_events(source, name, target, add);
  return tx.commit();
}

struct relation {
  cvid from, to;
  std::string name;
};

// The relations with the given end (the other 0), copied out.
bool relations(cvid from, cvid to, std::vector<relation>* out) {
  // The answer is a flat list with three texts per relation, source, target and name, ended by a
  // null: "10", "20", "successor" is one relation. Copying it lets cvm_unrelate_all remove
  // relations while walking its own list.
  char** t = dbre_query_relationships(from, to, nullptr, MTXID_BAD);
  if (!t) return false;
  for (char** p = t; p[0] && p[1] && p[2]; p += 3) out->push_back({atoi(p[0]), atoi(p[1]), p[2]});
  return true;
}

}  // namespace

int cvm_touch_related(cvid source, const char* name, cvid target) {
  // With the cache empty the model's lists are not consulted and both ends are touched.
  if (!dbcv_cache_nonempty()) return cvm_update_modify_time(source) && cvm_update_modify_time(target);
  bool listed;
  if (!model_list(source, "noupdate_source_relations", name, &listed)) return 0;
  if (!listed && !cvm_update_modify_time(source)) return 0;
  // A listed relation skips the time update but not this test: the change still fails if an end
  // does not exist.
  if (!cvm_exists(source)) return 0;
  // The source's model also decides for the target; the target's own model is not asked.
  if (!model_list(source, "noupdate_destination_relations", name, &listed)) return 0;
  if (listed) return cvm_exists(target);
  return cvm_update_modify_time(target) && cvm_exists(target);
}

void cvm_send_relation_events(cvid source, const char* name, cvid target, int added) {
  if (!dbcv_cache_nonempty()) {
    // With the cache empty both events go out whatever the model lists say. For "successor" the
    // target hears first, for other names the source.
    if (is_successor(name)) {
      target_event(source, name, target, added);
      source_event(source, name, target, added);
    } else {
      source_event(source, name, target, added);
      target_event(source, name, target, added);
    }
    return;
  }
  // Otherwise each event needs the relation's name in its own list, and both lists belong to the
  // source's model. A name in neither list sends nothing.
  if (listed_in(source, "send_relate_event_on_source", name)) source_event(source, name, target, added);
  if (listed_in(source, "send_relate_event_on_target", name)) target_event(source, name, target, added);
}

int cvm_add_predecessor(cvid cv, cvid pred) { return change_pred(cv, pred, true); }
int cvm_delete_predecessor(cvid cv, cvid pred) { return change_pred(cv, pred, false); }

int cvm_derive_pred(cvid cv, cvid source) {
  if (!good_pair(cv, source, "derive")) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  SecArgs none;
  // source is the older object and cv the derived one, so the relation starts at source while the
  // audit entry is about cv.
  if (!dbre_relate_create(source, CVM_SUCCESSOR, cv)) return 0;
  if (!cvm_touch_related(source, CVM_SUCCESSOR, cv) || !audit("cv_modify", cv, none)) return 0;
  cvm_send_relation_events(source, CVM_SUCCESSOR, cv, 1);
  return tx.commit();
}

int cvm_relate(cvid source, const char* name, cvid target) { return change_relation(source, name, target, true); }
int cvm_unrelate(cvid source, const char* name, cvid target) { return change_relation(source, name, target, false); }
// Does the bare store, without dispatch, modify times, audit or events. As it does not dispatch, a
// relate method can call it for the built-in step without being entered again.
int cvm_dflt_relate(cvid source, const char* name, cvid target) {
  return good_pair(source, target, "dflt_relate", name) && store_relation(source, name, target, true);
}
int cvm_dflt_unrelate(cvid source, const char* name, cvid target) {
  return good_pair(source, target, "dflt_unrelate", name) && store_relation(source, name, target, false);
}
int cvm_relate_nomodtime(cvid source, const char* name, cvid target) {
  return change_nomodtime(source, name, target, true);
}
int cvm_unrelate_nomodtime(cvid source, const char* name, cvid target) {
  return change_nomodtime(source, name, target, false);
}

int cvm_set_relation_create_time(cvid source, const char* name, cvid target, int32_t time) {
  if (!good_pair(source, target, "set_relation_create_time", name)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  SecArgs args = relate_args(name, target);
  // Setting the time is checked and audited as a cv_relate, but it touches no modify time and
  // sends no relation event.
  if (!chk_secur("cv_relate", source, args)) return 0;
  if (!dbre_set_relation_create_time(source, name, target, time)) return 0;
  if (!audit("cv_relate", source, args)) return 0;
  return tx.commit();
}

int cvm_relation_create_time(cvid source, const char* name, cvid target, dval* result) {
  if (!good_pair(source, target, "relation_create_time", name)) return 0;
  int t = 0;
  // On failure the result is left as the caller passed it; only a time that was read is written.
  if (!dbre_relation_create_time(source, name, target, &t)) return 0;
  dval_set(result, BT_TIME, INIT, MTXID_BAD, t);
  return 1;
}

int cvm_unrelate_all(cvid cv) {
  if (!good_id(cv, "unrelate_all")) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  for (int incoming = 1; incoming >= 0; incoming--) {
    std::vector<relation> list;
    // The first pass asks for relations (0, cv), the second for (cv, 0). The second list is read
    // after the first pass has removed its relations, so a relation of cv to itself is not removed
    // twice.
    if (!relations(incoming ? 0 : cv, incoming ? cv : 0, &list)) return 0;
    // Each removal goes through cvm_unrelate with its checks, methods, audit and events. One
    // refusal ends the loop before the outer commit.
    for (const relation& r : list)
      if (!cvm_unrelate(r.from, r.name.c_str(), r.to)) return 0;
  }
  return tx.commit();
}

cvid* cvm_predecessors(mtxid pool, cvid cv) {
  return good_id(cv, "predecessors") ? dbre_predecessors(cv, pool) : nullptr;
}
cvid* cvm_successors(mtxid pool, cvid cv) { return good_id(cv, "successors") ? dbre_successors(cv, pool) : nullptr; }
cvid* cvm_all_predecessors(mtxid pool, cvid cv) {
  return good_id(cv, "all_predecessors") ? dbre_all_predecessors(cv, pool) : nullptr;
}
cvid* cvm_all_successors(mtxid pool, cvid cv) {
  return good_id(cv, "all_successors") ? dbre_all_successors(cv, pool) : nullptr;
}
int cvm_is_predecessor_of(mtxid pool, cvid cv, cvid other) {
  return good_pair(cv, other, "is_predecessor_of") && dbre_is_predecessor_of(cv, other, pool);
}
cvid* cvm_related_cvs(cvid cv, const char* name, int direction, mtxid pool) {
  return good_id(cv, "related_cvs") && name ? dbre_related(cv, name, direction, pool) : nullptr;
}
char** cvm_relationships(cvid cv, mtxid pool) {
  return good_id(cv, "relationships") ? dbre_relationships(cv, pool) : nullptr;
}
