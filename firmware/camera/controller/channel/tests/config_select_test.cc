// The channel controller's configuration selection on the kernel, against
// the capture fake: the geometry, crops and flash words a selection
// derives, the context switch saving and restoring the crops, the zoom
// limits with the sensor margin, the preview scaler, the front-end size of
// the active channels, synchronised frame skipping, the capture's own
// properties and face detection's input sizing without a scaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/event_logger.h"
#include "camera/fakes/capture.h"
#include "test_environment.h"
#include "camera/fakes/components.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/recorder.h"
#include "camera/shared_services.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "capture.h"
#include "channel_records.h"
#include "command_log.h"
#include "camera/config_drv.h"
#include "isp_model_rig.h"
#include "isp_rig.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/mmu_manager.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Components;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

bool Called(std::string const& line) {
  std::vector<std::string> const calls = Recorder::Instance().Calls();
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

sCICConfigurationGet Config(uint16_t w, uint16_t h) {
  sCICConfigurationGet c;
  c.rawSize[0] = c.outputSize[0] = w;
  c.rawSize[1] = c.outputSize[1] = h;
  c.lineLength = 5000;
  c.pixelClock = 480000000;
  c.maxFrameRate = 7680;
  return c;
}

// A property command (`id` the write or the read) on `channel`, the
// record `length` bytes of its 20: its status and the value at +16 after
// it.
std::pair<int, uint32_t> PropertyCommand(CDSController* msc, uint16_t id, uint32_t channel, uint32_t property,
                                         uint32_t value, uint32_t length = 20) {
  std::vector<uint8_t> r = Record(id, channel, 20);
  Put<uint32_t>(r, 12, property);
  Put<uint32_t>(r, 16, value);
  uint32_t reply = length, disposition = 0;
  int const status = msc->ChannelCommand(r.data(), length, &reply, &disposition, false);
  return std::make_pair(status, Get<uint32_t>(r, 16));
}

class CameraConfigSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Reset();
    Capture::Reset();
  }
  void TearDown() override {
    Recorder::Instance().Reset();
    Capture::Reset();
  }
  KernelHarness h;
};

// A configuration the channel's sensor does not describe is refused
// before anything changes: no selection reaches the capture, and the
// channel keeps the configuration and geometry it had.
TEST_F(CameraConfigSelect, AConfigurationTheSensorDoesNotDescribeIsRefusedAndNothingChanges) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][1] = Config(2000, 1500);
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    ASSERT_EQ(r->selectedConfig, 1u);
    uint64_t const sets = Recorder::Instance().Count("CICBase::ConfigurationSet");
    uint64_t const captures = Recorder::Instance().Count("CICBase::CaptureConfig");
    for (int bad : {9, -1}) {
      Recorder::Instance().Script("CICBase::ConfigurationGet", {static_cast<uint64_t>(-1)});
      EXPECT_EQ(msc->ChannelConfigSelect(0, bad, false, 0), 0xFFFFFFFFu) << bad;
      EXPECT_EQ(r->selectedConfig, 1u) << bad;
      EXPECT_EQ(r->sensorFrameRect.width, 2000u) << bad;
      EXPECT_EQ(r->sensorOutputHeight, 1500) << bad;
    }
    EXPECT_EQ(Recorder::Instance().Count("CICBase::ConfigurationSet"), sets);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::CaptureConfig"), captures);
    delete msc;
  });
}

TEST_F(CameraConfigSelect, ASelectionDerivesGeometryCropsAndFlashWords) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    // No sensor: 640 x 480 and no context-switch configuration.
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    EXPECT_EQ(r->sensorFrameRect.width, 640u);
    EXPECT_EQ(r->sensorOutputHeight, 480);
    EXPECT_EQ(r->contextSwitchConfigNumber, 0xFFFFu);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::ConfigurationSet"), 0u);

    Capture::hwInfo[0].sensorPresent = 1;
    Capture::hwInfo[0].strobePresent = 1;
    Capture::hwInfo[0].strobePeriod = 100;
    Capture::configs[0][1] = Config(2000, 1500);
    Capture::configs[0][2] = Config(4000, 3000);
    Recorder::Instance().Script("CICBase::HwInfoGet", {0, 0, 0, 0});
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    EXPECT_EQ(r->selectedConfig, 1u);
    EXPECT_EQ(r->sensorFrameRect.width, 2000u);
    EXPECT_EQ(r->sensorFrameRect.height, 1500u);
    EXPECT_EQ(r->maxFrameRate, 7680);
    EXPECT_EQ(r->minFrameRate, 7680);
    for (sBTRect const& crop : {r->scalerCrop[0], r->scalerCrop[1], r->scaler2Crop}) {
      EXPECT_EQ(crop.width, 2000u);
      EXPECT_EQ(crop.height, 1500u);
    }
    EXPECT_EQ(r->fdWindowRequest.width, 1000u);
    EXPECT_EQ(r->fdScalerSize[0], 448);
    EXPECT_EQ(r->fdScalerSize[1], 336);
    EXPECT_EQ(r->feOutputSize[0], 2000);
    EXPECT_EQ(r->fesOutputSize[1], 1500);
    EXPECT_EQ(r->flowPipeMode, 4);
    // Flash: the strobe period of 100 over the strobe's high period of 2
    // frames (its start value), k = 1000 / 50 = 20, word 3 = T / (k x N) + 1.
    EXPECT_EQ(r->aeMainFlashParams[0], 0x0A040A04u);
    EXPECT_EQ(r->aeMainFlashParams[1], 200u);
    EXPECT_EQ(r->aeMainFlashParams[3], 480000000u / (20u * 5000u) + 1);
    EXPECT_EQ(r->aeMainFlashParams[5], 30720000u);
    EXPECT_EQ(r->aeMainFlashParams[7], 256u);
    EXPECT_TRUE(Called("CICBase::CaptureConfig(0, 2000, 1500, 0, 0, 2000, 1500, 2000, 1500, true)"));
    EXPECT_TRUE(Called("CICBase::InitExposureTimeSet(0, 8333, true)"));
    // The flash words reach the exposure filter, whose answer is the
    // selection's; so does the configuration's exposure index with the
    // lens's stabilisation.
    EXPECT_TRUE(Called("CAEBase::MainFlashParamsSet(0, 0xa040a04, 4801, 0x1d4c000, true)"));
    EXPECT_TRUE(Called("CAEBase::ConfigurationInfoSet(0, 0, false, true)"));
    // The host's high period (property 0xC) is the strobe's: one frame
    // gives k = 10.
    EXPECT_EQ(msc->PropertyWrite(0, 0xC, 1), 0);
    EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 1u);
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    EXPECT_EQ(r->aeMainFlashParams[3], 480000000u / (10u * 5000u) + 1);
    CStrobeDriver::strobe_hi_period_frames = 2;
    Recorder::Instance().Script("CAEBase::MainFlashParamsSet", {5});
    Capture::configs[0][2].aeConfigIndex = 6;
    EXPECT_EQ(msc->ChannelConfigSelect(0, 2, false, 0), 5u);
    EXPECT_TRUE(Called("CAEBase::ConfigurationInfoSet(0, 6, false, true)"));
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);

    // A context switch to twice the width doubles every crop word; the
    // switch back (configuration 0) restores them exactly.
    r->scalerCrop[0] = sBTRect{10, 20, 1000, 750};
    EXPECT_EQ(msc->ChannelConfigSelect(0, 2, true, 1), 0u);
    EXPECT_EQ(r->scalerCrop[0].x, 20u);
    EXPECT_EQ(r->scalerCrop[0].y, 40u);
    EXPECT_EQ(r->scalerCrop[0].width, 2000u);
    EXPECT_EQ(r->scalerCrop[1].height, 3000u);
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, true, 0), 0u);
    EXPECT_EQ(r->scalerCrop[0].x, 10u);
    EXPECT_EQ(r->scalerCrop[0].width, 1000u);
    EXPECT_EQ(r->scalerCrop[1].width, 2000u);

    // The quadra sensor's configuration 3 captures at half size; another
    // configuration of it does not.
    Recorder::Instance().Reset();
    r->sensorId = 0x190;
    Capture::configs[0][3] = Config(4000, 3000);
    msc->ChannelConfigSelect(0, 3, false, 0);
    EXPECT_EQ(r->quadraActive, 1);
    EXPECT_EQ(r->quadraCaptureMode, 2u);
    EXPECT_TRUE(Called("CICBase::QudraFullResCaptureEnable(0, 2)"));
    EXPECT_TRUE(Called("CICBase::CaptureConfig(0, 4000, 3000, 0, 0, 4000, 3000, 2000, 1500, true)"));
    EXPECT_EQ(r->scalerCrop[2].width, 2000u);
    msc->ChannelConfigSelect(0, 2, false, 0);
    EXPECT_EQ(r->quadraActive, 0);

    // A configuration with line length 0 (or no strobe period) gives no
    // flash timing rather than a division by zero.
    Capture::configs[0][4] = Config(1000, 750);
    Capture::configs[0][4].lineLength = 0;
    msc->ChannelConfigSelect(0, 4, false, 0);
    EXPECT_EQ(r->aeMainFlashParams[3], 0u);
    Capture::hwInfo[0].strobePeriod = 0;
    msc->ChannelConfigSelect(0, 1, false, 0);
    EXPECT_EQ(r->aeMainFlashParams[3], 0u);

    // A failed hardware-information read is the selection's status; a
    // channel past the last is refused.
    Recorder::Instance().Script("CICBase::HwInfoGet", {7});
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 7u);
    EXPECT_EQ(msc->ChannelConfigSelect(4, 1, false, 0), 0xFFFFFFFFu);

    // The channel reset selects and puts the outputs to the raw size.
    Capture::configs[1][0] = Config(3000, 2000);
    Capture::hwInfo[1].sensorPresent = 1;
    EXPECT_EQ(msc->ChannelReset(1, 0), 0);
    EXPECT_EQ(msc->Channel(1)->outputConfig[1].width, 3000u);
    EXPECT_EQ(msc->Channel(1)->outputConfig[1].format, 1u);
    EXPECT_EQ(msc->Channel(1)->outputConfig[0].strides[1], 1500u);
    EXPECT_EQ(msc->Channel(1)->resetConfig, 0u);
    EXPECT_TRUE(Called("CICBase::StreamingModeSet(1, 2, true)"));
    delete msc;
  });
}

// A selection gives the exposure filter the configuration's timing as its
// context 0 (line length, frame length at the fastest rate and twice it as
// the longest, the pixel clock, the gain limits) and switches the filter
// to it; the record keeps the frame lengths. Without it the filter keeps
// timing that is not the sensor's and asks frames the configuration
// cannot run. A context switch keeps the filter's timing; a timing the
// filter refuses is not switched to.
TEST_F(CameraConfigSelect, ASelectionGivesTheExposureFilterTheConfigurationsTiming) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][1] = Config(2000, 1500);
    Capture::configs[0][1].frameLength = 3000;
    Capture::configs[0][2] = Config(4000, 3000);
    Capture::configs[0][2].frameLength = 3100;
    EXPECT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 0, 1, 5000, 3000, 6000, 0x1c9c3800, 4096, true)"));
    EXPECT_TRUE(Called("CAEBase::EITBoundariesUpdate(0, 0, true)"));
    EXPECT_EQ(r->minFrameLength, 3000u);
    EXPECT_EQ(r->maxFrameLength, 6000u);

    Recorder::Instance().Reset();
    EXPECT_EQ(msc->ChannelConfigSelect(0, 2, true, 1), 0u);
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::EITBoundariesSet"), 0u) << "a context switch";
    EXPECT_EQ(r->minFrameLength, 3000u);

    Recorder::Instance().Script("CAEBase::EITBoundariesSet", {5});
    EXPECT_EQ(msc->ChannelConfigSelect(0, 2, false, 0), 0u);
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 0, 2, 5000, 3100, 6200, 0x1c9c3800, 4096, true)"));
    EXPECT_EQ(Recorder::Instance().Count("CAEBase::EITBoundariesUpdate"), 0u) << "refused: not switched to";
    delete msc;
  });
}

// The rest of a selection's exposure set-up: every exposure table goes back
// to the filter's own, but a type-4 table the host gave with its own
// entries (the channel's saved command) goes again with them; above 120
// frames a second the filter takes its high-rate table (property 0x108 =
// 14); a sensor with context-switch configurations gives the filter each
// context's timing (contexts 1 and 4 keep context 0's frame lengths, 2 runs
// up to twice its own, 3 its own; the gain cap scaled by the context's gain
// limit, doubled for 2 and 3) and the switch mode, then mode 0 unless the
// sensor is 0x149. A context the capture cannot describe is left out.
// The high-rate exposure table (property 0x108 = 14) starts just above 120
// frames a second (0x7800 in 8.8).
TEST_F(CameraConfigSelect, TheHighRateExposureTableStartsJustAbove120FramesASecond) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0] = Config(2000, 1500);
    Capture::configs[0][0].frameLength = 3000;
    for (auto [rate, table] : {std::pair{0x7800, false}, std::pair{0x7801, true}}) {
      Capture::configs[0][0].maxFrameRate = static_cast<uint16_t>(rate);
      Recorder::Instance().Reset();
      EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
      EXPECT_EQ(Called("CAEBase::PropertyWrite(0, 0x108, 14)"), table) << std::hex << rate;
      EXPECT_EQ(Recorder::Instance().Count("CAEBase::PropertyWrite"), table ? 1u : 0u) << std::hex << rate;
    }
    delete msc;
  });
}

TEST_F(CameraConfigSelect, ASelectionGivesTheExposureFilterItsTablesAndEachContextsTiming) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0] = Config(2000, 1500);
    Capture::configs[0][0].frameLength = 3000;
    auto count = [](std::string const& op) { return Recorder::Instance().Count(op); };

    // No context switch, 30 frames a second, no host table.
    EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
    for (int type = 0; type <= 14; ++type)
      EXPECT_TRUE(Called("CAEBase::ExpGainTableSet(0, " + std::to_string(type) + ", 0, 0, true)")) << type;
    EXPECT_EQ(count("CAEBase::ExpGainTableSet"), 15u);
    EXPECT_EQ(count("CAEBase::PropertyWrite"), 0u);
    EXPECT_EQ(count("CAEBase::EITBoundariesSet"), 1u);
    EXPECT_EQ(count("CAEBase::ContextSwitchConfig"), 2u);
    EXPECT_TRUE(Called("CAEBase::ContextSwitchConfig(0, 0, true)"));

    // A host type-4 table of three entries, a rate of 240 frames a second,
    // a context-switch sensor with four contexts (gain limits 128: the cap
    // doubled, 1024: held at 16384).
    uint8_t* saved = r->commands.savedExpGainTableCmd;
    saved[16] = 3, saved[18] = 1;
    Capture::configs[0][0].maxFrameRate = 0xF000;
    Capture::configs[0][0].contextSwitchConfigNumber = 4;
    r->sensorId = 0x164;
    uint16_t const lines[5] = {0, 4100, 4200, 4300, 4400};
    for (int k = 1; k <= 4; ++k) {
      sCICConfigurationGet& ck = Capture::contexts[0][k];
      ck = Config(static_cast<uint16_t>(1000 * k), 750);
      ck.frameLength = 1000u * k;
      ck.lineLength = lines[k];
      ck.configIndex = static_cast<uint16_t>(10 + k);
      ck.gainLimit = k == 3 ? 1024 : 128;
    }
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
    EXPECT_TRUE(Called("CAEBase::ExpGainTableSet(0, 4, 3, 1, true)"));
    EXPECT_EQ(count("CAEBase::ExpGainTableSet"), 15u);
    EXPECT_TRUE(Called("CAEBase::PropertyWrite(0, 0x108, 14)"));
    EXPECT_EQ(r->contextSwitchMode, 1u);
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 1, 11, 4100, 3000, 6000, 0x1c9c3800, 8192, true)"));
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 2, 12, 4200, 2000, 4000, 0x1c9c3800, 16384, true)"));
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 3, 13, 4300, 3000, 3000, 0x1c9c3800, 32768, true)"));
    EXPECT_TRUE(Called("CAEBase::EITBoundariesSet(0, 4, 14, 4400, 3000, 6000, 0x1c9c3800, 8192, true)"));
    EXPECT_EQ(r->aeGainCapAlt, 8192u);
    EXPECT_EQ(r->contextSwitchRawSize[0], 4000u);
    std::vector<std::string> const calls = Recorder::Instance().Calls();
    std::vector<std::string> switches;
    for (std::string const& c : calls)
      if (c.rfind("CAEBase::ContextSwitchConfig", 0) == 0) switches.push_back(c);
    EXPECT_EQ(switches, (std::vector<std::string>{"CAEBase::ContextSwitchConfig(0, 1, true)",
                                                   "CAEBase::ContextSwitchConfig(0, 0, true)"}));

    // Sensor 0x149 keeps the mode the contexts gave; a context the capture
    // does not describe is left out; a saved count past the record's 16
    // entries is held to 16.
    r->sensorId = 0x149;
    saved[16] = 40;
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CICBase::ConfigurationGet", {0, 0, 0, 5});
    EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
    EXPECT_TRUE(Called("CAEBase::ExpGainTableSet(0, 4, 16, 1, true)"));
    EXPECT_EQ(count("CAEBase::EITBoundariesSet"), 4u);
    EXPECT_FALSE(Called("CAEBase::EITBoundariesSet(0, 2, 12, 4200, 2000, 4000, 0x1c9c3800, 16384, true)"));
    EXPECT_EQ(count("CAEBase::ContextSwitchConfig"), 1u);
    EXPECT_TRUE(Called("CAEBase::ContextSwitchConfig(0, 0, true)"));
    EXPECT_EQ(r->contextSwitchMode, 0u) << "only 0x164 switches contexts";
    delete msc;
  });
}

TEST_F(CameraConfigSelect, ZoomFactorsTakeTheSensorMarginAndItsExceptions) {
  h.Run([] {
    struct Case {
      uint32_t board, sensor, config;
      bool margin;
      uint16_t out0X;
    } const cases[] = {
        {0, 0x247, 1, false, 2048},    // 2000 over 1000
        {130, 0x247, 1, false, 2048},  // the margin flag is off
        {130, 0x247, 1, true, 1914},   // 1000 widened to 1070
        {136, 0x247, 5, true, 1024},   // this sensor's configuration 5: 1x
        {61, 0x229, 1, true, 1928},    // margin 256: 1062
        {0, 0x229, 1, true, 2048},     // another board: no margin
    };
    for (Case const& c : cases) {
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, c.board);
      sDSCChannelInfo* r = msc->Channel(0);
      r->sensorId = c.sensor;
      r->selectedConfig = c.config;
      r->zoomMarginEnabled = c.margin;
      r->outputConfig[0].width = 1000;
      r->outputConfig[0].height = 750;
      r->scalerInputSize[0][0] = 2000;
      r->scalerInputSize[0][1] = 1500;
      r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 1;
      sMaxZoomFactor z{};
      msc->ComputeMaxZoomFactor(0, &z);
      EXPECT_EQ(z.out0X, c.out0X) << c.board << " " << std::hex << c.sensor;
      EXPECT_EQ(z.feX, 1024);
      EXPECT_EQ(z.out1X, 1024);  // output 1 not configured
      EXPECT_LE(z.out0, z.out0X);
      // An output of width 0 gives a factor of 0, not a fault.
      r->outputConfig[0].width = 0;
      r->zoomMarginEnabled = 0;
      msc->ComputeMaxZoomFactor(0, &z);
      if (c.out0X != 1024) {
        EXPECT_EQ(z.out0X, 0);
      }
      delete msc;
    }
  });
}

TEST_F(CameraConfigSelect, PreviewScalerFrontEndSizeSyncAndSlaveSkipping) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    EXPECT_EQ(msc->DeterminePreviewScaler(r, 0), 0);
    EXPECT_EQ(r->previewScaler, 1);
    EXPECT_EQ(r->previewCrop, &r->scalerCrop[1]);
    r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 1;
    msc->DeterminePreviewScaler(r, 0);
    EXPECT_EQ(r->previewCrop, &r->scalerCrop[0]);
    r->outputEnable[sDSCChannelInfo::kScaler2Configured] = 1;
    msc->DeterminePreviewScaler(r, 0);
    EXPECT_EQ(r->previewScaler, 2);
    EXPECT_TRUE(Called("CICBase::PreviewScalerSet(0, 2)"));

    // No active channel: the front end's limits; else the largest.
    unsigned long w = 0, hgt = 0;
    msc->GetMaxFESOutputSize(w, hgt);
    EXPECT_EQ(w, 4224u);
    EXPECT_EQ(hgt, 3176u);
    msc->Channel(1)->fesOutputSize[0] = 2000;
    msc->Channel(1)->fesOutputSize[1] = 1000;
    msc->Channel(2)->fesOutputSize[0] = 1000;
    msc->Channel(2)->fesOutputSize[1] = 1200;
    {
      // The data rates of every channel of the mask, whatever the session's
      // count: channels 1 and 3's sensors at 6.2 Gbit/s (past 32 bits),
      // channel 2 without a sensor (0 and the warning); channel 0 is not in
      // the mask, so it is not written. The count (2, fewer than the mask's
      // highest channel) is kept with the mask and printed with them.
      camera::testing::CommandLog log;
      Capture::dataRate[0] = Capture::dataRate[1] = Capture::dataRate[3] = 6216000000ull;
      uint64_t rates[4] = {7, 7, 7, 7};
      msc->MaxDataRateGet(0xE, 2, rates);
      EXPECT_EQ(rates[0], 7u);
      EXPECT_EQ(rates[1], 6216000000ull);
      EXPECT_EQ(rates[2], 0u);
      EXPECT_EQ(rates[3], 6216000000ull);
      EXPECT_EQ(camera::testing::errors, "Possible error: maxDataRate[2]= 0 sensor not detected!\n");
      Capture::dataRate[0] = Capture::dataRate[1] = Capture::dataRate[3] = 0;
      unsigned long mw = 0, mh = 0;
      msc->GetMaxFESOutputSize(mw, mh);
      EXPECT_NE(camera::testing::printed.find("activeChMask=0xe,activeChCnt=2\n"), std::string::npos)
          << camera::testing::printed;
    }
    uint64_t rates[4] = {};
    msc->MaxDataRateGet(0x6, 2, rates);
    msc->GetMaxFESOutputSize(w, hgt);
    EXPECT_EQ(w, 2000u);
    EXPECT_EQ(hgt, 1200u);

    // Channels in sync: a group of 0b1011 has 3; without a group mask the
    // system configurator's synchronised-channel mask gives 2, else 1.
    msc->GroupSet(0, 0, 0xB);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(0), 3);
    msc->GroupSet(2, 1, 0);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(2), 1) << "no configurator";
    auto* syncCfg = new CSystemConfigurator;
    syncCfg->SysConfigGet()->channelsInSync = 0x4;
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(2), 2);
    delete syncCfg;
    msc->GroupSet(3, 2, 0);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(3), 1);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(9), 1);

    // Slave frame skipping: a master at 30 fps gives 3, at 31 fps 4.
    msc->msSyncEnabled = true;
    msc->Channel(1)->slaveSkipAuto = 1;
    r->maxFrameRate = 7680;
    EXPECT_EQ(msc->SlaveCameraFrameSkippingControl(r), 0);
    EXPECT_EQ(msc->Channel(1)->slaveSkipRatio, 3u);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(1, 0x509, 3)"));
    r->maxFrameRate = 31 * 256;
    msc->SlaveCameraFrameSkippingControl(r);
    EXPECT_EQ(msc->Channel(1)->slaveSkipRatio, 4u);
    {
      // The master is the channel's group master in the system
      // configurator: master 1 makes channel 0 the slave at channel 1's
      // rate, master 2 channel 3 at channel 2's, master 0 channel 1 at
      // channel 0's; a master past the last channel (the fourth) leaves the
      // channel itself.
      auto* cfg = new CSystemConfigurator;
      sVirtualChannelConnectivity* const vcList = CSystemConfigurator::vcList;
      uint64_t const totVCs = CSystemConfigurator::totVCs;
      sMultiChannelGroup* const groups = CSystemConfigurator::multiChannelList;
      uint64_t const totGroups = CSystemConfigurator::totMultiChannels;
      sVirtualChannelConnectivity channels[4] = {};
      for (auto& vc : channels) vc.multiChannel = 0;
      sMultiChannelGroup group{-1, -1, 4, {0, 1, 2}, 0};
      CSystemConfigurator::vcList = channels;
      CSystemConfigurator::totVCs = 4;
      CSystemConfigurator::multiChannelList = &group;
      CSystemConfigurator::totMultiChannels = 1;
      msc->Channel(0)->slaveSkipAuto = msc->Channel(3)->slaveSkipAuto = 1;
      msc->Channel(1)->maxFrameRate = 7680;
      msc->Channel(2)->maxFrameRate = 60 * 256;
      struct Case {
        unsigned long channel;
        int master;
        char const* write;
      } const cases[] = {{0, 1, "CICBase::PropertyWrite(0, 0x509, 3)"},
                         {0, 2, "CICBase::PropertyWrite(3, 0x509, 6)"},
                         {3, 0, "CICBase::PropertyWrite(1, 0x509, 4)"},
                         {0, 4, "CICBase::PropertyWrite(1, 0x509, 4)"}};
      for (Case const& k : cases) {
        group.master = k.master;
        Recorder::Instance().Reset();
        EXPECT_EQ(msc->SlaveCameraFrameSkippingControl(msc->Channel(k.channel)), 0) << k.master;
        EXPECT_TRUE(Called(k.write)) << k.channel << " " << k.master;
      }
      CSystemConfigurator::vcList = vcList;
      CSystemConfigurator::totVCs = totVCs;
      CSystemConfigurator::multiChannelList = groups;
      CSystemConfigurator::totMultiChannels = totGroups;
      delete cfg;
    }
    msc->msSyncEnabled = false;
    Recorder::Instance().Reset();
    msc->SlaveCameraFrameSkippingControl(r);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::PropertyWrite"), 0u);

    // The wide camera leads the statistics only with the configurator's
    // master mode set, its master channel 0 and synchronisation on.
    EXPECT_FALSE(msc->UseWideAsStats3AMaster(r)) << "no configurator";
    {
      auto* cfg = new CSystemConfigurator;
      struct Case {
        uint32_t mode;
        int master;
        bool sync, wide;
      } const cases[] = {{1, 0, true, true}, {0, 0, true, false}, {1, 1, true, false}, {1, 0, false, false}};
      for (Case const& k : cases) {
        cfg->StatsMasterModeSet(k.mode);
        cfg->StatsMasterSet(k.master);
        msc->msSyncEnabled = k.sync;
        EXPECT_EQ(msc->UseWideAsStats3AMaster(r), k.wide) << k.mode << " " << k.master << " " << k.sync;
      }
      msc->msSyncEnabled = false;
      delete cfg;
    }

    // The statistics master goes to the capture as property 0x545.
    msc->SetStatsMaster(2, 1);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(2, 0x545, 1)"));
    delete msc;
  });
}

TEST_F(CameraConfigSelect, CapturePropertiesAreForwardedWithTheirStatus) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Recorder::Instance().Script("CICBase::PropertyWrite", {0, 5});
    EXPECT_EQ(msc->PropertyWrite(0, 0x541, 5), 0);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x541, 5)"));
    EXPECT_EQ(msc->PropertyWrite(1, 0x3105, 1), 5);  // the capture's failure comes back
    Recorder::Instance().Script("CICBase::PropertyRead.value", {42});
    uint32_t v = 0;
    EXPECT_EQ(msc->PropertyRead(2, 0x535, &v), 0);
    EXPECT_EQ(v, 42u);
    // 0x501 is written to the capture but not read from it; 0x545 past the
    // read table too.
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->PropertyRead(0, 0x501, &v), -1);
    EXPECT_EQ(Recorder::Instance().Count("CICBase::PropertyRead"), 0u);
    // 0x700 keeps the request and asks the capture for high-rate focus
    // only with a context switch.
    EXPECT_EQ(msc->PropertyWrite(0, 0x700, 1), 0);
    EXPECT_TRUE(Called("CICBase::HighFPSAFConfig(0, false)"));
    EXPECT_EQ(msc->PropertyRead(0, 0x700, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(msc->PropertyWrite(4, 0x541, 1), -1);  // channel past the last
    delete msc;
  });
}

// The exposure, local tone-mapping and time-machine properties go to
// their component with its status: the exposure's 0x100-0x106, 0x108,
// 0x10A-0x10C, 0x10E, 0x110 and 0x112-0x119 (0x10D to the capture first),
// the tone mapping's 0x200-0x206 and 0x208-0x20D, the time machine's
// 0xD00-0xD05; the exposure's 0x100-0x106, 0x108, 0x10D and 0x10E are read
// from it. Their neighbours stay unsupported.
TEST_F(CameraConfigSelect, ComponentPropertiesGoToTheirComponentWithItsStatus) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      uint32_t property;
      char const* call;  // nullptr: unsupported
    } const writes[] = {
        {0x100, "CAEBase::PropertyWrite(1, 0x100, 7)"}, {0x106, "CAEBase::PropertyWrite(1, 0x106, 7)"},
        {0x107, nullptr},
        {0x108, "CAEBase::PropertyWrite(1, 0x108, 7)"}, {0x109, nullptr},
        {0x10A, "CAEBase::PropertyWrite(1, 0x10a, 7)"}, {0x10C, "CAEBase::PropertyWrite(1, 0x10c, 7)"},
        {0x10E, "CAEBase::PropertyWrite(1, 0x10e, 7)"}, {0x10F, nullptr},
        {0x110, "CAEBase::PropertyWrite(1, 0x110, 7)"}, {0x111, nullptr},
        {0x112, "CAEBase::PropertyWrite(1, 0x112, 7)"}, {0x119, "CAEBase::PropertyWrite(1, 0x119, 7)"},
        {0x11A, nullptr},
        {0x200, "CLTM::PropertyWrite(1, 0x200, 7)"}, {0x206, "CLTM::PropertyWrite(1, 0x206, 7)"},
        {0x208, "CLTM::PropertyWrite(1, 0x208, 7)"}, {0x20D, "CLTM::PropertyWrite(1, 0x20d, 7)"},
        {0x20E, nullptr},
        {0xD00, "CTimeMachine::PropertyWrite(1, 0xd00, 7)"}, {0xD05, "CTimeMachine::PropertyWrite(1, 0xd05, 7)"},
        {0xD06, nullptr},
    };
    for (Case const& c : writes) {
      Recorder::Instance().Reset();
      camera::testing::errors.clear();
      int const status = msc->PropertyWrite(1, c.property, 7);
      if (c.call) {
        EXPECT_EQ(status, 0) << std::hex << c.property;
        EXPECT_TRUE(Called(c.call)) << std::hex << c.property;
        EXPECT_EQ(Recorder::Instance().Calls().size(), 1u) << std::hex << c.property;
      } else {
        EXPECT_EQ(status, -1) << std::hex << c.property;
        EXPECT_NE(camera::testing::errors.find("Unsupported property"), std::string::npos) << std::hex << c.property;
      }
    }
    // 0x10D: the capture, then the exposure; a failing component's status
    // is the write's.
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->PropertyWrite(2, 0x10D, 3), 0);
    ASSERT_EQ(Recorder::Instance().Calls().size(), 2u);
    EXPECT_EQ(Recorder::Instance().Calls()[0], "CICBase::PropertyWrite(2, 0x10d, 3)");
    EXPECT_EQ(Recorder::Instance().Calls()[1], "CAEBase::PropertyWrite(2, 0x10d, 3)");
    Recorder::Instance().Script("CAEBase::PropertyWrite", {4});
    EXPECT_EQ(msc->PropertyWrite(0, 0x104, 1), 4);
    Recorder::Instance().Script("CLTM::PropertyWrite", {6});
    EXPECT_EQ(msc->PropertyWrite(0, 0x201, 1), 6);
    // Reads from the exposure.
    for (uint32_t property : {0x100u, 0x106u, 0x108u, 0x10Du, 0x10Eu}) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAEBase::PropertyRead.value", {42});
      uint32_t v = 0;
      EXPECT_EQ(msc->PropertyRead(3, property, &v), 0) << std::hex << property;
      EXPECT_EQ(v, 42u) << std::hex << property;
    }
    // Reads from the tone mapping: 0x200-0x206.
    for (uint32_t property : {0x200u, 0x206u}) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CLTM::PropertyRead.value", {43});
      uint32_t v = 0;
      EXPECT_EQ(msc->PropertyRead(3, property, &v), 0) << std::hex << property;
      EXPECT_EQ(v, 43u) << std::hex << property;
      char line[48];
      std::snprintf(line, sizeof line, "CLTM::PropertyRead(3, 0x%x)", property);
      EXPECT_TRUE(Called(line)) << line;
    }
    Recorder::Instance().Script("CLTM::PropertyRead", {6});
    EXPECT_EQ(msc->PropertyRead(3, 0x201, nullptr), -1);
    uint32_t ltmValue = 0;
    EXPECT_EQ(msc->PropertyRead(3, 0x201, &ltmValue), 6);
    for (uint32_t property : {0x107u, 0x10Au, 0x110u, 0x208u, 0xD01u}) {
      uint32_t v = 9;
      EXPECT_EQ(msc->PropertyRead(3, property, &v), -1) << std::hex << property;
      EXPECT_EQ(v, 9u) << std::hex << property;
    }
    delete msc;
  });
}

// The lens shading's properties (0x300-0x305) and the white balance's
// (0x401-0x403) go to the channel's filter through the host's property
// commands: each written, then read back, with the filter's status.
// Without the filter nothing serves them (-1): nothing is taken and a read
// leaves the host's value. A record cut short reaches nothing; the ids
// beside the ranges are no filter's.
TEST_F(CameraConfigSelect, ShadingAndWhiteBalancePropertiesAreWrittenAndReadBackOnTheirFilters) {
  h.Run([] {
    camera::testing::CommandLog log;
    Components::Reset();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    auto const send = [msc](uint16_t id, uint32_t channel, uint32_t property, uint32_t value, uint32_t length = 20) {
      return PropertyCommand(msc, id, channel, property, value, length);
    };
    struct Case {
      char const* owner;
      uint32_t property;
    } const cases[] = {{"CLSC", 0x300},     {"CLSC", 0x303},     {"CLSC", 0x305},
                       {"CAWBBase", 0x401}, {"CAWBBase", 0x402}, {"CAWBBase", 0x403}};
    for (Case const& k : cases) {
      std::string const owner = k.owner;
      char id[16];
      std::snprintf(id, sizeof id, "0x%x", k.property);
      uint32_t const value = 40 + (k.property & 0xF);
      Recorder::Instance().Reset();
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_WRITE, 2, k.property, value).first, 0) << id;
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_READ, 2, k.property, 0), std::make_pair(0, value)) << id;
      EXPECT_EQ(Recorder::Instance().Calls(),
                (std::vector<std::string>{owner + "::PropertyWrite(2, " + id + ", " + std::to_string(value) + ")",
                                          owner + "::PropertyRead(2, " + id + ")"}));
      // The filter's refusal is the command's and nothing is taken.
      Recorder::Instance().Script(owner + "::PropertyWrite", {6});
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_WRITE, 2, k.property, 1).first, 6) << id;
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_READ, 2, k.property, 0), std::make_pair(0, value)) << id;
      // No filter on channel 1: nothing serves the calls.
      Recorder::Instance().Default(owner + "::PropertyWrite", static_cast<uint64_t>(-1));
      Recorder::Instance().Default(owner + "::PropertyRead", static_cast<uint64_t>(-1));
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_WRITE, 1, k.property, 5).first, -1) << id;
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_READ, 1, k.property, 9), std::make_pair(-1, 9u)) << id;
      // Cut short of the value: refused before the filter.
      Recorder::Instance().Reset();
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_WRITE, 2, k.property, 5, 19).first, -1) << id;
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_READ, 2, k.property, 5, 19), std::make_pair(-1, 5u)) << id;
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << id;
    }
    for (uint32_t beside : {0x2FFu, 0x306u, 0x400u, 0x404u}) {
      camera::testing::errors.clear();
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_WRITE, 2, beside, 5).first, -1) << std::hex << beside;
      EXPECT_EQ(send(CISP_CMD_CH_PROPERTY_READ, 2, beside, 9), std::make_pair(-1, 9u)) << std::hex << beside;
      EXPECT_NE(camera::testing::errors.find("Unsupported property"), std::string::npos) << std::hex << beside;
      EXPECT_TRUE(Recorder::Instance().Calls().empty()) << std::hex << beside;
    }
    delete msc;
  });
}

// The tone curve's properties go to the channel's tone curve with its
// status: writes 0xA01-0xA03, 0xA06, 0xA11, 0xA12, 0xA21, 0xA22, 0xA41,
// 0xA42, 0xA51 and 0xA60 (which then gives the exposure filter its
// EV-minus limits, 10000 and 20000, whatever the curve answered), reads
// 0xA07 and 0xA52 with the caller's value handed in. A curve that does not
// take them (none on the channel) fails the write and a read leaves its
// value; their neighbours stay unsupported, and a record cut short reaches
// nothing.
TEST_F(CameraConfigSelect, ToneCurvePropertiesGoToTheChannelsToneCurve) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    char line[64];
    for (uint32_t property : {0xA01u, 0xA02u, 0xA03u, 0xA06u, 0xA11u, 0xA12u, 0xA21u, 0xA22u, 0xA41u, 0xA42u, 0xA51u,
                              0xA60u}) {
      std::snprintf(line, sizeof line, "CToneCurve::PropertyWrite(1, %u, 7, -1)", property);
      for (uint64_t curve : {uint64_t{0}, ~uint64_t{0}}) {
        Recorder::Instance().Reset();
        Recorder::Instance().Script("CToneCurve::PropertyWrite", {curve});
        EXPECT_EQ(msc->PropertyWrite(1, property, 7), static_cast<int>(curve)) << std::hex << property;
        std::vector<std::string> const calls = Recorder::Instance().Calls();
        ASSERT_EQ(calls.size(), property == 0xA60 ? 2u : 1u) << std::hex << property;
        EXPECT_EQ(calls[0], line);
        if (property == 0xA60) {
          EXPECT_EQ(calls[1], "CAEBase::EVMinusMinMaxSet(1, 0x4e202710, true)");
        }
      }
    }
    // 0xA60 with the curve taking it: the exposure filter's status.
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CAEBase::EVMinusMinMaxSet", {4});
    EXPECT_EQ(msc->PropertyWrite(2, 0xA60, 1), 4);
    struct Read {
      uint32_t property;
      uint64_t status;
      uint32_t value;  // after the read of 5
    } const reads[] = {{0xA07, 0, 300}, {0xA52, 0, 301}, {0xA52, ~uint64_t{0}, 5}};
    for (Read const& c : reads) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CToneCurve::PropertyRead", {c.status});
      Recorder::Instance().Script("CToneCurve::PropertyRead.out0", {c.value});
      uint32_t v = 5;
      EXPECT_EQ(msc->PropertyRead(3, c.property, &v), static_cast<int>(c.status)) << std::hex << c.property;
      EXPECT_EQ(v, c.value) << std::hex << c.property;
      std::snprintf(line, sizeof line, "CToneCurve::PropertyRead(3, %u, 5)", c.property);
      EXPECT_TRUE(Called(line)) << line;
    }
    Recorder::Instance().Reset();
    for (uint32_t property : {0xA00u, 0xA04u, 0xA07u, 0xA13u, 0xA52u, 0xA61u}) {
      camera::testing::errors.clear();
      EXPECT_EQ(msc->PropertyWrite(1, property, 7), -1) << std::hex << property;
      EXPECT_NE(camera::testing::errors.find("Unsupported property"), std::string::npos) << std::hex << property;
    }
    for (uint32_t property : {0xA01u, 0xA06u, 0xA51u, 0xA53u}) {
      uint32_t v = 9;
      EXPECT_EQ(msc->PropertyRead(1, property, &v), -1) << std::hex << property;
      EXPECT_EQ(v, 9u) << std::hex << property;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    // Records one byte short of the value.
    for (uint16_t id : {uint16_t{CISP_CMD_CH_PROPERTY_WRITE}, uint16_t{CISP_CMD_CH_PROPERTY_READ}}) {
      std::vector<uint8_t> r = Record(id, 1, 19);
      Put<uint32_t>(r, 12, 0xA52);
      uint32_t reply = 19, disposition = 0;
      EXPECT_EQ(msc->ChannelCommand(r.data(), 19, &reply, &disposition, false), -1) << std::hex << id;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    delete msc;
  });
}

// The time machine's properties 0xD00, 0xD02 and 0xD03 are read from the
// channel's frame history with its status (a failed read leaves the
// value), and 0x506 asks it for a still of the frame at hand: one entry
// {0, 0}, no retain, the other words 0, bracketing mode and flag word all
// ones, the history's status the write's. 0xD01, 0xD04 and 0xD05 are
// written only, and records cut short reach nothing.
TEST_F(CameraConfigSelect, TimeMachinePropertiesAreReadAndTheSnapshotTaken) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Read {
      uint32_t property;
      uint64_t status;
      uint32_t value;  // after the read of 5
    } const reads[] = {{0xD00, 0, 1}, {0xD02, 0, 3}, {0xD03, 0, 0}, {0xD02, ~uint64_t{0}, 5}};
    char line[48];
    for (Read const& c : reads) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CTimeMachine::PropertyRead", {c.status});
      Recorder::Instance().Script("CTimeMachine::PropertyRead.value", {c.value});
      uint32_t v = 5;
      EXPECT_EQ(msc->PropertyRead(1, c.property, &v), static_cast<int>(c.status)) << std::hex << c.property;
      EXPECT_EQ(v, c.value) << std::hex << c.property;
      std::snprintf(line, sizeof line, "CTimeMachine::PropertyRead(1, 0x%x)", c.property);
      EXPECT_TRUE(Called(line)) << line;
    }
    Recorder::Instance().Reset();
    for (uint32_t property : {0xD01u, 0xD04u, 0xD05u, 0xD06u}) {
      uint32_t v = 9;
      EXPECT_EQ(msc->PropertyRead(1, property, &v), -1) << std::hex << property;
      EXPECT_EQ(v, 9u) << std::hex << property;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    for (uint64_t history : {uint64_t{0}, uint64_t{1}}) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CTimeMachine::SnapShot", {history});
      EXPECT_EQ(msc->PropertyWrite(2, 0x506, 7), static_cast<int>(history));
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], "CTimeMachine::SnapShot(2, 0, 1, 0, 0, 0xffffffff, 0xffffffff, 0, 0/0)");
    }
    Recorder::Instance().Reset();
    for (uint16_t id : {uint16_t{CISP_CMD_CH_PROPERTY_WRITE}, uint16_t{CISP_CMD_CH_PROPERTY_READ}}) {
      std::vector<uint8_t> r = Record(id, 1, 19);
      Put<uint32_t>(r, 12, id == CISP_CMD_CH_PROPERTY_WRITE ? 0x506 : 0xD00);
      uint32_t reply = 19, disposition = 0;
      EXPECT_EQ(msc->ChannelCommand(r.data(), 19, &reply, &disposition, false), -1) << std::hex << id;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    delete msc;
  });
}

// Property 0x6080 waits for the channel's sensor (device 0, whatever the
// value) and answers the capture's status; it is written only, and a
// record cut short or a channel past the last reaches nothing.
TEST_F(CameraConfigSelect, TheDeviceWaitPropertyWaitsForTheChannelsSensor) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      uint16_t id;
      uint32_t channel, value, length;
      uint64_t capture;  // the capture's status
      int status;
      std::vector<std::string> calls;
    } const cases[] = {
        {CISP_CMD_CH_PROPERTY_WRITE, 1, 0, 20, 0, 0, {"CICBase::WaitDeviceReady(1, 0)"}},
        {CISP_CMD_CH_PROPERTY_WRITE, 2, 7, 20, 0, 0, {"CICBase::WaitDeviceReady(2, 0)"}},
        {CISP_CMD_CH_PROPERTY_WRITE, 1, 0, 20, 0xFFFFFFFF, -1, {"CICBase::WaitDeviceReady(1, 0)"}},
        {CISP_CMD_CH_PROPERTY_READ, 1, 9, 20, 0, -1, {}},
        {CISP_CMD_CH_PROPERTY_WRITE, 1, 0, 19, 0, -1, {}},
        {CISP_CMD_CH_PROPERTY_WRITE, 4, 0, 20, 0, -1, {}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.id << " ch " << c.channel << " length " << c.length);
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CICBase::WaitDeviceReady", {c.capture});
      std::pair<int, uint32_t> const answer = PropertyCommand(msc, c.id, c.channel, 0x6080, c.value, c.length);
      EXPECT_EQ(answer.first, c.status);
      EXPECT_EQ(answer.second, c.value);  // a read leaves the value as it came
      EXPECT_EQ(Recorder::Instance().Calls(), c.calls);
    }
    delete msc;
  });
}

// Reads of 0x6000 and 0x6001 print the MMU logger's log (0x6001 with its
// quiet entries too) and leave the value; without a logger nothing serves
// them (-1). Writes of them stay unsupported, and a record cut short
// prints nothing.
TEST_F(CameraConfigSelect, MMULogPropertiesPrintTheLoggersLog) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    uint32_t v = 9;
    EXPECT_EQ(msc->PropertyRead(0, 0x6000, &v), -1);  // no MMU manager
    auto* mmu = new CMMU("MMUManager", nullptr, false, true);
    EXPECT_EQ(msc->PropertyRead(0, 0x6001, &v), -1);  // no logger yet
    EXPECT_NE(camera::testing::errors.find("property [0x6001]: no MMU logger"), std::string::npos);
    mmu->InitLogger();
    CMMULogger* logger = mmu->GetLoggerInstance();
    logger->LogEnter(eWIRED, 0x10000, 0x10000, 0x4000, CMMULogger::kClassTopLevel, 7);
    logger->LogEnter(eWIRED, 0x20000, 0x20000, 0x4000, CMMULogger::kClassTopLevel | CMMULogger::kClassQuiet, 8);
    struct Case {
      uint32_t property;
      bool quiet;  // the quiet entry shown
    } const cases[] = {{0x6000, false}, {0x6001, true}};
    for (Case const& c : cases) {
      camera::testing::printed.clear();
      EXPECT_EQ(msc->PropertyRead(2, c.property, &v), 0) << std::hex << c.property;
      EXPECT_EQ(v, 9u) << std::hex << c.property;
      std::string const& out = camera::testing::printed;
      EXPECT_NE(out.find("Buffers operations = 2"), std::string::npos) << out;
      EXPECT_NE(out.find("vir = 0x10000"), std::string::npos) << out;
      EXPECT_EQ(out.find("vir = 0x20000") != std::string::npos, c.quiet) << out;
    }
    camera::testing::printed.clear();
    std::vector<uint8_t> cut = Record(CISP_CMD_CH_PROPERTY_READ, 0, 19);
    Put<uint32_t>(cut, 12, 0x6001);
    uint32_t reply = 19, disposition = 0;
    EXPECT_EQ(msc->ChannelCommand(cut.data(), 19, &reply, &disposition, false), -1);
    EXPECT_EQ(camera::testing::printed.find("Buffers operations"), std::string::npos);
    EXPECT_EQ(msc->PropertyWrite(0, 0x6000, 1), -1);
    EXPECT_NE(camera::testing::errors.find("Unsupported property [0x6000]"), std::string::npos);
    delete mmu;
    delete msc;
  });
}

// Property 0x6090 binds the video flow's VIO output of the channel again
// for 0 and unbinds it (suspends) for any other value, the flow graph's
// status the write's, with its line; a record cut short reaches nothing.
TEST_F(CameraConfigSelect, TheVIOPropertyBindsAndUnbindsTheVideoFlowsOutput) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      uint32_t value;
      uint64_t flow;  // the graph's status
      char const* op;
    } const cases[] = {{0, 0, "CImageFlow::BindVFlowOutputVio"},
                       {1, 0, "CImageFlow::UnbindVFlowOutputVio"},
                       {5, 0, "CImageFlow::UnbindVFlowOutputVio"},
                       {0, ~uint64_t{0}, "CImageFlow::BindVFlowOutputVio"}};
    for (Case const& c : cases) {
      Recorder::Instance().Reset();
      camera::testing::printed.clear();
      Recorder::Instance().Script(c.op, {c.flow});
      EXPECT_EQ(msc->PropertyWrite(1, 0x6090, c.value), static_cast<int>(c.flow)) << c.value;
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      ASSERT_EQ(calls.size(), 1u) << c.value;
      EXPECT_EQ(calls[0], std::string(c.op) + "(1, 1)");
      std::string const line = "[MSC] CH = 0x1 PropertyWrite VIO set suspend: " + std::to_string(c.value) + "\n";
      EXPECT_NE(camera::testing::printed.find(line), std::string::npos) << camera::testing::printed;
    }
    Recorder::Instance().Reset();
    camera::testing::printed.clear();
    std::vector<uint8_t> cut = Record(CISP_CMD_CH_PROPERTY_WRITE, 1, 19);
    Put<uint32_t>(cut, 12, 0x6090);
    uint32_t reply = 19, disposition = 0;
    EXPECT_EQ(msc->ChannelCommand(cut.data(), 19, &reply, &disposition, false), -1);
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    EXPECT_EQ(camera::testing::printed.find("VIO set suspend"), std::string::npos);
    delete msc;
  });
}

// The focus filter's properties go to the channel's focus filter with its
// status: writes 0x6, 0xA, 0x7 (after the controller's mirror),
// 0x701-0x703, 0x70D, 0x70E, 0x711, 0x712, 0x714, 0x718, 0x719,
// 0x729-0x72B, 0x734, 0x738, 0x739, 0x740-0x74A and 0x760; reads the same
// but for 0x743-0x747. 0x710 is the controller's focus-through-capture
// switch. A channel without a focus filter refuses them and a read leaves
// its value; 0x5, 0xB, 0xB00, 0xB01, 0x5001, 0x6100 and 0x6101 are taken
// as they are (reads of 0x5, 0x6, 0xA, 0xB00 and 0xB01 write nothing).
TEST_F(CameraConfigSelect, FocusPropertiesGoToTheChannelsFocusFilter) {
  h.Run([] {
    camera::testing::CommandLog log;
    camera::fakes::AFFilter af;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    msc->Channel(1)->afFilter = &af;
    uint32_t const forwarded[] = {0x6,   0xA,   0x701, 0x703, 0x70D, 0x70E, 0x711, 0x712, 0x714, 0x718,
                                  0x719, 0x729, 0x72B, 0x734, 0x738, 0x739, 0x740, 0x745, 0x74A, 0x760};
    for (uint32_t property : forwarded) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAFBase::PropertyWrite", {3});
      EXPECT_EQ(msc->PropertyWrite(1, property, 7), 3) << std::hex << property;
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      ASSERT_EQ(calls.size(), 1u) << std::hex << property;
      char line[64];
      std::snprintf(line, sizeof line, "CAFBase::PropertyWrite(1, 0x%x, 7, -1)", property);
      EXPECT_EQ(calls[0], line);
      // Without the filter the channel cannot take it.
      camera::testing::errors.clear();
      EXPECT_EQ(msc->PropertyWrite(2, property, 7), -1) << std::hex << property;
      EXPECT_NE(camera::testing::errors.find("no focus filter"), std::string::npos) << std::hex << property;
    }
    for (uint32_t property : {0x701u, 0x70Du, 0x714u, 0x72Bu, 0x742u, 0x748u, 0x760u}) {
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAFBase::PropertyRead." + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", property);
        return std::string(hex);
      }(), {42});
      uint32_t v = 0;
      EXPECT_EQ(msc->PropertyRead(1, property, &v), 0) << std::hex << property;
      EXPECT_EQ(v, 42u) << std::hex << property;
      v = 9;
      EXPECT_EQ(msc->PropertyRead(2, property, &v), -1) << std::hex << property;
      EXPECT_EQ(v, 9u) << std::hex << property;
    }
    // A failed read leaves the value.
    Recorder::Instance().Script("CAFBase::PropertyRead", {5});
    uint32_t v = 9;
    EXPECT_EQ(msc->PropertyRead(1, 0x702, &v), 5);
    EXPECT_EQ(v, 9u);
    for (uint32_t property : {0x743u, 0x747u, 0x704u, 0x761u}) {
      EXPECT_EQ(msc->PropertyRead(1, property, &v), -1) << std::hex << property;
    }
    // 0x7: the mirror is kept with or without the filter.
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->PropertyWrite(1, 0x7, 5), 0);
    EXPECT_TRUE(Called("CAFBase::PropertyWrite(1, 0x7, 5, -1)"));
    EXPECT_EQ(msc->PropertyWrite(2, 0x7, 0), 0);
    EXPECT_EQ(msc->PropertyRead(1, 0x7, &v), 0);
    EXPECT_EQ(v, 0u);
    // 0x710 switches focus positions through the capture.
    EXPECT_EQ(msc->PropertyWrite(0, 0x710, 4), 0);
    EXPECT_TRUE(msc->focusViaCapture);
    EXPECT_EQ(msc->PropertyRead(3, 0x710, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(msc->PropertyWrite(0, 0x710, 0), 0);
    EXPECT_FALSE(msc->focusViaCapture);
    // Taken as they are.
    Recorder::Instance().Reset();
    for (uint32_t property : {0x5u, 0xBu, 0xB00u, 0xB01u, 0x5001u, 0x6100u, 0x6101u})
      EXPECT_EQ(msc->PropertyWrite(2, property, 1), 0) << std::hex << property;
    for (uint32_t property : {0x5u, 0x6u, 0xAu, 0xB00u, 0xB01u}) {
      v = 9;
      EXPECT_EQ(msc->PropertyRead(2, property, &v), 0) << std::hex << property;
      EXPECT_EQ(v, 9u) << std::hex << property;
    }
    EXPECT_TRUE(Recorder::Instance().Calls().empty());
    delete msc;
  });
}

// The timing record's fixed words (frame offsets 4 and 3, the gain limit
// 0x800) and the configuration's rates (maximum, then minimum, 8.8) after
// its gain limit; the host's saved type-4 table's entries ({u64 ns, u32
// gain} from +20); a boot argument 5 keeps a context-switch sensor from
// switching.
TEST_F(CameraConfigSelect, TheTimingRecordsFixedWordsTheHostsTableEntriesAndTheSwitchesBootArgument) {
  h.Run([] {
    Components::Reset();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0] = Config(2000, 1500);
    Capture::configs[0][0].maxFrameRate = 0x1E00;
    Capture::configs[0][0].minFrameRate = 0x0280;
    uint8_t* saved = r->commands.savedExpGainTableCmd;
    saved[16] = 2, saved[18] = 3;
    for (int k = 0; k < 2; ++k) {
      uint64_t const ns = 1000000ull * (k + 1);
      uint32_t const gain = 0x100u * (k + 2);
      std::memcpy(saved + 20 + 12 * k, &ns, 8);
      std::memcpy(saved + 28 + 12 * k, &gain, 4);
    }
    EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
    sEITParams const& t = Components::eit[0][0];
    EXPECT_EQ(t.offsetX, 4u);
    EXPECT_EQ(t.offsetY, 3u);
    EXPECT_EQ(t.maxAGC, 0x800u);
    uint16_t rates[2];
    std::memcpy(rates, t.rest, 4);
    EXPECT_EQ(rates[0], 0x1E00);
    EXPECT_EQ(rates[1], 0x0280);
    Components::sTable const& table = Components::tables[0][4];
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(table.source, 3);
    EXPECT_EQ(table.entries[0].exposure, 1000000u);
    EXPECT_EQ(table.entries[0].gain, 0x200u);
    EXPECT_EQ(table.entries[1].exposure, 2000000u);
    EXPECT_EQ(table.entries[1].gain, 0x300u);

    // Sensor 0x164 with context configurations: boot argument 5 keeps it
    // from switching.
    Capture::configs[0][0].contextSwitchConfigNumber = 4;
    for (int k = 1; k <= 4; ++k) Capture::contexts[0][k] = Config(1000, 750);
    r->sensorId = 0x164;
    {
      yomble::testing::TestEnvironment env({{5, 1}});
      EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
      EXPECT_EQ(r->contextSwitchMode, 0u);
    }
    {
      yomble::testing::TestEnvironment env;
      EXPECT_EQ(msc->ChannelConfigSelect(0, 0, false, 0), 0u);
      EXPECT_EQ(r->contextSwitchMode, 1u);
    }
    delete msc;
  });
}

// The face-detection window from the host's thousandths of the preview
// crop (x rounded down to 4 on chip 4, to 2 elsewhere; sizes even, at
// least 2), and the sizing's scale from the configuration's binning bytes
// (first 1: x2, 2: x4; second 1: x0.5, 2: x0.25; doubled with a
// horizontal shift): the detector's input keeps the window's shape at
// that scale, 32-byte rows, no side under 128.
TEST_F(CameraConfigSelect, TheFaceDetectionWindowAndItsInputFollowTheCropAndTheBinning) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    sBTRect preview{10, 20, 2000, 1000};
    r->previewCrop = &preview;
    r->fdWindowRequest = sBTRect{251, 500, 500, 1};
    msc->UpdateFDCrop(r);
    EXPECT_EQ(r->fdWindow.x, 512u);  // 2000 x 251 / 1000 + 10 = 512
    EXPECT_EQ(r->fdWindow.y, 520u);
    EXPECT_EQ(r->fdWindow.width, 1000u);
    EXPECT_EQ(r->fdWindow.height, 2u);  // 1 row: at least 2
    r->fdWindowRequest = sBTRect{253, 501, 500, 300};
    msc->UpdateFDCrop(r);
    EXPECT_EQ(r->fdWindow.x, 516u);  // 516
    EXPECT_EQ(r->fdWindow.y, 520u);  // 521 down to even
    EXPECT_EQ(r->fdWindow.height, 300u);
    r->fdWindowRequest = sBTRect{254, 0, 500, 300};  // 518
    msc->UpdateFDCrop(r);
    EXPECT_EQ(r->fdWindow.x, 518u);
    Recorder::Instance().Default("ChipIDGet", 4);
    msc->UpdateFDCrop(r);
    EXPECT_EQ(r->fdWindow.x, 516u) << "chip 4: a multiple of 4";
    Recorder::Instance().Default("ChipIDGet", 0);
    r->fdWindowRequest = sBTRect{999, 0, 1, 300};
    msc->UpdateFDCrop(r);
    EXPECT_EQ(r->fdWindow.x, 2008u);  // 2000 x 999 / 1000 + 10
    EXPECT_EQ(r->fdWindow.width, 2u);

    struct Case {
      char const* what;
      uint8_t a, b, shift;
      uint32_t iw, ih, ww, wh, w, h;
    } const cases[] = {
        {"no binning", 0, 0, 0, 448, 336, 4000, 3000, 448, 336},
        {"first 1: twice as wide", 1, 0, 0, 448, 336, 4000, 3000, 448, 168},
        {"first 2: four times, held at 128", 2, 0, 0, 448, 336, 4000, 3000, 448, 128},
        {"first 2: four times", 2, 0, 0, 896, 672, 4000, 3000, 896, 168},
        {"second 1: half", 0, 1, 0, 448, 336, 4000, 3000, 224, 336},
        {"second 2: a quarter, held at 128", 0, 2, 0, 448, 336, 4000, 3000, 128, 336},
        {"a horizontal shift doubles", 0, 0, 1, 448, 336, 4000, 3000, 448, 168},
        {"a shift on first 1: four times", 1, 0, 1, 448, 336, 4000, 3000, 448, 128},
        {"rows of 32 bytes", 0, 0, 0, 306, 336, 4000, 2000, 306, 150},
    };
    for (Case const& c : cases) {
      r->configInfo.binningFactors[0] = c.a;
      r->configInfo.binningFactors[1] = c.b;
      r->fhsShift = c.shift;
      r->fdInput[0] = c.iw;
      r->fdInput[1] = c.ih;
      r->fdWindow = sBTRect{0, 0, c.ww, c.wh};
      r->feOutputSize[0] = 4000;
      r->feOutputSize[1] = 3000;
      sBTRect rect;
      uint32_t w = 0, h = 0;
      msc->ComputeFDParam(r, &rect, &w, &h);
      EXPECT_EQ(w, c.w) << c.what;
      EXPECT_EQ(h, c.h) << c.what;
    }
    delete msc;
  });
}

TEST_F(CameraConfigSelect, FaceDetectionInputIsSizedWithoutAScaler) {
  // The back-end interface word goes through the front end's configuration
  // driver, made here on the ISP model (the block resets lie in the board's
  // block); the kernel ticks for its teardown.
  IspModelRig isp(h);
  ASSERT_TRUE(isp.ok);
  h.Run([&isp] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0] = Config(4000, 3000);
    msc->ChannelConfigSelect(0, 0, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    r->fdInput[0] = 448;
    r->fdInput[1] = 336;
    msc->DeterminePreviewScaler(r, 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(msc->FDInputSizeConfig(r), 0);
    // The whole picture (4:3) into 448 x 336.
    EXPECT_EQ(r->fdWindow.width, 4000u);
    EXPECT_TRUE(Called("CICBase::ProcWindowSizeSet(0, 4, 0, 0, 4000, 3000, 448, 336)"));
    // A window the host made empty or a zero-sized input: still sized, no
    // division by zero.
    r->fdWindowRequest = sBTRect{0, 0, 0, 0};
    r->fdInput[0] = r->fdInput[1] = 0;
    EXPECT_EQ(msc->FDInputSizeConfig(r), 0);
    EXPECT_EQ(r->fdWindow.width, 2u);
    Recorder::Instance().Script("CICBase::ProcWindowSizeSet", {3});
    EXPECT_EQ(msc->FDInputSizeConfig(r), 3);
    delete msc;
    delete CConfigDrv::Instance(nullptr);
    isp.ticking = false;
  });
}

// The duty cycle: the entries into the decimation service; the preview's
// decimation by mode over the preview rate (mode 2 at 30 fps: 2); an unset
// rate or mode 0 adds none; refused entries are logged.
TEST_F(CameraConfigSelect, DutyCycleEntriesAndThePreviewDecimation) {
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    msc->PipelineDutyCyclControlInit(0, nullptr, 0, 2);  // no service: nothing
    CPipelineDecimationService d;
    uint32_t const entries[] = {5, 0b01, 2, 6, 0b11, 0};  // the second has period 0
    yomble::testing::Clear();
    msc->PipelineDutyCyclControlInit(0, entries, 2, 0);
    EXPECT_NE(yomble::testing::Captured().find("Duty cycle control configuration failed!"), std::string::npos);
    int slot = -1, pipeline = 0;
    uint32_t pattern = 0, period = 0;
    EXPECT_EQ(d.GetConfigSetting(5, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(period, 2u);
    EXPECT_EQ(d.GetConfigSetting(17, slot, pipeline, &pattern, &period), -1);  // mode 0: no preview entry
    msc->PipelineDutyCyclControlInit(0, nullptr, 0, 2);  // the rate is unset
    pipeline = 2;
    EXPECT_EQ(d.GetConfigSetting(17, slot, pipeline, &pattern, &period), -1);
    msc->SetPreviewFrameRate(0x1E00);
    msc->PipelineDutyCyclControlInit(0, nullptr, 0, 2);
    pipeline = 2;
    ASSERT_EQ(d.GetConfigSetting(17, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(period, 2u);
    EXPECT_EQ(pattern, 1u);
    msc->PipelineDutyCyclControlInit(0, nullptr, 0, 5);  // another mode: 1
    pipeline = 5;
    ASSERT_EQ(d.GetConfigSetting(17, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(period, 1u);
    // The preview rate against the pipelines' 120 fps: 30 fps decimates
    // by 4; a rate below one frame a second divides by nothing.
    d.maxFrameRate = 120;
    msc->SetPreviewFrameRate(30 * 256);
    pipeline = 0;
    ASSERT_EQ(d.GetConfigSetting(17, slot, pipeline, &pattern, &period), 0);
    EXPECT_EQ(period, 4u);
    yomble::testing::Clear();
    msc->SetPreviewFrameRate(0x80);
    EXPECT_NE(yomble::testing::Captured().find("below one frame a second"), std::string::npos);
    EXPECT_EQ(msc->PreviewFrameRate(), 0x80);
    delete msc;
  });
}

// Frame-rate limits as frame lengths; a rate or line length of 0 is
// refused rather than divided by; sensor 0x1190 keeps its frame length.
TEST_F(CameraConfigSelect, FrameRateLimitsAsFrameLengths) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    r->selectedConfig = 1;
    sCICConfigurationGet& c = Capture::configs[0][1];
    c.lineLength = 5000;
    c.pixelClock = 480000000;  // 96000 lines a second
    c.frameLength = 1234;
    c.maxFrameRate = 60 * 256;
    c.minFrameRate = 2 * 256;
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 30 * 256, true), 0);
    EXPECT_EQ(r->minFrameLength, 3200u);
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 120 * 256, false), 0);
    EXPECT_EQ(r->maxFrameLength, 1600u);  // held at the configuration's maximum rate
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 1 * 256, false), 0);
    EXPECT_EQ(r->maxFrameLength, 48000u);  // held at its minimum rate
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 0, true), -1);
    EXPECT_EQ(r->minFrameLength, 3200u);
    c.lineLength = 0;
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 30 * 256, true), -1);
    // Sensors 0x303 and 0x313 count half the lines in their configuration
    // 7 (only there).
    c.lineLength = 5000;
    Capture::configs[0][7] = c;
    Capture::configs[0][6] = c;
    for (uint32_t id : {0x303u, 0x313u, 0x314u}) {
      r->sensorId = id;
      for (uint32_t config : {7u, 6u}) {
        r->selectedConfig = config;
        EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 30 * 256, true), 0);
        EXPECT_EQ(r->minFrameLength, id != 0x314 && config == 7 ? 1600u : 3200u) << std::hex << id << " " << config;
      }
    }
    r->selectedConfig = 1;
    c.lineLength = 0;
    r->sensorId = 0x1190;
    EXPECT_EQ(msc->AEMinMaxFrameRateSet(r, 0, true), 0);
    EXPECT_EQ(r->minFrameLength, 1234u);
    delete msc;
  });
}

// The event loggers' properties: 0x20 and 0x21 list and describe them
// (not enabled in this firmware), 0x22-0x25 start, stop, resume and pause
// logger number value, 0x26 reports them all. A number no logger has (an
// empty entry, one past the count, the largest) is not taken (-1, with
// its line); a record cut short reaches no logger; none is read.
TEST_F(CameraConfigSelect, EventLoggerPropertiesReachTheLoggerOfTheirNumber) {
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    EventLogger frames("FrameLog", nullptr, 2, 4, false, true);
    EventLogger* list[] = {&frames, nullptr};
    EventLogger::mEventLoggerList = list;
    EventLogger::mEventLoggerCnt = 2;
    struct Case {
      uint32_t property, value;
      int status;
      char const* printed;  // nullptr: the refusal's line
      bool started;
    } const cases[] = {
        {0x20, 0, 0, "EventLogger is not enabled!\n", false},
        {0x21, 0, 0, "EventLogger is not enabled!\n", false},
        {0x26, 0, 0, "", false},
        {0x25, 0, 0, "FrameLog is not started yet\n", false},
        {0x22, 0, 0, "FrameLog started\n", true},
        {0x24, 0, 0, "FrameLog is already running yet\n", true},
        {0x25, 0, 0, "FrameLog Paused\n", true},
        {0x24, 0, 0, "FrameLog Resumed\n", true},
        {0x23, 0, 0, "FrameLog stopped\n", false},
        {0x22, 1, -1, nullptr, false},
        {0x23, 2, -1, nullptr, false},
        {0x24, 0xFFFFFFFF, -1, nullptr, false},
        {0x25, 2, -1, nullptr, false},
    };
    for (Case const& k : cases) {
      camera::testing::printed.clear();
      camera::testing::errors.clear();
      EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_WRITE, 1, k.property, k.value).first, k.status)
          << std::hex << k.property << " " << k.value;
      std::string const& printed = camera::testing::printed;
      if (!k.printed) {
        EXPECT_NE(camera::testing::errors.find("no event logger"), std::string::npos) << std::hex << k.value;
      } else if (*k.printed) {
        EXPECT_NE(printed.find(k.printed), std::string::npos) << printed;
      }
      EXPECT_EQ(frames.Started(), k.started) << std::hex << k.property;
    }
    EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_WRITE, 1, 0x22, 0, 19).first, -1);
    EXPECT_FALSE(frames.Started());
    EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_READ, 1, 0x22, 9), std::make_pair(-1, 9u));
    EventLogger::mEventLoggerList = nullptr;
    EventLogger::mEventLoggerCnt = 0;
    delete msc;
  });
}

// Properties of the board configuration and the power service: the
// high-performance mode, the default clock, the statistics master, the
// event DMA mode, the sensor interface (refused for an interface the board
// does not take).
TEST_F(CameraConfigSelect, BoardConfigurationPropertiesReachTheConfigurator) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    EXPECT_EQ(msc->PropertyWrite(0, 0xE, 1), -1);  // no configurator yet
    EXPECT_EQ(msc->PropertyWrite(0, 0x10, 1), -1);
    EXPECT_EQ(msc->PropertyWrite(0, 0xF, 0), -1);
    auto* cfg = new CSystemConfigurator;
    // The event DMA mode takes the value's low byte through the host's
    // property write; a record cut short of the value sets nothing, and
    // the mode is not read back.
    struct {
      uint32_t value;
      uint8_t mode;
    } const modes[] = {{0, 0}, {1, 1}, {0x102, 2}};
    EXPECT_EQ(cfg->SysConfigGet()->eventDmaMode, 1);
    for (auto const& m : modes) {
      EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_WRITE, 0, 0xF, m.value).first, 0) << m.value;
      EXPECT_EQ(cfg->SysConfigGet()->eventDmaMode, m.mode) << m.value;
    }
    EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_WRITE, 0, 0xF, 7, 19).first, -1);
    EXPECT_EQ(PropertyCommand(msc, CISP_CMD_CH_PROPERTY_READ, 0, 0xF, 9), std::make_pair(-1, 9u));
    EXPECT_EQ(cfg->SysConfigGet()->eventDmaMode, 2);
    EXPECT_EQ(msc->PropertyWrite(0, 0x2, 0x10007), 0);
    EXPECT_EQ(cfg->SysConfigGet()->hPerfMode, 7u);
    EXPECT_EQ(cfg->SysConfigGet()->hPerfEnabled, 1);
    EXPECT_EQ(msc->PropertyWrite(0, 0xD, (533u << 8) | 2), 0);
    EXPECT_EQ(cfg->DefaultISPClkInMHzGet(), 533u);
    EXPECT_EQ(cfg->DefaultISPClkControlGet(), 2u);
    EXPECT_EQ(msc->PropertyWrite(0, 0xE, 1), 0);
    EXPECT_EQ(cfg->StatsMasterGet(), 1);
    // Frequency dithering only for a default clock of 301-532 MHz.
    EXPECT_EQ(msc->PropertyWrite(0, 0x10, 5), 0);
    EXPECT_EQ(cfg->FreqDitherModeGet(), 0u);  // 533 MHz
    for (uint32_t mhz : {300u, 301u, 532u}) {
      cfg->FreqDitherModeSet(0);
      EXPECT_EQ(msc->PropertyWrite(0, 0xD, (mhz << 8) | 1), 0);
      EXPECT_EQ(msc->PropertyWrite(0, 0x10, 0x10005), 0);
      EXPECT_EQ(cfg->FreqDitherModeGet(), mhz == 300 ? 0u : 5u) << mhz;
      EXPECT_EQ(cfg->DefaultISPClkInMHzGet(), mhz);
      EXPECT_EQ(cfg->DefaultISPClkControlGet(), 1u);
    }
    EXPECT_EQ(msc->PropertyWrite(0, 0xD, (533u << 8) | 2), 0);
    EXPECT_EQ(msc->PropertyWrite(1, 0x508, 3), 0);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(1)->SIF, 3);
    EXPECT_TRUE(Called("CICBase::PropertyWrite(1, 0x508, 3)"));
    EXPECT_EQ(msc->PropertyWrite(1, 0x508, 9), -1);
    EXPECT_EQ(CSystemConfigurator::ConnectivitiesGet(1)->SIF, 3);
    EXPECT_EQ(msc->PropertyWrite(0, 0x5000, 1), 0);
    // No bus controllers yet: the bus properties are not taken.
    EXPECT_EQ(msc->PropertyWrite(2, 0x505, 100000), -1);
    EXPECT_EQ(msc->PropertyWrite(2, 0x598, 0x36), -1);
    delete cfg;
    delete msc;
  });
}

// The bus-controller properties reach the channel's bus controller (the
// ISP's I2C masters on the model): 0x505 its output clock, 0x598 its dump
// list with the key that raises its debug level to 30; a channel above 3
// has none ("invalid I2C: [0, 3]", -1).
TEST(CameraBusProperties, ReachTheChannelsBusController) {
  camera::testing::IspRig rig;
  rig.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 6, false, false, 0);
    auto* cfg = new CSystemConfigurator;
    cfg->SmbChannelInit();
    KS_delay(0, 2);
    ASSERT_NE(cfg->SMBInstanceGet(2), nullptr);
    EXPECT_EQ(msc->PropertyWrite(2, 0x505, 100000), 0);
    EXPECT_NE(cfg->SMBInstanceGet(2)->DbgLevelGet(), 30);
    EXPECT_EQ(msc->PropertyWrite(2, 0x598, 0x36), 0);
    EXPECT_EQ(cfg->SMBInstanceGet(2)->DbgLevelGet(), 30);
    EXPECT_NE(cfg->SMBInstanceGet(1)->DbgLevelGet(), 30);
    camera::testing::errors.clear();
    EXPECT_EQ(msc->PropertyWrite(4, 0x598, 0x36), -1);
    EXPECT_NE(camera::testing::errors.find("invalid I2C: [0, 3]"), std::string::npos);
    cfg->SmbChannelRelease();
    delete cfg;
    delete msc;
  });
}

// A set file's identities go to the capture; with no commands its status
// is the capture's.
TEST_F(CameraConfigSelect, SetFileIdentitiesReachTheCapture) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    std::vector<uint8_t> file(20, 0);
    file[0] = 10;
    file[4] = 11;
    Recorder::Instance().Script("CICBase::SetfileInfoSet", {0, 4});
    EXPECT_EQ(msc->SetFileLoad(msc->Channel(2), file.data(), 20), 0u);
    EXPECT_TRUE(Called("CICBase::SetfileInfoSet(2, 10, 11)"));
    EXPECT_EQ(msc->SetFileLoad(msc->Channel(2), file.data(), 20), 4u);
    delete msc;
  });
}

// The channel's reset sizes the raw input pools for the configuration it
// selected: "SensorRaw" keeps the stride the host gave it and takes that
// stride times the sensor output height; both "RawProc" pools get the
// front end's output width in 16 bits a sample, rounded up to 64, as
// stride and the SensorRaw stride times the front end's output height as
// size. Before the host gives SensorRaw a stride nothing is sized; a
// channel not set up has no pools to size.
TEST_F(CameraConfigSelect, TheChannelResetSizesTheRawInputPoolsForItsConfiguration) {
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    EXPECT_EQ(msc->BufferInputConfigure(r), 0xFFFFFFFFu);  // no pools yet
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0] = Config(2010, 1500);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    CBufferPoolDynamic* raw = r->outputPools[3];
    CBufferPoolDynamic* proc[2] = {r->outputPools[5], r->outputPools[18]};
    EXPECT_EQ(msc->ChannelReset(0, 0), 0);
    EXPECT_EQ(raw->PlaneCount(), 0u);  // no stride from the host yet
    EXPECT_EQ(proc[0]->PlaneCount(), 0u);

    auto set = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 0, 160);
    Put<uint16_t>(set, 12, 3);
    Put<uint32_t>(set, 16, 4096);
    Put<uint32_t>(set, 20, 4096);
    ASSERT_EQ(msc->ChannelCommand(set.data(), 160, nullptr, nullptr, false), 0);
    EXPECT_EQ(msc->ChannelReset(0, 0), 0);
    EXPECT_EQ(r->feOutputSize[0], 2010);
    EXPECT_EQ(raw->PlaneCount(), 1u);
    EXPECT_EQ(raw->Stride(0), 4096u);
    EXPECT_EQ(raw->PlaneSize(0), 4096u * 1500u);
    for (CBufferPoolDynamic* pool : proc) {
      EXPECT_EQ(pool->PlaneCount(), 1u) << pool->Name();
      EXPECT_EQ(pool->Stride(0), 4032u) << pool->Name();  // 2 x 2010 = 4020, up to 64
      EXPECT_EQ(pool->PlaneSize(0), 4096u * 1500u) << pool->Name();
    }
    // A front end cut to a smaller output sizes RawProc from it.
    r->feOutputSize[0] = 1000;
    r->feOutputSize[1] = 750;
    EXPECT_EQ(msc->BufferInputConfigure(r), 0u);
    EXPECT_EQ(raw->PlaneSize(0), 4096u * 1500u);
    EXPECT_EQ(proc[1]->Stride(0), 2048u);
    EXPECT_EQ(proc[1]->PlaneSize(0), 4096u * 750u);
    delete msc;
  });
}

// The rate a frame length gives back: the selected configuration's frame
// length times the channel's maximum rate over the exposure filter's
// control parameter 6 (asked with the flag) or 7; a word of 0 or a
// filter that gives nothing answers 0. A derived controller's gain cap
// is the one the selection gives the filter.
TEST_F(CameraConfigSelect, TheFrameRateGetTakesTheControlParametersWord) {
  struct Capped : CDSController {
    using CDSController::CDSController;
    uint32_t GetAEMaxGain(sDSCChannelInfo*, uint32_t config) override { return config == 1 ? 8192 : 4096; }
  };
  h.Run([] {
    auto* msc = new Capped("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][1] = Config(2000, 1500);
    Capture::configs[0][1].frameLength = 3000;
    ASSERT_EQ(msc->ChannelConfigSelect(0, 1, false, 0), 0u);
    sDSCChannelInfo* r = msc->Channel(0);
    EXPECT_EQ(r->aeGainCap, 8192u);
    EXPECT_EQ(r->maxFrameRate, 7680);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word5.value", 100);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word6.value", 300);
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, true), 3000u * 7680u / 100u);
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, false), 3000u * 7680u / 300u);
    Recorder::Instance().Default("CAEBase::ControlParamGet.word6.value", 0);
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, false), 0u);
    Recorder::Instance().Script("CAEBase::ControlParamGet", {5});
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(r, true), 0u);
    EXPECT_EQ(msc->AEMinMaxFrameRateGet(nullptr, true), 0u);
    delete msc;
  });
}

}  // namespace
