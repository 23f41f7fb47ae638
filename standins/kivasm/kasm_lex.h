// The listing lexer: numbers, quoted texts, comments, the tokens of
// directive and instruction lines, the cursor over a printed segment dump
// line, and the words of the printed forms (opcodes, addressing modes, link
// kinds, flavors).  Errors are thrown as kasm::Failure with the line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kasm {

constexpr int KASM_BYTE_MAX = 255;  // argument and adm bytes

// A listing error: the line and the message.  Thrown inside the assembler
// only; kasm_assemble_text turns it into "file(line): message".
struct Failure {
  int line;
  std::string text;
};

[[noreturn]] void fail(int line, std::string text);
// The text in double quotes, for messages.
std::string quote(std::string_view s);

// --- Numbers ---------------------------------------------------------------
// A whole number in decimal or "0x" hexadecimal (base 16 forced by hex);
// nullopt when the text is not one.
std::optional<int64_t> parse_int(std::string_view w, bool hex = false);
// A 32-bit word: -2^31 .. 2^32-1, kept as its bits.
uint32_t word_of(int line, std::string_view w, bool hex = false);
// A number 0..max; what names it in the message.
int small_of(int line, std::string_view w, int max, const char* what);
// A number with a point or an exponent (hexadecimal numbers excepted).
bool looks_float(std::string_view w);
// The bits of a single-precision number; nullopt when the text is not one.
std::optional<uint32_t> float_bits(std::string_view w);

// --- Texts -----------------------------------------------------------------
// Reads a quoted text starting at s[p] == '"'; p is left after the closing
// quote.  Escapes: \\ \" \n \t \r \xHH.
std::string unquote(int line, std::string_view s, size_t& p);
// The line without its comment (from a ';' outside quotes).
std::string_view strip_comment(std::string_view s);
std::string_view trim(std::string_view s);
// A name: a letter or '_', then letters, digits, '_', '.' and '$'.
bool is_name(std::string_view w);

// --- Tokens of the directive and instruction lines ------------------------------
struct Tok {
  enum Kind { WORD, TEXT, PUNCT } kind;
  std::string s;
};

std::vector<Tok> tokenize(int line, std::string_view s);

class Toks {
 public:
  Toks(int line, std::vector<Tok> t) : line_(line), t_(std::move(t)) {}
  bool end() const { return i_ >= t_.size(); }
  bool is(const char* s) const { return !end() && t_[i_].kind != Tok::TEXT && t_[i_].s == s; }
  bool is_text() const { return !end() && t_[i_].kind == Tok::TEXT; }
  bool eat(const char* s) {
    if (!is(s)) return false;
    i_++;
    return true;
  }
  void need(const char* s) {
    if (!eat(s)) fail(line_, std::string("expected \"") + s + "\"" + where());
  }
  std::string word(const char* what) {
    if (end() || t_[i_].kind != Tok::WORD) fail(line_, std::string("expected ") + what + where());
    return t_[i_++].s;
  }
  std::string text(const char* what) {
    if (!is_text()) fail(line_, std::string("expected ") + what + " (a quoted text)" + where());
    return t_[i_++].s;
  }
  // A name given as a word or a quoted text.
  std::string name(const char* what) { return is_text() ? text(what) : word(what); }
  const std::string& peek() const { return t_[i_].s; }
  void done() {
    if (!end()) fail(line_, "unexpected " + quote(t_[i_].s));
  }
  int line() const { return line_; }

 private:
  std::string where() const { return end() ? " at the end of the line" : ", found " + quote(t_[i_].s); }
  int line_;
  std::vector<Tok> t_;
  size_t i_ = 0;
};

// --- Cursor over a dump line -----------------------------------------------------------

class Cur {
 public:
  Cur(int line, std::string_view s) : line_(line), s_(s) {}
  void ws() {
    while (p_ < s_.size() && isspace(static_cast<unsigned char>(s_[p_]))) p_++;
  }
  bool eat(std::string_view lit) {
    ws();
    if (s_.substr(p_).substr(0, lit.size()) != lit) return false;
    p_ += lit.size();
    return true;
  }
  void need(std::string_view lit) {
    if (!eat(lit)) fail(line_, "expected " + quote(lit) + " at " + quote(rest().substr(0, 20)));
  }
  std::string_view word() {
    ws();
    size_t b = p_;
    while (p_ < s_.size() && !isspace(static_cast<unsigned char>(s_[p_]))) p_++;
    if (b == p_) fail(line_, "line ends too early");
    return s_.substr(b, p_ - b);
  }
  // A name field printed "%-Ns": after one blank, the text up to key (which
  // is not consumed), its padding removed.
  std::string_view field_before(std::string_view key) {
    if (p_ < s_.size() && s_[p_] == ' ') p_++;
    size_t k = s_.find(key, p_);
    if (k == std::string_view::npos) fail(line_, "expected " + quote(trim(key)));
    std::string_view t = s_.substr(p_, k - p_);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    p_ = k;
    return t;
  }
  std::string_view rest() const { return s_.substr(p_); }
  size_t pos() const { return p_; }
  void set_pos(size_t p) { p_ = p; }
  std::string_view all() const { return s_; }
  void done() {
    ws();
    if (p_ < s_.size()) fail(line_, "unexpected " + quote(rest()));
  }

 private:
  int line_;
  std::string_view s_;
  size_t p_ = 0;
};


// --- Words of the printed forms ----------------------------------------------
// An opcode name of inst_opname, or a number 0-255.
int opcode_by_name(int line, std::string_view w);
// "SEG+OFF+INX" (or a mode digit with modifiers) into the addressing-mode byte.
int admode_by_text(int line, std::string_view w);
// A link kind name of link_typename, or a number.
int linktype_by_name(int line, std::string_view w);
// One word of a flavor: its field mask and value; false for another word.
bool flavor_word(std::string_view w, uint32_t& mask, uint32_t& bits);
// The flavor words of a dump line ("glob public variable value"; fields
// without a name print as nothing).
uint32_t flavor_of_text(int line, std::string_view text);

}  // namespace kasm
