#include "util/srch.h"

#include "util/kiv_assert.h"

int srch_find(const char* buf, int buf_len, const char* pat, int pat_len) {
  KIV_ASSERT(buf_len >= 0 && pat_len >= 0);
  if (pat_len == 0 || pat_len > buf_len) return -1;
  auto* b = reinterpret_cast<const unsigned char*>(buf);
  auto* p = reinterpret_cast<const unsigned char*>(pat);

  // 1 + index of each byte's last occurrence in the pattern, 0 when absent.
  int last[256] = {};
  for (int k = 0; k < pat_len; ++k) last[p[k]] = k + 1;

  int a = pat_len - 1;  // buffer index under the pattern's last byte
  int i = 0;            // bytes matched, from the window's end
  while (a < buf_len) {
    unsigned char c = b[a - i];
    int t = last[c];
    if (t != 0 && c == p[pat_len - 1 - i]) {
      if (++i == pat_len) return a - pat_len + 1;
      continue;
    }
    if (t > 0) {
      int shift = pat_len - t - i;
      a += shift < 1 ? 1 : shift;
    } else {
      a = a - i + pat_len;
    }
    i = 0;
  }
  return -1;
}
