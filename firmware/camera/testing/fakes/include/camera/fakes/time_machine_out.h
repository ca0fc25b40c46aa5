// The frame history's output as the algorithm control sees it, until the
// frame history lands: per channel the pipe "TimeMachineOut" and a small
// store of frame buffers. Each posted frame is one buffer message shaped as
// the history sends it: nine slots (image, metadata, host-metadata
// companion, first high-resolution buffer, side, reprocessing, still,
// second high-resolution buffer, alternative image; the absent ones null)
// and the 40-byte sFrameExtraInfo. The pipe keeps the buffers for its
// consumer; the fake lets its own references go.
#pragma once

#include <cstdint>

#include "camera/algo_control_types.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace camera::fakes {

class TimeMachineOut {
 public:
  static constexpr unsigned long kMaxChannels = 6, kSlots = 9;
  // Which of the optional slots a frame carries.
  enum : uint32_t {
    kHR = 1u << 3 | 1u << 7,
    kSide = 1u << 4,
    kReprocess = 1u << 5,
    kStill = 1u << 6,
    kAlternative = 1u << 8,
  };

  explicit TimeMachineOut(unsigned long channels, unsigned long frames = 24);
  ~TimeMachineOut();

  CPipe* Pipe(unsigned long ch) const { return ch < channels ? pipes[ch] : nullptr; }
  // Posts one frame on the channel's pipe: the image, `meta` in the
  // metadata buffer, the companion, and the optional slots of `slots`.
  // 0, or 0xFFFFFFFF when the store is empty or the pipe refused it.
  unsigned int Post(unsigned long ch, sAlgoFrameMeta const& meta, sFrameExtraInfo const& extra, uint32_t slots = 0);
  // The metadata buffer of the last frame posted (for a trigger message).
  CBuffer* LastMeta() const { return lastMeta; }
  // Buffers handed out and not yet back in the store.
  unsigned long Outstanding() const;

 private:
  unsigned long channels;
  unsigned long frames;
  CPipe* pipes[kMaxChannels] = {};
  CBufferPoolStatic* images = nullptr;
  CBufferPoolStatic* metas = nullptr;
  CBuffer* lastMeta = nullptr;
};

}  // namespace camera::fakes
