// MSYM entries: the modules a module refers to.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

struct MSYM {
  oseginx name;  // string
  oseginx tlst;  // lists of that module's type, data, function and module symbols
  oseginx dlst;
  oseginx flst;
  oseginx mlst;
};
static_assert(sizeof(MSYM) == 20, "MSYM entries are five words");

// A new entry in pool (null when memory runs out); append it with oseg_append.
MSYM* msym_new(mtxid pool, oseginx name, oseginx tlst, oseginx dlst, oseginx flst, oseginx mlst);
int32_t msym_size();  // 20
OENTRY_FIELD(MSYM, msym, name, oseginx)
OENTRY_FIELD(MSYM, msym, tlst, oseginx)
OENTRY_FIELD(MSYM, msym, dlst, oseginx)
OENTRY_FIELD(MSYM, msym, flst, oseginx)
OENTRY_FIELD(MSYM, msym, mlst, oseginx)

// "  Dump of MSYM segment (%d):\n", then per entry
// "    msym(%d): %-10s" " mlst: %s dlst: %s flst: %s tlst: %s\n".
void msym_dump(const OSEG* seg, const OSEG* strs, FILE* out);
