// loopback_starter: the session starter zep_start with its remote-call
// endpoint bound to 127.0.0.1, for tests that start sessions.
#include "crfc/kivrfc_posts.h"
#include "kiv/rfc/rfc_seam.h"
#include "zep/zep_start.h"

int main(int argc, char** argv) {
  rfc_set_bind_loopback(true);
  kivrfc_install_posts();
  return zep_start_main(argc, argv);
}
