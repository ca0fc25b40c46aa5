// The pipe interrupt manager's handlers: they acknowledge the encoder's
// stage and transcoder interrupts, signal the flow controller's six stage
// semaphores, collect the slice positions and sizes the transcode engines
// report, and set the stitching flags. They run in interrupt context and
// only touch registers, the arrays, the flags and the signals.
#pragma once

#include <cstdint>

#include "videoencoder/flow_core.h"
#include "videoencoder/stitching.h"

// The six stage semaphores, in the flow controller's order.
enum PipeSemaphore : unsigned {
  kSemPipeDone = 0,
  kSemTranscodeDone = 1,
  kSemTranscodeError = 2,
  kSemHevcPipeDone = 3,
  kSemHevcTranscodeDone = 4,
  kSemLrmeDone = 5,
};

class PipeSignals {
 public:
  // An interrupt-safe signal of stage semaphore `which`.
  virtual void Signal(unsigned which) = 0;

 protected:
  ~PipeSignals() = default;
};

class DAVEVPipeISRCore final : public DAVEVPipeISRManagerOps {
 public:
  static constexpr unsigned kSourceCount = 12;
  // In the order they are masked, registered and unmasked.
  static const unsigned kSources[kSourceCount];
  static constexpr uint32_t kMaxPositions = 256;
  static constexpr uint32_t kMaxSizes = 2048;
  static constexpr uint64_t kDoneStatus = 0x111013C;

  DAVEVPipeISRCore(uint64_t window, PipeSignals& signals, _sStitchingFlagsType* flags, bool print = false);

  // The handler of one source; answers 1 (handled).
  int Handle(unsigned source);

  // With an array, `count` on entry is its capacity; it leaves the number
  // written. Without one, it leaves the number collected.
  void GetSlicePos(uint32_t& count, uint32_t* positions) override;
  void GetSizeQueue(uint32_t& count, uint32_t* sizes) override;
  void ResetSlicePos() override;
  void ResetSizeQueue() override;

  // A report that did not fit the arrays since the last reset.
  bool Overflowed() const { return overflow_; }

 private:
  void Transcode();
  void HevcEngine(unsigned engine);
  void Piodma();
  void Append(uint32_t* array, uint32_t& count, uint32_t capacity, uint64_t first, uint64_t rest, uint32_t n);

  uint64_t window_;
  PipeSignals& signals_;
  _sStitchingFlagsType* flags_;
  uint32_t posCount_[2] = {};
  uint32_t sizeCount_[2] = {};
  bool overflow_ = false;
  bool print_;
  uint32_t positions_[2][kMaxPositions] = {};
  uint32_t sizes_[2][kMaxSizes] = {};
};
