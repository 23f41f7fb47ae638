// Arbitrary bytes as an object image: when the image loads, it becomes a
// module of the process's object set and each of its functions runs with
// integer arguments for its parameters, under a bounded instruction budget
// and a bound on the memory it may take.  Bad code must end in a numbered
// message, never a crash, a hang or a sanitizer report.
//
// Segment blocks without the "OSEG" signature deliberately end the process
// (a library changed under a running program); such images are skipped.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/strs.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "util/be32.h"
#include "util/mfil.h"
#include "util/mtx.h"

namespace {

const char* const kInput = "$_754_$image_run";
constexpr int64_t kBudget = 20000;             // instructions per function
constexpr size_t kMemory = size_t(64) << 20;  // bytes one input may ask for
size_t g_asked = 0;

int memory_bound(size_t size) {
  g_asked += size;
  return g_asked > kMemory;  // nonzero: the allocation fails
}

bool block_signed(const uint8_t* data, size_t size, int64_t at) {
  return at >= 0 && uint64_t(at) + OSEG_HEADER_SIZE <= size &&
         be32_get(data + at + 24) == OSEG_SIGNATURE;
}

// The image with every segment read, or null.
OIMG* load(mtxid pool, const uint8_t* data, size_t size) {
  if (!mfil_write_memfile(kInput, data, uint32_t(size))) return nullptr;
  MFIL* in = mfil_open(kInput, "r");
  if (!in) return nullptr;
  OIMG* img = Oimg_read(pool, in, 0);
  for (int id = OSID_MIN; img && id <= OSID_MAX; id++)
    if (img->segs[id].segid != id || !block_signed(data, size, img->segs[id].offset) ||
        !Oimg_readseg(pool, img, in, id))
      img = nullptr;
  mfil_close(in);
  return img;
}

struct func {
  std::string name;
  int params;
};

// The module's functions and their parameter counts.
std::vector<func> functions(OSET* set, int32_t module) {
  std::vector<func> out;
  OSEG* fsyms = omgr_lockseg(set, module, OSID_FSYM);
  OSEG* strs = omgr_lockseg(set, module, OSID_STRS);
  OSEG* ilst = omgr_lockseg(set, module, OSID_ILST);
  for (int32_t i = 0; fsyms && strs && ilst && i < fsyms->numused && out.size() < 64; i++) {
    const FSYM* f = static_cast<const FSYM*>(fsyms->data) + i;
    const char* name = strs_get(strs, f->name);
    if (!name) continue;
    int n = 0;
    if ((f->flst >> 16) == OSID_ILST)
      for (int32_t k = f->flst & 0xFFFF; k < ilst->numused && n < INTERP_MAXARGS; k++, n++)
        if (static_cast<const ILST*>(ilst->data)[k].inx == OSEGINX_NONE) break;
    out.push_back({name, n});
  }
  if (ilst) omgr_unlockseg(set, module, OSID_ILST);
  if (strs) omgr_unlockseg(set, module, OSID_STRS);
  if (fsyms) omgr_unlockseg(set, module, OSID_FSYM);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OSET* set = [] {
    OSET* s = omgr_newset(MTXID_BAD);
    exec_set_objset(s);
    mtx_set_fail_hook(memory_bound);
    return s;
  }();
  if (size > 1 << 20) return 0;
  g_asked = 0;
  mtxid pool = mtx_open();
  OIMG* img = load(pool, data, size);
  std::string name = img && oimg_name(img) ? oimg_name(img) : "";
  if (img && !name.empty() && omgr_findmodule(set, name.c_str()) == OBJID_BAD) {
    // A module that failed to load stays registered until it is deleted.
    bool loaded = omgr_addmodule(set, img, nullptr, nullptr, 0, 1) == 1;
    int32_t module = omgr_findmodule(set, name.c_str());
    if (module != OBJID_BAD) {
      for (const func& f : loaded ? functions(set, module) : std::vector<func>{}) {
        kivargs* args = interp_newargs(pool);
        for (int i = 0; args && i < f.params; i++) interp_intarg(args, i + 1, BT_INTEGER);
        exec_set_instruction_budget(kBudget);
        dval result{};
        if (args) interp_call(pool, set, module, nullptr, f.name.c_str(), args, 1, &result);
        exec_set_instruction_budget(-1);
        if (args) interp_freeargs(args);
        emi_clear(0);
        g_asked = 0;
      }
      interp_unlink_module(name.c_str());
      omgr_delmodule(set, module);
    }
  }
  emi_clear(0);
  mtx_close(pool);
  mfil_unlink_all();
  return 0;
}
