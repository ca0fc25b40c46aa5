/*
 * Copies the rows two encoder engines produce into one output buffer, in row order, through the
 * PIO DMA queue. Even rows come from engine 0 and odd rows from engine 1, each engine's rows lying
 * back to back at its own source. StitchFrame polls registers for row sizes and bytes written,
 * queues one copy per row, then waits on flags that change while it runs. A frame that fails has
 * its queued copies cancelled.
 */
#include "videoencoder/stitching.h"

#include "soc/access.h"
#include "yomble/logger.h"

namespace {

// Indexed by engine. Each size table starts 0x200 bytes below its count register, which leaves
// room for 128 four-byte sizes.
constexpr uint64_t kRowSizeCount[2] = {0x13F0480, 0x13F0880};
constexpr uint64_t kRowSize[2] = {0x13F0280, 0x13F0680};
constexpr uint64_t kBytesWritten[2] = {0x113059C, 0x11305DC};

uint32_t Read(uint64_t window, uint64_t offset) { return soc::Read32(window + offset); }
void Write(uint64_t window, uint64_t offset, uint32_t value) { soc::Write32(window + offset, value); }

}  // namespace

void InitPIODMA(uint64_t window) { Write(window, pio_dma::kIrqEnable, 0x1F); }

void SetPIODMA(uint64_t window, unsigned long long destination, unsigned long long source, unsigned int length,
               unsigned int last) {
  Write(window, pio_dma::kDestination, static_cast<uint32_t>(destination));
  Write(window, pio_dma::kSource, static_cast<uint32_t>(source));
  // The command goes last because writing it queues the copy. A last row of 100 bytes gives 5 |
  // 0x10 | 100 << 8 = 0x6415.
  Write(window, pio_dma::kCommand, pio_dma::kOpCopy | (last & 1) << 4 | (length & 0x3FFFFF) << 8);
}

bool CancelPIODMA(uint64_t window, StitchWait& wait, uint32_t spins) {
  CLogger::Print("Issuing cancel dma command\n");
  Write(window, pio_dma::kCommand, pio_dma::kOpCancel);
  for (uint32_t n = 0; Read(window, pio_dma::kStatus) & (1u << 31); ++n) {
    if (n >= spins) {
      CLogger::Print("PIO DMA still busy after the cancel\n");
      return false;
    }
    wait.Spin();
  }
  return true;
}

uint8_t StitchFrame(uint64_t window, uint64_t destination, uint64_t source0, uint64_t source1, uint32_t rows,
                    uint32_t room, const _sStitchingFlagsType* flags, StitchWait& wait, uint32_t spins) {
  const volatile uint8_t* f = flags->flag;
  // Every wait counts; past the budget the frame's copies are cancelled.
  uint32_t waited = 0;
  auto pause = [&]() {
    // The budget covers the whole frame, not one wait: with spins at 50 the 51st call fails,
    // whichever loop makes it.
    if (++waited > spins) return false;
    wait.Spin();
    return true;
  };
  uint64_t source[2] = {source0, source1};
  uint32_t limit[2] = {(rows + 1) / 2, rows / 2};
  uint32_t consumed[2] = {0, 0}, known[2] = {0, 0};
  uint64_t issued[2] = {0, 0}, written[2] = {0, 0};
  uint64_t d = destination;
  uint32_t r = 0;
  uint32_t free = Read(window, pio_dma::kStatus) & 0x3F;
  while (r < rows && !f[kFlagDmaError]) {
    while (free > 0 && r < rows) {
      unsigned e = r % 2;
      if (consumed[e] == known[e]) {
        if (known[e] >= limit[e]) break;
        uint32_t n = Read(window, kRowSizeCount[e]);
        if (n == 0) n = f[kFlagEngine0Sizes + e] ? limit[e] : 0;
        if (n > limit[e]) n = limit[e];
        // A count below what is known already (the register cleared before
        // the complete flag is up) forgets no row: known rows stay known,
        // and no size the engine has not reported is read.
        if (n > known[e]) known[e] = n;
        if (f[kFlagDmaError]) break;
        if (consumed[e] == known[e] && !pause()) goto late;  // nothing new yet
        continue;
      }
      uint32_t length = Read(window, kRowSize[e] + 4ull * consumed[e]);
      // A row the destination cannot hold: nothing of it is copied.
      if (d - destination + length > room) {
        CLogger::Print("stitching: row %u does not fit the output buffer\n", r);
        CancelPIODMA(window, wait);
        return 1;
      }
      // The sum includes this row, so the copy waits until the row's last source byte is written:
      // after rows of 10 and 12 bytes, 22 must be reported.
      issued[e] += length;
      while (written[e] < issued[e] && !f[kFlagHevcTranscodeDone]) {
        written[e] = Read(window, kBytesWritten[e]);
        if (written[e] < issued[e] && !pause()) goto late;
      }
      SetPIODMA(window, d, source[e], length, r == rows - 1);
      d += length;
      source[e] += length;
      ++consumed[e];
      ++r;
      --free;
      if (f[kFlagDmaError]) break;
    }
    if (f[kFlagDmaError] || r >= rows) break;
    free = Read(window, pio_dma::kStatus) & 0x3F;
    if (free == 0 && !pause()) goto late;
  }
  // Only the last row's copy interrupts, which ends this wait. The flags are read-only here, so
  // the caller must clear them between frames; a done flag left set would end the wait at once.
  while (!f[kFlagDmaError] && !f[kFlagDmaDone])
    if (!pause()) goto late;
  if (f[kFlagDmaError]) {
    CancelPIODMA(window, wait);
    return 1;
  }
  return 0;
late:
  CLogger::Print("stitching: the rows did not come in time\n");
  CancelPIODMA(window, wait);
  return 1;
}
