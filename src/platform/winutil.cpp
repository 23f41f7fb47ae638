// Volume queries through the system's volume functions.
#include "platform/winutil.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/message.h"
#include "platform/platform_errno.h"
#include "platform/winerr.h"
#include "win32/w32_dll.h"
#include "win32/w32_error.h"
#include "win32/w32_volume.h"

namespace {

constexpr size_t PATH_LIMIT = 511;
constexpr double MEGABYTE = 1048576.0;

bool is_sep(char c) { return c == '\\' || c == '/'; }

// First two characters and "\": the drive root.
std::string drive_root(const char* path) {
  std::string root(path, strnlen(path, 2));
  return root + "\\";
}

}  // namespace

const char* winutil_GetRoot(const char* path) {
  thread_local char result[PATH_LIMIT + 1];
  result[0] = 0;
  if (!path) {
    platform_errno = EINVAL;
    return result;
  }
  std::string root;
  size_t n = strlen(path);
  if (n >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    // Up to the second separator after the server, which ends the share.
    size_t i = 2, seps = 0;
    while (i < n && seps < 2) {
      if (is_sep(path[i])) seps++;
      i++;
    }
    root.assign(path, i);
    if (!is_sep(root.back())) root += '\\';
  } else {
    root = drive_root(path);
  }
  if (root.size() > PATH_LIMIT) {
    platform_errno = E2BIG;
    return result;
  }
  memcpy(result, root.c_str(), root.size() + 1);
  return result;
}

int winutil_IsNTFS(const char* path) {
  char fs[64];
  if (!GetVolumeInformation(winutil_GetRoot(path), nullptr, 0, nullptr, nullptr, nullptr, fs,
                            sizeof fs)) {
    winerr_Print("GetVolumeInformation()", GetLastError());
    return 0;
  }
  return strcmp(fs, "NTFS") == 0;
}

int winutil_GetDiskFreeMB(const char* path, float* megabytes) {
  if (!path || !megabytes) {
    platform_errno = EINVAL;
    return 0;
  }
  HMODULE kernel = LoadLibrary("KERNEL32.DLL");
  auto ex = kernel ? reinterpret_cast<GetDiskFreeSpaceEx_fn>(
                         GetProcAddress(kernel, "GetDiskFreeSpaceExA"))
                   : nullptr;
  int ok = 0;
  if (ex) {
    Msg_Print(MSG_DEBUG, "Calling GetDiskFreeSpaceEx().\n");
    uint64_t free_caller = 0, total = 0, free_total = 0;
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
    if (GetDiskFreeSpace(drive_root(path).c_str(), &per_cluster, &per_sector, &free_clusters,
                         &clusters)) {
      double bytes = (double)per_cluster * per_sector * free_clusters;
      *megabytes = (float)(uint64_t)(bytes / MEGABYTE);
      ok = 1;
    } else {
      winerr_Print("GetDiskFreeSpace()", GetLastError());
    }
  }
  if (kernel && !FreeLibrary(kernel)) winerr_Print("FreeLibrary()", GetLastError());
  return ok;
}

int winutil_IsFixedDrive(const char* path) {
  if (!path) return 0;
  return GetDriveType(drive_root(path).c_str()) == W32_DRIVE_FIXED;
}
