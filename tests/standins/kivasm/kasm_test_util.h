// Helpers of the assembler's tests: running zep_kiv, reading files, the bytes
// and the listing of an image.
#pragma once
#include <sys/resource.h>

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
#include "tests/support/capture.h"
#include "tests/support/run_program.h"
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

using ProgRun = ProgramRun;

// Runs zep_kiv with the arguments in the directory dir; a run that takes
// longer than 20 seconds is killed (status -1).  With a memory limit (bytes of
// address space) the program runs under it, set by prlimit.
inline ProgRun run_zep_kiv(const std::vector<std::string>& args, const std::string& dir,
                           rlim_t memory_limit = 0) {
  std::vector<std::string> argv;
  if (memory_limit) argv = {"/usr/bin/prlimit", "--as=" + std::to_string(memory_limit), "--"};
  argv.push_back(ZEP_KIV_PROG);
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.dir = dir;
  options.timeout_seconds = 20;
  return run_program(argv, options);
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
  return stream_text([&](FILE* f) { kasm_dump_image(image, f); });
}

// Assembles a listing that must be good; its images.
inline std::vector<OIMG*> assemble(mtxid pool, const std::string& text, const char* name = "test.kvs") {
  std::vector<OIMG*> images;
  std::string error;
  EXPECT_EQ(kasm_assemble_text(pool, name, text, images, error), 1) << error;
  return images;
}

}  // namespace kasm_test
