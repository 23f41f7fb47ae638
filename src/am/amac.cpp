#include "am/amac.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "am/amac_cmd.h"
#include "dbi/dbat_attr.h"
#include "emi/emi.h"
#include "kiv.obj/olib.h"
#include "kiv.obj/oset.h"
#include "kiv/callback.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "mgrs/mgrtx.h"
#include "norvale/src/norvale.h"
#include "platform/Path.h"
#include "util/mfil.h"
#include "win32/w32_drive.h"

namespace {

constexpr const char* DEFAULT_HOME = "/usr/local/zep";
constexpr int WORKDIR_TRIES = 10;  // fresh temporary names tried for the work directory

// What a loaded module was built from: the memory file it reads, and the
// attribute's modify time and value size at the time.
struct built_from {
  std::string memfile;
  int modify_time;
  long size;
};
std::map<int32_t, built_from> g_loaded;      // by attribute id
std::map<int32_t, unsigned> g_generation;    // memory-file names used so far, by attribute id

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string module_name(atid at) { return "attr:" + std::to_string(at.id); }

long value_size(atid at) {
  const char* t = dbat_textval(at);
  return t ? long(strlen(t)) : -1;
}

// "<prefix>:attr:<id>" the first time, then with ".<n>" so that a reload
// never rewrites a file an older module may still read.
std::string fresh_memfile(atid at) {
  unsigned& n = g_generation[at.id];
  std::string name = std::string(mfil_memfile_prefix()) + ":attr:" + std::to_string(at.id);
  if (n) name += "." + std::to_string(n);
  n++;
  return name;
}

bool valid_objid(OSET* set, int index) {
  return set && index >= 0 && index < set->nextent && set->modules[index];
}

// The attribute's module only when it reads the memory file we loaded it
// from; a module of that name from anywhere else is not its code.
bool is_ours(OSET* set, int32_t objid, atid at) {
  auto it = g_loaded.find(at.id);
  const char* lib = omgr_modlibpath(set, objid);
  return it != g_loaded.end() && lib && it->second.memfile == lib;
}

void unload(OSET* set, int32_t objid, atid at) {
  std::string name = module_name(at);
  fprintf(stderr, "Warning: Reloading module attr:%s !!!\n", std::to_string(at.id).c_str());
  fprintf(stderr, "It may cause unpredictable Kivran errors.\n");
  omgr_delmodule(set, objid);
  interp_unlink_module(name.c_str());
  auto it = g_loaded.find(at.id);
  if (it != g_loaded.end()) {
    mfil_unlink(it->second.memfile.c_str());
    g_loaded.erase(it);
  }
}

// Adds the first member of the library in the memory file as the
// attribute's module, replacing a loaded one of ours.  Its index, or -1.
int load_memfile(atid at, const std::string& memfile) {
  OSET* set = exec_get_objset();
  if (!set) return -1;
  std::string name = module_name(at);
  int32_t old = omgr_findmodule(set, name.c_str());
  if (old != OBJID_BAD) {
    if (!is_ours(set, old, at)) {
      EMI_PUSH(2, 4301, "module " + name + " in the object set is not the attribute's code");
      return -1;
    }
    unload(set, old, at);
  }
  OLIB* lib = olib_open(MTXID_BAD, memfile.c_str());
  if (!lib) return -1;
  MFIL* stream = nullptr;
  if (!olib_next(lib, &stream)) return -1;  // closed by olib_next
  long offset = mfil_tell(stream);
  olib_close(lib);
  // Every segment is read now, so a bad stored image fails here and not
  // in the middle of a run.
  if (!omgr_addmodule(set, nullptr, memfile.c_str(), name.c_str(), offset, 1)) {
    int32_t bad = omgr_findmodule(set, name.c_str());
    if (bad != OBJID_BAD) omgr_delmodule(set, bad);
    return -1;
  }
  g_loaded[at.id] = {memfile, dbat_mod_time(at), value_size(at)};
  return omgr_findmodule(set, name.c_str());
}

int load_bytes(atid at, const void* bytes, uint32_t length) {
  std::string memfile = fresh_memfile(at);
  if (!mfil_write_memfile(memfile.c_str(), bytes, length)) return -1;
  int index = load_memfile(at, memfile);
  if (index < 0) mfil_unlink(memfile.c_str());
  return index;
}

// --- The compiler's files ------------------------------------------------------
std::string host_of(const std::string& win) {
  std::string host;
  return w32_host_path(win.c_str(), host) ? host : std::string();
}

bool is_kind(const std::string& win, mode_t kind) {
  std::string host = host_of(win);
  struct stat st;
  return !host.empty() && lstat(host.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// A private directory (0700, created exclusively) holding the source,
// object and error files; everything in it is removed with it.
class work_dir {
 public:
  bool make() {
    for (int i = 0; i < WORKDIR_TRIES && dir_.empty(); i++) {
      const char* name = Path_GetTempUniquePrefix("kv");
      if (!name || !*name) return false;
      std::string win = name, host = host_of(win);
      if (host.empty()) return false;
      if (mkdir(host.c_str(), 0700) == 0) {
        dir_ = win;
        host_dir_ = host;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (dir_.empty()) return false;
    const char* last = Path_GetNameLast(dir_.c_str());
    base_ = dir_ + "\\" + (last ? last : "kv");
    return base_.size() + 4 <= AMAC_LINE_MAX;
  }
  // The three files and whatever else the compiler left beside them.
  ~work_dir() {
    if (dir_.empty()) return;
    if (DIR* d = opendir(host_dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
      closedir(d);
    }
    rmdir(host_dir_.c_str());
  }
  std::string file(const char* ext) const { return base_ + ext; }

 private:
  std::string dir_, host_dir_, base_;
};

bool write_new_file(const std::string& win, const char* text) {
  std::string host = host_of(win);
  if (host.empty()) return false;
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t left = strlen(text);
  bool ok = true;
  while (ok && left) {
    ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      text += n;
      left -= size_t(n);
    }
  }
  return close(fd) == 0 && ok;
}

bool read_regular_file(const std::string& win, std::string& bytes) {
  std::string host = host_of(win);
  if (host.empty()) return false;
  int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t(MFIL_MAX_CAPACITY);
  if (ok) bytes.resize(size_t(st.st_size));
  size_t got = 0;
  while (ok && got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) got += size_t(n);
  }
  close(fd);
  return ok;
}

// The include directories interpreted code asks for; none when the call
// fails or answers something else (its messages are dropped).
std::vector<std::string> include_dirs() {
  std::vector<std::string> dirs;
  mtxid pool = mtx_open();
  int tag = emi_tag_new();
  char** list = nullptr;
  if (interp_call_by_name(pool, BT_ARRAY, BT_STRING, &list, "eisacs", "Eacs_incl_path_args", BT_VOID) && list)
    for (char** p = list; *p; p++) dirs.emplace_back(*p);
  if (tag) {
    emi_clear(tag);
    emi_tag_free(tag);
  }
  mtx_close(pool);
  return dirs;
}

// "" when the path layer refuses the name (too long).
std::string joined(const std::string& dir, const char* name) {
  const char* p = Path_AddName(dir.c_str(), name);
  return p ? p : "";
}

int compile_failed() {
  fprintf(stderr, "Kivran compile failed!!\n");
  return -1;
}

// The stored image, or null when there is none (a length word of 4 or
// less); *corrupt when the blob does not match its length word.
const unsigned char* stored_image(atid at, bool* corrupt) {
  *corrupt = false;
  if (dbat_has_binval(at) <= 0) return nullptr;
  int tag = emi_tag_new();
  const unsigned char* image = dbat_binval(at);
  if (tag) {
    *corrupt = !emi_empty(tag);
    emi_tag_free(tag);
  }
  if (*corrupt || !image || be32(image) <= 4) return nullptr;
  return image;
}

}  // namespace

int amac_compile(mtxid, const char* source, atid at) {
  if (!source) return -1;
  const char* env = getenv("ZEP_HOME");
  std::string home = env ? env : DEFAULT_HOME;
  std::string bin = joined(home, "bin"), compiler = joined(home, "bin/zep_kiv"), include = joined(home, "include");
  if (bin.empty() || compiler.empty() || include.empty()) return compile_failed();
  // Only the installation's own compiler runs: a regular file in a real bin
  // directory, never a link to something else.
  if (!is_kind(bin, S_IFDIR) || !is_kind(compiler, S_IFREG)) return compile_failed();

  work_dir files;
  if (!files.make() || !write_new_file(files.file(".kv"), source)) return compile_failed();
  amac_cmd cmd;
  if (!amac_build_cmd(compiler, include_dirs(), include, files.file(".ko"), files.file(".kv"), cmd))
    return compile_failed();

  std::vector<const char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  callback_catch_sigchld();
  int status = 0;
  if (!norvale_Process_Run(compiler.c_str(), argv.data(), &status, 0) || status != 0) return compile_failed();

  std::string bytes;
  if (!read_regular_file(files.file(".ko"), bytes)) return compile_failed();
  return load_bytes(at, bytes.data(), uint32_t(bytes.size()));
}

int amac_load_image(mtxid, const unsigned char* image, atid at) {
  if (!image) return -1;
  uint32_t length = be32(image);
  if (length <= 4) return -1;
  return load_bytes(at, image + 4, length);
}

int amac_loaded_module(atid at, int modify_time) {
  OSET* set = exec_get_objset();
  if (!set) return -1;
  int32_t objid = omgr_findmodule(set, module_name(at).c_str());
  if (objid == OBJID_BAD || !is_ours(set, objid, at)) return -1;
  const built_from& b = g_loaded[at.id];
  if (b.modify_time == modify_time && b.size == value_size(at)) return objid;
  unload(set, objid, at);
  return -1;
}

const unsigned char* amac_module_image(int index) {
  static std::string image;
  OSET* set = exec_get_objset();
  const char* lib = valid_objid(set, index) ? omgr_modlibpath(set, index) : nullptr;
  if (!lib || !mfil_is_memfile(lib)) {
    EMI_PUSH(2, 4301, "module " + std::to_string(index) + " was not loaded from a memory file");
    return nullptr;
  }
  MFIL* f = mfil_open(lib, "r");
  if (!f) return nullptr;
  const unsigned char* buf = mfil_membuf(f);
  if (buf) image.assign(reinterpret_cast<const char*>(buf), MFIL_HEADER_SIZE + be32(buf));
  mfil_close(f);
  return buf ? reinterpret_cast<const unsigned char*>(image.data()) : nullptr;
}

int amac_run(mtxid pool, int index, const char* function, kivargs* args, dval* result) {
  OSET* set = exec_get_objset();
  if (!valid_objid(set, index) || !function) return 0;
  return interp_call(pool, set, index, omgr_modname(set, index), function, args, 1, result);
}

int ama_compile_attr(atid at, mtxid pool, int force) {
  if (!force) {
    bool corrupt = false;
    const unsigned char* image = stored_image(at, &corrupt);
    if (image || corrupt) {
      int index = amac_loaded_module(at, dbat_mod_time(at));
      if (index >= 0) return index;
      index = corrupt ? -1 : amac_load_image(pool, image, at);
      return index < 0 ? 0 : index;
    }
  }
  MgrTx tx;
  if (!tx.ok()) return -1;
  const char* text = dbat_textval(at);
  if (!text) return -1;
  std::string textval = text;
  dval value{};
  if (!dutl_asc2dval(pool, textval.c_str(), &value)) return -1;
  if (dval_get_gnrcbt(&value) != BT_STRING) {
    dutl_free(&value);
    tx.cancel();
    EMI_PUSH(2, 13704);
    return 0;
  }
  const char* s = dstr_getstr(&value);
  std::string source = s ? s : "";
  dutl_free(&value);
  int index = amac_compile(pool, source.c_str(), at);
  if (index < 0) return -1;
  const unsigned char* image = amac_module_image(index);
  if (!image || !dbat_set_binval(at, image + MFIL_HEADER_SIZE, int(be32(image))) || !tx.commit()) return -1;
  return index;
}

int ama_run_method(atid at, const char* function, kivargs* args, mtxid pool, dval* result) {
  int index = amac_loaded_module(at, dbat_mod_time(at));
  if (index < 0) {
    bool corrupt = false;
    const unsigned char* image = stored_image(at, &corrupt);
    if (image || corrupt) {
      index = corrupt ? -1 : amac_load_image(pool, image, at);
    } else {
      index = ama_compile_attr(at, pool, 0);
      if (index == 0) return 0;  // 13704 is on the stack
    }
    if (index < 0) {
      EMI_PUSH(2, 13703, function ? function : "");
      return 0;
    }
  }
  return amac_run(pool, index, function, args, result);
}
