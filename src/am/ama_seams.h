// The steps the attribute manager takes from access control and from the
// component-version manager, as replaceable operation tables.  The engine
// installs the component-version manager's steps (cvm_fill_engsvc); the
// defaults below serve where nothing is installed (access control grants
// every bit and records nothing; the component-version steps work on the
// database layer directly), and tests install fakes.
//
// Conventions: 1 passes, 0 fails with the unit's messages pushed.
// Main thread only.
#pragma once
#include "kiv/dval.h"
#include "kiv/engsvc.h"

struct ama_acs_ops {
  // The object's access bits (0x1 read, 0x2 write, 0x10 static, 0x20
  // private, 0x40 run code ...).
  int (*chk_access)(cvid cv, int bits);
  // The security rules for operation op on cv with the argument
  // "attribute" set to name.
  int (*chk_secur)(const char* op, cvid cv, const char* name);
  // Records one audit line; 0 when the audit refuses (the change is then
  // cancelled).
  int (*audit)(const char* op, cvid cv, const char* name, int success);
  // The status name of the object (null on failure).
  const char* (*status_name)(cvid cv);
  // The login the engine serves.
  const char* (*session_user)();
};

struct ama_cvm_ops {
  cvid (*super_type)(cvid cv);  // 0 none, -1 failure
  cvid (*model)(cvid cv);       // 0 none, -1 failure
  cvid (*type_cv)(cvid cv);     // 0 none, -1 failure
  const char* (*fullname)(cvid cv);
  // Sets the modify time to now in its own manager transaction level.
  int (*update_modify_time)(cvid cv);
  // The manager's consent to a built-in attribute write; the manager may
  // replace *value with the value to store (its storage in pool).
  int (*change_builtin)(cvid cv, const char* name, dval* value, mtxid pool);
  int (*check_cvtype)(cvid cv, const char* cvtype);
  int (*set_status)(cvid cv, const char* status);
  // The super type from its full name ("subsystem/cvtype/name/version");
  // "" or null clears it.
  int (*set_supertype)(cvid cv, const char* fullname);
};

// Installs a table (null: the defaults); the tables in use.
void ama_set_acs(const ama_acs_ops* ops);
void ama_set_cvm(const ama_cvm_ops* ops);
const ama_acs_ops& ama_acs();
const ama_cvm_ops& ama_cvm();
