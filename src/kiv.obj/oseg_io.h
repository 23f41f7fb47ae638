// Internal helpers shared by the segment and image units.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kiv.obj/oentry.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/strs.h"
#include "util/mfil.h"
#include "util/mtx.h"

// Bytes from the stream position to the end of the file; -1 when unknown.
// The position is left where it was.
int64_t oseg_stream_left(MFIL* stream);

// The head line of a dump, "  Dump of %s segment (%d):\n", after asserting
// that the segment is of the kind the dump expects.
void oseg_dump_head(const OSEG* seg, int segid, FILE* out);

// Entry i of a segment (no check beyond the signature).
template <class T>
inline const T* oseg_entry(const OSEG* seg, int32_t i) {
  return static_cast<const T*>(seg->data) + i;
}

// The first symbol entry (DSYM, FSYM: a flavor and a name) of that name in
// a segment of kind segid; with exported_only, exported entries only.  Null
// when there is none.
template <class T>
inline T* oseg_find_symbol(const OSEG* seg, int segid, const OSEG* strs, const char* name,
                           bool exported_only) {
  KIV_NIL(name);
  KIV_ASSERT(seg && seg->segid == segid);
  for (int32_t i = 0; i < seg->numused; i++) {
    const T* e = oseg_entry<T>(seg, i);
    if (exported_only && !flavor_is_exported(e->flavor)) continue;
    const char* text = strs_get(strs, e->name);
    if (text && strcmp(text, name) == 0) return const_cast<T*>(e);
  }
  return nullptr;
}

// A copy of an entry record allocated in pool; null when memory runs out.
template <class T>
inline T* oseg_entry_new(mtxid pool, const T& value) {
  auto* e = static_cast<T*>(mtx_alloc(pool, sizeof(T)));
  if (e) *e = value;
  return e;
}
