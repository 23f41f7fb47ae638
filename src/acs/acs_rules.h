// The security rules: role definitions and security tables read from the
// administrator object's attributes, parsed into the records that the
// access checks evaluate.
//
// Everything loaded lives in one pool below the access-control pool
// Acs_mtxid (opened by the status-table load), and stays until the next
// acs_init_secur or acs_rules_discard.  Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/htbl.h"
#include "util/mtx.h"

// Rule results and audit flags.
constexpr int ACS_RES_YES = 1;
constexpr int ACS_RES_NO = 2;
constexpr int ACS_RES_MAYBE = 3;
constexpr int ACS_RES_EVAL = 4;
constexpr int ACS_RES_USE = 5;
constexpr int ACS_AUDIT_ALWAYS = 1;
constexpr int ACS_AUDIT_NEVER = 2;
constexpr int ACS_AUDIT_IFYES = 3;
constexpr int ACS_AUDIT_IFNO = 4;
constexpr int ACS_AUDIT_MAYBE = 5;

constexpr int32_t ACS_TABLE_ROOM = 10;  // entries of a new table; grows by half

// A record of the operation table (Opers_htblid's values).
struct acs_oper {
  const char* name;
  int checked;        // 1 for every operation
  int audit_pending;  // set by a check that is to be audited
};

// A security table.  Only the name is set by the load; the other fields are
// the evaluation's.  The array ends with an entry whose name is null.
struct acs_rtable {
  const char* name;
  int state;
  int answer;
  int answer_order;
  int audit;
  int audit_order;
  const char* message;
};

// A rule.  The array ends with a rule whose table is -1.
struct acs_rule {
  int32_t table;           // position in the table array
  int32_t order;           // the number that begins the rule
  int32_t ruleagent_inx;   // first of its agents (ended by privs 0)
  int32_t ruleoper_inx;    // first of its operations (ended by null)
  int32_t rulearg_inx;     // first of its arguments (ended by pos -1)
  int32_t result;          // ACS_RES_*
  const char* res_arg;     // the word after "eval" or "use", else null
  int32_t use_rtable_inx;  // the table named by "use", else -1
  int32_t audit;           // ACS_AUDIT_*
  const char* message;     // refusal text, else null
};

struct acs_ruleagent {
  const char* user;  // the part before "/"
  uint32_t privs;    // 0 ends a rule's run
};

// An argument constraint: an argument position (acs_arg_names) and the text
// it must equal ("*" admits anything).  A "to_cv_fullname" value is kept
// whole, for acs_fullname_match.
struct acs_rulearg {
  int32_t pos;  // -1 ends a rule's run
  const char* text;
};

// The loaded set.
struct acs_ruleset {
  mtxid pool;  // MTXID_BAD when nothing is loaded
  acs_rtable* rtables;
  int32_t nrtables;  // without the end entry
  acs_rule* rules;
  int32_t nrules;
  acs_ruleagent* agents;
  int32_t nagents;
  const char** opers;
  int32_t nopers;
  acs_rulearg* args;
  int32_t nargs;
};

extern mtxid Acs_mtxid;         // the access-control pool; MTXID_BAD until opened
extern cvid Acs_admin_cv;       // the administrator object of the last load
extern HTBL* Opers_htblid;      // operation name -> acs_oper*
extern HTBL* Rules_htblid;      // "table/operation" -> null-terminated acs_rule* list
extern HTBL* Roles_htblid;      // role name -> privilege set
extern acs_ruleset Acs_ruleset;

// Loads the role definitions and the security tables from the administrator
// object.  1, or 0 when the access-control pool is not open, the object is
// none, an attribute cannot be read, a scan cannot be opened or memory runs
// out.  Syntax errors only drop their rules and are reported below every
// other message on the error stack.
int acs_init_secur(cvid admin_cv);
// The privilege set of a role; 0 when it is not defined or nothing is loaded.
uint32_t acs_get_privileges_by_role(const char* role);
// The rules of a table for an operation, by ascending order; null when none.
acs_rule* const* acs_rules_for(const char* table, const char* oper);
// Forgets the loaded set (called before the access-control pool is cleared).
void acs_rules_discard();

// How the loader reads an attribute of the administrator object (inherited,
// code run), into pool: as the attribute manager's attr_value does.  The
// default asks the engine's attribute manager.  Null restores it; the
// previous reader is returned.
typedef int (*acs_attr_read_fn)(cvid cv, const char* name, mtxid pool, dval* result);
acs_attr_read_fn acs_set_attr_reader(acs_attr_read_fn fn);

// --- Inside the unit --------------------------------------------------------------
// Reads the role definitions into a new Roles_htblid below pool.  1 loaded,
// 0 failed (reported; the roles read so far stay), -1 out of memory.
int acs_load_roles(cvid admin_cv, mtxid pool);
// What reading one text attribute gave.
enum class acs_text_kind { text, absent, other, failed };
// Reads the attribute; a text comes with Windows line ends made "\n", in pool.
acs_text_kind acs_read_text(cvid cv, const char* name, mtxid pool, const char** text,
                            size_t* len);
