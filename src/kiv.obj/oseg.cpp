/*
 * Builds and grows in-memory segments, hands out 32-bit references to their entries, and moves
 * segments to and from big-endian file blocks. The kind table drives the file side: it supplies
 * the entry sizes used to compute block lengths and to check a header before its data is read.
 * Writing converts a temporary copy, while reading converts the loaded data in place, except for
 * value cells, which pass through a raw buffer because their file form is smaller. Functions that
 * take an existing segment rely on its signature, which is set on creation or after header checks
 * and cleared on release. Dumps dispatch on the segment id.
 */
#include "kiv.obj/oseg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emi/emi.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/inst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/msym.h"
#include "kiv.obj/oseg_io.h"
#include "kiv.obj/sref.h"
#include "kiv.obj/strs.h"
#include "kiv.obj/tspc.h"
#include "kiv.obj/tsym.h"
#include "kiv/dval.h"
#include "util/be32.h"
#include "util/kiv_assert.h"

// The value is evaluated twice, so arguments must have no side effects.
#define IN_RANGE(v, lo, hi) ((v) >= (lo) && (v) <= (hi))

// Rows are indexed directly by segment id, so their order must follow the ids. For every kind but
// DVAL the file bytes are copied straight into or out of the entries, so both sizes in a row must
// agree.
const oseg_kind oseg_kinds[OSID_MAX + 1] = {
    {0, "", 0, 0},
    {OSID_MSYM, "MSYM", 20, sizeof(MSYM)},
    {OSID_DSYM, "DSYM", 16, sizeof(DSYM)},
    {OSID_FSYM, "FSYM", 24, sizeof(FSYM)},
    {OSID_TSYM, "TSYM", 12, sizeof(TSYM)},
    {OSID_TSPC, "TSPC", 16, sizeof(TSPC)},
    {OSID_STRS, "STRS", 1, 1},
    {OSID_ILST, "ILST", 4, sizeof(ILST)},
    {OSID_DVAL, "DVAL", DVAL_FILE_SIZE, sizeof(dval)},
    {OSID_INST, "INST", 8, sizeof(INST)},
    {OSID_LINK, "LINK", 36, sizeof(LINK)},
    {OSID_SREF, "SREF", 12, sizeof(SREF)},
};

const oseg_kind* oseg_kind_of(int segid) {
  return IN_RANGE(segid, OSID_MIN, OSID_MAX) ? &oseg_kinds[segid] : nullptr;
}

static void check(const OSEG* oseg) {
  KIV_NIL(oseg);
  KIV_ASSERT(oseg->signature == OSEG_SIGNATURE);
}

// --- References ---------------------------------------------------------------

oseginx oseg_makeinx(int segid, int32_t index) {
  KIV_ASSERT(IN_RANGE(((int)segid), OSID_MIN, OSID_MAX));
  KIV_ASSERT(IN_RANGE(index, OSEGINX_MIN, OSEGINX_MAX));
  // Id 6 with index 5 gives 0x60005, or 393221.
  return static_cast<oseginx>((uint32_t(segid) << 16) + uint32_t(index));
}

int oseg_inx2id(oseginx inx) {
  // The unsigned shift turns OSEGINX_NONE into id 65535, which the range assertion then rejects.
  int segid = static_cast<int>(uint32_t(inx) >> 16);
  KIV_ASSERT(IN_RANGE(segid, OSID_MIN, OSID_MAX));
  return segid;
}

int32_t oseg_inx2index(oseginx inx) {
  int32_t index = static_cast<int32_t>(uint32_t(inx) & 0xFFFF);
  KIV_ASSERT(index != 0xFFFF);
  return index;
}

oseginx oseg_inxadd(oseginx inx, int32_t n) {
  // Rebuilding through oseg_makeinx makes a sum outside 0..0xFFFE assert instead of carrying into
  // the id half.
  return oseg_makeinx(oseg_inx2id(inx), oseg_inx2index(inx) + n);
}

char* oseg_inxstr(oseginx inx, char* buf) {
  // Dumps show whatever a file holds, so no reference is asserted here.
  if (inx == OSEGINX_NONE)
    snprintf(buf, OSEG_INXSTR_SIZE, "(bad)");
  else
    snprintf(buf, OSEG_INXSTR_SIZE, "%-3d", static_cast<int>(uint32_t(inx) & 0xFFFF));
  return buf;
}

// --- Segments -------------------------------------------------------------------

OSEG* oseg_new(mtxid pool, int segid, int32_t elmtsize) {
  KIV_ASSERT(IN_RANGE(segid, OSID_MIN, OSID_MAX));
  KIV_ASSERT(elmtsize > 0);
  auto* oseg = static_cast<OSEG*>(mtx_alloc(pool, sizeof(OSEG)));
  if (!oseg) return nullptr;
  void* data = mtx_alloc(pool, size_t(OSEG_NEW_CAPACITY) * size_t(elmtsize));
  if (!data) {
    mtx_free(pool, oseg);
    return nullptr;
  }
  *oseg = OSEG{pool, segid, elmtsize, OSEG_NEW_CAPACITY, 0, data, OSEG_SIGNATURE, nullptr};
  return oseg;
}

// Makes room for k more entries: capacity grows by a quarter (at least one)
// until it holds more than numused + k entries.
static bool grow(OSEG* oseg, int32_t k) {
  // The products are taken in 64 bits because entries times entry size can exceed 32 bits.
  int64_t need = (int64_t(oseg->numused) + k) * oseg->elmtsize;
  int64_t cap = oseg->capacity;
  // The comparison is strict, so at least one entry stays spare: with capacity 8, 7 entries used
  // and 1 to add, 8 is not more than 8 and the capacity becomes 10.
  if (cap * oseg->elmtsize > need) return true;
  while (cap * oseg->elmtsize <= need) cap += std::max<int64_t>(cap / 4, 1);
  int64_t bytes = cap * oseg->elmtsize;
  if (bytes > INT32_MAX) return false;
  // A segment read with no entries has null data and capacity 0. Adding one entry then takes the
  // capacity from 0 through 1 to 2 and allocates the first block.
  void* data = oseg->data ? mtx_realloc(oseg->pool, oseg->data, size_t(bytes))
                          : mtx_alloc(oseg->pool, size_t(bytes));
  if (!data) return false;
  oseg->data = data;
  oseg->capacity = static_cast<int32_t>(cap);
  return true;
}

oseginx oseg_append(OSEG* oseg, const void* entries, int32_t count) {
  check(oseg);
  KIV_ASSERT(count > 0);
  KIV_NIL(entries);
  // Growing may move the data, so addresses obtained earlier from oseg_addr must be fetched again
  // after an append; references stay valid.
  if (!grow(oseg, count)) return OSEGINX_NONE;
  int32_t first = oseg->numused;
  memcpy(static_cast<char*>(oseg->data) + size_t(first) * size_t(oseg->elmtsize), entries,
         size_t(count) * size_t(oseg->elmtsize));
  oseg->numused += count;
  // The limit applies to the count, not the last index: 65,534 entries pass, with 65,533 as the
  // highest index.
  if (oseg->numused > OSEGINX_MAX) {
    EMI_PUSH(2, OSEG_MSG_TOO_BIG);
    return OSEGINX_NONE;
  }
  return static_cast<oseginx>((uint32_t(oseg->segid) << 16) + uint32_t(first));
}

oseginx oseg_concat(OSEG* oseg1, const OSEG* oseg2) {
  check(oseg1);
  check(oseg2);
  KIV_ASSERT(oseg1->elmtsize == oseg2->elmtsize);
  // oseg_append asserts a positive count, so an empty source must leave here. No message is
  // pushed, although the result is the same as for a failed append.
  if (oseg2->numused == 0) return OSEGINX_NONE;
  return oseg_append(oseg1, oseg2->data, oseg2->numused);
}

void* oseg_addr(const OSEG* oseg, oseginx oseginx) {
  check(oseg);
  // Ids start at 1, so 0 can never be a real reference and is free to mean the data start. The
  // result is null for a segment that was read without entries.
  if (oseginx == 0) return oseg->data;
  int32_t index = oseg_inx2index(oseginx);
  KIV_ASSERT(oseg_inx2id(oseginx) == oseg->segid);
  KIV_ASSERT(index < oseg->numused);
  return static_cast<char*>(oseg->data) + size_t(index) * size_t(oseg->elmtsize);
}

void* oseg_advance(const OSEG* oseg, const void* entry, int32_t n) {
  check(oseg);
  return const_cast<char*>(static_cast<const char*>(entry)) + ptrdiff_t(n) * oseg->elmtsize;
}

int oseg_truncate(OSEG* oseg, int32_t size) {
  check(oseg);
  KIV_ASSERT(size >= 0 && size <= oseg->numused);
  // Only the count drops; the capacity and the memory remain, and later appends overwrite the
  // dropped entries.
  oseg->numused = size;
  return 1;
}

void oseg_free(OSEG* oseg) {
  check(oseg);
  oseg->signature = 0;
  if (oseg->data) mtx_free(oseg->pool, oseg->data);
  if (oseg->xcode) mtx_free(oseg->pool, oseg->xcode);
  // The descriptor goes last because the pool and both pointers are read from it.
  mtx_free(oseg->pool, oseg);
}

// --- Byte order -------------------------------------------------------------------

// Every 32-bit word between big-endian and host order (the same swap both ways).
static void swap_words(void* data, size_t nwords) {
  auto* p = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < nwords; i++, p += 4) {
    uint32_t w;
    // Copying through a local word avoids any alignment demand on the data. On a little-endian
    // host the bytes 04 03 02 01 become 01 02 03 04; on a big-endian host nothing changes.
    memcpy(&w, p, 4);
    be32_put(p, w);
  }
}

// Whether a kind's entries are swapped word by word in place.
static bool swapped_in_place(int segid) {
  KIV_ASSERT(IN_RANGE(segid, OSID_MIN, OSID_MAX));
  // Strings have no words to swap, and value cells change size between memory and file, so neither
  // can be converted in place.
  return segid != OSID_STRS && segid != OSID_DVAL;
}

int oseg_hton(OSEG* oseg) {
  check(oseg);
  if (swapped_in_place(oseg->segid))
    swap_words(oseg->data, size_t(oseg->numused) * size_t(oseg->elmtsize) / 4);
  return 1;
}

int oseg_ntoh(OSEG* oseg) { return oseg_hton(oseg); }

// Size of the segment's entries in a file.
static size_t file_bytes_of(const OSEG* oseg) {
  check(oseg);
  const oseg_kind* kind = oseg_kind_of(oseg->segid);
  // oseg_new takes the entry size from its caller, so it is matched against the table here before
  // any file conversion relies on it. Three DVAL entries occupy 48 bytes in memory but 36 in a
  // file.
  KIV_ASSERT(kind != nullptr && oseg->elmtsize == kind->mem_size);
  return size_t(oseg->numused) * size_t(kind->file_size);
}

// The entries in file form: DVAL cells narrowed, LINK working fields fresh,
// every word big-endian.
static void to_file(const OSEG* oseg, unsigned char* out) {
  size_t n = file_bytes_of(oseg);
  size_t count = size_t(oseg->numused);
  if (count == 0) return;
  if (oseg->segid == OSID_DVAL) {
    dval_seg_hton(out, static_cast<const dval*>(oseg->data), count);
    return;
  }
  memcpy(out, oseg->data, n);
  if (oseg->segid == OSID_STRS) return;
  if (oseg->segid == OSID_LINK) {
    auto* links = reinterpret_cast<LINK*>(out);
    // The working fields are reset while the copy is still in host order, so this must come before
    // the swap.
    for (size_t i = 0; i < count; i++) link_clear_work(&links[i]);
  }
  swap_words(out, n / 4);
}

// --- Files --------------------------------------------------------------------------

int oseg_write(const OSEG* oseg, MFIL* stream) {
  check(oseg);
  KIV_NIL(stream);
  size_t n = file_bytes_of(oseg);
  // Zero-filling gives the words at offsets 0, 12 and 20 a fixed value; oseg_read ignores them.
  unsigned char head[OSEG_HEADER_SIZE] = {};
  be32_put(head + 4, uint32_t(oseg->segid));
  be32_put(head + 8, uint32_t(oseg_kinds[oseg->segid].file_size));
  be32_put(head + 16, uint32_t(oseg->numused));
  be32_put(head + 24, OSEG_SIGNATURE);
  bool ok = mfil_write(head, OSEG_HEADER_SIZE, 1, stream) == 1;
  if (ok && n > 0) {
    // Written from a converted copy, so the segment stays usable.
    std::unique_ptr<unsigned char, decltype(&free)> body(
        static_cast<unsigned char*>(mtx_heap_malloc(n)), &free);
    // The stream call takes its size as an int, so a larger body is refused rather than cut by the
    // cast.
    ok = body && n <= INT32_MAX;
    if (ok) {
      to_file(oseg, body.get());
      ok = mfil_write(body.get(), static_cast<int>(n), 1, stream) == 1;
    }
  }
  // Running out of memory for the copy is reported as a write error too, and by then the header
  // may already be in the file.
  if (!ok) EMI_PUSH(2, OSEG_MSG_WRITE);
  return ok ? 1 : 0;
}

int64_t oseg_stream_left(MFIL* stream) {
  long pos = mfil_tell(stream);
  if (pos < 0 || !mfil_seek(stream, 0, 2)) return -1;
  long end = mfil_tell(stream);
  if (end < 0 || !mfil_seek(stream, pos, 0)) return -1;
  return end > pos ? int64_t(end) - pos : 0;
}

// Reads bytes exactly; false on a short read.
static bool read_exact(void* dst, size_t n, MFIL* stream) {
  // Zero bytes succeed without touching the stream. The data is read as one item of n bytes, so a
  // result of 1 means all of it arrived.
  return n == 0 || mfil_read(dst, static_cast<int>(n), 1, stream) == 1;
}

static OSEG* read_failed(OSEG* oseg) {
  // oseg_free cannot be used here, since its check would assert on a descriptor whose signature is
  // not yet set. Data is null until the entries are allocated.
  if (oseg->data) mtx_free(oseg->pool, oseg->data);
  mtx_free(oseg->pool, oseg);
  EMI_PUSH(2, OSEG_MSG_READ);
  return OBJSEG_BAD;
}

OSEG* oseg_read(mtxid pool, MFIL* stream) {
  KIV_NIL(stream);
  auto* oseg = static_cast<OSEG*>(mtx_alloc(pool, sizeof(OSEG)));
  if (!oseg) return OBJSEG_BAD;
  *oseg = OSEG{pool, 0, 0, 0, 0, nullptr, 0, nullptr};
  unsigned char head[OSEG_HEADER_SIZE];
  if (!read_exact(head, sizeof head, stream)) return read_failed(oseg);
  uint32_t segid = be32_get(head + 4);
  uint32_t size = be32_get(head + 8);
  uint32_t count = be32_get(head + 16);
  if (be32_get(head + 24) != OSEG_SIGNATURE) {
    // Not a segment where the directory says one is: the file changed under
    // us.  The message tells the user to restart.
    mtx_free(pool, oseg);
    EMI_PUSH(0, OSEG_MSG_BAD_SIG);
    emi_flush(0);
    exit(EXIT_FAILURE);
  }
  // Everything else in the header is checked against the kind and the file
  // before anything is allocated or converted.
  const oseg_kind* kind = oseg_kind_of(static_cast<int>(segid > OSID_MAX ? 0 : segid));
  // The header has been consumed by now, so this is the room left for the entries alone.
  int64_t left = oseg_stream_left(stream);
  // With the size tied to the table and the count limited first, the 64-bit product cannot
  // overflow. A block claiming 1000 value cells needs 12,000 bytes left in the file.
  if (!kind || size != uint32_t(kind->file_size) || left < 0 || count > INT32_MAX ||
      int64_t(count) * size > left)
    return read_failed(oseg);
  oseg->signature = OSEG_SIGNATURE;
  oseg->segid = static_cast<int32_t>(segid);
  oseg->elmtsize = kind->mem_size;
  // Capacity equals the count, so the first append to a loaded segment has to grow it.
  oseg->capacity = static_cast<int32_t>(count);
  oseg->numused = static_cast<int32_t>(count);
  size_t file_bytes = size_t(count) * size;
  if (file_bytes == 0) return oseg;
  size_t mem_bytes = size_t(count) * size_t(kind->mem_size);
  oseg->data = mtx_alloc(pool, mem_bytes);
  if (!oseg->data) {
    mtx_free(pool, oseg);
    return OBJSEG_BAD;
  }
  if (oseg->segid == OSID_DVAL) {
    // The 12-byte file cells are read into a temporary buffer and widened from there into the
    // 16-byte cells.
    std::unique_ptr<unsigned char, decltype(&free)> raw(
        static_cast<unsigned char*>(mtx_heap_malloc(file_bytes)), &free);
    if (!raw) {
      mtx_free(pool, oseg->data);
      mtx_free(pool, oseg);
      return OBJSEG_BAD;
    }
    if (!read_exact(raw.get(), file_bytes, stream)) return read_failed(oseg);
    dval_seg_ntoh(static_cast<dval*>(oseg->data), raw.get(), count);
    return oseg;
  }
  if (!read_exact(oseg->data, file_bytes, stream)) return read_failed(oseg);
  // This needs the signature, id and count set above, because the conversion checks and uses them.
  oseg_ntoh(oseg);
  if (oseg->segid == OSID_LINK) {
    auto* links = static_cast<LINK*>(oseg->data);
    for (uint32_t i = 0; i < count; i++) link_clear_work(&links[i]);
  }
  return oseg;
}

// --- Dumps ----------------------------------------------------------------------------

void oseg_dump_head(const OSEG* oseg, int segid, FILE* out) {
  check(oseg);
  // Checked before the id is used to index the kind table.
  KIV_ASSERT(oseg->segid == segid);
  fprintf(out, "  Dump of %s segment (%d):\n", oseg_kinds[segid].name, oseg->segid);
}

void oseg_dump(const OSEG* oseg, const OSEG* strs, FILE* out) {
  check(oseg);
  switch (oseg->segid) {
    case OSID_MSYM: msym_dump(oseg, strs, out); break;
    case OSID_DSYM: dsym_dump(oseg, strs, out); break;
    case OSID_FSYM: fsym_dump(oseg, strs, out); break;
    case OSID_TSYM: tsym_dump(oseg, strs, out); break;
    case OSID_TSPC: tspc_dump(oseg, strs, out); break;
    case OSID_STRS: strs_dump(oseg, out); break;
    case OSID_ILST: ilst_dump(oseg, strs, out); break;
    case OSID_DVAL: dval_dump_segment(static_cast<const dval*>(oseg->data), oseg->numused, out); break;
    case OSID_INST: inst_dump(oseg, strs, out); break;
    case OSID_LINK: link_dump(oseg, strs, out); break;
    case OSID_SREF: sref_dump(oseg, strs, out); break;
    // Each of the eleven ids has its own case, so reaching this means the id is out of range and
    // the assertion fails.
    default: KIV_ASSERT(IN_RANGE(oseg->segid, OSID_MIN, OSID_MAX));
  }
}
