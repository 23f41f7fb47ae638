// The Path and RPath builtin tables: local paths (platform/Path.h) and the
// path names of another host (platform/RPath.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kiv/ccall_wrap.h"
#include "kiv/mod_handle.h"
#include "kiv/mod_platform.h"
#include "platform/Path.h"
#include "platform/RPath.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"

namespace {

// Times are 32-bit values for interpreted code.
int32_t time_access(const char* p) { return int32_t(Path_GetTimeAccess(p)); }
int32_t time_modify(const char* p) { return int32_t(Path_GetTimeModify(p)); }
int32_t time_create(const char* p) { return int32_t(Path_GetTimeCreate(p)); }
// The setters take int32_t so that their table rows carry 32-bit arguments from interpreted code;
// the call converts them to whatever types the Path functions declare.
int32_t set_time(const char* p, int32_t a, int32_t m) { return Path_SetTime(p, a, m); }
int32_t set_access(const char* p, int32_t t) { return Path_SetTimeAccess(p, t); }
int32_t set_modify(const char* p, int32_t t) { return Path_SetTimeModify(p, t); }

// Keeps only the low 16 bits of the mode, so stray high or sign bits never reach Path_Create:
// 0x101ed becomes 0x01ed, and -1 becomes 0xffff.
int32_t create(const char* p, int32_t mode) { return Path_Create(p, mode & 0xffff); }

// A temporary name is reserved by creating the file exclusively, readable
// and writable by its owner only, so no one else can take or link it
// between the answer and its use.
constexpr int TEMP_TRIES = 100;
// Answers a name whose empty file already exists, or an empty text on failure, never null. The
// file stays behind for the caller to reopen by name and to delete when done.
const char* temp_unique_prefix(const char* prefix) {
  for (int tries = 0; tries < TEMP_TRIES; tries++) {
    const char* name = Path_GetTempUniquePrefix(prefix);
    std::string host;
    // No name, or one that has no host path, ends the search at once instead of using up the
    // tries.
    if (!name || !*name || !w32_host_path(name, host)) return "";
    // With O_CREAT and O_EXCL the test and the creation are one step, and even a dangling symbolic
    // link at the name counts as existing. O_CLOEXEC keeps the descriptor out of a program started
    // before the close.
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The file itself holds the name, so the descriptor is not needed any longer.
      close(fd);
      return name;
    }
    // Only a name already taken is worth another try; an error such as a missing or unwritable
    // directory ends the search.
    if (errno != EEXIST) return "";
  }
  // Reached only when all 100 tries met an existing file.
  platform_errno = EEXIST;
  return "";
}
const char* temp_unique() { return temp_unique_prefix(nullptr); }

// Saved directories: interpreted code holds a registry handle for the
// platform's own handle, so only a live handle reaches Path_RestoreCurrent.
void release_saved(void* h) { Path_Free(int(reinterpret_cast<intptr_t>(h))); }
// Answers a registry id, or -1 when either the save or the registration fails. A successful id
// stays live until free_saved drops it.
int32_t save_current() {
  int h = Path_SaveCurrent();
  // Zero is refused as well, because saved_of uses 0 to mean that an id is not live.
  if (h <= 0) return -1;
  // The number itself is stored in the pointer, not an address: handle 7 is kept as pointer value
  // 7 and must never be dereferenced. release_saved turns it back.
  uint32_t id = modh_new(modh_kind::saved_dir, reinterpret_cast<void*>(intptr_t(h)), release_saved);
  // With no registry entry nothing would release the platform handle later, so it is freed here.
  if (!id) {
    Path_Free(h);
    platform_errno = ENOMEM;
    return -1;
  }
  return int32_t(id);
}
// Turns an id into the platform handle, or 0 with EBADF set. The 0 is unambiguous because
// save_current registers positive handles only.
int saved_of(int32_t id) {
  void* h = modh_get(modh_kind::saved_dir, uint32_t(id));
  if (!h) platform_errno = EBADF;
  return int(reinterpret_cast<intptr_t>(h));
}
// A dead id answers 0 without touching the current directory. The registry entry is not removed
// here, so the id still has to be given to free_saved.
int32_t restore_current(int32_t id) {
  int h = saved_of(id);
  return h ? Path_RestoreCurrent(h) : 0;
}
// The lookup comes first so that a dead id, such as one freed twice, sets EBADF. Path_Free is not
// called here because release_saved, registered with the entry, does that; a second call would
// free the handle twice.
int32_t free_saved(int32_t id) {
  if (!saved_of(id)) return 0;
  return modh_free(modh_kind::saved_dir, uint32_t(id));
}

}  // namespace

// A row names the Path function itself unless a wrapper above has to narrow a value, reserve a
// name or translate a handle. The saved-directory rows must keep their wrappers, since the ids
// interpreted code holds are registry ids and not platform handles. CCALL_END closes the table, so
// new rows go before it.
const ccall_entry mod_path_table[] = {
    CCALL_ROW("Path:Path_Ccall_IsIdentical", Path_IsIdentical),
    CCALL_ROW("Path:Path_Ccall_IsEquivalent", Path_IsEquivalent),
    CCALL_ROW("Path:Path_Ccall_IsThere", Path_IsThere),
    CCALL_ROW("Path:Path_Ccall_GetType", Path_GetType),
    CCALL_ROW("Path:Path_Ccall_GetTypeL", Path_GetTypeL),
    CCALL_ROW("Path:Path_Ccall_IsAbsolute", Path_IsAbsolute),
    CCALL_ROW("Path:Path_Ccall_IsUNC", Path_IsUNC),
    CCALL_ROW("Path:Path_Ccall_IsRoot", Path_IsRoot),
    CCALL_ROW("Path:Path_Ccall_IsFile", Path_IsFile),
    CCALL_ROW("Path:Path_Ccall_IsDir", Path_IsDir),
    CCALL_ROW("Path:Path_Ccall_IsLink", Path_IsLink),
    CCALL_ROW("Path:Path_Ccall_IsSubpath", Path_IsSubpath),
    CCALL_ROW("Path:Path_Ccall_IsReadable", Path_IsReadable),
    CCALL_ROW("Path:Path_Ccall_IsWritable", Path_IsWritable),
    CCALL_ROW("Path:Path_Ccall_IsExecutable", Path_IsExecutable),
    CCALL_ROW("Path:Path_Ccall_IsSeparated", Path_IsSeparated),
    CCALL_ROW("Path:Path_Ccall_IsHidden", Path_IsHidden),
    CCALL_ROW("Path:Path_Ccall_GetSeparator", Path_GetSeparator),
    CCALL_ROW("Path:Path_Ccall_GetTimeAccess", time_access),
    CCALL_ROW("Path:Path_Ccall_GetTimeModify", time_modify),
    CCALL_ROW("Path:Path_Ccall_GetTimeCreate", time_create),
    CCALL_ROW("Path:Path_Ccall_GetOwner", Path_GetOwner),
    CCALL_ROW("Path:Path_Ccall_GetCurrent", Path_GetCurrent),
    CCALL_ROW("Path:Path_Ccall_GetHome", Path_GetHome),
    CCALL_ROW("Path:Path_Ccall_GetTemp", Path_GetTemp),
    CCALL_ROW("Path:Path_Ccall_GetAlternate", Path_GetAlternate),
    CCALL_ROW("Path:Path_Ccall_GetNull", Path_GetNull),
    CCALL_ROW("Path:Path_Ccall_GetCaseMode", Path_GetCaseMode),
    CCALL_ROW("Path:Path_Ccall_Normalize", Path_Normalize),
    CCALL_ROW("Path:Path_Ccall_MakeLcd", Path_MakeLcd),
    CCALL_ROW("Path:Path_Ccall_MakeAbsolute", Path_MakeAbsolute),
    CCALL_ROW("Path:Path_Ccall_RemoveNameLast", Path_RemoveNameLast),
    CCALL_ROW("Path:Path_Ccall_RemoveNameFirst", Path_RemoveNameFirst),
    CCALL_ROW("Path:Path_Ccall_AddName", Path_AddName),
    CCALL_ROW("Path:Path_Ccall_GetNameLast", Path_GetNameLast),
    CCALL_ROW("Path:Path_Ccall_GetNameFirst", Path_GetNameFirst),
    CCALL_ROW("Path:Path_Ccall_GetSubpath", Path_GetSubpath),
    CCALL_ROW("Path:Path_Ccall_MakeUnique", Path_MakeUnique),
    CCALL_ROW("Path:Path_Ccall_GetTempUnique", temp_unique),
    CCALL_ROW("Path:Path_Ccall_GetTempUniquePrefix", temp_unique_prefix),
    CCALL_ROW("Path:Path_Ccall_Expand", Path_Expand),
    CCALL_ROW("Path:Path_Ccall_Create", create),
    CCALL_ROW("Path:Path_Ccall_Delete", Path_Delete),
    CCALL_ROW("Path:Path_Ccall_Destroy", Path_Destroy),
    CCALL_ROW("Path:Path_Ccall_MakeHidden", Path_MakeHidden),
    CCALL_ROW("Path:Path_Ccall_SetTime", set_time),
    CCALL_ROW("Path:Path_Ccall_SetTimeAccess", set_access),
    CCALL_ROW("Path:Path_Ccall_SetTimeModify", set_modify),
    CCALL_ROW("Path:Path_Ccall_PushCurrent", Path_PushCurrent),
    CCALL_ROW("Path:Path_Ccall_PopCurrent", Path_PopCurrent),
    CCALL_ROW("Path:Path_Ccall_Pop", Path_Pop),
    CCALL_ROW("Path:Path_Ccall_SaveCurrent", save_current),
    CCALL_ROW("Path:Path_Ccall_RestoreCurrent", restore_current),
    CCALL_ROW("Path:Path_Ccall_Free", free_saved),
    CCALL_ROW("Path:Path_Ccall_SetCaseMode", Path_SetCaseMode),
    CCALL_END,
};

// Every row binds its RPath function directly, as none of them passes a time or a saved-directory
// handle.
const ccall_entry mod_rpath_table[] = {
    CCALL_ROW("RPath:RPath_Ccall_IsUNC", RPath_IsUNC),
    CCALL_ROW("RPath:RPath_Ccall_IsRoot", RPath_IsRoot),
    CCALL_ROW("RPath:RPath_Ccall_IsAbsolute", RPath_IsAbsolute),
    CCALL_ROW("RPath:RPath_Ccall_IsSeparated", RPath_IsSeparated),
    CCALL_ROW("RPath:RPath_Ccall_IsEquivalent", RPath_IsEquivalent),
    CCALL_ROW("RPath:RPath_Ccall_IsSubpath", RPath_IsSubpath),
    CCALL_ROW("RPath:RPath_Ccall_GetNameLast", RPath_GetNameLast),
    CCALL_ROW("RPath:RPath_Ccall_AddName", RPath_AddName),
    CCALL_ROW("RPath:RPath_Ccall_RemoveNameFirst", RPath_RemoveNameFirst),
    CCALL_ROW("RPath:RPath_Ccall_RemoveNameLast", RPath_RemoveNameLast),
    CCALL_ROW("RPath:RPath_Ccall_GetSubpath", RPath_GetSubpath),
    CCALL_END,
};
