// Volume facts of a path: its root, whether it is on NTFS or a fixed disk,
// and the free space there.
#pragma once

// The root of a path: "\\server\share\" for a UNC path, "X:\" for a path
// that begins with a drive, else the current drive's root.  Valid until the
// next call on the same thread; empty text with platform_errno 7 for a root
// over PATH_MAX_CHARS characters, 22 for a UNC path without a share name.
const char* winutil_GetRoot(const char* path);

// 1 when the file system of the path's root is named "NTFS", in any case.
int winutil_IsNTFS(const char* path);

// The free space available to the caller on the path's volume, in whole
// megabytes (1048576 bytes).  1 on success.
int winutil_GetDiskFreeMB(const char* path, float* megabytes);

// 1 when the path's root is on a fixed disk.
int winutil_IsFixedDrive(const char* path);
