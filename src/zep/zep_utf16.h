// UTF-8 text to and from UTF-16 little-endian bytes, the form of the
// command clients' wide-character binaries.  An invalid sequence on either
// side is a failure, never a silent replacement.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

constexpr unsigned char ZEP_BOM_LE[2] = {0xFF, 0xFE};  // U+FEFF as little-endian bytes

// Appends the UTF-16LE bytes of the UTF-8 text to out.  false for invalid
// UTF-8 (out then holds a part).
bool zep_utf8_to_utf16le(std::string_view text, std::string& out);
// The UTF-8 text of n UTF-16LE bytes (a byte-order mark is kept as the
// character U+FEFF).  false for an odd length or an unpaired surrogate.
bool zep_utf16le_to_utf8(const unsigned char* bytes, size_t n, std::string& out);
