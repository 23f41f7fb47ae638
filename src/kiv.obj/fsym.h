// FSYM entries: function symbols.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct FSYM {
  uint32_t flavor;
  oseginx name;   // string
  oseginx tspec;  // TSPC: the result type
  oseginx inst;   // the first instruction in INST
  oseginx flst;   // list of the formal parameters
  oseginx llst;   // list of the locals
};
static_assert(sizeof(FSYM) == 24, "FSYM entries are six words");

FSYM* fsym_new(mtxid pool, uint32_t flavor, oseginx name, oseginx tspec, oseginx inst,
               oseginx flst, oseginx llst);
int32_t fsym_size();  // 24
OENTRY_FIELD(FSYM, fsym, flavor, uint32_t)
OENTRY_FIELD(FSYM, fsym, name, oseginx)
OENTRY_FIELD(FSYM, fsym, tspec, oseginx)
OENTRY_FIELD(FSYM, fsym, inst, oseginx)
OENTRY_FIELD(FSYM, fsym, flst, oseginx)
OENTRY_FIELD(FSYM, fsym, llst, oseginx)

// The first entry whose name equals name (byte comparison), only exported
// entries unless any is set; null when none.
FSYM* fsym_find(const OSEG* seg, const OSEG* strs, const char* name, int any);
// The first entry whose inst equals the reference; null when none.
FSYM* fsym_find_inst(const OSEG* seg, oseginx inst);

// "  Dump of FSYM segment (%d):\n", then per entry
// "    fsym(%d): %-10s tspec: %s inst: %s flst: %s" " llst: %s flavor: %s\n".
void fsym_dump(const OSEG* seg, const OSEG* strs, FILE* out);
