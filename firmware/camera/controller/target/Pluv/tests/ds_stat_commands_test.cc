// The statistics commands by id: every id refuses a record one byte short
// of its command, a channel past the last and 0xFFFF with nothing written
// or called; then the tiles, scaler crops, camera-control region,
// configuration reads, conversions and histograms, pixel outputs and the
// edge map, and the secondary statistics pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera/ds_controller_pluv.h"
#include "camera/fakes/recorder.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

struct Rig : PortsRig {
  CDSControllerPluv msc{"MSC", nullptr, false, nullptr, 4, false, false, 0, &ports};
  Rig() {
    for (unsigned long c = 0; c < 4; ++c) {
      sDSCChannelInfo* r = msc.Channel(c);
      r->selectedConfig = 0;
      r->sensorFrameRect = {0, 0, 4000, 3000};
      r->scalerCrop[0] = {0, 0, 4000, 3000};
      r->outputConfig[0].width = 1920;
      r->outputConfig[0].height = 1080;
      r->outputConfig[1].width = 640;
      r->outputConfig[1].height = 480;
      sDSCChannelInfoPluv* p = msc.Pluv(c);
      p->fesCrop = {0, 0, 4000, 3000};
      p->fesOutWidth = 4000;
      p->fesOutHeight = 3000;
    }
  }
  int Run(std::vector<uint8_t>& q, uint32_t* disposition = nullptr) {
    bool handled = false;
    int const r = msc.StatisticsCommand(q.data(), static_cast<uint32_t>(q.size()), disposition, &handled);
    EXPECT_TRUE(handled);
    return r;
  }
};

std::vector<uint8_t> Record(uint16_t id, uint32_t length, uint32_t channel = 0) {
  std::vector<uint8_t> q(length, 0);
  std::memcpy(&q[4], &id, 2);
  if (length >= 12) std::memcpy(&q[8], &channel, 4);
  return q;
}
void Put16(std::vector<uint8_t>& q, size_t at, std::initializer_list<uint16_t> v) {
  for (uint16_t x : v) {
    std::memcpy(&q[at], &x, 2);
    at += 2;
  }
}
void Put32(std::vector<uint8_t>& q, size_t at, std::initializer_list<uint32_t> v) {
  for (uint32_t x : v) {
    std::memcpy(&q[at], &x, 4);
    at += 4;
  }
}
uint32_t Get32(std::vector<uint8_t> const& q, size_t at) {
  uint32_t v;
  std::memcpy(&v, &q[at], 4);
  return v;
}

TEST(DualStreamStatistics, EveryCommandRefusesShortRecordsAndChannelsPastTheLast) {
  struct Case {
    uint16_t id;
    uint32_t length;
  } const cases[] = {
      {CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, 24}, {CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_GET, 24},
      {CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_SET, 24}, {CISP_CMD_VELMOR_CH_AWB_WINDOW_PARAM_GET, 24},
      {CISP_CMD_VELMOR_CH_FESTAT_CONFIG_GET, 24},    {CISP_CMD_VELMOR_CH_TILE_REGION_SET, 24},
      {CISP_CMD_VELMOR_CH_CSC_CONFIG_SET, 66},       {CISP_CMD_VELMOR_CH_CSC_CONFIG_GET, 66},
      {CISP_CMD_VELMOR_CH_CSC2_CONFIG_SET, 53},      {CISP_CMD_VELMOR_CH_CSC2_CONFIG_GET, 53},
      {CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_SET, 70}, {CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_GET, 70},
      {CISP_CMD_VELMOR_CH_CSC_GAMMA_SET, 526},       {CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_SOURCE_SET, 16},
      {CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_INFO_GET, 36}, {CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, 60},
      {CISP_CMD_VELMOR_CH_ROW_COL_SUM_WINDOW_PARAM_SET, 20}, {CISP_CMD_VELMOR_CH_ROW_COL_SUM_ENABLE, 13},
      {CISP_CMD_CH_SCALER_CROP_SET, 28},             {CISP_CMD_CH_SCALER_CROP_SCL1_SET, 28},
      {CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      struct Bad {
        uint32_t length, channel;
      } const bad[] = {{c.length - 1, 0}, {12, 0}, {c.length, 4}, {c.length, 0xFFFF}};
      for (Bad const& b : bad) {
        std::vector<uint8_t> q = Record(c.id, b.length, b.channel);
        for (size_t i = 12; i < q.size(); ++i) q[i] = static_cast<uint8_t>(0x40 + i);
        std::vector<uint8_t> const before = q;
        uint32_t disposition = 9;
        EXPECT_EQ(rig.Run(q, &disposition), -1) << std::hex << c.id << " " << std::dec << b.length << "/" << b.channel;
        EXPECT_EQ(q, before) << std::hex << c.id;
        EXPECT_EQ(disposition, 0u);
      }
      EXPECT_TRUE(CallsOf().empty()) << std::hex << c.id;
      // Whole, it runs.
      std::vector<uint8_t> q = Record(c.id, c.length, 1);
      rig.Run(q);
    });
  }
  // An id that is not a statistics command is not handled.
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Record(CISP_CMD_CH_START, 16);
    bool handled = true;
    EXPECT_EQ(rig.msc.StatisticsCommand(q.data(), 16, nullptr, &handled), -1);
    EXPECT_FALSE(handled);
    EXPECT_EQ(rig.msc.StatisticsCommand(nullptr, 16, nullptr, &handled), -1);
  });
}

TEST(DualStreamStatistics, TilesOverTheCropAndScalerCropsThatMoveTheStatistics) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Record(CISP_CMD_VELMOR_CH_TILE_REGION_SET, 24);
    Put16(q, 12, {0, 0, 1000, 1000, 16, 12});
    uint32_t disposition = 9;
    EXPECT_EQ(rig.Run(q, &disposition), 0);
    EXPECT_TRUE(Called("CFEStat::ComponentRegionSet(0, 7, 0, 0, 4000, 3000, 1)"));
    EXPECT_TRUE(Called("CFEStat::TileIntervalSet(0, 248, 248, 1)"));
    // Zero columns: no division, zero intervals.
    Put16(q, 20, {0, 0});
    EXPECT_EQ(rig.Run(q, &disposition), 0);
    EXPECT_TRUE(Called("CFEStat::TileIntervalSet(0, 0, 0, 1)"));
    // A rejected region: status 2, result 1.
    Put16(q, 12, {999, 0, 2, 1});
    EXPECT_EQ(rig.Run(q, &disposition), 1);
    EXPECT_EQ(disposition, 2u);

    // A scaler crop on output 1 while the preview is output 0: the output
    // moves, the statistics crop does not.
    Put16(q, 12, {0, 0, 1000, 1000, 16, 12});
    rig.Run(q, &disposition);
    Recorder::Instance().Reset();
    auto crop = Record(CISP_CMD_CH_SCALER_CROP_SCL1_SET, 28);
    Put32(crop, 12, {100, 100, 800, 600});
    EXPECT_EQ(rig.Run(crop), 0);
    EXPECT_TRUE(Called("CAlgoControlBESProc::ScalerCropSet(0, 1)"));
    EXPECT_TRUE(CallsOf({"CFEStat::"}).empty());
    // The same crop again: nothing at all.
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.Run(crop), 0);
    EXPECT_TRUE(CallsOf().empty());
    // Output 0 is the preview: its crop moves the statistics and tiles.
    auto preview = Record(CISP_CMD_CH_SCALER_CROP_SET, 28);
    Put32(preview, 12, {1000, 1000, 2000, 1000});
    EXPECT_EQ(rig.Run(preview), 0);
    EXPECT_TRUE(Called("CFEStat::CropScaleWindowSet(0, 1920, 1080, 1000, 1000, 2000, 1000, 1)"));
    EXPECT_TRUE(Called("CFEStat::TileIntervalSet(0, 124, 80, 1)"));
    EXPECT_TRUE(Called("CFEStat::ComponentRegionSet(0, 7, 1000, 1000, 1984, 960, 1)"));
  });
}

TEST(DualStreamStatistics, CameraControlRegionAloneOrForTheGroup) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Record(CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20, 2);
    Put16(q, 12, {100, 200, 300, 400});
    rig.msc.Pluv(2)->frameRate = 120 << 8;
    Recorder::Instance().Default("CPDAF::isEnabled", 1);
    EXPECT_EQ(rig.Run(q), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CICBase::CameraControlROISet(2, 100, 200, 300, 400)",
                                                    "CPDAF::isEnabled(2)",
                                                    "CPDAF::setVisibleRect(2, 100, 200, 300, 400, 0)"}));
    // Phase detection that does not run for the channel takes no region.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CPDAF::isEnabled", 0);
    EXPECT_EQ(rig.Run(q), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CICBase::CameraControlROISet(2, 100, 200, 300, 400)",
                                                    "CPDAF::isEnabled(2)"}));
    // Bit 31 on channel 0: both channels of the default group, the phase
    // detection asked for the addressed channel.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CPDAF::isEnabled", 1);
    auto g = Record(CISP_CMD_CH_CAMERA_CONTROL_ROI_SET, 20, 0x80000000u);
    Put16(g, 12, {100, 200, 300, 400});
    EXPECT_EQ(rig.Run(g), 0);
    EXPECT_EQ(CallsOf({"CICBase::CameraControlROISet"}).size(), 2u);
    EXPECT_EQ(CallsOf({"CPDAF::isEnabled"}), (std::vector<std::string>{"CPDAF::isEnabled(0)", "CPDAF::isEnabled(0)"}));
    EXPECT_EQ(CallsOf({"CPDAF::setVisibleRect"}).size(), 2u);
    uint32_t disposition = 0;
    Put16(g, 12, {0, 0, 0, 0});
    EXPECT_EQ(rig.Run(g, &disposition), 1);  // a width of 0 is no window
    EXPECT_EQ(disposition, 2u);
  });
}

TEST(DualStreamStatistics, ConfigurationReadsConversionsAndHistograms) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint32_t disposition = 9;
    auto q = Record(CISP_CMD_VELMOR_CH_FESTAT_CONFIG_GET, 24, 1);
    rig.ports.Answer("CFEStat::ConfigGet", std::array<uint32_t, 2>{7, 9});
    EXPECT_EQ(rig.Run(q, &disposition), 0);
    EXPECT_EQ(Get32(q, 12), 35u);  // 31 x 1 + 4
    EXPECT_EQ(Get32(q, 16), 7u);
    EXPECT_EQ(Get32(q, 20), 9u);
    rig.msc.Channel(1)->selectedConfig = 0xFFFF;
    EXPECT_EQ(rig.Run(q, &disposition), 0);
    EXPECT_EQ(disposition, 2u);

    auto csc = Record(CISP_CMD_VELMOR_CH_CSC_CONFIG_SET, 66);
    for (size_t i = 12; i < 66; ++i) csc[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(rig.Run(csc), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->csc[0], 12);
    EXPECT_EQ(rig.msc.Pluv(0)->csc[53], 65);
    EXPECT_EQ(rig.msc.Pluv(0)->pendingCsc, 1);
    EXPECT_EQ(rig.ports.sent["CAWBVelmor::CSCConfigUpdate"].size(), 60u);

    // The histogram is kept as {E, F, C, A, D, B} and read back in the
    // command's layout.
    auto hist = Record(CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_SET, 70);
    Put32(hist, 12, {0xA1A2A3A4u, 0xB1B2B3B4u});
    Put16(hist, 20, {0xC1C2, 0xD1D2});
    for (size_t i = 24; i < 70; ++i) hist[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(rig.Run(hist), 0);
    uint8_t const* kept = rig.msc.Pluv(0)->colorHist;
    EXPECT_EQ(kept[0], 24);  // E first
    uint32_t a;
    std::memcpy(&a, kept + 48, 4);
    EXPECT_EQ(a, 0xA1A2A3A4u);
    std::array<uint8_t, 60> stored;
    std::memcpy(stored.data(), kept, 60);
    rig.ports.Answer("CFEStat::ColorHistConfigGet", stored);
    auto back = Record(CISP_CMD_VELMOR_CH_COLOR_HIST_CONFIG_GET, 70);
    EXPECT_EQ(rig.Run(back), 0);
    EXPECT_TRUE(std::equal(back.begin() + 12, back.end(), hist.begin() + 12));

    auto gamma = Record(CISP_CMD_VELMOR_CH_CSC_GAMMA_SET, 526);
    Put16(gamma, 12 + 2 * 256, {1023});
    EXPECT_EQ(rig.Run(gamma), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->gamma[256], 1023);
    EXPECT_TRUE(Called("CFEStat::CSCGammaSet(0, 257)"));
  });
}

TEST(DualStreamStatistics, PixelOutputsAndTheEdgeMapNameTheirPools) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto info = Record(CISP_CMD_VELMOR_CH_STATPIXELDMAOUTPUT_INFO_GET, 36, 2);
    EXPECT_EQ(rig.Run(info), 0);
    EXPECT_EQ(Get32(info, 28), 66u);  // 31 x 2 + 4
    EXPECT_EQ(Get32(info, 32), 64u);
    for (uint32_t c : {0u, 3u}) {
      auto edge = Record(CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, 60, c);
      Put32(edge, 12, {1, 2});
      EXPECT_EQ(rig.Run(edge), 0);
      EXPECT_EQ(Get32(edge, 32), 31 * c + 4);
      EXPECT_EQ(Get32(edge, 52), c ? 4u : 35u);
      EXPECT_EQ(rig.msc.Pluv(c)->edgeMap, 1);
    }
    // A failing pixel output on the channel's own filter ends the command.
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CFEStat::StatPixelOutputConfig", {6});
    auto edge = Record(CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, 60, 1);
    EXPECT_EQ(rig.Run(edge), 6);
    EXPECT_EQ(Get32(edge, 52), 0u);  // the second half is not answered
    // With the edge map, the secondary pipe binds the other channel's
    // filter and copies its mode.
    Recorder::Instance().Reset();
    rig.ports.Answer("CFEStat::ModeGet", uint32_t{4});
    EXPECT_EQ(rig.msc.SecondaryStatPipeConfig(rig.msc.Channel(0)), 0);
    EXPECT_TRUE(Called("CImageFlow::BindFEStatSecondary(0, 1, 0)"));
    EXPECT_TRUE(Called("CFEStat::ModeSet(0, 4, 1)"));
    EXPECT_EQ(rig.msc.Pluv(1)->secondaryBinding, 1);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.SecondaryStatPipeConfig(rig.msc.Channel(2)), 0);
    EXPECT_TRUE(Called("CImageFlow::BindFEStatSecondary(2, 0, 0)"));
  });
}

// The second conversion keeps its 20 words and the byte at +52 (41
// bytes), and hands them on whole.
TEST(DualStreamStatistics, TheSecondConversionKeepsItsLastByte) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto csc2 = Record(CISP_CMD_VELMOR_CH_CSC2_CONFIG_SET, 53);
    for (size_t i = 12; i < 53; ++i) csc2[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(rig.Run(csc2), 0);
    std::vector<uint8_t> const& sent = rig.ports.sent["CFEStat::CSC2ConfigSet"];
    ASSERT_GE(sent.size(), 41u);
    EXPECT_EQ(sent[0], 12);
    EXPECT_EQ(sent[40], 52);  // the byte at +52
    EXPECT_EQ(rig.ports.sent["CAWBVelmor::CSC2ConfigUpdate"][40], 52);
    // Read back: the same layout.
    std::array<uint8_t, 42> stored{};
    for (size_t i = 0; i < 41; ++i) stored[i] = static_cast<uint8_t>(100 + i);
    rig.ports.Answer("CFEStat::CSC2ConfigGet", stored);
    auto back = Record(CISP_CMD_VELMOR_CH_CSC2_CONFIG_GET, 53);
    EXPECT_EQ(rig.Run(back), 0);
    EXPECT_EQ(back[12], 100);
    EXPECT_EQ(back[52], 140);
  });
}

// The edge map's second pixel output sizes its buffers with the records
// of channels 1 and 0 for any channel but 0, of 0 and 1 for channel 0.
TEST(DualStreamStatistics, TheEdgeMapsSecondOutputTakesTheOtherChannelsBuffers) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (uint32_t c : {0u, 1u, 3u}) {
      Recorder::Instance().Reset();
      auto edge = Record(CISP_CMD_VELMOR_CH_EDGE_MAP_CONFIGURE, 60, c);
      Put32(edge, 12, {1, 2});
      EXPECT_EQ(rig.Run(edge), 0) << c;
      std::string const own = "CDSControllerBase::StatPixelOutputBufferConfigure(" + std::to_string(c) + ", " +
                              std::to_string(c) + ", 1)";
      EXPECT_TRUE(Called(own)) << c;
      EXPECT_TRUE(Called(c ? "CDSControllerBase::StatPixelOutputBufferConfigure(1, 0, 2)"
                           : "CDSControllerBase::StatPixelOutputBufferConfigure(0, 1, 2)"))
          << c << ": " << ::testing::PrintToString(CallsOf({"CDSControllerBase::StatPixelOutputBufferConfigure"}));
    }
  });
}

// A preview's scaler crop moves the tile grid to the stored tile region
// inside it: its origin at the region's thousandths of the crop.
TEST(DualStreamStatistics, AScalerCropPlacesTheTileRegionInsideIt) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Record(CISP_CMD_VELMOR_CH_TILE_REGION_SET, 24);
    Put16(q, 12, {100, 200, 500, 400, 4, 2});
    EXPECT_EQ(rig.Run(q), 0);
    Recorder::Instance().Reset();
    auto preview = Record(CISP_CMD_CH_SCALER_CROP_SET, 28);
    Put32(preview, 12, {1000, 1000, 2000, 1000});
    EXPECT_EQ(rig.Run(preview), 0);
    // x = 1000 + 2000 x 100 / 1000, y = 1000 + 1000 x 200 / 1000; the
    // interval (2000 x 500 / 1000) / 4 = 248 and (1000 x 400 / 1000) / 2 =
    // 200, the grid 4 x 248 by 2 x 200.
    EXPECT_TRUE(Called("CFEStat::TileIntervalSet(0, 248, 200, 1)")) << ::testing::PrintToString(CallsOf({"CFEStat::"}));
    EXPECT_TRUE(Called("CFEStat::ComponentRegionSet(0, 7, 1200, 1200, 992, 400, 1)"))
        << ::testing::PrintToString(CallsOf({"CFEStat::"}));

    // A crop too small for a 16 x 12 grid (40 / 16 and 30 / 12 pixels round
    // down to 0) takes 4-pixel tiles, 10 x 7 of them, as the channel's
    // set-up does over the same crop.
    Put16(q, 12, {0, 0, 1000, 1000, 16, 12});
    EXPECT_EQ(rig.Run(q), 0);
    Recorder::Instance().Reset();
    Put32(preview, 12, {0, 0, 40, 30});
    EXPECT_EQ(rig.Run(preview), 0);
    EXPECT_TRUE(Called("CFEStat::TileIntervalSet(0, 4, 4, 1)")) << ::testing::PrintToString(CallsOf({"CFEStat::"}));
    EXPECT_TRUE(Called("CFEStat::ComponentRegionSet(0, 7, 0, 0, 40, 28, 1)"))
        << ::testing::PrintToString(CallsOf({"CFEStat::"}));
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.StatWindowsSet(0, 0), 0);
    EXPECT_TRUE(Called("CFEStat::TileSetup(0, 4, 4, 0, 0, 40, 28, 1)")) << ::testing::PrintToString(CallsOf({"CFEStat::"}));
  });
}

}  // namespace
