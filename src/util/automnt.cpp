#include "util/automnt.h"

#include <cstring>
#include <string>

#include "platform/Env.h"

namespace {

// The prefix, read on first use; empty when unset, empty or too long.
const std::string& prefix() {
  static const std::string p = [] {
    const char* v = Env_Get("AUTOMOUNT_FIX");
    std::string s = v ? v : "";
    if (!s.empty() && s.back() != '/') s += '/';
    if (s.size() + 1 > AUTOMNT_PREFIX_MAX) s.clear();
    return s;
  }();
  return p;
}

}  // namespace

const char* automnt_fix(const char* path) {
  thread_local std::string result;
  const std::string& p = prefix();
  if (!path || p.empty() || strncmp(path, p.data(), p.size()) != 0) return path;
  result.assign(path + p.size() - 1);
  return result.c_str();
}
