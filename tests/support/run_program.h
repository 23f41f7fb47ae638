// Runs a program as a child of the test, directly (no shell), and collects
// what it wrote on its standard output and error and how it ended.
#pragma once
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit code; -1 when it did not exit normally or did not start
  std::string out, err;
};

struct RunOptions {
  std::string dir;               // working directory of the child; empty: the test's
  std::vector<std::string> env;  // "NAME=value" sets NAME, "NAME" removes it
  int timeout_seconds = 60;      // the child is killed (status -1) after this
};

// argv[0] is the program's path; the standard input is /dev/null.
ProgramRun run_program(const std::vector<std::string>& argv, const RunOptions& options = {});
