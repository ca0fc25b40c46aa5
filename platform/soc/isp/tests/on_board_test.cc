// The ISP model on the camera board: the timers inside the GPIO and IPI
// block, their lines as the board's external lines 8-11 as the framework's
// interrupt dispatch reads them (INT STATUS at +0x14 + 0x20 i), and the
// block's own registers beside them.
#include <gtest/gtest.h>

#include "board/camera_board.h"
#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMaskClear = 0xA80, kEvent = 0x81C;

TEST(IspOnBoard, TimersFireOnTheBoardsLinesAndTheSharedRegistersStay) {
  board::CameraBoard camera;
  isp::IspHardware hw([&](unsigned line, bool level) { camera.irqc.SetExternal(line, level); });
  soc::Bus bus;
  camera.Attach(bus);
  camera.ipi.MapLowWindow(&hw.timers);
  ASSERT_TRUE(hw.Attach(bus));
  simcore::Core core;
  hw.Connect(&core);
  auto write = [&](uint64_t a, uint32_t v) { bus.Write(a, 4, &v); };
  auto read = [&](uint64_t a) {
    uint32_t v = 0;
    bus.Read(a, 4, &v);
    return v;
  };
  // Timer 2: 1 ms at 24 MHz, its interrupt enabled and unmasked at the
  // controller.
  uint64_t const t2 = board::kIpiBase + 0x40;
  write(t2 + 0x0C, 24000);
  write(t2 + 0x10, 1u << 4);
  write(t2 + 0x04, 1);
  write(board::kIrqcBase + kMaskClear, 1u << 10);
  core.AdvanceClock(24000);
  EXPECT_GE(read(t2 + 0x14), 2u);  // what the dispatch of lines 8-11 reads
  EXPECT_EQ(read(board::kIrqcBase + kEvent), (1u << 16) | 10u);
  // The shared registers and the IPI bits are the block's as before.
  camera.ipi.SetRegister(3, 0xABCD);
  EXPECT_EQ(read(board::kSharedRegisters + 12), 0xABCDu);
  write(board::kIpiBase + 0xA08, 4);
  EXPECT_EQ(camera.ipi.TakeHostBits(), 4u);
  // A write to the timers' window lands in the ISP's write log.
  EXPECT_EQ(hw.log().Within(board::kIpiBase, 0x80).size(), 3u);
  camera.Connect(nullptr);
}

}  // namespace
