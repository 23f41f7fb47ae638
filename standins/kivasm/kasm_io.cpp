// Output and listing of images: the writer goes through the system's own
// image and library writers; the listing through the system's segment dumps.
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kivasm/kasm.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oseg.h"
#include "norvale/src/norvale_files.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "util/mfil.h"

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
  // written under a temporary name first.
  if (mfil_is_memfile(path)) {
    if (write(path)) return 1;
    error = failure(path, "cannot write the output");
    mfil_unlink(path);
    return 0;
  }
  std::string temp = std::string(path) + ".kvtmp";
  kasm_remove(temp.c_str());
  int ok = write(temp.c_str());
  if (ok && nrv_rename(temp.c_str(), path) == 0) return 1;
  error = failure(path, ok ? "cannot rename the output into place" : "cannot write the output");
  kasm_remove(temp.c_str());
  return 0;
}

void kasm_dump_image(OIMG* image, FILE* out) {
  fprintf(out, ".module %s\n", listing_name(oimg_name(image)).c_str());
  const OSEG* strs = image->segs[OSID_STRS].loaded ? image->segs[OSID_STRS].seg : nullptr;
  for (int id = OSID_MIN; id <= OSID_MAX; id++) {
    const oimg_dirent& e = image->segs[id];
    if (e.segid == id && e.loaded && e.seg) oseg_dump(e.seg, strs, out);
  }
}

int kasm_dump_file(const char* path, FILE* out, std::string& error) {
  // An object image begins with its magic; anything else is read as a library.
  MFIL* in = mfil_open(path, "rb");
  if (!in) {
    error = failure(path, "cannot open");
    return 0;
  }
  char magic[4] = {};
  bool image = mfil_read(magic, 1, 4, in) == 4 && memcmp(magic, "OIMG", 4) == 0;
  mtxid pool = MTX_OPEN("kasm_dump_file");
  if (image) {
    int ok = mfil_seek(in, 0, 0) == 1;
    OIMG* img = ok ? Oimg_read(pool, in, 1) : nullptr;
    if (img) kasm_dump_image(img, out);
    mfil_close(in);
    mtx_close(pool);
    if (!img) error = failure(path, "cannot read the object image");
    return img != nullptr;
  }
  mfil_close(in);
  OLIB* lib = olib_open(pool, path);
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

void kasm_remove(const char* path) {
  struct FileSys_Stat st;
  if (FileSys_Stat(path, &st) == 0 && (st.mode & FILESYS_S_IFMT) == FILESYS_S_IFREG) Path_Delete(path, 1);
}

std::string kasm_stack_text() {
  std::string text = emi_empty(0) ? "" : emi_gettop(0);
  emi_clear(0);
  return text;
}
