/*
 * Checks library loading and the file attribute calls, with the error code each failure leaves
 * behind. Paths on T: name files that the sandbox creates, so a test can prepare them with host
 * calls and look at them through the Windows ones.
 */
#include "win32/w32_dll.h"
#include "win32/w32_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/support/sandbox.h"
#include "win32/w32_error.h"

namespace fs = std::filesystem;

class Libraries : public Sandbox {};

TEST_F(Libraries, BuiltInModulesAndMissingOnes) {
  HMODULE k32 = LoadLibrary("kernel32.dll");
  ASSERT_NE(k32, nullptr);
  EXPECT_NE(GetProcAddress(k32, "GetDiskFreeSpaceExA"), nullptr);
  EXPECT_EQ(GetProcAddress(k32, "NoSuch"), nullptr);
  EXPECT_EQ(GetLastError(), W32_ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(FreeLibrary(k32), 1);
  EXPECT_EQ(LoadLibrary("T:\\no\\such.dll"), nullptr);
  EXPECT_EQ(GetLastError(), W32_ERROR_MOD_NOT_FOUND);
  // The file exists, so the error must be about its format and not about a missing module.
  write_file("notalib.dll", "not an ELF file");
  EXPECT_EQ(LoadLibrary("T:\\notalib.dll"), nullptr);
  EXPECT_EQ(GetLastError(), (uint32_t)W32_ERROR_BAD_EXE_FORMAT);
}

TEST_F(Libraries, AttributesOfLinksAreTheLinks) {
  write_file("f", "x");
  fs::create_directories(host("d"));
  ASSERT_EQ(symlink(host("d").c_str(), host("dlink").c_str()), 0);
  // Both bits are expected: the entry is a link, and its target is a directory. DeleteFile
  // therefore removes the link and leaves d in place, while it refuses the real directory d.
  EXPECT_EQ(GetFileAttributes("T:\\dlink"),
            W32_FILE_ATTRIBUTE_REPARSE_POINT | W32_FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(RemoveDirectory("T:\\dlink"), 0);  // not a directory of its own
  EXPECT_EQ(DeleteFile("T:\\dlink"), 1);
  EXPECT_TRUE(fs::is_directory(host("d")));
  EXPECT_EQ(DeleteFile("T:\\d"), 0);
  EXPECT_EQ(GetFileAttributes("T:\\f"), (uint32_t)W32_FILE_ATTRIBUTE_NORMAL);
  // The two bits must come back without W32_FILE_ATTRIBUTE_NORMAL, which above stood for a file
  // with no other attribute.
  ASSERT_EQ(SetFileAttributes("T:\\f", W32_FILE_ATTRIBUTE_READONLY | W32_FILE_ATTRIBUTE_HIDDEN), 1);
  EXPECT_EQ(GetFileAttributes("T:\\f"), W32_FILE_ATTRIBUTE_READONLY | W32_FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributes("T:\\missing"), (uint32_t)W32_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), (uint32_t)W32_ERROR_FILE_NOT_FOUND);
}
