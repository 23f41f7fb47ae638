// Runs a piece of a test in a forked child, so that what it changes in the
// process (signal handlers, identities, caches read once) stays there.
#pragma once
#include <functional>
#include <string>

struct ChildRun {
  int wait_status = -1;  // as waitpid gives it; -1 when no child was made
  std::string out;       // what the child wrote on its standard output
  // The child's exit code, or -1 when it did not exit normally.
  int exit_code() const;
};

// body's result is the child's exit code; its output is flushed.
ChildRun run_in_child(const std::function<int()>& body);
