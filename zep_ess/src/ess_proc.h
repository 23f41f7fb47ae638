// The process registry of the host service: a record per process it is
// about to start, holding the environment the process will get, and the
// process once started; and the private desktops on which processes that
// run as another user are started.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/w32_spawn.h"

constexpr size_t ESS_ENV_CAPACITY = 1024;  // entries of a record's environment
constexpr int ESS_SESSIONS_PER_DESKTOP = 25;
constexpr unsigned ESS_CREATE_SUSPENDED = 0x4;

// Environment entries compared whole, ignoring case by folding to lower
// case (so "_" sorts before letters: "ZEP_A=" before "ZEPA=").
bool ess_env_less(const std::string& a, const std::string& b);

class CProcInfo {
 public:
  CProcInfo() = default;
  // Closes the handles; the process goes on running.
  ~CProcInfo();
  CProcInfo(const CProcInfo&) = delete;
  CProcInfo& operator=(const CProcInfo&) = delete;

  // Copies the service's own environment; 0 when it holds more than 1024
  // entries (the record stays without one).
  int load_env();
  // The value of the first entry NAME=... (name case ignored).  1 with the
  // value when value and terminator fit *size (*size its length plus one);
  // else 0 with *size the room needed; 0 when the name is not there.
  int get_var(const char* name, char* buf, size_t* size);
  // The same into a string; false when the name is not there.
  bool get_var(const char* name, std::string& value);
  // Replaces the entry in its place, appends NAME=value, or with an empty
  // or null value removes it (the last entry moves into its slot).  0 for an
  // empty name or a full environment.
  int set_var(const char* name, const char* value);
  // Starts the command line (UTF-8, split by the Windows rules) as the
  // identity (null: the service's own), with the flags (ESS_CREATE_SUSPENDED),
  // in as standard input and out as standard output and error (-1: none
  // chosen).  With an identity the process gets a private desktop.  1, or 0
  // with the system's error as the last error.
  int start(const w32_identity* token, const char* cmdline, unsigned flags, int in, int out);
  // Lets a suspended start run.
  int resume();

  bool has_env() const { return has_env_; }
  const std::vector<std::string>& env() const { return env_; }
  // The environment block as the child gets it: sorted ignoring case.
  std::vector<std::string> env_block() const;
  int pid() const { return child_.pid; }
  w32_child* child() { return &child_; }
  const std::string& desktop() const { return desktop_; }

 private:
  long find(const char* name) const;
  w32_child child_;
  bool has_env_ = false;
  std::vector<std::string> env_;
  std::string desktop_;
};

// The full name ("<window station>\<desktop>") of the current private
// desktop, making a new one when the current one has had its largest
// number of sessions; "" when none can be made.
std::string ess_alloc_desktop();
// Forgets the desktop state (for tests).
void ess_desktop_reset();
