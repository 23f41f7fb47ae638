// Object images: one compiled module, a name and the eleven segments, kept
// in a directory indexed by segment id.  Images are read and written through
// MFIL streams, so a "$_754_$" memory file serves like a disk file.
//
// Image in a file (offsets from the image's first byte, n = name length
// including its NUL), every word big-endian:
//   0      magic "OIMG"
//   4      n
//   8      the name and a NUL
//   8+n    header word: 12 (number of directory entries)
//   12+n   directory: 12 entries of 16 bytes {-, segid, -, offset}, entry 0 unused
//   204+n  segment blocks 1 to 11 in id order (oseg_write)
// An image with all eleven segments empty therefore takes 204 + n + 11 * 28
// bytes.
//
// Single-threaded.
#pragma once
#include <cstdint>

#include "kiv.obj/oseg.h"
#include "util/mfil.h"
#include "util/mtx.h"

constexpr int OIMG_NSEGS = 12;             // directory entries, entry 0 unused
constexpr int32_t OIMG_HEADER_WORD = 12;   // the header word of every image
constexpr size_t OIMG_DIRENT_SIZE = 16;
constexpr size_t OIMG_DIR_SIZE = OIMG_NSEGS * OIMG_DIRENT_SIZE;  // 192
// Longest name length n (including the NUL) an image may carry.
constexpr uint32_t OIMG_NAME_MAX = 65536;

// Messages.
constexpr int32_t OIMG_MSG_TOO_MANY = 1400;  // "Maximum number of segments in an object image exceeded"
constexpr int32_t OIMG_MSG_TWICE = 1401;     // "Segment id defined twice in the same object image"
constexpr int32_t OIMG_MSG_WRITE = 1402;     // "Error writing to file"
constexpr int32_t OIMG_MSG_READ = 1403;      // "Error reading from file"
constexpr int32_t OIMG_MSG_NOT_LOADED = 1404;  // "Request for access to segment not in memory"
constexpr int32_t OIMG_MSG_FORMAT = 1405;    // "Incorrect file format"

struct oimg_dirent {
  int32_t loaded;  // the segment is in memory
  int32_t segid;   // the entry's index when the segment is present, else 0
  OSEG* seg;       // the segment once loaded
  int64_t offset;  // of the segment block from the image's first byte; -1 until known
};

struct OIMG {
  mtxid pool;       // the image's own pool, a child of the creating pool
  char* name;       // copy, in pool
  int32_t header;   // OIMG_HEADER_WORD
  oimg_dirent segs[OIMG_NSEGS];
  long start;       // stream position of the first byte; -1 until read or written
  long length;      // bytes written; -1 until written
  uint32_t signature;  // OIMG_SIGNATURE while valid
};

// Traversal of the segments of an image.
struct oimgt {
  OIMG* image;
  int next;  // next directory entry, from 1
  uint32_t signature;
};

// A new image with its own pool below pool, the name copied, no segments;
// null when a pool or memory cannot be had.
OIMG* oimg_create(mtxid pool, const char* name);
// Enters the segment under its id (loaded, offset -1).  1; 0 after 1400 for
// an id outside 1..11 or 1401 when that id is present already.
int oimg_addseg(OIMG* image, OSEG* seg);
const char* oimg_name(const OIMG* image);
// Clears the signature and closes the image's pool (segments read into other
// pools stay there).
void oimg_free(OIMG* image);

// oimg_segs_next gives the segment of each directory entry 1 to 11 in order
// (null for an entry that is not loaded); after the last it frees the
// traversal and gives null.  oimg_segs_open gives null when memory runs out.
oimgt* oimg_segs_open(OIMG* image);
OSEG* oimg_segs_next(oimgt* trav);

// Writes the image at the stream position: 1, or 0 after 1402 (1201 when a
// segment block failed).  All eleven segments must be present (else 1402
// before anything is written).  The image and its segments are unchanged.
int Oimg_write(OIMG* image, MFIL* stream);
// Reads the header and directory at the stream position, with load_all also
// every present segment, into pool.  Null after 1403 (short or inconsistent
// header or directory), 1405 (not "OIMG") or a segment's own message.
OIMG* Oimg_read(mtxid pool, MFIL* stream, int load_all);
// The segment of that id: from memory when loaded, else read from the stream
// into pool (the image's own pool for MTXID_BAD) and kept.  Null when the
// entry is absent (no message), after 1404 without a stream, or after the
// segment read failed.
OSEG* Oimg_readseg(mtxid pool, OIMG* image, MFIL* stream, int segid);

// The diagnostics of Oimg_read and Oimg_readseg go to stderr while set.
void oimg_set_verbose(int flag);
