// Processes of the Win32 stand-in.  A program is started from an argument
// vector, never through a shell; every descriptor of this process is
// close-on-exec, and the child inherits only the three standard handles
// chosen for it.  Only the caller that started a child waits for it
// (nothing here waits for "any child").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Finds a program: the name as given, then with ".exe" added or removed; a
// name without a directory part is then looked for along PATH the same
// way.  Names are Windows texts ("T:\bin\x", "x.exe") or host paths.
// Returns 1 with the host path of a regular executable file, or 0 with
// errno ENOENT (last error 2).
int w32_find_program(const char* program, std::string& host);

// Whether a host program path lies in the installation's own bin
// directories: %ZEP_HOME%\bin and below.
bool w32_is_own_program(const std::string& host);

// For a program outside the installation's bin directories, the elements
// of args that are absolute paths on a mapped drive become host paths.
void w32_args_for_program(const std::string& host, std::vector<std::string>& args);

// Starts a program (found by w32_find_program) with the vector (element 0
// included) and the parent's environment and current directory; PATH goes
// to the child in the ":" host form.  For a program outside the
// installation's bin directories, elements that are absolute paths on a
// mapped drive ("C:\a\b") are passed as host paths.  in, out, err: the
// descriptors that become the child's 0, 1, 2 (-1 keeps the parent's own).
// Returns 1 with the child's pid, or 0 with errno and the last error.
int w32_create_process(const char* program, const std::vector<std::string>& argv, int in,
                       int out, int err, int* pid);

// Zero-time or blocking wait for one child.  1: it ended and is reaped,
// *code its exit code (128 + the signal number when a signal ended it);
// 0: still running (not blocking); -1: errno (ECHILD when it is not ours,
// EINVAL for a pid that is not above 0).
int w32_wait_process(int pid, bool block, int* code);

uint32_t GetCurrentProcessId();

// The running program's path in Windows form.  Returns its length, or 0
// with the last error (W32_ERROR_INSUFFICIENT_BUFFER when it does not fit).
uint32_t GetModuleFileName(char* buf, uint32_t size);
