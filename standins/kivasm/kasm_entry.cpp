// Dump entry lines: each line the system's segment dumps print appends one
// entry to its segment, read back field by field.
#include <string>

#include "kivasm/kasm_asm.h"
#include "kiv.obj/link.h"

namespace kasm {

// One dump line being read: its fields in order, then the entry they make.
class EntryLine {
 public:
  // Reads the head the dump lines share: for ilst(12): it keeps 12 in given_, which the entry
  // methods compare with their segment. A module must be open, since mod_ is dereferenced here.
  EntryLine(Assembler& as, Cur& c, std::string_view kind, int line)
      : as_(as), m_(*as.mod_), c_(c), kind_(kind), line_(line) {
    c.need(std::string(kind) + "(");
    std::string_view idx = c.rest().substr(0, c.rest().find(')'));
    auto given = parse_int(idx);
    if (!given) fail(line, "bad entry number " + quote(idx));
    given_ = *given;
    c.set_pos(c.pos() + idx.size());
    c.need("):");
  }

  void msym();
  void dsym();
  void fsym();
  void tsym();
  void tspc();
  void strs();
  void ilst();
  void dval_cell();
  void inst();
  void link();
  void sref();

 private:
  // The entry's number must be the next position of its segment.
  template <class T>
  int32_t next_index(const std::vector<T>& v) {
    // Entries refer to each other by position, so gaps and repeats are refused: with three entries
    // stored, only number 3 passes. Call this before the push, as the result is the position the
    // new entry will take.
    if (given_ != count_of(v))
      fail(line_, std::string(kind_) + "(" + std::to_string(given_) + ") is out of order: the next " +
                      std::string(kind_) + " entry is " + std::to_string(v.size()));
    if (count_of(v) >= KASM_SEG_ENTRIES_MAX) fail(line_, std::string(kind_) + " segment is full");
    return count_of(v);
  }
  // Reference fields print the index of the referenced entry ("%-3d") or
  // "(bad)"; a full reference in hex is accepted too.
  oseginx ref(int segid) {
    // The word 12 becomes entry 12 of segid; a 0x word already carries its own segment, so segid
    // is ignored for it.
    std::string_view w = c_.word();
    if (w == "(bad)") return OSEGINX_NONE;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
      return static_cast<oseginx>(word_of(line_, w));
    return oseg_makeinx(segid, small_of(line_, w, OSEGINX_MAX, "entry index"));
  }
  oseginx ref_after(std::string_view key, int segid) {
    c_.need(key);
    return ref(segid);
  }
  // A word with its top bit set comes out negative; dval_cell relies on this to refuse such a
  // uval.
  int32_t hex() { return static_cast<int32_t>(word_of(line_, c_.word(), true)); }
  int32_t dec() { return static_cast<int32_t>(word_of(line_, c_.word())); }
  // A name field: its text, looked up in the string segment at the end.
  void name(std::string_view key, std::function<void(oseginx)> setter) {
    // The text runs up to key, so it may hold spaces. The key itself stays unread, and callers ask
    // for it again.
    std::string_view text = c_.field_before(key);
    if (text == "(bad)") {
      setter(OSEGINX_NONE);
    } else {
      // This setter waits until emit_texts runs it, long after the line is done, whereas the one
      // for (bad) runs at once.
      as_.want_text(std::string(text), std::move(setter));
    }
  }
  // A symbol entry: a new entry whose first printed field is its name.
  template <class T>
  int32_t named_entry(std::vector<T>& vec, std::string_view key) {
    int32_t i = next_index(vec);
    // The entry must exist before name is called, because a (bad) name is stored at once.
    vec.push_back({});
    auto* v = &vec;
    // Holds the vector and a position rather than a reference to the entry, since later pushes may
    // move the entries before the setter runs.
    name(key, [v, i](oseginx r) { (*v)[i].name = r; });
    return i;
  }
  // The flavor words that end a symbol line.
  uint32_t flavor_rest() {
    // Takes the whole rest of the line, so it must be the last field read.
    c_.need("flavor:");
    uint32_t flavor = flavor_of_text(line_, c_.rest());
    c_.set_pos(c_.all().size());
    return flavor;
  }
  uint32_t cell_flags();

  Assembler& as_;
  Module& m_;
  Cur& c_;
  std::string_view kind_;
  int line_;
  int64_t given_ = 0;
};

void EntryLine::msym() {
  int32_t i = named_entry(m_.msym, " mlst:");
  MSYM& e = m_.msym[i];
  e.mlst = ref_after("mlst:", OSID_ILST);
  e.dlst = ref_after("dlst:", OSID_ILST);
  e.flst = ref_after("flst:", OSID_ILST);
  e.tlst = ref_after("tlst:", OSID_ILST);
}

void EntryLine::dsym() {
  int32_t i = named_entry(m_.dsym, " tspec:");
  m_.dsym[i].tspec = ref_after("tspec:", OSID_TSPC);
  c_.need("loc:");
  m_.dsym[i].loc = hex();
  m_.dsym[i].flavor = flavor_rest();
}

void EntryLine::fsym() {
  int32_t i = named_entry(m_.fsym, " tspec:");
  FSYM& e = m_.fsym[i];
  e.tspec = ref_after("tspec:", OSID_TSPC);
  e.inst = ref_after("inst:", OSID_INST);
  e.flst = ref_after("flst:", OSID_ILST);
  e.llst = ref_after("llst:", OSID_ILST);
  e.flavor = flavor_rest();
}

void EntryLine::tsym() {
  int32_t i = named_entry(m_.tsym, " tspec:");
  m_.tsym[i].tspec = ref_after("tspec:", OSID_TSPC);
  m_.tsym[i].flavor = flavor_rest();
}

void EntryLine::tspc() {
  int32_t i = named_entry(m_.tspc, " alst:");
  TSPC& e = m_.tspc[i];
  e.alst = ref_after("alst:", OSID_ILST);
  c_.need("builtin:");
  std::string_view b = c_.word();
  if (b != "yes" && b != "no") fail(line_, "builtin must be yes or no");
  e.builtin = b == "yes";
  e.dvalinx = ref_after("dvalinx:", OSID_DVAL);
}

// strs(N) numbers texts by their byte index in the string segment.
void EntryLine::strs() {
  // With "ab" stored at 0 and its NUL at 2, the next line must be strs(3). After a text without
  // NUL no further one is accepted.
  if (given_ != int64_t(m_.strs.size()) || m_.strs_open_end)
    fail(line_, "strs(" + std::to_string(given_) + ") is out of order: the next text starts at " +
                    std::to_string(m_.strs.size()));
  c_.ws();
  if (c_.rest().empty() || c_.rest()[0] != '"') fail(line_, "expected a quoted text");
  size_t p = c_.pos();
  std::string text = unquote(line_, c_.all(), p);
  c_.set_pos(p);
  m_.strs += text;
  if (c_.eat("(no NUL)")) {
    // This also makes emit_texts refuse to append, as a new text would run on from this one.
    m_.strs_open_end = true;
  } else {
    m_.strs += '\0';
  }
  if (m_.strs.size() > size_t(KASM_SEG_ENTRIES_MAX)) fail(line_, "STRS segment is full");
}

void EntryLine::ilst() {
  next_index(m_.ilst);
  if (c_.eat("(bad index)")) {
    m_.ilst.push_back({OSEGINX_NONE});
    return;
  }
  c_.need("segid:");
  uint32_t segid = static_cast<uint32_t>(small_of(line_, c_.word(), 0xFFFF, "segment id"));
  c_.need("index:");
  std::string_view w = c_.word();
  uint32_t index = w == "(bad)" ? 0xFFFF : static_cast<uint32_t>(small_of(line_, w, 0xFFFF, "entry index"));
  // Segment 7 with index 5 gives 0x00070005. Both parts are unsigned and at most 0xFFFF, so the
  // shift loses nothing and the halves cannot overlap.
  m_.ilst.push_back({static_cast<oseginx>(segid << 16 | index)});
}

// The flag words of a dval line, up to "ptrval".
uint32_t EntryLine::cell_flags() {
  uint32_t flags = 0;
  for (;;) {
    size_t at = c_.pos();
    std::string_view f = c_.word();
    if (f == "ptrval") {
      // Steps back before ptrval, as dval_cell reads that word next.
      c_.set_pos(at);
      return flags;
    }
    if (f == "INIT") flags |= INIT;
    else if (f == "ABSP") flags |= ABSP;
    else if (f == "RELP") flags |= RELP;
    else if (f == "SINX") flags |= SINX;
    else if (f != "(none)") fail(line_, "unknown flag " + quote(f));
  }
}

void EntryLine::dval_cell() {
  next_index(m_.cells);
  c_.need("bt =");
  std::string_view w = c_.word();
  uint32_t generic = 0;
  if (w == "generic") {
    generic = DVAL_GENERIC;
    w = c_.word();
  }
  int bt = decl_bt_by_name(std::string(w).c_str());
  // Base type 0 has a name of its own, so a result of 0 is an error only when the word is not that
  // name.
  if (bt == 0 && w != decl_bt_name(0)) fail(line_, "unknown base type " + quote(w));
  c_.need("uval =");
  int32_t uval = hex();
  if (uval < 0) fail(line_, "uval must not be negative");
  c_.need("flags =");
  uint32_t flags = cell_flags();
  c_.need("ptrval =");
  int32_t ptr = hex();
  dval cell{};
  // The base type goes in from bit 24 up: type 5 without generic or flags gives 0x05000000.
  dval_set_typeword(&cell, uint32_t(bt) << 24 | generic | flags);
  dval_set_uval(&cell, uval);
  dval_set_ival(&cell, ptr);
  m_.cells.push_back(cell);
}

void EntryLine::inst() {
  next_index(m_.inst);
  c_.need("opc =");
  int op = opcode_by_name(line_, c_.word());
  c_.need("(");
  int arg = small_of(line_, c_.field_before(")"), KASM_BYTE_MAX, "argument byte");
  c_.need(")");
  c_.need("adm =");
  int admode = admode_by_text(line_, c_.word());
  c_.need("(");
  int adm = small_of(line_, c_.field_before(")"), KASM_BYTE_MAX, "adm byte");
  c_.need(")");
  c_.need("operand =");
  m_.inst.push_back(*inst_make(op, arg, admode, adm, hex()));
  // While a function is open, its first inst line sets where its code starts; a negative value
  // means none was seen yet. After the push, the count minus one is this entry's position.
  if (as_.fn_ && as_.fn_->first_inst < 0) as_.fn_->first_inst = count_of(m_.inst) - 1;
}

void EntryLine::link() {
  next_index(m_.link);
  int type = linktype_by_name(line_, c_.word());
  c_.need("msym:");
  // Both references are read whole as hex, so no segment id is added the way ref does for a plain
  // index.
  oseginx msym = hex();
  c_.need("lsym:");
  oseginx lsym = hex();
  LINK* e = link_new(as_.pool_, type, msym, lsym);
  if (!e) fail(line_, "out of memory");
  m_.link.push_back(*e);
  // The segment holds its own copy, so the pool's record can go.
  mtx_free(as_.pool_, e);
}

void EntryLine::sref() {
  int32_t i = next_index(m_.sref);
  m_.sref.push_back({});
  c_.need("file =");
  // The setter must not capture this: the EntryLine is a local of raw_entry and is gone when
  // emit_texts runs the setter, while the module is still there.
  Module& m = m_;
  name(" line = ", [&m, i](oseginx r) { m.sref[i].file = r; });
  c_.need("line =");
  m_.sref[i].line = dec();
  c_.need("instoff =");
  m_.sref[i].instoff = dec();
}

void Assembler::raw_entry(Cur& c, std::string_view kind, int line) {
  struct Kind {
    const char* name;
    void (EntryLine::*read)();
  };
  static const Kind kinds[] = {
      {"msym", &EntryLine::msym}, {"dsym", &EntryLine::dsym}, {"fsym", &EntryLine::fsym},
      {"tsym", &EntryLine::tsym}, {"tspc", &EntryLine::tspc}, {"strs", &EntryLine::strs},
      {"ilst", &EntryLine::ilst}, {"dval", &EntryLine::dval_cell}, {"inst", &EntryLine::inst},
      {"link", &EntryLine::link}, {"sref", &EntryLine::sref},
  };
  // The head has to be consumed before a reader runs, since the readers start at the first field
  // after the colon.
  EntryLine e(*this, c, kind, line);
  for (const Kind& k : kinds)
    if (kind == k.name) (e.*k.read)();
  c.done();
}

}  // namespace kasm
