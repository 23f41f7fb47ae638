// Volume queries through the system's volume functions.
#include "platform/winutil.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Path.h"
#include "platform/message.h"
#include "platform/platform_errno.h"
#include "platform/winerr.h"
#include "win32/w32_dll.h"
#include "win32/w32_error.h"
#include "win32/w32_volume.h"

namespace {

constexpr double MEGABYTE = 1048576.0;

}  // namespace

const char* winutil_GetRoot(const char* path) {
  thread_local char result[PATH_MAX_CHARS + 1];
  // Emptied first, so that a failed call returns empty text and not the root left by an earlier
  // one.
  result[0] = 0;
  std::string root;
  if (!path || !w32_volume_root(path, root)) {
    platform_errno = EINVAL;
    return result;
  }
  if (root.size() > PATH_MAX_CHARS) {
    platform_errno = E2BIG;
    return result;
  }
  memcpy(result, root.c_str(), root.size() + 1);
  return result;
}

int winutil_IsNTFS(const char* path) {
  int ntfs = w32_volume_is_ntfs(path);
  // A negative answer means the query failed; it is logged and then counts as not NTFS.
  if (ntfs < 0) winerr_Print("GetVolumeInformation()", GetLastError());
  return ntfs == 1;
}

int winutil_GetDiskFreeMB(const char* path, float* megabytes) {
  if (!path || !megabytes) {
    platform_errno = EINVAL;
    return 0;
  }
  // The extended call is looked up at run time, and GetDiskFreeSpace takes over when it is not
  // found. On failure *megabytes is left untouched.
  HMODULE kernel = LoadLibrary("KERNEL32.DLL");
  auto ex = kernel ? reinterpret_cast<GetDiskFreeSpaceEx_fn>(
                         GetProcAddress(kernel, "GetDiskFreeSpaceExA"))
                   : nullptr;
  int ok = 0;
  if (ex) {
    Msg_Print(MSG_DEBUG, "Calling GetDiskFreeSpaceEx().\n");
    uint64_t free_caller = 0, total = 0, free_total = 0;
    // free_caller is what the caller may use, which a quota can make smaller than free_total. The
    // inner cast drops the fraction: 1572864 bytes are 1.5 megabytes and give 1.
    if (ex(winutil_GetRoot(path), &free_caller, &total, &free_total)) {
      *megabytes = (float)(uint64_t)(free_caller / MEGABYTE);
      ok = 1;
    } else {
      winerr_Print("GetDiskFreeSpaceEx()", GetLastError());
    }
  } else {
    Msg_Print(MSG_DEBUG, "GetDiskFreeSpaceEx() not found.\n");
    Msg_Print(MSG_DEBUG, "Calling GetDiskFreeSpace().\n");
    uint32_t per_cluster = 0, per_sector = 0, free_clusters = 0, clusters = 0;
    if (GetDiskFreeSpace(winutil_GetRoot(path), &per_cluster, &per_sector, &free_clusters,
                         &clusters)) {
      // Multiplied as doubles because the product can exceed 32 bits: 64 sectors of 512 bytes and
      // 1000000 free clusters make 32768000000 bytes, or 31250 megabytes.
      double bytes = (double)per_cluster * per_sector * free_clusters;
      *megabytes = (float)(uint64_t)(bytes / MEGABYTE);
      ok = 1;
    } else {
      winerr_Print("GetDiskFreeSpace()", GetLastError());
    }
  }
  // Released only here, after the last call through the pointer taken from it.
  if (kernel && !FreeLibrary(kernel)) winerr_Print("FreeLibrary()", GetLastError());
  return ok;
}

int winutil_IsFixedDrive(const char* path) {
  if (!path) return 0;
  return GetDriveType(winutil_GetRoot(path)) == W32_DRIVE_FIXED;
}
