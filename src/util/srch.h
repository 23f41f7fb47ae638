// Byte-string search (Boyer-Moore with the bad-character rule alone).
#pragma once

// Offset of the first occurrence of the pattern in the buffer, or -1 (also
// for an empty pattern or one longer than the buffer).  Bytes are unsigned;
// NULs are ordinary bytes.  Negative lengths are a fatal assertion.
int srch_find(const char* buf, int buf_len, const char* pat, int pat_len);
