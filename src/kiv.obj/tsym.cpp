/*
 * Creates type-symbol entries in a pool and prints a segment of them, one line per entry.
 */
#include "kiv.obj/tsym.h"

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"
#include "kiv.tree/decl.h"

TSYM* tsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec) {
  return oseg_entry_new(pool, TSYM{flavor, name, tspec});
}

int32_t tsym_size() { return oseg_kinds[OSID_TSYM].file_size; }

void tsym_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_TSYM, out);
  char t[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    const TSYM* e = oseg_entry<TSYM>(seg, i);
    // decl_attr_text returns a shared buffer, so it may be called only once per fprintf; the next
    // entry overwrites the text.
    fprintf(out, "    tsym(%d): %-10s tspec: %s flavor: %s\n", i, strs_name(strs, e->name),
            oseg_inxstr(e->tspec, t), decl_attr_text(e->flavor, 1));
  }
}
