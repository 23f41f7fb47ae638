// KEY=value files of a database's db directory (DBINFO, dbmode.inf): one
// key a line, the value the rest of its line, so values holding blanks read
// back whole.  A file is only ever replaced whole: a new file is written
// beside it, flushed to disk and renamed over it.
#pragma once
#include <string>

constexpr int ZEPDB_VALUE_MAX = 1024;     // characters of a value
constexpr long ZEPDB_INFO_FILE_MAX = 1 << 20;  // bytes of a file read whole

enum class ZepdbKey { found, missing, failed };

enum class ZepdbRead { ok, no_open, no_read };

// The whole text of a file (a Windows path) of at most ZEPDB_INFO_FILE_MAX
// bytes; no message.  A larger file is no_read, never cut.
ZepdbRead zepdb_read_whole(const char* file, std::string& text);
// zepdb_read_whole; false after an error message.
bool zepdb_info_slurp(const char* file, std::string& text);
// The value of the first line whose first word begins with KEY=.  A value
// longer than ZEPDB_VALUE_MAX fails after an error message; it is never cut.
ZepdbKey zepdb_info_read_key(const char* file, const std::string& text, const char* key, std::string& value);
// Replaces the file with text: an exclusive temporary file in the same
// directory, flushed, secured at level 1, renamed over the file.  A failure
// removes the temporary file and leaves the file as it was.
bool zepdb_info_replace(const char* file, const std::string& text);

// Writes a small file whole, never through a link (0600; exclusive: only
// a new file, else created or emptied), flushed to disk.
bool zepdb_write_file(const std::string& file, const std::string& text, bool exclusive);
// FileSys_MakeFileSecure at level 1; false after the message.
bool zepdb_secure_file(const std::string& file);
// The parent directory of path exists; else false after the error (a
// format taking the parent).
bool zepdb_parent_exists(const char* path, const char* error);

// <dir>\<name>, spelled as the file in dir is when one matches name
// ignoring case (the system's own file names are found so); "" when the
// name cannot be formed.
std::string zepdb_own_file(const std::string& dir, const char* name);

// Test seam: called before each step of zepdb_info_replace (1 create the
// temporary file, 2 write, 3 flush, 4 secure, 5 rename, 6 flush the
// directory); a non-zero answer makes that step fail.  nullptr: none.
void zepdb_info_set_fault(int (*fault)(int step));
