/*
 * Brings up the interpreter in a fixed order: pool, object set, builtin modules, then the
 * remote-call hooks. The caller's pool and set are written only on success.
 */
#include "zep/kvi_init.h"

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/callback.h"
#include "kiv/interp.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfcreq.h"

int kvi_nomem_retry_client() {
  static const mtx_retry_texts texts = {"Out of Memory, retrying...\n", "Retrying...\n",
                                        "Aborting...\n"};
  return mtx_nomem_retry(texts);
}

int kvi_init(ccall_program program, const ccall_entry* const* others, int32_t set_message,
             mtxid* pool, OSET** set) {
  // Set before the pool is opened, so running out of memory during the start-up itself already
  // reaches the clients' callback.
  mtx_set_nomem_callback(kvi_nomem_retry_client);
  mtxid p = mtx_open();
  if (p == MTXID_BAD) {
    EMI_PUSH(2, set_message);
    return 0;
  }
  OSET* s = omgr_newset(p);
  if (!s) {
    EMI_PUSH(2, set_message);
    return 0;
  }
  interp_start(s, ccall_modules_for(program, others));
  crypt_install_signing();
  Rfc_set_request_handler(exec_rfc_request);
  Rfc_set_idle_callback(callback_run_queued);
  *pool = p;
  *set = s;
  return 1;
}
