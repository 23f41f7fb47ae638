/*
 * Creates type-description entries in a pool and prints a segment of them, with names looked up in
 * the string segment.
 */
#include "kiv.obj/tspc.h"

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"

TSPC* tspc_new(mtxid pool, int32_t builtin, oseginx name, oseginx alst, oseginx dvalinx) {
  return oseg_entry_new(pool, TSPC{builtin, name, alst, dvalinx});
}

int32_t tspc_size() { return oseg_kinds[OSID_TSPC].file_size; }

void tspc_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_TSPC, out);
  // Two references are formatted for the same fprintf call, so each gets a buffer of its own.
  char a[OSEG_INXSTR_SIZE], d[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    const TSPC* e = oseg_entry<TSPC>(seg, i);
    fprintf(out, "    tspc(%d): %-10s alst: %s builtin: %s dvalinx: %s\n", i,
            strs_name(strs, e->name), oseg_inxstr(e->alst, a), e->builtin ? "yes" : "no",
            oseg_inxstr(e->dvalinx, d));
  }
}
