// LINK entries: references to other modules and to builtins.  The last six
// fields are working fields of the executor; in files they carry the values
// of a fresh entry (linked 0, wrapper 0, module -1, entry -1, names 0): the
// reader and the writer both set them so.  The wrapper and the two names are
// 32-bit handles (builtin table index + 1, interned text ids), not addresses.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"

constexpr int32_t LT_DATA = 0;   // "DATA"
constexpr int32_t LT_TYPE = 1;   // "TYPE"
constexpr int32_t LT_FUNC = 2;   // "FUNC"
constexpr int32_t LT_CFUNC = 3;  // "CFUNC"
constexpr int32_t LT_RFUNC = 4;  // "RFUNC"

struct LINK {
  int32_t linktype;   // LT_*
  oseginx msym;       // this image's MSYM entry naming the module
  oseginx lsym;       // this image's FSYM or DSYM entry naming the symbol
  int32_t linked;     // 0 until resolved
  uint32_t wrapper;   // cached builtin: table index + 1, 0 when none
  int32_t module;     // resolved module index, -1
  oseginx entry;      // resolved entry, -1
  uint32_t modname;   // module name text handle, 0
  uint32_t funcname;  // function name text handle, 0
};
static_assert(sizeof(LINK) == 36, "LINK entries are nine words");

// A fresh entry of that type, msym and lsym.
LINK* link_new(mtxid pool, int32_t linktype, oseginx msym, oseginx lsym);
int32_t link_size();  // 36
// Resets the six working fields to those of a fresh entry.
void link_clear_work(LINK* e);

OENTRY_FIELD(LINK, link, linktype, int32_t)
OENTRY_FIELD(LINK, link, msym, oseginx)
OENTRY_FIELD(LINK, link, lsym, oseginx)
OENTRY_FIELD(LINK, link, linked, int32_t)
OENTRY_FIELD(LINK, link, wrapper, uint32_t)
OENTRY_FIELD(LINK, link, module, int32_t)
OENTRY_FIELD(LINK, link, entry, oseginx)
OENTRY_FIELD(LINK, link, modname, uint32_t)
OENTRY_FIELD(LINK, link, funcname, uint32_t)
inline int link_is_linked(const LINK* e) { return link_get_linked(e); }

// "DATA", "TYPE", "FUNC", "CFUNC", "RFUNC"; another type as its decimal number
// (a shared text, valid until the next call).
const char* link_typename(int32_t linktype);

// "  Dump of LINK segment (%d):\n", then per entry
// "    link(%d): %-5s msym: 0x%x lsym: 0x%x\n".
void link_dump(const OSEG* seg, const OSEG* strs, FILE* out);
