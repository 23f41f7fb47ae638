// TSYM entries: type symbols.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct TSYM {
  uint32_t flavor;
  oseginx name;   // string
  oseginx tspec;  // TSPC
};
static_assert(sizeof(TSYM) == 12, "TSYM entries are three words");

TSYM* tsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec);
int32_t tsym_size();  // 12
OENTRY_FIELD(TSYM, tsym, flavor, uint32_t)
OENTRY_FIELD(TSYM, tsym, name, oseginx)
OENTRY_FIELD(TSYM, tsym, tspec, oseginx)

// "  Dump of TSYM segment (%d):\n", then per entry
// "    tsym(%d): %-10s tspec: %s flavor: %s\n".
void tsym_dump(const OSEG* seg, const OSEG* strs, FILE* out);
