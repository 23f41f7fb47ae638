// Numbered name table: names with a value (an address) in insertion order,
// each given a number at first insertion that is never reused.  Lookups are
// linear; the tables are small (the modules of an object set, the entries of
// the source stack).  The table lives in its own pool and keeps the copies of
// its names in a child pool.
#pragma once
#include <cstdint>

#include "util/mtx.h"

constexpr int32_t NTBL_INITIAL_CAPACITY = 10;

struct NTBL_ITEM {
  int32_t number;
  char* name;  // copy in the names pool
  uintptr_t value;
};

struct NTBL {
  mtxid pool;
  mtxid names_pool;
  int32_t capacity;  // of items
  int32_t count;
  int32_t next_number;  // starts at 1, never reset
  NTBL_ITEM* items;
  uint32_t signature;  // NTBL_SIGNATURE while valid
};

struct ntblt {
  NTBL* table;
  int32_t next;  // array position
  uint32_t signature;
};

NTBL* ntbl_create(mtxid parent);
// The name's number (a present name keeps it and gets the new value); 0 on
// failure, when the whole table has been freed.
int32_t ntbl_add(NTBL* t, const char* name, uintptr_t value);
// The value, or 0 when absent.
uintptr_t ntbl_lookup(NTBL* t, const char* name);
// 1 found (name and value stored where asked), 0 not.
int ntbl_get(NTBL* t, int32_t number, const char** name, uintptr_t* value);
// 1 removed (the last item takes its place), 0 absent.
int ntbl_delete(NTBL* t, const char* name);
// Empties the table; numbers keep counting up.  1, or 0 when the names pool
// cannot be reopened, when the table has been freed.
int ntbl_reset(NTBL* t);
// Invalidates and frees the table.  1.
int ntbl_destroy(NTBL* t);

ntblt* ntbl_tv_open(NTBL* t);
// The next item's number in array order, or 0 at the end, when the traversal
// has been freed.
int32_t ntbl_tv_next(ntblt* tv, const char** name, uintptr_t* value);
