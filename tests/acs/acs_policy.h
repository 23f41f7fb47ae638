// Policies for the rule loader's tests: attributes of the administrator
// object served through the loader's reader seam, and a text form of what
// was loaded.
#pragma once
#include <map>
#include <string>

#include "acs/acs_rules.h"

namespace acspolicy {

constexpr cvid ADMIN_CV = 502;

struct Attr {
  enum Kind { text, integer, failing } kind = text;
  std::string value;
};

// The attributes that the reader serves; a name not here reads as void.
std::map<std::string, Attr>& attrs();

// Opens the access-control pool and installs the reader over attrs().
void start();
// Tables, rules with their agents, operations and arguments, and the
// index, one line each.
std::string dump();

}  // namespace acspolicy
