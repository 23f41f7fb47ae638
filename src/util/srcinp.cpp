// The source-input stack.  All levels share one push-back buffer: a level's
// pushed-back characters lie above the top the level below had when it was
// pushed, so popping a level leaves the lower levels' characters in place.
#include "util/srcinp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "emi/emi.h"
#include "util/kiv_assert.h"

namespace {

void check(const SRC* src) {
  KIV_NIL(src);
  KIV_ASSERT(src->signature == SRC_SIGNATURE);
}

SRC_LEVEL& top(SRC* src) { return src->level[src->stp]; }
// The level the accessors report on: the top one, or level 0 when empty.
SRC_LEVEL& current(SRC* src) { return src->level[src->stp >= 0 ? src->stp : 0]; }

// Grows both line buffers of a level to at least size bytes, zero-filled.
bool grow_lines(SRC* src, SRC_LEVEL& l, int32_t size) {
  if (l.cur_line && l.line_size >= size) return true;
  char* bufs[2] = {l.prev_line, l.cur_line};
  for (char*& b : bufs) {
    char* n = static_cast<char*>(b ? mtx_realloc(src->pool, b, size_t(size))
                                   : mtx_alloc(src->pool, size_t(size)));
    if (!n) {
      l.prev_line = bufs[0];
      l.cur_line = bufs[1];
      return false;
    }
    int32_t old = b ? l.line_size : 0;
    memset(n + old, 0, size_t(size - old));
    b = n;
  }
  l.prev_line = bufs[0];
  l.cur_line = bufs[1];
  l.line_size = size;
  return true;
}

// Ends the current line text at the column.
void end_line(SRC_LEVEL& l) {
  if (l.column < l.line_size) l.cur_line[l.column] = 0;
}

// Keeps the line text and the column in step with a character given out.
void record(SRC* src, SRC_LEVEL& l, int c) {
  // Room for a tab's blanks and the NUL; by half at a time.
  int32_t need = l.column + SRC_TAB_WIDTH + 1;
  int32_t size = l.line_size;
  while (size < need) size += size / 2;
  bool room = grow_lines(src, l, size);
  if (c == '\t') {
    l.column_before_tab = l.column;
    int32_t to = l.column - l.column % SRC_TAB_WIDTH + SRC_TAB_WIDTH;
    if (room) memset(l.cur_line + l.column, ' ', size_t(to - l.column));
    l.column = to;
  } else if (c == '\n') {
    l.line++;
    l.column_before_newline = l.column;
    std::swap(l.prev_line, l.cur_line);
    l.column = 0;
  } else {
    if (room) l.cur_line[l.column] = char(c);
    l.column++;
  }
  end_line(l);
}

// The file's next byte, a carriage return before a line feed dropped; -1 at
// the end of the file.
int file_byte(SRC_LEVEL& l) {
  auto raw = [&l]() {
    unsigned char b;
    return mfil_read(&b, 1, 1, l.file) == 1 ? int(b) : -1;
  };
  int c;
  if (l.pending >= 0) {
    c = l.pending;
    l.pending = -1;
    return c;
  }
  c = raw();
  if (c != '\r') return c;
  int next = raw();
  if (next == '\n') return '\n';
  l.pending = next;
  return c;
}

// Empties the stack after a push that cannot be carried out; the handle
// stays valid and gives only the end of input.
void drop_all(SRC* src) {
  while (src->stp >= 0) srcinp_pop(src);
}

// The id of a source name, entered in the name table; 0 on failure.
int32_t enter_name(SRC* src, const char* name) {
  if (!src->names) src->names = ntbl_create(src->pool);
  if (!src->names) return 0;
  int32_t id = ntbl_add(src->names, name, 0);
  if (id == 0) src->names = nullptr;  // the failed add has freed the table
  return id;
}

}  // namespace

SRC* srcinp_open(int kind, const char* source, const char* name, int32_t line, int32_t column,
                 mtxid parent) {
  mtxid pool = MTX_OPEN("source input");
  if (pool == MTXID_BAD) return nullptr;
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  auto* src = static_cast<SRC*>(mtx_alloc(pool, sizeof(SRC)));
  if (!src) {
    mtx_close(pool);
    return nullptr;
  }
  memset(src, 0, sizeof *src);
  src->pool = pool;
  src->names = ntbl_create(pool);
  src->stp = -1;
  src->signature = SRC_SIGNATURE;
  if (!src->names || !srcinp_push(src, kind, source, name, line, column)) {
    srcinp_close(src);
    return nullptr;
  }
  src->default_nameid = src->level[0].nameid;
  return src;
}

int srcinp_push(SRC* src, int kind, const char* source, const char* name, int32_t line,
                int32_t column) {
  check(src);
  KIV_NIL(source);
  if (src->stp + 1 >= SRC_MAX_LEVELS) {
    drop_all(src);
    EMI_PUSH(2, SRC_MSG_TOO_DEEP);
    return 0;
  }
  int32_t id = src->default_nameid;
  if (name && *name && (id = enter_name(src, name)) == 0) {
    drop_all(src);
    return 0;
  }
  int32_t base = src->stp >= 0 ? top(src).pb_top : -1;
  SRC_LEVEL& l = src->level[++src->stp];
  l.nameid = id;
  l.kind = kind;
  l.file = nullptr;
  l.text = nullptr;
  l.pos = 0;
  l.pb_base = l.pb_top = base;
  l.line = line;
  l.column = std::max(column, 0);
  l.column_before_newline = l.column_before_tab = 0;
  l.pending = -1;
  if (!grow_lines(src, l, std::max(SRC_LINE_INITIAL, l.column))) {
    src->stp--;
    return 0;
  }
  l.prev_line[0] = l.cur_line[0] = 0;
  if (kind == SRC_KIND_FILE) {
    l.file = mfil_open(source, "r");
    if (!l.file) {
      EMI_PUSH(2, SRC_MSG_NO_FILE, source);
      srcinp_pop(src);
      return 0;
    }
  } else {
    l.text = static_cast<const char*>(mtx_copy(src->pool, source, strlen(source) + 1));
    if (!l.text) {
      srcinp_pop(src);
      return 0;
    }
  }
  return 1;
}

int srcinp_pop(SRC* src) {
  check(src);
  KIV_ASSERT(src->stp >= 0);
  SRC_LEVEL& l = top(src);
  if (l.file) mfil_close(l.file);
  if (l.text) mtx_free(src->pool, const_cast<char*>(l.text));
  l.file = nullptr;
  l.text = nullptr;
  src->stp--;
  return 1;
}

int srcinp_close(SRC* src) {
  check(src);
  drop_all(src);
  src->signature = 0;
  mtx_close(src->pool);
  return 1;
}

int srcinp_getc(SRC* src) {
  check(src);
  while (src->stp >= 0) {
    SRC_LEVEL& l = top(src);
    int c;
    if (l.pb_top > l.pb_base) {
      c = static_cast<unsigned char>(src->pushback[l.pb_top--]);
    } else if (l.kind == SRC_KIND_FILE) {
      c = file_byte(l);
      if (c < 0) {
        srcinp_pop(src);
        continue;
      }
      if (c == 0) continue;  // NUL bytes of a file are skipped
    } else {
      c = static_cast<unsigned char>(l.text[l.pos]);
      if (c == 0) {
        srcinp_pop(src);
        continue;
      }
      l.pos++;
    }
    record(src, l, c);
    return c;
  }
  return 0;
}

int srcinp_ungetc(SRC* src, int c) {
  check(src);
  if (src->stp < 0 || c == 0) return 0;
  SRC_LEVEL& l = top(src);
  if (!src->pushback) {
    src->pushback = static_cast<char*>(mtx_alloc(src->pool, SRC_PUSHBACK_INITIAL));
    if (!src->pushback) return 0;
    src->pushback_capacity = SRC_PUSHBACK_INITIAL;
  }
  if (l.pb_top + 1 >= src->pushback_capacity) {
    int32_t cap = src->pushback_capacity + src->pushback_capacity / 2;
    auto* b = static_cast<char*>(mtx_realloc(src->pool, src->pushback, size_t(cap)));
    if (!b) return 0;
    src->pushback = b;
    src->pushback_capacity = cap;
  }
  src->pushback[++l.pb_top] = char(c);
  // Undo the recording; one newline and one tab can be undone per source.
  if (c == '\t') {
    l.column = l.column_before_tab;
  } else if (c == '\n') {
    l.line--;
    l.column = l.column_before_newline;
    if (l.column < l.line_size) memcpy(l.cur_line, l.prev_line, size_t(l.column));
  } else if (l.column > 0) {
    l.column--;
  }
  end_line(l);
  return 1;
}

int srcinp_getline(SRC* src, char* buf, int size) {
  check(src);
  if (size <= 0) return 0;
  int n = 0;
  while (n < size - 1) {
    int c = srcinp_getc(src);
    if (c == 0) break;
    buf[n++] = char(c);
    if (c == '\n') break;
  }
  buf[n] = 0;
  return n;
}

int32_t srcinp_line(SRC* src) {
  check(src);
  return current(src).line;
}

int srcinp_set_line(SRC* src, int32_t line) {
  check(src);
  current(src).line = line;
  return 1;
}

int32_t srcinp_column(SRC* src) {
  check(src);
  return current(src).column;
}

int srcinp_set_column(SRC* src, int32_t column) {
  check(src);
  current(src).column = std::max(column, 0);
  return 1;
}

const char* srcinp_linetext(SRC* src) {
  check(src);
  const SRC_LEVEL& l = current(src);
  return l.cur_line ? l.cur_line : "";
}

int32_t srcinp_nameid(SRC* src) {
  check(src);
  return current(src).nameid;
}

const char* srcinp_name(SRC* src) { return srcinp_idname(src, srcinp_nameid(src)); }

const char* srcinp_idname(SRC* src, int32_t id) {
  check(src);
  const char* name = nullptr;
  if (id == 0 || !src->names || !ntbl_get(src->names, id, &name, nullptr)) return nullptr;
  return name;
}
