#include "kiv.obj/olib.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg_io.h"
#include "util/be32.h"
#include "util/kiv_assert.h"

namespace {

constexpr int SEV = 2;
constexpr char AR_END_MARK[2] = {0x60, 0x0A};

// Outcome of one reading step: the member is there, the library has ended
// (short read, no message), or it is bad (message pushed).
enum class Step { ok, end, bad };

void check(const OLIB* lib) {
  KIV_NIL(lib);
  KIV_ASSERT(lib->signature == OLIB_SIGNATURE);
}

Step bad_code(const OLIB* lib) {
  EMI_PUSH(SEV, 1502, lib->path);
  return Step::bad;
}

// The leading decimal number of a fixed-width header field, read the way
// atol reads a copy of the field: blanks, an optional sign, digits.  Grows no
// further once it is far beyond any file size.
int64_t field_number(const char* field, int width) {
  int i = 0;
  while (i < width && isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < width && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int64_t v = 0;
  for (; i < width && isdigit(static_cast<unsigned char>(field[i])); ++i)
    if (v < (int64_t{1} << 40)) v = v * 10 + (field[i] - '0');
  return negative ? -v : v;
}

// Seeks inside the file only: a memory file would grow on a seek past its end.
bool seek_to(OLIB* lib, int64_t pos) {
  return pos >= 0 && pos <= lib->size && mfil_seek(lib->stream, static_cast<long>(pos), 0);
}

bool read_exact(OLIB* lib, void* dst, int n) { return mfil_read(dst, 1, n, lib->stream) == n; }

// Archive form: the header of the next member, skipping one "//" long-name
// member.  Each header moves next forward by at least its own size, so the
// walk always ends.
Step ar_member(OLIB* lib) {
  for (int skipped = 0;; ++skipped) {
    char hdr[OLIB_AR_HDR_SIZE];
    if (!seek_to(lib, lib->next) || !read_exact(lib, hdr, OLIB_AR_HDR_SIZE)) return Step::end;
    if (memcmp(hdr + OLIB_AR_END_AT, AR_END_MARK, 2) != 0) return bad_code(lib);
    int64_t size = field_number(hdr + OLIB_AR_SIZE_AT, OLIB_AR_SIZE_LEN);
    int64_t data = lib->next + OLIB_AR_HDR_SIZE;
    if (size < 0 || size > lib->size - data) return bad_code(lib);
    lib->next = static_cast<long>(data + size + (size & 1));
    if (skipped > 0 || hdr[0] != '/' || hdr[1] != '/') return Step::ok;
  }
}

// AIX form: the member header at next; a member whose name begins with the
// end mark ends the list.  The next offset must lie beyond this header.
Step aix_member(OLIB* lib) {
  char hdr[OLIB_AIX_MHDR_SIZE + 2];
  int64_t at = lib->next;
  if (!seek_to(lib, at) || !read_exact(lib, hdr, sizeof hdr)) return bad_code(lib);
  if (memcmp(hdr + OLIB_AIX_MHDR_SIZE, AR_END_MARK, 2) == 0) return Step::end;
  int64_t next = field_number(hdr + OLIB_AIX_NEXT_AT, OLIB_AIX_OFF_LEN);
  int64_t n = field_number(hdr + OLIB_AIX_NAMLEN_AT, OLIB_AIX_NAMLEN_LEN);
  // The two name bytes read stand for the end mark after the name.
  int64_t pos = at + static_cast<int64_t>(sizeof hdr);
  if (next <= at || n < 0 || n > lib->size - pos) return bad_code(lib);
  pos += n + ((pos + n) & 1);
  lib->next = static_cast<long>(next);
  return seek_to(lib, pos) ? Step::ok : Step::end;
}

// The member prefix at the stream position: magic, version, module name.
Step member_prefix(OLIB* lib) {
  char magic[OLIB_MAGIC_LEN];
  char version[OLIB_MAGIC_LEN];
  unsigned char word[4];
  if (!read_exact(lib, magic, OLIB_MAGIC_LEN)) return Step::end;
  if (memcmp(magic, OLIB_MEMBER_MAGIC, OLIB_MAGIC_LEN) != 0) return bad_code(lib);
  if (!read_exact(lib, version, OLIB_MAGIC_LEN)) return Step::end;
  if (memcmp(version, OLIB_FORMAT_VERSION, OLIB_MAGIC_LEN) != 0) {
    EMI_PUSH(SEV, 1503, lib->path, std::string_view(version, OLIB_MAGIC_LEN), OLIB_FORMAT_VERSION);
    return Step::bad;
  }
  if (!read_exact(lib, word, 4)) return Step::end;
  uint32_t n = be32_get(word);
  long pos = mfil_tell(lib->stream);
  if (n < 1 || n > OLIB_NAME_MAX || pos < 0 || n > lib->size - pos) return bad_code(lib);
  if (n > lib->name_capacity) {
    void* grown = lib->name ? mtx_realloc(lib->pool, lib->name, n) : mtx_alloc(lib->pool, n);
    if (!grown) return Step::bad;
    lib->name = static_cast<char*>(grown);
    lib->name_capacity = n;
  }
  if (!read_exact(lib, lib->name, static_cast<int>(n))) return Step::end;
  if (lib->name[n - 1] != '\0') return bad_code(lib);
  return Step::ok;
}

}  // namespace

OLIB* olib_open(mtxid parent, const char* path) {
  KIV_NIL(path);
  mtxid pool = MTX_OPEN("object library");
  if (pool == MTXID_BAD) return nullptr;
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  auto* lib = static_cast<OLIB*>(mtx_alloc(pool, sizeof(OLIB)));
  char* path_copy = static_cast<char*>(mtx_copy(pool, path, strlen(path) + 1));
  if (!lib || !path_copy) {
    mtx_close(pool);
    return nullptr;
  }
  *lib = OLIB{pool, 0, path_copy, nullptr, -1, nullptr, OLIB_SIGNATURE, 0, 0, 0};

  // Every failure from here on closes the file and the handle's pool.
  auto fail = [&](int32_t id) -> OLIB* {
    EMI_PUSH(SEV, id, path);
    if (lib->stream) mfil_close(lib->stream);
    mtx_close(pool);
    return nullptr;
  };
  lib->stream = mfil_open(path, "rb");
  if (!lib->stream) return fail(1500);
  char magic[OLIB_MAGIC_LEN];
  if (!read_exact(lib, magic, OLIB_MAGIC_LEN)) return fail(1500);
  // The file's size bounds every offset read from it.
  int64_t left = oseg_stream_left(lib->stream);
  if (left < 0) return fail(1500);
  lib->size = static_cast<long>(OLIB_MAGIC_LEN + left);

  if (memcmp(magic, OLIB_ARCH_MAGIC, OLIB_MAGIC_LEN) == 0) {
    lib->archive = 1;
    lib->next = OLIB_MAGIC_LEN;
  } else if (memcmp(magic, OLIB_MEMBER_MAGIC, OLIB_MAGIC_LEN) == 0) {
    lib->next = 0;
  } else if (memcmp(magic, OLIB_AIX_MAGIC, OLIB_MAGIC_LEN) == 0) {
    char hdr[OLIB_AIX_FHDR_SIZE];
    if (!seek_to(lib, 0) || !read_exact(lib, hdr, OLIB_AIX_FHDR_SIZE)) return fail(1502);
    lib->aix = 1;
    int64_t first = field_number(hdr + OLIB_AIX_FIRST_AT, OLIB_AIX_OFF_LEN);
    if (first < OLIB_AIX_FHDR_SIZE || first > lib->size) return fail(1502);
    lib->next = static_cast<long>(first);
  } else {
    return fail(1502);
  }
  return lib;
}

const char* olib_next(OLIB* lib, MFIL** stream, int* failed) {
  check(lib);
  KIV_NIL(stream);
  Step step = Step::end;
  if (lib->next >= 0) {
    if (lib->archive) {
      step = ar_member(lib);
    } else if (lib->aix) {
      step = aix_member(lib);
    } else {
      step = seek_to(lib, lib->next) ? Step::ok : Step::end;
      lib->next = -1;  // the only member
    }
    if (step == Step::ok) step = member_prefix(lib);
  }
  if (failed) *failed = step == Step::bad;
  if (step != Step::ok) {
    olib_close(lib);
    return nullptr;
  }
  *stream = lib->stream;
  return lib->name;
}

int olib_close(OLIB* lib) {
  check(lib);
  if (lib->stream) mfil_close(lib->stream);
  lib->stream = nullptr;
  lib->signature = 0;
  mtx_close(lib->pool);
  return 0;
}

// --- Writing ------------------------------------------------------------------

namespace {

// Writes the bytes; 1501 with the path on a short write.
bool put(MFIL* f, const void* bytes, size_t n, const char* path) {
  if (n == 0 || mfil_write(bytes, 1, static_cast<int>(n), f) == static_cast<int>(n)) return true;
  EMI_PUSH(SEV, 1501, path);
  return false;
}

bool put_prefix(MFIL* f, const char* name, const char* path) {
  size_t n = strlen(name) + 1;
  if (n > OLIB_NAME_MAX) {
    EMI_PUSH(SEV, 1501, path);
    return false;
  }
  unsigned char word[4];
  be32_put(word, static_cast<uint32_t>(n));
  return put(f, OLIB_MEMBER_MAGIC, OLIB_MAGIC_LEN, path) &&
         put(f, OLIB_FORMAT_VERSION, OLIB_MAGIC_LEN, path) && put(f, word, 4, path) &&
         put(f, name, n, path);
}

// Creates the library file; memory files know no "b" in their modes.
MFIL* create_file(const char* path) {
  MFIL* f = mfil_open(path, mfil_is_memfile(path) ? "w" : "wb");
  if (!f) EMI_PUSH(SEV, 1500, path);
  return f;
}

// Closes the new file; a failed close lost data, so it fails the write.
int finish_file(MFIL* f, int ok, const char* path) {
  if (!mfil_close(f) && ok) {
    EMI_PUSH(SEV, 1501, path);
    ok = 0;
  }
  return ok;
}

// One archive member header (name field, date, owner, group, mode, data
// size, end mark); a size beyond the field's ten digits is refused.
bool put_ar_header(MFIL* f, const char* name, const char* num, long size, const char* path) {
  char hdr[128];
  int n = snprintf(hdr, sizeof hdr, "%-16s%-12s%-6s%-6s%-8s%-10ld`\n", name, num, num, num,
                   *num ? "644" : "", size);
  return n == OLIB_AR_HDR_SIZE ? put(f, hdr, OLIB_AR_HDR_SIZE, path)
                               : (EMI_PUSH(SEV, 1501, path), false);
}

// The stream position, or a seek to one; 1501 with the path when it fails.
bool tell_at(MFIL* f, long* pos, const char* path) {
  *pos = mfil_tell(f);
  return *pos >= 0 || (EMI_PUSH(SEV, 1501, path), false);
}
bool seek_at(MFIL* f, long pos, const char* path) {
  return mfil_seek(f, pos, 0) || (EMI_PUSH(SEV, 1501, path), false);
}

// Pads a member's data to an even length.
bool put_pad(MFIL* f, long size, const char* path) { return !(size & 1) || put(f, "\n", 1, path); }

}  // namespace

int olib_write(OIMG* image, const char* path) {
  KIV_NIL(image);
  KIV_NIL(path);
  MFIL* f = create_file(path);
  if (!f) return 0;
  int ok = put_prefix(f, oimg_name(image), path) && Oimg_write(image, f);
  return finish_file(f, ok, path);
}

int olib_write_archive(OIMG* const* images, int count, const char* path) {
  KIV_NIL(path);
  KIV_ASSERT(count >= 0);
  KIV_ASSERT(count == 0 || images != nullptr);
  // Member names: "<module>.o/" in the header when it fits, else "/<offset>"
  // into the long-name member, whose lines read "<module>.o/\n".
  std::vector<std::string> fields;
  std::string long_names;
  for (int i = 0; i < count; ++i) {
    KIV_NIL(images[i]);
    std::string member = std::string(oimg_name(images[i])) + ".o/";
    if (member.size() <= static_cast<size_t>(OLIB_AR_NAME_LEN)) {
      fields.push_back(member);
    } else {
      fields.push_back("/" + std::to_string(long_names.size()));
      long_names += member + "\n";
    }
  }

  MFIL* f = create_file(path);
  if (!f) return 0;
  bool ok = put(f, OLIB_ARCH_MAGIC, OLIB_MAGIC_LEN, path);
  if (ok && !long_names.empty()) {
    long n = static_cast<long>(long_names.size());
    ok = put_ar_header(f, "//", "", n, path) && put(f, long_names.data(), n, path) &&
         put_pad(f, n, path);
  }
  for (int i = 0; ok && i < count; ++i) {
    // The header is written again once the member's size is known.
    long header_at = 0, end = 0;
    const char* field = fields[i].c_str();
    ok = tell_at(f, &header_at, path) && put_ar_header(f, field, "0", 0, path) &&
         put_prefix(f, oimg_name(images[i]), path) && Oimg_write(images[i], f) &&
         tell_at(f, &end, path);
    long size = end - header_at - OLIB_AR_HDR_SIZE;
    ok = ok && seek_at(f, header_at, path) && put_ar_header(f, field, "0", size, path) &&
         seek_at(f, end, path) && put_pad(f, size, path);
  }
  return finish_file(f, ok, path);
}
