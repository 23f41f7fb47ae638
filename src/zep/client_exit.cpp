/*
 * Makes one interpreted call in a pool of its own when the process exits; a failed call turns the
 * exit status into 1.
 */
#include "zep/client_exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "emi/emi.h"
#include "kiv/dval.h"
#include "kiv/interp.h"
#include "util/mtx.h"

namespace {

void at_exit() {
  if (!client_exit_run()) {
    // _exit skips the stdio flush, so buffered output goes out first.
    fflush(nullptr);
    _exit(1);
  }
}

}  // namespace

int client_exit_run() {
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) return 0;
  int ok = interp_call_by_name(pool, BT_VOID, "ciserver", "delete_addr_file", BT_VOID);
  if (!ok) emi_flush(0);
  mtx_close(pool);
  // Closing the socket layer cannot fail on this platform.
  return ok;
}

void client_exit_register() {
  static bool registered = false;
  if (!registered) atexit(at_exit);
  registered = true;
}
