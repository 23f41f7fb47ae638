/*
 * Builds, looks up and prints data symbol entries, leaving allocation, searching and index
 * formatting to the oseg helpers and resolving names through a separate string segment.
 */
#include "kiv.obj/dsym.h"

#include <cstring>

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"
#include "kiv.tree/decl.h"

DSYM* dsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec, oseginx loc) {
  return oseg_entry_new(pool, DSYM{flavor, name, tspec, loc});
}

int32_t dsym_size() { return oseg_kinds[OSID_DSYM].file_size; }

DSYM* dsym_find(const OSEG* seg, const OSEG* strs, const char* name) {
  return oseg_find_symbol<DSYM>(seg, OSID_DSYM, strs, name, true);
}

void dsym_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_DSYM, out);
  // One buffer is enough: tspec is the only reference formatted as text, while loc goes out as raw
  // hex.
  char t[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    const DSYM* e = oseg_entry<DSYM>(seg, i);
    fprintf(out, "    dsym(%d): %-10s tspec: %s loc: %x flavor: %s\n", i, strs_name(strs, e->name),
            oseg_inxstr(e->tspec, t), uint32_t(e->loc), decl_attr_text(e->flavor, 1));
  }
}
