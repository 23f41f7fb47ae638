// What every host shares: the single sign-on check, the clock and the
// debug-line formatter.
#include "rexec_host.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "crfc/sso_check.h"

bool RexecHost::java_check(const char* token) { return sso_run_check(token) != 0; }

int64_t RexecHost::now_seconds() { return int64_t(time(nullptr)); }

void rexec_debugf(RexecHost& host, const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n >= 0) host.debug(line);
}
