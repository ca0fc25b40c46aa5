// The top of the tovraisp image: what the framework's start-up builds once
// its environment, tasks and channels are up.
#pragma once

class CEnvironment;
class CIspController;

// The objects of a started image (for tests in this process).
struct sTovraispTop {
  CIspController* controller;
};

// Builds the pool manager "PoolMan" on "BUF_H2T" / "BUF_T2H" with one pool
// of host buffers per camera channel (pool id channel x 31), and the "ISP"
// controller on "IO". The controller's task is started; null members when
// it could not be.
sTovraispTop TovraispTopCreate(CEnvironment* env);

// The size of each host buffer a channel's pool takes.
constexpr unsigned long kTovraispBufferSize = 4096;
// Host buffers each channel's pool holds at most.
constexpr unsigned long kTovraispBuffersPerChannel = 8;
