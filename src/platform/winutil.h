// Volume facts of a path: its root, whether it is on NTFS or a fixed disk,
// and the free space there.
#pragma once

// The root of a path: "\\server\share\" for a UNC path, else the first two
// characters and "\" (a drive root).  Valid until the next call on the same
// thread; empty text (platform_errno 7) for a path over 511 characters.
const char* winutil_GetRoot(const char* path);

// 1 when the file system of the path's root is named exactly "NTFS".
int winutil_IsNTFS(const char* path);

// The free space available to the caller on the path's volume, in whole
// megabytes (1048576 bytes).  1 on success.
int winutil_GetDiskFreeMB(const char* path, float* megabytes);

// 1 when the drive of the path's first two characters is a fixed disk.
int winutil_IsFixedDrive(const char* path);
