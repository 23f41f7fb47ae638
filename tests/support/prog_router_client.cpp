// router_client: a native program that registers with the router named by
// $ZEP_HOME/etc/_router.adr and stays connected for a while, on loopback.
//
//   router_client <process name> <seconds>
//
// Registers with user "tester", its process id and the attribute
// role=worker, prints "registered <own address>" (or "failed"), then keeps
// serving its connection until the seconds are up or the router goes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crfc/kivrfc.h"
#include "emi/emi.h"
#include "kiv/rfc/rfc_seam.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int seconds = atoi(argv[2]);
  if (seconds <= 0 || seconds > 120) return 2;
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  std::string pid = std::to_string(getpid());
  const kivrfc_pair extra[] = {{"role", "worker"}, {nullptr, nullptr}};
  kivrfc_proc proc = {argv[1], "tester", pid.c_str(), extra};
  if (!kivrfc_init(&proc)) {
    emi_flush(0);
    printf("failed\n");
    return 1;
  }
  printf("registered %s\n", kivrfc_self_addr());
  fflush(stdout);
  kivrfc_check_router(seconds);
  return 0;
}
