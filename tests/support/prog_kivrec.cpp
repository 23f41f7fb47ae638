// A recording compiler: appends its arguments to the file named by
// ZEP_KIVREC_LOG (one argument a line, "--" after each run).  With
// ZEP_KIVREC_FAIL set it writes a partial object file and an error file
// (the names after "-o", with ".err" for ".ko") and exits 1; otherwise it
// runs the program ZEP_KIVREC_REAL with the same arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/w32_drive.h"

namespace {
void write_host(const std::string& win, const char* text) {
  std::string host;
  if (!w32_host_path(win.c_str(), host)) return;
  if (FILE* f = fopen(host.c_str(), "w")) {
    fputs(text, f);
    fclose(f);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (const char* log = getenv("ZEP_KIVREC_LOG")) {
    if (FILE* f = fopen(log, "a")) {
      for (int i = 0; i < argc; i++) fprintf(f, "%s\n", argv[i]);
      fputs("--\n", f);
      fclose(f);
    }
  }
  if (getenv("ZEP_KIVREC_FAIL")) {
    for (int i = 1; i + 1 < argc; i++)
      if (strcmp(argv[i], "-o") == 0) {
        std::string obj = argv[i + 1];
        write_host(obj, "partial");
        if (obj.size() > 3) write_host(obj.substr(0, obj.size() - 3) + ".err", "error\n");
      }
    fputs("kivrec: failing as asked\n", stderr);
    return 1;
  }
  const char* real = getenv("ZEP_KIVREC_REAL");
  if (!real) return 2;
  argv[0] = const_cast<char*>(real);
  execv(real, argv);
  perror("kivrec");
  return 2;
}
