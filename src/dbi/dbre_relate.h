// Named, directed relations between component versions: existence,
// creation confirmed against other sessions, deletion, creation times,
// direct neighbours, relation names, the general relation query, the
// version history ("successor") with its breadth-first transitive walk;
// and the server look-up helpers behind the dbutils builtins.
//
// Main thread only.  Writers require an open transaction.
#pragma once
#include <cstdint>

#include "util/mtx.h"

constexpr int DBRE_CREATE_ROUNDS = 100;

int dbre_relate_exists(int32_t from, const char* name, int32_t to);
int dbre_relate_create(int32_t from, const char* name, int32_t to);
int dbre_relate_if_new(int32_t from, const char* name, int32_t to);
int dbre_unrelate(int32_t from, const char* name, int32_t to);
int dbre_unrelate_all(int32_t cv);
int dbre_relation_create_time(int32_t from, const char* name, int32_t to, int* time);
int dbre_set_relation_create_time(int32_t from, const char* name, int32_t to, int time);
// direction 1: the to-side of relations from cv; 0: the from-side of
// relations to cv.
int32_t* dbre_related(int32_t cv, const char* name, int direction, mtxid pool);
char** dbre_relationships(int32_t cv, mtxid pool);
// Three texts per relation (from, to, name); pool MTXID_BAD uses a pool of
// the unit that the next call closes.  Null on failure.
char** dbre_query_relationships(int32_t from, int32_t to, const char* name, mtxid pool);

int dbre_add_pred(int32_t cv, int32_t pred);
// Only reads: true when pred is a direct predecessor of cv.
int dbre_is_pred(int32_t cv, int32_t pred);
int dbre_remove_pred(int32_t cv, int32_t pred);
int32_t* dbre_predecessors(int32_t cv, mtxid pool);
int32_t* dbre_successors(int32_t cv, mtxid pool);
// The start, then every component version reached once, breadth first.
int32_t* dbre_all_predecessors(int32_t cv, mtxid pool);
int32_t* dbre_all_successors(int32_t cv, mtxid pool);
int dbre_is_predecessor_of(int32_t a, int32_t b, mtxid pool);

// The server recorded for a database path ("" when none); set and remove
// give the post's result; the default server's address ("" on failure),
// in a buffer valid until the next call.
const char* getServer_impl(const char* db_path);
int setServer_impl(const char* db_path, const char* server);
int removeServer_impl(const char* db_path);
const char* getDefaultServer_impl();

// Test seam: forgets the general query's statement and the unit's pools.
void dbre_reset();
