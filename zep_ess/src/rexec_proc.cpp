/*
 * Holds at most one child: start refuses while a pid is kept, and release ends a child still
 * waiting at its gate or gives up a running one's pid.
 */
#include "rexec_proc.h"

RexecProc::~RexecProc() { release(); }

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
