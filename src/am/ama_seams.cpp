// Default steps of access control and the component-version manager.
#include "am/ama_seams.h"

#include <ctime>
#include <string>

#include "dbi/dbcv_cv.h"
#include "emi/emi.h"
#include "kiv/rfc/rfc.h"
#include "mgrs/mgrtx.h"

namespace {

int grant(cvid, int) { return 1; }
int grant_secur(const char*, cvid, const char*) { return 1; }
int no_audit(const char*, cvid, const char*, int) { return 1; }
const char* session_user() { return Rfc_get_user(); }

const ama_acs_ops kAcsDefaults = {grant, grant_secur, no_audit, dbcv_status, session_user};

int update_modify_time(cvid cv) {
  MgrTx tx;
  if (!tx.ok()) return 0;
  if (!dbcv_set_modify_time(cv, static_cast<int>(time(nullptr)))) return 0;
  return tx.commit();
}

int change_builtin(cvid, const char*, dval*, mtxid) { return 1; }
int check_cvtype(cvid, const char* cvtype) { return dbcv_valid_partname("cvtype", cvtype); }

// Splits at the slashes: "sub/type/name/1" gives four parts and n = 3. Any other count skips the
// lookup and ends in the "no component version" message.
int set_supertype(cvid cv, const char* fullname) {
  if (!fullname || !*fullname) return dbcv_set_supertype(cv, 0);
  std::string parts[4];
  int n = 0;
  for (const char* p = fullname; *p; p++) {
    if (*p == '/') {
      // A fourth slash stops the scan before parts[4] could be written; n is then 4 and fails the
      // test below.
      if (++n > 3) break;
    } else {
      parts[n] += *p;
    }
  }
  int32_t super = n == 3 ? dbcv_identify(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str()) : 0;
  // A negative id fails with no message added here; only 0, nothing found, gets one.
  if (super < 0) return 0;
  if (super == 0) {
    EMI_PUSH(2, 4301, std::string("no component version ") + fullname);
    return 0;
  }
  return dbcv_set_supertype(cv, super);
}

// Filled by position: the first three entries share one signature, so swapping them would still
// compile.
const ama_cvm_ops kCvmDefaults = {dbcv_supertype, dbcv_model,    dbcv_type,     dbcv_four_part_name,
                                  update_modify_time, change_builtin, check_cvtype, dbcv_set_status,
                                  set_supertype};

ama_acs_ops g_acs = kAcsDefaults;
ama_cvm_ops g_cvm = kCvmDefaults;

}  // namespace

// The table is copied, so the caller's need not outlive the call, and references already taken
// from ama_acs() see the new steps.
void ama_set_acs(const ama_acs_ops* ops) { g_acs = ops ? *ops : kAcsDefaults; }
void ama_set_cvm(const ama_cvm_ops* ops) { g_cvm = ops ? *ops : kCvmDefaults; }
const ama_acs_ops& ama_acs() { return g_acs; }
const ama_cvm_ops& ama_cvm() { return g_cvm; }
