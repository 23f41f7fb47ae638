// String helpers of the run-time library that the layer offers by name.
#include <cstring>
#include <strings.h>

#include "norvale/src/norvale.h"

int nrv_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }

int nrv_strncasecmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

char* nrv_index(const char* s, int c) { return const_cast<char*>(strchr(s, c)); }

char* nrv_rindex(const char* s, int c) { return const_cast<char*>(strrchr(s, c)); }

int nrv_ffs(int bits) { return ffs(bits); }

int nrv_lastchar(const char* s) {
  size_t n = strlen(s);
  return (unsigned char)s[n ? n - 1 : 0];
}
