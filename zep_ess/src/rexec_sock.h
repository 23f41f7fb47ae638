// The remote-execution server: one thread (SockHandler) that logs the
// administrator on, works under that identity, listens on a port it
// publishes to the router and serves every connection from one poll loop.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rexec_host.h"

constexpr int REXEC_MAX_CONNS = 63;           // open connections
constexpr int REXEC_MAX_POLL = 64;            // sockets in one poll set
constexpr int REXEC_ARRAY_STEP = 50;          // the connection array grows so
constexpr uint32_t REXEC_WAIT_MS = 10000;     // every wait and retry
constexpr uint32_t REXEC_LOGON_LIMIT_MS = 30000;  // to log on after connecting
constexpr int REXEC_LINGER_S = 10;

struct CSockConn;
struct W32Token;

class CRExecSock {
 public:
  // host: what the server asks of the service (null: the default one).
  explicit CRExecSock(RexecHost* host = nullptr);
  ~CRExecSock();
  CRExecSock(const CRExecSock&) = delete;
  CRExecSock& operator=(const CRExecSock&) = delete;

  // Reads ZEP_HOME and starts SockHandler; 1, or 0 after a debug line.
  int fInit();
  void vInitiateShutdown();
  // Waits up to ms for the thread to end (and joins it); 1 once it has.
  int fWaitThread(uint32_t ms);
  // The port published last (0 before the first).
  int port() const { return port_.load(); }
  int connections() const { return count_.load(); }

 private:
  void SockHandler();
  bool logon_admin();
  bool fListen();
  bool fRegister();
  void fShutdown();
  void accept_one();
  int fSelectRead(CSockConn& c);
  int run_batch(CSockConn& c, const std::vector<std::string>& batch);
  void do_reset();
  void fDelSCFromArray(size_t i);
  void reap_detached();
  // Sleeps up to ms, ending early when a shutdown is asked; false then.
  bool wait_or_stop(uint32_t ms);
  bool stopping() const { return shutdown_.load(); }

  RexecHost& host_;
  std::thread thread_;
  std::mutex done_lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::atomic<int> shutdown_{0};
  int wake_[2] = {-1, -1};

  std::string home_;
  std::string admin_password_;
  std::string admin_user_;
  std::string admin_domain_;
  std::string user_domains_;
  std::atomic<int> port_{0};
  W32Token* m_hZEP_ROOT = nullptr;
  int m_hLstnSock = -1;
  std::vector<std::unique_ptr<CSockConn>> m_ppscArray;
  size_t m_iMaxNumSC = 0;
  std::atomic<int> count_{0};
  std::vector<int> detached_;  // children nobody waits for
};
