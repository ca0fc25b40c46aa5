// The dual-stream controller's life cycle value by value, through
// recording ports: the processing duty cycles of every mode, the trace
// events of a start, a reset and the configuration applies, the flow type
// of every sensor configuration of the sensors that choose their own, the
// host's conversion, histogram and gamma given again to the statistics
// filter at a start, and a slave's start that tells the group master's
// exposure with the master's decimation stage 5 running every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/ds_controller_pluv.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "camera/shared_services.h"
#include "capture.h"
#include "kernel_harness.h"
#include "recording_ports.h"

namespace {

using camera::fakes::Capture;
using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

using Calls = std::vector<std::string>;

// The decimation stage 5 of the default pipeline when the exposure filter
// is told a master resumes: what that call runs under.
struct MasterResumePorts : RecordingPorts {
  uint32_t pattern = 0, period = 0;
  bool seen = false;
  uint64_t Call(char const* component, char const* operation, std::initializer_list<uint64_t> args) override {
    if (std::string(component) == "CAEBase" && std::string(operation) == "UpdateSuspendAutoResume" &&
        CPipelineDecimationService::instance) {
      int slot = -1, pipeline = -1;
      seen = CPipelineDecimationService::instance->GetConfigSetting(5, slot, pipeline, &pattern, &period) == 0;
    }
    return RecordingPorts::Call(component, operation, args);
  }
};

struct Rig {
  CFSM registry{"FSMMan", nullptr};
  MasterResumePorts ports;
  CDSControllerPluv msc;
  Rig() : msc("MSC", nullptr, false, nullptr, 4, false, false, 0, &ports) {
    Recorder::Instance().Reset();
    msc.MachineCreate();
  }
};

// The channels set up with a sensor each, then the test's steps.
template <typename Body>
void OnSetUpChannels(unsigned long channels, Body body) {
  KernelHarness h;
  h.Run([&] {
    Capture::Reset();
    for (unsigned long c = 0; c < 4; ++c) Capture::hwInfo[c].sensorPresent = 1;
    Rig rig;
    for (unsigned long c = 0; c < channels; ++c) rig.msc.ChannelSetup(c);
    Recorder::Instance().Reset();
    body(rig);
    Capture::Reset();
  });
}

// Every entry of the seven duty-cycle tables reaches the decimation
// service in the pipeline of its mode: {stage, runs, period}.
TEST(DualStreamLifeCycle, ChannelZerosSetUpInstallsEveryDutyCycleEntry) {
  struct Entry {
    uint32_t stage, runs, period;
  };
  struct Table {
    int mode;
    std::vector<Entry> entries;
  };
  std::vector<Entry> const mode1 = {{5, 1, 4},   {6, 1, 4},   {7, 1, 8},   {8, 2, 16}, {3, 4, 16}, {12, 8, 16},
                                    {9, 1, 8},   {10, 1, 8},  {11, 1, 16}, {13, 4, 16}, {14, 8, 16}, {15, 2, 16},
                                    {16, 16, 16}, {17, 1, 4}, {18, 1, 16}, {19, 1, 16}, {20, 1, 8}, {21, 1, 8},
                                    {22, 1, 8},  {23, 1, 8},  {24, 1, 8},  {25, 1, 8}};
  std::vector<Entry> const mode2 = {{5, 1, 1},  {6, 1, 1},  {7, 1, 2},  {8, 2, 2},  {3, 3, 4},  {9, 1, 1},
                                    {10, 1, 2}, {11, 1, 2}, {12, 2, 4}, {13, 3, 4}, {14, 2, 4}, {15, 2, 2},
                                    {16, 1, 2}, {17, 1, 1}, {18, 1, 1}, {19, 1, 4}, {20, 1, 2}, {21, 1, 2},
                                    {22, 1, 2}, {23, 1, 2}, {24, 1, 2}, {25, 1, 2}};
  std::vector<Entry> mode6 = mode1, mode5 = mode2;
  mode6[3] = {8, 2, 8};
  mode5[3] = {8, 2, 1};
  std::vector<Entry> mode0;
  for (uint32_t s : {5u, 6u, 7u, 8u, 3u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u})
    mode0.push_back({s, 1, 1});
  std::vector<Table> const tables = {
      {0, mode0},
      {1, mode1},
      {6, mode6},
      {2, mode2},
      {3,
       {{5, 1, 2},  {6, 1, 2},  {7, 4, 4},  {8, 2, 4},  {3, 4, 4},  {12, 8, 4}, {9, 1, 2},  {10, 1, 4},
        {11, 1, 2}, {13, 4, 4}, {14, 8, 4}, {15, 2, 4}, {16, 1, 4}, {17, 1, 2}, {18, 1, 2}, {19, 1, 2},
        {20, 4, 4}, {21, 1, 4}, {22, 1, 4}, {23, 1, 4}, {24, 1, 4}, {25, 1, 4}}},
      {4,
       {{5, 1, 4},  {6, 1, 4},  {7, 4, 4},  {8, 2, 4},  {3, 4, 4},  {12, 8, 4}, {9, 1, 4},  {10, 1, 4},
        {11, 1, 4}, {13, 4, 4}, {14, 8, 4}, {15, 2, 8}, {16, 1, 4}, {17, 1, 2}, {18, 1, 4}, {19, 1, 4},
        {20, 4, 8}, {21, 1, 4}, {22, 1, 4}, {23, 1, 4}, {24, 1, 8}, {25, 1, 4}}},
      {5, mode5},
  };
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    CPipelineDecimationService decimation;
    CPipelineDecimationService::instance = &decimation;
    ASSERT_EQ(rig.msc.ChannelSetup(0), 0);
    for (Table const& t : tables) {
      ASSERT_EQ(t.entries.size(), 22u) << t.mode;
      for (Entry const& e : t.entries) {
        int slot = -1, pipeline = t.mode;
        uint32_t runs = 0, period = 0;
        ASSERT_EQ(decimation.GetConfigSetting(e.stage, slot, pipeline, &runs, &period), 0)
            << "mode " << t.mode << " stage " << e.stage;
        EXPECT_EQ(runs, e.runs) << "mode " << t.mode << " stage " << e.stage;
        EXPECT_EQ(period, e.period) << "mode " << t.mode << " stage " << e.stage;
      }
    }
    CPipelineDecimationService::instance = nullptr;
  });
}

// The controller's set-up runs the flow graph's set-up, the exposure's and
// the white balance's through the ports, whatever each answers, and gives
// the white balance's answer after its trace mark; its tear-down takes the
// graph down.
TEST(DualStreamLifeCycle, TheSetUpAndTearDownRunTheFlowGraphThroughThePorts) {
  KernelHarness h;
  h.Run([] {
    for (uint64_t awb : {0u, 6u}) {
      Rig rig;
      Recorder::Instance().Default("CImageFlow::Setup", 2);
      Recorder::Instance().Default("CImageFlow::SetupAE", 3);
      Recorder::Instance().Default("CImageFlow::SetupAWB", awb);
      EXPECT_EQ(rig.msc.Setup(0), static_cast<int>(awb));
      EXPECT_EQ(CallsOf({"CImageFlow::", "Trace::"}), (Calls{"CImageFlow::Setup()", "CImageFlow::SetupAE()",
                                                            "CImageFlow::SetupAWB()", "Trace::Post(425)"}));
      Recorder::Instance().Reset();
      EXPECT_EQ(rig.msc.TearDown(0), 0);
      EXPECT_EQ(CallsOf({"CImageFlow::", "Trace::"}), (Calls{"CImageFlow::TearDown()"}));
    }
  });
}

// A channel's tear-down gives the graph back its inputs and the channel
// first, then each pool the channel has (the empty ones were bound as
// none), before the graph tears the channel down; the channel's unbinding
// answer does not stop it.
TEST(DualStreamLifeCycle, TheTearDownTakesThePoolsBackLast) {
  OnSetUpChannels(1, [](Rig& rig) {
    Recorder::Instance().Default("CImageFlow::Unbind", 5);
    EXPECT_EQ(rig.msc.ChannelTearDown(0), 0);
    Calls expected;
    for (char const* input : {"0", "1", "5", "3", "4"})
      expected.push_back(std::string("CImageFlow::BindInput(0, ") + input + ", 0)");
    expected.push_back("CImageFlow::Unbind(0)");
    for (char const* id : {"0", "1", "2", "3", "5", "6", "7", "8", "9", "18", "19", "20", "21", "26", "28"})
      expected.push_back(std::string("CImageFlow::BindDynamicBufferPool(0, ") + id + ", 0)");
    expected.push_back("CImageFlow::ChannelTearDown(0)");
    EXPECT_EQ(CallsOf({"CImageFlow::"}), expected);
    for (CBufferPoolDynamic* pool : rig.msc.Channel(0)->outputPools) EXPECT_EQ(pool, nullptr);
  });
}

// The trace events of the controller's start, a channel's reset, start and
// configuration applies, in their order.
TEST(DualStreamLifeCycle, TheLifeCyclesTraceEventsInOrder) {
  OnSetUpChannels(1, [](Rig& rig) {
    EXPECT_EQ(rig.msc.Start(), 0);
    EXPECT_EQ(CallsOf({"Trace::", "CImageFlow::Start"}), (Calls{"Trace::Post(367)", "CImageFlow::Start()"}));
    Recorder::Instance().Reset();
    rig.msc.ChannelReset(0, 0);
    EXPECT_EQ(CallsOf({"Trace::"}), (Calls{"Trace::Post(427)", "Trace::Post(426)", "Trace::Post(428)",
                                          "Trace::Post(374)", "Trace::Post(375)", "Trace::Post(376)"}));
    Recorder::Instance().Reset();
    rig.msc.ChannelConfigurationApply(rig.msc.Channel(0));
    EXPECT_EQ(CallsOf({"Trace::"}),
              (Calls{"Trace::Post(429)", "Trace::Post(430)", "Trace::Post(431)", "Trace::Post(377)"}));
    Recorder::Instance().Reset();
    rig.msc.RawReprocessConfigurationApply(rig.msc.Channel(0));
    EXPECT_EQ(CallsOf({"Trace::"}),
              (Calls{"Trace::Post(429)", "Trace::Post(377)", "Trace::Post(431)", "Trace::Post(377)"}));
    Recorder::Instance().Reset();
    rig.msc.ChannelStart(0);
    Calls const traces = CallsOf({"Trace::"});
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[0], "Trace::Post(368)");
    EXPECT_EQ(traces[1], "Trace::Post(369)");
    rig.msc.ChannelStop(0, false);
  });
}

// The flow type of every configuration of the sensors that choose their
// own: 583 the DMA path for 0, 4, 5, 9 and 11; 567 the normal path for 0,
// 1 and 10; 400 the normal path for 1 to 3; 553 for 2; any other sensor
// none.
TEST(DualStreamLifeCycle, EverySensorConfigurationsFlowType) {
  struct Case {
    uint32_t sensor;
    std::vector<uint32_t> types;  // configurations 0 to 12
  } const cases[] = {
      {583, {3, 1, 1, 1, 3, 3, 1, 1, 1, 3, 1, 3, 1}},
      {567, {1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 1, 3, 3}},
      {400, {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {553, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {552, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xBEEF, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  KernelHarness h;
  h.Run([&] {
    Rig rig;
    sDSCChannelInfo* r = rig.msc.Channel(0);
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    for (Case const& k : cases)
      for (uint32_t config = 0; config < k.types.size(); ++config) {
        r->sensorId = k.sensor;
        p->sensorConfig = config;
        rig.msc.DetermineFlowType(r);
        EXPECT_EQ(p->selectedFlowType, k.types[config]) << k.sensor << " configuration " << config;
      }
  });
}

// The host's conversion, histogram and gamma, kept by the channel, reach
// the statistics filter again at the channel's start; before the host sets
// any the channel keeps the defaults it gave the filter at its set-up.
TEST(DualStreamLifeCycle, TheHostsStatisticsConversionsReachTheFilterAgainAtTheStart) {
  OnSetUpChannels(1, [](Rig& rig) {
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    // The set-up's defaults are the channel's records.
    rig.ports.sent.clear();
    rig.msc.Channel(0)->setUp = false;
    ASSERT_EQ(rig.msc.ChannelSetup(0), 0);
    std::vector<uint8_t> const csc = rig.ports.sent["CFEStat::CSCConfigSet"];
    std::vector<uint8_t> const hist = rig.ports.sent["CFEStat::ColorHistConfigSet"];
    ASSERT_EQ(csc.size(), 60u);
    ASSERT_EQ(hist.size(), 60u);
    EXPECT_EQ(std::memcmp(csc.data(), p->csc, 60), 0);
    EXPECT_EQ(std::memcmp(hist.data(), p->colorHist, 60), 0);
    EXPECT_EQ(rig.ports.sent["CFEStat::CSC2ConfigSet"].size(), 42u);
    // The default gamma: 0, 16, 32, 51, 64, 74, 83, 90, then straight to
    // 255 at the top.
    std::vector<uint8_t> const gamma = rig.ports.sent["CFEStat::CSCGammaSet"];
    ASSERT_EQ(gamma.size(), 514u);
    auto entry = [&](int i) { return static_cast<uint16_t>(gamma[2 * i] | gamma[2 * i + 1] << 8); };
    uint16_t const start[8] = {0, 16, 32, 51, 64, 74, 83, 90};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(entry(i), start[i]) << i;
    EXPECT_EQ(entry(8), 91);
    EXPECT_EQ(entry(132), 173);
    EXPECT_EQ(entry(256), 255);
    // Nothing pending: a start sends none of them.
    rig.ports.sent.clear();
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.UpdateSetFileParams(0), 0);
    EXPECT_TRUE(CallsOf({"CFEStat::"}).empty());
    // The host's three, then the start's update.
    std::memset(p->csc, 0x21, sizeof p->csc);
    std::memset(p->colorHist, 0x43, sizeof p->colorHist);
    for (int i = 0; i < 257; ++i) p->gamma[i] = static_cast<uint16_t>(4 * i);
    p->pendingCsc = p->pendingColorHist = p->pendingGamma = 1;
    EXPECT_EQ(rig.msc.UpdateSetFileParams(0), 0);
    EXPECT_EQ(CallsOf({"CFEStat::"}),
              (Calls{"CFEStat::CSCConfigSet(0)", "CFEStat::ColorHistConfigSet(0)", "CFEStat::CSCGammaSet(0, 257)"}));
    std::vector<uint8_t> const& c2 = rig.ports.sent["CFEStat::CSCConfigSet"];
    std::vector<uint8_t> const& h2 = rig.ports.sent["CFEStat::ColorHistConfigSet"];
    std::vector<uint8_t> const& g2 = rig.ports.sent["CFEStat::CSCGammaSet"];
    ASSERT_EQ(c2.size(), 60u);
    ASSERT_EQ(h2.size(), 60u);
    ASSERT_EQ(g2.size(), 514u);
    EXPECT_EQ(c2[0], 0x21);
    EXPECT_EQ(h2[59], 0x43);
    EXPECT_EQ(g2[2 * 256], static_cast<uint8_t>(1024 & 0xFF));
    EXPECT_EQ(g2[2 * 256 + 1], 1024 >> 8);
    // The flags stay for the next start.
    EXPECT_EQ(p->pendingCsc + p->pendingColorHist + p->pendingGamma, 3);
  });
}

// A slave's start with a streaming master: the master's exposure is told
// to resume with the master's decimation stage 5 run every frame for that
// call, and the stage put back after it; the statistics master in that
// mode; nothing without a streaming master.
TEST(DualStreamLifeCycle, ASlavesStartTellsTheMastersExposureWithStageFiveEveryFrame) {
  struct Case {
    char const* what;
    uint64_t statsMode, statsMaster, groupMaster;
    bool masterStarted, stage;
    bool told;
  } const cases[] = {
      {"group master streaming", 0, 3, 1, true, true, true},
      {"statistics master streaming", 1, 1, 3, true, true, true},
      {"no stage 5", 0, 3, 1, true, false, true},
      {"master not streaming", 0, 3, 1, false, true, false},
      {"the channel is its own master", 0, 3, 0, true, true, false},
  };
  for (Case const& k : cases) {
    OnSetUpChannels(2, [&](Rig& rig) {
      CPipelineDecimationService decimation;
      CPipelineDecimationService::instance = &decimation;
      int slot = -1, pipeline = -1;
      if (k.stage) {
        ASSERT_EQ(decimation.AddOrModifyOneConfig(5, 0, 3, 4, slot, pipeline), 0);
      }
      rig.msc.msSyncEnabled = true;
      rig.msc.Channel(1)->channelStarted = k.masterStarted;
      Recorder::Instance().Default("CSystemConfigurator::StatsMasterModeGet", k.statsMode);
      Recorder::Instance().Default("CSystemConfigurator::StatsMasterGet", k.statsMaster);
      Recorder::Instance().Default("CSystemConfigurator::MasterChannelGet", k.groupMaster);
      rig.msc.ChannelStart(0);
      EXPECT_EQ(CallsOf({"CAEBase::UpdateSuspendAutoResume"}),
                k.told ? Calls{"CAEBase::UpdateSuspendAutoResume(0, 1, 0, 1)"} : Calls{})
          << k.what;
      EXPECT_EQ(rig.ports.seen, k.told && k.stage) << k.what;
      if (k.told && k.stage) {
        EXPECT_EQ(rig.ports.pattern, 1u) << k.what;
        EXPECT_EQ(rig.ports.period, 1u) << k.what;
      }
      uint32_t pattern = 0, period = 0;
      slot = -1;
      pipeline = -1;
      EXPECT_EQ(decimation.GetConfigSetting(5, slot, pipeline, &pattern, &period), k.stage ? 0 : -1) << k.what;
      if (k.stage) {
        EXPECT_EQ(pattern, 3u) << k.what;
        EXPECT_EQ(period, 4u) << k.what;
      }
      rig.msc.ChannelStop(0, false);
      CPipelineDecimationService::instance = nullptr;
    });
  }
}

// The start's performance blocks: a front end runs its own path unless
// its channel's flow type is 3. Without a pairing the starting channel's
// type (the host's, else the forced one, else the selected one) decides
// for its own front end; with one each member's does, the host's and the
// forced type being the starting channel's and the selected one the
// member's.
TEST(DualStreamLifeCycle, ThePerformanceBlocksTakeEachFrontEndsFlowType) {
  uint32_t const none = 0xFFFFFFFFu;
  struct Case {
    char const* what;
    unsigned long channel;
    uint32_t mask, host, forced, selected, memberSelected;
    char const* call;
  } const cases[] = {
      {"alone, selected 3", 0, 0, none, none, 3, 0, "CSystemConfigurator::IspHPerfBlockInit(0, 0, 1, 0)"},
      {"alone on front end 1, selected 3", 1, 0, none, none, 3, 0,
       "CSystemConfigurator::IspHPerfBlockInit(1, 1, 0, 0)"},
      {"alone, host's 3 over selected 1", 0, 0, 3, none, 1, 0, "CSystemConfigurator::IspHPerfBlockInit(0, 0, 1, 0)"},
      {"alone, selected 1", 0, 0, none, none, 1, 3, "CSystemConfigurator::IspHPerfBlockInit(0, 1, 1, 0)"},
      {"paired, each its selected", 0, 0x3, none, none, 1, 3, "CSystemConfigurator::IspHPerfBlockInit(0, 1, 0, 0)"},
      {"paired, the host's 3 for both", 0, 0x3, 3, none, 1, 0, "CSystemConfigurator::IspHPerfBlockInit(0, 0, 0, 0)"},
      {"paired, the forced 3 for both", 0, 0x3, none, 3, 1, 0, "CSystemConfigurator::IspHPerfBlockInit(0, 0, 0, 0)"},
      {"paired, the host's 0 over the forced 3", 0, 0x3, 0, 3, 3, 3,
       "CSystemConfigurator::IspHPerfBlockInit(0, 1, 1, 0)"},
  };
  for (Case const& k : cases) {
    OnSetUpChannels(2, [&](Rig& rig) {
      unsigned long const member = k.channel ? 0 : 1;
      rig.msc.Channel(k.channel)->selectedConfig = 0;
      rig.msc.activeChannelMask = k.mask;
      rig.msc.activeChannelCount = k.mask ? 2 : 0;
      sDSCChannelInfoPluv* const p = rig.msc.Pluv(k.channel);
      p->hostFlowType = k.host;
      p->forcedFlowType = k.forced;
      p->selectedFlowType = k.selected;
      rig.msc.Pluv(member)->selectedFlowType = k.memberSelected;
      rig.msc.ChannelStart(k.channel);
      EXPECT_EQ(CallsOf({"CSystemConfigurator::IspHPerfBlockInit"}), Calls{k.call}) << k.what;
      rig.msc.ChannelStop(k.channel, false);
    });
  }
}

// The values a channel's set-up, processing pipe, defect tables, flow
// configuration, configuration apply, start and stop give the filters.
TEST(DualStreamLifeCycle, SetUpPipeFlowStartAndStopCallsCarryTheirValues) {
  KernelHarness h;
  h.Run([] {
    Capture::Reset();
    Capture::hwInfo[0].sensorPresent = 1;
    Rig rig;
    sDSCChannelInfoPluv* p = rig.msc.Pluv(0);
    sDSCChannelInfo* r = rig.msc.Channel(0);
    p->fovRatio = 1536;
    ASSERT_EQ(rig.msc.ChannelSetup(0), 0);
    for (char const* call :
         {"CImageFlow::ChannelSetup(0, 3)", "CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet(0, 8)",
          "CAlgoControlBayerProc::ALSCOperationModeSet(0, 0)", "CAlgoControlBayerProc::ALSEnableSet(0, 0, 2)",
          "CFEStat::CSCGammaSet(0, 257)", "CFEStat::StatPixelOutputConfig(0, 0, 0xffffffff)",
          "CICBase::MultiCamFOVDeltaSet(0, 1536, 1536)"})
      EXPECT_TRUE(Called(call)) << call;
    EXPECT_EQ(p->channelEnable[0], 1);
    EXPECT_EQ(p->channelEnable[1], 1);
    EXPECT_EQ(p->visionOutFormat, 4u);

    Recorder::Instance().Reset();
    rig.msc.ProcessingPipeInit(0, 0);
    EXPECT_EQ(CallsOf({"CAlgoControlBayerProc::WindowEnable", "CAlgoControlNoiClrProc::"}),
              (Calls{"CAlgoControlBayerProc::WindowEnable(0, 0, 1)", "CAlgoControlBayerProc::WindowEnable(0, 5, 1)",
                     "CAlgoControlBayerProc::WindowEnable(0, 19, 1)", "CAlgoControlBayerProc::WindowEnable(0, 9, 0)",
                     "CAlgoControlBayerProc::WindowEnable(0, 8, 0)", "CAlgoControlNoiClrProc::WindowEnable(0, 12, 1)",
                     "CAlgoControlNoiClrProc::BaseGammaSet(0, 257)", "CAlgoControlNoiClrProc::WindowEnable(0, 16, 0)",
                     "CAlgoControlNoiClrProc::WindowEnable(0, 17, 0)"}));

    Recorder::Instance().Reset();
    rig.msc.StaticDPCSetup(r);
    EXPECT_EQ(CallsOf({"CAlgoControlBayerProc::DefectivePixelTableConfig"}),
              (Calls{"CAlgoControlBayerProc::DefectivePixelTableConfig(0, 3, 0)",
                     "CAlgoControlBayerProc::DefectivePixelTableConfig(0, 0, 0)"}));

    // The anti-flicker rate: the frame rate (8.8) over 60 frames a second,
    // rounded: 29.99 fps gives 0, 30 fps 1.
    for (auto const& k : std::vector<std::pair<uint16_t, char const*>>{{7679, "CAntiFlicker::ProcessFreqSet(0, 0)"},
                                                                      {7680, "CAntiFlicker::ProcessFreqSet(0, 1)"}}) {
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CTuningParamService::ConnectionValueGet", 9);
      p->frameRate = k.first;
      p->connectionType = 1;
      rig.msc.FlowConfigurationApply(r);
      EXPECT_TRUE(Called(k.second)) << k.first;
      EXPECT_EQ(CallsOf({"CAEBase::PropertyWrite"}),
                (Calls{"CAEBase::PropertyWrite(0, 0x104, 0)", "CAEBase::PropertyWrite(0, 0x105, 9)",
                       "CAEBase::PropertyWrite(0, 0x104, 1)"}));
    }

    Recorder::Instance().Reset();
    rig.msc.ChannelConfigurationApply(r);
    EXPECT_TRUE(Called("CFEStat::ModeSet(0, 2, 1)"));

    Recorder::Instance().Reset();
    rig.msc.ChannelStart(0);
    EXPECT_TRUE(Called("CPowerSupply::TurnOnPower(0, 5)"));
    EXPECT_TRUE(Called("CAEBase::PropertyWrite(0, 0x111, 0)"));
    Recorder::Instance().Reset();
    rig.msc.ChannelStop(0, false);
    EXPECT_TRUE(Called("CPowerSupply::TurnOffPower(0, 5)"));
    Capture::Reset();
  });
}

}  // namespace
