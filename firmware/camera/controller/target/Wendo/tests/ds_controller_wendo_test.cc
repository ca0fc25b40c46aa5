// The newest generation's channel controller on the kernel, through
// recording ports: power-on with the board's ISP engine variant, the back
// end and the channel pools of this hardware, two channels started
// together and one stopped, the pipeline clock and the queue chains,
// flow types, property routing and data files with malformed requests.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/ds_controller_wendo.h"
#include "camera/cisp_command.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/focus_filters.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

// The capture fake emptied, with a sensor on channels 0 and 1.
void SensorsOnChannelsZeroAndOne() {
  camera::fakes::Capture::Reset();
  for (unsigned long c : {0ul, 1ul}) camera::fakes::Capture::hwInfo[c].sensorPresent = 1;
}

struct Rig : PortsRig {
  CDSControllerWendo* msc;
  explicit Rig(uint32_t board = 0, unsigned long channels = 4) {
    msc = new CDSControllerWendo("MSC", nullptr, 45, false, nullptr, channels, false, false, board, &ports);
  }
  ~Rig() { delete msc; }
};

TEST(NewestChannelController, PowerOnBuildsTheBackEndObjectsWithTheBoardsEngine) {
  struct Case {
    uint32_t board, variant;
  } const cases[] = {{81, 33}, {80, 33}, {83, 33}, {44, 27}, {45, 27}, {180, 27}, {183, 27},
                     {196, 27}, {100, 30}, {0, 30},  {84, 30}, {184, 30}, {195, 30}};
  for (Case const& c : cases) EXPECT_EQ(CDSControllerWendo::IspEngineVariant(c.board), c.variant) << c.board;
  KernelHarness h;
  h.Run([] {
    Rig rig(81);
    EXPECT_STREQ(rig.msc->Name(), "MSC");
    EXPECT_EQ(CallsOf(), (std::vector<std::string>{"CSystemConfiguratorWendo::Create(0)", "Trace::Post(362)",
                                                    "CSystemConfiguratorWendo::CreateISPEngine(33)", "Trace::Post(363)",
                                                    "CImageFlow::Create(45, 4)", "CLensController::Port()",
                                                    "CPowerSupply::Port()", "CPDAF::Port()",
                                                    "CNuvoClient::Create(50)", "CNuvoClient::Port()",
                                                    "Trace::Post(364)"}));
    EXPECT_EQ(rig.msc->FsmState(), 0);
    EXPECT_FALSE(rig.msc->BackEndInitialised());
    // Through the factory the camera controller takes.
    CDSControllerWendo::imagePorts = &rig.ports;
    CDSControllerBase* made = CDSControllerWendo::ControllerCreate("MSC", 45, nullptr, false, 4, false, false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<CDSControllerWendo*>(made)->engineVariant, 30u);  // no environment: board 0
    CDSControllerWendo::ControllerDelete(made);
    CDSControllerWendo::imagePorts = nullptr;
    // Deleting the controller deletes its neural-accelerator client, then
    // the graph.
    Recorder::Instance().Reset();
    delete rig.msc;
    rig.msc = nullptr;
    EXPECT_EQ(CallsOf({"CNuvoClient::Delete", "CImageFlow::Delete"}),
              (std::vector<std::string>{"CNuvoClient::Delete()", "CImageFlow::Delete()"}));
  });
}

TEST(NewestChannelController, StartUpAndTwoChannelsReachBothStreamsThenOneStops) {
  KernelHarness h;
  h.Run([] {
    SensorsOnChannelsZeroAndOne();
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.Setup(0x3), 0);
    EXPECT_TRUE(msc.BackEndInitialised());
    EXPECT_EQ(CallsOf({"CImageFlow::"}),
              (std::vector<std::string>{"CImageFlow::CreateProcessBackEnd()", "CImageFlow::BackEndFiltersGet()",
                                        "CImageFlow::Setup()", "CImageFlow::SetupAE()",
                                        "CImageFlow::SetupAWB()"}));
    EXPECT_TRUE(Called("Trace::Post(365)"));
    for (unsigned long c : {0ul, 1ul}) {
      Recorder::Instance().Reset();
      EXPECT_EQ(msc.ChannelSetup(c), 0);
      EXPECT_EQ(CallsOf({"Trace::"}), (std::vector<std::string>{"Trace::Post(366)", "Trace::Post(370)", "Trace::Post(371)",
                                                                 "Trace::Post(372)", "Trace::Post(373)"}));
      sDSCChannelInfo* r = msc.Channel(c);
      ASSERT_NE(r->outputPools[12], nullptr);
      EXPECT_STREQ(r->outputPools[12]->Name(), "PDEShifts12");
      EXPECT_STREQ(r->outputPools[17]->Name(), "PDEShifts17");
      EXPECT_STREQ(r->outputPools[22]->Name(), c ? "CapturePDCRaw1" : "CapturePDCRaw0");
      EXPECT_STREQ(r->outputPools[25]->Name(), c ? "ZeRazSeg1" : "ZeRazSeg0");
      EXPECT_EQ(r->outputPools[23]->PoolId(), static_cast<long>(c * 31 + 23));
      EXPECT_TRUE(r->setUp);
      msc.Pluv(c)->selectedFlowType = 0;
    }
    EXPECT_EQ(msc.PoolCount(), 2u * (15 + 10));
    EXPECT_EQ(msc.ChannelStart(0), 0);
    EXPECT_EQ(msc.ChannelStart(1), 0);
    EXPECT_EQ(msc.FsmState(), 10);
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.ChannelStop(0, false), 0);
    EXPECT_EQ(msc.FsmState(), 2);
    EXPECT_EQ(CallsOf({"CICBase::StreamingModeSet"}), (std::vector<std::string>{"CICBase::StreamingModeSet(1, 0, true)",
                                                                                 "CICBase::StreamingModeSet(1, 4, true)"}));
    EXPECT_EQ(msc.ChannelTearDown(0), 0);
    EXPECT_EQ(msc.ChannelTearDown(1), 0);
    EXPECT_EQ(msc.PoolCount(), 0u);
    // The tear-down takes the flow graph down, then the back end, whatever
    // the graph answers.
    Recorder::Instance().Reset();
    Recorder::Instance().Default("CImageFlow::TearDown", 5);
    EXPECT_EQ(msc.TearDown(0x3), 0);
    EXPECT_FALSE(msc.BackEndInitialised());
    EXPECT_EQ(CallsOf({"CImageFlow::"}),
              (std::vector<std::string>{"CImageFlow::TearDown()", "CImageFlow::DeleteProcessBackEnd()"}));
  });
}

// A channel whose capture reports no sensor does not start: the start
// fails before anything is powered, started or posted to the machine,
// and the same channel starts once its sensor is there.
TEST(NewestChannelController, AChannelWithoutASensorDoesNotStart) {
  KernelHarness h;
  h.Run([] {
    camera::fakes::Capture::Reset();
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    msc.Pluv(0)->selectedFlowType = 0;
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.ChannelStart(0), -1);
    EXPECT_FALSE(msc.Channel(0)->channelStarted);
    EXPECT_EQ(msc.FsmState(), 0);
    EXPECT_TRUE(CallsOf({"CPowerSupply::", "CImageFlow::", "CAlgoControl::", "CAEBase::", "Trace::"}).empty());
    EXPECT_FALSE(Called("CICBase::CaptureStart(0)"));
    EXPECT_EQ(msc.ChannelStart(4), -1) << "a channel past the last";
    camera::fakes::Capture::hwInfo[0].sensorPresent = 1;
    EXPECT_EQ(msc.ChannelStart(0), 0);
    EXPECT_TRUE(msc.Channel(0)->channelStarted);
    EXPECT_TRUE(Called("CICBase::CaptureStart(0)"));
    camera::fakes::Capture::Reset();
  });
}

// A start whose auxiliary scaler pyramid cannot be had fails with nothing
// powered, started or left streaming; what part of the pyramid was had
// goes back unless another started channel shares it, and the same start
// runs once the pyramid is there.
TEST(NewestChannelController, AStartWithoutItsPyramidBuffersFailsAndLeavesNothingStarted) {
  KernelHarness h;
  h.Run([] {
    SensorsOnChannelsZeroAndOne();
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x3), 0);
    for (unsigned long c : {0ul, 1ul}) {
      ASSERT_EQ(msc.ChannelSetup(c), 0);
      // Configured: the start selects no default configuration.
      msc.Channel(c)->selectedConfig = 0;
      msc.Pluv(c)->selectedFlowType = 0;
      msc.Channel(c)->auxSclPyrConfig[0] = 1;
    }
    struct Case {
      bool otherStarted, released;
    } const cases[] = {{false, true}, {true, false}};
    for (Case const& k : cases) {
      msc.Channel(1)->channelStarted = k.otherStarted;
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CImageFlow::RequestAuxsclPYRBuffers", {0xFFFFFFFFu});
      EXPECT_EQ(msc.ChannelStart(0), -1) << k.otherStarted;
      EXPECT_FALSE(msc.Channel(0)->channelStarted);
      EXPECT_EQ(Called("CImageFlow::ReleaseAuxsclPYRBuffers()"), k.released) << k.otherStarted;
      // The capture is only asked whether it has its sensor and which
      // modes the board's sensors describe (the pyramid's size).
      std::vector<std::string> const asked = CallsOf({"CPowerSupply::", "CICBase::", "CAlgoControl::", "CAEBase::"});
      EXPECT_EQ(CallsOf({"CICBase::HwInfoGet(", "CICBase::ConfigurationGet("}), asked) << k.otherStarted;
      EXPECT_TRUE(Called("CICBase::HwInfoGet(0, false)")) << k.otherStarted;
      EXPECT_EQ(msc.FsmState(), 0) << k.otherStarted;
    }
    msc.Channel(1)->channelStarted = 0;
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.ChannelStart(0), 0);
    EXPECT_TRUE(msc.Channel(0)->channelStarted);
    EXPECT_TRUE(Called("CAlgoControl::AuxSclPyrConfig(0)"));
    EXPECT_TRUE(Called("CICBase::CaptureStart(0)"));
    EXPECT_EQ(msc.ChannelStart(7), -1) << "a channel past the last";
    camera::fakes::Capture::Reset();
  });
}

// The first half of the host's walk on the controller itself: start,
// two channels set up and their configuration selected through the
// capture, both started into the dual state, a 2x zoom on the streaming
// channel 0, its first exposure window, and channel 0 stopped.
TEST(NewestChannelController, AWalkFromStartToAZoomedDualStreamAndBack) {
  KernelHarness h;
  h.Run([] {
    camera::fakes::Capture::Reset();
    for (unsigned long c : {0ul, 1ul}) {
      sCICConfigurationGet& k = camera::fakes::Capture::configs[c][0];
      k.rawSize[0] = k.outputSize[0] = k.captureOutputSize[0] = 4000;
      k.rawSize[1] = k.outputSize[1] = k.captureOutputSize[1] = 3000;
      k.maxFrameRate = 30 << 8;
      k.minFrameRate = 2 << 8;
      k.fpcBufferSize = 4096;
      camera::fakes::Capture::hwInfo[c].sensorPresent = 1;
    }
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x3), 0);
    for (unsigned long c : {0ul, 1ul}) {
      ASSERT_EQ(msc.ChannelSetup(c), 0);
      msc.Pluv(c)->hostFlowType = 0;  // the normal path on both
      msc.ChannelReset(c, 0);
      sDSCChannelInfo* r = msc.Channel(c);
      EXPECT_EQ(msc.Pluv(c)->selectedFlowType, 0u) << c;
      // The raw planes of entries 20 and 22 sized by the selection.
      EXPECT_EQ(r->outputPools[22]->PlaneSize(0), 8000u * 3000u) << c;
      r->outputConfig[0].width = 1920;
      r->outputConfig[0].height = 1080;
      r->outputEnable[sDSCChannelInfo::kOutputConfigured0] = 1;
      r->scalerInputSize[0][0] = 4000;
      r->scalerInputSize[0][1] = 3000;
      r->captureSize[0] = 4000;
      r->captureSize[1] = 3000;
    }
    ASSERT_EQ(msc.ChannelStart(0), 0);
    ASSERT_EQ(msc.ChannelStart(1), 0);
    EXPECT_EQ(msc.FsmState(), 10);
    // 2x on the streaming channel 0.
    uint8_t zoom[16] = {};
    uint32_t const factor = 2048;
    std::memcpy(zoom + 12, &factor, 4);
    EXPECT_EQ(msc.ProcessZoomCommand(zoom, sizeof zoom, false), 0);
    sZoomParam const z = rig.ports.Sent<sZoomParam>("CICBase::ZoomUpdate");
    EXPECT_EQ(z.besCrop[0].x, 1000u);
    EXPECT_EQ(z.besCrop[0].y, 750u);
    EXPECT_EQ(z.besCrop[0].width, 2000u);
    EXPECT_EQ(z.besCrop[0].height, 1500u);
    // The host's exposure window 0 is the statistics filter's window 4.
    uint8_t window[24] = {};
    uint16_t const id = CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET, rect[4] = {250, 250, 500, 500};
    std::memcpy(window + 4, &id, 2);
    std::memcpy(window + 16, rect, 8);
    uint32_t disposition = 9;
    bool handled = false;
    EXPECT_EQ(msc.StatisticsCommand(window, sizeof window, &disposition, &handled), 0);
    EXPECT_TRUE(handled);
    EXPECT_EQ(disposition, 0u);
    EXPECT_TRUE(Called("CFEStat::AEWindowSet(0, 4, 1000, 748, 2000, 1500, 1)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.ChannelStop(0, false), 0);
    EXPECT_EQ(msc.FsmState(), 2);
    EXPECT_EQ(CallsOf({"CICBase::StreamingModeSet"}), (std::vector<std::string>{"CICBase::StreamingModeSet(1, 0, true)",
                                                                                 "CICBase::StreamingModeSet(1, 4, true)"}));
    camera::fakes::Capture::Reset();
  });
}

TEST(NewestChannelController, ClockLevelsFromTheRequiredRate) {
  struct Case {
    uint64_t required;
    uint32_t fps, board, level, frequency, dither;
  } const cases[] = {
      {360000000, 30, 0, 1, 360000000, 0},       // 432 MHz is past 427: the requirement itself
      {360000000, 30, 194, 1, 360000000, 8000},  // dither on boards 194-196 at 60 fps or less
      {360000000, 61, 194, 1, 360000000, 0},
      {300000000, 30, 196, 0, 300000000, 0},
      {300000001, 30, 195, 1, 360000001, 8000},
      {1, 30, 0, 0, 300000000, 0},
      {400000000, 30, 194, 1, 400000000, 8000},
      {440000000, 30, 194, 2, 528000000, 8000},
      {500000000, 30, 194, 2, 500000000, 8000},
      {533000001, 30, 194, 2, 533000000, 0},
      {0xFFFFFFFFFFFull, 30, 194, 2, 533000000, 0},  // no wrap past 32 bits
  };
  for (Case const& c : cases) {
    sPipelineClock const k = CDSControllerWendo::ClockChoice(c.required, c.fps, c.board);
    EXPECT_EQ(k.level, c.level) << c.required;
    EXPECT_EQ(k.frequency, c.frequency) << c.required;
    EXPECT_EQ(k.dither, c.dither) << c.required << " board " << c.board;
  }
  EXPECT_EQ(CDSControllerWendo::PixelRate(30, 4000, 3000, 0, 0, 1, 0, 0), 180000000u);
  EXPECT_EQ(CDSControllerWendo::PixelRate(30, 4000, 3000, 4000, 3000, 1, 0, 0), 360000000u);
  EXPECT_EQ(CDSControllerWendo::PixelRate(30, 4000, 3000, 4000, 3000, 0, 0, 1), 180000000u);  // divisor 0 counts as 1
  EXPECT_EQ(CDSControllerWendo::PixelRate(255, 0xFFFF, 0xFFFF, 0, 0, 1, 0, 0), 547591618687ull);
}

TEST(NewestChannelController, TwoStreamingChannelsAskTheirPipelineClock) {
  for (uint32_t board : {0u, 194u}) {
    KernelHarness h;
    h.Run([&] {
      Rig rig(board);
      for (unsigned long c : {0ul, 1ul}) {
        sDSCChannelInfo* r = rig.msc->Channel(c);
        r->channelStarted = 1;
        r->captureSize[0] = 4000;
        r->captureSize[1] = 3000;
        rig.msc->Pluv(c)->frameRate = 30 << 8;
        rig.msc->Pluv(c)->selectedFlowType = 3;
      }
      Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", 0);
      Recorder::Instance().Script("CSystemConfigurator::MasterChannelGet", {0, 1});
      rig.msc->PipelineFrequencyRequest(rig.msc->Channel(0));
      if (board == 194) {
        EXPECT_TRUE(Called("CSystemConfigurator::FreqDitherModeSet(8000)"));
        EXPECT_TRUE(Called("CSystemConfigurator::DefaultISPClkControlSet(1, 360)"));
      } else {
        EXPECT_TRUE(Called("CSystemConfigurator::FreqDitherModeSet(0)"));
        EXPECT_TRUE(Called("CSystemConfigurator::DefaultISPClkControlSet(1, 0)"));
      }
      // Boot argument 5, or no back channel: nothing is asked.
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CEnvironment::BootArgGet", 1);
      rig.msc->PipelineFrequencyRequest(rig.msc->Channel(0));
      EXPECT_EQ(CallsOf({"CSystemConfigurator::"}).size(), 0u);
      Recorder::Instance().Default("CEnvironment::BootArgGet", 0);
      rig.ports.absent.insert("CRPCClient");
      rig.msc->PipelineFrequencyRequest(rig.msc->Channel(0));
      EXPECT_EQ(CallsOf({"CSystemConfigurator::"}).size(), 0u);
    });
  }
}

TEST(NewestChannelController, LineRatesCountUnlessTheLineTimeIsZero) {
  struct Case {
    uint64_t lines, lineTime, shifts;
    char const* clock;
  } const cases[] = {
      // 3000 lines x 1e6 / 5 = 600,000,000 lines, halved: 300 MHz (no
      // pixel rate to speak of): level 0.
      {3000, 5, 0, "CSystemConfigurator::DefaultISPClkControlSet(0, 0)"},
      {6000, 5, 0, "CSystemConfigurator::DefaultISPClkControlSet(2, 0)"},  // 600 MHz: 533 at most
      {6000, 5, 0x0101, "CSystemConfigurator::DefaultISPClkControlSet(0, 0)"},  // both shifts: a quarter
      {6000, 0, 0, ""},  // no line time: no line rate, nothing required
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      rig.msc->Channel(0)->channelStarted = 1;
      rig.msc->Pluv(0)->frameRate = 30 << 8;
      rig.msc->Pluv(0)->selectedFlowType = 0;
      Recorder::Instance().Default("CICBase::LineCountGet", c.lines);
      Recorder::Instance().Default("CICBase::SensorLineTimeGet", c.lineTime);
      Recorder::Instance().Default("CTuningParamService::BinningShiftsGet", c.shifts);
      rig.msc->PipelineFrequencyRequest(rig.msc->Channel(0));
      if (*c.clock)
        EXPECT_TRUE(Called(c.clock)) << c.lines << "/" << c.lineTime;
      else
        EXPECT_TRUE(CallsOf({"CSystemConfigurator::DefaultISPClkControlSet"}).empty());
    });
  }
}

sQueueConnectivity Conn(int32_t sif, unsigned queues, bool list) {
  sQueueConnectivity c;
  c.sensorInterface = sif;
  for (unsigned i = 0; i < queues && i < 8; ++i) c.queues[i] = static_cast<int32_t>(i);
  c.queueList = list ? 0 : -1;
  return c;
}

TEST(NewestChannelController, QueueChainsShiftEachParticipantsMask) {
  struct Case {
    char const* what;
    std::vector<sQueueConnectivity> conn;
    uint32_t participants;
    unsigned long requesting;
    uint32_t masks[4];
    bool invalid;
  } const cases[] = {
      {"three", {Conn(0, 1, true), Conn(1, 2, true), Conn(2, 0, false), Conn(3, 1, true)}, 0x7, 0, {0xF, 0xFF0, 0x3000, 0}, false},
      {"four", {Conn(0, 3, true), Conn(1, 4, true), Conn(2, 1, true), Conn(3, 0, false)}, 0xF, 2,
       {0x3FF, 0x3FFF << 11, 0xFu << 26, 0x3u << 30}, false},
      {"alone with its peer", {Conn(0, 1, true), Conn(1, 2, true), Conn(2, 0, false), Conn(3, 1, true)}, 0x1, 0,
       {0xF, 0xFF << 4, 0, 0}, false},
      {"peer of 3 is 2", {Conn(0, 1, true), Conn(1, 2, true), Conn(2, 0, false), Conn(3, 2, true)}, 0x8, 3,
       {0, 0, 0x3 << 8, 0xFF}, false},
      {"requesting without interface", {Conn(-1, 1, true), Conn(1, 2, true), Conn(-1, 0, false), Conn(3, 1, true)}, 0x1, 0,
       {0, 0xFF, 0, 0}, false},
      {"five queues", {Conn(0, 5, true), Conn(1, 2, true), Conn(2, 0, false), Conn(3, 1, true)}, 0x3, 0, {0, 0xFF, 0, 0}, true},
      {"five participants", {Conn(0, 1, true), Conn(1, 1, true), Conn(2, 1, true), Conn(3, 1, true), Conn(-1, 1, true)},
       0x1F, 0, {0, 0, 0, 0}, false},
      {"interface past 3", {Conn(7, 1, true), Conn(1, 1, true)}, 0x3, 0, {0, 0xF0, 0, 0}, false},
  };
  for (Case const& c : cases) {
    uint32_t masks[4] = {9, 9, 9, 9};
    bool invalid = false;
    CDSControllerWendo::QueueChainMasks(c.conn.data(), c.conn.size(), c.participants, c.requesting, masks, &invalid);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(masks[i], c.masks[i]) << c.what << " interface " << i;
    EXPECT_EQ(invalid, c.invalid) << c.what;
  }
}

TEST(NewestChannelController, AnInvalidQueueCountIsReportedAndProgramsNothing) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig rig;
    rig.ports.Answer("CSystemConfigurator::QueueConnectivityGet", Conn(0, 6, true));
    rig.msc->SensorInterfacesConfig(rig.msc->Channel(0));
    EXPECT_NE(yomble::testing::Captured().find("Not valid config, num of queues size 6"), std::string::npos);
    EXPECT_TRUE(Called("CConfigDrvWendo::SensorInterfaceQChainSet(0, 0)"));
    EXPECT_TRUE(Called("CConfigDrvWendo::SIFLatencyToleranceFactorSet(0, 0)"));
    // With a channel streaming the chains are left as they are.
    Recorder::Instance().Reset();
    rig.msc->Channel(1)->channelStarted = 1;
    rig.msc->SensorInterfacesConfig(rig.msc->Channel(0));
    EXPECT_TRUE(CallsOf({"CConfigDrvWendo::SensorInterfaceQChainSet"}).empty());
  });
}

TEST(NewestChannelController, FlowTypeFromRequestsForcedTypeSensorAndTuning) {
  struct Case {
    char const* what;
    uint32_t host, forced, sensor;
    bool tuning;
    uint64_t tuned;
    uint32_t type;
  } const cases[] = {
      {"host nibble", 0x12, 0xFFFFFFFFu, 77, true, 1, 2},
      {"host above 3", 0x7, 0xFFFFFFFFu, 77, true, 1, 3},
      {"forced", 0xFFFFFFFFu, 3, 77, true, 1, 3},
      {"fake sensor", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xBEEF, true, 1, 3},
      {"tuning", 0xFFFFFFFFu, 0xFFFFFFFFu, 77, true, 1, 1},
      {"tuning above 3", 0xFFFFFFFFu, 0xFFFFFFFFu, 77, true, 9, 3},
      {"no tuning", 0xFFFFFFFFu, 0xFFFFFFFFu, 77, false, 1, 3},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      sDSCChannelInfo* r = rig.msc->Channel(0);
      sDSCChannelInfoPluv* p = rig.msc->Pluv(0);
      p->hostFlowType = c.host;
      p->forcedFlowType = c.forced;
      r->sensorId = c.sensor;
      if (!c.tuning) rig.ports.absent.insert("CTuningParamService");
      Recorder::Instance().Default("CTuningParamService::FlowTypeGet", c.tuned);
      Recorder::Instance().Default("CTuningParamService::StreamFlagsGet", 2);
      rig.msc->DetermineFlowType(r);
      EXPECT_EQ(p->selectedFlowType, c.type) << c.what;
      // The streams' flags: the tuning's two bits, none without it.
      EXPECT_EQ(r->flowFlags[0], 0u) << c.what;
      EXPECT_EQ(r->flowFlags[1], c.tuning ? 1u : 0u) << c.what;
    });
  }
  // The multi-camera bits force the DMA path; clearing the bit ends it.
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc->SetMultiCamBit(0, 0x13 | 0x0C, true);
    EXPECT_EQ(rig.msc->Pluv(0)->forcedFlowType, 3u);
    rig.msc->SetMultiCamBit(0, 0x03, false);
    EXPECT_EQ(rig.msc->Pluv(0)->forcedFlowType, 0xFFFFFFFFu);
    // The channel's camera is told when it joins and when it leaves the
    // session, and not again while nothing changes.
    rig.msc->SetMultiCamBit(0, 0, false);
    EXPECT_EQ(CallsOf({"CICBase::MultiCamSessionSet"}),
              (std::vector<std::string>{"CICBase::MultiCamSessionSet(0, 1)", "CICBase::MultiCamSessionSet(0, 0)"}));
    rig.msc->SetMultiCamBit(9, 0x1F, true);  // past the last: nothing
    EXPECT_EQ(CallsOf({"CICBase::MultiCamSessionSet(9"}).size(), 0u);
    // The decimation level by the lowest rate: 60 fps here, 240 there.
    rig.msc->Pluv(0)->frameRate = 60 << 8;
    rig.msc->Pluv(1)->frameRate = 240 << 8;
    rig.msc->Channel(1)->channelStarted = 1;
    rig.msc->DetermineFlowType(rig.msc->Channel(0));
    EXPECT_TRUE(Called("CPipelineDecimationService::LevelSet(2, 60)"));
    rig.msc->Pluv(0)->frameRate = 121 << 8;
    rig.msc->Pluv(1)->frameRate = 200 << 8;
    rig.msc->DetermineFlowType(rig.msc->Channel(0));
    EXPECT_TRUE(Called("CPipelineDecimationService::LevelSet(1, 240)"));
    EXPECT_TRUE(CallsOf({"CPipelineDecimationService::AddOrModifyOneConfig"}).empty()) << "no preview rate";
    // With a preview rate the preview stage (configuration 17) runs one
    // frame in the level's rate over the preview's: 240 / 30 = 8; 120 / 25
    // = 4 (truncated); once a frame when the channels run no faster than
    // the preview; none at level 0 or below one frame a second.
    struct sPreview {
      uint32_t preview, rate0, rate1;
      char const* call;  // null: none
    } const previews[] = {
        {30 << 8, 121 << 8, 200 << 8, "CPipelineDecimationService::AddOrModifyOneConfig(17, 0, 1, 8)"},
        {25 << 8, 100 << 8, 90 << 8, "CPipelineDecimationService::AddOrModifyOneConfig(17, 0, 1, 4)"},
        {60 << 8, 50 << 8, 55 << 8, "CPipelineDecimationService::AddOrModifyOneConfig(17, 0, 1, 1)"},
        {0x1E80, 31 << 8, 31 << 8, "CPipelineDecimationService::AddOrModifyOneConfig(17, 0, 1, 2)"},
        {15 << 8, 30 << 8, 60 << 8, nullptr},
        {0x80, 240 << 8, 240 << 8, nullptr},
    };
    for (sPreview const& c : previews) {
      Recorder::Instance().Reset();
      rig.msc->SetPreviewFrameRate(c.preview);
      rig.msc->Pluv(0)->frameRate = static_cast<uint16_t>(c.rate0);
      rig.msc->Pluv(1)->frameRate = static_cast<uint16_t>(c.rate1);
      rig.msc->DetermineFlowType(rig.msc->Channel(0));
      std::vector<std::string> const calls = CallsOf({"CPipelineDecimationService::AddOrModifyOneConfig"});
      if (c.call)
        EXPECT_EQ(calls, std::vector<std::string>{c.call}) << std::hex << c.preview;
      else
        EXPECT_TRUE(calls.empty()) << std::hex << c.preview;
    }
    EXPECT_EQ(rig.msc->PerformDiagnosis(rig.msc->Channel(0), 2, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(rig.msc->PerformDiagnosis(rig.msc->Channel(0), 1, 0)), 0xFFFFFFFFu);
  });
}

TEST(NewestChannelController, VisionResizeGetsItsDefaultSizeAndACentredCrop) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc->Channel(0)->sensorFrameRect = {0, 0, 4000, 3000};
    rig.msc->Pluv(0)->selectedFlowType = 1;
    rig.msc->Pluv(0)->hasVisionResize = 1;
    rig.msc->ProcWindowRegionSet(0, 0);
    sDSCChannelInfoPluv const* p = rig.msc->Pluv(0);
    EXPECT_EQ(p->visionOutWidth, 216);
    EXPECT_EQ(p->visionOutHeight, 256);
    EXPECT_EQ(p->visionInputCrop.width, 2530u);
    EXPECT_EQ(p->visionInputCrop.height, 3000u);
    EXPECT_EQ(p->visionInputCrop.x, 734u);
    EXPECT_EQ(p->visionInputCrop.y, 0u);
    EXPECT_TRUE(Called("CVisionResize::InputCropSet(0)"));
    // A zero sensor size gives zeros, no fault.
    Rig other;
    other.msc->Pluv(0)->selectedFlowType = 1;
    other.msc->Pluv(0)->hasVisionResize = 1;
    other.msc->ProcWindowRegionSet(0, 0);
    EXPECT_EQ(other.msc->Pluv(0)->visionInputCrop.width, 0u);
  });
}

TEST(NewestChannelController, PropertiesAreRoutedByGroup) {
  struct Case {
    uint32_t id, value;
    int status;
    char const* call;  // the call expected, or "" for none of the routed components
  } const cases[] = {
      {0x1301, 0x1234567, 0, "CROIService::ConfigSet(0, 0x34567, 1, 2, 0)"},
      {0x1302, 1, 0, ""},
      {0x1601, 7, 0, "CRPCClient::PropertyWrite(2, 5633, 7)"},
      {0x1700, 1, 0, ""},
      {0x1801, 1, 0, "CFDDcnProc::PropertyWrite(0, 6145, 1)"},
      {0x18B3, 1, 0, "CDcnProc::PropertyWrite(0, 6323, 1)"},
      {0x1913, 1, 0, "CVisionResize::PDPathEnable(0, 1)"},
      {0x1A05, 2, 0, "CVisionResize::PropertyWrite(0, 6661, 2)"},
      {0x1B02, 1, -1, "CAICamProc::PropertyWrite(0, 6914, 1)"},  // no pool 2 to reconfigure: told
      {0x4001, 1, 0, "CPDEProc::PropertyWrite(0, 16385, 1)"},
      {0x5201, 1, 0, "CIspEngineAgent::PropertyWrite(0, 20993, 1)"},
      {0x5401, 1, 0, ""},
      {0x6201, 1, 0, "CVioProc::PropertyWrite(0, 25089, 1)"},
      {0x6301, 1, 0, "CNuvoClient::PropertyWrite(0, 25345, 1)"},
      {0x6701, 1, 0, "CBlurM::PropertyWrite(0, 26369, 1)"},
      {0x1285, 1, 0, ""},
      {0x0732, 4, -1, ""},  // the rig's channel has no focus filter (below with one)
      {0x1420, 3, 0, "CAICamProc::PropertyWrite(0, 6920, 3)"},
      // The switch turns the base controller's pyramid on (0x1419) and the
      // channel to the AI camera.
      {0x1420, 1, 0, "CAlgoControl::AuxSclPyrConfig(0, 1, 1, 4)"},
      {0x1420, 1, 0, "CImageFlow::ConfigAnfd(0, 1)"},
      {0x1420, 0, 0, "CAlgoControl::AuxSclPyrConfig(0, 0, 0, 0)"},
      {0x1421, 1, 0, "CAlgoControl::AuxSclPyrConfig(0, 0, 0, 0)"},  // on already (1, 1, 4 at the start): off
      {0x0C03, 0x12345, 0, "CICBase::SensorBlackLevelUpdate(0, 65535)"},  // this generation's
      {0x7777, 1, -1, ""},                                                  // the base refuses it
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      EXPECT_EQ(rig.msc->PropertyWrite(0, c.id, c.value), c.status) << std::hex << c.id;
      if (*c.call) {
        EXPECT_TRUE(Called(c.call)) << std::hex << c.id;
      }
      EXPECT_EQ(rig.msc->PropertyWrite(4, c.id, c.value), -1) << std::hex << c.id;
    });
  }
  // A missing component drops the write with status 0; the back
  // channel's properties have no one else to take them and fail.
  KernelHarness h;
  h.Run([] {
    Rig rig;
    // The depth filter's refusal is the write's failure.
    camera::fakes::Recorder::Instance().Script("CPDEProc::PropertyWrite", {1});
    EXPECT_EQ(rig.msc->PropertyWrite(0, 0x400A, 0x20000), -1);
    EXPECT_EQ(rig.msc->PropertyWrite(0, 0x400A, 0x100), 0) << "the next write taken";
    rig.ports.absent = {"CVisionResize", "CRPCClient"};
    EXPECT_EQ(rig.msc->PropertyWrite(0, 0x1A05, 2), 0);
    EXPECT_EQ(rig.msc->PropertyWrite(0, 0x1601, 2), -1) << "no back channel to take it";
    EXPECT_TRUE(CallsOf({"CVisionResize::", "CRPCClient::"}).empty());
    uint32_t v = 5;
    EXPECT_EQ(rig.msc->PropertyRead(0, 0x1601, &v), -1);
    EXPECT_EQ(rig.msc->PropertyRead(0, 0x1301, &v), 0);
    EXPECT_EQ(rig.msc->PropertyRead(0, 0x1301, nullptr), -1);
  });
}

// 0x0732 and 0x0733 (the multi-camera focus behaviour and the busy
// report) go to the channel's own focus filter with its status, writes
// waited for; a failed read leaves the value. A channel without a focus
// filter or past the last refuses them with nothing called.
TEST(NewestChannelController, TheMultiCameraFocusPropertiesGoToTheChannelsFocusFilter) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    camera::fakes::AFFilter af;
    rig.msc->Channel(1)->afFilter = &af;
    for (uint32_t const id : {0x732u, 0x733u}) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%x", id);
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAFBase::PropertyWrite", {3});
      EXPECT_EQ(rig.msc->PropertyWrite(1, id, 2), 3) << hex;
      EXPECT_EQ(CallsOf({"CAFBase::"}), std::vector<std::string>{"CAFBase::PropertyWrite(1, " + std::string(hex) + ", 2, -1)"});
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CAFBase::PropertyRead." + std::string(hex), {6});
      uint32_t v = 9;
      EXPECT_EQ(rig.msc->PropertyRead(1, id, &v), 0) << hex;
      EXPECT_EQ(v, 6u) << hex;
      EXPECT_EQ(CallsOf({"CAFBase::"}), std::vector<std::string>{"CAFBase::PropertyRead(1, " + std::string(hex) + ")"});
      Recorder::Instance().Script("CAFBase::PropertyRead", {5});
      v = 9;
      EXPECT_EQ(rig.msc->PropertyRead(1, id, &v), 5) << hex;
      EXPECT_EQ(v, 9u) << hex;
      Recorder::Instance().Reset();
      for (unsigned long const c : {0ul, 4ul}) {
        EXPECT_EQ(rig.msc->PropertyWrite(c, id, 2), -1) << hex << " on " << c;
        EXPECT_EQ(rig.msc->PropertyRead(c, id, &v), -1) << hex << " on " << c;
        EXPECT_EQ(v, 9u) << hex << " on " << c;
      }
      EXPECT_TRUE(CallsOf({"CAFBase::", "CAFVelmor::"}).empty()) << hex;
    }
  });
}

// 0x1B02 also makes the channel's face-detection pool (entry 2) one plane
// of the graph's face-detection output size, 64-byte aligned; a graph that
// gives no size, a channel without the pool or past the last is refused
// and the pool keeps its layout.
TEST(NewestChannelController, TheAICameraConfigurationReconfiguresTheFaceDetectionPool) {
  KernelHarness h;
  h.Run([] {
    camera::fakes::Capture::Reset();
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    ASSERT_EQ(msc.Setup(0x1), 0);
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    CBufferPoolDynamic* const pool = msc.Channel(0)->outputPools[2];
    ASSERT_NE(pool, nullptr);
    uint32_t const size = 100, alignment = 16, stride = 10;
    ASSERT_EQ(pool->Configure(2, std::vector<uint32_t>{size, size}.data(),
                              std::vector<uint32_t>{alignment, alignment}.data(),
                              std::vector<uint32_t>{stride, stride}.data()),
              0u);
    Recorder::Instance().Script("CImageFlow::FDBufferOutputSize", {0});
    EXPECT_EQ(msc.PropertyWrite(0, 0x1B02, 1), -1) << "no size";
    EXPECT_EQ(pool->PlaneCount(), 2u);
    EXPECT_EQ(pool->PlaneSize(0), size);
    EXPECT_EQ(msc.PropertyWrite(4, 0x1B02, 1), -1) << "past the last channel";
    EXPECT_EQ(msc.PropertyWrite(1, 0x1B02, 1), -1) << "a channel not set up";
    Recorder::Instance().Script("CImageFlow::FDBufferOutputSize", {12672});
    EXPECT_EQ(msc.PropertyWrite(0, 0x1B02, 1), 0);
    EXPECT_TRUE(Called("CImageFlow::FDBufferOutputSize(0)"));
    EXPECT_EQ(pool->PlaneCount(), 1u);
    EXPECT_EQ(pool->PlaneSize(0), 12672u);
    EXPECT_EQ(pool->Stride(0), 12672u);
    EXPECT_EQ(CDSController::fdDataAlignment, 64u);
    // Another id of the range leaves the pool.
    Recorder::Instance().Script("CImageFlow::FDBufferOutputSize", {640});
    EXPECT_EQ(msc.PropertyWrite(0, 0x1B03, 1), 0);
    EXPECT_EQ(pool->PlaneSize(0), 12672u);
  });
}

TEST(NewestChannelController, DebugControlClearsSetsAndWaits) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    static uint32_t waited = 0;
    auto const saved = CDSControllerWendo::kernelDelay;
    CDSControllerWendo::kernelDelay = [](uint32_t ticks) { waited += ticks; };
    rig.msc->PropertyWrite(0, 0x6400, 3);
    EXPECT_EQ(rig.msc->debugFlags, 1u);
    rig.msc->PropertyWrite(0, 0x6400, 5);  // dropped
    rig.msc->PropertyWrite(0, 0x6400, 1);  // dropped
    EXPECT_EQ(rig.msc->debugFlags, 1u);
    EXPECT_EQ(waited, 0u);
    rig.msc->PropertyWrite(0, 0x6400, 2);
    EXPECT_EQ(waited, 10000u);
    rig.msc->PropertyWrite(0, 0x6400, 0);
    EXPECT_EQ(rig.msc->debugFlags, 0u);
    CDSControllerWendo::kernelDelay = saved;
  });
}

// A data-file record: header, channel, type, address, size.
std::vector<uint8_t> DataFile(uint32_t channel, uint32_t type, uint64_t address, uint32_t size, uint32_t length = 24) {
  std::vector<uint8_t> q(length < 24 ? 24 : length, 0);
  uint32_t const a = static_cast<uint32_t>(address);
  std::memcpy(&q[8], &channel, 4);
  std::memcpy(&q[12], &type, 4);
  std::memcpy(&q[16], &a, 4);
  std::memcpy(&q[20], &size, 4);
  return q;
}

TEST(NewestChannelController, DataFilesByTypeAndMalformedLoads) {
  // The files lie in a window the test shares, below 4 GiB as the host's
  // addresses are.
#ifdef MAP_32BIT
  void* const low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  void* const low = MAP_FAILED;
#endif
  if (low == MAP_FAILED) GTEST_SKIP() << "no memory below 32-bit addresses";
  uint8_t* const window = static_cast<uint8_t*>(low);
  constexpr uint32_t kWindow = 256;
  uint64_t const base = reinterpret_cast<uintptr_t>(window);
  struct Case {
    char const* what;
    std::vector<uint8_t> record;
    uint32_t length;
    uint32_t status;
    char const* call;
  };
  std::vector<Case> const cases = {
      {"type 1", DataFile(0, 1, 0, 0), 24, 0, ""},
      {"type 4", DataFile(0, 4, 0, 0), 24, 0, ""},
      {"type 8", DataFile(0, 8, base, 64), 24, 0xFFFFFFFFu, ""},
      {"type 15", DataFile(0, 15, base, 64), 24, 0xFFFFFFFFu, ""},
      {"type 0", DataFile(0, 0, base, 64), 24, 0xFFFFFFFFu, ""},
      {"type 0x300", DataFile(0, 0x300, base, 64), 24, 0xFFFFFFFFu, ""},
      {"boot sequence", DataFile(0, 5, base, 64), 24, 0, "CICBase::SensorSecureBootSequenceSet(0, 64,"},
      {"serial and current", DataFile(0, 6, base, 20), 24, 0, "CICBase::ProjectorCalCurrentSet"},
      {"serial too short", DataFile(0, 6, base, 19), 24, 0xFFFFFFFFu, ""},
      {"parameters", DataFile(0, 7, base, 64), 24, 0, "CICBase::VantrelParamsSet"},
      {"parameters too short", DataFile(0, 7, base, 63), 24, 0xFFFFFFFFu, ""},
      {"test script", DataFile(1, 0x200, base, 64), 24, 0, "CLensCtrlDrv::CmdAFTestScriptSet(1, 64,"},
      {"depth reference", DataFile(0, 0x100, base, 64), 24, 0, "CPDEProc::GlimraSetRef(0, 64,"},
      {"depth calibration", DataFile(0, 0xFF, base, 64), 24, 0, "CICBase::CameraCalibrationDataSet(2, 2)"},
      {"outside the window", DataFile(0, 5, base + 200, 64), 24, 0xFFFFFFFFu, ""},
      {"address 0", DataFile(0, 17, 0, 64), 24, 0xFFFFFFFFu, ""},
      {"projector script", DataFile(0, 17, base, 64), 24, 0, "CICBase::ProjectorScriptSet(0, 64, "},
      {"one byte short", DataFile(0, 5, base, 64), 23, 0xFFFFFFFFu, ""},
      {"channel 4", DataFile(4, 5, base, 64), 24, 0xFFFFFFFFu, ""},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      IOProcessorWindowSet(base, kWindow);
      Rig rig;
      std::vector<uint8_t> q = c.record;
      EXPECT_EQ(rig.msc->ProcessDataFile(q.data(), c.length), c.status) << c.what;
      if (*c.call) {
        auto const calls = CallsOf({c.call});
        EXPECT_EQ(calls.size(), 1u) << c.what;
      }
      if (c.status == 0xFFFFFFFFu) {
        EXPECT_TRUE(CallsOf({"CICBase::", "CPDEProc::", "CLensCtrlDrv::"}).empty()) << c.what;
      }
    });
  }
  KernelHarness h;
  h.Run([&] {
    IOProcessorWindowSet(base, kWindow);
    Rig rig;
    // Type 18 is kept, unless deferred; a test script without a driver is 0.
    auto q = DataFile(2, 18, base, 32);
    EXPECT_EQ(rig.msc->ProcessDataFile(q.data(), 24), 0u);
    EXPECT_EQ(rig.msc->Pluv(2)->dataFile18[1], 32u);
    rig.msc->dataFileDeferral = 1;
    q = DataFile(2, 18, base, 48);
    EXPECT_EQ(rig.msc->ProcessDataFile(q.data(), 24), 0u);
    EXPECT_EQ(rig.msc->Pluv(2)->dataFile18[1], 32u);
    rig.ports.absent.insert("CLensCtrlDrv");
    q = DataFile(0, 16, base, 32);
    EXPECT_EQ(rig.msc->ProcessDataFile(q.data(), 24), 0u);
    EXPECT_TRUE(CallsOf({"CLensCtrlDrv::"}).empty());
    EXPECT_EQ(rig.msc->ProcessDataFile(nullptr, 24), 0xFFFFFFFFu);
    IOProcessorWindowSet(0, 0);
  });
  munmap(low, 4096);
}

// The projector's data files name what they loaded in the log: the serial
// number (18 bytes) and the calibrated current of type 6, the module
// parameters of type 7, each with "--- FAILED!!!" when the capture refused
// it; a refused serial number stops the load before the current.
TEST(NewestChannelController, TheProjectorsDataFilesAreLogged) {
#ifdef MAP_32BIT
  void* const low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  void* const low = MAP_FAILED;
#endif
  if (low == MAP_FAILED) GTEST_SKIP() << "no memory below 32-bit addresses";
  uint64_t const base = reinterpret_cast<uintptr_t>(low);
  struct Case {
    uint32_t type, size;
    char const* refused;  // the capture's operation scripted to refuse, or ""
    std::vector<char const*> lines, absent;
  } const cases[] = {
      {6, 20, "", {"[MSC] CH = 0x0 DataFile Quenby SN 18 \n", "[MSC] CH = 0x0 DataFile Calibrated Current[2] 2 \n"}, {}},
      {6, 20, "CICBase::ProjectorSerialNumSet", {"[MSC] CH = 0x0 DataFile Quenby SN 18 --- FAILED!!!\n"},
       {"Calibrated Current"}},
      {6, 20, "CICBase::ProjectorCalCurrentSet", {"[MSC] CH = 0x0 DataFile Calibrated Current[2] 2 --- FAILED!!!\n"}, {}},
      {7, 64, "", {"[MSC] CH = 0x0 DataFile Calibrated Params \n"}, {}},
      {7, 64, "CICBase::VantrelParamsSet", {"[MSC] CH = 0x0 DataFile Calibrated Params --- FAILED!!!\n"}, {}},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      IOProcessorWindowSet(base, 256);
      Rig rig;
      rig.msc->printEnabled = true;
      if (*c.refused) Recorder::Instance().Script(c.refused, {1});
      auto q = DataFile(0, c.type, base, c.size);
      EXPECT_EQ(rig.msc->ProcessDataFile(q.data(), 24) == 0, *c.refused == 0) << c.type << " " << c.refused;
      std::string const log = yomble::testing::Captured();
      // Every load says what came first: type, size and address.
      char load[96];
      std::snprintf(load, sizeof load, "[MSC] CH = 0x0  Data File Load [%u %u] %x\n", c.type, c.size,
                    static_cast<uint32_t>(base));
      EXPECT_EQ(log.find(load), 0u) << load << " in " << log;
      for (char const* line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
      for (char const* text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << text << " in " << log;
      IOProcessorWindowSet(0, 0);
    });
  }
  munmap(low, 4096);
}

// Several data files in one record: the count at +12, then {type,
// address, size} entries from +16, each loaded as its own file; the result
// is the OR of every file's, so a file that failed is not hidden by a
// later one; a count the record does not hold is refused with nothing
// loaded.
TEST(NewestChannelController, SeveralDataFilesInOneRecord) {
#ifdef MAP_32BIT
  void* const low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  void* const low = MAP_FAILED;
#endif
  if (low == MAP_FAILED) GTEST_SKIP() << "no memory below 32-bit addresses";
  uint32_t const base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low));
  auto const record = [](uint32_t count, std::vector<std::array<uint32_t, 3>> const& files, uint32_t length) {
    std::vector<uint8_t> q(length, 0);
    uint16_t const id = 0x0153;
    std::memcpy(&q[4], &id, 2);
    std::memcpy(&q[12], &count, 4);
    for (size_t i = 0; i < files.size(); ++i) std::memcpy(&q[16 + 12 * i], files[i].data(), 12);
    return q;
  };
  struct Case {
    char const* what;
    std::vector<uint8_t> q;
    int result;
    size_t loads;  // boot sequences and projector scripts loaded
  } cases[] = {
      {"two files", record(2, {{5, base, 64}, {17, base, 64}}, 40), 0, 2},
      {"the first fails", record(2, {{8, base, 64}, {17, base, 64}}, 40), -1, 1},
      {"the last fails", record(2, {{5, base, 64}, {8, base, 64}}, 40), -1, 1},
      {"none", record(0, {}, 16), 0, 0},
      {"two files in a record of one", record(2, {{5, base, 64}}, 28), -1, 0},
      {"a count past any record", record(0x40000000u, {{5, base, 64}}, 28), -1, 0},
  };
  for (Case& c : cases) {
    KernelHarness h;
    h.Run([&] {
      IOProcessorWindowSet(base, 256);
      Rig rig;
      uint32_t reply = static_cast<uint32_t>(c.q.size()), disposition = 0;
      EXPECT_EQ(rig.msc->ChannelCommand(c.q.data(), static_cast<uint32_t>(c.q.size()), &reply, &disposition, true), c.result)
          << c.what;
      EXPECT_EQ(CallsOf({"CICBase::SensorSecureBootSequenceSet(0, 64,", "CICBase::ProjectorScriptSet(0, 64,"}).size(), c.loads)
          << c.what;
      IOProcessorWindowSet(0, 0);
    });
  }
  munmap(low, 4096);
}

// A reprocessed raw frame's shared metadata: the u16 version at 0, the
// capture section's offset at 20, the scaler output's at 24 and the noise
// section's at 56.
struct RawMeta {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0);
  static constexpr uint32_t kCapture = 128, kScaler = 1024, kNoise = 6144;
  explicit RawMeta(uint16_t version, bool scaler = true, bool noise = true) {
    std::memcpy(&bytes[0], &version, 2);
    Word(20, kCapture);
    if (scaler) Word(24, kScaler);
    if (noise) Word(56, kNoise);
  }
  void Word(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  // Use case u {mode, enable, five pairs}: pair k is (10 u + 2 k, 10 u + 2 k + 1).
  void UseCase(uint32_t u, uint32_t mode, uint8_t enable) {
    uint32_t const at = kNoise + 244 + 16 * u;
    Word(at, mode);
    bytes[at + 4] = enable;
    for (uint32_t k = 0; k < 10; ++k) bytes[at + 5 + k] = static_cast<uint8_t>(10 * u + k);
  }
};

std::vector<std::string> RawReprocessCalls() {
  return CallsOf({"CImageFlow::RequestMBNRBuffers", "CAlgoControl::MBNR", "CAlgoControl::RNFStrengthSet",
                  "CICBase::SBSEnable", "CAlgoControl::SBSEnable", "CAlgoControl::OutputStreamEnable"});
}

TEST(NewestChannelController, RawReprocessMetadataSetsTheNoiseFiltersAndTheSideBySideEnable) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    CDSControllerWendo& msc = *rig.msc;
    sDSCChannelInfo* r = msc.Channel(0);
    msc.Pluv(0)->fesOutWidth = 0;
    msc.Pluv(0)->fesOutHeight = 0;
    // From version 1818 the three use cases: mode 1 asks the graph for its
    // buffers first; every level of every use case goes; the raw noise
    // strength takes the scaler output's use flag (here clear).
    RawMeta m(1818);
    m.UseCase(0, 1, 1);
    m.UseCase(1, 2, 0);
    m.UseCase(2, 0, 3);
    m.bytes[RawMeta::kNoise + 66] = 7;
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.RawReprocessConfigurationUpdate(r, m.bytes.data(), 8192, false), 0u);
    std::vector<std::string> want{"CImageFlow::RequestMBNRBuffers(0, 0, 0)"};
    uint32_t const modes[3] = {1, 2, 0}, enables[3] = {1, 0, 1};
    for (uint32_t u = 0; u < 3; ++u) {
      want.push_back("CAlgoControl::MBNREnable(0, " + std::to_string(modes[u]) + ", " + std::to_string(enables[u]) +
                     ", " + std::to_string(u) + ")");
      for (uint32_t k = 0; k < 5; ++k)
        want.push_back("CAlgoControl::MBNRConfig(0, " + std::to_string(10 * u + 2 * k) + ", " +
                       std::to_string(10 * u + 2 * k + 1) + ", " + std::to_string(k) + ", " + std::to_string(u) + ")");
    }
    for (char const* tail : {"CAlgoControl::RNFStrengthSet(0, 7, 0)", "CICBase::SBSEnable(0, 0)",
                             "CAlgoControl::SBSEnable(0, 0)", "CAlgoControl::OutputStreamEnable(0, 0, 1, 0)"})
      want.push_back(tail);
    EXPECT_EQ(RawReprocessCalls(), want);
    // The same sizes and side-by-side enable: the crops are not forced.
    EXPECT_TRUE(CallsOf({"CAlgoControlBESProc::ScalerCropSet"}).empty());

    // Buffers the graph cannot give: that use case's enable is not asked,
    // its levels still go, and its refusal is not hidden by the later use
    // cases that succeed.
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CImageFlow::RequestMBNRBuffers", {12});
    EXPECT_EQ(msc.RawReprocessConfigurationUpdate(r, m.bytes.data(), 8192, false), 12u);
    EXPECT_FALSE(Called("CAlgoControl::MBNREnable(0, 1, 1, 0)"));
    EXPECT_TRUE(Called("CAlgoControl::MBNRConfig(0, 8, 9, 4, 0)"));
    EXPECT_TRUE(Called("CAlgoControl::MBNREnable(0, 0, 1, 2)"));
    // A level refused in use case 1 fails the update too.
    Recorder::Instance().Reset();
    Recorder::Instance().Script("CAlgoControl::MBNRConfig", {0, 0, 0, 0, 0, 0, 0x20});
    EXPECT_EQ(msc.RawReprocessConfigurationUpdate(r, m.bytes.data(), 8192, false), 0x20u);

    // Before 1818 no use case is read; without the scaler output the use
    // flag is 1. The side-by-side byte that differs from the channel's
    // takes the enable and forces the crops.
    RawMeta older(1817, false);
    older.UseCase(0, 1, 1);
    older.bytes[RawMeta::kNoise + 66] = 9;
    older.bytes[RawMeta::kCapture + 605] = 2;
    Recorder::Instance().Reset();
    msc.RawReprocessConfigurationUpdate(r, older.bytes.data(), 8192, false);
    EXPECT_EQ(RawReprocessCalls(),
              (std::vector<std::string>{"CAlgoControl::RNFStrengthSet(0, 9, 1)", "CICBase::SBSEnable(0, 1)",
                                        "CAlgoControl::SBSEnable(0, 1)", "CAlgoControl::OutputStreamEnable(0, 0, 1, 0)"}));
    EXPECT_EQ(msc.Pluv(0)->sbs, 1);
    EXPECT_FALSE(CallsOf({"CAlgoControlBESProc::ScalerCropSet"}).empty());
    // The scaler output's byte 4188 set gives the use flag 1; without a
    // noise section nothing of it is set.
    RawMeta plain(1900, true, false);
    plain.bytes[RawMeta::kScaler + 4188] = 1;
    plain.bytes[RawMeta::kCapture + 605] = 1;
    Recorder::Instance().Reset();
    EXPECT_EQ(msc.RawReprocessConfigurationUpdate(r, plain.bytes.data(), 8192, false), 0u);
    EXPECT_EQ(RawReprocessCalls(),
              (std::vector<std::string>{"CICBase::SBSEnable(0, 1)", "CAlgoControl::SBSEnable(0, 1)",
                                        "CAlgoControl::OutputStreamEnable(0, 0, 1, 0)"}));
    RawMeta flagged(1817);
    flagged.bytes[RawMeta::kScaler + 4188] = 1;
    Recorder::Instance().Reset();
    msc.RawReprocessConfigurationUpdate(r, flagged.bytes.data(), 8192, false);
    EXPECT_TRUE(Called("CAlgoControl::RNFStrengthSet(0, 0, 1)"));
  });
}

TEST(NewestChannelController, MalformedRawReprocessMetadataSetsNothing) {
  struct Case {
    char const* what;
    uint32_t word, offset, size;
  } const cases[] = {
      {"no capture section", 20, 0, 8192},
      {"capture section in the header", 20, 40, 8192},
      {"capture section past the end", 20, 9000, 8192},
      {"capture section cut short", 20, 8192 - 600, 8192},
      {"scaler output cut short", 24, 8192 - 4188, 8192},
      {"scaler output in the header", 24, 60, 8192},
      {"noise section cut short for its use cases", 56, 8192 - 291, 8192},
      {"noise offset wraps", 56, 0xFFFFFF00u, 8192},
      {"shorter than the header", 0, 0, 100},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      RawMeta m(1900);
      m.UseCase(0, 1, 1);
      m.bytes[RawMeta::kCapture + 605] = 1;
      if (c.word) m.Word(c.word, c.offset);
      std::vector<uint8_t> const before = m.bytes;
      Recorder::Instance().Reset();
      EXPECT_EQ(rig.msc->RawReprocessConfigurationUpdate(rig.msc->Channel(0), m.bytes.data(), c.size, true),
                0xFFFFFFFFu) << c.what;
      EXPECT_EQ(m.bytes, before) << c.what;
      EXPECT_TRUE(CallsOf({"CImageFlow::", "CAlgoControl", "CICBase::"}).empty()) << c.what;
      EXPECT_EQ(rig.msc->Pluv(0)->sbs, 0) << c.what;
    });
  }
  KernelHarness h;
  h.Run([] {
    Rig rig;
    RawMeta m(1900);
    EXPECT_EQ(rig.msc->RawReprocessConfigurationUpdate(nullptr, m.bytes.data(), 8192, true), 0xFFFFFFFFu);
    EXPECT_EQ(rig.msc->RawReprocessConfigurationUpdate(rig.msc->Channel(0), nullptr, 8192, true), 0xFFFFFFFFu);
  });
}

}  // namespace
