// Test child: the remote copy's server side as a remote shell runs it,
// "rcp [-r] [-p] [-d] -t target" (receive) or "rcp [-r] [-p] -f file..."
// (send), the connection on standard input.  Exits with 0 when no
// message was written, else 1.
#include <cstring>

#include "zep/rcp.h"

int main(int argc, char** argv) {
  rcp_options o;
  int mode = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    for (const char* p = argv[i] + 1; *p; p++) {
      if (*p == 'r') o.recursive = true;
      else if (*p == 'p') o.preserve = true;
      else if (*p == 'd') o.target_dir = true;
      else if (*p == 't' || *p == 'f') mode = *p;
      else return 2;
    }
  }
  if (!mode) return 2;
  const char* message = nullptr;
  int r = mode == 't' ? rcp_serve_sink(o, argc - i, argv + i, &message)
                      : rcp_serve_source(o, argc - i, argv + i, &message);
  return r == 0 ? 0 : 1;
}
