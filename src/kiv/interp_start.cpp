// The start-up of a process that runs interpreted code.
#include "kiv/ccall.h"
#include "kiv/interp.h"
#include "kiv/trace.h"
#include "kiv/xcon.h"
#include "norvale/src/norvale.h"

int interp_start(OSET* set, const ccall_entry* const* modules) {
  exec_set_objset(set);
  exec_trace_install();
  if (modules) ccall_set_modules(modules);
  // Signals that arrive while interpreted code runs are delivered at the
  // executor's polling points (their handlers only mark them).
  exec_set_poll(nrv_DeliverSignals);
  return 1;
}
