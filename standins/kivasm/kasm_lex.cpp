// The listing lexer (kasm_lex.h).
#include "kivasm/kasm_lex.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.tree/decl.h"

namespace kasm {

// Turns the characters of a listing line into values: numbers, unescaped texts, tokens, and the
// codes behind printed words. parse_int sits under word_of, small_of and the number fallbacks of
// the opcode and link kind lookups. It reports a bad text as nullopt, while functions that take a
// line number throw through fail, which never returns, so nothing after a failed check runs.
// tokenize hands each quoted text to unquote, which moves the shared position past it. No state is
// kept between calls.
void fail(int line, std::string text) { throw Failure{line, std::move(text)}; }

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// --- Numbers -------------------------------------------------------------------------

std::optional<int64_t> parse_int(std::string_view w, bool hex) {
  std::string s(w);
  size_t at = 0;
  bool neg = false;
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) neg = s[at++] == '-';
  int base = hex ? 16 : 10;
  // More than two characters must remain, so a bare "0x" keeps its prefix and is refused at the
  // 'x' by the digit check.
  if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  // Sixteen hexadecimal digits fill exactly 64 bits and sixteen decimal digits stay below 10^16,
  // so strtoull cannot overflow. Leading zeros count towards the limit.
  if (at >= s.size() || s.size() - at > 16) return std::nullopt;
  for (size_t i = at; i < s.size(); i++)
    if (!(base == 16 ? isxdigit(static_cast<unsigned char>(s[i])) : isdigit(static_cast<unsigned char>(s[i]))))
      return std::nullopt;
  int64_t v = static_cast<int64_t>(strtoull(s.c_str() + at, nullptr, base));
  return neg ? -v : v;
}

uint32_t word_of(int line, std::string_view w, bool hex) {
  auto v = parse_int(w, hex);
  // Signed and unsigned spellings share one range: -1 and 4294967295 both end up as 0xFFFFFFFF.
  if (!v || *v < INT32_MIN || *v > int64_t{UINT32_MAX}) fail(line, "bad 32-bit number " + quote(w));
  return static_cast<uint32_t>(*v);
}

int small_of(int line, std::string_view w, int max, const char* what) {
  auto v = parse_int(w);
  if (!v || *v < 0 || *v > max) fail(line, std::string("bad ") + what + " " + quote(w));
  return static_cast<int>(*v);
}

bool looks_float(std::string_view w) {
  // The hexadecimal digit E would otherwise pass for an exponent: 0x1E is a whole number, 1E5 is
  // not.
  if (w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) return false;
  return w.find_first_of(".eE") != std::string_view::npos;
}

std::optional<uint32_t> float_bits(std::string_view w) {
  std::string s(w);
  char* end = nullptr;
  float f = strtof(s.c_str(), &end);
  // For an empty string strtof leaves end on the terminator, so the *end test alone would accept
  // it.
  if (s.empty() || *end != 0) return std::nullopt;
  uint32_t bits;
  // Copies the representation, not the value: 1.0 gives 0x3F800000.
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

// --- Texts ---------------------------------------------------------------------------

std::string unquote(int line, std::string_view s, size_t& p) {
  std::string out;
  p++;
  while (p < s.size() && s[p] != '"') {
    char c = s[p++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character leaves p at the end, so it is reported below as a missing
    // closing quote.
    if (p >= s.size()) break;
    char e = s[p++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        auto hex = [](char h) { return isxdigit(static_cast<unsigned char>(h)) != 0; };
        // Exactly two digits are taken, so \x414 is 'A' followed by '4'.
        if (p + 1 >= s.size() || !hex(s[p]) || !hex(s[p + 1])) fail(line, "bad \\x escape in a text");
        out += static_cast<char>(strtoul(std::string(s.substr(p, 2)).c_str(), nullptr, 16));
        p += 2;
        break;
      }
      default: fail(line, std::string("unknown escape \\") + e + " in a text");
    }
  }
  if (p >= s.size()) fail(line, "text without closing quote");
  p++;
  // Checked on the finished text, so a NUL written as \x00 is caught too.
  if (out.find('\0') != std::string::npos) fail(line, "a text cannot hold a NUL byte");
  return out;
}

std::string_view strip_comment(std::string_view s) {
  bool in_text = false;
  for (size_t i = 0; i < s.size(); i++) {
    // Skips the escaped character, so \" does not end the text and a ';' after it stays part of
    // the text.
    if (in_text && s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      in_text = !in_text;
    } else if (s[i] == ';' && !in_text) {
      return s.substr(0, i);
    }
  }
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// --- Tokens of the directive and instruction lines ------------------------------------

bool is_punct(char c) { return strchr("(),{}=", c) != nullptr && c != 0; }

// For example, f("a b",3) gives WORD f, PUNCT (, TEXT a b, PUNCT comma, WORD 3, PUNCT ). Blanks
// separate tokens but produce none.
std::vector<Tok> tokenize(int line, std::string_view s) {
  std::vector<Tok> toks;
  size_t p = 0;
  while (p < s.size()) {
    char c = s[p];
    if (isspace(static_cast<unsigned char>(c))) {
      p++;
    } else if (c == '"') {
      toks.push_back({Tok::TEXT, unquote(line, s, p)});
    } else if (is_punct(c)) {
      toks.push_back({Tok::PUNCT, std::string(1, c)});
      p++;
    } else {
      // The character at b has failed the blank, quote and punctuation tests, so the word has at
      // least one character and the outer loop always advances.
      size_t b = p;
      while (p < s.size() && !isspace(static_cast<unsigned char>(s[p])) && !is_punct(s[p]) && s[p] != '"') p++;
      toks.push_back({Tok::WORD, std::string(s.substr(b, p - b))});
    }
  }
  return toks;
}

// --- Names of the printed forms -------------------------------------------------------

int opcode_by_name(int line, std::string_view w) {
  for (int op = 0; op < INST_NOPCODES; op++)
    if (w == inst_opname(op)) return op;
  auto v = parse_int(w);
  // A number is not held to INST_NOPCODES, so byte values without a name can still be written.
  if (v && *v >= 0 && *v <= KASM_BYTE_MAX) return static_cast<int>(*v);
  fail(line, "unknown opcode " + quote(w));
}

int admode_by_text(int line, std::string_view w) {
  // Positions carry meaning: an index in modes is the mode number, and an index in mods is the bit
  // number. SEG+OFF+INX is mode 5 with bits 2 | 4 = 6.
  static const char* const modes[] = {"UNK", "IMM", "STK", "FRM", "REL", "SEG"};
  static const char* const mods[] = {"+IND", "+OFF", "+INX", "+NP"};
  size_t plus = w.find('+');
  std::string_view m = w.substr(0, plus);
  int mode = -1;
  for (int i = 0; i < 6; i++)
    if (m == modes[i]) mode = i;
  // Digits reach 7, so modes 6 and 7, which have no name here, can be given as numbers.
  if (mode < 0 && m.size() == 1 && m[0] >= '0' && m[0] <= '7') mode = m[0] - '0';
  if (mode < 0) fail(line, "unknown addressing mode " + quote(w));
  int bits = 0;
  std::string_view r = plus == std::string_view::npos ? std::string_view() : w.substr(plus);
  while (!r.empty()) {
    int found = -1;
    // A modifier must be followed by the end or another '+', so "+INDX" is not read as +IND with a
    // leftover X.
    for (int i = 0; i < 4; i++)
      if (r.substr(0, strlen(mods[i])) == mods[i] &&
          (r.size() == strlen(mods[i]) || r[strlen(mods[i])] == '+'))
        found = i;
    if (found < 0) fail(line, "unknown modifier in " + quote(w));
    bits |= 1 << found;
    r.remove_prefix(strlen(mods[found]));
  }
  return inst_admode(mode, bits);
}

int linktype_by_name(int line, std::string_view w) {
  for (int t = LT_DATA; t <= LT_RFUNC; t++)
    if (w == link_typename(t)) return t;
  auto v = parse_int(w);
  // The bounds guard the narrowing to int; negative kinds are let through.
  if (v && *v >= INT32_MIN && *v <= INT32_MAX) return static_cast<int>(*v);
  fail(line, "unknown link type " + quote(w));
}

bool flavor_word(std::string_view w, uint32_t& mask, uint32_t& bits) {
  struct Row {
    const char* word;
    uint32_t mask, bits;
  };
  static const Row rows[] = {
      {"ref", DECL_PASS_MASK, FLV_REFERENCE},  {"reference", DECL_PASS_MASK, FLV_REFERENCE},
      {"val", DECL_PASS_MASK, FLV_VALUE},      {"value", DECL_PASS_MASK, FLV_VALUE},
      {"public", DECL_VIS_MASK, FLV_PUBLIC},   {"private", DECL_VIS_MASK, FLV_PRIVATE},
      {"const", DECL_MUT_MASK, FLV_CONSTANT},  {"constant", DECL_MUT_MASK, FLV_CONSTANT},
      {"var", DECL_MUT_MASK, FLV_VARIABLE},    {"variable", DECL_MUT_MASK, FLV_VARIABLE},
      {"ext", DECL_CLASS_MASK, FLV_EXT},       {"loc", DECL_CLASS_MASK, FLV_LOC},
      {"frml", DECL_CLASS_MASK, FLV_FRML},     {"glob", DECL_CLASS_MASK, FLV_GLOB},
      {"memb", DECL_CLASS_MASK, FLV_MEMB},
  };
  // mask and bits are written only on a match, so a caller must not read them after false.
  for (const Row& r : rows)
    if (w == r.word) {
      mask = r.mask;
      bits = r.bits;
      return true;
    }
  return false;
}

uint32_t flavor_of_text(int line, std::string_view text) {
  uint32_t flavor = 0, seen = 0;
  Cur c(line, text);
  // Skipping blanks before each test lets trailing blanks end the loop; word() would fail on them.
  for (c.ws(); !c.rest().empty(); c.ws()) {
    std::string_view w = c.word();
    uint32_t mask, bits;
    // seen gathers field masks rather than values, so a second word for the same field is refused
    // even when it repeats the first, as in "ref reference". The order of the tests keeps mask
    // from being read unset.
    if (!flavor_word(w, mask, bits) || (seen & mask)) fail(line, "bad flavor word " + quote(w));
    seen |= mask;
    flavor |= bits;
  }
  return flavor;
}


bool is_name(std::string_view w) {
  // The empty test must come before w[0] is read. Since a digit cannot come first, no name can be
  // mistaken for a decimal number.
  if (w.empty() || !(isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$')) return false;
  return true;
}

}  // namespace kasm
