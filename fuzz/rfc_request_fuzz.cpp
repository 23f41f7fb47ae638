// Arbitrary payloads for the request runner over a small assembled library
// (fuzz/rfc_request.kvs): every field is checked, a bad request is refused
// with an empty reply and a message, and a call runs under a bounded
// instruction budget.  Never a crash, a hang or a sanitizer report.
#include <cstdint>
#include <cstdio>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"
#include "util/mtx.h"

#ifndef ZEP_FUZZ_RFC_LIB
#error "ZEP_FUZZ_RFC_LIB names the assembled library"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    OSET* set = omgr_newset(MTXID_BAD);
    if (!set || omgr_addlib(set, ZEP_FUZZ_RFC_LIB) != 1) {
      emi_flush(0);
      __builtin_trap();
    }
    exec_set_objset(set);
    return true;
  }();
  (void)ready;
  if (size > 1 << 16) return 0;
  mtxid pool = mtx_open();
  char* reply = nullptr;
  int32_t reply_len = 0;
  exec_set_instruction_budget(100000);
  int ok = exec_rfc_request(pool, reinterpret_cast<const char*>(data), int32_t(size), &reply,
                            &reply_len);
  exec_set_instruction_budget(-1);
  // A reply is a complete text of its length.
  if (reply && (reply_len < 0 || reply[reply_len] != '\0')) __builtin_trap();
  if (!ok && reply) __builtin_trap();
  emi_clear(0);
  mtx_close(pool);
  return 0;
}
