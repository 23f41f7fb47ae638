// The listing assembler.  A listing is read line by line; every line that
// makes entries appends them to the module's segments at once, so entries
// lie in the order of the lines that make them.  Names that are not known
// yet (functions called before their definition, labels, texts of the string
// segment) are recorded as fixups and filled in when the function or the
// module ends.  The segments are kept as plain vectors of entry records and
// handed to the image writer's own segment and image records at the end.
#include "kivasm/kasm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv.obj/tspc.h"
#include "kiv.obj/tsym.h"
#include "kiv.tree/decl.h"
#include "kiv/dval.h"
#include "platform/FileSys.h"

namespace {

// Limits of the image format.
constexpr int32_t KASM_SEG_ENTRIES_MAX = OSEGINX_MAX;  // entries of one segment
constexpr int KASM_BYTE_MAX = 255;                     // argument and adm bytes
constexpr int KASM_COMP_BODY_MAX = 998;                // cells of a composite body

// Default flavors of the declarations.
constexpr uint32_t FLAVOR_FUNC = FLV_GLOB | FLV_PUBLIC;
constexpr uint32_t FLAVOR_DATA = FLV_GLOB | FLV_PUBLIC | FLV_VARIABLE;
constexpr uint32_t FLAVOR_TYPE = FLV_GLOB | FLV_PUBLIC;
constexpr uint32_t FLAVOR_PARAM = FLV_FRML | FLV_VARIABLE | FLV_VALUE;
constexpr uint32_t FLAVOR_LOCAL = FLV_LOC | FLV_VARIABLE;
constexpr uint32_t FLAVOR_EXTERN = FLV_EXT | FLV_PUBLIC;

// A listing error: the line and the message.  Thrown inside the unit only.
struct Failure {
  int line;
  std::string text;
};

[[noreturn]] void fail(int line, std::string text) { throw Failure{line, std::move(text)}; }

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// --- Numbers -------------------------------------------------------------------------

// A whole number in decimal or "0x" hexadecimal (base 16 forced by hex);
// nullopt when the text is not one.
std::optional<int64_t> parse_int(std::string_view w, bool hex = false) {
  std::string s(w);
  size_t at = 0;
  bool neg = false;
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) neg = s[at++] == '-';
  int base = hex ? 16 : 10;
  if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at >= s.size() || s.size() - at > 16) return std::nullopt;
  for (size_t i = at; i < s.size(); i++)
    if (!(base == 16 ? isxdigit(static_cast<unsigned char>(s[i])) : isdigit(static_cast<unsigned char>(s[i]))))
      return std::nullopt;
  int64_t v = static_cast<int64_t>(strtoull(s.c_str() + at, nullptr, base));
  return neg ? -v : v;
}

// A 32-bit word: -2^31 .. 2^32-1, kept as its bits.
uint32_t word_of(int line, std::string_view w, bool hex = false) {
  auto v = parse_int(w, hex);
  if (!v || *v < INT32_MIN || *v > int64_t{UINT32_MAX}) fail(line, "bad 32-bit number " + quote(w));
  return static_cast<uint32_t>(*v);
}

int small_of(int line, std::string_view w, int max, const char* what) {
  auto v = parse_int(w);
  if (!v || *v < 0 || *v > max) fail(line, std::string("bad ") + what + " " + quote(w));
  return static_cast<int>(*v);
}

// A number with a point or an exponent (hexadecimal numbers excepted).
bool looks_float(std::string_view w) {
  if (w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) return false;
  return w.find_first_of(".eE") != std::string_view::npos;
}

// The bits of a single-precision number; nullopt when the text is not one.
std::optional<uint32_t> float_bits(std::string_view w) {
  std::string s(w);
  char* end = nullptr;
  float f = strtof(s.c_str(), &end);
  if (s.empty() || *end != 0) return std::nullopt;
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

// --- Texts ---------------------------------------------------------------------------

// Reads a quoted text starting at s[p] == '"'; p is left after the closing
// quote.  Escapes: \\ \" \n \t \r \xHH.
std::string unquote(int line, std::string_view s, size_t& p) {
  std::string out;
  p++;
  while (p < s.size() && s[p] != '"') {
    char c = s[p++];
    if (c != '\\') {
      out += c;
      continue;
    }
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
  if (out.find('\0') != std::string::npos) fail(line, "a text cannot hold a NUL byte");
  return out;
}

// The line without its comment (from a ';' outside quotes).
std::string_view strip_comment(std::string_view s) {
  bool in_text = false;
  for (size_t i = 0; i < s.size(); i++) {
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

struct Tok {
  enum Kind { WORD, TEXT, PUNCT } kind;
  std::string s;
};

bool is_punct(char c) { return strchr("(),{}=", c) != nullptr && c != 0; }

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
      size_t b = p;
      while (p < s.size() && !isspace(static_cast<unsigned char>(s[p])) && !is_punct(s[p]) && s[p] != '"') p++;
      toks.push_back({Tok::WORD, std::string(s.substr(b, p - b))});
    }
  }
  return toks;
}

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

// --- Names of the printed forms -------------------------------------------------------

int opcode_by_name(int line, std::string_view w) {
  for (int op = 0; op < INST_NOPCODES; op++)
    if (w == inst_opname(op)) return op;
  auto v = parse_int(w);
  if (v && *v >= 0 && *v <= KASM_BYTE_MAX) return static_cast<int>(*v);
  fail(line, "unknown opcode " + quote(w));
}

// "SEG+OFF+INX" (or a mode digit with modifiers) into the addressing-mode byte.
int admode_by_text(int line, std::string_view w) {
  static const char* const modes[] = {"UNK", "IMM", "STK", "FRM", "REL", "SEG"};
  static const char* const mods[] = {"+IND", "+OFF", "+INX", "+NP"};
  size_t plus = w.find('+');
  std::string_view m = w.substr(0, plus);
  int mode = -1;
  for (int i = 0; i < 6; i++)
    if (m == modes[i]) mode = i;
  if (mode < 0 && m.size() == 1 && m[0] >= '0' && m[0] <= '7') mode = m[0] - '0';
  if (mode < 0) fail(line, "unknown addressing mode " + quote(w));
  int bits = 0;
  std::string_view r = plus == std::string_view::npos ? std::string_view() : w.substr(plus);
  while (!r.empty()) {
    int found = -1;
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
  if (v && *v >= INT32_MIN && *v <= INT32_MAX) return static_cast<int>(*v);
  fail(line, "unknown link type " + quote(w));
}

// One word of a flavor: its field mask and value; false for another word.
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
  for (const Row& r : rows)
    if (w == r.word) {
      mask = r.mask;
      bits = r.bits;
      return true;
    }
  return false;
}

// The flavor words of a dump line ("glob public variable value"; fields
// without a name print as nothing).
uint32_t flavor_of_text(int line, std::string_view text) {
  uint32_t flavor = 0, seen = 0;
  Cur c(line, text);
  for (c.ws(); !c.rest().empty(); c.ws()) {
    std::string_view w = c.word();
    uint32_t mask, bits;
    if (!flavor_word(w, mask, bits) || (seen & mask)) fail(line, "bad flavor word " + quote(w));
    seen |= mask;
    flavor |= bits;
  }
  return flavor;
}

// --- Types -------------------------------------------------------------------------------

struct Type {
  int bt = BT_BAD;          // a base type; BT_ARRAY, BT_TABLE and BT_COMP have parts
  std::vector<Type> parts;  // element; key and value; members
};

std::string type_text(const Type& t) {
  switch (t.bt) {
    case BT_ARRAY: return "array of " + type_text(t.parts[0]);
    case BT_TABLE: return "table of " + type_text(t.parts[0]) + " to " + type_text(t.parts[1]);
    case BT_COMP: {
      std::string s = "{";
      for (size_t i = 0; i < t.parts.size(); i++) s += (i ? ", " : "") + type_text(t.parts[i]);
      return s + "}";
    }
    default: return decl_bt_name(t.bt);
  }
}

// Base types a declaration may name directly.
bool scalar_type(int bt) {
  return bt != BT_BAD && bt != BT_ARRAY && bt != BT_TABLE && bt != BT_COMP && bt != BT_POINTER;
}

// --- The module being assembled ------------------------------------------------------

struct Func {
  std::string name;
  int line = 0;
  int32_t fsym = -1;                       // its FSYM entry
  std::vector<oseginx> params, locals;     // DSYM references
  std::map<std::string, int32_t> frame;    // parameter and local names: frame offsets
  struct Label {
    int32_t inst;  // the instruction it names
    int line;
  };
  std::map<std::string, Label> labels;
  int32_t first_inst = -1;
  struct Fix {
    int32_t inst;
    std::string name;
    int mode;
    int line;
  };
  std::vector<Fix> fixes;  // FRM and REL names, resolved at .end
};

enum class SymKind { FUNC, DATA, STRING, LINK };
struct Sym {
  SymKind kind;
  oseginx ref;     // DVAL or LINK reference; for a function its FSYM index
  int line;
};

struct RefModule {
  std::string name;
  int32_t msym;
  std::vector<oseginx> funcs, data, types;  // its external symbols
};

struct Module {
  std::string name;
  int line = 0;
  std::vector<MSYM> msym;
  std::vector<DSYM> dsym;
  std::vector<FSYM> fsym;
  std::vector<TSYM> tsym;
  std::vector<TSPC> tspc;
  std::string strs;
  bool strs_open_end = false;  // the string segment ends without a NUL
  std::vector<ILST> ilst;
  std::vector<dval> cells;
  std::vector<INST> inst;
  std::vector<LINK> link;
  std::vector<SREF> sref;

  // Texts of the string segment wanted by name fields, filled in at the end.
  struct TextFix {
    std::string text;
    std::function<void(oseginx)> set;
  };
  std::vector<TextFix> texts;

  // Declarations.
  int32_t self = -1;  // the module's own MSYM entry, made by the first declaration
  std::vector<oseginx> own_funcs, own_data, own_types;
  std::vector<RefModule> refs;
  std::map<std::string, Sym> syms;
  std::map<std::string, Type> named_types;
  std::map<std::string, oseginx> tspc_of;  // type text: its TSPC entry
  struct SegFix {
    int32_t inst;
    std::string name;
    int line;
  };
  std::vector<SegFix> segfixes;  // SEG operands naming symbols

  // Line table.
  std::string source;
  std::string last_file;
  int32_t last_line = -1;
};

template <class T>
int32_t count_of(const std::vector<T>& v) {
  return static_cast<int32_t>(v.size());
}

// --- The assembler -----------------------------------------------------------------------

class Assembler {
 public:
  Assembler(mtxid pool, std::string file) : pool_(pool), file_(std::move(file)) {
    size_t slash = file_.find_last_of("/\\");
    base_ = slash == std::string::npos ? file_ : file_.substr(slash + 1);
  }
  void line(std::string_view text, int lineno);
  void finish(int lineno);
  std::vector<OIMG*> images;

 private:
  void directive(Toks& t, const std::string& d);
  void raw_entry(Cur& c, std::string_view kind, int line);
  void instruction(Toks& t, int lineno);
  void end_module(int lineno);
  void end_function();
  OIMG* build(int lineno);

  // Declarations.
  Module& mod(int line);
  void declare(int line);
  void new_symbol(int line, const std::string& name, Sym sym);
  uint32_t flavor(Toks& t, uint32_t dflt);
  Type type(Toks& t);
  oseginx tspec(int line, const Type& t);
  std::vector<dval> cells_of(int line, const Type& t);
  oseginx append_cells(int line, const std::vector<dval>& cells);
  oseginx addlist(const std::vector<oseginx>& refs);
  void want_text(std::string text, std::function<void(oseginx)> set);
  void link_decl(Toks& t);
  int32_t ref_module(const std::string& name);
  int32_t source_line(int lineno) const { return lineno + line_shift_; }

  template <class T>
  int32_t next_index(int line, const std::vector<T>& v, std::string_view kind, int64_t given);

  mtxid pool_;
  std::string file_, base_;
  std::unique_ptr<Module> mod_;
  std::optional<Func> fn_;
  int line_shift_ = 0;
  std::vector<std::string> names_;  // module names of this listing
};

Module& Assembler::mod(int line) {
  if (!mod_) fail(line, "no .module before this line");
  return *mod_;
}

// Asks for a text of the string segment; set receives its reference.
void Assembler::want_text(std::string text, std::function<void(oseginx)> set) {
  mod_->texts.push_back({std::move(text), std::move(set)});
}

void Assembler::line(std::string_view raw, int lineno) {
  std::string_view s = trim(strip_comment(raw));
  if (s.empty()) return;
  if (s.substr(0, 8) == "Dump of ") {
    Cur c(lineno, s);
    c.need("Dump of");
    std::string_view kind = c.word();
    bool known = false;
    for (int id = OSID_MIN; id <= OSID_MAX; id++) known |= kind == oseg_kinds[id].name;
    if (!known) fail(lineno, "unknown segment kind " + quote(kind));
    c.need("segment");
    c.need("(");
    c.word();  // the number shown is not significant
    return;
  }
  // A dump entry line: "msym(0): ..." and the like.
  size_t paren = s.find('(');
  if (paren != std::string_view::npos) {
    std::string_view head = s.substr(0, paren);
    for (int id = OSID_MIN; id <= OSID_MAX; id++) {
      std::string lower = oseg_kinds[id].name;
      for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (head == lower) {
        mod(lineno);
        Cur c(lineno, s);
        raw_entry(c, head, lineno);
        return;
      }
    }
  }
  Toks t(lineno, tokenize(lineno, s));
  if (s[0] == '.') {
    std::string d = t.word("a directive");
    directive(t, d);
    return;
  }
  instruction(t, lineno);
}

// --- Dump entry lines ---------------------------------------------------------------------

template <class T>
int32_t Assembler::next_index(int line, const std::vector<T>& v, std::string_view kind, int64_t given) {
  if (given != count_of(v))
    fail(line, std::string(kind) + "(" + std::to_string(given) + ") is out of order: the next " +
                   std::string(kind) + " entry is " + std::to_string(v.size()));
  if (count_of(v) >= KASM_SEG_ENTRIES_MAX) fail(line, std::string(kind) + " segment is full");
  return count_of(v);
}

void Assembler::raw_entry(Cur& c, std::string_view kind, int line) {
  Module& m = *mod_;
  c.need(std::string(kind) + "(");
  std::string_view idx = c.rest().substr(0, c.rest().find(')'));
  auto given = parse_int(idx);
  if (!given) fail(line, "bad entry number " + quote(idx));
  c.set_pos(c.pos() + idx.size());
  c.need("):");

  // Reference fields print the index of the referenced entry ("%-3d") or
  // "(bad)"; a full reference in hex is accepted too.
  auto ref = [&](int segid) -> oseginx {
    std::string_view w = c.word();
    if (w == "(bad)") return OSEGINX_NONE;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
      return static_cast<oseginx>(word_of(line, w));
    return oseg_makeinx(segid, small_of(line, w, OSEGINX_MAX, "entry index"));
  };
  auto ref_after = [&](std::string_view key, int segid) {
    c.need(key);
    return ref(segid);
  };
  auto hex = [&]() { return static_cast<int32_t>(word_of(line, c.word(), true)); };
  auto dec = [&]() { return static_cast<int32_t>(word_of(line, c.word())); };
  // A name field: its text, looked up in the string segment at the end.
  auto name = [&](std::string_view key, auto setter) {
    std::string_view text = c.field_before(key);
    if (text == "(bad)") {
      setter(OSEGINX_NONE);
    } else {
      want_text(std::string(text), setter);
    }
  };

  // A symbol entry: a new entry whose first printed field is its name.
  auto named_entry = [&](auto& vec, std::string_view key) {
    int32_t i = next_index(line, vec, kind, *given);
    vec.push_back({});
    auto* v = &vec;
    name(key, [v, i](oseginx r) { (*v)[i].name = r; });
    return i;
  };
  // The flavor words that end a symbol line.
  auto flavor_rest = [&]() {
    c.need("flavor:");
    uint32_t flavor = flavor_of_text(line, c.rest());
    c.set_pos(c.all().size());
    return flavor;
  };

  if (kind == "msym") {
    int32_t i = named_entry(m.msym, " mlst:");
    m.msym[i].mlst = ref_after("mlst:", OSID_ILST);
    m.msym[i].dlst = ref_after("dlst:", OSID_ILST);
    m.msym[i].flst = ref_after("flst:", OSID_ILST);
    m.msym[i].tlst = ref_after("tlst:", OSID_ILST);
  } else if (kind == "dsym") {
    int32_t i = named_entry(m.dsym, " tspec:");
    m.dsym[i].tspec = ref_after("tspec:", OSID_TSPC);
    c.need("loc:");
    m.dsym[i].loc = hex();
    m.dsym[i].flavor = flavor_rest();
  } else if (kind == "fsym") {
    int32_t i = named_entry(m.fsym, " tspec:");
    m.fsym[i].tspec = ref_after("tspec:", OSID_TSPC);
    m.fsym[i].inst = ref_after("inst:", OSID_INST);
    m.fsym[i].flst = ref_after("flst:", OSID_ILST);
    m.fsym[i].llst = ref_after("llst:", OSID_ILST);
    m.fsym[i].flavor = flavor_rest();
  } else if (kind == "tsym") {
    int32_t i = named_entry(m.tsym, " tspec:");
    m.tsym[i].tspec = ref_after("tspec:", OSID_TSPC);
    m.tsym[i].flavor = flavor_rest();
  } else if (kind == "tspc") {
    int32_t i = named_entry(m.tspc, " alst:");
    m.tspc[i].alst = ref_after("alst:", OSID_ILST);
    c.need("builtin:");
    std::string_view b = c.word();
    if (b != "yes" && b != "no") fail(line, "builtin must be yes or no");
    m.tspc[i].builtin = b == "yes";
    m.tspc[i].dvalinx = ref_after("dvalinx:", OSID_DVAL);
  } else if (kind == "strs") {
    if (*given != int64_t(m.strs.size()) || m.strs_open_end)
      fail(line, "strs(" + std::to_string(*given) + ") is out of order: the next text starts at " +
                     std::to_string(m.strs.size()));
    c.ws();
    if (c.rest().empty() || c.rest()[0] != '"') fail(line, "expected a quoted text");
    size_t p = c.pos();
    std::string text = unquote(line, c.all(), p);
    c.set_pos(p);
    m.strs += text;
    if (c.eat("(no NUL)")) {
      m.strs_open_end = true;
    } else {
      m.strs += '\0';
    }
    if (m.strs.size() > size_t(KASM_SEG_ENTRIES_MAX)) fail(line, "STRS segment is full");
  } else if (kind == "ilst") {
    next_index(line, m.ilst, kind, *given);
    if (c.eat("(bad index)")) {
      m.ilst.push_back({OSEGINX_NONE});
    } else {
      c.need("segid:");
      uint32_t segid = static_cast<uint32_t>(small_of(line, c.word(), 0xFFFF, "segment id"));
      c.need("index:");
      std::string_view w = c.word();
      uint32_t index = w == "(bad)" ? 0xFFFF : static_cast<uint32_t>(small_of(line, w, 0xFFFF, "entry index"));
      m.ilst.push_back({static_cast<oseginx>(segid << 16 | index)});
    }
  } else if (kind == "dval") {
    next_index(line, m.cells, kind, *given);
    c.need("bt =");
    std::string_view w = c.word();
    uint32_t generic = 0;
    if (w == "generic") {
      generic = DVAL_GENERIC;
      w = c.word();
    }
    int bt = decl_bt_by_name(std::string(w).c_str());
    if (bt == 0 && w != decl_bt_name(0)) fail(line, "unknown base type " + quote(w));
    c.need("uval =");
    int32_t uval = hex();
    if (uval < 0) fail(line, "uval must not be negative");
    c.need("flags =");
    uint32_t flags = 0;
    for (;;) {
      size_t at = c.pos();
      std::string_view f = c.word();
      if (f == "ptrval") {
        c.set_pos(at);
        break;
      }
      if (f == "INIT") flags |= INIT;
      else if (f == "ABSP") flags |= ABSP;
      else if (f == "RELP") flags |= RELP;
      else if (f == "SINX") flags |= SINX;
      else if (f != "(none)") fail(line, "unknown flag " + quote(f));
    }
    c.need("ptrval =");
    int32_t ptr = hex();
    dval cell{};
    dval_set_typeword(&cell, uint32_t(bt) << 24 | generic | flags);
    dval_set_uval(&cell, uval);
    dval_set_ival(&cell, ptr);
    m.cells.push_back(cell);
  } else if (kind == "inst") {
    next_index(line, m.inst, kind, *given);
    c.need("opc =");
    int op = opcode_by_name(line, c.word());
    c.need("(");
    int arg = small_of(line, c.field_before(")"), KASM_BYTE_MAX, "argument byte");
    c.need(")");
    c.need("adm =");
    int admode = admode_by_text(line, c.word());
    c.need("(");
    int adm = small_of(line, c.field_before(")"), KASM_BYTE_MAX, "adm byte");
    c.need(")");
    c.need("operand =");
    m.inst.push_back(*inst_make(op, arg, admode, adm, hex()));
    if (fn_ && fn_->first_inst < 0) fn_->first_inst = count_of(m.inst) - 1;
  } else if (kind == "link") {
    next_index(line, m.link, kind, *given);
    int type = linktype_by_name(line, c.word());
    c.need("msym:");
    oseginx msym = hex();
    c.need("lsym:");
    oseginx lsym = hex();
    LINK* e = link_new(pool_, type, msym, lsym);
    if (!e) fail(line, "out of memory");
    m.link.push_back(*e);
    mtx_free(pool_, e);
  } else if (kind == "sref") {
    int32_t i = next_index(line, m.sref, kind, *given);
    m.sref.push_back({});
    c.need("file =");
    name(" line = ", [&m, i](oseginx r) { m.sref[i].file = r; });
    c.need("line =");
    m.sref[i].line = dec();
    c.need("instoff =");
    m.sref[i].instoff = dec();
  }
  c.done();
}

// --- Declarations -------------------------------------------------------------------------

void Assembler::declare(int line) {
  Module& m = mod(line);
  if (m.self >= 0) return;
  m.self = count_of(m.msym);
  m.msym.push_back({});
  want_text(m.name, [&m](oseginx r) { m.msym[m.self].name = r; });
}

void Assembler::new_symbol(int line, const std::string& name, Sym sym) {
  auto [it, fresh] = mod_->syms.emplace(name, sym);
  if (!fresh) fail(line, quote(name) + " is defined twice (first on line " + std::to_string(it->second.line) + ")");
}

// Flavor words before a declaration's type; the fields not given keep dflt.
uint32_t Assembler::flavor(Toks& t, uint32_t dflt) {
  uint32_t seen = 0, flavor = dflt;
  for (;;) {
    if (t.end() || t.is_text()) return flavor;
    uint32_t mask, bits;
    if (!flavor_word(t.peek(), mask, bits)) return flavor;
    if (seen & mask) fail(t.line(), "flavor word " + quote(t.peek()) + " repeats a field");
    t.word("a flavor word");
    seen |= mask;
    flavor = (flavor & ~mask) | bits;
  }
}

Type Assembler::type(Toks& t) {
  Type ty;
  if (t.eat("{")) {
    ty.bt = BT_COMP;
    if (!t.is("}")) {
      do ty.parts.push_back(type(t));
      while (t.eat(","));
    }
    t.need("}");
    return ty;
  }
  std::string w = t.word("a type");
  if (w == "array" || w == "table") {
    ty.bt = w == "array" ? BT_ARRAY : BT_TABLE;
    t.need("of");
    ty.parts.push_back(type(t));
    if (ty.bt == BT_TABLE) {
      t.need("to");
      ty.parts.push_back(type(t));
    }
    return ty;
  }
  auto named = mod_->named_types.find(w);
  if (named != mod_->named_types.end()) return named->second;
  ty.bt = decl_bt_by_name(w.c_str());
  if (!scalar_type(ty.bt)) fail(t.line(), "unknown type " + quote(w));
  return ty;
}

// The template cells of a type, as they lie in place; cells that a template
// refers to (array elements, table keys and values) are appended first.
std::vector<dval> Assembler::cells_of(int line, const Type& t) {
  auto cell = [](uint32_t type, int32_t word) {
    dval c{};
    dval_set_typeword(&c, type);
    dval_set_uval(&c, MTXID_BAD);
    dval_set_ival(&c, word);
    return c;
  };
  switch (t.bt) {
    case BT_ARRAY: {
      oseginx elem = append_cells(line, cells_of(line, t.parts[0]));
      return {cell(uint32_t(BT_ARRAY) << 24 | SINX, elem)};
    }
    case BT_TABLE: {
      std::vector<dval> key = cells_of(line, t.parts[0]);
      std::vector<dval> value = cells_of(line, t.parts[1]);
      oseginx first = append_cells(line, key);
      append_cells(line, value);
      return {cell(uint32_t(BT_TABLE) << 24 | SINX, first)};
    }
    case BT_COMP: {
      std::vector<dval> body;
      for (const Type& member : t.parts) {
        std::vector<dval> cells = cells_of(line, member);
        body.insert(body.end(), cells.begin(), cells.end());
        if (body.size() + 1 > size_t(KASM_COMP_BODY_MAX))
          fail(line, "a composite body holds at most " + std::to_string(KASM_COMP_BODY_MAX) + " cells");
      }
      std::vector<dval> cells = {cell(uint32_t(BT_COMP) << 24 | INIT | RELP, 1),
                                 cell(uint32_t(BT_INTEGER) << 24 | INIT, int32_t(body.size() + 1))};
      cells.insert(cells.end(), body.begin(), body.end());
      return cells;
    }
    case BT_GENERIC: return {cell(DVAL_VOID_GENERIC, 0)};
    default: return {cell(uint32_t(t.bt) << 24, 0)};
  }
}

oseginx Assembler::append_cells(int line, const std::vector<dval>& cells) {
  Module& m = *mod_;
  if (m.cells.size() + cells.size() > size_t(KASM_SEG_ENTRIES_MAX)) fail(line, "DVAL segment is full");
  oseginx first = oseg_makeinx(OSID_DVAL, count_of(m.cells));
  m.cells.insert(m.cells.end(), cells.begin(), cells.end());
  return first;
}

// The type's TSPC entry, made on first use with its template cells.
oseginx Assembler::tspec(int line, const Type& t) {
  Module& m = *mod_;
  std::string text = type_text(t);
  auto found = m.tspc_of.find(text);
  if (found != m.tspc_of.end()) return found->second;
  oseginx cells = append_cells(line, cells_of(line, t));
  oseginx alst = addlist({});
  if (count_of(m.tspc) >= KASM_SEG_ENTRIES_MAX) fail(line, "TSPC segment is full");
  int32_t i = count_of(m.tspc);
  m.tspc.push_back({scalar_type(t.bt) ? 1 : 0, OSEGINX_NONE, alst, cells});
  want_text(text, [&m, i](oseginx r) { m.tspc[i].name = r; });
  oseginx ref = oseg_makeinx(OSID_TSPC, i);
  m.tspc_of.emplace(text, ref);
  return ref;
}

// Appends a list ended by -1; the empty list shares the first -1 entry.
oseginx Assembler::addlist(const std::vector<oseginx>& refs) {
  Module& m = *mod_;
  if (refs.empty()) {
    for (int32_t i = 0; i < count_of(m.ilst); i++)
      if (m.ilst[i].inx == OSEGINX_NONE) return oseg_makeinx(OSID_ILST, i);
  }
  if (m.ilst.size() + refs.size() + 1 > size_t(KASM_SEG_ENTRIES_MAX)) fail(m.line, "ILST segment is full");
  oseginx first = oseg_makeinx(OSID_ILST, count_of(m.ilst));
  for (oseginx r : refs) m.ilst.push_back({r});
  m.ilst.push_back({OSEGINX_NONE});
  return first;
}

int32_t Assembler::ref_module(const std::string& name) {
  Module& m = *mod_;
  for (const RefModule& r : m.refs)
    if (r.name == name) return r.msym;
  int32_t i = count_of(m.msym);
  m.msym.push_back({});
  want_text(name, [&m, i](oseginx r) { m.msym[i].name = r; });
  m.refs.push_back({name, i, {}, {}, {}});
  return i;
}

void Assembler::link_decl(Toks& t) {
  Module& m = *mod_;
  int line = t.line();
  std::string kind = t.word("a link type (DATA, TYPE, FUNC, CFUNC or RFUNC)");
  int type = -1;
  for (int lt = LT_DATA; lt <= LT_RFUNC; lt++)
    if (kind == link_typename(lt)) type = lt;
  if (type < 0) fail(line, "unknown link type " + quote(kind));
  std::string target = t.name("module:symbol");
  size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
    fail(line, "expected module:symbol, found " + quote(target));
  std::string modname = target.substr(0, colon), symbol = target.substr(colon + 1);
  std::string alias = symbol;
  if (t.eat("as")) alias = t.word("a name");
  t.done();

  int32_t msym = ref_module(modname);
  oseginx lsym;
  RefModule* ref = nullptr;
  for (RefModule& r : m.refs)
    if (r.msym == msym) ref = &r;
  auto named = [&](auto& vec, int segid) {
    int32_t i = count_of(vec);
    if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "symbol segment is full");
    vec.push_back({});
    vec[i].flavor = FLAVOR_EXTERN;
    vec[i].tspec = OSEGINX_NONE;
    auto* v = &vec;
    want_text(symbol, [v, i](oseginx r) { (*v)[i].name = r; });
    return oseg_makeinx(segid, i);
  };
  if (type == LT_DATA) {
    lsym = named(m.dsym, OSID_DSYM);
    m.dsym.back().loc = OSEGINX_NONE;
    ref->data.push_back(lsym);
  } else if (type == LT_TYPE) {
    lsym = named(m.tsym, OSID_TSYM);
    ref->types.push_back(lsym);
  } else {
    lsym = named(m.fsym, OSID_FSYM);
    FSYM& f = m.fsym.back();
    f.inst = f.flst = f.llst = OSEGINX_NONE;
    ref->funcs.push_back(lsym);
  }
  if (count_of(m.link) >= KASM_SEG_ENTRIES_MAX) fail(line, "LINK segment is full");
  LINK* e = link_new(pool_, type, oseg_makeinx(OSID_MSYM, msym), lsym);
  if (!e) fail(line, "out of memory");
  m.link.push_back(*e);
  mtx_free(pool_, e);
  new_symbol(line, alias, {SymKind::LINK, oseg_makeinx(OSID_LINK, count_of(m.link) - 1), line});
}

void Assembler::directive(Toks& t, const std::string& d) {
  int line = t.line();
  if (d == ".module") {
    std::string name = t.name("a module name");
    t.done();
    if (fn_) fail(fn_->line, "function " + quote(fn_->name) + " has no .end");
    if (mod_) end_module(line);
    for (const std::string& n : names_)
      if (n == name) fail(line, "module " + quote(name) + " is defined twice");
    names_.push_back(name);
    mod_ = std::make_unique<Module>();
    mod_->name = name;
    mod_->line = line;
    mod_->source = base_;
    line_shift_ = 0;
    return;
  }
  Module& m = mod(line);
  if (d == ".source") {
    m.source = t.name("a source file name");
    t.done();
  } else if (d == ".line") {
    line_shift_ = static_cast<int>(word_of(line, t.word("a line number"))) - (line + 1);
    t.done();
  } else if (d == ".func") {
    if (fn_) fail(fn_->line, "function " + quote(fn_->name) + " has no .end");
    declare(line);
    uint32_t flv = flavor(t, FLAVOR_FUNC);
    Type result = type(t);
    std::string name = t.name("a function name");
    fn_.emplace();
    fn_->name = name;
    fn_->line = line;
    int32_t i = count_of(m.fsym);
    if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "FSYM segment is full");
    oseginx result_spec = tspec(line, result);
    m.fsym.push_back({flv, OSEGINX_NONE, result_spec, OSEGINX_NONE, OSEGINX_NONE, OSEGINX_NONE});
    fn_->fsym = i;
    want_text(name, [&m, i](oseginx r) { m.fsym[i].name = r; });
    t.need("(");
    std::vector<std::string> pnames;
    if (!t.is(")")) {
      do {
        uint32_t pflv = flavor(t, FLAVOR_PARAM);
        Type pt = type(t);
        if (pt.bt == BT_VOID) fail(line, "a parameter cannot be void");
        std::string pname = t.word("a parameter name");
        for (const std::string& n : pnames)
          if (n == pname) fail(line, "parameter " + quote(pname) + " is named twice");
        pnames.push_back(pname);
        oseginx spec = tspec(line, pt);
        int32_t d_i = count_of(m.dsym);
        if (d_i >= KASM_SEG_ENTRIES_MAX) fail(line, "DSYM segment is full");
        m.dsym.push_back({pflv, OSEGINX_NONE, spec, OSEGINX_NONE});
        want_text(pname, [&m, d_i](oseginx r) { m.dsym[d_i].name = r; });
        fn_->params.push_back(oseg_makeinx(OSID_DSYM, d_i));
      } while (t.eat(","));
    }
    t.need(")");
    t.done();
    // Arguments lie just below the frame: the last one at -1.
    int32_t n = count_of(pnames);
    for (int32_t k = 0; k < n; k++) fn_->frame[pnames[k]] = k - n;
    new_symbol(line, name, {SymKind::FUNC, i, line});
    m.own_funcs.push_back(oseg_makeinx(OSID_FSYM, i));
  } else if (d == ".local") {
    if (!fn_) fail(line, ".local outside a function");
    uint32_t flv = flavor(t, FLAVOR_LOCAL);
    Type lt = type(t);
    if (lt.bt == BT_VOID) fail(line, "a local cannot be void");
    std::string name = t.word("a local name");
    t.done();
    if (fn_->frame.count(name)) fail(line, quote(name) + " is already a parameter or local");
    oseginx spec = tspec(line, lt);
    int32_t i = count_of(m.dsym);
    if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "DSYM segment is full");
    m.dsym.push_back({flv, OSEGINX_NONE, spec, OSEGINX_NONE});
    want_text(name, [&m, i](oseginx r) { m.dsym[i].name = r; });
    fn_->frame[name] = count_of(fn_->locals);
    fn_->locals.push_back(oseg_makeinx(OSID_DSYM, i));
  } else if (d == ".end") {
    t.done();
    if (!fn_) fail(line, ".end outside a function");
    end_function();
  } else if (d == ".data") {
    declare(line);
    uint32_t flv = flavor(t, FLAVOR_DATA);
    Type dt = type(t);
    if (dt.bt == BT_VOID) fail(line, "data cannot be void");
    std::string name = t.name("a data name");
    oseginx spec = tspec(line, dt);
    std::vector<dval> cells = cells_of(line, dt);
    std::optional<std::string> text;
    if (t.eat("=")) {
      dval& c = cells[0];
      if (dt.bt == BT_STRING) {
        text = t.text("a string value");
        dval_set_flags(&c, INIT | SINX);
      } else if (dt.bt == BT_INTEGER || dt.bt == BT_ENUM || dt.bt == BT_TIME) {
        dval_set_ival(&c, static_cast<int32_t>(word_of(line, t.word("an integer value"))));
        dval_set_flags(&c, INIT);
      } else if (dt.bt == BT_BOOLEAN) {
        std::string v = t.word("true or false");
        if (v != "true" && v != "false") fail(line, "a boolean value is true or false");
        dval_set_ival(&c, v == "true");
        dval_set_flags(&c, INIT);
      } else if (dt.bt == BT_FLOAT) {
        std::string v = t.word("a float value");
        auto bits = float_bits(v);
        if (!bits) fail(line, "bad float value " + quote(v));
        dval_set_ival(&c, static_cast<int32_t>(*bits));
        dval_set_flags(&c, INIT);
      } else {
        fail(line, "type " + type_text(dt) + " takes no initial value");
      }
    }
    t.done();
    oseginx loc = append_cells(line, cells);
    if (text) {
      int32_t ci = oseg_inx2index(loc);
      want_text(*text, [&m, ci](oseginx r) { dval_set_ival(&m.cells[ci], r); });
    }
    int32_t i = count_of(m.dsym);
    if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "DSYM segment is full");
    m.dsym.push_back({flv, OSEGINX_NONE, spec, loc});
    want_text(name, [&m, i](oseginx r) { m.dsym[i].name = r; });
    m.own_data.push_back(oseg_makeinx(OSID_DSYM, i));
    new_symbol(line, name, {SymKind::DATA, loc, line});
  } else if (d == ".string") {
    declare(line);
    std::string name = t.name("a string name");
    std::string text = t.text("the string's text");
    t.done();
    dval c{};
    dval_set_typeword(&c, uint32_t(BT_STRING) << 24 | INIT | SINX);
    dval_set_uval(&c, MTXID_BAD);
    oseginx loc = append_cells(line, {c});
    int32_t ci = oseg_inx2index(loc);
    want_text(text, [&m, ci](oseginx r) { dval_set_ival(&m.cells[ci], r); });
    new_symbol(line, name, {SymKind::STRING, loc, line});
  } else if (d == ".type") {
    declare(line);
    uint32_t flv = flavor(t, FLAVOR_TYPE);
    std::string name = t.word("a type name");
    uint32_t mask, bits;
    if (decl_bt_by_name(name.c_str()) || flavor_word(name, mask, bits) || name == "array" || name == "table" ||
        name == "of" || name == "to" || m.named_types.count(name))
      fail(line, "type name " + quote(name) + " is taken");
    t.need("=");
    Type ty = type(t);
    t.done();
    oseginx spec = tspec(line, ty);
    int32_t i = count_of(m.tsym);
    if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "TSYM segment is full");
    m.tsym.push_back({flv, OSEGINX_NONE, spec});
    want_text(name, [&m, i](oseginx r) { m.tsym[i].name = r; });
    m.own_types.push_back(oseg_makeinx(OSID_TSYM, i));
    m.named_types.emplace(name, ty);
  } else if (d == ".link") {
    declare(line);
    link_decl(t);
  } else {
    fail(line, "unknown directive " + quote(d));
  }
}

// --- Instructions ------------------------------------------------------------------------

bool is_name(std::string_view w) {
  if (w.empty() || !(isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$')) return false;
  return true;
}

void Assembler::instruction(Toks& t, int lineno) {
  Module& m = mod(lineno);
  if (!t.is_text() && t.peek().size() > 1 && t.peek().back() == ':' &&
      is_name(std::string_view(t.peek()).substr(0, t.peek().size() - 1))) {
    std::string label = t.word("a label");
    label.pop_back();
    if (!fn_) fail(lineno, "label " + quote(label) + " outside a function");
    if (!fn_->labels.emplace(label, Func::Label{count_of(m.inst), lineno}).second)
      fail(lineno, "label " + quote(label) + " is defined twice");
    if (t.end()) return;
  }
  if (!fn_) fail(lineno, "instruction outside a function");
  if (t.is("op") || t.is("opc")) {
    t.word("op");
    t.need("=");
  }
  int op = opcode_by_name(lineno, t.word("an opcode"));
  int arg = 0, admode = inst_admode(AMT_UNKNOWN, 0), adm = 0;
  uint32_t operand = 0;
  std::optional<std::string> name;
  if (t.eat("(")) {
    arg = small_of(lineno, t.word("the argument byte"), KASM_BYTE_MAX, "argument byte");
    t.need(")");
  }
  if (!t.end()) {
    if (t.is("adm")) {
      t.word("adm");
      t.need("=");
    }
    admode = admode_by_text(lineno, t.word("an addressing mode"));
    if (t.eat("(")) {
      std::string w = t.word("the adm byte");
      int bt = decl_bt_by_name(w.c_str());
      adm = bt ? bt : small_of(lineno, w, KASM_BYTE_MAX, "adm byte");
      t.need(")");
    }
    if (!t.end()) {
      if (t.is("operand")) {
        t.word("operand");
        t.need("=");
      }
      std::string w = t.word("an operand");
      if (w == "type" && t.is("(")) {
        if (inst_adm_type(admode) != AMT_SEGMENT) fail(lineno, "a type operand needs the mode SEG");
        t.need("(");
        Type ty = type(t);
        t.need(")");
        operand = static_cast<uint32_t>(tspec(lineno, ty));
      } else if (is_name(w)) {
        name = w;
      } else if (looks_float(w)) {
        auto bits = float_bits(w);
        if (!bits) fail(lineno, "bad operand " + quote(w));
        operand = *bits;
      } else {
        operand = word_of(lineno, w);
      }
    }
  }
  t.done();
  if (count_of(m.inst) >= KASM_SEG_ENTRIES_MAX) fail(lineno, "INST segment is full");
  int32_t index = count_of(m.inst);
  if (name) {
    int mode = inst_adm_type(admode);
    if (mode == AMT_FRAME || mode == AMT_RELATIVE)
      fn_->fixes.push_back({index, *name, mode, lineno});
    else if (mode == AMT_SEGMENT)
      m.segfixes.push_back({index, *name, lineno});
    else
      fail(lineno, "a name operand needs the mode FRM, REL or SEG");
  }
  m.inst.push_back(*inst_make(op, arg, admode, adm, static_cast<int32_t>(operand)));
  if (fn_->first_inst < 0) fn_->first_inst = index;

  // The line table: a new entry where the source line changes.
  int32_t src = source_line(lineno);
  if (m.sref.empty() || m.last_line != src || m.last_file != m.source) {
    if (count_of(m.sref) >= KASM_SEG_ENTRIES_MAX) fail(lineno, "SREF segment is full");
    int32_t i = count_of(m.sref);
    m.sref.push_back({OSEGINX_NONE, src, index});
    want_text(m.source, [&m, i](oseginx r) { m.sref[i].file = r; });
    m.last_line = src;
    m.last_file = m.source;
  }
}

// --- Ends ------------------------------------------------------------------------------------

void Assembler::end_function() {
  Module& m = *mod_;
  Func& f = *fn_;
  if (f.first_inst < 0) fail(f.line, "function " + quote(f.name) + " has no instructions");
  for (const auto& [label, at] : f.labels)
    if (at.inst >= count_of(m.inst)) fail(at.line, "label " + quote(label) + " has no instruction after it");
  for (const Func::Fix& fix : f.fixes) {
    int32_t value;
    if (fix.mode == AMT_FRAME) {
      auto it = f.frame.find(fix.name);
      if (it == f.frame.end()) fail(fix.line, "unknown parameter or local " + quote(fix.name));
      value = it->second;
    } else {
      auto it = f.labels.find(fix.name);
      if (it == f.labels.end()) fail(fix.line, "unknown label " + quote(fix.name));
      value = it->second.inst - fix.inst;
    }
    inst_set_operand(&m.inst[fix.inst], value);
  }
  FSYM& sym = m.fsym[f.fsym];
  sym.inst = oseg_makeinx(OSID_INST, f.first_inst);
  sym.flst = addlist(f.params);
  sym.llst = addlist(f.locals);
  fn_.reset();
}

void Assembler::end_module(int lineno) {
  Module& m = *mod_;
  if (fn_) fail(fn_->line, "function " + quote(fn_->name) + " has no .end");
  for (const Module::SegFix& fix : m.segfixes) {
    auto it = m.syms.find(fix.name);
    if (it == m.syms.end()) fail(fix.line, "unknown symbol " + quote(fix.name));
    const Sym& sym = it->second;
    oseginx ref = sym.kind == SymKind::FUNC ? m.fsym[sym.ref].inst : sym.ref;
    inst_set_operand(&m.inst[fix.inst], ref);
  }
  if (m.self >= 0) {
    std::vector<oseginx> mods;
    for (const RefModule& r : m.refs) mods.push_back(oseg_makeinx(OSID_MSYM, r.msym));
    MSYM& self = m.msym[m.self];
    self.mlst = addlist(mods);
    self.dlst = addlist(m.own_data);
    self.flst = addlist(m.own_funcs);
    self.tlst = addlist(m.own_types);
    for (const RefModule& r : m.refs) {
      MSYM& e = m.msym[r.msym];
      e.mlst = addlist({});
      e.dlst = addlist(r.data);
      e.flst = addlist(r.funcs);
      e.tlst = addlist(r.types);
    }
  }
  // Each wanted text is the first text of the string segment equal to it,
  // appended when there is none.
  std::unordered_map<std::string, int32_t> first;
  for (size_t at = 0; at < m.strs.size();) {
    size_t nul = m.strs.find('\0', at);
    if (nul == std::string::npos) break;
    first.emplace(m.strs.substr(at, nul - at), static_cast<int32_t>(at));
    at = nul + 1;
  }
  for (Module::TextFix& fix : m.texts) {
    auto it = first.find(fix.text);
    int32_t at;
    if (it != first.end()) {
      at = it->second;
    } else {
      if (m.strs_open_end) fail(m.line, "module " + quote(m.name) + ": texts cannot follow a text without NUL");
      at = static_cast<int32_t>(m.strs.size());
      m.strs += fix.text;
      m.strs += '\0';
      if (m.strs.size() > size_t(KASM_SEG_ENTRIES_MAX)) fail(m.line, "module " + quote(m.name) + ": STRS segment is full");
      first.emplace(fix.text, at);
    }
    fix.set(oseg_makeinx(OSID_STRS, at));
  }
  images.push_back(build(lineno));
  mod_.reset();
}

std::string system_error() {
  std::string text = kasm_stack_text();
  return text.empty() ? "out of memory" : text;
}

OIMG* Assembler::build(int lineno) {
  Module& m = *mod_;
  struct Part {
    const void* data;
    size_t count;
  };
  const Part parts[OSID_MAX + 1] = {
      {nullptr, 0},
      {m.msym.data(), m.msym.size()},   {m.dsym.data(), m.dsym.size()}, {m.fsym.data(), m.fsym.size()},
      {m.tsym.data(), m.tsym.size()},   {m.tspc.data(), m.tspc.size()}, {m.strs.data(), m.strs.size()},
      {m.ilst.data(), m.ilst.size()},   {m.cells.data(), m.cells.size()}, {m.inst.data(), m.inst.size()},
      {m.link.data(), m.link.size()},   {m.sref.data(), m.sref.size()},
  };
  for (int id = OSID_MIN; id <= OSID_MAX; id++)
    if (parts[id].count > size_t(KASM_SEG_ENTRIES_MAX))
      fail(m.line, "module " + quote(m.name) + ": " + oseg_kinds[id].name + " segment has more than " +
                       std::to_string(KASM_SEG_ENTRIES_MAX) + " entries");
  OIMG* image = oimg_create(pool_, m.name.c_str());
  if (!image) fail(lineno, "cannot make the image of module " + quote(m.name) + ": " + system_error());
  for (int id = OSID_MIN; id <= OSID_MAX; id++) {
    OSEG* seg = oseg_new(image->pool, id, oseg_kinds[id].mem_size);
    bool ok = seg != nullptr;
    if (ok && parts[id].count) ok = oseg_append(seg, parts[id].data, static_cast<int32_t>(parts[id].count)) != -1;
    if (ok) ok = oimg_addseg(image, seg) != 0;
    if (!ok) {
      oimg_free(image);
      fail(lineno, "cannot make the image of module " + quote(m.name) + ": " + system_error());
    }
  }
  return image;
}

void Assembler::finish(int lineno) {
  if (!mod_) fail(lineno, "the listing holds no .module");
  end_module(lineno);
}

}  // namespace

int kasm_assemble_text(mtxid pool, const char* name, std::string_view text, std::vector<OIMG*>& images,
                       std::string& error) {
  Assembler as(pool, name);
  int lineno = 0;
  try {
    for (size_t at = 0; at < text.size() || lineno == 0;) {
      size_t eol = text.find('\n', at);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view line = text.substr(at, eol - at);
      lineno++;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find('\0') != std::string_view::npos) fail(lineno, "NUL byte in the listing");
      as.line(line, lineno);
      at = eol + 1;
    }
    as.finish(lineno);
  } catch (const Failure& f) {
    for (OIMG* image : as.images) oimg_free(image);
    error = std::string(name) + "(" + std::to_string(f.line) + "): " + f.text;
    return 0;
  }
  images.insert(images.end(), as.images.begin(), as.images.end());
  return 1;
}

int kasm_assemble_file(mtxid pool, const char* path, std::vector<OIMG*>& images, std::string& error) {
  FILE* f = FileSys_Open(path, "rb");
  if (!f) {
    error = std::string(path) + ": cannot open the listing (" + strerror(errno) + ")";
    return 0;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool bad = ferror(f) != 0;
  fclose(f);
  if (bad) {
    error = std::string(path) + ": cannot read the listing";
    return 0;
  }
  return kasm_assemble_text(pool, path, text, images, error);
}
