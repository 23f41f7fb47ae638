// A remote-call port for the executor's tests: it records what each call
// hands it and answers with a chosen reply.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/exec.h"
#include "util/mtx.h"

namespace exectest {

// What the port saw, and the reply it gives.
struct port_log {
  int calls = 0;
  std::string address, payload;
  int timeout = -99;
  std::string reply;
  bool has_reply = false;  // false: the call gets no reply
};
inline port_log g_port;

inline char* log_prefix(mtxid pool, int oneway, int bt, const char* m, const char* f) {
  std::string p = std::string(oneway ? "1" : "0") + char('a' + bt) + m + "," + f + ",0,,";
  return static_cast<char*>(mtx_copy(pool, p.c_str(), p.size() + 1));
}

inline int log_call(mtxid, const char* address, int timeout, const char* payload, int32_t len,
                    char** reply, int32_t* reply_len) {
  ++g_port.calls;
  g_port.address = address;
  g_port.timeout = timeout;
  g_port.payload.assign(payload, size_t(len));
  *reply = nullptr;
  if (g_port.has_reply) {
    *reply = static_cast<char*>(malloc(g_port.reply.size() + 1));
    memcpy(*reply, g_port.reply.c_str(), g_port.reply.size() + 1);
    *reply_len = int32_t(g_port.reply.size());
  }
  return 1;
}

inline const exec_rfc_port kLogPort = {log_prefix, log_call};

// The wire text of an integer.
inline std::string wire_of(int32_t v) {
  dval d{};
  dval_set(&d, BT_INTEGER, INIT, MTXID_BAD, v);
  mtxid p = MTX_OPEN("wire");
  dstr* t = dutl_dval2wire(p, nullptr, &d);
  std::string s(dstr_text(t), size_t(dstr_length(t)));
  mtx_close(p);
  return s;
}

}  // namespace exectest
