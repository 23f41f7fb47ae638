#include "rexec_proto.h"

#include <strings.h>

#include <cstring>

namespace {

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// Consumes bytes from the front of the buffer (wiping them: they may hold
// a password).
void consume(RexecInput& in, size_t n) {
  explicit_bzero(in.buf.data(), n);
  in.buf.erase(0, n);
}

// The NUL-ended text at the front: true with the text consumed.
bool take_text(RexecInput& in, std::string& out) {
  size_t nul = in.buf.find('\0');
  if (nul == std::string::npos) return false;
  out.assign(in.buf, 0, nul);
  in.logon_used += nul + 1;
  consume(in, nul + 1);
  return true;
}

// Where the batch at the front of the buffer ends: after its empty text,
// else after its last complete text (a client waits for each answer before
// it sends the next command); npos while no text is complete.
size_t batch_end(const std::string& buf) {
  size_t end = std::string::npos;
  for (size_t at = 0; at < buf.size();) {
    size_t nul = buf.find('\0', at);
    if (nul == std::string::npos) break;
    end = nul + 1;
    if (nul == at) break;
    at = nul + 1;
  }
  return end;
}

}  // namespace

RexecInput::~RexecInput() {
  wipe(password);
  explicit_bzero(buf.data(), buf.size());
}

RexecFeed rexec_feed(RexecInput& in, const char* bytes, size_t n) {
  if (in.state == REXEC_CLOSED) return RexecFeed::bad_header;
  // The buffer grows in fixed steps; the caps below keep that bounded.
  while (in.capacity < in.buf.size() + n) in.capacity += REXEC_BUF_STEP;
  in.buf.reserve(in.capacity);
  in.buf.append(bytes, n);

  if (in.state == REXEC_LOGGED_ON) {
    // Complete texts are taken by the caller; only an unfinished one waits.
    size_t last = in.buf.rfind('\0');
    size_t done = last == std::string::npos ? 0 : last + 1;
    return in.buf.size() - done > REXEC_PENDING_MAX ? RexecFeed::too_long : RexecFeed::more;
  }
  auto more = [&in] {
    return in.logon_used + in.buf.size() > REXEC_LOGON_MAX ? RexecFeed::too_long : RexecFeed::more;
  };
  if (in.state == REXEC_WANT_HEADER) {
    // A different text is refused as soon as it shows.
    size_t have = in.buf.size() < 15 ? in.buf.size() : 15;
    if (memcmp(in.buf.data(), REXEC_HEADER_TEXT, have) != 0) return RexecFeed::bad_header;
    if (in.buf.size() < REXEC_HEADER_LEN) return more();
    unsigned char v = static_cast<unsigned char>(in.buf[15]);
    if ((v != 1 && v != 2) || in.buf[16] != '\0') return RexecFeed::bad_version;
    in.version = v;
    in.logon_used += REXEC_HEADER_LEN;
    consume(in, REXEC_HEADER_LEN);
    in.state = REXEC_WANT_USER;
  }
  if (in.state == REXEC_WANT_USER) {
    if (!take_text(in, in.user)) return more();
    in.state = REXEC_WANT_PASSWORD;
  }
  std::string pw;
  if (!take_text(in, pw)) return more();
  if (in.logon_used > REXEC_LOGON_MAX) return RexecFeed::too_long;
  wipe(in.password);
  in.password = std::move(pw);
  return RexecFeed::logon;
}

void rexec_logon_done(RexecInput& in, bool ok) {
  in.state = ok ? REXEC_LOGGED_ON : REXEC_CLOSED;
  if (!ok) consume(in, in.buf.size());
}

bool rexec_take_batch(RexecInput& in, std::vector<std::string>& batch) {
  batch.clear();
  if (in.state != REXEC_LOGGED_ON) return false;
  size_t end = batch_end(in.buf);
  if (end == std::string::npos) return false;
  for (size_t at = 0; at < end;) {
    size_t nul = in.buf.find('\0', at);
    batch.emplace_back(in.buf, at, nul - at);
    at = nul + 1;
  }
  consume(in, end);
  return true;
}

RexecCmd rexec_command(std::string_view text, std::string_view* argument) {
  static const struct {
    const char* word;
    RexecCmd cmd;
  } words[] = {
      {"ValidateDBDir:", RexecCmd::validate_db_dir}, {"Reset:", RexecCmd::reset},
      {"SetEnv:", RexecCmd::set_env},                {"StartEngine:", RexecCmd::start_engine},
      {"StartCMD:", RexecCmd::start_cmd},            {"StartWebClient:", RexecCmd::start_web_client},
  };
  for (const auto& w : words) {
    size_t n = strlen(w.word);
    if (text.substr(0, n) == w.word) {
      if (argument) *argument = text.substr(n);
      return w.cmd;
    }
  }
  if (argument) *argument = text;
  return RexecCmd::unknown;
}
