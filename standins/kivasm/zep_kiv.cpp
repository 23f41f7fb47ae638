// zep_kiv: assembles listings into an object image or an object library.
//
//   zep_kiv [-a] [-I dir]... -o output listing...
//   zep_kiv -l file...
//
// -a, or an output name ending in ".a", writes a library: one module gives a
// single-module library, several a "!<arch>\n" archive.  Otherwise the output
// is one object image.  -I directories are accepted and not searched: a
// listing is complete in itself.  -l prints images and libraries in listing
// form on standard output.  Exit status 0, or 1 after a message on standard
// error; after a failure the old output file is left as it was.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kivasm/kasm.h"
#include "kiv.obj/oimg.h"
#include "util/mtx.h"

namespace {

constexpr const char* USAGE =
    "usage: zep_kiv [-a] [-I dir]... -o output listing...\n"
    "       zep_kiv -l file...\n";

int usage(const char* what) {
  fprintf(stderr, "zep_kiv: %s\n%s", what, USAGE);
  return 1;
}

bool ends_with_a(const std::string& s) {
  return s.size() > 2 && s[s.size() - 2] == '.' && (s.back() == 'a' || s.back() == 'A');
}

int run(int argc, char** argv) {
  bool library = false, list = false;
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-a") {
      library = true;
    } else if (a == "-l") {
      list = true;
    } else if (a == "-o" || a == "-I") {
      if (i + 1 >= argc) return usage(("missing argument of " + a).c_str());
      if (a == "-o") output = argv[i + 1];
      i++;
    } else if (a.rfind("-o", 0) == 0) {
      output = a.substr(2);
    } else if (a.rfind("-I", 0) == 0) {
      // An include directory: nothing to include from.
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown switch " + a).c_str());
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) return usage("no input");

  std::string error;
  if (list) {
    if (!output.empty() || library) return usage("-l takes no -o or -a");
    for (const std::string& in : inputs)
      if (!kasm_dump_file(in.c_str(), stdout, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
    return 0;
  }
  if (output.empty()) return usage("no output (-o)");

  mtxid pool = MTX_OPEN("zep_kiv");
  std::vector<OIMG*> images;
  bool ok = true;
  for (const std::string& in : inputs) {
    std::vector<OIMG*> more;
    if (!kasm_assemble_file(pool, in.c_str(), more, error)) {
      ok = false;
      break;
    }
    for (OIMG* m : more) {
      for (OIMG* had : images)
        if (strcmp(oimg_name(had), oimg_name(m)) == 0) {
          error = in + ": module \"" + oimg_name(m) + "\" is defined twice";
          ok = false;
        }
      images.push_back(m);
    }
    if (!ok) break;
  }
  if (ok) ok = kasm_write(images, output.c_str(), library || ends_with_a(output), error);
  if (!ok) fprintf(stderr, "%s\n", error.c_str());
  mtx_close(pool);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fputs("zep_kiv: out of memory\n", stderr);
    return 1;
  }
}
