// Creating, deriving and deleting component versions with their hooks,
// status changes, built-in attribute changes and the copy of parts.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "am/ama.h"
#include "am/ama_bltin.h"
#include "am/amd.h"
#include "cvm/cvm.h"
#include "cvm/cvm_int.h"
#include "cvm/cvm_rel.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbre_relate.h"
#include "emi/emi.h"
#include "kiv/dutl.h"
#include "kiv/dstr.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

using namespace cvm_int;

namespace {

// Runs the changes in a component version's life. The outer operations validate, check access and
// run the pre hook, then open a transaction level in which the object's method attribute, or else
// the matching cvm_dflt_ function, does the work before audit and commit. The post hooks of create
// and derive run after that commit, so a refusal there cannot be rolled back and the new object is
// deleted again in a level of its own. The cvm_dflt_ functions open their own nested levels,
// because interpreted code can also call them directly.
constexpr const char* kPartKinds[4] = {"subsystem", "cvtype", "name", "version"};

// Column-backed names that a deletion never deletes one by one.
constexpr const char* kColumnNames[] = {"create_time", "cvtype",  "is_asm",     "is_model", "is_product",
                                        "modify_time", "name",    "owner",      "status",   "subsystem",
                                        "version",     "release", nullptr};

bool listed(const char* const* list, const char* name) {
  for (; *list; list++)
    if (strcmp(*list, name) == 0) return true;
  return false;
}
bool in(const std::vector<std::string>& list, const char* name) {
  for (const auto& s : list)
    if (s == name) return true;
  return false;
}

// Each part present and (unless only_when and ZEP_LONGCVS is set) valid.
bool valid_parts(const char* const parts[4], bool only_when_short) {
  for (int i = 0; i < 4; i++) {
    if (!parts[i]) {
      EMI_PUSH(2, 4301, std::string("missing ") + kPartKinds[i] + " of a component version");
      return false;
    }
  }
  // Only the presence of the variable counts, so even a value of 0 turns the check off. The
  // built-in create and derive pass false and still check, so part names that fail it can get
  // through only where a method attribute does the work.
  if (only_when_short && getenv("ZEP_LONGCVS")) return true;
  for (int i = 0; i < 4; i++)
    if (!dbcv_valid_partname(kPartKinds[i], parts[i])) return false;
  return true;
}

// 7205 when the name is taken: 0 free, else the answer to give (0 or -1).
int taken(const char* const p[4], int* answer) {
  // Only a real id raises 7205 and gives the answer 0. A negative id means the lookup itself
  // failed and becomes -1, with no message added here.
  cvid id = dbcv_identify(p[0], p[1], p[2], p[3]);
  if (id == 0) return 0;
  if (id > 0) EMI_PUSH(2, 7205, p[0], p[1], p[2], p[3]);
  *answer = id < 0 ? -1 : 0;
  return 1;
}

// The object's own attribute names less the built-in ones and those
// listed; false on a failed read.
bool copy_names(cvid cv, mtxid pool, const std::vector<std::string>& skip, std::vector<std::string>* out) {
  char** names = ama_attributes(cv, pool, 0, 0);
  if (!names) return false;
  for (char** n = names; *n; n++)
    if (!listed(ama_get_bltins(), *n) && !in(skip, *n)) out->emplace_back(*n);
  return true;
}

// A null-terminated list over the texts (valid while they are).
std::vector<char*> c_list(std::vector<std::string>& texts) {
  // The list must end in null, and it points into the given strings, so the vector of texts must
  // stay unchanged while the list is in use.
  std::vector<char*> list;
  for (auto& s : texts) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// Copies the owner's bind sites onto to in their order, each in front of
// the one made before it (append: each at the end).  Refused creations are
// skipped; false on an internal failure.
bool copy_bsites(cvid from, cvid to, bool append) {
  WorkPool work;
  int32_t* list = dbcv_ordered_bsites(from, work.id);
  if (!list) return false;
  // The ids are gathered before the first creation, so the loop works from a fixed list while new
  // bind sites are being made.
  std::vector<bsid> order;
  for (int32_t* b = list; *b; b++) order.push_back(*b);
  bsid next = 0;
  for (size_t k = 0; k < order.size(); k++) {
    // Without append the sites are taken from last to first. For sites 10, 20, 30 the copy of 30
    // is made first, then 20 in front of it, then 10 in front of that, which restores the order
    // 10, 20, 30.
    bsid bs = append ? order[k] : order[order.size() - 1 - k];
    const char* tag = dbbs_tag(bs);
    // Tag and descriptor are copied so that they do not depend on the database layer's storage
    // during the calls that follow.
    std::string t = tag ? tag : "";
    const char* descr = dbbs_descriptor(bs);
    std::string d = descr ? descr : "";
    cvid type = dbbs_cached_bstype(bs);
    if (!tag || type <= 0) return false;
    bsid made = cvm_int::bsm_create(t.c_str(), to, type, d.c_str(), append ? 0 : next);
    if (made < 0) return false;
    // A refused site leaves next alone, so the following copy is placed in front of the last one
    // that was really made.
    if (made > 0) next = made;
  }
  return true;
}

// The project's bindings carried to the derived project, the root binding
// re-pointed at the new project's own bind site.
bool copy_bindings(cvid from, cvid to) {
  WorkPool work;
  int32_t* a = dbcv_ordered_bsites(from, work.id);
  int32_t* b = dbcv_ordered_bsites(to, work.id);
  if (!a || !b) return false;
  // Without a first bind site on both sides there is no root binding to re-point, and nothing is
  // copied.
  if (!*a || !*b) return true;
  const bindinfo* rows = dbbs_bindings(from, 0);
  if (!rows) return false;
  std::vector<bindinfo> copy;
  for (const bindinfo* r = rows; r->has_parent; r++) {
    bindinfo x = *r;
    // The first ordered site of each project stands for its root. If the source's is 40 and the
    // new project's is 55, the row binding 40 becomes 55 with the new project as parent; the other
    // rows are carried over unchanged.
    if (x.has_bound_bs == *a) {
      x.has_bound_bs = *b;
      x.has_parent = to;
    }
    copy.push_back(x);
  }
  // The zeroed row has no parent, which is the end mark that loops over such rows look for.
  copy.push_back(bindinfo{});
  return dbbs_put_bindings(to, copy.data());
}

// The deletion of an object; checked: each attribute, bind site and
// relation through its manager with their checks; unchecked (the removal
// of an object its own post hook refused): straight through the database
// layer and the built-in attribute delete, the object's own project
// bindings dropped first.
int delete_object(cvid cv, bool checked) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  WorkPool work;
  if (!checked) {
    const bindinfo* rows = dbbs_bindings(cv, 0);
    if (!rows) return 0;
    // The bound sites are collected before the first unbind, since unbinding changes the very rows
    // being walked.
    std::vector<bsid> bound;
    for (const bindinfo* r = rows; r->has_parent; r++) bound.push_back(r->has_bound_bs);
    for (bsid bs : bound)
      if (!dbbs_unbind(bs, cv)) return 0;
  }
  // Asked before attributes, sites and relations are touched, so an object that may not be deleted
  // is refused early.
  if (!dbcv_delete_chk(cv)) return 0;
  if (checked) {
    char** names = ama_attributes(cv, work.id, 0, 0);
    if (!names) return 0;
    for (char** n = names; *n; n++)
      if (!listed(kColumnNames, *n) && !ama_attr_delete(cv, *n, work.id)) return 0;
  }
  int32_t* sites = dbcv_bsites(cv, work.id);
  if (!sites) return 0;
  for (int32_t* s = sites; *s; s++)
    if (!(checked ? cvm_int::bsm_delete(*s) : dbbs_delete(*s))) return 0;
  if (!(checked ? cvm_unrelate_all(cv) : dbre_unrelate_all(cv))) return 0;
  // The attributes are read again because the checked pass has already removed some. What is left,
  // or the full set when unchecked, goes through the built-in delete. Column-backed names are
  // passed over here too, as they go with the object itself.
  char** rest = dbat_get_attrs(cv, 0, work.id);
  if (!rest) return 0;
  for (char** n = rest; *n; n++)
    if (!listed(kColumnNames, *n) && !amd_dflt_attr_delete(cv, *n)) return 0;
  // Type and name must be read now, because after dbcv_delete there is nothing left to read them
  // from. The event needs the name, and the type decides whether the type cache has to be emptied.
  bool type = cvm_is_meta_type(dbcv_type(cv)) == 1;
  std::string name = name_of(cv);
  if (!dbcv_delete(cv)) return 0;
  if (type) cvm_uncache();
  event_text(MGRS_EV_CV_DELETED, cv, name.c_str());
  return tx.commit();
}

// An object whose post hook answered false: removed again, audited, in a
// level of its own; 4301 names it when that fails.  Always 0.
int remove_refused(cvid cv) {
  // The name is fetched before the removal so that the failure message can still give it.
  std::string name = name_of(cv);
  int ok;
  {
    MgrTx tx;
    SecArgs none;
    ok = tx.ok() && delete_object(cv, false) && audit("cv_delete", cv, none) && tx.commit();
  }
  if (!ok) EMI_PUSH(2, 4301, "the refused object version " + name + " could not be removed");
  return 0;
}

// The type's default status stored on cv; false after 7206 or a failure.
bool default_status(cvid type, cvid cv) {
  WorkPool work;
  dval v{};
  if (!ama_attr_value(type, "dflt_status", work.id, 1, 1, &v)) return false;
  // A type without a default status is no failure: the new object keeps the status it was created
  // with.
  if (!dval_is_set(&v) || dval_get_gnrcbt(&v) == BT_VOID) return true;
  if (dval_get_gnrcbt(&v) != BT_STRING) {
    EMI_PUSH(2, 7206);
    return false;
  }
  return ama_attr_set_value(cv, "status", work.id, &v, nullptr) != 0;
}

// Copying the attributes and the hook after a derive has committed.
bool post_derive(cvid source, cvid cv) {
  WorkPool work;
  // The copy rules come from the source's type, whereas cvm_dflt_derive reads them from the type
  // it looked up by name for the new object.
  cvid type = dbcv_type(source);
  if (type <= 0) {
    if (type == 0) EMI_PUSH(2, 7208);
    return false;
  }
  if (!default_status(type, cv)) return false;
  std::vector<std::string> no_copy, clear, names;
  if (!newline_list(type, "no_copy_on_derive", &no_copy) || !newline_list(type, "clear_on_derive", &clear))
    return false;
  if (!copy_names(source, work.id, no_copy, &names)) return false;
  // An attribute to be cleared is created on the new object with the source's attribute type but
  // without its value. One that the source does not have is skipped.
  for (const auto& n : clear) {
    int has = ama_attr_exists(source, n.c_str(), 1);
    if (has < 0) return false;
    if (!has) continue;
    cvid attype = ama_attr_type_cv(source, n.c_str(), 1);
    if (attype <= 0) {
      EMI_PUSH(2, 7212, n, name_of(source));
      return false;
    }
    if (!ama_attr_create(cv, n.c_str(), work.id, attype)) {
      EMI_PUSH(2, 7213, n, name_of(cv));
      return false;
    }
  }
  std::vector<std::string> copy;
  // Cleared names are left out of the copy; otherwise the source's values would fill the
  // attributes just created empty.
  for (const auto& n : names)
    if (!in(clear, n.c_str())) copy.push_back(n);
  std::vector<char*> list = c_list(copy);
  // This copy goes through the attribute manager and also runs when a derive method replaced the
  // built-in form, so such a method need not copy the attributes itself.
  if (!ama_attr_copy(source, list.data(), work.id, cv)) return false;
  ama_arg args[] = {ama_arg_cv(cv)};
  return hook(source, "post_derive", args, 1);
}

}  // namespace

int cvm_update_modify_time(cvid cv) {
  if (!good_id(cv, "update_modify_time")) return 0;
  MgrTx tx;
  if (!tx.ok() || !dbcv_set_modify_time(cv, static_cast<int>(time(nullptr)))) return 0;
  return tx.commit();
}

cvid cvm_create(const char* subsys, const char* cvtype, const char* name, const char* version, cvid model) {
  const char* p[4] = {subsys, cvtype, name, version};
  if (!valid_parts(p, true) || !good_id(model, "create", true) || model == 0) return 0;
  SecArgs args = create_args(subsys, cvtype, name, version);
  if (!chk_secur("cv_create", 0, args)) return 0;
  int answer = 0;
  if (taken(p, &answer)) return answer;
  cvid type = cvm_type_by_name(model, "cvtypes", cvtype);
  if (type <= 0) {
    if (type == 0) EMI_PUSH(2, 7208);
    return type;
  }
  ama_arg hargs[] = {ama_arg_str(subsys), ama_arg_str(cvtype), ama_arg_str(name), ama_arg_str(version),
                     ama_arg_cv(model)};
  // The hook runs before the level is opened, so whatever it changes is not undone if the creation
  // later fails.
  if (!hook(type, "pre_create", hargs, 5)) return 0;
  cvid made = 0;
  {
    MgrTx tx;
    if (!tx.ok()) return 0;
    // The type is looked up again because the hook may have run code that changed or removed it
    // since the first lookup.
    type = cvm_type_by_name(model, "cvtypes", cvtype);
    if (type <= 0) {
      if (type == 0) EMI_PUSH(2, 7208);
      return type;
    }
    dval r{};
    switch (dispatch_value(type, "create", hargs, 5, BT_CV, &r)) {
      case ama_ran::failed: return 0;
      case ama_ran::none: made = cvm_dflt_create(subsys, cvtype, name, version, model); break;
      case ama_ran::code: made = dval_get_ival(&r); break;
    }
    // A method's own 0 or negative answer is handed on as it is, and the level is left without a
    // commit.
    if (made <= 0) return made;
    if (!audit("cv_create", 0, args) || !tx.commit()) return 0;
  }
  // The type is read from the object made, since a create method may have answered an object of
  // another type than the one asked for.
  cvid made_type = dbcv_type(made);
  ama_arg post[] = {ama_arg_cv(made)};
  if (made_type <= 0 || !hook(made_type, "post_create", post, 1)) return remove_refused(made);
  return made;
}

cvid cvm_dflt_create(const char* subsys, const char* cvtype, const char* name, const char* version, cvid model) {
  const char* p[4] = {subsys, cvtype, name, version};
  if (!valid_parts(p, false) || !good_id(model, "dflt_create", true) || model == 0) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  cvid type = cvm_type_by_name(model, "cvtypes", cvtype);
  if (type <= 0) {
    if (type == 0) EMI_PUSH(2, 7208);
    return type;
  }
  const char* user = session_user();
  if (!user) return 0;
  // Name and version are passed as copies, so the caller's text stays untouched whatever the call
  // does to its buffers.
  std::string n = name, v = version;
  int now = static_cast<int>(time(nullptr));
  cvid made = dbcv_create(subsys, cvtype, n.data(), v.data(), user, "225", now, dbcv_is_asm(type),
                          dbcv_is_model(type), -1, type, model, nullptr);
  if (made <= 0) return 0;
  // The default status is set inside the level, so a bad dflt_status stops the creation before it
  // is committed.
  if (!default_status(type, made)) return 0;
  event_text(MGRS_EV_CV_CREATED, made, nullptr);
  return tx.commit() ? made : 0;
}

cvid cvm_derive(cvid source, cvid model, const char* subsys, const char* cvtype, const char* name,
                const char* version, int pred) {
  const char* p[4] = {subsys, cvtype, name, version};
  if (!good_id(source, "derive") || !good_id(model, "derive", true) || !valid_parts(p, true)) return 0;
  int answer = 0;
  if (taken(p, &answer)) return answer;
  if (!cvm_acs().chk_access(source, ACS_DERIVE)) return 0;
  SecArgs args = create_args(subsys, cvtype, name, version);
  if (!chk_secur("cv_create", 0, args)) return 0;
  ama_arg hargs[] = {ama_arg_cv(source),   ama_arg_cv(model),    ama_arg_str(subsys), ama_arg_str(cvtype),
                     ama_arg_str(name),    ama_arg_str(version), ama_arg_bool(pred)};
  // Unlike in creation, the hook and the derive method are taken from the source object, not from
  // the type of the new one.
  if (!hook(source, "pre_derive", hargs, 7)) return 0;
  cvid made = 0;
  {
    MgrTx tx;
    if (!tx.ok()) return 0;
    dval r{};
    switch (dispatch_value(source, "derive", hargs, 7, BT_CV, &r)) {
      case ama_ran::failed: return 0;
      case ama_ran::none: made = cvm_dflt_derive(source, model, subsys, cvtype, name, version, pred); break;
      case ama_ran::code: made = dval_get_ival(&r); break;
    }
    if (made <= 0) return made;
    if (!audit("cv_create", 0, args) || !tx.commit()) return 0;
  }
  // By now the new version is committed, so a failed attribute copy is treated like a refusing
  // hook: the object is removed and the answer is 0.
  if (!post_derive(source, made)) return remove_refused(made);
  return made;
}

cvid cvm_dflt_derive(cvid source, cvid model, const char* subsys, const char* cvtype, const char* name,
                     const char* version, int pred) {
  const char* p[4] = {subsys, cvtype, name, version};
  if (!valid_parts(p, false) || !good_id(source, "dflt_derive") || !good_id(model, "dflt_derive", true)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  cvid type = cvm_type_by_name(model, "cvtypes", cvtype);
  if (type <= 0) return 0;
  const char* user = session_user();
  if (!user) return 0;
  const char* rel = dbcv_release_name(source);
  std::string release = rel ? rel : "";
  std::string n = name, v = version;
  int now = static_cast<int>(time(nullptr));
  // The assembly, model and product flags and the release are inherited from the source, while the
  // owner is the session's user and the time is now. An empty release is passed as null.
  cvid made = dbcv_create(subsys, cvtype, n.data(), v.data(), user, "225", now, dbcv_is_asm(source),
                          dbcv_is_model(source), dbcv_is_product(source), type, model,
                          release.empty() ? nullptr : release.c_str());
  if (made <= 0) return 0;
  // The bind sites must exist before copy_bindings runs further down: it looks for the new
  // object's first site and copies nothing when there is none.
  if (!copy_bsites(source, made, false) || !cvm_update_modify_time(made)) return 0;
  {
    WorkPool work;
    std::vector<std::string> skip, clear, names;
    if (!newline_list(type, "no_copy_on_derive", &skip) || !newline_list(type, "clear_on_derive", &clear)) return 0;
    // Names to be cleared are skipped here as well, and so is source. post_derive does not leave
    // source out, so that attribute is copied there unless the type's lists name it.
    skip.insert(skip.end(), clear.begin(), clear.end());
    skip.emplace_back("source");
    if (!copy_names(source, work.id, skip, &names)) return 0;
    std::vector<char*> list = c_list(names);
    if (!names.empty() && !amd_dflt_attr_copy(source, list.data(), work.id, made)) return 0;
  }
  if (pred && !cvm_derive_pred(made, source)) return 0;
  // Only an assembly has its project bindings carried over, and only a definite 1 counts as one.
  if (dbcv_is_asm(source) == 1 && !copy_bindings(source, made)) return 0;
  event_cv(MGRS_EV_CV_DERIVED, source, made);
  return tx.commit() ? made : 0;
}

int cvm_delete(cvid cv) {
  if (cv == 0 || !good_id(cv, "delete")) return 0;
  // The limit is exclusive: 599 is refused with 7204, 600 may be deleted.
  if (cv < CVM_ROOT_MODEL_END) {
    EMI_PUSH(2, 7204);
    return 0;
  }
  MgrTx tx;
  if (!tx.ok()) return 0;
  SecArgs none;
  if (!cvm_acs().chk_access(cv, ACS_WRITE) || !chk_secur("cv_delete", cv, none)) return 0;
  ama_arg args[] = {ama_arg_cv(cv)};
  if (!ama_dispatch_bool(cv, "delete", args, 1, cvm_get_mtxid(), [&] { return cvm_dflt_delete(cv); })) return 0;
  // The audit belongs to the same level as the deletion, so if it fails the deletion is not
  // committed either.
  if (!audit("cv_delete", cv, none)) return 0;
  return tx.commit();
}

int cvm_dflt_delete(cvid cv) {
  if (cv == 0 || !good_id(cv, "dflt_delete")) return 0;
  // Reachable from interpreted code directly: the base model stays.
  if (cv < CVM_ROOT_MODEL_END) {
    EMI_PUSH(2, 7204);
    return 0;
  }
  return delete_object(cv, true);
}

int cvm_set_status(cvid cv, const char* status) {
  if (!good_id(cv, "set_status") || !status) return 0;
  SecArgs args;
  args.add("new_status", status);
  if (!chk_secur("cv_set_status", cv, args)) return 0;
  const cvm_acs_ops& acs = cvm_acs();
  int32_t code = acs.status_code(cv);
  if (code == -1) return 0;
  // Setting the status an object already has succeeds at once, with no transition check, hook,
  // event, audit or new modify time. The security check above has still been made.
  if (code == acs.status_to_int(status)) return 1;
  ama_arg hargs[] = {ama_arg_cv(cv), ama_arg_str(status)};
  if (!acs.chk_tran(cv, status) || !hook(cv, "pre_set_status", hargs, 2)) return 0;
  {
    MgrTx tx;
    if (!tx.ok()) return 0;
    if (!ama_dispatch_bool(cv, "set_status", hargs, 2, cvm_get_mtxid(),
                           [&] { return cvm_dflt_set_status(cv, status); }))
      return 0;
    // Method or built-in, the status change is committed only together with the new modify time
    // and the audit.
    if (!cvm_update_modify_time(cv) || !audit("cv_set_status", cv, args) || !tx.commit()) return 0;
  }
  // The change is already committed, so the answer of this hook is ignored. It receives only the
  // object, not the status.
  hook(cv, "post_set_status", hargs, 1);
  return 1;
}

int cvm_dflt_set_status(cvid cv, const char* status) {
  if (!good_id(cv, "dflt_set_status") || !status) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  const char* old = cvm_acs().status_name(cv);
  if (!old) return 0;
  // The old status is copied because it is still needed after further calls, which may reuse the
  // storage behind the pointer.
  std::string was = old;
  WorkPool work;
  if (!ama_attr_change_status(cv, work.id, was.c_str(), status)) return 0;
  if (!cvm_acs().set_status(cv, status)) return 0;
  event_text(MGRS_EV_STATUS_SET, cv, nullptr);
  return tx.commit();
}

int cvm_change_builtin(cvid cv, const char* name, dval* value, mtxid pool) {
  if (!good_id(cv, "change_builtin") || !name || !value) return 0;
  bool part = false;
  for (const char* k : kPartKinds) part = part || strcmp(k, name) == 0;
  // Only the four parts of the full name are checked here. A value that is not a string is refused
  // with 7210 and an empty text; other attribute names go straight to the method.
  if (part) {
    const char* text = value && dval_get_gnrcbt(value) == BT_STRING ? dstr_getstr(value) : nullptr;
    if (!text || !dbcv_valid_partname_quiet(name, text)) {
      EMI_PUSH(2, 7210, text ? text : "");
      return 0;
    }
    // A renamed type leaves the type cache.
    if (cvm_is_meta_type(dbcv_type(cv)) == 1) cvm_uncache();
  }
  // The method's answer lives in this pool, which ends with the function, so a replacement value
  // has to be copied into the caller's pool.
  WorkPool work;
  ama_arg args[] = {ama_arg_cv(cv), ama_arg_str(name), ama_arg_value(value)};
  dval r{};
  ama_ran ran = ama_dispatch(cv, "change_builtin", args, 3, work.id, BT_VOID, &r);
  if (ran == ama_ran::failed) return 0;
  // The code's answer is the value to store; an answer of nothing keeps it.
  if (ran == ama_ran::code && dval_get_gnrcbt(&r) != BT_VOID && dval_is_set(&r)) return dutl_copy_into(pool, &r, value);
  return 1;
}

int cvm_copy_parts(cvid source, cvid target, int flags) {
  if (!good_id(source, "copy_parts") || !good_id(target, "copy_parts")) return 0;
  if (!cvm_acs().chk_access(target, ACS_WRITE)) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  // The flags are bits: 1 copies attributes and 4 copies bind sites, so 5 does both. With neither
  // bit set the call commits an empty level and succeeds.
  if (flags & 1) {
    WorkPool work;
    std::vector<std::string> names;
    if (!copy_names(source, work.id, {}, &names)) return 0;
    std::vector<char*> list = c_list(names);
    if (!ama_attr_copy(source, list.data(), work.id, target)) return 0;
  }
  // The target may already have bind sites, so the copies are appended after them in the source's
  // order.
  if ((flags & 4) && !copy_bsites(source, target, true)) return 0;
  return tx.commit();
}
