// File-size query of the interpreter.
#pragma once
#include <cstdint>

// Size in bytes of the file at a path (a Windows path text), or -1 when the
// path cannot be examined.
int64_t fsi_file_size(const char* path);
