// String blocks, string cells and the string operations of the executor.
#include "kiv/dstr.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dutl_block.h"
#include "util/kiv_assert.h"
#include "util/regexp.h"
#include "util/srch.h"

namespace {

constexpr size_t HEADER = offsetof(dstr, text);

// A block of exactly the given capacity, empty.
dstr* alloc_block(mtxid pool, int32_t capacity) {
  auto* b = static_cast<dstr*>(mtx_alloc(pool, HEADER + size_t(capacity)));
  if (!b) return nullptr;
  b->capacity = capacity;
  b->used = 1;
  b->refs = 0;
  b->text[0] = 0;
  return b;
}

// Capacity of a new block for n characters.
int32_t initial_capacity(int32_t n) { return n >= DSTR_MIN_CAPACITY - 1 ? n + 1 : DSTR_MIN_CAPACITY; }

// A new block holding exactly n bytes of text.
dstr* make_block(mtxid pool, const char* text, int32_t n) {
  if (n < 0 || n > DSTR_MAX_LENGTH) return nullptr;
  dstr* b = alloc_block(pool, initial_capacity(n));
  if (!b) return nullptr;
  if (n > 0) memcpy(b->text, text, size_t(n));
  b->text[n] = 0;
  b->used = n + 1;
  return b;
}

// Room for a used count of need: the block resized to exactly that.
dstr* grow(mtxid pool, dstr* b, int64_t need) {
  KIV_ASSERT(b->refs == 0 && "a shared string block is never written");
  if (need <= b->capacity) return b;
  if (need > int64_t(DSTR_MAX_LENGTH) + 1) return nullptr;
  auto* nb = static_cast<dstr*>(mtx_realloc(pool, b, HEADER + size_t(need)));
  if (!nb) return nullptr;
  nb->capacity = int32_t(need);
  return nb;
}

bool inside(const dstr* b, const char* p) {
  return p >= b->text && p < b->text + b->capacity;
}

}  // namespace

// --- Blocks -------------------------------------------------------------------

dstr* dstr_create(mtxid pool, const char* text, int32_t len) {
  if (!text) return make_block(pool, nullptr, 0);
  if (len == 0) {
    size_t n = strlen(text);
    if (n > size_t(DSTR_MAX_LENGTH)) return nullptr;
    len = int32_t(n);
  }
  return make_block(pool, text, len);
}

int dstr_free(mtxid pool, dstr* block) {
  KIV_NIL(block);
  return block->refs ? mtx_release(pool, block) : mtx_free(pool, block);
}

void dstr_clear(dstr* block) {
  KIV_NIL(block);
  KIV_ASSERT(block->refs == 0 && "a shared string block is never written");
  block->used = 1;
  block->text[0] = 0;
}

dstr* dstr_append(mtxid pool, dstr* block, const char* bytes, int32_t len) {
  KIV_NIL(block);
  if (!bytes) return block;
  if (len == 0) {
    size_t n = strlen(bytes);
    if (n > size_t(DSTR_MAX_LENGTH)) return nullptr;
    len = int32_t(n);
  }
  if (len <= 0) return block;
  // The bytes may lie in the block itself, which may move.
  ptrdiff_t self = inside(block, bytes) ? bytes - block->text : -1;
  dstr* b = grow(pool, block, int64_t(block->used) + len);
  if (!b) return nullptr;
  if (self >= 0) bytes = b->text + self;
  memmove(b->text + b->used - 1, bytes, size_t(len));
  b->used += len;
  b->text[b->used - 1] = 0;
  return b;
}

dstr* dstr_append_char(mtxid pool, dstr* block, char c) {
  KIV_NIL(block);
  dstr* b = grow(pool, block, int64_t(block->used) + 1);
  if (!b) return nullptr;
  b->text[b->used - 1] = c;
  b->text[b->used++] = 0;
  return b;
}

dstr* dstr_set(mtxid pool, dstr* block, const char* text, int32_t len) {
  KIV_NIL(block);
  if (text && inside(block, text)) {
    std::string copy(text, len ? size_t(len) : strlen(text));
    dstr_clear(block);
    return dstr_append(pool, block, copy.data(), int32_t(copy.size()));
  }
  dstr_clear(block);
  return dstr_append(pool, block, text, len);
}

dstr* dstr_append_dstr(mtxid pool, dstr* block, const dstr* other) {
  KIV_NIL(other);
  return dstr_append(pool, block, other->text, dstr_length(other));
}

dstr* dstr_set_dstr(mtxid pool, dstr* block, const dstr* other) {
  KIV_NIL(block);
  KIV_NIL(other);
  if (block == other) return block;
  dstr_clear(block);
  return dstr_append_dstr(pool, block, other);
}

dstr* dstr_dup(mtxid pool, const dstr* block) {
  KIV_NIL(block);
  return make_block(pool, block->text, dstr_length(block));
}

dstr* dstr_substr(mtxid pool, const dstr* block, int32_t start, int32_t count) {
  KIV_NIL(block);
  int32_t len = dstr_length(block);
  if (start < 0) start = 0;
  if (start >= len || count == 0 || count < -1) return make_block(pool, nullptr, 0);
  int32_t rest = len - start;
  if (count == -1 || count > rest) count = rest;
  return make_block(pool, block->text + start, count);
}

int dstr_remove_suffix(dstr* block, const char* suffix, int32_t len) {
  KIV_NIL(block);
  KIV_NIL(suffix);
  size_t n = len ? size_t(len) : strlen(suffix);
  size_t have = size_t(dstr_length(block));
  if (n > have || memcmp(block->text + have - n, suffix, n) != 0) return 0;
  KIV_ASSERT(block->refs == 0 && "a shared string block is never written");
  block->used -= int32_t(n);
  block->text[block->used - 1] = 0;
  return 1;
}

int32_t dstr_find(const dstr* block, const char* pattern, int32_t len) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  size_t n = len ? size_t(len) : strlen(pattern);
  if (n == 0 || n > size_t(INT32_MAX)) return -1;
  return srch_find(block->text, dstr_length(block), pattern, int(n));
}

char* dstr_text(dstr* block) {
  KIV_NIL(block);
  return block->text;
}

const char* dstr_text(const dstr* block) {
  KIV_NIL(block);
  return block->text;
}

int32_t dstr_length(const dstr* block) {
  KIV_NIL(block);
  return block->used - 1;
}

dstr* dstr_reserve(mtxid pool, dstr* block, int32_t len) {
  KIV_NIL(block);
  return len > 0 ? grow(pool, block, int64_t(block->used) + len) : block;
}

// --- Cells --------------------------------------------------------------------

namespace {

void* kind_dup(mtxid pool, const void* b) { return dstr_dup(pool, static_cast<const dstr*>(b)); }
void* kind_replace(mtxid pool, void* dst, const void* src) {
  auto* d = static_cast<dstr*>(dst);
  const auto* s = static_cast<const dstr*>(src);
  if (!d->refs || d == s) return dstr_set_dstr(pool, d, s);
  // A shared destination is let go of, not written.
  dstr* nb = dstr_dup(pool, s);
  if (nb) dstr_free(pool, d);
  return nb;
}
int kind_free(mtxid pool, void* b) { return dstr_free(pool, static_cast<dstr*>(b)); }
int32_t kind_capacity(const void* b) { return static_cast<const dstr*>(b)->capacity; }

const dutl_block_kind string_kind = {BT_STRING, kind_dup, kind_replace, kind_free, kind_capacity};

// Sharing.  The first copy of a block that is its pool's own turns that
// pool's record into a shared one; each copy adds a shared record in its own
// pool.  The record is looked for among the pool's newest ones only, so that
// a copy never costs a search through a large pool: a block found nowhere
// there is copied instead.
constexpr int32_t SHARE_WINDOW = 32;

int drop_ref(void* block) { return --static_cast<dstr*>(block)->refs == 0; }

// The block shared into pool, or null when it cannot be (the caller copies).
dstr* share(mtxid pool, mtxid src_pool, dstr* b) {
  if (pool == MTXID_BAD || b->refs == INT32_MAX) return nullptr;
  if (b->refs == 0) {
    if (!mtx_is_open(src_pool) || !mtx_share(src_pool, b, SHARE_WINDOW)) return nullptr;
    mtx_set_drop_hook(drop_ref);
    b->refs = 1;
  }
  if (!mtx_hold(pool, b)) return nullptr;
  b->refs++;
  return b;
}

}  // namespace

dstr* dstr_of(const dval* cell) { return static_cast<dstr*>(dutl_block_of(cell)); }

dstr* dstr_writable(dval* cell) {
  dstr* b = dstr_of(cell);
  if (!b || b->refs == 0) return b;
  mtxid pool = dval_get_uval(cell);
  if (b->refs == 1) {
    // The last holder: the block becomes its pool's own again.
    mtx_unshare(pool, b);
    b->refs = 0;
    return b;
  }
  dstr* nb = make_block(pool, b->text, dstr_length(b));
  if (!nb) return nullptr;
  mtx_release(pool, b);
  dval_set_ptr(cell, nb);
  return nb;
}

dstr* dstr_share(mtxid pool, const dval* src) {
  dstr* b = dstr_of(src);
  return b ? share(pool, dval_get_uval(src), b) : nullptr;
}

int dstr_share_into(mtxid pool, const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  dstr* nb = dstr_share(pool, src);
  if (!nb) return dutl_block_copy_into(string_kind, pool, src, dst);
  *dst = *src;
  dval_set_uval(dst, pool);
  dval_set_ptr(dst, nb);
  dval_mark_owned(dst);
  return 1;
}

const char* dstr_getstr(const dval* cell) {
  KIV_NIL(cell);
  KIV_ASSERT(dval_get_gnrcbt(cell) == BT_STRING && (dval_get_flags(cell) & ABSP));
  auto* b = static_cast<dstr*>(dval_get_ptr(cell));
  return b ? b->text : nullptr;
}

int dstr_assign(dval* dst, dval* src, int copy) {
  return dutl_block_assign(string_kind, dst, src, copy);
}

int dstr_make_value(mtxid pool, dval* cell, const char* text, int32_t len) {
  dstr* b = make_block(pool, text, len);
  if (!b) return 0;
  dutl_block_set(string_kind, cell, pool, b);
  return 1;
}

// --- Searching ------------------------------------------------------------------

char* dstr_reverse(mtxid pool, const char* text, int32_t len) {
  KIV_NIL(text);
  KIV_ASSERT(len >= 0 && strlen(text) == size_t(len));
  auto* out = static_cast<char*>(mtx_alloc(pool, size_t(len) + 1));
  if (!out) return nullptr;
  for (int32_t i = 0; i < len; i++) out[i] = text[len - 1 - i];
  out[len] = 0;
  return out;
}

namespace {

void set_int_result(dval* result, int32_t v) { dval_set(result, BT_INTEGER, INIT, MTXID_BAD, v); }

// The offset of the first occurrence found by find(from), or, with last, of
// the last one: the search is repeated from offsets 1, 2, 3 ... until it
// fails.  find answers an offset counted from its argument, or -1.
template <class Find>
int32_t first_or_last(int32_t len, int last, Find find) {
  int32_t at = find(0);
  if (at < 0 || !last) return at;
  for (int32_t from = 1; from <= len; from++) {
    int32_t r = find(from);
    if (r < 0) break;
    at = from + r;
  }
  return at;
}

// A compiled pattern that is freed on every path.
struct Regex {
  regexp* prog;
  Regex(mtxid pool, const char* pattern) : prog(regexp_compile(pool, pattern)) {}
  ~Regex() { regexp_free(prog); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  // Searches the text from offset; the match's start and end offsets.
  bool exec(const char* text, int32_t from, int32_t* ms, int32_t* me) {
    if (!regexp_exec(prog, text + from)) return false;
    *ms = int32_t(prog->startp[0] - text);
    *me = int32_t(prog->endp[0] - text);
    return true;
  }
  // Group n (1..9) as offsets into text; false when it did not take part.
  bool group(const char* text, int n, int32_t* gs, int32_t* ge) const {
    const char *s, *e;
    if (regexp_sub(prog, n - 1, &s, &e) < 0) return false;
    *gs = int32_t(s - text);
    *ge = int32_t(e - text);
    return true;
  }
};

// Number of groups a pattern opens (counted as the compiler numbers them:
// every "(" outside a class and not escaped).
int pattern_groups(const char* p) {
  int n = 0;
  while (*p) {
    if (*p == '\\') {
      if (*++p) p++;
    } else if (*p == '[') {
      p++;
      if (*p == '^') p++;
      if (*p == ']' || *p == '-') p++;
      while (*p && *p != ']') p++;
      if (*p) p++;
    } else {
      if (*p == '(') n++;
      p++;
    }
  }
  return n;
}

}  // namespace

int dstr_index(const dstr* block, const char* pattern, dval* result, int last) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  int32_t len = dstr_length(block);
  int32_t plen = int32_t(strlen(pattern));
  int32_t at = -1;
  if (plen > 0)
    at = first_or_last(len, last, [&](int32_t from) {
      return srch_find(block->text + from, len - from, pattern, plen);
    });
  set_int_result(result, at);
  return 1;
}

int dstr_regexp_match(mtxid pool, const char* text, const char* pattern) {
  KIV_NIL(text);
  KIV_NIL(pattern);
  return regexp_match(pool, pattern, text);
}

int dstr_regexp_index(mtxid pool, const dstr* block, const char* pattern, dval* result,
                      int last) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  Regex rx(pool, pattern);
  if (!rx.prog) return 0;
  const char* text = block->text;
  int32_t at = first_or_last(dstr_length(block), last, [&](int32_t from) {
    int32_t ms, me;
    return rx.exec(text, from, &ms, &me) ? ms - from : -1;
  });
  set_int_result(result, at);
  return 1;
}

int dstr_regexp_extract(mtxid pool, dstr* block, const char* pattern, int cut, dval* result) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  Regex rx(pool, pattern);
  if (!rx.prog) return 0;
  const char* text = block->text;
  int32_t s = 0, e = 0;
  if (rx.exec(text, 0, &s, &e) && pattern_groups(pattern) > 0) {
    int n = regexp_nsub(rx.prog);
    if (n == 0 || !rx.group(text, n, &s, &e)) s = e = 0;
  }
  if (!dstr_make_value(pool, result, text + s, e - s)) return 0;
  if (cut && e > s) {
    KIV_ASSERT(block->refs == 0 && "a shared string block is never written");
    // The rest of the text, with its NUL, moves down over the match.
    memmove(block->text + s, block->text + e, size_t(block->used - e));
    block->used -= e - s;
  }
  return 1;
}

namespace {

// Expansion of a replacement text for one match, with the case changes.
class Expander {
 public:
  explicit Expander(std::string& out) : out_(out) {}

  void run(const char* repl, const char* text, const Regex& rx, int32_t ms, int32_t me) {
    for (const char* p = repl; *p; p++) {
      if (*p != '\\') {
        piece(p, 1);
        continue;
      }
      char c = p[1];
      if (c == 0) {  // a backslash at the very end stands for itself
        piece(p, 1);
        break;
      }
      p++;
      int32_t gs, ge;
      switch (c) {
        case '&':
        case '0': piece(text + ms, me - ms); break;
        case 'U': mode_ = 'U'; break;
        case 'L': mode_ = 'L'; break;
        case 'E':
        case 'e': mode_ = one_ = 0; break;
        case 'u': one_ = 'u'; break;
        case 'l': one_ = 'l'; break;
        case '\\': piece(p, 1); break;
        default:
          if (c >= '1' && c <= '9') {
            if (rx.group(text, c - '0', &gs, &ge)) piece(text + gs, ge - gs);
          } else {
            piece(p - 1, 2);
          }
      }
    }
  }

 private:
  static char cased(char c, int how) {
    auto u = static_cast<unsigned char>(c);
    if (how == 'U' || how == 'u') return char(toupper(u));
    if (how == 'L' || how == 'l') return char(tolower(u));
    return c;
  }
  // Appends a piece; a pending one-character change takes its first character.
  void piece(const char* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
      if (one_) {
        out_ += cased(s[i], one_);
        one_ = 0;
      } else {
        out_ += cased(s[i], mode_);
      }
    }
  }

  std::string& out_;
  int mode_ = 0;  // 'U', 'L' or 0
  int one_ = 0;   // 'u', 'l' or 0
};

// Walks the matches from the start: each(ms, me) is called for every match
// and answers where the next search starts; an empty match at the current
// position moves it one character on, so the walk always ends.
template <class Each>
void each_match(Regex& rx, const char* text, int32_t len, bool global, Each each) {
  int32_t pos = 0;
  int32_t ms, me;
  while (pos <= len && rx.exec(text, pos, &ms, &me)) {
    int32_t next = each(ms, me);
    pos = next > pos ? next : pos + 1;
    if (!global) break;
  }
}

}  // namespace

int dstr_substitute(mtxid pool, const dstr* block, const char* pattern, const char* replacement,
                    int global, dval* result) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  KIV_NIL(replacement);
  Regex rx(pool, pattern);
  if (!rx.prog) return 0;
  const char* text = block->text;
  int32_t len = dstr_length(block);
  bool plain = strchr(replacement, '\\') == nullptr;
  std::string out;
  int32_t copied = 0;  // text before this offset is in out
  each_match(rx, text, len, global != 0, [&](int32_t ms, int32_t me) {
    out.append(text + copied, size_t(ms - copied));
    if (plain)
      out += replacement;
    else
      Expander(out).run(replacement, text, rx, ms, me);
    copied = me;
    if (me == ms && ms < len) {
      // After an empty match the next character is copied and skipped.
      out += text[ms];
      copied = ms + 1;
    }
    return copied;
  });
  if (copied < len) out.append(text + copied, size_t(len - copied));
  if (out.size() > size_t(DSTR_MAX_LENGTH)) return 0;
  return dstr_make_value(pool, result, out.data(), int32_t(out.size()));
}

int dstr_match_groups(mtxid pool, const dstr* block, const char* pattern, int global,
                      dval* result) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  Regex rx(pool, pattern);
  if (!rx.prog) return 0;
  const char* text = block->text;
  bool groups = pattern_groups(pattern) > 0;
  std::vector<std::pair<int32_t, int32_t>> found;
  each_match(rx, text, dstr_length(block), global != 0, [&](int32_t ms, int32_t me) {
    if (!groups) {
      found.emplace_back(ms, me);
      return me;
    }
    int32_t end = me;
    int n = regexp_nsub(rx.prog);
    for (int g = 1; g <= n; g++) {
      int32_t gs, ge;
      if (!rx.group(text, g, &gs, &ge)) break;
      found.emplace_back(gs, ge);
      end = ge;
    }
    return end;
  });
  if (!dutl_strary_new(pool, result, int32_t(found.size()))) return 0;
  for (auto [s, e] : found)
    if (!dutl_strary_push(result, text + s, e - s)) return 0;
  return 1;
}

int dstr_split(mtxid pool, const dstr* block, const char* pattern, dval* result) {
  KIV_NIL(block);
  KIV_NIL(pattern);
  Regex rx(pool, pattern);
  if (!rx.prog) return 0;
  const char* text = block->text;
  int32_t len = dstr_length(block);
  std::vector<std::pair<int32_t, int32_t>> pieces;
  int32_t pos = 0, ms, me;
  // An empty match at the current position ends the split.
  while (pos <= len && rx.exec(text, pos, &ms, &me) && !(ms == me && ms == pos)) {
    pieces.emplace_back(pos, ms);
    pos = me;
  }
  pieces.emplace_back(pos, len);
  if (!dutl_strary_new(pool, result, int32_t(pieces.size()))) return 0;
  for (auto [s, e] : pieces)
    if (!dutl_strary_push(result, text + s, e - s)) return 0;
  return 1;
}

// --- The string type's value operations -------------------------------------------

namespace {

using block_ops = dutl_block_ops<string_kind>;

int op_compare(const dval* a, const dval* b) {
  const dstr* x = dstr_of(a);
  const dstr* y = dstr_of(b);
  int r = strcmp(x ? x->text : "", y ? y->text : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Escapes of the text form: the written text holds only 0x20..0x7F.  Each
// escaped byte (dstr_escaped) is written as a lead and one character.
bool is_lead(unsigned char c) { return c == 0x27 || c == 0x22 || c == 0x60; }
bool needs_escape(unsigned char c) { return dstr_escaped(c); }

// Copies to o the run at s (of at most n bytes) free of the bytes the writer
// escapes (escaping) or of escape leads (reading); its length.  Blocks of 64
// and then 16 bytes are tested at once while they last.
size_t copy_plain_run(char* o, const char* s, size_t n, bool escaping) {
  typedef signed char bytes16 __attribute__((vector_size(16)));
  auto hits = [escaping](const char* at) {
    bytes16 v;
    memcpy(&v, at, 16);
    bytes16 hit = (v == 0x27) | (v == 0x22) | (v == 0x60);
    // As signed bytes, 0x80 and above lie below 0x20 too.
    if (escaping) hit |= v < 0x20;
    return hit;
  };
  auto any = [](bytes16 hit) {
    uint64_t w[2];
    memcpy(w, &hit, 16);
    return (w[0] | w[1]) != 0;
  };
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (any(hits(s + i) | hits(s + i + 16) | hits(s + i + 32) | hits(s + i + 48))) break;
    memcpy(o + i, s + i, 64);
  }
  for (; i + 16 <= n && !any(hits(s + i)); i += 16) memcpy(o + i, s + i, 16);
  for (; i < n; i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (escaping ? needs_escape(c) : is_lead(c)) break;
    o[i] = char(c);
  }
  return i;
}

// Writes the escape of c at o; two characters.
void put_escape(char* o, unsigned char c) {
  if (c == 0x27) {
    o[0] = '\'', o[1] = 'G';
  } else if (c == 0x22) {
    o[0] = '\'', o[1] = 'B';
  } else if (c == 0x60) {
    o[0] = '"', o[1] = '@';
  } else if (c < 0x20) {
    o[0] = '\'', o[1] = char(c + 0x20);
  } else if (c < 0xA0) {
    o[0] = '"', o[1] = char(c - 0x20);
  } else {
    o[0] = '`', o[1] = char(c - 0x80);
  }
}

// Room is reserved once for the text as it is; each escape takes one byte
// more, and when the room runs short it grows by a quarter of what remains.
dstr* op_write(mtxid pool, dstr* out, const dval* cell, int variant) {
  (void)variant;
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  if (!dval_is_set(cell)) return dstr_append_char(pool, out, 'L');
  const dstr* b = dstr_of(cell);
  int32_t n = b ? dstr_length(b) : 0;
  if (!(out = dutl_block_head(pool, out, 'l', n, n))) return nullptr;
  const char* s = b ? b->text : "";
  for (int32_t i = 0; i < n;) {
    auto run = int32_t(copy_plain_run(out->text + out->used - 1, s + i, size_t(n - i), true));
    out->used += run;
    if ((i += run) == n) break;
    int64_t rest = n - i;  // bytes still to write, this one included
    if (out->capacity - out->used < rest + 1) {
      int64_t more = rest + 1 + std::max<int64_t>(64, rest / 4);
      dstr* grown = dstr_reserve(pool, out, int32_t(std::min<int64_t>(more, DSTR_MAX_LENGTH)));
      if (!grown) {
        out->text[out->used - 1] = 0;
        return nullptr;
      }
      out = grown;
    }
    put_escape(out->text + out->used - 1, static_cast<unsigned char>(s[i++]));
    out->used += 2;
  }
  out->text[out->used - 1] = 0;
  return out;
}

const char* op_read(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  if (*text == 'L') {
    dval_set(dst, BT_STRING, 0, pool, nullptr);
    return text + 1;
  }
  int32_t n;
  const char* p = dutl_block_header(text, rd, &n);
  if (!p) return nullptr;
  // Every byte takes at least one character.
  if (n > rd->end - p) return dutl_bad_block();
  dstr* b = alloc_block(pool, initial_capacity(n));
  if (!b) return nullptr;
  char* o = b->text;
  for (int32_t i = 0; i < n;) {
    // Bytes up to the next escape lead stand for themselves.
    size_t room = std::min<size_t>(size_t(n - i), size_t(rd->end - p));
    size_t run = copy_plain_run(o + i, p, room, false);
    i += int32_t(run);
    p += run;
    if (i == n) break;
    if (p + 1 >= rd->end) {  // the text ends, or ends after a lead
      dstr_free(pool, b);
      return dutl_bad_block();
    }
    auto c = static_cast<unsigned char>(*p++);
    int add = c == '\'' ? -0x20 : c == '"' ? 0x20 : 0x80;
    o[i++] = char(static_cast<unsigned char>(*p++ + add));
  }
  o[n] = 0;
  b->used = n + 1;
  dutl_block_set(string_kind, dst, pool, b);
  return p;
}

void op_dump(const dval* cell, int depth, FILE* out) {
  const dstr* b = dstr_of(cell);
  if (!b) return;
  fprintf(out, "%*s len = %d, str = [%s]\n", 2 * depth, "", dstr_length(b), b->text);
}

const dtype_ops string_ops = {
    block_ops::copy_into, block_ops::free, dstr_assign, block_ops::move, op_compare,
    nullptr, nullptr, op_write, op_read, op_dump, block_ops::size, nullptr, nullptr,
};

}  // namespace

void dstr_register_type() { dtype_register(BT_STRING, &string_ops); }
