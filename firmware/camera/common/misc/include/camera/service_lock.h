// Holds a service's kernel lock for a scope (nothing without a lock).
#pragma once

#include "rtxc/rtxc.h"

class CServiceLock {
 public:
  explicit CServiceLock(long lock) : lock_(lock) {
    if (lock_) KS_lockw(static_cast<RESOURCE>(lock_));
  }
  ~CServiceLock() {
    if (lock_) KS_unlock(static_cast<RESOURCE>(lock_));
  }
  CServiceLock(CServiceLock const&) = delete;
  CServiceLock& operator=(CServiceLock const&) = delete;

 private:
  long lock_;
};
