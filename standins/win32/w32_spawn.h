// Process creation with a chosen environment and identity, and suspended
// starts (CreateProcess and CreateProcessAsUser with their flags).  The
// child is forked: it takes the identity (groups, group, user), the
// standard handles and default signal actions, then, for a suspended
// start, waits on a gate (a close-on-exec pipe) before it executes the
// program.  Resuming writes the gate; closing it unwritten lets the child
// end without running anything.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Who a process runs as (the logon token of the stand-in).
struct w32_identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string user;
};

struct w32_start {
  const char* program = nullptr;     // found by w32_find_program
  std::vector<std::string> argv;     // element 0 included
  const std::vector<std::string>* env = nullptr;  // NAME=value; null: inherit
  const w32_identity* as = nullptr;  // null: this process's identity
  bool suspended = false;
  int in = -1, out = -1, err = -1;   // -1: the parent's own
};

struct w32_child {
  int pid = -1;
  int gate = -1;  // write end of the gate while suspended, else -1
};

// The entry of env named PATH (any case) goes to the child as "PATH" in the
// ":" host form.  1 with the child, or 0 with errno and the last error
// (ERROR_FILE_NOT_FOUND for a missing program).
int w32_spawn(const w32_start& start, w32_child* child);
// Lets a suspended child run; 1, or 0 when it was not suspended or has gone.
int w32_resume(w32_child* child);

// The identity of a local user (LogonUser without a password, for a
// service running as root): 1, or 0 with ERROR_NONE_MAPPED.
int w32_identity_of_user(const char* user, w32_identity* out);
// Ends a process with an exit code (TerminateProcess: the code cannot be
// chosen on Linux; the process is killed).  1, or 0 with the last error.
int w32_terminate_process(int pid, unsigned exit_code);
