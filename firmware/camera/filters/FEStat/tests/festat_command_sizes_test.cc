// Every command the statistics filter takes, by its shortest payload and
// index bound: a payload one byte short, or an index at its bound, is
// refused and changes neither bank, nor the header, nor the filter's state,
// nor (for a command answered at once) the payload; the shortest payload
// with the index below its bound is taken. Every other id is refused.
#include <cstring>
#include <memory>
#include <vector>

#include "camera/festat_commands.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;
using State = CFEStatCommands::eState;

constexpr uint64_t kBlock = 0x1C000;

// A command's id as its callers post it (a number here, so the table
// holds the ids the filter must answer to), its shortest payload (the
// flag included), its index bound (the u32 after the flag stays below it;
// 0: no index) and whether it is answered at once rather than queued.
struct Row {
  uint32_t id;
  uint32_t shortest;
  uint32_t bound;
  bool atOnce;
};
constexpr bool kQ = false, kA = true;
constexpr Row kRows[] = {
    {0, 2, 0, kQ},  // Reset
    {1, 5, 0, kQ},  // ModeSet
    {2, 21, 8, kQ},  // AEWindowSet
    {3, 21, 8, kA},  // AEWindowGet
    {4, 9, 8, kQ},  // AEWindowEnable
    {6, 21, 16, kQ},  // AFWindowSet
    {7, 21, 16, kA},  // AFWindowGet
    {8, 9, 16, kQ},  // AFWindowEnable
    {9, 9, 0, kQ},  // AFWindowsSet
    {11, 21, 8, kQ},  // AWBWindowSet
    {12, 21, 8, kA},  // AWBWindowGet
    {13, 9, 8, kQ},  // AWBWindowEnable
    {14, 13, 4, kQ},  // DPRConfig
    {15, 9, 16, kQ},  // ComponentEnable
    {16, 21, 16, kQ},  // ComponentRegionSet
    {17, 21, 16, kA},  // ComponentRegionGet
    {18, 9, 8, kQ},  // AWBAEPixelFilterSel
    {19, 5, 0, kQ},  // TilePixelFilterSel
    {20, 5, 0, kQ},  // TileIntervalSet
    {21, 17, 0, kA},  // ConfigGet
    {22, 37, 0, kQ},  // LSCConfig
    {23, 42, 8, kQ},  // PixelFilterConfig
    {24, 33, 4, kQ},  // BLCConfig
    {25, 25, 4, kQ},  // IBLCConfig
    {26, 25, 4, kQ},  // AFIBLCConfig
    {27, 60, 0, kQ},  // CSCConfigSet
    {28, 60, 0, kA},  // CSCConfigGet
    {29, 42, 0, kQ},  // CSC2ConfigSet
    {30, 42, 0, kA},  // CSC2ConfigGet
    {31, 59, 0, kQ},  // ColorHistConfigSet
    {32, 59, 0, kA},  // ColorHistConfigGet
    {34, 23, 0, kQ},  // Hist0ConfigSet
    {35, 23, 0, kA},  // Hist0ConfigGet
    {36, 25, 0, kQ},  // Hist1ConfigSet
    {37, 25, 0, kA},  // Hist1ConfigGet
    {33, 11, 0, kQ},  // CSCGammaSet
    {59, 13, 0, kQ},  // SlinMemSet
    {42, 21, 0, kQ},  // CropScaleWindowSet
    {46, 12, 0, kQ},  // ThumbnailConfigSet
    {47, 5, 0, kQ},  // ThumbnailDownsampleSet
    {48, 9, 0, kQ},  // LocalhistConfigSet
    {55, 61, 0, kQ},  // FPNSConfigSet
    {56, 29, 0, kQ},  // FPNSSizeSet
    {39, 9, 0, kQ},  // InputSizeConfig
    {49, 5, 0, kA},  // ModeGet
    {60, 3, 0, kQ},  // AFFloatingWindowSet
    {62, 3, 0, kQ},  // DecimationConfig
    {74, 53, 0, kQ},  // StatZoomUpdate
    {76, 10, 0, kQ},  // AF4FDSourceSet
    {77, 9, 0, kA},  // AF4FDSourceGet
    {78, 13, 0, kQ},  // PreScaleSet
    {79, 21, 0, kQ},  // TileSetup
    {80, 17, 0, kQ},  // AFTileSetup
    {41, 5, 0, kQ},  // AF4FDWindowSet
    {38, 9, 0, kQ},  // StatPixelOutputConfig
    {43, 25, 2, kQ},  // AF2DFilterCoefSet
    {44, 25, 2, kA},  // AF2DFilterCoefGet
    {45, 1, 0, kQ},  // StatInDMAGo
    {50, 33, 0, kQ},  // AFHorzFiltCoefSet
    {51, 5, 0, kQ},  // AFHorzFiltEnableSet
    {52, 7, 0, kQ},  // AFHorzFiltSumModeSet
    {53, 9, 0, kQ},  // AFHorzFiltThdSet
    {54, 21, 17, kQ},  // AFWindow4BracketCaptureSet
    {72, 1, 0, kQ},  // AFWindow4BracketCaptureConfigured
    {58, 2, 0, kQ},  // LocalHistMetaDataEnable
    {63, 2, 0, kQ},  // AF4FDEnableSet
    {64, 2, 0, kQ},  // DecimationClipPreserveSet
    {65, 5, 0, kQ},  // AFBayerYSumModeSet
    {66, 2, 0, kQ},  // AFSumEnableSet
    {67, 2, 0, kQ},  // AFSum2EnableSet
    {68, 2, 0, kQ},  // AFCountValidPixEnableSet
    {69, 5, 0, kQ},  // AFCamYSumModeSet
    {70, 5, 0, kQ},  // AFCamYOutputFunctionSet
    {71, 7, 0, kQ},  // AFBayerYOutputFunctionSet
    {73, 49, 0, kQ},  // PDPInfoSet
    {75, 2, 0, kQ},  // RawAvgModeEnable
    {57, 5, 2, kA},  // RegisterBankOpModeSet
    {61, 10, 0, kA},  // OutputStatsConfig
};

void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  if (at + 4 <= p.size()) std::memcpy(p.data() + at, &v, 4);
}

class CameraFEStatCommandSizes : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    std::memset(h.get(), 0, sizeof *h);
  }
  // A payload of `n` bytes the command takes (when long enough): the apply
  // flag, index `index`, zeros, and the few fields a zero would fail.
  std::vector<uint8_t> Payload(uint32_t id, uint32_t n, uint32_t index) {
    std::vector<uint8_t> p(n, 0);
    if (n) p[0] = 1;
    Put32(p, 1, index);
    switch (id) {
      case kFEStatModeSet: Put32(p, 1, 1); break;
      case kFEStatComponentRegionSet: Put32(p, 1, index ? index : 1); break;
      case kFEStatBLCConfig: Put32(p, 29, 8); break;
      case kFEStatAFWindowsSet: case kFEStatCSCGammaSet: case kFEStatSlinMemSet: {
        uint64_t const address = reinterpret_cast<uintptr_t>(table);
        if (n >= 9) std::memcpy(p.data() + 1, &address, sizeof address);
        break;
      }
      default: break;
    }
    return p;
  }
  // Both banks, the header and the filter's state.
  std::vector<uint32_t> Snapshot(CFEStatCommands const& c) {
    std::vector<uint32_t> s;
    for (uint64_t o = 0; o < 0x6200; o += 4)
      s.push_back(hw.pipe0.Peek<uint32_t>(kBlock + o) ^ (hw.pipe1.Peek<uint32_t>(kBlock + o) << 1));
    uint32_t const* words = reinterpret_cast<uint32_t const*>(h.get());
    s.insert(s.end(), words, words + sizeof *h / 4);
    s.push_back(c.InputMode());
    s.push_back(c.InputWidth());
    s.push_back(c.FreeEntries() + 100 * c.Queued() + 10000 * c.Held());
    s.push_back(c.DecimationPending());
    s.push_back(c.PixelOutputSource());
    s.push_back(c.BracketConfigured());
    return s;
  }
  // The refused command changes nothing, its payload included.
  void ExpectRefused(CFEStatCommands& c, uint32_t id, std::vector<uint8_t> p, char const* what) {
    std::vector<uint32_t> const before = Snapshot(c);
    std::vector<uint8_t> const sent = p;
    EXPECT_EQ(c.Process(id, p.data(), static_cast<uint32_t>(p.size()), State::kIdle), kFEStatRefused)
        << what << " " << id;
    EXPECT_EQ(Snapshot(c), before) << what << " " << id;
    EXPECT_EQ(p, sent) << what << " " << id;
  }
  std::unique_ptr<_FE_3A_Stats_Wendo> h = std::make_unique<_FE_3A_Stats_Wendo>();
  uint8_t table[1024] = {};
};

TEST_F(CameraFEStatCommandSizes, EachCommandRefusesAPayloadOneByteShortAndAnIndexAtItsBound) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    for (Row const& r : kRows) {
      CFEStatCommands c(&drv, h.get(), 0);
      ExpectRefused(c, r.id, Payload(r.id, r.shortest - 1, 0), "one byte short");
      if (r.bound) ExpectRefused(c, r.id, Payload(r.id, r.shortest, r.bound), "index at its bound");
      // The shortest payload is taken: queued while streaming, or answered.
      for (uint32_t index : {0u, r.bound ? r.bound - 1 : 0u}) {
        std::vector<uint8_t> p = Payload(r.id, r.shortest, index);
        EXPECT_EQ(c.Process(r.id, p.data(), r.shortest, State::kReady), 0u) << r.id << " index " << index;
        EXPECT_EQ(c.Queued(), r.atOnce ? 0u : 1u) << r.id;
        c.FlushCommandQueues();
      }
    }
  });
}

TEST_F(CameraFEStatCommandSizes, AnIdWithoutAHandlerIsRefused) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    std::vector<uint32_t> ids = {0x100, 0x10000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t id = 0; id < 0x100; ++id) {
      bool known = false;
      for (Row const& r : kRows) known = known || r.id == id;
      if (!known) ids.push_back(id);
    }
    for (uint32_t id : ids) ExpectRefused(c, id, Payload(id, 64, 0), "no handler");
  });
}

// The edges of the checks beyond length and index bound: the last value
// inside is taken, the first outside refused with nothing changed.
TEST_F(CameraFEStatCommandSizes, EachArgumentCheckTakesItsLastValueAndRefusesTheNext) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    // A field of `width` bytes at `at` set to `value` in the command's
    // shortest payload.
    struct Field {
      uint32_t at, width;
      uint64_t value;
    };
    struct Case {
      char const* what;
      uint32_t id;
      Field field;
      bool taken;
    };
    Case const cases[] = {
        {"input mode 2", kFEStatModeSet, {1, 4, 2}, true},
        {"input mode 3", kFEStatModeSet, {1, 4, 3}, false},
        {"input mode 0", kFEStatModeSet, {1, 4, 0}, false},
        {"region of component 0", kFEStatComponentRegionSet, {1, 4, 0}, false},
        {"face window 15", kFEStatAF4FDWindowSet, {1, 2, 15}, true},
        {"face window 16", kFEStatAF4FDWindowSet, {1, 2, 16}, false},
        {"no face window", kFEStatAF4FDWindowSet, {1, 2, 0xFFFF}, true},
        {"face window 0xFFFE", kFEStatAF4FDWindowSet, {1, 2, 0xFFFE}, false},
        {"decimation x 15", kFEStatDecimationConfig, {1, 1, 15}, true},
        {"decimation x 16", kFEStatDecimationConfig, {1, 1, 16}, false},
        {"decimation y 15", kFEStatDecimationConfig, {2, 1, 15}, true},
        {"decimation y 16", kFEStatDecimationConfig, {2, 1, 16}, false},
        {"face camera 3", kFEStatAF4FDSourceSet, {2, 4, 3}, true},
        {"face camera 4", kFEStatAF4FDSourceSet, {2, 4, 4}, false},
        {"face camera past 32 bits", kFEStatAF4FDSourceSet, {6, 4, 1}, false},
        {"pixel output source 8", kFEStatStatPixelOutputConfig, {1, 4, 8}, true},
        {"pixel output source 9", kFEStatStatPixelOutputConfig, {1, 4, 9}, false},
        {"no pixel output source", kFEStatStatPixelOutputConfig, {1, 4, 0xFFFFFFFF}, true},
        {"pixel output source 0xFFFFFFFE", kFEStatStatPixelOutputConfig, {1, 4, 0xFFFFFFFE}, false},
        {"2-D coefficient set 1", kFEStatAF2DFilterCoefSet, {5, 2, 1}, true},
        {"2-D coefficient set 2", kFEStatAF2DFilterCoefSet, {5, 2, 2}, false},
        {"2-D coefficient set 2 read", kFEStatAF2DFilterCoefGet, {5, 2, 2}, false},
        {"white level depth 16", kFEStatBLCConfig, {29, 4, 16}, true},
        {"white level depth 17", kFEStatBLCConfig, {29, 4, 17}, false},
        {"white level depth 7", kFEStatBLCConfig, {29, 4, 7}, false},
        {"AF windows without a table", kFEStatAFWindowsSet, {1, 8, 0}, false},
        {"gamma without a table", kFEStatCSCGammaSet, {1, 8, 0}, false},
        {"gamma of 257 entries", kFEStatCSCGammaSet, {9, 2, 257}, true},
        {"gamma of 258 entries", kFEStatCSCGammaSet, {9, 2, 258}, false},
        {"linearisation without a table", kFEStatSlinMemSet, {1, 8, 0}, false},
        {"linearisation to entry 257", kFEStatSlinMemSet, {9, 4, 200 | 57u << 16}, true},
        {"linearisation to entry 258", kFEStatSlinMemSet, {9, 4, 200 | 58u << 16}, false},
        {"thumbnail 5", kFEStatThumbnailConfigSet, {1, 2, 5}, true},
        {"thumbnail 6", kFEStatThumbnailConfigSet, {1, 2, 6}, false},
    };
    for (Case const& k : cases) {
      uint32_t shortest = 0;
      bool atOnce = false;
      for (Row const& r : kRows)
        if (r.id == k.id) shortest = r.shortest, atOnce = r.atOnce;
      ASSERT_NE(shortest, 0u) << k.what;
      std::vector<uint8_t> p = Payload(k.id, shortest, 0);
      std::memcpy(p.data() + k.field.at, &k.field.value, k.field.width);
      CFEStatCommands c(&drv, h.get(), 0);
      if (!k.taken) {
        ExpectRefused(c, k.id, p, k.what);
        continue;
      }
      EXPECT_EQ(c.Process(k.id, p.data(), shortest, State::kReady), 0u) << k.what;
      EXPECT_EQ(c.Queued(), atOnce ? 0u : 1u) << k.what;
      c.FlushCommandQueues();
    }
  });
}

}  // namespace
