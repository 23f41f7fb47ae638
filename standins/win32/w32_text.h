// Texts of Windows names and paths: separators, comparison ignoring case and
// the root of a path.  Header-only, so that zepnt.dll, which links none of
// our libraries, uses the same code.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

// "\" or "/": both separate the parts of a Windows path.
inline bool w32_is_sep(char c) { return c == '\\' || c == '/'; }

// Equal texts when ASCII letters are compared ignoring case.
inline bool w32_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

inline bool w32_is_unc(std::string_view p) { return p.size() >= 2 && w32_is_sep(p[0]) && w32_is_sep(p[1]); }

// Length of the root of a path text: "\\host\share" with the separator after
// it when there is one, "X:" with its separator, a leading separator (the
// current drive's root), or 0 for a relative text; npos for a network path
// with no separator after the host name.
inline size_t w32_root_length(std::string_view p) {
  if (w32_is_unc(p)) {
    size_t host_end = 2;
    while (host_end < p.size() && !w32_is_sep(p[host_end])) host_end++;
    if (host_end == p.size()) return std::string_view::npos;
    size_t share_end = host_end + 1;
    while (share_end < p.size() && !w32_is_sep(p[share_end])) share_end++;
    return share_end == p.size() ? share_end : share_end + 1;
  }
  if (p.size() >= 2 && isalpha((unsigned char)p[0]) && p[1] == ':')
    return p.size() >= 3 && w32_is_sep(p[2]) ? 3 : 2;
  return !p.empty() && w32_is_sep(p[0]) ? 1 : 0;
}
