// Trusted-client checks of the graphical client and the session starter:
// whether the engine host's side trusts this client (the interpreted
// ciserver:is_client_trusted decides, and may give a token that stands for
// the password), and whether an engine host supports trusted clients.
#pragma once
#include <cstddef>

constexpr int TRUST_USER_MAX = 999;  // characters of the OS user name passed on

// 1 when trusted; with token the token is copied there (size with its NUL).
// The answer is asked once and kept.
int client_is_trusted(char* token, size_t size);
int host_supports_tc(const char* host);
// Switches the check off (the user was named on the command line).
void client_trust_disable();
// The OS user name, at most max characters: false when it cannot be read.
bool client_os_user(char* out, size_t max);
