// zep_router_post: posts the administrator account to the router named by
// $ZEP_HOME/etc/_router.adr, on loopback, as an installation's set-up does.
//
//   zep_router_post admin <user>     (the password is the first line of stdin)
//   zep_router_post domains <text>   (the user domains, blank-separated)
//   zep_router_post ess              (prints the host service's host and port)
//
// The password never appears on a command line; it is wiped once posted.
// "ess" prints "<host> <essport>" of the first zep_ess in the router's host
// table that has published its port.  Exit status 0 when the post was made
// (or the port found), 1 when not, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/prodadm.h"

namespace {

void to_router() {
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  kivrfc_install_posts();
}

// The host service's host and port, once it published them.
int print_ess() {
  to_router();
  if (crfc_init() != 1 || kivrfc_connect_register(nullptr) != 1) {
    fprintf(stderr, "zep_router_post: the router cannot be reached\n");
    return 1;
  }
  const kivrfc_proc wanted = {"zep_ess", nullptr, nullptr, nullptr};
  // The addresses are copied: the next call (kivrfc_attributes) ends them.
  std::vector<std::string> found;
  for (char** a = kivrfc_locate(&wanted); a && *a; a++) found.emplace_back(*a);
  for (const std::string& address : found) {
    std::string host, port;
    kivrfc_pair** attrs = kivrfc_attributes(address.c_str());
    for (kivrfc_pair** p = attrs; p && *p; p++) {
      if (strcmp((*p)->name, "host") == 0) host = (*p)->value;
      if (strcmp((*p)->name, "essport") == 0) port = (*p)->value;
    }
    if (!host.empty() && !port.empty()) {
      printf("%s %s\n", host.c_str(), port.c_str());
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "ess") == 0) return print_ess();
  if (argc == 3 && strcmp(argv[1], "domains") == 0) {
    to_router();
    if (!prodadm_SaveUserDomains(argv[2])) {
      fprintf(stderr, "zep_router_post: the user domains post was not made\n");
      return 1;
    }
    printf("posted the user domains %s\n", argv[2]);
    return 0;
  }
  if (argc != 3 || strcmp(argv[1], "admin") != 0 || !*argv[2]) {
    fprintf(stderr, "usage: zep_router_post admin <user>  (password on stdin)\n"
                    "       zep_router_post domains <text>\n"
                    "       zep_router_post ess\n");
    return 2;
  }
  char password[256] = {};
  if (!fgets(password, sizeof password, stdin)) {
    fprintf(stderr, "zep_router_post: no password on standard input\n");
    return 2;
  }
  password[strcspn(password, "\r\n")] = '\0';
  to_router();
  int ok = prodadm_SaveAdminUserInfo("", argv[2], password);
  memset(password, 0, sizeof password);
  if (!ok) {
    fprintf(stderr, "zep_router_post: the administrator post was not made\n");
    return 1;
  }
  printf("posted the administrator %s\n", argv[2]);
  return 0;
}
