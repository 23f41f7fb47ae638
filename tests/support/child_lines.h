// A child program whose standard output a test reads line by line; killed
// when the object goes.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChildLines {
 public:
  // argv[0] is the program's path.
  explicit ChildLines(const std::vector<std::string>& argv);
  // A forked child that runs body; its result is the child's exit code.
  explicit ChildLines(const std::function<int()>& body);
  ~ChildLines();
  ChildLines(const ChildLines&) = delete;
  ChildLines& operator=(const ChildLines&) = delete;
  // The next line (without its end); "" when none came within ms.
  std::string line(int ms = 5000);
  // The rest of the first line that starts with the prefix, skipping
  // others; "" when none came within ms.
  std::string after(const std::string& prefix, int ms = 5000);
  // The exit status (as waitpid gives it), waiting at most ms; -1 when
  // the child still runs.
  int wait_exit(int ms = 5000);

 private:
  void start(const std::function<void()>& in_child);
  int pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

// Starts argv with a pipe as its standard input; *feed gets the pipe's
// write end, whose close ends the child's input.  Null when the pipe
// cannot be made.
std::unique_ptr<ChildLines> child_lines_fed(const std::vector<std::string>& argv, int* feed);
