// A listing of a module with functions, a string, data and a link assembles,
// and the library reader and the object set read it back as declared.
#include <gtest/gtest.h>

#include "kasm_test_util.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv.obj/tspc.h"
#include "kiv/dstr.h"
#include "kiv/dval.h"
#include "tests/support/sandbox.h"

using namespace kasm_test;

namespace {

constexpr const char* CALC = R"(; calc: two functions, a string, data and a link
.module calc
.string greeting "Hello, world\n"
.data integer calls = 7
.link CFUNC kivio:Kivio_printf as printf

.func integer add(integer a, integer b)
    PUSH FRM a
    ADD FRM b
    FRET STK 0
.end

.func private void greet()
    PUSH SEG greeting
    PCCALL (1) SEG (void) printf
    INC (1) SEG calls
    FCALL (2) SEG add
    FRET
.end
)";

// Turns a reference, which packs a segment id and an index, into a pointer to the entry. T must be
// the entry type of that segment, because the index is scaled by the size of T and nothing checks
// the match. An index out of range is reported, but the pointer is still formed.
template <class T>
const T* entry(const OIMG* image, oseginx ref) {
  const OSEG* seg = image->segs[oseg_inx2id(ref)].seg;
  EXPECT_LT(oseg_inx2index(ref), seg->numused);
  return static_cast<const T*>(seg->data) + oseg_inx2index(ref);
}

// The references of a list in ILST, up to its -1.
std::vector<oseginx> list_of(const OIMG* image, oseginx first) {
  std::vector<oseginx> refs;
  // Reads from first up to the -1 without a length to stop it. first must therefore be a real ILST
  // entry even for an empty list, whose first entry is the -1 itself. For the parameters of add it
  // reads a, b and then -1.
  for (oseginx r = first; entry<ILST>(image, r)->inx != OSEGINX_NONE; r = oseg_inxadd(r, 1))
    refs.push_back(entry<ILST>(image, r)->inx);
  return refs;
}

class KasmModule : public Sandbox {
 protected:
  // Assembles CALC with the program into a library and reads its one image.
  OIMG* library_image(mtxid pool) {
    write_file("calc.kvs", CALC);
    ProgRun r = run_zep_kiv({"-o", host("calc.a"), host("calc.kvs")}, root_);
    EXPECT_EQ(r.status, 0) << r.err;
    // A library of one module has this mark. Several modules give "!<arch>\n" instead, as the test
    // of the output forms shows.
    EXPECT_EQ(slurp(host("calc.a")).substr(0, 8), "!<oimg>\n");
    OLIB* lib = olib_open(pool, host("calc.a").c_str());
    EXPECT_NE(lib, nullptr);
    // EXPECT_NE lets the function go on, and ASSERT_NE cannot be used in a function that returns a
    // value, so a null library is turned away by hand.
    if (!lib) return nullptr;
    MFIL* stream = nullptr;
    const char* name = olib_next(lib, &stream);
    EXPECT_STREQ(name, "calc");
    // The image has to be read before the next olib_next, because that call finds no more members
    // and closes the handle.
    OIMG* image = name ? Oimg_read(pool, stream, 1) : nullptr;
    EXPECT_EQ(olib_next(lib, &stream), nullptr);  // one member; the handle is closed
    return image;
  }
};

}  // namespace

TEST_F(KasmModule, ReadsBackThroughTheLibraryReaderWithTheDeclaredEntries) {
  mtxid pool = MTX_OPEN("test");
  OIMG* image = library_image(pool);
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(oimg_name(image), "calc");
  const OSEG* strs = image->segs[OSID_STRS].seg;
  const OSEG* fsyms = image->segs[OSID_FSYM].seg;
  // Gives instruction i of the whole module, counted across its functions in listing order.
  auto code = [&](int32_t i) { return static_cast<const INST*>(image->segs[OSID_INST].seg->data) + i; };

  // Module symbols: the module itself, then the module it links to.
  ASSERT_EQ(image->segs[OSID_MSYM].seg->numused, 2);
  EXPECT_STREQ(strs_get(strs, entry<MSYM>(image, oseg_makeinx(OSID_MSYM, 0))->name), "calc");
  EXPECT_STREQ(strs_get(strs, entry<MSYM>(image, oseg_makeinx(OSID_MSYM, 1))->name), "kivio");

  // add: exported, two value parameters of type integer, result integer.
  const FSYM* add = fsym_find(fsyms, strs, "add", 0);
  ASSERT_NE(add, nullptr);
  // add comes first in the listing, so its code starts at instruction 0.
  EXPECT_EQ(add->inst, oseg_makeinx(OSID_INST, 0));
  EXPECT_STREQ(strs_get(strs, entry<TSPC>(image, add->tspec)->name), "integer");
  std::vector<oseginx> params = list_of(image, add->flst);
  ASSERT_EQ(params.size(), 2u);
  const char* pnames[] = {"a", "b"};
  for (int k = 0; k < 2; k++) {
    const DSYM* p = entry<DSYM>(image, params[k]);
    EXPECT_STREQ(strs_get(strs, p->name), pnames[k]);
    EXPECT_EQ(p->flavor, FLV_FRML | FLV_VARIABLE | FLV_VALUE);
    const TSPC* t = entry<TSPC>(image, p->tspec);
    EXPECT_EQ(t->builtin, 1);
    // The base type is two steps away from the parameter: its tspec leads to a TSPC entry, whose
    // dvalinx leads to the cell that carries the type.
    EXPECT_EQ(dval_get_basetype(entry<dval>(image, t->dvalinx)), BT_INTEGER);
  }
  // A function without locals still has a list, made up of the closing -1 alone.
  EXPECT_TRUE(list_of(image, add->llst).empty());
  EXPECT_EQ(inst_get_opcode(code(0)), OP_PUSH);
  EXPECT_EQ(inst_get_admode(code(0)), inst_admode(AMT_FRAME, 0));
  // Parameters lie below the frame, so their operands are negative: the position less the number
  // of parameters. With two of them a is 0 - 2 = -2 and b is 1 - 2 = -1.
  EXPECT_EQ(inst_get_operand(code(0)), -2);
  EXPECT_EQ(inst_get_operand(code(1)), -1);

  // greet: private, so only found among all symbols.
  EXPECT_EQ(fsym_find(fsyms, strs, "greet", 0), nullptr);
  const FSYM* greet = fsym_find(fsyms, strs, "greet", 1);
  ASSERT_NE(greet, nullptr);
  // The PUSH, ADD and FRET of add take 0 to 2. This is an ASSERT because the checks below use the
  // fixed indexes 3 to 6 for the code of greet.
  ASSERT_EQ(greet->inst, oseg_makeinx(OSID_INST, 3));

  // The string constant: a set string cell whose text lies in the string segment.
  ASSERT_EQ(inst_get_admode(code(3)), inst_admode(AMT_SEGMENT, 0));
  // The operand is a reference to the cell itself, with no DSYM entry to go through.
  const dval* greeting = entry<dval>(image, inst_get_operand(code(3)));
  EXPECT_EQ(dval_get_basetype(greeting), BT_STRING);
  // SINX says that the cell's integer is a place in the string segment and not a pointer. Loading
  // through the object set changes this, as the next test shows.
  EXPECT_EQ(dval_get_flags(greeting), INIT | SINX);
  EXPECT_STREQ(strs_get(strs, dval_get_ival(greeting)), "Hello, world\n");

  // The native call goes through a CFUNC link naming kivio:Kivio_printf.
  EXPECT_EQ(inst_get_opcode(code(4)), OP_PCCALL);
  EXPECT_EQ(inst_get_arg(code(4)), 1);
  EXPECT_EQ(inst_get_adm(code(4)), BT_VOID);
  const LINK* printf_link = entry<LINK>(image, inst_get_operand(code(4)));
  EXPECT_EQ(printf_link->linktype, LT_CFUNC);
  // Assembling just names the target. The link stays unresolved until something binds it.
  EXPECT_EQ(printf_link->linked, 0);
  EXPECT_STREQ(strs_get(strs, entry<MSYM>(image, printf_link->msym)->name), "kivio");
  const FSYM* ext = entry<FSYM>(image, printf_link->lsym);
  EXPECT_STREQ(strs_get(strs, ext->name), "Kivio_printf");
  // The outside function gets an FSYM entry in this module too. It must not count as exported, or
  // calc would appear to offer Kivio_printf itself.
  EXPECT_FALSE(flavor_is_exported(ext->flavor));

  // The data symbol and its cell.
  const DSYM* calls = dsym_find(image->segs[OSID_DSYM].seg, strs, "calls");
  ASSERT_NE(calls, nullptr);
  // SEG calls is assembled to the place of the data cell, the same reference that the symbol holds
  // in loc.
  EXPECT_EQ(inst_get_operand(code(5)), calls->loc);
  const dval* cell = entry<dval>(image, calls->loc);
  EXPECT_EQ(dval_get_basetype(cell), BT_INTEGER);
  EXPECT_TRUE(dval_is_set(cell));
  EXPECT_EQ(dval_get_ival(cell), 7);

  // A call by the function's name goes to its first instruction.
  EXPECT_EQ(inst_get_operand(code(6)), add->inst);

  // The line table points into the listing.
  const SREF* line = sref_find(image->segs[OSID_SREF].seg, 3);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->line, 14);
  EXPECT_EQ(line->instoff, 3);
  // The program was given a path, but the line table keeps just the file name.
  EXPECT_STREQ(strs_get(strs, line->file), "calc.kvs");
  mtx_close(pool);
}

TEST_F(KasmModule, TheObjectSetLoadsItAndTurnsTheStringIntoAValue) {
  mtxid pool = MTX_OPEN("test");
  // Called for the calc.a file it leaves in the sandbox. The object set reads that file for
  // itself, so the returned image is not used further.
  ASSERT_NE(library_image(pool), nullptr);
  OSET* set = omgr_newset(MTXID_BAD);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(omgr_addlib(set, host("calc.a").c_str()), 1);
  int32_t calc = omgr_findmodule(set, "calc");
  ASSERT_NE(calc, OBJID_BAD);
  const OSEG* fsyms = omgr_lockseg(set, calc, OSID_FSYM);
  const OSEG* strs = omgr_lockseg(set, calc, OSID_STRS);
  const OSEG* code = omgr_lockseg(set, calc, OSID_INST);
  ASSERT_TRUE(fsyms && strs && code);
  const FSYM* greet = fsym_find(fsyms, strs, "greet", 1);
  ASSERT_NE(greet, nullptr);
  const INST* push = static_cast<const INST*>(oseg_addr(code, greet->inst));
  // omgr_addr takes the reference from the operand and gives the address of the loaded cell, so
  // the test follows the same reference that the instruction holds.
  auto* cell = static_cast<const dval*>(omgr_addr(set, calc, inst_get_operand(push)));
  ASSERT_NE(cell, nullptr);
  // In the image the flags were INIT | SINX. After loading, ABSP takes the place of SINX, and the
  // cell holds a pointer to a dstr instead of a place in the string segment.
  EXPECT_EQ(dval_get_flags(cell), INIT | ABSP);
  EXPECT_STREQ(dstr_text(static_cast<const dstr*>(dval_get_ptr(cell))), "Hello, world\n");
  mtx_close(pool);
}

// The output has three forms: a plain image, a library of one module and an archive of several.
// The switch -a, the ending ".a" and the number of modules decide between them.
TEST_F(KasmModule, OutputFormsFollowTheSwitchesAndTheOutputName) {
  write_file("one.kvs", ".module first\n.string s \"1\"\n");
  write_file("two.kvs", ".module second\n.data integer x\n.module third\n.data integer y\n");
  // Several modules: an archive, members in order.
  ASSERT_EQ(run_zep_kiv({"-o", host("all.a"), host("one.kvs"), host("two.kvs")}, root_).status, 0);
  EXPECT_EQ(slurp(host("all.a")).substr(0, 8), "!<arch>\n");
  OLIB* lib = olib_open(MTXID_BAD, host("all.a").c_str());
  ASSERT_NE(lib, nullptr);
  std::vector<std::string> names;
  MFIL* stream;
  while (const char* n = olib_next(lib, &stream)) names.push_back(n);
  // Members follow the order of the files on the command line and, within a file, the order of its
  // modules.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));

  // Without -a and ".a": one plain object image.
  ASSERT_EQ(run_zep_kiv({"-o", host("first.ko"), host("one.kvs")}, root_).status, 0);
  EXPECT_EQ(slurp(host("first.ko")).substr(0, 4), "OIMG");
  ProgRun many = run_zep_kiv({"-o", host("many.ko"), host("two.kvs")}, root_);
  EXPECT_EQ(many.status, 1);
  // two.kvs holds two modules, while a plain image has room for one. The run must fail rather than
  // drop a module, and it must leave no file behind.
  EXPECT_NE(many.err.find("2 modules need a library output"), std::string::npos) << many.err;
  EXPECT_FALSE(std::ifstream(host("many.ko")).good());

  // The engine's command line: -a, include directories, Windows paths.
  ProgRun engine = run_zep_kiv({"-a", "-IT:\\inc one", "-IT:\\inc2", "-I", "T:\\home\\include", "-o", "T:\\kv1.ko",
                            "T:\\one.kvs"},
                           root_);
  ASSERT_EQ(engine.status, 0) << engine.err;
  // The name ends in .ko, yet -a makes it a library. With a single module that gives the
  // "!<oimg>\n" mark and not the plain "OIMG" of first.ko.
  EXPECT_EQ(slurp(host("kv1.ko")).substr(0, 8), "!<oimg>\n");
}

// Takes the example out of the README and assembles it, so the document cannot drift away from
// what the assembler accepts.
TEST(KasmReadme, TheCompleteExampleAssembles) {
  std::string readme = slurp(std::string(ZEP_SOURCE_DIR) + "/standins/kivasm/README.md");
  size_t head = readme.find("## A complete example");
  ASSERT_NE(head, std::string::npos);
  // Adding 4 steps over the three backquotes and the line feed, so begin is the first character of
  // the example.
  size_t begin = readme.find("```\n", head) + 4;
  size_t end = readme.find("```\n", begin);
  ASSERT_NE(end, std::string::npos);
  mtxid pool = MTX_OPEN("test");
  std::vector<OIMG*> images = assemble(pool, readme.substr(begin, end - begin), "calc.kvs");
  ASSERT_EQ(images.size(), 1u);
  const OSEG* strs = images[0]->segs[OSID_STRS].seg;
  // With 0 as the last argument private functions are not found, so greet must be exported in the
  // example, unlike the greet of CALC.
  EXPECT_NE(fsym_find(images[0]->segs[OSID_FSYM].seg, strs, "greet", 0), nullptr);
  EXPECT_EQ(images[0]->segs[OSID_LINK].seg->numused, 2);
  mtx_close(pool);
}

TEST(KasmMemoryFile, ImagesAndLibrariesCanBeWrittenToMemoryFiles) {
  mtxid pool = MTX_OPEN("test");
  // The module name contains a colon and a number, which must come back unchanged from the library
  // and work as the name to search for.
  std::vector<OIMG*> images = assemble(pool, ".module attr:12\n.func integer one()\n  FRET IMM (integer) 1\n.end\n");
  ASSERT_EQ(images.size(), 1u);
  std::string error;
  const char* lib = "$_754_$:attr:12";
  // The third argument picks the form: 1 writes a library, which omgr_addlib can load, and 0
  // writes the plain image that Oimg_read takes below.
  ASSERT_EQ(kasm_write(images, lib, 1, error), 1) << error;
  OSET* set = omgr_newset(MTXID_BAD);
  ASSERT_EQ(omgr_addlib(set, lib), 1);
  int32_t objid = omgr_findmodule(set, "attr:12");
  ASSERT_NE(objid, OBJID_BAD);
  EXPECT_NE(fsym_find(omgr_lockseg(set, objid, OSID_FSYM), omgr_lockseg(set, objid, OSID_STRS), "one", 0), nullptr);

  const char* image = "$_754_$kasm_image";
  ASSERT_EQ(kasm_write(images, image, 0, error), 1) << error;
  MFIL* f = mfil_open(image, "rb");
  ASSERT_NE(f, nullptr);
  OIMG* back = Oimg_read(pool, f, 1);
  mfil_close(f);
  ASSERT_NE(back, nullptr);
  // Compares the written forms, because the two images in memory have their own addresses and
  // could not be compared directly.
  EXPECT_EQ(image_bytes(back), image_bytes(images[0]));
  mtx_close(pool);
}
