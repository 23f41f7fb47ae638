// Helpers of the assembler's tests: running zep_kiv, reading files, the bytes
// and the listing of an image.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivasm/kasm.h"
#include "kiv.obj/oimg.h"
#include "util/be32.h"
#include "util/mfil.h"

namespace kasm_test {

inline std::string slurp(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string listing_path(const char* name) { return std::string(ZEP_KIV_LISTINGS) + "/" + name; }

struct ProgRun {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// Runs zep_kiv with the arguments; its output is collected through files in
// dir.  A run that takes longer than 20 seconds is killed (status -1).  With
// a memory limit (bytes of address space) the program runs under it.
inline ProgRun run_zep_kiv(const std::vector<std::string>& args, const std::string& dir,
                           rlim_t memory_limit = 0) {
  std::string out = dir + "/zep_kiv.out", err = dir + "/zep_kiv.err";
  std::vector<std::string> copy = args;
  std::string prog = ZEP_KIV_PROG;
  std::vector<char*> argv = {prog.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgRun r;
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    if (memory_limit) {
      struct rlimit lim = {memory_limit, memory_limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) {
    int st = 0;
    pid_t done = 0;
    for (int waited = 0; (done = waitpid(pid, &st, WNOHANG)) == 0 && waited < 2000; waited++) usleep(10000);
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    } else {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
  }
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The bytes Oimg_write gives for the image (through a memory file).
inline std::string image_bytes(OIMG* image) {
  const char* name = "$_754_$kasm_test_image";
  MFIL* f = mfil_open(name, "w+");
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  EXPECT_EQ(Oimg_write(image, f), 1);
  unsigned char* buf = mfil_membuf(f);
  std::string bytes(reinterpret_cast<char*>(buf) + MFIL_HEADER_SIZE, be32_get(buf));
  mfil_close(f);
  mfil_unlink(name);
  return bytes;
}

// The listing kasm_dump_image prints for the image.
inline std::string dump_text(OIMG* image) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  kasm_dump_image(image, f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Assembles a listing that must be good; its images.
inline std::vector<OIMG*> assemble(mtxid pool, const std::string& text, const char* name = "test.kvs") {
  std::vector<OIMG*> images;
  std::string error;
  EXPECT_EQ(kasm_assemble_text(pool, name, text, images, error), 1) << error;
  return images;
}

}  // namespace kasm_test
