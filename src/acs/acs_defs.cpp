/*
 * Turns the words of rule texts and role definitions into table positions and privilege bits, and
 * decides whether a rule's user or full name admits a supplied one. Lookups scan fixed tables from
 * the top and return the row's index, so row order is part of the contract. The full-name
 * comparison cuts both values with the same splitter, whose parts are views into the caller's text
 * and must not outlive it.
 */
#include "acs/acs_defs.h"

#include <cstring>

const char* const acs_oper_names[ACS_NOPERS] = {
    "attr_create",  "attr_delete", "attr_modify", "attr_set_value", "attr_value",
    "bsite_bind",   "bsite_create", "bsite_delete", "bsite_modify", "cv_build",
    "cv_create",    "cv_delete",   "cv_modify",   "cv_reconfigure", "cv_set_status",
    "cv_relate",    "cv_unrelate", "set_role"};

// Rows 1 to 4 must stay adjacent and in this order: the rule parser stores part i of a split full
// name as argument ACS_ARG_SUBSYSTEM + i.
const char* const acs_arg_names[ACS_NARGS] = {
    "cv_fullname", "subsystem", "cvtype",       "name",      "version",
    "status",      "new_status", "owner",       "attribute", "role",
    "relationship", "to_cvtype", "to_status",   "to_cv_fullname"};

// No row may use 0x80000000: callers compare the returned bits with ACS_PRIV_UNKNOWN to detect a
// name that is not here.
const acs_priv_def acs_privileges[ACS_NPRIVS] = {
    {"PRIVILEGE_TRADITIONAL_DEVELOPER", 0x1},
    {"PRIVILEGE_TRADITIONAL_COMPONENT_DEVELOPER", 0x2},
    {"PRIVILEGE_TRADITIONAL_TYPE_DEVELOPER", 0x4},
    {"PRIVILEGE_TRADITIONAL_WRITER", 0x8},
    {"PRIVILEGE_TRADITIONAL_TESTER", 0x10},
    {"PRIVILEGE_TRADITIONAL_BUILD_MGR", 0x20},
    {"PRIVILEGE_TRADITIONAL_DCM_MGR", 0x40},
    {"PRIVILEGE_TRADITIONAL_GROUP_MGR", 0x80},
    {"PRIVILEGE_TRADITIONAL_ASSIGNER", 0x100},
    {"PRIVILEGE_TRADITIONAL_PT_ADMIN", 0x1000},
    {"PRIVILEGE_TRADITIONAL_ZEP_ADMIN", 0x2000},
    {"PRIVILEGE_MANAGE_PROCESS_RULES", 0x10000},
    {"PRIVILEGE_MANAGE_RELEASES", 0x20000},
    {"PRIVILEGE_MANAGE_WORKFLOWS", 0x40000},
    {"PRIVILEGE_CREATE_OBJECTS", 0x80000},
    {"PRIVILEGE_MANAGE_PROJECT_PURPOSES", 0x100000},
    {"PRIVILEGE_CREATE_AND_ASSIGN_TASKS", 0x200000},
    {"PRIVILEGE_ASSIGN_FOREIGN_TASKS", 0x400000},
    {"PRIVILEGE_TRANSITION_STATE", 0x800000},
};

namespace {

int index_in(const char* const* names, int n, std::string_view name) {
  for (int i = 0; i < n; ++i)
    if (name == names[i]) return i;
  return -1;
}

}  // namespace

uint32_t acs_privilege_bits(std::string_view word) {
  if (word == "*") return ACS_PRIV_ALL;
  for (const acs_priv_def& p : acs_privileges)
    if (word == p.name) return p.bit;
  return ACS_PRIV_UNKNOWN;
}

int acs_oper_index(std::string_view name) { return index_in(acs_oper_names, ACS_NOPERS, name); }
int acs_arg_index(std::string_view name) { return index_in(acs_arg_names, ACS_NARGS, name); }

acs_fullname acs_split_fullname(std::string_view text) {
  acs_fullname f{};
  for (;;) {
    // After three cuts no more slashes are sought, so "a/b/c/d/e" gives "a", "b", "c" and "d/e".
    // Empty text gives one empty part, never a count of 0.
    size_t slash = f.count < 3 ? text.find('/') : std::string_view::npos;
    if (slash == std::string_view::npos) {
      f.parts[f.count++] = text;
      return f;
    }
    f.parts[f.count++] = text.substr(0, slash);
    text.remove_prefix(slash + 1);
  }
}

int acs_agent_user_match(const char* agent_user, const char* session_user) {
  if (!agent_user || agent_user[0] == '\0' || strcmp(agent_user, "*") == 0) return 1;
  return session_user && strcmp(agent_user, session_user) == 0;
}

int acs_fullname_match(const char* rule_value, const char* supplied) {
  if (!rule_value || !supplied) return 0;
  acs_fullname want = acs_split_fullname(rule_value);
  acs_fullname have = acs_split_fullname(supplied);
  for (int i = 0; i < want.count; ++i) {
    std::string_view w = want.parts[i];
    if (w.empty() || w == "*") continue;
    if (i >= have.count || have.parts[i] != w) return 0;
  }
  return 1;
}
