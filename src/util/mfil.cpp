#include "util/mfil.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "util/be32.h"
#include "util/htbl.h"
#include "util/kiv_assert.h"
#include "win32/w32_drive.h"

namespace {

constexpr size_t MAX_DISK_MODE = 8;  // longest run-time mode text accepted

// Memory files by full name, and the pool every memory file's pool hangs below.
HTBL* registry = nullptr;
mtxid registry_pool = MTXID_BAD;

// Every open stream, with the memory file it reads (null for a disk file).
// A handle freed by mfil_close or mfil_unlink is no longer here, so a stale
// handle fails the signature assertion instead of being read.
std::unordered_map<const MFIL*, MFIL_INFO*>& live_streams() {
  static std::unordered_map<const MFIL*, MFIL_INFO*> live;
  return live;
}

// The signature an operation on the stream checks: MFIL_SIGNATURE while the
// stream is open and, for a memory file, while that file exists.
uint32_t stream_signature(const MFIL* f) {
  auto& live = live_streams();
  auto it = live.find(f);
  if (it == live.end()) return 0;
  return it->second ? it->second->signature : MFIL_SIGNATURE;
}

void check(const MFIL* f) {
  KIV_NIL(f);
  KIV_ASSERT(stream_signature(f) == MFIL_SIGNATURE);
  KIV_ASSERT(f->location != MFIL_UNDEF);
}

// Drops the streams of one memory file (of every memory file for null).
void forget_streams_of(const MFIL_INFO* info) {
  auto& live = live_streams();
  for (auto it = live.begin(); it != live.end();)
    it = (it->second && (!info || it->second == info)) ? live.erase(it) : std::next(it);
}

// Host-file seam: opens the run-time stream of a Windows path text,
// close-on-exec.
FILE* host_fopen(const char* name, const char* mode) {
  if (strlen(mode) > MAX_DISK_MODE) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (!w32_host_path(name, host)) return nullptr;
  std::string m = std::string(mode) + "e";
  return fopen(host.c_str(), m.c_str());
}

bool mode_is(const char* mode, const char* m) { return strcmp(mode, m) == 0; }
bool may_read(const MFIL* f) {
  return mode_is(f->mode, "r") || mode_is(f->mode, "rb") || mode_is(f->mode, "r+") ||
         mode_is(f->mode, "w+");
}
bool may_write(const MFIL* f) {
  return mode_is(f->mode, "w") || mode_is(f->mode, "w+") || mode_is(f->mode, "r+") ||
         mode_is(f->mode, "rb");
}

// Byte count of size * count items, or -1 when nothing is to be done or the
// product does not fit 32 bits.
int64_t byte_count(int size, int count) {
  if (size <= 0 || count <= 0) return -1;
  int64_t n = int64_t{size} * count;
  return n > INT32_MAX ? -1 : n;
}

// Makes room for need data bytes: a quarter more than the old capacity plus
// the shortfall.  false when the buffer cannot grow.
bool grow(MFIL_INFO* info, uint64_t need) {
  if (need <= info->capacity) return true;
  if (need > MFIL_MAX_CAPACITY) return false;
  uint64_t cap = uint64_t{info->capacity} + info->capacity / 4 + (need - info->capacity);
  if (cap > MFIL_MAX_CAPACITY) cap = MFIL_MAX_CAPACITY;
  auto* buf = static_cast<unsigned char*>(
      mtx_realloc(info->pool, info->buffer, MFIL_HEADER_SIZE + static_cast<size_t>(cap)));
  if (!buf) return false;
  info->buffer = buf;
  info->capacity = static_cast<uint32_t>(cap);
  return true;
}

// Zeros the bytes between the used length and pos (within the capacity).
void zero_gap(MFIL_INFO* info, uint32_t pos) {
  memset(info->buffer + MFIL_HEADER_SIZE + info->used, 0, pos - info->used);
}

bool ensure_registry() {
  if (registry_pool == MTXID_BAD) registry_pool = MTX_OPEN("memory files");
  if (registry_pool == MTXID_BAD) return false;
  if (!registry) registry = htbl_create(MTXID_BAD);
  return registry != nullptr;
}

MFIL_INFO* create_memfile(const char* name) {
  mtxid pool = MTX_OPEN("memory file");
  if (pool == MTXID_BAD) return nullptr;
  mtx_attach(registry_pool, pool);
  auto* info = static_cast<MFIL_INFO*>(mtx_alloc(pool, sizeof(MFIL_INFO)));
  auto* buf =
      static_cast<unsigned char*>(mtx_alloc(pool, MFIL_HEADER_SIZE + MFIL_INITIAL_CAPACITY));
  if (!info || !buf || !htbl_insert(registry, name, reinterpret_cast<uintptr_t>(info))) {
    mtx_close(pool);
    return nullptr;
  }
  memset(buf, 0, MFIL_HEADER_SIZE + MFIL_INITIAL_CAPACITY);
  info->pool = pool;
  info->capacity = MFIL_INITIAL_CAPACITY;
  info->used = 0;
  info->buffer = buf;
  info->signature = MFIL_SIGNATURE;
  return info;
}

MFIL* open_memory(const char* name, const char* mode) {
  bool truncating = mode_is(mode, "w") || mode_is(mode, "w+");
  if (!truncating && !mode_is(mode, "r") && !mode_is(mode, "r+") && !mode_is(mode, "rb"))
    return nullptr;
  if (!ensure_registry()) return nullptr;
  auto* info = reinterpret_cast<MFIL_INFO*>(htbl_lookup(registry, name));
  if (info) {
    if (truncating) info->used = 0;
  } else {
    if (!truncating) return nullptr;
    info = create_memfile(name);
    if (!info) return nullptr;
  }
  mtxid pool = MTX_OPEN("memory stream");
  if (pool == MTXID_BAD) return nullptr;
  mtx_attach(info->pool, pool);
  auto* f = static_cast<MFIL*>(mtx_alloc(pool, sizeof(MFIL)));
  if (!f) {
    mtx_close(pool);
    return nullptr;
  }
  f->pool = pool;
  f->location = MFIL_MEMORY;
  f->file = nullptr;
  snprintf(f->mode, sizeof f->mode, "%s", mode);
  f->file_info = info;
  f->position = 0;
  live_streams()[f] = info;
  return f;
}

MFIL* open_disk(const char* name, const char* mode) {
  mtxid pool = MTX_OPEN("disk stream");
  if (pool == MTXID_BAD) return nullptr;
  auto* f = static_cast<MFIL*>(mtx_alloc(pool, sizeof(MFIL)));
  if (!f) {
    mtx_close(pool);
    return nullptr;
  }
  FILE* fp = host_fopen(name, mode);
  for (bool retried = false; !fp;) {
    int err = errno;
    fprintf(stderr, "open file failed %d\n", err);
    if (err != EINTR || retried) break;
    fprintf(stderr, "retrying\n");
    sleep(1);
    retried = true;
    fp = host_fopen(name, mode);
  }
  if (!fp) {
    mtx_close(pool);
    return nullptr;
  }
  f->pool = pool;
  f->location = MFIL_DISK;
  f->file = fp;
  f->mode[0] = '\0';
  f->file_info = nullptr;
  f->position = 0;
  live_streams()[f] = nullptr;
  return f;
}

}  // namespace

const char* mfil_memfile_prefix() { return MFIL_MEMFILE_PREFIX; }

int mfil_is_memfile(const char* name) {
  return name && strncmp(name, MFIL_MEMFILE_PREFIX, MFIL_PREFIX_LEN) == 0;
}

MFIL* mfil_open(const char* name, const char* mode) {
  KIV_NIL(name);
  KIV_NIL(mode);
  return mfil_is_memfile(name) ? open_memory(name, mode) : open_disk(name, mode);
}

int mfil_close(MFIL* f) {
  check(f);
  if (f->location == MFIL_DISK && f->file) {
    FILE* fp = f->file;
    f->file = nullptr;  // fclose releases the stream even when it fails
    if (fclose(fp) != 0) return 0;
  }
  live_streams().erase(f);
  f->location = MFIL_UNDEF;
  mtx_close(f->pool);
  return 1;
}

int mfil_read(void* dst, int size, int count, MFIL* f) {
  check(f);
  int64_t n = byte_count(size, count);
  if (n < 0) return 0;
  if (f->location == MFIL_DISK)
    return f->file ? static_cast<int>(fread(dst, size, count, f->file)) : 0;
  if (!may_read(f)) return 0;
  MFIL_INFO* info = f->file_info;
  if (f->position >= info->used) return 0;
  n = std::min<int64_t>(n, info->used - f->position);
  memcpy(dst, info->buffer + MFIL_HEADER_SIZE + f->position, static_cast<size_t>(n));
  f->position += static_cast<uint32_t>(n);
  return static_cast<int>(n / size);
}

int mfil_write(const void* src, int size, int count, MFIL* f) {
  check(f);
  int64_t n = byte_count(size, count);
  if (n < 0) return 0;
  if (f->location == MFIL_DISK)
    return f->file ? static_cast<int>(fwrite(src, size, count, f->file)) : 0;
  if (!may_write(f)) return 0;
  MFIL_INFO* info = f->file_info;
  if (!grow(info, uint64_t{f->position} + n)) return 0;
  // A stream left beyond the end by another stream's truncation writes after
  // zeros, as a seek there would have left.
  if (f->position > info->used) zero_gap(info, f->position);
  memcpy(info->buffer + MFIL_HEADER_SIZE + f->position, src, static_cast<size_t>(n));
  f->position += static_cast<uint32_t>(n);
  if (f->position > info->used) info->used = f->position;
  return count;
}

int mfil_seek(MFIL* f, long offset, int origin) {
  check(f);
  if (origin < 0 || origin > 2) return 0;
  if (f->location == MFIL_DISK) {
    static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2);
    return f->file && fseek(f->file, offset, origin) == 0;
  }
  MFIL_INFO* info = f->file_info;
  int64_t base = origin == 0 ? 0 : origin == 1 ? f->position : info->used;
  if (offset > INT32_MAX || offset < -int64_t{INT32_MAX}) return 0;
  int64_t target = base + offset;
  if (target < 0 || !grow(info, static_cast<uint64_t>(target))) return 0;
  if (target > info->used) zero_gap(info, static_cast<uint32_t>(target));
  f->position = static_cast<uint32_t>(target);
  return 1;
}

long mfil_tell(MFIL* f) {
  check(f);
  if (f->location == MFIL_DISK) return f->file ? ftell(f->file) : -1;
  return f->position;
}

unsigned char* mfil_membuf(MFIL* f) {
  check(f);
  if (f->location != MFIL_MEMORY) return nullptr;
  be32_put(f->file_info->buffer, f->file_info->used);
  return f->file_info->buffer;
}

int mfil_write_memfile(const char* name, const void* bytes, uint32_t length) {
  if (!mfil_is_memfile(name) || length > INT32_MAX) return 0;
  MFIL* f = mfil_open(name, "w");
  if (!f) return 0;
  int ok = length == 0 || mfil_write(bytes, static_cast<int>(length), 1, f) == 1;
  mfil_close(f);
  return ok;
}

int mfil_unlink(const char* name) {
  if (!registry || !mfil_is_memfile(name)) return 0;
  auto* info = reinterpret_cast<MFIL_INFO*>(htbl_lookup(registry, name));
  if (!info) return 0;
  info->signature = 0;
  htbl_delete(registry, name);
  forget_streams_of(info);
  mtx_close(info->pool);
  return 1;
}

void mfil_unlink_all() {
  if (!registry) return;
  htbl_tv* tv = htbl_tv_open(registry);
  uintptr_t value = 0;
  while (tv && htbl_tv_next(tv, nullptr, &value))
    reinterpret_cast<MFIL_INFO*>(value)->signature = 0;
  forget_streams_of(nullptr);
  if (!htbl_clear(registry)) registry = nullptr;  // the table freed itself
  mtx_clear(registry_pool);
}
