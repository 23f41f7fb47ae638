// Services of the Win32 stand-in.  The service table is the registry: a
// service is the key SYSTEM\CurrentControlSet\Services\<name> of the local
// machine with its command line in the value "ImagePath".  A started
// service talks to its manager through files in the manager's directory
// W32_SCM_DIR: "<name>.ctl", a FIFO that carries controls (one decimal
// number a line), "<name>.status", one line per status report ("state
// controls exit-code checkpoint wait-hint"), and "<name>.pid".  A program
// started without W32_SCM_DIR, or without its FIFO there, was not started
// by the manager: the dispatcher then fails with 1063, as it does on
// Windows.
#pragma once
#include <cstdint>
#include <vector>

enum : uint32_t {
  SERVICE_WIN32_OWN_PROCESS = 0x10,
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_ACCEPT_STOP = 1,
  SERVICE_ACCEPT_SHUTDOWN = 4,
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};
constexpr uint32_t W32_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

struct SERVICE_STATUS {
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint;
};

typedef void (*LPSERVICE_MAIN_FUNCTION)(uint32_t argc, char** argv);
typedef void (*LPHANDLER_FUNCTION)(uint32_t control);
struct SERVICE_TABLE_ENTRY {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTION lpServiceProc;
};
struct W32_ServiceStatus;
typedef W32_ServiceStatus* SERVICE_STATUS_HANDLE;

// Runs the first entry's main function on a thread of its own (argument 0
// the service name) and hands controls from the manager to the handler it
// registers, until the main function returns.  0 with 1063 when the
// program was not started by the manager.
int StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, LPHANDLER_FUNCTION handler);
int SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// --- The manager's side (for installers and tests) ---------------------------
// Writes the service's table entry; 0 or a registry error code.
long w32_service_install(const char* name, const char* image_path);
// Starts the service's ImagePath (words at blanks, double quotes grouping) with its
// FIFO made and its status file emptied; 1 with the pid, or 0 with the
// last error.
int w32_service_start(const char* name, int* pid);
// Sends a control; 1, or 0 with the last error (no service listening).
int w32_service_control(const char* name, uint32_t control);
// Every status the service has reported since its start, in order.
std::vector<SERVICE_STATUS> w32_service_statuses(const char* name);
