// Path texts of another host, by the rules of its operating system: kind 1
// follows Windows (separators "\" and "/", drive letters, UNC names), every
// other kind UNIX (separator "/" only).  Texts returned stay valid until the
// next call of the same operation; over-long texts give NULL with
// platform_errno 7, a path without the component asked for NULL with 2.
#pragma once
#include "platform/Path.h"

constexpr int RPATH_WINDOWS = 1;
constexpr int RPATH_TEXT_MAX = PATH_MAX_CHARS;  // characters of a path text

int RPath_IsUNC(int kind, const char* path);
int RPath_IsAbsolute(int kind, const char* path);
int RPath_IsRoot(int kind, const char* path);
const char* RPath_GetNameLast(int kind, const char* path);
// NULL (platform_errno 22) when the name is absolute.
const char* RPath_AddName(int kind, const char* directory, const char* name);
const char* RPath_RemoveNameFirst(int kind, const char* path);
const char* RPath_RemoveNameLast(int kind, const char* path);

// The local path operations; the kind is not used.
int RPath_IsSeparated(int kind, const char* path);
int RPath_IsEquivalent(int kind, const char* path, const char* other);
int RPath_IsSubpath(int kind, const char* base, const char* path);
const char* RPath_GetSubpath(int kind, const char* base, const char* path);
