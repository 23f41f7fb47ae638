// Volumes: statfs and statvfs of the host directory under a drive.
#include "win32/w32_volume.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "win32/w32_drive.h"
#include "win32/w32_error.h"
#include "win32/w32_file.h"
#include "win32/w32_text.h"

namespace {

// Magic numbers of statfs.
constexpr long MSDOS_MAGIC = 0x4d44;
constexpr long EXFAT_MAGIC = 0x2011BAB0;
constexpr long NFS_MAGIC = 0x6969;
constexpr long SMB_MAGIC = 0x517B;
// f_type is also cast to long before comparing, so both sides convert alike where long has 32
// bits.
constexpr long CIFS_MAGIC = (long)0xFF534D42;
constexpr long SMB2_MAGIC = (long)0xFE534D42;

// The file-system counts of the volume under a Windows path.
bool statvfs_of(const char* win, struct statvfs& vs) {
  std::string host;
  if (!w32_file_host_path(win, host)) return false;
  if (statvfs(host.c_str(), &vs) != 0) {
    w32_set_error_from_errno();
    return false;
  }
  return true;
}

// Cuts the text to fit and terminates it: "exFAT" with size 4 becomes "exF". A null buffer or size
// 0 is left alone.
void copy_text(const char* text, char* out, unsigned size) {
  if (!out || !size) return;
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

bool is_remote(long type) {
  return type == NFS_MAGIC || type == SMB_MAGIC || type == CIFS_MAGIC || type == SMB2_MAGIC;
}

}  // namespace

int GetVolumeInformation(const char* root, char* volume_name, unsigned volume_size,
                             uint32_t* serial, uint32_t* max_component, uint32_t* flags,
                             char* fs_name, unsigned fs_size) {
  std::string host;
  if (!w32_file_host_path(root, host)) return 0;
  struct statfs fs;
  if (statfs(host.c_str(), &fs) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  // Every type not matched below keeps this name, network file systems included, and
  // w32_volume_is_ntfs builds on that.
  const char* name = "NTFS";
  if ((long)fs.f_type == MSDOS_MAGIC) name = "FAT";
  if ((long)fs.f_type == EXFAT_MAGIC) name = "exFAT";
  copy_text("", volume_name, volume_size);
  copy_text(name, fs_name, fs_size);
  if (serial) {
    uint32_t id[2];
    // The file-system id is opaque, so its bytes are copied out and the two halves folded into one
    // 32-bit serial.
    memcpy(id, &fs.f_fsid, sizeof id);
    *serial = id[0] ^ id[1];
  }
  if (max_component) *max_component = (uint32_t)fs.f_namelen;
  if (flags) *flags = 0x3;  // case-sensitive search, case-preserved names
  return 1;
}

int GetDiskFreeSpaceEx(const char* dir, uint64_t* free_caller, uint64_t* total,
                           uint64_t* free_total) {
  struct statvfs vs;
  if (!statvfs_of(dir, vs)) return 0;
  // f_bavail leaves out blocks reserved for privileged users while f_bfree counts them, so
  // free_caller can be below free_total. The cast comes before the multiplication to keep the
  // product in 64 bits.
  if (free_caller) *free_caller = (uint64_t)vs.f_bavail * vs.f_frsize;
  if (total) *total = (uint64_t)vs.f_blocks * vs.f_frsize;
  if (free_total) *free_total = (uint64_t)vs.f_bfree * vs.f_frsize;
  return 1;
}

int GetDiskFreeSpace(const char* root, uint32_t* sectors_per_cluster,
                         uint32_t* bytes_per_sector, uint32_t* free_clusters,
                         uint32_t* total_clusters) {
  struct statvfs vs;
  if (!statvfs_of(root, vs)) return 0;
  // One 512-byte sector per unit of the block size, one block per cluster.
  uint64_t sectors = vs.f_frsize >= 512 ? vs.f_frsize / 512 : 1;
  // Capping avoids wrapping: 5000000000 clusters are reported as 4294967295, not 705032704.
  auto cap = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v; };
  // A 4096-byte unit gives 8 sectors of 512 bytes, so the product of both is the cluster size
  // again.
  if (sectors_per_cluster) *sectors_per_cluster = cap(sectors);
  if (bytes_per_sector) *bytes_per_sector = 512;
  if (free_clusters) *free_clusters = cap(vs.f_bavail);
  if (total_clusters) *total_clusters = cap(vs.f_blocks);
  return 1;
}

// A null root, a path without a host directory and a failed statfs all give the same answer, and
// this function sets no last error for them itself.
unsigned GetDriveType(const char* root) {
  std::string host;
  if (!root || !w32_host_path(root, host)) return W32_DRIVE_NO_ROOT_DIR;
  struct statfs fs;
  if (statfs(host.c_str(), &fs) != 0) return W32_DRIVE_NO_ROOT_DIR;
  return is_remote((long)fs.f_type) ? W32_DRIVE_REMOTE : W32_DRIVE_FIXED;
}

int w32_volume_root(std::string_view path, std::string& root) {
  if (w32_is_unc(path)) {
    size_t n = w32_root_length(path);
    if (n == std::string_view::npos) return 0;
    // The length is at least 3 here, so back() has a character to look at. Removing one separator
    // and adding "\" gives "\\host\share\" whether the path ended after the share, had "/" there
    // or went on.
    root = path.substr(0, n);
    if (w32_is_sep(root.back())) root.pop_back();
    root += '\\';
    return 1;
  }
  // Only a drive letter gives 2 or 3 here: "C:dir" yields "C:\", while "\dir" (1) and "dir" (0)
  // take the current drive.
  bool drive = w32_root_length(path) >= 2;
  root = drive ? std::string(path.substr(0, 2)) : std::string(1, w32_current_drive()) + ":";
  root += '\\';
  return 1;
}

// The result has three values, and -1 counts as true in a plain condition, so callers must compare
// it with 1.
int w32_volume_is_ntfs(const char* path) {
  std::string root;
  char fs[32];
  if (!path || !w32_volume_root(path, root)) {
    SetLastError(W32_ERROR_INVALID_NAME);
    return -1;
  }
  // fs is filled only on success, so it must not be read after a failure.
  if (!GetVolumeInformation(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs))
    return -1;
  return w32_iequal(fs, "NTFS") ? 1 : 0;
}
