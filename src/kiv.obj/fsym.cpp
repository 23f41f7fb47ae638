/*
 * Builds function symbol entries, finds them by name or by first instruction, and prints them;
 * names are resolved through a separate string segment.
 */
#include "kiv.obj/fsym.h"

#include <cstring>

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"
#include "kiv.tree/decl.h"

FSYM* fsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec, oseginx inst,
               oseginx flst, oseginx llst) {
  return oseg_entry_new(pool, FSYM{flavor, name, tspec, inst, flst, llst});
}

int32_t fsym_size() { return oseg_kinds[OSID_FSYM].file_size; }

FSYM* fsym_find(const OSEG* seg, const OSEG* strs, const char* name, int any) {
  // The shared search takes an exported-only switch, the reverse of any: any = 0 passes true and
  // skips entries that aren't exported.
  return oseg_find_symbol<FSYM>(seg, OSID_FSYM, strs, name, !any);
}

FSYM* fsym_find_inst(const OSEG* seg, oseginx inst) {
  KIV_ASSERT(seg && seg->segid == OSID_FSYM);
  for (int32_t i = 0; i < seg->numused; i++) {
    const FSYM* e = oseg_entry<FSYM>(seg, i);
    if (e->inst == inst) return const_cast<FSYM*>(e);
  }
  return nullptr;
}

void fsym_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_FSYM, out);
  // Separate buffers, because t, n and f are all filled before the first fprintf below reads them;
  // sharing one would print the same text three times.
  char t[OSEG_INXSTR_SIZE], n[OSEG_INXSTR_SIZE], f[OSEG_INXSTR_SIZE], l[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    const FSYM* e = oseg_entry<FSYM>(seg, i);
    fprintf(out, "    fsym(%d): %-10s tspec: %s inst: %s flst: %s", i, strs_name(strs, e->name),
            oseg_inxstr(e->tspec, t), oseg_inxstr(e->inst, n), oseg_inxstr(e->flst, f));
    fprintf(out, " llst: %s flavor: %s\n", oseg_inxstr(e->llst, l), decl_attr_text(e->flavor, 1));
  }
}
