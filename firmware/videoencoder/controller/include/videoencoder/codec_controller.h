// The common base of the codec controllers: a framework object with a task
// of its own, whose mode-taking entry points run in the caller's context
// with a negative mode and otherwise post an internal command to that task
// (the mode being the wait in ticks, 0 none). Posted records come from a
// small ring, since a command posted without waiting is read after the
// call. The codec controllers add their own entry points and processing.
#pragma once

#include <cstdint>

#include "videoencoder/flow_core.h"
#include "yomble/rtxc/io_object.h"

class CPipe;

namespace davev {

class DAVEVCommonController : public CIOObject, public DAVEVControllerOps {
 public:
  static constexpr unsigned kPosted = 8;
  // `gpr` is the encoder register window; `print` turns the controller's
  // trace lines on.
  DAVEVCommonController(char const* name, CObject* parent, int priority, unsigned long stackSize, uint64_t gpr,
                        bool print = false);
  ~DAVEVCommonController() override = default;

  int Reset(int mode) override;
  int LRMEDone(sCmdInformation*, int mode) override;
  int TranscodeError(int mode) override;
  int RateControlAccumulateBits(int mode) override;
  void SetStitchingPtrAndSemas(void*, void*) override {}
  bool GetFrameDropStatus() override { return GetFrameDropStatusFlag(); }
  bool GetDataRateLimitModeFlag() override { return IsDataRateLimitMode(); }
  void ConfigValuesSet(uint32_t a, uint32_t b) override {
    setting0_ = a;
    setting1_ = b;
  }
  // Sets bit 0 of the unit's stop register (units 0 to 2).
  int Stop(int unit);
  // The DMA class of the low-resolution stage (the first controller setting).
  uint32_t DmaClass() const { return setting0_; }
  // Binds the flow controller's notification pipe of the client as output 0.
  void NotificationPipeInstall(CPipe* pipe) { Consumers(0, pipe); }
  uint64_t Gpr() const { return gpr_; }
  bool Printing() const { return print_; }
  // The static-area task's priority: two steps below the controller's
  // (never below 1).
  int StaticAreaPriority() const { return staticAreaPriority_; }

 protected:
  virtual void ProcessPipeReset() {}
  virtual void ProcessTranscodeReset() {}
  virtual void ProcessLRMEDone() = 0;
  virtual void ProcessRateControlAccumulateBits() {}
  // The transcoder's error interrupt came for the run in progress.
  virtual void ProcessTranscodeError() {}
  virtual bool GetFrameDropStatusFlag() { return false; }
  virtual bool IsDataRateLimitMode() { return false; }
  // A command of the codec's own (2 to 5, 8 and 9) taken from the task's
  // mailbox: `args` holds `length` bytes of its payload. What it answers
  // is the command processor's answer for the initialisation (2); the
  // others answer 0.
  virtual unsigned long ProcessCodecCommand(uint32_t code, const void* args, unsigned long length) = 0;

  // Reports a stage's statistics to the flow controller (output 0).
  void SendNotification(uint32_t code, const sDAvevGetStatsDoneInternal& stats);
  // Posts internal command `code` with `length` bytes of `payload` copied
  // into the record (the header's length is `headerLength`) and `mode` as
  // the wait: what the post returns; `record`, when given, names the
  // record (a waited post's reply is in it).
  int Post(uint32_t code, const void* payload, uint32_t length, uint32_t headerLength, int mode,
           sCIOObjectCmd** record = nullptr);
  // A trace line, printed when the controller prints.
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint32_t codec_ = 0;

  // The internal commands of the controller's task: 0, or for the
  // initialisation its result.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) override;

 private:
  void ChipReset();
  sCIOObjectCmd posted_[kPosted] = {};
  unsigned next_ = 0;
  uint32_t setting0_ = 0, setting1_ = 0;
  uint64_t gpr_;
  bool print_;
  int staticAreaPriority_;
};

}  // namespace davev
