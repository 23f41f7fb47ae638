// What an error-stack flush prints, collected as "severity:text" lines, for
// the interpreter's test fixtures.
#pragma once
#include <string>
#include <vector>

#include "emi/emi.h"

namespace emilines {

// Every message a flush prints, in order.
inline std::vector<std::string>& printed() {
  static std::vector<std::string> lines;
  return lines;
}

inline int record(int sev, int, const char* text) {
  printed().push_back(std::to_string(sev) + ":" + text);
  return 0;
}

// An empty stack whose every severity prints into printed().  False when a
// handler could not be installed.
inline bool start() {
  emi_clear(0);
  printed().clear();
  for (int sev = 0; sev < EMI_SEV_COUNT; ++sev)
    if (emi_hndl_push(sev, __FILE__, __LINE__, record, nullptr, nullptr) != 1) return false;
  return true;
}

// Empties the stack and takes the handlers away again.
inline void stop() {
  emi_clear(0);
  for (int sev = 0; sev < EMI_SEV_COUNT; ++sev) emi_hndl_pop(sev);
}

// Prints the error stack; what was printed.
inline std::vector<std::string> flush() {
  emi_flush(0);
  std::vector<std::string> lines = printed();
  printed().clear();
  return lines;
}

}  // namespace emilines
