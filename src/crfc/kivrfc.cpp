#include "crfc/kivrfc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileSys.h"
#include "platform/Path.h"

namespace {

char g_router_addr[KIVRFC_ROUTER_ADDR_MAX + 1];

bool is_cut(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void kivrfc_read_router_addr(void) {
  g_router_addr[0] = '\0';
  const char* home = getenv("ZEP_HOME");
  if (!home || !*home) {
    printf("Unknown ZEP_HOME environment variable.\n");
    return;
  }
  std::string etc = Path_AddName(home, "etc");
  std::string name = Path_AddName(etc.c_str(), "_router.adr");
  FILE* f = FileSys_Open(name.c_str(), "rb");
  if (!f) {
    printf("Cannot open router address file: %s\n", name.c_str());
    return;
  }
  char buf[KIVRFC_ROUTER_ADDR_MAX + 1];
  size_t n = fread(buf, 1, KIVRFC_ROUTER_ADDR_MAX, f);
  fclose(f);
  // Leading blanks and line ends are skipped, so that such a file still
  // gives the address alone rather than the whole text.
  size_t start = 0;
  while (start < n && is_cut(buf[start])) start++;
  size_t end = start;
  while (end < n && !is_cut(buf[end]) && buf[end] != '\0') end++;
  memcpy(g_router_addr, buf + start, end - start);
  g_router_addr[end - start] = '\0';
}

const char* kivrfc_router_addr(void) {
  if (!g_router_addr[0]) kivrfc_read_router_addr();
  return g_router_addr[0] ? g_router_addr : nullptr;
}

void kivrfc_reset(void) { g_router_addr[0] = '\0'; }
