/*
 * Decides by name whether a value is secret and masks it for display. secret_shown_arg applies
 * secret_name both to the preceding switch and to the part before "=".
 */
#include "platform/secret.h"

#include <cctype>
#include <cstring>

namespace {

constexpr const char* kWords[] = {"password", "passwd", "secret", "token"};
constexpr const char* kNames[] = {"pw", "pwd", "key"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (char)tolower((unsigned char)c);
  return out;
}

bool is_switch(const char* arg) { return arg && (arg[0] == '-' || arg[0] == '/') && arg[1]; }

}  // namespace

int secret_name(std::string_view name) {
  while (!name.empty() && (name[0] == '-' || name[0] == '/')) name.remove_prefix(1);
  const std::string n = lower(name);
  for (const char* w : kWords)
    if (n.find(w) != std::string::npos) return 1;
  for (const char* exact : kNames)
    if (n == exact) return 1;
  // Something must precede the ending: "api_key" counts, "_key" alone does not.
  return n.size() > 4 && n.compare(n.size() - 4, 4, "_key") == 0;
}

std::string secret_shown_arg(const char* previous, const char* arg) {
  if (!arg) return std::string();
  // A switch with "=" already holds its value, so the argument after it is judged on its own.
  if (is_switch(previous) && !strchr(previous, '=') && secret_name(previous)) return SECRET_MASK;
  if (const char* eq = strchr(arg, '='); eq && eq > arg && secret_name(std::string_view(arg, eq - arg)))
    return std::string(arg, eq + 1) + SECRET_MASK;
  return arg;
}
