// The assembler proper: reads a listing line by line into the module being
// assembled (kasm_module.h) and hands each finished module to the image
// emitter.  Its parts: kasm.cpp (lines, instructions, the ends of functions
// and modules), kasm_decl.cpp (directives, types and their templates, lists,
// links) and kasm_entry.cpp (the printed segment dump lines).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivasm/kasm_lex.h"
#include "kivasm/kasm_module.h"
#include "util/mtx.h"

struct OIMG;

namespace kasm {

// Types nest at most this deep (an array's element, a table's key or
// value, a composite's member each count one level).
constexpr int KASM_TYPE_DEPTH_MAX = 64;
// A type holds at most this many parts, itself and all nested parts counted.
constexpr int KASM_TYPE_NODES_MAX = 65536;

struct InstLine;  // an instruction line's fields (kasm.cpp)

// The type's text as the listing writes it ("array of integer").
std::string type_text(const Type& t);
// Base types a declaration may name directly.
bool scalar_type(int bt);

class Assembler {
 public:
  Assembler(mtxid pool, std::string file);
  void line(std::string_view text, int lineno);
  void finish(int lineno);
  std::vector<OIMG*> images;

 private:
  // Lines.
  void directive(Toks& t, const std::string& d);
  void instruction(Toks& t, int lineno);
  bool label(Toks& t, int lineno);
  void operand(Toks& t, int lineno, InstLine& in);
  void line_entry(int lineno, int32_t index);
  void end_module(int lineno);
  void end_function();

  // Directives (kasm_decl.cpp); each reads the rest of its line.
  void dir_module(Toks& t);
  void dir_source(Toks& t);
  void dir_line(Toks& t);
  void dir_func(Toks& t);
  void dir_local(Toks& t);
  void dir_end(Toks& t);
  void dir_data(Toks& t);
  void dir_string(Toks& t);
  void dir_type(Toks& t);
  void dir_link(Toks& t);
  void func_params(Toks& t);
  void data_value(Toks& t, const Type& dt, dval& cell, std::optional<std::string>& text);

  // Declarations.
  Module& mod(int line);
  void declare(int line);
  void new_symbol(int line, const std::string& name, Sym sym);
  int32_t new_dsym(int line, uint32_t flavor, oseginx spec, oseginx loc, const std::string& name);
  uint32_t flavor(Toks& t, uint32_t dflt);
  Type type(Toks& t);
  void add_part(int line, Type& ty, Type part);
  oseginx tspec(int line, const Type& t);
  std::vector<dval> cells_of(int line, const Type& t);
  oseginx append_cells(int line, const std::vector<dval>& cells);
  oseginx addlist(const std::vector<oseginx>& refs);
  void want_text(std::string text, std::function<void(oseginx)> set);
  int32_t ref_module(const std::string& name);
  oseginx extern_symbol(int line, int type, int32_t msym, const std::string& symbol);
  int32_t source_line(int lineno) const { return lineno + line_shift_; }

  // Dump entry lines (kasm_entry.cpp).
  void raw_entry(Cur& c, std::string_view kind, int line);

  mtxid pool_;
  std::string file_, base_;
  std::unique_ptr<Module> mod_;
  std::optional<Func> fn_;
  int line_shift_ = 0;
  int type_depth_ = 0;  // nesting of the type being read
  std::vector<std::string> names_;  // module names of this listing

  friend class EntryLine;
};

}  // namespace kasm
