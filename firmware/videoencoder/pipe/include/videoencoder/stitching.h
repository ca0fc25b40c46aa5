// Slice stitching and the PIO DMA engine: the HEVC transcoder's two engines
// code alternate CTU rows into buffers of their own; the rows are copied in
// row order into the output buffer by PIO DMA while the transcode runs.
#pragma once

#include <cstdint>

// Set by the interrupt handlers, cleared by the HEVC controller per frame.
struct _sStitchingFlagsType {
  volatile uint8_t flag[5];  // [0] HEVC transcode done, [1] [2] engine row sizes complete, [3] DMA error, [4] DMA done
};
enum StitchingFlag : unsigned {
  kFlagHevcTranscodeDone = 0,
  kFlagEngine0Sizes = 1,
  kFlagEngine1Sizes = 2,
  kFlagDmaError = 3,
  kFlagDmaDone = 4,
};

struct sStitchingContext {
  void* startSemaphore;
  void* doneSemaphore;
  uint64_t destination;
  uint64_t source0;
  uint64_t source1;
  uint32_t rows;
  uint32_t room;  // bytes the destination holds: no copy goes past them
  uint8_t failed;
  void* lock;
  _sStitchingFlagsType* flags;
};

// What a busy-wait does between two polls (on the target: let lower work
// run; in tests: let the hardware model move).
class StitchWait {
 public:
  virtual void Spin() = 0;

 protected:
  ~StitchWait() = default;
};

// The stitching task as a codec controller hands it a run of a frame: Start
// gives the destination, the two engines' buffers, the run's row count and
// the room the destination has, and lets the task go; Wait blocks until the task is done and answers whether it
// failed (the controller then copies the rows itself).
class StitchingTaskPort {
 public:
  virtual void Start(uint64_t destination, uint64_t source0, uint64_t source1, uint32_t rows, uint32_t room) = 0;
  virtual bool Wait() = 0;

 protected:
  ~StitchingTaskPort() = default;
};

namespace pio_dma {

inline constexpr uint64_t kIrqStatus = 0x1060004;
inline constexpr uint64_t kIrqEnable = 0x1060008;
inline constexpr uint64_t kStatus = 0x106000C;
inline constexpr uint64_t kDestination = 0x1060044;
inline constexpr uint64_t kSource = 0x106004C;
inline constexpr uint64_t kCommand = 0x1060054;
inline constexpr uint32_t kOpCopy = 5;
inline constexpr uint32_t kOpCancel = 7;

}  // namespace pio_dma

// `window` is the base of the encoder register window.
void InitPIODMA(uint64_t window);
void SetPIODMA(uint64_t window, unsigned long long destination, unsigned long long source, unsigned int length,
               unsigned int last);
// Cancels the queued copies and waits, at most `spins` polls, until the
// engine is idle; false (logged) when it stays busy.
inline constexpr uint32_t kPioSpins = 1u << 20;
bool CancelPIODMA(uint64_t window, StitchWait& wait, uint32_t spins = kPioSpins);

// One frame of the stitching task: copies `rows` rows from the two engines'
// buffers to `destination` (which holds `room` bytes) as their bytes are
// written. Returns 1 when it cancelled the DMA after an error, before a row
// that would pass the room, or after `spins` waits without the frame's rows
// and copies done, else 0.
uint8_t StitchFrame(uint64_t window, uint64_t destination, uint64_t source0, uint64_t source1, uint32_t rows,
                    uint32_t room, const _sStitchingFlagsType* flags, StitchWait& wait, uint32_t spins = kPioSpins);
