// Win32 error codes of the stand-in: a thread-local last-error cell, set
// from the errno of the Linux call that failed.
#pragma once
#include <cstdint>

// The codes the stand-in reports (their Win32 values).
constexpr uint32_t W32_ERROR_SUCCESS = 0;
constexpr uint32_t W32_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t W32_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t W32_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t W32_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t W32_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t W32_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t W32_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t W32_ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t W32_ERROR_WRITE_PROTECT = 19;
constexpr uint32_t W32_ERROR_GEN_FAILURE = 31;
constexpr uint32_t W32_ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t W32_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t W32_ERROR_FILE_EXISTS = 80;
constexpr uint32_t W32_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t W32_ERROR_BROKEN_PIPE = 109;
constexpr uint32_t W32_ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t W32_ERROR_DISK_FULL = 112;
constexpr uint32_t W32_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t W32_ERROR_INVALID_NAME = 123;
constexpr uint32_t W32_ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t W32_ERROR_BUSY = 170;
constexpr uint32_t W32_ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t W32_ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t W32_ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t W32_ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t W32_ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t W32_ERROR_NONE_MAPPED = 1332;
constexpr uint32_t W32_ERROR_CANT_RESOLVE_FILENAME = 1921;

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The Win32 code for an errno value (0 for 0; W32_ERROR_GEN_FAILURE for a
// number without a counterpart).
uint32_t w32_error_from_errno(int err);

// Sets the last error from errno and leaves errno as it was.
void w32_set_error_from_errno();
