/*
 * Appends index lists to a segment, storing the empty list once where it can, and prints the
 * entries.
 */
#include "kiv.obj/ilst.h"

#include "kiv.obj/oseg_io.h"

int32_t ilst_size() { return oseg_kinds[OSID_ILST].file_size; }

oseginx ilst_add(OSEG* seg, oseginx inx) {
  ILST e{inx};
  return oseg_append(seg, &e, 1);
}

oseginx ilst_addlist(OSEG* seg, const OSEG* list) {
  KIV_ASSERT(seg && seg->segid == OSID_ILST && list && list->elmtsize == seg->elmtsize);
  // The empty list is shared: any -1 entry already present serves.
  if (list->numused == 1 && oseg_entry<ILST>(list, 0)->inx == OSEGINX_NONE) {
    // The terminator of a longer list serves too, since reading from it ends at once: with entries
    // 5, -1, 7, -1 the result refers to entry 1.
    for (int32_t i = 0; i < seg->numused; i++)
      if (oseg_entry<ILST>(seg, i)->inx == OSEGINX_NONE) return oseg_makeinx(OSID_ILST, i);
  }
  return oseg_concat(seg, list);
}

void ilst_dump(const OSEG* seg, const OSEG*, FILE* out) {
  oseg_dump_head(seg, OSID_ILST, out);
  char x[OSEG_INXSTR_SIZE];
  for (int32_t i = 0; i < seg->numused; i++) {
    oseginx inx = oseg_entry<ILST>(seg, i)->inx;
    // Tested first because shifting -1 as unsigned would print segment 65535.
    if (inx == OSEGINX_NONE)
      fprintf(out, "    ilst(%d): (bad index)\n", i);
    else
      fprintf(out, "    ilst(%d): segid: %-2d index: %s\n", i, int(uint32_t(inx) >> 16),
              oseg_inxstr(inx, x));
  }
}
