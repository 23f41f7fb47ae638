#include "kiv.obj/oset.h"

#include <cstdio>
#include <cstring>

#include "emi/emi.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/strs.h"
#include "kiv/cpst.h"
#include "kiv/dstr.h"
#include "kiv/dval.h"
#include "util/kiv_assert.h"
#include "util/mfil.h"

namespace {

constexpr int SEV = 2;
constexpr uint32_t FLAGS_18_TO_22 = 0x7C0000;

void check(const OSET* oset) {
  KIV_NIL(oset);
  KIV_ASSERT(oset->signature == OSET_SIGNATURE);
}

omod* module_of(const OSET* oset, int32_t objid) {
  check(oset);
  KIV_ASSERT(objid >= 0 && objid < oset->nextent);
  omod* m = oset->modules[objid];
  KIV_NIL(m);
  return m;
}

char* copy_text(mtxid pool, const char* text) {
  return static_cast<char*>(mtx_copy(pool, text, strlen(text) + 1));
}

// The file a module's bad data came from, for messages.
const char* source_of(const omod* m) { return m->libpath ? m->libpath : m->name; }

// A cell that can be an array's element or a table's key or value template.
bool element_template(const dval* t) {
  int bt = dval_get_basetype(t);
  if (bt == BT_BAD || bt == BT_VOID || bt == BT_POINTER) return false;
  return bt != BT_COMP || (dval_get_flags(t) & INIT);
}

// Converts the stored cells of a DVAL segment for the module: storage types
// name the module's pool; SINX cells become a dynamic string (string) or
// the address of a DVAL entry (array, table).  A SINX cell of another type,
// or an index outside its segment, is refused with 1502.  Converted cells
// lose SINX, so a conversion that stopped part way can simply run again.
// A set composite is laid out in place: its body follows it in the segment,
// a count cell and the fields, all inside.
bool convert_values(omod* m, OSEG* dvals, const OSEG* strs) {
  KIV_ASSERT(dvals->numused == 0 || dvals->elmtsize == static_cast<int32_t>(sizeof(dval)));
  auto* cells = static_cast<dval*>(dvals->data);
  auto refuse = [m] {
    EMI_PUSH(SEV, 1502, source_of(m));
    return false;
  };
  for (int32_t i = 0; i < dvals->numused; ++i) {
    dval* c = &cells[i];
    int bt = dval_get_basetype(c);
    uint32_t flags = dval_get_flags(c);
    // An image holds no addresses: storage comes from SINX references (made
    // into addresses here), a composite's body is RELP cells away, and an
    // array's or table's template precedes it.
    if (bt > BT_LAST || (flags & ABSP) || ((flags & RELP) && bt != BT_COMP) ||
        ((flags & SINX) && (flags & RELP)))
      return refuse();
    if ((bt == BT_ARRAY || bt == BT_TABLE) && !(flags & SINX)) return refuse();
    if (dval_bt_has_storage(bt) && bt != BT_COMP && (flags & INIT) && !(flags & SINX))
      return refuse();
    if (bt == BT_COMP && (flags & INIT) && !cpst_body_inside(cells, dvals->numused, i)) return refuse();
    if (dval_bt_has_storage(bt) || bt == BT_GENERIC) dval_set_uval(c, m->pool);
    if (!(flags & SINX)) continue;
    uint32_t index = static_cast<uint32_t>(dval_get_ival(c)) & 0xFFFF;
    if (bt == BT_STRING) {
      // The text must lie in the string segment with its NUL (word 2's low
      // half is the index, whatever its high half says).
      const char* text = strs_get(strs, static_cast<oseginx>((OSID_STRS << 16) | index));
      if (!text) return refuse();
      dstr* block = dstr_create(m->pool, text, static_cast<int32_t>(strlen(text)));
      if (!block) return false;
      dval_set_ptr(c, block);
      dval_set_flags(c, (flags & ~FLAGS_18_TO_22) | INIT | ABSP);
    } else if (bt == BT_ARRAY || bt == BT_TABLE) {
      // A table's template is a pair (key, value) of types an element can
      // have; a composite key is followed by its body.
      if (index >= static_cast<uint32_t>(i) || !element_template(&cells[index])) return refuse();
      if (bt == BT_TABLE) {
        const dval* key = &cells[index];
        int64_t value = int64_t(index) + 1 +
                        (dval_get_basetype(key) == BT_COMP ? dval_get_ival(key + 1) : 0);
        if (value >= i || !element_template(&cells[value])) return refuse();
      }
      dval_set_ptr(c, &cells[index]);
      dval_set_flags(c, (flags & ~(FLAGS_18_TO_22 | INIT)) | ABSP);
    } else {
      return refuse();
    }
  }
  return true;
}

// Reads one segment of a registered module from its library file, with the
// image header first when that has not been read yet.
OSEG* read_segment(omod* m, int segid) {
  MFIL* f = mfil_open(m->libpath, "rb");
  if (!f) {
    EMI_PUSH(SEV, 2500, m->libpath);
    return nullptr;
  }
  OSEG* seg = nullptr;
  if (!m->image) {
    if (mfil_seek(f, m->offset, 0))
      m->image = Oimg_read(m->pool, f, 0);
    else
      EMI_PUSH(SEV, OIMG_MSG_READ);
  }
  if (m->image) {
    if (m->image->segs[segid].segid != segid)
      EMI_PUSH(SEV, 1502, m->libpath);  // the image lacks the segment
    else
      seg = Oimg_readseg(m->pool, m->image, f, segid);
  }
  mfil_close(f);
  return seg;
}

// Makes the segment present (on first use).  A DVAL segment needs the string
// segment and is present only once its cells are converted.
bool load_segment(omod* m, int segid) {
  sinf* slot = &m->segs[segid];
  if (m->image && slot->present) return true;
  KIV_NIL(m->libpath);  // a module from an image has every segment present
  OSEG* seg = read_segment(m, segid);
  if (!seg) return false;
  if (segid == OSID_DVAL) {
    if (!load_segment(m, OSID_STRS) || !convert_values(m, seg, m->segs[OSID_STRS].seg))
      return false;
  }
  slot->seg = seg;
  slot->present = 1;
  slot->lock = 0;
  return true;
}

// Every slot access: counted, then the segment loaded on first use.
sinf* access_slot(OSET* oset, int32_t objid, int segid) {
  omod* m = module_of(oset, objid);
  KIV_ASSERT(segid >= OSID_MIN && segid <= OSID_MAX);
  sinf* slot = &m->segs[segid];
  slot->last_access = ++oset->access;
  ++slot->access_count;
  return load_segment(m, segid) ? slot : nullptr;
}

// The lowest free slot, else a new one at nextent (the array grown by half
// when full); -1 when the array cannot grow.
int32_t take_slot(OSET* oset) {
  for (int32_t i = 0; i < oset->nextent; ++i)
    if (!oset->modules[i]) return i;
  if (oset->nextent == oset->capacity) {
    int32_t cap = oset->capacity + oset->capacity / 2;
    auto* grown = static_cast<omod**>(mtx_realloc(oset->pool, oset->modules, cap * sizeof(omod*)));
    if (!grown) return -1;
    for (int32_t i = oset->capacity; i < cap; ++i) grown[i] = nullptr;
    oset->modules = grown;
    oset->capacity = cap;
  }
  return oset->nextent++;
}

// A null-terminated array of the modules' texts in slot order, each copied
// into pool, skipping a repeat of the text appended just before.
char** text_list(OSET* oset, mtxid pool, char* omod::*field) {
  check(oset);
  auto* list = static_cast<char**>(mtx_alloc(pool, sizeof(char*)));
  if (!list) return nullptr;
  int32_t n = 0;
  for (int32_t i = 0; i < oset->nextent; ++i) {
    const omod* m = oset->modules[i];
    const char* text = m ? m->*field : nullptr;
    if (!text || (n > 0 && strcmp(list[n - 1], text) == 0)) continue;
    auto* grown = static_cast<char**>(mtx_realloc(pool, list, (n + 2) * sizeof(char*)));
    char* copy = grown ? copy_text(pool, text) : nullptr;
    if (!copy) return nullptr;
    list = grown;
    list[n++] = copy;
  }
  list[n] = nullptr;
  return list;
}

int has_text(OSET* oset, const char* text, char* omod::*field) {
  check(oset);
  KIV_NIL(text);
  for (int32_t i = 0; i < oset->nextent; ++i) {
    const omod* m = oset->modules[i];
    if (m && m->*field && strcmp(m->*field, text) == 0) return 1;
  }
  return 0;
}

}  // namespace

OSET* omgr_newset(mtxid parent) {
  mtxid pool = MTX_OPEN("object set");
  if (pool == MTXID_BAD) return nullptr;
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  auto* oset = static_cast<OSET*>(mtx_alloc(pool, sizeof(OSET)));
  auto* modules = static_cast<omod**>(mtx_alloc(pool, OSET_INITIAL_SLOTS * sizeof(omod*)));
  NTBL* names = oset && modules ? ntbl_create(pool) : nullptr;
  if (!names) {
    mtx_close(pool);
    return nullptr;
  }
  for (int32_t i = 0; i < OSET_INITIAL_SLOTS; ++i) modules[i] = nullptr;
  *oset = OSET{pool, names, 0, OSET_INITIAL_SLOTS, 0, modules, OSET_SIGNATURE};
  return oset;
}

int omgr_addlib(OSET* oset, const char* path) {
  check(oset);
  KIV_NIL(path);
  OLIB* lib = olib_open(oset->pool, path);
  if (!lib) return 0;
  MFIL* stream = nullptr;
  int failed = 0;
  while (const char* name = olib_next(lib, &stream, &failed)) {
    if (!omgr_addmodule(oset, nullptr, path, name, mfil_tell(stream), 0)) {
      fprintf(stderr, "Failed to add module: %s.\n", name);
      int32_t half_made = omgr_findmodule(oset, name);
      if (half_made != OBJID_BAD) omgr_delmodule(oset, half_made);
      olib_close(lib);
      return 0;
    }
  }
  return failed ? 0 : 1;
}

int omgr_addmodule(OSET* oset, OIMG* image, const char* libpath, const char* name, long offset,
                   int load_now) {
  check(oset);
  if (!name) {
    KIV_NIL(image);
    name = oimg_name(image);
  }
  if (omgr_findmodule(oset, name) != OBJID_BAD) return 1;
  if (!image) KIV_NIL(libpath);

  int32_t slot = take_slot(oset);
  if (slot < 0) return 0;
  mtxid pool = MTX_OPEN("module");
  if (pool == MTXID_BAD) return 0;
  mtx_attach(oset->pool, pool);
  auto* m = static_cast<omod*>(mtx_alloc(pool, sizeof(omod)));
  if (!m) {
    mtx_close(pool);
    return 0;
  }
  memset(m, 0, sizeof *m);
  m->pool = pool;
  m->offset = -1;
  oset->modules[slot] = m;
  m->name = copy_text(pool, name);
  m->load_time = time(nullptr);
  if (!m->name || !ntbl_add(oset->names, m->name, reinterpret_cast<uintptr_t>(m))) return 0;
  if (!image) {
    m->libpath = copy_text(pool, libpath);
    if (!m->libpath) return 0;
    m->offset = offset;
  } else {
    // The module owns the image from now on: its pool closes with the module's.
    m->image = image;
    mtx_attach(pool, image->pool);
  }

  for (int segid = OSID_MIN; segid <= OSID_MAX; ++segid) {
    sinf* s = &m->segs[segid];
    s->pool = pool;
    s->lock = 0;
    if (image) {
      s->seg = Oimg_readseg(MTXID_BAD, image, nullptr, segid);
      if (!s->seg) return 0;
      s->present = 1;
    }
    if (load_now && !load_segment(m, segid)) return 0;
  }
  if (image && !convert_values(m, m->segs[OSID_DVAL].seg, m->segs[OSID_STRS].seg)) return 0;
  return 1;
}

int omgr_delmodule(OSET* oset, int32_t objid) {
  omod* m = module_of(oset, objid);
  ntbl_delete(oset->names, m->name);
  oset->modules[objid] = nullptr;
  mtx_close(m->pool);
  return 1;
}

int32_t omgr_findmodule(OSET* oset, const char* name) {
  check(oset);
  KIV_NIL(name);
  auto* m = reinterpret_cast<omod*>(ntbl_lookup(oset->names, name));
  if (!m) return OBJID_BAD;
  for (int32_t i = 0; i < oset->nextent; ++i)
    if (oset->modules[i] == m) return i;
  return OBJID_BAD;
}

const char* omgr_modname(OSET* oset, int32_t objid) { return module_of(oset, objid)->name; }
const char* omgr_modlibpath(OSET* oset, int32_t objid) { return module_of(oset, objid)->libpath; }
time_t omgr_modtime(OSET* oset, int32_t objid) { return module_of(oset, objid)->load_time; }
int omgr_get_initdone(OSET* oset, int32_t objid) { return module_of(oset, objid)->initdone; }

int omgr_set_initdone(OSET* oset, int32_t objid, int flag) {
  module_of(oset, objid)->initdone = flag;
  return 1;
}

OSEG* omgr_lockseg(OSET* oset, int32_t objid, int segid) {
  sinf* slot = access_slot(oset, objid, segid);
  if (!slot) return nullptr;
  ++slot->lock;
  return slot->seg;
}

int omgr_unlockseg(OSET* oset, int32_t objid, int segid) {
  sinf* slot = access_slot(oset, objid, segid);
  if (!slot) return 0;
  if (!(slot->lock > 0)) kiv_assert_fail("sinf->lock > 0", __FILE__, __LINE__);
  --slot->lock;
  return 1;
}

void* omgr_addr(OSET* oset, int32_t objid, oseginx inx) {
  sinf* slot = access_slot(oset, objid, oseg_inx2id(inx));
  int32_t index = inx & 0xFFFF;
  if (!slot || index >= slot->seg->numused) return nullptr;
  return static_cast<char*>(slot->seg->data) + static_cast<size_t>(index) * slot->seg->elmtsize;
}

mtxid omgr_segpool(OSET* oset, int32_t objid, int segid) {
  sinf* slot = access_slot(oset, objid, segid);
  return slot ? slot->pool : MTXID_BAD;
}

int omgr_hasmodule(OSET* oset, const char* name) { return has_text(oset, name, &omod::name); }
int omgr_haslib(OSET* oset, const char* path) { return has_text(oset, path, &omod::libpath); }
char** omgr_modules(OSET* oset, mtxid pool) { return text_list(oset, pool, &omod::name); }
char** omgr_libs(OSET* oset, mtxid pool) { return text_list(oset, pool, &omod::libpath); }
