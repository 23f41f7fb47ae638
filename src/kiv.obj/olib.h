// Object libraries: files that hold compiled modules, one object image per
// member, each behind a member prefix ("!<oimg>\n", the format version, the
// module name).  Three container forms are read:
//   - a single module: the file is one member prefix and image;
//   - an archive "!<arch>\n": 60-byte member headers, a "//" long-name member
//     skipped, data padded to even lengths;
//   - an AIX archive "<aiaff>\n": a 68-byte file header, 88-byte member
//     headers linked by offsets, ended by a member without a name.
// Libraries are opened through MFIL streams, so a memory file ("$_754_$...")
// reads exactly like a disk file.
//
// Every count, size, offset and name length taken from a file is checked
// against the file's size; a bad library is refused with a numbered message
// (1500-1503), never read out of bounds, and an archive whose members do not
// move forward is refused instead of walked forever.
//
// Single-threaded: the interpreter's main thread only.
#pragma once
#include <cstdint>

#include "kiv.obj/oimg.h"
#include "util/mfil.h"
#include "util/mtx.h"

// Member prefix.
constexpr const char* OLIB_MEMBER_MAGIC = "!<oimg>\n";
constexpr const char* OLIB_FORMAT_VERSION = "std3.0  ";
constexpr int OLIB_MAGIC_LEN = 8;
constexpr int OLIB_PREFIX_FIXED = 20;  // magic, version and name length word
// Longest module name a member may announce, its NUL included.
constexpr uint32_t OLIB_NAME_MAX = OIMG_NAME_MAX;

// Container forms.
constexpr const char* OLIB_ARCH_MAGIC = "!<arch>\n";
constexpr const char* OLIB_AIX_MAGIC = "<aiaff>\n";
constexpr int OLIB_AR_HDR_SIZE = 60;  // archive member header
constexpr int OLIB_AR_NAME_LEN = 16;  // its name field
constexpr int OLIB_AR_SIZE_AT = 48;   // its decimal data size (10 characters)
constexpr int OLIB_AR_SIZE_LEN = 10;
constexpr int OLIB_AR_END_AT = 58;      // its end mark "`\n"
constexpr int OLIB_AIX_FHDR_SIZE = 68;  // AIX file header
constexpr int OLIB_AIX_FIRST_AT = 32;   // its first-member offset (12 characters)
constexpr int OLIB_AIX_MHDR_SIZE = 88;  // AIX member header
constexpr int OLIB_AIX_NEXT_AT = 12;    // its next-member offset (12 characters)
constexpr int OLIB_AIX_NAMLEN_AT = 84;  // its name length (4 characters)
constexpr int OLIB_AIX_OFF_LEN = 12;
constexpr int OLIB_AIX_NAMLEN_LEN = 4;

// Library handle, in a pool of its own.
struct OLIB {
  mtxid pool;
  int archive;  // "!<arch>\n" form
  char* path;   // copy
  MFIL* stream;
  long next;               // offset of the next member header; -1 after the last
  char* name;              // name buffer, grown to the longest module name
  uint32_t signature;      // OLIB_SIGNATURE while open
  int aix;                 // "<aiaff>\n" form
  uint32_t name_capacity;  // bytes in the name buffer
  long size;               // file size: the bound of every offset read
};

// Opens the library (mode "rb") in a pool of its own below parent (none for
// MTXID_BAD) and recognises its form.  Null on failure: 1500 when the file
// cannot be opened or its first 8 bytes read, 1502 for an unknown form.
OLIB* olib_open(mtxid parent, const char* path);
// Positions *stream at the next member's image (its "OIMG" magic) and gives
// the member's module name, valid until the next call.  At the end, or on an
// error (1502 bad header or member, 1503 version mismatch), closes the handle
// and gives null; when failed is given it is set to 1 for an error, else 0.
const char* olib_next(OLIB* lib, MFIL** stream, int* failed = nullptr);
// Closes the stream and the handle's pool.  0.
int olib_close(OLIB* lib);

// Writes a single-module library: the member prefix with the image's name,
// then the image.  1, or 0 (1500 the file cannot be created, 1501 a write of
// the prefix failed, or the image writer's own message).
int olib_write(OIMG* image, const char* path);
// Writes an archive library "!<arch>\n" of count images, one member each in
// that order, with a "//" long-name member when a member name does not fit
// the header.  Same results and messages as olib_write.
int olib_write_archive(OIMG* const* images, int count, const char* path);
