// A sandbox with a database server directory: DORVANEDIR is the sandbox's
// "dorvane" directory and the server "srv" exists in it.  The client's
// settings point there; the test database "zepdb" is created on request.
#pragma once
#include <string>

#include "tests/support/sandbox.h"

class DvSandbox : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the database "zepdb" (left open and exclusive when keep_open).
  void create_db(bool keep_open = false);
  std::string dvdir_;  // host path of DORVANEDIR
};

// Runs body in a child process and waits until it has signalled ready (by
// calling the function it is given); the child stays alive until
// release_child.  Returns the child's pid, or -1.
int hold_in_child(void (*body)(void (*ready)()));
void release_child(int pid);
