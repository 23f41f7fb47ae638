// Win32 error codes over errno.
#include "win32/w32_error.h"

#include <cerrno>

namespace {

// Holds a separate last-error value for each thread and translates errno numbers into Win32 codes
// through a constant table. A failing call either stores a code directly or has the current errno
// translated and stored; the value then stays until the thread stores another.
thread_local uint32_t t_last_error = 0;

struct ErrorRow {
  int err;
  uint32_t code;
};
// Several errno values may share a code (EMFILE and ENFILE both give 4), so a code cannot be
// turned back into one errno.
constexpr ErrorRow kErrors[] = {
    {ENOENT, W32_ERROR_FILE_NOT_FOUND},
    {ENOTDIR, W32_ERROR_PATH_NOT_FOUND},
    {EMFILE, W32_ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, W32_ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, W32_ERROR_ACCESS_DENIED},
    {EPERM, W32_ERROR_ACCESS_DENIED},
    {EISDIR, W32_ERROR_ACCESS_DENIED},
    {EBADF, W32_ERROR_INVALID_HANDLE},
    {ENOMEM, W32_ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, W32_ERROR_NOT_SAME_DEVICE},
    {EROFS, W32_ERROR_WRITE_PROTECT},
    {EIO, W32_ERROR_GEN_FAILURE},
    {ETXTBSY, W32_ERROR_SHARING_VIOLATION},
    {ENOSYS, W32_ERROR_NOT_SUPPORTED},
    {ENOTSUP, W32_ERROR_NOT_SUPPORTED},
    {EEXIST, W32_ERROR_ALREADY_EXISTS},
    {EINVAL, W32_ERROR_INVALID_PARAMETER},
    {EPIPE, W32_ERROR_BROKEN_PIPE},
    {ENOSPC, W32_ERROR_DISK_FULL},
    {EDQUOT, W32_ERROR_DISK_FULL},
    {ERANGE, W32_ERROR_INSUFFICIENT_BUFFER},
    {EILSEQ, W32_ERROR_INVALID_NAME},
    {ENOTEMPTY, W32_ERROR_DIR_NOT_EMPTY},
    {EBUSY, W32_ERROR_BUSY},
    {ENOEXEC, W32_ERROR_BAD_EXE_FORMAT},
    {ENAMETOOLONG, W32_ERROR_FILENAME_EXCED_RANGE},
    {EINTR, W32_ERROR_OPERATION_ABORTED},
    {ELOOP, W32_ERROR_CANT_RESOLVE_FILENAME},
};

}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

uint32_t w32_error_from_errno(int err) {
  if (err == 0) return W32_ERROR_SUCCESS;
  for (const ErrorRow& r : kErrors)
    if (r.err == err) return r.code;
  return W32_ERROR_GEN_FAILURE;
}

// Call this before anything else that may change errno, such as close.
void w32_set_error_from_errno() { t_last_error = w32_error_from_errno(errno); }
