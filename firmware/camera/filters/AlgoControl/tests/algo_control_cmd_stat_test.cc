// The statistics window commands on the kernel with the thin generation
// filter and a recording register stand-in: AE windows clamped to the
// decimated frame and AWB windows not, AF windows placed with their
// margins, the window switches and the sixteen-window set, each reaching
// the unit's registers and its statistics header; read-backs in
// full-resolution pixels; malformed commands refused with nothing changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo_world.h"

namespace {

using algo_testing::World;

class CameraAlgoControlStatWindows : public algo_testing::KernelTest {};

// The window registers of one unit: each call as a line, the programmed
// corners kept for the read-back.
struct WindowRegs : IAlgoStatWindowDriver {
  std::vector<std::string> calls;
  uint16_t ae[8][4] = {}, af[16][4] = {};
  void Line(char const* what, unsigned w, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    char s[96];
    std::snprintf(s, sizeof s, "%s %u %u %u %u %u", what, w, a, b, c, d);
    calls.push_back(s);
  }
  void AWBAEWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    Line("AWBAEWindow", w, x0, y0, x1, y1);
    if (w < 8) {
      ae[w][0] = x0, ae[w][1] = y0, ae[w][2] = x1, ae[w][3] = y1;
    }
  }
  void AWBAECongfig(unsigned w, bool on) override { Line("AWBAEOn", w, on); }
  void AWBAEWindowGet(unsigned w, sBTRect* r) override {
    *r = w < 8 ? sBTRect{ae[w][0], ae[w][1], uint32_t{ae[w][2]} - ae[w][0], uint32_t{ae[w][3]} - ae[w][1]} : sBTRect{};
  }
  void AFWindowCongfig(unsigned w, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    Line("AFWindow", w, x0, y0, x1, y1);
    if (w < 16) {
      af[w][0] = x0, af[w][1] = y0, af[w][2] = x1, af[w][3] = y1;
    }
  }
  void AFCongfig(unsigned w, bool on) override { Line("AFOn", w, on); }
  void AFWindowGet(unsigned w, sBTRect* r) override {
    *r = w < 16 ? sBTRect{af[w][0], af[w][1], uint32_t{af[w][2]} - af[w][0], uint32_t{af[w][3]} - af[w][1]} : sBTRect{};
  }
  uint16_t region[16][4] = {};
  void ComponentEnable(unsigned c, bool on) override { Line("ComponentOn", c, on); }
  void ComponentRegionSet(unsigned c, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
    Line("Region", c, x0, y0, x1, y1);
    if (c < 16) region[c][0] = x0, region[c][1] = y0, region[c][2] = x1, region[c][3] = y1;
  }
  void ComponentRegionGet(unsigned c, sBTRect* r) override {
    *r = c < 16 ? sBTRect{region[c][0], region[c][1], uint32_t{region[c][2]} - region[c][0],
                          uint32_t{region[c][3]} - region[c][1]}
                : sBTRect{};
  }
  void TileIntervalSet(uint16_t v, uint16_t hz) override { Line("TileInterval", 7, v, hz); }
};

uint32_t HdrWord(World& w, unsigned long ch, unsigned set, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, w.D(ch)->stat[set].header + offset, sizeof v);
  return v;
}
uint8_t HdrByte(World& w, unsigned long ch, unsigned set, uint32_t offset) {
  return w.D(ch)->stat[set].header[offset];
}

uint16_t HdrHalf(World& w, unsigned long ch, unsigned set, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, w.D(ch)->stat[set].header + offset, sizeof v);
  return v;
}

constexpr uint32_t kAESize = 0x004, kAWBSize = 0x024, kAFSize = 0x044, kAEOn = 0x084, kAFOn = 0x094,
                   kAFStartX = 0x3F04, kAFStartY = 0x3F44;

struct Rect {
  uint32_t x, y, w, h;
};
bool Same(sBTRect const& a, Rect const& b) { return a.x == b.x && a.y == b.y && a.width == b.w && a.height == b.h; }

TEST_F(CameraAlgoControlStatWindows, AEWindowsAreClampedToTheDecimatedFrameAndAWBWindowsAreNot) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 1, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(1)->stat[1];
    EXPECT_TRUE(s.preIspCrop.width == 4032 && s.preIspCrop.height == 3024 && s.preIspCrop.x == 0);
    s.sx = s.sy = 1;
    // Decimated frame 2016 x 1512: the right edge 2100 is cut to 2016.
    sBTRect const r{4000, 100, 200, 50};
    ASSERT_EQ(w.algo->AEWindowSet(1, 1, 5, &r, false), 0u);
    ASSERT_EQ(w.algo->AWBWindowSet(1, 1, 6, &r, false), 0u);
    ASSERT_EQ(regs.calls.size(), 2u);
    EXPECT_EQ(regs.calls[0], "AWBAEWindow 5 2000 50 2016 75");
    EXPECT_EQ(regs.calls[1], "AWBAEWindow 6 2000 50 2100 75");
    EXPECT_EQ(HdrWord(w, 1, 1, kAESize + 4 * 5), 25u | 16u << 16);
    EXPECT_EQ(HdrWord(w, 1, 1, kAWBSize + 4 * 6), 25u | 100u << 16);
    EXPECT_TRUE(Same(s.aeAwbWindows[5], {4000, 100, 200, 50}));
    // The read-back is in full-resolution pixels.
    sBTRect back{};
    ASSERT_EQ(w.algo->AEWindowGet(1, 1, 5, &back), 0u);
    EXPECT_TRUE(Same(back, {4000, 100, 32, 50})) << back.x << " " << back.y << " " << back.width << " " << back.height;
    // Nothing of the other unit or channel moved.
    EXPECT_EQ(HdrWord(w, 1, 0, kAESize + 4 * 5), 0u);
    EXPECT_EQ(HdrWord(w, 0, 1, kAESize + 4 * 5), 0u);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlStatWindows, WithoutAnInputSizeAnAEWindowGoesAsGiven) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    sBTRect const r{400, 300, 200, 100};
    ASSERT_EQ(w.algo->AEWindowSet(0, 0, 0, &r, false), 0u);
    ASSERT_EQ(regs.calls.size(), 1u);
    EXPECT_EQ(regs.calls[0], "AWBAEWindow 0 400 300 600 400");
    EXPECT_EQ(HdrWord(w, 0, 0, kAESize), 100u | 200u << 16);
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlStatWindows, AFWindowsKeepTheirMarginsInTheFrameAndReadBackInFullResolution) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    struct Case {
      int index;
      Rect in;
      char const* call;
      uint32_t size, x, y;
    } const cases[] = {
        {0, {1000, 800, 400, 300}, "AFWindow 0 1000 800 1400 1100", 300u | 400u << 16, 1000, 800},
        // At the right edge the width is cut to keep 24 columns; the top
        // keeps 4 rows.
        {15, {4000, 10, 400, 300}, "AFWindow 15 4000 8 4008 308", 300u | 8u << 16, 4000, 8},
        // Near the origin the window moves in by 12 columns and 4 rows.
        {7, {0, 0, 64, 64}, "AFWindow 7 12 4 76 68", 64u | 64u << 16, 12, 4},
    };
    for (Case const& c : cases) {
      regs.calls.clear();
      sBTRect const r{c.in.x, c.in.y, c.in.w, c.in.h};
      ASSERT_EQ(w.algo->AFWindowSet(0, 0, c.index, &r, false), 0u) << c.call;
      ASSERT_EQ(regs.calls.size(), 1u) << c.call;
      EXPECT_EQ(regs.calls[0], c.call);
      EXPECT_EQ(HdrWord(w, 0, 0, kAFSize + 4 * c.index), c.size) << c.call;
      EXPECT_EQ(HdrWord(w, 0, 0, kAFStartX + 4 * c.index), c.x) << c.call;
      EXPECT_EQ(HdrWord(w, 0, 0, kAFStartY + 4 * c.index), c.y) << c.call;
      EXPECT_TRUE(Same(w.D(0)->stat[0].afWindows[c.index], c.in)) << c.call;
    }
    sBTRect back{};
    ASSERT_EQ(w.algo->AFWindowGet(0, 0, 0, &back), 0u);
    EXPECT_TRUE(Same(back, {1000, 800, 400, 300}));
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlStatWindows, WindowSwitchesReachTheRegistersAndTheHeader) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    sBTRect const r{400, 300, 200, 100};
    ASSERT_EQ(w.algo->AEWindowSet(0, 0, 3, &r, false), 0u);
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 9, &r, false), 0u);
    regs.calls.clear();
    ASSERT_EQ(w.algo->AEWindowEnable(0, 0, 3, true, false), 0u);
    ASSERT_EQ(w.algo->AFWindowEnable(0, 0, 9, true, false), 0u);
    EXPECT_EQ(HdrByte(w, 0, 0, kAEOn + 3), 1u);
    EXPECT_EQ(HdrByte(w, 0, 0, kAFOn + 9), 1u);
    EXPECT_NE(HdrWord(w, 0, 0, kAESize + 12), 0u);
    EXPECT_NE(HdrWord(w, 0, 0, kAFSize + 36), 0u);
    // Switching off clears the size word too.
    ASSERT_EQ(w.algo->AEWindowEnable(0, 0, 3, false, false), 0u);
    ASSERT_EQ(w.algo->AFWindowEnable(0, 0, 9, false, false), 0u);
    EXPECT_EQ(HdrByte(w, 0, 0, kAEOn + 3), 0u);
    EXPECT_EQ(HdrWord(w, 0, 0, kAESize + 12), 0u);
    EXPECT_EQ(HdrWord(w, 0, 0, kAFSize + 36), 0u);
    std::vector<std::string> const want = {"AWBAEOn 3 1 0 0 0", "AFOn 9 1 0 0 0", "AWBAEOn 3 0 0 0 0",
                                           "AFOn 9 0 0 0 0"};
    EXPECT_EQ(regs.calls, want);

    // The sixteen-window set with every switch off: all AF size words 0 and
    // every hardware window off; with window 4 on, its size stays.
    sAlgoAFWindowsSet set{};
    for (unsigned i = 0; i < 16; ++i) set.window[i] = {100 * i, 50 * i, 64, 64};
    set.enable[4] = 1;
    regs.calls.clear();
    ASSERT_EQ(w.algo->AFWindowsSet(0, 0, &set, false), 0u);
    unsigned offs = 0, ons = 0;
    for (std::string const& c : regs.calls) {
      offs += c.rfind("AFOn", 0) == 0 && c.find(" 0 0 0 0") != std::string::npos;
      ons += c == "AFOn 4 1 0 0 0";
    }
    EXPECT_EQ(offs, 15u);
    EXPECT_EQ(ons, 1u);
    for (unsigned i = 0; i < 16; ++i) {
      EXPECT_EQ(HdrWord(w, 0, 0, kAFSize + 4 * i) != 0, i == 4) << i;
      EXPECT_EQ(HdrByte(w, 0, 0, kAFOn + i), i == 4 ? 1u : 0u) << i;
      EXPECT_TRUE(Same(w.D(0)->stat[0].afWindows[i], {100 * i, 50 * i, 64, 64})) << i;
    }
    w.Destroy();
  });
}

TEST_F(CameraAlgoControlStatWindows, MalformedWindowCommandsAreRefusedWithNothingChanged) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    std::vector<uint8_t> const header0(w.D(0)->stat[0].header, w.D(0)->stat[0].header + 16392);
    sAlgoStatSet const before = w.D(0)->stat[0];
    sAlgoAFWindowsSet set{};
    set.window[11] = {5000, 0, 64, 64};  // past the input's right edge
    uint64_t const table = reinterpret_cast<uintptr_t>(&set);
    uint32_t const lo = static_cast<uint32_t>(table), hi = static_cast<uint32_t>(table >> 32);
    constexpr uint32_t kWin = sizeof(sAlgoCmdStatWindow), kTable = sizeof(sAlgoCmdTable);
    using algo_testing::RefusedBlock;
    RefusedBlock const cases[] = {
        {"AE unit 2", kAlgoCmdAEWindowSet, 0, kWin, {2, 0, 0, 0, 64, 64}, "statistics unit 2 window 0 out of range"},
        {"AE window 8", kAlgoCmdAEWindowSet, 0, kWin, {0, 8, 0, 0, 64, 64}, "window 8 out of range"},
        {"AE window -1", kAlgoCmdAEWindowSet, 0, kWin, {0, 0xFFFFFFFF, 0, 0, 64, 64}, "window -1 out of range"},
        {"AWB window 8", kAlgoCmdAWBWindowSet, 0, kWin, {0, 8, 0, 0, 64, 64}, "window 8 out of range"},
        {"AF window 16", kAlgoCmdAFWindowSet, 0, kWin, {0, 16, 0, 0, 64, 64}, "window 16 out of range"},
        {"AF enable window 16", kAlgoCmdAFWindowEnable, 0, kWin, {0x100, 16}, "window 16 out of range"},
        {"AE enable unit 7", kAlgoCmdAEWindowEnable, 0, kWin, {0x107, 0}, "unit 7 window 0 out of range"},
        {"AF read-back window 16", kAlgoCmdAFWindowGet, 0, kWin, {0, 16}, "window 16 out of range"},
        {"AE origin past the input", kAlgoCmdAEWindowSet, 0, kWin, {0, 1, 4032, 0, 64, 64},
         "outside the unit's frame"},
        {"AF origin below the input", kAlgoCmdAFWindowSet, 0, kWin, {0, 1, 0, 3024, 64, 64},
         "outside the unit's frame"},
        {"AWB edge past 32 bits", kAlgoCmdAWBWindowSet, 0, kWin, {0, 1, 0, 1, 64, 0xFFFFFFFF},
         "outside the unit's frame"},
        {"window block too short", kAlgoCmdAFWindowSet, 0, 24, {0, 1}, "argument block of 24 bytes"},
        {"window on channel 5", kAlgoCmdAFWindowSet, 5, kWin, {0, 1, 0, 0, 64, 64}, "ch=5 out of range"},
        {"input size past 16 bits", kAlgoCmdStatInputSizeConfig, 0, kWin, {0, 0, 0, 0, 70000, 3024},
         "input size 70000x3024 out of range"},
        {"window set without a table", kAlgoCmdAFWindowsSet, 0, kTable, {0, 0, 0, 0, 272}, "table of 0 bytes"},
        {"window set table too short", kAlgoCmdAFWindowsSet, 0, kTable, {lo, hi, 0, 0, 100}, "table of 100 bytes"},
        {"window set unit 2", kAlgoCmdAFWindowsSet, 0, kTable, {lo, hi, 2, 0, 272}, "statistics unit 2"},
        {"window set with a window outside", kAlgoCmdAFWindowsSet, 0, kTable, {lo, hi, 0, 0, 272},
         "outside the unit's frame"},
    };
    algo_testing::ExpectRefusedBlocks(w, cases, sizeof cases / sizeof cases[0]);
    EXPECT_TRUE(regs.calls.empty()) << regs.calls.front();
    EXPECT_EQ(std::memcmp(header0.data(), w.D(0)->stat[0].header, header0.size()), 0);
    sAlgoStatSet const& after = w.D(0)->stat[0];
    EXPECT_EQ(std::memcmp(before.aeAwbWindows, after.aeAwbWindows, sizeof before.aeAwbWindows), 0);
    EXPECT_EQ(std::memcmp(before.afWindows, after.afWindows, sizeof before.afWindows), 0);
    EXPECT_EQ(after.inputW * 10000u + after.inputH, 40323024u);
    // A getter of a refused window answers nothing.
    sBTRect back{1, 2, 3, 4};
    EXPECT_EQ(w.algo->AFWindowGet(0, 0, 16, &back), kAlgoControlRefused);
    EXPECT_TRUE(Same(back, {1, 2, 3, 4}));
    w.Destroy();
  });
}

// A component's region: kept as commanded, made relative to the unit's
// crop (an origin before it is 0, a far edge at least 8 and within the
// crop), decimated and programmed, with the header fields the component
// has; the decoder's region goes in full-resolution pixels; the read-back
// shifts back and adds the crop origin (the decoder's is only moved).
TEST_F(CameraAlgoControlStatWindows, ComponentRegionsArePlacedInTheCroppedDecimatedFrameWithTheirHeaderFields) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(1)->stat[0];
    s.preIspCrop = {100, 200, 3000, 2000};
    s.sx = s.sy = 1;
    struct Case {
      char const* what;
      uint32_t component;
      sBTRect r;
      char const* call;  // null: no register call
    } const cases[] = {
        {"colour histogram inside the crop", 3, {300, 400, 1000, 600}, "Region 3 100 100 600 400"},
        {"row sums left of and above the crop", 4, {0, 0, 50, 60}, "Region 4 0 0 4 4"},
        {"histogram past the crop's far corner", 5, {2000, 1000, 4000, 3000}, "Region 5 950 400 1500 1000"},
        {"tiles", 7, {100, 200, 3000, 2000}, "Region 7 0 0 1500 1000"},
        {"thumbnail", 9, {164, 232, 640, 480}, "Region 9 32 16 352 256"},
        {"local histogram", 10, {100, 200, 1024, 512}, "Region 10 0 0 512 256"},
        {"the decoder, in full resolution", 13, {10, 20, 30, 40}, "Region 13 10 20 40 60"},
        {"linearisation: kept, nothing programmed", 12, {1, 2, 3, 4}, nullptr},
        {"the focus tile grid: kept", 15, {100, 200, 800, 600}, nullptr},
    };
    for (Case const& c : cases) {
      regs.calls.clear();
      ASSERT_EQ(w.algo->StatComponentRegionSet(1, 0, c.component, &c.r, true), 0u) << c.what;
      if (c.call) {
        ASSERT_EQ(regs.calls.size(), 1u) << c.what;
        EXPECT_EQ(regs.calls[0], c.call) << c.what;
      } else {
        EXPECT_TRUE(regs.calls.empty()) << c.what;
      }
      if (c.component != 12) EXPECT_TRUE(Same(s.componentRegions[c.component], {c.r.x, c.r.y, c.r.width, c.r.height}))
          << c.what;
    }
    // The header: the row sums' height and width, the tile origin as the
    // registers hold it, the thumbnail's origin and size word, the local
    // histogram's size word (decimated height low, width high).
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0AA), 4u);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x3FF4), 4u);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0C4), 0u);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0D0), 32u);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0D2), 16u);
    EXPECT_EQ(HdrWord(w, 1, 0, 0x0CC), 240u | 320u << 16);
    EXPECT_EQ(HdrWord(w, 1, 0, 0x0E8), 256u | 512u << 16);
    // Read back: shifted back, the crop origin added; the decoder's moved
    // only.
    sBTRect back{};
    ASSERT_EQ(w.algo->StatComponentRegionGet(1, 0, 3, &back), 0u);
    EXPECT_TRUE(Same(back, {300, 400, 1000, 600})) << back.x << " " << back.y << " " << back.width << " " << back.height;
    ASSERT_EQ(w.algo->StatComponentRegionGet(1, 0, 13, &back), 0u);
    EXPECT_TRUE(Same(back, {110, 220, 30, 40})) << back.x << " " << back.y << " " << back.width << " " << back.height;
    // Nothing of the other unit moved.
    EXPECT_TRUE(Same(w.D(1)->stat[1].componentRegions[3], {0, 0, 0, 0}));
    w.Destroy();
  });
}

// The tile set-up keeps the intervals as commanded and programs them
// decimated (down first), then the tile region as component 7's, with the
// origin in the header; component switches reach the registers with their
// header fields, and the components past 12 or without a switch take
// nothing.
TEST_F(CameraAlgoControlStatWindows, TheTileSetUpAndTheComponentSwitchesReachTheRegistersAndTheHeader) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 1, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[1];
    s.sx = 1;
    sBTRect const grid{64, 48, 3840, 2880};
    ASSERT_EQ(w.algo->StatTileSetup(0, 1, 240, 180, &grid), 0u);
    ASSERT_EQ(regs.calls.size(), 2u);
    EXPECT_EQ(regs.calls[0], "TileInterval 7 180 120 0 0");
    EXPECT_EQ(regs.calls[1], "Region 7 32 48 1952 2928");
    EXPECT_EQ(s.tileIntervalX, 240u);
    EXPECT_EQ(s.tileIntervalY, 180u);
    EXPECT_EQ(HdrHalf(w, 0, 1, 0x0C4), 32u);
    EXPECT_EQ(HdrHalf(w, 0, 1, 0x0C6), 48u);
    // The intervals alone: kept as commanded, programmed decimated.
    regs.calls.clear();
    ASSERT_EQ(w.algo->StatTileIntervalSet(0, 1, 100, 60, true), 0u);
    ASSERT_EQ(regs.calls.size(), 1u);
    EXPECT_EQ(regs.calls[0], "TileInterval 7 60 50 0 0");
    EXPECT_EQ(s.tileIntervalX, 100u);
    EXPECT_EQ(s.tileIntervalY, 60u);
    regs.calls.clear();
    ASSERT_EQ(w.algo->StatAFTileSetup(0, 1, &grid), 0u);
    EXPECT_TRUE(regs.calls.empty());
    EXPECT_TRUE(Same(s.componentRegions[15], {64, 48, 3840, 2880}));

    struct Switch {
      uint32_t component;
      bool on;
      char const* call;     // null: nothing programmed
      uint32_t header;      // 0: no header field
    } const switches[] = {
        {0, true, "ComponentOn 0 1 0 0 0", 0},    {3, true, "ComponentOn 3 1 0 0 0", 0x0AC},
        {4, true, "ComponentOn 4 1 0 0 0", 0x0A8}, {5, true, "ComponentOn 5 1 0 0 0", 0x0AE},
        {6, true, "ComponentOn 6 1 0 0 0", 0x0B4}, {10, true, "ComponentOn 10 1 0 0 0", 0x0EC},
        {12, false, "ComponentOn 12 0 0 0 0", 0},  {7, true, nullptr, 0},
        {9, true, nullptr, 0},                     {11, true, nullptr, 0},
        {13, true, nullptr, 0},                    {15, true, nullptr, 0},
    };
    for (Switch const& c : switches) {
      regs.calls.clear();
      ASSERT_EQ(w.algo->StatComponentEnable(0, 1, c.component, c.on, true), 0u) << c.component;
      if (c.call) {
        ASSERT_EQ(regs.calls.size(), 1u) << c.component;
        EXPECT_EQ(regs.calls[0], c.call);
      } else {
        EXPECT_TRUE(regs.calls.empty()) << c.component;
      }
      if (c.header) EXPECT_EQ(HdrHalf(w, 0, 1, c.header), c.on ? 1u : 0u) << c.component;
    }
    regs.calls.clear();
    ASSERT_EQ(w.algo->StatComponentEnable(0, 1, 3, false, true), 0u);
    EXPECT_EQ(HdrHalf(w, 0, 1, 0x0AC), 0u);
    w.Destroy();
  });
}

// Component commands the unit cannot take: each refused with a line, no
// register call, the header and the set as they were.
TEST_F(CameraAlgoControlStatWindows, MalformedComponentCommandsAreRefusedWithNothingChanged) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    std::vector<uint8_t> const header0(w.D(0)->stat[0].header, w.D(0)->stat[0].header + 16392);
    sAlgoStatSet const before = w.D(0)->stat[0];
    constexpr uint32_t kComp = sizeof(sAlgoCmdStatComponent);
    using algo_testing::RefusedBlock;
    // Words after the head: unit | switch << 8 | a << 16, b, component,
    // then the rectangle.
    RefusedBlock const cases[] = {
        {"region of unit 2", kAlgoCmdStatComponentRegionSet, 0, kComp, {2, 0, 3, 0, 0, 64, 64},
         "statistics unit 2 component 3 out of range"},
        {"region of component 16", kAlgoCmdStatComponentRegionSet, 0, kComp, {0, 0, 16, 0, 0, 64, 64},
         "component 16 out of range"},
        {"region of component 0xFFFFFFFF", kAlgoCmdStatComponentRegionSet, 0, kComp, {0, 0, 0xFFFFFFFF, 0, 0, 64, 64},
         "component 4294967295 out of range"},
        {"switch of unit 9", kAlgoCmdStatComponentEnable, 0, kComp, {0x109, 0, 3}, "statistics unit 9"},
        {"switch of component 40", kAlgoCmdStatComponentEnable, 0, kComp, {0x100, 0, 40}, "component 40 out of range"},
        {"read-back of component 16", kAlgoCmdStatComponentRegionGet, 0, kComp, {0, 0, 16}, "component 16 out of range"},
        {"region origin past the input", kAlgoCmdStatComponentRegionSet, 0, kComp, {0, 0, 5, 4032, 0, 64, 64},
         "outside the unit's frame"},
        {"region edge past 32 bits", kAlgoCmdStatComponentRegionSet, 0, kComp, {0, 0, 5, 0, 8, 64, 0xFFFFFFFF},
         "outside the unit's frame"},
        {"tiles below the input", kAlgoCmdStatTileSetup, 0, kComp, {0 | 240u << 16, 180, 7, 0, 3024, 64, 64},
         "outside the unit's frame"},
        {"tiles of unit 2", kAlgoCmdStatTileSetup, 0, kComp, {2 | 240u << 16, 180, 7, 0, 0, 64, 64},
         "statistics unit 2"},
        {"tile intervals of unit 3", kAlgoCmdStatTileIntervalSet, 0, kComp, {3 | 240u << 16, 180, 7},
         "statistics unit 3"},
        {"focus tiles past 32 bits", kAlgoCmdStatAFTileSetup, 0, kComp, {0, 0, 15, 0xFFFFFFF0, 0, 64, 64},
         "outside the unit's frame"},
        {"component block too short", kAlgoCmdStatComponentRegionSet, 0, 40, {0, 0, 3}, "argument block of 40 bytes"},
        {"component on channel 5", kAlgoCmdStatComponentEnable, 5, kComp, {0x100, 0, 3}, "ch=5 out of range"},
    };
    algo_testing::ExpectRefusedBlocks(w, cases, sizeof cases / sizeof cases[0]);
    EXPECT_TRUE(regs.calls.empty()) << regs.calls.front();
    EXPECT_EQ(std::memcmp(header0.data(), w.D(0)->stat[0].header, header0.size()), 0);
    sAlgoStatSet const& after = w.D(0)->stat[0];
    EXPECT_EQ(std::memcmp(before.componentRegions, after.componentRegions, sizeof before.componentRegions), 0);
    EXPECT_EQ(after.tileIntervalX, before.tileIntervalX);
    // The posting operations refuse what they cannot send, and a refused
    // read answers nothing.
    EXPECT_EQ(w.algo->StatComponentRegionSet(0, 0, 3, nullptr, true), kAlgoControlRefused);
    EXPECT_EQ(w.algo->StatTileSetup(0, 0, 1, 1, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->StatAFTileSetup(0, 0, nullptr), kAlgoControlRefused);
    EXPECT_EQ(w.algo->StatComponentRegionGet(0, 0, 3, nullptr), kAlgoControlRefused);
    sBTRect back{1, 2, 3, 4};
    EXPECT_EQ(w.algo->StatComponentRegionGet(0, 0, 16, &back), kAlgoControlRefused);
    EXPECT_TRUE(Same(back, {1, 2, 3, 4}));
    w.Destroy();
  });
}

}  // namespace
