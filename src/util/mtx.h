// Memory pools.  A pool is named by a small integer, its mtxid; blocks are
// allocated "in" a pool and the whole pool is given back at once.  Pools form
// a tree: closing a pool closes every pool attached below it.
//
// Every call takes the caller's source file and line as trailing arguments
// with defaults that name the call site, so callers write
// mtx_alloc(pool, n) and a programming error (a block that is not in the
// named pool, a cycle in the tree) is reported at the caller's position.
// mtx_open records the position in the pool's descriptor.
//
// Single-threaded: the layer has no locks and is used from the interpreter's
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t mtxid;
constexpr mtxid MTXID_BAD = 0x7fffffff;

// Opens an empty pool without parent; MTXID_BAD when no descriptor can be had.
mtxid mtx_open(const char* file = __builtin_FILE(), int line = __builtin_LINE());
// The usual form: the name is only for the reader and is not stored.
#define MTX_OPEN(name) mtx_open(__FILE__, __LINE__)

// Detaches the pool from its parent, then frees the blocks of the pool and of
// all its descendants and closes them all.  Nonzero.
int mtx_close(mtxid id, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Frees the pool's blocks and closes all its descendants; the pool stays open
// under the same id, parent and place.  Nonzero.
int mtx_clear(mtxid id, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// A block of size bytes (0 counts as 1) recorded in the pool; null on failure.
void* mtx_alloc(mtxid id, size_t size, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());
// Resizes a block recorded in the pool (0 counts as 1); null on failure, and
// the old block then stays valid and recorded.
void* mtx_realloc(mtxid id, void* block, size_t size, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE());
// Frees one block recorded in the pool.  Nonzero.
int mtx_free(mtxid id, void* block, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());
// mtx_alloc of size (> 0) bytes, then copies src into it.
void* mtx_copy(mtxid id, const void* src, size_t size, const char* file = __builtin_FILE(),
               int line = __builtin_LINE());
// Moves the record of a block (own or shared) from pool src to pool target
// without copying it.  1, or 0 when the target's block list cannot grow (the block then stays
// in src).
int mtx_move(mtxid target, mtxid src, void* block, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());
// --- Shared blocks --------------------------------------------------------------
// A shared block is held by several pools at once: each holder has a record
// of it marked as shared, and the block goes when the last record does.  The
// count of holders lives in the block; the layer asks the drop hook, which
// lowers it and answers nonzero when that was the last holder (the layer then
// frees the block).  Closing or clearing a pool drops its shared records.
typedef int (*mtx_drop_fn)(void* block);
void mtx_set_drop_hook(mtx_drop_fn fn);
// Marks the pool's own record of block as shared.  0 when the block is not
// among the pool's newest `window` records (nothing changes then).
int mtx_share(mtxid id, void* block, int32_t window);
// Adds a shared record of block to the pool; 0 when the list cannot grow.
int mtx_hold(mtxid id, void* block, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());
// Turns the pool's shared record of block back into its own (the last holder).
int mtx_unshare(mtxid id, void* block, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());
// Drops one shared record of block from the pool and asks the drop hook.  1.
int mtx_release(mtxid id, void* block, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());

// Makes child a child of parent (detaching it from a former parent first).
// Attaching a pool to itself does nothing; attaching a pool below one of its
// own descendants is a fatal assertion.  1.
int mtx_attach(mtxid parent, mtxid child, const char* file = __builtin_FILE(),
               int line = __builtin_LINE());
// The parent pool, or MTXID_BAD (also for MTXID_BAD itself).
mtxid mtx_parent(mtxid id);

// Out-of-memory callback: called after a failed heap allocation of the layer;
// nonzero asks for a retry, 0 gives up silently.  Null removes it.
typedef int (*mtx_nomem_fn)();
void mtx_set_nomem_callback(mtx_nomem_fn fn);
// Nonzero while the callback runs for the first time within one failure.
int mtx_nomem_first();

// Reserved diagnostic dump of a pool; does nothing.  1.
int mtx_dump(mtxid id, const char* file_name);

// --- Retrying out-of-memory callbacks ----------------------------------------
// The programs' callbacks print a notice, wait 10 seconds and ask for a retry
// until 300 seconds have passed since the first notice of one failure.
constexpr int MTX_RETRY_WAIT_S = 10;
constexpr int MTX_RETRY_LIMIT_S = 300;

struct mtx_retry_texts {
  const char* first;  // printed on the first call of a failure
  const char* again;  // printed before each later retry
  const char* abort;  // printed when giving up
};
// One call of such a callback, for the caller's texts (written on stderr):
// nonzero to retry, 0 to give up.
int mtx_nomem_retry(const mtx_retry_texts& texts);

// Clock and sleeper used by mtx_nomem_retry; tests replace them.  Null
// restores the real ones (time(nullptr) and a sleep in seconds).
typedef int64_t (*mtx_clock_fn)();
typedef void (*mtx_sleep_fn)(int seconds);
void mtx_set_retry_clock(mtx_clock_fn now, mtx_sleep_fn sleep);

// --- Test seams ---------------------------------------------------------------
// The one allocation-failure hook: every heap allocation of the pool layer
// (blocks, block lists, the descriptor table, the close list) asks it first;
// a nonzero answer makes that allocation fail as if the heap were exhausted.
// Returns the previous hook.  Null removes it.
typedef int (*mtx_fail_hook)(size_t size);
mtx_fail_hook mtx_set_fail_hook(mtx_fail_hook hook);
// malloc and realloc through that hook, for the library's own storage that
// lives outside pools (the error stack): no out-of-memory callback, no message.
void* mtx_heap_malloc(size_t size);
void* mtx_heap_realloc(void* block, size_t size);

// Read-only views for tests.
struct mtx_stats {
  int32_t table_capacity;  // descriptors the table has room for
  int32_t high_water;      // descriptors ever handed out
  int32_t open_pools;      // pools on the open list
};
mtx_stats mtx_get_stats();
int32_t mtx_block_count(mtxid id);     // blocks recorded in the pool
int32_t mtx_block_capacity(mtxid id);  // entries its block list has room for
int mtx_has_block(mtxid id, const void* block);  // own or shared record
int mtx_is_open(mtxid id);
// Lowers the limit of descriptors ever handed out (normally 0x7ffffffe), so
// that running out of ids can be tested.
void mtx_set_id_limit_for_tests(int32_t limit);

// A pool for one call's work, closed when its scope ends; with a parent it
// is attached below it.  The opener's file and line stay those of the scope.
struct MtxScope {
  mtxid id;
  explicit MtxScope(const char* file = __builtin_FILE(), int line = __builtin_LINE()) : id(mtx_open(file, line)) {}
  explicit MtxScope(mtxid parent, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : id(mtx_open(file, line)) {
    if (id != MTXID_BAD) mtx_attach(parent, id, file, line);
  }
  ~MtxScope() {
    if (id != MTXID_BAD) mtx_close(id);
  }
  MtxScope(const MtxScope&) = delete;
  MtxScope& operator=(const MtxScope&) = delete;
};
