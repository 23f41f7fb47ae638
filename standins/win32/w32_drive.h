// Drive map of the Win32 stand-in: turns Windows path texts into host paths
// and back.  W32_DRIVES maps drive letters to host directories
// ("C=/;T=/tmp/t", default "C=/"); W32_UNC_ROOT holds \\host\share trees.
// Each drive keeps its own current directory; the current drive starts as C:
// with the real working directory when that lies under C:'s root.
#pragma once
#include <string>

// Host path for a Windows path text (either separator).  "NUL" in any case is
// /dev/null; "\a" and "/a" are on the current drive; relative texts are taken
// from the drive's current directory.  Returns 1, or 0 with errno ENOENT for an
// unmapped drive or an unset UNC root (EINVAL for an empty text).
int w32_host_path(const char* win, std::string& host);

// Windows form ("C:\a\b") of an absolute host path, from the mapped drive with
// the longest root that holds it.  Returns 1, or 0 with errno ENOENT.
int w32_win_path(const char* host, std::string& win);

// Current drive letter (upper case) and the current directory of a drive, in
// Windows form ("C:\a").  A letter of 0 means the current drive.
char w32_current_drive();
int w32_drive_current_dir(char letter, std::string& win);

// Makes a directory current: its drive becomes current, the drive remembers
// the directory, and the host working directory follows.  Returns 1 or 0 with
// errno from the host.
int w32_set_current_dir(const char* win);

// Host root of a mapped drive, or 0 with ENOENT.
int w32_drive_root(char letter, std::string& root);

// Re-reads W32_DRIVES and W32_UNC_ROOT and forgets the current directories.
void w32_drive_reset();
