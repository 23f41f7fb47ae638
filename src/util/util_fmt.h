// Number-to-text conversions into one shared buffer, and a bounded sprintf.
//
// util_ltoa, util_itoa and util_dtoa all return the same buffer (one per
// thread), valid until the next conversion: callers copy what they keep.
#pragma once
#include <cstddef>

// Room for the longest "%.16g" ("-1.234567890123457e-308") and "%ld" texts.
constexpr size_t UTIL_CONV_SIZE = 32;

const char* util_ltoa(long v);    // "%ld"
const char* util_itoa(int v);     // "%d"
const char* util_dtoa(double v);  // "%.16g"

// Formats into dst, a buffer of dst_size bytes.  Returns dst, or null (with
// dst holding the empty text) when the text does not fit: it is never cut.
char* util_sprintf(char* dst, size_t dst_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
