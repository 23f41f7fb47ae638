// The remote-execution server's reading side of one connection: the logon
// block (header, version, user name, password) gathered across reads, then
// batches of NUL-ended command texts.  No sockets here: bytes go in, logons
// and batches come out, so any split of the input gives the same result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define REXEC_HEADER_TEXT "ZEP_ESS HEADER"
constexpr size_t REXEC_HEADER_LEN = 17;     // the text, its NUL, the version and a NUL
constexpr size_t REXEC_LOGON_MAX = 4096;    // bytes of the whole logon block
constexpr size_t REXEC_PENDING_MAX = 16384; // unconsumed command bytes
constexpr size_t REXEC_BUF_STEP = 260;      // the buffer grows in these steps

enum RexecState {
  REXEC_CLOSED = 0,
  REXEC_WANT_HEADER = 1,
  REXEC_WANT_USER = 2,
  REXEC_WANT_PASSWORD = 3,
  REXEC_LOGGED_ON = 4,
};

enum class RexecFeed {
  more,         // nothing to do until more bytes arrive
  logon,        // user and password are complete: log on, then rexec_logon_done
  bad_header,   // not our header: close without an answer
  bad_version,  // our header with another version: close without an answer
  too_long,     // the logon block or the pending commands passed their cap
};

struct RexecInput {
  int state = REXEC_WANT_HEADER;
  int version = 0;
  std::string buf;      // received bytes not yet consumed
  size_t capacity = 0;  // what the buffer would hold before growing again
  size_t logon_used = 0;
  std::string user;
  std::string password;  // wiped when replaced or destroyed
  ~RexecInput();
};

// Appends received bytes and parses the logon as far as they go.  In the
// logged-on state only the pending cap is checked.
RexecFeed rexec_feed(RexecInput& in, const char* bytes, size_t n);
// Continues after the caller's logon: ok moves to the logged-on state
// (bytes after the logon block stay for the commands); else the state is 0.
void rexec_logon_done(RexecInput& in, bool ok);
// Takes the next batch: the complete texts at the front of the buffer, up
// to and including the first empty one.  False while no text is complete.
bool rexec_take_batch(RexecInput& in, std::vector<std::string>& batch);

// The commands by their leading characters.
enum class RexecCmd { unknown, validate_db_dir, reset, set_env, start_engine, start_cmd,
                      start_web_client };
RexecCmd rexec_command(std::string_view text, std::string_view* argument);
