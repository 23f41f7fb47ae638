// The message table of the common Win32 error codes.
#include "win32/w32_errtext.h"

#include <cstring>

#include "win32/w32_error.h"

namespace {

// Looks up the fixed English text of a Win32 error code and copies it whole into the caller's
// buffer. An unknown code and an unusable buffer leave through the same exit, which sets the last
// error and returns 0; a text is never cut short.
struct ErrorText {
  uint32_t code;
  const char* text;
};

// The search is linear and takes the first row with the code, so a second row for one code would
// never be reached. Texts are copied literally: the "%1" of code 193 reaches the caller
// unreplaced.
const ErrorText texts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an "
          "application request."},
    {1009, "The configuration registry database is corrupt."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1314, "A required privilege is not held by the client."},
    {1326, "Logon failure: unknown user name or bad password."},
    {1332, "No mapping between account names and security IDs was done."},
    {1921, "The name of the file cannot be resolved by the system."},
};

}  // namespace

uint32_t FormatMessage(uint32_t code, char* buf, uint32_t size) {
  // Emptied first, so that each failure with a usable buffer leaves "" and not old contents.
  if (buf && size) buf[0] = 0;
  for (const ErrorText& e : texts) {
    if (e.code != code) continue;
    size_t n = strlen(e.text);
    // The terminator needs a byte as well: "Access is denied." has 17 characters, so a size of 17
    // fails and 18 succeeds.
    if (!buf || n >= size) break;
    memcpy(buf, e.text, n + 1);
    return (uint32_t)n;
  }
  // Only failure touches the last error. A caller that formats GetLastError() should keep the code
  // first, since this replaces it.
  SetLastError(W32_ERROR_MR_MID_NOT_FOUND);
  return 0;
}
