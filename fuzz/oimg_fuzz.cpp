// Feeds arbitrary bytes to the image reader as a memory file: the header and
// directory, then every segment on demand, the dumps and lookups over what
// was read, and, for a complete image, a write and read back that must give
// the same bytes.
//
// A segment block without the "OSEG" signature deliberately ends the
// process (the library changed under a running program); such blocks are
// skipped here so that the rest of the reader is explored.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "util/be32.h"
#include "util/kiv_assert.h"
#include "util/mfil.h"
#include "util/mtx.h"

static const char* const kInput = "$_754_$fuzz_in";
static const char* const kOutput = "$_754_$fuzz_out";

static std::vector<unsigned char> memfile(const char* name) {
  MFIL* f = mfil_open(name, "r");
  std::vector<unsigned char> out;
  if (!f) return out;
  unsigned char* buf = mfil_membuf(f);
  out.assign(buf + MFIL_HEADER_SIZE, buf + MFIL_HEADER_SIZE + be32_get(buf));
  mfil_close(f);
  return out;
}

static bool block_signed(const uint8_t* data, size_t size, int64_t at) {
  return at >= 0 && uint64_t(at) + OSEG_HEADER_SIZE <= size &&
         be32_get(data + at + 24) == OSEG_SIGNATURE;
}

static void exercise(OIMG* img, FILE* sink) {
  OSEG* strs = img->segs[OSID_STRS].loaded ? img->segs[OSID_STRS].seg : nullptr;
  for (int id = OSID_MIN; id <= OSID_MAX; id++) {
    if (!img->segs[id].loaded) continue;
    OSEG* seg = img->segs[id].seg;
    oseg_dump(seg, strs, sink);
    if (id == OSID_FSYM) {
      fsym_find(seg, strs, "main", 1);
      fsym_find_inst(seg, oseg_makeinx(OSID_INST, 0));
    } else if (id == OSID_DSYM) {
      dsym_find(seg, strs, "x");
    } else if (id == OSID_SREF) {
      sref_find(seg, 3);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  if (size > 1 << 20) return 0;
  mtxid pool = mtx_open();
  if (!mfil_write_memfile(kInput, data, uint32_t(size))) {
    mtx_close(pool);
    return 0;
  }
  MFIL* in = mfil_open(kInput, "r");
  OIMG* img = Oimg_read(pool, in, 0);
  bool complete = img != nullptr;
  if (img) {
    for (int id = OSID_MIN; id <= OSID_MAX; id++) {
      if (img->segs[id].segid != id || !block_signed(data, size, img->segs[id].offset)) {
        complete = false;
        continue;
      }
      if (!Oimg_readseg(pool, img, in, id)) complete = false;
    }
    // Whatever was read never grows the file.
    if (memfile(kInput).size() != size) __builtin_trap();
    exercise(img, sink);
  }
  mfil_close(in);
  if (complete) {
    // A complete image written and read back again is the same image.
    MFIL* out = mfil_open(kOutput, "w");
    if (!Oimg_write(img, out)) __builtin_trap();
    mfil_close(out);
    std::vector<unsigned char> first = memfile(kOutput);
    out = mfil_open(kOutput, "r");
    OIMG* again = Oimg_read(pool, out, 1);
    mfil_close(out);
    if (!again) __builtin_trap();
    out = mfil_open(kOutput, "w");
    if (!Oimg_write(again, out)) __builtin_trap();
    mfil_close(out);
    if (memfile(kOutput) != first) __builtin_trap();
  }
  emi_clear(0);
  mtx_close(pool);
  mfil_unlink_all();
  return 0;
}
