// test_engine: an engine started by an engine-start daemon, for tests.
//
//   test_engine -esd <fd> [-fail]
//   test_engine -serve <seconds>
//
// Writes "a\nb" on its standard output (the daemon's log connection) and
// closes it; with -fail it reports "cannot open the database" on the
// daemon socket and ends.  Otherwise it takes the daemon socket over as
// its connection to the client and serves for up to 20 seconds, every
// function answering with its first argument (but "ints" with the
// integers 5 and -6, "floats" with 1.5 and -2.25); it ends when the client
// goes.  With -serve it is a plain server of that kind on loopback for
// the seconds, and prints "address <own address>" first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "kiv/rfc/esd.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

bool g_gone = false;

int handler(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  char* copy = static_cast<char*>(mtx_copy(pool, payload, size_t(len) + 1));
  if (!copy) return 0;
  copy[len] = '\0';
  rfc_call_fields f{};
  if (!Rfc_parse_call(copy, len, &f)) return 0;
  // ints and floats answer with fixed arrays.
  static const float floats[] = {1.5f, -2.25f};
  uint32_t words[3] = {5, uint32_t(-6), 0};
  int elem = BT_INTEGER;
  if (strcmp(f.func, "floats") == 0) {
    memcpy(&words[0], &floats[0], 4);
    memcpy(&words[1], &floats[1], 4);
    elem = BT_FLOAT;
  } else if (strcmp(f.func, "ints") != 0) {
    *reply = f.args;
    *reply_len = f.args_len;
    return 1;
  }
  dval ary{};
  dstr* out = nullptr;
  if (dutl_ary2dval(pool, words, elem, &ary)) out = dutl_dval2wire(pool, nullptr, &ary);
  if (!out) return 0;
  *reply = dstr_text(out);
  *reply_len = dstr_length(out);
  return 1;
}

int on_conn(void*, const char*, const char* event) {
  if (strcmp(event, "lost") == 0) g_gone = true;
  return 1;
}

}  // namespace

int init() {
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  if (Rfc_init(0, 0, 8) != 1) {
    emi_flush(0);
    return 0;
  }
  Rfc_set_request_handler(handler);
  return 1;
}

void serve(int seconds, bool until_gone) {
  time_t end = time(nullptr) + seconds;
  while (!(until_gone && g_gone) && time(nullptr) < end) {
    Rfc_event_loop(nullptr, 0, 1);
    emi_flush(0);
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "-serve") == 0) {
    int seconds = atoi(argv[2]);
    if (seconds <= 0 || seconds > 120 || !init() || !Rfc_listen(0, nullptr, nullptr)) return 1;
    printf("address %s\n", Rfc_self_addr());
    fflush(stdout);
    serve(seconds, false);
    return 0;
  }
  if (argc < 3 || strcmp(argv[1], "-esd") != 0) return 2;
  int sock = atoi(argv[2]);
  fputs("a\nb", stdout);
  fflush(stdout);
  fclose(stdout);
  if (argc > 3 && strcmp(argv[3], "-fail") == 0) {
    Rfc_send_engine_failed(sock, "cannot open the database");
    return 1;
  }
  if (!init()) return 1;
  Rfc_set_daemon_sock(sock);
  if (!Rfc_listen(0, on_conn, nullptr)) {
    emi_flush(0);
    return 1;
  }
  serve(20, true);
  return 0;
}
