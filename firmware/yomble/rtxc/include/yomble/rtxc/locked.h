// Holds a kernel resource lock for the life of a scope. A zero resource (the
// kernel ran out of resources when the owner was built) locks nothing.
#pragma once

#include "rtxc/rtxc.h"

class Locked {
 public:
  explicit Locked(RESOURCE r) : r_(r) {
    if (r_) KS_lockw(r_);
  }
  ~Locked() {
    if (r_) KS_unlock(r_);
  }
  Locked(Locked const&) = delete;
  Locked& operator=(Locked const&) = delete;

 private:
  RESOURCE r_;
};
