// Router posts over the router client (see kivrfc_posts.h).
#include "crfc/kivrfc_posts.h"

#include <unistd.h>

#include <string>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "kiv/dval.h"

namespace {

const char ROUTER[] = "router";

// A connection to the router for one operation: opened when none is open
// (false when that fails), closed again when this opened it.
class router_conn {
 public:
  router_conn() {
    addr_ = kivrfc_router_addr();
    if (!addr_ || !crfc_init()) return;
    // opened_ becomes true only when no connection was open and this one was made, so the
    // destructor leaves a connection that was there before alone.
    ok_ = crfc_connected(addr_) || (opened_ = crfc_connect(addr_, nullptr, nullptr) != 0);
  }
  ~router_conn() {
    if (opened_) crfc_free_conn(addr_);
  }
  bool ok() const { return ok_; }
  const char* addr() const { return addr_; }

 private:
  const char* addr_ = nullptr;
  bool ok_ = false;
  bool opened_ = false;
};

class kivrfc_router : public Post_Router {
 public:
  bool post_message(const char* name, const char* text, int flag) override {
    router_conn c;
    int32_t ok = 0;
    // The operands run left to right: without a connection nothing is called, and ok is looked at
    // only after the call has filled it. True needs both a completed call and a true answer.
    return c.ok() &&
           crfc_call_by_name(c.addr(), BT_BOOLEAN, &ok, ROUTER, "post_message", BT_STRING, name,
                             BT_STRING, text ? text : "", BT_INTEGER, flag, BT_VOID, 0) &&
           ok;
  }
  bool get_message(const char* name, int flag, std::string& text) override {
    router_conn c;
    char* got = nullptr;
    if (!c.ok() || !crfc_call_by_name(c.addr(), BT_STRING, &got, ROUTER, "get_message",
                                      BT_STRING, name, BT_INTEGER, flag, BT_VOID, 0))
      return false;
    // The text is in the call pool, which the next typed call replaces, so it is copied into the
    // caller's string here.
    text = got ? got : "";
    return true;
  }
  bool del_message(const char* name, int flag) override {
    router_conn c;
    int32_t ok = 0;
    return c.ok() &&
           crfc_call_by_name(c.addr(), BT_BOOLEAN, &ok, ROUTER, "del_message", BT_STRING, name,
                             BT_INTEGER, flag, BT_VOID, 0) &&
           ok;
  }
  bool get_help_url(std::string& url) override {
    router_conn c;
    char* got = nullptr;
    if (!c.ok() ||
        !crfc_call_by_name(c.addr(), BT_STRING, &got, ROUTER, "get_help_url", BT_VOID, 0))
      return false;
    url = got ? got : "";
    return true;
  }
  // A program not yet connected registers as "zep_seng" for the query and
  // disconnects afterwards.
  bool query_hosts(std::vector<Post_Attrs>& entries) override {
    // Remembered up front, because after connecting the answer would be true and the disconnect
    // below would be skipped.
    bool was_connected = kivrfc_router_connected();
    if (!was_connected) {
      if (!crfc_init()) return false;
      std::string pid = std::to_string(getpid());
      kivrfc_proc seng = {"zep_seng", nullptr, pid.c_str(), nullptr};
      if (!kivrfc_connect_register(&seng)) {
        // Also covers a connection that opened but whose registration the router refused.
        kivrfc_router_disconnect();
        return false;
      }
    }
    kivrfc_proc ess = {"zep_ess", nullptr, nullptr, nullptr};
    kivrfc_pair*** all = kivrfc_query_all(&ess);
    // The entries outlast the disconnect, since they are in the router client's own store and not
    // in the call pool. It comes before the null test so that a failed query disconnects too.
    if (!was_connected) kivrfc_router_disconnect();
    if (!all) return false;
    // Reached only after a successful query, so on failure the caller's list stays as it was.
    entries.clear();
    for (kivrfc_pair*** e = all; *e; e++) {
      Post_Attrs attrs;
      for (kivrfc_pair** p = *e; *p; p++) attrs.emplace_back((*p)->name, (*p)->value);
      entries.push_back(std::move(attrs));
    }
    return true;
  }
};

kivrfc_router g_router;

}  // namespace

void kivrfc_install_posts(void) { Post_SetRouter(&g_router); }
