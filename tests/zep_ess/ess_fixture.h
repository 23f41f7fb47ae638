// A sandbox for the host service: a registry with the product key, a
// service-manager directory, an event-log directory and helpers that run
// zep_ess as a service and read what it reported.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "win32/w32_service.h"

class EssSandbox : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets a value under the product key (string or DWORD).
  void set_value(const char* name, const std::string& text);
  void set_dword(const char* name, uint32_t v);
  // Installs and starts zep_ess as the named service.
  void start_service(const std::string& name);
  // Waits until the service has reported the state (at most seconds).
  bool wait_state(const std::string& name, uint32_t state, int seconds);
  // Waits until the started service process has ended.
  bool wait_end(int seconds);
  // The event log of the source, unescaped lines.
  std::string events(const std::string& source);
  // Waits until the event log holds the text.
  bool wait_event(const std::string& source, const std::string& text, int seconds);
  // Starts the router stand-in; its pid.
  pid_t start_router(const std::vector<std::string>& extra = {});

  int service_pid_ = -1;
  std::vector<pid_t> routers_;
};
