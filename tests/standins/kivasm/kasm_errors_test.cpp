// Bad listings are refused with "file(line): message", exit status 1, and
// the old output file left as it was.
#include <gtest/gtest.h>

#include "kasm_test_util.h"
#include "tests/support/sandbox.h"

using namespace kasm_test;

namespace {

// A listing and the error it must give. The message starts at the bracket of the line number,
// because the test puts the file name in front.
struct BadCase {
  const char* listing;
  const char* message;  // what follows "bad.kvs"
};

const BadCase BAD_CASES[] = {
    {"", "(1): the listing holds no .module"},
    {"; nothing\n.func void f()\n", "(2): no .module before this line"},
    {".module m\n.module m\n", "(2): module \"m\" is defined twice"},
    {".module m\n.frob\n", "(2): unknown directive \".frob\""},
    {".module m\n.func void f()\n  FRET\n", "(2): function \"f\" has no .end"},
    {".module m\n.func void f()\n  FRET\n.module n\n", "(2): function \"f\" has no .end"},
    {".module m\n.func void f()\n.end\n", "(2): function \"f\" has no instructions"},
    {".module m\n.end\n", "(2): .end outside a function"},
    {".module m\n  FRET\n", "(2): instruction outside a function"},
    {".module m\n.func void f()\n  FROB\n.end\n", "(3): unknown opcode \"FROB\""},
    {".module m\n.func void f()\n  PUSH ABC\n.end\n", "(3): unknown addressing mode \"ABC\""},
    {".module m\n.func void f()\n  PUSH SEG+FOO 0\n.end\n", "(3): unknown modifier in \"SEG+FOO\""},
    {".module m\n.func void f()\n  POP (256)\n.end\n", "(3): bad argument byte \"256\""},
    {".module m\n.func void f()\n  IPUSH IMM (300) 1\n.end\n", "(3): bad adm byte \"300\""},
    {".module m\n.func void f()\n  IPUSH IMM 0x100000000\n.end\n", "(3): bad 32-bit number \"0x100000000\""},
    {".module m\n.func void f()\n  PUSH SEG nothing\n.end\n", "(3): unknown symbol \"nothing\""},
    {".module m\n.func void f()\n  JUMP (0) REL nowhere\n.end\n", "(3): unknown label \"nowhere\""},
    {".module m\n.func void f(integer a)\n  PUSH FRM b\n.end\n", "(3): unknown parameter or local \"b\""},
    {".module m\n.func void f()\n  IPUSH IMM x\n.end\n", "(3): a name operand needs the mode FRM, REL or SEG"},
    {".module m\n.func void f()\n  CAST IMM type(integer)\n.end\n", "(3): a type operand needs the mode SEG"},
    {".module m\n.func void f()\nx:\n  FRET\nx:\n  FRET\n.end\n", "(5): label \"x\" is defined twice"},
    {".module m\n.func void f()\n  FRET\nlast:\n.end\n", "(4): label \"last\" has no instruction after it"},
    {".module m\n.func void f()\n  FRET\n.end\n.data integer f\n", "(5): \"f\" is defined twice (first on line 2)"},
    {".module m\n.func void f(integer a, string a)\n", "(2): parameter \"a\" is named twice"},
    {".module m\n.func void f(void a)\n", "(2): a parameter cannot be void"},
    {".module m\n.func void f(integer a\n", "(2): expected \")\" at the end of the line"},
    {".module m\n.func void f()\n.local integer x\n.local string x\n", "(4): \"x\" is already a parameter or local"},
    {".module m\n.data intger x\n", "(2): unknown type \"intger\""},
    {".module m\n.data array integer x\n", "(2): expected \"of\", found \"integer\""},
    {".module m\n.data array of integer x = 1\n", "(2): type array of integer takes no initial value"},
    {".module m\n.data boolean b = yes\n", "(2): a boolean value is true or false"},
    {".module m\n.data float f = fast\n", "(2): bad float value \"fast\""},
    {".module m\n.data public private integer x\n", "(2): flavor word \"private\" repeats a field"},
    {".module m\n.type integer = string\n", "(2): type name \"integer\" is taken"},
    {".module m\n.string s \"open\n", "(2): text without closing quote"},
    {".module m\n.string s \"\\q\"\n", "(2): unknown escape \\q in a text"},
    {".module m\n.link CALL a:b\n", "(2): unknown link type \"CALL\""},
    {".module m\n.link FUNC nocolon\n", "(2): expected module:symbol, found \"nocolon\""},
    {".module m\nmsym(1): x mlst: (bad) dlst: (bad) flst: (bad) tlst: (bad)\n",
     "(2): msym(1) is out of order: the next msym entry is 0"},
    {".module m\nstrs(0): \"a\"\nstrs(1): \"b\"\n", "(3): strs(1) is out of order: the next text starts at 2"},
    {".module m\ninst(0x0): opc = PUSH (0) adm = SEG (0)\n", "(2): expected \"operand =\" at \"\""},
    {".module m\ndval(0x0): bt = strange uval = 0x0 flags = (none) ptrval = 0x0\n",
     "(2): unknown base type \"strange\""},
    {".module m\ndsym(0): x tspec: 0 loc: 0 flavor: glob gobble\n", "(2): bad flavor word \"gobble\""},
    {"Dump of XSYM segment (1):\n", "(1): unknown segment kind \"XSYM\""},
};

}  // namespace

// The cases share one pool, but each gets a new image list and error text, so nothing from an
// earlier case can make a later one pass.
TEST(KasmErrors, BadListingsNameTheFileAndLine) {
  mtxid pool = MTX_OPEN("test");
  for (const BadCase& c : BAD_CASES) {
    std::vector<OIMG*> images;
    std::string error;
    EXPECT_EQ(kasm_assemble_text(pool, "bad.kvs", c.listing, images, error), 0) << c.listing;
    // The whole text is compared, so a change in the wording or in the reported line of an error
    // needs the same change in the table.
    EXPECT_EQ(error, std::string("bad.kvs") + c.message) << c.listing;
    // Most cases have already opened module m when they fail, so this checks that a half-built
    // module is not handed out.
    EXPECT_TRUE(images.empty());
  }
  mtx_close(pool);
}

// Tests both sides of the composite limit and then the point where the instruction segment is
// full.
TEST(KasmErrors, LimitsOfTheImageAreRefused) {
  mtxid pool = MTX_OPEN("test");
  // One integer plus 997 more makes 998 parts, which is refused although the message allows 998
  // cells: the cells counted are more than the parts listed. The fits listing below has 1 + 996 =
  // 997 parts and passes.
  std::string big = ".module m\n.data {integer";
  for (int i = 0; i < 997; i++) big += ", integer";
  big += "} x\n";
  std::vector<OIMG*> images;
  std::string error;
  EXPECT_EQ(kasm_assemble_text(pool, "big.kvs", big, images, error), 0);
  EXPECT_EQ(error, "big.kvs(2): a composite body holds at most 998 cells");

  std::string fits = ".module m\n.data {integer";
  for (int i = 0; i < 996; i++) fits += ", integer";
  fits += "} x\n";
  // images was still empty after the refusal above. From here on it holds the image of fits, so
  // the last case looks at the result and the error alone.
  EXPECT_EQ(kasm_assemble_text(pool, "fits.kvs", fits, images, error), 1) << error;

  std::string many = ".module m\n.func void f()\n";
  for (int i = 0; i < 65535; i++) many += "POP\n";
  EXPECT_EQ(kasm_assemble_text(pool, "many.kvs", many, images, error), 0);
  EXPECT_EQ(error, "many.kvs(65537): INST segment is full");
  mtx_close(pool);
}

class KasmProgramErrors : public Sandbox {};

// Runs the program itself, where a failure has to show in the exit status and on the error stream
// as well as in the files left behind.
TEST_F(KasmProgramErrors, AFailedRunExitsWithOneAndKeepsTheOldOutput) {
  write_file("bad.kvs", ".module m\n.func void f()\n  PUSH SEG missing\n  FRET\n.end\n");
  write_file("old.ko", "an old output");
  ProgRun r = run_zep_kiv({"-o", host("old.ko"), host("bad.kvs")}, root_);
  EXPECT_EQ(r.status, 1);
  // The program puts the path in the message just as it was given on the command line, followed by
  // the same "(line): message" form that the assembler returns.
  EXPECT_EQ(r.err, host("bad.kvs") + "(3): unknown symbol \"missing\"\n");
  EXPECT_EQ(read_file("old.ko"), "an old output");

  struct Usage {
    std::vector<std::string> args;
    const char* message;
  };
  // The last entry has an empty message, which any error text matches, so the loop checks just its
  // exit status. Its text is looked at in a run of its own below.
  const Usage usages[] = {
      {{"-o", host("x.ko")}, "zep_kiv: no input\n"},
      {{host("bad.kvs")}, "zep_kiv: no output (-o)\n"},
      {{"-q", "-o", host("x.ko"), host("bad.kvs")}, "zep_kiv: unknown switch -q\n"},
      {{host("bad.kvs"), "-o"}, "zep_kiv: missing argument of -o\n"},
      {{"-o", host("x.ko"), host("missing.kvs")}, ""},
  };
  for (const Usage& u : usages) {
    ProgRun bad = run_zep_kiv(u.args, root_);
    EXPECT_EQ(bad.status, 1) << u.message;
    // With a start position of 0, rfind tries that one place, so the result is 0 when the error
    // begins with the message and npos otherwise. More text may follow the message.
    EXPECT_EQ(bad.err.rfind(u.message, 0), 0u) << bad.err;
  }
  // Four of the runs above name x.ko as their output, and none of them may have created it.
  EXPECT_FALSE(std::ifstream(host("x.ko")).good());
  ProgRun missing = run_zep_kiv({"-o", host("x.ko"), host("missing.kvs")}, root_);
  EXPECT_NE(missing.err.find(host("missing.kvs") + ": cannot open the listing"), std::string::npos) << missing.err;
}
