// A private corner of the file system for one test: a temporary directory
// mapped as drive T: (W32_DRIVES="C=/;T=<dir>"), a private registry root, a
// scratch installation home (ZEP_HOME) and a private TEMP.  The environment is
// set when the fixture starts; each test runs in its own process, so nothing
// has to be put back.
#pragma once
#include <gtest/gtest.h>

#include <string>

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of a name inside the sandbox.
  std::string host(const std::string& rel) const;
  // Writes a file (creating its parent directories) and reads one back.
  void write_file(const std::string& rel, const std::string& text) const;
  std::string read_file(const std::string& rel) const;

  std::string root_;      // host directory mapped as T:
  std::string home_;      // host path of the installation home
  std::string registry_;  // host path of the registry root
};

// Host path of a helper program built under tests/support.
std::string test_prog(const char* name);

// Puts the recording compiler (prog_kivrec) at bin/zep_kiv of a home.
void install_kiv_compiler(const std::string& home);

// Removes a host directory tree without following links.
void remove_tree(const std::string& host);
