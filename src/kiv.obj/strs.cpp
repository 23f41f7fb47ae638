/*
 * Turns string references into pointers to text inside a string segment, and prints a whole
 * segment in escaped form. Lookup copies nothing, so a returned text is valid only as long as the
 * segment's data.
 */
#include "kiv.obj/strs.h"

#include <cstring>

#include "kiv.obj/oseg_io.h"
#include "util/kiv_assert.h"

const char* strs_get(const OSEG* strs, oseginx inx) {
  if (!strs || inx == OSEGINX_NONE) return nullptr;
  KIV_ASSERT(strs->signature == OSEG_SIGNATURE);
  if (strs->segid != OSID_STRS || strs->data == nullptr) return nullptr;
  // Reference 0 is the data start, like oseg_addr.
  uint32_t id = uint32_t(inx) >> 16, index = uint32_t(inx) & 0xFFFF;
  if (inx != 0 && id != uint32_t(OSID_STRS)) return nullptr;
  // This also refuses reference 0 when the segment is empty.
  if (index >= uint32_t(strs->numused)) return nullptr;
  const char* text = static_cast<const char*>(strs->data) + index;
  // The search covers only the bytes left in the segment. Without it, a caller printing an
  // unterminated tail would read past the end.
  if (!memchr(text, 0, size_t(strs->numused) - index)) return nullptr;
  return text;
}

const char* strs_name(const OSEG* strs, oseginx inx) {
  const char* text = strs_get(strs, inx);
  return text ? text : "(bad)";
}

// Prints bytes [p, end) in the escaped form of the dump.
static void put_escaped(const unsigned char* p, const unsigned char* end, FILE* out) {
  for (; p < end; p++) {
    unsigned c = *p;
    switch (c) {
      case '\\': fputs("\\\\", out); break;
      case '"': fputs("\\\"", out); break;
      case '\n': fputs("\\n", out); break;
      case '\t': fputs("\\t", out); break;
      case '\r': fputs("\\r", out); break;
      default:
        if (c < 0x20 || c >= 0x7F)
          fprintf(out, "\\x%02X", c);
        else
          fputc(static_cast<int>(c), out);
    }
  }
}

void strs_dump(const OSEG* seg, FILE* out) {
  oseg_dump_head(seg, OSID_STRS, out);
  const auto* data = static_cast<const unsigned char*>(seg->data);
  int32_t n = seg->numused;
  for (int32_t i = 0; i < n;) {
    const unsigned char* text = data + i;
    const void* nul = memchr(text, 0, size_t(n - i));
    const unsigned char* end = nul ? static_cast<const unsigned char*>(nul) : data + n;
    fprintf(out, "    strs(%d): \"", i);
    put_escaped(text, end, out);
    fputs(nul ? "\"\n" : "\" (no NUL)\n", out);
    // Steps over the NUL to the next text: "ab" and "c" are listed at 0 and 3. For an unterminated
    // tail, end is data + n, so i becomes n + 1 and the loop ends.
    i = static_cast<int32_t>(end - data) + 1;
  }
}
