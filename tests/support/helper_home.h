// A sandbox whose installation home holds our Java helper (jre/bin/javaw)
// and whose user has a home of their own: T:\user (HOMEDRIVE/HOMEPATH for
// the system, HOME for the helper).
#pragma once
#include <string>

#include "tests/support/sandbox.h"

class HelperHome : public Sandbox {
 protected:
  void SetUp() override;
  std::string user_;  // host path of the user's home
};

// File mode bits (permissions only) of a host path, -1 when it is missing.
int file_mode(const std::string& host);
