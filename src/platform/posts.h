// Router posts: named texts the router keeps for every program.  The router
// is reached through a seam, Post_Router, that the router client implements
// (connecting when no connection is open, without registering, and
// disconnecting afterwards; every call waits without a time limit); with no
// router installed every operation gives 0.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One attribute list of the router's host table: name and value pairs.
typedef std::vector<std::pair<std::string, std::string>> Post_Attrs;

class Post_Router {
 public:
  virtual ~Post_Router() = default;
  // The router function post_message (name, text, flag): its boolean; false
  // also when the router cannot be reached.
  virtual bool post_message(const char* name, const char* text, int flag) = 0;
  // get_message (name, flag): the text (empty for a missing post); false
  // when the router cannot be reached.
  virtual bool get_message(const char* name, int flag, std::string& text) = 0;
  virtual bool del_message(const char* name, int flag) = 0;
  // get_help_url (): the help server's URL.
  virtual bool get_help_url(std::string& url) = 0;
  // The host table's entries for processes named "zep_ess" (one per host
  // service).
  virtual bool query_hosts(std::vector<Post_Attrs>& entries) = 0;
};

// Installs the router (NULL: none); the caller keeps it alive.
void Post_SetRouter(Post_Router* router);
Post_Router* Post_GetRouter(void);

// Writes a post; the router's result, 0 when it cannot be reached.
int Post_Message(const char* name, const char* text, int flag);
// Reads a post into the buffer when its length is below *size; *size
// becomes its length plus one in every case the router answered.  1 when
// copied, else 0.
int Post_GetMessage(const char* name, char* buffer, size_t* size, int flag);
int Post_DelMessage(const char* name, int flag);
// A post's whole text (empty for a missing post); false when the router
// cannot be reached.
bool Post_GetText(const char* name, int flag, std::string& text);
