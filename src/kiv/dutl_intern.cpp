// The type template registry: one copy of each distinct template (or pair
// of templates), shared by every unset array and table of that type.
//
// Entries are keyed by structure: a template's own cells, with an unset
// array or table inside it named by the registry entry of its templates
// (already interned, so equal structures have one entry).  The key of a
// template nested n deep therefore costs O(1) per level, not the O(n) text
// of everything below it.  Entries live as long as the process, since cells
// anywhere may point at them; the registry therefore has a budget, and once
// it is spent only types it already holds can be interned.
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "util/kiv_assert.h"

namespace {

struct template_registry {
  mtxid pool = MTXID_BAD;
  std::unordered_map<std::string, dval*> entries;
  std::unordered_set<const dval*> cells;  // the first cell of every entry
  size_t bytes = 0;                       // charged against the budget
  size_t budget = DUTL_TEMPLATE_BUDGET;
};

template_registry& registry() {
  static template_registry r;
  return r;
}

// What one entry costs besides its key and cells: the map and set nodes.
constexpr size_t ENTRY_OVERHEAD = 96;

// The body of a set composite, and its size in cells.
const dval* comp_body(const dval* c) {
  uint32_t f = dval_get_flags(c);
  if (f & RELP) return c + dval_get_ival(c);
  KIV_ASSERT(f & ABSP);
  return static_cast<const dval*>(dval_get_ptr(c));
}

bool is_inplace_comp(const dval* t) {
  return dval_get_basetype(t) == BT_COMP && dval_is_set(t);
}

int32_t comp_size(const dval* c) {
  int32_t size = dval_get_ival(comp_body(c));
  KIV_ASSERT(size >= 1 && size <= 998);
  return size;
}

// Cells a template occupies when laid out in place.
size_t template_cells(const dval* t) { return is_inplace_comp(t) ? 1 + size_t(comp_size(t)) : 1; }

// Copies a template to dst in place; storage is copied into pool.
bool copy_template(mtxid pool, const dval* t, dval* dst) {
  if (!is_inplace_comp(t)) return dutl_cell_has_storage(t) ? dutl_copy_into(pool, t, dst) != 0
                                                           : (*dst = *t, true);
  const dval* body = comp_body(t);
  size_t n = template_cells(t) - 1;
  *dst = *t;
  dval_set(dst, BT_COMP, INIT | RELP, MTXID_BAD, 1);
  for (size_t i = 0; i < n; i++) {
    const dval* c = &body[i];
    // Nested composites are in place and their bodies follow in the run.
    if (dval_get_basetype(c) != BT_COMP && dutl_cell_has_storage(c)) {
      if (!dutl_copy_into(pool, c, &dst[1 + i])) return false;
    } else {
      dst[1 + i] = *c;
    }
  }
  return true;
}

// Appends the value's text form to key; false when memory ran out.
bool key_text(const dval* cell, std::string& key) {
  mtxid scratch = MTX_OPEN(template_key);
  if (scratch == MTXID_BAD) return false;
  dstr* s = dutl_dval2asc(scratch, nullptr, cell);
  if (s) key.append(dstr_text(s), size_t(dstr_length(s)));
  mtx_close(scratch);
  return s != nullptr;
}

// Appends the structural key of one value (see the head of the file).
bool key_of(const template_registry& r, const dval* cell, std::string& key) {
  int bt = dval_get_gnrcbt(cell);
  bool generic = dval_is_generic(cell), set = dval_is_set(cell);
  if (generic && set && !is_inplace_comp(cell)) {
    key += 'o';
    dval held = *cell;
    dval_set_generic(&held, 0);
    return key_of(r, &held, key);
  }
  if (!generic && !set && (bt == BT_ARRAY || bt == BT_TABLE) && (dval_get_flags(cell) & ABSP) &&
      r.cells.count(static_cast<const dval*>(dval_get_ptr(cell)))) {
    char ref[32];
    snprintf(ref, sizeof ref, "%c#%p;", bt == BT_ARRAY ? 'M' : 'N', dval_get_ptr(cell));
    key += ref;
    return true;
  }
  if (!generic && is_inplace_comp(cell)) {
    const dval* body = comp_body(cell);
    const dval* end = body + comp_size(cell);
    key += "p" + std::to_string(comp_size(cell) - 1);
    for (const dval* m = body + 1; m < end; m += is_inplace_comp(m) ? 1 + comp_size(m) : 1)
      if (!key_of(r, m, key)) return false;
    return true;
  }
  return key_text(cell, key);
}

}  // namespace

dval* dutl_intern_template(const dval* first, const dval* second) {
  KIV_NIL(first);
  template_registry& r = registry();
  if (r.pool == MTXID_BAD && (r.pool = MTX_OPEN(template_registry)) == MTXID_BAD) return nullptr;
  std::string key;
  if (!key_of(r, first, key)) return nullptr;
  if (second) {
    key += '|';
    if (!key_of(r, second, key)) return nullptr;
  }
  if (auto it = r.entries.find(key); it != r.entries.end()) return it->second;
  size_t n1 = template_cells(first), n2 = second ? template_cells(second) : 0;
  size_t cost = key.size() + (n1 + n2) * sizeof(dval) + ENTRY_OVERHEAD;
  if (r.bytes + cost > r.budget) return nullptr;
  auto* cells = static_cast<dval*>(mtx_alloc(r.pool, (n1 + n2) * sizeof(dval)));
  if (!cells) return nullptr;
  memset(static_cast<void*>(cells), 0, (n1 + n2) * sizeof(dval));
  if (!copy_template(r.pool, first, cells) || (second && !copy_template(r.pool, second, cells + n1)))
    return nullptr;
  r.entries.emplace(std::move(key), cells);
  r.cells.insert(cells);
  r.bytes += cost;
  return cells;
}

size_t dutl_template_bytes() { return registry().bytes; }

size_t dutl_set_template_budget(size_t bytes) {
  size_t old = registry().budget;
  registry().budget = bytes;
  return old;
}
