/*
 * Builds, resets and prints link entries. link_new passes its entry through link_clear_work, so a
 * fresh entry and a reset one agree in their working fields, and a reset leaves the type and both
 * symbol indexes alone.
 */
#include "kiv.obj/link.h"

#include <cstdio>

#include "kiv.obj/oseg_io.h"

LINK* link_new(mtxid pool, int32_t linktype, oseginx msym, oseginx lsym) {
  LINK e{linktype, msym, lsym, 0, 0, 0, 0, 0, 0};
  link_clear_work(&e);
  return oseg_entry_new(pool, e);
}

int32_t link_size() { return oseg_kinds[OSID_LINK].file_size; }

void link_clear_work(LINK* e) {
  KIV_NIL(e);
  e->linked = 0;
  e->wrapper = 0;
  e->module = -1;
  e->entry = OSEGINX_NONE;
  e->modname = 0;
  e->funcname = 0;
}

const char* link_typename(int32_t linktype) {
  static const char* const names[] = {"DATA", "TYPE", "FUNC", "CFUNC", "RFUNC"};
  // Holds the text of an unlisted type: after calls with 7 and then 9, both returned pointers read
  // "9".
  static char other[16];
  if (linktype >= LT_DATA && linktype <= LT_RFUNC) return names[linktype];
  snprintf(other, sizeof other, "%d", linktype);
  return other;
}

void link_dump(const OSEG* seg, const OSEG*, FILE* out) {
  oseg_dump_head(seg, OSID_LINK, out);
  for (int32_t i = 0; i < seg->numused; i++) {
    const LINK* e = oseg_entry<LINK>(seg, i);
    fprintf(out, "    link(%d): %-5s msym: 0x%x lsym: 0x%x\n", i, link_typename(e->linktype),
            uint32_t(e->msym), uint32_t(e->lsym));
  }
}
