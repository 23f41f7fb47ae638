// Status permissions and transitions: the status and transition tables, the
// one-entry status cache, the permission and transition checks and the
// status change.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "acs/acs.h"
#include "acs/acs_defs.h"
#include "acs/acs_rules.h"
#include "emi/emi.h"
#include "mgrs/mgrs.h"

namespace {

// The code is also a permission mask: the checks below test its bits directly.
struct status_entry {
  int32_t code;
  const char* name;
};
struct tran_entry {
  int32_t from, to;
  const char* name;
};

// The names and both arrays live in the Acs_mtxid pool, so these pointers must be dropped whenever
// that pool is cleared.
struct access_state {
  int enabled = 0;
  bool ready = false;  // the status tables are loaded
  status_entry* statuses = nullptr;
  int nstatus = 0;
  tran_entry* trans = nullptr;
  int ntrans = 0;
  cvid cached_cv = -1;  // -1: the cache is empty
  int32_t cached_code = 0;
};
access_state S;

// Indexed by bit number, so the order matters: bit 1 is reported as "write".
const char* const BIT_NAMES[] = {"read", "write", "bind", "derive", "static", "private", "eval", "default"};

// With duplicate codes the first entry wins; before a load the table is empty and the answer is
// null.
const char* lookup_status(int code) {
  for (int i = 0; i < S.nstatus; ++i)
    if (S.statuses[i].code == code) return S.statuses[i].name;
  return nullptr;
}

const char* pool_copy(const char* s) {
  size_t n = strlen(s);
  auto* p = static_cast<char*>(mtx_alloc(Acs_mtxid, n + 1));
  if (p) memcpy(p, s, n + 1);
  return p;
}

// Decimal code of a stored status text; a text without leading digits is 0.
int32_t parse_code(const char* text) {
  bool neg = *text == '-';
  if (neg) ++text;
  int64_t v = 0;
  // Clamping at each digit keeps v * 10 within 64 bits however long the text is. "12ab" gives 12,
  // "-7" gives -7, and "99999999999" gives 2147483647.
  for (; *text >= '0' && *text <= '9'; ++text) v = std::min<int64_t>(v * 10 + (*text - '0'), INT32_MAX);
  return int32_t(neg ? -v : v);
}

bool has_admin_privilege() { return (acs_get_host()->active_privilege() & ACS_PRIV_ADMIN) != 0; }

// 1 when the check may go on; 0 after 4301 for the object -1 or missing tables.
int usable(cvid cv) {
  if (cv == -1) return acs_refuse("Access check on the bad object version -1.");
  if (!S.ready) return acs_refuse("Access check before the status tables are loaded.");
  return 1;
}

}  // namespace

// Returns 0 so that a caller can report and fail in one return statement.
int acs_refuse(const char* why) {
  EMI_PUSH(2, ACS_MSG_GENERAL, why);
  return 0;
}

int acs_access_ready() { return S.ready; }

int acs_enable(int flag) {
  // The privilege is needed only to go from on to off; switching on, or off when already off,
  // succeeds for everyone.
  if (!flag && S.enabled && !has_admin_privilege())
    return acs_refuse("Only the administrator privilege switches access control off.");
  S.enabled = flag != 0;
  return 1;
}

int acs_enabled() { return S.enabled; }

int acs_init_access(char** status_names, const int32_t* status_codes, int nstatus,
                    char** tran_names, const int32_t* tran_from, const int32_t* tran_to,
                    int ntrans) {
  // True when a list has a null within its first n entries. It stops at the first null, so a
  // null-terminated list that is too short is not read past its end.
  auto short_list = [](char** names, int n) {
    if (n > 0 && !names) return true;
    for (int i = 0; i < n; ++i)
      if (!names[i]) return true;
    return false;
  };
  if (nstatus < 0 || ntrans < 0 || (nstatus > 0 && !status_codes) ||
      (ntrans > 0 && (!tran_from || !tran_to)) || short_list(status_names, nstatus) ||
      short_list(tran_names, ntrans))
    return acs_refuse("Status or transition lists shorter than their counts.");
  // Pool ids are reused: the rules let go of theirs before the pool is cleared.
  acs_rules_discard();
  // From here until the end of the load the tables count as missing, so a failure further down
  // leaves the enabled checks refusing instead of using pointers into a cleared pool.
  S.ready = false;
  S.statuses = nullptr;
  S.trans = nullptr;
  S.nstatus = S.ntrans = 0;
  acs_reset_status_cache();
  // The cached status goes with every outermost rollback and uncache.
  mgrs_register_cache(acs_reset_status_cache);
  if (Acs_mtxid == MTXID_BAD || !mtx_is_open(Acs_mtxid)) {
    Acs_mtxid = MTX_OPEN("acs");
    if (Acs_mtxid == MTXID_BAD) return 0;
  } else {
    mtx_clear(Acs_mtxid);
  }
  // The extra byte keeps the request above zero when a list is empty.
  auto* st = static_cast<status_entry*>(mtx_alloc(Acs_mtxid, sizeof(status_entry) * size_t(nstatus) + 1));
  auto* tr = static_cast<tran_entry*>(mtx_alloc(Acs_mtxid, sizeof(tran_entry) * size_t(ntrans) + 1));
  if (!st || !tr) return 0;
  for (int i = 0; i < nstatus; ++i)
    if (!(st[i].name = pool_copy(status_names[i]))) return 0;
    else st[i].code = status_codes[i];
  for (int i = 0; i < ntrans; ++i) {
    tr[i] = tran_entry{tran_from[i], tran_to[i], tran_names ? pool_copy(tran_names[i]) : ""};
    if (!tr[i].name) return 0;
  }
  // The tables are published only once every name has been copied; an earlier return leaves the
  // counts at 0 and ready false.
  S.statuses = st;
  S.nstatus = nstatus;
  S.trans = tr;
  S.ntrans = ntrans;
  S.ready = true;
  acs_set_status_lookup(lookup_status);
  return 1;
}

void acs_reset_all() {
  acs_rules_discard();
  if (Acs_mtxid != MTXID_BAD && mtx_is_open(Acs_mtxid)) mtx_clear(Acs_mtxid);
  // This also switches access control off. The pool itself stays open and is reused by the next
  // acs_init_access.
  S = access_state{};
  acs_set_status_lookup(nullptr);
}

void acs_reset_status_cache() { S.cached_cv = -1; }

int32_t acs_status_code(cvid cv) {
  // This test must come before the cache comparison: an empty cache holds -1 and would match,
  // giving a stale code.
  if (cv == -1) return acs_refuse("Status of the bad object version -1."), -1;
  if (cv == 0) return -1;
  if (cv == S.cached_cv) return S.cached_code;
  const char* text = acs_get_host()->cv_status(cv);
  // A failed read is not cached, so the next call asks the host again.
  if (!text) return -1;
  S.cached_cv = cv;
  S.cached_code = parse_code(text);
  return S.cached_code;
}

const char* acs_status_name(cvid cv) {
  int32_t code = acs_status_code(cv);
  return code == -1 ? nullptr : acs_int_to_status(code);
}

// The comparison is case-sensitive, and -1 stands for both a null and an unknown name.
int32_t acs_status_to_int(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < S.nstatus; ++i)
    if (strcmp(S.statuses[i].name, name) == 0) return S.statuses[i].code;
  return -1;
}

// Fills buf with a name fit for a message, falling back to a fixed phrase when the host has none,
// so callers need not test for failure.
void acs_object_name(cvid cv, char* buf, size_t size) {
  // The name may come from method code; whatever it reports is dropped,
  // and only that.
  int tag = emi_tag_new();
  int ok = acs_get_host()->cv_objectname(cv, buf, size);
  if (tag) {
    emi_clear(tag);
    emi_tag_free(tag);
  }
  if (!ok) snprintf(buf, size, "%s", "requested object version");
}

int acs_chk_access(cvid cv, int32_t bits) {
  if (!S.enabled || cv == 0) return 1;
  if (!usable(cv)) return 0;
  // The status is read before any privilege is considered, so an unreadable status refuses the
  // administrator as well.
  int32_t code = acs_status_code(cv);
  if (code == -1) return 0;
  const acs_host* h = acs_get_host();
  // The requested bits that the status does not grant: bits 3 against code 1 leaves 2, which is
  // reported as "write".
  int32_t missing = bits & ~code;
  if (!missing || has_admin_privilege()) return 1;
  // On a private object the owner gets every requested bit, whatever the code grants. An empty
  // user name never counts as the owner.
  if (code & ACS_PRIVATE) {
    const char* owner = h->cv_owner(cv);
    const char* user = h->session_user();
    if (owner && user && *user && strcmp(owner, user) == 0) return 1;
  }
  char name[512];
  acs_object_name(cv, name, sizeof name);
  // One message is pushed for each missing bit; bits from 8 up have no name and are reported with
  // an empty one.
  for (int bit = 0; bit < 32; ++bit) {
    if (!(missing & (int32_t(1) << bit))) continue;
    const char* bit_name = bit < 8 ? BIT_NAMES[bit] : "";
    EMI_PUSH(2, 7115, bit_name, name);
  }
  return 0;
}

int acs_chk_tran(cvid cv, const char* new_status) {
  if (!S.enabled) return 1;
  if (!usable(cv)) return 0;
  int32_t from = acs_status_code(cv);
  if (from == -1) return 0;
  int32_t to = acs_status_to_int(new_status);
  if (to == -1) {
    EMI_PUSH(2, 7104, new_status);
    return 0;
  }
  if (from != ACS_ANY_STATUS &&
      std::none_of(S.trans, S.trans + S.ntrans,
                   [&](const tran_entry& t) { return t.from == from && t.to == to; })) {
    std::string from_name = acs_int_to_status(from);
    EMI_PUSH(2, 7105, from_name, new_status);
    return 0;
  }
  // The remaining rules concern only a move to a static status; other listed transitions are done
  // here.
  if (!(to & ACS_STATIC)) return 1;
  const acs_host* h = acs_get_host();
  // The privilege waives only the rule that the model must be static; the rule for members below
  // still binds the administrator.
  if (!has_admin_privilege()) {
    cvid model = h->cv_model(cv);
    if (model <= 0) return 0;
    int32_t model_code = acs_status_code(model);
    if (model_code == -1) return 0;
    if (!(model_code & ACS_STATIC)) {
      EMI_PUSH(2, 7120);
      return 0;
    }
  }
  int is_asm = h->cv_is_asm(cv);
  if (is_asm < 0) return 0;
  if (!is_asm) return 1;
  mtxid pool = MTX_OPEN("acs members");
  if (pool == MTXID_BAD) return 0;
  int ok = 1;
  if (cvid* members = h->cv_members(pool, cv)) {
    // The list ends at 0. A failing member ends the loop through ok rather than a return, so that
    // the pool is still closed.
    for (cvid* m = members; *m && ok; ++m) {
      // The object itself may be listed, and it is not static yet, so testing it would block the
      // change.
      if (*m == cv) continue;
      int32_t code = acs_status_code(*m);
      if (code == -1 || !(code & ACS_STATIC)) {
        EMI_PUSH(2, 7119);
        ok = 0;
      }
    }
  } else {
    ok = acs_refuse("The members of the project cannot be listed.");
  }
  mtx_close(pool);
  return ok;
}

int acs_set_status(cvid cv, const char* new_status) {
  if (cv == 0) return 0;
  if (cv == -1) return acs_refuse("Status change of the bad object version -1.");
  const acs_host* h = acs_get_host();
  int level = h->tx_start();
  if (!level) return 0;
  int ok = acs_chk_tran(cv, new_status);
  if (ok) {
    // The name is looked up again because acs_chk_tran passes without looking at it while access
    // control is off.
    int32_t code = acs_status_to_int(new_status);
    if (code == -1) ok = acs_refuse("Unrecognized status name.");
    else ok = h->cv_store_status(cv, std::to_string(code).c_str());
  }
  if (!ok) {
    h->tx_cancel(level);
    return 0;
  }
  // The check above cached the old code, which the store has just made stale.
  acs_reset_status_cache();
  return h->tx_commit(level) ? 1 : 0;
}

// Lists the targets by the transition table alone, even while access control is off; the static
// rules of acs_chk_tran are not applied. No transitions gives an empty list, while null means
// failure.
char** acs_legal_states(cvid cv, mtxid pool) {
  if (!usable(cv)) return nullptr;
  int32_t from = acs_status_code(cv);
  if (from == -1) return nullptr;
  // Room for every transition plus the closing null, so the loop needs no bounds test.
  auto** list = static_cast<char**>(mtx_alloc(pool, sizeof(char*) * size_t(S.ntrans + 1)));
  if (!list) return nullptr;
  int n = 0;
  for (int i = 0; i < S.ntrans; ++i)
    if (S.trans[i].from == from)
      if (const char* name = lookup_status(S.trans[i].to)) {
        // The names are copied into the caller's pool because the originals go when the status
        // tables are reloaded.
        size_t len = strlen(name) + 1;
        auto* copy = static_cast<char*>(mtx_alloc(pool, len));
        if (!copy) return nullptr;
        memcpy(copy, name, len);
        list[n++] = copy;
      }
  list[n] = nullptr;
  return list;
}
