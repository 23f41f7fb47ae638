// The security check of named operations against the loaded rules, the
// audit of checked operations, the role check and the privilege ceiling.
//
// Each check evaluates in a context of its own (table states, argument
// values), so a check started by evaluation code, audit code or an object's
// name leaves the running one as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acs/acs.h"
#include "acs/acs_defs.h"
#include "acs/acs_rules.h"
#include "emi/emi.h"

namespace {

// Decides whether the session user may run a named operation and records the outcome when the
// rules ask for it. A check passes a series of gates, then evaluates rule table 0, which can draw
// on other tables or on code held in attributes of the administration object. The answer and the
// audit decision are settled separately, by rule order. An audit decision is mostly left as a flag
// on the operation's shared record, which a later acs_audit call consumes, so the check has to
// come before the audit.
constexpr const char* SECURITY_VIOLATION = "Security violation.";

int g_depth = 0;  // security checks running inside one another

struct depth_guard {
  depth_guard() { ++g_depth; }
  ~depth_guard() { --g_depth; }
};

// Evaluation fields of one table during one check.
struct table_eval {
  int state = 0;  // 0 not yet, 1 being evaluated, 2 done
  int answer = 0;
  int32_t answer_order = 0;
  int audit = 0;
  int32_t audit_order = 0;
  const char* message = nullptr;
};

// What a rule contributes.
struct outcome {
  int answer;
  int32_t answer_order;
  int audit;
  int32_t audit_order;
  const char* message;
};

int32_t add_orders(int32_t a, int32_t b) {
  int64_t sum = int64_t(a) + b;
  return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

bool present(const char* s) { return s && *s; }

// The answer of evaluation code's result cell.
int answer_of(const dval& cell) {
  int bt = dval_get_gnrcbt(&cell);
  int32_t v = dval_get_ival(&cell);
  if (bt == BT_INTEGER && (v == ACS_ANSWER_YES || v == ACS_ANSWER_NO || v == ACS_ANSWER_NO_QUIET))
    return v;
  if (bt == BT_BOOLEAN) return v ? ACS_ANSWER_YES : ACS_ANSWER_NO;
  // Whatever is not a clear answer refuses: a void cell, another type, or an integer such as 3.
  return ACS_ANSWER_NO;
}

struct check {
  const acs_host* host;
  const char* oper;
  cvid cv;
  uint32_t privs;
  const char* user;
  acs_call call;
  const char* supplied[ACS_NARGS] = {};
  std::vector<table_eval> tables;

  // The value an argument of the rule is compared with; false when none.
  bool value_of(int pos, std::string& out) const {
    const char* v = nullptr;
    // With an object, its own parts, status and owner are used and a caller's value under those
    // names is ignored; with cv 0 everything comes from the supplied values.
    if (cv != 0 && pos >= ACS_ARG_SUBSYSTEM && pos < ACS_ARG_SUBSYSTEM + 4) {
      v = host->cv_part(cv, pos - ACS_ARG_SUBSYSTEM);
    } else if (cv != 0 && pos == acs_arg_index("status")) {
      v = acs_status_name(cv);
    } else if (cv != 0 && pos == acs_arg_index("owner")) {
      v = host->cv_owner(cv);
    } else {
      v = supplied[pos];
    }
    if (!v) return false;
    out = v;
    return true;
  }

  bool arguments_match(const acs_rule& r) const {
    std::string value;
    for (const acs_rulearg* a = Acs_ruleset.args + r.rulearg_inx; a->pos >= 0; ++a) {
      // Skipped before the lookup, so "*" also matches an argument that has no value; any other
      // text fails without one.
      if (strcmp(a->text, "*") == 0) continue;
      if (!value_of(a->pos, value)) return false;
      if (a->pos == ACS_ARG_TO_CV_FULLNAME) {
        if (!acs_fullname_match(a->text, value.c_str())) return false;
      } else if (value != a->text) {
        return false;
      }
    }
    return true;
  }

  bool agent_matches(const acs_rule& r) const {
    // One entry must fit in both privilege and user. An entry with privs 0 ends the list, and
    // ACS_PRIV_ALL fits even a session without privilege bits.
    for (const acs_ruleagent* a = Acs_ruleset.agents + r.ruleagent_inx; a->privs; ++a)
      if ((a->privs == ACS_PRIV_ALL || (a->privs & privs)) && acs_agent_user_match(a->user, user))
        return true;
    return false;
  }

  // The answer of the evaluation attribute named by the rule.
  int evaluate_attribute(const char* attr) {
    int exists = host->attr_exists(Acs_admin_cv, attr);
    if (exists < 0) return ACS_ANSWER_NO;
    if (exists == 0) {
      EMI_PUSH(2, 7107, attr);
      return ACS_ANSWER_NO;
    }
    if (!host->run_code) return ACS_ANSWER_NO;
    dval result;
    // Starts as void, so code that runs but sets no result is taken as a refusal.
    dval_set(&result, BT_VOID, 0, MTXID_BAD, int32_t(0));
    int tag = emi_tag_new();
    int ran = host->run_code(Acs_admin_cv, attr, attr, &call, 0, &result);
    // A run that answered has handled what it met; a failed one explains itself.
    if (tag && ran) emi_clear(tag);
    if (tag) emi_tag_free(tag);
    return ran ? answer_of(result) : ACS_ANSWER_NO;
  }

  // Evaluates a table; false when a "use" leads back into a table being evaluated.
  bool evaluate(int32_t t) {
    // The reference survives the recursion below because the vector gets its full size before
    // evaluation starts; growing it in here would leave e dangling.
    table_eval& e = tables[size_t(t)];
    if (e.state == 1) {
      EMI_PUSH(1, 7101, Acs_ruleset.rtables[t].name);
      return false;
    }
    if (e.state == 2) return true;
    e = table_eval{1, ACS_ANSWER_YES, ACS_ORDER_DEFAULT, ACS_AUDIT_NEVER, ACS_ORDER_DEFAULT, nullptr};
    if (acs_rule* const* rules = acs_rules_for(Acs_ruleset.rtables[t].name, oper)) {
      for (; *rules; ++rules) {
        const acs_rule& r = **rules;
        // Relies on the rules coming in rising order. Answer and audit may have been settled at
        // different orders, so both must be passed before stopping. Rules of equal order are still
        // read, since a refusal or a stronger audit can win a tie.
        if (r.order > e.answer_order && r.order > e.audit_order) break;
        if (!agent_matches(r) || !arguments_match(r)) continue;
        outcome o{r.result, r.order, r.audit, r.order, r.message};
        if (r.result == ACS_RES_EVAL) {
          o.answer = evaluate_attribute(r.res_arg);
        } else if (r.result == ACS_RES_USE) {
          if (!evaluate(r.use_rtable_inx)) return false;
          const table_eval& u = tables[size_t(r.use_rtable_inx)];
          // Orders add up along a "use": a decision at order 5, reached through a rule of order
          // 10, competes as 15. A used table where nothing matched comes back as 32767 + 10 =
          // 32777, above the caller's own default, so merge ignores it.
          o = outcome{u.answer, add_orders(u.answer_order, r.order), u.audit,
                      add_orders(u.audit_order, r.order), u.message};
        }
        merge(e, o);
      }
    }
    e.state = 2;
    return true;
  }

  // The lower order wins, and on a tie a refusal beats a yes whichever came first: yes at 10
  // followed by no at 10 ends as no. Among tied refusals the last one supplies the message.
  static void merge(table_eval& e, const outcome& o) {
    if (o.answer == ACS_ANSWER_YES && o.answer_order < e.answer_order) {
      e.answer = o.answer;
      e.answer_order = o.answer_order;
      e.message = nullptr;
    } else if ((o.answer == ACS_ANSWER_NO || o.answer == ACS_ANSWER_NO_QUIET) &&
               o.answer_order <= e.answer_order) {
      e.answer = o.answer;
      e.answer_order = o.answer_order;
      e.message = o.message;
    }
    bool lower = o.audit_order < e.audit_order, equal = o.audit_order == e.audit_order;
    int decision = 0;
    switch (o.audit) {
      case ACS_AUDIT_ALWAYS:
        if (lower || equal) decision = o.audit;
        break;
      case ACS_AUDIT_NEVER:
        if (lower) decision = o.audit;
        break;
      case ACS_AUDIT_IFYES:
      case ACS_AUDIT_IFNO:
        // On a tie either conditional audit replaces "never", and the two together cover both
        // outcomes, so they become "always". An "always" already set at this order stays.
        if (lower || (equal && e.audit == ACS_AUDIT_NEVER)) decision = o.audit;
        else if (equal && (e.audit == ACS_AUDIT_IFYES || e.audit == ACS_AUDIT_IFNO) && e.audit != o.audit)
          decision = ACS_AUDIT_ALWAYS;
        break;
    }
    if (decision) {
      e.audit = decision;
      e.audit_order = o.audit_order;
    }
  }
};

acs_oper* oper_record(const char* oper) {
  return Opers_htblid ? reinterpret_cast<acs_oper*>(htbl_lookup(Opers_htblid, oper)) : nullptr;
}

int count_names(char** names) {
  int n = 0;
  while (names && names[n]) ++n;
  return n;
}

// 7117 or 7118 for a refused operation.
void report_refusal(const char* oper, cvid cv, const char* message) {
  const char* text = message ? message : SECURITY_VIOLATION;
  if (cv != 0) {
    char name[512];
    acs_object_name(cv, name, sizeof name);
    EMI_PUSH(1, 7118, oper, name, text);
  } else {
    EMI_PUSH(1, 7117, oper, text);
  }
}

}  // namespace

int acs_chk_secur(const char* oper, cvid cv, char** names, char** values) {
  if (!acs_enabled()) return 1;
  // Tested before the guard counts this check, so eight may run inside one another and the ninth
  // is refused.
  if (g_depth >= ACS_MAX_NESTING) return acs_refuse("Security checks nested too deeply.");
  depth_guard depth;
  const acs_host* host = acs_get_host();
  if (!oper || acs_oper_index(oper) < 0) return acs_refuse("Security check of an unknown operation.");
  if (!acs_access_ready()) return acs_refuse("Security check before the status tables are loaded.");
  if (cv == -1) return acs_refuse("Security check on the bad object version -1.");
  const char* user = host->session_user();
  const char* role = host->session_role();
  if (!present(user) || !present(role)) return acs_refuse("Security check without a session user and role.");
  int32_t active = host->active_privilege();
  uint32_t privs = active != -1 ? uint32_t(active) : acs_get_privileges_by_role(role);

  acs_oper* rec = oper_record(oper);
  const char* admin = host->admin_user();
  // The administrator bypasses the rules for set_role whatever the privileges, and for other
  // operations with ACS_PRIV_ADMIN. Clearing the flag keeps a following acs_audit from acting on
  // an earlier check.
  if (admin && strcmp(user, admin) == 0 && (strcmp(oper, "set_role") == 0 || (privs & ACS_PRIV_ADMIN))) {
    if (rec) rec->audit_pending = 0;
    return 1;
  }
  if (!rec || !Rules_htblid || Acs_ruleset.nrtables == 0) {
    // The status tables were loaded again and the rules not yet.
    report_refusal(oper, cv, nullptr);
    return 0;
  }

  check c{host, oper, cv, privs, user, acs_call{oper, cv, names, values, count_names(names), 0}, {}, {}};
  bool values_end = !values;  // a shorter value list supplies nothing for the rest
  for (int i = 0; i < c.call.nargs; ++i) {
    int pos = acs_arg_index(names[i]);
    if (pos < 0) {
      EMI_PUSH(1, 7102, names[i]);
      return 0;
    }
    // Nothing is read past the first null: with three names and the values "x", null, the third
    // entry is not touched.
    const char* v = values_end ? nullptr : values[i];
    values_end = values_end || !v;
    c.supplied[pos] = v;
  }
  c.tables.assign(size_t(Acs_ruleset.nrtables), table_eval{});
  rec->audit_pending = 0;
  if (!c.evaluate(0)) return 0;

  const table_eval& root = c.tables[0];
  int allowed = root.answer == ACS_ANSWER_YES;
  switch (root.audit) {
    case ACS_AUDIT_ALWAYS: rec->audit_pending = 1; break;
    case ACS_AUDIT_IFYES: rec->audit_pending = allowed; break;
    case ACS_AUDIT_IFNO:
      // A refusal is audited here at once, with success 0; when the operation is allowed the flag
      // stays clear. The other audit kinds leave the work to a later acs_audit call.
      if (!allowed) {
        rec->audit_pending = 1;
        acs_audit(oper, cv, names, values, 0);
      }
      break;
  }
  if (!allowed && root.answer != ACS_ANSWER_NO_QUIET) report_refusal(oper, cv, root.message);
  return allowed;
}

int acs_audit(const char* oper, cvid cv, char** names, char** values, int success) {
  if (!acs_enabled() || !oper) return 1;
  acs_oper* rec = oper_record(oper);
  if (!rec || !rec->audit_pending) return 1;
  // Cleared before the audit code runs, so an audit of the same operation started from that code
  // finds nothing pending unless a new check marks it.
  rec->audit_pending = 0;
  const acs_host* host = acs_get_host();
  int exists = host->attr_exists(Acs_admin_cv, "audit");
  if (exists < 0) return 0;
  if (exists == 0) {
    const char* user = host->session_user();
    const char* role = host->session_role();
    printf(success == 1 ? "AUDIT:  %s succeeded by %s as %s.\n" : "AUDIT:  %s attempt failed by %s as %s.\n",
           oper, user ? user : "", role ? role : "");
    fflush(stdout);
    return 1;
  }
  if (!host->run_code) return 0;
  acs_call call{oper, cv, names, values, count_names(names), success != 0};
  dval result;
  dval_set(&result, BT_VOID, 0, MTXID_BAD, int32_t(0));
  // Only a boolean true counts as audited; a failed run or another type gives 0, which
  // acs_chk_role turns into a refusal.
  if (!host->run_code(Acs_admin_cv, "audit", "audit", &call, 1, &result)) return 0;
  return dval_get_gnrcbt(&result) == BT_BOOLEAN && dval_get_ival(&result) != 0;
}

// The ceiling moves last, after both check and audit have succeeded, so a refused role leaves it
// as it was. A null role is checked as "" and does not touch the ceiling.
int acs_chk_role(const char* role) {
  char name[] = "role";
  char* names[] = {name, nullptr};
  char* values[] = {const_cast<char*>(role ? role : ""), nullptr};
  if (!acs_chk_secur("set_role", 0, names, values)) return 0;
  if (!acs_audit("set_role", 0, names, values, 1)) return 0;
  // Served requests run at most with the privileges of the role taken.
  if (Roles_htblid && role) acs_get_host()->set_ceiling(int32_t(acs_get_privileges_by_role(role)));
  return 1;
}

void acs_session_ceiling() {
  const acs_host* host = acs_get_host();
  const char* role = host->session_role();
  // Without a role, served requests get no privilege until one is taken.
  if (Roles_htblid) host->set_ceiling(present(role) ? int32_t(acs_get_privileges_by_role(role)) : 0);
}
