// Removal of an automounter prefix from the front of a directory name.  The
// prefix is the value of AUTOMOUNT_FIX (with a "/" appended when it does not
// end in one), read once per process.
#pragma once
#include <cstddef>

constexpr size_t AUTOMNT_PREFIX_MAX = 512;  // bytes of the prefix, its "/" and NUL

// The path with the prefix removed (the "/" that ends the prefix is kept), or
// the path itself when no prefix is set or the path does not begin with it.
// A rewritten path is valid until the next call.  A prefix that does not fit
// AUTOMNT_PREFIX_MAX is not used.
const char* automnt_fix(const char* path);
