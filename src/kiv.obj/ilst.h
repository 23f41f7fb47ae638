// ILST entries: index lists.  A list is a run of consecutive entries ended
// by an entry -1; the empty list is a lone -1.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"

struct ILST {
  oseginx inx;  // a segment reference, or -1
};
static_assert(sizeof(ILST) == 4, "ILST entries are one word");

int32_t ilst_size();  // 4
OENTRY_FIELD(ILST, ilst, inx, oseginx)

// Appends one entry; its reference, or -1.
oseginx ilst_add(OSEG* seg, oseginx inx);
// Appends a whole list (a segment of ILST entries ending in -1); the
// reference of its first entry, or -1.  A list that is only -1 is not
// appended when seg holds a -1 entry already: that entry's reference is given.
oseginx ilst_addlist(OSEG* seg, const OSEG* list);

// "  Dump of ILST segment (%d):\n", then per entry
// "    ilst(%d): segid: %-2d index: %s\n", or "    ilst(%d): (bad index)\n" for -1.
void ilst_dump(const OSEG* seg, const OSEG* strs, FILE* out);
