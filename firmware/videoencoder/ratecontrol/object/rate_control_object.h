// The rate control as a framework object: "RateControl" under its codec
// controller, with a task of its own that serves the mailbox commands the
// rate control takes (the controllers otherwise call the rate control
// directly from their own task). Its log lines go to the framework's
// logger, naming the calling task.
#pragma once

#include <cstdint>

#include "videoencoder/rate_control.h"
#include "yomble/rtxc/io_object.h"

namespace davev_rc {

// The mailbox commands; the payload is the command's record below.
enum RcCommand : uint32_t { kRcCmdInit = 1, kRcCmdRateControl = 2, kRcCmdAccumulate = 3, kRcCmdUpdateBits = 4 };

struct RcCmdInit {
  sCRCInitParams params;
  uint32_t status;  // out
};
struct RcCmdRateControl {
  uint32_t isReference, sliceType, codedFrame, frame;
  uint8_t forceIntraQp, gradual, commit, frameFlag;
  uint32_t dSSD;
  int32_t qp;  // out: the QP, -1 when refused
};
struct RcCmdAccumulate {
  uint32_t sliceType, frame, codedFrame;
  sCRCStatPerFrame stats;
  uint32_t status;  // out
};
struct RcCmdUpdateBits {
  uint32_t frame, engine, bits;
  uint32_t status;  // out
};

class CRateControlObject : public CIOObject {
 public:
  // Spawns the task (4,096-byte stack) over `core`, which stays the
  // controller's; the core's log lines go to the logger from now on.
  CRateControlObject(char const* name, CObject* parent, int priority, CRateControl& core,
                     unsigned long stackSize = 4096);
  ~CRateControlObject() override;

  // Posts a command with its record and waits for it (`timeout` as
  // CIOObject::Cmd); 0, or 0xFFFFFFFF when it could not be sent.
  unsigned int Post(uint32_t command, void* payload, int timeout = -1);
  bool Spawned() const { return spawned_; }
  CRateControl& Core() { return core_; }

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  CRateControl& core_;
  bool spawned_ = false;
  sCIOObjectCmd record_{};
};

}  // namespace davev_rc
