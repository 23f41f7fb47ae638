/*
 * Feeds the rule loader from a map instead of a real administrator object, and prints the loaded
 * rule set as text that tests can compare. start() empties the map and installs the reader, so
 * attributes have to be set after it and before the load. dump() then reads the global Acs_ruleset
 * and walks its shared arrays from each rule's start index.
 */
#include "tests/acs/acs_policy.h"

#include <sstream>

#include "acs/acs_defs.h"
#include "kiv/dstr.h"

namespace acspolicy {

std::map<std::string, Attr>& attrs() {
  static std::map<std::string, Attr> a;
  return a;
}

namespace {

int reader(cvid cv, const char* name, mtxid pool, dval* result) {
  if (cv != ADMIN_CV) return 0;
  auto it = attrs().find(name);
  // A missing attribute is a successful read of a void value; a failed read returns 0 instead, as
  // Attr::failing does.
  if (it == attrs().end()) return dval_set(result, BT_VOID, 0, MTXID_BAD, int32_t(0)), 1;
  const Attr& a = it->second;
  switch (a.kind) {
    case Attr::text:
      return dstr_make_value(pool, result, a.value.data(), int32_t(a.value.size()));
    case Attr::integer: return dval_set(result, BT_INTEGER, INIT, MTXID_BAD, int32_t(5)), 1;
    case Attr::failing: return 0;
  }
  return 0;
}

const char* text_or(const char* s) { return s ? s : "-"; }

}  // namespace

void start() {
  attrs().clear();
  // The pool is opened once and kept for later calls, since it is a global that outlives a single
  // test.
  if (Acs_mtxid == MTXID_BAD) Acs_mtxid = MTX_OPEN("acs");
  acs_set_attr_reader(reader);
}

std::string dump() {
  std::ostringstream out;
  const acs_ruleset& s = Acs_ruleset;
  for (int32_t t = 0; t < s.nrtables; ++t) out << "table " << t << " " << s.rtables[t].name << "\n";
  for (int32_t i = 0; i < s.nrules; ++i) {
    const acs_rule& r = s.rules[i];
    out << "rule t" << r.table << " " << r.order << " agents";
    // An agent list ends at the first entry with privs 0, so a loaded agent must never have an
    // empty set.
    for (const acs_ruleagent* a = s.agents + r.ruleagent_inx; a->privs; ++a)
      out << " " << a->user << "/" << std::hex << a->privs << std::dec;
    out << " opers";
    for (const char* const* o = s.opers + r.ruleoper_inx; *o; ++o) out << " " << *o;
    out << " args";
    for (const acs_rulearg* a = s.args + r.rulearg_inx; a->pos >= 0; ++a)
      out << " " << acs_arg_names[a->pos] << "=" << a->text;
    out << " result " << r.result << " " << text_or(r.res_arg) << " " << r.use_rtable_inx
        << " audit " << r.audit << " msg " << text_or(r.message) << "\n";
  }
  for (int32_t t = 0; t < s.nrtables; ++t)
    for (const char* op : acs_oper_names)
      if (acs_rule* const* list = acs_rules_for(s.rtables[t].name, op)) {
        out << "index " << s.rtables[t].name << "/" << op;
        // Subtracting the array start turns each pointer into the rule's position in s.rules,
        // which is not its order number.
        for (; *list; ++list) out << " " << (*list - s.rules);
        out << "\n";
      }
  return out.str();
}

}  // namespace acspolicy
