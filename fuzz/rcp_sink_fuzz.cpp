// Feeds arbitrary bytes to the remote copy's receiver as what a sender
// sent.  The first byte chooses the options.  Whatever it does, every file
// it makes lies inside its target directory, and no mode it gives holds
// more than the permission bits.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zep/rcp.h"

namespace {

namespace fs = std::filesystem;

struct Dir {
  std::string root, target;
  Dir() {
    char shm[] = "/dev/shm/zep_rcp_fuzz_XXXXXX", tmp[] = "/tmp/zep_rcp_fuzz_XXXXXX";
    char* name = mkdtemp(shm) ? shm : mkdtemp(tmp);
    if (!name) abort();
    root = name;
    target = root + "/t";
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void check_tree(const Dir& d) {
  for (const auto& e : fs::directory_iterator(d.root))
    if (e.path() != d.target) {
      fprintf(stderr, "rcp fuzz: %s made outside the target\n", e.path().c_str());
      abort();
    }
  for (const auto& e : fs::recursive_directory_iterator(d.target)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || (st.st_mode & 07000)) {
      fprintf(stderr, "rcp fuzz: %s: link or mode %o\n", e.path().c_str(), st.st_mode);
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dir dir;
  static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size == 0) return 0;
  rcp_options o;
  o.recursive = data[0] & 1;
  o.preserve = data[0] & 2;
  o.skip_unchanged = data[0] & 4;
  o.count_only = data[0] & 8;
  o.target_dir = data[0] & 16;
  std::error_code ec;
  fs::remove_all(dir.target, ec);
  mkdir(dir.target.c_str(), 0700);
  int in = memfd_create("rcp_fuzz", MFD_CLOEXEC);
  if (in < 0 || write(in, data + 1, size - 1) != ssize_t(size - 1) || lseek(in, 0, SEEK_SET) != 0)
    abort();
  const char* message = nullptr;
  rcp_sink_on(in, null_fd, o, dir.target.c_str(), &message);
  close(in);
  check_tree(dir);
  return 0;
}
