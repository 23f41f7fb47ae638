// Start-up environment of the Win32 stand-in: the variables a Windows
// process finds set, the private temporary directory and the two forms of
// PATH (";" with Windows directories inside the system, ":" with host
// directories for children).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Runs once per process (later calls do nothing).  Sets, only where unset,
// USERPROFILE, HOMEDRIVE and HOMEPATH (from the passwd home), USERNAME,
// COMPUTERNAME, TEMP and TMP (the private temporary directory), and rewrites
// a host-form PATH into the ";" Windows form.
void w32_init_environment();

// The private per-user temporary directory /tmp/zep-<euid>: created mode
// 0700 when missing; it must be a real directory owned by the effective
// user, and its mode is narrowed to 0700.  1 with the host path, or 0 with
// errno (ENOTDIR for a link or a file, EACCES for another owner).
int w32_private_temp_dir(std::string& host);

// GetTempPath: TMP, else TEMP, else USERPROFILE, else the private directory,
// in Windows form with a trailing "\".  Returns the length copied (without
// the terminator), the size needed (with it) when the buffer is too small,
// or 0 with the last error set.
uint32_t GetTempPath(uint32_t size, char* buf);

// PATH in either form.  A list is in Windows form when it holds a ";" or
// begins with a drive ("C:\").  Elements that cannot be converted (relative
// ones, or outside every drive) are kept as they are.
bool w32_path_list_is_win(const char* list);
std::string w32_path_list_to_win(const char* host_list);
std::string w32_path_list_to_host(const char* list);
// The directories of $PATH as host paths, in order.
std::vector<std::string> w32_path_dirs();
