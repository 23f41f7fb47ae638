// Test child: prints the installation home it finds from its own path, the
// ZEP_HOME it sees afterwards and the release, one "name=value" line each.
#include <cstdio>
#include <cstdlib>

#include "platform/prod.h"

int main() {
  const char* home = prod_GetHome();
  const char* zep_home = getenv("ZEP_HOME");
  printf("home=%s\nZEP_HOME=%s\nrelease=%s\n", home ? home : "<null>",
         zep_home ? zep_home : "<null>", prod_GetVersion(PROD_VERSION_RELEASE));
  return 0;
}
