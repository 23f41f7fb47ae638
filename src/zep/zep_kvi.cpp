// zep_kvi: the interpreter runner.  Loads the object libraries named on its
// command line and runs one interpreted function named there, serving
// remote calls whenever that function waits in the event loop:
//
//   zep_kvi [-l lib] [-ls lib] [-t] [-esd socket] module function [args...]
//
// Switches may stand anywhere on the line.  Every further argument reaches
// the function as a string.  The exit status is the function's result when
// that is an integer (not marked generic) from 0 to 255, 255 for any other
// integer, 0 for any other result, 1 after a failure.  Names from the
// command line are printed with control bytes escaped.
#include <cstdio>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/callback.h"
#include "kiv/ccall.h"
#include "kiv/ccall_lists.h"
#include "kiv/interp.h"
#include "kiv/mod_unix.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/mod_rfc.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfcreq.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
#include "norvale/src/norvale.h"
#include "platform/Path.h"
#include "platform/Switch.h"
#include "platform/etc.h"
#include "util/mtx.h"

namespace {

constexpr int32_t KVI_MSG_FAILED = 2900;   // "Kivran execution failed"
constexpr int32_t KVI_MSG_ARGS = 2901;     // "Illegal command line argument(s)"
constexpr int32_t KVI_MSG_FDLIMIT = 2913;  // "Cannot increase file descriptor limit to (%1)"
constexpr int KVI_FD_LIMIT = 256;
constexpr int KVI_SIGNAL_IGNORED = 30;


enum { SW_LIB = 1, SW_SLIB, SW_TRACE, SW_ESD };

[[noreturn]] void fail(int32_t id, const char* arg = nullptr) {
  if (arg)
    EMI_PUSH(2, id, arg);
  else
    EMI_PUSH(2, id);
  emi_flush(0);
  exit(1);
}

int kvi_nomem_retry() {
  static const mtx_retry_texts texts = {"Out of memory, re-trying...\n", "Re-trying...\n",
                                        "Aborting...\n"};
  return mtx_nomem_retry(texts);
}

// A socket number handed over by an engine-start daemon: decimal digits
// only, and not one of the standard descriptors.
bool parse_socket(const char* text, int* out) {
  if (!*text || strlen(text) > 9) return false;
  int v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v < 3) return false;
  *out = v;
  return true;
}

bool add_library(OSET* set, const char* path) {
  const char* full = Path_IsAbsolute(path) ? path : Path_MakeAbsolute(path);
  return full && omgr_addlib(set, full) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  etc_InitWinsock();
  nrv_signal(KVI_SIGNAL_IGNORED, NRV_SIG_IGN);
  if (!mod_unix_raise_fd_limit(KVI_FD_LIMIT)) fail(KVI_MSG_FDLIMIT, std::to_string(KVI_FD_LIMIT).c_str());
  emi_flush(0);
  mtx_set_nomem_callback(kvi_nomem_retry);

  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) fail(KVI_MSG_FAILED);
  OSET* set = omgr_newset(pool);
  if (!set) fail(KVI_MSG_FAILED);
  static const ccall_entry* const others[] = {mod_rfc_table, nullptr};
  interp_start(set, ccall_modules_for(ccall_program::runner, others));
  crypt_install_signing();

  const char* errtext = nullptr;
  if (!Switch_Parse(&argc, argv, 0, &errtext,                       //
                    SW_LIB, "l", SWITCH_HAS_VALUE, nullptr,         //
                    SW_SLIB, "ls", SWITCH_HAS_VALUE, nullptr,       //
                    SW_TRACE, "t", 0, nullptr,                      //
                    SW_ESD, "esd", SWITCH_HAS_VALUE | SWITCH_LAST_ONLY, nullptr, -1))
    fail(KVI_MSG_ARGS);
  bool trace = false;
  int id = 0;
  const char* value = nullptr;
  for (int more = Switch_GetFirst(&id, &value); more; more = Switch_GetNext(&id, &value)) {
    switch (id) {
      case SW_LIB:
      case SW_SLIB:
        if (!add_library(set, value)) fail(KVI_MSG_ARGS);
        break;
      case SW_TRACE:
        trace = true;
        break;
      case SW_ESD: {
        int sock = 0;
        if (!parse_socket(value, &sock)) fail(KVI_MSG_ARGS);
        Rfc_set_daemon_sock(sock);
        break;
      }
    }
  }

  Rfc_set_request_handler(exec_rfc_request);
  Rfc_set_idle_callback(callback_run_queued);

  kivargs* args = interp_newargs(pool);
  if (!args) fail(KVI_MSG_FAILED);
  if (argc < 3) fail(KVI_MSG_ARGS);
  const char* module = argv[1];
  const char* func = argv[2];
  for (int i = 3; i < argc; i++) {
    if (args->numargs == INTERP_MAXARGS) fail(KVI_MSG_ARGS);
    if (!interp_strarg(args, argv[i])) fail(KVI_MSG_FAILED);
  }
  // -t traces the entry function.
  if (trace) exec_trace_request_startup((std::string(module) + ":" + func).c_str());

  dval result{};
  if (!interp_call(pool, set, -1, module, func, args, 1, &result)) fail(KVI_MSG_FAILED);
  emi_flush(0);
  if (dval_get_basetype(&result) != BT_INTEGER) return 0;
  // An exit status holds 0-255 only; anything else must not wrap to success.
  int32_t v = dval_get_ival(&result);
  return v >= 0 && v <= 255 ? v : 255;
}
