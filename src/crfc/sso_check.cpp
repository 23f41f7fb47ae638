/*
 * Asks a helper Java process whether the caller's text is accepted and turns its ending into 1 or
 * 0. sso_run_check starts the helper with a pipe, writes port, text and window in that order,
 * closes the pipe and polls until the helper ends or the time is up. sso_install registers that
 * function with the platform library.
 */
#include "crfc/sso_check.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crfc/kivrfc.h"
#include "kiv/rfc/crypt_java.h"
#include "norvale/src/norvale.h"
#include "platform/platform_errno.h"
#include "platform/res.h"
#include "win32/w32_time.h"

const char* sso_router_port(void) {
  static std::string port;
  const char* addr = kivrfc_router_addr();
  const char* colon = addr ? strchr(addr, ':') : nullptr;
  port = "0";
  if (colon) {
    // host:5000 gives 5000; with no digit right after the colon, as in host:x, n is 0 and the port
    // stays "0".
    size_t n = strspn(colon + 1, "0123456789");
    if (n > 0) port.assign(colon + 1, n);
  }
  return port.c_str();
}

int sso_run_check(const char* text) {
  if (getenv("ZEP_NO_SSO")) return 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fprintf(stderr, "unable to create pipe (0x%8.8X)\n", static_cast<unsigned>(errno));
    return 0;
  }
  const char* args[] = {"-c", nullptr};
  // Taken before the launch, so the helper's start-up time counts towards the limit.
  const uint64_t start = GetTickCount64();
  int pid = crypt_run_java(CRYPT_CLASS_MAC, args, fds, nullptr);
  if (pid < 0) {
    fprintf(stderr, "Create javaw process failed (0x%8.8X)\n", static_cast<unsigned>(errno));
    return 0;
  }
  const char* parts[] = {sso_router_port(), text ? text : "", SSO_WINDOW_TEXT};
  for (const char* part : parts) {
    if (!crypt_pipe_write(fds[1], part, strlen(part))) {
      fprintf(stderr, "Failed to write message (0x%8.8X)\n", static_cast<unsigned>(errno));
      break;
    }
  }
  // Closing the write end lets the helper see the end of its input.
  close(fds[1]);
  int result = 0, status = 0;
  bool ended = false;
  while (!ended && GetTickCount64() - start < SSO_WAIT_MS) {
    int r = nrv_waitpid(pid, &status, NRV_WNOHANG);
    if (r == pid) {
      ended = true;
      result = ((status >> 8) & 0xFF) == 0 ? 1 : 0;
    } else if (r < 0) {
      fprintf(stderr, "Error waiting for process completion (0x%8.8X)\n",
              static_cast<unsigned>(platform_errno));
      return 0;
    } else {
      Sleep(10);
    }
  }
  if (!ended && GetTickCount64() - start > SSO_KILL_MS) {
    kill(pid, SIGKILL);  // the check fails; the helper is reaped below
    nrv_waitpid(pid, &status, 0);
  }
  return result;
}

void sso_install(void) { res_SetSsoCheck(sso_run_check); }
