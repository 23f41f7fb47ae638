// Access control and audit: the status permissions of component versions,
// the allowed status transitions, the security check of named operations
// against the loaded rules (acs_rules.h), and the audit of checked
// operations.
//
// While access control is disabled (the state at process start) every check
// allows and nothing is audited.  Once enabled, checks need the status
// tables (acs_init_access), and security checks also the rules
// (acs_init_secur): until they are loaded again after an acs_init_access,
// security checks refuse.  A missing session user or role, an object of -1
// or use before acs_init_access refuse with 4301.
//
// What access control needs of the session and of the managers it reaches
// through one table of its own (acs_host); the default one asks the
// remote-call layer, the database layer and the engine services table.
//
// Main thread only.  A check made while another one runs (from evaluation
// code, audit code or an object's name) works on its own evaluation state,
// nested at most ACS_MAX_NESTING deep; only the operations' audit-pending
// flags are shared.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

// Permission bits of a status code.
constexpr int32_t ACS_READ = 0x1;
constexpr int32_t ACS_WRITE = 0x2;
constexpr int32_t ACS_BIND = 0x4;
constexpr int32_t ACS_DERIVE = 0x8;
constexpr int32_t ACS_STATIC = 0x10;
constexpr int32_t ACS_PRIVATE = 0x20;
constexpr int32_t ACS_EVAL = 0x40;
constexpr int32_t ACS_DEFAULT = 0x80;

constexpr int32_t ACS_ANY_STATUS = 225;  // from this code every known status is reachable
constexpr int ACS_MAX_NESTING = 8;       // security checks running inside one another
constexpr int32_t ACS_ORDER_DEFAULT = 0x7fff;

// Answers of a table or of an evaluation attribute.
constexpr int ACS_ANSWER_YES = 1;
constexpr int ACS_ANSWER_NO = 2;
constexpr int ACS_ANSWER_NO_QUIET = 6;  // refused, nothing reported

// What evaluation and audit code is called with.
struct acs_call {
  const char* oper;
  cvid cv;
  const char* const* names;   // nargs texts
  const char* const* values;  // nargs texts (an entry may be null)
  int nargs;
  int success;  // the audit's outcome; unused by evaluation code
};

// The session and the managers as access control sees them.
struct acs_host {
  const char* (*session_user)();  // null or "" when none
  const char* (*session_role)();
  int32_t (*active_privilege)();
  // The administrator account's name ("zep_root" when the installation names none).
  const char* (*admin_user)();
  // Sets the remote-call layer's privilege ceiling for served requests.
  void (*set_ceiling)(int32_t ceiling);

  const char* (*cv_status)(cvid cv);  // the stored status text; null when unreadable
  const char* (*cv_owner)(cvid cv);
  const char* (*cv_part)(cvid cv, int part);  // 0 subsystem, 1 cvtype, 2 name, 3 version
  int (*cv_is_asm)(cvid cv);                  // 1 project, 0 not, -1 unreadable
  // The object's name for messages into buf; 0 when it cannot be had.
  int (*cv_objectname)(cvid cv, char* buf, size_t size);
  cvid (*cv_model)(cvid cv);                     // 0 none, -1 failure
  cvid* (*cv_members)(mtxid pool, cvid project);  // zero-terminated; null on failure
  int (*cv_store_status)(cvid cv, const char* text);

  int (*tx_start)();  // the level, 0 on failure
  int (*tx_commit)(int level);
  int (*tx_cancel)(int level);

  // An attribute of the object without inheritance: 1 present, 0 absent,
  // -1 when the reference is bad.
  int (*attr_exists)(cvid cv, const char* name);
  // Runs the function func of the attribute's code with the call's
  // arguments (the success flag only for audit code); 1 with the result
  // set, 0 when the run failed.
  int (*run_code)(cvid cv, const char* attr, const char* func, const acs_call* call,
                  int with_success, dval* result);
};

// The default host (remote-call layer, database layer, manager
// transactions, engine services, the attribute manager's method call).
const acs_host* acs_default_host();
// Installs a host (null: the default); the previous one.
const acs_host* acs_set_host(const acs_host* host);
const acs_host* acs_get_host();

// --- Attaching to the engine ---------------------------------------------------------
// Fills access control's entries of the engine's service table
// (acs_legal_states, dbfperm_check, dbfperm_secure_dir; the two file
// entries take paths in the system's form).
void acs_fill_engsvc(engsvc* table);
// The attribute manager's access steps over these checks (ama_set_acs).
struct ama_acs_ops;
const ama_acs_ops* acs_ama_ops();

// --- State ------------------------------------------------------------------------
// Switches access control on or off; 0 with 4301 when switching it off while
// it is on and the active privilege lacks 0x2000.
int acs_enable(int flag);
int acs_enabled();
// Loads the status table (name i with code i) and the transition table
// (from i, to i, name i), discarding the rules; each list holds at least its
// count of entries.  1, or 0 (4301) for a negative count, a missing list or
// a text list shorter than its count, or when memory fails.
int acs_init_access(char** status_names, const int32_t* status_codes, int nstatus,
                    char** tran_names, const int32_t* tran_from, const int32_t* tran_to,
                    int ntrans);
// Sets the privilege ceiling to the session role's privileges (after the
// rules are loaded and after each accepted role change).
void acs_session_ceiling();
// Back to process start: disabled, no tables, no rules, empty cache.
void acs_reset_all();

// --- Security ---------------------------------------------------------------------
// 1 allowed, 0 refused.  names: null-terminated (or null); values parallel.
int acs_chk_secur(const char* oper, cvid cv, char** names, char** values);
int acs_chk_role(const char* role);
// Audits an operation marked by its check; 1 nothing to audit or audited.
int acs_audit(const char* oper, cvid cv, char** names, char** values, int success);

// --- Status -----------------------------------------------------------------------
int acs_chk_access(cvid cv, int32_t bits);
int acs_chk_tran(cvid cv, const char* new_status);
int acs_set_status(cvid cv, const char* new_status);
// Names of the statuses reachable from the object's status, null-terminated, in pool.
char** acs_legal_states(cvid cv, mtxid pool);
int32_t acs_status_to_int(const char* name);  // -1 when unknown
// The object's status code through the one-entry cache; -1 when unreadable.
int32_t acs_status_code(cvid cv);
const char* acs_status_name(cvid cv);
// Empties the status cache; hooked to the managers' uncache and to the
// outermost rollback.
void acs_reset_status_cache();

// --- Inside the unit --------------------------------------------------------------
// Pushes 4301 with the text and answers 0.
int acs_refuse(const char* why);
// 1 when the status tables are loaded.
int acs_access_ready();
// The object's name for messages, or "requested object version"; messages
// pushed while finding it are dropped.
void acs_object_name(cvid cv, char* buf, size_t size);
