// The error stack: a doubly linked stack of entries, a list of tags that
// record an entry each, and five slots of severity handlers.  Storage comes
// from the heap through the pool layer's failure hook, so tests reach the
// out-of-memory paths; nothing here may print through printf formats made of
// message texts.
#include "emi/emi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi_db.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

struct emi_entry {
  int sev;
  const char* file;  // copy, stored behind the record
  int line;
  int status;
  int32_t id;
  std::string_view* args;  // one block: the views, then the texts
  size_t nargs;
  emi_entry* below;
  emi_entry* above;
};

namespace {

struct Tag {
  int number;
  emi_entry* recorded;  // top when the tag was made; null on an empty stack
  Tag* next;            // older tag
};

struct Handler {
  emi_print_fn print;
  emi_init_fn init;
  emi_term_fn term;
  bool initialized;
  Handler* below;
};

constexpr size_t kVaInline = 32;
constexpr char kEllipsis[] = " ...";

int default_print(int, int, const char* text) {
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
  return 0;
}

emi_entry* g_top = nullptr;
emi_entry* g_bottom = nullptr;
Tag* g_tags = nullptr;
Tag* g_tag_last = nullptr;  // the tag found last
int g_tag_counter = 0;

Handler g_default[EMI_SEV_COUNT] = {
    {default_print, nullptr, nullptr, true, nullptr}, {default_print, nullptr, nullptr, true, nullptr},
    {default_print, nullptr, nullptr, true, nullptr}, {default_print, nullptr, nullptr, true, nullptr},
    {default_print, nullptr, nullptr, true, nullptr}};
Handler* g_handlers[EMI_SEV_COUNT] = {&g_default[0], &g_default[1], &g_default[2], &g_default[3],
                                      &g_default[4]};

char g_pos_file[EMI_POS_FILE_MAX + 1] = "";
int g_pos_line = 0;
char g_gettop[EMI_GETTOP_SIZE];

int clamp_sev(int sev) { return sev < 0 ? 0 : sev >= EMI_SEV_COUNT ? EMI_SEV_COUNT - 1 : sev; }

void set_position(const char* file, int line) {
  snprintf(g_pos_file, sizeof g_pos_file, "%s", file);
  g_pos_line = line;
}

// "file(line): " when FILELINE is set, else "".
void position_prefix(char* buf, size_t size) {
  buf[0] = '\0';
  if (getenv("FILELINE")) snprintf(buf, size, "%s(%d): ", g_pos_file, g_pos_line);
}

Tag* find_tag(int number) {
  if (number == 0) return nullptr;
  if (g_tag_last && g_tag_last->number == number) return g_tag_last;
  for (Tag* t = g_tags; t; t = t->next)
    if (t->number == number) return g_tag_last = t;
  return nullptr;
}

// True when the tag's region is empty (its recorded entry is the top).
bool shielded(int tag) {
  Tag* t = find_tag(tag);
  return t && t->recorded && t->recorded == g_top;
}

bool reportable(int tag) { return g_top && !shielded(tag); }

// Unlinks an entry, deletes the tags that recorded it and frees it.
void remove_entry(emi_entry* e) {
  if (e->above)
    e->above->below = e->below;
  else
    g_top = e->below;
  if (e->below)
    e->below->above = e->above;
  else
    g_bottom = e->above;
  for (Tag** p = &g_tags; *p;) {
    if ((*p)->recorded == e) {
      Tag* dead = *p;
      *p = dead->next;
      if (g_tag_last == dead) g_tag_last = nullptr;
      free(dead);
    } else {
      p = &(*p)->next;
    }
  }
  free(e->args);
  free(e);
}

void remove_top() { remove_entry(g_top); }

bool on_stack(const emi_entry* e) {
  for (const emi_entry* x = g_top; x; x = x->below)
    if (x == e) return true;
  return false;
}

// Copies the argument texts into one block; null when there are none or
// memory runs out (reported as an internal error).
std::string_view* copy_args(const std::string_view* args, size_t nargs) {
  if (nargs == 0) return nullptr;
  size_t bytes = nargs * sizeof(std::string_view);
  for (size_t i = 0; i < nargs; i++) bytes += args[i].size() + 1;
  auto* views = static_cast<std::string_view*>(mtx_heap_malloc(bytes));
  if (!views) {
    emi_internal_error("Ran out of memory");
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(views + nargs);
  for (size_t i = 0; i < nargs; i++) {
    memcpy(text, args[i].data(), args[i].size());
    text[args[i].size()] = '\0';
    views[i] = std::string_view(text, args[i].size());
    text += args[i].size() + 1;
  }
  return views;
}

emi_entry* make_entry(int sev, const char* file, int line, int status, int32_t id,
                      const std::string_view* args, size_t nargs) {
  if (!file) file = "";
  size_t flen = strlen(file);
  auto* e = static_cast<emi_entry*>(mtx_heap_malloc(sizeof(emi_entry) + flen + 1));
  if (!e) return nullptr;
  char* fcopy = reinterpret_cast<char*>(e + 1);
  memcpy(fcopy, file, flen + 1);
  *e = emi_entry{clamp_sev(sev), fcopy, line, status, id, nullptr, 0, nullptr, nullptr};
  e->args = copy_args(args, nargs);
  e->nargs = e->args ? nargs : 0;
  return e;
}

// Links e directly above `at` (null: at the bottom).
void insert_above(emi_entry* e, emi_entry* at) {
  e->below = at;
  e->above = at ? at->above : g_bottom;
  if (e->below)
    e->below->above = e;
  else
    g_bottom = e;
  if (e->above)
    e->above->below = e;
  else
    g_top = e;
}

// The texts of a null-ended va_list as views.
class VaArgs {
 public:
  explicit VaArgs(va_list ap) {
    va_list count;
    va_copy(count, ap);
    while (va_arg(count, const char*)) n_++;
    va_end(count);
    v_ = inline_;
    if (n_ > kVaInline) {
      v_ = static_cast<std::string_view*>(mtx_heap_malloc(n_ * sizeof(std::string_view)));
      if (!v_) {
        emi_internal_error("Ran out of memory");
        n_ = 0;
        v_ = inline_;
        return;
      }
    }
    for (size_t i = 0; i < n_; i++) v_[i] = va_arg(ap, const char*);
  }
  ~VaArgs() {
    if (v_ != inline_) free(v_);
  }
  VaArgs(const VaArgs&) = delete;
  VaArgs& operator=(const VaArgs&) = delete;
  const std::string_view* views() const { return v_; }
  size_t size() const { return n_; }

 private:
  std::string_view inline_[kVaInline];
  std::string_view* v_;
  size_t n_ = 0;
};

// A growing malloc'd text; once memory runs out it stays failed.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { free(buf_); }
  void add(std::string_view s) {
    if (!ok_) return;
    if (len_ + s.size() + 1 > cap_) {
      size_t want = (len_ + s.size() + 1) * 2;
      char* p = static_cast<char*>(mtx_heap_realloc(buf_, want));
      if (!p) {
        free(buf_);
        buf_ = nullptr;
        ok_ = false;
        return;
      }
      buf_ = p;
      cap_ = want;
    }
    memcpy(buf_ + len_, s.data(), s.size());
    len_ += s.size();
    buf_[len_] = '\0';
  }
  void add(char c) { add(std::string_view(&c, 1)); }
  // The text (caller frees it), or null when memory ran out.
  char* release() {
    if (ok_ && !buf_) add(std::string_view());
    char* p = ok_ ? buf_ : nullptr;
    buf_ = nullptr;
    return p;
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  bool ok_ = true;
};

const char* find_row(int32_t id) {
  for (const emi_db_row* r = emi_db; r->id != 0; r++)
    if (r->id == id) return r->text;
  return nullptr;
}

// True when the id has a row with a non-empty first line: only then can
// emi_lookup give a text, so a null lookup otherwise means memory ran out.
bool has_text(int32_t id) {
  const char* row = find_row(id);
  return row && row[0] != '\0' && row[0] != '\n';
}

// Looks up and formats the entry's text; null when there is no row or the
// text cannot be made, with *no_row telling the two apart.
char* entry_text(const emi_entry* e, bool* no_row) {
  *no_row = !has_text(e->id);
  if (*no_row) return nullptr;
  char* raw = emi_lookup(e->id);
  if (!raw) return nullptr;
  char* text = emi_format(raw, e->args, e->nargs);
  free(raw);
  return text;
}

__attribute__((format(printf, 1, 2))) void internal_errorf(const char* fmt, ...) {
  char msg[128];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  emi_internal_error(msg);
}

// Initializes the handler for its first print; false when init failed.  A
// print function counts as initialized everywhere once one init succeeded.
bool ensure_initialized(Handler* h) {
  if (h->initialized) return true;
  for (Handler* slot : g_handlers)
    for (Handler* o = slot; o; o = o->below)
      if (o->print == h->print && o->initialized) return h->initialized = true;
  if (h->init && h->init() == -1) return false;
  for (Handler* slot : g_handlers)
    for (Handler* o = slot; o; o = o->below)
      if (o->print == h->print) o->initialized = true;
  return true;
}

// Prints and removes the top entry.  -1 when the step failed.
int flush_step() {
  emi_entry* e = g_top;
  Handler* h = g_handlers[e->sev];
  KIV_ASSERT(h->print != nullptr);
  if (!ensure_initialized(h)) {
    internal_errorf("can't initialize handler, sev = %d", e->sev);
    remove_top();
    return -1;
  }
  set_position(e->file, e->line);
  bool no_row;
  char* text = entry_text(e, &no_row);
  if (!text) {
    if (no_row)
      internal_errorf("Couldn't find message #%d in DB", e->id);
    else
      internal_errorf("scan error, sev = %d, mesg_id = %d", e->sev, e->id);
    remove_top();
    return -1;
  }
  int rc = 0;
  if (h->print(e->sev, e->status, text) == -1) {
    internal_errorf("Can't print to severity = %d, dumping to error", e->sev);
    emi_internal_error(text);
    rc = -1;
  }
  free(text);
  // The print function may have pushed or popped meanwhile; remove e itself.
  if (on_stack(e)) remove_entry(e);
  return rc;
}

}  // namespace

void emi_push_list(int sev, const char* file, int line, int status, int32_t id,
                   const std::string_view* args, size_t nargs) {
  if (emi_entry* e = make_entry(sev, file, line, status, id, args, nargs)) insert_above(e, g_top);
}

void emi_append_list(int tag, int sev, const char* file, int line, int status, int32_t id,
                     const std::string_view* args, size_t nargs) {
  emi_entry* e = make_entry(sev, file, line, status, id, args, nargs);
  if (!e) return;
  Tag* t = find_tag(tag);
  insert_above(e, t ? t->recorded : nullptr);
}

void emi_push(int sev, const char* file, int line, int status, int32_t id, ...) {
  va_list ap;
  va_start(ap, id);
  VaArgs a(ap);
  va_end(ap);
  emi_push_list(sev, file, line, status, id, a.views(), a.size());
}

void emi_append(int tag, int sev, const char* file, int line, int status, int32_t id, ...) {
  va_list ap;
  va_start(ap, id);
  VaArgs a(ap);
  va_end(ap);
  emi_append_list(tag, sev, file, line, status, id, a.views(), a.size());
}

int32_t emi_pop(int tag) {
  if (!reportable(tag)) return 0;
  int32_t id = g_top->id;
  remove_top();
  return id;
}

void emi_clear(int tag) {
  while (reportable(tag)) remove_top();
}

int emi_flush(int tag) {
  int rc = 0;
  while (reportable(tag))
    if (flush_step() == -1) rc = -1;
  return rc;
}

int emi_empty(int tag) { return !reportable(tag); }
int32_t emi_top(int tag) { return reportable(tag) ? g_top->id : 0; }
int emi_topsev(int tag) { return reportable(tag) ? g_top->sev : EMI_SEV_NONE; }

const char* emi_gettop(int tag) {
  g_gettop[0] = '\0';
  if (!reportable(tag)) return g_gettop;
  set_position(g_top->file, g_top->line);
  bool no_row;
  char* text = entry_text(g_top, &no_row);
  if (!text) return g_gettop;
  size_t len = strlen(text);
  if (len < sizeof g_gettop) {
    memcpy(g_gettop, text, len + 1);
  } else {
    size_t keep = sizeof g_gettop - sizeof kEllipsis;  // 507
    memcpy(g_gettop, text, keep);
    memcpy(g_gettop + keep, kEllipsis, sizeof kEllipsis);
  }
  free(text);
  return g_gettop;
}

char* emi_get_list(char** place, size_t buf_size, int32_t id, const std::string_view* args,
                   size_t nargs) {
  KIV_NIL(place);
  char* raw = emi_lookup(id);
  if (!raw) return nullptr;
  char* text = emi_format(raw, args, nargs);
  free(raw);
  if (!text) return nullptr;
  if (*place == nullptr) {
    *place = text;
    return text;
  }
  if (buf_size > 0) {
    size_t n = strnlen(text, buf_size - 1);
    memcpy(*place, text, n);
    (*place)[n] = '\0';
  }
  free(text);
  return *place;
}

char* emi_get(char** place, size_t buf_size, int32_t id, ...) {
  va_list ap;
  va_start(ap, id);
  VaArgs a(ap);
  va_end(ap);
  return emi_get_list(place, buf_size, id, a.views(), a.size());
}

int emi_tag_new() {
  auto* t = static_cast<Tag*>(mtx_heap_malloc(sizeof(Tag)));
  if (!t) {
    emi_internal_error("Ran out of memory");
    return 0;
  }
  *t = Tag{++g_tag_counter, g_top, g_tags};
  g_tags = t;
  return t->number;
}

void emi_tag_free(int tag) {
  for (Tag** p = &g_tags; *p; p = &(*p)->next) {
    if ((*p)->number == tag) {
      Tag* dead = *p;
      *p = dead->next;
      if (g_tag_last == dead) g_tag_last = nullptr;
      free(dead);
      return;
    }
  }
}

int emi_hndl_push(int sev, const char* file, int line, emi_print_fn print, emi_init_fn init,
                  emi_term_fn term) {
  KIV_ASSERT_AT(sev >= 0 && sev < EMI_SEV_COUNT, file, line);
  KIV_ASSERT_AT(print != nullptr, file, line);
  auto* h = static_cast<Handler*>(mtx_heap_malloc(sizeof(Handler)));
  if (!h) return 0;
  *h = Handler{print, init, term, false, g_handlers[sev]};
  g_handlers[sev] = h;
  return 1;
}

int emi_hndl_pop(int sev, const char* file, int line) {
  KIV_ASSERT_AT(sev >= 0 && sev < EMI_SEV_COUNT, file, line);
  Handler* h = g_handlers[sev];
  if (h == &g_default[sev]) return 0;
  g_handlers[sev] = h->below;
  int rc = h->term ? h->term() : 0;
  free(h);
  return rc;
}

char* emi_lookup(int32_t id) {
  const char* row = find_row(id);
  if (!row) return nullptr;
  size_t n = strcspn(row, "\n");
  if (n == 0) return nullptr;
  char* out = static_cast<char*>(mtx_heap_malloc(n + 1));
  if (!out) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    if (row[i] == '\\' && i + 1 < n && row[i + 1] == 'n') {
      out[o++] = '\n';
      i++;
    } else {
      out[o++] = row[i];
    }
  }
  out[o] = '\0';
  return out;
}

char* emi_format(const char* text, const std::string_view* args, size_t nargs) {
  KIV_NIL(text);
  if (nargs > EMI_MAX_ARGS) nargs = EMI_MAX_ARGS;
  Text out;
  char prefix[EMI_POS_FILE_MAX + 32];
  position_prefix(prefix, sizeof prefix);
  out.add(prefix);
  for (const char* p = text; *p;) {
    if (*p == '\\') {  // drops itself and makes the next character literal
      p++;
      if (*p) out.add(*p++);
      continue;
    }
    if (*p != '%') {
      out.add(*p++);
      continue;
    }
    char* end;
    long n = strtol(p + 1, &end, 10);
    if (end == p + 1 || n == 0) {
      out.add("<BAD ARG>");
      p++;
      continue;
    }
    if (n < 0)
      out.add("<NEG ARG>");
    else if (static_cast<unsigned long>(n) > nargs)
      out.add("<ARG TOOBIG>");
    else
      out.add(args[n - 1]);
    p = end;
  }
  return out.release();
}

void emi_internal_error(const char* text) {
  char prefix[EMI_POS_FILE_MAX + 32];
  position_prefix(prefix, sizeof prefix);
  // The default print function of severity 1, written in pieces so that
  // "Ran out of memory" needs no allocation.
  fputs(prefix, stderr);
  fputs("Internal error: ", stderr);
  fputs(text ? text : "", stderr);
  fputs("\n", stderr);
  fflush(stderr);
}
