// typed_echo: a native remote-call server on loopback whose every function
// answers with its first argument unchanged (the argument's wire text is
// the reply), for tests of typed calls.
//
//   typed_echo <seconds>     prints "address <own address>", then serves
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "emi/emi.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

int handler(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  char* copy = static_cast<char*>(mtx_copy(pool, payload, size_t(len) + 1));
  if (!copy) return 0;
  copy[len] = '\0';
  rfc_call_fields f{};
  if (!Rfc_parse_call(copy, len, &f)) return 0;
  *reply = f.args;  // the reader stops after the first value
  *reply_len = f.args_len;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc == 2 ? atoi(argv[1]) : 0;
  if (seconds <= 0 || seconds > 120) return 2;
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  if (Rfc_init(0, 0, 8) != 1 || !Rfc_listen(0, nullptr, nullptr)) {
    emi_flush(0);
    return 1;
  }
  Rfc_set_request_handler(handler);
  printf("address %s\n", Rfc_self_addr());
  fflush(stdout);
  time_t end = time(nullptr) + seconds;
  while (time(nullptr) < end) {
    Rfc_event_loop(nullptr, 0, int(end - time(nullptr)) + 1);
    emi_flush(0);
  }
  return 0;
}
