/*
 * Lets another task run rate control operations: Post sends a command code and the address of the
 * caller's record, and CmdProcessor recovers the record, calls the core's matching Process method
 * and writes the outcome back into it. Only the address travels, so the record must live until the
 * command is served. Post's result covers the sending alone.
 */
#include "rate_control_object.h"

#include <cstring>

#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace davev_rc {
namespace {

void ToLogger(void*, const char* text) { CLogger::Print("%s", text); }
uint32_t CallingTask(void*) { return static_cast<uint32_t>(KS_inqtask()); }

}  // namespace

CRateControlObject::CRateControlObject(char const* name, CObject* parent, int priority, CRateControl& core,
                                       unsigned long stackSize)
    : CIOObject(name, parent, priority, 0, 0, 0), core_(core) {
  // Set before the task is spawned, so the first command it serves already logs.
  core_.SetLogSink(RcLogSink{&ToLogger, &CallingTask, nullptr, false});
  spawned_ = Spawn(stackSize, 0, nullptr, false) == 0;
}

// The core outlives this object; with an empty sink it logs nothing from here on.
CRateControlObject::~CRateControlObject() { core_.SetLogSink(RcLogSink{}); }

unsigned int CRateControlObject::Post(uint32_t command, void* payload, int timeout) {
  CmdBuild(&record_, CmdSequenceNext(), static_cast<int32_t>(command), 8);
  record_.ArgSet(0, reinterpret_cast<uintptr_t>(payload));
  return Cmd(&record_, timeout);
}

// A command without its record, or of an unknown code, is refused with the
// log line; nothing of the rate control changes.
unsigned long CRateControlObject::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  void* payload = nullptr;
  // Arguments shorter than a pointer leave payload null, which the check below refuses.
  if (args && length >= sizeof payload) std::memcpy(&payload, args, sizeof payload);
  if (code < kRcCmdInit || code > kRcCmdUpdateBits || !payload) {
    CLogger::Print("invalid rate control command\n");
    return kRcBadParameter;
  }
  switch (code) {
    case kRcCmdInit: {
      auto* r = static_cast<RcCmdInit*>(payload);
      r->status = core_.ProcessInit(r->params);
      return r->status;
    }
    case kRcCmdRateControl: {
      auto* r = static_cast<RcCmdRateControl*>(payload);
      // Checked before the cast; a refusal shows only as qp -1, as this case returns 0 either way.
      r->qp = r->sliceType > kSliceI ? -1
                                     : core_.ProcessRateControl(r->isReference, SliceType(r->sliceType), r->codedFrame,
                                                                r->frame, r->forceIntraQp, r->dSSD, r->gradual,
                                                                r->commit, r->frameFlag);
      return 0;
    }
    case kRcCmdAccumulate: {
      auto* r = static_cast<RcCmdAccumulate*>(payload);
      r->status = core_.ProcessAccumulate(SliceType(r->sliceType), r->frame, r->codedFrame, r->stats);
      return r->status;
    }
    // The range check leaves only kRcCmdUpdateBits here; the core itself refuses an unknown
    // engine.
    default: {
      auto* r = static_cast<RcCmdUpdateBits*>(payload);
      r->status = core_.ProcessUpdateBits(r->frame, Engine(r->engine), r->bits);
      return r->status;
    }
  }
}

}  // namespace davev_rc
