// The module being assembled: its segments as plain vectors of entry
// records, the names it declares, and the texts of the string segment its
// entries still wait for.  Shared by the assembler, which fills it line by
// line, and the image emitter, which turns it into an object image.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/tspc.h"
#include "kiv.obj/tsym.h"
#include "kiv.tree/decl.h"
#include "kiv/dval.h"

namespace kasm {

// Limits of the image format.
constexpr int32_t KASM_SEG_ENTRIES_MAX = OSEGINX_MAX;  // entries of one segment
constexpr int KASM_COMP_BODY_MAX = 998;                // cells of a composite body

// --- Types ---------------------------------------------------------------

struct Type {
  int bt = BT_BAD;          // a base type; BT_ARRAY, BT_TABLE and BT_COMP have parts
  std::vector<Type> parts;  // element; key and value; members
  int depth = 1;            // levels: 1 for a type without parts
  int64_t nodes = 1;        // this type and all its parts
};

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
inline int32_t count_of(const std::vector<T>& v) {
  return static_cast<int32_t>(v.size());
}

}  // namespace kasm
