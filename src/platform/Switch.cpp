// Switch parser over two process-wide lists: the caller's table for the
// duration of one call, and the switches found by every call.
#include "platform/Switch.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/Linklist.h"
#include "platform/platform_errno.h"

namespace {

// One row of the caller's table, copied bytewise into the raw list. The name is held inline, so
// only target still points into the caller's memory; the rows are therefore dropped when the call
// ends.
struct SwitchRow {
  int32_t id;
  char name[36];
  int32_t flags;
  const char** target;
};

struct ParsedSwitch {
  int32_t id;
  char value[SWITCH_VALUE_MAX + 1];
};

// Each list has one current position, which finding, getting, removing and walking share. The raw
// list is emptied around every call, the parsed one is not.
Linklist_t* g_raw = nullptr;
Linklist_t* g_parsed = nullptr;
// errtext points here, so a message lasts until the next Switch_Parse clears it.
char g_error[128];

// Parsed records live for the process: the list only links them, so a target
// handed out earlier stays valid when a last-only switch replaces its entry.
std::deque<ParsedSwitch>& parsed_store() {
  // A deque does not move existing elements when it grows at the end, which keeps value pointers
  // valid; the store is deliberately never freed.
  static auto* store = new std::deque<ParsedSwitch>;
  return *store;
}

// Gives 0 so that callers can return it directly. The format must take exactly one string.
int refuse(int code, const char* format, const char* name) {
  snprintf(g_error, sizeof g_error, format, name);
  platform_errno = code;
  return 0;
}

int internal_error(int code) { return refuse(code, "%s", "Switch API internal error!"); }

// List callbacks answer 0 for a match, as strcmp does; names are compared with case.
int row_named(const void* data, const void* name) {
  return strcmp(static_cast<const SwitchRow*>(data)->name, static_cast<const char*>(name));
}

int parsed_with_id(const void* data, const void* id) {
  return static_cast<const ParsedSwitch*>(data)->id == *static_cast<const int32_t*>(id) ? 0 : 1;
}

// Keeps the vector NULL-ended: {prog, -a, x, y} with index 1 becomes {prog, x, y, NULL} and the
// count goes from 4 to 3.
void remove_arg(int* argc, char** argv, int index) {
  for (int i = index; i + 1 < *argc; ++i) argv[i] = argv[i + 1];
  --*argc;
  argv[*argc] = nullptr;
}

// Keeps (id, value); a last-only row first drops its earlier entries.
int record(const SwitchRow& row, const char* value) {
  // Find leaves the list on the match, which Remove then takes out. The loop is needed because
  // several entries with this id may remain from rows without the flag.
  if (row.flags & SWITCH_LAST_ONLY) {
    while (Linklist_Find(g_parsed, parsed_with_id, &row.id)) Linklist_Remove(g_parsed);
  }
  ParsedSwitch& kept = parsed_store().emplace_back();
  kept.id = row.id;
  strcpy(kept.value, value);  // length checked by the caller
  // The target is set only after linking succeeded, so a failure leaves the caller's pointer
  // alone.
  if (!Linklist_Add(g_parsed, &kept)) return internal_error(platform_errno);
  if (row.target != nullptr) *row.target = kept.value;
  return 1;
}

// Stores the inline table rows up to the id -1 in the raw list.
int read_table(va_list ap) {
  for (;;) {
    SwitchRow row{};
    row.id = va_arg(ap, int);
    // The id is tested before anything else is read, because no name, flags or target follow the
    // closing -1.
    if (row.id == -1) return 1;
    const char* name = va_arg(ap, const char*);
    row.flags = va_arg(ap, int);
    row.target = va_arg(ap, const char**);
    if (name == nullptr || strlen(name) > SWITCH_NAME_MAX) return internal_error(EINVAL);
    strcpy(row.name, name);
    if (!Linklist_AddCopy(g_raw, &row, sizeof row)) return internal_error(platform_errno);
  }
}

// The index moves on only past arguments that stay; after a removal the next argument already
// stands at i. Plain arguments do not end the scan, so switches behind them are found too.
int parse_args(int* argc, char** argv) {
  int i = 1;
  while (i < *argc) {
    const char* arg = argv[i];
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) {
      ++i;
      continue;
    }
    if (arg[1] == '\0') {  // a lone "-" or "/" ends the switches
      remove_arg(argc, argv, i);
      return 1;
    }
    // An unknown switch stays in the vector for the caller, as does a path such as "/tmp/x" that
    // matches no row.
    if (!Linklist_Find(g_raw, row_named, arg + 1)) {
      ++i;
      continue;
    }
    void* data = nullptr;
    Linklist_Get(g_raw, &data);
    const SwitchRow row = *static_cast<const SwitchRow*>(data);
    // For {prog, -f, a, b} and a row f with a value, this removal brings "a" to i and the one
    // below leaves {prog, b}. The value is taken even if it starts with "-".
    remove_arg(argc, argv, i);
    const char* value = "";
    if (row.flags & SWITCH_HAS_VALUE) {
      if (i >= *argc) return refuse(ENOENT, "Switch '%s' requires a value!", row.name);
      value = argv[i];
      if (strlen(value) > SWITCH_VALUE_MAX) {
        return refuse(E2BIG, "Switch '%s' value is too long!", row.name);
      }
      remove_arg(argc, argv, i);
    }
    if (!record(row, value)) return 0;
  }
  return 1;
}

int get_current(int* id, const char** value) {
  void* data = nullptr;
  if (!Linklist_Get(g_parsed, &data)) return 0;
  const auto* kept = static_cast<const ParsedSwitch*>(data);
  if (id != nullptr) *id = kept->id;
  if (value != nullptr) *value = kept->value;
  return 1;
}

}  // namespace

int Switch_Parse(int* argc, char** argv, int /*reserved*/, const char** errtext, ...) {
  // Set before anything can fail, so the caller can read the text after every error; on success it
  // is empty.
  if (errtext != nullptr) *errtext = g_error;
  g_error[0] = '\0';
  // The lists are created once and reused; clearing the raw list drops rows left by a call that
  // ended early.
  if ((g_raw == nullptr && !Linklist_Create(&g_raw, "Switch API raw list")) ||
      (g_parsed == nullptr && !Linklist_Create(&g_parsed, "Switch API parsed list")) ||
      !Linklist_RemoveAll(g_raw)) {
    return internal_error(platform_errno);
  }
  if (argc == nullptr || argv == nullptr) return internal_error(EINVAL);
  va_list ap;
  va_start(ap, errtext);
  int ok = read_table(ap);
  va_end(ap);
  if (ok) ok = parse_args(argc, argv);
  // The rows hold the caller's target addresses, which may not outlive this call.
  Linklist_RemoveAll(g_raw);
  return ok;
}

// Before the first Switch_Parse there is no list, which gives ENOENT.
int Switch_GetFirst(int* id, const char** value) {
  if (g_parsed == nullptr) {
    platform_errno = ENOENT;
    return 0;
  }
  return Linklist_First(g_parsed) && get_current(id, value);
}

int Switch_GetNext(int* id, const char** value) {
  if (g_parsed == nullptr) {
    platform_errno = ENOENT;
    return 0;
  }
  return Linklist_Next(g_parsed) && get_current(id, value);
}
