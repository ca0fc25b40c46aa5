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
    // The input size on its wire id (140): unit 1 of channel 1, the crop
    // reset to the whole input.
    sAlgoCmdStatWindow size{{1, 1}, 1, 0, 0, 0, {0, 0, 4032, 3024}};
    ASSERT_EQ(w.algo->Post(140, &size, sizeof size), 0u);
    sAlgoStatSet& s = w.D(1)->stat[1];
    EXPECT_TRUE(s.preIspCrop.width == 4032 && s.preIspCrop.height == 3024 && s.preIspCrop.x == 0);
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 1, 4032, 3024), 0u);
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
        // The crop the input size sets is the whole input, so no crop: a
        // window smaller than 8 keeps its size.
        {3, {0, 0, 4, 4}, "AFWindow 3 12 4 16 8", 4u | 4u << 16, 12, 4},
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
      if (c.component != 12) {
        EXPECT_TRUE(Same(s.componentRegions[c.component], {c.r.x, c.r.y, c.r.width, c.r.height}))
            << c.what;
      }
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
      if (c.header) {
        EXPECT_EQ(HdrHalf(w, 0, 1, c.header), c.on ? 1u : 0u) << c.component;
      }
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

// The focus-window command block of unit `unit`.
sAlgoCmdStatConfig Focus(uint8_t unit, std::initializer_list<uint16_t> h = {}, std::initializer_list<uint32_t> w = {},
                         uint8_t b0 = 0) {
  sAlgoCmdStatConfig a{};
  a.unit = unit;
  unsigned i = 0;
  for (uint16_t v : h) a.h[i++] = v;
  i = 0;
  for (uint32_t v : w) a.w[i++] = v;
  a.b[0] = b0;
  return a;
}

// The floating and face windows follow the AF window they name: its read-back
// in full-resolution pixels, the face's rectangle only while there is no
// face; the face switch marks a change once; the bracket windows, the
// crop-and-scale window and the face source are kept.
TEST_F(CameraAlgoControlStatWindows, FaceAndFloatingWindowsFollowTheAFWindowTheyName) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(1, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(1)->stat[0];
    EXPECT_EQ(s.faceIndex, 0xFFFFu);
    EXPECT_EQ(s.floatIndex, 0xFFFFu);
    EXPECT_EQ(s.faceScale, 4096u);
    EXPECT_EQ(s.faceSrcChannel, 1u);
    auto post = [&](uint32_t id, sAlgoCmdStatConfig a) { return w.algo->StatConfigPost(id, 1, &a); };
    sBTRect const win2{1000, 800, 400, 300}, win5{200, 300, 64, 64};
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 2, &win2, false), 0u);
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 5, &win5, false), 0u);

    // Mask 0x0104: window 2, read back; mask 0: none, nothing read.
    ASSERT_EQ(post(kAlgoCmdAFFloatingWindowSet, Focus(0, {0x0104})), 0u);
    EXPECT_EQ(s.floatIndex, 2u);
    EXPECT_TRUE(Same(s.floatRect, {1000, 800, 400, 300}));
    s.floatRect = {1, 1, 1, 1};
    ASSERT_EQ(post(kAlgoCmdAFFloatingWindowSet, Focus(0, {0})), 0u);
    EXPECT_EQ(s.floatIndex, 0xFFFFu);
    EXPECT_TRUE(Same(s.floatRect, {1, 1, 1, 1}));
    ASSERT_EQ(post(kAlgoCmdAFFloatingWindowSet, Focus(0, {0x8000})), 0u);
    EXPECT_EQ(s.floatIndex, 15u);

    // The face on window 5 with half its size for white balance: without
    // a face its rectangle is the window read back.
    ASSERT_EQ(post(kAlgoCmdAF4FDWindowSet, Focus(0, {5, 2048})), 0u);
    EXPECT_EQ(s.faceIndex * 10000u + s.faceScale, 52048u);
    EXPECT_TRUE(Same(s.faceReadBack, {200, 300, 64, 64}));
    EXPECT_TRUE(Same(s.faceRect, {200, 300, 64, 64}));
    sBTRect const moved{400, 500, 128, 128};
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 5, &moved, false), 0u);
    EXPECT_TRUE(Same(s.faceReadBack, {400, 500, 128, 128}));
    EXPECT_TRUE(Same(s.faceRect, {400, 500, 128, 128}));
    // With a face (the frame's step placed it) the host's window moves the
    // read-back alone.
    s.faceRect = {10, 20, 30, 40};
    sBTRect const again{600, 700, 64, 64};
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 5, &again, false), 0u);
    EXPECT_TRUE(Same(s.faceReadBack, {600, 700, 64, 64}));
    EXPECT_TRUE(Same(s.faceRect, {10, 20, 30, 40}));
    // A floating window on 2 follows window 2's update.
    ASSERT_EQ(post(kAlgoCmdAFFloatingWindowSet, Focus(0, {0x0004})), 0u);
    sBTRect const win2b{2000, 1000, 200, 100};
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 2, &win2b, false), 0u);
    EXPECT_TRUE(Same(s.floatRect, {2000, 1000, 200, 100}));

    // The face switch: a change marks it, the same value does not.
    ASSERT_EQ(post(kAlgoCmdAF4FDEnableSet, Focus(0, {}, {}, 1)), 0u);
    EXPECT_EQ(s.faceAFEnable * 10 + s.faceAFChanged, 11);
    s.faceAFChanged = 0;
    ASSERT_EQ(post(kAlgoCmdAF4FDEnableSet, Focus(0, {}, {}, 1)), 0u);
    EXPECT_EQ(s.faceAFChanged, 0);
    ASSERT_EQ(post(kAlgoCmdAF4FDEnableSet, Focus(0, {}, {}, 0)), 0u);
    EXPECT_EQ(s.faceAFEnable * 10 + s.faceAFChanged, 1);

    // The bracket windows and their mark.
    ASSERT_EQ(post(kAlgoCmdAFWindow4BracketCaptureSet, Focus(0, {}, {50, 60, 70, 80, 3})), 0u);
    EXPECT_TRUE(Same(s.bracketRect[3], {50, 60, 70, 80}));
    ASSERT_EQ(post(kAlgoCmdAFWindow4BracketCaptureConfigured, Focus(0)), 0u);
    EXPECT_EQ(s.bracketConfigured, 1);

    // The crop-and-scale window: kept with its values, the header's scale
    // factors 1.0, the shifts and the scaled size.
    s.sx = 1;
    s.sy = 2;
    ASSERT_EQ(post(kAlgoCmdStatCropScaleWindowSet, Focus(0, {7, 9}, {16, 12, 4000, 3000})), 0u);
    EXPECT_TRUE(Same(s.cropScale, {16, 12, 4000, 3000}));
    EXPECT_EQ(s.cropScaleA * 10 + s.cropScaleB, 79);
    EXPECT_EQ(s.cropScaleSet, 1);
    EXPECT_EQ(HdrWord(w, 1, 0, 0x3EFC), 65536u);
    EXPECT_EQ(HdrWord(w, 1, 0, 0x3F00), 65536u);
    EXPECT_EQ(HdrByte(w, 1, 0, 0x0B6) * 10 + HdrByte(w, 1, 0, 0x0B7), 12);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0C8), 2000u);
    EXPECT_EQ(HdrHalf(w, 1, 0, 0x0CA), 750u);

    // The face source: set, answered.
    ASSERT_EQ(post(kAlgoCmdAF4FDSourceSet, Focus(0, {}, {0, 0, 0, 0, 0, 0}, 1)), 0u);
    sAlgoCmdStatConfig get = Focus(0, {}, {0, 0, 0, 0, 7, 7});
    ASSERT_EQ(w.algo->StatConfigPost(kAlgoCmdAF4FDSourceGet, 1, &get), 0u);
    EXPECT_EQ(get.w[4] + get.w[5], 0u);
    EXPECT_EQ(s.faceSrcOverride, 1);
    // The other unit kept its defaults; a reset gives them back here.
    EXPECT_EQ(w.D(1)->stat[1].faceIndex, 0xFFFFu);
    ASSERT_EQ(w.algo->Reset(1), 0u);
    EXPECT_EQ(s.faceIndex, 0xFFFFu);
    EXPECT_EQ(s.floatIndex, 0xFFFFu);
    EXPECT_EQ(s.faceSrcChannel, 1u);
    EXPECT_EQ(s.bracketConfigured + s.cropScaleSet + s.faceSrcOverride, 0);
    w.Destroy();
  });
}

// The dense focus tiles of channels 0 and 1: the focus tile region lays the
// grid over itself with its centre as focus region 0; AF window 0 lays it
// over the region as the unit's frame crops it; window 15 adds the windows'
// extent as focus region 2 (and lowers the grid to reach it). Channel 2,
// and a channel without a focus tile region, program the windows alone.
TEST_F(CameraAlgoControlStatWindows, DenseFocusTilesFollowTheFocusTileRegionAndTheFirstAndLastWindows) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(3));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    for (unsigned long ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(w.algo->StatInputSizeConfig(ch, 0, 4032, 3024), 0u);
      w.D(ch)->stat[0].sx = w.D(ch)->stat[0].sy = 1;
    }
    auto dense = [&] {
      std::vector<std::string> lines;
      for (std::string const& l : w.algo->log)
        if (l.rfind("Dense", 0) == 0) lines.push_back(l);
      w.algo->log.clear();
      return lines;
    };
    auto modes = [&](unsigned long ch) {
      return std::to_string(HdrWord(w, ch, 0, 0x21C)) + std::to_string(HdrWord(w, ch, 0, 0x220)) +
             std::to_string(HdrWord(w, ch, 0, 0x224)) + std::to_string(HdrWord(w, ch, 0, 0x228));
    };
    sBTRect const tiles{400, 300, 3200, 2400};
    sBTRect const win0{1000, 800, 400, 300}, win15{3000, 2000, 200, 200};
    // Channel 1 without a focus tile region: the windows alone.
    w.algo->log.clear();
    ASSERT_EQ(w.algo->AFWindowSet(1, 0, 0, &win0, false), 0u);
    EXPECT_TRUE(dense().empty());

    ASSERT_EQ(w.algo->StatAFTileSetup(0, 0, &tiles), 0u);
    std::vector<std::string> want = {"DenseTiles ch=0 set=0 200,150-1800,1350 bottom=1050",
                                     "DenseMap ch=0 set=0 slot=0 600,450-1400,1050 5x3"};
    EXPECT_EQ(dense(), want);
    EXPECT_EQ(modes(0), "1000");
    // Window 0: the region cropped to the frame and rounded down to 4.
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 0, &win0, false), 0u);
    want = {"DenseTiles ch=0 set=0 200,148-1800,1348 bottom=1048", "DenseMap ch=0 set=0 slot=0 600,448-1400,1048 5x3"};
    EXPECT_EQ(dense(), want);
    // Window 15 at (1500, 1000) 100 x 100 in the unit's frame: the extent
    // from window 0's origin (500, 400) ends below the centre, so the grid
    // reaches down to it.
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 15, &win15, false), 0u);
    want = {"DenseTiles ch=0 set=0 200,148-1800,1348 bottom=1100", "DenseMap ch=0 set=0 slot=0 600,448-1400,1048 5x3",
            "DenseMap ch=0 set=0 slot=2 500,400-1600,1100 4x4"};
    EXPECT_EQ(dense(), want);
    EXPECT_EQ(modes(0), "1010");
    // An empty window 15 changes no tiles.
    sBTRect const empty{0, 0, 0, 0};
    ASSERT_EQ(w.algo->AFWindowSet(0, 0, 15, &empty, false), 0u);
    EXPECT_TRUE(dense().empty());

    // Channel 2: the region and the windows are kept and programmed, no tiles.
    regs.calls.clear();
    ASSERT_EQ(w.algo->StatAFTileSetup(2, 0, &tiles), 0u);
    ASSERT_EQ(w.algo->AFWindowSet(2, 0, 0, &win0, false), 0u);
    EXPECT_TRUE(dense().empty());
    EXPECT_EQ(regs.calls.size(), 1u);
    EXPECT_EQ(modes(2), "0000");
    w.Destroy();
  });
}

// Focus-window commands the unit cannot take: refused with a line, the set
// as it was.
TEST_F(CameraAlgoControlStatWindows, MalformedFocusWindowCommandsAreRefusedWithNothingChanged) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    std::vector<uint8_t> const header0(w.D(0)->stat[0].header, w.D(0)->stat[0].header + 16392);
    sAlgoStatSet const before = w.D(0)->stat[0];
    algo_testing::RefusedStatConfig const cases[] = {
        {"face window of unit 2", kAlgoCmdAF4FDWindowSet, Focus(2, {1}), "statistics unit 2 out of range"},
        {"face window 16", kAlgoCmdAF4FDWindowSet, Focus(0, {16, 4096}), "face window 16 out of range"},
        {"face window 0xFFFE", kAlgoCmdAF4FDWindowSet, Focus(0, {0xFFFE, 4096}), "face window 65534 out of range"},
        {"bracket window 16", kAlgoCmdAFWindow4BracketCaptureSet, Focus(0, {}, {0, 0, 64, 64, 16}),
         "bracket window 16 out of range"},
        {"bracket window past the input", kAlgoCmdAFWindow4BracketCaptureSet, Focus(0, {}, {4032, 0, 64, 64, 1}),
         "outside the unit's frame"},
        {"crop-and-scale past 32 bits", kAlgoCmdStatCropScaleWindowSet, Focus(0, {1, 1}, {8, 0, 0xFFFFFFFF, 64}),
         "outside the unit's frame"},
        {"floating window of unit 9", kAlgoCmdAFFloatingWindowSet, Focus(9, {1}), "statistics unit 9"},
        {"face source channel 2 of 2", kAlgoCmdAF4FDSourceSet, Focus(0, {}, {0, 0, 0, 0, 2, 0}, 1),
         "face source channel 2 out of range"},
        {"face source past 32 bits", kAlgoCmdAF4FDSourceSet, Focus(0, {}, {0, 0, 0, 0, 0, 1}, 1),
         "face source channel 4294967296 out of range"},
        {"face switch of unit 2", kAlgoCmdAF4FDEnableSet, Focus(2, {}, {}, 1), "statistics unit 2"},
        {"bracket mark of unit 3", kAlgoCmdAFWindow4BracketCaptureConfigured, Focus(3), "statistics unit 3"},
        {"face source read of unit 2", kAlgoCmdAF4FDSourceGet, Focus(2), "statistics unit 2"},
    };
    algo_testing::ExpectRefusedStatConfigs(w, 0, cases, sizeof cases / sizeof cases[0]);
    algo_testing::RefusedBlock const blocks[] = {
        {"face window block too short", kAlgoCmdAF4FDWindowSet, 0, 24, {}, "argument block of 24 bytes"},
        {"floating window on channel 4", kAlgoCmdAFFloatingWindowSet, 4, 72, {}, "ch=4 out of range"},
    };
    algo_testing::ExpectRefusedBlocks(w, blocks, sizeof blocks / sizeof blocks[0]);
    EXPECT_TRUE(regs.calls.empty()) << regs.calls.front();
    EXPECT_EQ(std::memcmp(header0.data(), w.D(0)->stat[0].header, header0.size()), 0);
    sAlgoStatSet const& after = w.D(0)->stat[0];
    EXPECT_EQ(after.faceIndex, before.faceIndex);
    EXPECT_EQ(after.floatIndex, before.floatIndex);
    EXPECT_EQ(after.faceAFEnable, before.faceAFEnable);
    EXPECT_EQ(after.faceSrcOverride * 10 + after.faceSrcChannel, 0u);
    EXPECT_EQ(after.cropScaleSet + after.bracketConfigured, 0);
    EXPECT_EQ(std::memcmp(before.bracketRect, after.bracketRect, sizeof before.bracketRect), 0);
    EXPECT_TRUE(Same(after.cropScale, {before.cropScale.x, before.cropScale.y, before.cropScale.width,
                                       before.cropScale.height}));
    w.Destroy();
  });
}

// The combined zoom update in one command: the crop-and-scale window, the
// tile intervals and whole tiles from the region's origin, the focus tiles,
// the colour histogram's region rounded to 4 and the thumbnails' region
// (columns even and at least 16, rows at least 2, within the frame); a
// malformed update changes nothing.
TEST_F(CameraAlgoControlStatWindows, TheZoomUpdatePlacesEveryRegionInOneCommand) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    WindowRegs regs;
    w.algo->statWindows = &regs;
    ASSERT_EQ(w.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    sAlgoStatSet& s = w.D(0)->stat[0];
    s.sx = s.sy = 1;
    sAlgoStatZoomUpdate z{1, 2, {0, 0, 4000, 3000}, 256, 192, {64, 48, 3840, 2880}, {400, 300, 3200, 2400},
                          {102, 54, 1000, 600}, {0, 0, 2000, 1000}, 20, 20};
    auto update = [&](sAlgoStatZoomUpdate const& u, uint8_t unit = 0, uint32_t length = sizeof u) {
      sAlgoCmdStatConfig a{};
      a.unit = unit;
      a.record = reinterpret_cast<uintptr_t>(&u);
      a.length = length;
      return w.algo->StatConfigPost(kAlgoCmdStatZoomUpdate, 0, &a);
    };
    w.algo->log.clear();
    ASSERT_EQ(update(z), 0u);
    std::vector<std::string> const want = {"TileInterval 7 96 128 0 0", "Region 7 32 24 1952 1464",
                                           "Region 3 48 24 548 324", "Region 9 0 0 1000 500"};
    EXPECT_EQ(regs.calls, want);
    EXPECT_EQ(s.cropScaleSet * 100 + s.cropScaleA * 10 + s.cropScaleB, 112);
    EXPECT_EQ(HdrHalf(w, 0, 0, 0x0C8), 2000u);
    EXPECT_EQ(HdrHalf(w, 0, 0, 0x0C4) * 100u + HdrHalf(w, 0, 0, 0x0C6), 3224u);
    EXPECT_EQ(s.tileIntervalX * 1000u + s.tileIntervalY, 256192u);
    EXPECT_TRUE(Same(s.componentRegions[15], {400, 300, 3200, 2400}));
    EXPECT_TRUE(Same(s.componentRegions[3], {102, 54, 1000, 600}));
    EXPECT_EQ(HdrWord(w, 0, 0, 0x0CC), 500u | 1000u << 16);
    EXPECT_EQ(HdrHalf(w, 0, 0, 0x0E0), 10u);
    EXPECT_EQ(s.thumbDownsample[0], 20u);
    std::vector<std::string> dense;
    for (std::string const& l : w.algo->log)
      if (l.rfind("Dense", 0) == 0) dense.push_back(l);
    std::vector<std::string> const wantDense = {"DenseTiles ch=0 set=0 200,148-1800,1348 bottom=1048",
                                                "DenseMap ch=0 set=0 slot=0 600,448-1400,1048 5x3"};
    EXPECT_EQ(dense, wantDense);

    // Thumbnails: few columns become 16 and 2 rows; past the frame's right
    // edge the region ends at it.
    struct Thumb {
      sBTRect r;
      char const* call;
    } const thumbs[] = {
        {{0, 0, 100, 40}, "Region 9 0 0 160 20"},
        {{3900, 100, 100, 80}, "Region 9 1950 50 2016 90"},
        {{10, 10, 330, 90}, "Region 9 5 5 165 45"},
    };
    for (Thumb const& t : thumbs) {
      regs.calls.clear();
      z.thumbnail = t.r;
      ASSERT_EQ(update(z), 0u) << t.call;
      ASSERT_FALSE(regs.calls.empty());
      EXPECT_EQ(regs.calls.back(), t.call);
    }

    // Malformed updates: refused, nothing programmed or kept.
    std::vector<uint8_t> const header0(s.header, s.header + 16392);
    sAlgoStatSet const before = s;
    regs.calls.clear();
    sAlgoStatZoomUpdate bad = z;
    bad.thumbDownX = 1;  // 0 in the unit's frame
    struct Bad {
      char const* what;
      sAlgoStatZoomUpdate u;
      uint8_t unit;
      uint32_t length;
      char const* text;
    } cases[] = {
        {"unit 2", z, 2, sizeof z, "statistics unit 2 out of range"},
        {"short record", z, 0, sizeof z - 2, "record of"},
        {"down-sampling 0 in the unit's frame", bad, 0, sizeof z, "is 0 in the unit's frame"},
        {"tile interval 0 in the unit's frame", z, 0, sizeof z, "is 0 in the unit's frame"},
        {"tiles past the input", z, 0, sizeof z, "outside the unit's frame"},
        {"colour histogram past 32 bits", z, 0, sizeof z, "outside the unit's frame"},
    };
    cases[3].u.tileIntervalX = 7;
    cases[4].u.tiles.x = 4032;
    cases[5].u.colourHist.width = 0xFFFFFFFF;
    for (Bad const& c : cases) {
      yomble::testing::Clear();
      EXPECT_EQ(update(c.u, c.unit, c.length), kAlgoControlRefused) << c.what;
      EXPECT_NE(yomble::testing::Snapshot().find(c.text), std::string::npos) << c.what;
    }
    sAlgoCmdStatConfig none{};
    EXPECT_EQ(w.algo->StatConfigPost(kAlgoCmdStatZoomUpdate, 0, &none), kAlgoControlRefused);
    EXPECT_TRUE(regs.calls.empty()) << regs.calls.front();
    EXPECT_EQ(std::memcmp(header0.data(), s.header, header0.size()), 0);
    EXPECT_EQ(std::memcmp(before.componentRegions, s.componentRegions, sizeof s.componentRegions), 0);
    EXPECT_EQ(s.tileIntervalX, before.tileIntervalX);
    EXPECT_EQ(s.thumbDownsample[0], before.thumbDownsample[0]);
    w.Destroy();
  });
}

}  // namespace
