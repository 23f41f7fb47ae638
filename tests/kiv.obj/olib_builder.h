// Test modules and library files for the library and object-set tests: an
// image with every segment filled (on the image tests' builder), the bytes
// of any file (disk or memory), and hand-made container headers for the
// shapes no writer here produces.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "kiv.obj/fsym.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oseg.h"
#include "kiv/dval.h"
#include "tests/kiv.obj/image_builder.h"
#include "util/mfil.h"

// Texts of a test module's string segment, by index.
constexpr int32_t TM_HELLO = 0;  // "hello"
constexpr int32_t TM_WORLD = 6;  // "world"
constexpr int32_t TM_NAME = 12;  // the module's name
// Cells of its DVAL segment.
constexpr int TM_CELL_INT = 0;    // integer 42
constexpr int TM_CELL_HELLO = 1;  // string constant "hello" (SINX)
constexpr int TM_CELL_WORLD = 2;  // string constant "world" (SINX)
constexpr int TM_CELL_ARRAY = 3;  // array whose SINX names cell 0
constexpr int TM_CELLS = 4;

inline dval tm_cell(int bt, uint32_t flags, mtxid uval, int32_t word) {
  dval c{};
  dval_set(&c, bt, flags, uval, word);
  return c;
}

// A module with all eleven segments: the strings above, the four cells (or
// the given ones), ninst instructions whose operands are seed, seed+1, ...,
// and one exported function symbol named after the module.
inline OIMG* tm_image(mtxid pool, const char* name, int32_t seed = 0, int ninst = 3,
                      const std::vector<dval>* cells = nullptr) {
  using imgtest::seg_of;
  OIMG* img = imgtest::empty_image(pool, name);
  std::string texts = std::string("hello") + '\0' + "world" + '\0' + name + '\0';
  oseg_append(seg_of(img, OSID_STRS), texts.data(), static_cast<int32_t>(texts.size()));
  std::vector<dval> standard = {
      tm_cell(BT_INTEGER, INIT, MTXID_BAD, 42),
      tm_cell(BT_STRING, SINX, MTXID_BAD, oseg_makeinx(OSID_STRS, TM_HELLO)),
      tm_cell(BT_STRING, SINX, MTXID_BAD, oseg_makeinx(OSID_STRS, TM_WORLD)),
      tm_cell(BT_ARRAY, SINX, MTXID_BAD, oseg_makeinx(OSID_DVAL, TM_CELL_INT)),
  };
  const std::vector<dval>& use = cells ? *cells : standard;
  if (!use.empty())
    oseg_append(seg_of(img, OSID_DVAL), use.data(), static_cast<int32_t>(use.size()));
  for (int i = 0; i < ninst; ++i)
    oseg_append(seg_of(img, OSID_INST),
                inst_make(OP_PUSH, 0, inst_admode(AMT_IMMEDIATE, 0), 0, seed + i), 1);
  FSYM f{FLV_GLOB | FLV_PUBLIC,
         oseg_makeinx(OSID_STRS, TM_NAME),
         -1,
         oseg_makeinx(OSID_INST, 0),
         -1,
         -1};
  oseg_append(seg_of(img, OSID_FSYM), &f, 1);
  return img;
}

// Every byte of a file, disk or memory ("" when it cannot be read).
inline std::string tm_file_bytes(const char* path) {
  MFIL* f = mfil_open(path, "rb");
  if (!f) return "";
  mfil_seek(f, 0, 2);
  std::string bytes(static_cast<size_t>(mfil_tell(f)), '\0');
  mfil_seek(f, 0, 0);
  if (!bytes.empty()) mfil_read(bytes.data(), 1, static_cast<int>(bytes.size()), f);
  mfil_close(f);
  return bytes;
}

// Replaces a file's contents (disk or memory); true when done.
inline bool tm_put_file(const char* path, const std::string& bytes) {
  if (mfil_is_memfile(path))
    return mfil_write_memfile(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
  MFIL* f = mfil_open(path, "wb");
  if (!f) return false;
  bool ok = bytes.empty() || mfil_write(bytes.data(), 1, static_cast<int>(bytes.size()), f) ==
                                 static_cast<int>(bytes.size());
  return mfil_close(f) && ok;
}

// The member prefix and image of one module, as a single-module library.
inline std::string tm_member(OIMG* img) {
  const char* tmp = "$_754_$member.olb";
  if (!olib_write(img, tmp)) return "";
  std::string bytes = tm_file_bytes(tmp);
  mfil_unlink(tmp);
  return bytes;
}

// "!<arch>\n" pieces: one member (header, data, pad) and a "//" table.
inline std::string tm_ar_member(const std::string& name, const std::string& data) {
  char hdr[128];
  snprintf(hdr, sizeof hdr, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "644",
           data.size());
  return std::string(hdr, OLIB_AR_HDR_SIZE) + data + (data.size() % 2 ? "\n" : "");
}

// "<aiaff>\n" archive of the given members (name, data), each member padded
// to an even length, ended by a member table without a name.
inline std::string tm_aix_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  auto field = [](long v, int width) {
    char buf[32];
    snprintf(buf, sizeof buf, "%-*ld", width, v);
    return std::string(buf, static_cast<size_t>(width));
  };
  auto header = [&](size_t size, long next, const std::string& name) {
    std::string h = field(static_cast<long>(size), 12) + field(next, 12) + field(0, 12) +
                    field(0, 12) + field(0, 12) + field(0, 12) + field(644, 12) +
                    field(static_cast<long>(name.size()), 4);
    h += name;
    if (name.size() % 2) h += '\0';
    return h + "`\n";
  };
  std::string body;
  long at = OLIB_AIX_FHDR_SIZE;
  for (const auto& [name, data] : members) {
    std::string probe = header(data.size(), 0, name) + data;
    if (probe.size() % 2) probe += '\0';
    long next = at + static_cast<long>(probe.size());
    std::string m = header(data.size(), next, name) + data;
    if (m.size() % 2) m += '\0';
    body += m;
    at = next;
  }
  body += header(0, 0, "");  // the member table: no name
  std::string fhdr = std::string(OLIB_AIX_MAGIC) + field(0, 12) + field(0, 12) +
                     field(OLIB_AIX_FHDR_SIZE, 12) + field(0, 12) + field(0, 12);
  return fhdr + body;
}
