// Image segments.  A segment is a growable array of fixed-size entries of
// one kind (module symbols, instructions, value cells, strings ...), held in
// a pool.  Entries are referred to by an oseginx: the segment id in the high
// 16 bits and the entry index in the low 16 bits; -1 is "no entry".
//
// In files every 32-bit word of a segment is big-endian and the string
// segment is plain bytes.  In memory entries are in host order; the DVAL
// segment holds the 16-byte in-memory cells (sizeof(dval)) while its file
// entries are 12 bytes, so its elmtsize in memory is the memory size of the
// kind table and the conversion happens when the segment is read or written.
//
// Single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/mfil.h"
#include "util/mtx.h"

typedef int32_t oseginx;

constexpr int OSID_MIN = 1;
constexpr int OSID_MAX = 11;
constexpr int32_t OSEGINX_MIN = 0;
constexpr int32_t OSEGINX_MAX = 0xFFFE;  // 0xFFFF is never a valid index
constexpr oseginx OSEGINX_NONE = -1;     // printed "(bad)"

// The eleven segment kinds, by id.
constexpr int OSID_MSYM = 1;   // module symbols
constexpr int OSID_DSYM = 2;   // data symbols
constexpr int OSID_FSYM = 3;   // function symbols
constexpr int OSID_TSYM = 4;   // type symbols
constexpr int OSID_TSPC = 5;   // type descriptions
constexpr int OSID_STRS = 6;   // NUL-terminated texts, one byte per entry
constexpr int OSID_ILST = 7;   // index lists
constexpr int OSID_DVAL = 8;   // value cells
constexpr int OSID_INST = 9;   // instructions
constexpr int OSID_LINK = 10;  // link entries
constexpr int OSID_SREF = 11;  // source references

constexpr int32_t OSEG_NEW_CAPACITY = 8;  // entries allocated by oseg_new
constexpr size_t OSEG_HEADER_SIZE = 28;   // segment block header in a file
constexpr size_t OSEG_INXSTR_SIZE = 16;   // buffer for oseg_inxstr

// Messages.
constexpr int32_t OSEG_MSG_TOO_BIG = 1200;  // "Maximum segment size exceeded"
constexpr int32_t OSEG_MSG_WRITE = 1201;    // "Error writing to file"
constexpr int32_t OSEG_MSG_READ = 1202;     // "Error reading from file"
constexpr int32_t OSEG_MSG_BAD_SIG = 1203;  // "Cannot read Kivran library. ..."

// The kind table: index = segment id, row 0 unused.  file_size is the entry
// size in files (and what the *_size functions report); mem_size the entry
// size in memory (equal except for DVAL).
struct oseg_kind {
  int segid;
  const char* name;  // "MSYM", "DSYM", ... "STRS" ...
  int32_t file_size;
  int32_t mem_size;
};
extern const oseg_kind oseg_kinds[OSID_MAX + 1];
// The row of a segment id; null outside 1..11.
const oseg_kind* oseg_kind_of(int segid);

struct OSEG {
  mtxid pool;         // holds the descriptor and the data
  int32_t segid;      // 1..11
  int32_t elmtsize;   // entry size in memory
  int32_t capacity;   // entries allocated
  int32_t numused;    // entries in use
  void* data;         // capacity * elmtsize bytes (null after reading 0 entries)
  uint32_t signature; // OSEG_SIGNATURE while valid
  void* xcode;        // the executor's decoded form of an INST segment (in pool), null
};
constexpr OSEG* OBJSEG_BAD = nullptr;

// --- References -----------------------------------------------------------
// (segid << 16) + index; both asserted in range.
oseginx oseg_makeinx(int segid, int32_t index);
int oseg_inx2id(oseginx inx);          // the id, asserted in range
int32_t oseg_inx2index(oseginx inx);   // the index, asserted not 0xFFFF
oseginx oseg_inxadd(oseginx inx, int32_t n);  // the index advanced by n
// "(bad)" for -1, else the index as "%-3d"; buf holds OSEG_INXSTR_SIZE bytes.
char* oseg_inxstr(oseginx inx, char* buf);

// --- Segments --------------------------------------------------------------
// A segment of capacity 8 and no entries; null when memory runs out.
OSEG* oseg_new(mtxid pool, int segid, int32_t elmtsize);
// Copies count (> 0) entries to the end; the reference of the first, or -1
// (memory, or 1200 once numused passes 65,534: the entries stay appended).
oseginx oseg_append(OSEG* seg, const void* entries, int32_t count);
// Appends every entry of seg2 (same entry size asserted); -1 when seg2 is
// empty or the append fails.
oseginx oseg_concat(OSEG* seg1, const OSEG* seg2);
// Address of an entry; reference 0 gives the data start.  Otherwise the id
// must be the segment's and the index below numused (asserted).
void* oseg_addr(const OSEG* seg, oseginx inx);
// The entry address n entries further (no check).
void* oseg_advance(const OSEG* seg, const void* entry, int32_t n);
// Drops the entries from size on (0 <= size <= numused asserted).  1.
int oseg_truncate(OSEG* seg, int32_t size);
// Frees data, decoded form and descriptor.
void oseg_free(OSEG* seg);

// In-place conversion of every 32-bit word to / from file byte order, by the
// kind table.  The string segment is left as it is, and so is the DVAL
// segment, whose cells are converted only when read or written
// (dval_seg_ntoh / dval_seg_hton).  1.
int oseg_hton(OSEG* seg);
int oseg_ntoh(OSEG* seg);

// --- Files -------------------------------------------------------------------
// Writes the block (28-byte header, then the entries in file order) at the
// stream position.  The segment itself is left unchanged.  1, or 0 after 1201.
int oseg_write(const OSEG* seg, MFIL* stream);
// Reads a block at the stream position into pool.  Null after 1202 when the
// block is short, or its id, entry size or count does not fit the kind or the
// file.  A block without the "OSEG" signature pushes 1203, prints the error
// stack and ends the process with a failure status.  LINK entries come back
// with the working fields of a fresh entry.
OSEG* oseg_read(mtxid pool, MFIL* stream);

// --- Dumps -------------------------------------------------------------------
// The dump of the segment's own kind (the *_dump of its unit; DVAL through
// dval_dump_segment, strings through strs_dump).  strs is the string segment
// of the same image (may be null: names then print as "(bad)").
void oseg_dump(const OSEG* seg, const OSEG* strs, FILE* out);
