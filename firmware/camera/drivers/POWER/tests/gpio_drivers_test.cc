// The camera's GPIO drivers: the power chip's lines and converter over an
// I2C bus to the chip model (line registers, conversions by kind, the
// converter's time-out and flagged results, the rail channels, the debug
// dump), and the ISP's on-chip lines on the GPIO block's registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/bus_controllers.h"
#include "camera/gpio_drivers.h"
#include "camera/system_configurator.h"
#include "camera_devices/pin_block.h"
#include "camera_devices/power_chip.h"
#include "capture.h"
#include "isp/register_block.h"
#include "isp_rig.h"

namespace {

using camdev::PowerChip;
using camera::testing::IspRig;

// Both the chip model and the driver's bus instance are picked by this index, so the two must stay
// equal or the driver would talk to a bus without the chip.
constexpr unsigned kChipBus = 2;

// Each search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The text counted here, "ADC read[", cannot overlap itself, so the result
// is the number of readings logged.
size_t Count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CameraGpioTolvar : public ::testing::Test {
 protected:
  // Attached at construction so that a test can load codes and flags into the chip before With
  // starts the driver.
  CameraGpioTolvar() { rig.hw.i2cBus[kChipBus].Attach(PowerChip::kAddress, &chip); }

  void With(std::function<void(CGPIODriverTolvar&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto configurator = std::make_unique<CSystemConfigurator>();
      configurator->SmbChannelInit();
      KS_delay(0, 2);
      // Taken after the bus set-up and before the driver exists: Log() leaves out the set-up's
      // messages but keeps the line the driver's constructor prints.
      mark = yomble::testing::Captured().size();
      {
        // The inner scope ends the driver before the configurator whose bus it was given, and lets
        // the cleared instance be checked afterwards.
        CGPIODriverTolvar gpio("TolvarGpio", nullptr, configurator->SMBInstanceGet(kChipBus));
        EXPECT_EQ(CGPIODriverTolvar::Instance(), &gpio);
        body(gpio);
      }
      EXPECT_EQ(CGPIODriverTolvar::Instance(), nullptr);
    });
  }

  // What was logged since the driver was made.
  std::string Log() const { return yomble::testing::Captured().substr(mark); }

  IspRig rig;
  PowerChip chip;
  size_t mark = 0;
};

TEST_F(CameraGpioTolvar, LinesAreWrittenToTheirRegistersAndReadBack) {
  With([&](CGPIODriverTolvar& gpio) {
    EXPECT_NE(Log().find("TolvarGpio: 26\n"), std::string::npos);
    EXPECT_EQ(gpio.LineCount(), 26u);
    // Bit 0 carries the level. The 0x9xx registers also hold bit 7 in both states (0x81 on, 0x80
    // off), while the 0x3xx ones hold 0x01 or 0x00, so the whole byte is compared.
    struct Case {
      unsigned long line;
      bool on;
      uint16_t reg;
      uint8_t value;
    } const cases[] = {{3, true, 0x906, 0x81}, {12, false, 0x303, 0x00}, {0, false, 0x900, 0x80},
                       {10, true, 0x91C, 0x81}, {11, true, 0x302, 0x01}, {25, true, 0x314, 0x01}};
    for (auto const& c : cases) {
      gpio.GpioSet(c.line, c.on);
      EXPECT_EQ(chip.Get(c.reg), c.value) << c.line;
      EXPECT_EQ(gpio.GpioRead(c.line), c.on ? 1u : 0u) << c.line;
    }
    // A line outside the table touches no register.
    size_t const writes = chip.ChipWrites().size();
    // 26 is the first index past the table; ~0ul is the largest, which would show an index that
    // wraps or is cut short.
    gpio.GpioSet(26, true);
    gpio.GpioSet(~0ul, true);
    EXPECT_EQ(gpio.GpioRead(26), 0u);
    EXPECT_EQ(chip.ChipWrites().size(), writes);
    EXPECT_FALSE(gpio.IndexValid(26));
  });
}

TEST_F(CameraGpioTolvar, ConversionsFollowTheChannelsKind) {
  // The log prints the channel in decimal and the code in hexadecimal: channel 0x58 appears as 88,
  // code 100 as 64. Currents are returned in microamperes but logged in milliamperes, so 17750
  // prints as 17.750000 mA. A null line means that only the value is checked.
  struct Case {
    uint8_t channel;
    uint16_t raw;
    double value;
    char const* line;
  } const cases[] = {
      {0x00, 4095, 4999.9975, " TolvarGpio: ADC read[0, fff] = 4999.997500 mV\n"},  // offset + gain
      {0x58, 0, 337.0, " TolvarGpio: ADC read[88, 0] = 337.000000 C\n"},             // offset only
      {0x71, 100, 328.06, " TolvarGpio: ADC read[113, 64] = 328.060000 C\n"},        // falls with the code
      {0x0A, 1000, 366.3, nullptr},
      {0x13, 100, 17750.0, " TolvarGpio: ADC read[19, 64] = 17.750000 mA\n"},  // microamperes
      {0xB9, 10, 25600.0, nullptr},
      {0x99, 2000, 2442.0, nullptr},
  };
  for (auto const& c : cases) chip.SetAdc(c.channel, c.raw);
  With([&](CGPIODriverTolvar& gpio) {
    for (auto const& c : cases) {
      EXPECT_NEAR(gpio.GetOutputs(c.channel, true), c.value, 0.01) << int{c.channel};
      if (c.line) { EXPECT_NE(Log().find(c.line), std::string::npos) << c.line; }
    }
    // The select register keeps the last channel converted, so this value follows the last row of
    // the table.
    EXPECT_EQ(chip.Get(PowerChip::kAdcChannel), 0x99);
  });
}

TEST_F(CameraGpioTolvar, UnsupportedTimedOutAndFlaggedConversionsGiveZero) {
  // The codes are not zero, so a driver that ignored the flags would return something other than
  // 0.
  chip.SetAdc(0x12, 100);
  chip.SetAdc(0x14, 200);
  // The logged byte is the flag together with the low four bits of the code: 100 is 0x64, giving
  // 0x80 + 4 = 84, and 200 is 0xC8, giving 0x40 + 8 = 48.
  chip.SetAdcFlags(0x12, 0x80);
  chip.SetAdcFlags(0x14, 0x40);
  With([&](CGPIODriverTolvar& gpio) {
    // Unsupported: reported without waiting for a conversion.
    for (uint32_t channel : {0x76u, 0x11u, 0x01u}) {
      uint64_t const before = rig.Ms();
      EXPECT_EQ(gpio.GetOutputs(channel, true), 0.0f) << channel;
      EXPECT_LT(rig.Ms() - before, 2u) << channel;
    }
    std::string log = Log();
    EXPECT_NE(log.find("TolvarGpio unsupported ADC channel 118\n"), std::string::npos);
    EXPECT_NE(log.find("TolvarGpio unsupported ADC channel 17\n"), std::string::npos);
    EXPECT_EQ(gpio.GetOutputs(0x12, true), 0.0f);
    log = Log();
    EXPECT_NE(log.find("TolvarGpio: Invalid read back (84) on channel 18\n"), std::string::npos);
    EXPECT_EQ(gpio.GetOutputs(0x14, true), 0.0f);
    log = Log();
    EXPECT_NE(log.find("TolvarGpio: Overflow read back (48) on channel 20\n"), std::string::npos);
    // Held to the end of the test, so conversions that must finish belong above this line.
    chip.HoldConversion(true);
    uint64_t const before = rig.Ms();
    EXPECT_EQ(gpio.GetOutputs(0x00, true), 0.0f);
    EXPECT_GE(rig.Ms() - before, 6u);
    log = Log();
    EXPECT_NE(log.find("TolvarGpio: ADC timeout on channel 0\n"), std::string::npos);
    // Searches everything since the driver was made: none of the failed conversions may have
    // printed a reading.
    EXPECT_EQ(log.find("ADC read["), std::string::npos);
  });
}

TEST(CameraGpioTolvarRails, EachRailLineHasItsChannels) {
  struct Case {
    uint32_t line;
    int voltage, current;
    bool rail;
  } const cases[] = {{11, 0x99, 0xB9, true}, {12, 0x12, 0x13, true}, {17, 0x1C, 0x1D, true},
                     {21, 0x24, 0x25, true}, {22, 0x0A, -1, true},   {23, 0xF0, -1, true},
                     {10, -1, -1, false},    {24, -1, -1, false},    {0xFFFFFFFF, -1, -1, false}};
  for (auto const& c : cases) {
    // Starting from 7 shows that both outputs are written even when the line is refused.
    int v = 7, i = 7;
    EXPECT_EQ(CGPIODriverTolvar::RailAdcChannels(c.line, v, i), c.rail) << c.line;
    EXPECT_EQ(v, c.voltage) << c.line;
    EXPECT_EQ(i, c.current) << c.line;
  }
  // Every rail channel converts, and the dump list holds only channels that do.
  for (uint32_t line = 11; line <= 23; ++line) {
    int v = 0, i = 0;
    CGPIODriverTolvar::RailAdcChannels(line, v, i);
    EXPECT_NE(CGPIODriverTolvar::Conversion(static_cast<uint32_t>(v)).kind, 0) << line;
    if (i >= 0) {
      EXPECT_NE(CGPIODriverTolvar::Conversion(static_cast<uint32_t>(i)).kind, 0) << line;
    }
  }
  for (size_t k = 0; k < CGPIODriverTolvar::kDumpChannels; ++k)
    EXPECT_NE(CGPIODriverTolvar::Conversion(CGPIODriverTolvar::DumpList()[k]).kind, 0) << k;
}

TEST_F(CameraGpioTolvar, TheDebugOperationDumpsOrMeasuresAndRefusesAListByAddress) {
  With([&](CGPIODriverTolvar& gpio) {
    EXPECT_EQ(gpio.SpecialFn(CGPIODriverTolvar::kAdcDebug, CGPIODriverTolvar::kAdcDumpAll, 0, 0), 0u);
    // Equality needs each listed channel to convert, since an unsupported one prints no reading.
    EXPECT_EQ(Count(Log(), "ADC read["), CGPIODriverTolvar::kDumpChannels);
    // The operation returns 0 in every row, so the number of readings added to the log is what
    // tells the outcomes apart.
    struct Case {
      uint64_t param, first, second;
      size_t reads;
    } const cases[] = {
        {CGPIODriverTolvar::kAdcDebug, 0x58, 0, 1},       // one channel
        {CGPIODriverTolvar::kAdcDebug, 0x76, 0, 0},       // unsupported
        {CGPIODriverTolvar::kAdcDebug, 0x12345678, 0, 0}, // not a channel
        {CGPIODriverTolvar::kAdcDebug, 0x1000, 3, 0},     // a list by address
        {0xADD, CGPIODriverTolvar::kAdcDumpAll, 0, 0},    // another operation
    };
    for (auto const& c : cases) {
      // The log keeps growing across the rows, hence the difference from a count taken just before
      // each call.
      size_t const before = Count(Log(), "ADC read[");
      EXPECT_EQ(gpio.SpecialFn(c.param, c.first, c.second, 0), 0u);
      EXPECT_EQ(Count(Log(), "ADC read[") - before, c.reads) << c.first;
    }
    EXPECT_NE(Log().find("ADC channel list by address refused"), std::string::npos);
  });
}

TEST(CameraGpioIsp, LinesDriveTheirRegisters) {
  IspRig rig;
  camdev::PinBlock pins;
  isp::RegisterBlock upper("gpio-upper", CGPIODriverISP::kBase + 0x4000, 0x40);
  rig.bus.Attach(pins.base(), pins);
  rig.bus.Attach(upper.base(), upper);
  rig.Run([&] {
    {
      CGPIODriverISP gpio("ISPGpio", nullptr);
      EXPECT_EQ(CGPIODriverISP::Instance(), &gpio);
      EXPECT_EQ(gpio.LineCount(), 14u);
      // On this line the register bit is the inverse of the level: off sets bit 0, on clears it,
      // and GpioRead turns it back.
      gpio.GpioSet(2, false);
      EXPECT_EQ(pins.Pin(0x240) & 1u, 1u);
      EXPECT_EQ(gpio.GpioRead(2), 0u);
      gpio.GpioSet(2, true);
      EXPECT_EQ(pins.Pin(0x240) & 1u, 0u);
      EXPECT_EQ(gpio.GpioRead(2), 1u);
      struct Case {
        unsigned long line;
        uint64_t offset;
      } const cases[] = {{0, 0x200}, {3, 0x260}, {4, 0x4000}, {5, 0x4004}, {13, 0x4024}};
      for (auto const& c : cases) {
        EXPECT_EQ(CGPIODriverISP::LineRegister(c.line), c.offset);
        gpio.GpioSet(c.line, true);
        EXPECT_EQ(gpio.GpioRead(c.line), 1u) << c.line;
        // The upper lines are not inverted: on gives 0x41, with bit 0 set.
        if (c.line >= 4) {
          EXPECT_EQ(upper.Peek<uint32_t>(c.offset - 0x4000), 0x41u) << c.line;
        }
        gpio.GpioSet(c.line, false);
        EXPECT_EQ(gpio.GpioRead(c.line), 0u) << c.line;
      }
      EXPECT_EQ(gpio.Configure(5, 3), 0);
      // Outside the table: nothing read or written.
      EXPECT_EQ(CGPIODriverISP::LineRegister(14), 0u);
      gpio.GpioSet(14, true);
      EXPECT_EQ(gpio.GpioRead(14), 0u);
      EXPECT_EQ(pins.Pin(0x200) & 1u, 1u);
    }
    EXPECT_EQ(CGPIODriverISP::Instance(), nullptr);
  });
}

}  // namespace
