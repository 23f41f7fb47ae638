// Declarations: the directives, types and their template cells, the lists
// of the index-list segment, and links to other modules.
#include <algorithm>
#include <string>

#include "kivasm/kasm_asm.h"
#include "kiv.obj/link.h"

namespace kasm {

namespace {

// Default flavors of the declarations.
constexpr uint32_t FLAVOR_FUNC = FLV_GLOB | FLV_PUBLIC;
constexpr uint32_t FLAVOR_DATA = FLV_GLOB | FLV_PUBLIC | FLV_VARIABLE;
constexpr uint32_t FLAVOR_TYPE = FLV_GLOB | FLV_PUBLIC;
constexpr uint32_t FLAVOR_PARAM = FLV_FRML | FLV_VARIABLE | FLV_VALUE;
constexpr uint32_t FLAVOR_LOCAL = FLV_LOC | FLV_VARIABLE;
// Symbols made by a link take this flavor as it stands, since dir_link reads no flavor words.
constexpr uint32_t FLAVOR_EXTERN = FLV_EXT | FLV_PUBLIC;

}  // namespace

// The text is also the key under which tspec finds an entry again, so two types that differ in
// structure must not print alike. A named type prints as its structure, not under its own name.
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

// Besides limiting the names that type() accepts, this sets the first field of a TSPC entry in
// tspec, so a change here also changes the image.
bool scalar_type(int bt) {
  return bt != BT_BAD && bt != BT_ARRAY && bt != BT_TABLE && bt != BT_COMP && bt != BT_POINTER;
}

Assembler::Assembler(mtxid pool, std::string file) : pool_(pool), file_(std::move(file)) {
  // Both separators count, as a listing path may be a Windows or a host path. The rest becomes the
  // source name each module starts with.
  size_t slash = file_.find_last_of("/\\");
  base_ = slash == std::string::npos ? file_ : file_.substr(slash + 1);
}

Module& Assembler::mod(int line) {
  if (!mod_) fail(line, "no .module before this line");
  return *mod_;
}

// Asks for a text of the string segment; set receives its reference.
void Assembler::want_text(std::string text, std::function<void(oseginx)> set) {
  // The setter runs later, when the segment vectors may have grown and moved. Callers therefore
  // capture the module and an index, not a reference to an element. The Module itself keeps its
  // address until end_module resets mod_.
  mod_->texts.push_back({std::move(text), std::move(set)});
}

// Gives the module its own MSYM entry at its first declaration; later calls do nothing. In a
// module where self stays negative, end_module builds no symbol lists. dir_link calls this before
// ref_module, so the module's own entry precedes those of the modules it links to.
void Assembler::declare(int line) {
  Module& m = mod(line);
  if (m.self >= 0) return;
  m.self = count_of(m.msym);
  m.msym.push_back({});
  want_text(m.name, [&m](oseginx r) { m.msym[m.self].name = r; });
}

// Functions, data, strings and link aliases share this one name space; types, labels, parameters
// and locals are kept in other maps. A failed emplace leaves the first definition in place, which
// is how the message can give its line.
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
    // Only the field under mask changes: flavor 0x15 with mask 0x3 and bits 0x2 becomes 0x16. A
    // second word for the same field is refused even if it says the same, because seen collects
    // masks and not values.
    flavor = (flavor & ~mask) | bits;
  }
}

// Appends a part to a type, refusing types that grow beyond the limits
// (checked at each part: named types make large types from short lines).
void Assembler::add_part(int line, Type& ty, Type part) {
  // A type so far at depth 2 with 4 nodes that takes a part of depth 3 with 10 nodes ends at depth
  // 4 with 14 nodes. When each .type line is a pair of the type before it, the node count at least
  // doubles per line, which the depth limit alone would stop too late.
  ty.depth = std::max(ty.depth, part.depth + 1);
  ty.nodes += part.nodes;
  if (ty.depth > KASM_TYPE_DEPTH_MAX)
    fail(line, "types nest deeper than " + std::to_string(KASM_TYPE_DEPTH_MAX) + " levels");
  if (ty.nodes > KASM_TYPE_NODES_MAX)
    fail(line, "a type has more than " + std::to_string(KASM_TYPE_NODES_MAX) + " parts");
  ty.parts.push_back(std::move(part));
}

// A type and its parts, read by recursion that the depth bounds: a part
// nests one level deeper than the type that holds it.
Type Assembler::type(Toks& t) {
  // The destructor lowers the depth on every way out, including the exception thrown by fail, so
  // type_depth_ is back at its old value after each call.
  struct Level {
    int& depth;
    explicit Level(int& d) : depth(d) { depth++; }
    ~Level() { depth--; }
  } level(type_depth_);
  // This bounds the recursion before any part exists. add_part has to check the depth as well,
  // since a named type brings in levels that were not read by recursion here.
  if (type_depth_ > KASM_TYPE_DEPTH_MAX)
    fail(t.line(), "types nest deeper than " + std::to_string(KASM_TYPE_DEPTH_MAX) + " levels");
  Type ty;
  if (t.eat("{")) {
    ty.bt = BT_COMP;
    // An empty "{}" is accepted and gives a composite without parts, but after a comma another
    // type must follow.
    if (!t.is("}")) {
      do add_part(t.line(), ty, type(t));
      while (t.eat(","));
    }
    t.need("}");
    return ty;
  }
  std::string w = t.word("a type");
  if (w == "array" || w == "table") {
    ty.bt = w == "array" ? BT_ARRAY : BT_TABLE;
    t.need("of");
    add_part(t.line(), ty, type(t));
    if (ty.bt == BT_TABLE) {
      t.need("to");
      add_part(t.line(), ty, type(t));
    }
    return ty;
  }
  auto named = mod_->named_types.find(w);
  // The caller gets a copy with the depth and nodes of the whole structure, so add_part counts a
  // named type at its full size.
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
      // The element's cells go into the segment now, while the array's own cell is returned for
      // the caller to place. Starting from an empty segment, "array of array of integer" puts the
      // integer cell at 0 and the inner array cell, referring to 0, at 1; the returned cell refers
      // to 1.
      oseginx elem = append_cells(line, cells_of(line, t.parts[0]));
      return {cell(uint32_t(BT_ARRAY) << 24 | SINX, elem)};
    }
    case BT_TABLE: {
      // Key and value are both built before either is appended, because building may append cells
      // of its own and the table's cell refers to the key alone, so the value has to follow it
      // directly. For "table of integer to array of string" in an empty segment, the string cell
      // lands at 0, the key at 1 and the value at 2, and the table refers to 1.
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
        // The added 1 is the count cell, which is part of the body. Testing after each member
        // stops a large composite early.
        if (body.size() + 1 > size_t(KASM_COMP_BODY_MAX))
          fail(line, "a composite body holds at most " + std::to_string(KASM_COMP_BODY_MAX) + " cells");
      }
      // The count includes its own cell, and a nested composite lies inline with its head and
      // count. "{integer, {string}}" has an inner part of 3 cells with count 2, so the outer count
      // is 1 + 3 + 1 = 5 and the whole takes 6 cells.
      std::vector<dval> cells = {cell(uint32_t(BT_COMP) << 24 | INIT | RELP, 1),
                                 cell(uint32_t(BT_INTEGER) << 24 | INIT, int32_t(body.size() + 1))};
      cells.insert(cells.end(), body.begin(), body.end());
      return cells;
    }
    case BT_GENERIC: return {cell(DVAL_VOID_GENERIC, 0)};
    // The cell starts with word 0 and without INIT; data_value sets that flag when the listing
    // gives a value.
    default: return {cell(uint32_t(t.bt) << 24, 0)};
  }
}

// The cells end up side by side in the order given, and the result refers to the first. The limit
// is tested before the insert, so a full segment is left unchanged.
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
  // Types with equal text share one entry and one set of template cells, whether they were written
  // out or named by a .type line.
  auto found = m.tspc_of.find(text);
  if (found != m.tspc_of.end()) return found->second;
  // The template is appended in full before the entry's index is taken. cells_of does not call
  // tspec, so a part gets no TSPC entry of its own through this call.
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
    // The -1 found may be the end of a longer list: after a first list of two references at 0 and
    // 1, ended at 2, an empty list is entry 2. Nothing may later overwrite such an end.
    for (int32_t i = 0; i < count_of(m.ilst); i++)
      if (m.ilst[i].inx == OSEGINX_NONE) return oseg_makeinx(OSID_ILST, i);
  }
  // Lists are mostly built when a function or module ends, with no listing line at hand, so the
  // error names the line of the .module directive.
  if (m.ilst.size() + refs.size() + 1 > size_t(KASM_SEG_ENTRIES_MAX)) fail(m.line, "ILST segment is full");
  oseginx first = oseg_makeinx(OSID_ILST, count_of(m.ilst));
  for (oseginx r : refs) m.ilst.push_back({r});
  m.ilst.push_back({OSEGINX_NONE});
  return first;
}

int32_t Assembler::ref_module(const std::string& name) {
  Module& m = *mod_;
  // Links to the same module share one MSYM entry, and refs gathers the symbols taken from it for
  // the lists that end_module writes.
  for (const RefModule& r : m.refs)
    if (r.name == name) return r.msym;
  int32_t i = count_of(m.msym);
  m.msym.push_back({});
  want_text(name, [&m, i](oseginx r) { m.msym[i].name = r; });
  m.refs.push_back({name, i, {}, {}, {}});
  return i;
}

// The external symbol entry of a link (FSYM, DSYM or TSYM by its kind),
// listed with the module it comes from.
oseginx Assembler::extern_symbol(int line, int type, int32_t msym, const std::string& symbol) {
  Module& m = *mod_;
  // The msym must come from ref_module, or ref stays null. The pointer into refs holds for this
  // call, as nothing below adds to that vector.
  RefModule* ref = nullptr;
  for (RefModule& r : m.refs)
    if (r.msym == msym) ref = &r;
  // Serves three vectors of different entry types. The new entry is the last one when this
  // returns, which the code below relies on when it sets further fields through back().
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
  oseginx lsym;
  if (type == LT_DATA) {
    lsym = named(m.dsym, OSID_DSYM);
    m.dsym.back().loc = OSEGINX_NONE;
    ref->data.push_back(lsym);
  } else if (type == LT_TYPE) {
    lsym = named(m.tsym, OSID_TSYM);
    ref->types.push_back(lsym);
  } else {
    // FUNC, CFUNC and RFUNC links all land here. Their entries have no instructions or lists in
    // this module, so those references stay OSEGINX_NONE.
    lsym = named(m.fsym, OSID_FSYM);
    FSYM& f = m.fsym.back();
    f.inst = f.flst = f.llst = OSEGINX_NONE;
    ref->funcs.push_back(lsym);
  }
  return lsym;
}

void Assembler::dir_link(Toks& t) {
  int line = t.line();
  declare(line);
  Module& m = *mod_;
  std::string kind = t.word("a link type (DATA, TYPE, FUNC, CFUNC or RFUNC)");
  int type = -1;
  // The loop relies on the link type numbers running without gaps from LT_DATA to LT_RFUNC.
  for (int lt = LT_DATA; lt <= LT_RFUNC; lt++)
    if (kind == link_typename(lt)) type = lt;
  if (type < 0) fail(line, "unknown link type " + quote(kind));
  std::string target = t.name("module:symbol");
  // The last colon divides the target: "a:b:c" is symbol "c" of module "a:b". Both sides must be
  // non-empty.
  size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
    fail(line, "expected module:symbol, found " + quote(target));
  std::string modname = target.substr(0, colon), symbol = target.substr(colon + 1);
  // The alias is the name that operands in this listing use; the external symbol entry keeps the
  // name from the target.
  std::string alias = symbol;
  if (t.eat("as")) alias = t.word("a name");
  t.done();

  int32_t msym = ref_module(modname);
  oseginx lsym = extern_symbol(line, type, msym, symbol);
  if (count_of(m.link) >= KASM_SEG_ENTRIES_MAX) fail(line, "LINK segment is full");
  LINK* e = link_new(pool_, type, oseg_makeinx(OSID_MSYM, msym), lsym);
  if (!e) fail(line, "out of memory");
  // The entry is copied into the segment by value, so the pool's block can be freed at once.
  m.link.push_back(*e);
  mtx_free(pool_, e);
  new_symbol(line, alias, {SymKind::LINK, oseg_makeinx(OSID_LINK, count_of(m.link) - 1), line});
}

void Assembler::directive(Toks& t, const std::string& d) {
  struct Directive {
    const char* name;
    void (Assembler::*read)(Toks&);
  };
  static const Directive directives[] = {
      {".module", &Assembler::dir_module}, {".source", &Assembler::dir_source},
      {".line", &Assembler::dir_line},     {".func", &Assembler::dir_func},
      {".local", &Assembler::dir_local},   {".end", &Assembler::dir_end},
      {".data", &Assembler::dir_data},     {".string", &Assembler::dir_string},
      {".type", &Assembler::dir_type},     {".link", &Assembler::dir_link},
  };
  // Called for its failure alone: once past it, the directive readers may use *mod_ without a
  // test.
  if (d != ".module") mod(t.line());
  for (const Directive& k : directives)
    if (d == k.name) return (this->*k.read)(t);
  fail(t.line(), "unknown directive " + quote(d));
}

void Assembler::dir_module(Toks& t) {
  int line = t.line();
  std::string name = t.name("a module name");
  t.done();
  if (fn_) fail(fn_->line, "function " + quote(fn_->name) + " has no .end");
  // A module has no closing directive, so the next .module ends it, and finish ends the last one.
  // This must come before mod_ is replaced, and errors in the old module are reported ahead of a
  // repeated name.
  if (mod_) end_module(line);
  for (const std::string& n : names_)
    if (n == name) fail(line, "module " + quote(name) + " is defined twice");
  names_.push_back(name);
  mod_ = std::make_unique<Module>();
  mod_->name = name;
  mod_->line = line;
  mod_->source = base_;
  // A .line in the previous module must not shift the line numbers of this one.
  line_shift_ = 0;
}

void Assembler::dir_source(Toks& t) {
  mod_->source = t.name("a source file name");
  t.done();
}

void Assembler::dir_line(Toks& t) {
  int line = t.line();
  line_shift_ = static_cast<int>(word_of(line, t.word("a line number"))) - (line + 1);
  t.done();
}

// A DSYM entry; its index.
int32_t Assembler::new_dsym(int line, uint32_t flavor, oseginx spec, oseginx loc, const std::string& name) {
  Module& m = *mod_;
  int32_t i = count_of(m.dsym);
  if (i >= KASM_SEG_ENTRIES_MAX) fail(line, "DSYM segment is full");
  m.dsym.push_back({flavor, OSEGINX_NONE, spec, loc});
  want_text(name, [&m, i](oseginx r) { m.dsym[i].name = r; });
  return i;
}

void Assembler::dir_func(Toks& t) {
  Module& m = *mod_;
  int line = t.line();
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
  // The instruction, parameter and local references are filled in by end_function, when the body
  // is known.
  m.fsym.push_back({flv, OSEGINX_NONE, result_spec, OSEGINX_NONE, OSEGINX_NONE, OSEGINX_NONE});
  fn_->fsym = i;
  want_text(name, [&m, i](oseginx r) { m.fsym[i].name = r; });
  func_params(t);
  // Unlike the other kinds, a function is recorded by its plain FSYM index, because its first
  // instruction does not exist yet. end_module looks that up through the index, so a function may
  // be named before its definition.
  new_symbol(line, name, {SymKind::FUNC, i, line});
  m.own_funcs.push_back(oseg_makeinx(OSID_FSYM, i));
}

// "( [PARAM {, PARAM}] )" of a .func line.
void Assembler::func_params(Toks& t) {
  int line = t.line();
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
      fn_->params.push_back(oseg_makeinx(OSID_DSYM, new_dsym(line, pflv, spec, OSEGINX_NONE, pname)));
    } while (t.eat(","));
  }
  t.need(")");
  t.done();
  // Arguments lie just below the frame: the last one at -1.
  int32_t n = count_of(pnames);
  // The positions depend on the total, so they are set after the whole list is read: three
  // parameters get -3, -2 and -1.
  for (int32_t k = 0; k < n; k++) fn_->frame[pnames[k]] = k - n;
}

void Assembler::dir_local(Toks& t) {
  int line = t.line();
  if (!fn_) fail(line, ".local outside a function");
  uint32_t flv = flavor(t, FLAVOR_LOCAL);
  Type lt = type(t);
  if (lt.bt == BT_VOID) fail(line, "a local cannot be void");
  std::string name = t.word("a local name");
  t.done();
  if (fn_->frame.count(name)) fail(line, quote(name) + " is already a parameter or local");
  oseginx spec = tspec(line, lt);
  int32_t i = new_dsym(line, flv, spec, OSEGINX_NONE, name);
  // Locals count up from 0, one position each whatever their type, so the position must be taken
  // before the push below. Operands are resolved in end_function, so a .local may also follow the
  // instructions that use it.
  fn_->frame[name] = count_of(fn_->locals);
  fn_->locals.push_back(oseg_makeinx(OSID_DSYM, i));
}

void Assembler::dir_end(Toks& t) {
  t.done();
  if (!fn_) fail(t.line(), ".end outside a function");
  end_function();
}

// "= VALUE" of a .data line into its first cell; a string's text is kept
// for the string segment.
void Assembler::data_value(Toks& t, const Type& dt, dval& c, std::optional<std::string>& text) {
  int line = t.line();
  if (dt.bt == BT_STRING) {
    // The optional tells an empty string given as a value from no value at all. The cell's word is
    // set later, since its place in the segment is not known until dir_data appends it.
    text = t.text("a string value");
    dval_set_flags(&c, INIT | SINX);
    return;
  }
  if (dt.bt == BT_INTEGER || dt.bt == BT_ENUM || dt.bt == BT_TIME) {
    dval_set_ival(&c, static_cast<int32_t>(word_of(line, t.word("an integer value"))));
  } else if (dt.bt == BT_BOOLEAN) {
    std::string v = t.word("true or false");
    if (v != "true" && v != "false") fail(line, "a boolean value is true or false");
    dval_set_ival(&c, v == "true");
  } else if (dt.bt == BT_FLOAT) {
    std::string v = t.word("a float value");
    auto bits = float_bits(v);
    if (!bits) fail(line, "bad float value " + quote(v));
    dval_set_ival(&c, static_cast<int32_t>(*bits));
  } else {
    fail(line, "type " + type_text(dt) + " takes no initial value");
  }
  dval_set_flags(&c, INIT);
}

void Assembler::dir_data(Toks& t) {
  Module& m = *mod_;
  int line = t.line();
  declare(line);
  uint32_t flv = flavor(t, FLAVOR_DATA);
  Type dt = type(t);
  if (dt.bt == BT_VOID) fail(line, "data cannot be void");
  std::string name = t.name("a data name");
  oseginx spec = tspec(line, dt);
  // The data gets cells of its own, so an initial value does not alter the template that tspec
  // made for the type.
  std::vector<dval> cells = cells_of(line, dt);
  std::optional<std::string> text;
  if (t.eat("=")) data_value(t, dt, cells[0], text);
  t.done();
  oseginx loc = append_cells(line, cells);
  if (text) {
    int32_t ci = oseg_inx2index(loc);
    want_text(*text, [&m, ci](oseginx r) { dval_set_ival(&m.cells[ci], r); });
  }
  int32_t i = new_dsym(line, flv, spec, loc, name);
  m.own_data.push_back(oseg_makeinx(OSID_DSYM, i));
  // A name operand thus refers to the first DVAL cell, not to the DSYM entry.
  new_symbol(line, name, {SymKind::DATA, loc, line});
}

void Assembler::dir_string(Toks& t) {
  Module& m = *mod_;
  int line = t.line();
  declare(line);
  std::string name = t.name("a string name");
  std::string text = t.text("the string's text");
  t.done();
  dval c{};
  dval_set_typeword(&c, uint32_t(BT_STRING) << 24 | INIT | SINX);
  dval_set_uval(&c, MTXID_BAD);
  // A named string is a lone cell without a DSYM entry, so it does not appear in the module's data
  // list and its name serves operands in this listing.
  oseginx loc = append_cells(line, {c});
  int32_t ci = oseg_inx2index(loc);
  want_text(text, [&m, ci](oseginx r) { dval_set_ival(&m.cells[ci], r); });
  new_symbol(line, name, {SymKind::STRING, loc, line});
}

void Assembler::dir_type(Toks& t) {
  Module& m = *mod_;
  int line = t.line();
  declare(line);
  uint32_t flv = flavor(t, FLAVOR_TYPE);
  std::string name = t.word("a type name");
  uint32_t mask, bits;
  // A type named like a flavor word would be taken by flavor() in later declarations, and one
  // called "array" would be read as the start of an array type, so such names could not be used.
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
  // Entered after its definition has been read, so a type cannot contain itself and named types
  // form no cycles.
  m.named_types.emplace(name, ty);
}

}  // namespace kasm
