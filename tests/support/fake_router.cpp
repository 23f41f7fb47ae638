/*
 * Answers from public members that a test fills and inspects directly. The three message calls log
 * themselves before they look at unreachable, so failed calls appear in the log as well; the flag
 * is logged and otherwise ignored.
 */
#include "tests/support/fake_router.h"

bool FakeRouter::post_message(const char* name, const char* text, int flag) {
  calls.push_back("post " + std::string(name) + " " + std::to_string(flag));
  if (unreachable) return false;
  posts[name] = text;
  return true;
}

bool FakeRouter::get_message(const char* name, int flag, std::string& text) {
  calls.push_back("get " + std::string(name) + " " + std::to_string(flag));
  if (unreachable) return false;
  auto it = posts.find(name);
  text = it == posts.end() ? "" : it->second;
  return true;
}

bool FakeRouter::del_message(const char* name, int flag) {
  calls.push_back("del " + std::string(name) + " " + std::to_string(flag));
  // When unreachable, the && stops before the erase and the post stays.
  return !unreachable && posts.erase(name) > 0;
}

bool FakeRouter::get_help_url(std::string& url) {
  if (unreachable || help_url.empty()) return false;
  url = help_url;
  return true;
}

bool FakeRouter::query_hosts(std::vector<Post_Attrs>& entries) {
  if (unreachable) return false;
  entries = hosts;
  return true;
}
