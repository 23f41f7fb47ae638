/*
 * Exercises a set of modules that registers what libraries contain, reads segments from the files
 * when they are first used, and drops modules again. A typical test writes a library to the
 * sandbox's T: drive, adds it with omgr_addlib, looks up a module's slot number with
 * omgr_findmodule and hands that number to omgr_addr or omgr_lockseg, which load what is missing.
 * Because registration and loading are separate steps, a test can check or delete things between
 * them. Failures are reported through the shared emi message stack, so tests clear it before
 * provoking an error whose message they compare.
 */
#include "kiv.obj/oset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "tests/kiv.obj/olib_builder.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace {

// Offset of the image in a single-module library of that module name.
long image_offset(const char* name) {
  // One byte more than the length of the name is counted, so for "base" the image starts 5 bytes
  // after the fixed part.
  return OLIB_PREFIX_FIXED + static_cast<long>(strlen(name)) + 1;
}

// Gives each test its own sandbox, an open pool and an empty set, plus helpers that build
// libraries and look modules up by name. Several helpers pass the result of the lookup on
// unchecked, so the name has to be registered first.
class OsetTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A message left over from earlier work would spoil the checks that the stack is empty.
    emi_clear(0);
    pool_ = MTX_OPEN("oset test");
    set_ = omgr_newset(pool_);
    ASSERT_NE(set_, nullptr);
  }

  // A library of test modules (name, seed), archive form for more than one.
  void library(const char* path, const std::vector<std::pair<const char*, int32_t>>& mods,
               const std::vector<dval>* cells = nullptr) {
    std::vector<OIMG*> imgs;
    for (const auto& [name, seed] : mods) imgs.push_back(tm_image(pool_, name, seed, 3, cells));
    // One module is written as a plain library and several as an archive. image_offset fits the
    // plain form only. The ASSERT macros need a function returning void, and on failure they leave
    // this helper, not the test that called it.
    ASSERT_EQ(imgs.size() == 1
                  ? olib_write(imgs[0], path)
                  : olib_write_archive(imgs.data(), static_cast<int>(imgs.size()), path),
              1);
  }

  omod* record(const char* name) {
    int32_t id = omgr_findmodule(set_, name);
    return id == OBJID_BAD ? nullptr : set_->modules[id];
  }

  // Number of segment slots of a module that are present.
  int present(const char* name) {
    omod* m = record(name);
    int n = 0;
    // Adds up the flags, each 0 or 1, so a fully loaded module gives OSID_MAX, the ids starting at
    // 1. The record is used without a null check.
    for (int id = OSID_MIN; id <= OSID_MAX; ++id) n += m->segs[id].present;
    return n;
  }

  // Operand of the module's first instruction, through the set.
  int32_t first_operand(const char* name) {
    int32_t id = omgr_findmodule(set_, name);
    // Going through omgr_addr has a side effect: if the module's header or INST segment is not
    // loaded yet, this call reads it. The result -1 stands for a null address and cannot be
    // mistaken for a seed, as the tests use none below 0.
    auto* i = static_cast<INST*>(omgr_addr(set_, id, oseg_makeinx(OSID_INST, 0)));
    return i ? inst_get_operand(i) : -1;
  }

  mtxid pool_ = MTXID_BAD;
  OSET* set_ = nullptr;
};

TEST_F(OsetTest, LibrariesRegisterTheirModulesWithoutReadingThem) {
  library("T:\\one.olb", {{"single", 1}});
  library("T:\\arch.a", {{"a1", 11}, {"a_module_with_a_long_name", 12}});
  OIMG* aix_mods[] = {tm_image(pool_, "x1", 21), tm_image(pool_, "x2", 22)};
  // The sandbox directory appears as drive T:, so this file is the T:\aix.a in the table below.
  write_file("aix.a",
             tm_aix_archive({{"x1.o", tm_member(aix_mods[0])}, {"x2.o", tm_member(aix_mods[1])}}));

  struct {
    const char* path;
    std::vector<std::pair<const char*, int32_t>> modules;
  } cases[] = {
      {"T:\\one.olb", {{"single", 1}}},
      {"T:\\arch.a", {{"a1", 11}, {"a_module_with_a_long_name", 12}}},
      {"T:\\aix.a", {{"x1", 21}, {"x2", 22}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // All three libraries go into the same set, one after the other, so their module names must
    // differ.
    ASSERT_EQ(omgr_addlib(set_, c.path), 1);
    EXPECT_EQ(omgr_haslib(set_, c.path), 1);
    for (const auto& [name, seed] : c.modules) {
      int32_t id = omgr_findmodule(set_, name);
      ASSERT_NE(id, OBJID_BAD) << name;
      EXPECT_STREQ(omgr_modname(set_, id), name);
      EXPECT_STREQ(omgr_modlibpath(set_, id), c.path);
      EXPECT_EQ(omgr_hasmodule(set_, name), 1);
      // Registered only: no image header, no segment.
      EXPECT_EQ(set_->modules[id]->image, nullptr);
      EXPECT_EQ(present(name), 0);
    }
    // A separate pass, so that every module of the library has been seen unread before the first
    // one is used.
    for (const auto& [name, seed] : c.modules) {
      // First use reads the header and that segment only.
      EXPECT_EQ(first_operand(name), seed);
      EXPECT_NE(record(name)->image, nullptr);
      EXPECT_EQ(present(name), 1);
      EXPECT_EQ(record(name)->segs[OSID_INST].present, 1);
    }
  }
  EXPECT_TRUE(emi_empty(0));
  EXPECT_EQ(omgr_findmodule(set_, "nothing"), OBJID_BAD);
  EXPECT_EQ(omgr_hasmodule(set_, "nothing"), 0);
  EXPECT_EQ(omgr_haslib(set_, "T:\\ONE.OLB"), 0);  // exact comparison
}

TEST_F(OsetTest, DvalSegmentBringsStringsAndMakesDynamicStrings) {
  library("T:\\d.olb", {{"dmod", 0}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\d.olb"), 1);
  int32_t id = omgr_findmodule(set_, "dmod");
  omod* m = set_->modules[id];
  ASSERT_EQ(m->segs[OSID_STRS].present, 0);

  // Stored string cells refer to text in the STRS segment, so loading DVAL has to bring that
  // segment in before the cells can be converted.
  OSEG* seg = omgr_lockseg(set_, id, OSID_DVAL);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(m->segs[OSID_STRS].present, 1);  // loaded with it
  EXPECT_EQ(m->segs[OSID_DVAL].lock, 1);
  ASSERT_EQ(seg->numused, TM_CELLS);
  auto* cells = static_cast<dval*>(seg->data);

  for (int i : {TM_CELL_HELLO, TM_CELL_WORLD}) {
    dval* c = &cells[i];
    EXPECT_EQ(dval_get_basetype(c), BT_STRING);
    // In the file the cell held an index, marked SINX. After loading it holds a real pointer,
    // marked ABSP, with the owning pool in uval.
    EXPECT_EQ(dval_get_flags(c), INIT | ABSP);
    EXPECT_EQ(dval_get_uval(c), m->pool);
    EXPECT_EQ(mtx_has_block(m->pool, dval_get_ptr(c)), 1);  // a block of the module's pool
    EXPECT_STREQ(dstr_getstr(c), i == TM_CELL_HELLO ? "hello" : "world");
  }
  EXPECT_EQ(dval_get_flags(&cells[TM_CELL_ARRAY]), ABSP);
  // The array cell now points straight at its template cell inside the same segment, so the
  // pointer is good only while the segment's data stays where it is. Unlike the strings, the cell
  // is not marked INIT.
  EXPECT_EQ(dval_get_ptr(&cells[TM_CELL_ARRAY]), &cells[TM_CELL_INT]);
  EXPECT_EQ(dval_get_uval(&cells[TM_CELL_ARRAY]), m->pool);
  EXPECT_EQ(dval_get_ival(&cells[TM_CELL_INT]), 42);
  EXPECT_EQ(dval_get_flags(&cells[TM_CELL_INT]), INIT);

  EXPECT_EQ(omgr_segpool(set_, id, OSID_DVAL), m->pool);
  EXPECT_EQ(omgr_unlockseg(set_, id, OSID_DVAL), 1);
  EXPECT_EQ(m->segs[OSID_DVAL].lock, 0);
  // A second use finds the converted segment as it is.
  EXPECT_EQ(omgr_lockseg(set_, id, OSID_DVAL), seg);
  EXPECT_STREQ(dstr_getstr(&cells[TM_CELL_HELLO]), "hello");
}

TEST_F(OsetTest, BadStoredCellsFailTheLoadWith1502) {
  struct {
    const char* what;
    dval cell;
    // Cell 0 is a good string unless a case replaces it, and the cell being tested is cell 1. A
    // DVAL index of 1 therefore means the cell itself, and 9 lies past the two cells. The last two
    // cases replace cell 0 because there the array is sound and its template is what has to be
    // refused.
    dval first = tm_cell(BT_STRING, SINX, MTXID_BAD, TM_HELLO);
  } cases[] = {
      {"string index outside", tm_cell(BT_STRING, SINX, MTXID_BAD, oseg_makeinx(OSID_STRS, 500))},
      {"string index 0xFFFF", tm_cell(BT_STRING, SINX, MTXID_BAD, 0xFFFF)},
      {"array index outside", tm_cell(BT_ARRAY, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, 9))},
      {"SINX on an integer", tm_cell(BT_INTEGER, SINX, MTXID_BAD, 0)},
      // An image holds no addresses and no templates after their containers.
      {"address from the file", tm_cell(BT_STRING, INIT | ABSP, MTXID_BAD, 0x1234)},
      {"RELP on a string", tm_cell(BT_STRING, RELP, MTXID_BAD, 1)},
      {"set string without text", tm_cell(BT_STRING, INIT, MTXID_BAD, 0)},
      {"array without template", tm_cell(BT_ARRAY, 0, MTXID_BAD, 0)},
      {"array as its own template", tm_cell(BT_ARRAY, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, 1))},
      {"table template past it", tm_cell(BT_TABLE, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, 0))},
      {"composite body outside", tm_cell(BT_COMP, INIT | RELP, MTXID_BAD, 5)},
      {"array of no type", tm_cell(BT_ARRAY, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, 0)),
       tm_cell(BT_BAD, 0, MTXID_BAD, 0)},
      {"array of unset composites", tm_cell(BT_ARRAY, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, 0)),
       tm_cell(BT_COMP, 0, MTXID_BAD, 0)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own module and file, bad0, bad1 and so on, because the set is shared and
    // a name already registered would not be added again.
    std::string name = "bad" + std::to_string(n++);
    std::string path = "T:\\" + name + ".olb";
    std::vector<dval> cells = {c.first, c.cell};
    library(path.c_str(), {{name.c_str(), 0}}, &cells);
    // Adding succeeds even with bad cells, since registration does not look at them. The error
    // appears when the segment is locked.
    ASSERT_EQ(omgr_addlib(set_, path.c_str()), 1);
    int32_t id = omgr_findmodule(set_, name.c_str());
    emi_clear(0);
    EXPECT_EQ(omgr_lockseg(set_, id, OSID_DVAL), nullptr);
    EXPECT_EQ(emi_top(0), 1502);
    EXPECT_EQ(std::string(emi_gettop(0)), "File " + path + " does not contain Kivran object code");
    // A failed conversion must not leave the segment marked present, or the next lock would hand
    // out half-converted cells.
    EXPECT_EQ(set_->modules[id]->segs[OSID_DVAL].present, 0);
    emi_clear(0);
    EXPECT_EQ(omgr_lockseg(set_, id, OSID_DVAL), nullptr);  // tried again, fails again
    EXPECT_EQ(emi_top(0), 1502);
  }
}

TEST_F(OsetTest, MemoryFileLibraryLoadsLikeDisk) {
  library("T:\\disk.a", {{"m1", 100}, {"m2", 200}});
  ASSERT_TRUE(tm_put_file("$_754_$lib.a", read_file("disk.a")));
  OSET* disk = set_;
  // A second set is needed because a set keeps one record per module name, and both libraries
  // contain m1 and m2.
  OSET* mem = omgr_newset(pool_);
  ASSERT_EQ(omgr_addlib(disk, "T:\\disk.a"), 1);
  ASSERT_EQ(omgr_addlib(mem, "$_754_$lib.a"), 1);
  for (const char* name : {"m1", "m2"}) {
    SCOPED_TRACE(name);
    int32_t d = omgr_findmodule(disk, name), m = omgr_findmodule(mem, name);
    ASSERT_NE(m, OBJID_BAD);
    EXPECT_STREQ(omgr_modlibpath(mem, m), "$_754_$lib.a");
    EXPECT_EQ(mem->modules[m]->offset, disk->modules[d]->offset);
    for (int segid = OSID_MIN; segid <= OSID_MAX; ++segid) {
      OSEG* a = omgr_lockseg(disk, d, segid);
      OSEG* b = omgr_lockseg(mem, m, segid);
      ASSERT_NE(b, nullptr) << segid;
      ASSERT_EQ(a->numused, b->numused) << segid;
      // Converted DVAL cells hold pointers and pool ids that belong to one module, so their bytes
      // differ between the sets. They are checked by their text further down. Empty segments have
      // no data to compare.
      if (segid != OSID_DVAL && a->numused > 0) {
        EXPECT_EQ(memcmp(a->data, b->data, a->numused * a->elmtsize), 0) << segid;
      }
    }
    auto* cells = static_cast<dval*>(omgr_lockseg(mem, m, OSID_DVAL)->data);
    EXPECT_STREQ(dstr_getstr(&cells[TM_CELL_WORLD]), "world");
  }
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(OsetTest, AddingALibraryTwiceRegistersEachModuleOnce) {
  library("T:\\twice.a", {{"t1", 1}, {"t2", 2}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\twice.a"), 1);
  omod* first = record("t1");
  EXPECT_EQ(first_operand("t1"), 1);
  ASSERT_EQ(omgr_addlib(set_, "T:\\twice.a"), 1);
  // The pointer is the same, so the second add kept the existing record, along with the segment it
  // had already loaded.
  EXPECT_EQ(record("t1"), first);
  EXPECT_EQ(set_->nextent, 2);
  EXPECT_EQ(present("t1"), 1);  // left as it was
  char** mods = omgr_modules(set_, pool_);
  ASSERT_NE(mods, nullptr);
  EXPECT_STREQ(mods[0], "t1");
  EXPECT_STREQ(mods[1], "t2");
  // The list ends with a null pointer, which is how callers find its length.
  EXPECT_EQ(mods[2], nullptr);
}

TEST_F(OsetTest, DeletedModulesAreGoneUntilAddedAgainInTheLowestFreeSlot) {
  library("T:\\del.a", {{"d0", 0}, {"d1", 1}, {"d2", 2}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\del.a"), 1);
  int32_t id = omgr_findmodule(set_, "d1");
  ASSERT_EQ(id, 1);
  EXPECT_EQ(first_operand("d1"), 1);
  // The pool id is saved first because the record cannot be read once the module is deleted.
  mtxid mod_pool = set_->modules[id]->pool;
  EXPECT_EQ(omgr_delmodule(set_, id), 1);
  EXPECT_EQ(mtx_is_open(mod_pool), 0);
  EXPECT_EQ(omgr_findmodule(set_, "d1"), OBJID_BAD);
  EXPECT_EQ(omgr_hasmodule(set_, "d1"), 0);
  // Deleting leaves a hole and does not move the later modules, so slot numbers already handed out
  // for d0 and d2 stay valid.
  EXPECT_EQ(set_->nextent, 3);

  ASSERT_EQ(omgr_addlib(set_, "T:\\del.a"), 1);  // only d1 is new
  // d0 and d2 are found by name and skipped, and d1 goes into the hole at slot 1 rather than to
  // the end.
  EXPECT_EQ(omgr_findmodule(set_, "d1"), 1);
  EXPECT_EQ(present("d1"), 0);
  EXPECT_EQ(first_operand("d1"), 1);
}

TEST_F(OsetTest, SlotArrayGrowsByHalf) {
  OIMG* img = tm_image(pool_, "base");
  ASSERT_EQ(olib_write(img, "T:\\base.olb"), 1);
  for (int i = 0; i < 40; ++i) {
    std::string name = "mod" + std::to_string(i);
    // Forty names share the one image in base.olb. The name passed in is what gets registered, and
    // the offset tells where to read when the module is used.
    ASSERT_EQ(omgr_addmodule(set_, nullptr, "T:\\base.olb", name.c_str(), image_offset("base"), 0),
              1);
  }
  // 48 is 32 and half of 32, enough for the 40 modules.
  EXPECT_EQ(set_->capacity, 48);
  EXPECT_EQ(set_->nextent, 40);
  EXPECT_EQ(omgr_findmodule(set_, "mod39"), 39);
  EXPECT_EQ(first_operand("mod39"), 0);
}

TEST_F(OsetTest, ListsDropARepeatOfTheTextBefore) {
  library("T:\\l1.a", {{"p", 0}, {"q", 0}});
  library("T:\\l2.olb", {{"r", 0}});
  library("T:\\l3.olb", {{"s", 0}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\l1.a"), 1);
  ASSERT_EQ(omgr_addlib(set_, "T:\\l2.olb"), 1);
  ASSERT_EQ(omgr_addmodule(set_, tm_image(pool_, "img"), nullptr, nullptr, 0, 0), 1);
  ASSERT_EQ(omgr_addlib(set_, "T:\\l3.olb"), 1);
  // Offset 0 does no harm here: with the last argument 0 the module is only registered, and
  // nothing is read from the library.
  ASSERT_EQ(omgr_addmodule(set_, nullptr, "T:\\l1.a", "again", 0, 0), 1);
  char** libs = omgr_libs(set_, pool_);
  ASSERT_NE(libs, nullptr);
  std::vector<std::string> got;
  for (char** p = libs; *p; ++p) got.push_back(*p);
  // p and q stand next to each other and give T:\l1.a once. The module made from an image has no
  // library path and adds nothing. The last module names T:\l1.a again, but T:\l3.olb stands
  // between, so the path is listed a second time.
  EXPECT_EQ(got, (std::vector<std::string>{"T:\\l1.a", "T:\\l2.olb", "T:\\l3.olb", "T:\\l1.a"}));
  EXPECT_EQ(mtx_has_block(pool_, libs), 1);
  char** mods = omgr_modules(set_, pool_);
  got.clear();
  for (char** p = mods; *p; ++p) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"p", "q", "r", "img", "s", "again"}));
}

TEST_F(OsetTest, ModuleFromAnImageHasEverySegmentAndConvertedValues) {
  OIMG* img = tm_image(pool_, "inmem", 9);
  ASSERT_EQ(omgr_addmodule(set_, img, nullptr, nullptr, 0, 0), 1);
  int32_t id = omgr_findmodule(set_, "inmem");
  ASSERT_NE(id, OBJID_BAD);
  omod* m = set_->modules[id];
  EXPECT_EQ(m->image, img);
  EXPECT_EQ(omgr_modlibpath(set_, id), nullptr);
  // The image's pool has become a child of the module's pool, so closing the module's pool takes
  // the image with it. A caller must not use img after the module is deleted.
  EXPECT_EQ(mtx_parent(img->pool), m->pool);  // the module owns the image
  EXPECT_EQ(present("inmem"), OSID_MAX);
  EXPECT_EQ(first_operand("inmem"), 9);
  auto* cells = static_cast<dval*>(omgr_lockseg(set_, id, OSID_DVAL)->data);
  EXPECT_STREQ(dstr_getstr(&cells[TM_CELL_HELLO]), "hello");
  EXPECT_EQ(dval_get_uval(&cells[TM_CELL_HELLO]), m->pool);
  // Copied before the delete, since img itself is gone afterwards.
  mtxid img_pool = img->pool;
  EXPECT_EQ(omgr_delmodule(set_, id), 1);
  EXPECT_EQ(mtx_is_open(img_pool), 0);
}

TEST_F(OsetTest, LoadNowReadsEverySegmentAtOnce) {
  library("T:\\now.olb", {{"now", 4}});
  // The last argument, 1, asks for the whole module to be read during the call, so the offset has
  // to be right at this point.
  ASSERT_EQ(omgr_addmodule(set_, nullptr, "T:\\now.olb", "now", image_offset("now"), 1), 1);
  EXPECT_EQ(present("now"), OSID_MAX);
  // With the file removed, any segment still waiting to be read would make the next line fail.
  unlink(host("now.olb").c_str());
  EXPECT_EQ(first_operand("now"), 4);  // nothing more to read
}

TEST_F(OsetTest, AddressesOutsideTheSegmentAreNull) {
  library("T:\\a.olb", {{"am", 0}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\a.olb"), 1);
  int32_t id = omgr_findmodule(set_, "am");
  // The module has three instructions, so index 2 is the last valid one and 3 the first outside.
  EXPECT_NE(omgr_addr(set_, id, oseg_makeinx(OSID_INST, 2)), nullptr);
  EXPECT_EQ(omgr_addr(set_, id, oseg_makeinx(OSID_INST, 3)), nullptr);
  EXPECT_EQ(omgr_addr(set_, id, oseg_makeinx(OSID_LINK, 0)), nullptr);  // empty segment
  // Put together by hand because oseg_makeinx would stop the process for index 0xFFFF.
  EXPECT_EQ(omgr_addr(set_, id, (OSID_INST << 16) | 0xFFFF), nullptr);
  EXPECT_GT(set_->access, 0u);
  // The three INST lookups all count, including the two that gave null. The LINK lookup does not
  // count here.
  EXPECT_EQ(set_->modules[id]->segs[OSID_INST].access_count, 3u);
}

TEST_F(OsetTest, VanishedLibraryGives2500OnFirstUse) {
  library("T:\\gone.olb", {{"gone", 0}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\gone.olb"), 1);
  int32_t id = omgr_findmodule(set_, "gone");
  // The module is registered but its file is gone, so the error comes with the first lock and not
  // with the add.
  unlink(host("gone.olb").c_str());
  Captured out = capture_both([&] { EXPECT_EQ(omgr_lockseg(set_, id, OSID_FSYM), nullptr); });
  EXPECT_EQ(emi_top(0), 2500);
  EXPECT_STREQ(emi_gettop(0), "Error opening file T:\\gone.olb");
  // Nothing was loaded, and unlocking returns 0. With a readable library, UnlockWithoutLockIsFatal
  // shows the same call ending the process.
  EXPECT_EQ(omgr_unlockseg(set_, id, OSID_FSYM), 0);
  EXPECT_EQ(omgr_segpool(set_, id, OSID_FSYM), MTXID_BAD);
  EXPECT_EQ(set_->modules[id]->segs[OSID_FSYM].present, 0);
}

TEST_F(OsetTest, LibraryErrorsReachTheCaller) {
  // Missing file, unknown magic, version mismatch, bad second member.
  std::string good = tm_member(tm_image(pool_, "ok"));
  std::string bad_version = good;
  // Eight bytes replace eight bytes at offset 8, so everything after them stays in place and the
  // version is the only difference from the good file.
  bad_version.replace(8, 8, "std9.9  ");
  write_file("text.olb", "just some text\n");
  write_file("version.olb", bad_version);
  // The good member comes first, so it is already registered when the second one is refused.
  write_file("half.a", std::string(OLIB_ARCH_MAGIC) + tm_ar_member("ok.o/", good) +
                           tm_ar_member("junk.o/", "junk, not code"));
  struct {
    const char* path;
    int32_t id;
    const char* text;
  } cases[] = {
      {"T:\\missing.olb", 1500, "Unable to open file T:\\missing.olb"},
      {"T:\\text.olb", 1502, "File T:\\text.olb does not contain Kivran object code"},
      {"T:\\version.olb", 1503,
       "Kivran object code format mismatch, file T:\\version.olb contains std9.9  , expected "
       "std3.0  "},
      {"T:\\half.a", 1502, "File T:\\half.a does not contain Kivran object code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    emi_clear(0);
    Captured out = capture_both([&] { EXPECT_EQ(omgr_addlib(set_, c.path), 0); });
    EXPECT_EQ(emi_top(0), c.id);
    EXPECT_STREQ(emi_gettop(0), c.text);
  }
  // omgr_addlib returned 0 for the archive, yet it does not take back the modules added before the
  // failure.
  EXPECT_NE(omgr_findmodule(set_, "ok"), OBJID_BAD);  // the good member stays
}

TEST_F(OsetTest, AFailedAddRemovesTheHalfMadeModule) {
  // The library path has a length nothing else here allocates: its copies
  // are made by olib_open, then for each module after its name is entered.
  const char* path = "T:\\a_library_path_of_odd_length.a";
  library(path, {{"f1", 0}, {"f2", 0}});
  // The hook is a lambda without captures, so it can reach these values only because they are
  // static.
  static size_t path_bytes;
  static int copies;
  // Set by assignment and not in the declarations, because static variables are initialised once
  // and a repeated run of the test would start with the old count.
  path_bytes = strlen(path) + 1;
  copies = 0;
  Captured out = capture_both([&] {
    // The size is tested first, so copies counts matching requests alone. The third one fails:
    // olib_open makes the first, f1 the second and f2 the third.
    mtx_set_fail_hook([](size_t size) { return size == path_bytes && ++copies == 3 ? 1 : 0; });
    EXPECT_EQ(omgr_addlib(set_, path), 0);
    // Removed at once, so that later allocations are not counted or refused.
    mtx_set_fail_hook(nullptr);
  });
  EXPECT_EQ(copies, 3);
  EXPECT_NE(out.err.find("Failed to add module: f2.\n"), std::string::npos) << out.err;
  EXPECT_NE(omgr_findmodule(set_, "f1"), OBJID_BAD);
  EXPECT_EQ(omgr_findmodule(set_, "f2"), OBJID_BAD);
  // The name of f2 had been entered before the failure, so its slot has to be emptied again. f1 in
  // slot 0 stays.
  EXPECT_EQ(set_->modules[1], nullptr);
}

TEST_F(OsetTest, InitialisedFlagAndLoadTime) {
  library("T:\\i.olb", {{"im", 0}});
  time_t before = time(nullptr);
  ASSERT_EQ(omgr_addlib(set_, "T:\\i.olb"), 1);
  int32_t id = omgr_findmodule(set_, "im");
  // The load time is the time of registration, since no segment has been read yet. Checking it
  // between two clock readings keeps the test independent of when the second changes.
  EXPECT_GE(omgr_modtime(set_, id), before);
  EXPECT_LE(omgr_modtime(set_, id), time(nullptr));
  EXPECT_EQ(omgr_get_initdone(set_, id), 0);
  EXPECT_EQ(omgr_set_initdone(set_, id, 1), 1);
  EXPECT_EQ(omgr_get_initdone(set_, id), 1);
}

using OsetDeathTest = OsetTest;

// GoogleTest runs suites whose names end in DeathTest before the others. The alias gives these
// tests that name with the same fixture.
TEST_F(OsetDeathTest, UnlockWithoutLockIsFatal) {
  library("T:\\u.olb", {{"um", 0}});
  ASSERT_EQ(omgr_addlib(set_, "T:\\u.olb"), 1);
  int32_t id = omgr_findmodule(set_, "um");
  EXPECT_DEATH(omgr_unlockseg(set_, id, OSID_INST), "sinf->lock > 0");
}

TEST_F(OsetDeathTest, ObjidOutOfRangeIsFatal) {
  // The set is still empty, so nextent is 0 and even slot 0 is out of range.
  EXPECT_DEATH(omgr_modname(set_, 0), "objid >= 0 && objid < oset->nextent");
  OSET copy = *set_;
  // The signature is cleared in a copy because this assignment runs in the test process itself,
  // and set_ should stay intact.
  copy.signature = 0;
  EXPECT_DEATH(omgr_findmodule(&copy, "x"), "oset->signature == OSET_SIGNATURE");
}

}  // namespace
