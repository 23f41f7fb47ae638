// DSYM entries: data symbols.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct DSYM {
  uint32_t flavor;
  oseginx name;   // string
  oseginx tspec;  // TSPC
  oseginx loc;    // the symbol's storage cell in DVAL
};
static_assert(sizeof(DSYM) == 16, "DSYM entries are four words");

DSYM* dsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec, oseginx loc);
int32_t dsym_size();  // 16
OENTRY_FIELD(DSYM, dsym, flavor, uint32_t)
OENTRY_FIELD(DSYM, dsym, name, oseginx)
OENTRY_FIELD(DSYM, dsym, tspec, oseginx)
OENTRY_FIELD(DSYM, dsym, loc, oseginx)

// The first exported entry whose name equals name (byte comparison); null
// when none.
DSYM* dsym_find(const OSEG* seg, const OSEG* strs, const char* name);

// "  Dump of DSYM segment (%d):\n", then per entry
// "    dsym(%d): %-10s tspec: %s loc: %x flavor: %s\n".
void dsym_dump(const OSEG* seg, const OSEG* strs, FILE* out);
