// The dual-stream controller on the kernel, through recording ports: the
// life cycle (reset, set-up with its traces, gain table and duty cycles,
// configuration apply, flow types, tear-down of a paired channel),
// sessions and properties, zoom and scaler sizing on a channel, the output
// settings, and the statistics windows with malformed records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/ds_controller_pluv.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

size_t Count(std::string const& prefix) { return CallsOf({prefix.c_str()}).size(); }

struct Rig : PortsRig {
  CDSControllerPluv msc;
  explicit Rig(unsigned long channels = 4) : msc("MSC", nullptr, false, nullptr, channels, false, false, 0, &ports) {
    Recorder::Instance().Reset();
    msc.MachineCreate();
  }
};

// A channel record set up as a 4000 x 3000 capture into a 1920 x 1080
// output 0, with a configuration selected.
void Configure(CDSControllerPluv& msc, unsigned long c) {
  sDSCChannelInfo* r = msc.Channel(c);
  r->selectedConfig = 0;
  r->captureSize[0] = 4000;
  r->captureSize[1] = 3000;
  r->sensorFrameRect = {0, 0, 4000, 3000};
  r->scalerInputSize[0][0] = 4000;
  r->scalerInputSize[0][1] = 3000;
  r->outputConfig[0].width = 1920;
  r->outputConfig[0].height = 1080;
  r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 1;
  r->scalerCrop[0] = {0, 0, 4000, 3000};
  sDSCChannelInfoPluv* p = msc.Pluv(c);
  p->besInput[0] = {0, 0, 4000, 3000};
  p->fesCrop = {0, 0, 4000, 3000};
  p->fesOutWidth = 4000;
  p->fesOutHeight = 3000;
}

TEST(DualStreamController, ResetClearsTheSessionFlagsAndReinitialisesEveryChannel) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.sessionActive = rig.msc.msSyncEnabled = rig.msc.pair23 = true;
    rig.msc.Channel(2)->selectedConfig = 3;
    rig.msc.master[2] = 0;
    EXPECT_EQ(rig.msc.Reset(), 0);
    EXPECT_FALSE(rig.msc.sessionActive);
    EXPECT_FALSE(rig.msc.msSyncEnabled);
    EXPECT_FALSE(rig.msc.pair23);
    EXPECT_EQ(rig.msc.Channel(2)->selectedConfig, 0xFFFFu);
    EXPECT_EQ(Count("CImageFlow::Reset"), 4u);
    for (unsigned long c = 0; c < 4; ++c) EXPECT_EQ(rig.msc.master[c], c) << "each channel its own master again";
  });
}

TEST(DualStreamController, SetUpPostsItsTracesAndChannelZeroInstallsTheDutyCycles) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Recorder::Instance().Default("CTuningParamService::NoiseFilterKnobGet", 9);
    CPipelineDecimationService decimation;
    CPipelineDecimationService::instance = &decimation;
    EXPECT_EQ(rig.msc.ChannelSetup(0), 0);
    EXPECT_EQ(CallsOf({"Trace::"}), (std::vector<std::string>{"Trace::Post(370)", "Trace::Post(371)", "Trace::Post(372)",
                                                               "Trace::Post(373)"}));
    EXPECT_TRUE(Called("CAlgoControlBayerProc::DPCEnable(0, 1, 1)"));
    // The noise filter's gain adaptation: eight u16 gains of 0x100, then
    // eight u8 knobs at the tuning's knob.
    EXPECT_TRUE(Called("CAlgoControlBayerProc::RNFKnobSet(0, 9)"));
    auto const sent = rig.ports.sent["CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet"];
    ASSERT_EQ(sent.size(), 24u);
    for (int i = 0; i < 8; ++i) {
      uint16_t gain = 0;
      std::memcpy(&gain, sent.data() + 2 * i, sizeof gain);
      EXPECT_EQ(gain, 0x100u) << i;
      EXPECT_EQ(sent[16 + i], 9u) << i;
    }
    // The duty cycles of every mode reach the decimation service, each
    // mode's table in its own pipeline: {slot id, pipeline, pattern, period}.
    struct Duty {
      uint32_t id;
      int pipeline;
      uint32_t pattern, period;
    } const duties[] = {{5, 0, 1, 1}, {7, 1, 1, 8}, {8, 6, 2, 8}, {3, 2, 3, 4}, {7, 3, 4, 4}, {15, 4, 2, 8}, {8, 5, 2, 1}};
    for (Duty const& d : duties) {
      int slot = -1, pipeline = d.pipeline;
      uint32_t pattern = 0, period = 0;
      ASSERT_EQ(decimation.GetConfigSetting(d.id, slot, pipeline, &pattern, &period), 0) << d.pipeline;
      EXPECT_EQ(pattern, d.pattern) << d.pipeline;
      EXPECT_EQ(period, d.period) << d.pipeline;
    }
    sDSCChannelInfoPluv const* p = rig.msc.Pluv(0);
    EXPECT_EQ(p->statGrid[0], 16);
    EXPECT_EQ(p->statGrid[3], 50);
    EXPECT_EQ(p->statWindow[1], 900);
    EXPECT_EQ(p->statPixelOutputSource, 0xFFFFFFFFu);
    EXPECT_EQ(p->localHistSuspend, 1u);
    EXPECT_TRUE(rig.msc.Channel(0)->setUp);
    Recorder::Instance().Reset();
    CPipelineDecimationService fresh;
    CPipelineDecimationService::instance = &fresh;
    EXPECT_EQ(rig.msc.ChannelSetup(1), 0);
    int slot = -1, pipeline = 0;
    EXPECT_EQ(fresh.GetConfigSetting(5, slot, pipeline, nullptr, nullptr), -1) << "channel 1 installs none";
    CPipelineDecimationService::instance = nullptr;
    EXPECT_EQ(rig.msc.ChannelSetup(4), -1);
    // A set-up channel is set up once.
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelSetup(1), 0);
    EXPECT_TRUE(CallsOf().empty());
  });
}

TEST(DualStreamController, ConfigurationApplyZoomsOnlyWhenAZoomIsPending) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->cameraProcessingConfig = 2;
    EXPECT_EQ(rig.msc.ChannelConfigurationApply(rig.msc.Channel(0)), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CAlgoControl::CameraProcessingConfig(0, 2)"}));
    p->cameraProcessingConfig = 0;
    Recorder::Instance().Reset();
    rig.msc.ChannelConfigurationApply(rig.msc.Channel(0));
    EXPECT_EQ(Count("CICBase::ZoomUpdate"), 0u);
    p->zoomFactor[0] = p->zoomFactor[1] = p->zoomFactor[2] = 2048;
    Recorder::Instance().Reset();
    rig.msc.ChannelConfigurationApply(rig.msc.Channel(0));
    EXPECT_EQ(Count("CICBase::ZoomUpdate"), 1u);
    EXPECT_EQ(p->zoomFactor[0], 1024);
    EXPECT_EQ(p->zoomFactor[2], 1024);
  });
}

// A configuration applied hands the channel's statistics (3A) lead to the
// system configurator before its last mark: the wide camera (channel 0)
// while it leads a synchronised pair's statistics, else the channel itself;
// with video HDR on the pyramid takes its video form (property 0x1419).
TEST(DualStreamController, ConfigurationApplySetsTheStatisticsMasterAndVideoHdrsPyramid) {
  struct Case {
    uint64_t statsMode, statsMaster;
    bool sync, vhdr;
    char const* master;
  } const cases[] = {
      {1, 0, true, false, "CSystemConfigurator::Master3AChannelSet(2, 0)"},
      {0, 0, true, true, "CSystemConfigurator::Master3AChannelSet(2, 2)"},
      {1, 1, true, false, "CSystemConfigurator::Master3AChannelSet(2, 2)"},
      {1, 0, false, true, "CSystemConfigurator::Master3AChannelSet(2, 2)"},
  };
  KernelHarness h;
  h.Run([&cases] {
    Rig rig;
    Configure(rig.msc, 2);
    for (Case const& k : cases) {
      rig.msc.msSyncEnabled = k.sync;
      rig.msc.Pluv(2)->vhdr[0] = k.vhdr;
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CSystemConfigurator::StatsMasterModeGet", k.statsMode);
      Recorder::Instance().Default("CSystemConfigurator::StatsMasterGet", k.statsMaster);
      rig.msc.ChannelConfigurationApply(rig.msc.Channel(2));
      EXPECT_EQ(CallsOf({"CSystemConfigurator::Master3AChannelSet", "Trace::Post(431)"}),
                (std::vector<std::string>{k.master, "Trace::Post(431)"}))
          << k.statsMode << " " << k.statsMaster << " " << k.sync;
      EXPECT_EQ(Count("CAlgoControl::AuxSclPyrConfig(2, 1, 1, 4)"), k.vhdr ? 1u : 0u) << k.vhdr;
    }
    rig.msc.msSyncEnabled = false;
  });
}

TEST(DualStreamController, FlowConfigurationSetsTheProcessingRates) {
  struct Case {
    uint32_t sensor, config;
    uint16_t rate;
    char const* aeFreq;
    char const* flicker;
  } const cases[] = {
      {356, 9, 0x1E00, "CAEBase::ProcessFreqSet(0, 4, 1)", "CAntiFlicker::ProcessFreqSet(0, 1)"},
      {356, 8, 0x3C00, "CAEBase::ProcessFreqSet(0, 1, 1)", "CAntiFlicker::ProcessFreqSet(0, 1)"},
      {100, 9, 0x7800, "CAEBase::ProcessFreqSet(0, 1, 1)", "CAntiFlicker::ProcessFreqSet(0, 2)"},
      {100, 0, 0, "CAEBase::ProcessFreqSet(0, 1, 1)", "CAntiFlicker::ProcessFreqSet(0, 0)"},
      {100, 0, 0xFFFF, "CAEBase::ProcessFreqSet(0, 1, 1)", "CAntiFlicker::ProcessFreqSet(0, 4)"},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc.Channel(0)->sensorId = c.sensor;
      rig.msc.Pluv(0)->sensorConfig = c.config;
      rig.msc.Pluv(0)->frameRate = c.rate;
      rig.msc.FlowConfigurationApply(rig.msc.Channel(0));
      EXPECT_TRUE(Called(c.aeFreq)) << c.sensor << "/" << c.config;
      EXPECT_TRUE(Called(c.flicker)) << c.rate;
    });
  }
}

TEST(DualStreamController, FlowConnectionsEnableTheirStatisticsComponents) {
  struct Case {
    uint32_t connection;
    uint8_t afStats;
    size_t enables;   // the statistics filters' component enables
    bool aeGate;      // properties 261 and 260 = 1
    bool secondary;   // the other front end's filter is set up
  } const cases[] = {
      {0, 0, 2, false, false}, {1, 0, 4, true, true}, {3, 0, 2, true, false}, {3, 1, 7, true, true},
      {4, 0, 2, true, false},  {4, 1, 7, true, true}, {2, 0, 0, false, false}, {7, 1, 5, false, true},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
      p->connectionType = c.connection;
      p->afStatConfig = c.afStats;
      EXPECT_EQ(rig.msc.FlowConfigurationApply(rig.msc.Channel(0)), 0);
      EXPECT_EQ(CallsOf({"CFEStat::ComponentEnable"}).size(), c.enables) << c.connection << "/" << int(c.afStats);
      EXPECT_EQ(Called("CAEBase::PropertyWrite(0, 0x104, 1)"), c.aeGate) << c.connection;
      EXPECT_EQ(!CallsOf({"CFEStat::ComponentEnable(1, "}).empty() || Called("CFEStat::AFSumEnableSet(1, 1)"),
                c.secondary)
          << c.connection << "/" << int(c.afStats);
      EXPECT_TRUE(Called("CImageFlow::MakeFlowConnection(0, " + camera::fakes::Arg(c.connection) + ", 0, 0)"));
    });
  }
}

TEST(DualStreamController, FlowTypeBySensorConfigurationAndRequests) {
  struct Case {
    uint32_t sensor, config, host;
    uint8_t forcedRaw, rawOutput;
    uint32_t type;
  } const cases[] = {
      {0xBEEF, 0, 0xFFFFFFFFu, 0, 0, 3}, {583, 4, 0xFFFFFFFFu, 0, 0, 3}, {583, 2, 0xFFFFFFFFu, 0, 0, 1},
      {567, 1, 0xFFFFFFFFu, 0, 0, 1},    {567, 2, 0xFFFFFFFFu, 0, 0, 3}, {400, 2, 0xFFFFFFFFu, 0, 0, 1},
      {400, 5, 0xFFFFFFFFu, 0, 0, 0},    {400, 5, 0xFFFFFFFFu, 0, 1, 1}, {553, 2, 0xFFFFFFFFu, 0, 0, 1},
      {553, 3, 0xFFFFFFFFu, 0, 0, 0},    {77, 0, 0xFFFFFFFFu, 0, 0, 0},  {77, 0, 0xFFFFFFFFu, 0, 1, 1},
      {77, 0, 0xFFFFFFFFu, 1, 0, 3},     {0xBEEF, 0, 2, 0, 0, 2},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sDSCChannelInfo* r = rig.msc.Channel(0);
      sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
      r->sensorId = c.sensor;
      p->sensorConfig = c.config;
      p->hostFlowType = c.host;
      p->forcedRaw = c.forcedRaw;
      p->rawOutput = c.rawOutput;
      p->frameRate = 0x3C00;
      rig.msc.DetermineFlowType(r);
      EXPECT_EQ(p->selectedFlowType, c.type) << c.sensor << "/" << c.config;
      if (c.sensor == 567 && c.host == 0xFFFFFFFFu && !c.forcedRaw) {
        EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x530, 1)"));  // 60 fps / 120, rounded
      }
    });
  }
  // The raw formats' pixel bits plus 2: 8, 10, 12, 14 and 16 bits (the
  // 16-bit format is 15); a format with no raw pixels has none.
  struct { uint32_t format, depth; } const depths[] = {{0, 10}, {1, 12}, {2, 14}, {3, 16}, {15, 18}, {4, 2}, {5, 2}};
  for (auto const& d : depths) EXPECT_EQ(CDSControllerPluv::GetCTFDataBitDepth(d.format), d.depth) << d.format;
}

// With the flow type come the focus statistics' configuration and the two
// stream flags from the tuning (the host's override first), and the
// decimation level by the channel's own frame rate: above 120 frames a
// second level 1 at 240, above 60 level 3 at 120, above 30 level 2 at 60,
// else level 0 at 30.
TEST(DualStreamController, TheFlowTypeBringsTheStreamFlagsAndTheDecimationLevel) {
  struct Case {
    uint16_t frameRate;
    uint32_t override;
    char const* level;
    uint8_t flag0, flag1;
  } const cases[] = {
      {0x1E00, 0xFFFFFFFFu, "CPipelineDecimationService::LevelSet(0, 30)", 0, 1},
      {0x1E01, 0xFFFFFFFFu, "CPipelineDecimationService::LevelSet(2, 60)", 0, 1},
      {0x3C00, 0xFFFFFFFFu, "CPipelineDecimationService::LevelSet(2, 60)", 0, 1},
      {0x3C01, 1, "CPipelineDecimationService::LevelSet(3, 120)", 1, 0},
      {0x7800, 2, "CPipelineDecimationService::LevelSet(3, 120)", 0, 1},
      {0x7801, 3, "CPipelineDecimationService::LevelSet(1, 240)", 1, 1},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      Recorder::Instance().Default("CTuningParamService::AFStatConfigGet", 1);
      Recorder::Instance().Default("CTuningParamService::StreamFlagsGet", 2);
      sDSCChannelInfo* r = rig.msc.Channel(0);
      sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
      r->sensorId = 0xBEEF;
      p->sensorConfig = 4;
      p->frameRate = k.frameRate;
      r->flowFlagsOverride = k.override;
      rig.msc.DetermineFlowType(r);
      EXPECT_EQ(p->afStatConfig, 1);
      EXPECT_TRUE(Called("CImageFlow::StreamingModeSet(0, 3, 1, 0)"));
      EXPECT_TRUE(Called(k.level)) << k.frameRate;
      EXPECT_EQ(r->flowFlags[0], k.flag0) << k.frameRate;
      EXPECT_EQ(r->flowFlags[1], k.flag1) << k.frameRate;
      if (k.override == 0xFFFFFFFFu) {
        EXPECT_TRUE(Called("CTuningParamService::StreamFlagsGet(0, 4, " + camera::fakes::Arg(k.frameRate) + ", 1)"));
      }
    });
  }
  // Without the tuning service: no flags, the configuration kept.
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.ports.absent.insert("CTuningParamService");
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    p->afStatConfig = 1;
    r->flowFlags[0] = r->flowFlags[1] = 1;
    rig.msc.DetermineFlowType(r);
    EXPECT_EQ(p->afStatConfig, 1);
    EXPECT_EQ(r->flowFlags[0], 0);
    EXPECT_EQ(r->flowFlags[1], 0);
    EXPECT_TRUE(CallsOf({"CTuningParamService::"}).empty());
  });
}

TEST(DualStreamController, APairedChannelLeavesThePairingOnceOverStopAndTearDown) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.ChannelSetup(0);
    rig.msc.ChannelSetup(1);
    rig.msc.activeChannelMask = 0x3;
    rig.msc.activeChannelCount = 2;
    rig.msc.ChannelStart(0);
    rig.msc.ChannelStop(0, false);
    EXPECT_EQ(rig.msc.activeChannelCount, 1u);
    EXPECT_EQ(rig.msc.activeChannelMask, 0x2u);
    rig.msc.ChannelTearDown(0);
    EXPECT_EQ(rig.msc.activeChannelCount, 1u);  // not twice
    EXPECT_EQ(rig.msc.activeChannelMask, 0x2u);
    rig.msc.ChannelTearDown(1);
    EXPECT_EQ(rig.msc.activeChannelCount, 0u);
    EXPECT_EQ(rig.msc.activeChannelMask, 0u);
    EXPECT_EQ(rig.msc.Pluv(1)->forcedFlowType, 0xFFFFFFFFu);
    EXPECT_EQ(rig.msc.PoolCount(), 0u);
  });
}

// A start on a channel the host neither reset nor gave a configuration
// selects the default one (0) first, so that the channel's raw frame is the
// one its capture describes; a channel with a configuration keeps it; a
// sensor that describes no default refuses the start before anything is
// powered or started.
TEST(DualStreamController, AStartWithoutAConfigurationSelectsTheDefaultOne) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    for (unsigned long c = 0; c < 3; ++c) {
      Capture::hwInfo[c].sensorPresent = 1;
      Capture::configs[c][0].rawSize[0] = Capture::configs[c][0].outputSize[0] = 4160;
      Capture::configs[c][0].rawSize[1] = Capture::configs[c][0].outputSize[1] = 2808;
      Capture::configs[c][2].rawSize[0] = Capture::configs[c][2].outputSize[0] = 4160;
      Capture::configs[c][2].rawSize[1] = Capture::configs[c][2].outputSize[1] = 2336;
    }
    Rig rig;
    for (unsigned long c = 0; c < 3; ++c) rig.msc.ChannelSetup(c);
    // Channel 0: none selected, the default taken.
    ASSERT_EQ(rig.msc.Channel(0)->selectedConfig, 0xFFFFu);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_TRUE(Called("CICBase::ConfigurationSet(0, 0, true)"));
    EXPECT_EQ(rig.msc.Channel(0)->selectedConfig, 0u);
    EXPECT_EQ(rig.msc.Channel(0)->sensorFrameRect.width, 4160u);
    EXPECT_EQ(rig.msc.Channel(0)->sensorFrameRect.height, 2808u);
    rig.msc.ChannelStop(0, false);
    // Channel 1: the host's configuration 2 stays.
    rig.msc.ChannelConfigSelect(1, 2, false, 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStart(1), 0);
    EXPECT_EQ(Count("CICBase::ConfigurationSet"), 0u);
    EXPECT_EQ(rig.msc.Channel(1)->selectedConfig, 2u);
    EXPECT_EQ(rig.msc.Channel(1)->sensorFrameRect.height, 2336u);
    rig.msc.ChannelStop(1, false);
    // Channel 2: its sensor describes no configuration 0.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CICBase::ConfigurationGet", 0xFFFFFFFFu);
    EXPECT_EQ(rig.msc.ChannelStart(2), -1);
    EXPECT_EQ(rig.msc.Channel(2)->selectedConfig, 0xFFFFu);
    EXPECT_EQ(rig.msc.Channel(2)->channelStarted, 0);
    EXPECT_EQ(Count("CPowerSupply::TurnOnPower"), 0u);
    EXPECT_EQ(Count("CICBase::CaptureStart"), 0u);
    Recorder::Instance().Reset();
    for (unsigned long c = 0; c < 3; ++c) rig.msc.ChannelTearDown(c);
    Capture::Reset();
  });
}

// A channel streaming raw locally: a start whose local raw output the
// memory gives no buffer at all fails and posts no stream start (the
// stream would have nowhere to write a frame); given its buffers it starts.
// The scaler pyramid a start asks for is made for the largest mode of the
// sensors the board's channels have (each dimension on its own), not for
// the front end's limits; the modes are read once per channel.
TEST(DualStreamController, TheStartsPyramidIsSizedForTheBoardsLargestSensorMode) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    Capture::hwInfo[0].sensorPresent = Capture::hwInfo[1].sensorPresent = 1;
    struct Mode {
      unsigned long channel, config;
      uint16_t width, height;
    } const modes[] = {{0, 0, 640, 480}, {0, 1, 1376, 960}, {0, 2, 320, 240}, {1, 0, 800, 1200}};
    for (Mode const& m : modes) {
      Capture::configs[m.channel][m.config].rawSize[0] = Capture::configs[m.channel][m.config].outputSize[0] = m.width;
      Capture::configs[m.channel][m.config].rawSize[1] = Capture::configs[m.channel][m.config].outputSize[1] = m.height;
    }
    // Channel 2's capture would describe a larger mode, but it has no sensor.
    Capture::configs[2][0].outputSize[0] = Capture::configs[2][0].outputSize[1] = 4000;
    Rig rig;
    rig.msc.ChannelSetup(0);
    rig.msc.Channel(0)->auxSclPyrConfig[0] = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    std::vector<std::string> const pyramid = CallsOf({"CImageFlow::RequestAuxsclPYRBuffers"});
    ASSERT_EQ(pyramid.size(), 1u);
    EXPECT_EQ(pyramid[0].rfind("CImageFlow::RequestAuxsclPYRBuffers(0, 1376, 1200, ", 0), 0u) << pyramid[0];
    rig.msc.ChannelStop(0, false);
    size_t const described = Count("CICBase::ConfigurationGet(1, ");
    EXPECT_GT(described, 0u);
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_EQ(Count("CICBase::ConfigurationGet(1, "), described);
    EXPECT_EQ(CallsOf({"CImageFlow::RequestAuxsclPYRBuffers"}).size(), 2u);
    rig.msc.ChannelStop(0, false);
  });
}

// A channel whose colour back end works in tiles asks the flow graph at
// its start for tile buffers of the front end's largest frame (4224 x 3176)
// with the selected output's vertical margin, (3176 - its height) / 2, and
// the YCC output's format; a channel without tiles asks for none.
TEST(DualStreamController, ATiledColourBackEndAsksForItsTileBuffersAtTheStart) {
  using camera::fakes::Capture;
  struct Case {
    uint8_t tiles, scaler;
    char const* call;  // empty: no request
  } const cases[] = {
      {0, 0, ""},
      {1, 0, "CImageFlow::RequestClrBeTileBuffers(0, 4224, 3176, 1048, 19)"},
      {1, 1, "CImageFlow::RequestClrBeTileBuffers(0, 4224, 3176, 1348, 19)"},
      {1, 2, "CImageFlow::RequestClrBeTileBuffers(0, 4224, 3176, 0, 19)"},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Capture::Reset();
      Capture::hwInfo[0].sensorPresent = 1;
      Capture::configs[0][0].rawSize[0] = Capture::configs[0][0].outputSize[0] = 1920;
      Capture::configs[0][0].rawSize[1] = Capture::configs[0][0].outputSize[1] = 1080;
      Rig rig;
      rig.msc.ChannelSetup(0);
      sDSCChannelInfo* r = rig.msc.Channel(0);
      r->outputConfig[0].height = 1080;
      r->outputConfig[1].height = 480;
      r->outputConfig[2].format = 19;
      r->previewScaler = k.scaler;
      rig.msc.Pluv(0)->clrBeTile = k.tiles;
      Recorder::Instance().Reset();
      EXPECT_EQ(rig.msc.ChannelStart(0), 0);
      std::vector<std::string> const tiles = CallsOf({"CImageFlow::RequestClrBeTileBuffers"});
      if (*k.call) {
        EXPECT_EQ(tiles, std::vector<std::string>{k.call}) << int(k.scaler);
      } else {
        EXPECT_TRUE(tiles.empty());
      }
      rig.msc.ChannelStop(0, false);
    });
  }
}

TEST(DualStreamController, AStartWithoutAnyLocalRawBufferFails) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    Capture::hwInfo[0].sensorPresent = 1;
    Capture::configs[0][0].rawSize[0] = Capture::configs[0][0].outputSize[0] = 4160;
    Capture::configs[0][0].rawSize[1] = Capture::configs[0][0].outputSize[1] = 2808;
    Rig rig;
    rig.msc.ChannelSetup(0);
    rig.msc.Channel(0)->commands.localRawBufferEnabled = true;
    rig.msc.Channel(0)->localRawMode = 3;
    rig.msc.Channel(0)->sensorOutputWidth = 4160;
    rig.msc.Channel(0)->sensorOutputHeight = 2808;
    struct {
      char const* what;
      uint64_t enable;
      int status;
    } const cases[] = {
        {"no buffer given", 0xFFFFFFFFu, -1},
        {"its buffers given", 0, 0},
    };
    for (auto const& c : cases) {
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CImageFlow::ImageCaptureLocalRawOutEnable", c.enable);
      EXPECT_EQ(rig.msc.ChannelStart(0), c.status) << c.what;
      EXPECT_EQ(Count("CImageFlow::ImageCaptureLocalRawOutEnable"), 1u) << c.what;
      EXPECT_EQ(Count("CImageFlow::ChannelStart"), c.status == 0 ? 1u : 0u) << c.what;
      // A start undone turns the lens's motion processing off again.
      EXPECT_EQ(Count("CLensController::ApsMotionProcessStart(0, 0)"), c.status == 0 ? 0u : 1u) << c.what;
      // And the channel's rail 5 off again.
      EXPECT_EQ(Count("CPowerSupply::TurnOffPower(0, 5)"), c.status == 0 ? 0u : 1u) << c.what;
      rig.msc.ChannelStop(0, false);
    }
    Recorder::Instance().Reset();
    rig.msc.ChannelTearDown(0);
    Capture::Reset();
  });
}

// The local raw set-up: the synchronised group's master (channel 0, 1 or 4
// with its bit in the board's synchronised-channel mask) takes the common
// pool (selection 0) with twice the buffers and full-height ones for every
// channel in sync; any other channel its own pool (selection -1). Half-height
// frames of 4000 x 3000 (SIFR with camera control 3 at 1) on 64-byte lines.
TEST(DualStreamController, TheLocalRawSetUpTakesTheCommonPoolForTheSynchronisedMaster) {
  struct Case {
    unsigned long channel;
    bool configurator;
    uint32_t inSync;
    bool master;
  } const cases[] = {
      {0, true, 0x1, true},  {1, true, 0x2, true},   {4, true, 0x10, true}, {2, true, 0x4, false},
      {3, true, 0x8, false}, {0, true, 0x2, false},  {0, false, 0, false},
  };
  KernelHarness h;
  h.Run([&cases] {
    Rig rig(6);
    for (Case const& k : cases) {
      CSystemConfigurator* cfg = k.configurator ? new CSystemConfigurator : nullptr;
      if (cfg) cfg->SysConfigGet()->channelsInSync = k.inSync;
      unsigned long const c = k.channel;
      // Three channels in the channel's group.
      rig.msc.GroupSet(c, 0, 0x13);
      sDSCChannelInfo* r = rig.msc.Channel(c);
      r->commands.localRawBufferEnabled = true;
      r->commands.fullRawBufferCount = 2;
      r->commands.rawHalfHeightMode = 1;
      r->sifrEnabled = 1;
      r->rawFormat = 0;
      r->sensorOutputWidth = 4000;
      r->sensorOutputHeight = 3000;
      rig.msc.Channel(c)->localRawMode = 3;
      Recorder::Instance().Reset();
      EXPECT_EQ(rig.msc.ImageCaptureInit(r), 0) << c;
      std::string const ch = std::to_string(c);
      std::string const count = k.master ? "8" : "4", extra = k.master ? "6" : "2";
      std::string common = "CImageFlow::EnableCommonHRBuffer(";
      common += ch;
      common += k.master ? ", 1)" : ", 0)";
      std::string thumbnails = "CImageFlow::ThumbnailBufCountSet(";
      thumbnails += ch;
      thumbnails += ", ";
      thumbnails += count;
      thumbnails += ")";
      std::string pool = "CImageFlow::LocalRawPoolSelect(";
      pool += ch;
      pool += k.master ? ", 0)" : ", 0xffffffffffffffff)";
      std::string half = "CImageFlow::ImageCaptureLocalRawOutEnable(";
      half += ch;
      half += ", 4032, 4000, 1500, ";
      half += count;
      half += ", 0, 0)";
      std::string full = "CImageFlow::ImageCaptureLocalRawOutEnable(";
      full += ch;
      full += ", 4032, 4000, 3000, ";
      full += extra;
      full += ", 0, 1)";
      EXPECT_EQ(CallsOf({"CImageFlow::EnableCommonHRBuffer", "CImageFlow::ThumbnailBufCountSet",
                         "CImageFlow::LocalRawPoolSelect", "CImageFlow::ImageCaptureLocalRawOutEnable"}),
                (std::vector<std::string>{common, thumbnails, pool, half, full}))
          << c << " in 0x" << std::hex << k.inSync;
      r->sifrEnabled = 0;
      rig.msc.GroupSet(c, 0xFF, 0);
      delete cfg;
    }
  });
}

// The configuration's split-PD and secondary-frame buffers: split-PD with
// the hardware information's size, the configuration's word and 3 (the
// graph's refusal does not count); the secondary frames' at the
// configuration's SIFR size, then the capture's set-up of them, whose status
// is the answer unless a local raw output failed before it.
TEST(DualStreamController, TheLocalRawSetUpAsksForTheSplitPdAndSecondaryFrameBuffers) {
  struct Case {
    char const* what;
    bool splitPd, sifr;
    uint64_t rawOut, sifrInit;
    int status;
  } const cases[] = {
      {"neither", false, false, 0, 0, 0},
      {"split-PD refused by the graph", true, false, 0, 0, 0},
      {"secondary frames", false, true, 0, 0, 0},
      {"the capture refuses the secondary frames", false, true, 0, 5, 5},
      {"no local raw buffer, secondary frames set up", true, true, 0xFFFFFFFFu, 0, -1},
  };
  KernelHarness h;
  h.Run([&cases] {
    Rig rig;
    for (auto const& k : cases) {
      sDSCChannelInfo* r = rig.msc.Channel(1);
      r->commands.localRawBufferEnabled = true;
      rig.msc.Channel(1)->localRawMode = 3;
      r->sensorOutputWidth = 1920;
      r->sensorOutputHeight = 1080;
      r->splitPdEnabled = k.splitPd;
      r->splitPdSize = 0x1234;
      r->configInfo.splitPdWord = 7;
      r->sifrEnabled = k.sifr;
      r->configInfo.sifrSize[0] = 1000;
      r->configInfo.sifrSize[1] = 750;
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CImageFlow::AllocateBufForSplitPD", 0xFFFFFFFFu);
      Recorder::Instance().Default("CImageFlow::ImageCaptureLocalRawOutEnable", k.rawOut);
      Recorder::Instance().Default("CICBase::InitSifrBufferConfig", k.sifrInit);
      EXPECT_EQ(rig.msc.ImageCaptureInit(r), k.status) << k.what;
      std::vector<std::string> expected;
      if (k.splitPd) expected.push_back("CImageFlow::AllocateBufForSplitPD(1, 4660, 7, 3)");
      if (k.sifr) {
        expected.push_back("CImageFlow::AllocateBufForSifr(1, 1000, 750)");
        expected.push_back("CICBase::InitSifrBufferConfig(1)");
      }
      EXPECT_EQ(CallsOf({"CImageFlow::AllocateBufForS", "CICBase::InitSifrBufferConfig"}), expected) << k.what;
    }
  });
}

// The channel's notification pipe goes to its capture's notification output
// (and off again with none); a focus driver's failure, once acknowledged,
// resets the channel's focus device and answers with its status; other
// notifications and channels past the last do nothing.
TEST(DualStreamController, NotificationsBindTheCapturesOutputAndTheFocusFailureResetsTheDevice) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    int pipe = 0;
    uint64_t const address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&pipe));
    Recorder::Instance().Reset();
    rig.msc.NotificationPipeInstall(1, reinterpret_cast<CPipe*>(&pipe));
    EXPECT_TRUE(Called("CImageFlow::BindNotificationChannel(1, " + camera::fakes::Arg(address) + ")"));
    rig.msc.NotificationPipeInstall(1, nullptr);
    EXPECT_TRUE(Called("CImageFlow::BindNotificationChannel(1, 0)"));
    rig.msc.NotificationPipeInstall(7, reinterpret_cast<CPipe*>(&pipe));
    EXPECT_EQ(Count("CImageFlow::BindNotificationChannel"), 2u) << "a channel past the last";
    struct {
      char const* what;
      unsigned long channel;
      int notification;
      uint64_t reset;  // the reset's scripted status
      int status;
      size_t resets;
    } const cases[] = {
        {"the focus driver's failure", 0, 2, 0, 0, 1},
        {"its reset refused", 0, 2, 5, 5, 1},
        {"a frame-done time-out", 0, 0, 0, 0, 0},
        {"a context switch", 0, 1, 0, 0, 0},
        {"a channel past the last", 7, 2, 0, 0, 0},
    };
    for (auto const& c : cases) {
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CICBase::DeviceReset", c.reset);
      EXPECT_EQ(rig.msc.NotificationAckProcess(c.channel, c.notification), c.status) << c.what;
      EXPECT_EQ(Count("CICBase::DeviceReset"), c.resets) << c.what;
      if (c.resets) {
        EXPECT_TRUE(Called("CICBase::DeviceReset(0, 1)")) << c.what;
      }
    }
  });
}

// A channel's start starts the graph's motion capture (the hub's records
// posted to the channel's outputs) once, however often it is started; its
// stop stops it once. Without a motion capture, or when the capture refuses
// the start, nothing is started and the stop stops nothing. The lens
// controller's motion processing follows the channel's start and stop.
// A controller on the kernel with a sensor on every channel and channels
// 0 to `channels` - 1 set up: `body` runs on it.
void OnSetUpChannels(unsigned long channels, std::function<void(Rig&)> const& body) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([&] {
    Capture::Reset();
    for (unsigned long c = 0; c < 4; ++c) Capture::hwInfo[c].sensorPresent = 1;
    Rig rig;
    for (unsigned long c = 0; c < channels; ++c) rig.msc.ChannelSetup(c);
    body(rig);
    Capture::Reset();
  });
}

TEST(DualStreamController, AChannelsStartStartsTheMotionCaptureOnceAndItsStopStopsIt) {
  OnSetUpChannels(3, [](Rig& rig) {
    Recorder::Instance().Reset();
    rig.msc.ChannelStart(0);
    rig.msc.ChannelStart(0);
    EXPECT_EQ(Count("CMotionCapture::StartCapture"), 1u);
    EXPECT_TRUE(Called("CMotionCapture::StartCapture(0)"));
    EXPECT_EQ(rig.msc.Pluv(0)->motionCaptureStarted, 1);
    rig.msc.ChannelStop(0, false);
    rig.msc.ChannelStop(0, false);
    EXPECT_EQ(Count("CMotionCapture::StopCapture"), 1u);
    EXPECT_EQ(rig.msc.Pluv(0)->motionCaptureStarted, 0);
    // The lens controller's motion processing for the channel: position
    // sensing and stabilisation on at the start, stabilisation off at the
    // stop.
    EXPECT_TRUE(Called("CLensController::ApsMotionProcessStart(0, 1)"));
    EXPECT_TRUE(Called("CLensController::OisMotionProcessStart(0, 1)"));
    EXPECT_TRUE(Called("CLensController::OisMotionProcessStart(0, 0)"));
    // Refused by the capture: not started, nothing to stop.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CMotionCapture::StartCapture", 0xFFFFFFFFu);
    rig.msc.ChannelStart(1);
    EXPECT_EQ(rig.msc.Pluv(1)->motionCaptureStarted, 0);
    rig.msc.ChannelStop(1, true);
    EXPECT_EQ(Count("CMotionCapture::StopCapture"), 0u);
    // No motion capture in the graph.
    Recorder::Instance().Reset();
    rig.ports.absent.insert("CMotionCapture");
    rig.ports.absent.insert("CLensController");
    rig.msc.ChannelStart(2);
    rig.msc.ChannelStop(2, false);
    EXPECT_EQ(Count("CMotionCapture::"), 0u);
    EXPECT_EQ(Count("CLensController::"), 0u);
    for (unsigned long c = 0; c < 3; ++c) rig.msc.ChannelTearDown(c);
  });
}

// A channel's start hands the exposure filter the projector's calibrated
// pulse width when the capture reports the projector, and nothing when it
// has none (the capture refuses the query).
TEST(DualStreamController, AChannelsStartGivesTheExposureFilterTheProjectorsPulseWidth) {
  OnSetUpChannels(2, [](Rig& rig) {
    ProjectorSpec projector;
    projector.word0 = 0x01030003;
    projector.calPulseWidth = 3600;
    rig.ports.Answer("CICBase::ProjectorSpecGet", projector);
    Recorder::Instance().Reset();
    rig.msc.ChannelStart(0);
    EXPECT_EQ(CallsOf({"CAEBase::CaptureStartInit"}), std::vector<std::string>{"CAEBase::CaptureStartInit(0, 3600)"});
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CICBase::ProjectorSpecGet", 0xFFFFFFFFu);
    rig.msc.ChannelStart(1);
    EXPECT_EQ(Count("CAEBase::CaptureStartInit"), 0u);
    for (unsigned long c = 0; c < 2; ++c) {
      rig.msc.ChannelStop(c, false);
      rig.msc.ChannelTearDown(c);
    }
  });
}

// The lens controller's channel: started before the motion capture and the
// graph's channel; at the stop asked to park the channel's lens, and
// stopped at once when it has no driver for the channel, or last (after the
// graph's stop and the flow connection's restore) when it has one, so that
// its stop waits for the park.
TEST(DualStreamController, TheLensControllersChannelStartsFirstAndStopsAfterItsPark) {
  using camera::fakes::Capture;
  struct Case {
    char const* name;
    uint64_t driver;  // the lens controller's answer: a driver for the channel
  } const cases[] = {{"driver", 1}, {"no driver", 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    KernelHarness h;
    h.Run([&] {
      Capture::Reset();
      Capture::hwInfo[0].sensorPresent = 1;
      Rig rig;
      rig.msc.ChannelSetup(0);
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CLensController::Driver", c.driver);
      rig.msc.ChannelStart(0);
      rig.msc.ChannelStop(0, false);
      std::vector<std::string> const calls = Recorder::Instance().Calls();
      auto at = [&](std::string const& call) {
        for (size_t k = 0; k < calls.size(); ++k)
          if (calls[k] == call) return static_cast<long>(k);
        ADD_FAILURE() << call << " not called";
        return -1l;
      };
      EXPECT_EQ(Count("CLensController::ChannelStart"), 1u);
      EXPECT_EQ(Count("CLensController::ChannelPrepareToStop"), 1u);
      EXPECT_EQ(Count("CLensController::ChannelStop"), 1u);
      EXPECT_LT(at("CLensController::ChannelStart(0)"), at("CMotionCapture::StartCapture(0)"));
      EXPECT_LT(at("CLensController::ChannelStart(0)"), at("CLensController::ApsMotionProcessStart(0, 1)"));
      long const park = at("CLensController::ChannelPrepareToStop(0)");
      long const stop = at("CLensController::ChannelStop(0)");
      long const restore = at("CImageFlow::RestoreDefautFlowConnection(0, 0)");
      EXPECT_LT(at("CMotionCapture::StopCapture(0)"), park);
      EXPECT_LT(park, stop);
      EXPECT_EQ(stop > restore, c.driver != 0);
      rig.msc.ChannelTearDown(0);
      Capture::Reset();
    });
  }
}

// A session-create record: count at 36, entries {u16, u16 mask, u32 type} from 40.
std::vector<uint8_t> Sessions(std::initializer_list<std::pair<uint16_t, uint32_t>> sessions, uint16_t count = 0xFFFF) {
  std::vector<uint8_t> q(40 + 8 * sessions.size(), 0);
  uint16_t const n = count == 0xFFFF ? static_cast<uint16_t>(sessions.size()) : count;
  std::memcpy(&q[36], &n, 2);
  size_t i = 0;
  for (auto const& s : sessions) {
    std::memcpy(&q[40 + 8 * i + 2], &s.first, 2);
    std::memcpy(&q[40 + 8 * i + 4], &s.second, 4);
    ++i;
  }
  return q;
}

TEST(DualStreamController, SessionsSetTheirBytesMembersAndMasterSlaveControl) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Sessions({{0x03, 1}});
    EXPECT_EQ(rig.msc.MultiCamSessionCreate(q.data(), static_cast<uint32_t>(q.size())), 0);
    EXPECT_TRUE(rig.msc.sessionActive);
    EXPECT_EQ(rig.msc.sessionBytes[0], 0);
    EXPECT_EQ(rig.msc.sessionBytes[1], 0);
    EXPECT_EQ(rig.msc.sessionBytes[2], 255);
    EXPECT_EQ(rig.msc.sessionBytes[3], 255);
    EXPECT_EQ(rig.msc.sessionMembers[0], 0x3u);
    EXPECT_EQ(CallsOf({"CICBase::PropertyWrite"}), (std::vector<std::string>{"CICBase::PropertyWrite(0, 0x535, 0)"}));
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(1, 0xd01, 1)"));
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x3)"));
    EXPECT_EQ(Count("CAEBase::MultiCamSessionSet"), 2u);

    // A session of another type over 2 and 3 only marks the pair.
    Rig other;
    q = Sessions({{0x0C, 2}});
    EXPECT_EQ(other.msc.MultiCamSessionCreate(q.data(), static_cast<uint32_t>(q.size())), 0);
    EXPECT_TRUE(other.msc.pair23);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(other.msc.sessionBytes[c], 255) << c;
    EXPECT_TRUE(Called("CTimeMachine::PropertyWrite(0, 0xd01, 1)"));
    EXPECT_TRUE(Called("CAlgoControl::MSControlEnable(0x0)"));
  });
}

// The main session is the last one holding channel 0, 1 or 4; a session of
// channels 2 and 3 alone is the depth session, which gets no master/slave
// control of its own.
TEST(DualStreamController, TheMainSessionIsTheLastHoldingChannelZeroOneOrFour) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    char const* timeMachine;
    char const* masterSlave;
  };
  std::vector<Case> const cases = {
      {"channel 4 alone", Sessions({{0x10, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x10)"},
      {"channels 1 and 2", Sessions({{0x06, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x6)"},
      {"the depth pair alone", Sessions({{0x0C, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x0)"},
      {"the depth pair then the main pair", Sessions({{0x0C, 1}, {0x03, 1}}),
       "CTimeMachine::PropertyWrite(1, 0xd01, 1)", "CAlgoControl::MSControlEnable(0x3)"},
      {"two main sessions: the last", Sessions({{0x01, 1}, {0x12, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x12)"},
      {"channel 5 alone is neither", Sessions({{0x20, 1}}), "CTimeMachine::PropertyWrite(0, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x0)"},
      {"channel 2 alone is a depth session", Sessions({{0x04, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x0)"},
      {"channel 3 alone is a depth session", Sessions({{0x08, 1}}), "CTimeMachine::PropertyWrite(1, 0xd01, 1)",
       "CAlgoControl::MSControlEnable(0x0)"},
  };
  for (auto const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig(6);
      EXPECT_EQ(rig.msc.MultiCamSessionCreate(c.record.data(), static_cast<uint32_t>(c.record.size())), 0) << c.what;
      EXPECT_EQ(CallsOf({"CTimeMachine::PropertyWrite"}), (std::vector<std::string>{c.timeMachine})) << c.what;
      EXPECT_EQ(CallsOf({"CAlgoControl::MSControlEnable"}), (std::vector<std::string>{c.masterSlave})) << c.what;
    });
  }
}

TEST(DualStreamController, MalformedSessionRecordsAreRefusedWithNothingStored) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t length;
  };
  auto const four = Sessions({{1, 1}, {2, 1}, {4, 1}, {8, 1}});
  auto const past = Sessions({{0x40, 1}});
  auto const shortRecord = Sessions({{0x3, 1}, {0xC, 1}});
  std::vector<Case> const cases = {
      {"four sessions", four, static_cast<uint32_t>(four.size())},
      {"channel 6", past, static_cast<uint32_t>(past.size())},
      {"entries past the record", shortRecord, 44},
      {"no count", shortRecord, 30},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      EXPECT_EQ(rig.msc.MultiCamSessionCreate(c.record.data(), c.length), -1) << c.what;
      EXPECT_FALSE(rig.msc.sessionActive) << c.what;
      EXPECT_EQ(rig.msc.sessionBytes[0], 255) << c.what;
      EXPECT_TRUE(CallsOf().empty()) << c.what;
    });
  }
}

TEST(DualStreamController, DestroyingASessionSkipsAChannelWithoutSensor) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.debugLevel = 20;
    uint32_t const saved = CDSController::sensorMask;
    CDSController::sensorMask = 0x1;  // channel 1 has no sensor
    rig.msc.activeChannelMask = 0x3;
    rig.msc.activeChannelCount = 2;
    rig.msc.EnableMultiCamSession(false, nullptr);
    CDSController::sensorMask = saved;
    EXPECT_NE(yomble::testing::Captured().find("FATAL: ch[1] sensor not available"), std::string::npos);
    EXPECT_EQ(CallsOf({"CAEBase::MultiCamSessionSet"}), (std::vector<std::string>{"CAEBase::MultiCamSessionSet(0, 4)"}));
    EXPECT_EQ(rig.msc.activeChannelMask, 0u);
    EXPECT_FALSE(rig.msc.sessionActive);
  });
}

TEST(DualStreamController, PropertiesOfThisGeneration) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint32_t v = 0;
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x0C03, 0x12345), 0);
    EXPECT_EQ(rig.msc.PropertyRead(0, 0x0C03, &v), 0);
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_EQ(Count("CAlgoControlBayerProc::BLCConfig"), 4u);
    // The pixel format (3) and its bit count (14).
    EXPECT_TRUE(Called("CAlgoControlBayerProc::BLCConfig(0, 3, 4096, 65535, 0, 0x1fe00, 3, 14)"));
    EXPECT_TRUE(Called("CFEStat::BLCConfig(0, 3, 4096, 65535, 0, 0x1fbef, 65407, 3, 14)"));
    // A forced raw flow: the next selection gives type 3.
    EXPECT_EQ(rig.msc.PropertyWrite(1, 0x0802, 1), 0);
    EXPECT_TRUE(Called("CAlgoControlBESProc::PropertyWrite(1, 2050, 1)"));
    rig.msc.Channel(1)->sensorId = 77;
    rig.msc.DetermineFlowType(rig.msc.Channel(1));
    EXPECT_EQ(rig.msc.Pluv(1)->selectedFlowType, 3u);
    sSbsDerived derived;
    derived.values[1] = 3;
    rig.ports.Answer("CTuningParamService::SbsDerivedGet", derived);
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x0C04, 7), 0);
    EXPECT_EQ(rig.msc.PropertyRead(0, 0x0C04, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(rig.msc.Pluv(0)->sbsDerived.flag, 1);
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x0C04, 0), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->sbsDerived.flag, 0);  // read again, not raised
    rig.ports.absent.insert("CTuningParamService");
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x0C04, 1), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->sbsDerived.values[1], 0);  // cleared without the service
    rig.ports.absent.clear();
    // Property 0x1100 sets the override's byte as it is: 0xFF gives the
    // choice back to the sensor's tuning.
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x1100, 0x1FF), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->sbsOverride, 255);
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x1100, 0x100), 0);
    EXPECT_EQ(rig.msc.PropertyRead(0, 0x0C04, &v), 0);
    EXPECT_EQ(v, 0u);
    // The focus statistics' floating window (the low half), on the other
    // stream's first channel too once the AF statistics are configured.
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x070C, 0x10005), 0);
    EXPECT_EQ(CallsOf({"CFEStat::AFFloatingWindowSet"}), (std::vector<std::string>{"CFEStat::AFFloatingWindowSet(0, 5, 1)"}));
    rig.msc.Pluv(0)->afStatConfig = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x070C, 7), 0);
    EXPECT_EQ(CallsOf({"CFEStat::AFFloatingWindowSet"}),
              (std::vector<std::string>{"CFEStat::AFFloatingWindowSet(0, 7, 1)", "CFEStat::AFFloatingWindowSet(1, 7, 1)"}));
    rig.msc.Pluv(0)->afStatConfig = 0;
    // Unknown ids go to the base (which refuses them), channels past the
    // last are refused.
    EXPECT_EQ(rig.msc.PropertyWrite(0, 0x7777, 1), -1);
    EXPECT_EQ(rig.msc.PropertyWrite(4, 0x0C03, 1), -1);
    EXPECT_EQ(rig.msc.PropertyRead(4, 0x0C03, &v), -1);
    EXPECT_EQ(rig.msc.PropertyRead(0, 0x0C03, nullptr), -1);
  });
}

// The filters' reads of this generation answer the filter's value with its
// status; a refused read leaves the value as it was.
TEST(DualStreamController, FilterPropertyReadsAnswerTheFiltersValueAndStatus) {
  struct Case {
    uint32_t id;
    char const* read;
    char const* call;
  } const cases[] = {
      {0x072C, "CFEStat::AF4FDSourceGet", "CFEStat::AF4FDSourceGet(1)"},
      {0x0480, "CDPCVelmor::PropertyRead", "CDPCVelmor::PropertyRead(1, 1152)"},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.ports.Answer(c.read, uint32_t{2});
      uint32_t v = 9;
      EXPECT_EQ(rig.msc.PropertyRead(1, c.id, &v), 0) << c.call;
      EXPECT_TRUE(Called(c.call)) << c.call;
      EXPECT_EQ(v, 2u) << c.call;
      Recorder::Instance().Script(c.read, {5});
      v = 9;
      EXPECT_EQ(rig.msc.PropertyRead(1, c.id, &v), 5) << c.call;
      EXPECT_EQ(v, 9u) << c.call;
    });
  }
}

// A zoom record: channel word at 8, factor at 12.
std::vector<uint8_t> Zoom(uint32_t word, uint32_t factor, uint32_t length = 16) {
  std::vector<uint8_t> q(length, 0);
  if (length >= 12) std::memcpy(&q[8], &word, 4);
  if (length >= 16) std::memcpy(&q[12], &factor, 4);
  return q;
}

TEST(DualStreamController, ZoomOfAStreamingChannelHandsTheCaptureItsCrops) {
  KernelHarness h;
  h.Run([] {
    CProcWindowService windows(4, 32);
    Rig rig;
    Configure(rig.msc, 0);
    rig.msc.Channel(0)->channelStarted = 1;
    auto q = Zoom(0, 2048);
    EXPECT_EQ(rig.msc.ProcessZoomCommand(q.data(), 16, false), 0);
    sZoomParam const z = rig.ports.Sent<sZoomParam>("CICBase::ZoomUpdate");
    EXPECT_EQ(z.besCrop[0].x, 1000u);
    EXPECT_EQ(z.besCrop[0].y, 750u);
    EXPECT_EQ(z.besCrop[0].width, 2000u);
    EXPECT_EQ(z.besCrop[0].height, 1500u);
    EXPECT_EQ(z.fesCrop.width, 4000u);  // the first stage is the whole capture
    EXPECT_EQ(z.fesCrop.height, 3000u);
    EXPECT_EQ(z.sequence, 1u);
    EXPECT_EQ(z.outputCrop[0].width, 960u);
    EXPECT_EQ(z.outputCrop[0].x, 480u);
    // The zoom's windows for frame 0: the sensor's and the ISP input's
    // crops, the FES crop, the BES crops and the YCC crop (kinds 0-4, 6).
    for (unsigned long k : {0ul, 1ul, 2ul}) {
      EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, k, 0)->width, 4000u) << "crop " << k;
      EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, k, 0)->height, 3000u) << "crop " << k;
    }
    EXPECT_EQ(windows.Entry(0, 0)->visionConfig, 1u);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->x, 1000);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->y, 750);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->width, 2000u);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->height, 1500u);
    // A second zoom counts on.
    rig.msc.ProcessZoomCommand(q.data(), 16, false);
    EXPECT_EQ(rig.ports.Sent<sZoomParam>("CICBase::ZoomUpdate").sequence, 2u);
  });
}

// A zoom re-aims the channel's statistics in one record to its statistics
// filter: the preview scaler's new crop, in the statistics block's pixels,
// is the crop-scale window, the focus tiles' and the histograms' region
// and bounds the host's tile grid; the thumbnails, off on an input below
// 544 x 416, stay as they are (no downsampling in the record).
TEST(DualStreamController, AZoomMovesTheStatisticsWindowsWithThePreviewsCrop) {
  KernelHarness h;
  h.Run([] {
    CProcWindowService windows(4, 32);
    Rig rig;
    Configure(rig.msc, 0);
    rig.msc.Channel(0)->channelStarted = 1;
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->tileRegion = {0, 0, 1000, 1000};
    p->tileColumns = 16;
    p->tileRows = 12;
    struct Case {
      uint32_t factor;
      sBTRect crop;
      uint32_t intervalX, intervalY;
    } const cases[] = {
        {2048, {1000, 750, 2000, 1500}, 124, 124},  // the middle quarter
        {1024, {0, 0, 4000, 3000}, 248, 248},       // back to the whole frame
    };
    for (Case const& t : cases) {
      SCOPED_TRACE(t.factor);
      auto q = Zoom(0, t.factor);
      ASSERT_EQ(rig.msc.ProcessZoomCommand(q.data(), 16, false), 0);
      dsgeo::sStatZoom const z = rig.ports.Sent<dsgeo::sStatZoom>("CFEStat::StatZoomUpdate");
      EXPECT_EQ(z.previewWidth, 1920u);
      EXPECT_EQ(z.previewHeight, 1080u);
      for (sBTRect const& r : {z.crop, z.afTile, z.histogram}) {
        EXPECT_EQ(r.x, t.crop.x);
        EXPECT_EQ(r.y, t.crop.y);
        EXPECT_EQ(r.width, t.crop.width);
        EXPECT_EQ(r.height, t.crop.height);
      }
      EXPECT_EQ(z.intervalX, t.intervalX);
      EXPECT_EQ(z.intervalY, t.intervalY);
      EXPECT_EQ(z.tile.x, t.crop.x);
      EXPECT_EQ(z.tile.y, t.crop.y);
      EXPECT_EQ(z.tile.width, 16 * t.intervalX);
      EXPECT_EQ(z.tile.height, 12 * t.intervalY);
      EXPECT_EQ(z.thumbX, 0u);
      EXPECT_EQ(z.thumbY, 0u);
    }
    // A channel not streaming keeps the factor for its start; its windows
    // are the zoom's already (here 1x: the whole BES input).
    rig.msc.Channel(0)->channelStarted = 0;
    auto one = Zoom(0, 1024);
    EXPECT_EQ(rig.msc.ProcessZoomCommand(one.data(), 16, false), 0);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->x, 0);
    EXPECT_EQ(windows.ProcWindowAbsoluteCropGet(0, 3, 0)->width, 4000u);
  });
}

TEST(DualStreamController, ZoomOfAStoppedChannelWaitsAndThePairTakesTheSecondFactor) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    auto q = Zoom(0, 512);
    EXPECT_EQ(rig.msc.ProcessZoomCommand(q.data(), 16, false), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[0], 1024);  // raised to 1x
    EXPECT_EQ(Count("CICBase::ZoomUpdate"), 0u);
    rig.msc.Pluv(0)->fovRatio = 1536;
    q = Zoom(0x80000000u, 3072);
    EXPECT_EQ(rig.msc.ProcessZoomCommand(q.data(), 16, false), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[1], 3072);
    EXPECT_EQ(rig.msc.Pluv(1)->zoomFactor[1], 2048);
    q = Zoom(0x80000000u, 1024);
    rig.msc.ProcessZoomCommand(q.data(), 16, false);
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[0], 1024);
    EXPECT_EQ(rig.msc.Pluv(1)->zoomFactor[0], 1024);
  });
}

TEST(DualStreamController, OneTimesZoomResetsTheCropsAndTellsBothScalers) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->zoomFactor[0] = p->zoomFactor[1] = p->zoomFactor[2] = 3000;
    p->dualRescale = 1;
    EXPECT_EQ(rig.msc.Set1xZoomFactor(0), 0);
    EXPECT_EQ(p->fesCrop.width, 2000u);  // the capture width halved by the dual rescale
    EXPECT_EQ(p->fesCrop.height, 3000u);
    EXPECT_EQ(p->fesCropCopy.width, 2000u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(p->zoomFactor[n], 1024) << n;
    EXPECT_EQ(CallsOf({"CICBase::Zoom1xFESCropSet", "CAlgoControlBESProc::Zoom1xCropSet"}),
              (std::vector<std::string>{"CICBase::Zoom1xFESCropSet(0)", "CAlgoControlBESProc::Zoom1xCropSet(0, 0)",
                                        "CAlgoControlBESProc::Zoom1xCropSet(0, 1)"}));
    EXPECT_EQ(rig.msc.Set1xZoomFactor(4), -1);
    // The set-file flags stay as they are after their update.
    p->pendingCsc = p->pendingGamma = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.UpdateSetFileParams(0), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CFEStat::CSCConfigSet(0)", "CFEStat::CSCGammaSet(0, 257)"}));
    EXPECT_EQ(p->pendingCsc, 1);
  });
}

TEST(DualStreamController, MalformedZoomRecordsAreRefused) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t length;
  } const cases[] = {
      {"short", Zoom(0, 2048, 14), 14},
      {"no factor", Zoom(0, 2048, 12), 12},
      {"channel 4", Zoom(4, 2048), 16},
      {"channel 0xFFFF", Zoom(0xFFFF, 2048), 16},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      std::vector<uint8_t> q = c.record;
      EXPECT_EQ(rig.msc.ProcessZoomCommand(q.data(), c.length, false), -1) << c.what;
      EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[0], 1024) << c.what;
      EXPECT_TRUE(CallsOf().empty()) << c.what;
      EXPECT_EQ(rig.msc.ProcessZoomCommand(nullptr, 16, false), -1);
    });
  }
}

// A multi-camera zoom record: u16 count at 8, entries from 10.
std::vector<uint8_t> MultiZoom(std::initializer_list<std::array<uint16_t, 4>> entries, uint16_t count = 0xFFFF) {
  std::vector<uint8_t> q(10 + 8 * entries.size(), 0);
  uint16_t const n = count == 0xFFFF ? static_cast<uint16_t>(entries.size()) : count;
  std::memcpy(&q[8], &n, 2);
  size_t i = 0;
  for (auto const& e : entries) std::memcpy(&q[10 + 8 * i++], e.data(), 8);
  return q;
}

// The zoom record's statistics window is the part of the preview crop the
// channel's region gives (50 and 50 thousandths in from its corner, 900 by
// 900 thousandths of it at the default configuration, after the 16 x 16
// cell counts), aligned down to 4 and its height to 24; a multi-camera
// zoom hands each member's capture the same record: the outputs' crops at
// their own factors and the statistics window with the FES and BES crops.
TEST(DualStreamController, TheZoomRecordsCarryTheStatisticsWindowAndTheOutputsCrops) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (unsigned long c : {0ul, 1ul}) {
      Configure(rig.msc, c);
      sDSCChannelInfoPluv* p = rig.msc.Pluv(c);
      p->statGrid[0] = p->statGrid[1] = 16;
      p->statGrid[2] = p->statGrid[3] = 50;
      p->statWindow[0] = p->statWindow[1] = 900;
    }
    rig.msc.Channel(0)->channelStarted = 1;
    auto q = Zoom(0, 2048);
    EXPECT_EQ(rig.msc.ProcessZoomCommand(q.data(), 16, false), 0);
    sZoomParam const z = rig.ports.Sent<sZoomParam>("CICBase::ZoomUpdate");
    ASSERT_EQ(z.besCrop[0].x, 1000u);  // 2000 x 1500 at (1000, 750)
    EXPECT_EQ(z.statWindow.x, 1100u);
    EXPECT_EQ(z.statWindow.y, 824u);  // 825 down to 4
    EXPECT_EQ(z.statWindow.width, 1800u);
    EXPECT_EQ(z.statWindow.height, 1344u);  // 1350 down to 24

    rig.msc.Channel(1)->outputConfig[1].width = 640;
    rig.msc.Channel(1)->outputConfig[1].height = 480;
    auto multi = MultiZoom({{1, 2048, 4096, 1024}});
    rig.msc.ProcessMulitCamZoomCommand(multi.data(), nullptr);
    struct sEntry {
      uint32_t channel;
      sZoomParam zoom;
    };
    sEntry const e = rig.ports.Sent<sEntry>("CICBase::MultiCamZoomUpdate");
    EXPECT_EQ(e.channel, 1u);
    EXPECT_EQ(e.zoom.besCrop[0].width, 2000u);
    EXPECT_EQ(e.zoom.outputCrop[0].x, 480u);  // 1920 x 1080 at 2x
    EXPECT_EQ(e.zoom.outputCrop[0].width, 960u);
    EXPECT_EQ(e.zoom.outputCrop[1].x, 240u);  // 640 x 480 at 4x
    EXPECT_EQ(e.zoom.outputCrop[1].y, 180u);
    EXPECT_EQ(e.zoom.outputCrop[1].width, 160u);
    EXPECT_EQ(e.zoom.outputCrop[1].height, 120u);
    EXPECT_EQ(e.zoom.statWindow.x, 1100u);
    EXPECT_EQ(e.zoom.statWindow.height, 1344u);
  });
}

TEST(DualStreamController, MultiCameraZoomGroupsItsEntriesAndRaisesSmallFactors) {
  KernelHarness h;
  h.Run([] {
    CProcWindowService windows(4, 32);
    Rig rig(6);
    Configure(rig.msc, 2);
    Recorder::Instance().Default("CEnvironment::BootArgGet", 2);  // channel 4 on its own
    auto q = MultiZoom({{0, 512, 2048, 1024}, {2, 2048, 2048, 2048}, {4, 1024, 1024, 1024}, {3, 1024, 1024, 1024}});
    rig.msc.ProcessMulitCamZoomCommand(q.data(), nullptr);
    EXPECT_EQ(CallsOf({"CICBase::MultiCamZoomUpdate"}),
              (std::vector<std::string>{"CICBase::MultiCamZoomUpdate(1)", "CICBase::MultiCamZoomUpdate(1)",
                                        "CICBase::MultiCamZoomUpdate(2)"}));
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[0], 1024);  // 512 raised
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[1], 2048);
    EXPECT_EQ(rig.msc.Pluv(0)->cropRequest, 1);
    EXPECT_EQ(rig.msc.Pluv(2)->zoomFactor[0], 2048);
    // Kinds 0-4, 6 and 14 (0x405F) for each member: channel 2's windows at
    // 2x; channel 4 is past the service's channels.
    struct Window {
      unsigned long kind;
      int32_t x, y;
      uint32_t width, height;
    } const expected[] = {{0, 0, 0, 4000, 3000}, {1, 0, 0, 4000, 3000},   {2, 0, 0, 4000, 3000},
                          {3, 1000, 750, 2000, 1500}, {14, 480, 270, 960, 540}};
    for (Window const& e : expected) {
      sProcWindowRect const w = *windows.ProcWindowAbsoluteCropGet(2, e.kind, 0);
      EXPECT_EQ(w.x, e.x) << "crop " << e.kind;
      EXPECT_EQ(w.y, e.y) << "crop " << e.kind;
      EXPECT_EQ(w.width, e.width) << "crop " << e.kind;
      EXPECT_EQ(w.height, e.height) << "crop " << e.kind;
    }
    EXPECT_EQ(windows.ProcWindowOutputSizeGet(2, 0, 0)->width, 0u);  // sizes are not the zoom's
    // More than six entries, or an entry past the channels: refused.
    Recorder::Instance().Reset();
    auto seven = MultiZoom({{0, 2048, 2048, 2048}}, 7);
    rig.msc.ProcessMulitCamZoomCommand(seven.data(), nullptr);
    EXPECT_TRUE(CallsOf({"CICBase::"}).empty());
    auto past = MultiZoom({{9, 2048, 2048, 2048}});
    rig.msc.ProcessMulitCamZoomCommand(past.data(), nullptr);
    EXPECT_TRUE(CallsOf({"CICBase::"}).empty());
  });
}

// A sync group goes to the capture as one record of all its members (each
// with its own sequence number), then leaves each member that is not
// streaming its factors pending; a group of no member, of five, or naming
// a channel past the last sends nothing and changes nothing.
TEST(DualStreamController, ASyncGroupZoomsItsMembersInOneRecord) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (unsigned long c : {0ul, 1ul}) Configure(rig.msc, c);
    rig.msc.Channel(0)->channelStarted = 1;
    sSyncGroupZoomFactor group;
    group.count = 2;
    group.members[0] = {0, {2048, 2048, 2048}, 0};
    group.members[1] = {1, {2045, 1024, 1024}, 1};
    EXPECT_EQ(rig.msc.ProcessSyncGroupZoomCommand(group), 0);
    EXPECT_EQ(CallsOf({"CICBase::MultiCamZoomUpdate"}), (std::vector<std::string>{"CICBase::MultiCamZoomUpdate(2)"}));
    struct sEntry {
      uint32_t channel;
      sZoomParam zoom;
    };
    struct sRecord {
      sEntry e[2];
    };
    sRecord const sent = rig.ports.Sent<sRecord>("CICBase::MultiCamZoomUpdate");
    EXPECT_EQ(sent.e[0].channel, 0u);
    EXPECT_EQ(sent.e[0].zoom.besCrop[0].width, 2000u);
    EXPECT_EQ(sent.e[1].channel, 1u);
    EXPECT_EQ(sent.e[1].zoom.besCrop[0].width, 2000u);  // 4000 / 1.997 = 2002, down to 4
    EXPECT_EQ(sent.e[1].zoom.sequence, 1u);
    EXPECT_EQ(rig.msc.Pluv(0)->zoomFactor[0], 1024);  // streaming: nothing pending
    EXPECT_EQ(rig.msc.Pluv(1)->zoomFactor[0], 2045);
    EXPECT_EQ(rig.msc.Pluv(1)->cropRequest, 1);

    sSyncGroupZoomFactor empty, five = group, past = group;
    five.count = 5;
    past.members[1].channel = 4;
    for (sSyncGroupZoomFactor const* bad : {&empty, &five, &past}) {
      Recorder::Instance().Reset();
      rig.msc.Pluv(1)->zoomFactor[0] = 1024;
      EXPECT_EQ(rig.msc.ProcessSyncGroupZoomCommand(*bad), -1);
      EXPECT_EQ(rig.msc.ApplySynchronziedZoomFactor(*bad), -1);
      EXPECT_TRUE(CallsOf({"CICBase::"}).empty());
      EXPECT_EQ(rig.msc.Pluv(1)->zoomFactor[0], 1024);
    }
  });
}

// The FES size and crop, the BES crops and the YCC crop record their
// processing windows for frame 0 (the YCC crop only before the stream);
// a size or channel refused records nothing.
TEST(DualStreamController, CropAndSizeCommandsRecordTheirProcessingWindows) {
  KernelHarness h;
  h.Run([] {
    CProcWindowService windows(4, 32);
    Rig rig;
    Configure(rig.msc, 0);
    auto crop = [&](unsigned long k) { return *windows.ProcWindowAbsoluteCropGet(0, k, 0); };
    auto size = [&](unsigned long k) { return *windows.ProcWindowOutputSizeGet(0, k, 0); };
    rig.msc.ProcessFESSizeCommand(0, 2000, 1500);
    EXPECT_EQ(size(1).width, 2000u);
    EXPECT_EQ(size(1).height, 1500u);
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 70000, 100), -1);
    EXPECT_EQ(size(1).width, 2000u);
    rig.msc.ProcessFESCropCommand(0, {16, 8, 3968, 2976});
    EXPECT_EQ(crop(2).x, 16);
    EXPECT_EQ(crop(2).width, 3968u);
    EXPECT_EQ(windows.Entry(0, 0)->scalerEnable, 1);
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {10, 12, 100, 90}, 1), 0);
    EXPECT_EQ(crop(4).y, 12);
    EXPECT_EQ(crop(4).height, 90u);
    EXPECT_EQ(crop(3).width, 0u);  // only the window a command changes is recorded
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {1, 1, 2, 2}, 2), -1);
    EXPECT_EQ(rig.msc.ProcessYCCCropCommand(0, {0, 4, 64, 32}), 0);
    EXPECT_EQ(crop(6).y, 4);
    EXPECT_EQ(size(5).width, 64u);  // crop 6's size is size 5
    rig.msc.Channel(0)->channelStarted = 1;
    EXPECT_EQ(rig.msc.ProcessYCCCropCommand(0, {0, 0, 128, 64}), 0);
    EXPECT_EQ(crop(6).width, 64u);
    rig.msc.Channel(0)->channelStarted = 0;
    for (int bad = 0; bad < 3; ++bad) {
      int const status = bad == 0   ? rig.msc.ProcessFESSizeCommand(4, 10, 10)
                         : bad == 1 ? rig.msc.ProcessFESCropCommand(4, {0, 0, 10, 10})
                                    : rig.msc.ProcessYCCCropCommand(4, {0, 0, 10, 10});
      EXPECT_EQ(status, -1) << bad;
    }
    EXPECT_EQ(size(1).width, 2000u);
    EXPECT_EQ(crop(2).width, 3968u);
  });
}

TEST(DualStreamController, FesSizeGrowsToItsMinimumAboutTheRequest) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    EXPECT_EQ(rig.msc.CropRequestSet(0, 0, {1000, 1000, 400, 300}), 0);
    EXPECT_EQ(rig.msc.OptimizeFESSize(0), 0);
    EXPECT_TRUE(Called("CAlgoControlBayerProc::FSCLOutputSizeSet(0, 556, 416)"));
    EXPECT_EQ(p->fesOutWidth, 556);
    EXPECT_EQ(p->fesOutHeight, 416);
    EXPECT_EQ(p->fesCrop.x, 922u);
    EXPECT_EQ(p->fesCrop.width, 556u);
    // Sizes a u16 cannot hold are refused.
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 70000, 100), -1);
    EXPECT_EQ(p->fesOutWidth, 556);
  });
}

// Each FES size is the size of every crop the host has not set: the BES
// crops and their 1x inputs, and the YCC crop (its whole output), also
// when an earlier size gave them one; the crops the host set keep theirs.
TEST(DualStreamController, EachFesSizeSizesTheCropsTheHostHasNotSet) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    auto same = [](sBTRect const& a, sBTRect const& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 1920, 1080), 0);
    EXPECT_TRUE(same(p->yccCrop, {0, 0, 1920, 1080}));
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 1280, 720), 0);
    for (unsigned k = 0; k < 2; ++k) {
      EXPECT_EQ(p->besCrop[k].width, 1280u) << k;
      EXPECT_EQ(p->besInput[k].height, 720u) << k;
    }
    EXPECT_TRUE(same(p->yccCrop, {0, 0, 1280, 720}));
    // The host's YCC crop, then its BES crop 1.
    EXPECT_EQ(rig.msc.CropRequestSet(0, 2, {16, 4, 960, 540}), 0);
    EXPECT_EQ(rig.msc.ProcessYCCCropCommand(0, {16, 4, 960, 540}), 0);
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 1024, 768), 0);
    EXPECT_EQ(p->besCrop[1].width, 1024u);
    EXPECT_TRUE(same(p->yccCrop, {16, 4, 960, 540}));
    EXPECT_EQ(rig.msc.CropRequestSet(0, 1, {8, 8, 640, 360}), 0);
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {8, 8, 640, 360}, 1), 0);
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 800, 600), 0);
    EXPECT_EQ(p->besCrop[0].width, 800u);
    EXPECT_TRUE(same(p->besCrop[1], {8, 8, 640, 360}));
    EXPECT_TRUE(same(p->yccCrop, {16, 4, 960, 540}));
  });
}

// A channel that takes its input from buffers sizes its raw input pools
// and its "YCCProcDMA" pool with each FES size while it is not streaming:
// a luma plane of height x stride and a chroma plane of half that, both
// on the buffer stride. Without a buffer stride, or
// while streaming, the pools stay as they were; a plane past the pool's
// limit is refused. Every FES size is kept as the last width set.
TEST(DualStreamController, ABufferInputSizesItsPoolsWithTheFesSize) {
  struct Case {
    char const* what;
    uint32_t stride;
    bool streaming;
    int status;
    unsigned long yccPlanes, rawPlanes;
  } const cases[] = {
      {"sensor input", 0, false, 0, 0, 0},
      {"buffer input", 3840, false, 0, 2, 1},
      {"buffer input while streaming", 3840, true, 0, 0, 0},
      {"a plane past the limit", 0x10000000u, false, -1, 0, 1},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      ASSERT_EQ(rig.msc.ChannelSetup(0), 0);
      Configure(rig.msc, 0);
      sDSCChannelInfo* r = rig.msc.Channel(0);
      sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
      // The host gave "SensorRaw" its stride.
      uint32_t const rawSize = 4096u * 3000u, align = 64, rawStride = 4096;
      ASSERT_EQ(r->outputPools[3]->Configure(1, &rawSize, &align, &rawStride), 0u);
      r->configInfo.outputSize[1] = 3000;
      r->feOutputSize[0] = 1920;
      r->feOutputSize[1] = 1080;
      r->channelStarted = k.streaming ? 1 : 0;
      p->bufferInputStride = k.stride;
      EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 1920, 1080), k.status) << k.what;
      EXPECT_EQ(p->fesWidthCopy, 1920) << k.what;
      CBufferPoolDynamic* ycc = r->outputPools[6];
      EXPECT_STREQ(ycc->Name(), "YCCProcDMA0");
      ASSERT_EQ(ycc->PlaneCount(), k.yccPlanes) << k.what;
      // The raw processing pool is sized with it (the base's buffer input).
      EXPECT_EQ(r->outputPools[18]->PlaneCount(), k.rawPlanes) << k.what;
      if (!k.yccPlanes) return;
      EXPECT_EQ(r->outputPools[18]->PlaneSize(0), 4096u * 1080u);
      EXPECT_EQ(ycc->PlaneSize(0), 1080u * 3840u);
      EXPECT_EQ(ycc->PlaneSize(1), 540u * 3840u);
      EXPECT_EQ(ycc->Stride(0), 3840u);
      EXPECT_EQ(ycc->Stride(1), 3840u);
    });
  }
}

// While its flag is set, every crop region gives the shading filter and
// the Bayer processor the crop the FES reads on the full sensor frame
// (the FES crop scaled up by the binning shifts and moved by the sensor
// offsets) and the shading mode; without the flag neither hears of it.
TEST(DualStreamController, TheLensShadingCropFollowsTheFesCropWhileItsFlagIsSet) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    EXPECT_EQ(rig.msc.CropRegionSet(r), 0);
    EXPECT_TRUE(CallsOf({"CLSC::", "CAlgoControlBayerProc::LS", "CAlgoControlBayerProc::LensShading"}).empty());
    p->fesCrop = {100, 50, 2000, 1500};
    p->binningShift[0] = 1;
    p->binningShift[1] = 1;
    p->sensorOffset[0] = 8;
    p->sensorOffset[1] = 4;
    p->lscMode = 1;
    p->lscCropEnable = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.CropRegionSet(r), 0);
    EXPECT_EQ(CallsOf({"CLSC::", "CAlgoControlBayerProc::LS", "CAlgoControlBayerProc::LensShading"}),
              (std::vector<std::string>{"CLSC::LSParamsCroppedImageSet(0, 1)",
                                        "CAlgoControlBayerProc::LSParamsCroppedImageSet(0)",
                                        "CLSC::LensShadingModeSet(0, 1, 1)",
                                        "CAlgoControlBayerProc::LensShadingModeSet(0, 1)"}));
    std::vector<uint8_t> const& crop = rig.ports.sent["CLSC::LSParamsCroppedImageSet"];
    ASSERT_EQ(crop.size(), 64u);
    EXPECT_EQ(rig.ports.sent["CAlgoControlBayerProc::LSParamsCroppedImageSet"], crop);
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, crop.data() + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, crop.data() + at, 2); return v; };
    EXPECT_EQ(u32(0), 4000u);  // extents on the full frame
    EXPECT_EQ(u32(4), 3000u);
    EXPECT_EQ(u32(8), 208u);   // 100 << 1, plus the sensor's 8
    EXPECT_EQ(u32(12), 104u);  // 50 << 1, plus 4
    EXPECT_EQ(u16(16), 1u);
    EXPECT_EQ(u16(18), 1u);
    EXPECT_EQ(u32(32), 2000u);  // the output: the FES crop's size
    EXPECT_EQ(u32(36), 1500u);
    EXPECT_EQ(u32(40), 100u);   // the window, as the frames carry it
    EXPECT_EQ(u32(44), 50u);
    EXPECT_EQ(u32(48), 2000u);
    EXPECT_EQ(u32(52), 1500u);
    EXPECT_EQ(crop[62], 1u);    // binned by two: half scale
    EXPECT_EQ(crop[63], 0u);
    // A BES crop of a channel with the flag sets it again, with the mode.
    p->lscMode = 2;
    p->binningShift[0] = 0;
    Recorder::Instance().Reset();
    rig.msc.ProcessBESCropCommand(0, {8, 8, 640, 480}, 0);
    EXPECT_TRUE(Called("CLSC::LensShadingModeSet(0, 2, 1)"));
    EXPECT_TRUE(Called("CAlgoControlBayerProc::LensShadingModeSet(0, 2)"));
    EXPECT_EQ(u32(0), 2000u);
    EXPECT_EQ(u32(4), 3000u);
    EXPECT_EQ(u32(8), 100u + 8u);
    EXPECT_EQ(u32(12), 104u);
    EXPECT_EQ(crop[62], 0u);
  });
}

TEST(DualStreamController, FesAdjustmentSendsTheRequestsAgainInTheNewOutput) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    rig.msc.CropRequestSet(0, 0, {1000, 1000, 400, 300});
    rig.msc.CropRequestSet(0, 2, {1000, 1000, 64, 64});
    p->yccTileAlign = 1;
    EXPECT_EQ(rig.msc.ApplyFESAdjustment(0), 0);
    // The FES grew to 556 x 416 about the request: (922, 942).
    EXPECT_EQ(p->fesCrop.x, 922u);
    EXPECT_EQ(p->fesCrop.y, 942u);
    EXPECT_EQ(p->besCrop[0].x, 78u);
    EXPECT_EQ(p->besCrop[0].y, 58u);
    EXPECT_EQ(p->besCrop[0].width, 400u);
    // The YCC crop on its tile alignment (x to 32, y to 8).
    EXPECT_EQ(p->yccCrop.x, 64u);
    EXPECT_EQ(p->yccCrop.y, 56u);
    EXPECT_TRUE(Called("CICBase::ProcWindowSizeSet(0, 5, 64, 56, 64, 64, 0, 0)"));
    uint32_t w = 0, hgt = 0;
    rig.msc.ComputeSinglePipelineMaxFESOutputSize(0, &w, &hgt);
    EXPECT_EQ(w, 4200u);
    EXPECT_EQ(hgt, 3150u);
    // A streaming channel keeps the YCC crop and sends nothing.
    rig.msc.Channel(0)->channelStarted = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ProcessYCCCropCommand(0, {0, 0, 32, 32}), 0);
    EXPECT_EQ(p->yccCrop.width, 32u);
    EXPECT_TRUE(CallsOf().empty());
    EXPECT_EQ(rig.msc.CropRequestSet(0, 3, {0, 0, 1, 1}), -1);
    EXPECT_EQ(rig.msc.CropRequestSet(4, 0, {0, 0, 1, 1}), -1);
    EXPECT_EQ(rig.msc.ApplyFESAdjustment(4), -1);
    EXPECT_EQ(rig.msc.ProcessYCCCropCommand(4, {0, 0, 1, 1}), -1);
  });
}

TEST(DualStreamController, ProcessingPipeAndStaticDefectTables) {
  {
    KernelHarness h;
    h.Run([] {
      Rig rig;
      rig.msc.Channel(0)->sensorId = 583;
      rig.msc.ProcessingPipeInit(0, 0);
      EXPECT_EQ(CallsOf({"CAlgoControlBayerProc::BLCConfig"}),
                (std::vector<std::string>{"CAlgoControlBayerProc::BLCConfig(0, 0, 4096, 0, 0, 0x1fe00, 3, 14)",
                                          "CAlgoControlBayerProc::BLCConfig(0, 3, 4096, 0, 0, 0x1fe00, 3, 14)",
                                          "CAlgoControlBayerProc::BLCConfig(0, 1, 4096, 0, 0, 0x1fe00, 3, 14)",
                                          "CAlgoControlBayerProc::BLCConfig(0, 2, 4096, 0, 0, 0x1fe00, 3, 14)"}));
      EXPECT_TRUE(Called("CDPCVelmor::LowLightLuxLevelSet(0, 5, 1)"));
      EXPECT_EQ(CallsOf({"CNoiseModel::SensorNoiseModelSet"}).size(), 2u);
    });
  }
  // The black level takes the raw format's pixel bits: 16 for the 16-bit
  // format (15), none for a format without raw pixels.
  struct { uint32_t format, bits; } const formats[] = {{15, 16}, {4, 0}, {0, 8}};
  for (auto const& f : formats) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc.Channel(0)->rawFormat = f.format;
      rig.msc.ProcessingPipeInit(0, 0);
      std::string const expected = "CAlgoControlBayerProc::BLCConfig(0, 0, 4096, 0, 0, 0x1fe00, " +
                                   std::to_string(f.format) + ", " + std::to_string(f.bits) + ")";
      EXPECT_TRUE(Called(expected)) << expected;
    });
  }
  struct Case {
    uint32_t source, alternative, config;
  } const cases[] = {{2, 5, 7}, {0, 0xFFFF, 7}, {1, 5, 5}, {0, 5, 5}, {1, 0xFFFF, 0xFFFF}};
  for (Case const& c : cases) {
    KernelHarness k;
    k.Run([&] {
      Rig rig;
      sDSCChannelInfoPluv* p = rig.msc.Pluv(1);
      p->sensorConfig = 7;
      p->staticDpcSource = c.source;
      p->alternativeConfig = c.alternative;
      camera::fakes::Capture::defects = 100000;  // more than the list holds
      rig.msc.StaticDPCSetup(rig.msc.Channel(1));
      camera::fakes::Capture::defects = 0;
      auto const gets = CallsOf({"CICBase::SensorDefectTableGet"});
      ASSERT_EQ(gets.size(), 2u);
      EXPECT_EQ(gets[0], "CICBase::SensorDefectTableGet(1, " + camera::fakes::Arg(c.config) + ", 4096)") << c.source;
      EXPECT_EQ(gets[1], "CICBase::SensorDefectTableGet(1, 7, 4096)");
      EXPECT_TRUE(Called("CDPCVelmor::StaticDefectsTableSet(1, 1024)"));
      EXPECT_EQ(rig.ports.sent["CDPCVelmor::StaticDefectsTableSet"].size(), 4096u);
    });
  }
}

TEST(DualStreamController, ScalerCommandsLogAndOrTheirStatuses) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    Configure(rig.msc, 0);
    rig.msc.printEnabled = true;
    // The FES size gives the OR of its steps' statuses.
    Recorder::Instance().Script("CAlgoControlBayerProc::FSCLOutputSizeSet", {1});
    Recorder::Instance().Script("CICBase::FSCLSizeSet", {4});
    EXPECT_EQ(rig.msc.ProcessFESSizeCommand(0, 1920, 1440), 5);
    rig.msc.ProcessFESCropCommand(0, {16, 8, 3968, 2976});
    auto q = Zoom(0, 1536);
    rig.msc.ProcessZoomCommand(q.data(), 16, false);
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("[MSC] CH = 0x0  FES CROP -> [16, 8][3968, 2976] sensor [4000, 3000], FSCL output [1920, 1440]"),
              std::string::npos);
    EXPECT_NE(log.find("[MSC] CH = 0  Set Zoom factor [1.50]"), std::string::npos);
  });
}

TEST(DualStreamController, TheSameBesCropSendsOnlyTheScalerCrop) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    rig.msc.Pluv(0)->besCrop[0] = {10, 10, 100, 100};
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {10, 10, 100, 100}, 0), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CAlgoControlBESProc::ScalerCropSet(0, 0)"}));
    rig.msc.Channel(0)->channelStarted = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {10, 10, 100, 100}, 0), 0);
    EXPECT_TRUE(CallsOf().empty());
    EXPECT_EQ(rig.msc.ProcessBESCropCommand(0, {10, 10, 100, 100}, 2), -1);
  });
}

TEST(DualStreamController, OutputCropsWithAndWithoutTheExtraWindows) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    EXPECT_EQ(rig.msc.OutputCropSet(r), 0);
    // Without extra windows only the YCC output's window goes to the capture.
    EXPECT_EQ(CallsOf({"CICBase::ProcWindowSizeSet"}).size(), 1u);
    EXPECT_EQ(CallsOf({"CAlgoControlBESProc::ScalerCropSet"}).size(), 3u);
    rig.msc.Pluv(0)->extraWindowsPending = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.OutputCropSet(r), 0);
    EXPECT_EQ(CallsOf({"CICBase::ProcWindowSizeSet"}).size(), 5u);  // outputs 1-3, windows 5 and 6
    EXPECT_EQ(rig.msc.Pluv(0)->extraWindowsPending, 0);
    EXPECT_EQ(rig.msc.OutputCropSet(r, 3), -1);
    // A BES crop while an output configuration is pending does not set the regions.
    rig.msc.Pluv(0)->outputConfigPending = 1;
    Recorder::Instance().Reset();
    rig.msc.ProcessBESCropCommand(0, {8, 8, 64, 64}, 1);
    EXPECT_TRUE(CallsOf({"CFEStat::"}).empty());
    rig.msc.OutputConfigSet(r);
    EXPECT_EQ(rig.msc.Pluv(0)->outputConfigPending, 0);
  });
}

// Each output's configuration: its format's code and flag, its colour
// range (the host's +20, not the buffer width at +52) to the format and
// to the colour-space conversion, whose coefficients are the range's
// table.
TEST(DualStreamController, OutputConfigurationCarriesEachOutputsColourRange) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    sOutputConfig& o = r->outputConfig[0];
    o.format = 0;
    o.range = 1;
    o.extra = 1920;  // the buffer width
    r->outputConfig[1].format = 28;
    r->outputConfig[1].range = 2;
    r->outputConfig[1].extra = 640;
    r->outputConfig[2].format = 19;
    Recorder::Instance().Reset();
    rig.msc.OutputConfigSet(r);
    EXPECT_EQ(CallsOf({"CAlgoControlBESProc::OutputFormatSet"}),
              (std::vector<std::string>{"CAlgoControlBESProc::OutputFormatSet(0, 4, 1, 0, 1)",
                                        "CAlgoControlBESProc::OutputFormatSet(0, 6, 1, 1, 2)",
                                        "CAlgoControlBESProc::OutputFormatSet(0, 5, 0, 2, 0)"}));
    EXPECT_EQ(CallsOf({"CAlgoControlNoiClrProc::CSCCoefficientsSet"}).size(), 3u);
    // The last output's table is mode 0's (BT.601 full range): Y = 1224 R.
    auto const coefficients = rig.ports.Sent<std::array<int16_t, 9>>("CAlgoControlNoiClrProc::CSCCoefficientsSet");
    EXPECT_EQ(coefficients[0], 1224);
    EXPECT_EQ(coefficients[3], -691);
  });
}

TEST(DualStreamController, TemporalFilterSizesItsReferenceFrame) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.msc.Channel(0)->rawFormat = 1;  // 10 bits: 12 with the filter's two, raised to 14
    Recorder::Instance().Default("CImageFlow::CTFBufferMalloc", 0x1000);
    EXPECT_EQ(rig.msc.TemporalFilterStart(0, 4000, 3000, false), 0);
    EXPECT_TRUE(Called("CImageFlow::CTFBufferMalloc(0, 0x1424400, 7040)"));  // 21,120,000 bytes
    EXPECT_EQ(rig.msc.Pluv(0)->tfMode, 2u);
    EXPECT_EQ(rig.msc.Pluv(0)->tfStride, 7040u);
    EXPECT_EQ(rig.msc.TemporalFilterStop(0, 4000, 3000), 0);
    EXPECT_TRUE(Called("CImageFlow::CTFBufferFree(0)"));
    EXPECT_EQ(rig.msc.Pluv(0)->tfReference, 0u);
    // No buffer (or a shared one, which this system has not): refused.
    Recorder::Instance().Default("CImageFlow::CTFBufferMalloc", 0);
    EXPECT_EQ(static_cast<uint32_t>(rig.msc.TemporalFilterStart(0, 4000, 3000, false)), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(rig.msc.TemporalFilterStart(0, 4000, 3000, true)), 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Captured().find("TF reference frame memory unavailable!"), std::string::npos);
    EXPECT_EQ(rig.msc.Pluv(0)->tfEnabled, 0);
  });
}

TEST(DualStreamController, LtmGridOnlyFromItsMinimumAndTheFilterOnlyOnAChange) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.UpdateLTMParam(0, {0, 0, 540, 400});
    EXPECT_EQ(Count("CAlgoControlNoiClrProc::LTMGridConfig"), 0u);
    EXPECT_TRUE(Called("CAlgoControlNoiClrProc::LTMCompGainConfig(0, 67, 50, 1)"));
    EXPECT_EQ(Count("CLTM::InitParamsSet"), 1u);
    Recorder::Instance().Reset();
    rig.msc.UpdateLTMParam(0, {0, 0, 540, 400});
    EXPECT_EQ(Count("CLTM::"), 0u);
    rig.msc.UpdateLTMParam(0, {0, 0, 1920, 1080});
    EXPECT_EQ(Count("CAlgoControlNoiClrProc::LTMGridConfig"), 1u);
    EXPECT_EQ(Count("CLTM::ParamsReset"), 1u);
    // Each channel keeps its own last values: the other channel's filter
    // gets the same size too, with the current mode.
    Recorder::Instance().Reset();
    rig.msc.UpdateLTMParam(1, {0, 0, 1920, 1080});
    EXPECT_TRUE(Called("CLTM::InitParamsSet(1, 1920, 1080, 0)"));
    EXPECT_TRUE(Called("CLTM::ParamsReset(1, 1920, 1080)"));
    uint16_t const* last = rig.msc.Channel(1)->ltmAppliedParams;
    EXPECT_EQ(std::vector<uint16_t>(last, last + 3), (std::vector<uint16_t>{1920, 1080, 0}));
    // A configuration selection's reset (0, 0, 0xFF) sends the same size
    // again.
    Recorder::Instance().Reset();
    rig.msc.UpdateLTMParam(0, {0, 0, 1920, 1080});
    EXPECT_EQ(Count("CLTM::"), 0u);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    r->ltmAppliedParams[0] = r->ltmAppliedParams[1] = 0, r->ltmAppliedParams[2] = 0xFF;
    rig.msc.UpdateLTMParam(0, {0, 0, 1920, 1080});
    EXPECT_TRUE(Called("CLTM::InitParamsSet(0, 1920, 1080, 0)"));
  });
}

TEST(DualStreamController, ColourRangesOutsideTheTablesAreRefused) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(rig.msc.OutputColorRangeConfig(rig.msc.Channel(0), mode, 2), 0) << mode;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.OutputColorRangeConfig(rig.msc.Channel(0), 3, 0), -1);
    EXPECT_TRUE(CallsOf().empty());
    EXPECT_TRUE(CDSControllerPluv::LegacyMetadata(1046, "", 0));
    EXPECT_TRUE(CDSControllerPluv::LegacyMetadata(1047, "QuibISP-14.63.03", 16));
    EXPECT_FALSE(CDSControllerPluv::LegacyMetadata(1047, "QuibISP-14.63.04", 16));
    EXPECT_FALSE(CDSControllerPluv::LegacyMetadata(1047, "QuibISP-14.63", 13));
    EXPECT_FALSE(CDSControllerPluv::LegacyMetadata(1852, "QuibISP-14.63.03", 16));
  });
}

// A window record: channel word at 8, s32 index at 12, rectangle at 16.
std::vector<uint8_t> Window(uint32_t word, int32_t index, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                            uint32_t length = 24) {
  std::vector<uint8_t> q(length < 24 ? 24 : length, 0);
  std::memcpy(&q[8], &word, 4);
  std::memcpy(&q[12], &index, 4);
  uint16_t const r[4] = {x, y, w, h};
  std::memcpy(&q[16], r, 8);
  return q;
}

TEST(DualStreamController, ExposureWindowsAreWindowsFourToSevenInRawPixels) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    uint32_t disposition = 9;
    auto q = Window(0, 0, 0, 0, 1, 1);
    EXPECT_EQ(rig.msc.AEWindowSet(q.data(), 24, &disposition), 0);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(Called("CFEStat::AEWindowSet(0, 4, 0, 0, 4, 4, 1)"));
    EXPECT_TRUE(Called("CFEStat::AEWindowEnable(0, 4, 1, 1)"));
    q = Window(0, 3, 500, 500, 250, 250);
    EXPECT_EQ(rig.msc.AEWindowSet(q.data(), 24, &disposition), 0);
    EXPECT_TRUE(Called("CFEStat::AEWindowSet(0, 7, 2000, 1500, 1000, 748, 1)"));
    EXPECT_EQ(rig.msc.Pluv(0)->aeWindows[7].width, 250);
    // A failing set leaves the stored window empty.
    Recorder::Instance().Script("CFEStat::AEWindowSet", {5});
    EXPECT_EQ(rig.msc.AEWindowSet(q.data(), 24, &disposition), 5);
    EXPECT_EQ(rig.msc.Pluv(0)->aeWindows[7].width, 0);
    // Bit 31 on channel 2 does no reference-camera mapping.
    Configure(rig.msc, 2);
    q = Window(0x80000002u, 1, 500, 500, 250, 250);
    EXPECT_EQ(rig.msc.AEWindowSet(q.data(), 24, &disposition), 0);
    EXPECT_TRUE(Called("CFEStat::AEWindowSet(2, 5, 2000, 1500, 1000, 748, 1)"));
  });
}

TEST(DualStreamController, WindowCommandsRefuseMalformedRecords) {
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t length;
    int result;
    uint32_t disposition;
    bool stored;
  } const cases[] = {
      {"whole", Window(0, 1, 100, 100, 100, 100), 24, 0, 0, true},
      {"one byte short", Window(0, 1, 100, 100, 100, 100), 23, -1, 0, false},
      {"header only", Window(0, 1, 100, 100, 100, 100), 12, -1, 0, false},
      {"index 4", Window(0, 4, 100, 100, 100, 100), 24, -1, 0, false},
      {"index -1", Window(0, -1, 100, 100, 100, 100), 24, -1, 0, false},
      {"channel 4", Window(4, 1, 100, 100, 100, 100), 24, -1, 0, false},
      {"channel 0xFFFF", Window(0xFFFF, 1, 100, 100, 100, 100), 24, -1, 0, false},
      {"past the frame", Window(0, 1, 900, 100, 200, 100), 24, 1, 2, false},
      {"origin 1000", Window(0, 1, 1000, 0, 1, 1), 24, 1, 2, false},
  };
  for (bool exposure : {true, false})
    for (Case const& c : cases) {
      KernelHarness h;
      h.Run([&] {
        Rig rig;
        Configure(rig.msc, 0);
        std::vector<uint8_t> q = c.record;
        std::vector<uint8_t> const before = q;
        uint32_t disposition = 9;
        int const result = exposure ? rig.msc.AEWindowSet(q.data(), c.length, &disposition)
                                    : rig.msc.AWBWindowSet(q.data(), c.length, &disposition);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(disposition, c.disposition) << c.what;
        uint16_t const stored = exposure ? rig.msc.Pluv(0)->aeWindows[5].width : rig.msc.Pluv(0)->awbWindows[1].width;
        EXPECT_EQ(stored != 0, c.stored) << c.what;
        EXPECT_EQ(q, before) << c.what;  // a set writes nothing back
      });
    }
  // Without a configuration the window is kept for later: status 2, result 0.
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint32_t disposition = 0;
    auto q = Window(0, 1, 100, 100, 100, 100);
    EXPECT_EQ(rig.msc.AEWindowSet(q.data(), 24, &disposition), 0);
    EXPECT_EQ(disposition, 2u);
    EXPECT_EQ(rig.msc.Pluv(0)->aeWindows[5].width, 100);
    EXPECT_EQ(Count("CFEStat::"), 0u);
    EXPECT_EQ(rig.msc.WindowGet(q.data(), 24, &disposition, true), 0);
    EXPECT_EQ(disposition, 2u);
    EXPECT_EQ(rig.msc.WindowGet(q.data(), 23, &disposition, true), -1);
  });
}

TEST(DualStreamController, WindowGetAnswersInThousandthsOfTheReferenceCrop) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    rig.msc.Channel(0)->scalerCrop[0] = {1000, 1000, 2000, 1000};
    rig.ports.Answer("CFEStat::AWBWindowGet", sBTRect{500, 1500, 1000, 500});
    uint8_t q[24] = {};
    uint32_t const index = 2;
    std::memcpy(q + 12, &index, 4);
    uint32_t disposition = 9;
    EXPECT_EQ(rig.msc.WindowGet(q, 24, &disposition, false), 0);
    uint16_t reply[4];
    std::memcpy(reply, q + 16, 8);
    EXPECT_EQ(reply[0], 0);  // left of the crop
    EXPECT_EQ(reply[1], 500);
    EXPECT_EQ(reply[2], 500);
    EXPECT_EQ(reply[3], 500);
    EXPECT_TRUE(Called("CFEStat::AWBWindowGet(0, 2)"));
    uint32_t const bad = 4;
    std::memcpy(q + 12, &bad, 4);
    EXPECT_EQ(rig.msc.WindowGet(q, 24, &disposition, true), -1);
  });
}

// The front-end thumbnails of an input of at least 544 x 416: on with the
// LTM core's block layout of the input (its block the thumbnail region, a
// quarter of it each way the downsampling); without a layout, or with one
// too small to downsample, off.
TEST(DualStreamController, TheThumbnailsFollowTheLTMBlockLayoutOfTheInput) {
  struct Case {
    char const* what;
    uint64_t status;  // the layout's answer
    dsgeo::sLTMGrid layout;
    std::vector<std::string> calls;
  } const cases[] = {
      {"a layout of 240 x 180 blocks", 0, {0, 0, 240, 180},
       {"CFEStat::ThumbnailConfigSet(0, 0, 1, 1, 4)", "CFEStat::ThumbnailConfigSet(0, 1, 1, 1, 5)",
        "CFEStat::ThumbnailConfigSet(0, 2, 1, 1, 6)", "CFEStat::ThumbnailConfigSet(0, 3, 1, 1, 0)",
        "CFEStat::ComponentRegionSet(0, 9, 0, 0, 240, 180, 1)", "CFEStat::ThumbnailDownsampleSet(0, 60, 45)"}},
      {"no layout", 1, {0, 0, 240, 180}, {}},
      {"blocks too small to downsample", 0, {0, 0, 3, 180}, {}},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&k] {
      Rig rig;
      Configure(rig.msc, 0);
      sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
      p->statInputWidth = 1920;
      p->statInputHeight = 1080;
      rig.ports.Answer("CLTMCoreLTM51::GetLTMBlockSize", k.layout);
      Recorder::Instance().Default("CLTMCoreLTM51::GetLTMBlockSize", k.status);
      EXPECT_EQ(rig.msc.StatWindowsSet(0, 0), 0) << k.what;
      EXPECT_TRUE(Called("CLTMCoreLTM51::GetLTMBlockSize(1920, 1080)")) << k.what;
      std::vector<std::string> want = k.calls;
      if (want.empty())
        for (int t = 0; t < 6; ++t) want.push_back("CFEStat::ThumbnailConfigSet(0, " + std::to_string(t) + ", 0, 1, 2)");
      EXPECT_EQ(CallsOf({"CFEStat::ThumbnailConfigSet", "CFEStat::ComponentRegionSet(0, 9,", "CFEStat::ThumbnailDownsampleSet"}),
                want)
          << k.what;
    });
  }
}

// The local histogram over the preview's crop: cells of an eighth of the
// width (to 8) and a sixth of the height in eight rows, its region six
// rows of cells high and the width held to 64 (the statistics' shift
// applied); nothing unless enabled and not suspended, or asked for.
TEST(DualStreamController, TheLocalHistogramCoversThePreviewsCropInWholeCells) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    rig.msc.Channel(0)->scalerCrop[0] = {100, 60, 1001, 500};
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.LocalHistogramWindowSet(0, 0), 0);
    EXPECT_TRUE(CallsOf({"CFEStat::"}).empty()) << "not enabled";
    p->localHistEnable = 1;
    EXPECT_EQ(rig.msc.LocalHistogramWindowSet(0, 0), 0);
    // 1001 / 8 = 125 -> 120; 500 / 48 x 8 = 80; the region 960 wide, 480 high.
    EXPECT_EQ(CallsOf({"CFEStat::LocalhistConfigSet", "CFEStat::ComponentRegionSet", "CFEStat::ComponentEnable"}),
              (std::vector<std::string>{"CFEStat::LocalhistConfigSet(0, 2, 120, 80, 1)",
                                        "CFEStat::ComponentRegionSet(0, 10, 100, 60, 960, 480, 1)",
                                        "CFEStat::ComponentEnable(0, 10, 1, 1)"}));
  });
}

// Before the host sets its crops (the front end's crop and the scalers'
// empty) the statistics cover the whole frame: the crop-scale window, the
// tile grid and the white-balance windows over the whole input, as with
// crops of the whole frame.
TEST(DualStreamController, BeforeTheHostsCropsTheStatisticsCoverTheWholeFrame) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    r->scalerCrop[0] = {};
    p->fesCrop = {};
    p->statInputWidth = 4000;
    p->statInputHeight = 3000;
    p->tileColumns = 16;
    p->tileRows = 12;
    p->tileRegion = {0, 0, 1000, 1000};
    EXPECT_EQ(rig.msc.StatWindowsSet(0, 0), 0);
    EXPECT_EQ(CallsOf({"CFEStat::CropScaleWindowSet", "CFEStat::TileSetup", "CFEStat::AWBWindowSet(0, 0,"}),
              (std::vector<std::string>{"CFEStat::CropScaleWindowSet(0, 1920, 1080, 0, 0, 4000, 3000, 1)",
                                        "CFEStat::TileSetup(0, 248, 248, 0, 0, 3968, 2976, 1)",
                                        "CFEStat::AWBWindowSet(0, 0, 0, 0, 4000, 3000, 1)"}));
  });
}

TEST(DualStreamController, StatisticsWindowsAreSetInOrder) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->statInputWidth = 543;  // below the thumbnails' minimum
    p->statInputHeight = 1000;
    p->afWindows[3] = {100, 100, 100, 100};
    p->afWeights[3] = 1;
    p->afWindows[4] = {100, 100, 100, 100};  // weight 0: off
    p->aeWindows[4] = {0, 0, 500, 500};
    EXPECT_EQ(rig.msc.StatWindowsSet(0, 0), 0);
    std::vector<std::string> const calls = CallsOf({"CFEStat::InputSizeConfig", "CFEStat::CropScaleWindowSet",
                                                    "CFEStat::ThumbnailConfigSet(0, 0", "CFEStat::TileSetup",
                                                    "CFEStat::AFTileSetup", "CFEStat::AWBWindowSet"});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "CFEStat::InputSizeConfig(0, 543, 1000)",
                         "CFEStat::CropScaleWindowSet(0, 1920, 1080, 0, 0, 4000, 3000, 1)",
                         "CFEStat::ThumbnailConfigSet(0, 0, 0, 1, 2)",  // thumbnails off
                         "CFEStat::TileSetup(0, 0, 0, 0, 0, 0, 0, 1)",
                         "CFEStat::AFTileSetup(0, 0, 0, 4000, 3000, 1)",
                         "CFEStat::AWBWindowSet(0, 0, 0, 0, 4000, 3000, 1)",
                         "CFEStat::AWBWindowSet(0, 2, 0, 0, 4000, 3000, 1)",
                         "CFEStat::AWBWindowSet(0, 3, 0, 0, 4000, 3000, 1)"}));
    EXPECT_TRUE(Called("CFEStat::AFWindowSet(0, 3, 400, 300, 400, 300, 1)"));
    EXPECT_TRUE(Called("CFEStat::AFWindowEnable(0, 4, 0, 1)"));
    EXPECT_TRUE(Called("CFEStat::AEWindowSet(0, 4, 0, 0, 2000, 1500, 1)"));
    EXPECT_TRUE(Called("CFEStat::AEWindowEnable(0, 5, 0, 1)"));
    EXPECT_TRUE(Called("CFEStat::ComponentEnable(0, 10, 0, 1)"));
    EXPECT_TRUE(Called("CICBase::PropertyWrite(0, 0x507, 1)"));
    EXPECT_EQ(rig.msc.StatWindowsSet(0, 4), -1);
  });
}

TEST(DualStreamController, StatisticsPipeAndRowColumnSums) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.Pluv(0)->frameRate = 0x7800;
    rig.msc.FEStatPipeInit(0, 0, 0);
    auto const sent = rig.ports.sent["CFEStat::OutputStatsConfig"];
    EXPECT_EQ(sent, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 1, 0, 1}));
    // Row/column sums: mode 3 while disabled disables component 11.
    uint8_t q[13] = {};
    q[12] = 3;
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.RowColSumEnable(q, 13), 0);
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CFEStat::ComponentEnable(0, 11, 0, 1)"}));
    q[12] = 1;
    rig.msc.RowColSumEnable(q, 13);
    EXPECT_TRUE(Called("CFEStat::FPNSConfigSet(0, 1, 1, 1, 1, 1)"));
    q[12] = 3;
    Recorder::Instance().Reset();
    rig.msc.RowColSumEnable(q, 13);
    EXPECT_TRUE(Called("CFEStat::FPNSConfigSet(0, 2, 1, 1, 1, 1)"));
    EXPECT_EQ(rig.msc.RowColSumEnable(q, 12), -1);
    std::memset(q + 8, 0xFF, 4);
    EXPECT_EQ(rig.msc.RowColSumEnable(q, 13), -1);
  });
}

// The black and white levels reach the statistics filter at the raw
// format's pixel depth: format 2 is 12 bits, 15 is 16 bits, 1 is 10 bits;
// the second histogram's scale is 65536 >> (16 - bits).
TEST(DualStreamController, TheStatisticsPipeTakesThePixelDepthOfTheRawFormat) {
  using camera::fakes::Capture;
  struct Case {
    uint32_t format;
    char const* blc;
    char const* hist;
  } const cases[] = {
      {2, "CFEStat::BLCConfig(0, 3, 4096, 64, 0, 0x1fbef, 65407, 4095, 12)", "CFEStat::Hist1ConfigSet(0, 4096)"},
      {15, "CFEStat::BLCConfig(0, 3, 4096, 64, 0, 0x1fbef, 65407, 4095, 16)", "CFEStat::Hist1ConfigSet(0, 0x10000)"},
      {1, "CFEStat::BLCConfig(0, 3, 4096, 64, 0, 0x1fbef, 65407, 4095, 10)", "CFEStat::Hist1ConfigSet(0, 1024)"},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Capture::Reset();
      Capture::hwInfo[0].sensorPresent = 1;
      Rig rig;
      rig.msc.Channel(0)->rawFormat = k.format;
      rig.msc.Pluv(0)->blackLevel = 64;
      rig.msc.Pluv(0)->whiteLevel = 4095;
      rig.msc.FEStatPipeInit(0, 0, 0);
      EXPECT_TRUE(Called(k.blc)) << k.format;
      EXPECT_TRUE(Called(k.hist)) << k.format;
    });
  }
}

// The statistics filter's set-up for a channel, call by call: the pixel
// filters, the input's regions (aligned to 4 and to 2), the decimation,
// the black levels of the four colour channels at the format's depth, the
// second histogram's scale, the pixel filter and the output statistics.
TEST(DualStreamController, TheStatisticsPipeIsSetUpCallByCall) {
  using camera::fakes::Capture;
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    Capture::hwInfo[0].sensorPresent = 1;
    Rig rig;
    rig.msc.Channel(0)->rawFormat = 2;  // 12 bits: k = 4
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->statInputWidth = 1003;
    p->statInputHeight = 751;
    p->statShift[0] = 1;
    p->statShift[1] = 2;
    p->blackLevel = 64;
    p->whiteLevel = 4095;
    p->frameRate = 30 << 8;
    rig.msc.FEStatPipeInit(0, 0, 0);
    std::vector<std::string> const calls = CallsOf({"CFEStat::"});
    std::vector<std::string> expected;
    for (int j = 0; j < 8; ++j) expected.push_back("CFEStat::AWBAEPixelFilterSel(0, " + std::to_string(j) + ", 1)");
    expected.insert(expected.end(), {
        "CFEStat::TilePixelFilterSel(0, 1)",
        "CFEStat::ComponentRegionSet(0, 13, 0, 0, 1000, 748, 1)",
        "CFEStat::DecimationConfig(0, 1, 2)",
        "CFEStat::ComponentRegionSet(0, 1, 0, 0, 1002, 750, 1)",
        "CFEStat::ComponentEnable(0, 1, 1, 1)",
        "CFEStat::ComponentRegionSet(0, 2, 0, 0, 1002, 750, 1)",
        "CFEStat::ComponentEnable(0, 2, 1, 1)",
        "CFEStat::AFCountValidPixEnableSet(0, 0)",
    });
    // range = ((4095 << 4) | (4095 >> 8)) - (64 << 4) + 1 = 64512,
    // q = (2^32 / 64512) >> 4 = 4161, g = 0x1000000 / 4161 = 4032.
    for (int c = 0; c < 4; ++c) {
      std::string const k = std::to_string(c);
      expected.push_back("CFEStat::BLCConfig(0, " + k + ", 4096, 64, 0, 0x1fbef, 65407, 4095, 12)");
      expected.push_back("CFEStat::IBLCConfig(0, " + k + ", 4096, 0, 0, 0, 65535)");
      expected.push_back("CFEStat::AFIBLCConfig(0, " + k + ", 4032, 0, 1024, 0, 65535)");
    }
    expected.insert(expected.end(), {"CFEStat::Hist1ConfigSet(0, 4096)", "CFEStat::PixelFilterConfig(0)",
                                     "CFEStat::OutputStatsConfig(0, 1)"});
    EXPECT_EQ(calls, expected);
    // 30 frames a second: 1, 0, 1, 0, 1, 0, 1, 0, 1.
    EXPECT_EQ(rig.ports.sent["CFEStat::OutputStatsConfig"], (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0, 1}));
  });
}

// The windows' set-up of a 4000 x 3000 channel with its thumbnails, the
// lens-shading, fourth and raw-average components on and the local
// histogram off: each component's region over the reference crop and its
// switch, the thumbnails' kinds, the back end's thumbnails, the
// white-balance windows 0, 2 and 3 and the components the set-up turns
// off.
TEST(DualStreamController, TheWindowsSetUpSwitchesEachComponent) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    p->statInputWidth = 4000;
    p->statInputHeight = 3000;
    p->lscTableLoaded = 1;
    p->component4 = 1;
    p->rawAverage = 1;
    rig.ports.Answer("CLTMCoreLTM51::GetLTMBlockSize", dsgeo::sLTMGrid{0, 0, 64, 48});
    EXPECT_EQ(rig.msc.StatWindowsSet(0, 0), 0);
    std::vector<std::string> calls;
    for (std::string const& c : CallsOf({"CFEStat::", "CAlgoControlNoiClrProc::"}))
      if (c.find("::AFWindow") == std::string::npos && c.find("::AEWindow") == std::string::npos) calls.push_back(c);
    std::vector<std::string> const expected = {
        "CFEStat::InputSizeConfig(0, 4000, 3000)",
        "CFEStat::CropScaleWindowSet(0, 1920, 1080, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentRegionSet(0, 8, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentEnable(0, 8, 1, 1)",
        "CFEStat::ThumbnailConfigSet(0, 0, 1, 1, 4)",
        "CFEStat::ThumbnailConfigSet(0, 1, 1, 1, 5)",
        "CFEStat::ThumbnailConfigSet(0, 2, 1, 1, 6)",
        "CFEStat::ThumbnailConfigSet(0, 3, 1, 1, 0)",
        "CFEStat::ComponentRegionSet(0, 9, 0, 0, 64, 48, 1)",
        "CFEStat::ThumbnailDownsampleSet(0, 16, 12)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 0, 1, 1, 2)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 1, 1, 1, 4)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 2, 1, 1, 5)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 3, 1, 1, 6)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 4, 1, 1, 0)",
        "CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 5, 0, 1, 6)",
        "CFEStat::ComponentEnable(0, 0, 0, 1)",
        "CFEStat::TileSetup(0, 0, 0, 0, 0, 0, 0, 1)",
        "CFEStat::ComponentEnable(0, 7, 1, 1)",
        "CFEStat::AFTileSetup(0, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentEnable(0, 15, 1, 1)",
        "CFEStat::ComponentRegionSet(0, 4, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentEnable(0, 4, 1, 1)",
        "CFEStat::ComponentRegionSet(0, 3, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentEnable(0, 3, 1, 1)",
        "CFEStat::AWBWindowSet(0, 0, 0, 0, 4000, 3000, 1)",
        "CFEStat::AWBWindowEnable(0, 0, 1, 1)",
        "CFEStat::AWBWindowSet(0, 2, 0, 0, 4000, 3000, 1)",
        "CFEStat::AWBWindowEnable(0, 2, 1, 1)",
        "CFEStat::AWBWindowSet(0, 3, 0, 0, 4000, 3000, 1)",
        "CFEStat::AWBWindowEnable(0, 3, 1, 1)",
        "CFEStat::ComponentRegionSet(0, 5, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentRegionSet(0, 6, 0, 0, 4000, 3000, 1)",
        "CFEStat::ComponentEnable(0, 5, 1, 1)",
        "CFEStat::ComponentEnable(0, 6, 1, 1)",
        "CFEStat::ComponentEnable(0, 12, 0, 1)",
        "CFEStat::ComponentEnable(0, 10, 0, 1)",
        "CAlgoControlNoiClrProc::ComponentEnable(0, 21, 0, 1)",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Recorder::Instance().Count("CFEStat::AFWindowSet"), 16u);
    EXPECT_EQ(Recorder::Instance().Count("CFEStat::AEWindowSet"), 4u);
    // A front end of 544 x 415 (or 543 x 416) takes no back-end
    // thumbnails: all six off, component 22 off.
    for (auto const& size : {std::pair<uint16_t, uint16_t>{544, 415}, {543, 416}}) {
      Recorder::Instance().Reset();
      p->fesOutWidth = size.first;
      p->fesOutHeight = size.second;
      rig.msc.StatWindowsSet(0, 0);
      EXPECT_EQ(CallsOf({"CAlgoControlNoiClrProc::ThumbnailConfigSet(0, 5, 0, 1, 2)"}).size(), 1u) << size.first;
      EXPECT_TRUE(Called("CAlgoControlNoiClrProc::ComponentEnable(0, 22, 0, 0)")) << size.first;
    }
  });
}

// Shared raw metadata: version at 0, the capture section's offset at 20.
struct Meta {
  std::vector<uint8_t> bytes;
  uint32_t at;
  Meta(uint32_t version, uint32_t size = 1024, uint32_t capture = 128) : bytes(size, 0), at(capture) {
    std::memcpy(&bytes[0], &version, 4);
    std::memcpy(&bytes[20], &capture, 4);
  }
  void Set(unsigned i, uint16_t v) { std::memcpy(&bytes[at + 2 * i], &v, 2); }
  uint16_t Get(unsigned i) const {
    uint16_t v;
    std::memcpy(&v, &bytes[at + 2 * i], 2);
    return v;
  }
  void Text(char const* t) { std::memcpy(&bytes[at + 96], t, std::strlen(t)); }
};

TEST(DualStreamController, RawMetadataIsNormalisedAndTakenOnlyWhenItLiesInTheBuffer) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Configure(rig.msc, 0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    // Legacy text with its fix-up: the origin less the fix-up values.
    Meta legacy(1047);
    legacy.Text("QuibISP-14.63.03");
    legacy.Set(202, 100);
    legacy.Set(254, 30);
    legacy.Set(203, 10);
    legacy.Set(255, 40);  // more than the origin: 0, not a wrap
    legacy.Set(12, 4000);
    legacy.Set(13, 3000);
    legacy.Set(206, 4000);
    legacy.Set(207, 3000);
    EXPECT_EQ(rig.msc.RawReprocessConfigurationUpdate(r, legacy.bytes.data(), 1024, false), 0u);
    EXPECT_EQ(legacy.Get(202), 70);
    EXPECT_EQ(legacy.Get(203), 0);
    EXPECT_EQ(rig.msc.Pluv(0)->fesCrop.width, 4000u);  // same sizes, not forced: crops untouched
    // Another text of the same version is not legacy.
    Meta other(1047);
    other.Text("QuibISP-14.63.04");
    other.Set(202, 100);
    other.Set(254, 30);
    rig.msc.RawReprocessConfigurationUpdate(r, other.bytes.data(), 1024, false);
    EXPECT_EQ(other.Get(202), 100);
    // The flagged legacy form copies the window size into the crops.
    Meta flagged(1000);
    flagged.bytes[flagged.at + 43] = 1;
    flagged.Set(256, 640);
    flagged.Set(257, 480);
    rig.msc.RawReprocessConfigurationUpdate(r, flagged.bytes.data(), 1024, false);
    for (unsigned i : {204u, 206u, 248u, 28u}) {
      EXPECT_EQ(flagged.Get(i), 640) << i;
      EXPECT_EQ(flagged.Get(i + 1), 480) << i;
    }
    // From 1852 the selector byte chooses the preview scaler; a forced
    // update sets the crops from the metadata.
    Meta current(1852);
    current.bytes[current.at + 661] = 1;
    current.Set(218, 10);
    current.Set(219, 20);
    current.Set(220, 1920);
    current.Set(221, 1080);
    current.Set(204, 3000);
    current.Set(205, 2000);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.RawReprocessConfigurationUpdate(r, current.bytes.data(), 1024, true), 0u);
    EXPECT_EQ(r->previewScaler, 1);
    EXPECT_EQ(rig.msc.Pluv(0)->besInput[0].width, 1920u);
    EXPECT_EQ(rig.msc.Pluv(0)->fesCrop.width, 3000u);
    EXPECT_GT(CallsOf({"CAlgoControlBESProc::ScalerCropSet"}).size(), 0u);
  });
}

TEST(DualStreamController, RawMetadataOutsideItsBufferIsRefused) {
  struct Case {
    char const* what;
    uint32_t version, size, capture, length;
  } const cases[] = {
      {"header only", 1852, 1024, 128, 20},
      {"capture in the header", 1852, 1024, 40, 1024},
      {"capture past the end", 1852, 1024, 2000, 1024},
      {"section cut short", 1852, 700, 128, 700},  // 662 bytes from 128 do not fit
      {"older section cut short", 1000, 700, 128, 700},
      {"offset wraps", 1852, 1024, 0xFFFFFF00u, 1024},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      Configure(rig.msc, 0);
      Meta m(c.version, c.size < 24 ? 24 : c.size, c.capture);
      std::vector<uint8_t> const before = m.bytes;
      EXPECT_EQ(rig.msc.RawReprocessConfigurationUpdate(rig.msc.Channel(0), m.bytes.data(), c.length, true),
                0xFFFFFFFFu) << c.what;
      EXPECT_EQ(m.bytes, before) << c.what;
      EXPECT_TRUE(CallsOf().empty()) << c.what;
    });
  }
}

}  // namespace
