// Feeds arbitrary bytes to the preference-file reader as a file.  Whatever it
// accepts must be readable through the store's getters, and writing the store
// and reading the written file back must give a store that writes the same
// file again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PrefStore.h"
#include "win32/w32_drive.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b = "") {
  fprintf(stderr, "preference fuzz: %s\n  [%s]\n  [%s]\n", what, a.c_str(), b.c_str());
  abort();
}

// A private directory for the files of one run, in host and Windows form;
// in memory (/dev/shm) where there is such a file system, for speed.
struct Dir {
  std::string host, win;
  Dir() {
    char shm[] = "/dev/shm/zep_pref_fuzz_XXXXXX", tmp[] = "/tmp/zep_pref_fuzz_XXXXXX";
    char* name = mkdtemp(shm) ? shm : mkdtemp(tmp);
    if (!name) abort();
    host = name;
    if (!w32_win_path(name, win)) abort();
  }
  ~Dir() {
    for (const char* f : {"/in.ini", "/one.ini", "/two.ini"}) unlink((host + f).c_str());
    rmdir(host.c_str());
  }
};

std::string slurp(const std::string& host) {
  std::string text;
  FILE* f = fopen(host.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

void spill(const std::string& host, const uint8_t* data, size_t size) {
  FILE* f = fopen(host.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// Every section and entry of the store answers its getters.
void look_through(Linklist_t* store) {
  Pref_Section* section = nullptr;
  for (int ok = Linklist_GetFirst(store, (void**)&section); ok;
       ok = Linklist_GetNext(store, (void**)&section)) {
    if (!Pref_IsSection(store, section->name)) fail("section not found by its name", section->name);
    int count = Pref_GetCount(store, section->name);
    for (int i = 0; i < count; i++) {
      const char* key = Pref_GetOffsetName(store, section->name, i);
      if (!key || !Pref_GetOffset(store, section->name, i)) fail("entry not found by index", section->name);
      (void)Pref_GetType(store, section->name, key);
    }
    if (char** all = Pref_GetSection(store, section->name)) Pref_FreeSection(all);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dir dir;
  spill(dir.host + "/in.ini", data, size);
  Linklist_t* first = Pref_Create(nullptr);
  if (!first) abort();
  if (Pref_Read(first, (dir.win + "\\in.ini").c_str(), "Default", PREF_LEVEL_USER)) {
    look_through(first);
    if (!Pref_Write(first, (dir.win + "\\one.ini").c_str())) fail("write failed", dir.host);
    Linklist_t* second = Pref_Create(nullptr);
    if (!second) abort();
    if (!Pref_Read(second, (dir.win + "\\one.ini").c_str(), nullptr, PREF_LEVEL_USER))
      fail("written file not read back", slurp(dir.host + "/one.ini"));
    if (!Pref_Write(second, (dir.win + "\\two.ini").c_str())) fail("second write failed", dir.host);
    std::string one = slurp(dir.host + "/one.ini"), two = slurp(dir.host + "/two.ini");
    if (one != two) fail("written file reads to another store", one, two);
    Pref_Destroy(second);
  }
  Pref_Destroy(first);
  return 0;
}
