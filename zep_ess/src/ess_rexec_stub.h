// Interface of the remote-execution server as the service role uses it.
#pragma once

class CRExecSock {
 public:
  CRExecSock();
  ~CRExecSock();
  CRExecSock(const CRExecSock&) = delete;
  CRExecSock& operator=(const CRExecSock&) = delete;
  // Starts SockHandler; 1 or 0.
  int fInit();
  // Asks SockHandler to end.
  void vInitiateShutdown();
  // Whether SockHandler has ended (the wait on its thread handle).
  bool fThreadEnded() const;

 private:
  struct Impl;
  Impl* impl_;
};
