// Memory pools: a descriptor table indexed by mtxid, an open list and a free
// list through the same two link fields, and a parent / first-child /
// next-sibling tree.  Each descriptor keeps an array of its live blocks.
#include "util/mtx.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "emi/emi.h"
#include "norvale/src/norvale.h"
#include "util/kiv_assert.h"

namespace {

constexpr int32_t kTableInitial = 32;
constexpr int32_t kBlocksInitial = 4;
constexpr int32_t kBlocksKept = 41;  // block lists up to this size survive a close
constexpr int32_t kCloseListInitial = 128;
constexpr int kCompactEvery = 5000;  // compaction on the close after this many
constexpr int32_t kIdLimit = 0x7ffffffe;

struct Desc {
  void** blocks;
  int32_t capacity;
  int32_t count;
  mtxid next;     // open: next older pool; free: next free descriptor
  mtxid prev;     // open: next newer pool; free: previous free descriptor
  mtxid parent;
  mtxid child;    // most recently attached child
  mtxid sibling;  // next older child of the same parent
  const char* file;
  int line;
  bool open;
};

Desc* g_table = nullptr;
int32_t g_capacity = 0;
int32_t g_high_water = 0;
int32_t g_id_limit = kIdLimit;
mtxid g_open_head = MTXID_BAD;
mtxid g_free_head = MTXID_BAD;
mtxid* g_close_list = nullptr;
int32_t g_close_capacity = 0;
int g_close_counter = 0;
mtx_nomem_fn g_nomem = nullptr;
int g_nomem_first = 0;
mtx_fail_hook g_fail_hook = nullptr;
mtx_drop_fn g_drop = nullptr;

// A shared record is the block's address with the low bit set (heap blocks
// are aligned, so an own record never has it).
void* shared_rec(const void* block) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) | 1);
}
bool is_shared_rec(const void* rec) { return (reinterpret_cast<uintptr_t>(rec) & 1) != 0; }
void* rec_block(void* rec) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(rec) & ~uintptr_t(1));
}

int64_t real_clock() { return static_cast<int64_t>(time(nullptr)); }
void real_sleep(int seconds) { nrv_sleep(static_cast<unsigned>(seconds)); }
mtx_clock_fn g_clock = real_clock;
mtx_sleep_fn g_sleep = real_sleep;

// The heap call itself, after asking the failure hook.
void* raw_alloc(void* old, size_t size) {
  if (g_fail_hook && g_fail_hook(size)) return nullptr;
  return old ? realloc(old, size) : malloc(size);
}

// Pushes 101 with this unit's position and prints the whole stack.
void report_nomem() {
  emi_push(1, __FILE__, __LINE__, 0, 101, nullptr);
  emi_flush(0);
}

// Every heap allocation of the layer: on failure the out-of-memory callback
// decides whether to retry; without one, "Out of memory" and message 101.
void* heap_alloc(void* old, size_t size) {
  if (size == 0) size = 1;
  if (void* p = raw_alloc(old, size)) return p;
  g_nomem_first = 1;
  // The callback is read anew on every turn: it may remove itself.
  while (mtx_nomem_fn cb = g_nomem) {
    if (cb() == 0) {
      g_nomem_first = 0;
      return nullptr;
    }
    g_nomem_first = 0;
    if (void* p = raw_alloc(old, size)) return p;
  }
  g_nomem_first = 0;
  fputs("Out of memory\n", stderr);
  report_nomem();
  return nullptr;
}

Desc& desc(mtxid id, const char* file, int line) {
  KIV_ASSERT_AT(id >= 0 && id < g_high_water && g_table[id].open, file, line);
  return g_table[id];
}

// Makes room for one more block record of pool id.  False when the list
// cannot be had.  The table is indexed anew after each allocation, since an
// out-of-memory callback or a print handler may open pools meanwhile.
bool reserve_block(mtxid id) {
  if (g_table[id].blocks == nullptr) {
    void* p = heap_alloc(nullptr, kBlocksInitial * sizeof(void*));
    if (!p) return false;
    g_table[id].blocks = static_cast<void**>(p);
    g_table[id].capacity = kBlocksInitial;
    return true;
  }
  if (g_table[id].count < g_table[id].capacity) return true;
  int32_t grown = g_table[id].capacity + g_table[id].capacity / 2;
  void* p = heap_alloc(g_table[id].blocks, static_cast<size_t>(grown) * sizeof(void*));
  if (!p) {
    report_nomem();
    return false;
  }
  g_table[id].blocks = static_cast<void**>(p);
  g_table[id].capacity = grown;
  return true;
}

// Index of the newest record of block in d; asserts that there is one.
int32_t find_block(const Desc& d, const void* block, const char* file, int line) {
  int32_t i = d.count - 1;
  while (i >= 0 && d.blocks[i] != block) i--;
  KIV_ASSERT_AT(i >= 0 && "block is not recorded in the pool", file, line);
  return i;
}

// Index of the newest record of block, own or shared; asserts there is one.
int32_t find_any(const Desc& d, const void* block, const char* file, int line) {
  const void* shared = shared_rec(block);
  int32_t i = d.count - 1;
  while (i >= 0 && d.blocks[i] != block && d.blocks[i] != shared) i--;
  KIV_ASSERT_AT(i >= 0 && "block is not recorded in the pool", file, line);
  return i;
}

void drop_record(Desc& d, int32_t i) { d.blocks[i] = d.blocks[--d.count]; }

// A shared record gone: the block goes too when it was the last holder.
void drop_shared(void* block) {
  KIV_ASSERT(g_drop != nullptr);
  if (g_drop(block)) free(block);
}

// Removes child from its parent's child list.
void detach(mtxid child, const char* file, int line) {
  Desc& c = g_table[child];
  if (c.parent == MTXID_BAD) return;
  Desc& p = g_table[c.parent];
  if (p.child == child) {
    p.child = c.sibling;
  } else {
    mtxid s = p.child;
    while (s != MTXID_BAD && g_table[s].sibling != child) s = g_table[s].sibling;
    KIV_ASSERT_AT(s != MTXID_BAD && "child missing from its parent's list", file, line);
    g_table[s].sibling = c.sibling;
  }
  c.parent = MTXID_BAD;
  c.sibling = MTXID_BAD;
}

void close_list_put(int32_t n, mtxid id) {
  // Keep room for the end marker behind every entry.
  if (n + 1 >= g_close_capacity) {
    int32_t grown = g_close_capacity ? g_close_capacity * 2 : kCloseListInitial;
    void* p = raw_alloc(g_close_list, static_cast<size_t>(grown) * sizeof(mtxid));
    KIV_ASSERT(p != nullptr && "close list cannot grow");
    g_close_list = static_cast<mtxid*>(p);
    g_close_capacity = grown;
  }
  g_close_list[n] = id;
}

// Pre-order walk of the subtree of root into the close list, ended by
// MTXID_BAD: a pool, then each child (newest first) with its own subtree.
void build_close_list(mtxid root) {
  int32_t n = 0;
  mtxid cur = root;
  for (;;) {
    close_list_put(n++, cur);
    if (g_table[cur].child != MTXID_BAD) {
      cur = g_table[cur].child;
      continue;
    }
    while (cur != root && g_table[cur].sibling == MTXID_BAD) cur = g_table[cur].parent;
    if (cur == root) break;
    cur = g_table[cur].sibling;
  }
  close_list_put(n, MTXID_BAD);
}

void free_blocks(Desc& d) {
  for (int32_t i = 0; i < d.count; i++) {
    if (is_shared_rec(d.blocks[i]))
      drop_shared(rec_block(d.blocks[i]));
    else
      free(d.blocks[i]);
  }
  d.count = 0;
  if (d.capacity > kBlocksKept) {
    free(d.blocks);
    d.blocks = nullptr;
    d.capacity = 0;
  }
}

// Moves an open descriptor from the open list to the front of the free list.
void release_desc(mtxid id) {
  Desc& d = g_table[id];
  if (d.prev != MTXID_BAD)
    g_table[d.prev].next = d.next;
  else
    g_open_head = d.next;
  if (d.next != MTXID_BAD) g_table[d.next].prev = d.prev;
  d.next = g_free_head;
  d.prev = MTXID_BAD;
  if (g_free_head != MTXID_BAD) g_table[g_free_head].prev = id;
  g_free_head = id;
  d.open = false;
}

// Frees the blocks of the subtree of id and closes its pools; keep_root
// leaves id itself open (clear).
void close_subtree(mtxid id, bool keep_root) {
  build_close_list(id);
  for (int32_t i = 0; g_close_list[i] != MTXID_BAD; i++) {
    mtxid m = g_close_list[i];
    free_blocks(g_table[m]);
    if (!(keep_root && m == id)) release_desc(m);
  }
}

}  // namespace

mtxid mtx_open(const char* file, int line) {
  if (g_table == nullptr) {
    void* p = heap_alloc(nullptr, kTableInitial * sizeof(Desc));
    if (!p) return MTXID_BAD;
    g_table = static_cast<Desc*>(p);
    g_capacity = kTableInitial;
  }
  mtxid id;
  if (g_free_head != MTXID_BAD) {
    id = g_free_head;
    g_free_head = g_table[id].next;
    if (g_free_head != MTXID_BAD) g_table[g_free_head].prev = MTXID_BAD;
  } else {
    if (g_high_water == g_capacity) {
      int64_t grown = g_capacity + g_capacity / 2;
      if (grown > int64_t{g_id_limit} + 1) grown = int64_t{g_id_limit} + 1;
      void* p = heap_alloc(g_table, static_cast<size_t>(grown) * sizeof(Desc));
      if (!p) return MTXID_BAD;
      g_table = static_cast<Desc*>(p);
      g_capacity = static_cast<int32_t>(grown);
    }
    id = g_high_water;
    if (id == g_id_limit) {
      emi_push(0, __FILE__, __LINE__, 0, 100, nullptr);
      emi_flush(0);
      exit(1);
    }
    g_table[id].blocks = nullptr;
    g_table[id].capacity = 0;
    g_high_water++;
  }
  Desc& d = g_table[id];
  d.count = 0;
  d.parent = d.child = d.sibling = d.prev = MTXID_BAD;
  d.file = file;
  d.line = line;
  d.open = true;
  d.next = g_open_head;
  if (g_open_head != MTXID_BAD) g_table[g_open_head].prev = id;
  g_open_head = id;
  return id;
}

int mtx_close(mtxid id, const char* file, int line) {
  desc(id, file, line);
  detach(id, file, line);
  close_subtree(id, false);
  if (++g_close_counter > kCompactEvery) {
    g_close_counter = 0;
    malloc_trim(0);
  }
  return 1;
}

int mtx_clear(mtxid id, const char* file, int line) {
  desc(id, file, line);
  close_subtree(id, true);
  g_table[id].child = MTXID_BAD;
  return 1;
}

void* mtx_alloc(mtxid id, size_t size, const char* file, int line) {
  desc(id, file, line);
  if (!reserve_block(id)) return nullptr;
  void* p = heap_alloc(nullptr, size);
  if (!p) return nullptr;
  Desc& d = g_table[id];
  d.blocks[d.count++] = p;
  return p;
}

void* mtx_realloc(mtxid id, void* block, size_t size, const char* file, int line) {
  int32_t i = find_block(desc(id, file, line), block, file, line);
  void* p = heap_alloc(block, size);
  if (!p) {
    report_nomem();
    return nullptr;
  }
  g_table[id].blocks[i] = p;
  return p;
}

int mtx_free(mtxid id, void* block, const char* file, int line) {
  Desc& d = desc(id, file, line);
  int32_t i = find_block(d, block, file, line);
  free(block);
  drop_record(d, i);
  return 1;
}

void* mtx_copy(mtxid id, const void* src, size_t size, const char* file, int line) {
  KIV_ASSERT_AT(size > 0, file, line);
  void* p = mtx_alloc(id, size, file, line);
  if (p) memcpy(p, src, size);
  return p;
}

int mtx_move(mtxid target, mtxid src, void* block, const char* file, int line) {
  desc(target, file, line);
  int32_t i = find_any(desc(src, file, line), block, file, line);
  if (!reserve_block(target)) return 0;
  Desc& t = g_table[target];
  t.blocks[t.count++] = g_table[src].blocks[i];
  // When target is src, the entry just appended is the one moved into i.
  drop_record(g_table[src], i);
  return 1;
}

void mtx_set_drop_hook(mtx_drop_fn fn) { g_drop = fn; }

int mtx_share(mtxid id, void* block, int32_t window) {
  Desc& d = desc(id, __FILE__, __LINE__);
  int32_t stop = d.count > window ? d.count - window : 0;
  for (int32_t i = d.count - 1; i >= stop; i--) {
    if (d.blocks[i] == block) {
      d.blocks[i] = shared_rec(block);
      return 1;
    }
  }
  return 0;
}

int mtx_hold(mtxid id, void* block, const char* file, int line) {
  desc(id, file, line);
  if (!reserve_block(id)) return 0;
  Desc& d = g_table[id];
  d.blocks[d.count++] = shared_rec(block);
  return 1;
}

int mtx_unshare(mtxid id, void* block, const char* file, int line) {
  Desc& d = desc(id, file, line);
  int32_t i = find_block(d, shared_rec(block), file, line);
  d.blocks[i] = block;
  return 1;
}

int mtx_release(mtxid id, void* block, const char* file, int line) {
  Desc& d = desc(id, file, line);
  drop_record(d, find_block(d, shared_rec(block), file, line));
  drop_shared(block);
  return 1;
}

int mtx_attach(mtxid parent, mtxid child, const char* file, int line) {
  desc(parent, file, line);
  desc(child, file, line);
  if (parent == child) return 1;
  for (mtxid a = g_table[parent].parent; a != MTXID_BAD; a = g_table[a].parent)
    KIV_ASSERT_AT(a != child && "pool attached below its own descendant", file, line);
  detach(child, file, line);
  Desc& c = g_table[child];
  Desc& p = g_table[parent];
  c.parent = parent;
  c.sibling = p.child;
  p.child = child;
  return 1;
}

mtxid mtx_parent(mtxid id) {
  if (id < 0 || id >= g_high_water || !g_table[id].open) return MTXID_BAD;
  return g_table[id].parent;
}

void mtx_set_nomem_callback(mtx_nomem_fn fn) { g_nomem = fn; }
int mtx_nomem_first() { return g_nomem_first; }
int mtx_dump(mtxid, const char*) { return 1; }

int mtx_nomem_retry(const mtx_retry_texts& texts) {
  static int64_t started = 0;
  if (mtx_nomem_first()) {
    started = g_clock();
    fputs(texts.first, stderr);
  } else if (g_clock() - started > MTX_RETRY_LIMIT_S) {
    fputs(texts.abort, stderr);
    return 0;
  } else {
    fputs(texts.again, stderr);
  }
  g_sleep(MTX_RETRY_WAIT_S);
  return 1;
}

void mtx_set_retry_clock(mtx_clock_fn now, mtx_sleep_fn sleep_fn) {
  g_clock = now ? now : real_clock;
  g_sleep = sleep_fn ? sleep_fn : real_sleep;
}

mtx_fail_hook mtx_set_fail_hook(mtx_fail_hook hook) {
  mtx_fail_hook old = g_fail_hook;
  g_fail_hook = hook;
  return old;
}

void* mtx_heap_malloc(size_t size) { return raw_alloc(nullptr, size ? size : 1); }
void* mtx_heap_realloc(void* block, size_t size) { return raw_alloc(block, size ? size : 1); }

mtx_stats mtx_get_stats() {
  mtx_stats s{g_capacity, g_high_water, 0};
  for (mtxid m = g_open_head; m != MTXID_BAD; m = g_table[m].next) s.open_pools++;
  return s;
}

int32_t mtx_block_count(mtxid id) { return desc(id, __FILE__, __LINE__).count; }
int32_t mtx_block_capacity(mtxid id) { return desc(id, __FILE__, __LINE__).capacity; }

int mtx_has_block(mtxid id, const void* block) {
  const Desc& d = desc(id, __FILE__, __LINE__);
  for (int32_t i = 0; i < d.count; i++)
    if (d.blocks[i] == block || d.blocks[i] == shared_rec(block)) return 1;
  return 0;
}

int mtx_is_open(mtxid id) { return id >= 0 && id < g_high_water && g_table[id].open; }

void mtx_set_id_limit_for_tests(int32_t limit) { g_id_limit = limit; }
