// Builds object images for tests through the public writing API (there is no
// compiler here), and reads the bytes of memory files back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/tspc.h"
#include "kiv.obj/tsym.h"
#include "kiv/dval.h"
#include "util/be32.h"
#include "util/mfil.h"
#include "util/mtx.h"
#include "tests/support/capture.h"

namespace imgtest {

inline OSEG* new_seg(mtxid pool, int segid) {
  OSEG* s = oseg_new(pool, segid, oseg_kinds[segid].mem_size);
  EXPECT_NE(s, nullptr);
  return s;
}

// An image whose eleven segments are all empty.
inline OIMG* empty_image(mtxid pool, const char* name) {
  OIMG* img = oimg_create(pool, name);
  EXPECT_NE(img, nullptr);
  for (int id = OSID_MIN; id <= OSID_MAX; id++) EXPECT_EQ(oimg_addseg(img, new_seg(pool, id)), 1);
  return img;
}

inline OSEG* seg_of(OIMG* img, int id) { return img->segs[id].seg; }

// A string cell referring to a text of the string segment.
inline dval sinx_string(oseginx text) {
  dval d{};
  d.type = (uint32_t(BT_STRING) << 24) | SINX;
  d.uval = 0;
  d.w.word = uintptr_t(uint32_t(text));
  return d;
}

inline dval int_cell(int32_t v) {
  dval d{};
  d.type = (uint32_t(BT_INTEGER) << 24) | INIT;
  d.uval = MTXID_BAD;
  d.w.word = uintptr_t(intptr_t(v));
  return d;
}

// A small module "demo": one function "main" (exported) and one local
// "helper", one data symbol, a type, lists, constants, code and a link.
// String segment: "\0demo\0main\0helper\0count\0integer\0demo.kv\0other\0"
inline OIMG* sample_image(mtxid pool) {
  OIMG* img = empty_image(pool, "demo");
  static const char texts[] = "\0demo\0main\0helper\0count\0integer\0demo.kv\0other";
  OSEG* strs = seg_of(img, OSID_STRS);
  oseg_append(strs, texts, sizeof texts);  // with the final NUL
  auto str = [](int at) { return oseg_makeinx(OSID_STRS, at); };
  const int s_demo = 1, s_main = 6, s_helper = 11, s_count = 18, s_integer = 24, s_file = 32,
            s_other = 40;
  const uint32_t exported = FLV_GLOB | FLV_PUBLIC | FLV_CONSTANT;
  const uint32_t local = FLV_LOC | FLV_PRIVATE | FLV_VARIABLE | FLV_VALUE;

  OSEG* ilst = seg_of(img, OSID_ILST);
  oseginx empty = ilst_add(ilst, OSEGINX_NONE);                    // ilst(0)
  oseginx params = ilst_add(ilst, oseg_makeinx(OSID_DSYM, 0));      // ilst(1)
  ilst_add(ilst, OSEGINX_NONE);                                    // ilst(2)

  TSPC t{1, str(s_integer), empty, oseg_makeinx(OSID_DVAL, 0)};
  oseg_append(seg_of(img, OSID_TSPC), &t, 1);
  TSYM ts{exported, str(s_integer), oseg_makeinx(OSID_TSPC, 0)};
  oseg_append(seg_of(img, OSID_TSYM), &ts, 1);
  DSYM d{FLV_GLOB | FLV_PUBLIC | FLV_VARIABLE, str(s_count), oseg_makeinx(OSID_TSPC, 0),
         oseg_makeinx(OSID_DVAL, 1)};
  oseg_append(seg_of(img, OSID_DSYM), &d, 1);
  FSYM f[2] = {
      {exported, str(s_main), oseg_makeinx(OSID_TSPC, 0), oseg_makeinx(OSID_INST, 0), params, empty},
      {local, str(s_helper), oseg_makeinx(OSID_TSPC, 0), oseg_makeinx(OSID_INST, 2), empty, empty}};
  oseg_append(seg_of(img, OSID_FSYM), f, 2);
  MSYM m{str(s_other), empty, empty, empty, empty};
  oseg_append(seg_of(img, OSID_MSYM), &m, 1);

  dval cells[3] = {int_cell(0), int_cell(-5), sinx_string(str(s_demo))};
  oseg_append(seg_of(img, OSID_DVAL), cells, 3);

  OSEG* code = seg_of(img, OSID_INST);
  oseg_append(code, inst_make(OP_IPUSH, 0, inst_admode(AMT_IMMEDIATE, 0), 0, 7), 1);
  oseg_append(code, inst_make(OP_FCALL, 1, inst_admode(AMT_SEGMENT, 0), 0,
                              oseg_makeinx(OSID_LINK, 0)), 1);
  oseg_append(code, inst_make(OP_PUSH, 0, inst_admode(AMT_FRAME, AMM_IND | AMM_NP), 3, -2), 1);
  oseg_append(code, inst_make(OP_FRET, 0, inst_admode(AMT_UNKNOWN, 0), 0, 0), 1);

  LINK l{LT_FUNC, oseg_makeinx(OSID_MSYM, 0), oseg_makeinx(OSID_FSYM, 0), 0, 0, -1, -1, 0, 0};
  oseg_append(seg_of(img, OSID_LINK), &l, 1);
  SREF r[2] = {{str(s_file), 10, 0}, {str(s_file), 12, 2}};
  oseg_append(seg_of(img, OSID_SREF), r, 2);
  return img;
}

inline std::vector<unsigned char> memfile_bytes(const char* name) {
  MFIL* f = mfil_open(name, "r");
  EXPECT_NE(f, nullptr);
  std::vector<unsigned char> out;
  if (!f) return out;
  unsigned char* buf = mfil_membuf(f);
  uint32_t n = be32_get(buf);
  out.assign(buf + MFIL_HEADER_SIZE, buf + MFIL_HEADER_SIZE + n);
  mfil_close(f);
  return out;
}

// Writes the image into a fresh memory file of that name; the bytes.
inline std::vector<unsigned char> write_image(OIMG* img, const char* name) {
  MFIL* f = mfil_open(name, "w");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(Oimg_write(img, f), 1);
  mfil_close(f);
  return memfile_bytes(name);
}

inline void put_memfile(const char* name, const std::vector<unsigned char>& bytes) {
  ASSERT_EQ(mfil_write_memfile(name, bytes.data(), uint32_t(bytes.size())), 1);
}

// The entries of a segment in file form, as the image writer would write them.
inline std::vector<uint32_t> words(const std::vector<unsigned char>& b, size_t at, size_t n) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i < n; i++) w.push_back(be32_get(&b[at + 4 * i]));
  return w;
}

// Text printed by a dump function.
template <class F>
std::string dump_text(F&& f) {
  return stream_text(f);
}

// A pool per test; memory files and the error stack are emptied afterwards.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = mtx_open();
    ASSERT_NE(pool, MTXID_BAD);
  }
  void TearDown() override {
    mtx_close(pool);
    mfil_unlink_all();
    emi_clear(0);
  }
  // The top message id, then an empty stack.
  int32_t take_msg() {
    int32_t id = emi_top(0);
    emi_clear(0);
    return id;
  }
  // Oimg_read of a memory file from its start.
  OIMG* read_back(const char* name, int load_all) {
    MFIL* f = mfil_open(name, "r");
    EXPECT_NE(f, nullptr);
    OIMG* img = Oimg_read(pool, f, load_all);
    mfil_close(f);
    return img;
  }
  // Writes the image, reads it back and checks its name and header word.
  OIMG* round_trip(OIMG* img, const char* name, int load_all) {
    write_image(img, name);
    OIMG* back = read_back(name, load_all);
    EXPECT_NE(back, nullptr);
    if (back) {
      EXPECT_STREQ(oimg_name(back), oimg_name(img));
      EXPECT_EQ(back->header, 12);
      EXPECT_EQ(back->start, 0);
    }
    return back;
  }
  mtxid pool = MTXID_BAD;
};

}  // namespace imgtest
