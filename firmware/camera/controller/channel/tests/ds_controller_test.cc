// The channel controller on the kernel: the records' starting values, a
// channel's pools (ids channel x 31 + index) and pipes made by set-up and
// all gone after tear-down, the channel expansion, pool configuration
// and listing with malformed requests, and the clamped bias.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/cisp_command.h"
#include "camera/lens_service.h"
#include "camera/rpc_client.h"
#include "test_environment.h"
#include "yomble/iop_channel.h"
#include "camera/ds_controller.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/components.h"
#include "camera/motion_service.h"
#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "capture.h"
#include "isp/isp_hardware.h"
#include "soc/bus.h"
#include "channel_records.h"
#include "command_log.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;


TEST(CameraChannelController, RecordsStartWithTheirDefaultsAndBoardWords) {
  KernelHarness h;
  h.Run([] {
    for (uint32_t board : {0u, 44u, 181u, 145u, 162u}) {
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, board);
      sDSCChannelInfo* r = msc->Channel(0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->selectedConfig, 0xFFFFu);
      EXPECT_EQ(r->resetConfig, 0xFFFFu);
      EXPECT_EQ(r->fdEnableMask, 1u);
      EXPECT_EQ(r->fdMaxFaces, 10u);
      EXPECT_EQ(r->fdFaceCount, 10u);
      EXPECT_EQ(r->aeGainCap, 0x1000u);
      EXPECT_EQ(r->flowPipeMode, 0xFF);
      EXPECT_EQ(r->rawFormat, 3u);
      EXPECT_EQ(r->rawPackType, 1u);
      EXPECT_EQ(r->auxSclPyrConfig[2], 4);
      EXPECT_EQ(r->boardFlag, board == 44 || board == 181) << board;
      EXPECT_EQ(r->feOutputSize[0], 4224);
      EXPECT_EQ(r->fesOutputSize[1], 3176);
      EXPECT_EQ(r->previewCrop, &r->scalerCrop[0]);
      EXPECT_EQ(msc->Channel(4), nullptr);  // past the last
      EXPECT_EQ(msc->ChannelSetup(1), 0);
      EXPECT_EQ(msc->ChannelSetup(3), 0);
      uint16_t const wide = board == 145 ? 2048 : board == 162 ? 1843 : 1024;
      EXPECT_EQ(msc->Channel(1)->zoomLimit, wide) << board;
      EXPECT_EQ(msc->Channel(3)->zoomLimit, board == 162 ? 1843 : 1024) << board;
      EXPECT_EQ(msc->Channel(1)->zoomMultiplier, 2048);
      EXPECT_EQ(msc->Channel(1)->colorCalGain[0], 0x4000);
      EXPECT_EQ(msc->Channel(1)->fdInput[0], 448u);
      // Before a selection the face detection's window is taken on the
      // first scaler's crop; a reset of the controller points it there again.
      sDSCChannelInfo* s = msc->Channel(2);
      s->scalerCrop[0] = {100, 50, 2000, 1000};
      s->scalerCrop[1] = {0, 0, 640, 480};
      s->fdWindowRequest = {0, 0, 500, 500};
      msc->UpdateFDCrop(s);
      EXPECT_EQ(s->fdWindow.x, 100u);
      EXPECT_EQ(s->fdWindow.width, 1000u);
      EXPECT_EQ(s->fdWindow.height, 500u);
      s->previewCrop = &s->scaler2Crop;
      EXPECT_EQ(msc->Reset(), 0);
      EXPECT_EQ(s->previewCrop, &s->scalerCrop[0]);
      delete msc;
    }
  });
}

TEST(CameraChannelController, SetUpMakesFifteenPoolsAndFivePipesAndTearDownLeavesNothing) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    EXPECT_EQ(msc->PoolCount(), 0u);
    EXPECT_EQ(msc->ChannelSetup(2), 0);
    EXPECT_EQ(msc->ChannelSetup(2), 0);  // a second set-up makes nothing more
    EXPECT_EQ(msc->PoolCount(), 15u);
    EXPECT_EQ(msc->PipeCount(), 5u);
    sDSCChannelInfo* r = msc->Channel(2);
    for (unsigned long i : CDSController::kPoolOrder) {
      ASSERT_NE(r->outputPools[i], nullptr) << i;
      EXPECT_EQ(r->outputPools[i]->PoolId(), static_cast<long>(2 * 31 + i)) << i;
    }
    EXPECT_EQ(r->outputPools[4], nullptr);
    EXPECT_STREQ(r->outputPools[0]->Name(), "BPMeta2");
    EXPECT_STREQ(r->reprocessPipe->Name(), "PipeReprocess");
    ASSERT_NE(r->controllerMetaPool, nullptr);
    // The controller's own metadata: 2 buffers of one 10744-byte plane.
    EXPECT_EQ(r->controllerMetaPool->Capacity(), 2u);
    EXPECT_EQ(r->controllerMetaPool->PlaneCount(), 1u);
    EXPECT_EQ(r->controllerMetaPool->PlaneSize(0), 10744u);
    EXPECT_EQ(msc->ChannelSetup(4), -1);
    EXPECT_EQ(msc->ChannelTearDown(4), -1);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);
    EXPECT_EQ(msc->PoolCount(), 0u);
    EXPECT_EQ(msc->PipeCount(), 0u);
    EXPECT_EQ(r->controllerMetaPool, nullptr);
    EXPECT_EQ(msc->ChannelTearDown(2), 0);  // nothing left to remove
    delete msc;
  });
}

// The controller's information: its channel count, pool manager and shared
// caching, then each channel's configuration (65535 before one is selected)
// and raw format.
TEST(CameraChannelController, InfoPrintsTheChannelsAndEachChannelsConfiguration) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, true, nullptr, 2, false, false, 0);
    msc->Channel(1)->selectedConfig = 2;
    msc->Channel(1)->rawFormat = 5;
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->Info(), 0);
      char manager[64];
      std::snprintf(manager, sizeof manager, "  hPoolMan = %p, [<NONE>]\n", static_cast<void const*>(nullptr));
      EXPECT_EQ(camera::testing::printed, std::string("  Channels = 2\n") + manager +
                                              "  sharedCached = YES\n"
                                              "   configNum=65535,rawFormat=3,rawPackType=1\n"
                                              "   configNum=2,rawFormat=5,rawPackType=1\n");
    }
    delete msc;
  });
}

// A controller whose flow graph gives the face-detection output 5000
// bytes, the depth metadata 1000 and any other pool 7.
class FlowSizesController : public CDSController {
 public:
  FlowSizesController() : CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0) {}
  uint32_t FlowPoolSize(unsigned long, unsigned long index) override {
    return index == 2 ? 5000 : index == 28 ? 1000 : 7;
  }
};

// The sized pools are made with the plane the host's pool list gives them:
// the capture's metadata size (4000 from the fake capture) and the graph's
// depth metadata rounded up to 64, the graph's face-detection output as it
// is; the other pools have no plane until configured.
TEST(CameraChannelController, SetUpSizesTheMetadataAndFaceDetectionPoolsAsTheListGivesThem) {
  KernelHarness h;
  h.Run([] {
    camera::fakes::Capture::Reset();
    auto* msc = new FlowSizesController();
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    struct {
      unsigned long index;
      uint32_t size;
    } const cases[] = {{0, 4032}, {8, 4032}, {2, 5000}, {28, 1024}};
    for (auto const& k : cases) {
      ASSERT_NE(r->outputPools[k.index], nullptr) << k.index;
      EXPECT_EQ(r->outputPools[k.index]->PlaneCount(), 1u) << k.index;
      EXPECT_EQ(r->outputPools[k.index]->PlaneSize(0), k.size) << k.index;
      EXPECT_EQ(msc->SizedPoolSize(1, k.index), k.size) << k.index;
    }
    EXPECT_EQ(r->outputPools[1]->PlaneCount(), 0u);
    delete msc;
  });
}

// A controller whose flow-graph steps and trace marks are kept in order,
// with the graph's answer to each step.
class FlowStepsController : public CDSController {
 public:
  FlowStepsController() : CDSController("MSC", nullptr, false, nullptr, 2, false, false, 0) {}
  int FlowOperation(char const* operation) override {
    steps += std::string(operation) + " ";
    auto const it = answers.find(operation);
    return it == answers.end() ? 0 : it->second;
  }
  void TraceMark(uint32_t event) override { steps += "Trace(" + std::to_string(event) + ") "; }
  std::string steps;
  std::map<std::string, int> answers;
};

// The controller's set-up runs the flow graph's set-up, the exposure's and
// the white balance's, each whatever the one before answered, then marks
// 425 and answers the white balance's; its tear-down takes the graph down.
// Both say the back end is not the base's. A channel's reset is marked at
// its start (427) and its end (428), its configuration selection between
// them (426, as every selection is), and puts its outputs' crops back at
// 0, 0; a channel past the last is neither reset nor marked.
TEST(CameraChannelController, TheSetUpRunsTheFlowGraphsStepsAndAResetIsMarked) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    struct Case {
      char const* step;
      int answer, expected;
    } const cases[] = {{"", 0, 0}, {"Setup", -1, 0}, {"SetupAE", 5, 0}, {"SetupAWB", -7, -7}, {"TearDown", 3, 0}};
    for (Case const& t : cases) {
      FlowStepsController msc;
      msc.answers[t.step] = t.answer;
      camera::testing::errors.clear();
      EXPECT_EQ(msc.Setup(0), t.expected) << t.step;
      EXPECT_EQ(msc.steps, "Setup SetupAE SetupAWB Trace(425) ") << t.step;
      EXPECT_EQ(camera::testing::errors, "MSC: ProcessBackEndInit not implemented!\n") << t.step;
      msc.steps.clear();
      camera::testing::errors.clear();
      EXPECT_EQ(msc.TearDown(0), 0) << t.step;
      EXPECT_EQ(msc.steps, "TearDown ") << t.step;
      EXPECT_EQ(camera::testing::errors, "MSC: ProcessBackEndDeInit not implemented!\n") << t.step;
    }
    FlowStepsController msc;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc.Channel(0);
    for (sOutputConfig& d : r->outputConfig) d.cropX = d.cropY = 12;
    msc.steps.clear();
    EXPECT_EQ(msc.ChannelReset(0, 0), 0);
    EXPECT_EQ(msc.steps, "Trace(427) Trace(426) Trace(428) ");
    msc.steps.clear();
    EXPECT_EQ(msc.ChannelConfigSelect(0, 0, true, 1), 0u);
    EXPECT_EQ(msc.steps, "Trace(426) ") << "a context switch's selection";
    for (sOutputConfig const& d : r->outputConfig) {
      EXPECT_EQ(d.cropX, 0u);
      EXPECT_EQ(d.cropY, 0u);
      EXPECT_EQ(d.width, r->sensorFrameRect.width);
    }
    msc.steps.clear();
    EXPECT_EQ(msc.ChannelReset(2, 0), -1);
    EXPECT_EQ(msc.steps, "");
  });
}

// A controller whose graph's tear-down moves are kept in order: the
// inputs and the channel taken back (with the graph's answer), then each
// pool, which must still be there with the pipes already gone.
class FlowTearDownController : public CDSController {
 public:
  FlowTearDownController() : CDSController("MSC", nullptr, false, nullptr, 2, false, false, 0) {}
  int FlowBind(sDSCChannelInfo*, bool bind) override {
    if (!bind) steps += "Unbind ";
    return bind ? 0 : unbindAnswer;
  }
  int FlowPoolUnbind(sDSCChannelInfo* r, unsigned long id) override {
    steps += std::to_string(id) + (r->outputPools[id] && !r->reprocessPipe ? " " : "(gone) ");
    return id == lastAnswered ? lastAnswer : 0;
  }
  std::string steps;
  int unbindAnswer = 0, lastAnswer = 0;
  unsigned long lastAnswered = 28;
};

// A channel's tear-down takes its inputs and the channel back from the
// graph first and its pools last, each once its buffers are back and
// before it goes, only the pools there are; the status is the last pool
// unbinding's, not the channel's.
TEST(CameraChannelController, TheTearDownUnbindsEachPoolLastAndAnswersTheLastUnbinding) {
  KernelHarness h;
  h.Run([] {
    struct Case {
      char const* name;
      int unbind, last, expected;
      unsigned long lastId;
    } const cases[] = {{"all well", 0, 0, 0, 28},
                       {"the channel's unbinding fails", 5, 0, 0, 28},
                       {"the last pool's fails", 0, -3, -3, 28},
                       {"an earlier pool's fails", 0, -3, 0, 26}};
    for (Case const& k : cases) {
      SCOPED_TRACE(k.name);
      FlowTearDownController msc;
      msc.unbindAnswer = k.unbind;
      msc.lastAnswer = k.last;
      msc.lastAnswered = k.lastId;
      ASSERT_EQ(msc.ChannelSetup(1), 0);
      EXPECT_EQ(msc.ChannelTearDown(1), k.expected);
      EXPECT_EQ(msc.steps, "Unbind 0 1 2 3 5 6 7 8 9 18 19 20 21 26 28 ");
      for (CBufferPoolDynamic* pool : msc.Channel(1)->outputPools) EXPECT_EQ(pool, nullptr);
    }
    // A channel without pools answers 0 and unbinds none.
    FlowTearDownController msc;
    ASSERT_EQ(msc.ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc.Channel(0);
    for (CBufferPoolDynamic*& pool : r->outputPools) {
      delete pool;
      pool = nullptr;
    }
    msc.lastAnswer = -3;
    EXPECT_EQ(msc.ChannelTearDown(0), 0);
    EXPECT_EQ(msc.steps, "Unbind ");
  });
}

// The base's trace marks reach the host as firmware events (kind and
// category 8) with the current task: the services' mark when the
// controller is made, the flow graph's after its set-up.
TEST(CameraChannelController, TheBasesTraceMarksGoToTheHost) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    camera::fakes::Recorder::Instance().Reset();
    auto msc = std::make_unique<CDSController>("MSC", nullptr, false, nullptr, 1, false, false, 0);
    msc->Setup(0);
    CRPCClient::instance = nullptr;
    std::string const task = camera::fakes::Arg(static_cast<uint32_t>(KS_inqtask()));
    std::vector<std::string> posted;
    for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
      if (c.rfind("TracePost2Host(", 0) == 0) posted.push_back(c);
    EXPECT_EQ(posted, (std::vector<std::string>{"TracePost2Host(8, 8, 424, " + task + ", 0, 0)",
                                                "TracePost2Host(8, 8, 425, " + task + ", 0, 0)"}));
  });
}

TEST(CameraChannelController, ExpandsTheChannelWordWithinTheChannels) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    auto* cfg = new CSystemConfigurator();
    struct Case {
      bool sync;
      unsigned long master;
      uint16_t id;
      uint32_t word;
      std::vector<unsigned long> want;
    };
    uint16_t const group = CISP_CMD_CH_AE_FRAME_RATE_MAX_SET;
    uint16_t const plain = CISP_CMD_CH_CAPTURE_MODE_SET;
    uint16_t const focusNow = CISP_CMD_VELMOR_CH_AF_FOCUS_NOW;
    std::vector<Case> const cases = {
        {false, 0, group, 0x80000002u, {2}},            // sync off: its own channel
        {true, 0, group, 0x00000003u, {3}},             // bit 31 clear
        {true, 0, group, 0x80000000u, {0, 1}},          // empty mask: channels 0 and 1
        {true, 0, group, 0x80040000u, {0, 2}},          // explicit member mask 0x4
        {true, 0, plain, 0x80000000u, {0}},             // not a group command: the master
        {true, 0, group, 0x80F20000u, {0, 1}},          // members past the last are clipped
        {true, 0, group, 0x80F00000u, {}},              // members past the last only: nothing
        {false, 0, group, 0x80F00000u, {}},             // likewise without sync
        {true, 0, group, 0x00000004u, {}},              // channel past the last: nothing
        {true, 0, group, 0x8000FFFFu, {}},
        {true, 1, focusNow, 0x80000001u, {0}},          // the focus now goes to channel 0
        {true, 1, CISP_CMD_VELMOR_CH_AF_WINDOW_PARAM_SET, 0x80000001u, {0}},
    };
    for (Case const& k : cases) {
      msc->msSyncEnabled = k.sync;
      msc->master[0] = k.master;
      msc->master[1] = k.master;
      auto rec = Record(k.id, k.word);
      unsigned long out[CDSControllerBase::kMaxExpansion] = {};
      unsigned long const n = msc->MultiChannelCommandCheck(rec.data(), 12, out);
      EXPECT_EQ(std::vector<unsigned long>(out, out + n), k.want) << std::hex << k.word << " " << k.id;
    }
    msc->master[0] = 0;
    msc->master[1] = 1;
    // An expansion to no channel says so, whatever the debug level.
    EXPECT_NE(camera::testing::errors.find("MultiChannelCommandCheck chTot=0! id = 0x" + [&] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%x", group);
                return std::string(hex);
              }()),
              std::string::npos)
        << camera::testing::errors;
    // Master 2 with a group {2, 3}; master 3 lists 3 then 2.
    msc->GroupSet(2, 1, 0xC);
    msc->GroupSet(3, 1, 0xC);
    msc->master[2] = 2;
    msc->master[3] = 3;
    unsigned long out[3] = {};
    auto rec = Record(group, 0x80000002u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 2u);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 3u);
    rec = Record(group, 0x80000003u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 2u);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[1], 2u);
    rec = Record(plain, 0x80000003u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 1u);
    EXPECT_EQ(out[0], 3u);
    // A master past the last (unset) falls back to the channel itself.
    msc->master[1] = 7;
    rec = Record(plain, 0x80000001u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 1u);
    EXPECT_EQ(out[0], 1u);
    msc->master[1] = 1;
    EXPECT_EQ(msc->MultiChannelCommandCheck(rec.data(), 8, out), 0u);  // too short

    // The statistics master: in a statistics master mode with channel 0
    // the master, the commands that follow it run there; a capture prepare
    // only with its first payload word 1.
    cfg->StatsMasterModeSet(1);
    cfg->StatsMasterSet(0);
    struct Follow {
      uint16_t id;
      uint32_t word, payload;
      unsigned long want;
    } const follows[] = {
        {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 1, 0, 0},
        {CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 2, 0, 2},  // channel 2 keeps its own
        {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 1, 0},
        {CISP_CMD_CH_COMMAND_CAPTURE_PREPARE, 1, 2, 1},
        {CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 0x80000001u, 0, 0},
        {group, 1, 0, 1},
    };
    for (Follow const& f : follows) {
      auto q = Record(f.id, f.word, 16);
      Put<uint32_t>(q, 12, f.payload);
      ASSERT_GE(msc->MultiChannelCommandCheck(q.data(), 16, out), 1u) << std::hex << f.id;
      EXPECT_EQ(out[0], f.want) << std::hex << f.id << " word " << f.word;
    }
    cfg->StatsMasterSet(1);
    auto bracket = Record(CISP_CMD_CH_AE_BRACKETING_PARAMS_SET, 1, 16);
    ASSERT_EQ(msc->MultiChannelCommandCheck(bracket.data(), 16, out), 1u);
    EXPECT_EQ(out[0], 1u) << "the statistics master is not channel 0";
    cfg->StatsMasterModeSet(0);

    // The walk keeps only members that have the command's part: a group
    // focus command leaves out a member without a focus actuator, and one
    // that no member takes runs nowhere.
    msc->Channel(0)->commands.hasFocusActuator = 1;
    msc->Channel(1)->commands.hasFocusActuator = 0;
    rec = Record(CISP_CMD_CH_AF_SEARCH_POS_SET, 0x80000000u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 1u);
    EXPECT_EQ(out[0], 0u);
    msc->Channel(0)->commands.hasFocusActuator = 0;
    EXPECT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 0u);
    // The focus now needs none: channel 0 first, even without an actuator.
    rec = Record(focusNow, 0x80000000u);
    ASSERT_EQ(msc->MultiChannelCommandCheck(rec.data(), 12, out), 1u);
    EXPECT_EQ(out[0], 0u);
    delete cfg;
    delete msc;
  });
}

// A group command on a group whose member mask is empty runs on the
// board's pair: channels 0 and 4 on board 175, 0 and 1 on every other
// board; a pair member the controller does not have is left out.
TEST(CameraChannelController, AnEmptyGroupMaskRunsOnTheBoardsPair) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    struct Case {
      uint32_t board;
      unsigned long channels;
      std::vector<unsigned long> want;
    } const cases[] = {
        {175, 6, {0, 4}},
        {175, 4, {0}},  // no channel 4: the master alone
        {174, 6, {0, 1}},
        {0, 6, {0, 1}},
    };
    for (Case const& k : cases) {
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, k.channels, false, false, k.board);
      msc->msSyncEnabled = true;
      auto rec = Record(CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 0x80000000u);
      unsigned long out[CDSControllerBase::kMaxExpansion] = {};
      unsigned long const n = msc->MultiChannelCommandCheck(rec.data(), 12, out);
      EXPECT_EQ(std::vector<unsigned long>(out, out + n), k.want) << "board " << k.board << ", " << k.channels;
      delete msc;
    }
  });
}

// The ids the frame accepts without doing anything answer done and reach
// no component; a command the channel has no part for, and an id with no
// case, fail with their lines.
TEST(CameraChannelController, TheAcceptedIdsDoNothingAndAnIdWithoutACaseFails) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    msc->debugLevel = 10;
    uint16_t const accepted[] = {CISP_CMD_CH_CAPTURE_MODE_SET,
                                 CISP_CMD_CH_APS_BETA_OVERWRITE,
                                 CISP_CMD_CH_BPC_START,
                                 CISP_CMD_CH_BPC_STOP,
                                 CISP_CMD_CH_TONE_CURVE_CUSTOM_SET,
                                 CISP_CMD_CH_COLOR_LSC_START,
                                 CISP_CMD_CH_COLOR_LSC_STOP,
                                 CISP_CMD_CH_NOISE_REDUCTION_SET,
                                 CISP_CMD_CH_COLOR_LSC_IDEAL_TABLE_SET,
                                 CISP_CMD_CH_MANUAL_BPC_GAIN_THRESHOLD_SET,
                                 CISP_CMD_CH_ALS2_PROFILE_SET,
                                 CISP_CMD_CH_FACE_DETECTION_MODE_SET,
                                 CISP_CMD_VELMOR_CH_COLOR_LSC_IDEAL_TABLE_SET,
                                 CISP_CMD_CH_SPD_ENABLE};
    for (uint16_t id : accepted) {
      camera::fakes::Recorder::Instance().Reset();
      auto rec = Record(id, 1, 64);
      std::vector<uint8_t> const sent = rec;
      EXPECT_EQ(camera::testing::Send(msc, rec), 0) << std::hex << id;
      EXPECT_EQ(rec, sent) << std::hex << id;
      EXPECT_TRUE(camera::fakes::Recorder::Instance().Calls().empty()) << std::hex << id;
    }
    // A white-balance command on a channel without a white-balance filter:
    // nothing runs, the host is told, and from debug level 20 it is said.
    msc->Channel(1)->commands.awbFilter = 0;
    for (int level : {19, 20}) {
      msc->debugLevel = level;
      camera::testing::errors.clear();
      camera::fakes::Recorder::Instance().Reset();
      auto awb = Record(CISP_CMD_CH_AWB_START, 1, 64);
      EXPECT_EQ(camera::testing::Send(msc, awb), -1) << level;
      EXPECT_EQ(camera::testing::errors, level >= 20 ? "Cmd 768 is not valid for channel 1\n" : "") << level;
      EXPECT_TRUE(camera::fakes::Recorder::Instance().Calls().empty()) << level;
    }
    msc->debugLevel = 10;
    msc->Channel(1)->commands.awbFilter = 1;
    camera::testing::errors.clear();
    auto unknown = Record(0x5001, 1, 64);
    EXPECT_EQ(camera::testing::Send(msc, unknown), -1);
    EXPECT_EQ(camera::testing::errors, "[MSC] CMD = 0x5001: UNKNOWN COMMAND\n");
    delete msc;
  });
}

// The controller's id filter: its ids pass, every other is ignored with a
// line unless forced; the output word is cleared either way.
TEST(CameraChannelController, ThePreprocessFilterPassesItsIdsAndIgnoresTheRest) {
  KernelHarness h;
  h.Run([] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      uint16_t id;
      bool force;
      int want;
    } const cases[] = {
        {CISP_CMD_CH_START, false, 0},          {CISP_CMD_CH_VIS_CONTROL, false, 0},
        {CISP_CMD_CH_AF_ONE_SHOT, false, 0},    {CISP_CMD_PRINT_ENABLE, false, 0},
        {CISP_CMD_CH_AE_START, false, 1},       {CISP_CMD_CH_AE_START, true, 0},
        {CISP_CMD_CH_RESET, false, 1},          {0x5555, false, 1},
    };
    for (Case const& k : cases) {
      auto rec = Record(k.id, 0, 12);
      uint32_t out = 7;
      camera::testing::printed.clear();
      EXPECT_EQ(msc->ChannelCommandPreprocess(0, rec.data(), 12, nullptr, &out, k.force), k.want) << std::hex << k.id;
      EXPECT_EQ(out, 0u);
      char line[64];
      std::snprintf(line, sizeof line, "MSC: command 0x%x ignored by fw!\n", k.id);
      EXPECT_EQ(camera::testing::printed == line, k.want == 1) << camera::testing::printed;
    }
    uint32_t out = 7;
    EXPECT_EQ(msc->ChannelCommandPreprocess(0, nullptr, 0, nullptr, &out, true), 1) << "no record";
    delete msc;
  });
}

TEST(CameraChannelController, ConfiguresAndListsPoolsAndRefusesMalformedRequests) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    auto config = [&](uint16_t index, uint16_t planes, uint32_t size, uint32_t type, uint32_t length = 160) {
      auto rec = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 1, length);
      if (length >= 156) {
        Put<uint16_t>(rec, 12, index);
        for (unsigned p = 0; p < 4; ++p) {
          if (type == 1) {  // data, header and third sizes
            for (unsigned k : {4u, 12u, 20u}) Put<uint32_t>(rec, 16 + 32 * p + k, size);
          } else {
            Put<uint32_t>(rec, 16 + 32 * p, size);
            Put<uint32_t>(rec, 20 + 32 * p, 4096);
          }
        }
        Put<uint32_t>(rec, 144, 64);
        Put<uint16_t>(rec, 148, planes);
        Put<uint32_t>(rec, 152, type);
      }
      int const status = msc->ChannelCommand(rec.data(), length, nullptr, nullptr, false);
      return std::make_pair(status, length >= 156 ? Get<uint32_t>(rec, 152) : 0u);
    };
    EXPECT_EQ(config(1, 2, 0x10000, 0).first, 0);      // "Preview", two planes
    EXPECT_EQ(config(3, 9, 0x10000, 0).first, 0);      // single-plane index: count unused
    EXPECT_EQ(config(1, 5, 0x10000, 0).first, -1);     // more than four planes
    EXPECT_EQ(config(1, 0, 0x10000, 0).first, -1);     // no plane
    EXPECT_EQ(config(4, 1, 0x10000, 0).first, -1);     // index without a pool
    EXPECT_EQ(config(29, 1, 0x10000, 0).first, -1);    // index past the table
    EXPECT_EQ(config(0xFFFF, 1, 0x10000, 0).first, -1);
    EXPECT_EQ(config(1, 1, 0xFFFFFFFF, 0).first, -1);  // plane beyond the cap
    EXPECT_EQ(config(1, 1, 0, 0).first, -1);           // empty plane
    EXPECT_EQ(config(1, 1, 0x10000, 0, 100).first, -1);  // record too short
    auto forced = config(1, 1, 0x10000, 7);            // unknown compression: uncompressed
    EXPECT_EQ(forced.first, 0);
    EXPECT_EQ(forced.second, 0u);
    // The single-plane indexes take {size, stride} at 16 and 20 whatever
    // the compression says: no line and nothing written back for an
    // unknown type, and a compressed record's sizes are not summed.
    {
      camera::testing::CommandLog log;
      auto odd = config(3, 1, 0x10000, 7);
      EXPECT_EQ(odd.first, 0);
      EXPECT_EQ(odd.second, 7u);
      EXPECT_EQ(camera::testing::errors, "");
    }
    EXPECT_EQ(msc->Channel(1)->outputPools[3]->Stride(0), 4096u);
    EXPECT_EQ(config(3, 1, 0x1000, 1).first, -1) << "plane 0's size at 16 is 0";
    // Compressed: the three sizes summed in 64 bits; a sum past the cap refused.
    EXPECT_EQ(config(1, 1, 0x1000, 1).first, 0);
    EXPECT_EQ(config(1, 1, 0x7FFFFFFF, 1).first, -1);

    // The list: capacity clipped to the record; all 15 fit in 25 entries.
    auto list = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 1, 16 + 25 * 16);
    Put<uint32_t>(list, 12, 25);
    EXPECT_EQ(msc->ChannelCommand(list.data(), static_cast<uint32_t>(list.size()), nullptr, nullptr, false), 0);
    EXPECT_EQ(Get<uint32_t>(list, 12), 15u);
    EXPECT_EQ(Get<uint16_t>(list, 16 + 2), 31u);           // pool 0 of channel 1
    EXPECT_EQ(Get<uint16_t>(list, 16 + 13 * 16 + 2), 57u);  // pool 26
    EXPECT_EQ(Get<uint16_t>(list, 16 + 14 * 16 + 2), 59u);  // pool 28, the last
    auto small = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 1, 16 + 3 * 16);
    Put<uint32_t>(small, 12, 1000);  // more than the record holds
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(small.data(), static_cast<uint32_t>(small.size()), nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "Not all the supported pools are reported!\n");
      camera::testing::errors.clear();
      msc->debugLevel = 9;
      EXPECT_EQ(msc->ChannelCommand(small.data(), static_cast<uint32_t>(small.size()), nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "");
      msc->debugLevel = 10;
      Put<uint32_t>(list, 12, 15);  // exactly the pools there are: no line
      EXPECT_EQ(msc->ChannelCommand(list.data(), static_cast<uint32_t>(list.size()), nullptr, nullptr, false), 0);
      EXPECT_EQ(Get<uint32_t>(list, 12), 15u);
      EXPECT_EQ(camera::testing::errors, "");
    }
    EXPECT_EQ(Get<uint32_t>(small, 12), 3u);
    auto tiny = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 1, 14);
    EXPECT_EQ(msc->ChannelCommand(tiny.data(), 14, nullptr, nullptr, false), -1);

    // Unknown ids and channels past the last.
    auto unknown = Record(0x5555, 1, 16);
    EXPECT_EQ(msc->ChannelCommand(unknown.data(), 16, nullptr, nullptr, false), -1);
    auto past = Record(CISP_CMD_CH_BUFFER_RETURN, 9, 16);
    EXPECT_EQ(msc->ChannelCommand(past.data(), 16, nullptr, nullptr, false), -1);
    auto shortRec = Record(CISP_CMD_CH_BUFFER_RETURN, 1, 10);
    EXPECT_EQ(msc->ChannelCommand(shortRec.data(), 10, nullptr, nullptr, false), -1);
    auto noop = Record(CISP_CMD_CH_CAPTURE_MODE_SET, 1, 16);
    EXPECT_EQ(msc->ChannelCommand(noop.data(), 16, nullptr, nullptr, false), 0);
    delete msc;
  });
}

// Every pool of the channel in the host's list, in index order: its output
// type, identity, alignment, stride divider, size and the constant word;
// indexes 4, 10, 11 and 27 have no entry even with a pool.
TEST(CameraChannelController, ListsEveryPoolWithItsTypeDividerAndSize) {
  KernelHarness h;
  h.Run([] {
    using camera::fakes::Capture;
    Capture::Reset();
    Capture::configs[1][0].outputSize[0] = 1000;
    Capture::configs[1][0].outputSize[1] = 600;
    Capture::configs[1][0].fpcBufferSize = 4096;
    Capture::hwInfo[1].splitPdSize = 0x1234;
    auto* msc = new FlowSizesController();
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    r->feOutputSize[0] = 500;
    r->feOutputSize[1] = 300;
    for (unsigned long i = 0; i < sDSCChannelInfo::kOutputPools; ++i)
      if (!r->outputPools[i])
        r->outputPools[i] = new CBufferPoolDynamic("Extra", nullptr, nullptr, false, 31 + i, 16, false, false, false,
                                                   false);
    uint32_t const meta = (CICBase::MetaDataSizeGet(1) + 63) & ~63u;
    struct Row {
      uint16_t index, type, divider;
      uint32_t size;
    } const rows[] = {
        {0, 0, 1, meta},          {1, 1, 64, 0},           {2, 2, 1, 5000},          {3, 3, 64, 2048 * 600},
        {5, 5, 64, 2048 * 600},   {6, 6, 64, 0},           {7, 7, 64, 0},            {8, 8, 1, meta},
        {9, 9, 64, 0},            {12, 14, 64, 0},         {13, 15, 64, 0},          {14, 16, 64, 0},
        {15, 17, 64, 0},          {16, 21, 64, 0},         {17, 18, 64, 0},          {18, 12, 64, 4032 * 300},
        {19, 13, 64, 1024 * 300}, {20, 19, 64, 1024 * 300}, {21, 20, 64, 0},         {22, 22, 64, 1024 * 300},
        {23, 23, 1, 4096},        {24, 24, 64, 0},         {25, 25, 1, 512000},      {26, 26, 64, 0x1234},
        {28, 28, 1, 1024},
    };
    auto list = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 1, 16 + 25 * 16);
    Put<uint32_t>(list, 12, 25);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(list.data(), static_cast<uint32_t>(list.size()), nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "") << "all 25 fit";
    }
    ASSERT_EQ(Get<uint32_t>(list, 12), 25u);
    for (unsigned n = 0; n < 25; ++n) {
      Row const& k = rows[n];
      unsigned const e = 16 + 16 * n;
      EXPECT_EQ(Get<uint16_t>(list, e), k.type) << k.index;
      EXPECT_EQ(Get<uint16_t>(list, e + 2), 31u + k.index) << k.index;
      EXPECT_EQ(Get<uint16_t>(list, e + 4), 64u) << k.index;
      EXPECT_EQ(Get<uint16_t>(list, e + 6), k.divider) << k.index;
      EXPECT_EQ(Get<uint32_t>(list, e + 8), k.size) << k.index;
      EXPECT_EQ(Get<uint32_t>(list, e + 12), 0x100000u) << k.index;
    }
    // Ten asked for: the first ten and the line.
    auto ten = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_GET, 1, 16 + 25 * 16);
    Put<uint32_t>(ten, 12, 10);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(ten.data(), static_cast<uint32_t>(ten.size()), nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "Not all the supported pools are reported!\n");
    }
    EXPECT_EQ(Get<uint32_t>(ten, 12), 10u);
    EXPECT_EQ(Get<uint16_t>(ten, 16 + 9 * 16 + 2), 31u + 12u);
    EXPECT_EQ(Get<uint32_t>(ten, 16 + 10 * 16), 0u) << "nothing past the tenth";
    delete msc;
    Capture::Reset();
  });
}

// A set file: identities, then the commands run in turn; a failing one
// stops the walk with 0xFFFFFFFF (the earlier ones keep their effect), and
// an entry that does not fit the file is refused before it runs.
TEST(CameraChannelController, SetFilesRunTheirCommandsWithinTheFile) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    auto file = [](std::vector<std::pair<uint32_t, std::vector<uint8_t>>> const& entries, uint32_t count) {
      std::vector<uint8_t> f(20, 0);
      Put<uint32_t>(f, 0, 0xA);
      Put<uint32_t>(f, 4, 0xB);
      Put<uint32_t>(f, 16, count);
      for (auto const& [length, command] : entries) {
        size_t const at = f.size();
        f.resize(at + 4);
        Put<uint32_t>(f, at, length);
        f.insert(f.end(), command.begin(), command.end());
      }
      return f;
    };
    // The pool configuration writes nothing back; a zero-size plane fails.
    auto good = Record(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 0x7777, 160);
    Put<uint16_t>(good, 12, 1);
    Put<uint32_t>(good, 16, 0x1000);
    Put<uint16_t>(good, 148, 1);
    auto bad = good;
    Put<uint32_t>(bad, 16, 0);
    auto noop = Record(CISP_CMD_CH_CAPTURE_MODE_SET, 0, 12);
    struct Case {
      char const* what;
      std::vector<uint8_t> bytes;
      unsigned int want;
    } const cases[] = {
        {"identities only", file({}, 0), 0u},
        {"two commands", file({{160, good}, {12, noop}}, 2), 0u},
        {"the second fails", file({{12, noop}, {160, bad}, {12, noop}}, 3), 0xFFFFFFFFu},
        {"a count past the entries", file({{12, noop}}, 5), 0xFFFFFFFFu},
        {"an entry longer than the file", file({{200, good}}, 1), 0xFFFFFFFFu},
        {"an entry shorter than a command", file({{8, std::vector<uint8_t>(8, 0)}}, 1), 0xFFFFFFFFu},
        {"an unknown id", file({{12, Record(0x5555, 0, 12)}}, 1), 0xFFFFFFFFu},
        {"shorter than the header", std::vector<uint8_t>(19, 0), 0xFFFFFFFFu},
    };
    for (Case const& c : cases) {
      std::vector<uint8_t> bytes = c.bytes;
      EXPECT_EQ(msc->SetFileLoad(msc->Channel(2), bytes.data(), static_cast<uint32_t>(bytes.size())), c.want)
          << c.what;
    }
    EXPECT_EQ(msc->SetFileIds(2)[0], 0xAu);
    EXPECT_EQ(msc->SetFileIds(2)[1], 0xBu);
    EXPECT_EQ(msc->SetFileIds(4), nullptr);
    // The command ran on the file's channel, whatever its channel word said:
    // the whole word is the channel, no member mask or group is left.
    auto two = file({{160, good}}, 1);
    Put<uint32_t>(two, 24 + 8, 0x80030000u | 0x7777u);
    EXPECT_EQ(msc->SetFileLoad(msc->Channel(2), two.data(), static_cast<uint32_t>(two.size())), 0u);
    EXPECT_EQ(Get<uint32_t>(two, 24 + 8), 2u);
    delete msc;
  });
}

// Face detection moves 0 -> 1 -> 2 -> 1 -> 0, each move the flow graph's
// with the detector mask; disabling while running is refused, the other
// wrong-state calls do nothing; a move the graph refuses leaves the state
// (and answers 0); the channel reset stops and disables it. A controller
// with no graph moves nowhere.
class FlowFaceDetection : public CDSController {
 public:
  FlowFaceDetection() : CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0) {}
  int FaceDetectionFlow(unsigned long channel, char const* operation, uint32_t mask) override {
    calls += std::string(operation) + "(" + std::to_string(channel) + ", " + std::to_string(mask) + ") ";
    return refuse ? -1 : 0;
  }
  std::string calls;
  bool refuse = false;
};

TEST(CameraChannelController, FaceDetectionStatesAndWindows) {
  KernelHarness h;
  h.Run([] {
    {
      auto plain = std::make_unique<CDSController>("MSC", nullptr, false, nullptr, 4, false, false, 0);
      plain->Channel(0)->fdEnableMask = 3;
      EXPECT_EQ(plain->FDEnable(plain->Channel(0)), 0);
      EXPECT_EQ(plain->Channel(0)->fdState, 0u) << "no graph took it";
    }
    auto* msc = new FlowFaceDetection;
    sDSCChannelInfo* r = msc->Channel(0);
    r->fdEnableMask = 3;
    struct Step {
      int (CDSController::*op)(sDSCChannelInfo*);
      int result;
      uint32_t state;
    } const steps[] = {
        {&CDSController::FDStart, 0, 0},   {&CDSController::FDStop, 0, 0},    {&CDSController::FDDisable, 0, 0},
        {&CDSController::FDEnable, 0, 1},  {&CDSController::FDStop, 0, 1},    {&CDSController::FDEnable, 0, 1},
        {&CDSController::FDStart, 0, 2},   {&CDSController::FDDisable, -1, 2}, {&CDSController::FDEnable, 0, 2},
        {&CDSController::FDStop, 0, 1},    {&CDSController::FDDisable, 0, 0},
    };
    for (Step const& s : steps) {
      EXPECT_EQ((msc->*s.op)(r), s.result);
      EXPECT_EQ(r->fdState, s.state);
    }
    EXPECT_EQ(msc->calls, "FDEnable(0, 3) FDStart(0, 3) FDStop(0, 3) FDDisable(0, 3) ");
    msc->refuse = true;
    EXPECT_EQ(msc->FDEnable(r), 0);
    EXPECT_EQ(r->fdState, 0u) << "the graph refused the enable";
    r->fdState = 1;
    EXPECT_EQ(msc->FDStart(r), 0);
    EXPECT_EQ(r->fdState, 1u) << "the graph refused the start";
    msc->refuse = false;
    r->fdState = 7;
    EXPECT_EQ(msc->FDStop(r), -1);
    r->fdState = 3;
    EXPECT_EQ(msc->FDStop(r), -1) << "no state 3";
    // The second detector alone is enabled too.
    r->fdState = 0;
    r->fdEnableMask = 2;
    EXPECT_EQ(msc->FDEnable(r), 0);
    EXPECT_EQ(r->fdState, 1u);
    EXPECT_EQ(msc->FDDisable(r), 0);
    r->fdEnableMask = 3;
    r->fdState = 2;
    EXPECT_EQ(msc->ChannelReset(0, 0), 0);
    EXPECT_EQ(r->fdState, 0u);
    EXPECT_EQ(r->resetConfig, 0u);
    EXPECT_EQ(msc->ChannelReset(4, 0), -1);
    r->fdEnableMask = 0;  // nothing to enable
    EXPECT_EQ(msc->FDEnable(r), 0);
    EXPECT_EQ(r->fdState, 0u);
    delete msc;
  });
  EXPECT_TRUE(CDSController::WindowParamsValidate(0, 0, 1000, 1000));
  EXPECT_FALSE(CDSController::WindowParamsValidate(1, 0, 1000, 1000));
  EXPECT_FALSE(CDSController::WindowParamsValidate(1000, 0, 0, 10));
  EXPECT_FALSE(CDSController::WindowParamsValidate(0, 0, 0, 10));
  EXPECT_TRUE(CDSController::WindowParamsValidate(999, 999, 1, 1));
}

// The auxiliary scaler's pyramid switches: 0x1419 on gives the channel's
// bytes 1, 1, 4 and off clears them; 0x1421 turns the pyramid on with the
// levels kept only while it is off (else clears it); each write hands the
// algorithm control the three bytes. A channel past the last is refused
// with nothing sent.
TEST(CameraChannelController, ThePyramidSwitchesSetTheChannelsBytesAndTheAlgorithmControls) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      unsigned long channel;
      uint32_t id, value;
      int status;
      uint8_t bytes[3];
      char const* call;  // null: nothing sent
    } const cases[] = {
        {1, 0x1419, 0, 0, {0, 0, 0}, "CAlgoControl::AuxSclPyrConfig(1, 0, 0, 0)"},
        {1, 0x1421, 1, 0, {1, 0, 0}, "CAlgoControl::AuxSclPyrConfig(1, 1, 0, 0)"},
        {1, 0x1421, 1, 0, {0, 0, 0}, "CAlgoControl::AuxSclPyrConfig(1, 0, 0, 0)"},
        {1, 0x1419, 7, 0, {1, 1, 4}, "CAlgoControl::AuxSclPyrConfig(1, 1, 1, 4)"},
        {1, 0x1421, 0, 0, {0, 0, 0}, "CAlgoControl::AuxSclPyrConfig(1, 0, 0, 0)"},
        {9, 0x1419, 1, -1, {0, 0, 0}, nullptr},
    };
    for (Case const& c : cases) {
      camera::fakes::Recorder::Instance().Reset();
      EXPECT_EQ(msc->PropertyWrite(c.channel, c.id, c.value), c.status) << std::hex << c.id << " " << c.value;
      auto const calls = camera::fakes::Recorder::Instance().Calls();
      if (!c.call) {
        EXPECT_TRUE(calls.empty());
        continue;
      }
      EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.call;
      uint8_t const* b = msc->Channel(c.channel)->auxSclPyrConfig;
      EXPECT_EQ(std::vector<uint8_t>(b, b + 3), std::vector<uint8_t>(c.bytes, c.bytes + 3)) << std::hex << c.id;
    }
    delete msc;
  });
}

// The properties kept by the controller: written and read back; a channel
// past the last, an unknown id and a zero period are refused. 0x1 and 0x4
// set the words the derived controller's flow choice takes, and read what
// that choice made of them (none here: 0).
TEST(CameraChannelController, PropertiesAreKeptOrRefused) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    struct Case {
      unsigned long channel;
      uint32_t id, value;
      int write;
      uint32_t readBack;  // 0xDEAD: not readable
    } const cases[] = {
        {0, 0x4, 2, 0, 0},        {1, 0x1, 3, 0, 0},       {0, 0x9, 5, 0, 1},         {0, 0x207, 1, 0, 1},
        {0, 0x5, 1, 0, 0},        {0, 0xC, 3, 0, 3},       {0, 0xC, 0, -1, 3},        {4, 0x505, 1, -1, 0xDEAD},
        {1, 0x505, 1, -1, 0xDEAD}, {0, 0x7777, 1, -1, 0xDEAD}, {9, 0x4, 1, -1, 0xDEAD},
        {0, 0x3, 1, 0, 0xDEAD},   {9, 0x3, 1, -1, 0xDEAD},
        {0, 0x905, 1, -1, 0xDEAD},  // the motion capture's group without a motion capture
    };
    for (Case const& c : cases) {
      EXPECT_EQ(msc->PropertyWrite(c.channel, c.id, c.value), c.write) << std::hex << c.id;
      uint32_t v = 0;
      int const read = msc->PropertyRead(c.channel, c.id, &v);
      if (c.readBack == 0xDEAD) {
        EXPECT_EQ(read, -1) << std::hex << c.id;
      } else {
        EXPECT_EQ(read, 0) << std::hex << c.id;
        EXPECT_EQ(v, c.readBack) << std::hex << c.id;
      }
    }
    EXPECT_EQ(msc->PropertyRead(0, 0x4, nullptr), -1);
    EXPECT_EQ(msc->Channel(0)->flowFlagsOverride, 2u);
    EXPECT_EQ(msc->Channel(1)->dscStreamingMode, 3u);
    // The strobe period is the strobe's own, which its flash sequencing
    // reads.
    EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 3u);
    CStrobeDriver::strobe_hi_period_frames = 2;
    delete msc;
  });
}

// The blur measure's group 0x6700 goes to the channel's port with the
// filter's status (an unknown id or a refused mode fails); without a
// port it is taken and dropped, and a read leaves the value.
TEST(CameraChannelController, BlurMeasurePropertiesGoToTheChannelsPort) {
  struct Port : CBlurMPort {
    uint32_t mode = 0, written = 0;
    int PropertyWrite(uint32_t id, uint32_t value) override {
      ++written;
      if (id != 0x6703 || value > 2) return -1;
      mode = value;
      return 0;
    }
    int PropertyRead(uint32_t id, uint32_t* value) override {
      if (id != 0x6703) return -1;
      *value = mode;
      return 0;
    }
  };
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    Port port;
    msc->Channel(1)->blurM = &port;
    struct Case {
      unsigned long channel;
      uint32_t id, value;
      int write, read;
      uint32_t readBack;
    } const cases[] = {
        {1, 0x6703, 2, 0, 0, 2},           // the mode, read back from the filter
        {1, 0x6703, 3, -1, 0, 2},          // a mode past 2 refused, nothing changed
        {1, 0x67FF, 1, -1, -1, 0x5A5A},    // an id the filter does not know
        {0, 0x6703, 1, 0, 0, 0x5A5A},      // no blur measure on channel 0
        {9, 0x6703, 1, -1, -1, 0x5A5A},    // no channel 9
    };
    for (Case const& c : cases) {
      EXPECT_EQ(msc->PropertyWrite(c.channel, c.id, c.value), c.write) << std::hex << c.id;
      uint32_t v = 0x5A5A;
      EXPECT_EQ(msc->PropertyRead(c.channel, c.id, &v), c.read) << std::hex << c.id;
      EXPECT_EQ(v, c.readBack) << std::hex << c.id;
    }
    EXPECT_EQ(port.written, 3u);
    delete msc;
  });
}

// The tunable manager's properties: 0xF00 starts the monitor with the
// channel as its counter and the value as its delay, 0xF01 ends it, 0xF02
// reaches the DMA selection (which this generation logs as not provided),
// 0xFFF dumps the pipes' DMA channels (all registers with a non-zero
// value). Malformed writes (a channel past the last, a delay past 16
// bits) are refused and change nothing; without a manager each is taken
// and does nothing.
TEST(CameraChannelController, TunablePropertiesReachTheManager) {
  isp::IspHardware hw{[](unsigned, bool) {}};
  // The coprocessor wrapper's registers the manager's tables reach.
  isp::RegisterBlock wrapper{"core-wrapper", TunableManager::kCoreWrapperBase, 0x10000};
  soc::Bus bus;
  ASSERT_TRUE(hw.Attach(bus));
  ASSERT_TRUE(bus.Attach(wrapper.base(), wrapper));
  soc::Bus::Install(&bus);
  camera::fakes::Recorder::Instance().Reset();
  KernelHarness h;
  CDSController* msc = nullptr;
  std::unique_ptr<TunableManager> tm;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    // Without a manager: taken, nothing done.
    for (uint32_t id : {0xF00u, 0xF01u, 0xF02u, 0xFFFu}) EXPECT_EQ(msc->PropertyWrite(0, id, 1), 0) << std::hex << id;
    tm.reset(TunableManager::Create(10, 2, nullptr));
    ASSERT_NE(tm, nullptr);
    // The default table's first DMA channel (its fourth triple), enabled in
    // pipe 1 only.
    uint32_t words = 0;
    uint32_t const* table = tm->GetTunableTable(&words, 0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table[10], 0x0F0000F0u);
    uint32_t const channel = table[9];
    hw.pipe1.Poke<uint32_t>(channel, 0x0A000011);
    char line[64];
    std::snprintf(line, sizeof line, "DMACfg=%#x:\t(0,0xa000011)\n", channel);
    struct Case {
      char const* what;
      unsigned long channel;
      uint32_t id, value;
      int status;
    } const refused[] = {
        {"monitor on channel 4", 4, 0xF00, 3, -1},
        {"monitor with a delay past 16 bits", 0, 0xF00, 0x10003, -1},
        {"abort on channel 9", 9, 0xF01, 0, -1},
        {"DMA selection on channel 0xFFFF", 0xFFFF, 0xF02, 1, -1},
        {"dump on channel 4", 4, 0xFFF, 1, -1},
    };
    yomble::testing::Clear();
    for (Case const& c : refused) EXPECT_EQ(msc->PropertyWrite(c.channel, c.id, c.value), c.status) << c.what;
    EXPECT_FALSE(tm->PerfMonitorRunning());
    EXPECT_EQ(yomble::testing::Captured().find("DMA Chanels Enabled"), std::string::npos);

    EXPECT_EQ(msc->PropertyWrite(2, 0xF00, 3), 0);
    EXPECT_TRUE(tm->PerfMonitorRunning());
    EXPECT_EQ(tm->PerfCounter(), 2u);
    EXPECT_EQ(tm->PerfDelay(), 3u);
    yomble::testing::Clear();
    EXPECT_EQ(msc->PropertyWrite(0, 0xF02, 5), 0);
    EXPECT_NE(yomble::testing::Captured().find("This function should be override in child class"), std::string::npos);
    yomble::testing::Clear();
    EXPECT_EQ(msc->PropertyWrite(0, 0xFFF, 0), 0);
    EXPECT_EQ(yomble::testing::Captured(), std::string(line) + "1 DMA Chanels Enabled\n");
    yomble::testing::Clear();
    // Every triple of the table, the first ones as the default mode left
    // them in both pipes.
    EXPECT_EQ(msc->PropertyWrite(0, 0xFFF, 7), 0);
    std::string const all = yomble::testing::Captured();
    EXPECT_EQ(all.rfind("0x78000: 0, 0\n0x78004: 0x17, 0x17\n0x78008: 0x8, 0x8\n", 0), 0u);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(words / 3 + 1));
    std::snprintf(line, sizeof line, "\n%#x: 0, 0xa000011\n", channel);
    EXPECT_NE(all.find(line), std::string::npos);
    EXPECT_NE(all.find("\n1 DMA Chanels Enabled\n"), std::string::npos);
    EXPECT_EQ(msc->PropertyWrite(0, 0xF01, 0), 0);
  });
  // The abort is seen once the round's wait is over.
  h.Tick(3);
  h.Do([&] {
    EXPECT_FALSE(tm->PerfMonitorRunning());
    tm.reset();
    delete msc;
  });
  camera::fakes::Recorder::Instance().Reset();
  soc::Bus::Install(nullptr);
}

TEST(CameraChannelController, ColourGainsComeFromPlausibleRatiosOnly) {
  sDSCChannelInfo r;
  struct Case {
    uint16_t a, b, gainA, gainB;
  } const cases[] = {
      {0x4000, 0x4000, 0x4000, 0x4000},
      {0x3400, 0x4CCD, 0x4EC4, 0x3555},
      {0x3000, 0x4000, 0x4000, 0x4000},  // one implausible: both 1.0
      {0x4000, 0, 0x4000, 0x4000},       // no ratio: no division by zero
  };
  for (Case const& c : cases) {
    CDSController::ColorCalGainSet(&r, c.a, c.b);
    EXPECT_EQ(r.colorCalGain[0], c.gainA) << std::hex << c.a;
    EXPECT_EQ(r.colorCalGain[1], c.gainB) << std::hex << c.b;
  }
}

// A channel's set-up takes the capture's hardware information: the colour
// gains from its ratios, the focus device's capabilities (present,
// position sensing, gravity-compensated open loop), the stabiliser and
// the native range; without a sensor, or when the capture does not
// answer, none of them and both gains 1.0.
TEST(CameraChannelController, SetUpTakesTheCapturesHardwareInformation) {
  using camera::fakes::Capture;
  struct Case {
    char const* name;
    uint8_t sensor;
    uint32_t flags;
    uint8_t ois;
    int64_t answer;
    uint8_t focus, apsA, apsB, hasOis;
    uint16_t gain, min, max;
  } const cases[] = {
      {"nothing but a sensor", 1, 0, 0, 0, 0, 0, 0, 0, 0x4EC4, 0, 0},
      {"open-loop focus", 1, 1, 0, 0, 1, 0, 0, 0, 0x4EC4, 30, 900},
      {"position sensing and a stabiliser", 1, 3, 1, 0, 1, 1, 0, 1, 0x4EC4, 30, 900},
      {"gravity-compensated open loop", 1, 5, 0, 0, 1, 0, 1, 0, 0x4EC4, 30, 900},
      {"no sensor", 0, 7, 1, 0, 0, 0, 0, 0, 0x4000, 0, 0},
      {"the capture does not answer", 1, 7, 1, 1, 0, 0, 0, 0, 0x4000, 0, 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    KernelHarness h;
    h.Run([&] {
      Capture::Reset();
      camera::fakes::Recorder::Instance().Reset();
      sCICHwInfo& hw = Capture::hwInfo[1];
      hw.sensorPresent = k.sensor;
      hw.focusFlags = k.flags;
      hw.oisPresent = k.ois;
      hw.colorCalRatio[0] = hw.colorCalRatio[1] = 0x3400;
      hw.nativeFocusMin = 30;
      hw.nativeFocusMax = 900;
      camera::fakes::Recorder::Instance().Default("CICBase::HwInfoGet", static_cast<uint64_t>(k.answer));
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
      EXPECT_EQ(msc->ChannelSetup(1), 0);
      sDSCChannelInfo const* r = msc->Channel(1);
      EXPECT_EQ(r->commands.hasFocusActuator, k.focus);
      EXPECT_EQ(r->commands.apsCapA, k.apsA);
      EXPECT_EQ(r->commands.apsCapB, k.apsB);
      EXPECT_EQ(r->commands.hasOis, k.hasOis);
      EXPECT_EQ(r->commands.nativeFocusMin, k.min);
      EXPECT_EQ(r->commands.nativeFocusMax, k.max);
      EXPECT_EQ(r->colorCalGain[0], k.gain);
      EXPECT_EQ(r->colorCalGain[1], k.gain);
      EXPECT_EQ(msc->Channel(0)->commands.hasFocusActuator, 0) << "another channel's record untouched";
      delete msc;
      Capture::Reset();
      camera::fakes::Recorder::Instance().Reset();
    });
  }
}

// A channel's set-up takes the sensor's first pixel (the capture's Bayer
// order as the front end names it; 3 without a sensor), clears the
// exposure's colour flag for colour modes 1 and 3, and hands the native
// focus range back to the capture shifted into the device's units when it
// is not empty. A capture that answers an error or no capture at all (-1,
// the port with nothing behind it) counts as no sensor; a refused focus
// range does not fail the set-up.
TEST(CameraChannelController, SetUpTakesTheSensorsFirstPixelColourFlagAndFocusRange) {
  using camera::fakes::Capture;
  struct Case {
    char const* name;
    int64_t answer, focusAnswer;
    uint8_t sensor;
    uint32_t flags, bayer, mode;
    uint16_t min, max;
    uint8_t shift0, shift1;
    uint32_t firstPixel;
    uint8_t aeFlag;
    char const* focusCall;  // null: none
  } const cases[] = {
      {"a Bayer sensor with focus", 0, 0, 1, 1, 0, 1, 30, 900, 0, 0, 1, 0,
       "CICBase::NativeFocusLimitsSet(1, 30, 900, true)"},
      {"shifted into the device's units", 0, 0, 1, 3, 1, 3, 30, 900, 2, 4, 0, 0,
       "CICBase::NativeFocusLimitsSet(1, 120, 14400, true)"},
      {"a shift past 16 bits keeps the low ones", 0, 0, 1, 1, 3, 0, 0x100, 0x9000, 8, 1, 2, 1,
       "CICBase::NativeFocusLimitsSet(1, 0, 8192, true)"},
      {"a shift past 15 is not applied", 0, 0, 1, 1, 2, 2, 30, 900, 16, 0, 3, 1, nullptr},
      {"an empty range is not handed back", 0, 0, 1, 1, 0, 1, 500, 500, 0, 0, 1, 0, nullptr},
      {"no focus device", 0, 0, 1, 0, 0, 5, 30, 900, 0, 0, 1, 1, nullptr},
      {"the capture refuses the range", 0, 7, 1, 1, 1, 1, 30, 900, 0, 0, 0, 0,
       "CICBase::NativeFocusLimitsSet(1, 30, 900, true)"},
      {"no sensor", 0, 0, 0, 1, 1, 1, 30, 900, 0, 0, 3, 1, nullptr},
      {"the capture answers an error", 5, 0, 1, 1, 1, 1, 30, 900, 0, 0, 3, 1, nullptr},
      {"no capture on the channel", -1, 0, 1, 1, 1, 1, 30, 900, 0, 0, 3, 1, nullptr},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    KernelHarness h;
    h.Run([&] {
      Capture::Reset();
      camera::fakes::Recorder& rec = camera::fakes::Recorder::Instance();
      rec.Reset();
      sCICHwInfo& hw = Capture::hwInfo[1];
      hw.sensorPresent = k.sensor;
      hw.focusFlags = k.flags;
      hw.sensorId = 0x356;
      hw.bayerOrder = k.bayer;
      hw.colorMode = k.mode;
      hw.nativeFocusMin = k.min;
      hw.nativeFocusMax = k.max;
      hw.focusShift[0] = k.shift0;
      hw.focusShift[1] = k.shift1;
      rec.Default("CICBase::HwInfoGet", static_cast<uint64_t>(k.answer));
      rec.Default("CICBase::NativeFocusLimitsSet", static_cast<uint64_t>(k.focusAnswer));
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
      EXPECT_EQ(msc->Channel(1)->aeColorModeFlag, 1) << "set from the start";
      EXPECT_EQ(msc->ChannelSetup(1), 0);
      sDSCChannelInfo const* r = msc->Channel(1);
      EXPECT_EQ(r->firstPixel, k.firstPixel);
      EXPECT_EQ(r->sensorId, 0u) << "the host's installed id, not the capture's";
      EXPECT_EQ(r->aeColorModeFlag, k.aeFlag);
      std::vector<std::string> focus;
      for (std::string const& c : rec.Calls())
        if (c.rfind("CICBase::NativeFocusLimitsSet", 0) == 0) focus.push_back(c);
      EXPECT_EQ(focus, k.focusCall ? std::vector<std::string>{k.focusCall} : std::vector<std::string>{});
      EXPECT_EQ(msc->Channel(0)->firstPixel, 0u) << "another channel's record untouched";
      delete msc;
      Capture::Reset();
      rec.Reset();
    });
  }
}

TEST(CameraChannelController, OutputsAreSizedInSixtyFourBitsAndBadRequestsRefused) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc->Channel(0);
    auto request = [](uint32_t height, uint32_t format, uint32_t stride, uint32_t bufferHeight) {
      auto q = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56);
      Put<uint32_t>(q, 12, 1920);
      Put<uint32_t>(q, 16, height);
      Put<uint32_t>(q, 24, format);
      for (size_t at : {28u, 32u, 36u}) Put<uint32_t>(q, at, stride);
      Put<uint32_t>(q, 44, bufferHeight);
      return q;
    };
    struct Case {
      char const* what;
      std::vector<uint8_t> q;
      unsigned long output;
      int want;
    } const cases[] = {
        {"two-plane preview", request(1080, 0, 1920, 1088), 0, 0},
        {"one plane on the second scaler", request(720, 1, 1280, 720), 1, 0},
        {"three planes for capture", request(3000, 2, 4032, 3000), 2, 0},
        {"a format without planes", request(1080, 5, 1920, 1080), 0, 0},
        {"output 3", request(1080, 0, 1920, 1080), 3, -1},
        {"a format past the table", request(1080, 29, 1920, 1080), 0, -1},
        {"a buffer shorter than the picture", request(1080, 0, 1920, 1000), 0, -1},
        {"stride x rows past 32 bits", request(0x10000, 1, 0x10000, 0x10000), 0, -1},
        {"a record too short", Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 40), 0, -1},
    };
    for (sOutputConfig& d : r->outputConfig) d.cropX = d.cropY = 7;
    for (Case const& c : cases)
      EXPECT_EQ(msc->BufferOutputConfigure(r, c.q.data(), static_cast<uint32_t>(c.q.size()), c.output), c.want)
          << c.what;
    EXPECT_EQ(r->outputConfig[0].bufferHeight, 1080u);  // the last accepted
    EXPECT_EQ(r->outputConfig[2].height, 3000u);
    // A configured output's crop starts at its origin.
    for (sOutputConfig const& d : r->outputConfig) {
      EXPECT_EQ(d.cropX, 0u);
      EXPECT_EQ(d.cropY, 0u);
    }
    delete msc;
  });
}

TEST(CameraChannelController, BiasIsClampedAndDivisionsByZeroGiveZero) {
  EXPECT_EQ(CDSController::BiasCompute(0x1000, 0x800), 0x2000);
  EXPECT_EQ(CDSController::BiasCompute(0x4000, 0x4000), 0x4000);
  EXPECT_EQ(CDSController::BiasCompute(0x10, 0xFFFF), 0xFFFF);  // would not fit 16 bits
  EXPECT_EQ(CDSController::BiasCompute(0x1000, 0), 16384);       // no source: 1.0
  EXPECT_EQ(CDSController::BiasCompute(0, 0x800), 16384);         // no ideal: 1.0
  EXPECT_EQ(CDSController::SafeDivide(100, 0), 0u);
  EXPECT_EQ(CDSController::SafeDivide(100, 7), 14u);
}

// A buffer return on a recycling channel stops the recycling first (so
// that what it hands back is not put back into its pool) and starts it
// again after: the channel is left recycling. A channel recycling to the
// host takes the flow's sink off for the recycling and back for the stop;
// one recycling locally leaves the sink alone.
TEST(CameraChannelController, ABufferReturnLeavesTheRecyclingAsItFoundIt) {
  struct Sinks : CDSController {
    using CDSController::CDSController;
    void FlowSinkBind(unsigned long channel, bool bind) override {
      calls.push_back(std::to_string(channel) + (bind ? " bind" : " unbind"));
    }
    std::vector<std::string> calls;
  };
  KernelHarness h;
  h.Run([] {
    auto* msc = new Sinks("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    EXPECT_EQ(r->recycleActive, 0);
    EXPECT_EQ(r->recycleModeLocal, 1);
    msc->BufferRecycleStart(r);
    EXPECT_EQ(r->recycleActive, 1);
    EXPECT_TRUE(msc->calls.empty());  // local recycling: the sink stays
    auto ret = Record(CISP_CMD_CH_BUFFER_RETURN, 1, 16);
    EXPECT_EQ(msc->ChannelCommand(ret.data(), 16, nullptr, nullptr, false), 0);
    EXPECT_EQ(r->recycleActive, 1);
    EXPECT_TRUE(msc->calls.empty());

    r->recycleModeLocal = 0;
    EXPECT_EQ(msc->ChannelCommand(ret.data(), 16, nullptr, nullptr, false), 0);
    EXPECT_EQ(r->recycleActive, 1);
    EXPECT_EQ(msc->calls, (std::vector<std::string>{"1 bind", "1 unbind"}));
    msc->calls.clear();
    msc->BufferRecycleStop(r);
    EXPECT_EQ(r->recycleActive, 0);
    EXPECT_EQ(msc->ChannelCommand(ret.data(), 16, nullptr, nullptr, false), 0);
    EXPECT_EQ(r->recycleActive, 0);  // not recycling: nothing switched
    EXPECT_EQ(msc->calls, (std::vector<std::string>{"1 bind"}));
    delete msc;
  });
}

// The host's output buffer information by pixel format, for a 4000 x 3000
// raw configuration: the ratio, bytes a sample and the size each format
// has; formats without a row keep the request's ratios and bytes (a ratio
// of 0 gives a size of 0, not a division by it).
TEST(CameraChannelController, OutputBufferInformationFollowsThePixelFormat) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(0);
    r->configInfo.rawSize[0] = 4000;
    r->configInfo.rawSize[1] = 3000;
    struct Case {
      uint32_t format;
      uint16_t askX, askY, askBytes;
      uint16_t ratioX, ratioY, bytes, width, height;
    } const cases[] = {
        {9, 0, 0, 0, 2, 2, 1, 2000, 1500},    {10, 0, 0, 0, 2, 2, 1, 2000, 1500},
        {0, 0, 0, 0, 1, 1, 2, 0, 0},          {1, 0, 0, 0, 1, 1, 2, 0, 0},
        {18, 0, 0, 0, 1, 1, 2, 0, 0},         {25, 0, 0, 0, 1, 1, 2, 0, 0},
        {3, 0, 0, 0, 1, 1, 2, 4000, 3000},    {13, 0, 0, 0, 1, 1, 2, 4000, 3000},
        {20, 0, 0, 0, 1, 1, 2, 4000, 3000},   {24, 0, 0, 0, 1, 1, 2, 4000, 3000},
        {2, 0, 0, 0, 1, 1, 8, 4000, 3000},    {17, 0, 0, 0, 1, 1, 8, 4000, 3000},
        {22, 0, 0, 0, 1, 1, 8, 4000, 3000},   {4, 0, 0, 0, 4, 4, 4, 1000, 750},
        {8, 0, 0, 0, 4, 4, 4, 1000, 750},     {11, 0, 0, 0, 4, 4, 1, 1000, 750},
        {12, 0, 0, 0, 4, 4, 1, 1000, 750},    {14, 0, 0, 0, 2, 2, 2, 2000, 1500},
        {15, 0, 0, 0, 2, 2, 2, 2000, 1500},   {28, 0, 0, 0, 1, 1, 1, 4000, 3000},
        {16, 5, 3, 7, 5, 3, 7, 800, 1000},    {27, 8, 2, 1, 8, 2, 1, 500, 1500},
        {29, 0, 4, 3, 0, 4, 3, 0, 750},       {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (Case const& c : cases) {
      auto q = Record(0x0000, 0, 32);
      Put<uint32_t>(q, 12, c.format);
      Put<uint16_t>(q, 16, c.askX);
      Put<uint16_t>(q, 18, c.askY);
      Put<uint16_t>(q, 20, c.askBytes);
      ASSERT_EQ(msc->OutputBufferInfoGet(r, q.data(), 32), 0) << c.format;
      EXPECT_EQ(Get<uint16_t>(q, 16), c.ratioX) << c.format;
      EXPECT_EQ(Get<uint16_t>(q, 18), c.ratioY) << c.format;
      EXPECT_EQ(Get<uint16_t>(q, 20), c.bytes) << c.format;
      EXPECT_EQ(Get<uint16_t>(q, 22), c.width) << c.format;
      EXPECT_EQ(Get<uint16_t>(q, 24), c.height) << c.format;
      EXPECT_EQ(Get<uint32_t>(q, 28), 64u) << c.format;
    }
    auto shortRecord = Record(0x0000, 0, 28);
    EXPECT_EQ(msc->OutputBufferInfoGet(r, shortRecord.data(), 28), -1);
    delete msc;
  });
}

// The buffers a channel streaming raw locally needs, doubled for a second
// stream: twice the count while frames are not skipped, else the count
// and its share for the skipping ratio, rounded up.
TEST(CameraChannelController, TheDoubledStreamingCountTakesTheSkippingRatio) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo r;
    r.commands.timeMachineDepth = 2;
    r.maxFrameRate = 240 << 8;
    EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, false), 12u);
    r.commands.minFrameSkippingRatio = 4;
    EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, true), 15u);
    r.commands.minFrameSkippingRatio = 5;
    EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, true), 15u);  // 12 + 12 / 5 rounded up
    r.commands.minFrameSkippingRatio = 2;
    EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, true), 18u);
    for (uint32_t ratio : {0u, 1u}) {
      r.commands.minFrameSkippingRatio = ratio;
      EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, true), 24u) << ratio;
    }
    r.maxFrameRate = 119 << 8;  // below 120 frames a second: no extra 4
    r.sifrEnabled = 1;
    r.commands.rawHalfHeightMode = 1;
    EXPECT_EQ(msc->LocalStreamingBufferCountGet(&r, true), 12u);
    delete msc;
  });
}

// The statistics-pixel outputs: the host's source numbers 1..9 as the
// front end's 0..8, the ratios and bytes of each source on the selected
// raw size, and pool 4 of a target sized for a source channel's frames.
TEST(CameraChannelController, StatisticsPixelOutputsTakeTheirSourcesRatios) {
  KernelHarness h;
  h.Run([] {
    EXPECT_EQ(CDSController::StatPixelOutputSrcConvert(1), 0u);
    EXPECT_EQ(CDSController::StatPixelOutputSrcConvert(9), 8u);
    EXPECT_EQ(CDSController::StatPixelOutputSrcConvert(0), 0xFFFFFFFFu);
    EXPECT_EQ(CDSController::StatPixelOutputSrcConvert(10), 0xFFFFFFFFu);
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    sDSCChannelInfo* r = msc->Channel(1);
    r->configInfo.rawSize[0] = 4000;
    r->configInfo.rawSize[1] = 3000;
    struct Case {
      uint32_t source;
      uint16_t ownX, ownY;
      uint16_t ratioX, ratioY, width, height;
    } const cases[] = {
        {1, 0, 0, 4, 4, 1000, 750}, {5, 0, 0, 4, 4, 1000, 750},  {6, 0, 0, 2, 2, 2000, 1500},
        {7, 0, 0, 2, 2, 2000, 1500}, {8, 0, 0, 4, 4, 1000, 750}, {9, 0, 0, 4, 4, 1000, 750},
        {0, 5, 3, 5, 3, 800, 1000},  {10, 0, 2, 0, 2, 0, 1500},
    };
    for (Case const& c : cases) {
      CDSController::sStatPixelOutputInfo info;
      info.ratioX = c.ownX;
      info.ratioY = c.ownY;
      ASSERT_EQ(msc->StatPixelOutputWidthRatioGet(1, c.source, &info), 0) << c.source;
      EXPECT_EQ(info.ratioX, c.ratioX) << c.source;
      EXPECT_EQ(info.ratioY, c.ratioY) << c.source;
      EXPECT_EQ(info.width, c.width) << c.source;
      EXPECT_EQ(info.height, c.height) << c.source;
    }
    CDSController::sStatPixelOutputInfo info;
    EXPECT_EQ(msc->StatPixelOutputWidthRatioGet(4, 1, &info), -1);
    EXPECT_EQ(msc->StatPixelOutputWidthRatioGet(1, 1, nullptr), -1);

    ASSERT_EQ(msc->ChannelSetup(0), 0);
    EXPECT_EQ(msc->StatPixelOutputBufferConfigure(1, 0, 1), -1);  // no pool 4 in the base
    sDSCChannelInfo* target = msc->Channel(0);
    auto* pool = new CBufferPoolDynamic("StatPixel0", nullptr, nullptr, false, 4, 16, false, false, false, false);
    target->outputPools[4] = pool;
    struct Sized {
      uint32_t source;
      uint32_t stride, size;
    } const sized[] = {
        {1, 4032, 4032u * 750},   // 1000 x 4 bytes, up to 64
        {6, 2048, 2048u * 1500},  // 2000 x 1 byte
        {9, 1024, 1024u * 750},   // 1000 x 1 byte
        {0, 0, 0},                // no such source: nothing
    };
    for (Sized const& c : sized) {
      EXPECT_EQ(msc->StatPixelOutputBufferConfigure(1, 0, c.source), 0) << c.source;
      EXPECT_EQ(pool->PlaneCount(), 1u) << c.source;
      EXPECT_EQ(pool->Stride(0), c.stride) << c.source;
      EXPECT_EQ(pool->PlaneSize(0), c.size) << c.source;
    }
    EXPECT_EQ(msc->StatPixelOutputBufferConfigure(4, 0, 1), -1);
    EXPECT_EQ(msc->StatPixelOutputBufferConfigure(1, 4, 1), -1);
    delete msc;
  });
}

// The capture output also sizes its rendered raw pools (20, and 22 when a
// derived controller made one): 16-bit samples, lines up to 64 bytes. The
// preview scalers share one scaling word; the capture keeps its own.
TEST(CameraChannelController, TheCaptureOutputSizesItsRenderedRawAndScalersShareTheirScaling) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc->Channel(0);
    auto request = [](uint32_t width, uint32_t height, uint32_t scaling) {
      auto q = Record(CISP_CMD_CH_OUTPUT_CONFIG_SET, 0, 56);
      Put<uint32_t>(q, 12, width);
      Put<uint32_t>(q, 16, height);
      Put<uint32_t>(q, 20, scaling);
      Put<uint32_t>(q, 24, 1);
      Put<uint32_t>(q, 28, 4096);
      Put<uint32_t>(q, 44, height);
      return q;
    };
    auto q = request(1001, 700, 3);
    ASSERT_EQ(msc->BufferOutputConfigure(r, q.data(), 56, 1), 0);
    EXPECT_EQ(r->outputConfig[0].range, 3u);
    EXPECT_EQ(r->outputConfig[1].range, 3u);
    EXPECT_EQ(r->outputConfig[2].range, 0u);
    EXPECT_EQ(r->outputPools[20]->PlaneCount(), 0u);  // not the capture: untouched
    r->outputPools[22] = new CBufferPoolDynamic("Rendered22", nullptr, nullptr, false, 22, 16, false, false, false,
                                                false);
    q = request(1001, 700, 5);
    ASSERT_EQ(msc->BufferOutputConfigure(r, q.data(), 56, 2), 0);
    EXPECT_EQ(r->outputConfig[2].range, 5u);
    EXPECT_EQ(r->outputConfig[0].range, 3u);
    for (unsigned long index : {20ul, 22ul}) {
      CBufferPoolDynamic* pool = r->outputPools[index];
      EXPECT_EQ(pool->PlaneCount(), 1u) << index;
      EXPECT_EQ(pool->Stride(0), 2048u) << index;  // 2 x 1001 = 2002, up to 64
      EXPECT_EQ(pool->PlaneSize(0), 2048u * 700u) << index;
    }
    EXPECT_EQ(r->outputPools[7]->PlaneSize(0), 4096u * 700u);
    // A rendered raw past the plane cap refuses the output before it is kept.
    q = request(0xFFFF, 0xFFFF, 6);
    Put<uint32_t>(q, 28, 1);
    EXPECT_EQ(msc->BufferOutputConfigure(r, q.data(), 56, 2), -1);
    EXPECT_EQ(r->outputConfig[2].width, 1001u);
    delete msc;
  });
}

// Host memory the raw reprocessing reads through 32-bit addresses: a
// block mapped below 4 GiB and made the shared window.
class LowMemory {
 public:
  static constexpr size_t kSize = 1 << 20;
  LowMemory() {
    void* m = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    base = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (base) IOProcessorWindowSet(Address(0), kSize);
  }
  ~LowMemory() {
    if (base) munmap(base, kSize);
    IOProcessorWindowSet(0, 0);
  }
  uint32_t Address(size_t offset) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) + offset); }
  template <typename T>
  void Put(size_t at, T v) { std::memcpy(base + at, &v, sizeof v); }
  template <typename T>
  T Get(size_t at) const { T v; std::memcpy(&v, base + at, sizeof v); return v; }
  uint8_t* base;
};

// A raw frame processed again: its metadata's frame timing becomes the
// clock correlation's next pair (0 first, then 1), its OIS samples (X and
// Y in 1/256) reach the lens service for the capture section's lens, the
// capture section takes the format class of the frame's pixel type, and
// the three buffers go to "PipeReprocess" with the go. OIS metadata of
// another version is skipped with its line and the frame still goes; a
// second metadata buffer is read the same way; sections outside the
// record are skipped, buffers outside the shared window refused.
// A controller whose pauses are recorded rather than waited for: the
// pause after a reprocessed frame's post waits on the kernel's clock,
// which these tests do not run.
struct PausesRecorded : CDSController {
  using CDSController::CDSController;
  void ReturnPause(int ticks) override { pauses.push_back(ticks); }
  std::vector<int> pauses;
};

TEST(CameraChannelController, ARawFrameProcessedAgainFeedsTheClockAndTheLensFromItsMetadata) {
  KernelHarness h;
  bool reached = false;
  h.Run([&reached] {
    LowMemory host;
    ASSERT_NE(host.base, nullptr);
    yomble::testing::TestEnvironment env;
    auto* lens = new CLensService("LensService", nullptr);
    // The controller's pauses: 10 ticks after each frame's post.
    auto* msc = new PausesRecorded("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc->Channel(0);
    // The metadata at 0: 4096 bytes, capture section at 108 (pixel type 1,
    // lens 1), OIS at 600 (version 4, 3 samples), frame timing at 1000.
    auto metadata = [&](size_t at, uint16_t version, uint32_t timing) {
      std::memset(host.base + at, 0, 4096);
      host.Put<uint32_t>(at, 4096);
      host.Put<uint32_t>(at + 20, 108);
      host.Put<uint32_t>(at + 72, 600);
      host.Put<uint32_t>(at + 92, timing);
      host.Put<uint16_t>(at + 108, 1);
      host.Put<uint16_t>(at + 108 + 458, 1);
      host.Put<uint16_t>(at + 600, version);
      host.Put<uint16_t>(at + 602, 3);
      for (uint32_t k = 0; k < 3; ++k) {
        size_t const e = at + 600 + 80 * k;
        host.Put<uint64_t>(e + 8, 1000 + 100 * k);
        host.Put<int32_t>(e + 32, 256 * (k + 1));
        host.Put<int32_t>(e + 36, -512);
      }
      if (timing) {
        host.Put<uint32_t>(at + timing, 0x11);
        host.Put<uint32_t>(at + timing + 4, 0x22);
        host.Put<uint32_t>(at + timing + 8, 0x33);
        host.Put<uint32_t>(at + timing + 12, 0x44);
      }
    };
    auto request = [&](size_t metaAt) {
      auto q = Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 0, 112);
      Put<uint32_t>(q, 12, host.Address(0x10000));
      Put<uint32_t>(q, 16, 0x1000);
      Put<uint32_t>(q, 20, 0x100);
      Put<uint64_t>(q, 24, 0xAA);
      Put<uint32_t>(q, 32, host.Address(metaAt));
      Put<uint32_t>(q, 36, 4096);
      Put<uint64_t>(q, 40, 0xBB);
      Put<uint32_t>(q, 48, 1);
      Put<uint32_t>(q, 52, host.Address(0x20000));
      Put<uint32_t>(q, 56, 0x1000);
      Put<uint32_t>(q, 60, 0x100);
      return q;
    };
    metadata(0, 4, 1000);
    auto q = request(0);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "");
    }
    EXPECT_EQ(r->reprocessPosted, 1u);
    EXPECT_EQ(msc->pauses, std::vector<int>{10});
    EXPECT_EQ(r->reprocessType, 1u);
    EXPECT_EQ(host.Get<uint16_t>(108 + 2), 4);  // pixel type 1: format class 4
    EXPECT_EQ(env.LastPair(), 0);
    EXPECT_EQ(env.NextPair(), 1);
    EXPECT_EQ(env.MotionTime(0), 0x2200000011ull);
    EXPECT_EQ(env.IspTime(0), 0x4400000033ull);
    ASSERT_EQ(lens->LenXYCount(1), 3u);
    EXPECT_EQ(lens->LenXYCount(0), 0u);
    for (uint64_t k = 0; k < 3; ++k) {
      _sLenPositionXY got = {};
      ASSERT_EQ(lens->GetLenXYByIndex(1, k, &got), 0u);
      EXPECT_EQ(got.timeStamp, 1000 + 100 * k);
      EXPECT_FLOAT_EQ(got.x, static_cast<float>(k + 1));
      EXPECT_FLOAT_EQ(got.y, -2.0f);
    }

    // OIS version 5: its line, no samples, the clock still fed, the frame
    // still processed; the second metadata buffer (at 8192) read the same
    // way writes the next pair.
    metadata(0, 5, 1000);
    metadata(8192, 5, 2000);
    host.Put<uint32_t>(8192 + 2000, 0x55);
    q = request(0);
    Put<uint32_t>(q, 96, host.Address(8192));
    Put<uint32_t>(q, 100, 4096);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "OIS Metadata not matching, input(5), current(4).\n"
                                         "OIS Metadata not matching, input(5), current(4).\n");
    }
    EXPECT_EQ(r->reprocessPosted, 2u);
    EXPECT_EQ(lens->LenXYCount(1), 3u);
    EXPECT_EQ(env.LastPair(), 0);  // pair 1 from the first buffer, pair 0 from the second
    EXPECT_EQ(env.MotionTime(1), 0x2200000011ull);
    EXPECT_EQ(env.MotionTime(0), 0x2200000055ull);

    // A frame-timing section past the record's total: skipped with a line.
    metadata(0, 4, 4090);
    uint64_t const before = env.MotionTime(1);
    q = request(0);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_NE(camera::testing::errors.find("frame-timing section at 4090 outside 4096 bytes"), std::string::npos)
          << camera::testing::errors;
    }
    EXPECT_EQ(env.MotionTime(1), before);
    EXPECT_EQ(lens->LenXYCount(1), 3u);  // the same times again: the service keeps its newest

    // A second metadata buffer outside the shared window: refused, nothing posted.
    q = request(0);
    Put<uint32_t>(q, 96, 0x1000);
    Put<uint32_t>(q, 100, 4096);
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), -1);
    EXPECT_EQ(r->reprocessPosted, 3u);
    delete msc;
    delete lens;
    reached = true;
  });
  EXPECT_TRUE(reached);
}

// Before a reprocessed frame goes, the derived controller takes its crops
// from the metadata (the record's own total when the buffer is larger;
// its status does not hold the frame) and the lens shading is handed the
// metadata buffer as the raw capture's record; a refused request reaches
// neither.
class UpdatingController : public CDSController {
 public:
  using CDSController::CDSController;
  // The pause after the post waits on the kernel's clock, which this test
  // does not run.
  void ReturnPause(int) override {}
  struct sUpdate {
    unsigned long channel;
    uint8_t* meta;
    uint32_t size;
    bool force;
  };
  uint32_t RawReprocessConfigurationUpdate(sDSCChannelInfo* r, uint8_t* meta, uint32_t size, bool force) override {
    updates.push_back({r ? r->channel : 99, meta, size, force});
    return 0xFFFFFFFFu;
  }
  std::vector<sUpdate> updates;
};

TEST(CameraChannelController, ARawFrameUpdatesTheCropsAndTheShadingBeforeItGoes) {
  KernelHarness h;
  bool reached = false;
  h.Run([&reached] {
    camera::fakes::Recorder::Instance().Reset();
    LowMemory host;
    ASSERT_NE(host.base, nullptr);
    auto* msc = new UpdatingController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    std::memset(host.base, 0, 4096);
    host.Put<uint32_t>(0, 2048);  // the record's total, inside the 4096-byte buffer
    host.Put<uint32_t>(20, 108);
    host.Put<uint16_t>(108, 0);
    auto request = [&](uint32_t metaAddress) {
      auto q = Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 1, 112);
      Put<uint32_t>(q, 12, host.Address(0x10000));
      Put<uint32_t>(q, 16, 0x1000);
      Put<uint32_t>(q, 20, 0x100);
      Put<uint32_t>(q, 32, metaAddress);
      Put<uint32_t>(q, 36, 4096);
      Put<uint16_t>(q, 92, 1);
      return q;
    };
    auto shading = [] {
      std::vector<std::string> found;
      for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
        if (c.rfind("CLSC::ConfigRawReprocessLSC(", 0) == 0) found.push_back(c);
      return found;
    };
    auto q = request(host.Address(0));
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
    EXPECT_EQ(r->reprocessPosted, 1u);
    ASSERT_EQ(msc->updates.size(), 1u);
    EXPECT_EQ(msc->updates[0].channel, 1u);
    EXPECT_EQ(msc->updates[0].meta, host.base);
    EXPECT_EQ(msc->updates[0].size, 2048u);
    EXPECT_FALSE(msc->updates[0].force);
    std::vector<std::string> calls = shading();
    ASSERT_EQ(calls.size(), 1u);
    // Channel 1; no metadata, the metadata buffer as the record, no
    // previous shading record, at once.
    EXPECT_EQ(calls[0].rfind("CLSC::ConfigRawReprocessLSC(1, 0, ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[0].substr(calls[0].size() - 7), ", 0, 1)") << calls[0];
    EXPECT_EQ(calls[0].find("(1, 0, 0,"), std::string::npos) << "a buffer: " << calls[0];

    // Metadata outside the shared window: refused before either.
    q = request(0x1000);
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), -1);
    EXPECT_EQ(msc->updates.size(), 1u);
    EXPECT_EQ(shading().size(), 1u);
    EXPECT_EQ(r->reprocessPosted, 1u);
    delete msc;
    reached = true;
  });
  EXPECT_TRUE(reached);
}

// A reprocessed frame's motion rows (100 bytes: times at 0 and 8, type at
// 16, a u16 at 20, attitude at 24 and predicted attitude at 52 in Q30,
// gravity at 40 and acceleration at 68 in Q16) reach the motion capture's
// input as motion records, one a buffer of its pool, type 2 only: the OIS
// section's rows from 40808, or without an OIS section the motion
// section's from 8 in a record of at least 294 bytes; at most 111, and
// never past the record.
class ReprocessedMotion : public ::testing::Test {
 protected:
  static constexpr size_t kMeta = 0x30000, kMetaSize = 0x10000;
  void SetUp() override {
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Components::Reset();
  }
  void TearDown() override { camera::fakes::Components::Reset(); }
  // A row of type `type` for sample k.
  static void Row(LowMemory& host, size_t at, uint16_t type, uint32_t k) {
    std::memset(host.base + at, 0, 100);
    host.Put<uint64_t>(at, 5000 + k);
    host.Put<uint64_t>(at + 8, 7000 + k);
    host.Put<uint16_t>(at + 16, type);
    host.Put<uint16_t>(at + 20, static_cast<uint16_t>(4 + k));
    host.Put<uint16_t>(at + 22, 0x7777);  // the record has no place for it
    int32_t const q30[8] = {0x40000000, -0x20000000, 0x10000000, 0, 0x20000000, 0, -0x40000000, 1};
    for (int i = 0; i < 4; ++i) host.Put<int32_t>(at + 24 + 4 * i, q30[i]);
    for (int i = 0; i < 4; ++i) host.Put<int32_t>(at + 52 + 4 * i, q30[4 + i]);
    int32_t const q16[6] = {0x10000, -0x8000, 0x30000, 0x4000, -0x10000, 0x18000};
    for (int i = 0; i < 3; ++i) host.Put<int32_t>(at + 40 + 4 * i, q16[i]);
    for (int i = 0; i < 3; ++i) host.Put<int32_t>(at + 68 + 4 * i, q16[3 + i]);
    for (size_t b = 80; b < 100; ++b) host.base[at + b] = 0x5A;  // flag, bias, rotation: not taken
  }
  // Metadata at kMeta: `total` bytes, capture section at 108 (pixel type 1).
  static void Metadata(LowMemory& host, uint32_t total) {
    std::memset(host.base + kMeta, 0, kMetaSize);
    host.Put<uint32_t>(kMeta, total);
    host.Put<uint32_t>(kMeta + 20, 108);
    host.Put<uint16_t>(kMeta + 108, 1);
  }
  static std::vector<uint8_t> Request(LowMemory& host) {
    auto q = Record(CISP_CMD_CH_RAW_FRAME_PROCESS, 0, 112);
    Put<uint32_t>(q, 12, host.Address(0x10000));
    Put<uint32_t>(q, 16, 0x1000);
    Put<uint32_t>(q, 20, 0x100);
    Put<uint32_t>(q, 32, host.Address(kMeta));
    Put<uint32_t>(q, 36, kMetaSize);
    Put<uint16_t>(q, 92, 1);  // held: no go
    return q;
  }
  // The records posted on the input since the last look, in order; their
  // buffers given back.
  static std::vector<sMotionDataMeta> Posted(CPipe* pipe) {
    std::vector<sMotionDataMeta> out;
    yombleMsg m;
    while (pipe->Pend(&m, 0) == 0) {
      EXPECT_EQ(m.Class(), static_cast<uint32_t>(eYombleMsgBufferRef));
      EXPECT_EQ(m.Length(), 120u);
      EXPECT_EQ(m.ref.count, 1u);
      CBuffer* b = m.ref.buffers[0];
      EXPECT_EQ(b->Payload(0), b->Size(0));
      sMotionDataMeta r;
      std::memcpy(&r, b->Data(0), sizeof r);
      out.push_back(r);
      b->Release(false, false);
    }
    return out;
  }
};

TEST_F(ReprocessedMotion, TheRowsOfTypeTwoBecomeMotionRecordsOnTheMotionCapturesInput) {
  KernelHarness h;
  bool reached = false;
  h.Run([&reached] {
    LowMemory host;
    ASSERT_NE(host.base, nullptr);
    yomble::testing::TestEnvironment env;
    // The input's pipe and pools take their queues before the channel's
    // pipes take theirs.
    CQueuePool* queues = CQueuePool::instance ? nullptr : new CQueuePool("QueuePool", nullptr, 4);
    auto* pipe = new CPipe("MotionIn", nullptr, 128);
    ASSERT_TRUE(pipe->Ready());
    uint32_t const sizes[1] = {168}, alignments[1] = {8}, strides[1] = {0}, small[1] = {64};
    auto* pool = new CBufferPoolStatic("MotionIn", nullptr, 120, 1, sizes, alignments, strides);
    auto* tiny = new CBufferPoolStatic("MotionTiny", nullptr, 1, 1, small, alignments, strides);
    auto* msc = new PausesRecorded("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    pipe->AttachFilter(pool);  // a consumer, so that the messages wait to be read
    camera::fakes::Components::motionInputPool = pool;
    camera::fakes::Components::motionInputPipe = pipe;
    auto q = Request(host);

    // The OIS section at 600 (version 4, no samples, three motion rows from
    // 600 + 40808: types 2, 1, 2).
    Metadata(host, kMetaSize);
    host.Put<uint32_t>(kMeta + 72, 600);
    host.Put<uint16_t>(kMeta + 600, 4);
    host.Put<uint16_t>(kMeta + 604, 3);
    for (uint32_t k = 0; k < 3; ++k) Row(host, kMeta + 600 + 40808 + 100 * k, k == 1 ? 1 : 2, k);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_EQ(camera::testing::errors, "");
    }
    std::vector<sMotionDataMeta> got = Posted(pipe);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      sMotionDataMeta const& m = got[i];
      uint32_t const k = i == 0 ? 0 : 2;
      EXPECT_EQ(m.timeStamp, 5000u + k);
      EXPECT_EQ(m.sampleTime, 7000u + k);
      EXPECT_EQ(m.kind, 2u);
      EXPECT_EQ(m.sampleByte0, 4 + k);
      EXPECT_DOUBLE_EQ(m.attitude.w, 1.0);
      EXPECT_DOUBLE_EQ(m.attitude.x, -0.5);
      EXPECT_DOUBLE_EQ(m.attitude.y, 0.25);
      EXPECT_DOUBLE_EQ(m.attitude.z, 0.0);
      EXPECT_DOUBLE_EQ(m.predicted.w, 0.5);
      EXPECT_DOUBLE_EQ(m.predicted.y, -1.0);
      EXPECT_DOUBLE_EQ(m.predicted.z, 1.0 / 1073741824.0);
      EXPECT_FLOAT_EQ(m.gravity.x, 1.0f);
      EXPECT_FLOAT_EQ(m.gravity.y, -0.5f);
      EXPECT_FLOAT_EQ(m.gravity.z, 3.0f);
      EXPECT_FLOAT_EQ(m.acceleration.x, 0.25f);
      EXPECT_FLOAT_EQ(m.acceleration.y, -1.0f);
      EXPECT_FLOAT_EQ(m.acceleration.z, 1.5f);
      EXPECT_EQ(m.accelerationFlag, 0);
      EXPECT_EQ(m.bias, 0.0f);
      EXPECT_EQ(m.rotation.x, 0.0f);
      EXPECT_EQ(m.sampleByte54, 0);
      EXPECT_EQ(m.errorCount, 0u);
    }

    // OIS metadata of another version: neither its samples nor its rows.
    host.Put<uint16_t>(kMeta + 600, 5);
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
    EXPECT_EQ(Posted(pipe).size(), 0u);

    // No OIS section: the motion section at 2000 (count at 2, rows from 8).
    Metadata(host, kMetaSize);
    host.Put<uint32_t>(kMeta + 104, 2000);
    host.Put<uint16_t>(kMeta + 2002, 2);
    for (uint32_t k = 0; k < 2; ++k) Row(host, kMeta + 2008 + 100 * k, 2, 10 + k);
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
    got = Posted(pipe);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].timeStamp, 5010u);
    EXPECT_EQ(got[1].sampleTime, 7011u);

    // Past 111 rows, only 111 are read; rows past the record are not read,
    // with a line.
    Metadata(host, kMetaSize);
    host.Put<uint32_t>(kMeta + 104, 1000);
    host.Put<uint16_t>(kMeta + 1002, 115);
    for (uint32_t k = 0; k < 115; ++k) Row(host, kMeta + 1008 + 100 * k, 2, k);
    EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
    got = Posted(pipe);
    ASSERT_EQ(got.size(), 111u);
    EXPECT_EQ(got.back().timeStamp, 5110u);
    Metadata(host, 2000 + 8 + 250);  // room for two rows
    host.Put<uint32_t>(kMeta + 104, 2000);
    host.Put<uint16_t>(kMeta + 2002, 3);
    for (uint32_t k = 0; k < 3; ++k) Row(host, kMeta + 2008 + 100 * k, 2, k);
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_NE(camera::testing::errors.find("metadata motion: 3 rows, 2 inside the record"), std::string::npos)
          << camera::testing::errors;
    }
    EXPECT_EQ(Posted(pipe).size(), 2u);

    // An OIS section too near the record's end for any row: none read.
    Metadata(host, kMetaSize);
    host.Put<uint32_t>(kMeta + 72, 30000);
    host.Put<uint16_t>(kMeta + 30000, 4);
    host.Put<uint16_t>(kMeta + 30004, 2);
    Row(host, kMeta + 30000 + 40808, 2, 0);  // past the record
    {
      camera::testing::CommandLog log;
      EXPECT_EQ(msc->ChannelCommand(q.data(), 112, nullptr, nullptr, false), 0);
      EXPECT_NE(camera::testing::errors.find("metadata motion: 2 rows, 0 inside the record"), std::string::npos)
          << camera::testing::errors;
    }
    EXPECT_EQ(Posted(pipe).size(), 0u);

    // A second metadata buffer (no capture section needed) of 293 bytes
    // has no motion section; one of 294 has.
    for (uint32_t total : {293u, 294u}) {
      uint8_t* second = host.base + 0x50000;
      std::memset(second, 0, 512);
      host.Put<uint32_t>(0x50000, total);
      host.Put<uint32_t>(0x50000 + 104, 108);
      host.Put<uint16_t>(0x50000 + 110, 1);
      Row(host, 0x50000 + 116, 2, 0);
      EXPECT_EQ(msc->RawReprocessMetadataProcess(second, 512), 0);
      EXPECT_EQ(Posted(pipe).size(), total == 294 ? 1u : 0u) << total;
    }

    // A pool whose buffers cannot hold a record: nothing posted, the
    // buffer back in its pool; without an input nothing happens.
    camera::fakes::Components::motionInputPool = tiny;
    EXPECT_EQ(msc->RawReprocessMetadataProcess(host.base + 0x50000, 512), 0);
    EXPECT_EQ(Posted(pipe).size(), 0u);
    CBuffer* back = tiny->Get(0);
    EXPECT_NE(back, nullptr);
    if (back) back->Release(false, false);
    camera::fakes::Components::motionInputPool = nullptr;
    EXPECT_EQ(msc->RawReprocessMetadataProcess(host.base + 0x50000, 512), 0);
    camera::fakes::Components::motionInputPool = pool;
    camera::fakes::Components::motionInputPipe = nullptr;
    EXPECT_EQ(msc->RawReprocessMetadataProcess(host.base + 0x50000, 512), 0);
    EXPECT_EQ(Posted(pipe).size(), 0u);
    camera::fakes::Components::Reset();
    delete msc;
    delete tiny;
    delete pool;
    delete pipe;
    delete queues;
    reached = true;
  });
  EXPECT_TRUE(reached);
}

// The return looks at the host's buffers of each pool up to six times,
// 3 ticks apart: a pool whose buffers come back in time is not reported;
// one still holding some after the sixth look is reported with its
// counts and the return goes on with the next pool. The recycling's
// modes reach every pool id of the channel: 1 (into the pool) locally,
// 2 (to the host) otherwise, 0 at the stop.
TEST(CameraChannelController, TheReturnWaitsSixTimesForTheHostsBuffersAndReportsAPoolThatKeepsThem) {
  struct Host : CDSController {
    using CDSController::CDSController;
    uint64_t PoolInFlight(unsigned long id) override {
      ++looks[id];
      uint64_t& left = held[id];
      uint64_t const now = left;
      if (left && left < 100) --left;  // one back at each look; 100 and above: kept
      return now;
    }
    void PoolRecycle(unsigned long id, uint32_t mode) override { modes.push_back({id, mode}); }
    void ReturnPause(int ticks) override { pauses.push_back(ticks); }
    std::map<unsigned long, uint64_t> held, looks;
    std::vector<int> pauses;
    std::vector<std::pair<unsigned long, uint32_t>> modes;
  };
  KernelHarness h;
  bool reached = false;
  h.Run([&reached] {
    auto* msc = new Host("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    msc->held[31 + 1] = 6;    // "Preview": back at the sixth look
    msc->held[31 + 7] = 100;  // "CaptureOutput": kept
    {
      camera::testing::CommandLog log;
      msc->BufferReturn(r);
      EXPECT_EQ(camera::testing::errors, "ch=1, MSC Buffer pool 7 not empty (0,100)\n");
    }
    EXPECT_EQ(msc->looks[31 + 1], 7u);  // the first look and six after a pause each
    EXPECT_EQ(msc->looks[31 + 7], 7u);
    EXPECT_EQ(msc->looks[31 + 3], 1u);  // nothing at the host: one look
    EXPECT_EQ(msc->pauses, std::vector<int>(12, 3));
    EXPECT_TRUE(msc->modes.empty());  // not recycling

    msc->held[31 + 7] = 0;
    msc->BufferRecycleStart(r);
    ASSERT_EQ(msc->modes.size(), 29u);
    EXPECT_EQ(msc->modes.front(), (std::pair<unsigned long, uint32_t>{31, 1}));
    EXPECT_EQ(msc->modes.back(), (std::pair<unsigned long, uint32_t>{59, 1}));
    msc->modes.clear();
    r->recycleModeLocal = 0;
    msc->BufferReturn(r);  // stop (0), then start again to the host (2)
    ASSERT_EQ(msc->modes.size(), 58u);
    EXPECT_EQ(msc->modes[0], (std::pair<unsigned long, uint32_t>{31, 0}));
    EXPECT_EQ(msc->modes[28], (std::pair<unsigned long, uint32_t>{59, 0}));
    EXPECT_EQ(msc->modes[29], (std::pair<unsigned long, uint32_t>{31, 2}));
    EXPECT_EQ(r->recycleActive, 1);
    delete msc;
    reached = true;
  });
  EXPECT_TRUE(reached);
}

// A channel set up again after a tear-down starts from the set-up's
// words, not from what its last configuration left: no ideal or host
// colour calibration (gains 1.0), local raw buffers on, no frame skipping,
// no exposure bracketing, the tone mapping started and no high-rate
// focus. A multi-camera session's end takes its groups with it.
TEST(CameraChannelController, ASetUpStartsTheChannelsWordsAgainAndASessionsEndItsGroups) {
  KernelHarness h;
  h.Run([] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    sDSCChannelInfo* r = msc->Channel(2);
    sChannelCommandState& s = r->commands;
    s.idealColorCal.valid = 1;
    s.idealColorCal.values[3] = 0x1234;
    s.absColorCalOverride.valid = 1;
    s.absColorCalOverride.values[0] = 7;
    s.localRawBufferEnabled = 0;
    s.minFrameSkippingRatio = 4;
    s.aeBracketingMode = 2;
    r->ltmRunning = 0;
    r->highFrameRateAFRequested = 1;
    r->fdInput[0] = 1;
    ASSERT_EQ(msc->ChannelTearDown(2), 0);
    ASSERT_EQ(msc->ChannelSetup(2), 0);
    EXPECT_EQ(s.idealColorCal.valid, 0);
    for (uint16_t v : s.idealColorCal.values) EXPECT_EQ(v, 0x4000);
    EXPECT_EQ(s.absColorCalOverride.valid, 0);
    EXPECT_EQ(s.absColorCalOverride.values[0], 0);
    EXPECT_EQ(s.localRawBufferEnabled, 1);
    EXPECT_EQ(s.minFrameSkippingRatio, 1u);
    EXPECT_EQ(s.aeBracketingMode, -1);
    EXPECT_EQ(r->ltmRunning, 1);
    EXPECT_EQ(r->highFrameRateAFRequested, 0);
    EXPECT_EQ(r->fdInput[0], 448u);

    msc->GroupSet(0, 0, 0x3);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(0), 2);
    msc->EnableMultiCamSession(true, nullptr);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(0), 2);
    msc->EnableMultiCamSession(false, nullptr);
    EXPECT_EQ(msc->GetNumberOfChannelsInSync(0), 1);
    delete msc;
  });
}


// The colour calibration as the white-balance filter receives it: each
// channel the filter has in its multi-frame use, with a sensor and a
// set-up, gets its biases (Q14, four u16: low-CCT R/G, B/G, high-CCT R/G,
// B/G) from its source values over its ideal ones; the controller's own
// channel also as the filter's own biases.
class ColourCalibration : public ::testing::Test {
 protected:
  // The filter's calls of the log, in order.
  static std::vector<std::string> FilterCalls() {
    std::vector<std::string> out;
    for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
      if (c.rfind("CAWBBase::", 0) == 0) out.push_back(c);
    return out;
  }
  // A call as the fake records four u16: two u32 words, then the run-now flag.
  static std::string Call(char const* op, unsigned long channel, std::vector<uint16_t> const& v) {
    using camera::fakes::Arg;
    return std::string("CAWBBase::") + op + "(" + Arg(channel) + ", " + Arg(v[0] | uint32_t{v[1]} << 16) + ", " +
           Arg(v[2] | uint32_t{v[3]} << 16) + ", true)";
  }
  static void Ideal(sDSCChannelInfo* r, std::vector<uint16_t> const& v) {
    r->commands.idealColorCal.valid = 1;
    for (int k = 0; k < 4; ++k) r->commands.idealColorCal.values[k] = v[k];
  }
  static void Override(sDSCChannelInfo* r, std::vector<uint16_t> const& v) {
    r->commands.absColorCalOverride.valid = 1;
    for (int k = 0; k < 4; ++k) r->commands.absColorCalOverride.values[k] = v[k];
  }
  // The module's absolute calibration (the flag set).
  static void Module(unsigned long c, std::vector<uint16_t> const& v) {
    sCICHwInfo& info = camera::fakes::Capture::hwInfo[c];
    info.absColorCal[0] = v[0] | uint32_t{v[1]} << 16;
    info.absColorCal[1] = v[2] | uint32_t{v[3]} << 16;
    info.absColorCalByte = 1;
  }
  void SetUp() override {
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Capture::Reset();
  }
  void TearDown() override { camera::fakes::Capture::Reset(); }
};

TEST_F(ColourCalibration, TheBiasesAreTheSourceOverTheIdealWithEachMissingTermAtOne) {
  struct Case {
    char const* what;
    bool ideal;                  // a valid ideal of 0x1000 each
    std::vector<uint16_t> nvm;   // the module's (empty: none)
    std::vector<uint16_t> host;  // the host's override (empty: none)
    uint32_t dualMode;
    std::vector<uint16_t> dual;
    std::vector<uint16_t> biases;  // empty: nothing given
    std::vector<char const*> warnings;
    bool unflagged = false;  // the module's values without its flag
  } const cases[] = {
      {"the module's over the ideal", true, {0x0800, 0x1000, 0x2000, 0x0400}, {}, 0, {},
       {0x2000, 0x4000, 0x8000, 0x1000}, {}},
      {"a term of 0 is 1.0 with its line", true, {0, 0x0800, 0, 0x0800}, {}, 0, {},
       {16384, 0x2000, 16384, 0x2000}, {"WARNING: lowCCTrgBias defaulted to 1.0\n", "WARNING: hiCCTrgBias defaulted to 1.0\n"}},
      {"the other two terms of 0", true, {0x0800, 0, 0x0800, 0}, {}, 0, {},
       {0x2000, 16384, 0x2000, 16384}, {"WARNING: lowCCTbgBias defaulted to 1.0\n", "WARNING: hiCCTbgBias defaulted to 1.0\n"}},
      {"a ratio past 16 bits is held to 0xFFFF", true, {0x5000, 0x0800, 0x0800, 0x0800}, {}, 0, {},
       {0xFFFF, 0x2000, 0x2000, 0x2000}, {}},
      {"without a valid ideal every bias is 1.0", false, {0x0800, 0x1000, 0x2000, 0x0400}, {}, 0, {},
       {16384, 16384, 16384, 16384}, {}},
      {"no absolute calibration: nothing given", true, {}, {}, 0, {}, {}, {}},
      {"dual mode 1: the high pair recalibrated", true, {0x0800, 0x0800, 0x0800, 0x0800}, {}, 1,
       {0x0400, 0x2000, 0x0100, 0x0200}, {0x2000, 0x2000, 0x1000, 0x8000}, {}},
      {"dual mode 2: both pairs", true, {0x0800, 0x0800, 0x0800, 0x0800}, {}, 2,
       {0x0400, 0x2000, 0x0100, 0x0200}, {0x0400, 0x0800, 0x1000, 0x8000}, {}},
      {"a dual mode alone is no calibration", true, {}, {}, 2, {0x0400, 0x2000, 0x0100, 0x0200}, {}, {}},
      {"the module's values without its flag are none", true, {0x0800, 0x1000, 0x2000, 0x0400}, {}, 0, {}, {}, {},
       true},
      {"dual mode 3 recalibrates the high pair only", true, {0x0800, 0x0800, 0x0800, 0x0800}, {}, 3,
       {0x0400, 0x2000, 0x0100, 0x0200}, {0x2000, 0x2000, 0x1000, 0x8000}, {}},
  };
  KernelHarness h;
  h.Run([&] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    ASSERT_EQ(msc->ChannelSetup(1), 0);
    sDSCChannelInfo* r = msc->Channel(1);
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      camera::fakes::Recorder::Instance().Reset();
      camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
      camera::fakes::Capture::Reset();
      r->commands.idealColorCal = {};
      if (c.ideal) Ideal(r, {0x1000, 0x1000, 0x1000, 0x1000});
      if (!c.nvm.empty()) Module(1, c.nvm);
      sCICHwInfo& info = camera::fakes::Capture::hwInfo[1];
      if (c.unflagged) info.absColorCalByte = 0;
      info.dualColorCalMode = c.dualMode;
      for (size_t k = 0; k < c.dual.size(); ++k) info.dualColorCal[k] = c.dual[k];
      camera::testing::printed.clear();
      EXPECT_EQ(msc->ConfigABSColorCal(r), 0);
      std::vector<std::string> want;
      if (!c.biases.empty())
        want = {Call("SensorCalBiasSet", 1, c.biases), Call("SensorCalBiasChannelSet", 1, c.biases)};
      EXPECT_EQ(FilterCalls(), want);
      std::string lines;
      for (char const* w : c.warnings) lines += w;
      EXPECT_EQ(camera::testing::printed, lines);
    }
    delete msc;
  });
}

// The host's override replaces the module's values and is said with both,
// the ideal and the biases; the host's valid word is printed as given.
TEST_F(ColourCalibration, AHostOverrideIsUsedAndPrintedBesideTheModulesValues) {
  KernelHarness h;
  h.Run([&] {
    camera::testing::CommandLog log;
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, true, false, 0);
    ASSERT_EQ(msc->ChannelSetup(0), 0);
    sDSCChannelInfo* r = msc->Channel(0);
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    Module(0, {0x0111, 0x0222, 0x0333, 0x0444});
    camera::fakes::Capture::hwInfo[0].absColorCalByte = 9;  // the module's flag word, printed as it is
    Ideal(r, {0x1000, 0x1000, 0x2000, 0x1000});
    Override(r, {0x0800, 0x1000, 0x1000, 0x0400});
    camera::testing::printed.clear();
    EXPECT_EQ(msc->ConfigABSColorCal(r), 0);
    EXPECT_EQ(FilterCalls(), (std::vector<std::string>{Call("SensorCalBiasSet", 0, {0x2000, 0x4000, 0x2000, 0x1000}),
                                                       Call("SensorCalBiasChannelSet", 0, {0x2000, 0x4000, 0x2000, 0x1000})}));
    EXPECT_EQ(camera::testing::printed,
              "WARNING: Overriding absolute color cal from NVM\n"
              "abs nvm:   0111  0222  0333  0444  0009\n"
              "abs over:  0800  1000  1000  0400  0001\n"
              "ideal:     1000  1000  2000  1000  0001\n"
              "biases:    2000  4000  2000  1000\n");
    // Without valid ideal values the biases are 1.0, said with the ideal
    // line's valid word 0.
    r->commands.idealColorCal.valid = 0;
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    camera::testing::printed.clear();
    EXPECT_EQ(msc->ConfigABSColorCal(r), 0);
    EXPECT_EQ(FilterCalls()[0], Call("SensorCalBiasSet", 0, {16384, 16384, 16384, 16384}));
    EXPECT_NE(camera::testing::printed.find("ideal:     1000  1000  2000  1000  0000\n"), std::string::npos)
        << camera::testing::printed;
    // An override stands even for a module without an absolute calibration.
    camera::fakes::Capture::hwInfo[0].absColorCalByte = 0;
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x1);
    EXPECT_EQ(msc->ConfigABSColorCal(r), 0);
    EXPECT_EQ(FilterCalls().size(), 2u);
    // Without printing nothing is said.
    msc->printEnabled = false;
    camera::testing::printed.clear();
    EXPECT_EQ(msc->ConfigABSColorCal(r), 0);
    EXPECT_EQ(camera::testing::printed, "");
    delete msc;
  });
}

// The walk: only the channels the filter has in its multi-frame use, with
// a sensor and a set-up; the own channel's biases also as the filter's
// own. A failed hardware-information read is the answer and gives
// nothing; a filter's refusal is the answer.
TEST_F(ColourCalibration, OnlyTheFiltersSetUpChannelsWithASensorAreGivenAndFailuresAreTheAnswer) {
  KernelHarness h;
  h.Run([&] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    for (unsigned long c : {0ul, 1ul, 2ul}) {
      ASSERT_EQ(msc->ChannelSetup(c), 0);
      Module(c, {0x0800, 0x0800, 0x0800, 0x0800});
      Ideal(msc->Channel(c), {0x1000, 0x1000, 0x1000, 0x1000});
    }
    Module(3, {0x0800, 0x0800, 0x0800, 0x0800});  // no set-up
    Ideal(msc->Channel(3), {0x1000, 0x1000, 0x1000, 0x1000});
    uint32_t const sensors = CDSController::sensorMask;
    CDSController::sensorMask = 0xB;  // channel 2 has no sensor
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0xF);
    std::vector<uint16_t> const b = {0x2000, 0x2000, 0x2000, 0x2000};
    EXPECT_EQ(msc->ConfigABSColorCal(msc->Channel(1)), 0);
    EXPECT_EQ(FilterCalls(), (std::vector<std::string>{Call("SensorCalBiasChannelSet", 0, b), Call("SensorCalBiasSet", 1, b),
                                                       Call("SensorCalBiasChannelSet", 1, b)}));
    // Channel 0 left out of the filter's use.
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    EXPECT_EQ(msc->ConfigABSColorCal(msc->Channel(1)), 0);
    EXPECT_EQ(FilterCalls().size(), 2u);
    // The hardware information refused: its status, nothing given.
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    camera::fakes::Recorder::Instance().Script("CICBase::HwInfoGet", {static_cast<uint64_t>(-5)});
    EXPECT_EQ(msc->ConfigABSColorCal(msc->Channel(1)), -5);
    EXPECT_EQ(FilterCalls(), std::vector<std::string>{});
    // The filter refusing the channel's biases.
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    camera::fakes::Recorder::Instance().Script("CAWBBase::SensorCalBiasChannelSet", {3});
    EXPECT_EQ(msc->ConfigABSColorCal(msc->Channel(1)), 3);
    // A channel without the filter walks nothing.
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0xF);
    msc->Channel(1)->commands.awbFilter = 0;
    EXPECT_EQ(msc->ConfigABSColorCal(msc->Channel(1)), 0);
    EXPECT_EQ(msc->ConfigDualColorReCalData(msc->Channel(1)), 0);
    EXPECT_FALSE(msc->GetIdealColorCalData(msc->Channel(1)));
    EXPECT_EQ(FilterCalls(), std::vector<std::string>{});
    CDSController::sensorMask = sensors;
    delete msc;
  });
}

// The recalibrated pairs and the ideal values as the filter receives them,
// and the channel reset's control loops giving all three.
TEST_F(ColourCalibration, RecalibratedPairsAndIdealValuesReachTheFilterAndTheResetGivesThemAll) {
  KernelHarness h;
  h.Run([&] {
    auto* msc = new CDSController("MSC", nullptr, false, nullptr, 4, false, false, 0);
    for (unsigned long c : {0ul, 1ul, 2ul}) ASSERT_EQ(msc->ChannelSetup(c), 0);
    Module(0, {0x0101, 0x0202, 0x0303, 0x0404});
    Module(1, {0x0111, 0x0222, 0x0333, 0x0444});
    Module(2, {0x0121, 0x0222, 0x0323, 0x0424});
    Module(3, {0x0131, 0x0232, 0x0333, 0x0434});  // no set-up
    camera::fakes::Capture::hwInfo[0].dualColorCalMode = 1;
    camera::fakes::Capture::hwInfo[1].dualColorCalMode = 2;
    camera::fakes::Capture::hwInfo[2].dualColorCalMode = 3;  // as 1
    camera::fakes::Capture::hwInfo[3].dualColorCalMode = 2;
    for (unsigned long c : {0ul, 1ul, 2ul, 3ul})
      for (uint16_t k = 0; k < 4; ++k) camera::fakes::Capture::hwInfo[c].dualColorCal[k] = static_cast<uint16_t>(0x0A00 + 16 * c + k);
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0xF);
    EXPECT_EQ(msc->ConfigDualColorReCalData(msc->Channel(0)), 0);
    EXPECT_EQ(FilterCalls(), (std::vector<std::string>{Call("MultiSensorColorCalAbsSet", 0, {0x0101, 0x0202, 0x0A00, 0x0A01}),
                                                       Call("MultiSensorColorCalAbsSet", 1, {0x0A12, 0x0A13, 0x0A10, 0x0A11}),
                                                       Call("MultiSensorColorCalAbsSet", 2, {0x0121, 0x0222, 0x0A20, 0x0A21})}));
    // No dual mode: nothing.
    for (unsigned long c : {0ul, 1ul, 2ul, 3ul}) camera::fakes::Capture::hwInfo[c].dualColorCalMode = 0;
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x3);
    EXPECT_EQ(msc->ConfigDualColorReCalData(msc->Channel(0)), 0);
    EXPECT_EQ(FilterCalls(), std::vector<std::string>{});

    // The ideal values: zeros while the host gave none; the answer is the
    // last channel's validity.
    Ideal(msc->Channel(0), {0x1111, 0x2222, 0x3333, 0x4444});
    EXPECT_FALSE(msc->GetIdealColorCalData(msc->Channel(0)));
    EXPECT_EQ(FilterCalls(), (std::vector<std::string>{Call("SensorCalIdealChannelSet", 0, {0x1111, 0x2222, 0x3333, 0x4444}),
                                                       Call("SensorCalIdealChannelSet", 1, {0, 0, 0, 0})}));
    Ideal(msc->Channel(1), {1, 2, 3, 4});
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    EXPECT_TRUE(msc->GetIdealColorCalData(msc->Channel(0)));
    EXPECT_EQ(FilterCalls(), std::vector<std::string>{Call("SensorCalIdealChannelSet", 1, {1, 2, 3, 4})});

    // The control loops: the biases, the pairs and the ideal values in that
    // order; a refusal of the biases is the answer.
    camera::fakes::Capture::hwInfo[1].dualColorCalMode = 1;
    camera::fakes::Recorder::Instance().Reset();
    camera::fakes::Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
    camera::fakes::Recorder::Instance().Script("CAWBBase::SensorCalBiasChannelSet", {4});
    EXPECT_EQ(msc->ControlLoopInit(1, 0), 4);
    std::vector<std::string> const calls = FilterCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rfind("CAWBBase::SensorCalBiasSet(1, ", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1].rfind("CAWBBase::SensorCalBiasChannelSet(1, ", 0), 0u) << calls[1];
    EXPECT_EQ(calls[2].rfind("CAWBBase::MultiSensorColorCalAbsSet(1, ", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3], Call("SensorCalIdealChannelSet", 1, {1, 2, 3, 4}));
    EXPECT_EQ(msc->ControlLoopInit(4, 0), -1);
    delete msc;
  });
}

}  // namespace

namespace {

// The channel reset's control loops hand the white balance the sensor's
// pixel clock from the capture's information, only for a channel with a
// sensor and a white-balance filter; a failing information read or
// hand-over is the answer (after the exposure's), and the colour
// calibration still follows.
TEST_F(ColourCalibration, TheControlLoopsGiveTheWhiteBalanceTheSensorsPixelClock) {
  using camera::fakes::Arg;
  using camera::fakes::Recorder;
  struct Case {
    char const* what;
    bool sensor, awb;
    int hwStatus, infoStatus, clockStatus, maxDgStatus;
    bool infoRead, clockGiven;
    int status;
  };
  Case const cases[] = {
      {"sensor and filter", true, true, 0, 0, 0, 0, true, true, 0},
      {"no sensor", false, true, 0, 0, 0, 0, false, false, 0},
      {"hardware unreadable", true, true, -5, 0, 0, 0, false, false, 0},
      {"no white balance", true, false, 0, 0, 0, 0, true, false, 0},
      {"information refused", true, true, 0, 6, 0, 0, true, false, 6},
      {"clock refused", true, true, 0, 0, 7, 0, true, true, 7},
      {"exposure first", true, true, 0, 0, 7, 3, true, true, 3},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&] {
      Recorder::Instance().Reset();
      camera::fakes::Capture::Reset();
      auto* msc = new CDSController("MSC", nullptr, false, nullptr, 2, false, false, 0);
      ASSERT_EQ(msc->ChannelSetup(1), 0);
      msc->Channel(1)->commands.awbFilter = k.awb;
      camera::fakes::Capture::hwInfo[1].sensorPresent = k.sensor;
      camera::fakes::Capture::info[1].pixelClock = 0x12345678;
      Recorder::Instance().Reset();
      Recorder::Instance().Default("CAWBBase::ChannelInMF.value", 0x2);
      if (k.hwStatus) Recorder::Instance().Script("CICBase::HwInfoGet", {static_cast<uint64_t>(k.hwStatus)});
      if (k.infoStatus) Recorder::Instance().Script("CICBase::InfoGet", {static_cast<uint64_t>(k.infoStatus)});
      if (k.clockStatus)
        Recorder::Instance().Script("CAWBBase::SensorClockFreqSet", {static_cast<uint64_t>(k.clockStatus)});
      if (k.maxDgStatus) Recorder::Instance().Script("CAEBase::MaxDGSet", {static_cast<uint64_t>(k.maxDgStatus)});
      EXPECT_EQ(msc->ControlLoopInit(1, 0), k.status) << k.what;
      EXPECT_EQ(Recorder::Instance().Count("CICBase::InfoGet"), k.infoRead ? 1u : 0u) << k.what;
      std::vector<std::string> clocks;
      for (std::string const& c : Recorder::Instance().Calls())
        if (c.rfind("CAWBBase::SensorClockFreqSet", 0) == 0) clocks.push_back(c);
      EXPECT_EQ(clocks, k.clockGiven ? std::vector<std::string>{"CAWBBase::SensorClockFreqSet(1, " + Arg(0x12345678) + ")"}
                                     : std::vector<std::string>{})
          << k.what;
      // The ideal values go after it whatever it answered.
      EXPECT_EQ(Recorder::Instance().Count("CAWBBase::SensorCalIdealChannelSet"), k.awb ? 1u : 0u) << k.what;
      delete msc;
    });
  }
}

}  // namespace
