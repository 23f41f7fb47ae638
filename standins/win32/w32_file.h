// File attributes and removal of the Win32 stand-in, on Windows path texts.
// Attributes are read without following a symbolic link: a link reports
// W32_FILE_ATTRIBUTE_REPARSE_POINT, as a Windows link does, and removing it
// removes the link, never its target.  The hidden attribute is kept in the
// extended attribute "user.w32.attributes"; read-only is the owner's write
// bit.
#pragma once
#include <cstdint>
#include <string>

enum : uint32_t {
  W32_FILE_ATTRIBUTE_READONLY = 0x0001,
  W32_FILE_ATTRIBUTE_HIDDEN = 0x0002,
  W32_FILE_ATTRIBUTE_SYSTEM = 0x0004,
  W32_FILE_ATTRIBUTE_DIRECTORY = 0x0010,
  W32_FILE_ATTRIBUTE_ARCHIVE = 0x0020,
  W32_FILE_ATTRIBUTE_NORMAL = 0x0080,
  W32_FILE_ATTRIBUTE_REPARSE_POINT = 0x0400,
  W32_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

constexpr uint32_t W32_ERROR_DIRECTORY = 267;

// Host path of a Windows path text for the stand-in's file calls: 1, or 0
// with the last error set (W32_ERROR_INVALID_PARAMETER for an empty text,
// W32_ERROR_PATH_NOT_FOUND off the drive map) and errno from the map.
int w32_file_host_path(const char* path, std::string& host);

// The attributes, or W32_INVALID_FILE_ATTRIBUTES with the last error set.
uint32_t GetFileAttributes(const char* path);
// Sets read-only, hidden, system and archive; the other bits are ignored.
// 1, or 0 with the last error set (W32_ERROR_NOT_SUPPORTED where the file
// system keeps no extended attributes).
int SetFileAttributes(const char* path, uint32_t attributes);

// Removes a file or a link (never a directory).  1, or 0 with the last error.
int DeleteFile(const char* path);
// Removes an empty directory.  1, or 0 with the last error.
int RemoveDirectory(const char* path);

// Critical-error boxes do not exist here: the mode is kept and given back.
uint32_t SetErrorMode(uint32_t mode);

// Short (8.3) names do not exist on the host: always 0 with
// W32_ERROR_NOT_SUPPORTED.
uint32_t GetShortPathName(const char* path, char* buf, uint32_t size);
