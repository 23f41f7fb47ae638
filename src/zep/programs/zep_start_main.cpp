// zep_start: the session starter.  Its router posts (the host table the
// host-service client reads) go through the router client.
#include "crfc/kivrfc_posts.h"
#include "zep/zep_start.h"

int main(int argc, char** argv) {
  kivrfc_install_posts();
  return zep_start_main(argc, argv);
}
