// TSPC entries: type descriptions.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct TSPC {
  int32_t builtin;  // nonzero for a built-in type
  oseginx name;     // string
  oseginx alst;     // list
  oseginx dvalinx;  // the DVAL cell that describes values of the type
};
static_assert(sizeof(TSPC) == 16, "TSPC entries are four words");

TSPC* tspc_new(mtxid pool, int32_t builtin, oseginx name, oseginx alst, oseginx dvalinx);
int32_t tspc_size();  // 16
OENTRY_FIELD(TSPC, tspc, builtin, int32_t)
OENTRY_FIELD(TSPC, tspc, name, oseginx)
OENTRY_FIELD(TSPC, tspc, alst, oseginx)
OENTRY_FIELD(TSPC, tspc, dvalinx, oseginx)

// "  Dump of TSPC segment (%d):\n", then per entry
// "    tspc(%d): %-10s alst: %s builtin: %s dvalinx: %s\n" (builtin "yes"/"no").
void tspc_dump(const OSEG* seg, const OSEG* strs, FILE* out);
