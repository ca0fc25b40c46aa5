// The power chip on an I2C bus: identity, converter, test mode, strap and
// a shorted supply, and the write log.
#include <gtest/gtest.h>

#include "camera_devices/power_chip.h"

namespace {

using camdev::PowerChip;

void WriteReg(isp::I2cBus& bus, uint16_t reg, uint8_t value) {
  ASSERT_TRUE(bus.Start(PowerChip::kAddress, false));
  bus.Write(static_cast<uint8_t>(reg >> 8));
  bus.Write(static_cast<uint8_t>(reg));
  bus.Write(value);
  bus.Stop();
}

std::vector<uint8_t> ReadRegs(isp::I2cBus& bus, uint16_t reg, unsigned n) {
  bus.Start(PowerChip::kAddress, false);
  bus.Write(static_cast<uint8_t>(reg >> 8));
  bus.Write(static_cast<uint8_t>(reg));
  bus.Start(PowerChip::kAddress, true);
  std::vector<uint8_t> out;
  for (unsigned k = 0; k < n; ++k) out.push_back(bus.Read());
  bus.Stop();
  return out;
}

TEST(CameraPowerChip, AnswersItsIdentityConverterTestModeAndStrap) {
  isp::I2cBus bus;
  PowerChip chip({0x11, 0x22, 0x33, 0x44});
  bus.Attach(PowerChip::kAddress, &chip);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kIdentity, 1)[0], 'B');
  chip.SetAdc(0x16, 0xCCC);
  WriteReg(bus, PowerChip::kAdcChannel, 0x16);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kAdcResult, 2), (std::vector<uint8_t>{0x0C, 0xCC}));
  // The wrong code leaves test mode shut; the right one opens it.
  for (uint16_t r = 0x7001; r <= 0x7004; ++r) WriteReg(bus, r, 0x11);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kTestMode, 1)[0], 0);
  uint8_t const code[4] = {0x11, 0x22, 0x33, 0x44};
  for (uint16_t r = 0x7001; r <= 0x7004; ++r) WriteReg(bus, r, code[r - 0x7001]);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kTestMode, 1)[0], 1);
  chip.SetStrap(true);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kStrap, 1)[0] & 0x08, 0x08);
  // A shorted supply reads 0 once its rail is enabled.
  chip.Short(0x16, 0x0305);
  WriteReg(bus, 0x0305, 0x01);
  WriteReg(bus, PowerChip::kAdcChannel, 0x16);
  EXPECT_EQ(ReadRegs(bus, PowerChip::kAdcResult, 2), (std::vector<uint8_t>{0, 0}));
  auto const writes = chip.ChipWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), std::make_pair(uint32_t{0x4000}, uint8_t{0x16}));
}

}  // namespace
