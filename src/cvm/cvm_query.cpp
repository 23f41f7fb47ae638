// Names, simple reads and writes, traversals and the structural lists of
// component versions.
#include <cstring>
#include <string>
#include <vector>

#include "am/ama.h"
#include "cvm/cvm.h"
#include "cvm/cvm_int.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbcv_query.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

using namespace cvm_int;

namespace {

dstr* g_ui_text = nullptr;  // the reused text of set_ui_info

// Sets result to a generic void, the form "no value" takes here: cvm_ui_info gives it for an empty
// stored text, cvm_attribute_values for an attribute that could not be read.
int set_void(dval* result) {
  dval_set(result, BT_VOID, INIT, MTXID_BAD, 0);
  dval_set_generic(result, 1);
  return 1;
}

// objectname and displayname: the method on the type, else the full name.
int name_by_type(cvid cv, const char* method, dval* result) {
  // The result becomes an empty text before the id is checked, so a caller that gets 0 for a bad
  // id still holds a defined value.
  if (!text_result(result, "")) return 0;
  if (!good_id(cv, method)) return 0;
  cvid type = dbcv_type(cv);
  // Type 0 means the object has no type and is reported as 7208; a negative type is a failed read,
  // and no message is added for it here.
  if (type <= 0) {
    if (type == 0) EMI_PUSH(2, 7208);
    return 0;
  }
  ama_arg args[] = {ama_arg_cv(cv)};
  dval r{};
  switch (dispatch_value(type, method, args, 1, BT_STRING, &r)) {
    case ama_ran::failed: return 0;
    case ama_ran::none: return text_result(result, cvm_fullname(cv));
    case ama_ran::code: return text_result(result, dstr_getstr(&r));
  }
  return 0;
}

// A field write of its own level.
template <class F>
int in_tx(F f) {
  // When f answers 0 the function returns before commit, so the level ends uncommitted.
  MgrTx tx;
  if (!tx.ok() || !f()) return 0;
  return tx.commit();
}

}  // namespace

cvid cvm_identify(const char* subsys, const char* cvtype, const char* name, const char* version) {
  if (!subsys || !cvtype || !name || !version) return 0;
  return dbcv_identify(subsys, cvtype, name, version);
}

cvid cvm_identify_fullname(const char* fullname) {
  if (!fullname) return 0;
  if (strlen(fullname) > static_cast<size_t>(CVM_FULLNAME_MAX)) return 0;
  std::string parts[4];
  int n = 0;
  for (const char* p = fullname; *p; p++) {
    // Only the first three slashes split the text; later ones stay in the version. "a/b/c/1/2"
    // gives "a", "b", "c" and "1/2", while "a/b/c" stops at n = 2 and the caller gets 0.
    if (*p == '/' && n < 3) {
      n++;
    } else {
      parts[n] += *p;
    }
  }
  if (n < 3) return 0;
  return dbcv_identify(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str());
}

const char* cvm_fullname(cvid cv) { return good_id(cv, "fullname") ? dbcv_four_part_name(cv) : nullptr; }
// Only an answer of exactly 1 counts, so a failed lookup reads as "does not exist".
int cvm_exists(cvid cv) { return cv > 0 && dbcv_exists(cv) == 1; }
int cvm_is_asm(cvid cv) { return cv > 0 ? dbcv_is_asm(cv) : 0; }
int cvm_is_model(cvid cv) { return cv > 0 ? dbcv_is_model(cv) : 0; }

int cvm_objectname(cvid cv, dval* result) { return name_by_type(cv, "objectname", result); }
int cvm_displayname(cvid cv, dval* result) { return name_by_type(cv, "displayname", result); }
int cvm_dflt_objectname(cvid cv, dval* result) {
  const char* n = cvm_fullname(cv);
  return n && text_result(result, n);
}
int cvm_dflt_displayname(cvid cv, dval* result) { return cvm_dflt_objectname(cv, result); }

int cvm_ui_info(mtxid pool, cvid cv, dval* result) {
  set_void(result);
  if (!good_id(cv, "ui_info")) return 0;
  const char* stored = dbcv_ui_info(cv);
  if (!stored || !*stored) return 1;
  std::string text = stored;
  // A stored text that does not read back gives none.
  int tag = emi_tag_new();
  if (!dutl_asc2dval(pool, text.c_str(), result)) {
    // A parse failure is not passed on: its messages are cleared and the call still succeeds. The
    // result is set again because the parse may have written part of a value.
    emi_clear(tag);
    set_void(result);
  }
  emi_tag_free(tag);
  return 1;
}

int cvm_set_ui_info(cvid cv, const dval* value) {
  if (!good_id(cv, "set_ui_info") || !value) return 0;
  if (g_ui_text) dstr_clear(g_ui_text);
  // The answer replaces the shared pointer, so after a failure it is null and the next call starts
  // without a text to reuse.
  g_ui_text = dutl_dval2asc(cvm_get_mtxid(), g_ui_text, value);
  if (!g_ui_text) return 0;
  return in_tx([&] {
    if (!dbcv_set_ui_info(cv, dstr_text(g_ui_text))) return 0;
    // Sent only after the text was stored, and still inside the level, before its commit.
    event_text(MGRS_EV_CV_UI_INFO_SET, cv, nullptr);
    return 1;
  });
}

int cvm_set_sync_times(cvid cv, int32_t time) {
  return good_id(cv, "set_sync_times") && in_tx([&] { return dbcv_set_sync_time(cv, time); });
}
int cvm_set_wa_times(cvid cv, int32_t time) {
  return good_id(cv, "set_wa_times") && in_tx([&] { return dbcv_set_wa_time(cv, time); });
}

int cvm_attribute_values(mtxid pool, cvid cv, int inherit, char** names, dval* result) {
  if (!good_id(cv, "attribute_values") || !names) return 0;
  std::vector<const char*> plain;
  // A leading '!' asks for the object's own value and is not part of the name: "!color" reads
  // "color" with inheritance off, whatever inherit says.
  for (char** n = names; *n; n++) plain.push_back(**n == '!' ? *n + 1 : *n);
  plain.push_back(nullptr);
  // All names are loaded into the attribute cache in one call before the loop below reads them one
  // by one. No count is passed, hence the closing null in plain.
  if (!dbat_cache_attrvals(pool, cv, plain.data())) return 0;
  // Each value in its text form, rebuilt as one generic array in pool.
  WorkPool work;
  std::vector<std::string> texts;
  for (char** n = names; *n; n++) {
    bool own = **n == '!';
    dval v{};
    // An attribute that fails or is unset becomes a void instead of being skipped, so the values
    // stay in step with names by position.
    if (!ama_attr_value(cv, own ? *n + 1 : *n, work.id, own ? 0 : inherit, 1, &v) || !dval_is_set(&v))
      set_void(&v);
    dstr* t = dutl_dval2asc(work.id, nullptr, &v);
    if (!t) return 0;
    texts.emplace_back(dstr_text(t));
  }
  std::vector<const char*> list;
  // The pointers are taken only once texts has stopped growing; growth can move its strings and
  // leave earlier c_str() pointers dangling.
  for (const auto& t : texts) list.push_back(t.c_str());
  return dutl_strary2generic(pool, list.data(), static_cast<int32_t>(list.size()), result);
}

int cvm_traverse(const char* subsys, const char* cvtype, const char* name, const char* version) {
  // Failure is -1 here and not 0, because the answer is a slot for cvm_traverse_next.
  if (!subsys || !cvtype || !name || !version) return -1;
  mtxid pool = cvm_get_mtxid();
  if (pool == MTXID_BAD) return -1;
  // Copies give writable buffers for the name and version, so the caller's const texts stay
  // untouched.
  std::string n = name, v = version;
  return dbcv_traverse_start(subsys, cvtype, n.data(), v.data(), pool);
}
cvid cvm_traverse_next(int slot) { return dbcv_traverse_next(slot); }

cvid* cvm_children(mtxid pool, cvid cv, cvid project) {
  return good_id(cv, "children") && good_id(project, "children") ? dbcv_children(cv, project, pool) : nullptr;
}
cvid* cvm_parents(mtxid pool, cvid cv, cvid project) {
  return good_id(cv, "parents") && good_id(project, "parents") ? dbcv_parents(cv, project, pool) : nullptr;
}
bsid* cvm_bound_bsites(mtxid pool, cvid cv, cvid project) {
  // The project comes before cv in this call, the reverse of dbcv_children and dbcv_parents. Both
  // are plain ids, so the compiler may not notice a swap.
  return good_id(cv, "bound_bsites") && good_id(project, "bound_bsites") ? dbcv_bound_bsites(project, cv, pool)
                                                                         : nullptr;
}
cvid* cvm_asm_parents(mtxid pool, cvid cv) { return good_id(cv, "asm_parents") ? dbcv_used_in(cv, pool) : nullptr; }
cvid* cvm_asm_members(mtxid pool, cvid cv) { return good_id(cv, "asm_members") ? dbcv_members(cv, pool) : nullptr; }
cvid* cvm_asm_children(mtxid pool, cvid cv) {
  return good_id(cv, "asm_children") ? dbcv_members_of_type(cv, pool) : nullptr;
}
bsid* cvm_binding_sites(mtxid pool, cvid cv) { return good_id(cv, "binding_sites") ? dbcv_bsites(cv, pool) : nullptr; }
bsid* cvm_ordered_bsites(mtxid pool, cvid cv) {
  return good_id(cv, "ordered_bsites") ? dbcv_ordered_bsites(cv, pool) : nullptr;
}
bsid* cvm_tagged_bsites(mtxid pool, cvid cv, const char* tag) {
  return good_id(cv, "tagged_bsites") && tag ? dbcv_bsites_by_tag(cv, tag, pool) : nullptr;
}
