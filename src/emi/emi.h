// The error stack: code that meets a condition pushes a numbered message
// (severity, source file and line, status code, message id, argument texts);
// a caller that decides the report is complete flushes the stack, which looks
// each id up in the message table, fills in the positional arguments "%1".."%N"
// and hands the text to the print function registered for its severity.
//
// Error tags mark the current top; with a tag, pop/flush/empty/top act only on
// what was pushed after the mark (tag 0: the whole stack).
//
// Severities: 0 the process stops, 1 internal and resource failures,
// 2 ordinary errors, 3 free for interpreted code, 4 notices and warnings.
// A severity outside 0..4 is clamped into that range when pushed.
//
// Message texts and arguments are never used as printf formats.
// Single-threaded, process-wide state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

constexpr int EMI_SEV_COUNT = 5;       // handler slots 0..4
constexpr int EMI_SEV_NONE = 5;        // emi_topsev with nothing to report
constexpr int EMI_MAX_ARGS = 25;       // arguments a message may refer to
constexpr size_t EMI_POS_FILE_MAX = 255;  // characters kept of the current file
constexpr size_t EMI_GETTOP_SIZE = 512;   // emi_gettop's shared buffer

struct emi_entry;  // one pushed message (private to the unit)

// Pushes an entry; the file and argument texts are copied.  The argument list
// ends at the first null.  When memory runs out the push is dropped.
void emi_push(int sev, const char* file, int line, int status, int32_t id, ...);
// Adds an entry directly above the tag's recorded entry (below every entry
// of its region); with no recorded entry, at the bottom of the stack.
void emi_append(int tag, int sev, const char* file, int line, int status, int32_t id, ...);
// The same with a counted argument list (for callers that hold one).
void emi_push_list(int sev, const char* file, int line, int status, int32_t id,
                   const std::string_view* args, size_t nargs);
void emi_append_list(int tag, int sev, const char* file, int line, int status, int32_t id,
                     const std::string_view* args, size_t nargs);

// Removes the top entry unless the stack is empty or the tag shields it; the
// removed entry's id, or 0.
int32_t emi_pop(int tag);
// Pops until nothing more is removed.
void emi_clear(int tag);
// Prints and removes entries from the top until the stack is empty or the tag
// shields the top.  0, or -1 when any step failed.  Every step removes its
// entry, so a flush always ends.
int emi_flush(int tag);
// Nonzero when the stack is empty or the tag shields its top.
int emi_empty(int tag);
// Id of the top entry; 0 when empty or shielded.
int32_t emi_top(int tag);
// Severity of the top entry; EMI_SEV_NONE when empty or shielded.
int emi_topsev(int tag);
// Formatted text of the top entry, kept on the stack; "" when empty,
// shielded or when the text cannot be made.  A text longer than the buffer
// is cut to 507 characters and " ...".  Valid until the next call.
const char* emi_gettop(int tag);

// Formats a message that is not on the stack (argument list ends at a null).
// When *place is null the allocated text (free() it) is stored in *place;
// otherwise *place is a buffer of buf_size bytes that receives at most
// buf_size-1 characters and a NUL (nothing when buf_size is 0).  Returns
// *place, or null when the id has no row.
char* emi_get(char** place, size_t buf_size, int32_t id, ...);
char* emi_get_list(char** place, size_t buf_size, int32_t id, const std::string_view* args,
                   size_t nargs);

// A new tag recording the current top; 0 when memory runs out.
int emi_tag_new();
// Deletes the tag (nothing when the number names no tag).
void emi_tag_free(int tag);

// Severity handlers.  print returns -1 when printing failed; init returns -1
// on failure and runs before the first print; terminate runs when the handler
// is popped.  init and terminate may be null; print may not.
typedef int (*emi_print_fn)(int sev, int status, const char* text);
typedef int (*emi_init_fn)();
typedef int (*emi_term_fn)();
// Pushes a handler for the severity (0..4).  1, or 0 when memory runs out.
int emi_hndl_push(int sev, const char* file, int line, emi_print_fn print, emi_init_fn init,
                  emi_term_fn term);
// Removes the severity's newest handler unless it is the default, running
// its terminate function; that function's result, else 0.
int emi_hndl_pop(int sev, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The row's text up to its first stored line break, with each two-character
// backslash-n turned into a line break; malloc'd (free() it).  Null when the
// id has no row or the text is empty.
char* emi_lookup(int32_t id);
// Formats text with the arguments: "%N" is argument N (from 1), backslash
// makes the next character literal, "<BAD ARG>", "<NEG ARG>" and
// "<ARG TOOBIG>" mark references that name no argument.  Begins with
// "file(line): " when FILELINE is set.  malloc'd; null when memory runs out.
char* emi_format(const char* text, const std::string_view* args, size_t nargs);
// Prints "Internal error: " and the text with the default print function,
// whatever handlers are registered.
void emi_internal_error(const char* text);

// --- EMI_PUSH ------------------------------------------------------------------
// EMI_PUSH(sev, id, args...) pushes with the calling file and line and status
// 0.  Arguments are texts (const char*, std::string, std::string_view) or
// integers other than char (written in decimal); a null const char* counts as "".
namespace emi_detail {
inline std::string_view arg_view(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::string_view arg_view(std::string_view s) { return s; }
inline std::string_view arg_view(const std::string& s) { return s; }
template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char>>>
std::string arg_view(T v) { return std::to_string(v); }

template <class... A>
void push(int tag, bool append, int sev, const char* file, int line, int32_t id, const A&... a) {
  // Integers become temporaries that live until the end of the full expression.
  auto go = [&](const auto&... held) {
    std::string_view v[sizeof...(A) + 1] = {std::string_view(held)...};
    if (append)
      emi_append_list(tag, sev, file, line, 0, id, v, sizeof...(A));
    else
      emi_push_list(sev, file, line, 0, id, v, sizeof...(A));
  };
  go(arg_view(a)...);
}
}  // namespace emi_detail

#define EMI_PUSH(sev, id, ...) \
  emi_detail::push(0, false, (sev), __FILE__, __LINE__, (id) __VA_OPT__(,) __VA_ARGS__)
#define EMI_APPEND(tag, sev, id, ...) \
  emi_detail::push((tag), true, (sev), __FILE__, __LINE__, (id) __VA_OPT__(,) __VA_ARGS__)
