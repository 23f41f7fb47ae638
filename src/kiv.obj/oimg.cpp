/*
 * Builds object images in memory and moves them to and from a stream. The directory array, indexed
 * by segment id, is the state the paths share: oimg_addseg and the readers fill it, the traversal
 * and the writer walk it. Offsets count from the image's first byte, so an image can sit anywhere
 * in a larger stream. Oimg_read may leave segments unloaded; Oimg_readseg then fetches one on
 * demand and keeps it in the directory.
 */
#include "kiv.obj/oimg.h"

#include <cstdio>
#include <cstring>

#include "emi/emi.h"
#include "kiv.obj/oseg_io.h"
#include "util/be32.h"
#include "util/kiv_assert.h"

static int g_verbose = 0;

void oimg_set_verbose(int flag) { g_verbose = flag; }

static void verbose(const char* text) {
  if (g_verbose) fputs(text, stderr);
}

static void check(const OIMG* image) {
  KIV_NIL(image);
  KIV_ASSERT(image->signature == OIMG_SIGNATURE);
}

OIMG* oimg_create(mtxid pool, const char* name) {
  KIV_NIL(name);
  mtxid own = mtx_open();
  if (own == MTXID_BAD) return nullptr;
  mtx_attach(pool, own);
  auto* image = static_cast<OIMG*>(mtx_alloc(own, sizeof(OIMG)));
  char* copy = static_cast<char*>(mtx_copy(own, name, strlen(name) + 1));
  // The two allocations are tested together because closing the pool releases whichever of them
  // succeeded.
  if (!image || !copy) {
    mtx_close(own);
    return nullptr;
  }
  image->pool = own;
  image->name = copy;
  image->header = OIMG_HEADER_WORD;
  // Valid ids begin at 1, so segid 0 can never equal the index of a usable entry and marks it
  // absent.
  for (oimg_dirent& e : image->segs) e = oimg_dirent{0, 0, nullptr, -1};
  image->start = -1;
  image->length = -1;
  image->signature = OIMG_SIGNATURE;
  return image;
}

int oimg_addseg(OIMG* image, OSEG* seg) {
  check(image);
  KIV_NIL(seg);
  int id = seg->segid;
  if (id < OSID_MIN || id > OSID_MAX) {
    EMI_PUSH(2, OIMG_MSG_TOO_MANY);
    return 0;
  }
  // This also catches an entry that was read from a file but whose segment is not loaded yet.
  if (image->segs[id].segid == id) {
    EMI_PUSH(2, OIMG_MSG_TWICE);
    return 0;
  }
  image->segs[id] = oimg_dirent{1, id, seg, -1};
  return 1;
}

const char* oimg_name(const OIMG* image) {
  check(image);
  return image->name;
}

void oimg_free(OIMG* image) {
  check(image);
  // The record lies in the pool closed next, so the signature has to be cleared first.
  image->signature = 0;
  mtx_close(image->pool);
}

// --- Traversal ---------------------------------------------------------------

oimgt* oimg_segs_open(OIMG* image) {
  check(image);
  auto* trav = static_cast<oimgt*>(mtx_alloc(image->pool, sizeof(oimgt)));
  if (trav) *trav = oimgt{image, 1, OIMG_SIGNATURE};
  return trav;
}

// Null can mean an unloaded entry as well as the end, so callers should count: calls 1 to 11 give
// the entries, and the twelfth frees the traversal, which must not be used again.
OSEG* oimg_segs_next(oimgt* trav) {
  KIV_NIL(trav);
  KIV_ASSERT(trav->signature == OIMG_SIGNATURE);
  OIMG* image = trav->image;
  check(image);
  if (trav->next < OIMG_NSEGS && trav->next < image->header) {
    const oimg_dirent& e = image->segs[trav->next++];
    return e.loaded ? e.seg : nullptr;
  }
  trav->signature = 0;
  mtx_free(image->pool, trav);
  return nullptr;
}

// --- Writing -----------------------------------------------------------------

static bool put_word(uint32_t v, MFIL* stream) {
  unsigned char b[4];
  be32_put(b, v);
  return mfil_write(b, 4, 1, stream) == 1;
}

// Writes the directory from the image's entries: ids and offsets only.
static bool put_directory(const OIMG* image, MFIL* stream) {
  // Zeroed so that entry 0 and the two unused words of each entry go out as zeros. Entry 3 begins
  // at byte 48, with its id at 52 and its offset at 60.
  unsigned char dir[OIMG_DIR_SIZE] = {};
  for (int i = OSID_MIN; i <= OSID_MAX; i++) {
    const oimg_dirent& e = image->segs[i];
    be32_put(dir + i * OIMG_DIRENT_SIZE + 4, uint32_t(e.segid));
    be32_put(dir + i * OIMG_DIRENT_SIZE + 12, uint32_t(e.offset));
  }
  return mfil_write(dir, sizeof dir, 1, stream) == 1;
}

int Oimg_write(OIMG* image, MFIL* stream) {
  check(image);
  KIV_NIL(stream);
  size_t n = strlen(image->name) + 1;
  // The reader refuses longer names, so such an image is rejected before any byte is written.
  bool complete = n <= OIMG_NAME_MAX;
  for (int i = OSID_MIN; i <= OSID_MAX; i++)
    complete = complete && image->segs[i].segid == i && image->segs[i].loaded && image->segs[i].seg;
  long start = mfil_tell(stream);
  if (!complete || start < 0) {
    EMI_PUSH(2, OIMG_MSG_WRITE);
    return 0;
  }
  image->start = start;
  // With the name "main", n is 5: the header word lands at 13, the directory at 17 and the first
  // segment block at 209.
  bool ok = mfil_write("OIMG", 4, 1, stream) == 1 && put_word(uint32_t(n), stream) &&
            mfil_write(image->name, static_cast<int>(n), 1, stream) == 1 &&
            put_word(uint32_t(image->header), stream);
  long dirpos = mfil_tell(stream);
  // This first directory only reserves the space, since the block offsets are not known until the
  // blocks are written.
  ok = ok && dirpos >= 0 && put_directory(image, stream);
  for (int i = OSID_MIN; ok && i <= OSID_MAX; i++) {
    long pos = mfil_tell(stream);
    if (pos < 0) {
      ok = false;
      break;
    }
    image->segs[i].offset = pos - start;
    // A failed segment block reports itself (1201).
    if (!oseg_write(image->segs[i].seg, stream)) return 0;
  }
  long end = ok ? mfil_tell(stream) : -1;
  // Goes back to fill in the real offsets, then returns to the end, where a caller such as the
  // archive writer measures the image and continues.
  ok = ok && end >= 0 && mfil_seek(stream, dirpos, 0) && put_directory(image, stream) &&
       mfil_seek(stream, end, 0);
  if (!ok) {
    EMI_PUSH(2, OIMG_MSG_WRITE);
    return 0;
  }
  image->length = end - start;
  return 1;
}

// --- Reading ----------------------------------------------------------------------

static bool get_exact(void* dst, size_t n, MFIL* stream) {
  // Asks for one item of n bytes, so a short read counts as a failure.
  return mfil_read(dst, static_cast<int>(n), 1, stream) == 1;
}

// Frees what a failed read built in the image's own pool and pushes the
// message, if any.
static OIMG* read_failed(OIMG* image, int32_t msg) {
  // A null image means that nothing was built yet; message 0 means that the failing step has
  // reported itself.
  if (image) oimg_free(image);
  if (msg) EMI_PUSH(2, msg);
  return nullptr;
}

// Reads the segment of a present entry at start + offset into pool; the
// block found there must be of the entry's kind.
static OSEG* read_entry(mtxid pool, OIMG* image, MFIL* stream, int id) {
  // Summed in 64 bits because the offset comes from the file and can be as large as 0xFFFFFFFF,
  // which a 32-bit long could not hold.
  int64_t at = int64_t(image->start) + image->segs[id].offset;
  long here = mfil_tell(stream);
  // Current position plus bytes left gives the end of the file: at 200 with 800 left it is 1000,
  // and a block whose header would pass that is refused.
  int64_t left = oseg_stream_left(stream);
  // The block must start inside the file: a memory file would grow on a seek
  // beyond its end.
  if (here < 0 || left < 0 || at + int64_t(OSEG_HEADER_SIZE) > here + left ||
      !mfil_seek(stream, static_cast<long>(at), 0)) {
    EMI_PUSH(2, OSEG_MSG_READ);
    return OBJSEG_BAD;
  }
  OSEG* seg = oseg_read(pool, stream);
  // Entries are later accessed by the record type of their kind, so a block of another kind must
  // not be entered under this id.
  if (seg && seg->segid != id) {
    oseg_free(seg);
    EMI_PUSH(2, OSEG_MSG_READ);
    return OBJSEG_BAD;
  }
  return seg;
}

OIMG* Oimg_read(mtxid pool, MFIL* stream, int load_all) {
  KIV_NIL(stream);
  long start = mfil_tell(stream);
  unsigned char word[4];
  if (start < 0 || !get_exact(word, 4, stream)) return read_failed(nullptr, OIMG_MSG_READ);
  if (be32_get(word) != OIMG_SIGNATURE) return read_failed(nullptr, OIMG_MSG_FORMAT);

  // The name: 1 to OIMG_NAME_MAX bytes that the file holds, ending in a NUL.
  if (!get_exact(word, 4, stream)) return read_failed(nullptr, OIMG_MSG_READ);
  uint32_t n = be32_get(word);
  int64_t left = oseg_stream_left(stream);
  if (n < 1 || n > OIMG_NAME_MAX || left < int64_t(n)) return read_failed(nullptr, OIMG_MSG_READ);
  // A temporary copy: oimg_create makes its own in the image's pool, so this one is freed right
  // after.
  auto* name = static_cast<char*>(mtx_alloc(pool, n));
  if (!name) return read_failed(nullptr, OIMG_MSG_READ);
  if (!get_exact(name, n, stream) || name[n - 1] != '\0') {
    mtx_free(pool, name);
    return read_failed(nullptr, OIMG_MSG_READ);
  }
  OIMG* image = oimg_create(pool, name);
  mtx_free(pool, name);
  if (!image) {
    verbose("oimg_create returned nil in Oimg_read\n");
    return nullptr;
  }
  // read_entry adds this to each offset, so it must be set before any segment is loaded.
  image->start = start;

  // Header word and directory.  The directory always has twelve entries, so
  // the header word must say so.
  unsigned char dir[OIMG_DIR_SIZE];
  if (!get_exact(word, 4, stream) || !get_exact(dir, sizeof dir, stream))
    return read_failed(image, OIMG_MSG_READ);
  image->header = static_cast<int32_t>(be32_get(word));
  if (image->header != OIMG_HEADER_WORD) return read_failed(image, OIMG_MSG_READ);
  for (int i = OSID_MIN; i <= OSID_MAX; i++) {
    uint32_t id = be32_get(dir + i * OIMG_DIRENT_SIZE + 4);
    uint32_t offset = be32_get(dir + i * OIMG_DIRENT_SIZE + 12);
    // An entry whose id is not its position is absent.
    image->segs[i] = id == uint32_t(i) ? oimg_dirent{0, i, nullptr, int64_t(offset)}
                                       : oimg_dirent{0, 0, nullptr, -1};
  }
  if (!load_all) return image;
  for (int i = OSID_MIN; i <= OSID_MAX; i++) {
    // Absent entries are skipped without a message, so an image with gaps still loads, though
    // Oimg_write would refuse it.
    if (image->segs[i].segid != i) continue;
    // Segments go into the caller's pool, not the image's, so oimg_free does not release them.
    OSEG* seg = read_entry(pool, image, stream, i);
    if (!seg) {
      verbose("oseg_read returned OBJSEG_BAD in Oimg_read\n");
      return read_failed(image, 0);
    }
    image->segs[i].seg = seg;
    image->segs[i].loaded = 1;
  }
  return image;
}

// The stream must be the one the image was read from, because the saved start is a position in it.
// A read moves that position and does not restore it.
OSEG* Oimg_readseg(mtxid pool, OIMG* image, MFIL* stream, int segid) {
  check(image);
  KIV_ASSERT(segid >= OSID_MIN && segid <= OSID_MAX);
  int osegid = segid;
  if (osegid != (int)image->segs[osegid].segid) {
    verbose("osegid != (int)oimg->segs[osegid].segid in Oimg_readseg\n");
    return OBJSEG_BAD;
  }
  oimg_dirent& e = image->segs[segid];
  // A loaded segment is returned without looking at pool or stream, so both matter only on the
  // first request.
  if (e.loaded) return e.seg;
  if (!stream) {
    EMI_PUSH(2, OIMG_MSG_NOT_LOADED);
    return OBJSEG_BAD;
  }
  OSEG* seg = read_entry(pool == MTXID_BAD ? image->pool : pool, image, stream, segid);
  if (!seg) {
    verbose("oseg_read returned OBJSEG_BAD in Oimg_readseg\n");
    return OBJSEG_BAD;
  }
  // Later calls hand out this same pointer, so the pool given here must stay open as long as the
  // image's segments are used.
  e.seg = seg;
  e.loaded = 1;
  return seg;
}
