/*
 * Serves scripted connections from one thread: it reads zero-ended fields, replies with 32-bit
 * answers and keeps the bytes received. run takes the scripts in order and serve handles one
 * connection. finish joins the thread and returns the records, while the destructor stops the
 * network before joining.
 */
#include "tests/support/fake_ess.h"

#include <unistd.h>

namespace {

std::string le32(int32_t v) {
  // Unsigned, so that the shifts work on the plain bit pattern: 258 gives 02 01 00 00 and -1 gives
  // four FF bytes.
  uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
}

}  // namespace

FakeEss::FakeEss(const FakeEssOptions& options) : opt_(options), net_(0, options.timeout_ms) {
  if (!options.deferred) start();
}

void FakeEss::start() {
  // A second call while the thread is still unjoined does nothing.
  if (net_.listening() && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

FakeEss::~FakeEss() {
  net_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeEss::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

void FakeEss::run() {
  for (const std::vector<int32_t>& script : opt_.scripts) {
    int conn = net_.accept();
    // Without a connection the remaining scripts are dropped, so finish returns fewer records than
    // there are scripts.
    if (conn < 0) break;
    std::string got;
    serve(conn, script, got);
    close(conn);
    std::lock_guard<std::mutex> g(lock_);
    received_.push_back(got);
  }
}

void FakeEss::serve(int conn, const std::vector<int32_t>& script, std::string& got) {
  std::string field;
  // The logon: header, version, user and password, each ended by a zero.
  for (int i = 0; i < 4; i++) {
    if (!net_.read_field(conn, field)) return;
    got += field + '\0';
  }
  size_t next = 0;
  // An empty script accepts the logon.
  int32_t answer = next < script.size() ? script[next++] : 0;
  loopback_send_all(conn, le32(answer));
  if (answer != 0) return;
  while (next < script.size() && net_.read_field(conn, field)) {
    got += field + '\0';
    answer = script[next++];
    loopback_send_all(conn, le32(answer));
    if (field.rfind("StartEngine:", 0) == 0 && answer == 0) {
      loopback_send_all(conn, opt_.engine_output);
      return;
    }
  }
  // Reads until the client hangs up, so that what it sent is all recorded.
  while (net_.read_field(conn, field)) got += field + '\0';
}
