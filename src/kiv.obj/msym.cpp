/*
 * Creates and prints the entries that pair a module's name with its four symbol lists.
 */
#include "kiv.obj/msym.h"

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"

MSYM* msym_new(mtxid pool, oseginx name, oseginx tlst, oseginx dlst, oseginx flst, oseginx mlst) {
  return oseg_entry_new(pool, MSYM{name, tlst, dlst, flst, mlst});
}

int32_t msym_size() { return oseg_kinds[OSID_MSYM].file_size; }

void msym_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_MSYM, out);
  // All four index texts are arguments of one fprintf call, so each needs a buffer of its own; a
  // shared one would be overwritten before printing.
  char m[OSEG_INXSTR_SIZE], d[OSEG_INXSTR_SIZE], f[OSEG_INXSTR_SIZE], t[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    const MSYM* e = oseg_entry<MSYM>(seg, i);
    fprintf(out, "    msym(%d): %-10s", i, strs_name(strs, e->name));
    fprintf(out, " mlst: %s dlst: %s flst: %s tlst: %s\n", oseg_inxstr(e->mlst, m),
            oseg_inxstr(e->dlst, d), oseg_inxstr(e->flst, f), oseg_inxstr(e->tlst, t));
  }
}
