// The host service program: its arguments, the service entry, the control
// handler, status reports and the service body that picks the role from
// the service name.
#pragma once
#include <cstdint>
#include <string>

#include "zep_ess/src/ess_wait.h"

// Wait hints of the status reports.
constexpr uint32_t ESS_START_HINT_MS = 3000;
constexpr uint32_t ESS_STOP_HINT_MS = 5000;

// The program: "zep_ess <service name>" under the service manager, or
// "zep_ess -debug <service name>" in the foreground.  Returns the exit status.
int ess_main(int argc, char** argv);

// A status report (state, exit code, wait hint); skipped in the foreground.
void ess_report_status(uint32_t state, uint32_t exit_code, uint32_t wait_hint);
// Asks the role to stop (ServiceStop).
void ess_service_stop();
// The role's stop event.
EssEvent& ess_stop_event();

// The role: the text after the last "_" of the service name ("" when
// there is none).
std::string ess_role_of(const char* service);
// Whether a role runs the remote-execution server ("Ess", case ignored).
bool ess_is_server_role(const std::string& role);

// The service body for a service name (returns when the role has ended).
void ess_service_body(const char* service);
