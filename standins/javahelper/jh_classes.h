// The helper classes the program can run, each over its standard input and
// output in pipe frames; each returns the program's exit status.
#pragma once
#include <string>

// Key pairs and the password exchange: "makekey", "encrypt", "decrypt".
int jh_kvnp(const std::string& command);
// The user's rc file of host passwords: "zeprc_write", "zeprc_read".
int jh_rcfile(const std::string& command);
// Signed messages ("-m", "-r") and the single sign-on check ("-c") under the
// installation home.
int jh_mac(const std::string& option, const std::string& home);
