// loopback_engine: the engine's main program with its remote-call endpoint
// bound to 127.0.0.1, for tests that have a host service start it.
#include "kiv/rfc/rfc_seam.h"
#include "mgrs/kivintr.h"

int main(int argc, char** argv) {
  rfc_set_bind_loopback(true);
  return kivintr_main(argc, argv);
}
