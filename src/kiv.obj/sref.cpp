/*
 * Creates, looks up and prints the entries that map an instruction index to a source file and
 * line.
 */
#include "kiv.obj/sref.h"

#include "kiv.obj/oseg_io.h"
#include "kiv.obj/strs.h"

SREF* sref_new(mtxid pool, oseginx file, int32_t line, int32_t instoff) {
  return oseg_entry_new(pool, SREF{file, line, instoff});
}

int32_t sref_size() { return oseg_kinds[OSID_SREF].file_size; }

SREF* sref_find(const OSEG* seg, int32_t index) {
  KIV_ASSERT(seg && seg->segid == OSID_SREF);
  auto* first = static_cast<SREF*>(seg->data);
  SREF* found = first;
  // The scan stops at the first entry past index, so it relies on ascending instoff. With instoff
  // 0, 4, 9 and index 6 it keeps the entry at 4.
  for (int32_t i = 0; i < seg->numused && first[i].instoff <= index; i++) found = &first[i];
  return found;
}

void sref_dump(const OSEG* seg, const OSEG* strs, FILE* out) {
  oseg_dump_head(seg, OSID_SREF, out);
  for (int32_t i = 0; i < seg->numused; i++) {
    const SREF* e = oseg_entry<SREF>(seg, i);
    fprintf(out, "    sref(0x%x): file = %-16s line = %ld instoff = %ld\n", unsigned(i),
            strs_name(strs, e->file), long(e->line), long(e->instoff));
  }
}
