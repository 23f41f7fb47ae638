/*
 * Plays a fixed list of turns to successive connections on a thread the constructor starts once
 * the port listens. run() accepts a connection and hands it with its turn to serve(), which reads
 * the request, answers and appends one record under lock_. finish() joins the thread before it
 * copies the records.
 */
#include "tests/support/fake_rexec_script.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kReceivedMax = 1 << 20;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

FakeRexecScript::FakeRexecScript(std::vector<FakeTurn> turns, int timeout_ms)
    : turns_(std::move(turns)), net_(0, timeout_ms) {
  if (net_.listening()) thread_ = std::thread([this] { run(); });
}

FakeRexecScript::~FakeRexecScript() {
  // Stopping comes first: it wakes a thread caught in a wait, so the join need not last a whole
  // timeout.
  net_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<FakeTurnRecord> FakeRexecScript::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  return records_;
}

void FakeRexecScript::run() {
  for (const FakeTurn& turn : turns_) {
    int conn = net_.accept();
    if (conn < 0) break;
    serve(conn, turn);
    close(conn);
  }
}

void FakeRexecScript::serve(int conn, const FakeTurn& turn) {
  FakeTurnRecord r;
  FakeRexecRequest& q = r.request;
  q.complete = net_.read_field(conn, q.port) && net_.read_field(conn, q.user) &&
               net_.read_field(conn, q.secret) && net_.read_field(conn, q.command);
  if (q.complete && turn.refuse) {
    loopback_send_all(conn, "\1Login incorrect.\n");
  } else if (q.complete) {
    loopback_send_all(conn, std::string(1, '\0') + turn.output);
    if (!turn.until.empty()) {
      char buf[512];
      // The test looks at all bytes so far, so an until text split over two reads still matches.
      // The limit is checked before a read, so a record can pass 1 MiB by up to 511 bytes.
      while (!ends_with(r.received, turn.until) && r.received.size() < kReceivedMax &&
             net_.wait_readable(conn)) {
        ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.received.append(buf, (size_t)n);
      }
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(r);
}
