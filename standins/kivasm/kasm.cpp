// The listing assembler.  A listing is read line by line; every line that
// makes entries appends them to the module's segments at once, so entries
// lie in the order of the lines that make them.  Names that are not known
// yet (functions called before their definition, labels, texts of the string
// segment) are recorded as fixups and filled in when the function or the
// module ends; the finished module goes to the image emitter.
#include "kivasm/kasm.h"

#include "kivasm/kasm_asm.h"
#include "kivasm/kasm_emit.h"
#include "kiv.obj/oimg.h"

namespace kasm {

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

// --- Instructions ------------------------------------------------------------

// An instruction line as inst_print writes it, with the keywords, the
// bytes and the operand optional.
struct InstLine {
  int op = 0, arg = 0, admode = inst_admode(AMT_UNKNOWN, 0), adm = 0;
  uint32_t operand = 0;
  std::optional<std::string> name;  // a name operand, resolved later
};

namespace {

// "[kw =]": the keyword and its "=" when the line writes them.
void keyword(Toks& t, const char* kw, const char* alias = nullptr) {
  if (t.is(kw) || (alias && t.is(alias))) {
    t.word(kw);
    t.need("=");
  }
}

}  // namespace

// A label before an instruction; true when the line holds nothing else.
bool Assembler::label(Toks& t, int lineno) {
  if (t.is_text() || t.peek().size() < 2 || t.peek().back() != ':' ||
      !is_name(std::string_view(t.peek()).substr(0, t.peek().size() - 1)))
    return false;
  std::string label = t.word("a label");
  label.pop_back();
  if (!fn_) fail(lineno, "label " + quote(label) + " outside a function");
  if (!fn_->labels.emplace(label, Func::Label{count_of(mod_->inst), lineno}).second)
    fail(lineno, "label " + quote(label) + " is defined twice");
  return t.end();
}

// The operand word: a type, a name, a float or a 32-bit number.
void Assembler::operand(Toks& t, int lineno, InstLine& in) {
  keyword(t, "operand");
  std::string w = t.word("an operand");
  if (w == "type" && t.is("(")) {
    if (inst_adm_type(in.admode) != AMT_SEGMENT) fail(lineno, "a type operand needs the mode SEG");
    t.need("(");
    Type ty = type(t);
    t.need(")");
    in.operand = static_cast<uint32_t>(tspec(lineno, ty));
  } else if (is_name(w)) {
    in.name = w;
  } else if (looks_float(w)) {
    auto bits = float_bits(w);
    if (!bits) fail(lineno, "bad operand " + quote(w));
    in.operand = *bits;
  } else {
    in.operand = word_of(lineno, w);
  }
}

void Assembler::instruction(Toks& t, int lineno) {
  Module& m = mod(lineno);
  if (label(t, lineno)) return;
  if (!fn_) fail(lineno, "instruction outside a function");
  InstLine in;
  keyword(t, "op", "opc");
  in.op = opcode_by_name(lineno, t.word("an opcode"));
  if (t.eat("(")) {
    in.arg = small_of(lineno, t.word("the argument byte"), KASM_BYTE_MAX, "argument byte");
    t.need(")");
  }
  if (!t.end()) {
    keyword(t, "adm");
    in.admode = admode_by_text(lineno, t.word("an addressing mode"));
    if (t.eat("(")) {
      std::string w = t.word("the adm byte");
      int bt = decl_bt_by_name(w.c_str());
      in.adm = bt ? bt : small_of(lineno, w, KASM_BYTE_MAX, "adm byte");
      t.need(")");
    }
    if (!t.end()) operand(t, lineno, in);
  }
  t.done();
  if (count_of(m.inst) >= KASM_SEG_ENTRIES_MAX) fail(lineno, "INST segment is full");
  int32_t index = count_of(m.inst);
  if (in.name) {
    int mode = inst_adm_type(in.admode);
    if (mode == AMT_FRAME || mode == AMT_RELATIVE)
      fn_->fixes.push_back({index, *in.name, mode, lineno});
    else if (mode == AMT_SEGMENT)
      m.segfixes.push_back({index, *in.name, lineno});
    else
      fail(lineno, "a name operand needs the mode FRM, REL or SEG");
  }
  m.inst.push_back(*inst_make(in.op, in.arg, in.admode, in.adm, static_cast<int32_t>(in.operand)));
  if (fn_->first_inst < 0) fn_->first_inst = index;
  line_entry(lineno, index);
}

// The line table: a new entry where the source line or file changes.
void Assembler::line_entry(int lineno, int32_t index) {
  Module& m = *mod_;
  int32_t src = source_line(lineno);
  if (!m.sref.empty() && m.last_line == src && m.last_file == m.source) return;
  if (count_of(m.sref) >= KASM_SEG_ENTRIES_MAX) fail(lineno, "SREF segment is full");
  int32_t i = count_of(m.sref);
  m.sref.push_back({OSEGINX_NONE, src, index});
  want_text(m.source, [&m, i](oseginx r) { m.sref[i].file = r; });
  m.last_line = src;
  m.last_file = m.source;
}

// --- Ends ------------------------------------------------------------------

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
  images.push_back(emit_module(pool_, m, lineno));
  mod_.reset();
}

void Assembler::finish(int lineno) {
  if (!mod_) fail(lineno, "the listing holds no .module");
  end_module(lineno);
}

}  // namespace kasm

using kasm::Assembler;
using kasm::Failure;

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
      if (line.find('\0') != std::string_view::npos) kasm::fail(lineno, "NUL byte in the listing");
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
  std::string text;
  if (!kasm_read_file(path, "the listing", text, error)) return 0;
  return kasm_assemble_text(pool, path, text, images, error);
}
