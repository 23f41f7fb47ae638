// The scope of one manager operation: starts a manager transaction level
// and ends it in exactly one commit or cancel; a scope left without either
// cancels its level.
//
//   MgrTx tx;
//   if (!tx.ok()) return 0;
//   if (!change()) return 0;   // the destructor cancels
//   return tx.commit();
#pragma once
#include "mgrs/mgrs.h"

class MgrTx {
 public:
  MgrTx() : level_(mgrs_start_tx()) {}
  ~MgrTx() {
    if (level_) mgrs_cancel_tx(level_);
  }
  MgrTx(const MgrTx&) = delete;
  MgrTx& operator=(const MgrTx&) = delete;

  // False when the level could not start (nothing to end then).
  bool ok() const { return level_ != 0; }
  mgrs_tx level() const { return level_; }
  // 1 or 0; the level is ended either way.
  int commit() { return end(mgrs_commit_tx); }
  int cancel() { return end(mgrs_cancel_tx); }

 private:
  int end(int (*how)(mgrs_tx)) {
    if (!level_) return 0;
    mgrs_tx level = level_;
    level_ = 0;
    return how(level);
  }
  mgrs_tx level_;
};
