// An in-memory router for the platform library's posts and host look-up:
// posts by name (a missing post reads as an empty text), the flags each
// call passed, a help URL and a host table.  unreachable makes every call
// fail as when no router answers.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/posts.h"

class FakeRouter : public Post_Router {
 public:
  bool post_message(const char* name, const char* text, int flag) override;
  bool get_message(const char* name, int flag, std::string& text) override;
  bool del_message(const char* name, int flag) override;
  bool get_help_url(std::string& url) override;
  bool query_hosts(std::vector<Post_Attrs>& entries) override;

  std::map<std::string, std::string> posts;
  std::vector<std::string> calls;  // "post name 3", "get name 1", "del name 1"
  std::string help_url;
  std::vector<Post_Attrs> hosts;
  bool unreachable = false;
};
