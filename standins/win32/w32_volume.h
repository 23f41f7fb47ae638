// Volumes of the Win32 stand-in: file-system name, free space and drive type
// of a mapped drive's host directory.  Local Linux file systems report
// "NTFS", FAT file systems "FAT" (and "exFAT").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Drive types of GetDriveType.
enum : unsigned {
  W32_DRIVE_UNKNOWN = 0,
  W32_DRIVE_NO_ROOT_DIR = 1,
  W32_DRIVE_FIXED = 3,
  W32_DRIVE_REMOTE = 4,
};

// Information of the volume holding root ("C:\", "\\host\share\"); any
// output may be NULL.  1, or 0 with the last error set.
int GetVolumeInformation(const char* root, char* volume_name, unsigned volume_size,
                             uint32_t* serial, uint32_t* max_component, uint32_t* flags,
                             char* fs_name, unsigned fs_size);

// Free bytes for the caller, total bytes and free bytes of the volume holding
// dir; any output may be NULL.  1, or 0 with the last error set.
int GetDiskFreeSpaceEx(const char* dir, uint64_t* free_caller, uint64_t* total,
                           uint64_t* free_total);
typedef int (*GetDiskFreeSpaceEx_fn)(const char*, uint64_t*, uint64_t*, uint64_t*);

// The older query by clusters; counts over 32 bits are capped, as the old
// interface did.  1, or 0 with the last error set.
int GetDiskFreeSpace(const char* root, uint32_t* sectors_per_cluster,
                         uint32_t* bytes_per_sector, uint32_t* free_clusters,
                         uint32_t* total_clusters);

// The type of the drive of root.
unsigned GetDriveType(const char* root);

// The root of the volume that holds a Windows path text: "\\host\share\" for
// a network path (a "\" added when missing), "X:\" for a path that begins
// with a drive, else the current drive's root.  0 for a network path with
// nothing after the host name.
int w32_volume_root(std::string_view path, std::string& root);

// Whether the volume that holds the path has the NTFS file system (the name
// compared ignoring case): 1 or 0, or -1 with the last error set when the
// volume cannot be queried.
int w32_volume_is_ntfs(const char* path);
