// System message texts of the Win32 stand-in: FormatMessage for the common
// Win32 error codes, from one table.
#pragma once
#include <cstdint>

// Writes the text of an error code (without a line end) into buf and gives
// its length; 0 with the last error W32_ERROR_MR_MID_NOT_FOUND when the code
// has no text or the buffer is too small for it (buf then holds "").
uint32_t FormatMessage(uint32_t code, char* buf, uint32_t size);

constexpr uint32_t W32_ERROR_MR_MID_NOT_FOUND = 317;
