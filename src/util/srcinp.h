// The source-input stack: delivers the characters of a text source (a file or
// a text in memory) one at a time.  Nested sources can be pushed on top (an
// included file is read before the rest of the including one); each keeps its
// line number, its column with tabs expanded to multiples of 8, the text of
// its current and previous line, and any characters pushed back.
//
// The stack lives in a pool of its own; memory texts are copied into it.
// Files are read through MFIL streams, so a "$_754_$" memory file works like
// a disk file; a carriage return before a line feed is dropped (text mode).
// The end of all input is the character 0.  Single-threaded.
#pragma once
#include <cstdint>

#include "util/mfil.h"
#include "util/mtx.h"
#include "util/ntbl.h"

constexpr int SRC_MAX_LEVELS = 20;      // sources on the stack at most
constexpr int32_t SRC_PUSHBACK_INITIAL = 16;
constexpr int32_t SRC_LINE_INITIAL = 256;  // bytes of each line buffer at first
constexpr int32_t SRC_TAB_WIDTH = 8;

// Source kinds.
constexpr int SRC_KIND_FILE = 0;  // a file name (or a memory-file name)
constexpr int SRC_KIND_TEXT = 1;  // a NUL-terminated text (1 and 2 alike)
constexpr int SRC_KIND_TEXT2 = 2;

// Message ids pushed (severity 2): a source pushed beyond SRC_MAX_LEVELS, and
// a source file that cannot be opened (argument: the file name).
constexpr int32_t SRC_MSG_TOO_DEEP = 400;
constexpr int32_t SRC_MSG_NO_FILE = 401;

struct SRC_LEVEL {
  int32_t nameid;  // 0: none
  int kind;
  MFIL* file;        // kind 0
  const char* text;  // kinds 1 and 2: the copy in the stack's pool
  int32_t pos;       // in text
  // This level's pushed-back characters lie above pb_base up to pb_top in the
  // stack's shared buffer.
  int32_t pb_top;
  int32_t pb_base;
  int32_t line;
  int32_t column;
  int32_t column_before_newline;
  int32_t column_before_tab;
  char* prev_line;  // NUL-terminated, tabs expanded
  char* cur_line;
  int32_t line_size;  // bytes of each line buffer
  int pending;        // a byte read after a carriage return, -1 for none
};

struct SRC {
  mtxid pool;
  NTBL* names;  // source names to small ids
  char* pushback;
  int32_t pushback_capacity;
  int32_t stp;  // top level, -1 when the stack is empty
  int32_t default_nameid;
  SRC_LEVEL level[SRC_MAX_LEVELS];
  uint32_t signature;  // SRC_SIGNATURE while valid
};

// Creates the stack (in a child pool of parent unless that is MTXID_BAD) and
// pushes the first source, whose name becomes the default name; null on
// failure.
SRC* srcinp_open(int kind, const char* source, const char* name, int32_t line, int32_t column,
                 mtxid parent);
// Pushes a nested source; an empty name takes the default name.  1, or 0:
// a source beyond SRC_MAX_LEVELS (message 400) or a name that cannot be
// entered empties the whole stack, which then gives only the end of input;
// a file that cannot be opened (message 401) leaves the stack as it was.
int srcinp_push(SRC* src, int kind, const char* source, const char* name, int32_t line,
                int32_t column);
// Closes the top source and drops its pushed-back characters; those of the
// levels below stay.  1.
int srcinp_pop(SRC* src);
// Pops every level and frees the stack.  1.
int srcinp_close(SRC* src);

// The next character (1..255), 0 at the end of all input.  A finished source
// is popped and reading goes on in the one below.
int srcinp_getc(SRC* src);
// Pushes a character (not 0) back on the top source and undoes its effect on
// the line, the column and the line text.  1, or 0 when the stack is empty.
int srcinp_ungetc(SRC* src, int c);
// Reads up to and including a newline, storing at most size - 1 characters
// and a NUL; a character that finds no room stays unread.  Characters stored.
int srcinp_getline(SRC* src, char* buf, int size);

// Of the top source (level 0 when the stack is empty).
int32_t srcinp_line(SRC* src);
int srcinp_set_line(SRC* src, int32_t line);
int32_t srcinp_column(SRC* src);
int srcinp_set_column(SRC* src, int32_t column);
const char* srcinp_linetext(SRC* src);
int32_t srcinp_nameid(SRC* src);
const char* srcinp_name(SRC* src);
// The name of an id; null when the id names nothing.
const char* srcinp_idname(SRC* src, int32_t id);
