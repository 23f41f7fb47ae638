// engine_creates: calls a session engine's cmdsrv:create for <prefix>1 ..
// <prefix><count> of the type, one remote call each, as fast as they are
// answered, and prints each answer; for tests that stop the engine while it
// is busy creating.  Exit 0 after all, 1 at the first call without an
// answer or with a refusal, 2 for a usage error.
//
//   engine_creates <engine address> <type> <prefix> <count>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crfc/crfc.h"
#include "kiv/dval.h"

int main(int argc, char** argv) {
  int count = argc == 5 ? atoi(argv[4]) : 0;
  if (count <= 0 || count > 100000) {
    fprintf(stderr, "usage: engine_creates <engine address> <type> <prefix> <count>\n");
    return 2;
  }
  if (crfc_init() != 1 || crfc_connect(argv[1], nullptr, nullptr) != 1) return 1;
  for (int i = 1; i <= count; i++) {
    std::string name = argv[3] + std::to_string(i);
    char* out = nullptr;
    if (!crfc_call_by_name(argv[1], BT_STRING, &out, "cmdsrv", "create", BT_STRING, argv[2], BT_STRING,
                           name.c_str(), BT_VOID, 10) ||
        !out || strncmp(out, "ERROR:  ", 8) == 0)
      return 1;
    fputs(out, stdout);
    fflush(stdout);
  }
  return 0;
}
