// Bind sites and bindings: the ordered bind-site lists of their owners
// (chained through has_next_bs, a negative number ending a list), the
// 256-entry bind-site cache, the field reads and changes, the binding rows
// of a project one at a time and as lists, and the collection of a
// subtree's bindings.
//
// Main thread only.  Writers require an open transaction, except the three
// binding time setters.
#pragma once
#include <cstdint>
#include <string>

#include "util/mtx.h"

constexpr int DBBS_CACHE_SIZE = 256;
constexpr int DBBS_TAG_MAX = 32;
constexpr int DBBS_INFO_MAX = 258;

struct bsinfo {
  int in_use;
  int32_t bsid;
  char tag[DBBS_TAG_MAX + 1];
  char info[DBBS_INFO_MAX + 1];
  std::string ui_info;
  int32_t owner;  // is_bsite_of
  int32_t type;   // has_bstype
  int32_t next;   // has_next_bs
};

// One binding; a list ends with a record whose has_parent is 0.
struct bindinfo {
  int32_t has_parent;
  int32_t has_child;
  int32_t has_bound_bs;
  int32_t create_time;
};

// One bind site of dbbs_bsites; a list ends with a record whose bsid is 0.
struct bsrec {
  int32_t bsid;
  int32_t has_bstype;
  char info[260];
};

// A fresh end marker: negative, only its sign matters.
int32_t dbbs_end_marker();

// The new bind site, linked before next (at the end for next 0, negative
// or the new site itself); 0 on failure.
int32_t dbbs_create(int32_t owner, int32_t type, const char* tag, int32_t next);
// With link 0 and next 1 or more the row keeps next and is not linked.
int32_t dbbs_qcreate(int32_t owner, int32_t type, const char* tag, int32_t next, const char* info, int link);
// Links bs into owner's list before next, or at the end.  A next that does
// not exist or belongs to another owner is refused (14802).  1 or 0.
int dbbs_insert(int32_t bs, int32_t next, int32_t owner);
int dbbs_remove(int32_t bs);
int dbbs_move(int32_t bs, int32_t next);
int dbbs_delete(int32_t bs);
int32_t dbbs_last(int32_t owner);
int32_t dbbs_next(int32_t bs);
int32_t dbbs_prev(int32_t bs);
int32_t dbbs_owner(int32_t bs);
// The type; 0 when the bind site does not exist, -1 on a database failure.
int32_t dbbs_cached_bstype(int32_t bs);
const char* dbbs_tag(int32_t bs);
const char* dbbs_descriptor(int32_t bs);
const char* dbbs_ui_info(int32_t bs);
int dbbs_set_tag(int32_t bs, const char* tag);
// descr becomes its first two fields, "/" and the case-mapped third field;
// fewer than three fields give 0 and change nothing.
int dbbs_set_descriptor(int32_t bs, char* descr);
int dbbs_set_ui_info(int32_t bs, const char* text);
bsinfo* dbbs_fetch_bsinfo(int32_t bs);

// The owner's bind sites in pool memory, in list order when ordered; the
// empty list on failure.
int32_t* dbbs_fetch_cv_bsites(int32_t owner, mtxid pool, int ordered);
int32_t* dbcv_bsites(int32_t owner, mtxid pool);
int32_t* dbcv_ordered_bsites(int32_t owner, mtxid pool);
int32_t* dbcv_bsites_by_tag(int32_t owner, const char* tag, mtxid pool);
bsrec* dbbs_bsites(mtxid pool, int32_t owner);
int32_t* dbbs_query_bsites(mtxid pool, const char* pattern);
int32_t* dbbs_identify_patn(const char* first, const char* second, const char* third, mtxid pool);
// In a pool of the function's own, valid until the next call.
int32_t* dbbs_bsites_by_cvtype(const char* cvtype);
// Frees every cache entry holding bs, or every entry for 0.
void dbbs_cache_clear(int32_t bs);
// The cache entry holding bs, or null (no database access).
bsinfo* dbbs_cache_find(int32_t bs);

int dbbs_bind(int32_t bs, int32_t project, int32_t parent, int32_t child);
int dbbs_unbind(int32_t bs, int32_t project);
int dbbs_update_binding_child(int32_t project, int32_t bs, int32_t child);
int dbbs_update_binding_parent(int32_t project, int32_t old_bs, int32_t parent, int32_t new_bs, int create_time);
int dbbs_is_bound(int32_t bs, int32_t project);
// The child bound there; 0 when none, -1 on a database failure.
int32_t dbbs_bound_cv(int32_t bs, int32_t project);
int32_t* dbbs_bound_asms(int32_t bs, mtxid pool);
int dbbs_get_bind_time(int32_t bs, int32_t project);
int dbbs_set_bind_time(int32_t bs, int32_t project, int time);
// -1 with 14803 (no binding) or 14805/14804 (null time).
int dbbs_get_sync_time(int32_t bs, int32_t project);
int dbbs_set_sync_time(int32_t bs, int32_t project, int time);
int dbbs_get_wa_time(int32_t bs, int32_t project);
int dbbs_set_wa_time(int32_t bs, int32_t project, int time);

// All bindings of the project, in a buffer of the function's own, valid
// until the next call; null on failure.
bindinfo* dbbs_bindings(int32_t project, int sort);
bindinfo* dbbs_cv_bindings(mtxid pool, int32_t project, int32_t parent);
int dbbs_put_bindings(int32_t project, const bindinfo* list);
// The collection list's steps: the bindings holding child; the children
// newly found under parent; the whole subtree below cv.
int dbbs_fetch_bindings_par(mtxid pool, int32_t project, int32_t child);
int32_t* dbbs_fetch_bindings_chd(mtxid pool, int32_t project, int32_t parent);
int dbbs_fetch_bindings_chd_r(mtxid pool, int32_t project, int32_t cv);
// The subtree's bindings then those holding cv (all bindings for the root
// member), in pool memory; null on failure at any depth.
bindinfo* dbbs_fetch_cv_bindings(mtxid pool, int32_t project, int32_t cv);

// Test seam: empties the cache and forgets the buffers.
void dbbs_reset();
