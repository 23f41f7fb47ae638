// Types and models: the meta types, the type cache, super types with the
// assembly flag carried down a type's subtypes, and the model's folders.
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "cvm/cvm.h"
#include "cvm/cvm_int.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbcv_query.h"
#include "emi/emi.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

using namespace cvm_int;

namespace {

// The meta types in this order, and the model folder holding each kind.
constexpr const char* kMetaNames[3] = {"attype", "bstype", "cvtype"};
// The answers 0 to 2 of kind_of index this table as well as g_meta, so the tables must keep the
// same order.
constexpr const char* kFolders[3] = {"attypes", "bstypes", "cvtypes"};
std::array<cvid, 3> g_meta{};
bool g_meta_found = false;

struct cached_type {
  cvid model, type;
};
// Keyed by "name/folder" without the model, so a key holds the type of one model at a time and a
// lookup for another model replaces it.
std::unordered_map<std::string, cached_type> g_types;

// False (7201, severity 1) when the base model lacks a meta type.
bool find_meta() {
  if (g_meta_found) return true;
  for (int i = 0; i < 3; i++) {
    cvid id = dbcv_identify("KV", "cvtype", kMetaNames[i], "1");
    if (id <= 0) {
      // Only a missing meta type is reported here; a negative id is a failed lookup and adds no
      // message.
      if (id == 0) EMI_PUSH(1, 7201);
      return false;
    }
    g_meta[i] = id;
  }
  // Set only after all three ids are found, so a search that stops halfway starts afresh next
  // time.
  g_meta_found = true;
  return true;
}

// The meta-type index of the object's type: 0-2, 3 for an ordinary
// object, -1 on failure.
int kind_of(cvid cv) {
  cvid type = dbcv_type(cv);
  if (type < 0 || !find_meta()) return -1;
  for (int i = 0; i < 3; i++)
    if (type == g_meta[i]) return i;
  return 3;
}

// Stores the super type's assembly flag in type and in every subtype
// below it whose flag differs, one event each.
bool set_is_asm(cvid type, cvid super, std::set<cvid>& seen) {
  if (!seen.insert(type).second) {
    EMI_PUSH(2, 4301, "the subtypes of " + name_of(type) + " form a loop");
    return false;
  }
  int want = super > 0 ? dbcv_is_asm(super) : 0;
  // A flag that already matches ends the descent, so the subtypes below it are not visited. A
  // negative want is a failed read and gives false.
  if (want < 0 || dbcv_is_asm(type) == want) return want >= 0;
  if (!dbcv_set_is_asm(type, want)) return false;
  event_text(MGRS_EV_ATTR_SET, type, "is_asm");
  WorkPool work;
  cvid* subs = dbcv_subtypes(type, work.id);
  if (!subs) return false;
  // The list ends with 0. Each subtype takes its flag from type, which was stored just above, so
  // the value moves down one level per call.
  for (cvid* s = subs; *s; s++)
    if (!set_is_asm(*s, type, seen)) return false;
  return true;
}

}  // namespace

// cvm_type_by_name returns a cached id without asking the database again, so an entry stays in use
// until it is replaced or cleared here.
void cvm_uncache() {
  g_types.clear();
  g_meta_found = false;
}

int cvm_is_meta_type(cvid cv) {
  if (!find_meta()) return -1;
  for (cvid m : g_meta)
    if (m == cv) return 1;
  return 0;
}

// This and the next two keep "none" and "failed" apart: id 0 gives 0, a rejected id gives -1.
cvid cvm_type_cv(cvid cv) { return good_id(cv, "type_cv", true) ? (cv ? dbcv_type(cv) : 0) : -1; }
cvid cvm_model(cvid cv) { return good_id(cv, "model", true) ? (cv ? dbcv_model(cv) : 0) : -1; }
cvid cvm_asm_root(cvid cv) { return good_id(cv, "asm_root", true) ? (cv ? dbcv_asm_root(cv) : 0) : -1; }

const char* cvm_type_name(cvid cv) {
  cvid type = cvm_type_cv(cv);
  return type > 0 ? dbcv_name(type) : nullptr;
}

cvid cvm_super_type(cvid cv) {
  if (!good_id(cv, "super_type", true)) return -1;
  if (cv == 0) return 0;
  int kind = kind_of(cv);
  if (kind < 0) return -1;
  if (cvm_is_meta_type(cv) == 1) return 0;
  // For a type this is its stored super type, for an ordinary object its type. Meta types have
  // answered 0 already, and an object that names itself gives 0 too, so a walk upwards ends there.
  cvid super = kind < 3 ? dbcv_supertype(cv) : dbcv_type(cv);
  return super == cv ? 0 : super;
}

cvid cvm_type_by_name(cvid model, const char* folder, const char* name) {
  if (!good_id(model, "type_by_name", true)) return -1;
  if (model == 0 || !folder || !name) return 0;
  std::string key = std::string(name) + "/" + folder;
  auto hit = g_types.find(key);
  // The model must match as well, because the key does not contain it.
  if (hit != g_types.end() && hit->second.model == model) return hit->second.type;
  cvid root = dbcv_asm_root(model);
  if (root <= 0) return root;
  cvid dir = dbcv_child_by_name(root, model, folder);
  if (dir <= 0) return dir;
  cvid type = dbcv_child_by_name(dir, model, name);
  // Only found types are cached; a missing name is searched again on the next call, so a type
  // added later is seen.
  if (type > 0) g_types[key] = {model, type};
  return type;
}

cvid* cvm_model_types(mtxid pool, cvid model, const char* folder) {
  if (!good_id(model, "model_types", true)) return nullptr;
  // No model, or a model without the folder, gives an empty list; null is kept for failures.
  if (model == 0) return dbad_empty_entids(pool);
  if (dbcv_is_asm(model) != 1) {
    EMI_PUSH(2, 7209);
    return nullptr;
  }
  if (dbcv_is_model(model) != 1) {
    EMI_PUSH(2, 7202);
    return nullptr;
  }
  cvid root = dbcv_asm_root(model);
  if (root < 0) return nullptr;
  cvid dir = root > 0 && folder ? dbcv_child_by_name(root, model, folder) : 0;
  if (dir < 0) return nullptr;
  if (dir == 0) return dbad_empty_entids(pool);
  return dbcv_children(dir, model, pool);
}

int cvm_set_type(cvid cv, const char* cvtype) {
  if (!good_id(cv, "set_type")) return 0;
  cvid model = dbcv_model(cv);
  if (model < 0) return 0;
  cvid type = cvm_type_by_name(model, "cvtypes", cvtype);
  if (type < 0) return 0;
  if (type == 0) {
    EMI_PUSH(2, 7208);
    return 0;
  }
  MgrTx tx;
  if (!tx.ok() || !dbcv_set_type(cv, type)) return 0;
  return tx.commit();
}

int cvm_set_supertype(cvid type, const char* name) {
  if (!good_id(type, "set_supertype")) return 0;
  MgrTx tx;
  if (!tx.ok()) return 0;
  int kind = kind_of(type);
  if (kind < 0) return 0;
  if (kind == 3) {
    EMI_PUSH(2, 7203);
    return 0;
  }
  // A null or empty name leaves super at 0, which removes the super type and makes set_is_asm want
  // the flag 0.
  cvid super = 0;
  if (name && *name) {
    cvid model = dbcv_model(type);
    if (model < 0) return 0;
    super = cvm_type_by_name(model, kFolders[kind], name);
    if (super < 0) return 0;
    if (super == 0) {
      EMI_PUSH(2, 7200);
      return 0;
    }
    // The new super type must not lead back to the type.
    std::set<cvid> seen;
    // Walks up from the new super type. For type 5 and a chain 8, 3, 5 it meets 5 and refuses. The
    // set catches a loop that does not contain type, where the walk would not end.
    for (cvid s = super; s != 0; s = dbcv_supertype(s)) {
      if (s < 0 || s == type) return 0;
      if (!seen.insert(s).second) {
        EMI_PUSH(2, 4301, "the super types of " + name_of(super) + " form a loop");
        return 0;
      }
    }
  }
  if (!dbcv_set_supertype(type, super)) return 0;
  std::set<cvid> seen;
  // Runs in the same level as the store, so a failure while carrying the flag down returns before
  // the new super type is committed.
  if (!set_is_asm(type, super, seen)) return 0;
  return tx.commit();
}
