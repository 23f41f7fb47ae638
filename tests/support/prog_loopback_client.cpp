// loopback_client: the command client zep with its remote-call endpoint
// bound to 127.0.0.1, for tests that reach a session.
#include "kiv/rfc/rfc_seam.h"
#include "zep/zep_client.h"

int main(int argc, char** argv) {
  rfc_set_bind_loopback(true);
  return zep_client_main(argc, argv, false);
}
