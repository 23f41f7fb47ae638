// Names that carry secrets (passwords, keys, tokens), and how a log shows
// the values they name: as "***".  The debug log asks here; the list is kept
// in this one place.
#pragma once
#include <string>
#include <string_view>

constexpr char SECRET_MASK[] = "***";

// Nonzero when a name carries a secret: it contains "password", "passwd",
// "secret" or "token", or is "pw", "pwd" or "key" or ends in "_key", in any
// case.  Leading "-" and "/" (switches) are not part of the name.
int secret_name(std::string_view name);

// How a log shows a command-line argument: "***" after a switch ("-x" or
// "/x") whose name carries a secret, "NAME=***" for NAME=value where NAME
// does, else the argument itself.  previous is the argument before (NULL for
// the first).
std::string secret_shown_arg(const char* previous, const char* arg);
