// A remote-execution server that serves nothing: its thread only waits for
// the shutdown request.  It lets the server role run until the real server
// is linked in its place.
#include "zep_ess/src/ess_rexec_stub.h"

#include <atomic>
#include <thread>

#include "win32/w32_time.h"

struct CRExecSock::Impl {
  std::atomic<bool> shutdown{false};
  std::atomic<bool> ended{false};
  std::thread thread;
};

CRExecSock::CRExecSock() : impl_(new Impl) {}

CRExecSock::~CRExecSock() {
  impl_->shutdown = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  delete impl_;
}

int CRExecSock::fInit() {
  impl_->thread = std::thread([this] {
    while (!impl_->shutdown) Sleep(50);
    impl_->ended = true;
  });
  return 1;
}

void CRExecSock::vInitiateShutdown() { impl_->shutdown = true; }

bool CRExecSock::fThreadEnded() const { return impl_->ended.load(); }
