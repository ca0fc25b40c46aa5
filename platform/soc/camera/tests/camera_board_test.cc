// The interrupt controller's external lines: a line raised by another
// processor's doorbell stays pending until the firmware clears it.
#include "board/camera_board.h"

#include <gtest/gtest.h>

namespace board {
namespace {

constexpr uint64_t kEvent = 0x81C, kMaskClear = 0xA80, kExternalClear = 0x980;

// Goes through BusRead, so the model's read hooks run; Peek would skip them, and the masking on
// delivery with them.
uint32_t Read(InterruptController& c, uint64_t offset) {
  soc::Access a;
  a.offset = offset;
  a.size = 4;
  c.BusRead(a);
  return static_cast<uint32_t>(a.Value());
}

void Write(InterruptController& c, uint64_t offset, uint32_t value) {
  soc::Access a;
  a.offset = offset;
  a.size = 4;
  a.SetValue(value);
  c.BusWrite(a);
}

TEST(CameraInterruptController, AnExternalLineStaysUntilTheFirmwareClearsIt) {
  CameraBoard board;
  InterruptController& irqc = board.irqc;
  unsigned const line = 102, word = line / 32;
  uint32_t const bit = 1u << (line % 32);
  irqc.SetExternal(line, true);
  Write(irqc, kMaskClear + 4 * word, bit);
  EXPECT_EQ(Read(irqc, kEvent), (1u << 16) | line);
  EXPECT_EQ(Read(irqc, kEvent), 0u) << "masked as it was delivered";
  Write(irqc, kMaskClear + 4 * word, bit);
  EXPECT_EQ(Read(irqc, kEvent), (1u << 16) | line) << "still pending";
  Write(irqc, kExternalClear + 4 * word, bit);
  // Unmasked again so that the zero read next can only mean the line is no longer pending, not
  // that it is still masked from the last delivery.
  Write(irqc, kMaskClear + 4 * word, bit);
  EXPECT_EQ(Read(irqc, kEvent), 0u) << "cleared";
  EXPECT_FALSE(irqc.ExternalMasked(line));
}

}  // namespace
}  // namespace board
