// The listing of an image assembles back to the same image bytes.
#include <gtest/gtest.h>

#include <set>

#include "kasm_test_util.h"
#include "kiv.obj/inst.h"
#include "tests/support/sandbox.h"

using namespace kasm_test;

namespace {

// Reads an image back from its bytes, every segment loaded.
OIMG* read_back(mtxid pool, const std::string& bytes) {
  const char* name = "$_754_$kasm_read_back";
  EXPECT_EQ(mfil_write_memfile(name, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  MFIL* f = mfil_open(name, "rb");
  OIMG* image = f ? Oimg_read(pool, f, 1) : nullptr;
  if (f) mfil_close(f);
  mfil_unlink(name);
  return image;
}

}  // namespace

TEST(KasmRoundTrip, DumpOfEveryKindAndModeAssemblesToTheSameBytes) {
  mtxid pool = MTX_OPEN("test");
  std::vector<OIMG*> first = assemble(pool, slurp(listing_path("all_kinds.kvs")), "all_kinds.kvs");
  ASSERT_EQ(first.size(), 1u);
  OIMG* a = first[0];

  // The listing uses every segment kind, addressing mode and modifier.
  for (int id = OSID_MIN; id <= OSID_MAX; id++) EXPECT_GT(a->segs[id].seg->numused, 0) << "segment " << id;
  std::set<int> modes, mods;
  const OSEG* code = a->segs[OSID_INST].seg;
  for (int32_t i = 0; i < code->numused; i++) {
    const INST* in = static_cast<const INST*>(code->data) + i;
    modes.insert(inst_adm_type(inst_get_admode(in)));
    for (int m = 1; m <= 8; m <<= 1)
      if (inst_adm_mods(inst_get_admode(in)) & m) mods.insert(m);
  }
  for (int mode = AMT_UNKNOWN; mode <= AMT_SEGMENT; mode++) EXPECT_TRUE(modes.count(mode)) << "mode " << mode;
  EXPECT_EQ(mods, (std::set<int>{AMM_IND, AMM_OFF, AMM_INX, AMM_NP}));

  // Dump the image as read from its bytes, assemble the dump, compare.
  std::string bytes_a = image_bytes(a);
  OIMG* read = read_back(pool, bytes_a);
  ASSERT_NE(read, nullptr);
  std::string listing = dump_text(read);
  EXPECT_EQ(listing, dump_text(a));
  std::vector<OIMG*> second = assemble(pool, listing, "dump.kvs");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(image_bytes(second[0]), bytes_a);
  EXPECT_EQ(dump_text(second[0]), listing);
  mtx_close(pool);
}

class KasmProgramRoundTrip : public Sandbox {};

TEST_F(KasmProgramRoundTrip, ListedImagesAndLibrariesReassembleByteForByte) {
  std::string src = listing_path("all_kinds.kvs");
  ASSERT_EQ(run_zep_kiv({"-o", host("all.ko"), src}, root_).status, 0);
  ProgRun listed = run_zep_kiv({"-l", host("all.ko")}, root_);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind(".module all_kinds\n  Dump of MSYM segment (1):\n", 0), 0u) << listed.out;
  write_file("all.dump.kvs", listed.out);
  ASSERT_EQ(run_zep_kiv({"-o", host("again.ko"), host("all.dump.kvs")}, root_).status, 0);
  EXPECT_EQ(slurp(host("again.ko")), slurp(host("all.ko")));

  // A library lists as its module does, and reassembles to the same library.
  ASSERT_EQ(run_zep_kiv({"-o", host("all.a"), src}, root_).status, 0);
  ProgRun lib = run_zep_kiv({"-l", host("all.a")}, root_);
  EXPECT_EQ(lib.out, listed.out);
  ASSERT_EQ(run_zep_kiv({"-o", host("again.a"), host("all.dump.kvs")}, root_).status, 0);
  EXPECT_EQ(slurp(host("again.a")), slurp(host("all.a")));
}
