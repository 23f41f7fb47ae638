// Placeholder for the attribute code modules: every entry fails with a
// message, so method code is reported as unavailable instead of running.
#include "am/amac.h"

#include "emi/emi.h"

namespace {
int unavailable() {
  EMI_PUSH(2, 4301, "attribute code modules are not available");
  return 0;
}
}  // namespace

int amac_compile(mtxid, const char*, atid) { return unavailable() - 1; }
int amac_load_image(mtxid, const unsigned char*, atid) { return unavailable() - 1; }
int amac_loaded_module(atid, int) { return -1; }
const unsigned char* amac_module_image(int) {
  unavailable();
  return nullptr;
}
int amac_run(mtxid, int, const char*, kivargs*, dval*) { return unavailable(); }
int ama_compile_attr(atid, mtxid, int) { return unavailable() - 1; }
int ama_run_method(atid, const char*, kivargs*, mtxid, dval*) { return unavailable(); }
