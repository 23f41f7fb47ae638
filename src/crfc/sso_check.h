// The single sign-on check: the helper class MacUtilities (option -c) reads
// the router's port, the caller's text and the validity window over a pipe
// and accepts by ending with exit status 0.  With ZEP_NO_SSO set the check is
// skipped (and does not pass).
#pragma once

constexpr unsigned SSO_WAIT_MS = 20000;  // the whole wait for the helper
constexpr unsigned SSO_KILL_MS = 10000;  // a helper running longer is ended
#define SSO_WINDOW_TEXT "300000"         // milliseconds a token stays valid

// The decimal number after the router address's first colon; "0" when there
// is no address or no colon.  Valid until the next call.
const char* sso_router_port(void);
// 1 when the helper accepted the text, else 0.
int sso_run_check(const char* text);
// Makes this check the one the host-service client's shell start uses.
void sso_install(void);
