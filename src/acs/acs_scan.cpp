/*
 * Splits a text into tokens, one per call, with a single process-wide scanner record. Opening a
 * text frees the previous copy, makes a new one and rewinds; each fetch then skips white space and
 * comments, picks a kind by the first character, moves the position on and keeps word or quoted
 * text in a buffer that the text and length getters expose. That buffer outlives the scan and is
 * reused by the next one, so closing frees only the source copy. Every end goes through one
 * helper, which also empties the token.
 */
#include "acs/acs_scan.h"

#include <cstring>

#include "util/mtx.h"

namespace {

struct scanner {
  mtxid pool = MTXID_BAD;  // opened on first use; lives as long as the process
  char* src = nullptr;     // copy of the text, null while no scan is open
  size_t len = 0;
  size_t pos = 0;
  bool ended = false;
  bool early = false;
  bool failed = false;
  bool line_start = true;  // the last character consumed was a newline
  char* tok = nullptr;     // token text buffer
  size_t tok_cap = 0;
  size_t tok_len = 0;
};

scanner sc;

bool ensure_pool() {
  if (sc.pool == MTXID_BAD) sc.pool = MTX_OPEN("acs scanner");
  return sc.pool != MTXID_BAD;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\n'; }

bool is_word(unsigned char c) {
  if (c >= 0x80) return true;
  if (c < 0x21 || c > 0x7e) return false;
  // NUL has to be ruled out by the range check above, because strchr would find it at the end of
  // the set.
  return !strchr("\"',:;=[\\]", c);
}

// Stores len bytes from p as the token text; false when the buffer cannot grow.
bool set_token(const char* p, size_t n) {
  // The closing NUL counts too: a first word of 1500 bytes needs 1501, so the capacity goes from
  // 1024 to 2048.
  if (n + 1 > sc.tok_cap) {
    size_t cap = sc.tok_cap ? sc.tok_cap : ACS_TOKEN_BUF;
    while (cap < n + 1) cap *= 2;
    void* grown = sc.tok ? mtx_realloc(sc.pool, sc.tok, cap) : mtx_alloc(sc.pool, cap);
    if (!grown) return false;
    sc.tok = static_cast<char*>(grown);
    sc.tok_cap = cap;
  }
  memcpy(sc.tok, p, n);
  sc.tok[n] = '\0';
  sc.tok_len = n;
  return true;
}

void clear_token() {
  sc.tok_len = 0;
  if (sc.tok) sc.tok[0] = '\0';
}

// Length of a quoted text opening at pos: up to its closing quote, else to the end.
size_t quoted_length(size_t pos) {
  char q = sc.src[pos];
  for (size_t j = pos + 1; j < sc.len; ++j)
    if (sc.src[j] == q && sc.src[j - 1] != '\\') return j - pos + 1;
  return sc.len - pos;
}

bool only_space_from(size_t pos) {
  for (; pos < sc.len; ++pos)
    if (!is_space(static_cast<unsigned char>(sc.src[pos]))) return false;
  return true;
}

// n must be at least 1, since the character before the new position decides line_start.
void consume(size_t n) {
  sc.pos += n;
  sc.line_start = sc.src[sc.pos - 1] == '\n';
}

int end_scan() {
  sc.ended = true;
  clear_token();
  return ACS_TOK_END;
}

}  // namespace

int acs_token_init(const char* text) {
  if (!text) return 0;
  return acs_token_open(text, strlen(text), false);
}

int acs_token_open(const char* text, size_t len, bool fresh_line) {
  // This empties the token buffer before the copy is made, so text must not point into
  // acs_token_text.
  acs_token_cleanup();
  if (!text || !ensure_pool()) return 0;
  char* copy = static_cast<char*>(mtx_alloc(sc.pool, len + 1));
  if (!copy) return 0;
  memcpy(copy, text, len);
  copy[len] = '\0';
  sc.src = copy;
  sc.len = len;
  sc.pos = 0;
  sc.ended = sc.early = sc.failed = false;
  if (fresh_line) sc.line_start = true;
  clear_token();
  return 1;
}

int acs_token_get() {
  if (!sc.src || sc.ended) return end_scan();
  while (sc.pos < sc.len) {
    const char* at = sc.src + sc.pos;
    auto c = static_cast<unsigned char>(*at);
    size_t n = 1;
    // A "#" after a blank is no comment: the blank clears line_start, and " #x" gives the word
    // "#x".
    if (c == '#' && sc.line_start) {
      while (sc.pos + n < sc.len && at[n] != '\n') n++;
      consume(n);
      continue;
    }
    if (is_space(c)) {
      while (sc.pos + n < sc.len && is_space(static_cast<unsigned char>(at[n]))) n++;
      consume(n);
      continue;
    }
    int kind = ACS_TOK_END;
    switch (c) {
      case '=': kind = ACS_TOK_EQUALS; break;
      case ':': kind = ACS_TOK_COLON; break;
      case ';': kind = ACS_TOK_SEMICOLON; break;
      case ',': kind = ACS_TOK_COMMA; break;
      case '\'':
      case '"': {
        n = quoted_length(sc.pos);
        bool marker = c == '\'' && sc.len - sc.pos >= 4 && at[1] == '\\' && at[2] == '\'' &&
                      at[3] != '\n';
        // The longer match wins and a tie goes to the marker: '\'' is 4 long either way and ends
        // the scan, while '\'ab' is a quoted text of 6 and stays a token.
        if (marker && n <= 4) {
          consume(4);
          sc.early = !only_space_from(sc.pos);
          return end_scan();
        }
        kind = ACS_TOK_QUOTED;
        break;
      }
      default:
        if (!is_word(c)) {
          consume(1);
          sc.early = true;
          return end_scan();
        }
        while (sc.pos + n < sc.len && is_word(static_cast<unsigned char>(at[n]))) n++;
        kind = ACS_TOK_WORD;
    }
    consume(n);
    if (kind == ACS_TOK_WORD || kind == ACS_TOK_QUOTED) {
      if (!set_token(at, n)) {
        sc.failed = true;
        return end_scan();
      }
    } else {
      clear_token();
    }
    return kind;
  }
  return end_scan();
}

const char* acs_token_text() { return sc.tok ? sc.tok : ""; }
size_t acs_token_length() { return sc.tok_len; }

// The early and failed flags stay as they are, so both can still be asked after closing; the next
// successful open resets them.
void acs_token_cleanup() {
  if (sc.src) mtx_free(sc.pool, sc.src);
  sc.src = nullptr;
  sc.len = sc.pos = 0;
  sc.ended = false;
  clear_token();
}

int acs_token_stopped_early() { return sc.early; }
int acs_token_failed() { return sc.failed; }
