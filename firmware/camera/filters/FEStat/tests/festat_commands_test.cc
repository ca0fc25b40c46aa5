// The statistics filter's commands over the direct driver on the ISP
// model: applied at once while stopped (bank 0, and bank 1 in bank mode
// 1), queued while streaming and applied at the next frame's programming
// (again on the frame after in bank mode 1), held commands released by the
// next applied one, refusals in the states that take no command, and
// malformed payloads refused with nothing changed.
#include "camera/festat_commands.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;
using State = CFEStatCommands::eState;

constexpr uint64_t kBlock = 0x1C000;

// A payload: the flag, then the arguments.
struct Payload {
  std::vector<uint8_t> bytes;
  explicit Payload(bool flag = true) { bytes.push_back(flag ? 1 : 0); }
  Payload& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Payload& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Payload& Zoom(uint16_t x, uint16_t y, uint16_t w, uint16_t h) { return U16(x).U16(y).U16(w).U16(h); }
  Payload& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Payload& Rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return U32(x).U32(y).U32(w).U32(h); }
  Payload& Cut(size_t n) {
    bytes.resize(n);
    return *this;
  }
};

class CameraFEStatCommands : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    std::memset(h.get(), 0, sizeof *h);
  }
  uint32_t A(uint64_t o) { return hw.pipe0.Peek<uint32_t>(kBlock + o); }
  uint32_t B(uint64_t o) { return hw.pipe1.Peek<uint32_t>(kBlock + o); }
  static uint32_t Run(CFEStatCommands& c, uint32_t id, Payload p, State s) {
    return c.Process(id, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), s);
  }
  std::unique_ptr<_FE_3A_Stats_Wendo> h = std::make_unique<_FE_3A_Stats_Wendo>();
};

TEST_F(CameraFEStatCommands, StoppedCommandsApplyAtOnceToBankZeroAndInModeOneToBothBanks) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("FEStat0Driver00", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    EXPECT_EQ(Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle), 0u);
    EXPECT_EQ(Run(c, kFEStatAEWindowSet, Payload().U32(1).Rect(10, 20, 100, 200), State::kIdle), 0u);
    EXPECT_EQ(A(0x443C + 4), 8u | 20u << 16);
    EXPECT_EQ(A(0x445C + 4), 108u | 220u << 16);
    EXPECT_EQ(B(0x443C + 4), 0u);
    EXPECT_EQ(h->aeSize[1], 200u | 100u << 16);
    EXPECT_EQ(Run(c, kFEStatAEWindowEnable, Payload().U32(1).U32(1), State::kReset), 0u);
    EXPECT_EQ(A(0x441C + 4) >> 31, 1u);
    EXPECT_EQ(h->aeEnabled[1], 1);
    // Bank mode 1: both banks.
    EXPECT_EQ(Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kIdle), 0u);
    EXPECT_EQ(Run(c, kFEStatAFWindowSet, Payload().U32(15).Rect(64, 16, 512, 400), State::kIdle), 0u);
    EXPECT_EQ(c.BankOpMode(), kBankOpBoth);
    EXPECT_EQ(A(0x44D8 + 60), 64u | 16u << 16);
    EXPECT_EQ(B(0x44D8 + 60), 64u | 16u << 16);
    EXPECT_EQ(drv.BankInUse(), 0u);
    EXPECT_EQ(c.FreeEntries(), 96u);
    // A window near the frame's edge is clamped to it; AWB is not.
    EXPECT_EQ(Run(c, kFEStatAEWindowSet, Payload().U32(2).Rect(700, 470, 100, 100), State::kIdle), 0u);
    EXPECT_EQ(A(0x443C + 8), 636u | 468u << 16);
    EXPECT_EQ(A(0x445C + 8), 640u | 480u << 16);
    EXPECT_EQ(Run(c, kFEStatAWBWindowSet, Payload().U32(3).Rect(700, 470, 100, 100), State::kIdle), 0u);
    EXPECT_EQ(h->awbSize[3], 100u | 100u << 16);
  });
}

TEST_F(CameraFEStatCommands, StreamingCommandsWaitForTheNextFrameAndReplayInBankModeOne) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kReady);
    EXPECT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(4).U32(1), State::kCollecting), 0u);
    EXPECT_EQ(c.Queued(), 1u);
    EXPECT_EQ(A(0x4498 + 16) >> 31, 0u);
    // Frame N in bank 0.
    drv.RegisterBankSelect(kRegisterBank0);
    c.CommandProcess();
    EXPECT_EQ(A(0x4498 + 16) >> 31, 1u);
    EXPECT_EQ(B(0x4498 + 16) >> 31, 0u);
    EXPECT_EQ(c.Replayed(), 1u);
    // Frame N + 1 in bank 1: the same command again.
    drv.RegisterBankSelect(kRegisterBank1);
    c.CommandProcess();
    EXPECT_EQ(B(0x4498 + 16) >> 31, 1u);
    EXPECT_EQ(c.Replayed(), 0u);
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}

TEST_F(CameraFEStatCommands, HeldCommandsGoFirstWithTheNextAppliedOne) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    // Held: the window at 100, then 200; then an applied one moves them.
    EXPECT_EQ(Run(c, kFEStatAEWindowSet, Payload(false).U32(0).Rect(100, 0, 40, 40), State::kReady), 0u);
    EXPECT_EQ(Run(c, kFEStatAEWindowSet, Payload(false).U32(0).Rect(200, 0, 40, 40), State::kReady), 0u);
    EXPECT_EQ(c.Held(), 2u);
    c.CommandProcess();
    EXPECT_EQ(A(0x443C), 0u);
    EXPECT_EQ(Run(c, kFEStatAEWindowEnable, Payload(true).U32(0).U32(1), State::kCollectingNext), 0u);
    EXPECT_EQ(c.Held(), 0u);
    EXPECT_EQ(c.Queued(), 3u);
    c.CommandProcess();
    EXPECT_EQ(A(0x443C) & 0x1FFF, 200u);
    EXPECT_EQ(A(0x441C) >> 31, 1u);
    // A reset drops what is queued and held.
    Run(c, kFEStatAEWindowSet, Payload(false).U32(0).Rect(1, 0, 40, 40), State::kReady);
    Run(c, kFEStatAEWindowSet, Payload(true).U32(0).Rect(2, 0, 40, 40), State::kReady);
    EXPECT_EQ(Run(c, kFEStatReset, Payload().U8(1), State::kIdle), 0u);
    EXPECT_EQ(c.ResetsPosted(), 1u);
    EXPECT_EQ(c.Queued() + c.Held(), 0u);
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}

TEST_F(CameraFEStatCommands, QueriesAnswerAtOnceWithTheReadBack) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(1280).U32(960), State::kIdle);
    c.SetScale(0x8000, 0x8000);  // half size
    Run(c, kFEStatAFWindowSet, Payload().U32(2).Rect(200, 96, 400, 200), State::kIdle);
    EXPECT_EQ(A(0x44D8 + 8), 100u | 48u << 16);
    Payload get = Payload().U32(2).Rect(0, 0, 0, 0);
    EXPECT_EQ(c.Process(kFEStatAFWindowGet, get.bytes.data(), 21, State::kStopping), 0u);
    sBTRect r;
    std::memcpy(&r, get.bytes.data() + 5, sizeof r);
    EXPECT_EQ(r.x, 200u);
    EXPECT_EQ(r.y, 96u);
    EXPECT_EQ(r.width, 400u);
    EXPECT_EQ(r.height, 200u);
    Payload config = Payload().U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(c.Process(kFEStatConfigGet, config.bytes.data(), 17, State::kCollecting), 0u);
    sCFEStatConfig cfg;
    std::memcpy(&cfg, config.bytes.data() + 1, sizeof cfg);
    EXPECT_EQ(cfg.alignment, 64u);
    EXPECT_EQ(cfg.totalSize, h->totalSize);
    EXPECT_GT(cfg.totalSize, 16448u);
    Payload mode = Payload().U32(0);
    EXPECT_EQ(c.Process(kFEStatModeGet, mode.bytes.data(), 5, State::kCreated), 0u);
    EXPECT_EQ(mode.bytes[1], 2) << "streaming input mode 2 until the host sets one";
    uint8_t const flags[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    uint8_t out[10];
    std::memcpy(out, flags, 10);
    EXPECT_EQ(c.Process(kFEStatOutputStatsConfig, out, 10, State::kCollecting), 0u);
    EXPECT_EQ(c.OutConfig().flag[0], 0);
    EXPECT_EQ(c.OutConfig().flag[8], 1);
  });
}

TEST_F(CameraFEStatCommands, ComponentsEnableAndTakeTheirMappedRegions) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    EXPECT_EQ(Run(c, kFEStatComponentEnable, Payload().U32(3).U32(0), State::kIdle), 0u);
    EXPECT_EQ(A(0x418C) & 1, 0u);
    EXPECT_EQ(h->colorHistEnabled, 0);
    EXPECT_EQ(Run(c, kFEStatComponentEnable, Payload().U32(14).U32(1), State::kIdle), 0u);
    EXPECT_EQ(A(0x4748) & 1, 1u);
    EXPECT_EQ(h->hist0BEnabled, 1);
    EXPECT_EQ(Run(c, kFEStatComponentEnable, Payload().U32(1).U32(1), State::kIdle), 0u);
    EXPECT_EQ(A(0x274) & 1, 0u);  // bypass off
    EXPECT_EQ(Run(c, kFEStatComponentRegionSet, Payload().U32(4).Rect(16, 8, 608, 464), State::kIdle), 0u);
    EXPECT_EQ(A(0x4490), 16u | 8u << 16);
    EXPECT_EQ(A(0x4494), 624u | 472u << 16);
    EXPECT_EQ(h->rowSumHeight, 464);
    EXPECT_EQ(h->rowSumWidth, 608);
    EXPECT_EQ(Run(c, kFEStatComponentRegionSet, Payload().U32(7).Rect(0, 0, 640, 480), State::kIdle), 0u);
    EXPECT_EQ(A(0x4484), 640u | 480u << 16);
    // A region past the crop is cut to it.
    EXPECT_EQ(Run(c, kFEStatComponentRegionSet, Payload().U32(5).Rect(600, 400, 400, 400), State::kIdle), 0u);
    EXPECT_EQ(A(0x473C), 640u | 480u << 16);
    Payload get = Payload().U32(5).Rect(0, 0, 0, 0);
    EXPECT_EQ(c.Process(kFEStatComponentRegionGet, get.bytes.data(), 21, State::kReady), 0u);
    sBTRect r;
    std::memcpy(&r, get.bytes.data() + 5, sizeof r);
    EXPECT_EQ(r.x, 600u);
    EXPECT_EQ(r.width, 40u);
  });
}

// Malformed payloads, indices, components, modes and ids; the states that
// take no command; a pool with no entry left. Each is refused and changes
// neither bank, nor the header, nor the filter's state.
TEST_F(CameraFEStatCommands, MalformedCommandsAreRefusedAndChangeNothing) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0, 2);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    auto snapshot = [this, &c] {
      std::vector<uint32_t> s;
      for (uint64_t o = 0; o < 0x6200; o += 4) s.push_back(A(o) ^ (B(o) << 1));
      uint32_t const* hw32 = reinterpret_cast<uint32_t const*>(h.get());
      s.insert(s.end(), hw32, hw32 + sizeof *h / 4);
      s.push_back(c.InputMode());
      s.push_back(c.BankOpMode());
      s.push_back(c.InputWidth());
      s.push_back(c.FreeEntries() + 100 * c.Queued() + 10000 * c.Held());
      return s;
    };
    std::vector<uint32_t> const before = snapshot();
    struct Case {
      char const* what;
      uint32_t id;
      Payload payload;
      State state;
    };
    std::vector<Case> const cases = {
        {"AE window 8", kFEStatAEWindowSet, Payload().U32(8).Rect(0, 0, 8, 8), State::kIdle},
        {"AE window 0xFFFFFFFF", kFEStatAEWindowSet, Payload().U32(0xFFFFFFFF).Rect(0, 0, 8, 8), State::kIdle},
        {"AE window without its rectangle", kFEStatAEWindowSet, Payload().U32(0).Cut(20), State::kIdle},
        {"AWB window 8", kFEStatAWBWindowSet, Payload().U32(8).Rect(0, 0, 8, 8), State::kIdle},
        {"AF window 16", kFEStatAFWindowSet, Payload().U32(16).Rect(0, 0, 8, 8), State::kIdle},
        {"AE enable 8", kFEStatAEWindowEnable, Payload().U32(8).U32(1), State::kIdle},
        {"AWB enable short", kFEStatAWBWindowEnable, Payload().U32(0).Cut(8), State::kIdle},
        {"AF enable 16", kFEStatAFWindowEnable, Payload().U32(16).U32(1), State::kReady},
        {"component 16", kFEStatComponentEnable, Payload().U32(16).U32(1), State::kIdle},
        {"region of component 0", kFEStatComponentRegionSet, Payload().U32(0).Rect(0, 0, 8, 8), State::kIdle},
        {"region of component 99", kFEStatComponentRegionSet, Payload().U32(99).Rect(0, 0, 8, 8), State::kIdle},
        {"mode 3", kFEStatModeSet, Payload().U32(3), State::kIdle},
        {"mode without its word", kFEStatModeSet, Payload().Cut(3), State::kIdle},
        {"bank mode 2", kFEStatRegisterBankOpModeSet, Payload().U32(2), State::kIdle},
        {"input size short", kFEStatInputSizeConfig, Payload().U32(1).Cut(6), State::kIdle},
        {"reset without its byte", kFEStatReset, Payload().Cut(1), State::kIdle},
        {"empty payload", kFEStatAEWindowEnable, Payload().Cut(0), State::kIdle},
        {"output flags short", kFEStatOutputStatsConfig, Payload().Cut(9), State::kIdle},
        {"configuration reply too short", kFEStatConfigGet, Payload().Cut(16), State::kIdle},
        {"AE get 8", kFEStatAEWindowGet, Payload().U32(8).Rect(0, 0, 0, 0), State::kIdle},
        {"pixel threshold (no handler)", kFEStatAEPixelThresholdSet, Payload().U32(1).U32(2), State::kIdle},
        {"AF pixel threshold (no handler)", kFEStatAFPixelThresholdSet, Payload().U32(1).U32(2), State::kIdle},
        {"id 81", 81, Payload().U32(1), State::kIdle},
        {"id 0xFFFFFFFF", 0xFFFFFFFF, Payload().U32(1), State::kIdle},
        {"a payload longer than an entry", kFEStatAEWindowEnable, Payload().U32(0).U32(1).Cut(193), State::kIdle},
        {"created", kFEStatAEWindowEnable, Payload().U32(0).U32(1), State::kCreated},
        {"stopping", kFEStatAEWindowEnable, Payload().U32(0).U32(1), State::kStopping},
        {"stopping next", kFEStatModeSet, Payload().U32(2), State::kStoppingNext},
        {"tile interval short", kFEStatTileIntervalSet, Payload().U32(0).Cut(4), State::kIdle},
        {"floating window without its mask", kFEStatAFFloatingWindowSet, Payload().Cut(2), State::kIdle},
        {"decimation shift 16", kFEStatDecimationConfig, Payload().U8(16).U8(0), State::kIdle},
        {"decimation shift 255 down", kFEStatDecimationConfig, Payload().U8(0).U8(255), State::kReady},
        {"decimation without its y", kFEStatDecimationConfig, Payload().U8(1), State::kIdle},
        {"zoom record short", kFEStatStatZoomUpdate, Payload().Cut(52), State::kIdle},
        {"face source camera 4", kFEStatAF4FDSourceSet, Payload().U8(1).U32(4).U32(0), State::kIdle},
        {"face source camera 2^32", kFEStatAF4FDSourceSet, Payload().U8(1).U32(0).U32(1), State::kIdle},
        {"face source short", kFEStatAF4FDSourceSet, Payload().U8(1).U32(0).Cut(9), State::kIdle},
        {"face source reply short", kFEStatAF4FDSourceGet, Payload().Cut(8), State::kIdle},
        {"pre-scale short", kFEStatPreScaleSet, Payload().U32(1).U32(1).Cut(12), State::kIdle},
        {"tile set-up short", kFEStatTileSetup, Payload().U32(0).Rect(0, 0, 8, 8).Cut(20), State::kIdle},
        {"face window 16", kFEStatAF4FDWindowSet, Payload().U16(16).U16(4096), State::kIdle},
        {"face window without its scale", kFEStatAF4FDWindowSet, Payload().U16(1), State::kIdle},
        {"AF tile set-up short", kFEStatAFTileSetup, Payload().Rect(0, 0, 8, 8).Cut(16), State::kIdle},
    };
    for (Case const& k : cases) {
      Payload p = k.payload;
      EXPECT_EQ(c.Process(k.id, p.bytes.empty() ? nullptr : p.bytes.data(), static_cast<uint32_t>(p.bytes.size()),
                          k.state),
                kFEStatRefused)
          << k.what;
      EXPECT_EQ(snapshot(), before) << k.what;
    }
    // Two entries: a third queued command finds none.
    EXPECT_EQ(Run(c, kFEStatAEWindowEnable, Payload().U32(0).U32(1), State::kReady), 0u);
    EXPECT_EQ(Run(c, kFEStatAEWindowEnable, Payload().U32(1).U32(1), State::kReady), 0u);
    EXPECT_EQ(Run(c, kFEStatAEWindowEnable, Payload().U32(2).U32(1), State::kReady), kFEStatRefused);
    EXPECT_EQ(c.Queued(), 2u);
    c.CommandProcess();
    EXPECT_EQ(A(0x441C + 8) >> 31, 0u);
    EXPECT_EQ(c.FreeEntries(), 2u);
  });
}

}  // namespace

// The dense focus-tile grid follows the focus-tile region (component 15),
// AF windows 0 and 15 and the face: the centre in 5 x 3 cells, the extent
// of the AF windows and the face in 4 x 4, the AF tile mode words
// recording which are mapped. Channels 2 and 3 have no dense grid.
TEST_F(CameraFEStatCommands, TheDenseGridFollowsTheFocusRegionTheAFWindowsAndTheFace) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle);
    EXPECT_EQ(c.DenseGrid(), nullptr);
    Run(c, kFEStatAFWindowSet, Payload().U32(0).Rect(1200, 900, 400, 300), State::kIdle);
    EXPECT_EQ(c.DenseGrid(), nullptr);  // no focus-tile region yet
    EXPECT_EQ(Run(c, kFEStatComponentRegionSet, Payload().U32(15).Rect(1000, 750, 2000, 1500), State::kIdle), 0u);
    CFEStatDenseGrid const* g = c.DenseGrid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->StartX(), 1000);
    EXPECT_EQ(g->StartY(), 752);  // aligned to 4
    EXPECT_EQ(g->EndX(), 3000);
    EXPECT_EQ(g->EndY(), 1876);  // the grid ends at the centre's bottom
    EXPECT_EQ(g->Columns(), 62u);
    EXPECT_EQ(g->Rows(), 93u);
    EXPECT_EQ(A(0x4838), 1000u | 752u << 16);  // the AF tile region programmed
    EXPECT_EQ(h->afTileColumns, 62);
    auto modes = [this] {
      return std::vector<uint32_t>{h->afTileMode[0], h->afTileMode[1], h->afTileMode[2], h->afTileMode[3]};
    };
    EXPECT_EQ(modes(), (std::vector<uint32_t>{1, 0, 0, 0}));
    EXPECT_EQ(g->RegionMap(0).cellColumns, 5u);
    EXPECT_EQ(g->RegionMap(0).cellRows, 3u);
    // The centre from a quarter in, (1500 - 1000) / 32 + 1 = 16 to 46,
    // widened to 35 tiles.
    EXPECT_EQ(g->RegionMap(0).firstColumn, 14u);
    EXPECT_EQ(g->RegionMap(0).lastColumn, 48u);
    // AF window 15 below the centre: the extent of windows 0 to 15 mapped.
    Run(c, kFEStatAFWindowSet, Payload().U32(15).Rect(2400, 1600, 400, 300), State::kIdle);
    EXPECT_EQ(modes(), (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(g->RegionMap(2).cellColumns, 4u);
    EXPECT_EQ(g->RegionMap(2).cellRows, 4u);
    EXPECT_GE(g->RegionMap(2).columnsSpanned, 12u);
    // A face below the centre: the grid reaches down to it.
    sBTRect const face{1800, 1900, 200, 200};
    c.DenseGridFace(&face);
    EXPECT_EQ(g->EndY(), 2100);
    EXPECT_EQ(modes(), (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_TRUE(g->Mapped(1));
    EXPECT_EQ(g->RegionMap(1).cellColumns, 4u);
    EXPECT_EQ(g->RegionMap(1).cellRows, 4u);
    EXPECT_GE(g->RegionMap(1).rowsSpanned, 12u);
    // The face gone: the centre only again.
    c.DenseGridFace(nullptr);
    EXPECT_EQ(g->EndY(), 1876);
    EXPECT_EQ(modes(), (std::vector<uint32_t>{1, 0, 0, 0}));
    // Channel 2: the region is kept, no grid.
    CFEStatCommands other(&drv, h.get(), 2);
    Run(other, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle);
    Run(other, kFEStatComponentRegionSet, Payload().U32(15).Rect(1000, 750, 2000, 1500), State::kIdle);
    EXPECT_EQ(other.DenseGrid(), nullptr);
  });
}

// A zoom re-aims the statistics in one command (crop-scale window, tile
// interval and region, focus-tile region and its dense grid, histograms,
// thumbnail widened to 16 columns or pulled inside the frame); a
// decimation change waits for the next frame's programming and then
// programs every saved window and region again at the new scale.
TEST_F(CameraFEStatCommands, AZoomReAimsTheStatisticsAndADecimationChangeRescalesThem) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle);
    auto zoom = [](uint16_t tx, uint16_t ty, uint16_t w, uint16_t hh, uint16_t nx, uint16_t ny) {
      return Payload()
          .U16(1).U16(2).U16(64).U16(48)
          .Zoom(0, 0, 2000, 1500)       // crop
          .Zoom(0, 0, 4000, 3000)       // tiles
          .Zoom(1000, 750, 2000, 1500)  // focus tiles
          .Zoom(0, 0, 4000, 3000)       // histograms
          .Zoom(tx, ty, w, hh)          // thumbnail
          .U16(nx).U16(ny);
    };
    EXPECT_EQ(Run(c, kFEStatStatZoomUpdate, zoom(1800, 1400, 400, 200, 40, 20), State::kIdle), 0u);
    EXPECT_EQ(h->cropScaleWidth, 2000);
    EXPECT_EQ(h->cropScaleHeight, 1500);
    EXPECT_EQ(A(0x4484), 4000u | 3000u << 16);  // tile region end
    EXPECT_EQ(A(0x473C), 4000u | 3000u << 16);  // histogram 0 region end
    ASSERT_NE(c.DenseGrid(), nullptr);
    EXPECT_EQ(h->afTileMode[0], 1u);
    EXPECT_TRUE(c.DecimationPending());
    struct Thumb {
      char const* what;
      uint16_t x, y, w, h, nx, ny;
      uint16_t ox, oy, columns, rows;
    } const thumbs[] = {
        {"as asked", 1800, 1400, 400, 200, 40, 20, 1800, 1400, 40, 20},
        {"narrow: 16 columns, centred", 1800, 1400, 100, 100, 10, 10, 1770, 1400, 16, 10},
        {"one step high: two rows", 1800, 1400, 400, 10, 40, 1, 1800, 1400, 40, 2},
        {"at the far edge: pulled in", 3900, 2900, 400, 200, 40, 20, 3840, 2900, 16, 10},
    };
    for (auto const& t : thumbs) {
      EXPECT_EQ(Run(c, kFEStatStatZoomUpdate, zoom(t.x, t.y, t.w, t.h, t.nx, t.ny), State::kIdle), 0u) << t.what;
      EXPECT_EQ(h->thumbnailOriginX, t.ox) << t.what;
      EXPECT_EQ(h->thumbnailOriginY, t.oy) << t.what;
      EXPECT_EQ(h->thumbnailDownX, t.columns) << t.what;
      EXPECT_EQ(h->thumbnailDownY, t.rows) << t.what;
      EXPECT_LE(h->thumbnailOriginX + (h->thumbnailSizeWord >> 16), 4000u) << t.what;
    }
    // No thumbnail steps: the thumbnail is left as it was.
    EXPECT_EQ(Run(c, kFEStatStatZoomUpdate, zoom(0, 0, 400, 200, 0, 20), State::kIdle), 0u);
    EXPECT_EQ(h->thumbnailOriginX, 3840);
    c.CommandProcess();  // the zoom's decimation: unchanged shifts
    EXPECT_FALSE(c.DecimationPending());
    // The decimation change: applied with the next frame.
    Run(c, kFEStatAEWindowSet, Payload().U32(0).Rect(400, 300, 800, 600), State::kIdle);
    Run(c, kFEStatAFWindowSet, Payload().U32(1).Rect(1000, 1000, 400, 400), State::kIdle);
    EXPECT_EQ(A(0x44D8 + 4), 1000u | 1000u << 16);
    EXPECT_EQ(Run(c, kFEStatDecimationConfig, Payload().U8(1).U8(1), State::kReady), 0u);
    c.CommandProcess();
    EXPECT_EQ(c.DecimX(), 1);
    EXPECT_EQ(h->decimX, 1);
    EXPECT_EQ(h->decimY, 1);
    EXPECT_EQ(A(0x44D8 + 4), 500u | 500u << 16);  // AF window 1 at half scale
    EXPECT_EQ(A(0x443C), 200u | 148u << 16);      // AE window 0 again, as an AWB window
    // The tile region at half scale in whole tiles: 62 x 62 tiles of 64 x 48
    // input pixels, 32 x 24 at half scale (1984 x 1488).
    EXPECT_EQ(A(0x4484), 1984u | 1488u << 16);
    EXPECT_EQ(A(0x4488), 32u | 24u << 16);
    EXPECT_EQ(c.DenseGrid()->EndX(), 1500);       // the grid over the halved focus region
    // The face source: cameras 0 to 3, answered at once.
    EXPECT_EQ(Run(c, kFEStatAF4FDSourceSet, Payload().U8(1).U32(3).U32(0), State::kIdle), 0u);
    Payload get = Payload().U32(0).U32(0);
    EXPECT_EQ(c.Process(kFEStatAF4FDSourceGet, get.bytes.data(), 9, State::kCollecting), 0u);
    EXPECT_EQ(get.bytes[1], 3);
    // The floating window: the lowest bit of the mask, read back; mask 0: none.
    EXPECT_EQ(Run(c, kFEStatAFFloatingWindowSet, Payload().U16(0x0006), State::kIdle), 0u);
    EXPECT_EQ(c.FloatingWindow(), 1);
    EXPECT_EQ(c.DefaultFloatingWindow().x, 1000u);
    EXPECT_EQ(Run(c, kFEStatAFFloatingWindowSet, Payload().U16(0), State::kIdle), 0u);
    EXPECT_EQ(c.FloatingWindow(), 0xFFFF);
  });
}

// A face becomes AWB windows 2 and 3 (40 % and 60 % of the face window);
// without a face they are disabled and parked; a face outside 0..1, or one
// too small for either share, changes nothing. The face window index reads its AF window back as the default.
TEST_F(CameraFEStatCommands, AFaceBecomesAWBWindowsTwoAndThree) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(400).U32(300), State::kIdle);
    Run(c, kFEStatAFWindowSet, Payload().U32(4).Rect(100, 100, 80, 80), State::kIdle);
    EXPECT_EQ(Run(c, kFEStatAF4FDWindowSet, Payload().U16(4).U16(4096), State::kIdle), 0u);
    EXPECT_EQ(c.FaceWindow(), 4);
    float const face[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    c.AWBFaceProcess(face, 400, 300);  // no crop-scale window yet: no face
    EXPECT_EQ(c.AWBFaceWindow().width, 0u);
    EXPECT_EQ(A(0x443C + 8), 0u);
    EXPECT_EQ(A(0x445C + 8), 100u | 100u << 16);  // parked
    Payload zoom = Payload().U16(0).U16(0).U16(0).U16(0);
    for (int i = 0; i < 5; ++i) zoom.U16(0).U16(0).U16(0).U16(0);
    Run(c, kFEStatStatZoomUpdate, zoom.U16(0).U16(0), State::kIdle);
    c.AWBFaceProcess(face, 400, 300);
    EXPECT_EQ(c.AWBFaceWindow().x, 100u);
    EXPECT_EQ(c.AWBFaceWindow().width, 200u);
    // 40 %: 80 x 60 around (200, 150); 60 %: 120 x 90.
    EXPECT_EQ(A(0x443C + 8), 160u | 120u << 16);
    EXPECT_EQ(h->awbSize[2], 60u | 80u << 16);
    EXPECT_EQ(h->awbSize[3], 92u | 120u << 16);
    EXPECT_EQ(h->awbEnabled[3], 1);
    std::vector<uint32_t> const before = {A(0x443C + 8), A(0x443C + 12), h->awbSize[2], h->awbSize[3]};
    float const bad[4] = {0.25f, 1.5f, 0.5f, 0.5f};
    yomble::testing::Clear();
    c.AWBFaceProcess(bad, 400, 300);
    EXPECT_EQ((std::vector<uint32_t>{A(0x443C + 8), A(0x443C + 12), h->awbSize[2], h->awbSize[3]}), before);
    EXPECT_NE(yomble::testing::Snapshot().find(
                  "Invalid window from ROI service x 0.250000 y 1.500000 w 0.500000 h 0.500000"),
              std::string::npos)
        << yomble::testing::Snapshot();
    // A face of a pixel: a window of 1 x 1 whose shares have no size, so
    // both windows stay where the last face put them, still enabled.
    float const speck[4] = {0.5f, 0.5f, 0.004f, 0.004f};
    c.AWBFaceProcess(speck, 400, 300);
    EXPECT_EQ(c.AWBFaceWindow().width, 1u);
    EXPECT_EQ((std::vector<uint32_t>{A(0x443C + 8), A(0x443C + 12), h->awbSize[2], h->awbSize[3]}), before);
    EXPECT_EQ(h->awbEnabled[2], 1);
    EXPECT_EQ(h->awbEnabled[3], 1);
    c.AWBFaceProcess(nullptr, 400, 300);
    EXPECT_EQ(A(0x443C + 8), 0u);
    EXPECT_EQ(A(0x445C + 12), 100u | 100u << 16);
    EXPECT_EQ(h->awbSize[2], 0u);
    EXPECT_EQ(h->awbEnabled[2], 0);
  });
}

// A face becomes the face AF window (and, on channels 0 and 1, the face
// region of the dense grid) once it is large enough; without a face, or
// with one outside 0..1, the default face window is programmed again.
TEST_F(CameraFEStatCommands, AFaceBecomesTheFaceAFWindow) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle);
    Run(c, kFEStatComponentRegionSet, Payload().U32(15).Rect(1000, 750, 2000, 1500), State::kIdle);
    Run(c, kFEStatAFWindowSet, Payload().U32(4).Rect(1800, 1300, 400, 400), State::kIdle);
    Run(c, kFEStatAF4FDWindowSet, Payload().U16(4).U16(4096), State::kIdle);
    Payload zoom = Payload().U16(0).U16(0).U16(0).U16(0);
    zoom.Zoom(0, 0, 4000, 3000).Zoom(0, 0, 4000, 3000).Zoom(1000, 750, 2000, 1500).Zoom(0, 0, 4000, 3000);
    Run(c, kFEStatStatZoomUpdate, zoom.Zoom(0, 0, 0, 0).U16(0).U16(0), State::kIdle);
    sBTRect const def = c.FaceAFWindow();
    EXPECT_EQ(def.x, 1800u);
    // 0.45 / 0.45 / 0.1 / 0.1 of 4000 x 3000: 400 x 300, diagonal 500: mode 0 sets the flag.
    float const face[4] = {0.45f, 0.45f, 0.1f, 0.1f};
    c.FaceAFProcess(face, 4000, 3000, 0, true);
    EXPECT_TRUE(c.FaceSizeFlag());
    EXPECT_EQ(c.FaceAFWindow().x, 1796u);  // 449 thousandths (truncated), down to 4
    EXPECT_EQ(c.FaceAFWindow().y, 1344u);
    EXPECT_EQ(c.FaceAFWindow().width, 400u);
    EXPECT_EQ(h->faceWindow, 4);
    EXPECT_EQ(h->faceWindowSize, 100u << 16 | 100u);  // the face in thousandths: width high, height low
    EXPECT_EQ(A(0x44D8 + 16), 1796u | 1344u << 16);  // AF window 4: the face
    EXPECT_EQ(h->afTileMode[1], 1u);                 // the face region of the dense grid
    // A record without faces that names its main face: the face window is
    // the default, and the flag follows the mode's hysteresis for a window
    // of 4 x 4 (cleared in modes 0-2, kept in mode 3), and the test of the
    // AF tile region when face AF is allowed (the window lies at the
    // frame's corner, outside it).
    struct NoFaces {
      uint32_t mode;
      bool allowed, flag;
    } const noFaces[] = {{3, false, true}, {3, true, false}, {0, false, false}, {1, false, false}, {2, true, false}};
    for (NoFaces const& n : noFaces) {
      c.FaceAFProcess(face, 4000, 3000, 0, true);
      ASSERT_TRUE(c.FaceSizeFlag());
      c.FaceAFProcess(nullptr, 4000, 3000, n.mode, n.allowed, true);
      EXPECT_EQ(c.FaceSizeFlag(), n.flag) << n.mode << " " << n.allowed;
      EXPECT_EQ(c.FaceAFWindow().y, def.y) << n.mode << " " << n.allowed;
      EXPECT_EQ(h->faceWindowSize, 0u) << n.mode << " " << n.allowed;
    }
    // The flag kept in mode 3: the next face is the face window at once.
    c.FaceAFProcess(face, 4000, 3000, 0, true);
    c.FaceAFProcess(nullptr, 4000, 3000, 3, false, true);
    c.FaceAFProcess(face, 4000, 3000, 3, true);
    EXPECT_EQ(A(0x44D8 + 16), 1796u | 1344u << 16);
    EXPECT_EQ(h->faceWindowSize, 100u << 16 | 100u);
    c.FaceAFProcess(face, 4000, 3000, 0, true);
    // Modes 1 and 2: 500 is below 582: the flag clears, the default comes back.
    c.FaceAFProcess(face, 4000, 3000, 1, true);
    EXPECT_FALSE(c.FaceSizeFlag());
    EXPECT_EQ(c.FaceAFWindow().y, def.y);
    EXPECT_EQ(h->afTileMode[1], 0u);
    // Not allowed, outside 0..1, not finite, or no face: the default.
    float const bad[4] = {0.45f, 1.2f, 0.1f, 0.1f};
    float const nan[4] = {0.45f, std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.1f};
    for (float const* f : {face, bad, nan, static_cast<float const*>(nullptr)}) {
      c.FaceAFProcess(f, 4000, 3000, 0, f != face);
      EXPECT_EQ(c.FaceAFWindow().y, def.y);
      EXPECT_EQ(h->faceWindowSize, 0u);
    }
    // A face outside the focus-tile region gives no face window.
    float const far[4] = {0.0f, 0.0f, 0.1f, 0.1f};
    c.FaceAFProcess(far, 4000, 3000, 0, true);
    EXPECT_FALSE(c.FaceSizeFlag());
    EXPECT_EQ(c.FaceAFWindow().y, def.y);
    // The host places the face window's index again: its window read back
    // is the default, and the parked face window follows it; with a face in
    // force the face window stays on the face.
    Run(c, kFEStatAFWindowSet, Payload().U32(4).Rect(1600, 1200, 400, 400), State::kIdle);
    EXPECT_EQ(c.DefaultFaceWindow().x, 1600u);
    EXPECT_EQ(c.DefaultFaceWindow().y, 1200u);
    EXPECT_EQ(c.FaceAFWindow().x, 1600u);
    c.FaceAFProcess(face, 4000, 3000, 0, true);
    ASSERT_EQ(c.FaceAFWindow().x, 1796u);
    Run(c, kFEStatAFWindowSet, Payload().U32(4).Rect(2000, 1200, 400, 400), State::kIdle);
    EXPECT_EQ(c.DefaultFaceWindow().x, 2000u);
    EXPECT_EQ(c.FaceAFWindow().x, 1796u);
    c.FaceAFProcess(nullptr, 4000, 3000, 0, true);
    EXPECT_EQ(c.FaceAFWindow().x, 2000u);
    // Another index leaves both; the floating window's index its default.
    Run(c, kFEStatAFWindowSet, Payload().U32(5).Rect(100, 100, 400, 400), State::kIdle);
    EXPECT_EQ(c.DefaultFaceWindow().x, 2000u);
    EXPECT_EQ(Run(c, kFEStatAFFloatingWindowSet, Payload().U16(1u << 6), State::kIdle), 0u);
    Run(c, kFEStatAFWindowSet, Payload().U32(6).Rect(2400, 1600, 400, 400), State::kIdle);
    EXPECT_EQ(c.DefaultFloatingWindow().x, 2400u);
    EXPECT_EQ(c.DefaultFloatingWindow().y, 1600u);
    EXPECT_EQ(c.DefaultFaceWindow().x, 2000u);
    // Without an AF tile region a record without faces keeps the flag in
    // mode 3 with face AF allowed, and still programs the default window.
    CFEStatCommands open(&drv, h.get(), 0);
    Run(open, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle);
    Run(open, kFEStatAFWindowSet, Payload().U32(4).Rect(1800, 1300, 400, 400), State::kIdle);
    Run(open, kFEStatAF4FDWindowSet, Payload().U16(4).U16(4096), State::kIdle);
    Payload none = Payload().U16(0).U16(0).U16(0).U16(0);
    for (int i = 0; i < 5; ++i) none.U16(0).U16(0).U16(0).U16(0);
    Run(open, kFEStatStatZoomUpdate, none.U16(0).U16(0), State::kIdle);
    open.FaceAFProcess(face, 4000, 3000, 0, true);
    ASSERT_EQ(open.FaceAFWindow().x, 1796u);
    open.FaceAFProcess(nullptr, 4000, 3000, 3, true, true);
    EXPECT_TRUE(open.FaceSizeFlag());
    EXPECT_EQ(open.FaceAFWindow().x, 1800u);
    EXPECT_EQ(open.FaceAFWindow().width, 400u);
    EXPECT_EQ(h->faceWindowSize, 0u);
  });
}

namespace {

// The commands that pass their values to the driver or only keep them:
// each applied while stopped, the register or state it sets read back;
// then a table of malformed ones, each refused with nothing changed.
TEST_F(CameraFEStatCommands, PassThroughCommandsReachTheDriverOrTheirState) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    struct Case {
      char const* what;
      uint32_t id;
      Payload payload;
      std::function<bool()> done;
    };
    Payload horz;
    for (int i = 0; i < 16; ++i) horz.U16(static_cast<uint16_t>(100 + i));
    Payload pdp;
    for (int i = 0; i < 48; ++i) pdp.U8(static_cast<uint8_t>(i + 1));
    Payload coef2d = Payload().U32(1).U16(1);
    for (int i = 0; i < 9; ++i) coef2d.U16(static_cast<uint16_t>(-i - 1));
    std::vector<Case> const cases = {
        {"AE/AWB pixel filters of window 5", kFEStatAWBAEPixelFilterSel, Payload().U32(5).U8(1).U8(2).U8(3).U8(4),
         [&] { return (A(0x441C + 20) & 0xFFFF) == 0x1234u; }},
        {"tile pixel filters", kFEStatTilePixelFilterSel, Payload().U8(4).U8(3).U8(2).U8(1),
         [&] { return (A(0x447C) & 0xFFFF) == 0x4321u; }},
        {"pixel filter 2", kFEStatPixelFilterConfig,
         Payload().U32(2).U32(5).U32(1).U16(1).U16(2).U16(3).U16(4).U32(5).U32(6).U32(7).U32(8).U16(16).U16(240).U8(1),
         [&] { return (A(0x4284 + 8) & 0x703) == 0x503u && A(0x42A4 + 8) == (1u | 2u << 16) &&
                      A(0x4364 + 8) == (16u | 240u << 16); }},
        {"pixel output", kFEStatStatPixelOutputConfig, Payload().U32(3).U32(7),
         [&] { return c.PixelOutputSource() == 3u && c.PixelOutputDestination() == 7u; }},
        {"2-D AF filter, space 1 set 1", kFEStatAF2DFilterCoefSet, coef2d,
         [&] {
           int16_t k[9] = {};
           drv.GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(1), 1, k);
           return k[0] == -1 && k[8] == -9;
         }},
        {"horizontal AF filters, read back", kFEStatAFHorzFiltCoefSet, horz,
         [&] { return c.HorzFilterCoefficient(0) == 100 && c.HorzFilterCoefficient(15) == 115; }},
        {"horizontal AF filter enables", kFEStatAFHorzFiltEnableSet, Payload().U8(1).U8(0).U8(1).U8(0),
         [&] { return (A(0x4568) & 0xF0) == 0x50u; }},
        {"horizontal AF thresholds", kFEStatAFHorzFiltThdSet, Payload().U16(11).U16(12).U16(13).U16(14),
         [&] { return A(0x46BC) == 11u && A(0x46C8) == 14u; }},
        {"horizontal sum mode, windows 0 and 3", kFEStatAFHorzFiltSumModeSet,
         Payload().U16(0x9).U8(1).U8(1).U8(0).U8(0),
         [&] { return (A(0x4498) & 0xF) == 3u && (A(0x4498 + 12) & 0xF) == 3u && (A(0x4498 + 4) & 0xF) == 0u; }},
        {"Bayer Y sum mode, window 15", kFEStatAFBayerYSumModeSet, Payload().U16(0x8000).U8(1).U8(1),
         [&] { return (A(0x4498 + 60) & 0x30) == 0x30u && (A(0x4498) & 0x30) == 0u; }},
        {"camera Y sum mode, window 1", kFEStatAFCamYSumModeSet, Payload().U16(0x2).U8(0).U8(1),
         [&] { return (A(0x4498 + 4) & 0xC0) == 0x80u; }},
        {"AF sums", kFEStatAFSumEnableSet, Payload().U8(1), [&] { return A(0x4498 + 28) >> 8 & 1; }},
        {"decimation clip preserve", kFEStatDecimationClipPreserveSet, Payload().U8(1),
         [&] { return (A(0x0260) & 0x10) != 0; }},
        {"bracket window 16", kFEStatAFWindow4BracketCaptureSet, Payload().U32(16).Rect(1, 2, 3, 4),
         [&] { return c.BracketWindow(16).x == 1u && c.BracketWindow(16).height == 4u; }},
        {"bracket windows configured", kFEStatAFWindow4BracketCaptureConfigured, Payload(),
         [&] { return c.BracketConfigured(); }},
        {"local-histogram metadata", kFEStatLocalHistMetaDataEnable, Payload().U8(1),
         [&] { return c.LocalHistMetaData(); }},
        {"raw averaging", kFEStatRawAvgModeEnable, Payload().U8(1), [&] { return c.RawAveraging(); }},
        {"phase-detection record", kFEStatPDPInfoSet, pdp,
         [&] { return c.PDPInfo()[0] == 1 && c.PDPInfo()[47] == 48; }},
        {"face AF on", kFEStatAF4FDEnableSet, Payload().U8(1),
         [&] { return c.FaceAFEnabled() && c.FaceWindowChanged(); }},
        {"statistics-input DMA go", kFEStatStatInDMAGo, Payload(), [] { return true; }},
    };
    for (Case const& k : cases) {
      EXPECT_EQ(Run(c, k.id, k.payload, State::kIdle), 0u) << k.what;
      EXPECT_TRUE(k.done()) << k.what;
    }
    // The 2-D filter read back at once.
    Payload get = Payload().U32(1).U16(1).Cut(25);
    EXPECT_EQ(c.Process(kFEStatAF2DFilterCoefGet, get.bytes.data(), 25, State::kCollecting), 0u);
    int16_t k8;
    std::memcpy(&k8, get.bytes.data() + 7 + 16, 2);
    EXPECT_EQ(k8, -9);

    std::vector<uint32_t> before;
    for (uint64_t o = 0; o < 0x6200; o += 4) before.push_back(A(o));
    struct Bad {
      char const* what;
      uint32_t id;
      Payload payload;
    };
    std::vector<Bad> const bad = {
        {"DPR channel 4", kFEStatDPRConfig, Payload().U32(4).U32(1).U32(1)},
        {"DPR short", kFEStatDPRConfig, Payload().U32(0).U32(1).Cut(12)},
        {"pixel filters of window 8", kFEStatAWBAEPixelFilterSel, Payload().U32(8).U8(1).U8(1).U8(1).U8(1)},
        {"pixel filters short", kFEStatAWBAEPixelFilterSel, Payload().U32(0).U8(1).Cut(8)},
        {"tile pixel filters short", kFEStatTilePixelFilterSel, Payload().U8(1).U8(1).U8(1)},
        {"pixel filter 8", kFEStatPixelFilterConfig, Payload().U32(8).Cut(42)},
        {"pixel filter record short", kFEStatPixelFilterConfig, Payload().U32(0).Cut(41)},
        {"pixel output source 9", kFEStatStatPixelOutputConfig, Payload().U32(9).U32(0)},
        {"2-D filter space 2", kFEStatAF2DFilterCoefSet, Payload().U32(2).U16(0).Cut(25)},
        {"2-D filter set 2", kFEStatAF2DFilterCoefSet, Payload().U32(0).U16(2).Cut(25)},
        {"2-D filter short", kFEStatAF2DFilterCoefSet, Payload().U32(0).U16(0).Cut(24)},
        {"2-D filter get, space 7", kFEStatAF2DFilterCoefGet, Payload().U32(7).U16(0).Cut(25)},
        {"horizontal coefficients short", kFEStatAFHorzFiltCoefSet, Payload().Cut(32)},
        {"horizontal enables short", kFEStatAFHorzFiltEnableSet, Payload().U8(1).U8(1)},
        {"horizontal sum mode short", kFEStatAFHorzFiltSumModeSet, Payload().U16(1).U8(1)},
        {"thresholds short", kFEStatAFHorzFiltThdSet, Payload().U16(1).U16(1).U16(1)},
        {"bracket window 17", kFEStatAFWindow4BracketCaptureSet, Payload().U32(17).Rect(1, 1, 1, 1)},
        {"bracket window short", kFEStatAFWindow4BracketCaptureSet, Payload().U32(0).Cut(20)},
        {"sum mode short", kFEStatAFBayerYSumModeSet, Payload().U16(1).U8(1)},
        {"camera Y output short", kFEStatAFCamYOutputFunctionSet, Payload().U8(1)},
        {"Bayer Y output short", kFEStatAFBayerYOutputFunctionSet, Payload().U8(1).U8(1).U8(1).U8(1).U8(1)},
        {"sum enable without its byte", kFEStatAFSumEnableSet, Payload()},
        {"phase-detection record short", kFEStatPDPInfoSet, Payload().Cut(48)},
        {"face AF enable without its byte", kFEStatAF4FDEnableSet, Payload()},
    };
    for (Bad const& k : bad) {
      Payload p = k.payload;
      EXPECT_EQ(c.Process(k.id, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), State::kIdle),
                kFEStatRefused)
          << k.what;
      std::vector<uint32_t> after;
      for (uint64_t o = 0; o < 0x6200; o += 4) after.push_back(A(o));
      EXPECT_EQ(after, before) << k.what;
    }
    EXPECT_EQ(c.PixelOutputSource(), 3u);
    EXPECT_EQ(c.BracketWindow(0).width, 0u);
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}


constexpr uint64_t kBLC = 0x274, kIBLC = 0xC50, kAFIBLC = 0x9A8, kLSC = 0xA30;

// Black level worked by hand: a 10-bit white level of 1023 extends to
// 65535, offset 64 to 4096, so the normalisation is 2^32 / 61440 = 69905
// and with gain 0x1000 the stage's gain is 4369; the offsets go negated in
// 17 bits. At the ends: an offset above the white level gives gain 0, an
// offset equal to it a normalisation of 2^32, whose gain saturates.
TEST_F(CameraFEStatCommands, BlackLevelsAndLensShadingAreWorkedFromTheirRecords) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    auto blc = [](uint32_t ch, uint32_t gain, uint32_t o0, uint32_t o1, uint32_t white, uint32_t depth) {
      return Payload().U32(ch).U32(gain).U32(o0).U32(o1).U32(10).U32(60000).U32(white).U32(depth);
    };
    struct Case {
      uint32_t ch, gain, o0, o1, white, depth;
      uint32_t stageGain, stageOffset0, stageOffset1;
    };
    Case const cases[] = {
        {2, 0x1000, 64, 32, 1023, 10, 4369, 0x1F000, 0x1F800},
        {0, 0x1000, 255, 0, 16, 8, 0, 0x10100, 0},       // offset above the white level
        {1, 0x1000, 100, 0, 100, 16, 0xFFFF, 0x1FF9C, 0},  // 2^32, saturated
        {3, 0x10000, 0, 0, 0xFFFF, 16, 0xFFFF, 0, 0},      // 16 bits: 2^32 / 65536 times 1.0 in 16.16
    };
    for (Case const& k : cases) {
      ASSERT_EQ(Run(c, kFEStatBLCConfig, blc(k.ch, k.gain, k.o0, k.o1, k.white, k.depth), State::kIdle), 0u);
      EXPECT_EQ(A(kBLC + 0x14 + 4 * k.ch), k.stageGain) << k.ch;
      EXPECT_EQ(A(kBLC + 0x24 + 4 * k.ch), k.stageOffset0) << k.ch;
      EXPECT_EQ(A(kBLC + 0x34 + 4 * k.ch), k.stageOffset1) << k.ch;
      EXPECT_EQ(A(kBLC + 0x44 + 4 * k.ch), 10u);
      EXPECT_EQ(A(kBLC + 0x54 + 4 * k.ch), 60000u);
      EXPECT_EQ(c.BLCGain(k.ch), k.gain);
    }
    EXPECT_EQ(c.BLCOffset0(2), 4096u);
    EXPECT_EQ(c.BLCOffset1(2), 2048u);
    // The input stages take their values as given.
    EXPECT_EQ(Run(c, kFEStatIBLCConfig, Payload().U32(1).U32(300).U32(5).U32(6).U32(7).U32(8), State::kIdle), 0u);
    EXPECT_EQ(Run(c, kFEStatAFIBLCConfig, Payload().U32(3).U32(301).U32(9).U32(10).U32(11).U32(12), State::kIdle),
              0u);
    EXPECT_EQ(A(kIBLC + 0x14 + 4), 300u);
    EXPECT_EQ(A(kIBLC + 0x34 + 4), 6u);
    EXPECT_EQ(A(kAFIBLC + 0x14 + 12), 301u);
    EXPECT_EQ(A(kAFIBLC + 0x54 + 12), 12u);

    // Lens shading: intervals 64 x 48, offsets 16 and 12 are a quarter
    // cell each (8192 in 1.15), spacing as given at scale 1.
    Payload lsc = Payload().U32(3).U16(64).U16(48).U16(16).U16(12).U16(1).U16(2).U32(0).U32(0);
    lsc.U32(0).U32(0).U32(4096);
    ASSERT_EQ(Run(c, kFEStatLSCConfig, lsc, State::kIdle), 0u);
    EXPECT_EQ(A(kLSC + 0x24), 8192u);
    EXPECT_EQ(A(kLSC + 0x28), 8192u);
    EXPECT_EQ(A(kLSC + 0x20), 1u | 2u << 16);
    EXPECT_EQ(A(kLSC + 0x14), 3u);
    EXPECT_EQ(c.LSCGrid(1), 48u);
    // No interval: no offset (nothing divided by 0).
    Payload flat = Payload().U32(0).U16(0).U16(0).U16(16).U16(12).U16(0).U16(0).U32(0).U32(0);
    flat.U32(0).U32(0).U32(0);
    ASSERT_EQ(Run(c, kFEStatLSCConfig, flat, State::kIdle), 0u);
    EXPECT_EQ(A(kLSC + 0x24), 0u);
  });
}

// The colour conversions and histograms: each set read back whole by its
// query, answered at once even while a frame is collected; the conversion
// coefficients kept by the filter.
TEST_F(CameraFEStatCommands, ConversionAndHistogramRecordsRoundTrip) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    auto filled = [](uint32_t n, uint32_t seed, uint8_t last) {
      Payload p;
      for (uint32_t i = 0; i + 1 < n; i += 2) p.U16(static_cast<uint16_t>(seed + i));
      if (n % 2) p.U8(last);
      return p;
    };
    struct Case {
      char const* what;
      uint32_t set, get, size;
      Payload record;
    };
    // The second conversion's three reserved words read back as 0.
    Payload csc2 = filled(19, 0x200, 0).Cut(19).U16(0).U16(0).U16(0);
    for (int i = 0; i < 8; ++i) csc2.U16(static_cast<uint16_t>(0x300 + i));
    csc2.U8(1);
    // Colour histogram: thresholds, 4-bit bin selects, two 17-bit values.
    Payload hist;
    for (int i = 0; i < 15; ++i) hist.U16(static_cast<uint16_t>(1000 + i));
    for (int i = 0; i < 16; ++i) hist.U8(static_cast<uint8_t>(i));
    hist.U16(7).U32(0x1ABCD).U16(9).U32(0x10001);
    std::vector<Case> const cases = {
        {"conversion", kFEStatCSCConfigSet, kFEStatCSCConfigGet, 59, filled(59, 0x100, 1)},
        {"second conversion", kFEStatCSC2ConfigSet, kFEStatCSC2ConfigGet, 41, csc2},
        {"colour histogram", kFEStatColorHistConfigSet, kFEStatColorHistConfigGet, 58, hist},
        {"histogram 0", kFEStatHist0ConfigSet, kFEStatHist0ConfigGet, 22,
         Payload().U32(0x10000).U32(0x8000).U32(0x1FFFF).U16(1).U16(2).U16(3).U32(5)},
    };
    for (Case const& k : cases) {
      ASSERT_EQ(Run(c, k.set, k.record, State::kIdle), 0u) << k.what;
      Payload back = Payload().Cut(1 + k.size);
      ASSERT_EQ(c.Process(k.get, back.bytes.data(), 1 + k.size, State::kCollecting), 0u) << k.what;
      EXPECT_TRUE(std::equal(back.bytes.begin() + 1, back.bytes.end(), k.record.bytes.begin() + 1)) << k.what;
    }
    EXPECT_EQ(c.CCM(0), 0x100);
    EXPECT_EQ(c.CCM(8), 0x100 + 16);
    EXPECT_EQ(c.CSC2Coefficient(8), 0x200 + 16);
    // Histogram 1 has no hardware in this generation: set, and read as 0.
    EXPECT_EQ(Run(c, kFEStatHist1ConfigSet, Payload().U32(1).U32(2).U32(3).U32(4).U16(1).U16(2).U16(3).U16(4),
                  State::kIdle),
              0u);
    Payload one = Payload().Cut(25);
    one.bytes[5] = 0xEE;
    EXPECT_EQ(c.Process(kFEStatHist1ConfigGet, one.bytes.data(), 25, State::kIdle), 0u);
    EXPECT_EQ(one.bytes[5], 0u);
  });
}

// The settings with a query, set while a frame is collected: the query,
// answered at once, gives what the hardware (or the filter) holds, so the
// earlier value until the next frame's programming applies the set, then
// the new one. In bank mode 1 the other bank answers the earlier value
// until the frame after replays the set there.
TEST_F(CameraFEStatCommands, StreamingSetsAreReadBackOnceTheNextFrameAppliesThem) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    auto filled = [](Payload p, uint32_t n, int seed) {
      for (uint32_t i = 0; i < n; ++i) p.U16(static_cast<uint16_t>(seed + static_cast<int>(7 * i)));
      return p;
    };
    auto hist = [](uint16_t base) {
      Payload p;
      for (int i = 0; i < 15; ++i) p.U16(static_cast<uint16_t>(base + i));
      for (int i = 0; i < 16; ++i) p.U8(static_cast<uint8_t>((base + i) & 15));
      return p.U16(7).U32(0x1ABCD).U16(9).U32(0x10001);
    };
    struct Case {
      char const* what;
      uint32_t set, get;
      // The get's arguments (the flag included) that come before its reply.
      uint32_t arguments;
      Payload earlier, later;
    };
    std::vector<Case> const cases = {
        {"2D filter 1 of colour space 1", kFEStatAF2DFilterCoefSet, kFEStatAF2DFilterCoefGet, 7,
         filled(Payload().U32(1).U16(1), 9, -20), filled(Payload().U32(1).U16(1), 9, 100)},
        {"2D filter 0 of colour space 0", kFEStatAF2DFilterCoefSet, kFEStatAF2DFilterCoefGet, 7,
         filled(Payload().U32(0).U16(0), 9, 5), filled(Payload().U32(0).U16(0), 9, -300)},
        {"conversion", kFEStatCSCConfigSet, kFEStatCSCConfigGet, 1, filled(Payload(), 29, 0x100).Cut(60),
         filled(Payload(), 29, 0x180).Cut(60)},
        {"colour histogram", kFEStatColorHistConfigSet, kFEStatColorHistConfigGet, 1, hist(1000), hist(2000)},
        {"histogram 0", kFEStatHist0ConfigSet, kFEStatHist0ConfigGet, 1,
         Payload().U32(0x10000).U32(0x8000).U32(0x1FFFF).U16(1).U16(2).U16(3).U32(5),
         Payload().U32(0x4000).U32(0x2000).U32(0x1000).U16(4).U16(5).U16(6).U32(2)},
    };
    // What the query answers: the reply's bytes.
    auto read = [&](Case const& k) {
      Payload q = k.later;
      std::fill(q.bytes.begin() + k.arguments, q.bytes.end(), uint8_t{0});
      EXPECT_EQ(c.Process(k.get, q.bytes.data(), static_cast<uint32_t>(q.bytes.size()), State::kCollecting), 0u)
          << k.what;
      return std::vector<uint8_t>(q.bytes.begin() + k.arguments, q.bytes.end());
    };
    auto value = [](Case const& k, Payload const& p) {
      return std::vector<uint8_t>(p.bytes.begin() + k.arguments, p.bytes.end());
    };
    for (uint32_t mode : {0u, 1u}) {
      ASSERT_EQ(Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(mode), State::kIdle), 0u);
      for (Case const& k : cases) {
        ASSERT_EQ(Run(c, k.set, k.earlier, State::kIdle), 0u) << k.what;
        ASSERT_EQ(read(k), value(k, k.earlier)) << k.what << ", bank mode " << mode;
        ASSERT_EQ(Run(c, k.set, k.later, State::kCollecting), 0u) << k.what;
        EXPECT_EQ(read(k), value(k, k.earlier)) << k.what << " before the next frame, bank mode " << mode;
        // The next frame, in bank 0.
        drv.RegisterBankSelect(kRegisterBank0);
        c.CommandProcess();
        EXPECT_EQ(read(k), value(k, k.later)) << k.what << " once applied, bank mode " << mode;
        // The frame after, in bank 1: set there too in bank mode 1 only.
        drv.RegisterBankSelect(kRegisterBank1);
        std::vector<uint8_t> const before = read(k);
        if (mode) {
          EXPECT_EQ(before, value(k, k.earlier)) << k.what << " in bank 1 before its frame";
        }
        c.CommandProcess();
        EXPECT_EQ(read(k), mode ? value(k, k.later) : before) << k.what << " in bank 1 after its frame, bank mode " << mode;
        drv.RegisterBankSelect(kRegisterBank0);
        EXPECT_EQ(c.Queued(), 0u);
        EXPECT_EQ(c.Replayed(), 0u);
      }
    }
    // The face focus window's source, kept by the filter: the earlier
    // channel until the set is applied.
    ASSERT_EQ(Run(c, kFEStatAF4FDSourceSet, Payload().U8(1).U32(1).U32(0), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAF4FDSourceSet, Payload().U8(1).U32(2).U32(0), State::kCollecting), 0u);
    Payload source = Payload().U32(0).U32(0);
    EXPECT_EQ(c.Process(kFEStatAF4FDSourceGet, source.bytes.data(), 9, State::kCollecting), 0u);
    EXPECT_EQ(source.bytes[1], 1);
    c.CommandProcess();
    EXPECT_EQ(c.Process(kFEStatAF4FDSourceGet, source.bytes.data(), 9, State::kCollecting), 0u);
    EXPECT_EQ(source.bytes[1], 2);
  });
}

TEST_F(CameraFEStatCommands, MalformedBlackLevelShadingAndConversionCommandsAreRefused) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    auto blc = [](uint32_t ch, uint32_t depth) {
      return Payload().U32(ch).U32(0x1000).U32(64).U32(0).U32(0).U32(100).U32(1023).U32(depth);
    };
    struct Bad {
      char const* what;
      uint32_t id;
      Payload payload;
    };
    std::vector<Bad> const bad = {
        {"black level, colour channel 4", kFEStatBLCConfig, blc(4, 10)},
        {"black level, bit depth 7", kFEStatBLCConfig, blc(0, 7)},
        {"black level, bit depth 17", kFEStatBLCConfig, blc(0, 17)},
        {"black level, bit depth 0", kFEStatBLCConfig, blc(0, 0)},
        {"black level short", kFEStatBLCConfig, blc(0, 10).Cut(32)},
        {"input black level, channel 4", kFEStatIBLCConfig, Payload().U32(4).U32(1).U32(1).U32(1).U32(1).U32(1)},
        {"AF input black level, channel 0xFFFFFFFF", kFEStatAFIBLCConfig,
         Payload().U32(0xFFFFFFFF).U32(1).U32(1).U32(1).U32(1).U32(1)},
        {"input black level short", kFEStatIBLCConfig, Payload().U32(0).U32(1).U32(1).U32(1).U32(1).Cut(24)},
        {"lens shading short", kFEStatLSCConfig, Payload().U32(0).Cut(36)},
        {"conversion short", kFEStatCSCConfigSet, Payload().Cut(59)},
        {"conversion reply short", kFEStatCSCConfigGet, Payload().Cut(59)},
        {"second conversion short", kFEStatCSC2ConfigSet, Payload().Cut(41)},
        {"colour histogram short", kFEStatColorHistConfigSet, Payload().Cut(58)},
        {"colour histogram reply short", kFEStatColorHistConfigGet, Payload().Cut(58)},
        {"histogram 0 short", kFEStatHist0ConfigSet, Payload().Cut(22)},
        {"histogram 0 reply short", kFEStatHist0ConfigGet, Payload().Cut(22)},
        {"histogram 1 short", kFEStatHist1ConfigSet, Payload().Cut(24)},
        {"histogram 1 reply short", kFEStatHist1ConfigGet, Payload().Cut(24)},
    };
    auto snapshot = [this, &c] {
      std::vector<uint32_t> s;
      for (uint64_t o = 0; o < 0x6200; o += 4) s.push_back(A(o));
      for (unsigned i = 0; i < 4; ++i) s.push_back(c.BLCGain(i) ^ c.BLCOffset0(i));
      for (unsigned i = 0; i < 6; ++i) s.push_back(c.LSCGrid(i));
      return s;
    };
    std::vector<uint32_t> const before = snapshot();
    for (Bad const& k : bad) {
      Payload p = k.payload;
      std::vector<uint8_t> const sent = p.bytes;
      EXPECT_EQ(c.Process(k.id, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), State::kIdle),
                kFEStatRefused)
          << k.what;
      EXPECT_EQ(snapshot(), before) << k.what;
      EXPECT_EQ(p.bytes, sent) << k.what;  // no reply written past a short record
    }
  });
}


// A table command's payload: the table's address, its count (and start).
Payload TableArgs(void const* table, uint16_t count, uint16_t start = 0, bool withStart = false) {
  uint64_t const at = reinterpret_cast<uintptr_t>(table);
  Payload p = Payload().U32(static_cast<uint32_t>(at)).U32(static_cast<uint32_t>(at >> 32)).U16(count);
  if (withStart) p.U16(start);
  return p;
}

// Tables that travel by address are copied when the command comes: the
// caller's copy is overwritten before the frame that applies them, and in
// bank mode 1 the other bank's replay still programs the first values.
TEST_F(CameraFEStatCommands, TablesByAddressAreCopiedWhenTheCommandComes) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kIdle);
    auto set = std::make_unique<sCFEStatAFWindowsSet>();
    for (unsigned i = 0; i < 16; ++i) {
      set->window[i] = {64 + 16 * i, 64, 64, 64};
      set->enable[i] = i != 3;
    }
    std::vector<uint16_t> gamma(257);
    for (unsigned i = 0; i < gamma.size(); ++i) gamma[i] = static_cast<uint16_t>(i * 3);
    std::vector<uint32_t> slin = {11, 12, 13, 14, 15, 16, 0x1FFFF};
    uint64_t const at = reinterpret_cast<uintptr_t>(set.get());
    ASSERT_EQ(Run(c, kFEStatAFWindowsSet, Payload().U32(static_cast<uint32_t>(at)).U32(static_cast<uint32_t>(at >> 32)),
                  State::kCollecting),
              0u);
    ASSERT_EQ(Run(c, kFEStatCSCGammaSet, TableArgs(gamma.data(), 257), State::kCollecting), 0u);
    ASSERT_EQ(Run(c, kFEStatSlinMemSet, TableArgs(slin.data(), 7, 250, true), State::kCollecting), 0u);
    // The caller's tables change (or go) before the frame.
    std::memset(static_cast<void*>(set.get()), 0xEE, sizeof *set);  // every byte, whatever the fields
    std::fill(gamma.begin(), gamma.end(), 0xBAD);
    std::fill(slin.begin(), slin.end(), 0xBAD);
    drv.RegisterBankSelect(kRegisterBank0);
    c.CommandProcess();
    EXPECT_EQ(h->afStartX[5], 64u + 80u);
    EXPECT_EQ(h->afEnabled[5], 1);
    EXPECT_EQ(h->afEnabled[3], 0);
    EXPECT_EQ(h->afSize[3], 0u);
    EXPECT_EQ(A(0x40B8), 256u * 3);
    EXPECT_EQ(A(0x008C), 0x1FFFFu);
    EXPECT_EQ(A(0x0088) & 0x1FF, 250u);
    EXPECT_NE(B(0x40B8), 256u * 3);
    drv.RegisterBankSelect(kRegisterBank1);
    c.CommandProcess();
    EXPECT_EQ(B(0x40B8), 256u * 3);
    EXPECT_EQ(B(0x008C), 0x1FFFFu);
    EXPECT_EQ(B(0x44D8 + 20), 144u | 64u << 16);
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}

// Crop-scale window, thumbnails, local histogram and fixed-pattern noise at
// a pre-scale of one half.
TEST_F(CameraFEStatCommands, ThumbnailLocalHistogramAndFixedPatternSetUp) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(1280).U32(960), State::kIdle);
    Run(c, kFEStatPreScaleSet, Payload().U32(0x8000).U32(0x8000).U16(0).U16(0), State::kIdle);
    ASSERT_EQ(Run(c, kFEStatCropScaleWindowSet, Payload().U16(1).U16(2).Rect(0, 0, 1280, 960), State::kIdle), 0u);
    EXPECT_TRUE(c.CropScaleSet());
    EXPECT_EQ(h->cropScaleWidth, 640u);
    EXPECT_EQ(h->cropScaleHeight, 480u);
    EXPECT_EQ(h->scaleX, 0x8000u);
    // Thumbnails: the count follows changes of enable only.
    struct Thumb {
      uint16_t index;
      uint8_t on;
      uint32_t count;
    };
    Thumb const thumbs[] = {{2, 1, 1}, {2, 1, 1}, {4, 1, 2}, {2, 0, 1}, {2, 0, 1}, {5, 0, 1}};
    for (Thumb const& t : thumbs) {
      ASSERT_EQ(Run(c, kFEStatThumbnailConfigSet, Payload().U16(t.index).U8(t.on).U32(1).U32(3), State::kIdle), 0u);
      EXPECT_EQ(h->thumbnailCount, t.count) << t.index;
      EXPECT_EQ(A(0x6170 + 4u * t.index) & 1, t.on) << t.index;
    }
    EXPECT_EQ(A(0x6170 + 16) >> 8 & 7, 3u);
    ASSERT_EQ(Run(c, kFEStatThumbnailDownsampleSet, Payload().U16(32).U16(16), State::kIdle), 0u);
    EXPECT_EQ(h->thumbnailDownX, 16u);
    EXPECT_EQ(h->thumbnailDownY, 8u);
    EXPECT_EQ(A(0x6194), 16u | 8u << 16);
    ASSERT_EQ(Run(c, kFEStatLocalhistConfigSet, Payload().U32(2).U16(128).U16(64), State::kIdle), 0u);
    EXPECT_EQ(h->localHistBlockW, 64u);
    EXPECT_EQ(h->localHistBlockH, 32u);
    EXPECT_EQ(A(0x61A8), 64u | 32u << 16);
    EXPECT_EQ(A(0x619C) >> 8 & 7, 2u);
    Payload fpn;
    for (uint32_t i = 0; i < 15; ++i) fpn.U32(100 + i);
    ASSERT_EQ(Run(c, kFEStatFPNSConfigSet, fpn, State::kIdle), 0u);
    EXPECT_EQ(c.FPNSValue(3), 103u);
    EXPECT_EQ(c.FPNSValue(4), 52u);
    EXPECT_EQ(c.FPNSValue(11), 55u);
    EXPECT_EQ(c.FPNSValue(12), 112u);
    ASSERT_EQ(Run(c, kFEStatFPNSSizeSet, Payload().Rect(0, 0, 640, 480).U32(1).U32(2).U32(3), State::kIdle), 0u);
    EXPECT_EQ(h->fpnsSizeWord, 240u | 320u << 16);
  });
}

TEST_F(CameraFEStatCommands, MalformedTableAndThumbnailCommandsAreRefused) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    std::vector<uint32_t> table(600, 1);
    struct Bad {
      char const* what;
      uint32_t id;
      Payload payload;
    };
    std::vector<Bad> const bad = {
        {"AF windows without a record", kFEStatAFWindowsSet, Payload().U32(0).U32(0)},
        {"AF windows address short", kFEStatAFWindowsSet, Payload().U32(1).Cut(8)},
        {"gamma of 258 entries", kFEStatCSCGammaSet, TableArgs(table.data(), 258)},
        {"gamma of 0xFFFF entries", kFEStatCSCGammaSet, TableArgs(table.data(), 0xFFFF)},
        {"gamma without a table", kFEStatCSCGammaSet, TableArgs(nullptr, 4)},
        {"gamma without its count", kFEStatCSCGammaSet, TableArgs(table.data(), 4).Cut(10)},
        {"linearisation past entry 256", kFEStatSlinMemSet, TableArgs(table.data(), 8, 250, true)},
        {"linearisation start 0xFFFF", kFEStatSlinMemSet, TableArgs(table.data(), 1, 0xFFFF, true)},
        {"linearisation count 0xFFFF", kFEStatSlinMemSet, TableArgs(table.data(), 0xFFFF, 0, true)},
        {"linearisation without a table", kFEStatSlinMemSet, TableArgs(nullptr, 1, 0, true)},
        {"linearisation without its start", kFEStatSlinMemSet, TableArgs(table.data(), 1)},
        {"crop-scale window short", kFEStatCropScaleWindowSet, Payload().U16(0).U16(0).Rect(0, 0, 1, 1).Cut(20)},
        {"thumbnail 6", kFEStatThumbnailConfigSet, Payload().U16(6).U8(1).U32(0).U32(0)},
        {"thumbnail 0xFFFF", kFEStatThumbnailConfigSet, Payload().U16(0xFFFF).U8(1).U32(0).U32(0)},
        {"thumbnail short", kFEStatThumbnailConfigSet, Payload().U16(0).U8(1).U32(0).Cut(11)},
        {"downsample short", kFEStatThumbnailDownsampleSet, Payload().U16(2).Cut(4)},
        {"local histogram short", kFEStatLocalhistConfigSet, Payload().U32(0).U16(8).Cut(8)},
        {"fixed-pattern record short", kFEStatFPNSConfigSet, Payload().Cut(60)},
        {"fixed-pattern size short", kFEStatFPNSSizeSet, Payload().Rect(0, 0, 8, 8).Cut(28)},
    };
    auto snapshot = [this, &c] {
      std::vector<uint32_t> s;
      for (uint64_t o = 0; o < 0x6200; o += 4) s.push_back(A(o) ^ (B(o) << 1));
      uint32_t const* hw32 = reinterpret_cast<uint32_t const*>(h.get());
      s.insert(s.end(), hw32, hw32 + sizeof *h / 4);
      s.push_back(c.CropScaleSet());
      s.push_back(c.FPNSValue(0));
      return s;
    };
    std::vector<uint32_t> const before = snapshot();
    for (Bad const& k : bad) {
      for (State s : {State::kIdle, State::kCollecting}) {
        Payload p = k.payload;
        EXPECT_EQ(c.Process(k.id, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), s), kFEStatRefused)
            << k.what;
      }
      c.CommandProcess();
      EXPECT_EQ(snapshot(), before) << k.what;
    }
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}


// A decimation change re-programs the shading grid and the fixed-pattern
// coordinates at the new scale, the statistics input's size in the header,
// and the raw-domain region over the input.
TEST_F(CameraFEStatCommands, ADecimationChangeReprogramsShadingAndFixedPattern) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(1280).U32(960), State::kIdle);
    Run(c, kFEStatCropScaleWindowSet, Payload().U16(0).U16(0).Rect(0, 0, 1280, 960), State::kIdle);
    Payload lsc = Payload().U32(0).U16(128).U16(96).U16(32).U16(24).U16(2).U16(2).U32(0).U32(0);
    lsc.U32(0).U32(0).U32(0);
    Run(c, kFEStatLSCConfig, lsc, State::kIdle);
    Payload fpn;
    for (uint32_t i = 0; i < 15; ++i) fpn.U32(400);
    Run(c, kFEStatFPNSConfigSet, fpn, State::kIdle);
    EXPECT_EQ(A(kLSC + 0x24), 8192u);  // 32 / 128: a quarter cell
    EXPECT_EQ(c.FPNSValue(4), 400u);
    // Decimation by 2 both ways, applied at the next frame's programming.
    ASSERT_EQ(Run(c, kFEStatDecimationConfig, Payload().U8(1).U8(1), State::kReady), 0u);
    c.CommandProcess();
    EXPECT_EQ(c.DecimX(), 1u);
    EXPECT_EQ(h->cropScaleWidth, 640u);
    EXPECT_EQ(h->cropScaleHeight, 480u);
    EXPECT_EQ(A(kLSC + 0x18), static_cast<uint32_t>((uint64_t{1} << 32) / 65));  // interval 64
    EXPECT_EQ(A(kLSC + 0x24), 8192u);  // still a quarter of the (halved) cell
    EXPECT_EQ(A(kLSC + 0x20), 1u | 1u << 16);
    EXPECT_EQ(c.FPNSValue(4), 200u);
    EXPECT_EQ(c.FPNSValue(8), 200u);
    EXPECT_EQ(c.FPNSValue(0), 400u);
    EXPECT_EQ(A(0x0268), 1280u | 960u << 16);
  });
}


TEST(CameraFEStatFrameCrop, TheAlternativeCropWhenValidElseTheRawOneMovedByTheOrigin) {
  struct Case {
    bool altValid;
    sBTRect alt, raw;
    uint32_t ox, oy;
    sBTRect want;
  };
  Case const cases[] = {
      {true, {10, 20, 300, 200}, {0, 0, 640, 480}, 4, 8, {14, 28, 300, 200}},
      {false, {10, 20, 300, 200}, {2, 2, 636, 476}, 4, 8, {6, 10, 636, 476}},
      {false, {}, {}, 0, 0, {0, 0, 0, 0}},
  };
  for (Case const& k : cases) {
    sBTRect const r = FEStatFrameCrop(k.altValid, k.alt, k.raw, k.ox, k.oy);
    EXPECT_EQ(std::memcmp(&r, &k.want, sizeof r), 0) << k.altValid << " " << r.x << "," << r.y;
  }
}

// The per-frame decimation step: the first frame always programs; a tuned
// shift that differs is applied at once on this pipe and once more on the
// other pipe's next frame; a crop change programs its pipe again; a pipe
// above 1 is taken as pipe 0 and a tuned shift of 16 or more is kept out.
TEST_F(CameraFEStatCommands, EachFramesDecimationAndCropReprogramOncePerPipe) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    Run(c, kFEStatAWBWindowSet, Payload().U32(0).Rect(64, 32, 128, 96), State::kIdle);
    sBTRect const full{0, 0, 640, 480};
    // Whether the frame re-programmed: AE/AWB window 0 is scribbled first.
    auto programmed = [&](sFEStatFrameCropInput const& g) {
      drv.AWBAEWindowCongfig(0, 0, 0, 0, 0);
      c.DecimationProcess(g);
      return A(0x443C) != 0;
    };
    EXPECT_TRUE(programmed({false, 0, 0, full, 0}));   // the first frame of pipe 0
    EXPECT_TRUE(programmed({false, 0, 0, full, 1}));   // and of pipe 1
    EXPECT_FALSE(programmed({false, 0, 0, full, 0}));  // nothing changed
    EXPECT_FALSE(programmed({true, 0, 0, full, 1}));   // the tuning wants what is in force
    // Tuned horizontal decimation 1: at once here, once more on pipe 1.
    EXPECT_TRUE(programmed({true, 1, 0, full, 0}));
    EXPECT_EQ(c.DecimX(), 1u);
    EXPECT_EQ(h->decimX, 1u);
    EXPECT_EQ(A(0x443C), 32u | 32u << 16);
    EXPECT_FALSE(programmed({true, 1, 0, full, 0}));
    EXPECT_TRUE(programmed({true, 1, 0, full, 1}));
    EXPECT_FALSE(programmed({true, 1, 0, full, 1}));
    // A crop on pipe 1 only.
    sBTRect const cut{32, 0, 576, 480};
    EXPECT_TRUE(programmed({true, 1, 0, cut, 1}));
    EXPECT_EQ(c.PipeCrop(1).x, 32u);
    EXPECT_EQ(c.PipeCrop(0).x, 0u);
    EXPECT_EQ(A(0x443C) & 0xFFFF, 16u);  // (64 - 32) >> 1
    EXPECT_FALSE(programmed({true, 1, 0, full, 0}));
    EXPECT_EQ(c.Crop().x, 0u);
    // Out of range: pipe 2 is pipe 0; shift 16 keeps the old one.
    EXPECT_FALSE(programmed({true, 1, 0, full, 2}));
    EXPECT_FALSE(programmed({true, 16, 0, full, 0}));
    EXPECT_FALSE(programmed({true, 1, 255, full, 0}));
    EXPECT_EQ(c.DecimX(), 1u);
    EXPECT_EQ(c.DecimY(), 0u);
    EXPECT_TRUE(programmed({false, 0, 0, cut, 2}));
    EXPECT_EQ(c.PipeCrop(0).x, 32u);
    // A pre-scale command: each pipe once.
    Run(c, kFEStatPreScaleSet, Payload().U32(0x10000).U32(0x10000).U16(0).U16(0), State::kIdle);
    EXPECT_TRUE(programmed({false, 0, 0, cut, 0}));
    EXPECT_TRUE(programmed({false, 0, 0, cut, 1}));
    EXPECT_FALSE(programmed({false, 0, 0, cut, 1}));
    // The largest shift taken: 15 each way.
    c.DecimationProcess({true, 15, 15, cut, 0});
    EXPECT_EQ(c.DecimX(), 15u);
    EXPECT_EQ(c.DecimY(), 15u);
  });
}

// AE/AWB windows 2 and 3 are the face's: a decimation change programs the
// other saved windows again at the new scale and leaves those two alone.
TEST_F(CameraFEStatCommands, ADecimationChangeLeavesTheFaceWindowsTwoAndThree) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    for (uint32_t i : {1u, 2u, 3u}) Run(c, kFEStatAWBWindowSet, Payload().U32(i).Rect(64, 32, 128, 96), State::kIdle);
    sBTRect before[4] = {};
    for (unsigned i = 1; i < 4; ++i) drv.AWBAEWindowGet(i, &before[i]);
    ASSERT_EQ(before[2].x, 64u);
    c.DecimationProcess({true, 1, 1, sBTRect{0, 0, 640, 480}, 0});
    ASSERT_EQ(c.DecimX(), 1u);
    sBTRect r{};
    drv.AWBAEWindowGet(1, &r);
    EXPECT_EQ(r.x, 32u);  // window 1 at half scale
    for (unsigned i : {2u, 3u}) {
      drv.AWBAEWindowGet(i, &r);
      EXPECT_EQ(std::memcmp(&r, &before[i], sizeof r), 0) << i;
    }
  });
}


// The geometry update programs the tile, local-histogram and thumbnail
// regions in whole tiles or blocks of their sizes. Decimated by 2 each
// way: 600 x 450 in tiles of 64 x 48 is 9 x 9 tiles of 32 x 24 (288 x 216
// in all); in local-histogram blocks of 64 x 48, 9 x 9 blocks of 33 x 25
// (297 x 225); the whole frame in thumbnail blocks of 32 x 16, 20 x 30
// blocks of 16 x 8.
TEST_F(CameraFEStatCommands, TheGeometryUpdateProgramsTilesAndBlocksInWholeUnitsOfTheirSizes) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    Run(c, kFEStatTileIntervalSet, Payload().U16(64).U16(48), State::kIdle);
    Run(c, kFEStatComponentRegionSet, Payload().U32(7).Rect(0, 0, 600, 450), State::kIdle);
    Run(c, kFEStatLocalhistConfigSet, Payload().U32(0).U16(64).U16(48), State::kIdle);
    Run(c, kFEStatComponentRegionSet, Payload().U32(10).Rect(0, 0, 600, 450), State::kIdle);
    Run(c, kFEStatThumbnailDownsampleSet, Payload().U16(32).U16(16), State::kIdle);
    Run(c, kFEStatComponentRegionSet, Payload().U32(9).Rect(0, 0, 640, 480), State::kIdle);
    c.DecimationProcess({true, 1, 1, sBTRect{0, 0, 640, 480}, 0});
    EXPECT_EQ(h->decimX, 1u);
    EXPECT_EQ(A(0x4480), 0u);
    EXPECT_EQ(A(0x4484), 288u | 216u << 16);
    EXPECT_EQ(A(0x4488), 32u | 24u << 16);
    EXPECT_EQ(A(0x61A4), 297u | 225u << 16);
    EXPECT_EQ(A(0x61A8), 33u | 25u << 16);
    EXPECT_EQ(h->localHistBlockW, 33u);
    EXPECT_EQ(h->localHistBlockH, 25u);
    EXPECT_EQ(h->localHistSizeWord, 225u | 297u << 16);
    EXPECT_EQ(A(0x6194), 16u | 8u << 16);
    EXPECT_EQ(h->thumbnailDownX, 16u);
    EXPECT_EQ(h->thumbnailDownY, 8u);
  });
}

// The per-frame window check: enabled windows past the frame's limits are
// brought inside, disabled ones and ones inside are left alone; the limits
// follow the crop and the decimation; a frame under 8 pixels changes
// nothing.
TEST_F(CameraFEStatCommands, EnabledWindowsAreKeptInsideTheFrameEachFrame) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    struct Case {
      char const* what;
      uint32_t width, height;  // the input (no crop)
      uint8_t decim;
      bool af, enabled;
      uint16_t x0, y0, x1, y1;  // as programmed
      uint16_t wx0, wy0, wx1, wy1;  // after the check
    };
    Case const cases[] = {
        {"AWB window past the right", 640, 480, 0, false, true, 600, 100, 700, 200, 600, 100, 640, 200},
        {"AWB window starting past the frame", 640, 480, 0, false, true, 652, 480, 700, 500, 636, 476, 640, 480},
        {"AWB window inside", 640, 480, 0, false, true, 12, 12, 100, 100, 12, 12, 100, 100},
        {"AWB window disabled", 640, 480, 0, false, false, 600, 100, 700, 200, 600, 100, 700, 200},
        {"AF window past the bottom", 640, 480, 0, true, true, 100, 400, 200, 520, 100, 400, 200, 480},
        {"AF window, frame decimated by 2", 640, 480, 1, true, true, 300, 100, 400, 200, 300, 100, 320, 200},
        {"width 642 rounds down to 640", 642, 480, 0, true, true, 630, 0, 650, 8, 630, 0, 640, 8},
        {"a frame of 6 pixels", 6, 480, 0, true, true, 0, 0, 100, 100, 0, 0, 100, 100},
        {"no frame size", 0, 0, 0, false, true, 600, 100, 700, 200, 600, 100, 700, 200},
    };
    for (Case const& k : cases) {
      Run(c, kFEStatInputSizeConfig, Payload().U32(k.width).U32(k.height), State::kIdle);
      c.SetScale(0x10000, 0x10000, k.decim, k.decim);
      sBTRect r{};
      if (k.af) {
        drv.AFWindowCongfig(3, k.x0, k.y0, k.x1, k.y1);
        drv.AFCongfig(3, k.enabled);
      } else {
        drv.AWBAEWindowCongfig(5, k.x0, k.y0, k.x1, k.y1);
        drv.AWBAECongfig(5, k.enabled);
      }
      c.ValidateFloatingWindow();
      if (k.af) drv.AFWindowGet(3, &r);
      else drv.AWBAEWindowGet(5, &r);
      EXPECT_EQ(r.x, k.wx0) << k.what;
      EXPECT_EQ(r.y, k.wy0) << k.what;
      EXPECT_EQ(r.x + r.width, k.wx1) << k.what;
      EXPECT_EQ(r.y + r.height, k.wy1) << k.what;
      drv.AFCongfig(3, false);
      drv.AWBAECongfig(5, false);
    }
    // A crop sets the limit: 320 wide.
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    c.SetScale(0x10000, 0x10000, 0, 0);
    c.SetDefaultPreISPCrop(100, 0, 320, 480);
    drv.AWBAEWindowCongfig(1, 300, 0, 400, 8);
    drv.AWBAECongfig(1, true);
    c.ValidateFloatingWindow();
    sBTRect r{};
    drv.AWBAEWindowGet(1, &r);
    EXPECT_EQ(r.x + r.width, 320u);
  });
}


// A frame's floating AF window: none set, the header says so; with one,
// the given or the default rectangle is programmed into it, enabled only
// with a size, and its size word carries width (high) and height (low).
TEST_F(CameraFEStatCommands, TheFloatingWindowIsProgrammedEachFrameOrReportedAbsent) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    h->floatingWindow = 0;
    c.ConfigAF4Floating(nullptr);
    EXPECT_EQ(h->floatingWindow, 0xFFFFu);
    EXPECT_EQ(h->floatingWindowSize, 0u);
    // Window 6 (the lowest bit of the mask) with its default read back.
    Run(c, kFEStatAFWindowSet, Payload().U32(6).Rect(200, 100, 160, 120), State::kIdle);
    ASSERT_EQ(Run(c, kFEStatAFFloatingWindowSet, Payload().U16(0x40 | 0x100), State::kIdle), 0u);
    EXPECT_EQ(c.FloatingWindow(), 6u);
    sBTRect const def = c.DefaultFloatingWindow();
    c.ConfigAF4Floating(nullptr);
    EXPECT_EQ(h->floatingWindow, 6u);
    EXPECT_EQ(h->floatingWindowSize, def.width << 16 | def.height);
    EXPECT_TRUE(drv.IsAFWindowEnable(6));
    EXPECT_EQ(h->afEnabled[6], 1);
    sBTRect const moved{300, 200, 64, 48};
    c.ConfigAF4Floating(&moved);
    EXPECT_EQ(h->floatingWindowSize, 64u << 16 | 48u);
    sBTRect const empty{300, 200, 0, 48};
    c.ConfigAF4Floating(&empty);
    EXPECT_FALSE(drv.IsAFWindowEnable(6));
    EXPECT_EQ(h->afEnabled[6], 0);
    // Mask 0: none again.
    Run(c, kFEStatAFFloatingWindowSet, Payload().U16(0), State::kIdle);
    c.ConfigAF4Floating(&moved);
    EXPECT_EQ(h->floatingWindow, 0xFFFFu);
  });
}

TEST_F(CameraFEStatCommands, ABracketBurstRunsOnItsWindowsAndGivesBackTheWindowsBeforeIt) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    ASSERT_EQ(Run(c, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle), 0u);
    // Before the burst: window 0 at (1000, 1000, 400, 300) enabled, window
    // 2 at (500, 500, 100, 100) disabled.
    ASSERT_EQ(Run(c, kFEStatAFWindowSet, Payload().U32(0).Rect(1000, 1000, 400, 300), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(0).U32(1), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowSet, Payload().U32(2).Rect(500, 500, 100, 100), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(2).U32(0), State::kIdle), 0u);
    auto window = [&](unsigned i) {
      sBTRect r{};
      drv.AFWindowGet(i, &r);
      return r;
    };
    auto same = [](sBTRect const& a, sBTRect const& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    sBTRect const before0 = window(0), before2 = window(2);
    // Not configured yet: a burst frame changes nothing.
    c.BracketCaptureProcess({true, false}, 0);
    EXPECT_TRUE(same(window(0), before0));
    // The burst's windows: 0 and 2 set, 1 all zero.
    ASSERT_EQ(Run(c, kFEStatAFWindow4BracketCaptureSet, Payload().U32(0).Rect(200, 200, 400, 400), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindow4BracketCaptureSet, Payload().U32(2).Rect(2000, 1000, 80, 80), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindow4BracketCaptureConfigured, Payload(), State::kIdle), 0u);
    sFEStatWindow const b0 = FEStatAFWindow(c.Geometry(), {200, 200, 400, 400});
    for (int frame = 0; frame < 3; ++frame) {
      c.BracketCaptureProcess({true, frame == 2}, 0);
      sBTRect const w0 = window(0);
      EXPECT_EQ(int64_t{w0.x}, b0.x) << frame;
      EXPECT_EQ(int64_t{w0.width}, b0.w) << frame;
      EXPECT_TRUE(drv.IsAFWindowEnable(0)) << frame;
      EXPECT_FALSE(drv.IsAFWindowEnable(1)) << frame;
      EXPECT_EQ(h->afSize[1], 0u) << frame;
      EXPECT_TRUE(drv.IsAFWindowEnable(2)) << frame;
      EXPECT_EQ(h->afEnabled[2], 1) << frame;
    }
    EXPECT_TRUE(c.BracketRestorePending());
    // The frame after the last: the windows before the burst, with their
    // enables, however many burst frames came; the configuration ends.
    c.BracketCaptureProcess({false, false}, 0);
    EXPECT_FALSE(c.BracketRestorePending());
    EXPECT_FALSE(c.BracketConfigured());
    EXPECT_TRUE(same(window(0), before0));
    EXPECT_TRUE(same(window(2), before2));
    EXPECT_TRUE(drv.IsAFWindowEnable(0));
    EXPECT_FALSE(drv.IsAFWindowEnable(2));
    EXPECT_EQ(h->afSize[2], 0u);
    EXPECT_EQ(c.BracketWindow(0).width, 0u);
    // A later burst frame without a new configuration changes nothing.
    c.BracketCaptureProcess({true, true}, 0);
    EXPECT_TRUE(same(window(0), before0));
    EXPECT_FALSE(c.BracketRestorePending());
  });
}

TEST_F(CameraFEStatCommands, ABracketRestoreInBankModeOneReachesBothBanks) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    ASSERT_EQ(Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatInputSizeConfig, Payload().U32(4000).U32(3000), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowSet, Payload().U32(0).Rect(1000, 1000, 400, 300), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(0).U32(1), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindow4BracketCaptureSet, Payload().U32(0).Rect(200, 200, 400, 400), State::kIdle), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindow4BracketCaptureConfigured, Payload(), State::kIdle), 0u);
    sBTRect before{};
    drv.AFWindowGet(0, &before);
    // The burst ran on bank 1 (its frames alternate; the last one's bank
    // is programmed), the restore comes on a frame of bank 1.
    drv.RegisterBankSelect(kRegisterBank1);
    c.BracketCaptureProcess({true, true}, 1);
    drv.RegisterBankSelect(kRegisterBank0);
    c.BracketCaptureProcess({true, false}, 0);
    drv.RegisterBankSelect(kRegisterBank1);
    c.BracketCaptureProcess({false, false}, 1);
    EXPECT_EQ(drv.BLCDrvGet()->BankInUse(), 1u);  // the frame's bank again
    for (eRegisterBankSelection bank : {kRegisterBank0, kRegisterBank1}) {
      drv.RegisterBankSelect(bank);
      sBTRect r{};
      drv.AFWindowGet(0, &r);
      EXPECT_EQ(r.x, before.x) << bank;
      EXPECT_EQ(r.width, before.width) << bank;
      EXPECT_TRUE(drv.IsAFWindowEnable(0)) << bank;
    }
  });
}

TEST_F(CameraFEStatCommands, TheAFWindowsAreDrawnNormalisedToTheDisplaysDomainWithTheirStyles) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    ASSERT_EQ(Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle), 0u);
    // Window 0 enabled, window 2 enabled, window 15 enabled but the
    // frame's selected one, window 5 set and disabled.
    for (auto [i, on] : {std::pair{0u, 1u}, {2u, 1u}, {15u, 1u}, {5u, 0u}}) {
      ASSERT_EQ(Run(c, kFEStatAFWindowSet, Payload().U32(i).Rect(64, 48, 320, 240), State::kIdle), 0u);
      ASSERT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(i).U32(on), State::kIdle), 0u);
    }
    CFEStatCommands::sDrawFrame const frame{1234, 7, 1, 0, 15};
    // Without the services nothing is drawn.
    EXPECT_FALSE(c.DrawAFWindows(frame));
    CProcWindowService pw(4, 32);
    CROIService roi("ROI", nullptr);
    // Channel 1's pipeline: the whole frame through, display 0's output
    // (domain 6, size 2) half the frame.
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    for (unsigned k : {0u, 1u, 3u}) crops[k] = {0, 0, 640, 480};
    sizes[2] = {320, 240};
    pw.ProcWindowSet(1, 7, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
    ASSERT_TRUE(c.DrawAFWindows(frame));
    sROIDisplayNode node{};
    ASSERT_EQ(roi.DisplayGetNode(1, 0, &node), 0);
    EXPECT_EQ(node.timeStamp, 1234u);
    EXPECT_EQ(node.count, 16u);
    // (64, 48, 320, 240) of 640 x 480: a tenth in and half the frame.
    EXPECT_FLOAT_EQ(node.rects[0].x, 0.1f);
    EXPECT_FLOAT_EQ(node.rects[0].y, 0.1f);
    EXPECT_FLOAT_EQ(node.rects[0].width, 0.5f);
    EXPECT_FLOAT_EQ(node.rects[0].height, 0.5f);
    struct Style {
      unsigned window;
      int32_t style;
    } const styles[] = {{0, 4}, {2, 5}, {15, 3}, {5, 3}, {7, 3}};
    for (Style const& st : styles) EXPECT_EQ(node.rects[st.window].colour, st.style) << st.window;
    // A window with no size is drawn as nothing.
    EXPECT_EQ(node.rects[7].width, 0.0f);
    // Display selector 2 (domain 9, size 5) has no size here: every window 0.
    CFEStatCommands::sDrawFrame other = frame;
    other.displaySelector = 2;
    ASSERT_TRUE(c.DrawAFWindows(other));
    ASSERT_EQ(roi.DisplayGetNode(1, 0, &node), 0);
    EXPECT_EQ(node.rects[0].width, 0.0f);
    EXPECT_EQ(node.rects[0].colour, 4);
    // A master channel past 3: refused.
    other.master = 4;
    EXPECT_FALSE(c.DrawAFWindows(other));
  });
}

}  // namespace

// A reset of the filter puts back what the commands changed of the stream's
// set-up: the statistics-output flags and each colour channel's black-level
// gain and offsets.
TEST_F(CameraFEStatCommands, AResetRestoresTheStreamDefaults) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    uint8_t flags[10] = {1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
    ASSERT_EQ(c.Process(kFEStatOutputStatsConfig, flags, 10, State::kIdle), 0u);
    for (uint32_t ch = 0; ch < 4; ++ch)
      ASSERT_EQ(Run(c, kFEStatBLCConfig,
                    Payload().U32(ch).U32(0x2000).U32(64).U32(32).U32(10).U32(60000).U32(1023).U32(10), State::kIdle),
                0u);
    ASSERT_EQ(c.BLCGain(3), 0x2000u);
    EXPECT_EQ(Run(c, kFEStatReset, Payload().U8(1), State::kIdle), 0u);
    uint8_t const defaults[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(c.OutConfig().flag[i], defaults[i]) << i;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(c.BLCGain(ch), 0x1000u) << ch;
      EXPECT_EQ(c.BLCOffset0(ch), 0u) << ch;
      EXPECT_EQ(c.BLCOffset1(ch), 0u) << ch;
    }
  });
}

// A reset puts the statistics block's registers back to their defaults in
// both banks (the row sums on, the lens shading off) unless the command
// keeps the hardware; either way the reset is posted to the state machine.
TEST_F(CameraFEStatCommands, AResetLoadsTheBlocksDefaultsUnlessItKeepsTheHardware) {
  struct Case {
    char const* what;
    uint8_t keepHardware;
    uint32_t rowSums, shading;  // after the reset
  } const cases[] = {
      {"hardware reset", 0, 1, 0},
      {"hardware kept", 1, 0, 1},
  };
  OnKernel([this, &cases] {
    for (Case const& t : cases) {
      CFEStatsDrvWendo drv("S", nullptr, 0, 0);
      CFEStatCommands c(&drv, h.get(), 0);
      ASSERT_EQ(Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kIdle), 0u);
      ASSERT_EQ(Run(c, kFEStatComponentEnable, Payload().U32(4).U32(0), State::kIdle), 0u);
      ASSERT_EQ(Run(c, kFEStatComponentEnable, Payload().U32(8).U32(1), State::kIdle), 0u);
      ASSERT_EQ(A(0x448C) & 1, 0u) << t.what;
      ASSERT_EQ(B(0x448C) & 1, 0u) << t.what;
      ASSERT_TRUE(drv.LSCDrvGet()->Enabled()) << t.what;
      EXPECT_EQ(Run(c, kFEStatReset, Payload().U8(t.keepHardware), State::kIdle), 0u) << t.what;
      EXPECT_EQ(c.ResetsPosted(), 1u) << t.what;
      EXPECT_EQ(A(0x448C) & 1, t.rowSums) << t.what;
      EXPECT_EQ(B(0x448C) & 1, t.rowSums) << t.what;
      EXPECT_EQ(drv.LSCDrvGet()->Enabled() ? 1u : 0u, t.shading) << t.what;
    }
  });
}

// A reset while streaming in bank mode 1 runs once: the frame after it does
// not run it again in the other bank, so a command taken between the two
// frames is applied, not dropped by a second reset.
TEST_F(CameraFEStatCommands, AStreamingResetInBankModeOneIsNotReplayed) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CFEStatCommands c(&drv, h.get(), 0);
    Run(c, kFEStatInputSizeConfig, Payload().U32(640).U32(480), State::kIdle);
    ASSERT_EQ(Run(c, kFEStatRegisterBankOpModeSet, Payload().U32(1), State::kReady), 0u);
    ASSERT_EQ(Run(c, kFEStatReset, Payload().U8(1), State::kCollecting), 0u);
    drv.RegisterBankSelect(kRegisterBank0);
    c.CommandProcess();
    EXPECT_EQ(c.ResetsPosted(), 1u);
    EXPECT_EQ(c.Replayed(), 0u);
    ASSERT_EQ(Run(c, kFEStatAFWindowEnable, Payload().U32(4).U32(1), State::kCollecting), 0u);
    drv.RegisterBankSelect(kRegisterBank1);
    c.CommandProcess();
    EXPECT_EQ(c.ResetsPosted(), 1u);
    EXPECT_EQ(B(0x4498 + 16) >> 31, 1u);
    EXPECT_EQ(c.Replayed(), 1u);
    drv.RegisterBankSelect(kRegisterBank0);
    c.CommandProcess();
    EXPECT_EQ(A(0x4498 + 16) >> 31, 1u);
    EXPECT_EQ(c.FreeEntries(), 96u);
  });
}
