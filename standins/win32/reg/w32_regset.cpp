// w32_regset: sets a string value of the local machine's registry store
// (under W32_REGISTRY), creating the key's missing parents, as an
// installation's set-up does.
//
//   w32_regset <key below HKEY_LOCAL_MACHINE> <value name> <text>
//
// Exit status 0 when the value was written, 1 when not, 2 for a usage error.
#include <cstdio>
#include <cstring>

#include "win32/w32_registry.h"

int main(int argc, char** argv) {
  if (argc != 4 || !*argv[1] || !*argv[2]) {
    fprintf(stderr, "usage: w32_regset <key> <value name> <text>\n");
    return 2;
  }
  HKEY key = nullptr;
  unsigned disposition = 0;
  long rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, argv[1], nullptr, 0, KEY_ALL_ACCESS, &key, &disposition);
  if (rc == 0) {
    rc = RegSetValueEx(key, argv[2], REG_SZ, argv[3], static_cast<unsigned>(strlen(argv[3]) + 1));
    RegCloseKey(key);
  }
  if (rc != 0) {
    fprintf(stderr, "w32_regset: cannot set %s of %s (error %ld)\n", argv[2], argv[1], rc);
    return 1;
  }
  return 0;
}
