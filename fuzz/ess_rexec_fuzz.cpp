// Feeds arbitrary bytes, in arbitrary pieces, to the remote-execution
// server's reading side: the logon block, the batches and the command
// words with the engine's words.  The first byte chooses the piece sizes.
// Whatever the split, the logons and batches that come out must be those
// of reading the same bytes in receive-sized pieces, and the buffer stays
// within its caps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rexec_cmd.h"
#include "rexec_proto.h"

namespace {

constexpr size_t kRecv = 4096;  // what one receive gives at most

// The events of one reading; false when it stopped on a refusal.
bool read_all(const uint8_t* data, size_t size, unsigned seed, std::vector<std::string>& events) {
  RexecInput in;
  size_t at = 0;
  unsigned step = seed;
  while (at < size) {
    size_t n = seed == 0 ? kRecv : 1 + (step % 37);
    step = step * 1103515245u + 12345u;
    if (n > size - at) n = size - at;
    RexecFeed f = rexec_feed(in, reinterpret_cast<const char*>(data) + at, n);
    at += n;
    if (in.state == REXEC_LOGGED_ON && in.buf.size() > REXEC_PENDING_MAX + kRecv) abort();
    if (in.state != REXEC_LOGGED_ON && in.logon_used > REXEC_LOGON_MAX + REXEC_HEADER_LEN) abort();
    if (f == RexecFeed::bad_header || f == RexecFeed::bad_version || f == RexecFeed::too_long) {
      events.push_back("refused");
      return false;
    }
    if (f == RexecFeed::logon) {
      events.push_back("logon " + in.user + "/" + in.password);
      bool ok = !in.user.empty() && in.user[0] == 'u';
      rexec_logon_done(in, ok);
      if (!ok) return false;
    }
    // How texts group into batches depends on how they arrive; each
    // command is one event.
    std::vector<std::string> batch;
    while (rexec_take_batch(in, batch)) {
      for (const std::string& t : batch) {
        std::string e = "text";
        std::string_view arg;
        RexecCmd c = rexec_command(t, &arg);
        e += "|" + std::to_string(int(c)) + ":" + t;
        if (c == RexecCmd::start_engine) {
          RexecEngineWords w;
          int r = rexec_engine_words(arg, w);
          if (r == 0 && (!w.w4.empty() && (w.w4[0] == '-' || w.w4[0] == '/'))) abort();
          if (r == 0) e += rexec_engine_cmdline("C:\\zep", w, "host").size() > 0 ? "+" : "-";
        }
        if (c == RexecCmd::start_web_client) e += rexec_web_user_ok(std::string(arg)) ? "+" : "-";
        if (c == RexecCmd::set_env) e += rexec_env_is_guarded(arg.substr(0, arg.find('='))) ? "g" : "";
        events.push_back(e);
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0] | 1u;
  std::vector<std::string> whole, split;
  bool a = read_all(data + 1, size - 1, 0, whole);
  bool b = read_all(data + 1, size - 1, seed, split);
  // Caps may stop one reading earlier than the other; otherwise they agree.
  if (a && b && whole != split) {
    fprintf(stderr, "ess rexec fuzz: the split changed what was read\n");
    abort();
  }
  return 0;
}
