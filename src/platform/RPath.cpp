// Remote path names.  A path is a root (possibly empty) followed by components
// separated by runs of separators.  Kind 1 roots: "\\host\share" (its
// separators after it belong to the components), "X:" with the separators
// after it, or a leading run of separators; other kinds: a leading run of "/".
#include "platform/RPath.h"

#include <cctype>
#include <string>
#include <string_view>

#include "platform/Path.h"
#include "platform/platform_errno.h"

namespace {

bool is_sep(int kind, char c) { return c == '/' || (kind == RPATH_WINDOWS && c == '\\'); }

bool is_unc(int kind, std::string_view p) {
  return kind == RPATH_WINDOWS && p.size() >= 2 && is_sep(kind, p[0]) && is_sep(kind, p[1]);
}

size_t skip_seps(int kind, std::string_view p, size_t i) {
  while (i < p.size() && is_sep(kind, p[i])) ++i;
  return i;
}

size_t skip_name(int kind, std::string_view p, size_t i) {
  while (i < p.size() && !is_sep(kind, p[i])) ++i;
  return i;
}

bool has_drive(int kind, std::string_view p) {
  return kind == RPATH_WINDOWS && p.size() >= 2 && isalpha(static_cast<unsigned char>(p[0])) &&
         p[1] == ':';
}

// Length of the root.  A UNC root without a share takes the whole text, so
// such a path has no component.
size_t root_len(int kind, std::string_view p) {
  if (is_unc(kind, p)) {
    size_t i = skip_name(kind, p, 2);                    // host
    if (i == p.size()) return i;
    i = skip_seps(kind, p, i);
    return i == p.size() ? i : skip_name(kind, p, i);  // share
  }
  return skip_seps(kind, p, has_drive(kind, p) ? 2 : 0);
}

bool unc_has_share(int kind, std::string_view p) {
  const size_t host_end = skip_name(kind, p, 2);
  return skip_seps(kind, p, host_end) < p.size();
}

// Bounds of the last component (begin, end); false when there is none.
bool last_component(int kind, std::string_view p, size_t* begin, size_t* end) {
  const size_t root = root_len(kind, p);
  size_t e = p.size();
  while (e > root && is_sep(kind, p[e - 1])) --e;
  if (e <= root) return false;
  size_t b = e;
  while (b > root && !is_sep(kind, p[b - 1])) --b;
  *begin = b;
  *end = e;
  return true;
}

const char* answer(std::string& buffer, std::string_view text) {
  if (text.size() > RPATH_TEXT_MAX) {
    platform_errno = E2BIG;
    return nullptr;
  }
  buffer.assign(text);
  return buffer.c_str();
}

const char* no_component() {
  platform_errno = ENOENT;
  return nullptr;
}

thread_local std::string t_name_last, t_add_name, t_remove_first, t_remove_last;

}  // namespace

int RPath_IsUNC(int kind, const char* path) { return path != nullptr && is_unc(kind, path); }

int RPath_IsAbsolute(int kind, const char* path) {
  if (path == nullptr) return 0;
  const std::string_view p(path);
  if (is_unc(kind, p)) return 1;
  const size_t i = has_drive(kind, p) ? 2 : 0;
  return i < p.size() && is_sep(kind, p[i]);
}

int RPath_IsRoot(int kind, const char* path) {
  if (!RPath_IsAbsolute(kind, path)) return 0;
  const std::string_view p(path);
  if (is_unc(kind, p) && !unc_has_share(kind, p)) return 0;
  return skip_seps(kind, p, root_len(kind, p)) == p.size();
}

const char* RPath_GetNameLast(int kind, const char* path) {
  if (!Path_CheckArg(path)) return nullptr;
  const std::string_view p(path);
  size_t b, e;
  if (!last_component(kind, p, &b, &e)) return no_component();
  return answer(t_name_last, p.substr(b, e - b));
}

const char* RPath_AddName(int kind, const char* directory, const char* name) {
  if (!Path_CheckArg(directory) || !Path_CheckArg(name)) return nullptr;
  if (RPath_IsAbsolute(kind, name)) {
    platform_errno = EINVAL;
    return nullptr;
  }
  std::string joined(directory);
  if (!joined.empty() && !is_sep(kind, joined.back()) &&
      !(kind == RPATH_WINDOWS && joined.back() == ':')) {
    joined += kind == RPATH_WINDOWS ? '\\' : '/';
  }
  joined += name;
  return answer(t_add_name, joined);
}

const char* RPath_RemoveNameFirst(int kind, const char* path) {
  if (!Path_CheckArg(path)) return nullptr;
  const std::string_view p(path);
  const size_t first = skip_seps(kind, p, root_len(kind, p));
  if (first == p.size()) return no_component();
  const size_t rest = skip_seps(kind, p, skip_name(kind, p, first));
  std::string result(p.substr(0, first));
  result += p.substr(rest);
  return answer(t_remove_first, result);
}

// Cutting stops at the root: the separators after a drive or a leading
// separator belong to it, those after a UNC share do not.
const char* RPath_RemoveNameLast(int kind, const char* path) {
  if (!Path_CheckArg(path)) return nullptr;
  const std::string_view p(path);
  size_t b, e;
  if (!last_component(kind, p, &b, &e)) return no_component();
  std::string_view left = p.substr(0, b);
  const size_t root = root_len(kind, left);
  while (left.size() > root && is_sep(kind, left.back())) left.remove_suffix(1);
  return answer(t_remove_last, left);
}

int RPath_IsSeparated(int, const char* path) { return Path_IsSeparated(path); }

int RPath_IsEquivalent(int, const char* path, const char* other) {
  return Path_IsEquivalent(path, other);
}

int RPath_IsSubpath(int, const char* base, const char* path) { return Path_IsSubpath(base, path); }

const char* RPath_GetSubpath(int, const char* base, const char* path) {
  return Path_GetSubpath(base, path);
}
