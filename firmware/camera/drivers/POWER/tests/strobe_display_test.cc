// The display and front strobes: the white point's share by colour
// temperature, the GPIO line only where the board wires it, and the
// figures each reports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/gpio_driver.h"
#include "camera/strobe_display.h"

namespace {

// Keeps the GpioSet calls in order as index and level pairs, so a test can check which lines were
// driven, to what level and in what sequence. Reads give 0.
class Lines : public CGPIODriver {
 public:
  char const* Name() const override { return "ISP"; }
  unsigned long LineCount() const override { return 32; }
  void GpioSet(unsigned long index, bool on) override { sets.push_back({index, on}); }
  uint32_t GpioRead(unsigned long) override { return 0; }
  std::vector<std::pair<unsigned long, bool>> sets;
};

// Collect appends to this and never empties it, so a test clears it before the output it wants to
// search.
std::string printed;
// Printf-style sink handed to Info. Text past 255 characters is cut from the copy, while the
// return value is still the full length vsnprintf reports.
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed += line;
  return n;
}

TEST(CameraStrobeDisplay, TheShareFollowsTheColourTemperatureHeldToItsRange) {
  Lines lines;
  CStrobeDisplay display("StrobeDisplay", nullptr, nullptr, &lines);
  struct Case {
    uint16_t cct;
    // The share falls in a straight line from 1 at 2500 K to 0 at 7000 K: 4750 K gives (7000 -
    // 4750) / 4500 = 0.5. The 2000 K and 9000 K rows check that it is held at the ends.
    float share;
  } const cases[] = {{2000, 1.0f}, {2500, 1.0f}, {4750, 0.5f}, {7000, 0.0f}, {9000, 0.0f}};
  for (auto const& c : cases) {
    display.SetCCT(c.cct, 0);
    // The starting values differ from the expected ones, and cal starts non-zero, so a call that
    // leaves its outputs untouched fails.
    float level = 0, share = -1;
    eFlashLEDType type = kFlashLEDTypeNone;
    sPerModuleLEDCalibData cal{7, {1, 2, 3, 4}};
    display.GetWhitePointProjector(0, &level, &share, &type, &cal);
    EXPECT_FLOAT_EQ(share, c.share) << c.cct;
    EXPECT_FLOAT_EQ(level, 1.0f);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(cal.type, 0u);
    EXPECT_EQ(cal.value[3], 0u);
  }
  display.SetLEDType(kFlashLEDTypeDisplay, 0);
  EXPECT_EQ(display.GetLEDType(), 11u);
}

TEST(CameraStrobeDisplay, OnlyBoard162DrivesTheDisplaysLineAndTheFrontFlashAlways) {
  Lines lines;
  CStrobeDisplay display("StrobeDisplay", nullptr, nullptr, &lines);
  display.BoardIdSet(80);
  display.SetStrobe(0);
  display.Reset();
  EXPECT_TRUE(lines.sets.empty());
  display.BoardIdSet(162);
  display.SetStrobe(0);
  display.PowerOff();
  EXPECT_EQ(lines.sets, (std::vector<std::pair<unsigned long, bool>>{{12, true}, {12, false}}));
  lines.sets.clear();
  CStrobeZibret front("StrobeZibret", nullptr, nullptr, &lines);
  front.SetStrobe(0);
  EXPECT_EQ(lines.sets.size(), 1u);
  // Without a GPIO driver nothing is driven, and nothing fails.
  CStrobeZibret bare("StrobeZibret", nullptr, nullptr, nullptr);
  bare.SetStrobe(0);
  EXPECT_EQ(bare.Reset(), 0);
}

TEST(CameraStrobeDisplay, EachReportsItsFigures) {
  CStrobeDisplay display("StrobeDisplay", nullptr, nullptr, nullptr);
  CStrobeZibret front("StrobeZibret", nullptr, nullptr, nullptr);
  EXPECT_EQ(display.IDGet(), 0xD5FAu);
  EXPECT_EQ(front.IDGet(), 0xFFC0u);
  uint32_t longest = 0, shortest = 0, total = 0, led1 = 0;
  display.DurationGet(&longest, &shortest);
  EXPECT_EQ(longest, 0xFFFFFFFFu);
  // The front strobe is known by its bus address 26.
  printed.clear();
  front.Info(Collect);
  // Address 26 prints as 0x1a, so Info's ID is not the 0xFFC0 that IDGet returns.
  EXPECT_NE(printed.find("  ID: 0x00001a\n"), std::string::npos) << printed;
  front.DurationGet(&longest, &shortest);
  EXPECT_EQ(longest, 220u);
  EXPECT_EQ(shortest, 10u);
  // Code 0 still reports 80, and the total equals LED1's share.
  front.LEDConvertStrobeRegisterToCurrents(0, &total, &led1);
  EXPECT_EQ(total, 80u);
  EXPECT_EQ(led1, 80u);
  struct Case {
    uint32_t board;
    // Ratios are in 8.8 fixed point: 256 is 1.0 and 852 is about 3.33.
    uint16_t ratio;
  } const ratios[] = {{160, 852}, {196, 852}, {175, 678}, {80, 256}};
  for (auto const& c : ratios) {
    front.BoardIdSet(c.board);
    EXPECT_EQ(front.gStrLookup(0, 0), c.ratio) << c.board;
  }
  display.BoardIdSet(160);
  // Board 160 gives the front strobe 852, but the display stays at 1.0.
  EXPECT_EQ(display.gStrLookup(0, 0), 256u);
  // (No environment here: board 0, which has no front flash.)
  EXPECT_EQ(CStrobeZibret::IsAttached(nullptr, "Strobe", nullptr, nullptr), nullptr);
  CStrobeDriver* made = CStrobeDisplay::IsAttached(nullptr, "Strobe", nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  delete made;
}

}  // namespace
