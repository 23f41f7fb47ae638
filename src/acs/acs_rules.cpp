/*
 * Loads the security rules from text attributes of an administrator object version into one memory
 * pool and indexes them by table and operation. acs_init_secur drops the old set, loads the roles,
 * then parses the root table and each table that a "use" result names, and builds the indexes once
 * parsing is over. The parser pulls tokens from the scanner and appends to growing arrays in a
 * builder, which are published in Acs_ruleset when the load succeeds. Acs_mtxid must be open
 * beforehand, since the set's pool is attached to it.
 */
#include "acs/acs_rules.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "acs/acs.h"
#include "acs/acs_defs.h"
#include "acs/acs_scan.h"
#include "emi/emi.h"
#include "kiv/dstr.h"

// Parent of the rule set's pool; acs_init_secur refuses to run until it is open.
mtxid Acs_mtxid = MTXID_BAD;
cvid Acs_admin_cv = 0;
// These three tables are created in the rule set's pool, so they must be set to null whenever that
// pool is closed.
HTBL* Opers_htblid = nullptr;
HTBL* Rules_htblid = nullptr;
HTBL* Roles_htblid = nullptr;
acs_ruleset Acs_ruleset = {MTXID_BAD, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

namespace {

// Negative, so it cannot be mistaken for 0 (success), 1 (list continues) or a message number,
// which share the same return value.
constexpr int NOMEM = -1;  // a rule parse that ran out of memory

const char* const ROOT_TABLE = "security_root";

// Goes through the engine services table, so without that table each read fails with a message
// instead of looking like an absent attribute.
int default_reader(cvid cv, const char* name, mtxid pool, dval* result) {
  const engsvc* svc = engsvc_get();
  if (!svc || !svc->ama_attr_value) {
    EMI_PUSH(2, ACS_MSG_GENERAL, "Security rules are read only inside the engine.");
    return 0;
  }
  return svc->ama_attr_value(cv, name, pool, 1, 1, result);
}

acs_attr_read_fn g_reader = default_reader;

// An array in the rule set's pool: room for ACS_TABLE_ROOM at first, grown
// by half when full.
template <class T>
struct pool_array {
  T* v = nullptr;
  int32_t n = 0;
  int32_t cap = 0;

  bool push(mtxid pool, const T& item) {
    if (n == cap) {
      // Stops before cap + cap / 2 could overflow; a capacity of 100 grows to 150.
      if (cap > INT32_MAX / 2) return false;
      int32_t grown = cap ? cap + cap / 2 : ACS_TABLE_ROOM;
      // Growing may move the array, which is why rules refer to their agents, operations and
      // arguments by index while the set is being built.
      void* p = v ? mtx_realloc(pool, v, size_t(grown) * sizeof(T))
                  : mtx_alloc(pool, size_t(grown) * sizeof(T));
      if (!p) return false;
      v = static_cast<T*>(p);
      cap = grown;
    }
    v[n++] = item;
    return true;
  }
};

// The set being built.
struct builder {
  mtxid pool;
  pool_array<acs_rtable> rtables;
  pool_array<acs_rule> rules;
  pool_array<acs_ruleagent> agents;
  pool_array<const char*> opers;
  pool_array<acs_rulearg> args;

  // Gives the set its own null-terminated copy, because token texts and the attribute text do not
  // last as long as the rules. Empty text gives "", not null, and null means out of memory.
  const char* copy(std::string_view s) {
    auto* p = static_cast<char*>(mtx_alloc(pool, s.size() + 1));
    if (!p) return nullptr;
    if (!s.empty()) memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
  }

  // Position of the named table, appended when new; -1 when out of memory.
  int32_t table_index(std::string_view name) {
    for (int32_t i = 0; i < rtables.n; ++i)
      if (name == rtables.v[i].name) return i;
    const char* copied = copy(name);
    // A table appended here is parsed later by the loop in load_all, which goes on until no
    // unparsed table is left.
    if (!copied || !rtables.push(pool, acs_rtable{copied, 0, 0, 0, 0, 0, nullptr})) return -1;
    return rtables.n - 1;
  }
};

// The parser of one table text over the open scan.
struct table_parser {
  builder& b;
  int32_t table;
  int kind = ACS_TOK_END;
  std::string_view text;

  void next() {
    kind = acs_token_get();
    // A view of the scanner's token, not a copy; whatever a rule keeps must go through
    // builder.copy.
    text = std::string_view(acs_token_text(), acs_token_length());
  }
  bool word() const { return kind == ACS_TOK_WORD; }
  bool value() const { return kind == ACS_TOK_WORD || kind == ACS_TOK_QUOTED; }
  // A word or quoted text: quoted texts lose their first and last character.
  std::string_view value_text() const {
    if (kind != ACS_TOK_QUOTED) return text;
    // The size test keeps size() - 2 from wrapping around on a one-character token.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
  }
  const char* table_name() const { return b.rtables.v[table].name; }

  // After a list item: 0 when ":" ends the list, 1 when "," continues it
  // (the next token read), else a syntax error.
  int list_next() {
    next();
    if (kind == ACS_TOK_COLON) return 0;
    if (kind != ACS_TOK_COMMA) return ACS_MSG_SYNTAX;
    next();
    return 1;
  }

  // Expects the first agent as the current token and returns with the closing ":" current. At
  // least one agent is required.
  int agents() {
    for (;;) {
      if (!word()) return ACS_MSG_SYNTAX;
      size_t slash = text.find('/');
      if (slash == std::string_view::npos) return ACS_MSG_NO_SLASH;
      std::string_view priv = text.substr(slash + 1);
      uint32_t bits = acs_privilege_bits(priv);
      // An unknown privilege costs a message but not the rule: the agent is still stored, with
      // ACS_PRIV_UNKNOWN as its bits.
      if (bits == ACS_PRIV_UNKNOWN) EMI_PUSH(2, ACS_MSG_BAD_PRIV, priv, table_name());
      const char* user = b.copy(text.substr(0, slash));
      // An agent such as "/word" stores an empty user, which stays distinct from the null user
      // that ends the list.
      if (!user || !b.agents.push(b.pool, acs_ruleagent{user, bits})) return NOMEM;
      int more = list_next();
      if (more != 1) return more;
    }
  }

  int operations() {
    for (;;) {
      if (!word()) return ACS_MSG_SYNTAX;
      // Names are checked here because build_index looks up known operations only, and a misspelt
      // one would otherwise be dropped silently.
      if (text != "*" && acs_oper_index(text) < 0) return ACS_MSG_BAD_OPER;
      const char* name = b.copy(text);
      if (!name || !b.opers.push(b.pool, name)) return NOMEM;
      int more = list_next();
      if (more != 1) return more;
    }
  }

  // One argument entry per constrained part; a cv_fullname value is split
  // into its subsystem, cvtype, name and version.
  bool add_argument(int pos, std::string_view val) {
    // Other arguments keep their value whole, to_cv_fullname included.
    if (pos != ACS_ARG_CV_FULLNAME) {
      const char* t = b.copy(val);
      return t && b.args.push(b.pool, acs_rulearg{pos, t});
    }
    acs_fullname f = acs_split_fullname(val);
    for (int i = 0; i < f.count; ++i) {
      if (f.parts[i].empty() || f.parts[i] == "*") continue;
      const char* t = b.copy(f.parts[i]);
      if (!t || !b.args.push(b.pool, acs_rulearg{ACS_ARG_SUBSYSTEM + i, t})) return false;
    }
    return true;
  }

  // Unlike agents and operations, this list may be empty: a ":" straight away means the rule has
  // no argument constraints.
  int arguments() {
    next();
    if (kind == ACS_TOK_COLON) return 0;
    for (;;) {
      if (!word()) return ACS_MSG_SYNTAX;
      int pos = acs_arg_index(text);
      if (pos < 0) return ACS_MSG_BAD_ARG;
      next();
      if (kind != ACS_TOK_EQUALS) return ACS_MSG_SYNTAX;
      next();
      if (!value()) return ACS_MSG_SYNTAX;
      if (!add_argument(pos, value_text())) return NOMEM;
      int more = list_next();
      if (more != 1) return more;
    }
  }

  int result(acs_rule& r) {
    static const char* const results[] = {"yes", "no", "maybe", "eval", "use"};
    next();
    if (!word()) return ACS_MSG_SYNTAX;
    auto* found = std::find(std::begin(results), std::end(results), text);
    if (found == std::end(results)) return ACS_MSG_BAD_RESULT;
    // The position in the list is added to ACS_RES_YES, so the words must stay in the order of the
    // ACS_RES_ values.
    r.result = int32_t(found - std::begin(results)) + ACS_RES_YES;
    if (r.result == ACS_RES_EVAL || r.result == ACS_RES_USE) {
      next();
      if (!word()) return ACS_MSG_SYNTAX;
      if (!(r.res_arg = b.copy(text))) return NOMEM;
      // Registers the used table at once, so the rule can hold its index before that table has
      // been read.
      if (r.result == ACS_RES_USE && (r.use_rtable_inx = b.table_index(text)) < 0) return NOMEM;
    }
    return 0;
  }

  // ";" or ":" audit [":" message] ";".
  int ending(acs_rule& r) {
    static const char* const flags[] = {"always", "never", "ifyes", "ifno", "maybe"};
    next();
    if (kind == ACS_TOK_SEMICOLON) return 0;
    if (kind != ACS_TOK_COLON) return ACS_MSG_SYNTAX;
    next();
    if (!word()) return ACS_MSG_SYNTAX;
    auto* found = std::find(std::begin(flags), std::end(flags), text);
    if (found == std::end(flags)) return ACS_MSG_BAD_AUDIT;
    // As with results, the order of the words must follow the ACS_AUDIT_ values.
    r.audit = int32_t(found - std::begin(flags)) + ACS_AUDIT_ALWAYS;
    next();
    if (kind == ACS_TOK_SEMICOLON) return 0;
    if (kind != ACS_TOK_COLON) return ACS_MSG_SYNTAX;
    next();
    if (!value()) return ACS_MSG_SYNTAX;
    if (!(r.message = b.copy(value_text()))) return NOMEM;
    next();
    return kind == ACS_TOK_SEMICOLON ? 0 : ACS_MSG_SYNTAX;
  }

  // One rule from the current token on: 0 stored, a message number, or NOMEM.
  int rule() {
    // The form is order ":" agents ":" operations ":" arguments ":" result, then the ending. The
    // three start indexes are taken before anything is pushed, and the defaults stand for a rule
    // that names no audit flag or message.
    acs_rule r{table, 0, b.agents.n, b.opers.n, b.args.n, ACS_RES_MAYBE, nullptr, -1,
               ACS_AUDIT_MAYBE, nullptr};
    // run() has already turned away an empty token, so text[0] exists.
    if (!word() || !isdigit(static_cast<unsigned char>(text[0]))) return ACS_MSG_SYNTAX;
    int64_t order = 0;
    // Reading stops at the first non-digit, so "12a" counts as 12. Capping at each step keeps a
    // long run of digits from overflowing and leaves it at INT32_MAX.
    for (size_t i = 0; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i)
      order = std::min<int64_t>(order * 10 + (text[i] - '0'), INT32_MAX);
    r.order = int32_t(order);
    next();
    if (kind != ACS_TOK_COLON) return ACS_MSG_SYNTAX;
    next();
    int err = agents();
    if (err) return err;
    // Rules store where their lists start but not how long they are, so each list needs its own
    // end entry: a null user here, a null name for operations, position -1 for arguments.
    if (!b.agents.push(b.pool, acs_ruleagent{nullptr, 0})) return NOMEM;
    next();
    if ((err = operations())) return err;
    if (!b.opers.push(b.pool, nullptr)) return NOMEM;
    if ((err = arguments())) return err;
    if (!b.args.push(b.pool, acs_rulearg{-1, nullptr})) return NOMEM;
    if ((err = result(r)) || (err = ending(r))) return err;
    return b.rules.push(b.pool, r) ? 0 : NOMEM;
  }

  // Rules until the end of the text.  After an error the rest of the rule,
  // up to and including its ";", is skipped, so each error costs one rule.
  // -1 out of memory; else 1 when any error was met or the text ended
  // before its end, 0 when it was read cleanly.
  int run() {
    bool errors = false;
    for (;;) {
      next();
      if (kind == ACS_TOK_END) break;
      // Remembers the array ends so that a failed rule can be undone.
      int32_t agents_at = b.agents.n, opers_at = b.opers.n, args_at = b.args.n;
      int err = text.empty() ? ACS_MSG_SYNTAX : rule();
      if (err == NOMEM) return -1;
      if (err == 0) continue;
      errors = true;
      // The message carries the token at which parsing stopped.
      EMI_APPEND(0, 3, err, text);
      // Cutting the counts back lets the next rule overwrite the partial entries. Strings already
      // copied stay in the pool until it closes.
      b.agents.n = agents_at;
      b.opers.n = opers_at;
      b.args.n = args_at;
      while (kind != ACS_TOK_SEMICOLON && kind != ACS_TOK_END) next();
      if (kind == ACS_TOK_END) break;
    }
    // A scanner failure also shows as the end of the tokens, so it must be asked for separately or
    // a cut-off table would pass as complete.
    if (acs_token_failed()) return -1;
    return errors || acs_token_stopped_early();
  }
};

void discard_set() {
  // Closes the pool only while it is open and still a child of Acs_mtxid; otherwise the handle no
  // longer stands for this set and is just forgotten.
  if (Acs_ruleset.pool != MTXID_BAD && mtx_is_open(Acs_ruleset.pool) &&
      mtx_parent(Acs_ruleset.pool) == Acs_mtxid)
    mtx_close(Acs_ruleset.pool);
  Acs_ruleset = acs_ruleset{MTXID_BAD, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
  Opers_htblid = Rules_htblid = Roles_htblid = nullptr;
}

// Reads one table's attribute and parses its rules.  1 done (reported as
// the text needed), 0 failed with a message, -1 out of memory.
int load_table(builder& b, cvid admin_cv, int32_t table) {
  mtxid scratch = mtx_open();
  if (scratch == MTXID_BAD) return -1;
  mtx_attach(b.pool, scratch);
  // The name is copied: the table array may move while the rules are parsed.
  std::string name = b.rtables.v[table].name;
  const char* text = nullptr;
  size_t len = 0;
  int done = 1;
  switch (acs_read_text(admin_cv, name.c_str(), scratch, &text, &len)) {
    case acs_text_kind::failed: done = 0; break;
    case acs_text_kind::absent:
      // The root table, index 0, may be absent without a message. Any absent table still counts as
      // loaded and simply has no rules.
      if (table != 0) EMI_PUSH(1, ACS_MSG_NO_ATTR, name);
      break;
    case acs_text_kind::other: EMI_PUSH(1, ACS_MSG_NOT_STRING, name, "string"); break;
    case acs_text_kind::text: {
      if (!acs_token_open(text, len, true)) {
        EMI_PUSH(1, ACS_MSG_NO_SCAN, name);
        done = 0;
        break;
      }
      table_parser p{b, table, ACS_TOK_END, {}};
      int errors = p.run();
      // Comes after run(), which still asks the scanner whether it failed or stopped early.
      acs_token_cleanup();
      if (errors < 0) done = -1;
      else if (errors) EMI_APPEND(0, 1, ACS_MSG_TABLE_ERRORS, name);
      break;
    }
  }
  mtx_close(scratch);
  return done;
}

// The rules index: for each table and operation, the table's rules once per
// operation entry naming it or "*", by ascending order (stable).
// Both arrays already hold their end entries.
bool build_index(builder& b) {
  const int32_t ntables = b.rtables.n - 1, nrules = b.rules.n - 1;
  try {
    std::vector<std::vector<acs_rule*>> by_table(static_cast<size_t>(ntables));
    // Pointers into the rule array are taken only now, after its last push, because a push could
    // move it. Grouping by table first saves scanning all rules for each operation.
    for (int32_t i = 0; i < nrules; ++i) by_table[size_t(b.rules.v[i].table)].push_back(&b.rules.v[i]);
    std::vector<acs_rule*> list;
    std::string key;
    for (int32_t t = 0; t < ntables; ++t) {
      for (const char* oper : acs_oper_names) {
        list.clear();
        for (acs_rule* r : by_table[size_t(t)])
          for (const char* const* o = b.opers.v + r->ruleoper_inx; *o; ++o)
            if (strcmp(*o, "*") == 0 || strcmp(*o, oper) == 0) list.push_back(r);
        if (list.empty()) continue;
        // Rules with orders 20, 10, 10 come out as the two 10s in the order they were written,
        // then the 20.
        std::stable_sort(list.begin(), list.end(),
                         [](const acs_rule* x, const acs_rule* y) { return x->order < y->order; });
        list.push_back(nullptr);
        // The vector is reused for the next operation, so the null-ended list is copied into the
        // pool, where it lives as long as the rules.
        auto* stored = static_cast<acs_rule**>(mtx_copy(b.pool, list.data(), list.size() * sizeof(acs_rule*)));
        // Must match the key built in acs_rules_for, for example "security_root/cv_create".
        key.assign(b.rtables.v[t].name).append("/").append(oper);
        if (!stored || !htbl_insert(Rules_htblid, key.c_str(), reinterpret_cast<uintptr_t>(stored)))
          return false;
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool build_opers(builder& b) {
  // One block for all records, never resized, since the hash table keeps pointers into it.
  auto* recs = static_cast<acs_oper*>(mtx_alloc(b.pool, sizeof(acs_oper) * ACS_NOPERS));
  if (!recs) return false;
  for (int i = 0; i < ACS_NOPERS; ++i) {
    recs[i] = acs_oper{acs_oper_names[i], 1, 0};
    if (!htbl_insert(Opers_htblid, acs_oper_names[i], reinterpret_cast<uintptr_t>(&recs[i])))
      return false;
  }
  return true;
}

// Parses every table, those that "use" adds included, then builds the
// indexes.  1, 0 failed, -1 out of memory.
int load_all(builder& b, cvid admin_cv) {
  int roles = acs_load_roles(admin_cv, b.pool);
  if (roles < 0) return -1;
  if (roles == 0) EMI_PUSH(1, ACS_MSG_NO_ROLES);
  // The root must get index 0, because load_table treats that index specially.
  if (b.table_index(ROOT_TABLE) != 0) return -1;
  // The bound is read again on each pass, as parsing can append tables. A table already known is
  // not appended twice, so tables that use each other still end the loop.
  for (int32_t t = 0; t < b.rtables.n; ++t) {
    int done = load_table(b, admin_cv, t);
    if (done <= 0) return done;
  }
  // End entries for the two arrays; build_index and the published counts both subtract them.
  if (!b.rtables.push(b.pool, acs_rtable{nullptr, 0, 0, 0, 0, 0, nullptr}) ||
      !b.rules.push(b.pool, acs_rule{-1, 0, 0, 0, 0, 0, nullptr, -1, 0, nullptr}))
    return -1;
  Opers_htblid = htbl_create(b.pool);
  Rules_htblid = htbl_create(b.pool);
  if (!Opers_htblid || !Rules_htblid || !build_opers(b) || !build_index(b)) return -1;
  return 1;
}

}  // namespace

int acs_init_secur(cvid admin_cv) {
  // Both argument checks come before discard_set, so a refused call leaves the current rules in
  // force.
  if (Acs_mtxid == MTXID_BAD || !mtx_is_open(Acs_mtxid)) {
    EMI_PUSH(2, ACS_MSG_GENERAL, "Security rules cannot be loaded before the status tables.");
    return 0;
  }
  if (admin_cv == 0 || admin_cv == -1) {
    EMI_PUSH(2, ACS_MSG_GENERAL, "Security rules need an administrator object version.");
    return 0;
  }
  // The old set goes before the new one is read, so a load that fails later leaves no rules at
  // all.
  discard_set();
  Acs_admin_cv = admin_cv;
  builder b{};
  b.pool = mtx_open();
  if (b.pool == MTXID_BAD) return 0;
  mtx_attach(Acs_mtxid, b.pool);
  // Recorded before loading so that discard_set can find and close the pool if the load fails.
  Acs_ruleset.pool = b.pool;
  int done = load_all(b, admin_cv);
  if (done <= 0) {
    discard_set();
    return 0;
  }
  Acs_ruleset = acs_ruleset{b.pool,    b.rtables.v, b.rtables.n - 1, b.rules.v, b.rules.n - 1,
                            b.agents.v, b.agents.n, b.opers.v,      b.opers.n, b.args.v,
                            b.args.n};
  // Reached only after a successful load, with the new rules and roles already in place.
  acs_session_ceiling();
  return 1;
}

// Returns the null-ended list in ascending order. It belongs to the rule set and is gone after the
// next load or discard.
acs_rule* const* acs_rules_for(const char* table, const char* oper) {
  if (!Rules_htblid || !table || !oper) return nullptr;
  std::string key = std::string(table) + "/" + oper;
  return reinterpret_cast<acs_rule* const*>(htbl_lookup(Rules_htblid, key.c_str()));
}

void acs_rules_discard() { discard_set(); }

// Hands back the previous reader so that a caller can restore it; null selects the default one.
acs_attr_read_fn acs_set_attr_reader(acs_attr_read_fn fn) {
  acs_attr_read_fn old = g_reader;
  g_reader = fn ? fn : default_reader;
  return old;
}

// Sets text and len for acs_text_kind::text only; the text then lives in the caller's pool.
acs_text_kind acs_read_text(cvid cv, const char* name, mtxid pool, const char** text,
                            size_t* len) {
  dval cell;
  dval_set(&cell, BT_VOID, 0, MTXID_BAD, int32_t(0));
  if (!g_reader(cv, name, pool, &cell)) return acs_text_kind::failed;
  int bt = dval_get_gnrcbt(&cell);
  if (bt == BT_VOID) return acs_text_kind::absent;
  if (bt != BT_STRING) return acs_text_kind::other;
  const dstr* s = dstr_read(&cell);
  const char* from = s ? dstr_text(s) : "";
  size_t n = s ? size_t(dstr_length(s)) : 0;
  // Windows line ends read as line ends.
  auto* out = static_cast<char*>(mtx_alloc(pool, n + 1));
  // Running out of memory is reported as failed, the same as a read that did not succeed.
  if (!out) return acs_text_kind::failed;
  size_t k = 0;
  // Drops a "\r" only when "\n" follows: "a\r\nb" becomes "a\nb" with length 3, while a lone "\r"
  // is kept.
  for (size_t i = 0; i < n; ++i)
    if (!(from[i] == '\r' && i + 1 < n && from[i + 1] == '\n')) out[k++] = from[i];
  out[k] = '\0';
  *text = out;
  *len = k;
  return acs_text_kind::text;
}
