// The dbi builtin table.  Each row's wrapper checks the count and kinds
// (ccall_wrap.h); the adapters here refuse null texts with 3901, turn the
// database layer's terminated lists into array results, and keep SQL
// fragments from interpreted code to one read-only statement.
#include "mgrs/mod_dbi.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bsm/bsm_list.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbcv_acckey.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbcv_query.h"
#include "dbi/dbre_relate.h"
#include "dbi/dbs_session.h"
#include "dbi/dbu_acckey.h"
#include "dbutil/dbu_util.h"
#include "emi/emi.h"
#include "kiv/ccall_wrap.h"
#include "kiv/mod_platform.h"
#include "mgrs/mgrs.h"
#include "util/mtx.h"

namespace {

using ints = ccall_array<int32_t>;
using texts = ccall_array<const char*>;

// --- Argument checks ------------------------------------------------------------

bool null_text(const char* s) { return s == nullptr; }
bool null_text(texts list) { return list.count > 0 && list.data == nullptr; }
template <class T>
bool null_text(const T&) {
  return false;
}

// Fn behind a check that no text argument is null: 3901 with the
// builtin's name, and the call fails.
template <auto Fn, class Sig = decltype(Fn)>
struct checked;
template <auto Fn, class R, class... A>
struct checked<Fn, R (*)(A...)> {
  static std::optional<R> call(ccall_result* r, A... a) {
    if ((null_text(a) || ... || false)) {
      ccall_err_argtype(r->name);
      return std::nullopt;
    }
    return Fn(a...);
  }
};

// --- Results ----------------------------------------------------------------------

// A zero-terminated id list as an array result (null: empty).
ints id_list(const int32_t* ids) { return ids ? ints{ids, -1} : ints{nullptr, 0}; }
// A null-terminated text list as an array result (null: empty).
texts text_list(const char* const* list) { return list ? texts{list, -1} : texts{nullptr, 0}; }

// The SQL fragment refusal: the builtin answers its empty result.
bool fragment_ok(const char* builtin, const char* fragment) {
  if (mod_dbi_one_statement(fragment)) return true;
  EMI_PUSH(2, 4301, (std::string(builtin) + ": not one read-only statement").c_str());
  return false;
}

// --- Session, transactions, caches ---------------------------------------------------

// A second open would trip the session's invariant: refused instead.
int32_t open_db(const char* path) {
  if (dbs_is_open()) {
    EMI_PUSH(2, 4301, "Dbi_open: the session's database is already open");
    return 0;
  }
  return dbs_open(path);
}
int32_t start_tx() { return mgrs_start_tx(); }
int32_t commit_tx(int32_t level) { return mgrs_commit_tx(level); }
int32_t cancel_tx(int32_t level) { return mgrs_cancel_tx(level); }
const char* platform() { return "dorvane"; }
const char* db_version() { return dbu_get_dbversion(); }
void set_perm_cache_mode(int32_t mode) { dbs_set_perm_cache_mode(mode); }

// --- Queries -------------------------------------------------------------------------

ints query_cvs(const char* text) {
  if (!fragment_ok("Dbi_query_cvs", text)) return {nullptr, 0};
  return id_list(dbcv_query_cvs(text));
}
ints query_subprojs(int32_t project) { return id_list(dbcv_query_subprojs(project)); }
int32_t cache_cvs(ints ids) { return ids.count > 0 ? dbcv_cache_cvs(ids.data) : 1; }
texts query_relationships(int32_t from, int32_t to, const char* name) {
  return text_list(dbre_query_relationships(from, to, name, MTXID_BAD));
}
texts pts_browse_query(const char* subquery, const char* cvtype, const char* atname) {
  if (!fragment_ok("Dbi_pts_browse_query", subquery)) return {nullptr, 0};
  return text_list(dbcv_pts_browse_query(subquery, cvtype, atname));
}
// The builtins take the text first, then the part it is for.
int32_t valid_cv_partname(const char* name, const char* part) { return dbcv_valid_partname(part, name); }
int32_t valid_cv_partname_quiet(const char* name, const char* part) {
  return dbcv_valid_partname_quiet(part, name);
}
int32_t valid_attr_name(const char* name) { return dbat_valid_name(name); }
ints bsites_by_cvtype(const char* cvtype) { return id_list(dbbs_bsites_by_cvtype(cvtype)); }
texts children_bindtime_ary(int32_t project, int32_t parent) {
  return text_list(dbcv_children_bindtime_ary(project, parent));
}
ints children_bs_count_ary(int32_t project, int32_t parent) {
  return id_list(dbcv_children_bs_count_ary(project, parent));
}
texts uniq_projnames(const char* owner, const char* status) {
  return text_list(dbcv_get_uniq_projnames(owner, status));
}
// The name is case-mapped in place by the layer: it works on a copy.
texts uniq_versions(const char* subsystem, const char* cvtype, const char* name, const char* owner,
                    const char* status) {
  std::string copy = name;
  return text_list(dbcv_get_uniq_versions(subsystem, cvtype, copy.data(), owner, status));
}
int32_t max_instance(const char* cvtype, const char* name, const char* prefix) {
  std::string copy = name;
  return dbcv_get_max_instance(cvtype, copy.data(), prefix);
}
int32_t child_by_name(int32_t parent, int32_t project, const char* name) {
  return dbcv_child_by_name(parent, project, name);
}
int32_t release_id(const char* release) { return dbcv_get_release_id(release); }
int32_t acc_key(const char* name, const char* value) { return dbcv_get_acc_key(name, value); }
int32_t set_local_dbid(const char* dbid) { return dbcv_set_local_dbid(dbid); }

// The key names are loaded on first use; the count is one more than the
// highest key index.
int32_t max_acckeys() {
  dbu_init_acc_keys();
  return dbu_get_max_acckeys() + 1;
}
// Null (no text) for an index out of range.
const char* acc_key_name(int32_t index) { return dbu_get_acc_key_name(index); }

// The project member listings: the builtin fails when the listing fails
// (3901 for a null text); the cache-file list is empty.
std::optional<texts> listing(ccall_result* r, int32_t project, const char* base, texts names, texts second,
                             texts member, int bs) {
  if (null_text(base) || null_text(names) || null_text(second) || null_text(member)) {
    ccall_err_argtype(r->name);
    return std::nullopt;
  }
  char** rows = bsm_get_project_member_info(project, base, names.data, second.data, member.data, bs);
  if (!rows) return std::nullopt;
  return text_list(rows);
}
std::optional<texts> member_info(ccall_result* r, int32_t project, const char* base, texts names, texts second,
                                 texts member) {
  return listing(r, project, base, names, second, member, 0);
}
std::optional<texts> member_info_bs(ccall_result* r, int32_t project, const char* base, texts names, texts second,
                                    texts member) {
  return listing(r, project, base, names, second, member, 1);
}
texts cachefile_info(int32_t) { return text_list(bsm_cachefile_info()); }

// --- The permanent cache -------------------------------------------------------------

mtxid export_pool = MTXID_BAD;
std::vector<const char*> export_list;

// Attribute texts, the marker, component-version texts, the terminator;
// valid until the next export.  Empty when either half cannot be read.
texts get_perm_cache() {
  if (export_pool == MTXID_BAD)
    export_pool = MTX_OPEN("dbi export");
  else
    mtx_clear(export_pool);
  export_list.clear();
  if (export_pool == MTXID_BAD) return {nullptr, 0};
  char** at = dbat_get_perm_cache(export_pool);
  char** cv = at ? dbcv_get_perm_cache(export_pool) : nullptr;
  if (!at || !cv) return {nullptr, 0};
  for (char** p = at; *p; p++) export_list.push_back(*p);
  export_list.push_back(DBI_PERM_CACHE_MARKER);
  for (char** p = cv; *p; p++) export_list.push_back(*p);
  export_list.push_back(nullptr);
  return {export_list.data(), int32_t(export_list.size()) - 1};
}

// Loads the texts before the marker as attribute entries and, when that
// succeeds and the marker was there, the texts after it as component-version
// entries.  The layer gets copies: the caller's list stays as it was.
int32_t set_perm_cache(texts list) {
  std::vector<std::string> copies;
  for (int32_t i = 0; i < list.count && list.data[i]; i++) copies.emplace_back(list.data[i]);
  std::vector<char*> at, cv;
  bool marker = false;
  for (std::string& s : copies) {
    if (!marker && s == DBI_PERM_CACHE_MARKER)
      marker = true;
    else
      (marker ? cv : at).push_back(s.data());
  }
  at.push_back(nullptr);
  cv.push_back(nullptr);
  if (!dbat_set_perm_cache(at.data()) || !marker) return 0;
  return dbcv_set_perm_cache(cv.data());
}

// --- The combined project query ------------------------------------------------------

mtxid query_pool = MTXID_BAD;
bool query_ran = false;

// 1 with the three getters' lists set; 0 (and empty getters) when the
// query cannot run.
int32_t bsites_bindings_attrs_query(int32_t project, int32_t parent, texts fields) {
  if (query_pool != MTXID_BAD) mtx_close(query_pool);
  query_pool = MTX_OPEN("dbi combined query");
  query_ran = query_pool != MTXID_BAD &&
              dbcv_bsites_bindings_attrs(project, parent, fields.data, fields.count, query_pool) == 1;
  return query_ran;
}
ints query_cvs_of() { return query_ran ? id_list(dbcv_bsites_bindings_attrs_cvs()) : ints{nullptr, 0}; }
ints query_bsites_of() {
  return query_ran ? id_list(dbcv_bsites_bindings_attrs_bsites()) : ints{nullptr, 0};
}
texts query_attrs_of() {
  return query_ran ? text_list(dbcv_bsites_bindings_attrs_attrs()) : texts{nullptr, 0};
}

}  // namespace

bool mod_dbi_one_statement(const char* fragment) {
  if (!fragment) return false;
  char quote = 0;
  for (const char* p = fragment; *p; p++) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (*p == ';' || (p[0] == '-' && p[1] == '-') || (p[0] == '/' && p[1] == '*')) {
      return false;
    }
  }
  return quote == 0;
}

const ccall_entry mod_dbi_table[] = {
    CCALL_ROW("dbi:Dbi_init", checked<dbs_init>::call),
    CCALL_ROW("dbi:Dbi_open", checked<open_db>::call),
    CCALL_ROW("dbi:Dbi_close", dbs_close),
    CCALL_ROW("dbi:Dbi_cancel_tx", cancel_tx),
    CCALL_ROW("dbi:Dbi_commit_tx", commit_tx),
    CCALL_ROW("dbi:Dbi_start_tx", start_tx),
    CCALL_ROW("dbi:Dbi_query_cvs", checked<query_cvs>::call),
    CCALL_ROW("dbi:Dbi_query_subprojs", query_subprojs),
    CCALL_ROW("dbi:Dbi_cache_cvs", cache_cvs),
    CCALL_ROW("dbi:Dbi_query_relationships", checked<query_relationships>::call),
    CCALL_ROW("dbi:Dbi_platform", platform),
    CCALL_ROW("dbi:Dbi_uncache", mgrs_uncache),
    CCALL_ROW("dbi:Dbi_version", db_version),
    CCALL_ROW("dbi:Dbi_set_perm_cache_mode", set_perm_cache_mode),
    CCALL_ROW("dbi:Dbi_get_perm_cache", get_perm_cache),
    CCALL_ROW("dbi:Dbi_set_perm_cache", checked<set_perm_cache>::call),
    CCALL_ROW("dbi:Dbi_db_perm_cache_state", dbs_perm_cache_state),
    CCALL_ROW("dbi:Dbi_set_db_perm_cache_state", dbs_set_perm_cache_state),
    CCALL_ROW("dbi:Dbi_pts_browse_query", checked<pts_browse_query>::call),
    CCALL_ROW("dbi:Dbi_valid_cv_partname", checked<valid_cv_partname>::call),
    CCALL_ROW("dbi:Dbi_valid_cv_partname_quiet", checked<valid_cv_partname_quiet>::call),
    CCALL_ROW("dbi:Dbi_valid_attr_name", checked<valid_attr_name>::call),
    CCALL_ROW("dbi:Dbi_bsites_by_cvtype", checked<bsites_by_cvtype>::call),
    CCALL_ROW("dbi:Dbi_children_bindtime_ary", children_bindtime_ary),
    CCALL_ROW("dbi:Dbi_children_bs_count_ary", children_bs_count_ary),
    CCALL_ROW("dbi:Dbi_get_project_member_info", member_info),
    CCALL_ROW("dbi:Dbi_get_project_member_info_bs", member_info_bs),
    CCALL_ROW("dbi:Dbi_get_project_cachefile_info", cachefile_info),
    CCALL_ROW("dbi:Dbi_get_uniq_projnames", checked<uniq_projnames>::call),
    CCALL_ROW("dbi:Dbi_get_uniq_versions", checked<uniq_versions>::call),
    CCALL_ROW("dbi:Dbi_get_max_instance", checked<max_instance>::call),
    CCALL_ROW("dbi:Dbi_child_by_name", checked<child_by_name>::call),
    CCALL_ROW("dbi:Dbi_bsites_bindings_attrs_query", checked<bsites_bindings_attrs_query>::call),
    CCALL_ROW("dbi:Dbi_bsites_bindings_attrs_getcvs", query_cvs_of),
    CCALL_ROW("dbi:Dbi_bsites_bindings_attrs_getbsites", query_bsites_of),
    CCALL_ROW("dbi:Dbi_bsites_bindings_attrs_getattrs", query_attrs_of),
    CCALL_ROW("dbi:Dbi_get_release_id", checked<release_id>::call),
    CCALL_ROW("dbi:Dbi_get_acc_key", checked<acc_key>::call),
    CCALL_ROW("dbi:Dbi_get_max_acckeys", max_acckeys),
    CCALL_ROW("dbi:Dbi_get_acc_key_name", acc_key_name),
    CCALL_ROW("dbi:Dbi_set_local_dbid", checked<set_local_dbid>::call),
    CCALL_END,
};
