// The attribute manager's fixture: the engine fixture with an access
// control fake (refused bits, each refusal pushing its own message; audits
// recorded, and refused on request), a component-version manager that
// records each modify-time touch, and two objects: "obj.c" whose super type
// is "super.c".  super.c owns the string attribute "inh", obj.c owns "own".
#pragma once
#include <string>
#include <vector>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "am/ama_seams.h"
#include "kiv/dstr.h"
#include "kiv/dval.h"
#include "tests/support/engine_fixture.h"

struct am_fake {
  int refused_bits = 0;  // access bits that chk_access refuses
  int audit_ok = 1;
  std::vector<std::string> log;  // "audit op name", "touch id"
};
am_fake& am_state();

class AmSandbox : public EngineSandbox {
 protected:
  void SetUp() override;

  // The type object of a built-in attribute type.
  static cvid type(const char* name) { return ama_builtin_type_named(name)->type_cv; }
  // Values in the fixture's pool.
  dval num(int bt, int32_t v) {
    dval d{};
    dval_set(&d, bt, INIT, MTXID_BAD, v);
    return d;
  }
  dval str(const char* text) {
    dval d{};
    dstr_make_value(pool_, &d, text, static_cast<int32_t>(std::string(text).size()));
    return d;
  }
  // The value text of a cell ("void" for void).
  std::string text(const dval& d);
  // The attribute's textval as the database holds it.
  std::string textval(cvid cv, const char* name);
  // Only the audit lines / touches of the log, emptied.
  std::vector<std::string> take_log();

  mtxid pool_ = MTXID_BAD;
  cvid super_ = 0, obj_ = 0;
};
