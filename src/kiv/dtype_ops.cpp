/*
 * Lookups of per-type operations and array hooks first run every storage unit's registration, once
 * per process, while the reference-tracking hooks are installed separately and may be absent.
 */
#include "kiv/dtype_ops.h"

#include "util/kiv_assert.h"

namespace {

const dtype_ops* ops_table[BT_LAST + 1];
const dtype_array_hooks* array_hooks;
const dval_ref_hooks* ref_hooks;
bool registered = false;

// Every storage type registers on first use, so that any program that
// reads or writes values knows them all.
void register_all() {
  if (registered) return;
  // Set before the calls, so a unit that looks up a type while registering does not start the
  // registration again.
  registered = true;
  dstr_register_type();
  bnry_register_type();
  dary_register_type();
  tabl_register_type();
  cpst_register_type();
}

}  // namespace

void dtype_register(int bt, const dtype_ops* ops) {
  KIV_ASSERT(bt > 0 && bt <= BT_LAST);
  ops_table[bt] = ops;
}

const dtype_ops* dtype_find(int bt) {
  register_all();
  // Type 0 is in range but yields null: dtype_register refuses it, and the static table starts
  // zeroed.
  return bt >= 0 && bt <= BT_LAST ? ops_table[bt] : nullptr;
}

const dtype_ops* dtype_get(int bt) {
  const dtype_ops* ops = dtype_find(bt);
  KIV_ASSERT(ops != nullptr);
  return ops;
}

void dtype_set_array_hooks(const dtype_array_hooks* hooks) { array_hooks = hooks; }

const dtype_array_hooks* dtype_array() {
  register_all();
  KIV_ASSERT(array_hooks != nullptr);
  return array_hooks;
}

const dval_ref_hooks* dval_set_ref_hooks(const dval_ref_hooks* hooks) {
  const dval_ref_hooks* old = ref_hooks;
  // Only the pointer is kept, so the hooks must outlive their installation.
  ref_hooks = hooks;
  return old;
}

int dval_tracks_refs() { return ref_hooks && ref_hooks->tracks ? ref_hooks->tracks() : 0; }

int dval_relocate_refs(const void* old_start, const void* old_end, const void* new_start) {
  // Without a hook the report counts as done, hence 1 and not 0.
  if (!ref_hooks || !ref_hooks->relocate) return 1;
  return ref_hooks->relocate(old_start, old_end, new_start);
}

int dval_invalidate_refs(const void* start, const void* end) {
  if (!ref_hooks || !ref_hooks->invalidate) return 1;
  return ref_hooks->invalidate(start, end);
}
