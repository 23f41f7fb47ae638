// Library reader on arbitrary bytes: the input becomes a memory-file library
// and every member is walked with olib_next.  Bad input must end in a
// numbered message, never a crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>

#include "emi/emi.h"
#include "kiv.obj/olib.h"
#include "util/mfil.h"
#include "util/mtx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const path = "$_754_$fuzz.olb";
  static mtxid pool = MTX_OPEN("olib fuzz");
  if (size > 1 << 20 || !mfil_write_memfile(path, data, static_cast<uint32_t>(size))) return 0;
  if (OLIB* lib = olib_open(pool, path)) {
    MFIL* stream = nullptr;
    while (olib_next(lib, &stream)) {
    }
  }
  emi_clear(0);
  mfil_unlink(path);
  return 0;
}
