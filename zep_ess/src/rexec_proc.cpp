#include "rexec_proc.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

extern char** environ;

namespace {

// The index of the entry for the name, or -1.
long find(const std::vector<std::string>& env, const std::string& name) {
  for (size_t i = 0; i < env.size(); i++)
    if (env[i].size() > name.size() && env[i][name.size()] == '=' &&
        strncasecmp(env[i].c_str(), name.c_str(), name.size()) == 0)
      return long(i);
  return -1;
}

}  // namespace

bool rexec_env_less(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    int x = tolower(static_cast<unsigned char>(a[i])), y = tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

RexecProc::~RexecProc() { release(); }

bool RexecProc::load() {
  if (loaded_) return true;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) {
    if (env.size() == REXEC_ENV_MAX) return false;
    env.emplace_back(*e);
  }
  env_ = std::move(env);
  loaded_ = true;
  return true;
}

bool RexecProc::get(const std::string& name, std::string& value) {
  if (!load()) return false;
  long i = find(env_, name);
  if (i < 0) return false;
  value = env_[size_t(i)].substr(name.size() + 1);
  return true;
}

bool RexecProc::set(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || !load()) return false;
  long i = find(env_, name);
  if (value.empty()) {
    if (i >= 0) {
      env_[size_t(i)] = std::move(env_.back());
      env_.pop_back();
    }
    return true;
  }
  if (i >= 0) {
    env_[size_t(i)] = name + "=" + value;
    return true;
  }
  if (env_.size() >= REXEC_ENV_MAX) return false;
  env_.push_back(name + "=" + value);
  return true;
}

std::vector<std::string> RexecProc::block() const {
  std::vector<std::string> b = env_;
  std::stable_sort(b.begin(), b.end(), rexec_env_less);
  return b;
}

bool RexecProc::start(const W32Token* token, const std::vector<std::string>& argv, int in,
                      int out, bool suspended) {
  if (argv.empty() || child_.pid > 0 || !load()) return false;
  return w32_start_child(token, argv[0].c_str(), argv, block(), in, out, out, suspended,
                         &child_) != 0;
}

int RexecProc::release() {
  if (child_.pid <= 0) return -1;
  if (child_.gate >= 0) {
    w32_kill_child(&child_);
    return -1;
  }
  int pid = child_.pid;
  child_.pid = -1;
  return pid;
}
