// Environment module.  The own list "Environment" holds heap texts NAME=value
// by pointer; a name is found in it ignoring case.  Every change is also made
// in the process environment (setenv copies, so no text is aliased there).
// Windows names ignore case and the host's do not: a variable keeps the
// spelling under which it is already known, so one name stays one variable.
#include "platform/Env.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Linklist.h"
#include "platform/platform_errno.h"
#include "win32/w32_env.h"

extern char** environ;

namespace {

Linklist_t* g_own = nullptr;

// Creates the own list on first use, after the variables every Windows
// process finds set have been provided.
bool own_list() {
  if (g_own != nullptr) return true;
  const int saved = platform_errno;
  w32_init_environment();
  platform_errno = saved;
  return Linklist_Create(&g_own, "Environment") != 0;
}

// Entry text "NAME=value" whose name is key, ignoring case.
bool entry_has_name(const char* entry, std::string_view key) {
  return strncasecmp(entry, key.data(), key.size()) == 0 && entry[key.size()] == '=';
}

int own_entry_named(const void* data, const void* key) {
  return entry_has_name(static_cast<const char*>(data), *static_cast<const std::string_view*>(key))
             ? 0
             : 1;
}

// The own-list entry of that name (now the list's cursor), or NULL.
char* find_own(std::string_view name) {
  if (!own_list() || !Linklist_Find(g_own, own_entry_named, &name)) return nullptr;
  void* data = nullptr;
  Linklist_Get(g_own, &data);
  return static_cast<char*>(data);
}

// The process environment's entry of that name: exactly, else ignoring case.
const char* find_process(std::string_view name) {
  const char* loose = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (strncmp(*e, name.data(), name.size()) == 0 && (*e)[name.size()] == '=') return *e;
    if (loose == nullptr && entry_has_name(*e, name)) loose = *e;
  }
  return loose;
}

std::string_view name_of(const char* entry) { return {entry, strcspn(entry, "=")}; }

bool good_name(const char* name) {
  return name != nullptr && *name != '\0' && strchr(name, '=') == nullptr;
}

int fail(int code) {
  platform_errno = code;
  return 0;
}

const char* fail_null(int code) {
  platform_errno = code;
  return nullptr;
}

// Result texts of the path and expansion operations.
thread_local std::string t_joined;
thread_local std::string t_path_list;
thread_local size_t t_path_pos = 0;
thread_local std::string t_path_item;
thread_local std::string t_expanded;
thread_local std::string t_unkept;  // a value read but not kept in the own list
thread_local int t_env_index = 0;

const char* join_path(const char* first, const char* second) {
  if (first == nullptr || second == nullptr) return fail_null(EINVAL);
  const size_t a = strlen(first), b = strlen(second);
  if (a + b + 1 > ENV_TEXT_MAX) return fail_null(E2BIG);
  t_joined.assign(first);
  if (a > 0 && b > 0) t_joined += ';';
  t_joined += second;
  return t_joined.c_str();
}

bool append_limited(std::string& out, std::string_view piece) {
  if (out.size() + piece.size() > ENV_TEXT_MAX) return false;
  out += piece;
  return true;
}

// First pass: %NAME% becomes the value; an unknown name or an unclosed "%"
// stays as written.
bool expand_percent(std::string_view in, std::string& out) {
  size_t pos = 0;
  for (;;) {
    const size_t open = in.find('%', pos);
    const size_t close = open == std::string_view::npos ? open : in.find('%', open + 1);
    if (close == std::string_view::npos) return append_limited(out, in.substr(pos));
    if (!append_limited(out, in.substr(pos, open - pos))) return false;
    const std::string name(in.substr(open + 1, close - open - 1));
    const char* value = Env_Get(name.c_str());
    if (!append_limited(out, value ? std::string_view(value) : in.substr(open, close - open + 1))) {
      return false;
    }
    pos = close + 1;
  }
}

bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Second pass: $NAME and ${NAME} become the value, or nothing when unknown.
// Returns 0 on success, else the error code.
int expand_dollar(std::string_view in, std::string& out) {
  size_t pos = 0;
  for (;;) {
    const size_t dollar = in.find('$', pos);
    if (dollar == std::string_view::npos) return append_limited(out, in.substr(pos)) ? 0 : E2BIG;
    if (!append_limited(out, in.substr(pos, dollar - pos))) return E2BIG;
    size_t start = dollar + 1, end = start;
    if (start < in.size() && in[start] == '{') {
      ++start;
      end = in.find('}', start);
      if (end == std::string_view::npos) return ENOENT;
      pos = end + 1;
    } else {
      while (end < in.size() && name_char(in[end])) ++end;
      pos = end;
    }
    const std::string name(in.substr(start, end - start));
    const char* value = Env_Get(name.c_str());
    if (value != nullptr && !append_limited(out, value)) return E2BIG;
  }
}

}  // namespace

int Env_Set(const char* name, const char* value) {
  if (!good_name(name) || value == nullptr) return fail(EINVAL);
  if (!own_list()) return 0;
  const size_t name_len = strlen(name), value_len = strlen(value);
  if (name_len + value_len + 1 > ENV_TEXT_MAX) return fail(E2BIG);
  // Keep the spelling the variable already has.
  char* old = find_own(name);
  std::string spelling(old ? name_of(old) : std::string_view(name));
  if (old == nullptr) {
    if (const char* known = find_process(name)) spelling = name_of(known);
  }
  const std::string entry = spelling + "=" + value;
  char* text = strdup(entry.c_str());
  if (text == nullptr) return fail(E2BIG);
  if (old != nullptr) Linklist_Remove(g_own);  // the cursor is on it
  if (!Linklist_Add(g_own, text)) {
    free(text);
    free(old);
    return 0;
  }
  free(old);
  return setenv(spelling.c_str(), value, 1) == 0 ? 1 : 0;
}

int Env_SetTraditional(const char* text) {
  if (text == nullptr) return fail(EINVAL);
  const char* eq = strchr(text, '=');
  if (strlen(text) >= ENV_TEXT_MAX || eq == nullptr) return fail(E2BIG);
  const std::string name(text, static_cast<size_t>(eq - text));
  return Env_Set(name.c_str(), eq + 1);
}

const char* Env_Get(const char* name) {
  if (!good_name(name)) return fail_null(name == nullptr ? EINVAL : ENOENT);
  if (const char* entry = find_own(name)) return entry + strlen(name) + 1;
  const char* known = find_process(name);
  if (known == nullptr) return fail_null(ENOENT);
  const std::string_view spelling = name_of(known);
  const char* value = known + spelling.size() + 1;
  if (strlen(value) > ENV_TEXT_MAX) return fail_null(E2BIG);
  const std::string key(spelling);
  if (Env_Set(key.c_str(), value)) {
    if (const char* entry = find_own(key)) return entry + key.size() + 1;
  }
  // Not kept: answer the value read all the same, and say memory ran short.
  t_unkept.assign(value);
  platform_errno = ENOMEM;
  return t_unkept.c_str();
}

const char* Env_GetTraditional(const char* name) {
  if (Env_Get(name) == nullptr) return nullptr;
  return find_own(name);
}

int Env_Unset(const char* name) {
  if (!good_name(name)) return fail(EINVAL);
  std::string spelling(name);
  if (char* entry = find_own(name)) {
    spelling = name_of(entry);
    Linklist_Remove(g_own);
    free(entry);
  }
  const char* target = getenv(name) != nullptr ? name : spelling.c_str();
  if (getenv(target) == nullptr) return fail(ENOENT);
  return unsetenv(target) == 0 ? 1 : 0;
}

const char* Env_GetFirst() {
  t_env_index = 0;
  return Env_GetNext();
}

const char* Env_GetNext() {
  if (environ == nullptr) return fail_null(ENOENT);
  for (int i = 0; i <= t_env_index; ++i) {
    if (environ[i] == nullptr) return fail_null(ENOENT);
  }
  return environ[t_env_index++];
}

const char* Env_PrependPath(const char* list, const char* item) { return join_path(item, list); }

const char* Env_PostpendPath(const char* list, const char* item) { return join_path(list, item); }

const char* Env_GetPathFirst(const char* list) {
  if (list == nullptr) return fail_null(EINVAL);
  if (strlen(list) > ENV_TEXT_MAX) return fail_null(E2BIG);
  t_path_list.assign(list);
  t_path_pos = 0;
  return Env_GetPathNext();
}

const char* Env_GetPathNext() {
  if (t_path_pos >= t_path_list.size()) return fail_null(ENOENT);
  const size_t semi = t_path_list.find(';', t_path_pos);
  const size_t end = semi == std::string::npos ? t_path_list.size() : semi;
  t_path_item.assign(t_path_list, t_path_pos, end - t_path_pos);
  t_path_pos = semi == std::string::npos ? end : semi + 1;
  return t_path_item.c_str();
}

const char* Env_Expand(const char* text) {
  if (text == nullptr) return fail_null(EINVAL);
  std::string first;
  if (!expand_percent(text, first)) return fail_null(E2BIG);
  std::string second;
  if (const int code = expand_dollar(first, second)) return fail_null(code);
  t_expanded = std::move(second);
  return t_expanded.c_str();
}
