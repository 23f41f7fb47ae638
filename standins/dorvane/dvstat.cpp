// dvstat: stand-in for the database product's status program.  It answers
// the status query "dvstat -" with the product's banner line, which holds
// the word "Version" followed by the version, for the server named by
// DORVANESERVER.  Nothing else of the real program is offered.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kVersion = "7.4.2";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dvstat -\n");
    return 2;
  }
  if (strcmp(argv[1], "-") != 0) {
    fprintf(stderr, "dvstat: option %s is not supported by this stand-in.\n", argv[1]);
    return 2;
  }
  // The real program finds its server through the product's environment.
  const char* server = getenv("DORVANESERVER");
  if (server == nullptr || *server == 0) {
    fprintf(stderr, "dvstat: DORVANESERVER is not set.\n");
    return 1;
  }
  printf("\nDorvane Vistal Version %s -- stand-in for server %s\n\n", kVersion, server);
  return 0;
}
