/*
 * Converts text between UTF-8 and UTF-16 little-endian bytes, one code point at a time. Each
 * direction decodes a character strictly and then hands it to a small encoder, put_unit or
 * put_utf8, which checks nothing itself and relies on the range tests made before it. Both
 * directions append to the caller's string without clearing it, and after a failure it still holds
 * what was converted before the bad sequence.
 */
#include "zep/zep_utf16.h"

#include <cstdint>

namespace {

void put_unit(std::string& out, uint32_t u) {
  out.push_back(char(u & 0xFF));
  out.push_back(char(u >> 8));
}

void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool zep_utf8_to_utf16le(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    size_t more;
    if (b < 0x80) {
      c = b, more = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, more = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, more = 3;
    } else {
      return false;
    }
    // The last continuation byte sits at i + more, so that index must lie inside the text before
    // the loop below reads it.
    if (i + more >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= more; k++) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // The table is indexed by the count of continuation bytes: C0 80 decodes to 0 with more = 1,
    // which is below 0x80 and is refused.
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits give the unit D83D and its lower ten bits
      // DE00.
      c -= 0x10000;
      put_unit(out, 0xD800 | (c >> 10));
      put_unit(out, 0xDC00 | (c & 0x3FF));
    } else {
      put_unit(out, c);
    }
    i += more + 1;
  }
  return true;
}

bool zep_utf16le_to_utf8(const unsigned char* bytes, size_t n, std::string& out) {
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t u = bytes[i] | (uint32_t(bytes[i + 1]) << 8);
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The low half of a pair occupies bytes i + 2 and i + 3, so a high surrogate at the very end
      // is refused.
      if (i + 3 >= n) return false;
      uint32_t low = bytes[i + 2] | (uint32_t(bytes[i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    put_utf8(out, u);
  }
  return true;
}
