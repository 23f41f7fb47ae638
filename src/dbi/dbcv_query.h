// Component versions in bulk: by patterns on the four name parts, by a
// query text from interpreted code, by a list of ids; traversals over a
// pattern query; sub-projects, subtypes, distinct names and versions, the
// highest instance number, and the browse query.  The common query fills
// the component-version cache with the rows it reads, within the cache's
// free room.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "dvclient/dvclient.h"
#include "util/mtx.h"

constexpr int DBCV_TRAVERSALS = 20;
constexpr int DBCV_QUERY_TEXT_MAX = 1023;  // longer texts are not remembered

// Patterns: an empty text or "*" leaves the part open; "*" or "?" in a part
// compares with MATCHES, else equality.  name and version are case-mapped
// in place.
int32_t* dbcv_query_parts(const char* subsystem, const char* cvtype, char* name, char* version, mtxid pool);
// The common query on "select unique compver.id, ... from " + text; an
// empty id list in the pool on any failure.
int32_t* dbcv_fetch_cvinfo_query(mtxid pool, const dv_var* in, int nin, const char* text);
// Runs what follows the first "from " of text, as one read-only statement;
// the list lives in the function's pool until the next call.  A text
// without "from " gives the empty list.
int32_t* dbcv_query_cvs(const char* text);
int dbcv_cache_cvs(const int32_t* ids);

int dbcv_traverse_start(const char* subsystem, const char* cvtype, char* name, char* version, mtxid pool);
int32_t dbcv_traverse_next(int slot);
int dbcv_traverse_end(int slot);

int32_t* dbcv_query_subprojs(int32_t project);
int32_t* dbcv_subtypes(int32_t type, mtxid pool);
char** dbcv_get_uniq_projnames(const char* owner, const char* status);
char** dbcv_get_uniq_versions(const char* subsystem, const char* cvtype, char* name, const char* owner,
                              const char* status);
char** dbcv_get_uniq_subsystems(const char* cvtype, char* name);
int dbcv_get_max_instance(const char* cvtype, char* name, const char* prefix);
// Triples (id, name less the cvtype's length, attribute text) of the
// component versions of the subquery; the shared empty list on failure.
char** dbcv_pts_browse_query(const char* subquery, const char* cvtype, const char* atname);

// Test seam: forgets the remembered texts, traversals and pools.
void dbcv_query_reset();
