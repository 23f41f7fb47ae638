/*
 * Turns numbers into text in one buffer per thread, and formats into a caller's buffer with
 * all-or-nothing results.
 */
#include "util/util_fmt.h"

#include <cstdarg>
#include <cstdio>

namespace {
thread_local char conv_buf[UTIL_CONV_SIZE];
}

const char* util_ltoa(long v) {
  snprintf(conv_buf, sizeof conv_buf, "%ld", v);
  return conv_buf;
}

const char* util_itoa(int v) {
  snprintf(conv_buf, sizeof conv_buf, "%d", v);
  return conv_buf;
}

const char* util_dtoa(double v) {
  snprintf(conv_buf, sizeof conv_buf, "%.16g", v);
  return conv_buf;
}

char* util_sprintf(char* dst, size_t dst_size, const char* format, ...) {
  if (!dst || dst_size == 0) return nullptr;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(dst, dst_size, format, ap);
  va_end(ap);
  // vsnprintf returns the length without the NUL, so five characters need a dst_size of 6.
  if (n < 0 || static_cast<size_t>(n) >= dst_size) {
    dst[0] = '\0';
    return nullptr;
  }
  return dst;
}
