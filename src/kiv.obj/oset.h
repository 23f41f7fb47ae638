// Object sets: the table of every module the executor can run.  A module is
// registered from an object library (its name, the library path and the
// offset of its image) or from an in-memory image; its image header and each
// of its segments are read from the library file on first use, so a process
// touches only the code it runs.  A module is named by its objid, its slot in
// the set's module array.
//
// Loading a DVAL segment also loads the module's string segment and converts
// the stored cells: string constants become dynamic strings in the module's
// pool, array and table cells the addresses of their DVAL entries.
//
// Every operation asserts the set's signature; those taking an objid assert
// 0 <= objid < nextent and that the slot holds a module.
// Single-threaded: the interpreter's main thread only.
#pragma once
#include <cstdint>
#include <ctime>

#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"
#include "util/mtx.h"
#include "util/ntbl.h"

constexpr int32_t OBJID_BAD = -1;
constexpr int32_t OSET_INITIAL_SLOTS = 32;  // grows by half when full

// One segment slot of a module.
struct sinf {
  int present;   // the segment is in memory
  int32_t lock;  // use count: never causes an unload
  mtxid pool;    // the module's pool
  OSEG* seg;
  uint32_t last_access;  // the set's access counter at the last access
  uint32_t access_count;
};

// Module record, in a pool of its own below the set's pool.
struct omod {
  mtxid pool;               // holds the image header, the segments and converted values
  char* name;               // copy
  time_t load_time;         // when the module was added
  OIMG* image;              // null until the image header has been read
  char* libpath;            // copy; null for a module added from an in-memory image
  long offset;              // of the module's image in the library file
  int initdone;             // __INIT__ has run or is running
  sinf segs[OSID_MAX + 1];  // slot i for segment id i; slot 0 unused
};

struct OSET {
  mtxid pool;          // own pool
  NTBL* names;         // module name -> module record
  uint32_t access;     // advanced by every slot access
  int32_t capacity;    // of the module array
  int32_t nextent;     // slots in use, freed ones below the highest included
  omod** modules;      // null for a free slot
  uint32_t signature;  // OSET_SIGNATURE while valid
};

// A new set in a pool of its own (below parent unless MTXID_BAD); null on
// failure.
OSET* omgr_newset(mtxid parent);
// Registers every module of the library at path (no image or segment is
// read).  1; 0 when the library cannot be opened or is bad (its message is
// on the error stack) or a module cannot be added ("Failed to add module:
// <name>.\n" on stderr, that module removed again).  Modules already in the
// set are left as they are.
int omgr_addlib(OSET* oset, const char* path);
// Registers one module: from image (the set takes the image over, with its
// pool) or, without one, as the module name at offset in the library file.
// A null name takes the image's.  With load_now every segment is read at
// once.  1, also when a module of that name is present (nothing is done); 0
// on failure, which leaves the record registered for omgr_delmodule.
int omgr_addmodule(OSET* oset, OIMG* image, const char* libpath, const char* name, long offset,
                   int load_now);
// Closes the module's pool (segments, values, image), forgets its name and
// frees its slot.  1.
int omgr_delmodule(OSET* oset, int32_t objid);
// The module's objid, or OBJID_BAD.
int32_t omgr_findmodule(OSET* oset, const char* name);

const char* omgr_modname(OSET* oset, int32_t objid);
const char* omgr_modlibpath(OSET* oset, int32_t objid);  // null for an in-memory image
time_t omgr_modtime(OSET* oset, int32_t objid);
int omgr_get_initdone(OSET* oset, int32_t objid);
int omgr_set_initdone(OSET* oset, int32_t objid, int flag);  // 1

// Slot access; each loads the segment on first use (2500 when the library
// cannot be reopened, 1502 when its image lacks the segment or holds a bad
// value cell, or the image reader's own message).  A failed load leaves the
// slot absent, so the next access tries again.
// The segment with its lock count raised; null when it cannot be loaded.
OSEG* omgr_lockseg(OSET* oset, int32_t objid, int segid);
// Lowers the lock count (asserted above 0).  1, or 0 when the segment cannot
// be loaded.
int omgr_unlockseg(OSET* oset, int32_t objid, int segid);
// The entry the reference names in the module's segment; null when the
// segment cannot be loaded or the index is not below its entry count.
void* omgr_addr(OSET* oset, int32_t objid, oseginx inx);
// The pool that owns the module's segment, or MTXID_BAD when it cannot be
// loaded.
mtxid omgr_segpool(OSET* oset, int32_t objid, int segid);

// 1 when a module of exactly that name / from exactly that library path is
// in the set, else 0.
int omgr_hasmodule(OSET* oset, const char* name);
int omgr_haslib(OSET* oset, const char* path);
// Null-terminated arrays of copies in pool: the modules' names / library
// paths in slot order, a text equal to the one before it left out (modules
// without a library path give none).  Null when memory runs out.
char** omgr_modules(OSET* oset, mtxid pool);
char** omgr_libs(OSET* oset, mtxid pool);
