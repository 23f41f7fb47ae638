// The platform library's process-wide error code.  It is the run-time
// library's own errno cell, so a failed call inside the library leaves the
// run-time's number; the numbers follow POSIX.
#pragma once
#include <cerrno>

#define platform_errno errno
