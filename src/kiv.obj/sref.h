// SREF entries: source references, instruction index to source file and
// line, in ascending instoff order.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct SREF {
  oseginx file;     // string: the source file name
  int32_t line;
  int32_t instoff;  // index of the line's first instruction in INST
};
static_assert(sizeof(SREF) == 12, "SREF entries are three words");

SREF* sref_new(mtxid pool, oseginx file, int32_t line, int32_t instoff);
int32_t sref_size();  // 12
OENTRY_FIELD(SREF, sref, file, oseginx)
OENTRY_FIELD(SREF, sref, line, int32_t)
OENTRY_FIELD(SREF, sref, instoff, int32_t)

// The last entry whose instoff is not greater than index; the first entry
// when none is (the data start, possibly null, when the segment is empty).
SREF* sref_find(const OSEG* seg, int32_t index);

// "  Dump of SREF segment (%d):\n", then per entry
// "    sref(0x%x): file = %-16s line = %ld instoff = %ld\n".
void sref_dump(const OSEG* seg, const OSEG* strs, FILE* out);
