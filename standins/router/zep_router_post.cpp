// zep_router_post: posts the administrator account to the router named by
// $ZEP_HOME/etc/_router.adr, on loopback, as an installation's set-up does.
//
//   zep_router_post admin <user>     (the password is the first line of stdin)
//
// The password never appears on a command line; it is wiped once posted.
// Exit status 0 when the post was made, 1 when not, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crfc/kivrfc_posts.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/prodadm.h"

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "admin") != 0 || !*argv[2]) {
    fprintf(stderr, "usage: zep_router_post admin <user>  (password on stdin)\n");
    return 2;
  }
  char password[256] = {};
  if (!fgets(password, sizeof password, stdin)) {
    fprintf(stderr, "zep_router_post: no password on standard input\n");
    return 2;
  }
  password[strcspn(password, "\r\n")] = '\0';
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  kivrfc_install_posts();
  int ok = prodadm_SaveAdminUserInfo("", argv[2], password);
  memset(password, 0, sizeof password);
  if (!ok) {
    fprintf(stderr, "zep_router_post: the administrator post was not made\n");
    return 1;
  }
  printf("posted the administrator %s\n", argv[2]);
  return 0;
}
