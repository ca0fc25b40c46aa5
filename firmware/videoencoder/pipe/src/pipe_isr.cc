#include "videoencoder/pipe_isr.h"

#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr uint64_t kAvcStatus = 0x12EA08C;
constexpr uint64_t kHevcStatus[2] = {0x13F0208, 0x13F0608};
constexpr uint32_t kBit24 = 1u << 24, kBit25 = 1u << 25, kBit26 = 1u << 26;

}  // namespace

const unsigned DAVEVPipeISRCore::kSources[kSourceCount] = {15, 1, 3, 16, 17, 14, 23, 25, 26, 27, 29, 32};

DAVEVPipeISRCore::DAVEVPipeISRCore(uint64_t window, PipeSignals& signals, _sStitchingFlagsType* flags, bool print)
    : window_(window), signals_(signals), flags_(flags), print_(print) {}

int DAVEVPipeISRCore::Handle(unsigned source) {
  switch (source) {
    case 15:
      signals_.Signal(kSemLrmeDone);
      soc::Write32(window_ + kDoneStatus, 2);
      break;
    case 1:
      signals_.Signal(kSemPipeDone);
      soc::Write32(window_ + kDoneStatus, 4);
      break;
    case 3:
      signals_.Signal(kSemTranscodeDone);
      soc::Write32(window_ + kDoneStatus, 8);
      break;
    case 16:
      signals_.Signal(kSemHevcPipeDone);
      soc::Write32(window_ + kDoneStatus, 32);
      break;
    case 17:
      signals_.Signal(kSemHevcTranscodeDone);
      if (flags_) flags_->flag[kFlagHevcTranscodeDone] = 1;
      soc::Write32(window_ + kDoneStatus, 64);
      break;
    case 14: Transcode(); break;
    case 23: HevcEngine(0); break;
    case 25: HevcEngine(1); break;
    case 32: Piodma(); break;
    default: break;  // thresholds and decompression errors: answered only
  }
  return 1;
}

// Appends n words read from `first` and then from `rest` up, as far as the
// array has room (the rest of a report that does not fit is dropped and
// remembered).
void DAVEVPipeISRCore::Append(uint32_t* array, uint32_t& count, uint32_t capacity, uint64_t first, uint64_t rest,
                              uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (count >= capacity) {
      overflow_ = true;
      return;
    }
    array[count++] = soc::Read32(window_ + (i == 0 ? first : rest + 4ull * (i - 1)));
  }
}

void DAVEVPipeISRCore::Transcode() {
  uint32_t s = soc::Read32(window_ + kAvcStatus);
  if (s & kBit24) signals_.Signal(kSemTranscodeError);
  if (s & kBit25) {
    uint32_t n = soc::Read32(window_ + kAvcStatus + 0x6C);
    Append(positions_[0], posCount_[0], kMaxPositions, kAvcStatus + 0x28, kAvcStatus + 0x2C, n);
  }
  soc::Write32(window_ + kAvcStatus, 0x3000000);
}

void DAVEVPipeISRCore::HevcEngine(unsigned e) {
  const uint64_t base = kHevcStatus[e];
  uint32_t s = soc::Read32(window_ + base);
  if (s & kBit24) {
    signals_.Signal(kSemTranscodeError);
    soc::Write32(window_ + base, 0x1000000);
  }
  if (s & kBit25) {
    uint32_t n = soc::Read32(window_ + base + 0x74);
    Append(positions_[e], posCount_[e], kMaxPositions, base + 0x30, base + 0x34, n);
    soc::Write32(window_ + base, 0x2000000);
  }
  if (s & kBit26) {
    uint32_t n = soc::Read32(window_ + base + 0x278);
    Append(sizes_[e], sizeCount_[e], kMaxSizes, base + 0x78, base + 0x7C, n);
    if (flags_) flags_->flag[kFlagEngine0Sizes + e] = 1;
    soc::Write32(window_ + base, 0x4000000);
  }
}

void DAVEVPipeISRCore::Piodma() {
  uint32_t s = soc::Read32(window_ + pio_dma::kIrqStatus);
  if (s & 0x1E) {
    if (flags_) flags_->flag[kFlagDmaError] = 1;
    soc::Write32(window_ + pio_dma::kIrqStatus, 0x1E);
  }
  if (s & 1) {
    if (flags_) flags_->flag[kFlagDmaDone] = 1;
    soc::Write32(window_ + pio_dma::kIrqStatus, 1);
  }
}

void DAVEVPipeISRCore::GetSlicePos(uint32_t& count, uint32_t* out) {
  uint32_t total = posCount_[0] + posCount_[1];
  if (!out) {
    count = total;
    return;
  }
  // Merge the two ascending lists.
  uint32_t i = 0, j = 0, k = 0;
  while (k < count && (i < posCount_[0] || j < posCount_[1])) {
    if (j < posCount_[1] && (i >= posCount_[0] || positions_[1][j] < positions_[0][i]))
      out[k++] = positions_[1][j++];
    else
      out[k++] = positions_[0][i++];
  }
  count = k;
}

void DAVEVPipeISRCore::GetSizeQueue(uint32_t& count, uint32_t* out) {
  uint32_t total = sizeCount_[0] + sizeCount_[1];
  if (print_) CLogger::Print("sizeCnt = %d\n", total);
  if (!out) {
    count = total;
    return;
  }
  // Slices alternate between the engines, even slices on engine 0; once one
  // engine's sizes are used up the other's follow in order.
  uint32_t i = 0, j = 0, k = 0;
  while (k < count && (i < sizeCount_[0] || j < sizeCount_[1])) {
    bool takeZero = i < sizeCount_[0] && (j >= sizeCount_[1] || k % 2 == 0);
    out[k++] = takeZero ? sizes_[0][i++] : sizes_[1][j++];
  }
  count = k;
}

void DAVEVPipeISRCore::ResetSlicePos() {
  posCount_[0] = posCount_[1] = 0;
  overflow_ = false;
}

void DAVEVPipeISRCore::ResetSizeQueue() { sizeCount_[0] = sizeCount_[1] = 0; }
