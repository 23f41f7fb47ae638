// A connection's process record: the service's process record holds the
// environment that "SetEnv:" builds; the child a start command makes from
// it is started from an argument vector as the logged-on token's user.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "win32/w32_logon.h"
#include "zep_ess/src/ess_proc.h"

class RexecProc {
 public:
  ~RexecProc();
  // Copies the service's environment once; false when it holds more than
  // the record's capacity.
  bool load() { return info_.has_env() || info_.load_env(); }
  bool get(const std::string& name, std::string& value) {
    return info_.get_var(name.c_str(), value);
  }
  // See CProcInfo::set_var.
  bool set(const std::string& name, const std::string& value) {
    return info_.set_var(name.c_str(), value.c_str()) != 0;
  }
  // The entries sorted for the child.
  std::vector<std::string> block() const { return info_.env_block(); }
  const std::vector<std::string>& entries() const { return info_.env(); }

  // Starts the program with the sorted environment.
  bool start(const W32Token* token, const std::vector<std::string>& argv, int in, int out,
             bool suspended);
  bool resume() { return w32_resume_child(&child_); }
  // A child that never ran is ended; the pid of one that runs is handed
  // over to be reaped (-1 when there is none).
  int release();

 private:
  CProcInfo info_;
  W32Child child_;
};
