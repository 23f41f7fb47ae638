// Socket helpers: start the socket library and compare socket sets.
#pragma once
#include <sys/select.h>

// Starts the socket library; on failure writes "winsock failed\n" to standard
// error and ends the process with exit code -1.
void etc_InitWinsock();

// True when set is not empty and its first (lowest) socket is in other.
int etc_FdSetIntersects(const fd_set* set, const fd_set* other);
