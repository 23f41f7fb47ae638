// A connection's process record: the environment that "SetEnv:" builds
// (a copy of the service's, at most 1024 entries) and the child a start
// command makes from it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "win32/w32_logon.h"

constexpr size_t REXEC_ENV_MAX = 1024;

// Entries compared whole, ignoring case by folding to lower case (so "_"
// sorts before letters: "ZEP_A=" before "ZEPA=").
bool rexec_env_less(const std::string& a, const std::string& b);

class RexecProc {
 public:
  ~RexecProc();
  // Copies the service's environment; false when it holds more than the cap.
  bool load();
  // The value of the first entry NAME=... (name case ignored).
  bool get(const std::string& name, std::string& value);
  // Replaces the entry in its place or appends NAME=value; an empty value
  // removes it (the last entry moves into its slot).  False for an empty
  // name or a full environment.
  bool set(const std::string& name, const std::string& value);
  // The entries sorted for the child.
  std::vector<std::string> block() const;
  const std::vector<std::string>& entries() const { return env_; }

  // Starts the program with the sorted environment.
  bool start(const W32Token* token, const std::vector<std::string>& argv, int in, int out,
             bool suspended);
  bool resume() { return w32_resume_child(&child_); }
  // A child that never ran is ended; the pid of one that runs is handed
  // over to be reaped (-1 when there is none).
  int release();

 private:
  bool loaded_ = false;
  std::vector<std::string> env_;
  W32Child child_;
};
