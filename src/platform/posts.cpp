/*
 * Forwards post calls to the one installed router and turns its booleans into 1 or 0, giving 0
 * when the router or the name is null.
 */
#include "platform/posts.h"

#include <cstring>

namespace {
Post_Router* g_router = nullptr;
}

void Post_SetRouter(Post_Router* router) { g_router = router; }
Post_Router* Post_GetRouter(void) { return g_router; }

int Post_Message(const char* name, const char* text, int flag) {
  return g_router && name && g_router->post_message(name, text ? text : "", flag) ? 1 : 0;
}

int Post_GetMessage(const char* name, char* buffer, size_t* size, int flag) {
  std::string text;
  if (!g_router || !name || !size || !g_router->get_message(name, flag, text)) return 0;
  // The terminator needs room too: a 5-character text needs *size of 6 or more. Otherwise the
  // buffer stays unwritten, and *size still becomes 6.
  bool fits = buffer && text.size() < *size;
  if (fits) memcpy(buffer, text.c_str(), text.size() + 1);
  *size = text.size() + 1;
  return fits ? 1 : 0;
}

int Post_DelMessage(const char* name, int flag) {
  return g_router && name && g_router->del_message(name, flag) ? 1 : 0;
}

bool Post_GetText(const char* name, int flag, std::string& text) {
  return g_router && name && g_router->get_message(name, flag, text);
}
