/*
 * Both handlers print the failed check's position, then abort, so neither returns.
 */
#include "util/kiv_assert.h"

#include <cstdio>
#include <cstdlib>

void kiv_assert_fail(const char* expr, const char* file, int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  // abort() need not flush open streams, so flush first.
  fflush(stderr);
  abort();
}

void kiv_nil_fail(const char* file, int line) {
  fprintf(stderr, "Illegal nil pointer: file %s, line %d\n", file, line);
  fflush(stderr);
  abort();
}
