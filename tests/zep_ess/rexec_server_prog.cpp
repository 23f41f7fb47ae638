// rexec_server: the remote-execution server over the test host, for tests
// that run it as a separate process (under the PAM and NSS wrappers).
// Prints "port N" at each registration; stops when its standard input
// ends, then prints "stopped".  Every system logon is logged as
// "logon <user>" in ESS_LOG, so that tests can count them.
#include <unistd.h>

#include <cstdio>

#include "rexec_sock.h"
#include "tests/zep_ess/rexec_test_host.h"
#include "win32/w32_env.h"
#include "win32/w32_logon.h"

namespace {

uint32_t counted_logon(const char* user, const char* password) {
  if (const char* log = getenv("ESS_LOG")) {
    if (FILE* f = fopen(log, "ae")) {
      fprintf(f, "logon %s\n", user);
      fclose(f);
    }
  }
  return w32_logon_pam(user, password);
}

}  // namespace

int main() {
  w32_init_environment();
  w32_logon_set_backend(counted_logon);
  RexecTestHost host;
  CRExecSock server(&host);
  if (!server.fInit()) return 1;
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  server.vInitiateShutdown();
  int ended = server.fWaitThread(15000);
  printf("stopped %d\n", ended);
  fflush(stdout);
  return ended ? 0 : 2;
}
