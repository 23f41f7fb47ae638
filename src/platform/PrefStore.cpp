// Preference stores: sections and entries in linked lists, the file reader
// with its continuation lines, and the writer of the user-level entries.
#include "platform/PrefStore.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileSys.h"
#include "platform/platform_errno.h"

namespace {

int fail(int code) {
  platform_errno = code;
  return 0;
}

template <class T>
T* fail_null(int code) {
  platform_errno = code;
  return nullptr;
}

bool good_name(const char* name) {
  if (name == nullptr) return fail(EINVAL);
  if (strlen(name) > PREF_NAME_MAX) return fail(E2BIG);
  return true;
}

bool is_comment_key(const char* key) { return strcasecmp(key, PREF_COMMENT_KEY) == 0; }

int section_named(const void* data, const void* name) {
  return strcasecmp(static_cast<const Pref_Section*>(data)->name, static_cast<const char*>(name));
}

int entry_keyed(const void* data, const void* key) {
  return strcasecmp(static_cast<const Pref_Entry*>(data)->key, static_cast<const char*>(key));
}

template <class T>
T* current(Linklist_t* list) {
  void* data = nullptr;
  return Linklist_Get(list, &data) ? static_cast<T*>(data) : nullptr;
}

// The section of that name, or NULL with error 2.
Pref_Section* find_section(Linklist_t* store, const char* name) {
  if (!good_name(name)) return nullptr;
  if (!Linklist_Find(store, section_named, name)) {
    if (platform_errno != EEXIST) platform_errno = ENOENT;
    return nullptr;
  }
  return current<Pref_Section>(store);
}

void free_entry(Pref_Entry* e) {
  if (e == nullptr) return;
  free(e->key);
  free(e->value);
  free(e);
}

void free_section(Pref_Section* s) {
  if (s == nullptr) return;
  void* data = nullptr;
  if (s->entries != nullptr && Linklist_GetFirst(s->entries, &data)) {
    do free_entry(static_cast<Pref_Entry*>(data));
    while (Linklist_GetNext(s->entries, &data));
  }
  Linklist_Destroy(&s->entries);
  free(s->name);
  free(s);
}

// The section of that name, made at the end of the store when missing.
Pref_Section* section_of(Linklist_t* store, const char* name) {
  if (Pref_Section* s = find_section(store, name)) return s;
  if (platform_errno != ENOENT) return nullptr;
  auto* s = static_cast<Pref_Section*>(calloc(1, sizeof(Pref_Section)));
  if (s != nullptr && (s->name = strdup(name)) != nullptr &&
      Linklist_Create(&s->entries, name) && Linklist_Add(store, s))
    return s;
  free_section(s);
  return fail_null<Pref_Section>(ENOMEM);
}

// The entry of that key (now the cursor of the section's list), or NULL.
Pref_Entry* find_entry(Pref_Section* s, const char* key) {
  if (!Linklist_Find(s->entries, entry_keyed, key)) return fail_null<Pref_Entry>(ENOENT);
  return current<Pref_Entry>(s->entries);
}

Pref_Entry* find(Linklist_t* store, const char* section, const char* key) {
  Pref_Section* s = find_section(store, section);
  if (s == nullptr || !good_name(key)) return nullptr;
  return find_entry(s, key);
}

// The user mark a set leaves on an entry.
int mark_after(int level, const Pref_Entry* old, bool changed) {
  switch (level) {
    case PREF_LEVEL_SYSTEM:
      return 0;
    case PREF_LEVEL_USER:
      return 1;
    case PREF_LEVEL_CHANGED:
      return old != nullptr && (changed || old->user);
    default:
      return old != nullptr && old->user;
  }
}

int add_entry(Pref_Section* s, const char* key, const char* value, int level) {
  auto* e = static_cast<Pref_Entry*>(calloc(1, sizeof(Pref_Entry)));
  if (e != nullptr && (e->key = strdup(key)) != nullptr && (e->value = strdup(value)) != nullptr &&
      Linklist_Add(s->entries, e)) {
    e->user = mark_after(level, nullptr, true);
    return 1;
  }
  free_entry(e);
  return fail(ENOMEM);
}

// Gives an existing entry its new value and moves it to the end of the
// section.  The new node is linked before the old one is dropped, so a
// failure leaves the entry where and as it was.
int replace_entry(Pref_Section* s, Pref_Entry* e, const char* value, int level) {
  char* copy = strdup(value);
  if (copy == nullptr || !Linklist_Add(s->entries, e)) {
    free(copy);
    return fail(ENOMEM);
  }
  Linklist_Remove(s->entries);  // the cursor is still on the old node
  e->user = mark_after(level, e, strcmp(e->value, value) != 0);
  free(e->value);
  e->value = copy;
  return 1;
}

int set_in(Pref_Section* s, const char* key, const char* value, int level) {
  if (is_comment_key(key)) return add_entry(s, PREF_COMMENT_KEY, value, level);
  if (Pref_Entry* e = find_entry(s, key)) return replace_entry(s, e, value, level);
  return add_entry(s, key, value, level);
}

// White space: what trims a line and what makes a line continue the one before.
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) b++;
  while (e > b && is_blank(text[e - 1])) e--;
  return text.substr(b, e - b);
}

// Physical lines of a file, each without its line end.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  ~LineReader() { free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line; false at the end of the file.  too_long tells that the
  // line exceeds PREF_LINE_MAX characters.
  bool next(std::string& line, bool& too_long) {
    ssize_t n = getline(&buf_, &cap_, f_);
    if (n < 0) return false;
    if (n > 0 && buf_[n - 1] == '\n') n--;
    too_long = n > PREF_LINE_MAX;
    line.assign(buf_, static_cast<size_t>(n));
    return true;
  }

 private:
  FILE* f_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
};

bool continues(const std::string& line) {
  return line.empty() || is_blank(line[0]);
}

// One logical line of a file: a comment, a section header or a key line.
// *section is the current section (NULL: lines are dropped).
bool take_line(Linklist_t* store, const std::string& line, Pref_Section** section, int level) {
  // Entries are C texts: a line holding a zero byte is dropped whole.
  if (line.empty() || line.find('\0') != std::string::npos) return true;
  if (strchr("!#;", line[0]) != nullptr)
    return *section == nullptr || set_in(*section, PREF_COMMENT_KEY, line.c_str(), level);
  if (line[0] == '[' && line.back() == ']') {
    std::string name = trim(line.substr(1, line.size() - 2));
    if (name.empty()) return true;  // "[]" and "[ ]" are no headers
    // A header whose name is too long opens nothing: its lines are dropped
    // rather than added to the section before it.
    *section = name.size() <= PREF_NAME_MAX ? section_of(store, name.c_str()) : nullptr;
    return *section != nullptr || name.size() > PREF_NAME_MAX;
  }
  size_t sep = line.find_first_of("=:");
  if (sep == std::string::npos || *section == nullptr) return true;
  std::string key = trim(line.substr(0, sep));
  if (key.empty() || key.size() > PREF_NAME_MAX) return true;  // no entry without a key
  return set_in(*section, key.c_str(), trim(line.substr(sep + 1)).c_str(), level);
}

// Whether the last component of a path is "db".
bool ends_in_db(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return path.compare(sep == std::string::npos ? 0 : sep + 1, std::string::npos, "db") == 0;
}

// Options/database is kept with its "db" subdirectory and written without,
// since loading appends it again.
std::string written_value(const Pref_Section* s, const Pref_Entry* e) {
  std::string value = e->value;
  if (strcmp(s->name, "Options") != 0 || strcmp(e->key, "database") != 0) return value;
  size_t sep = value.find_last_of("/\\");
  if (sep == std::string::npos || value.compare(sep + 1, std::string::npos, "db") != 0) return value;
  std::string cut = value.substr(0, sep);
  // The reader trims values: blanks left before the cut would not read back.
  while (!cut.empty() && is_blank(cut.back())) cut.pop_back();
  // A directory that itself ends in "db" would get nothing appended on
  // loading, losing a level: such a value is written whole.
  return ends_in_db(cut) ? value : cut;
}

bool has_user_entry(Pref_Section* s) {
  void* data = nullptr;
  if (!Linklist_GetFirst(s->entries, &data)) return false;
  do {
    if (static_cast<Pref_Entry*>(data)->user) return true;
  } while (Linklist_GetNext(s->entries, &data));
  return false;
}

void write_section(FILE* f, Pref_Section* s, bool first) {
  fprintf(f, "%s[%s]\n", first ? "" : "\n", s->name);
  void* data = nullptr;
  Linklist_GetFirst(s->entries, &data);
  do {
    auto* e = static_cast<Pref_Entry*>(data);
    if (!e->user) continue;
    if (is_comment_key(e->key))
      fprintf(f, "%s\n", e->value);
    else {
      // Without the blanks when they would make the line too long to read back.
      const std::string value = written_value(s, e);
      const bool spaced = strlen(e->key) + 3 + value.size() <= (size_t)PREF_LINE_MAX;
      fprintf(f, spaced ? "%s = %s\n" : "%s=%s\n", e->key, value.c_str());
    }
  } while (Linklist_GetNext(s->entries, &data));
}

// Calls f(section) for every section of the store in order; f must leave
// the store's own list alone.
template <class F>
bool each_section(Linklist_t* store, F f) {
  void* data = nullptr;
  if (Linklist_Count(store) < 0) return false;
  if (!Linklist_GetFirst(store, &data)) return true;
  do {
    if (!f(static_cast<Pref_Section*>(data))) return false;
  } while (Linklist_GetNext(store, &data));
  return true;
}

Pref_Entry* entry_at(Linklist_t* store, const char* section, int index) {
  Pref_Section* s = find_section(store, section);
  void* data = nullptr;
  if (s == nullptr || !Linklist_GetAt(s->entries, index, &data)) return nullptr;
  return static_cast<Pref_Entry*>(data);
}

}  // namespace

Linklist_t* Pref_Create(const char* section, ...) {
  Linklist_t* store = nullptr;
  if (!Linklist_Create(&store, "Pref")) return nullptr;
  va_list ap;
  va_start(ap, section);
  const bool ok = Pref_SetTriplesV(store, section, ap, PREF_LEVEL_SYSTEM);
  va_end(ap);
  if (ok) return store;
  const int saved = platform_errno;
  Pref_Destroy(store);
  return fail_null<Linklist_t>(saved);
}

int Pref_SetTriplesV(Linklist_t* store, const char* section, va_list rest, int level) {
  for (const char* s = section; s != nullptr; s = va_arg(rest, const char*)) {
    const char* key = va_arg(rest, const char*);
    const char* value = va_arg(rest, const char*);
    if (!Pref_Set(store, s, key, value, level)) return 0;
  }
  return 1;
}

int Pref_Destroy(Linklist_t* store) {
  if (Linklist_Count(store) < 0) return 0;
  void* data = nullptr;
  if (Linklist_GetFirst(store, &data)) {
    do free_section(static_cast<Pref_Section*>(data));
    while (Linklist_GetNext(store, &data));
  }
  return Linklist_Destroy(&store);
}

int Pref_Read(Linklist_t* store, const char* path, const char* section, int level) {
  if (Linklist_Count(store) < 0) return 0;
  Pref_Section* current_section = nullptr;
  if (section != nullptr && (current_section = section_of(store, section)) == nullptr) return 0;
  FILE* f = FileSys_Open(path, "r");
  if (f == nullptr) return 0;
  LineReader reader(f);
  std::string line;
  bool too_long = false, ok = true;
  bool have = reader.next(line, too_long);
  while (have && ok) {
    std::string joined = trim(line);
    const bool dropped = too_long;  // an over-long line is dropped whole, never split
    while ((have = reader.next(line, too_long)) && continues(line)) {
      std::string more = trim(line);
      if (!too_long && joined.size() + 1 + more.size() < PREF_LINE_MAX) joined += ' ' + more;
    }
    if (!dropped) ok = take_line(store, trim(joined), &current_section, level);  // an absorbed empty line adds no blank
  }
  const bool read_error = ferror(f) != 0;
  fclose(f);
  if (read_error) return fail(EIO);
  return ok ? 1 : 0;
}

int Pref_Write(Linklist_t* store, const char* path) {
  if (Linklist_Count(store) < 0) return 0;
  FILE* f = FileSys_Open(path, "w");
  if (f == nullptr) return 0;
  bool first = true;
  each_section(store, [&](Pref_Section* s) {
    if (has_user_entry(s)) {
      write_section(f, s, first);
      first = false;
    }
    return true;
  });
  const bool write_error = ferror(f) != 0;
  if (fclose(f) != 0 || write_error) return fail(EIO);
  return 1;
}

int Pref_Merge(Linklist_t* store, Linklist_t* other) {
  if (Linklist_Count(store) < 0) return 0;
  if (store == other) return 1;  // its user-level entries are there already
  return each_section(other, [&](Pref_Section* s) {
    void* data = nullptr;
    if (!Linklist_GetFirst(s->entries, &data)) return true;
    do {
      auto* e = static_cast<Pref_Entry*>(data);
      if (e->user && !Pref_Set(store, s->name, e->key, e->value, PREF_LEVEL_USER)) return false;
    } while (Linklist_GetNext(s->entries, &data));
    return true;
  });
}

const char* Pref_Get(Linklist_t* store, const char* section, const char* key) {
  Pref_Entry* e = find(store, section, key);
  return e ? e->value : nullptr;
}

const char* Pref_GetDefault(Linklist_t* store, const char* section, const char* key,
                            const char* dflt) {
  const char* v = Pref_Get(store, section, key);
  return v ? v : dflt;
}

int Pref_GetInteger(Linklist_t* store, const char* section, const char* key) {
  return Pref_GetIntegerDefault(store, section, key, 0);
}

int Pref_GetIntegerDefault(Linklist_t* store, const char* section, const char* key, int dflt) {
  const char* v = Pref_Get(store, section, key);
  if (v == nullptr) return dflt;
  // The leading integer as atoi reads it, held to the 32-bit range.
  long long n = strtoll(v, nullptr, 10);
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

double Pref_GetRealDefault(Linklist_t* store, const char* section, const char* key, double dflt) {
  const char* v = Pref_Get(store, section, key);
  return v ? strtod(v, nullptr) : dflt;
}

int Pref_GetBoolean(Linklist_t* store, const char* section, const char* key) {
  return Pref_GetBooleanDefault(store, section, key, 0);
}

int Pref_GetBooleanDefault(Linklist_t* store, const char* section, const char* key, int dflt) {
  const char* v = Pref_Get(store, section, key);
  return v ? strcasecmp(v, "TRUE") == 0 : dflt;
}

int Pref_Set(Linklist_t* store, const char* section, const char* key, const char* value,
             int level) {
  if (Linklist_Count(store) < 0 || !good_name(section)) return 0;
  if (value != nullptr && !good_name(key)) return 0;
  Pref_Section* s = section_of(store, section);
  if (s == nullptr) return 0;
  return value == nullptr ? 1 : set_in(s, key, value, level);
}

int Pref_SetInteger(Linklist_t* store, const char* section, const char* key, int value,
                    int level) {
  return Pref_Set(store, section, key, std::to_string(value).c_str(), level);
}

int Pref_SetReal(Linklist_t* store, const char* section, const char* key, double value,
                 int level) {
  char text[512];
  snprintf(text, sizeof text, "%f", value);
  return Pref_Set(store, section, key, text, level);
}

int Pref_SetBoolean(Linklist_t* store, const char* section, const char* key, int flag,
                    int level) {
  return Pref_Set(store, section, key, flag ? "TRUE" : "FALSE", level);
}

int Pref_Remove(Linklist_t* store, const char* section, const char* key) {
  Pref_Section* s = find_section(store, section);
  if (s == nullptr) return platform_errno == ENOENT;
  if (!good_name(key)) return 0;
  if (Pref_Entry* e = find_entry(s, key)) {
    Linklist_Remove(s->entries);
    free_entry(e);
  }
  return 1;
}

int Pref_IsSection(Linklist_t* store, const char* section) {
  return find_section(store, section) != nullptr;
}

int Pref_IsThere(Linklist_t* store, const char* section, const char* key) {
  return find(store, section, key) != nullptr;
}

int Pref_GetCount(Linklist_t* store, const char* section) {
  Pref_Section* s = find_section(store, section);
  return s ? Linklist_Count(s->entries) : 0;
}

const char* Pref_GetOffset(Linklist_t* store, const char* section, int index) {
  thread_local char text[PREF_LINE_MAX + 1];
  Pref_Entry* e = entry_at(store, section, index);
  if (e == nullptr) return nullptr;
  snprintf(text, sizeof text, "%s=%s", e->key, e->value);
  return text;
}

const char* Pref_GetOffsetName(Linklist_t* store, const char* section, int index) {
  Pref_Entry* e = entry_at(store, section, index);
  return e ? e->key : nullptr;
}

const char* Pref_GetOffsetValue(Linklist_t* store, const char* section, int index) {
  Pref_Entry* e = entry_at(store, section, index);
  return e ? e->value : nullptr;
}

int Pref_GetType(Linklist_t* store, const char* section, const char* key) {
  const char* v = Pref_Get(store, section, key);
  if (v == nullptr) return PREF_TYPE_NONE;
  if (strcasecmp(v, "TRUE") == 0 || strcasecmp(v, "FALSE") == 0) return PREF_TYPE_BOOLEAN;
  // The real-number test comes first, so an integer is type 3 only when
  // it is a zero with a sign.
  if (strtod(v, nullptr) != 0 || v[0] == '0' || v[0] == '.') return PREF_TYPE_REAL;
  const char* p = v + (v[0] == '+' || v[0] == '-');
  if (*p != 0 && strspn(p, "0123456789") == strlen(p)) return PREF_TYPE_INTEGER;
  return PREF_TYPE_TEXT;
}

char** Pref_GetSection(Linklist_t* store, const char* section) {
  Pref_Section* s = find_section(store, section);
  if (s == nullptr) return nullptr;
  const int n = Linklist_Count(s->entries);
  auto** array = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  if (array == nullptr) return fail_null<char*>(ENOMEM);
  for (int i = 0; i < n; i++) {
    void* data = nullptr;
    Linklist_GetAt(s->entries, i, &data);
    auto* e = static_cast<Pref_Entry*>(data);
    std::string text = std::string(e->key) + "=" + e->value;
    if ((array[i] = strdup(text.c_str())) == nullptr) {
      Pref_FreeSection(array);
      return fail_null<char*>(ENOMEM);
    }
  }
  return array;
}

void Pref_FreeSection(char** array) {
  if (array == nullptr) return;
  for (char** p = array; *p != nullptr; p++) free(*p);
  free(array);
}
