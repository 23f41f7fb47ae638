// Output and listing of images: the writer goes through the system's own
// image and library writers; the listing through the system's segment dumps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kivasm/kasm.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oseg.h"
#include "util/be32.h"
#include "util/mfil.h"
#include "win32/w32_drive.h"

namespace {

std::string failure(const char* path, const char* what) {
  std::string text = std::string(path) + ": " + what;
  std::string detail = kasm_stack_text();
  return detail.empty() ? text : text + " (" + detail + ")";
}

int write_image(OIMG* image, const char* path) {
  MFIL* out = mfil_open(path, mfil_is_memfile(path) ? "w" : "wb");
  if (!out) return 0;
  int ok = Oimg_write(image, out);
  return mfil_close(out) && ok;
}

// Memory file that holds the output until it is installed on disk.
constexpr const char* STAGE = "$_754_$zep_kiv output";

std::string errno_text(const char* path, const char* what) {
  return std::string(path) + ": " + what + " (" + strerror(errno) + ")";
}

// Writes all of bytes to fd; false with errno set.
bool write_all(int fd, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= size_t(w);
  }
  return true;
}

// Nonzero when host is missing or a regular file (never followed when it is
// a link): the only targets a rename may replace.
bool replaceable(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// Installs bytes as the disk file path: they go to a temporary created
// exclusively in the output's directory (so no planted name or link is
// followed), which is renamed over the output only when that is missing or a
// regular file.  On failure the old output is left as it was.
int install(const char* path, const unsigned char* bytes, size_t n, std::string& error) {
  std::string host;
  if (!w32_host_path(path, host)) {
    error = errno_text(path, "cannot find the output");
    return 0;
  }
  if (!replaceable(host)) {
    error = std::string(path) + ": the output exists and is not a regular file";
    return 0;
  }
  std::string temp = host + ".kvtmpXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno_text(path, "cannot create a temporary beside the output");
    return 0;
  }
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes, n) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && !replaceable(host)) {
    errno = EEXIST;
    ok = false;
  }
  if (ok && rename(temp.c_str(), host.c_str()) == 0) return 1;
  error = errno_text(path, ok ? "cannot rename the output into place" : "cannot write the output");
  unlink(temp.c_str());
  return 0;
}

// A module name as the listing writes it: bare when it is one word.
std::string listing_name(const char* name) {
  bool bare = *name != 0;
  for (const char* p = name; *p; p++)
    if (strchr(" \t\"(),{}=;\\", *p) || static_cast<unsigned char>(*p) < 0x20) bare = false;
  if (bare) return name;
  std::string s = "\"";
  for (const char* p = name; *p; p++) {
    if (*p == '"' || *p == '\\') s += '\\';
    s += *p;
  }
  return s + "\"";
}

}  // namespace

int kasm_write(const std::vector<OIMG*>& images, const char* path, int library, std::string& error) {
  if (images.empty() || (!library && images.size() != 1)) {
    error = std::string(path) + ": " + std::to_string(images.size()) +
            " modules need a library output (-a, or a name ending in .a)";
    return 0;
  }
  auto write = [&](const char* to) {
    if (!library) return write_image(images[0], to);
    if (images.size() == 1) return olib_write(images[0], to);
    return olib_write_archive(images.data(), static_cast<int>(images.size()), to);
  };
  // A memory file is replaced as a whole by its writer; a disk file is
  // written to memory first, then installed.
  if (mfil_is_memfile(path)) {
    if (write(path)) return 1;
    error = failure(path, "cannot write the output");
    mfil_unlink(path);
    return 0;
  }
  int ok = 0;
  if (!write(STAGE)) {
    error = failure(path, "cannot write the output");
  } else if (MFIL* staged = mfil_open(STAGE, "rb")) {
    const unsigned char* buf = mfil_membuf(staged);
    ok = install(path, buf + MFIL_HEADER_SIZE, be32_get(buf), error);
    mfil_close(staged);
  } else {
    error = failure(path, "cannot write the output");
  }
  mfil_unlink(STAGE);
  return ok;
}

void kasm_dump_image(OIMG* image, FILE* out) {
  fprintf(out, ".module %s\n", listing_name(oimg_name(image)).c_str());
  const OSEG* strs = image->segs[OSID_STRS].loaded ? image->segs[OSID_STRS].seg : nullptr;
  for (int id = OSID_MIN; id <= OSID_MAX; id++) {
    const oimg_dirent& e = image->segs[id];
    if (e.segid == id && e.loaded && e.seg) oseg_dump(e.seg, strs, out);
  }
}

namespace {

// Memory file that holds a disk input while it is listed.
constexpr const char* INPUT_STAGE = "$_754_$zep_kiv input";

// Prints the object image in the file name (path in messages).
int dump_image_file(const char* name, const char* path, FILE* out, std::string& error) {
  MFIL* in = mfil_open(name, "rb");
  mtxid pool = MTX_OPEN("kasm_dump_file");
  OIMG* img = in ? Oimg_read(pool, in, 1) : nullptr;
  if (img) kasm_dump_image(img, out);
  if (in) mfil_close(in);
  mtx_close(pool);
  if (!img) error = failure(path, "cannot read the object image");
  return img != nullptr;
}

// Prints every member of the library in the file name (path in messages).
int dump_library(const char* name, const char* path, FILE* out, std::string& error) {
  mtxid pool = MTX_OPEN("kasm_dump_file");
  OLIB* lib = olib_open(pool, name);
  if (!lib) {
    error = failure(path, "cannot open the library");
    mtx_close(pool);
    return 0;
  }
  MFIL* member = nullptr;
  int failed = 0;
  while (olib_next(lib, &member, &failed)) {
    mtxid each = MTX_OPEN("kasm_dump_file member");
    OIMG* img = Oimg_read(each, member, 1);
    if (img) kasm_dump_image(img, out);
    mtx_close(each);
    if (!img) {
      olib_close(lib);
      mtx_close(pool);
      error = failure(path, "cannot read a member's object image");
      return 0;
    }
  }
  mtx_close(pool);
  if (failed) error = failure(path, "bad library");
  return !failed;
}

}  // namespace

int kasm_dump_file(const char* path, FILE* out, std::string& error) {
  std::string bytes;
  if (!kasm_read_file(path, "the file", bytes, error)) return 0;
  const char* name = path;
  if (!mfil_is_memfile(path)) {
    name = INPUT_STAGE;
    if (!mfil_write_memfile(name, bytes.data(), uint32_t(bytes.size()))) {
      error = failure(path, "cannot read the file");
      return 0;
    }
  }
  // An object image begins with its magic; anything else is read as a library.
  bool image = bytes.compare(0, 4, "OIMG") == 0;
  int ok = image ? dump_image_file(name, path, out, error) : dump_library(name, path, out, error);
  if (name == INPUT_STAGE) mfil_unlink(name);
  return ok;
}

int kasm_read_file(const char* path, const char* what, std::string& bytes, std::string& error) {
  bytes.clear();
  if (mfil_is_memfile(path)) {
    MFIL* in = mfil_open(path, "rb");
    if (!in) {
      error = std::string(path) + ": cannot open " + what;
      return 0;
    }
    const unsigned char* buf = mfil_membuf(in);
    bytes.assign(reinterpret_cast<const char*>(buf) + MFIL_HEADER_SIZE, be32_get(buf));
    mfil_close(in);
    return 1;
  }
  std::string host;
  int fd = w32_host_path(path, host) ? open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1;
  if (fd < 0) {
    error = errno_text(path, (std::string("cannot open ") + what).c_str());
    return 0;
  }
  // Only a regular file is read: a FIFO or a device would block or never end.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = std::string(path) + ": " + what + " is not a regular file";
    return 0;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) bytes.append(buf, size_t(n));
  if (n < 0) error = errno_text(path, (std::string("cannot read ") + what).c_str());
  close(fd);
  return n == 0;
}

std::string kasm_stack_text() {
  std::string text = emi_empty(0) ? "" : emi_gettop(0);
  emi_clear(0);
  return text;
}
