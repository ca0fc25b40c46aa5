// The newest generation's algorithm control on the kernel with a recording
// engine client, scaler driver and flow: drivers and defaults, channel
// initialisation, requests from a pool that runs dry, the block groups of a
// frame, the destination mask, the statistics rearranged and posted once
// per pin, the video and still requests (set-up, steady state, restarts,
// refused commands), the back-end scaler, and host metadata that lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "isp/front_end.h"
#include "algo_control_wendo_world.h"
#include "camera/algo_misc.h"
#include "camera/adaptive_ls.h"
#include "camera/dpc_filter.h"
#include "camera/lens_shading.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/af_stats_config.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/tone_curve.h"
#include "bsp/heap.h"
#include "bsp_port/arm_host.h"

namespace {

using namespace wendo_testing;
using yomble::testing::KernelHarness;

// --- Drivers, defaults and channel initialisation ----------------------------------------

TEST_F(AlgoWendo, DriversAreMadeOnceAndTheFaceDetectorAnewOnEveryInit) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    std::vector<std::string> const& d = r.engine[1].drivers;
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d[0], "AlgoCtrlRawProcDrv01");
    EXPECT_EQ(d[4], "AlgoCtrlBESProcDrv01");
    EXPECT_EQ(d[5], "AlgoCtrlBEIFProcDrv01");
    EXPECT_EQ(d[6], "AlgoCtrlFEStatsProcDrv01");
    EXPECT_EQ(d[8], "AlgoCtrlFDDrv01");
    EXPECT_EQ(d[9], "AlgoCtrlVisStatsDrv01");
    // The lens-shading generator and the adaptive engine are the channel's
    // own objects, not the engine's drivers.
    sAlgoControlChDescr* descr = r.algo->Descr(1);
    CLensShading* const ls = descr->lensShading;
    CAdaptiveLS* const als = descr->adaptiveLS;
    EXPECT_NE(ls, nullptr);
    EXPECT_NE(als, nullptr);
    // A second creation: only the face detector is made again, and the old
    // one goes; the lens-shading objects (and what the host gave them) stay.
    als->SetEnable(true, 2);
    r.algo->CreateHWDriver(1);
    EXPECT_EQ(d.size(), 11u);
    EXPECT_EQ(d.back(), "AlgoCtrlFDDrv01");
    EXPECT_EQ(r.engine[1].deleted, 1u);
    EXPECT_EQ(descr->lensShading, ls);
    EXPECT_EQ(descr->adaptiveLS, als);
    EXPECT_TRUE(als->GetEnable());
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheProcessingPipeStartsTheTemporalFilter) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    // The downstream initialisation ran it with the defaults.
    std::vector<std::string> const& log = r.engine[0].noi.log;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "CTFConfig(0,0,0,0,0)");
    EXPECT_EQ(log[1], "CTFBypass(0)");
    EXPECT_EQ(log[2], "Chroma(18,-2,0/16,9,0,-1,0)");
    // The TF flags: bit 2 the configuration's flag, bit 1 the bypass.
    sAlgoWendoCh& w = r.W(0);
    w.tfFlag = 6, w.tfConfig[0] = 5, w.tfConfig[1] = 1;
    r.engine[0].noi.log.clear();
    r.algo->ProcessingPipeInit(0);
    EXPECT_EQ(log, (std::vector<std::string>{"CTFConfig(5,1,1,0,0)", "CTFBypass(1)", "Chroma(18,-2,0/16,9,0,-1,0)"}));
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ChannelDefaultsComeBackWithTheReset) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.hrdParam[0] = 7;
    w.hrdParam[3] = 9;
    w.tfBufferCode = 255;
    w.rnfRadialGain[100] = 1;
    w.sizeSetupFlag = 0;
    ASSERT_EQ(r.algo->Reset(0), 0u);
    EXPECT_EQ(w.hrdParam[0], 128);
    EXPECT_EQ(w.hrdParam[3], 0);
    EXPECT_EQ(w.tfBufferCode, 3);
    EXPECT_EQ(w.tfFlag, 0);
    EXPECT_EQ(w.sizeSetupFlag, 1);
    for (uint16_t g : w.rnfRadialGain) ASSERT_EQ(g, 4096);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ChannelInitWritesTheCurvesEnablesTheScalersAndTheScoreRows) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    EXPECT_EQ(r.engine[0].tables[69], 257u);
    EXPECT_EQ(r.engine[0].tables[77], 257u);
    EXPECT_EQ(r.engine[0].tables[103], 4913u);
    EXPECT_EQ(r.engine[0].tables[39], 240u);
    EXPECT_EQ(r.engine[0].tables[55], 240u);
    std::vector<std::string> const& b = r.engine[0].bes.log;
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[0], "EnableScaler(1,0)");
    EXPECT_EQ(b[1], "EnableScalerOutput(1,0)");
    EXPECT_EQ(b[2], "EnableScaler(1,1)");
    EXPECT_EQ(b[3], "EnableScalerOutput(1,1)");
    EXPECT_EQ(r.W(0).tfInitFlag, 1);
    EXPECT_FLOAT_EQ(r.W(0).hdrScore.termWeight[1], 1.3629f);
    EXPECT_FLOAT_EQ(r.W(2).hdrScore.termWeight[1], 0.86547f);
    EXPECT_EQ(r.W(3).hdrScore.termCount, 0);  // channel 3 keeps what it had
    // The depth stage's decimation follows the channel's depth switch at
    // the start: a period of 2 with it on, 1 off.
    {
      CPipelineDecimationService decimation;
      CPipelineDecimationService::instance = &decimation;
      int slot = -1, pipeline = 0;
      uint32_t pattern = 0, period = 0;
      r.algo->Descr(1)->general.pdeEnable = 1;
      r.algo->ChannelInit(1);
      EXPECT_EQ(decimation.GetConfigSetting(16, slot, pipeline, &pattern, &period), 0);
      EXPECT_EQ(pattern, 1u);
      EXPECT_EQ(period, 2u);
      r.algo->Descr(1)->general.pdeEnable = 0;
      r.algo->ChannelInit(1);
      EXPECT_EQ(decimation.GetConfigSetting(16, slot, pipeline, &pattern, &period), 0);
      EXPECT_EQ(period, 1u);
      CPipelineDecimationService::instance = nullptr;
    }
    // Without a distortion multi-driver every channel's strengths are 1.0
    // and the fifth channel says so.
    for (unsigned long c = 0; c < 5; ++c) EXPECT_FLOAT_EQ(r.W(c).tileGDCStrength[0], 1.0f);
    EXPECT_TRUE(Has("AlgoCtrl: ChannelInit: No CDistMultiDrv found!"));
    // The score: bias plus the weighted terms, clamped to [0, 1].
    uint32_t hist[256] = {};
    hist[254] = 1;
    EXPECT_NEAR(r.algo->HDRScore(0, hist, hist, hist), -0.002257f - 0.36525f + 0.91765f - 0.31802f, 1e-4);
    hist[255] = 16;
    EXPECT_FLOAT_EQ(r.algo->HDRScore(0, hist, hist, hist), 1.0f);
    r.Destroy();
  });
}

// An engine whose face-detector driver is a block of the system's heap.
struct HeapFDEngine : EngineRec {
  unsigned live = 0;
  void* DriverCreate(eAlgoWendoDriver k, char const* name) override {
    if (k != kDrvFD) return EngineRec::DriverCreate(k, name);
    ++live;
    return _yombleMalloc(640);
  }
  void DriverDelete(eAlgoWendoDriver k, void* d) override {
    if (k != kDrvFD) return EngineRec::DriverDelete(k, d);
    --live;
    _yombleFree(d);
  }
};

TEST_F(AlgoWendo, AHundredFaceDetectorCreationsLeaveTheHeapAsTheFirstLeftIt) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1, false));
    HeapFDEngine engine;
    ASSERT_EQ(r.algo->DownstreamInit(0, &r.flow[0], &r.still[0], &engine), 0u);
    EXPECT_EQ(engine.live, 1u);
    size_t const bytes = heap_space_allocated();
    size_t const blocks = heap_main()->allocatedBlocks;
    for (unsigned i = 0; i < 100; ++i) r.algo->CreateHWDriver(0);
    EXPECT_EQ(engine.live, 1u);
    EXPECT_EQ(heap_space_allocated(), bytes);
    EXPECT_EQ(heap_main()->allocatedBlocks, blocks);
    r.Destroy();
    EXPECT_EQ(engine.live, 0u);  // the filter's destructor lets the last one go
  });
}

// --- Requests ---------------------------------------------------------------------------

TEST_F(AlgoWendo, AnEmptyPoolOrAnIndexWithoutRecordGivesNoRequest) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoControlChDescr* d = r.algo->Descr(0);
    EngineRec& e = r.engine[0];
    e.requests = 2;
    r.algo->GetResource(0);
    EXPECT_EQ(d->resourceHeld, 1u);
    EXPECT_EQ(r.W(0).ispReq[0].index, 0u);
    EXPECT_EQ(r.W(0).ispReq[1].index, 0u);
    d->resourceHeld = 0;
    e.noRecord[1] = true;
    r.algo->GetResource(0);
    EXPECT_EQ(d->resourceHeld, 0u);  // index 1 has no record: given back
    EXPECT_FALSE(e.out[1]);
    e.noRecord[1] = false;
    r.algo->GetResource(0);
    EXPECT_EQ(d->ispReqId, 1u);
    d->resourceHeld = 0;
    r.algo->GetResource(0);  // the pool is empty
    EXPECT_EQ(d->resourceHeld, 0u);
    r.algo->ReturnIspClientReq(0, 0);
    r.algo->ReturnIspClientReq(0, 1);
    EXPECT_EQ(e.Free(), 2u);
    EXPECT_EQ(e.returnsNotOut, 0u);
    r.Destroy();
  });
}

// --- Block groups -----------------------------------------------------------------------

TEST_F(AlgoWendo, TheFrameFormatAndTheProcessingConfigChooseTheGroups) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    struct Case {
      uint32_t format, config;
      char const* groups;
    } const cases[] = {
        {36, 0, "SFpRDCVBdM"}, {32, 0, "SDCVBdM"}, {35, 0, "SCVBdM"}, {37, 0, "SVBdM"},
        {39, 0, "SVBdM"},      {36, 1, "SFpM"},    {36, 2, "SM"},
    };
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      f.m->mdFrameFormat = c.format;
      r.W(0).cameraProcessingConfig = c.config;
      r.algo->groups.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->groups, c.groups) << c.format << "/" << c.config;
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, HostMetadataFollowsTheLastPassOnly) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoControlChDescr* d = r.algo->Descr(0);
    struct Case {
      uint32_t mode, pass;
      bool host;
    } const cases[] = {{3, 0, false}, {3, 1, true}, {3, 2, false}, {2, 2, false}, {2, 3, true}, {1, 1, true}};
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      f.m->mdFrameFormat = 36;
      d->mpOn = 1;
      d->isStill = 1;
      d->mp.mpMode = c.mode;
      d->mp.passId = static_cast<uint16_t>(c.pass);
      r.algo->groups.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->groups.find('M') != std::string::npos, c.host) << c.mode << "/" << c.pass;
    }
    // A pass mode outside the table counts as 0, with a line.
    Frame f(r.store, 2);
    d->mp.mpMode = 7;
    r.algo->ChannelProcess(0, f.E());
    EXPECT_TRUE(Has("pass mode 7 out of range, taken as 0"));
    d->mpOn = 0;
    d->isStill = 0;
    d->mp.mpMode = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AHueMapStepWithoutItsBufferFallsBackToThePlainInput) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoControlChDescr* d = r.algo->Descr(0);
    d->msOn = 1;
    d->ms.going = 1;
    d->ms.msMode = 2;
    d->ms.stepId = 0;
    Frame f(r.store, 1);
    f.m->mdSizes.rawSize[0] = 4000;
    f.m->mdSizes.rawSize[1] = 3000;
    r.algo->ChannelMultiStepProcess(0, f.E());
    EXPECT_EQ(r.algo->groups, "H");
    EXPECT_EQ(r.flow[0].input.dataSrcOverride, 18u);
    EXPECT_EQ(r.flow[0].input.width, 4000u);
    EXPECT_EQ(r.W(0).destMask[0], 0x400u);
    d->msOn = 0;
    d->ms.going = 0;
    d->ms.msMode = 0;
    r.Destroy();
  });
}

// The flow's input window is the frame's raw window: its origin and size
// (the binned size for a still from the sensor), each dual-rescaler half
// the raw window's split; the next frame's window replaces it. The raw
// scalers' sizes follow it: what one scaler processes (a half and the 64
// overlapping columns when split) and the raw-scaled output width, which
// the split, the phase-detection windows and the static defect list take.
TEST_F(AlgoWendo, TheInputWindowIsTheFramesRawWindow) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    struct Case {
      char const* what;
      uint16_t x, y;
      uint32_t w, h;
      bool dual;
      uint16_t splitW, scalerW, outputW;
    } const cases[] = {
        {"the whole raw frame", 0, 0, 4000, 3000, false, 4000, 4000, 4000},
        {"a window inside the sensor", 16, 8, 1920, 1080, false, 1920, 1920, 1920},
        {"two rescaler halves", 0, 0, 4000, 3000, true, 2000, 2064, 2000},
        {"no raw size", 0, 0, 0, 0, false, 0, 0, 0},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      r.W(0).dualRscl = c.dual;
      Frame f(r.store, frame++);
      f.m->mdSizes.rawOrigin[0] = c.x;
      f.m->mdSizes.rawOrigin[1] = c.y;
      f.m->mdSizes.rawSize[0] = c.w;
      f.m->mdSizes.rawSize[1] = c.h;
      r.algo->ChannelMultiStepProcess(0, f.E());
      sAlgoWendoCh const& w = r.W(0);
      EXPECT_EQ(w.inputX, c.x) << c.what;
      EXPECT_EQ(w.inputY, c.y) << c.what;
      EXPECT_EQ(w.inputWidth, c.w) << c.what;
      EXPECT_EQ(w.inputHeight, c.h) << c.what;
      EXPECT_EQ(w.rsclSplitW, c.splitW) << c.what;
      EXPECT_EQ(w.rsclSplitH, c.h) << c.what;
      EXPECT_EQ(w.rawScalerWidth, c.scalerW) << c.what;
      EXPECT_EQ(w.rawScalerHeight, c.h) << c.what;
      EXPECT_EQ(w.rawOutputWidth, c.outputW) << c.what;
    }
    r.W(0).dualRscl = 0;
    r.Destroy();
  });
}

// The frame's sizes come from the capture's raw geometry when the capture
// made the record: the raw window is the flow's input window, the crop is
// the whole window and the sensor crop the read-out window (the flow
// requests' two input rectangles). A record the capture did not make, or
// one without a raw window, keeps the sizes the record has.
TEST_F(AlgoWendo, TheFramesSizesComeFromTheCapturesRawGeometry) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    struct Case {
      char const* what;
      uint8_t valid;
      uint64_t guard;
      sBTRect rawWindow, sensorWindow;
      sBTRect input, crop, sensor;  // the input window as x, y, width, height
    } const cases[] = {
        {"the capture's 64 x 48 frame", 1, sICFrameMeta::kGuard, {0, 0, 64, 48}, {32, 0, 64, 48}, {0, 0, 64, 48},
         {0, 0, 64, 48}, {32, 0, 64, 48}},
        {"a full-size frame read out at an offset", 1, sICFrameMeta::kGuard, {0, 0, 4032, 3024}, {8, 4, 4032, 3024},
         {0, 0, 4032, 3024}, {0, 0, 4032, 3024}, {8, 4, 4032, 3024}},
        {"a capture record without a raw window", 1, sICFrameMeta::kGuard, {0, 0, 0, 0}, {32, 0, 64, 48},
         {16, 8, 1920, 1080}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a record the capture did not make", 0, sICFrameMeta::kGuard, {0, 0, 64, 48}, {32, 0, 64, 48},
         {16, 8, 1920, 1080}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a capture part with a broken guard", 1, 0x1234, {0, 0, 64, 48}, {32, 0, 64, 48}, {16, 8, 1920, 1080},
         {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      Frame f(r.store, frame++);
      sMetaData* record = MetaDataOf(f.meta);
      ASSERT_NE(record, nullptr);
      record->capture.valid = c.valid;
      record->capture.guard = c.guard;
      record->capture.rawWindow = c.rawWindow;
      record->capture.sensorWindow = c.sensorWindow;
      // What the record has of its own.
      f.m->mdSizes.rawOrigin[0] = 16;
      f.m->mdSizes.rawOrigin[1] = 8;
      f.m->mdSizes.rawSize[0] = 1920;
      f.m->mdSizes.rawSize[1] = 1080;
      sAlgoFrameMetaWendo const seen = Wendo::MetaOf(f.meta);
      if (c.crop.width) {
        EXPECT_EQ(seen.mdSizes.fullWidth, c.rawWindow.width) << c.what;
        EXPECT_EQ(seen.mdSizes.fullHeight, c.rawWindow.height) << c.what;
        EXPECT_EQ(seen.mdSizes.rawSizeBinned.width, c.rawWindow.width) << c.what;
        EXPECT_EQ(seen.mdSizes.rawSizeBinned.height, c.rawWindow.height) << c.what;
      }
      r.algo->ChannelMultiStepProcess(0, f.E());
      sAlgoWendoCh const& w = r.W(0);
      EXPECT_EQ(w.inputX, c.input.x) << c.what;
      EXPECT_EQ(w.inputY, c.input.y) << c.what;
      EXPECT_EQ(w.inputWidth, c.input.width) << c.what;
      EXPECT_EQ(w.inputHeight, c.input.height) << c.what;
      sBTRect const got[2] = {w.cropRect, w.sensorWindow}, want[2] = {c.crop, c.sensor};
      for (unsigned k = 0; k < 2; ++k) {
        EXPECT_EQ(got[k].x, want[k].x) << c.what << " rectangle " << k;
        EXPECT_EQ(got[k].y, want[k].y) << c.what << " rectangle " << k;
        EXPECT_EQ(got[k].width, want[k].width) << c.what << " rectangle " << k;
        EXPECT_EQ(got[k].height, want[k].height) << c.what << " rectangle " << k;
      }
      // The record's own part is not written: the sizes are the view's.
      EXPECT_EQ(f.m->mdSizes.rawSize[0], 1920u) << c.what;
    }
    r.Destroy();
  });
}

// A frame's pair mode is the pair's group of its capture's sync word while
// the pair runs synchronised: 2 for a frame both cameras took together,
// which is when the pair's finger-occlusion result goes to the host; 0 for
// a frame outside a synchronised pair, or without the capture's record.
TEST_F(AlgoWendo, TheFramesPairModeIsTheCapturesSyncWordsGroup) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    struct Case {
      char const* what;
      uint8_t valid;
      uint32_t word;
      uint8_t mode;
    } const cases[] = {
        {"both cameras' frame", 1, 0x82000007u, 2},
        {"one camera's frame", 1, 0x81000008u, 1},
        {"the pair not synchronised", 1, 0x02000009u, 0},
        {"a camera outside a pair", 1, 0, 0},
        {"a record the capture did not make", 0, 0x82000007u, 0},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      Frame f(r.store, frame++);
      sMetaData* record = MetaDataOf(f.meta);
      ASSERT_NE(record, nullptr);
      record->capture.valid = c.valid;
      record->capture.guard = sICFrameMeta::kGuard;
      record->capture.ae.syncCounter = c.word;
      f.m->mdSizes.pairMode = 0;
      EXPECT_EQ(Wendo::MetaOf(f.meta).mdSizes.pairMode, c.mode) << c.what;
    }
    r.Destroy();
  });
}

// --- The destination mask -----------------------------------------------------------------

TEST_F(AlgoWendo, TheDestinationMaskOfEachPath) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      char const* what;
      uint8_t outputs, backEnd, multiStep, stepMode, stepIndex, multiPass, passMode, passIndex, passFlags, config,
          sbs, rawOnly;
      uint32_t mask;
    } const cases[] = {
        {"plain, outputs off, back end skipped", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x807D},
        {"plain, outputs on, back end ran", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x83FD},
        {"step 0 of mode 2", 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x400},
        {"step 0 of mode 3", 1, 1, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x400},
        {"pyramid step", 1, 1, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0x80},
        {"short pass", 1, 0, 0, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5},
        {"pass 1 of mode 3 with the back end", 1, 1, 0, 0, 0, 1, 3, 1, 0, 0, 0, 0, 0x83FD},
        {"pass 2 of mode 3", 1, 1, 0, 0, 0, 1, 3, 2, 0, 0, 0, 0, 0},
        {"pass 1 of mode 2", 1, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0x7D},
        {"config 2", 1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},
        {"config 1", 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1},
        {"SBS", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x9BFD},
        {"SBS with raw only", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0x80},
    };
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      f.m->mdPassFlags = c.passFlags;
      w.outputEnable[0] = w.outputEnable[1] = c.outputs;
      w.outputEnable[2] = c.outputs;
      w.backEndRan = c.backEnd;
      w.multiStep = c.multiStep;
      w.stepMode = c.stepMode;
      w.stepIndex = c.stepIndex;
      w.multiPass = c.multiPass;
      w.inPass = c.multiPass;
      w.passMode = c.passMode;
      w.passIndex = c.passIndex;
      w.cameraProcessingConfig = c.config;
      w.sbsFrame = c.sbs;
      w.rawDestOnly = c.rawOnly;
      r.algo->MainProcessingDestSetup(0, f.meta, nullptr);
      EXPECT_EQ(w.destMask[c.multiPass ? 1 : 0], c.mask) << c.what;  // a pass goes to the still flow
    }
    r.Destroy();
  });
}

// --- Statistics ---------------------------------------------------------------------------

// A statistics record header: the data offset and the optional blocks.
void StatHeader(uint8_t* r, uint32_t data) {
  std::memcpy(r + 16272, &data, 4);
}

TEST_F(AlgoWendo, WindowBlocksAreRearrangedAndFocusRecordsStayInTheirSlots) {
  h.Run([] {
    std::vector<uint8_t> rec(40000, 0);
    uint8_t* r = rec.data();
    uint32_t const D = 16392;
    StatHeader(r, D);
    // AE windows 0 and 3 (3 of 96 bytes), focus windows 2 and 15 with all parts.
    r[132] = 1;
    r[135] = 1;
    uint16_t const big = 1 << 3;
    std::memcpy(r + 264, &big, 2);
    uint32_t one = 1;
    std::memcpy(r + 4, &one, 4);
    std::memcpy(r + 16, &one, 4);
    r[148 + 2] = 1;
    r[148 + 15] = 1;
    uint16_t const all = 0xFFFF;
    std::memcpy(r + 266, &all, 2);
    std::memcpy(r + 268, &all, 2);
    std::memcpy(r + 270, &all, 2);
    uint64_t const S = D, T = S + 4864;
    std::memset(r + S, 0xA0, 64);       // window 0
    std::memset(r + S + 64, 0xA3, 96);  // window 3
    uint64_t af = S + 160;
    std::memset(r + af, 0xB2, 256);
    std::memset(r + af + 256, 0xBF, 256);
    ASSERT_TRUE(Wendo::FEStatRearrange(r, rec.size()));
    EXPECT_EQ(r[T], 0xA0);
    EXPECT_EQ(r[T + 288], 0xA3);
    EXPECT_EQ(r[T + 288 + 95], 0xA3);
    uint64_t const R2 = T + 768 + 252 * 2, R15 = T + 768 + 252 * 15;
    EXPECT_EQ(r[R2], 0xB2);
    EXPECT_EQ(r[R2 + 251], 0xB2);
    EXPECT_NE(r[R2 + 252], 0xB2);  // the next record is not touched
    EXPECT_EQ(r[R15 + 251], 0xBF);
    EXPECT_NE(r[R15 + 252], 0xBF);  // nothing past the last slot
    // A data offset past the buffer: refused, nothing moved.
    StatHeader(r, 39000);
    EXPECT_FALSE(Wendo::FEStatRearrange(r, rec.size()));
    StatHeader(r, 0xFFFFFFF0u);
    EXPECT_FALSE(Wendo::FEStatRearrange(r, rec.size()));
    EXPECT_FALSE(Wendo::FEStatRearrange(r, 100));
  });
}

// A bundle of the flow's algorithm data with statistics outputs in slots 7
// and 8, each holding one reference of the flow; the processed entry's
// header copies follow its frame buffers.
struct Bundle {
  CBuffer* alg = nullptr;
  CBuffer* out[2] = {};
  CBuffer* hw[2] = {};
  Bundle(Store& s) {
    alg = Store::Take(s.bundles);
    auto** slots = static_cast<CBuffer**>(alg->Data(0));
    for (unsigned k = 0; k < 2; ++k) {
      out[k] = Store::Take(s.stats);
      hw[k] = Store::Take(s.stats);
      StatHeader(static_cast<uint8_t*>(hw[k]->Data(0)), 16392);
      slots[7 + k] = out[k];
    }
  }
  // The header copies as the entry's slots 3 and 4, behind its frame buffers.
  void Attach(Frame& f) {
    f.box->e.ref.buffers[3] = hw[0];
    f.box->e.ref.buffers[4] = hw[1];
    f.box->e.ref.count = 5;
  }
};

TEST_F(AlgoWendo, StatisticsGoToThePinsTheFrameAskedForRetainedOncePerPost) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    for (unsigned long p : {6ul, 7ul, 9ul, 10ul}) r.Pin(0, p);
    sAlgoWendoCh& w = r.W(0);
    w.feStat[0].enable = 1;
    struct Case {
      uint8_t bits;
      unsigned ae, af, awb, lsc;
    } const cases[] = {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {3, 1, 0, 1, 0}, {15, 1, 1, 1, 1}};
    for (Case const& c : cases) {
      Frame f(r.store, 5);
      f.m->mdStatsRequest = c.bits;
      f.m->mdFaceField = 0xFD;  // three bits: 5
      Bundle b(r.store);
      b.Attach(f);
      sAlgoStatReturn x{};
      x.frame = 5;
      CBuffer* msg[1] = {b.alg};
      int32_t const held = b.out[0]->GetRetain();
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      unsigned const posts = c.ae + c.af + c.awb + c.lsc;
      EXPECT_EQ(b.out[0]->GetRetain(), static_cast<int32_t>(held + posts)) << int(c.bits);
      yombleMsg m{};
      EXPECT_EQ(r.Drain(0, 6, &m), c.ae);
      if (c.ae) {
        uint32_t id;
        std::memcpy(&id, m.ref.extra, 4);
        EXPECT_EQ(id & 0xFF0000FFu, CAlgoControlWendo::kStatTypeFE & 0xFF0000FFu);
        EXPECT_EQ(m.ref.count, 4u);
        EXPECT_EQ(m.ref.buffers[1], f.meta);
        // The id, the frame and the frame's face field.
        uint32_t words[3] = {0, 0, 0};
        std::memcpy(words, m.ref.extra, sizeof words);
        EXPECT_EQ(words[1], 5u);
        EXPECT_EQ(words[2], 5u);
        EXPECT_EQ(m.header & 0xFF, yombleMsg::kRefLength + 12);
      }
      yombleMsg af{}, awb{}, lsc{};
      EXPECT_EQ(r.Drain(0, 7, &af), c.af);
      EXPECT_EQ(r.Drain(0, 9, &awb), c.awb);
      EXPECT_EQ(r.Drain(0, 10, &lsc), c.lsc);
      if (c.bits == 15) {
        // Bits 8-23 of the id count the filter's messages: posted in the
        // order of pins 6, 9, 7 and 10, one apart.
        uint32_t ids[4];
        yombleMsg const* const order[4] = {&m, &awb, &af, &lsc};
        for (unsigned k = 0; k < 4; ++k) std::memcpy(&ids[k], order[k]->ref.extra, 4);
        for (unsigned k = 1; k < 4; ++k) EXPECT_EQ((ids[k] >> 8) & 0xFFFF, ((ids[0] >> 8) + k) & 0xFFFF) << k;
        EXPECT_EQ(ids[0] >> 24, CAlgoControlWendo::kStatTypeFE >> 24);
      }
      EXPECT_EQ(b.out[0]->GetRetain(), held);
      // The bundle's own references and the message buffer go with the frame.
      r.algo->StatsBuffFree(1, msg);
      b.hw[0]->Release(false, false);
      b.hw[1]->Release(false, false);
      EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
      EXPECT_EQ(r.store.bundles->BufferInPoolGet(), static_cast<int>(r.store.bundles->Capacity()));
    }
    r.Destroy();
  });
}

// The output pins by their numbers: the flow graph binds each channel's
// pipes at these indices (channel x 18 + pin).
TEST_F(AlgoWendo, TheOutputPinsKeepTheirNumbers) {
  struct Case {
    eCAlgoControlOutputPin pin;
    unsigned long number;
  } const cases[] = {
      {CALGOCONTROL_OUTPUT_LTM, 0},
      {CALGOCONTROL_OUTPUT_FLOW, 1},
      {CALGOCONTROL_OUTPUT_DPC_STAT, 2},
      {CALGOCONTROL_OUTPUT_FPCAFE, 3},
      {CALGOCONTROL_OUTPUT_RGBHIST, 4},
      {CALGOCONTROL_OUTPUT_FLOW_STILL, 5},
      {CALGOCONTROL_OUTPUT_AE, 6},
      {CALGOCONTROL_OUTPUT_AF_STAT0, 7},
      {CALGOCONTROL_OUTPUT_AWB, 9},
      {CALGOCONTROL_OUTPUT_LSC, 10},
      {CALGOCONTROL_OUTPUT_TME, 11},
      {CALGOCONTROL_OUTPUT_PDE, 12},
      {CALGOCONTROL_OUTPUT_DPM, 13},
      {CALGOCONTROL_OUTPUT_FD_SINK, 14},
      {CALGOCONTROL_OUTPUT_FOD, 15},
      {CALGOCONTROL_OUTPUT_VISION_RESIZE, 16},
      {CALGOCONTROL_OUTPUT_KEY, 17},
  };
  h.Run([&cases] {
    for (Case const& c : cases) {
      EXPECT_EQ(static_cast<unsigned long>(c.pin), c.number);
      EXPECT_LT(static_cast<unsigned long>(c.pin), kAlgoOutPins);
    }
  });
}

// Pin 15 takes the statistics copy and the frame's record of a synchronised
// pair's frame (kind 2 in bits 24-27 of the record's sync word) on channel
// 0 or 1 when the system configurator keeps that channel in sync; a word of
// the statistics header with that nibble (focus window 15's size) does not
// make a frame a pair's, and without a configurator nothing goes.
TEST_F(AlgoWendo, ASynchronisedPairsFrameAlsoGoesToTheCompanionPin) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(3));
    auto cfg = std::make_unique<CSystemConfigurator>();
    struct Case {
      char const* what;
      unsigned long ch;
      uint32_t inSync, sync, headerWord;
      bool configurator, posted;
    } const cases[] = {
        {"a pair's frame on channel 0", 0, 1, 0x02000007u, 0, true, true},
        {"a pair's frame on channel 1", 1, 2, 0x02000001u, 0, true, true},
        {"channel 1 not in sync", 1, 1, 0x02000001u, 0, true, false},
        {"another kind", 0, 1, 0x03000007u, 0, true, false},
        {"the header's nibble alone", 0, 1, 0x00000007u, 0x02000200u, true, false},
        {"channel 2", 2, 4, 0x02000001u, 0, true, false},
        {"no configurator", 0, 1, 0x02000007u, 0, false, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      r.Pin(c.ch, 15);
      r.W(c.ch).feStat[0].enable = 1;
      cfg->SysConfigGet()->channelsInSync = c.inSync;
      CSystemConfigurator::instance = c.configurator ? cfg.get() : nullptr;
      Frame f(r.store, 9);
      f.m->mdStatsRequest = 0;
      f.m->mdFaceField = 3;
      MetaDataOf(f.meta)->capture.ae.syncCounter = c.sync;
      Bundle b(r.store);
      std::memcpy(static_cast<uint8_t*>(b.hw[0]->Data(0)) + 128, &c.headerWord, 4);
      b.Attach(f);
      sAlgoStatReturn x{};
      x.frame = 9;
      CBuffer* msg[1] = {b.alg};
      r.algo->ChannelStatProcess(c.ch, msg, f.E(), &x);
      CSystemConfigurator::instance = cfg.get();
      yombleMsg m{};
      ASSERT_EQ(r.Drain(c.ch, 15, &m), c.posted ? 1u : 0u);
      if (c.posted) {
        EXPECT_EQ(m.ref.count, 2u);
        EXPECT_EQ(m.ref.buffers[0], b.out[0]);
        EXPECT_EQ(m.ref.buffers[1], f.meta);
        uint32_t words[3] = {0, 0, 0};
        std::memcpy(words, m.ref.extra, sizeof words);
        EXPECT_EQ(words[0] & 0xFF0000FFu, CAlgoControlWendo::kStatTypeFE & 0xFF0000FFu);
        EXPECT_EQ(words[1], 9u);
        EXPECT_EQ(words[2], 3u);
      }
      r.algo->StatsBuffFree(1, msg);
      b.hw[0]->Release(false, false);
      b.hw[1]->Release(false, false);
      EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
    }
    cfg.reset();
    r.Destroy();
  });
}

// The raw scalers' phase-detection planes of a bundle (FPC0, AFE0, FPC1,
// AFE1 in slots 1, 3, 4, 6): one message on pin 3 with the frame's
// metadata first and the (AFE, FPC) pairs of scalers 0 and 1, each buffer
// held once by the message and its data as the raw scaler wrote it (the
// phase-detection engine reads each plane from its first byte); the frame's
// record gets its phase-detection view (frame, time, camera, lens, crop,
// gains, exposure). A bundle without planes posts nothing.
TEST_F(AlgoWendo, PhaseDetectionPlanesGoOutWithTheFramesMetadataAndItsView) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    r.Pin(1, CALGOCONTROL_OUTPUT_FPCAFE);
    struct Case {
      char const* what;
      bool planes[4];  // slots 1, 3, 4, 6
      bool posted;
    } const cases[] = {
        {"both scalers' pairs", {true, true, true, true}, true},
        {"scaler 0's pair", {true, true, false, false}, true},
        {"an AFE plane alone", {false, true, false, false}, true},
        {"no planes", {false, false, false, false}, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 41);
      f.m->base.tm.timestamp = 123456789;
      f.m->mdCropX = 10, f.m->mdCropAdjustX = 2, f.m->mdCropY = 20, f.m->mdCropAdjustY = 4;
      f.m->mdCropWidth = 1920, f.m->mdCropHeight = 1080;
      sMetaData* record = MetaDataOf(f.meta);
      record->capture.focusPosition = 321, record->capture.focusTarget = sICFrameMeta::kFocusUnknown;
      record->capture.analogGain = 512, record->capture.digitalGain = 256, record->capture.exposureUs = 16000;
      CBuffer* alg = Store::Take(r.store.bundles);
      auto** slots = static_cast<CBuffer**>(alg->Data(0));
      unsigned const at[4] = {1, 3, 4, 6};
      CBuffer* plane[4] = {};
      auto written = [](unsigned k, size_t i) { return static_cast<uint8_t>(0x40 * k + i * 7); };
      for (unsigned k = 0; k < 4; ++k)
        if (c.planes[k]) {
          slots[at[k]] = plane[k] = Store::Take(r.store.stats);
          auto* d = static_cast<uint8_t*>(plane[k]->Data(0));
          for (size_t i = 0; i < plane[k]->Size(0); ++i) d[i] = written(k, i);
        }
      int32_t const metaHeld = f.meta->GetRetain();
      sAlgoStatReturn x{};
      x.frame = 41;
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatProcess(1, msg, f.E(), &x);
      yombleMsg m{};
      ASSERT_EQ(r.Drain(1, CALGOCONTROL_OUTPUT_FPCAFE, &m), c.posted ? 1u : 0u);
      if (c.posted) {
        ASSERT_EQ(m.ref.count, 5u);
        // AFE0 (slot 3), FPC0 (slot 1), AFE1 (slot 6), FPC1 (slot 4).
        CBuffer* const order[5] = {f.meta, plane[1], plane[0], plane[3], plane[2]};
        for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(m.ref.buffers[k], order[k]) << k;
        uint32_t id;
        std::memcpy(&id, m.ref.extra, 4);
        EXPECT_EQ(id & 0xFF, CAlgoControlWendo::kStatTypeDPC & 0xFF);
        for (unsigned k = 0; k < 4; ++k)
          if (CBuffer* p = plane[k]) {
            EXPECT_EQ(p->Payload(0), p->Size(0));
            auto const* d = static_cast<uint8_t const*>(p->Data(0));
            for (size_t i = 0; i < p->Size(0); ++i) ASSERT_EQ(d[i], written(k, i)) << k << " byte " << i;
          }
        PDAF::FrameMeta const* v = PDAF::FrameMetaIn(record, sizeof *record);
        EXPECT_EQ(v->frameNumber, 41u);
        EXPECT_EQ(v->timeStamp, 123456789u);
        EXPECT_EQ(v->camera, 1u);
        EXPECT_EQ(v->lensPos, 321u);
        EXPECT_EQ(v->lensGoal, 321) << "an unknown target is the lens where it is";
        EXPECT_EQ(v->crop.x, 12);
        EXPECT_EQ(v->crop.y, 24);
        EXPECT_EQ(v->crop.width, 1920);
        EXPECT_EQ(v->crop.height, 1080);
        EXPECT_EQ(v->gain[0], 512u);
        EXPECT_EQ(v->gain[1], 256u);
        EXPECT_EQ(v->exposureUs, 16000u);
        EXPECT_EQ(v->afeWindow[0].width, 0) << "no set-up measures the windows";
        EXPECT_EQ(v->interCamScale[0], 1.0f);
      }
      // The drained message held one reference of each of its buffers.
      EXPECT_EQ(f.meta->GetRetain(), metaHeld);
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
      EXPECT_EQ(r.store.bundles->BufferInPoolGet(), static_cast<int>(r.store.bundles->Capacity()));
    }
    r.Destroy();
  });
}

// The defect statistics of both raw scalers go out in one message on pin
// 2, each with its payload at the 16384 bytes of defect data and, behind
// them, the frame record the defect-pixel filter reads (its sensor, gains,
// exposure, white balance, flags, lux and frame). A buffer too short for the
// record keeps its bytes and is still posted; one slot alone is posted too.
TEST_F(AlgoWendo, DefectStatisticsCarryTheFrameRecordTheDefectFilterReads) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_DPC_STAT);
    struct Case {
      char const* what;
      bool first, second, shortSecond;
    } const cases[] = {
        {"both scalers", true, true, false},
        {"scaler 1 alone", false, true, false},
        {"a buffer too short for the record", true, true, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 77);
      f.m->mdFrameWidth = 70000, f.m->mdFrameHeight = 3024;
      f.m->mdExposureTime = 16000;
      f.m->mdGainA = 512, f.m->mdGainB = 300, f.m->mdIspGain = 260, f.m->mdRangeGain = 270;
      for (unsigned k = 0; k < 4; ++k) f.m->mdChannelGains[k] = static_cast<uint16_t>(400 + k);
      f.m->mdProcessingGain = 280, f.m->mdProcessingLevel = 3;
      f.m->mdNRFlag = 2, f.m->mdCaptureFlag0 = 0, f.m->mdCaptureFlag1 = 1;
      f.m->mdSensorId = 0x343, f.m->mdFirstPixel = 2;
      MetaDataOf(f.meta)->capture.awb.meta.lux[0] = 900;
      CBuffer* alg = Store::Take(r.store.bundles);
      auto** slots = static_cast<CBuffer**>(alg->Data(0));
      CBuffer* dpc[2] = {c.first ? Store::Take(r.store.stats) : nullptr,
                         c.second ? Store::Take(c.shortSecond ? r.store.hosts : r.store.stats) : nullptr};
      for (CBuffer* b : dpc)
        if (b) std::memset(b->Data(0), 0xA5, b->Size(0));
      slots[2] = dpc[0], slots[5] = dpc[1];
      sAlgoStatReturn x{};
      x.frame = 77;
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      yombleMsg m{};
      ASSERT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_DPC_STAT, &m), 1u);
      ASSERT_EQ(m.ref.count, 2u);
      EXPECT_EQ(m.ref.buffers[0], dpc[0]);
      EXPECT_EQ(m.ref.buffers[1], dpc[1]);
      uint32_t id = 0;
      std::memcpy(&id, m.ref.extra, 4);
      EXPECT_EQ(id & 0xFF0000FFu, CAlgoControlWendo::kStatTypeDPC & 0xFF0000FFu);
      for (unsigned k = 0; k < 2; ++k) {
        CBuffer* const b = dpc[k];
        if (!b) continue;
        EXPECT_EQ(b->Payload(0), 16384u) << k;
        auto const* data = static_cast<uint8_t const*>(b->Data(0));
        if (b->Size(0) < CDPCVelmor::kInputBytes) {
          EXPECT_EQ(std::count(data, data + b->Size(0), 0xA5), static_cast<long>(b->Size(0))) << k;
          continue;
        }
        EXPECT_EQ(data[16383], 0xA5) << "the defect data stay as the engine wrote them";
        sDPCFrameRecord t{};
        std::memcpy(&t, data + CDPCVelmor::kStatistics, sizeof t);
        EXPECT_EQ(t.word0[0], 0xFFFF) << "a frame width past 16 bits is held";
        EXPECT_EQ(t.word0[1], 3024);
        EXPECT_EQ(t.lux, 900);
        EXPECT_EQ(t.tuningWord, 16000u);
        EXPECT_EQ(t.gain[0], 512);
        EXPECT_EQ(t.gain[1], 300);
        EXPECT_EQ(t.gain[2], 260);
        EXPECT_EQ(t.noiseScale, 270);
        EXPECT_EQ(t.frameNumber, 77u);
        for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(t.wb[w], 400 + w);
        EXPECT_EQ(t.noiseInput, 280);
        EXPECT_EQ(t.flagA, 1);
        EXPECT_EQ(t.altPattern, 1);
        EXPECT_EQ(t.flagB, 0);
        EXPECT_EQ(t.sensorMode, 3);
        EXPECT_EQ(t.tuningId, 0x343u);
        EXPECT_EQ(t.firstPixel, 2u);
        EXPECT_EQ(t.word1, 0);
        EXPECT_EQ(t.word2, 0u);
        EXPECT_EQ(t.word3, 0u);
      }
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, APostToAnUnboundPinLetsItsReferencesGo) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.W(0).feStat[0].enable = 1;
    Frame f(r.store, 5);
    f.m->mdStatsRequest = 15;  // no pin bound
    Bundle b(r.store);
    f.box->e.ref.buffers[3] = b.hw[0];
    f.box->e.ref.buffers[4] = b.hw[1];
    f.box->e.ref.count = 5;
    sAlgoStatReturn x{};
    CBuffer* msg[1] = {b.alg};
    int32_t const before = f.meta->GetRetain(), held = b.out[0]->GetRetain();
    r.algo->ChannelStatProcess(0, msg, f.E(), &x);
    EXPECT_EQ(b.out[0]->GetRetain(), held);
    EXPECT_EQ(f.meta->GetRetain(), before);
    r.algo->StatsBuffFree(1, msg);
    b.hw[0]->Release(false, false);
    b.hw[1]->Release(false, false);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AHueMapStepBundleOnlySwapsTheKeptBuffer) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, 6);
    r.W(0).feStat[0].enable = 1;
    Frame f(r.store, 5);
    f.m->mdStatsRequest = 1;
    CBuffer* alg = Store::Take(r.store.bundles);
    CBuffer* hue = Store::Take(r.store.stats);
    static_cast<CBuffer**>(alg->Data(0))[14] = hue;
    sAlgoStatReturn x{};
    x.msMode = 2;
    x.step = 0;
    CBuffer* msg[1] = {alg};
    int32_t const held = hue->GetRetain();
    r.algo->ChannelStatProcess(0, msg, f.E(), &x);
    EXPECT_EQ(r.W(0).hueMapStats, hue);
    EXPECT_EQ(hue->GetRetain(), held + 1);
    EXPECT_EQ(r.Drain(0, 6), 0u);
    r.algo->StatsBuffFree(1, msg);
    EXPECT_EQ(hue->GetRetain(), held);
    // The channel's stop lets the kept buffer go.
    ASSERT_EQ(r.algo->ChannelStop(0, -1), 0u);
    EXPECT_EQ(r.W(0).hueMapStats, nullptr);
    EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
    r.Destroy();
    EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
  });
}

// The temporal filter's end of a frame of full statistics: while the host
// averages, the motion table takes the running mean's weight for the frames
// averaged so far ((count << 16) / (count + 1) in every entry), the count
// advances, the table is marked loaded, and word 0xAC of the host's raw and
// noise section says whether the count reached the frames asked for; the
// filter's bypass bit, averaging off or partial statistics leave all of it
// as it was, and a section past the block is refused with a line.
TEST_F(AlgoWendo, TheTemporalFiltersEndOfFrameAveragesTheMotionTable) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoNoiClrSettings& c = r.algo->Descr(0)->clr;
    constexpr uint32_t kAt = 0x400, kPast = Store::kHost - 0x100, kWord = 0xAC, kKept = 0xEEEEEEEEu;
    constexpr uint16_t kOld = 0x1234;
    struct Case {
      char const* what;
      uint8_t tfFlag, averaging;
      uint32_t msMode, step;  // the statistics' step mode and step
      uint32_t count, frames;
      uint32_t section;  // the raw and noise section's offset (0 absent)
      bool runs;
      uint16_t entry;  // every table entry after the frame
      uint32_t word;   // the host word after the frame
    } const cases[] = {
        {"the first averaged frame", 0, 1, 0, 0, 0, 3, kAt, true, 0, 0},
        {"the second", 0, 1, 0, 0, 1, 3, kAt, true, 32768, 0},
        {"the third reaches the frames asked for", 0, 1, 0, 0, 2, 3, kAt, true, 43690, 1},
        {"past the frames asked for", 0, 1, 0, 0, 5, 3, kAt, true, 54613, 1},
        {"the full step of a multi-step frame", 0, 1, 2, 1, 1, 3, kAt, true, 32768, 0},
        {"partial statistics", 0, 1, 1, 0, 1, 3, kAt, false, kOld, kKept},
        {"the filter bypassed", 2, 1, 0, 0, 1, 3, kAt, false, kOld, kKept},
        {"averaging off", 0, 0, 0, 0, 1, 3, kAt, false, kOld, kKept},
        {"no raw and noise section", 0, 1, 0, 0, 1, 3, 0, true, 32768, kKept},
        {"the section past the block", 0, 1, 0, 0, 1, 3, kPast, true, 32768, kKept},
    };
    for (Case const& k : cases) {
      yomble::testing::Clear();
      w.tfFlag = k.tfFlag;
      w.tfTableLoaded = 0;
      std::fill(std::begin(w.tfMotionTable), std::end(w.tfMotionTable), kOld);
      c.tnrAvgOn = k.averaging;
      c.tnrAvgCount = k.count;
      c.tnrAvgFrames = k.frames;
      w.hostRefusedLogged = 0;
      sAlgoStatReturn x{};
      x.msMode = k.msMode;
      x.step = k.step;
      Frame f(r.store, 9);
      std::memset(f.Host(hostmeta::kDirectoryEnd), 0xEE, Store::kHost - hostmeta::kDirectoryEnd);
      if (k.section) f.Section(0x30, k.section);
      CBuffer* msg[1] = {Store::Take(r.store.bundles)};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      for (uint16_t v : w.tfMotionTable) ASSERT_EQ(v, k.entry) << k.what;
      EXPECT_EQ(c.tnrAvgCount, k.count + (k.runs ? 1 : 0)) << k.what;
      EXPECT_EQ(w.tfTableLoaded, k.runs ? 1 : 0) << k.what;
      uint32_t word;
      std::memcpy(&word, f.Host(kAt + kWord), 4);
      EXPECT_EQ(word, k.section == kAt ? k.word : kKept) << k.what;
      bool const refused = k.section == kPast;
      EXPECT_EQ(Has("host metadata section focus (word 0x30) lies outside its block, ignored"), refused) << k.what;
      for (uint32_t i = kPast; refused && i < Store::kHost; ++i) ASSERT_EQ(*f.Host(i), 0xEE) << k.what << " byte " << i;
      r.algo->StatsBuffFree(1, msg);
    }
    r.Destroy();
  });
}

// --- The video request ----------------------------------------------------------------------

TEST_F(AlgoWendo, TheFirstFrameSetsTheFlowUpAndTheNextOnlyUpdates) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr* d = r.algo->Descr(0);
    r.algo->GetResource(0);
    w.outputEnable[0] = 1;
    w.besOutWidth[0] = 1920;
    w.besOutHeight[0] = 1080;
    w.BES[0].inW = 1920;
    w.BES[0].inH = 1080;
    w.inputWidth = 4000;
    w.inputHeight = 3000;
    w.destMask[0] = 0x80FD;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(r.engine[0].Sections(), "17,15,20,21,22,25,28,26,27,");
    FlowRec& fl = r.flow[0];
    EXPECT_EQ(fl.Count("UpdateAlgData"), 0u);
    EXPECT_EQ(fl.log[0], "SetupFlow(src=18,type=0,dst=0xbd,n=1,0)");
    EXPECT_EQ(fl.setup.streams[0].flags, 2u);
    EXPECT_EQ(fl.setup.streams[0].dmaFmt, 16u);
    EXPECT_EQ(fl.setup.input.width, 4000u);
    EXPECT_EQ(fl.Count("StartFlow(req=0,0)"), 1u);
    EXPECT_EQ(fl.Count("Pyramid(0)"), 1u);
    EXPECT_EQ(fl.log.back(), "TileGDC(0,0)");
    EXPECT_EQ(w.videoFlowRunning, 1u);
    // The steady state: the frame data, then only the tail.
    d->sentVideo = 1;
    fl.log.clear();
    r.engine[0].log.clear();
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Joined(), "UpdateAlgData(req=0,pass=0,0);Pyramid(0);TileGDC(0,0);");
    // A DMA enable that changed is sent once; an entry without an identity
    // only updates its copy.
    w.dmaEnable[8] = 1;
    w.dmaEnable[22] = 1;
    fl.log.clear();
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("EnableDma"), 1u);
    EXPECT_EQ(fl.Count("EnableDma(3,0,1)"), 1u);
    EXPECT_EQ(w.dmaEnableSent[22], 1u);
    fl.log.clear();
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("EnableDma"), 0u);
    r.algo->ReturnIspClientReq(0, w.ispReq[0].index);
    d->resourceHeld = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AMaskGoingToZeroRestartsTheRunningFlow) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr* d = r.algo->Descr(0);
    r.algo->GetResource(0);
    w.destMask[0] = 0x80FD;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    d->sentVideo = 1;
    FlowRec& fl = r.flow[0];
    // Non-zero to non-zero: no restart, the new optional destinations only.
    fl.log.clear();
    w.destMask[0] = 0x7D;
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("StopFlow"), 0u);
    EXPECT_EQ(fl.Count("SetupFlow"), 0u);
    EXPECT_EQ(fl.Count("OptionalDst(0x3d)"), 1u);
    // The old flow's algorithm data still waiting go with its sent frames
    // at the restart: the statistics buffer back in its pool, nothing left
    // on the input.
    CPipe* algData = new CPipe("VFlowAlgDataOut", nullptr, 8);
    algData->AttachFilter(&r.consumer);  // held until the filter's input takes it
    int const statsFree = r.store.stats->BufferInPoolGet();
    CBuffer* stat = Store::Take(r.store.stats);
    ASSERT_NE(stat, nullptr);
    yombleMsg data{};
    data.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    data.ref.count = 1;
    data.ref.buffers[0] = stat;
    ASSERT_EQ(algData->Post(&data, 0), 0u);  // the pipe's reference; the producer's stays
    ASSERT_EQ(r.algo->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_ALG_DATA, algData), 0u);
    ASSERT_EQ(algData->InUse(), 1u);
    // To zero: stop, exit, then a set-up with input type 3.
    fl.log.clear();
    w.destMask[0] = 0;
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    ASSERT_GE(fl.log.size(), 3u);
    EXPECT_EQ(fl.log[0], "StopFlow(0)");
    EXPECT_EQ(fl.log[1], "ExitFlow(0)");
    EXPECT_EQ(fl.log[2], "SetupFlow(src=18,type=3,dst=0,n=0,0)");
    EXPECT_EQ(algData->InUse(), 0u);
    EXPECT_EQ(r.store.stats->BufferInPoolGet(), statsFree);
    // A restart request before the flow runs stops nothing.
    w.videoFlowRunning = 0;
    w.flowRestart = 1;
    fl.log.clear();
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("StopFlow"), 0u);
    EXPECT_EQ(fl.Count("SetupFlow"), 1u);
    EXPECT_EQ(w.flowRestart, 0u);
    r.algo->ReturnIspClientReq(0, w.ispReq[0].index);
    d->resourceHeld = 0;
    r.Destroy();
    delete algData;
  });
}

TEST_F(AlgoWendo, StatisticsSectionsAndTheChannelSource) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(3));
    sAlgoWendoCh& w = r.W(2);
    r.algo->GetResource(2);
    w.stats0En = 1;
    w.destMask[0] = 0x80FD;
    Frame f(r.store, 1);
    f.m->mdSelect = 1;
    ASSERT_TRUE(r.algo->SendReqToFlow(2, f.E()));
    EXPECT_EQ(r.engine[2].Sections(), "18,39,17,15,16,20,21,22,25,28,26,27,");
    EXPECT_EQ(r.engine[2].log[2], "pipeSel[16]=6");
    EXPECT_EQ(r.flow[2].setup.input.dataSrcOverride, 20u);
    // The statistics record needs the front-end set-up of the frame.
    EXPECT_EQ(r.flow[2].Count("StatsBufferConfig"), 0u);
    Frame g(r.store, 2);
    r.engine[2].log.clear();
    r.algo->Descr(2)->sentVideo = 1;
    w.feStatDone = 1;
    ASSERT_TRUE(r.algo->SendReqToFlow(2, g.E()));
    EXPECT_EQ(r.engine[2].log[2], "pipeSel[16]=4");
    EXPECT_EQ(r.flow[2].Count("StatsBufferConfig(0)"), 1u);
    r.algo->ReturnIspClientReq(2, w.ispReq[0].index);
    r.algo->Descr(2)->resourceHeld = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ARefusedFlowCommandIsReportedAndTheFrameIsNotHandedOn) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    r.algo->GetResource(0);
    w.destMask[0] = 0x80FD;
    Frame f(r.store, 1);
    for (char const* what : {"SetupFlow", "StartFlow"}) {
      r.flow[0].fail = what;
      EXPECT_FALSE(r.algo->SendReqToFlow(0, f.E())) << what;
      EXPECT_EQ(w.videoFlowRunning, 0u) << what;
      EXPECT_TRUE(Has(std::string("flow command ") + what + " failed"));
    }
    r.flow[0].fail = "UpdateAlgData";
    r.flow[0].fail.clear();
    ASSERT_TRUE(r.algo->SendReqToFlow(0, f.E()));
    r.algo->Descr(0)->sentVideo = 1;
    r.flow[0].fail = "UpdateAlgData";
    EXPECT_FALSE(r.algo->SendReqToFlow(0, f.E()));
    // Without a request the flow gets nothing.
    r.algo->ReturnIspClientReq(0, w.ispReq[0].index);
    r.algo->Descr(0)->resourceHeld = 0;
    r.flow[0].fail.clear();
    r.flow[0].log.clear();
    EXPECT_FALSE(r.algo->SendReqToFlow(0, f.E()));
    EXPECT_TRUE(r.flow[0].log.empty());
    r.Destroy();
  });
}

// --- The still request ----------------------------------------------------------------------

TEST_F(AlgoWendo, AStillRequestCarriesItsPassAndNoStatisticsSections) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    r.algo->GetResource(0);
    w.stats0En = w.stats1En = 1;
    w.fdEnable = 1;
    w.destMask[1] = 0x80FD;
    w.multiPass = 1;
    w.passMode = 1;
    w.passIndex = 1;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    std::string const s = r.engine[0].Sections();
    for (char const* no : {"18,", "19,", "39,", "40,"}) EXPECT_EQ(s.find(no), std::string::npos) << no;
    EXPECT_EQ(r.engine[0].log.end() - std::find(r.engine[0].log.begin(), r.engine[0].log.end(), "FD1"), 0);
    EXPECT_EQ(r.still[0].Count("SetupFlow(src=18,type=2"), 1u);
    EXPECT_EQ(r.still[0].data.passIndex, 1u);
    r.algo->Descr(0)->sentStill = 1;
    w.multiPass = 0;
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    EXPECT_EQ(r.still[0].data.passIndex, 0u);
    // Entry 17 has no identity on the still flow.
    w.dmaEnable[17] = 1;
    r.still[0].log.clear();
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    EXPECT_EQ(r.still[0].Count("EnableDma"), 0u);
    r.algo->ReturnIspClientReq(0, w.ispReq[0].index);
    r.algo->Descr(0)->resourceHeld = 0;
    r.Destroy();
  });
}

// --- The back-end scaler -------------------------------------------------------------------

TEST_F(AlgoWendo, TheLineModeFollowsTheWidth) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    struct Case {
      uint16_t width;
      unsigned mode;
    } const cases[] = {{1024, 2}, {1025, 1}, {2048, 1}, {2049, 0}};
    for (Case const& c : cases) {
      // The frame's raw window is the image entering the back end.
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.rawSize[0] = c.width, f.m->mdSizes.rawSize[1] = 1080;
      r.engine[0].bes.log.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(std::count(r.engine[0].bes.log.begin(), r.engine[0].bes.log.end(),
                           Fmt("WarpLine(7,%u,0,1,0,0)", c.mode)),
                1)
          << c.width;
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AKeepFrameProgramsNoSizesButTheRouting) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    w.besCrop[0] = {0, 0, 4000, 3000};
    w.besOutWidth[0] = 1920;
    w.besOutHeight[0] = 1440;
    sFrameExtraInfo x{};
    x.flowType = kAlgoFlowGeneral;
    Frame f(r.store, 1, x);
    r.engine[0].log.clear();
    r.engine[0].bes.log.clear();
    r.algo->ChannelProcess(0, f.E());
    for (std::string const& l : r.engine[0].bes.log) EXPECT_NE(l.compare(0, 5, "Size("), 0) << l;
    EXPECT_NE(std::find(r.engine[0].log.begin(), r.engine[0].log.end(), "base.pipeSel[14]=26"), r.engine[0].log.end());
    Frame g(r.store, 2);
    r.engine[0].bes.log.clear();
    r.algo->ChannelProcess(0, g.E());
    EXPECT_NE(std::find(r.engine[0].bes.log.begin(), r.engine[0].bes.log.end(),
                        "Size(4000,3000->1920,1440,x0,f0,s0,d16,r0)"),
              r.engine[0].bes.log.end());
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AReplayTakesTheHostGeometryAndRefusesALyingSection) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    {
      // A frame of 4000 x 3000 entering the back end.
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.rawSize[0] = 4000, f.m->mdSizes.rawSize[1] = 3000;
      f.m->mdCaptureType = 5;
      f.Section(hostmeta::kFrameInfo, 0x400);
      f.Section(hostmeta::kScalerOutput, 0x800);
      uint16_t const crop[4] = {100, 50, 8000, 2000};  // wider than the input: clipped
      std::memcpy(f.Host(0x400 + 0x34), crop, 8);
      uint16_t const so[4] = {18, 4, 1280, 720};
      std::memcpy(f.Host(0x800), so, 8);
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.besCrop[0].x, 100);
      EXPECT_EQ(w.besCrop[0].width, 3900u);
      EXPECT_EQ(w.besOutWidth[0], 1280u);
      EXPECT_EQ(w.besOutFormat[0], 5u);
      EXPECT_EQ(w.besOutExtraLines[0], 0u);  // version below 10
    }
    struct Case {
      char const* what;
      uint32_t offset;
    } const cases[] = {
        {"past the block", 0x2F00}, {"unaligned", 0x802}, {"inside the directory", 0x20}, {"far away", 0xFFFFFFF0u}};
    for (Case const& c : cases) {
      Frame f(r.store, 2);
      f.m->mdCaptureType = 5;
      w.besOutFormat[0] = 0;
      w.hostRefusedLogged = 0;
      yomble::testing::Clear();
      f.Section(hostmeta::kFrameInfo, 0x400);
      f.Section(hostmeta::kScalerOutput, c.offset);
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.besOutFormat[0], 0u) << c.what;
      EXPECT_TRUE(Has("host metadata section scaler output")) << c.what;
    }
    // Each section is reported once a channel.
    Frame f(r.store, 3);
    f.m->mdCaptureType = 5;
    f.Section(hostmeta::kScalerOutput, 0x2F00);
    yomble::testing::Clear();
    r.algo->ChannelProcess(0, f.E());
    EXPECT_FALSE(Has("host metadata section"));
    r.Destroy();
  });
}

// A replayed frame whose scaler-output section gives output 2 a valid
// rectangle takes the frame information's main crop for the frame's main
// output and its size held to the output limit (0x1F0, 0x1F2); without the
// rectangle the section's own output size and the auxiliary crop when byte
// 0x295 says so.
TEST_F(AlgoWendo, AReplayWithAnOutputTwoRectangleHoldsTheCropToTheOutputLimit) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    constexpr uint32_t kInfo = 0x400, kOut = 0x800;
    struct Case {
      char const* what;
      uint32_t validW, validH;
      uint8_t useAux;
      uint32_t x, width, outW, outH;
    } const cases[] = {
        {"an output-2 rectangle: the main crop held to the limit", 640, 480, 0, 100, 3000, 1920, 1080},
        {"no rectangle: the section's size", 0, 480, 0, 100, 3000, 1280, 720},
        {"no rectangle, the auxiliary crop", 640, 0, 1, 20, 1600, 1280, 720},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.rawSize[0] = 4000, f.m->mdSizes.rawSize[1] = 3000;
      f.m->mdCaptureType = 6;
      std::memset(f.Host(0), 0, 0x2000);
      f.Section(hostmeta::kFrameInfo, kInfo);
      f.Section(hostmeta::kScalerOutput, kOut);
      uint16_t const crop[4] = {100, 50, 3000, 2000}, aux[4] = {20, 10, 1600, 900};
      std::memcpy(f.Host(kInfo + 0x34), crop, 8);
      std::memcpy(f.Host(kInfo + 0x1B4), aux, 8);
      uint16_t const limits[4] = {7, 1920, 1080, 9};  // 0x1EE, 0x1F0, 0x1F2, 0x1F4
      std::memcpy(f.Host(kInfo + 0x1EE), limits, 8);
      *f.Host(kInfo + 0x295) = c.useAux;
      uint16_t const so[4] = {0, 4, 1280, 720};
      std::memcpy(f.Host(kOut), so, 8);
      uint32_t const valid[2] = {c.validW, c.validH};
      std::memcpy(f.Host(kOut + 0x1054), valid, 8);
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.besCrop[0].x, static_cast<int32_t>(c.x));
      EXPECT_EQ(w.besCrop[0].width, c.width);
      EXPECT_EQ(w.besOutWidth[0], c.outW);
      EXPECT_EQ(w.besOutHeight[0], c.outH);
      EXPECT_EQ(w.besOutFormat[0], 4u) << "host code 0";
    }
    r.Destroy();
  });
}

// The main output's routing by the frame's path: without warp through the
// bypass (warp word bit 2 off, bit 13 on; pipe select 15 = 26), with warp
// through the warper (bit 2 on, bit 13 off; 28; DMA format 20; the colour
// block's format follows the output's: 1 -> 1, 3 -> 25, 4 -> 0, 5 -> 19,
// others leave it), on a YUV replay both bits (27 with the pyramid's
// routing flag, else 38) and the DMA format from the output format's table
// (16, 18, 17, 19, 20, 21, 5; none past it); the tile configuration on for
// formats 4 to 6; the auxiliary scaler takes the main output (bit 3, pipe
// select 14 = 27) only on a YUV replay here.
TEST_F(AlgoWendo, TheMainOutputsRoutingFormatAndTilesFollowItsPath) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    struct Case {
      uint8_t gdc, replay, pyrFlag;
      uint32_t format, warpIn, warpOut, sel15, dma, clr;
      bool tiled;
    } const cases[] = {
        {0, 0, 0, 0, 0x1004, 0x3000, 26, 16, 77, false},
        {0, 0, 0, 4, 0x1004, 0x3000, 26, 16, 77, true},
        {1, 0, 0, 1, 0x3FFB, 0x1FFF, 28, 20, 1, false},
        {1, 0, 0, 3, 0x3FFB, 0x1FFF, 28, 20, 25, false},
        {1, 0, 0, 4, 0x3FFB, 0x1FFF, 28, 20, 0, true},
        {1, 0, 0, 5, 0x3FFB, 0x1FFF, 28, 20, 19, true},
        {1, 0, 0, 6, 0x3FFB, 0x1FFF, 28, 20, 77, true},
        {1, 0, 0, 2, 0x3FFB, 0x1FFF, 28, 20, 77, false},
        {1, 0, 0, 7, 0x3FFB, 0x1FFF, 28, 20, 77, false},
        {0, 1, 1, 0, 0x0001, 0x2005, 27, 16, 77, false},
        {0, 1, 0, 1, 0x0001, 0x2005, 38, 18, 77, false},
        {0, 1, 0, 2, 0x0001, 0x2005, 38, 17, 77, false},
        {0, 1, 0, 3, 0x0001, 0x2005, 38, 19, 77, false},
        {0, 1, 0, 4, 0x0001, 0x2005, 38, 20, 77, true},
        {0, 1, 0, 5, 0x0001, 0x2005, 38, 21, 77, true},
        {0, 1, 0, 6, 0x0001, 0x2005, 38, 5, 77, true},
        {0, 1, 0, 7, 0x0001, 0x2005, 38, 0xFFFFFFFFu, 77, false},
    };
    auto has = [](std::vector<std::string> const& log, std::string const& s) {
      return std::find(log.begin(), log.end(), s) != log.end();
    };
    auto joined = [](std::vector<std::string> const& log) {
      std::string s;
      for (std::string const& l : log) s += l + " ";
      return s;
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(Fmt("gdc %u replay %u flag %u format %u", c.gdc, c.replay, c.pyrFlag, c.format));
      w.outputEnable[0] = 1, w.outputEnable[1] = 0;
      w.besInWidth = 1920, w.besInHeight = 1080;
      w.besCrop[0] = {};
      w.besOutWidth[0] = 1280, w.besOutHeight[0] = 720;
      w.besOutFormat[0] = c.format;
      w.besOutTileFlag[0] = 3;
      w.frameTileGDC = c.gdc;
      w.tileGDCEnable[0] = c.gdc;
      w.vioReplay = c.replay;
      w.auxPyrFlag = c.pyrFlag;
      w.genPyramid = 0;
      w.auxCascade = 0;
      w.clrProcOutActive = 0;
      w.clrProcOutFormat = 77;
      bes.warp = c.warpIn;
      bes.aux = c.replay ? 0x14 : 0x1C;
      bes.log.clear();
      r.engine[0].log.clear();
      Frame f(r.store, 2);
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      uint32_t const rw = c.replay ? 1280 : 1920, rh = c.replay ? 720 : 1080;
      EXPECT_TRUE(has(bes.log, Fmt("Size(%u,%u->1280,720,x0,f%u,s0,d%u,r0)", rw, rh, c.format, c.dma)))
          << joined(bes.log);
      EXPECT_TRUE(has(bes.log, Fmt("Tile(0,%d,%d,3)", c.tiled, c.tiled))) << joined(bes.log);
      EXPECT_TRUE(has(bes.log, Fmt("Warp(%#x)", c.warpOut))) << joined(bes.log);
      EXPECT_TRUE(has(r.engine[0].log, Fmt("base.pipeSel[15]=%u", c.sel15)));
      EXPECT_TRUE(has(bes.log, c.replay ? "Aux(0x1c)" : "Aux(0x14)")) << joined(bes.log);
      EXPECT_TRUE(has(r.engine[0].log, c.replay ? "base.pipeSel[14]=27" : "base.pipeSel[14]=26"));
      EXPECT_EQ(w.clrProcOutFormat, c.clr);
    }
    w.vioReplay = 0, w.frameTileGDC = 0, w.tileGDCEnable[0] = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, APyramidFedByTooSmallADownscaleIsDropped) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[1] = 1;
    w.auxPyrChroma = 1;
    w.auxPyrLevels = 2;
    w.besCrop[1] = {0, 0, 1920, 1080};
    struct Case {
      uint16_t w, h;
      bool kept;
    } const cases[] = {{960, 540, true}, {1000, 540, false}};
    for (Case const& c : cases) {
      // The frame's start decided on a pyramid.
      r.algo->Descr(0)->genPyramid = 1;
      w.besOutWidth[1] = c.w;
      w.besOutHeight[1] = c.h;
      yomble::testing::Clear();
      Frame f(r.store, 9);
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.genPyramid, c.kept ? 1u : 0u) << c.w;
      EXPECT_EQ(Has("PyramidEn=1 but less than 2x downscale is used,ch=0,frame=9!"), !c.kept) << c.w;
      EXPECT_EQ(w.pyrLevelEnable[1], c.kept ? 1u : 0u) << c.w;
      // The frame's record says whether its pyramid goes out to the AI
      // camera, and the flow is told the pyramid's source and levels.
      EXPECT_EQ(f.m->base.tm.pyramidOutEnable, c.kept ? 1u : 0u) << c.w;
      EXPECT_EQ(w.pyramidConfig.levels, c.kept ? 2u : 0u) << c.w;
      EXPECT_EQ(w.pyramidConfig.chromaEn, c.kept ? 1u : 0u) << c.w;
      // The two levels' DMAs (luma 29, 30; chroma 35, 36), the third off.
      for (unsigned k : {29u, 30u, 35u, 36u}) EXPECT_EQ(w.dmaEnable[k], c.kept ? 1u : 0u) << c.w << " " << k;
      for (unsigned k : {31u, 32u, 37u, 38u}) EXPECT_EQ(w.dmaEnable[k], 0u) << c.w << " " << k;
      if (c.kept) {
        EXPECT_EQ(w.pyramidConfig.inWidth, c.w);
        EXPECT_EQ(w.pyramidConfig.inHeight, c.h);
      }
    }
    r.Destroy();
  });
}

// --- The host-metadata view --------------------------------------------------------------------

TEST(HostMetaView, SectionsOutsideTheirBlockAreAbsent) {
  std::vector<uint8_t> block(0x2000, 0);
  auto put = [&](uint32_t word, uint32_t offset) { std::memcpy(block.data() + word, &offset, 4); };
  hostmeta::CHostMetaView v(block.data(), block.size());
  struct Case {
    char const* what;
    uint32_t word, offset;
    bool present;
  } const cases[] = {
      {"absent", hostmeta::kFrameInfo, 0, false},
      {"inside", hostmeta::kFrameInfo, 0x200, true},
      {"unaligned", hostmeta::kFrameInfo, 0x202, false},
      {"into the directory", hostmeta::kFrameInfo, 0x10, false},
      {"minimum past the end", hostmeta::kFrameInfo, 0x2000 - 700, false},
      {"exactly at the end", hostmeta::kFrameInfo, 0x2000 - 760, true},
      {"scaler output too big", hostmeta::kScalerOutput, 0x1000, false},
      {"wrapping offset", hostmeta::kExposure, 0xFFFFFFFC, false},
  };
  for (Case const& c : cases) {
    put(c.word, c.offset);
    EXPECT_EQ(v.Section(c.word) != nullptr, c.present) << c.what;
  }
  EXPECT_NE(v.Refused() & hostmeta::SectionBit(hostmeta::kFrameInfo), 0u);
  // A field read past a present section's need is refused too.
  put(hostmeta::kFrameInfo, 0x200);
  uint32_t value = 1;
  EXPECT_TRUE(v.Read(hostmeta::kFrameInfo, 756, &value));
  EXPECT_FALSE(v.Read(hostmeta::kFrameInfo, 0x2000, &value));
  uint8_t small[8];
  EXPECT_EQ(v.CopyOut(hostmeta::kFrameInfo, 0, small, 64, sizeof small), sizeof small);
  // A block too short for its directory has no sections.
  hostmeta::CHostMetaView shortView(block.data(), 100);
  EXPECT_FALSE(shortView.Valid());
  EXPECT_EQ(shortView.Section(hostmeta::kFrameInfo), nullptr);
}

}  // namespace

// --- The road of a frame on the filter's task ---------------------------------------------

// Frames posted on the frame pin, the flow's hand-over pin drained, and the
// flow's algorithm data returned on port 0 with a statistics bundle.
struct Road : Rig {
  CPipe* frames = nullptr;
  CPipe* algData = nullptr;
  void Make() {
    Rig::Make(1);
    frames = new CPipe("TimeMachineOut", nullptr, 8);
    algData = new CPipe("VFlowAlgDataOut", nullptr, 8);
    ASSERT_EQ(algo->BindInput(0, 1, CALGOCONTROL_INPUT_FRAME, frames), 0u);
    ASSERT_EQ(algo->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_ALG_DATA, algData), 0u);
    Pin(0, CALGOCONTROL_OUTPUT_FLOW);
    for (unsigned long p : {6ul, 9ul}) Pin(0, p);
    sAlgoWendoCh& w = W(0);
    w.outputEnable[0] = 1;
    w.besCrop[0] = {0, 0, 4000, 3000};
    w.besOutWidth[0] = 1920;
    w.besOutHeight[0] = 1440;
    w.BES[0] = {4000, 3000, 0, 0};
    w.inputWidth = 4000;
    w.inputHeight = 3000;
    w.feStat[0].enable = 1;
    sAlgoControlChDescr* d = algo->Descr(0);
    d->stat[0].statActive = 1;
    uint32_t const data = 16392;
    std::memcpy(d->stat[0].header + 16272, &data, 4);
  }
  CBuffer* lastHost = nullptr;
  CBuffer* lastMeta = nullptr;
  // Fills the parts before the algorithm control's of each posted record.
  void (*recordHead)(sMetaData*) = nullptr;
  // Fills the algorithm control's part of each posted record.
  void (*stage)(sAlgoFrameMetaWendo*) = nullptr;
  void Post(uint32_t frame) {
    CBuffer* meta = Store::Take(store.metas);
    CBuffer* host = Store::Take(store.hosts);
    lastHost = host;
    lastMeta = meta;
    if (recordHead) recordHead(MetaDataOf(meta));
    uint32_t const at = 0x400;
    std::memcpy(static_cast<uint8_t*>(host->Data(0)) + hostmeta::kScalerOutput, &at, 4);
    auto* m = MetaDataStage<sAlgoFrameMetaWendo>(meta);
    m->base.tm.frame = frame;
    m->base.ltmGain = 0;
    m->mdFrameFormat = 36;
    m->mdStatsRequest = 3;
    if (stage) stage(m);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
    msg.ref.count = 3;
    msg.ref.buffers[0] = nullptr;
    msg.ref.buffers[1] = meta;
    msg.ref.buffers[2] = host;
    sFrameExtraInfo x{};
    x.frame = frame;
    std::memcpy(msg.ref.extra, &x, sizeof x);
    ASSERT_EQ(frames->Post(&msg, 0), 0u);
    meta->Release(false, false);
    host->Release(false, false);
  }
  // The flow finished request `request`: its algorithm data with a bundle
  // whose statistics output is slot 7.
  void Done(uint32_t frame, uint32_t request) {
    CBuffer* alg = Store::Take(store.bundles);
    CBuffer* out = Store::Take(store.stats);
    static_cast<CBuffer**>(alg->Data(0))[7] = out;
    sAlgoStatReturn r{};
    r.frame = frame;
    r.requestId = request;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof r);
    msg.ref.count = 1;
    msg.ref.buffers[0] = alg;
    std::memcpy(msg.ref.extra, &r, sizeof r);
    ASSERT_EQ(algData->Post(&msg, 0), 0u);
    alg->Release(false, false);
  }
  void Destroy() {
    Rig::Destroy();
    delete frames;
    delete algData;
  }
};

// The record is shared with the capture and the frame history: a whole
// frame through the algorithm control (its set-ups write fields back into
// the record) leaves the capture's exposure, white-balance and focus parts
// and the history's fields as they came, and the values the capture made
// are read from the capture's part.
// The total gain the noise, demosaic and HPP set-ups read is the frame's:
// its two sensor gains and its ISP gain (8.8) multiplied.
TEST_F(AlgoWendo, EachFrameSetsTheTotalGainFromItsGains) {
  h.Run([] {
    Road r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    r.stage = [](sAlgoFrameMetaWendo* m) {
      m->mdGainA = 512;    // 2.0
      m->mdGainB = 384;    // 1.5
      m->mdIspGain = 320;  // 1.25
    };
    r.Post(1);
    EXPECT_EQ(r.W(0).totalGain, 960u);  // 3.75
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(1, 0);
    r.stage = [](sAlgoFrameMetaWendo* m) { m->mdGainA = m->mdGainB = m->mdIspGain = 256; };
    r.Post(2);
    EXPECT_EQ(r.W(0).totalGain, 256u);
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(2, 1);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AFrameLeavesTheCapturesPartsOfTheRecordAsTheyCame) {
  h.Run([] {
    Road r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    r.recordHead = [](sMetaData* m) {
      ASSERT_NE(m, nullptr);
      auto* head = reinterpret_cast<uint8_t*>(m);
      for (size_t i = 0; i < sMetaData::kStagesOffset; ++i) head[i] = static_cast<uint8_t>(i * 13 + 5);
      m->capture.valid = 1;
      m->capture.guard = sICFrameMeta::kGuard;
      m->capture.sensorId = 0x343;
      m->capture.exposureUs = 12345;
      m->capture.ispGain = 0x180;
    };
    r.Post(1);
    ASSERT_NE(r.lastMeta, nullptr);
    sMetaData const* m = MetaDataOf(r.lastMeta);
    ASSERT_NE(m, nullptr);
    sAlgoFrameMetaWendo const seen = Wendo::MetaOf(r.lastMeta);
    EXPECT_EQ(seen.mdSensorId, 0x343u);
    EXPECT_EQ(seen.mdExposureTime, 12345u);
    EXPECT_EQ(seen.mdIspGain, 0x180u);
    EXPECT_EQ(seen.base.tm.frame, 1u);
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(1, 0);
    EXPECT_EQ(r.Drain(0, 6), 1u);
    EXPECT_EQ(r.Drain(0, 9), 1u);
    // Byte for byte as the capture left them (the buffer is not taken again
    // before this check).
    auto const* head = reinterpret_cast<uint8_t const*>(m);
    sMetaData expected{};
    r.recordHead(&expected);
    auto const* want = reinterpret_cast<uint8_t const*>(&expected);
    size_t differing = 0, first = sMetaData::kStagesOffset;
    for (size_t i = 0; i < sMetaData::kStagesOffset; ++i)
      if (head[i] != want[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first changed byte " << first;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AFrameIsSetUpHandedToTheFlowAndItsStatisticsReachAEAndAWB) {
  h.Run([] {
    Road r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    FlowRec& fl = r.flow[0];
    r.Post(1);
    // Frame 1: the groups, the set-up with source 18 and one scaler output,
    // the start with the pool's request, the tail.
    EXPECT_EQ(r.engine[0].Sections(), "17,15,20,21,22,25,28,26,27,");
    EXPECT_EQ(fl.log[0], "SetupFlow(src=18,type=0,dst=0x28bd,n=1,0)");
    EXPECT_EQ(fl.setup.streams[0].flags, 2u);
    EXPECT_EQ(fl.setup.streams[0].width, 1920u);
    EXPECT_EQ(fl.Count("StartFlow(req=0,0)"), 1u);
    EXPECT_EQ(fl.Count("UpdateAlgData"), 0u);
    EXPECT_EQ(fl.log.back(), "TileGDC(0,0)");
    EXPECT_EQ(r.W(0).destMask[0], 0x83FDu);
    // The host's scaler output section: format 1 (the scaler's 0), version
    // 4, the output size, the valid rectangle.
    uint16_t head[4];
    std::memcpy(head, static_cast<uint8_t*>(r.lastHost->Data(0)) + 0x400, sizeof head);
    EXPECT_EQ(head[0], 1u);
    EXPECT_EQ(head[1], 4u);
    EXPECT_EQ(head[2], 1920u);
    EXPECT_EQ(head[3], 1440u);
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    EXPECT_EQ(r.engine[0].Free(), 3u);
    // The bundle comes back: exposure and white balance get the statistics,
    // the request goes home.
    r.Done(1, 0);
    EXPECT_EQ(r.Drain(0, 6), 1u);
    EXPECT_EQ(r.Drain(0, 9), 1u);
    EXPECT_EQ(r.engine[0].Free(), 4u);
    // Frame 2: the frame data only.
    fl.log.clear();
    r.Post(2);
    EXPECT_EQ(fl.Joined(), "UpdateAlgData(req=0,pass=0,0);Pyramid(0);TileGDC(0,0);");
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(2, 0);
    // Processing config 2 (its command): the mask goes to 0, the running
    // flow is stopped, exited and set up again with input type 3.
    ASSERT_EQ(r.algo->CameraProcessingConfig(0, 2), 0u);
    fl.log.clear();
    r.Post(3);
    ASSERT_GE(fl.log.size(), 3u);
    EXPECT_EQ(fl.log[0], "StopFlow(0)");
    EXPECT_EQ(fl.log[1], "ExitFlow(0)");
    EXPECT_EQ(fl.log[2], "SetupFlow(src=18,type=3,dst=0,n=1,0)");
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(3, 0);
    EXPECT_EQ(r.engine[0].Free(), 4u);
    yomble::testing::Clear();
    r.algo->Info();
    EXPECT_TRUE(Has("ch 0: video flow running, still flow idle, dest 0/0, request 4294967295, config 2"));
    EXPECT_EQ(r.Drain(0, 6), 2u);
    EXPECT_EQ(r.Drain(0, 9), 2u);
    EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
    r.Destroy();
  });
}

// A frame the capture's own vision resizer took, or whose next frame it
// takes (its record says so): the resizer programs vision unit 0 for the
// channel's sensor frames, so the back end's job is not routed to the unit
// (mask bit 8, the flow's destination bit 11) and does not load its own
// set-up over the resizer's nor end the resizer's frame with its done. The
// route follows each frame's record, on and off again.
static bool gResized = false, gResizedNext = false;
TEST_F(AlgoWendo, AFrameTheCapturesVisionResizerTookIsNotRoutedToTheVisionUnit) {
  h.Run([] {
    Road r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    r.recordHead = [](sMetaData* m) {
      m->capture.valid = 1;
      m->capture.guard = sICFrameMeta::kGuard;
      m->capture.visionResized = gResized ? 1 : 0;
      m->capture.visionResizedNext = gResizedNext ? 1 : 0;
    };
    struct Step {
      bool resized, next;
      uint32_t mask;
      char const* sent;  // nullptr: the flow keeps its destinations
    } const steps[] = {
        {false, false, 0x83FD, "SetupFlow(src=18,type=0,dst=0x28bd,n=1,0)"},
        {false, true, 0x82FD, "OptionalDst(0x20bd)"},
        {true, true, 0x82FD, nullptr},
        {true, false, 0x82FD, nullptr},
        {false, false, 0x83FD, "OptionalDst(0x28bd)"},
    };
    uint32_t frame = 1;
    for (Step const& s : steps) {
      gResized = s.resized;
      gResizedNext = s.next;
      r.flow[0].log.clear();
      r.Post(frame);
      EXPECT_EQ(r.W(0).destMask[0], s.mask) << frame;
      if (s.sent)
        EXPECT_EQ(r.flow[0].Count(s.sent), 1u) << frame << ": " << r.flow[0].Joined();
      else
        EXPECT_EQ(r.flow[0].Count("OptionalDst") + r.flow[0].Count("SetupFlow"), 0u) << frame << ": "
                                                                                   << r.flow[0].Joined();
      EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
      r.Done(frame, 0);
      ++frame;
    }
    gResized = gResizedNext = false;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, WithThePoolEmptyTheFrameWaitsAndARequestBackStartsIt) {
  h.Run([] {
    Road r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    EngineRec& e = r.engine[0];
    r.Post(1);  // takes request 0
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    for (unsigned i = 1; i < e.requests; ++i) e.out[i] = true;
    r.flow[0].log.clear();
    r.Post(2);
    EXPECT_EQ(r.algo->ChannelState(0), ChWaitingResource);
    EXPECT_TRUE(r.flow[0].log.empty());
    // Frame 1's request comes back and frame 2 starts with it; its frame
    // data are refused: the frame is dropped and the request given back.
    r.flow[0].fail = "UpdateAlgData";
    r.Done(1, 0);
    EXPECT_EQ(r.flow[0].Count("UpdateAlgData"), 1u);
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 0u);
    EXPECT_FALSE(e.out[0]);
    EXPECT_TRUE(Has("the flow refused the request, frame dropped"));
    EXPECT_EQ(r.algo->ChannelState(0), ChIdle);
    // The next frame goes.
    r.flow[0].fail.clear();
    r.Post(3);
    EXPECT_EQ(r.flow[0].Count("UpdateAlgData"), 2u);
    EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_FLOW), 1u);
    r.Done(3, 0);
    EXPECT_FALSE(e.out[0]);
    r.Destroy();
  });
}

// --- Set-up records, streams and the tail ----------------------------------------------------

// A started rig with a request and the first frame's set-up behind it.
struct Steady : Rig {
  void Make() {
    Rig::Make(1);
    algo->GetResource(0);
  }
  bool Send(Frame& f) { return algo->SendReqToFlow(0, f.E()); }
  void Destroy() {
    algo->ReturnIspClientReq(0, W(0).ispReq[0].index);
    algo->Descr(0)->resourceHeld = 0;
    Rig::Destroy();
  }
};

TEST_F(AlgoWendo, TheSetUpRecordOfEachInputAndOutput) {
  h.Run([] {
    struct Case {
      char const* what;
      uint8_t bes0, bes1, replay, yuvReplay, auxPyr, stepMode;
      uint32_t outputMode, clrFormat, frameFormat;
      uint32_t source, type, streams, flags0, fmt0, param0;
    } const cases[] = {
        {"both scaler outputs", 1, 1, 0, 0, 0, 0, 0, 0, 36, 18, 0, 2, 2, 16, 0},
        {"only the second", 0, 1, 0, 0, 0, 0, 0, 0, 36, 18, 0, 1, 0x16, 16, 0},
        {"YCC output, colour 19", 1, 0, 0, 0, 0, 0, 2, 19, 36, 18, 0, 1, 2, 21, 0},
        {"YCC output, colour 18", 1, 0, 0, 0, 0, 0, 2, 18, 36, 18, 0, 1, 2, 21, 1},
        {"YUV replay", 1, 0, 0, 1, 0, 0, 0, 0, 36, 37, 4, 1, 2, 16, 0},
        {"YUV replay with the pyramid", 1, 0, 0, 1, 1, 0, 0, 0, 36, 39, 4, 1, 2, 16, 0},
        {"YCC replay of its size", 1, 0, 1, 0, 0, 0, 0, 0, 38, 18, 1, 1, 2, 16, 0},
    };
    for (Case const& c : cases) {
      Steady r;
      ASSERT_NO_FATAL_FAILURE(r.Make());
      sAlgoWendoCh& w = r.W(0);
      w.destMask[0] = 0x80FD;
      w.outputEnable[0] = c.bes0;
      w.outputEnable[1] = c.bes1;
      w.besOutWidth[0] = w.besOutWidth[1] = 640;
      w.besOutHeight[0] = w.besOutHeight[1] = 480;
      w.captureTypeSpecial = c.replay;
      w.frameFormat = c.frameFormat;
      w.replayWidth = 1280;
      w.replayHeight = 720;
      w.vioReplay = c.yuvReplay;
      w.auxPYR = c.auxPyr;
      w.clrFormat = c.clrFormat;
      w.clrOutRect[2] = 800;
      w.clrOutRect[3] = 600;
      w.besOutExtraLines[0] = 8;
      w.passMode = 2;
      // Passed through into the input window whatever the input.
      w.inputParam.word2 = 0x55;
      w.inputParam.byte = 3;
      w.inputTail[0] = 11;
      w.inputTail[1] = 13;
      if (c.yuvReplay) {
        // The replay's format and parameter come from the first output
        // when it is on, not from the second.
        w.besOutFormat[1] = 3;
        w.BES[1].param = 9;
      }
      Frame f(r.store, 1);
      f.m->mdOutputMode = c.outputMode;
      ASSERT_TRUE(r.Send(f)) << c.what;
      sFlowBaseSetupInfo const& s = r.flow[0].setup;
      EXPECT_EQ(s.input.dataSrcOverride, c.source) << c.what;
      EXPECT_EQ(s.pplMode, c.type) << c.what;
      EXPECT_EQ(s.streamCount, c.streams) << c.what;
      EXPECT_EQ(s.streams[0].flags, c.flags0) << c.what;
      EXPECT_EQ(s.streams[0].dmaFmt, c.fmt0) << c.what;
      EXPECT_EQ(s.streams[0].pType, c.param0) << c.what;
      if (c.yuvReplay) {
        EXPECT_EQ(s.input.width, 1280u) << c.what;
        EXPECT_EQ(s.input.dmaFmt, 16u) << c.what;
        EXPECT_EQ(s.input.packType, 0u) << c.what;
      }
      if (c.replay) {
        EXPECT_EQ(s.input.width, 1280u) << c.what;
      }
      if (c.bes1 && c.bes0) {
        EXPECT_EQ(s.streams[1].flags, 0x16u) << c.what;
      }
      if (c.bes0 && c.outputMode != 2) {
        // The first output's extra lines: counted into the height and sent.
        EXPECT_EQ(s.streams[0].height, 488u) << c.what;
        EXPECT_EQ(s.streams[0].unused, 8u) << c.what;
      }
      EXPECT_EQ(s.input.reserved1, 0x55u) << c.what;
      EXPECT_EQ(s.input.compressedIn, 3u) << c.what;
      EXPECT_EQ(s.input.clrOutWidth, 11u) << c.what;
      EXPECT_EQ(s.input.clrOutHeight, 13u) << c.what;
      EXPECT_EQ(s.mpMode, 2u) << c.what;
      EXPECT_EQ(s.passCount, 4u) << c.what;
      r.Destroy();
    }
  });
}

TEST_F(AlgoWendo, AReplayStepWithZeroDivisorsHasAZeroWindow) {
  h.Run([] {
    Steady r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    sAlgoWendoCh& w = r.W(0);
    w.destMask[0] = 0x400;
    w.inputWidth = 4000;
    w.inputHeight = 3000;
    w.cropRect = {0, 0, 4000, 3000};
    w.stepMode = 2;
    w.stepIndex = 0;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(r.flow[0].setup.input.dataSrcOverride, 42u);
    EXPECT_EQ(r.flow[0].setup.input.width, 0u);
    EXPECT_EQ(r.flow[0].setup.input.height, 0u);
    EXPECT_EQ(r.flow[0].Count("HueMapDst(4,1,0,0)"), 1u) << "a zero-sized hue map";
    EXPECT_EQ(r.engine[0].Sections().find("37,") != std::string::npos, true);
    // With divisors the window and the hue map's record are decimated.
    Steady q;
    r.Destroy();
    ASSERT_NO_FATAL_FAILURE(q.Make());
    sAlgoWendoCh& v = q.W(0);
    v.destMask[0] = 0x400;
    v.inputWidth = 4000;
    v.inputHeight = 3000;
    v.cropRect = {0, 0, 4000, 3000};
    v.stepMode = 3;
    v.inputX = 12;  // 3 and 5 decimated: even positions 2 and 4
    v.inputY = 20;
    Frame g(q.store, 1);
    g.m->mdDecimationX = g.m->mdDecimationY = 4;
    ASSERT_TRUE(q.Send(g));
    EXPECT_EQ(q.flow[0].setup.input.inX, 2u);
    EXPECT_EQ(q.flow[0].setup.input.inY, 4u);
    EXPECT_EQ(q.flow[0].setup.input.width, 1000u);
    EXPECT_EQ(q.flow[0].setup.input.height, 750u);
    q.Destroy();
  });
}

TEST_F(AlgoWendo, RawStreamsTakeTheirFormatFromTheTable) {
  h.Run([] {
    struct Case {
      uint8_t raw;
      uint32_t format;
    } const cases[] = {{0, 0}, {4, 9}, {7, 18}, {11, 16}, {14, 10}, {15, 4}, {5, 0xFFFFFFFF}, {13, 0xFFFFFFFF},
                       {16, 0xFFFFFFFF}};
    for (Case const& c : cases) {
      Steady r;
      ASSERT_NO_FATAL_FAILURE(r.Make());
      sAlgoWendoCh& w = r.W(0);
      w.destMask[0] = 0x80FF;  // bit 1: the raw output
      w.rawWidth = 4000;
      w.rawHeight = 3000;
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdRawFormat = c.raw;
      ASSERT_TRUE(r.Send(f));
      EXPECT_EQ(r.flow[0].Count(Fmt("ConfigOutStream(3,4000x3000,f%u,0x2)", c.format)), 1u) << int(c.raw);
      EXPECT_EQ(r.flow[0].Count("Select(3,0,1,1)"), 1u) << int(c.raw);
      r.Destroy();
    }
  });
}

TEST_F(AlgoWendo, TheTailSendsOnlyWhatChanged) {
  h.Run([] {
    Steady r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    sAlgoWendoCh& w = r.W(0);
    FlowRec& fl = r.flow[0];
    w.destMask[0] = 0x80FD;
    w.outputEnable[0] = w.outputEnable[1] = 1;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.Send(f));
    r.algo->Descr(0)->sentVideo = 1;
    // CTF: bypass wanted while running stops it once.
    w.ctfConfig = 2;
    fl.log.clear();
    ASSERT_TRUE(r.Send(f));
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(fl.Count("StopCTF"), 1u);
    EXPECT_EQ(fl.Count("StartCTF"), 0u);
    EXPECT_EQ(w.ctfStopped, 1u);
    // The bypass cleared: started again.
    w.ctfConfig = 0;
    w.ctfWidth = 1920;
    w.ctfHeight = 1080;
    fl.log.clear();
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(fl.Joined().find("StopCTF"), std::string::npos);
    EXPECT_EQ(fl.Count("StartCTF(1920x1080)"), 1u);
    // A size change while running: stopped and started with the new size.
    w.ctfWidth = 1280;
    w.ctfHeight = 720;
    fl.log.clear();
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(fl.Count("StopCTF"), 1u);
    EXPECT_EQ(fl.Count("StartCTF(1280x720)"), 1u);
    // Back to pass mode 0 with both scaler outputs: stream 0 selected twice.
    w.flowPassMode[0] = 2;
    fl.log.clear();
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(fl.Count("MultiPass(0,1,0,1)"), 1u);
    EXPECT_EQ(fl.Count("Select(0,0,1,1)"), 2u);
    // The statistics and vision enables map to their groups.
    w.stats1DmaEnable[2] = 1;
    w.visDmaEnable[6] = 1;
    w.dmaEnable[38] = 1;
    fl.log.clear();
    ASSERT_TRUE(r.Send(f));
    EXPECT_EQ(fl.Count("EnableDma(2,25,1)"), 1u);
    EXPECT_EQ(fl.Count("EnableDma(12,9,1)"), 1u);
    EXPECT_EQ(fl.Count("EnableDma(7,22,1)"), 1u);
    EXPECT_EQ(fl.Count("EnableDma"), 3u);
    r.Destroy();
  });
}

// The tail's last-step stream selection by the sequence's output mode and
// selection, the auxiliary frame and the forced update; then the switches
// sent only on a change (back-end interface, sync output, an enable without
// an identity), and the pyramid and tile-distortion parts sent every time.
TEST_F(AlgoWendo, TheTailsLastStepSelectionAndItsSwitches) {
  h.Run([] {
    Steady r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    sAlgoWendoCh& w = r.W(0);
    FlowRec& fl = r.flow[0];
    w.destMask[0] = 0x80FD;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.Send(f));
    r.algo->Descr(0)->sentVideo = 1;
    std::string const head = "UpdateAlgData(req=0,pass=0,0);Pyramid(0);", tail = "TileGDC(0,0);";
    struct Case {
      char const* what;
      uint8_t enabled, stepMode, aux, force;
      uint32_t mode, sent, sel, outputMode;
      char const* selects;
      uint32_t sentAfter;
    } const cases[] = {
        {"nothing changed", 1, 0, 0, 0, 0, 0, 0, 3, "", 0},
        {"forced, mode 0", 1, 0, 0, 1, 0, 0, 0, 3, "Select(2,0,1,1);Select(0,0,1,1);", 0},
        {"forced, mode 0, selection 1", 1, 0, 0, 1, 0, 0, 1, 3, "Select(2,0,1,0);Select(0,0,1,0);", 0},
        {"forced, mode 0, selection 2", 1, 0, 0, 1, 0, 0, 2, 0, "Select(0,0,1,0);", 0},
        {"mode 1 new: deselected", 1, 0, 0, 0, 1, 0, 0, 3, "Select(2,0,0,0);Select(0,0,0,0);", 1},
        {"mode 2 as sent", 1, 0, 0, 0, 2, 2, 0, 3, "", 2},
        {"forced, mode 2, YCC only", 1, 0, 0, 1, 2, 2, 0, 2, "Select(2,0,0,0);", 2},
        {"forced, mode 3, selection 1, decimated auxiliary", 1, 0, 0, 1, 3, 0, 1, 4, "Select(0,0,1,1);", 3},
        {"an auxiliary frame, not forced", 1, 0, 1, 0, 1, 0, 0, 3, "", 0},
        {"an auxiliary frame, forced", 1, 0, 1, 1, 1, 0, 1, 3, "Select(2,0,1,1);Select(0,0,1,1);", 0},
        {"not a multi-step sequence", 0, 0, 0, 1, 0, 0, 0, 3, "", 0},
        {"not the last step", 1, 1, 0, 1, 0, 0, 0, 3, "", 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      w.multiStepEn = c.enabled;
      w.stepMode = c.stepMode;
      w.stepIndex = 0;
      w.forceDestUpdate = c.force;
      w.msOutMode = c.mode;
      w.msOutModeSent = c.sent;
      w.msOutSel = c.sel;
      f.m->mdAuxFrame = c.aux;
      f.m->mdOutputMode = c.outputMode;
      fl.log.clear();
      ASSERT_TRUE(r.Send(f));
      std::string const log = fl.Joined();
      // The forced update also sends the optional destinations.
      std::string const selects = log.find("OptionalDst") == std::string::npos
                                      ? log
                                      : log.substr(0, log.find("OptionalDst")) + log.substr(log.find(';', log.find("OptionalDst")) + 1);
      EXPECT_EQ(selects, head + c.selects + tail);
      EXPECT_EQ(w.msOutModeSent, c.sentAfter);
    }
    w.multiStepEn = 0, w.forceDestUpdate = 0, w.stepMode = 0;
    f.m->mdAuxFrame = 0, f.m->mdOutputMode = 0;
    auto send = [&] {
      fl.log.clear();
      EXPECT_TRUE(r.Send(f));
      return fl.Joined();
    };
    // The back-end interface and the sync output: once each on a change.
    w.beifEn = 1;
    w.syncOutput = 1;
    EXPECT_EQ(send(), head + "BEIF(1);Sync(1);" + tail);
    EXPECT_EQ(send(), head + tail);
    w.beifEn = 0;
    EXPECT_EQ(send(), head + "BEIF(0);" + tail);
    // Entry 22 has no identity on the video flow: its sent copy follows, no command.
    w.dmaEnable[22] = 1;
    EXPECT_EQ(send(), head + tail);
    EXPECT_EQ(w.dmaEnableSent[22], 1u);
    // A replay with the auxiliary pyramid makes the pyramid.
    w.vioReplay = 1, w.auxPYR = 1, w.genPyramid = 0;
    EXPECT_NE(send().find("Pyramid(1);"), std::string::npos);
    EXPECT_EQ(w.genPyramid, 1u);
    w.vioReplay = 0, w.auxPYR = 0, w.genPyramid = 0;
    // The tiled distortion correction: both switches, and stream 2 of the
    // colour block's size and format with bit 0 cleared and bit 6 set
    // unless the colour block makes YCC itself.
    w.frameTileGDC = 1, w.gdcTwoPass = 1, w.yccEn = 0;
    w.inputTail[0] = 1920, w.inputTail[1] = 1080;
    w.clrFormat = 1;
    w.strmFlags[2] = 0x03;
    EXPECT_EQ(send(), head + "TileGDC(1,1);ConfigOutStream(2,1920x1080,f16,0x42);");
    EXPECT_EQ(fl.stream[2].pType, 1u);
    EXPECT_EQ(fl.stream[2].x, 0u);
    EXPECT_EQ(fl.stream[2].y, 0u);
    w.gdcTwoPass = 0, w.yccEn = 1;
    EXPECT_EQ(send(), head + "TileGDC(1,0);");
    w.frameTileGDC = 0, w.gdcTwoPass = 1;
    EXPECT_EQ(send(), head + tail);
    r.Destroy();
  });
}

// The pyramid step of a multi-step frame (mode 3, step 2): the back end
// scales the pyramid source to half in the pyramid's output format, the
// pyramid levels below the level count are marked, the engine's pyramid
// word is 27 and the flow's input is the pyramid (source 39).
TEST_F(AlgoWendo, ThePyramidStepHalvesThePyramidSourceAndSetsTheEnginesPyramidWord) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoControlChDescr* d = r.algo->Descr(0);
    d->msOn = 1;
    d->ms.going = 1;
    d->ms.msMode = 3;
    d->ms.stepId = 2;
    sAlgoWendoCh& w = r.W(0);
    w.pyramidSrcW = 1920, w.pyramidSrcH = 1080;
    w.pyramidFormat = 1;
    d->genPyramid = 1;
    w.auxPyrLevels = 3;
    r.engine[0].log.clear();
    r.engine[0].bes.log.clear();
    r.flow[0].log.clear();
    Frame f(r.store, 1);
    r.algo->ChannelMultiStepProcess(0, f.E());
    EXPECT_NE(std::find(r.engine[0].log.begin(), r.engine[0].log.end(), "pyramid=27"), r.engine[0].log.end());
    std::vector<std::string> const& b = r.engine[0].bes.log;
    EXPECT_NE(std::find(b.begin(), b.end(), "Size(1920,1080->960,540,x0,f1,s1,d18,r0)"), b.end());
    std::string all;
    for (std::string const& l : b) all += l + " ";
    EXPECT_NE(std::find(b.begin(), b.end(), "Pyr(1,0,2)"), b.end()) << all;
    EXPECT_EQ(w.auxPyramidStep, 1);
    EXPECT_EQ(r.flow[0].Count("UpdateInputConfig(0,0,0,1080,src=39)"), 1u) << r.flow[0].Joined();
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ANonFinalStillStepDeselectsEveryStream) {
  h.Run([] {
    Steady r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    sAlgoWendoCh& w = r.W(0);
    w.destMask[1] = 0x80FD;
    w.multiStep = 1;
    w.stepMode = 3;
    w.stepIndex = 1;
    w.passMode = 1;
    w.passIndex = 1;
    Frame f(r.store, 1);
    f.m->base.stepWord = 3u << 8 | 1u << 4;
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    for (uint32_t k = 0; k <= 4; ++k) EXPECT_GE(r.still[0].Count(Fmt("Select(%u,1,0,1)", k)), 1u) << k;
    r.Destroy();
  });
}

// The distortion multi-driver of a test: pairs by camera and lens type, the
// multi-driver's own calibration with a focal length.
struct DistFake : IAlgoDistortion {
  double focal = 4.0;
  bool pairs = false;
  uint32_t ChannelToDistCamIdx(unsigned long ch) override { return static_cast<uint32_t>(ch); }
  uint32_t GetFirstPairByCamLensType(uint32_t, uint32_t type, bool) override { return pairs && type == 1 ? 1 : kNoPair; }
  CDistDrv* PairDriver(uint32_t) override { return nullptr; }
  uint32_t OwnCalibration(uint32_t, double* out, uint32_t) override {
    out[1] = focal;
    out[3] = 0.5;
    return 0;
  }
};

TEST_F(AlgoWendo, TheDistortionLookUpAndItsFailures) {
  h.Run([] {
    Rig r;
    DistFake dist;
    ASSERT_NO_FATAL_FAILURE(r.Make(1, false));
    r.algo->DistortionSet(&dist);
    ASSERT_EQ(r.algo->DownstreamInit(0, &r.flow[0], &r.still[0], &r.engine[0]), 0u);
    ASSERT_EQ(r.algo->ChannelStart(0), 0u);
    EXPECT_FLOAT_EQ(r.W(0).distStatic.focalScale, 4000.0f / 996.0f);
    EXPECT_FLOAT_EQ(r.W(0).tileGDCStrength[0], 0.5f);  // unset strengths take the record's value
    // A pair without its driver: reported, zeros, the channel starts.
    ASSERT_EQ(r.algo->ChannelStop(0, -1), 0u);
    dist.pairs = true;
    ASSERT_EQ(r.algo->ChannelStart(0), 0u);
    EXPECT_TRUE(Has("AlgoCtrl: GetDistortionStatic: Pair 1 WideSWide not instantiated Type 1"));
    EXPECT_TRUE(Has("AlgoCtrl: ChannelInit: Distortion static get fail on ch 0"));
    EXPECT_FLOAT_EQ(r.W(0).distStatic.focalScale, 0.0f);
    EXPECT_EQ(r.algo->ChannelState(0), ChIdle);
    // The GDC configuration of that channel: the zero one, still an answer.
    sAlgoGdcLens lens{};
    lens.pixelPitch = lens.centerOffsetX = 7.0f;
    EXPECT_TRUE(r.algo->GetGDCConfig(0, &lens));
    EXPECT_FLOAT_EQ(lens.pixelPitch, 0.0f);
    EXPECT_FLOAT_EQ(lens.centerOffsetX, 0.0f);
    // A camera past 3 or no record is refused.
    double rec[CDistDrv::kStaticCount];
    EXPECT_EQ(GetDistortionStaticByCam(&dist, 4, rec, CDistDrv::kStaticCount), 1u);
    EXPECT_EQ(GetDistortionStaticByCam(&dist, 0, nullptr, CDistDrv::kStaticCount), 1u);
    EXPECT_TRUE(Has("Invalid param cam 4"));
    // A focal length of 1000 or more has no scale.
    dist.pairs = false;
    dist.focal = 1000.0;
    ASSERT_EQ(r.algo->ChannelStop(0, -1), 0u);
    ASSERT_EQ(r.algo->ChannelStart(0), 0u);
    EXPECT_FLOAT_EQ(r.W(0).distStatic.focalScale, 0.0f);
    // Without a multi-driver there is no configuration.
    r.algo->DistortionSet(nullptr);
    EXPECT_FALSE(r.algo->GetGDCConfig(0, &lens));
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AFrameOfTheHistorysOutputReachesTheFlow) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    camera::fakes::TimeMachineOut tm(1);
    ASSERT_EQ(r.algo->BindInput(0, 1, CALGOCONTROL_INPUT_FRAME, tm.Pipe(0)), 0u);
    CPipe* algData = new CPipe("VFlowAlgDataOut", nullptr, 8);
    ASSERT_EQ(r.algo->BindInput(0, 0, CALGOCONTROL_INPUT_VFLOW_ALG_DATA, algData), 0u);
    r.Pin(0, CALGOCONTROL_OUTPUT_FLOW);
    r.W(0).outputEnable[0] = 1;
    r.W(0).besOutWidth[0] = 1920;
    r.W(0).besOutHeight[0] = 1080;
    sAlgoFrameMeta m{};
    m.tm.frame = 7;
    sFrameExtraInfo x{};
    x.frame = 7;
    ASSERT_EQ(tm.Post(0, m, x), 0u);
    EXPECT_EQ(r.flow[0].Count("SetupFlow(src=18,type=0"), 1u);
    EXPECT_EQ(r.flow[0].Count("StartFlow(req=0,0)"), 1u);
    yombleMsg out{};
    ASSERT_EQ(r.Pin(0, CALGOCONTROL_OUTPUT_FLOW)->Pend(&out, 0), 0u);
    sFrameExtraInfo ox;
    std::memcpy(&ox, out.ref.extra, sizeof ox);
    EXPECT_EQ(ox.frame, 7u);
    for (unsigned long i = 0; i < out.ref.count; ++i)
      if (out.ref.buffers[i]) out.ref.buffers[i]->Release(false, false);
    // The flow's algorithm data close the frame: the request and the
    // history's buffers go home.
    sAlgoStatReturn done{};
    done.frame = 7;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof done);
    std::memcpy(msg.ref.extra, &done, sizeof done);
    ASSERT_EQ(algData->Post(&msg, 0), 0u);
    EXPECT_EQ(r.engine[0].Free(), r.engine[0].requests);
    EXPECT_EQ(tm.Outstanding(), 0u);
    r.Destroy();
    delete algData;
  });
}

TEST_F(AlgoWendo, TheAuxiliaryScalerCascadesOnlyWhereItsModeSays) {
  h.Run([] {
    struct Case {
      uint32_t cascade;
      uint8_t gdc, multiPass, passIndex;
      bool cascaded;
    } const cases[] = {
        {0, 1, 0, 0, false}, {2, 0, 0, 0, false}, {2, 1, 0, 0, true},
        {1, 0, 0, 0, true},  {1, 0, 1, 0, false}, {1, 0, 1, 1, true},
    };
    for (Case const& c : cases) {
      Rig r;
      ASSERT_NO_FATAL_FAILURE(r.Make(1));
      sAlgoWendoCh& w = r.W(0);
      w.outputEnable[0] = 1;
      w.auxCascade = c.cascade;
      r.algo->Descr(0)->gdcEnable[0] = c.gdc;  // the tile-GDC command's enable
      w.besOutWidth[0] = 1920;
      w.besOutHeight[0] = 1080;
      sAlgoControlChDescr* d = r.algo->Descr(0);
      d->mpOn = c.multiPass;
      d->mp.mpMode = c.multiPass ? 1 : 0;
      d->mp.passId = c.passIndex;
      Frame f(r.store, 1);
      r.engine[0].log.clear();
      r.algo->ChannelProcess(0, f.E());
      bool const cascaded = std::find(r.engine[0].log.begin(), r.engine[0].log.end(), "base.pipeSel[14]=47") !=
                            r.engine[0].log.end();
      EXPECT_EQ(cascaded, c.cascaded) << c.cascade << "/" << int(c.gdc) << "/" << int(c.multiPass) << int(c.passIndex);
      if (c.cascaded) {
        EXPECT_NE(std::find(r.engine[0].bes.log.begin(), r.engine[0].bes.log.end(), "SrcSize(1920,1080,1)"),
                  r.engine[0].bes.log.end());
      }
      d->mpOn = 0;
      d->mp.mpMode = 0;
      r.Destroy();
    }
  });
}

// A still's main output: a still crop that is not the whole frame is cut
// to what lies inside the scaler crop of output 2, started from the still
// crop's own origin, and scaled as output 2 scales its crop; a whole-frame
// still crop takes output 2's crop and size as they stand.
TEST_F(AlgoWendo, AStillsCropInsideTheScalerCropIsItsMainOutput) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    struct Case {
      int32_t x, y;
      uint32_t width, height;
      char const* crop;
      char const* size;
    } const cases[] = {
        // Narrower than the frame only: (100, 50) to (1540, 1650).
        {40, 20, 1500, 3000, "Crop(60,30,0)", "Size(1440,1600->720,750,x0,f0,s0,d16,r0)"},
        // Shorter than the frame only: (100, 50) to (2100, 1020).
        {40, 20, 4000, 1000, "Crop(60,30,0)", "Size(2000,970->1000,454,x0,f0,s0,d16,r0)"},
        {0, 0, 4000, 3000, "Crop(100,50,0)", "Size(2000,1600->1000,750,x0,f0,s0,d16,r0)"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.size);
      w.outputEnable[0] = 0, w.outputEnable[1] = 0, w.genPyramid = 0;
      w.frameTileGDC = 0, w.vioReplay = 0;
      w.besInWidth = 4000, w.besInHeight = 3000;
      w.besCrop[2] = {100, 50, 2000, 1600};
      w.besOutWidth[2] = 1000, w.besOutHeight[2] = 750;
      w.besOutWidth[0] = 640, w.besOutHeight[0] = 480;
      w.besOutFormat[2] = 0, w.besOutExtraLines[2] = 0;
      sFrameExtraInfo still{};
      still.flowType = kAlgoFlowStill;
      Frame f(r.store, 4, still);
      f.m->mdFrameWidth = 4000, f.m->mdFrameHeight = 3000;
      f.m->mdStillCropX = c.x, f.m->mdStillCropY = c.y;
      f.m->mdStillCropW = c.width, f.m->mdStillCropH = c.height;
      bes.log.clear();
      r.algo->RealBESSetup(0, f.meta, f.host, &still);
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.crop), bes.log.end());
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.size), bes.log.end());
    }
    r.Destroy();
  });
}

// The pyramid from the main image: the auxiliary scaler reads the main
// scaler's crop, or on a cascade the main output itself from its origin;
// with the colour block's output active, that block's crop start and size
// over the input less the crop start on both sides.
TEST_F(AlgoWendo, ThePyramidFromTheMainImageReadsItsCropTheCascadeOrTheColourBlock) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    struct Case {
      uint32_t cascade;
      uint8_t colour;
      char const* crop;
      char const* size;
    } const cases[] = {
        {0, 0, "Crop(200,100,1)", "Size(3200,2400->800,600,x0,f0,s1,d16,r0)"},
        {1, 0, "Crop(0,0,1)", "Size(1600,1200->800,600,x0,f0,s1,d16,r0)"},
        {0, 1, "Crop(100,50,1)", "Size(3800,2900->1000,750,x0,f0,s1,d16,r0)"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.size);
      w.outputEnable[0] = 1, w.outputEnable[1] = 0;
      w.genPyramid = 1, w.auxPyrLevels = 2;
      w.frameTileGDC = 0, w.vioReplay = 0, w.multiPass = 0;
      // Tile GDC on the path: the colour block's own pyramid step stays out.
      w.tileGDCEnable[0] = 1;
      w.auxCascade = c.cascade;
      w.clrProcOutActive = c.colour;
      w.clrProcCrop[2] = {100, 50, 2000, 1500};
      w.besInWidth = 4000, w.besInHeight = 3000;
      w.besCrop[0] = {200, 100, 3200, 2400};
      w.besOutWidth[0] = 1600, w.besOutHeight[0] = 1200;
      w.besOutFormat[0] = 0, w.besOutExtraLines[0] = 0;
      Frame f(r.store, 5);
      bes.log.clear();
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.crop), bes.log.end());
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.size), bes.log.end());
    }
    w.tileGDCEnable[0] = 0, w.clrProcOutActive = 0, w.genPyramid = 0;
    r.Destroy();
  });
}

// The host's auxiliary stream is left out on a replayed frame (capture
// types 5 and 6); its DMA format is 16 without a main output, 20 with the
// frame's warp unless the auxiliary scaler never cascades.
TEST_F(AlgoWendo, TheHostsAuxiliaryStreamByCaptureTypeAndWarp) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    struct Case {
      uint8_t capture, gdc;
      uint32_t cascade;
      char const* size;  // nullptr: no auxiliary stream
    } const cases[] = {
        {0, 0, 1, "Size(1920,1080->960,540,x0,f0,s1,d16,r0)"}, {4, 0, 1, "Size(1920,1080->960,540,x0,f0,s1,d16,r0)"},
        {5, 0, 1, nullptr},
        {6, 0, 1, nullptr},
        {0, 1, 0, "Size(1920,1080->960,540,x0,f0,s1,d16,r0)"}, {0, 1, 1, "Size(1920,1080->960,540,x0,f0,s1,d20,r0)"},
        {0, 1, 2, "Size(1920,1080->960,540,x0,f0,s1,d20,r0)"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(Fmt("capture %u gdc %u cascade %u", c.capture, c.gdc, c.cascade));
      w.outputEnable[0] = 0, w.outputEnable[1] = 1, w.genPyramid = 0, w.vioReplay = 0;
      w.frameTileGDC = c.gdc, w.tileGDCEnable[0] = 0, w.auxCascade = c.cascade;
      w.besInWidth = 1920, w.besInHeight = 1080;
      w.besCrop[1] = {0, 0, 1920, 1080};
      w.besOutWidth[1] = 960, w.besOutHeight[1] = 540;
      w.besOutFormat[1] = 0, w.besOutExtraLines[1] = 0;
      Frame f(r.store, 6);
      f.m->mdCaptureType = c.capture;
      bes.log.clear();
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      unsigned aux = 0;
      for (std::string const& l : bes.log) aux += l.rfind("Size(", 0) == 0 && l.find(",s1,") != std::string::npos;
      EXPECT_EQ(aux, c.size ? 1u : 0u);
      if (c.size) {
        EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.size), bes.log.end());
      }
    }
    w.frameTileGDC = 0, w.outputEnable[1] = 0;
    r.Destroy();
  });
}

// The full-frame warp reprograms the main scaler 1:1 over the whole input
// only for a frame warped off its path's tile warp; the warp line of the
// main scaler takes the short vertical filter only past 2048 pixels with
// the warp and the M3 mesh path on.
TEST_F(AlgoWendo, TheFullFrameWarpAndTheWarpLinesByPathAndWidth) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    BESRec& bes = r.engine[0].bes;
    struct Case {
      uint16_t width;
      uint8_t gdc, path, m3, full;
      bool reprogrammed;
      char const* line;
    } const cases[] = {
        {1920, 1, 0, 1, 1, true, "WarpLine(7,1,0,0,3,1)"},  {1920, 1, 1, 1, 1, false, "WarpLine(7,1,0,0,3,1)"},
        {1920, 1, 0, 1, 0, false, "WarpLine(7,1,0,0,3,1)"}, {2049, 1, 1, 1, 0, false, "WarpLine(2,0,0,0,3,1)"},
        {2049, 1, 1, 0, 0, false, "WarpLine(7,0,0,0,1,1)"}, {2048, 1, 1, 1, 0, false, "WarpLine(7,1,0,0,3,1)"},
        {2049, 0, 0, 1, 0, false, "WarpLine(7,0,0,1,0,0)"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.line);
      w.outputEnable[0] = 1, w.outputEnable[1] = 0, w.genPyramid = 0, w.vioReplay = 0;
      w.frameTileGDC = c.gdc, w.tileGDCEnable[0] = c.path, w.gdcM3Mode = c.m3, w.auxCascade = 0;
      w.besInWidth = c.width, w.besInHeight = 1080;
      w.besCrop[0] = {0, 0, c.width, 1080};
      w.besOutWidth[0] = 1280, w.besOutHeight[0] = 720;
      w.besOutFormat[0] = 0, w.besOutExtraLines[0] = 0;
      Frame f(r.store, 7);
      f.m->mdFullFrameWarp = c.full;
      bes.log.clear();
      r.algo->RealBESSetup(0, f.meta, f.host, nullptr);
      std::string const whole = Fmt("Size(%u,1080->%u,1080,x0,f0,s0,d18,r0)", c.width, c.width);
      EXPECT_EQ(std::find(bes.log.begin(), bes.log.end(), whole) != bes.log.end(), c.reprogrammed);
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), c.line), bes.log.end());
      std::string const aux = Fmt("WarpLine(7,%u,1,1,0,0)", c.width <= 2048 ? 1u : 0u);
      EXPECT_NE(std::find(bes.log.begin(), bes.log.end(), aux), bes.log.end());
    }
    w.frameTileGDC = 0, w.tileGDCEnable[0] = 0, w.gdcM3Mode = 1;
    r.Destroy();
  });
}

// The auxiliary scaler's pyramid command (95) gives the channel its three
// values: the pyramid on, its chroma planes, its level count (four at most).
TEST_F(AlgoWendo, ThePyramidCommandGivesTheChannelItsSwitchChromaAndLevels) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      uint8_t enable, chroma, param;
      uint8_t flag, withChroma, levels;
    } const cases[] = {{1, 1, 4, 1, 1, 4}, {1, 0, 9, 1, 0, 4}, {1, 1, 2, 1, 1, 2}, {0, 0, 0, 0, 0, 0}};
    for (Case const& c : cases) {
      sAlgoBESSettings& b = r.algo->Descr(0)->bes;
      b.auxPyrEnable = c.enable, b.auxPyrB = c.chroma, b.auxPyrParam = c.param;
      r.algo->BESSettingsChanged(0, kAlgoCmdAuxSclPyrConfig);
      EXPECT_EQ(w.auxPyrFlag, c.flag) << int(c.param);
      EXPECT_EQ(w.auxPyrChroma, c.withChroma) << int(c.param);
      EXPECT_EQ(w.auxPyrLevels, c.levels) << int(c.param);
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AWideMainTargetFeedsThePyramidAt1920) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    r.algo->Descr(0)->genPyramid = 1;
    w.auxPyrLevels = 3;
    w.auxCascade = 0;
    // Tile GDC on the path and the frame (without it the colour output
    // feeds the pyramid).
    r.algo->Descr(0)->gdcEnable[0] = 1;
    r.algo->Descr(0)->gdcOn = 1;
    w.besCrop[0] = {0, 0, 8000, 6000};
    // Half of 4610 is past 2304 (4608 is not: it takes the 4x branch).
    w.besOutWidth[0] = 4610;
    w.besOutHeight[0] = 3456;
    Frame f(r.store, 1);
    r.algo->ChannelProcess(0, f.E());
    std::vector<std::string> const& b = r.engine[0].bes.log;
    // 1920 wide before halving: 960 x 720 out of the main image.
    EXPECT_NE(std::find(b.begin(), b.end(), "Size(8000,6000->960,718,x0,f0,s1,d20,r0)"), b.end());
    EXPECT_EQ(w.pyrSource.width, 1920u);
    EXPECT_EQ(w.pyrLevelEnable[0], 1u);
    EXPECT_EQ(w.pyrLevelEnable[1], 1u);
    EXPECT_EQ(w.pyrLevelEnable[2], 0u);
    // A target past a 4x reduction is held at 4x, with a warning.
    w.besOutWidth[0] = 800;
    w.besOutHeight[0] = 600;
    yomble::testing::Clear();
    Frame g(r.store, 2);
    r.algo->ChannelProcess(0, g.E());
    EXPECT_TRUE(Has("AuxScl can only downscale upto 4x!!"));
    EXPECT_NE(std::find(b.begin(), b.end(), "Size(8000,6000->2000,1500,x0,f0,s1,d20,r0)"), b.end());
    r.Destroy();
  });
}

TEST_F(AlgoWendo, FaceResultsGoEveryPeriodWithTheirRecord) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_TME);
    sAlgoWendoCh& w = r.W(0);
    w.fdOutEnable = 1;
    w.fdLoadAdaptive = 1;
    w.fdLoad = 6;  // past the third threshold (5): every third frame
    r.algo->fvar = 0x1234;
    std::string posted;
    for (uint32_t n = 0; n < 7; ++n) {
      Frame f(r.store, n);
      f.m->mdFDPreOut[0] = 320;
      f.m->mdFDMapBytes = 64;
      f.m->mdFDMapsInfo[0] = 192;  // the first map behind the 192-byte record
      f.m->mdFDMapsInfo[6] = 240;
      CBuffer* alg = Store::Take(r.store.bundles);
      CBuffer* res = Store::Take(r.store.stats);
      static_cast<CBuffer**>(alg->Data(0))[9] = res;
      sAlgoStatReturn x{};
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      yombleMsg m{};
      if (r.pins[0][CALGOCONTROL_OUTPUT_TME]->Pend(&m, 0) == 0) {
        posted += std::to_string(n) + ",";
        auto const* rec = static_cast<uint8_t const*>(m.ref.buffers[0]->Data(0));
        uint32_t frame, var;
        uint16_t pre;
        std::memcpy(&frame, rec + 4, 4);
        std::memcpy(&var, rec + 28, 4);
        std::memcpy(&pre, rec + 20, 2);
        EXPECT_EQ(frame, n);
        EXPECT_EQ(var, 0x1234u);
        EXPECT_EQ(pre, 320u);
        // The maps' addresses, and behind them (the first map's address
        // plus the maps' bytes) the tone-mapping map's.
        uint64_t first, last, behind;
        std::memcpy(&first, rec + 80, 8);
        std::memcpy(&last, rec + 128, 8);
        std::memcpy(&behind, rec + 152, 8);
        uint64_t const base = reinterpret_cast<uintptr_t>(rec);
        EXPECT_EQ(first, base + 192);
        EXPECT_EQ(last, base + 240);
        EXPECT_EQ(behind, base + 192 + 64);
        // The maps' bytes, the newer detector's tone-mapping map, 192.
        EXPECT_EQ(m.ref.buffers[0]->Payload(0), 64u + 24576u + 192u);
        m.ref.buffers[0]->Release(false, false);
      }
      r.algo->StatsBuffFree(1, msg);
    }
    EXPECT_EQ(posted, "0,3,6,");
    // The periods by load: past 9 every fifth frame, past 7 every fourth,
    // past 5 every third, past 3 every second, else every frame; without
    // the load adaptation every frame.
    struct Case {
      uint32_t load;
      uint8_t adaptive;
      char const* sent;
    } const cases[] = {{10, 1, "0,5,"}, {9, 1, "0,4,"}, {8, 1, "0,4,"}, {7, 1, "0,3,6,"},
                       {4, 1, "0,2,4,6,"}, {3, 1, "0,1,2,3,4,5,6,"}, {10, 0, "0,1,2,3,4,5,6,"}};
    for (Case const& k : cases) {
      w.fdLoad = k.load;
      w.fdLoadAdaptive = k.adaptive;
      w.fdSkip = 0;
      std::string sent;
      for (uint32_t n = 0; n < 7; ++n) {
        Frame f(r.store, n);
        CBuffer* alg = Store::Take(r.store.bundles);
        CBuffer* res = Store::Take(r.store.stats);
        static_cast<CBuffer**>(alg->Data(0))[9] = res;
        sAlgoStatReturn x{};
        CBuffer* msg[1] = {alg};
        r.algo->ChannelStatProcess(0, msg, f.E(), &x);
        yombleMsg m{};
        if (r.pins[0][CALGOCONTROL_OUTPUT_TME]->Pend(&m, 0) == 0) {
          sent += std::to_string(n) + ",";
          m.ref.buffers[0]->Release(false, false);
        }
        r.algo->StatsBuffFree(1, msg);
      }
      EXPECT_EQ(sent, k.sent) << k.load << "," << int{k.adaptive};
    }
    r.Destroy();
  });
}

// The face result's record reaches byte 160 (the address behind the maps at
// 152): a smaller result buffer is reported and not sent.
TEST_F(AlgoWendo, AFaceResultBufferShorterThanItsRecordIsNotSent) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_TME);
    r.W(0).fdOutEnable = 1;
    for (uint32_t const bytes : {159u, 160u}) {
      uint32_t const sizes[1] = {bytes}, align[1] = {64}, stride[1] = {0};
      CBufferPoolStatic pool("FDResult", nullptr, 1, 1, sizes, align, stride);
      CBuffer* res = pool.Get(0);
      ASSERT_NE(res, nullptr);
      ASSERT_EQ(res->Size(0), bytes);
      Frame f(r.store, 1);
      CBuffer* alg = Store::Take(r.store.bundles);
      static_cast<CBuffer**>(alg->Data(0))[9] = res;
      sAlgoStatReturn x{};
      CBuffer* msg[1] = {alg};
      yomble::testing::Clear();
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      yombleMsg m{};
      bool const sent = r.pins[0][CALGOCONTROL_OUTPUT_TME]->Pend(&m, 0) == 0;
      EXPECT_EQ(sent, bytes == 160) << bytes;
      if (sent) m.ref.buffers[0]->Release(false, false);
      EXPECT_EQ(Has("ch=0: face result buffer of 159 bytes, not sent"), bytes == 159) << Log();
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(pool.BufferInPoolGet(), 1);
    }
    r.Destroy();
  });
}

// A still's HITH statistics go out with pass 1 of multi-pass mode 2, and in
// mode 3 only with pass 1's last step of its step mode (1, 9, 2, 3, 2 and 3
// steps); a step mode past them has no last step, and a bundle without HITH
// statistics sends nothing.
TEST_F(AlgoWendo, AStillsHITHStatisticsComeWithPass1OrItsLastStep) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_LTM);
    struct Case {
      uint32_t mpMode, msMode;
      uint8_t pass, step;
      bool hith, sent;
    } const cases[] = {
        {2, 0, 1, 0, true, true},  {2, 0, 2, 0, true, false}, {2, 0, 1, 0, false, false}, {3, 1, 1, 8, true, true},
        {3, 1, 1, 7, true, false}, {3, 2, 1, 1, true, true},  {3, 2, 0, 1, true, false},  {3, 0, 1, 0, true, true},
        {3, 6, 1, 0, true, false}, {3, 9, 1, 0, true, false}, {0, 0, 0, 0, true, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << c.mpMode << "/" << c.msMode << " pass " << int{c.pass} << " step "
                                      << int{c.step});
      Frame f(r.store, 1);
      CBuffer* alg = Store::Take(r.store.bundles);
      if (c.hith) static_cast<CBuffer**>(alg->Data(0))[0] = Store::Take(r.store.stats);
      sAlgoStatReturn x{};
      x.mpMode = c.mpMode;
      x.msMode = c.msMode;
      x.pass = c.pass;
      x.step = c.step;
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatStillProcess(0, msg, f.E(), &x);
      EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_LTM), c.sent ? 1u : 0u);
      r.algo->StatsBuffFree(1, msg);
      EXPECT_EQ(r.store.stats->BufferInPoolGet(), static_cast<int>(r.store.stats->Capacity()));
    }
    r.Destroy();
  });
}

// A still's statistics give its RGB histogram with pass 2 of multi-pass
// mode 2 only, whether or not the bundle holds HITH statistics.
TEST_F(AlgoWendo, AStillsRGBHistogramComesWithPass2OfMode2) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_RGBHIST);
    uint32_t const sizes[1] = {4096}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("RGBHist", nullptr, 2, 1, sizes, align, stride);
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolRGBHist, &pool), 0u);
    r.W(0).rgbHistEnable = 1;
    struct Case {
      uint32_t mpMode;
      uint8_t pass;
      bool sent;
    } const cases[] = {{2, 2, true}, {2, 1, false}, {2, 3, false}, {3, 2, false}, {0, 0, false}};
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      sAlgoControlProcessedFrame proc{};
      proc.requestId = 2;
      std::memcpy(f.box->e.ref.extra, &proc, sizeof proc);
      f.box->e.ref.extraSize = sizeof proc;
      CBuffer* alg = Store::Take(r.store.bundles);
      sAlgoStatReturn x{};
      x.mpMode = c.mpMode;
      x.pass = c.pass;
      CBuffer* msg[1] = {alg};
      r.algo->ChannelStatStillProcess(0, msg, f.E(), &x);
      EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_RGBHIST), c.sent ? 1u : 0u) << c.mpMode << "," << int{c.pass};
      r.algo->StatsBuffFree(1, msg);
    }
    EXPECT_EQ(pool.BufferInPoolGet(), 2);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheRGBHistogramComesFromTable106WhenAskedFor) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.Pin(0, CALGOCONTROL_OUTPUT_RGBHIST);
    uint32_t const sizes[1] = {4096}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("RGBHist", nullptr, 2, 1, sizes, align, stride);
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolRGBHist, &pool), 0u);
    struct Case {
      uint8_t request;
      uint32_t flags;
      bool sent;
    } const cases[] = {
        {0, 0, false}, {1u << 4, 0, true}, {1u << 4, 3u << 19, false}, {1u << 4, 3u << 19 | 2 | 2u << 4, true}};
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      f.m->mdStatsRequest = c.request;
      sAlgoControlProcessedFrame proc{};
      proc.requestId = 2;
      proc.flags = c.flags;
      std::memcpy(f.box->e.ref.extra, &proc, sizeof proc);
      f.box->e.ref.extraSize = sizeof proc;
      CBuffer* alg = Store::Take(r.store.bundles);
      sAlgoStatReturn x{};
      CBuffer* msg[1] = {alg};
      r.engine[0].tables.erase(106);
      // The frame's lux, exposure bias and HDR ratio, and the tone curve's
      // last sequence, go to the tone curve with the histogram.
      sICFrameMeta& cap = MetaDataOf(f.meta)->capture;
      cap.awb.meta.lux[0] = 900, cap.ae.applied.exposureBias = 384, cap.hdr = 1, cap.hdrRatio = 1024;
      r.algo->Descr(0)->toneCurveId = 0x10007;
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      yombleMsg got{};
      EXPECT_EQ(r.Drain(0, CALGOCONTROL_OUTPUT_RGBHIST, &got), c.sent ? 1u : 0u) << int(c.request) << "/" << c.flags;
      EXPECT_EQ(r.engine[0].tables.count(106), c.sent ? 1u : 0u);
      if (c.sent) {
        // The histogram, the frame's host block and its record.
        ASSERT_EQ(got.ref.count, 3u);
        EXPECT_NE(got.ref.buffers[0], nullptr);
        EXPECT_EQ(got.ref.buffers[1], f.host);
        EXPECT_EQ(got.ref.buffers[2], f.meta);
        ASSERT_EQ(got.Length() - yombleMsg::kRefLength, sizeof(sToneCurveFrameInfo) + 8);
        sToneCurveFrameInfo info;
        std::memcpy(&info, got.ref.extra, sizeof info);
        EXPECT_EQ(info.updateRequest, 1);
        EXPECT_EQ(info.histSelSrc, uint32_t{kHistSelRGGB});
        EXPECT_EQ(info.curveSequence, 7u);
        EXPECT_EQ(info.luxLevel, 900u);
        EXPECT_EQ(info.gain, 384u);
        EXPECT_EQ(info.hdrRatio, 1024u);
        EXPECT_EQ(info.histogramOnly + info.reinitialize + info.freezeMetadata, 0);
        uint32_t words[2];
        std::memcpy(words, got.ref.extra + sizeof info, sizeof words);
        EXPECT_EQ(words[0] & 0xFF, 0x94u);
        EXPECT_EQ(words[1], 1u);
      }
      r.algo->StatsBuffFree(1, msg);
    }
    EXPECT_EQ(pool.BufferInPoolGet(), 2);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AnOwnSensorFrameAddsTheRawDestinationUnderItsRule) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.outputEnable[0] = 1;
    struct Case {
      uint32_t syncIndex;
      uint8_t sensorKind, hold, force;
      bool bit1;
    } const cases[] = {{0xFFFFFFFF, 0, 0, 0, true}, {1, 0, 0, 0, true}, {2, 0, 0, 0, false}, {2, 13, 0, 0, true},
                       {2, 0, 0, 1, true},          {1, 0, 1, 0, false}};
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdSyncIndex = c.syncIndex;
      f.m->mdSensorKind = c.sensorKind;
      w.destHold = c.hold;
      w.destForce = c.force;
      w.backEndRan = 1;
      r.algo->MainProcessingDestSetup(0, f.meta, nullptr);
      EXPECT_EQ((w.destMask[0] >> 1 & 1) != 0, c.bit1) << c.syncIndex << "/" << int(c.sensorKind);
      EXPECT_EQ(w.destBit1Set != 0, c.bit1);
    }
    // A memory-input frame never sets it.
    Frame g(r.store, 2);
    w.destHold = w.destForce = 0;
    r.algo->MainProcessingDestSetup(0, g.meta, nullptr);
    EXPECT_EQ(w.destMask[0] >> 1 & 1, 0u);
    EXPECT_EQ(w.destBit1Set, 0u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFlowsStepConfigurationFollowsTheStep) {
  h.Run([] {
    struct Case {
      uint32_t mode, index, outputMode;
      char const* log;
    } const cases[] = {
        {3, 0, 0, "Select(0,0,0,1);Select(1,0,0,1);Select(2,0,0,1);Select(3,0,0,1);Select(4,0,0,1);MultiPass(0,1,3,3);"},
        {3, 1, 2, "Select(2,0,1,1);Select(0,0,1,1);"},
        {2, 0, 0, "Select(0,0,0,1);Select(1,0,0,1);Select(2,0,0,1);Select(3,0,0,1);Select(4,0,0,1);MultiPass(0,1,2,2);"},
        {2, 1, 3, "Select(2,0,1,1);Select(0,0,1,1);"},
        {1, 0, 2, ""},
    };
    for (Case const& c : cases) {
      Steady r;
      ASSERT_NO_FATAL_FAILURE(r.Make());
      sAlgoWendoCh& w = r.W(0);
      w.destMask[0] = 0x80FD;
      w.outputEnable[0] = 1;
      Frame f(r.store, 1);
      ASSERT_TRUE(r.Send(f));
      r.algo->Descr(0)->sentVideo = 1;
      w.multiStep = 1;
      w.stepMode = c.mode;
      w.stepIndex = c.index;
      w.flowStepMode[0] = c.mode;  // no mode change in the tail
      f.m->base.stepWord = c.mode << 8 | c.index << 4;
      f.m->mdOutputMode = c.outputMode;
      r.flow[0].log.clear();
      ASSERT_TRUE(r.Send(f));
      EXPECT_EQ(r.flow[0].Joined(), std::string("UpdateAlgData(req=0,pass=0,0);Pyramid(0);") + c.log + "TileGDC(0,0);")
          << c.mode << "/" << c.index;
      r.Destroy();
    }
  });
}

TEST_F(AlgoWendo, TheProcessingConfigCommandRefusesWhatItCannotApply) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    struct Case {
      char const* what;
      uint64_t ch;
      uint32_t value, length;
      unsigned status;
      uint32_t applied;
    } const cases[] = {
        {"applied", 1, 1, sizeof(sAlgoCmdValue), 0, 1},
        {"past 2", 1, 3, sizeof(sAlgoCmdValue), kAlgoControlRefused, 0},
        {"unknown channel", 2, 1, sizeof(sAlgoCmdValue), kAlgoControlRefused, 0},
        {"short block", 1, 2, 16, kAlgoControlRefused, 0},
    };
    for (Case const& c : cases) {
      r.W(1).cameraProcessingConfig = 0;
      sAlgoCmdValue a{{c.ch, 1}, c.value, 0};
      EXPECT_EQ(r.algo->Post(kAlgoCmdCameraProcessingConfig, &a, c.length), c.status) << c.what;
      EXPECT_EQ(r.W(1).cameraProcessingConfig, c.applied) << c.what;
    }
    EXPECT_EQ(r.algo->Post(150, nullptr, 0), kAlgoControlRefused);  // still not served
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheStillsFourthStreamFollowsItsWholeRectangle) {
  h.Run([] {
    Steady r;
    ASSERT_NO_FATAL_FAILURE(r.Make());
    sAlgoWendoCh& w = r.W(0);
    w.destMask[1] = 0x80FD;
    w.stream4En = 1;
    w.stillOutRect[2] = 1920;
    w.stillOutRect[3] = 1080;
    Frame f(r.store, 1);
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    EXPECT_EQ(r.still[0].Count("ConfigOutStream(4,1920x1080,f3,0x2)"), 1u);
    r.algo->Descr(0)->sentStill = 1;
    // Same origin, a smaller size: sent again (the old size would overrun).
    w.stillOutRect[2] = 1280;
    w.stillOutRect[3] = 720;
    r.still[0].log.clear();
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    EXPECT_EQ(r.still[0].Count("ConfigOutStream(4,1280x720,f3,0x2)"), 1u);
    // Unchanged: nothing.
    r.still[0].log.clear();
    ASSERT_TRUE(r.algo->SendReqToStillFlow(0, f.E()));
    EXPECT_EQ(r.still[0].Count("ConfigOutStream(4"), 0u);
    r.Destroy();
  });
}

// --- Raw black level and fixed pattern ---------------------------------------------------

namespace {

// A frame whose four channels sit on `black`, the channel's pedestals 0
// and output offsets 100.
void BlackFrame(Frame& f, Rig& r, uint16_t black) {
  for (uint32_t c = 0; c < 4; ++c) {
    f.m->mdBlackLevel[c] = black;
    r.W(0).rawBLCOut[c] = 100;
  }
  r.W(0).rawBLCEnable = 1;
  r.W(0).algoUpdateDue = 1;
}

}  // namespace

TEST_F(AlgoWendo, TheBlackLevelStretchesTheRangeAboveBlackOrMovesItIntoTheCurve) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    // The channel's start set the highlight recovery and the noise
    // filter's radial table up.
    EXPECT_EQ(raw.Joined(), "HRBlockInit RNFRadial ");
    raw.log.clear();
    // Not due: nothing touched.
    {
      Frame f(r.store, 1);
      BlackFrame(f, r, 4096);
      r.W(0).algoUpdateDue = 0;
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_TRUE(raw.log.empty());
    }
    // Black 4096: 233828352 / 61439 = 3805 on every channel, the input
    // offset -4096 in the black-level block, the curve bypassed.
    {
      Frame f(r.store, 2);
      BlackFrame(f, r, 4096);
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      std::string want;
      for (unsigned c = 0; c < 4; ++c) want += Fmt("Gain0(%u,3805) ", c);
      want += "Enable0(1) ";
      for (unsigned c = 0; c < 4; ++c) want += Fmt("Offsets0(%u,0x1f000,0x1ff9c) ", c);
      want += "SlinBypass0(1) ";
      EXPECT_EQ(raw.Joined(), want);
      EXPECT_EQ(r.W(0).rawBLCAdjust, 0);
    }
    // Linearisation at 1.0 leaves the gains; the input offset is the pedestal.
    {
      Frame f(r.store, 3);
      BlackFrame(f, r, 4096);
      f.m->mdSlinEnable = 1;
      f.m->mdSlinGain = 256;
      f.m->mdBlackPedestal = 64;
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.log[0], "Gain0(0,3805)");
      EXPECT_EQ(raw.log[5], "Offsets0(0,0x1ffc0,0x1ff9c)");
      EXPECT_EQ(raw.log.back(), "SlinBypass0(1)");
    }
    // A linearisation gain of 64: 3805 x 64 = 243520 does not fit, the gains
    // stop at 65535 and the curve carries i x 243520 x 256 / 65535; the
    // input offset moves to the raw scaler.
    {
      Frame f(r.store, 4);
      BlackFrame(f, r, 4096);
      f.m->mdSlinEnable = 1;
      f.m->mdSlinGain = 0x4000;
      f.m->mdBlackPedestal = 64;
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      std::string want;
      for (unsigned c = 0; c < 4; ++c) want += Fmt("Gain0(%u,65535) ", c);
      want += "Enable0(1) Lut0(4,0,257,1) SlinBypass0(0) ";
      for (unsigned c = 0; c < 4; ++c) want += Fmt("Offsets0(%u,0,0x1ff9c) SlinIn0(%u,0x1ffc0) ", c, c);
      EXPECT_EQ(raw.Joined(), want);
      EXPECT_EQ(raw.lut[0], 0u);
      EXPECT_EQ(raw.lut[1], 951u);
      EXPECT_EQ(raw.lut[128], 121761u);
      EXPECT_EQ(raw.lut[256], 243523u);
    }
    // A black level at the top: the divisor is 0, the gain 0.
    {
      Frame f(r.store, 5);
      BlackFrame(f, r, 65535);
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.log[0], "Gain0(0,0)");
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheBlackLevelsSourcesDualScalerAndHostPedestal) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    // Dual raw scalers: every call on both, scaler 0 first.
    {
      Frame f(r.store, 1);
      BlackFrame(f, r, 4096);
      r.W(0).dualRscl = 1;
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.log[0], "Gain0(0,3805)");
      EXPECT_EQ(raw.log[1], "Gain1(0,3805)");
      EXPECT_EQ(raw.log[8], "Enable0(1)");
      EXPECT_EQ(raw.log[9], "Enable1(1)");
      EXPECT_EQ(raw.log.back(), "SlinBypass1(1)");
      r.W(0).dualRscl = 0;
    }
    // A frame that keeps its sizes and formats brings its own pedestals,
    // offsets and enable.
    {
      sFrameExtraInfo x{};
      x.flowType = kAlgoFlowGeneral;
      Frame f(r.store, 2, x);
      BlackFrame(f, r, 4096);
      for (unsigned c = 0; c < 4; ++c) {
        f.m->mdRawBLCPedestal[c] = 64;
        f.m->mdRawBLCOut[c] = 0;
        r.W(0).rawBLCPedestal[c] = 1000;
      }
      f.m->mdRawBLCEnable = 0;
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(raw.log[0], Fmt("Gain0(0,%u)", 233828352u / (65535u - 4160u)));
      EXPECT_EQ(raw.log[4], "Enable0(0)");
      EXPECT_EQ(raw.log[5], Fmt("Offsets0(0,%#x,0)", (0u - 4160u) & 0x1FFFFu));
      for (unsigned c = 0; c < 4; ++c) r.W(0).rawBLCPedestal[c] = 0;
    }
    // A replay takes the host's adjustment; the host's pedestal flag takes
    // the sensor's pedestal alone and clears the output offsets.
    {
      Frame f(r.store, 3);
      BlackFrame(f, r, 4096);
      f.m->mdCaptureType = 5;
      f.m->mdBlackPedestal = 1024;
      f.Section(hostmeta::kFocus, 0x400);
      int16_t const adjust = 16;
      std::memcpy(f.Host(0x400 + CAlgoControlWendo::kFocusBlackAdjust), &adjust, 2);
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(r.W(0).rawBLCAdjust, 16);
      EXPECT_EQ(raw.log[0], Fmt("Gain0(0,%u)", 233828352u / (65535u - 4112u)));
      EXPECT_EQ(raw.log[5], "Offsets0(0,0x1eff0,0x1ff9c)");
      *f.Host(0x400 + CAlgoControlWendo::kFocusUsePedestal) = 1;
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.log[0], "Gain0(0,3624)");
      EXPECT_EQ(raw.log[5], Fmt("Offsets0(0,%#x,0)", (0u - 1024u) & 0x1FFFFu));
      EXPECT_EQ(r.W(0).rawBLCOut[3], 0);
    }
    // A focus section lying past the block is absent: no adjustment, reported.
    {
      Frame f(r.store, 4);
      BlackFrame(f, r, 4096);
      f.m->mdCaptureType = 5;
      f.Section(hostmeta::kFocus, Store::kHost - 8);
      raw.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(r.W(0).rawBLCAdjust, 0);
      EXPECT_EQ(raw.log[0], "Gain0(0,3805)");
      EXPECT_TRUE(Has("host metadata section focus (word 0x30) lies outside its block, ignored"));
    }
    // The fixed pattern stays bypassed; a frame through the groups runs it.
    raw.log.clear();
    r.algo->FPNRSetup(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw.Joined(), "FPNRBypass(1) ");
    r.Destroy();
  });
}

// --- Front-end statistics: colour and gain, the instances of a frame ----------------------

namespace {

// A frame at unit gains: ISP gain 1.0, global gain 8192 at scale 1.0,
// white-balance gains 4096, statistics gains 16384, black 4096.
void UnitGains(sAlgoFrameMetaWendo& m) {
  m.mdIspGain = 256;
  m.mdIspGainExtra = 300;
  m.mdAWBGlobalGain = 8192;
  m.mdStatGainScale = 256;
  m.mdAWBGainR = m.mdAWBGainGr = m.mdAWBGainB = 4096;
  m.mdStatWBGainR = m.mdStatWBGainB = 16384;
  for (int32_t& b : m.mdBlackLevel) b = 4096;
}

}  // namespace

TEST_F(AlgoWendo, TheStatisticsColourStageCarriesTheFramesGainsInThePedestalDomain) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    sAlgoFrameMetaWendo m{};
    UnitGains(m);
    // Two horizontal focus coefficients, 0.25 and -0.25 in 2.14.
    r.W(0).feStat[0].afHorzFiltCoef[0] = 4096;
    r.W(0).feStat[0].afHorzFiltCoef[4] = -4096;
    r.algo->FEStatColourSetup(0, 0, m, false);
    // Black level, then the inverse black level at 3628 = trunc(4096 x 0.8858132 + 0.5),
    // its offsets and gains each written in the order 1, 2, 0, 3.
    EXPECT_EQ(fe.log[0], "BLC(0,0x1f000,0)");
    ASSERT_GE(fe.log.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(fe.log.begin() + 4, fe.log.begin() + 12),
              (std::vector<std::string>{"IBLC(1,0,7483)", "IBLC(2,0,7483)", "IBLC(0,0,7483)", "IBLC(3,0,7483)",
                                        "IBLCGain(1,3628)", "IBLCGain(2,3628)", "IBLCGain(0,3628)",
                                        "IBLCGain(3,3628)"}));
    // The focus coefficients at their row's gain, 18496 in 2.14.
    EXPECT_EQ(fe.horz[0], 4624);
    EXPECT_EQ(fe.horz[4], -4624);
    EXPECT_EQ(fe.iblcGain[3], 3628);
    EXPECT_EQ(m.mdIspGainExtra, 300);
    EXPECT_EQ(fe.local[0], 4624);
    EXPECT_EQ(fe.local[4], 4624);
    EXPECT_EQ(fe.local[1], 0);
    // Base 9248, G = R = B = 18496 (1.12890625 in 2.14) into every matrix.
    EXPECT_EQ(fe.ccm[0], 18496);
    EXPECT_EQ(fe.ccm[4], 18496);
    EXPECT_EQ(fe.ccm[1], 0);
    EXPECT_EQ(fe.csc2[8], 18496);
    EXPECT_EQ(fe.luma[0], 2765);
    EXPECT_EQ(fe.luma[1], 5428);
    EXPECT_EQ(fe.luma[2], 1054);
    EXPECT_EQ(fe.dbOffset[0][2], -7483);
    EXPECT_EQ(fe.dbOffset[1][0], 0);
    EXPECT_EQ(fe.dbGain[0][1], 18496);
    EXPECT_EQ(fe.dbGain[5][2], 16384);
    EXPECT_TRUE(fe.Has("SlinEnable(0)"));
    EXPECT_TRUE(fe.Has("CCMOffset(-7483,0)"));
    EXPECT_TRUE(fe.Has("CSC2Offset(-7483,0)"));
    EXPECT_TRUE(fe.Has("Horz"));

    // ISP gain 32: the statistics gain stops at 65535, the extra takes 453/256.
    fe.log.clear();
    m.mdIspGain = 8192;
    m.mdIspGainExtra = 256;
    r.algo->FEStatColourSetup(0, 0, m, false);
    EXPECT_EQ(fe.iblcGain[0], 65535);
    EXPECT_EQ(m.mdIspGainExtra, 453);
    EXPECT_EQ(fe.ccm[4], 32729);  // G = (453 x 9248) >> 7
    EXPECT_EQ(fe.csc2[0], 32704);

    // A blue gain that passes 131068: all three scaled, the ratios kept
    // (B = 130914, seen through a coefficient of 0.25).
    m.mdStatGainScale = 512;
    m.mdStatWBGainB = 65535;
    r.W(0).feStat[0].ccmCoef[8] = 4096;
    r.algo->FEStatColourSetup(0, 0, m, false);
    EXPECT_EQ(fe.ccm[8], 130914 / 4);
    EXPECT_EQ(fe.ccm[4], 32729);
    EXPECT_EQ(fe.ccm[0], 32729);
    r.Destroy();
  });
}

// Each channel keeps its own gain: the white-balance gains 2.0, 1.0 and
// 1.5 on the local statistics' diagonal; the statistics red and blue
// gains 2.0 and 0.5 giving G = 18496, R = 36992 and B = 9248 to the focus
// rows (G, R, B, G), the focus luma (R, G, B, halved) and the colour
// matrix's columns (R, G, B); the black level's own input and output
// offsets negated into 17 bits. The tuning's focus statistics alone keep
// the focus filters untouched.
TEST_F(AlgoWendo, TheStatisticsColourStageKeepsEachChannelsOwnGain) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    auto& st = r.W(0).feStat[0];
    sAlgoFrameMetaWendo m{};
    UnitGains(m);
    m.mdAWBGainR = 8192;
    m.mdAWBGainB = 6144;
    m.mdStatWBGainR = 32768;
    m.mdStatWBGainB = 8192;
    st.blcOffsetIn[1] = 100;
    st.blcOffsetOut[1] = 200;
    for (unsigned row = 0; row < 4; ++row) st.afHorzFiltCoef[4 * row] = 4096;  // 0.25 in 2.14
    for (int16_t& c : st.afBayerYCSCCoef) c = 4096;
    st.ccmCoef[0] = st.ccmCoef[1] = st.ccmCoef[2] = 4096;
    r.algo->FEStatColourSetup(0, 0, m, false);
    EXPECT_TRUE(fe.Has("BLC(1,0x1ef9c,0x1ff38)"));  // -(100 + 4096), -200
    EXPECT_EQ(fe.local[0], 9248);
    EXPECT_EQ(fe.local[4], 4624);
    EXPECT_EQ(fe.local[8], 6936);
    EXPECT_TRUE(fe.Has("LocalOffset(-7483,0)"));
    EXPECT_EQ(fe.horz[0], 4624);
    EXPECT_EQ(fe.horz[4], 9248);
    EXPECT_EQ(fe.horz[8], 2312);
    EXPECT_EQ(fe.horz[12], 4624);
    EXPECT_EQ(fe.luma[0], 4624);
    EXPECT_EQ(fe.luma[1], 2312);
    EXPECT_EQ(fe.luma[2], 1156);
    EXPECT_EQ(fe.ccm[0], 9248);
    EXPECT_EQ(fe.ccm[1], 4624);
    EXPECT_EQ(fe.ccm[2], 2312);
    fe.log.clear();
    m.mdAFTuningStats = 1;
    r.algo->FEStatColourSetup(0, 0, m, false);
    EXPECT_FALSE(fe.Has("Horz"));
    EXPECT_TRUE(fe.Has("CCMOffset(-7483,0)"));
    r.Destroy();
  });
}

namespace {

// A sensor tuning with an AF record of its own and a gain cap that tells
// the sensor mode it was asked for.
struct AFTuning : CSensorTuningParam {
  sAfStatsConfig rec{};
  uint32_t cap = 4096;
  int capMode = -1;
  sAfStatsConfig const* GetAfStatsConfig() const override { return &rec; }
  uint32_t MaxGainCap(int mode, uint32_t* out) override {
    capMode = mode;
    if (out) *out = cap;
    return 0;
  }
};

// Every word and bit of the record told apart: bands k of 0x100 gain each
// (k x 0x100 to k x 0x100 + 0xFF), coefficients and thresholds by band.
void DistinctAFRecord(sAfStatsConfig& c) {
  c.afSumFlags = 0x996D;
  c.afThdModeFlags = 0x25;
  c.afFilterEnables = 0x6690;
  c.afIIRBoundary = 0xFE;
  c.afYBPConfig = 0x60005;
  c.afLumaWeights[0] = 1, c.afLumaWeights[1] = 2, c.afLumaWeights[2] = 3;
  c.afClipHorz = 0x12345, c.afClipCamY = 1000, c.afClipBayerY = 2000;
  c.afCamYOutFlags = 0x21;
  c.afBayerYOutFlags = 0x3239;
  for (unsigned i = 0; i < sAfStatsConfig::kLutEntries; ++i) c.afLut[i] = 3 * i;
  for (int16_t i = 0; i < 4; ++i) c.horz.coef[i] = static_cast<int16_t>(11 + i);
  c.horz.thd = 0x10005;
  for (int16_t i = 0; i < 9; ++i) c.twoD.k0[i] = static_cast<int16_t>(21 + i), c.twoD.k1[i] = static_cast<int16_t>(31 + i);
  c.twoD.thdBayerY = 7, c.twoD.thdCamY = 8;
  for (int16_t k = 0; k < 8; ++k) {
    uint32_t const lo = static_cast<uint32_t>(k) * 0x100;
    c.ybpA[k].lo = c.iirH[k].lo = lo;
    c.ybpA[k].hi = c.iirH[k].hi = lo + 0xFF;
    // The second filters' ranges are never read: none holds a gain.
    c.ybpB[k].lo = c.iirV[k].lo = 1, c.ybpB[k].hi = c.iirV[k].hi = 0;
    for (int16_t i = 0; i < 8; ++i) {
      c.ybpA[k].h[i] = static_cast<int16_t>(100 * k + i + 1);
      c.ybpB[k].h[i] = static_cast<int16_t>(-(100 * k + i + 1));
    }
    for (int16_t i = 0; i < 3; ++i) c.ybpA[k].v[i] = static_cast<int16_t>(k + i), c.ybpB[k].v[i] = static_cast<int16_t>(-(k + i));
    c.ybpA[k].thd = 10u + k, c.ybpB[k].thd = 20u + k;
    for (int16_t i = 0; i < 6; ++i) {
      c.iirH[k].coef[i] = static_cast<int16_t>(1000 * k + i + 1);
      c.iirV[k].coef[i] = static_cast<int16_t>(-(1000 * k + i + 1));
    }
    c.iirH[k].thd = 30u + k, c.iirV[k].thd = 40u + k;
  }
}

}  // namespace

TEST_F(AlgoWendo, TheDefaultFocusKernelsAndIndexOnesFixedClips) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    char const* const gradients = "2D(0,0,-4916,0..4916) 2D(0,1,-4916,-16384..4916) ";
    struct Case {
      char const* what;
      unsigned fe;
      uint32_t kernelMode;
      uint8_t fe1Clip, external, tuningStats;
      uint16_t ispGain;
      std::string focus;
    } const cases[] = {
        {"gradients", 0, 0, 0, 0, 0, 256,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients)},
        {"mode 1 keeps the gradients", 1, 1, 0, 0, 0, 256,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients)},
        {"mode 2: differences on colour space 1 only", 0, 2, 0, 0, 0, 256,
         "2D(1,0,-16384,16384..0) 2D(1,1,-16384,-16384..0) " + std::string(gradients)},
        {"index 1's clips at unit gain", 1, 0, 1, 0, 0, 256,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients) +
             "BayerClip(65535) CamClip(62000) HorzClip(62000,62000,62000) "},
        {"index 1's clips at gain 2", 1, 2, 1, 0, 0, 512,
         "2D(1,0,-16384,16384..0) 2D(1,1,-16384,-16384..0) " + std::string(gradients) +
             "BayerClip(65535) CamClip(62000) HorzClip(31000,31000,31000) "},
        {"index 1's clips held to 16 bits", 1, 0, 1, 0, 0, 100,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients) +
             "BayerClip(65535) CamClip(62000) HorzClip(27648,27648,27648) "},
        {"index 1's clips without a gain", 1, 0, 1, 0, 0, 0,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients) +
             "BayerClip(65535) CamClip(62000) HorzClip(0,0,0) "},
        {"index 0 has no fixed clips", 0, 0, 1, 0, 0, 256,
         "2D(1,0,-4916,0..4916) 2D(1,1,-4916,-16384..4916) " + std::string(gradients)},
        {"external focus statistics", 1, 2, 1, 1, 0, 256, ""},
        {"the tuning's statistics", 1, 2, 1, 0, 1, 256, ""},
    };
    for (Case const& c : cases) {
      FEStatsRec& fe = r.engine[0].fe[c.fe];
      fe.Focus();
      sAlgoFrameMetaWendo m{};
      m.mdAFFE1Clip = c.fe1Clip;
      m.mdAFExternal = c.external;
      m.mdAFTuningStats = c.tuningStats;
      m.mdIspGain = c.ispGain;
      Wendo::sAFFrame af;
      af.kernelMode = c.kernelMode;
      r.algo->FEStatAFDefaultSetup(0, c.fe, m, af);
      EXPECT_EQ(fe.Focus(), c.focus) << c.what;
    }
    // Out of range: nothing.
    sAlgoFrameMetaWendo m{};
    r.algo->FEStatAFDefaultSetup(0, 2, m, {});
    r.algo->FEStatAFDefaultSetup(5, 0, m, {});
    EXPECT_EQ(r.engine[0].fe[0].Focus() + r.engine[0].fe[1].Focus(), "");
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheTuningsFocusFiltersAtTheFramesGain) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[1];
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Wendo*>(r.algo->Descr(0)->stat[1].header);
    ASSERT_NE(hdr, nullptr);
    auto bands = [&] {
      std::string s;
      for (uint8_t b : hdr->afBankIndex) s += std::to_string(b);
      return s;
    };
    sAlgoFrameMetaWendo m{};
    m.mdGainA = m.mdGainB = 0x100;
    m.mdIspGain = 0x200;
    Wendo::sAFFrame af;
    auto run = [&] {
      fe.Focus();
      std::memset(hdr->afBankIndex, 5, sizeof hdr->afBankIndex);
      r.algo->FEStatAFTuningSetup(0, 1, m, af);
      return fe.Focus();
    };
    // Without the tuning's statistics: the default source and no table;
    // external statistics: nothing at all.
    m.mdAFTuningStats = 0;
    EXPECT_EQ(run(), "InSel(0) LutOn(0) ");
    EXPECT_EQ(bands(), "555555");
    m.mdAFExternal = 1;
    EXPECT_EQ(run(), "");
    m.mdAFExternal = 0;
    m.mdAFTuningStats = 1;
    // No tuning service: the tuning's source, the bands 0.
    EXPECT_EQ(run(), "InSel(1) ");
    EXPECT_EQ(bands(), "000000");
    af.passThrough = 1;
    EXPECT_EQ(run(), "InSel(1) BPH(1,0,8192..0) BPH(1,1,8192..0) BPV(1,0,0,1,0) BPV(1,1,0,1,0) BPThd(0,0) BPThd(1,0) ");
    af.passThrough = 0;

    CTuningParamService service;
    auto tuning = std::make_unique<AFTuning>();
    DistinctAFRecord(tuning->rec);
    service.DefaultTuningParamRegister(tuning.get());
    // Gain 0x100 x 0x100 x 0x200 >> 16 = 0x200: band 2 of both.
    af.capMode = 3;
    std::string const head =
        "InSel(1) HorzSum(0xffff,1011) BayerSum(15,01) CamSum(15,10) Sum(1) Sum2(0) Count(0) CountCamY(1) "
        "BandSum(15,1001) TileHorz(1011) TileBayer(011001) TileCamY(10) TileCount(0) TileCountCamY(1) "
        "ThdMode(101001) HorzOn(1001) CamYOn(01) BayerOn(10) BPOn(01) HIIROn(1) VIIROn(0) IIRBoundary(0) "
        "BPConfig(1,2,0,3) Luma(1,2,3) ";
    std::string const tail =
        "CamYOut(1001) BayerOut(101011) BandOut(011001) Lut(0,257,1,0..768) LutOn(1) HorzCoef(11,14..11,14) "
        "HorzThd(5,5,5,5) 2D(1,0,21,22..29) 2D(1,1,31,32..39) 2D(0,0,21,22..29) 2D(0,1,31,32..39) BayerThd0(7) "
        "BayerThd1(7) CamThd0(8) CamThd1(8) ";
    auto band = [](int k) {
      int const b = 100 * k;
      int const i = 1000 * k;
      return Fmt("BPH(1,0,%d..%d) BPH(1,1,%d..%d) BPV(1,0,%d,%d,%d) BPV(1,1,%d,%d,%d) BPThd(0,%d) BPThd(1,%d) ",
                 b + 1, b + 8, -(b + 1), -(b + 8), k, k + 1, k + 2, -k, -(k + 1), -(k + 2), 10 + k, 20 + k) +
             Fmt("HIIR(1,0,%d,%d,%d,%d,%d,%d) VIIR(1,0,%d,%d,%d,%d,%d,%d) HIIRThd(%d) VIIRThd(%d) ", i + 1, i + 2,
                 i + 3, i + 4, i + 5, i + 6, -(i + 1), -(i + 2), -(i + 3), -(i + 4), -(i + 5), -(i + 6), 30 + k,
                 40 + k);
    };
    std::string const defaultClips = "HorzClip(65436,65436,65436) CamClip(65436) BayerClip(65436) ";
    EXPECT_EQ(run(), head + defaultClips + tail + band(2));
    EXPECT_EQ(bands(), "002222");
    EXPECT_EQ(tuning->capMode, 3);
    struct Case {
      char const* what;
      uint16_t gainA, gainB, isp;
      uint32_t cap, floor;
      int band;
      char const* header;
    } const cases[] = {
        {"the sensor mode's cap", 0x100, 0x100, 0x200, 0x150, 0, 1, "001111"},
        {"the cap raised to its floor", 0x100, 0x100, 0x400, 0x150, 0x380, 3, "003333"},
        {"a gain above every band keeps band 0", 0x100, 0x100, 0x900, 0x1000, 0, 0, "000000"},
        {"the highest band's top", 0x100, 0x100, 0x7FF, 0x1000, 0, 7, "007777"},
        {"the gain's product in 64 bits, its low 16 bits", 0xFFFF, 0xFFFF, 0xFFFF, 0x10250, 0, 2, "002222"},
        {"no gain: band 0", 0, 0x100, 0x100, 0x1000, 0, 0, "000000"},
    };
    for (Case const& c : cases) {
      m.mdGainA = c.gainA, m.mdGainB = c.gainB, m.mdIspGain = c.isp;
      tuning->cap = c.cap;
      af.capFloor = c.floor;
      EXPECT_EQ(run(), head + defaultClips + tail + band(c.band)) << c.what;
      EXPECT_EQ(bands(), c.header) << c.what;
    }
    // The tuning's clips only when asked for and not kept.
    m.mdGainA = m.mdGainB = 0x100, m.mdIspGain = 0x200;
    tuning->cap = 4096, af.capFloor = 0;
    struct Clip {
      uint8_t fromTuning, keep;
      char const* clips;
    } const clips[] = {
        {1, 0, "HorzClip(9029,9029,9029) CamClip(1000) BayerClip(2000) "},
        {1, 1, "HorzClip(65436,65436,65436) CamClip(65436) BayerClip(65436) "},
        {2, 0, "HorzClip(65436,65436,65436) CamClip(65436) BayerClip(65436) "},
        {0, 0, "HorzClip(65436,65436,65436) CamClip(65436) BayerClip(65436) "},
    };
    for (Clip const& c : clips) {
      af.clipFromTuning = c.fromTuning, af.clipKeep = c.keep;
      EXPECT_EQ(run(), head + c.clips + tail + band(2)) << int{c.fromTuning} << int{c.keep};
    }
    af.clipFromTuning = af.clipKeep = 0;
    // The pass-through after the tuning's bands.
    af.passThrough = 1;
    EXPECT_EQ(run(), head + defaultClips + tail + band(2) +
                         "BPH(1,0,8192..0) BPH(1,1,8192..0) BPV(1,0,0,1,0) BPV(1,1,0,1,0) BPThd(0,0) BPThd(1,0) ");
    EXPECT_EQ(bands(), "002222");
    // Out of range: nothing.
    r.algo->FEStatAFTuningSetup(0, 2, m, af);
    r.algo->FEStatAFTuningSetup(9, 1, m, af);
    EXPECT_EQ(fe.Focus() + r.engine[0].fe[0].Focus(), "");
    r.Destroy();
  });
}

// The port keeps the low 16 bits of every clip of the tuning's record.
TEST_F(AlgoWendo, TheTuningsFocusClipsKeepTheirLow16Bits) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    CTuningParamService service;
    auto tuning = std::make_unique<AFTuning>();
    DistinctAFRecord(tuning->rec);
    tuning->rec.afClipCamY = 0x10064, tuning->rec.afClipBayerY = 0x207D0;
    service.DefaultTuningParamRegister(tuning.get());
    sAlgoFrameMetaWendo m{};
    m.mdAFTuningStats = 1;
    Wendo::sAFFrame af;
    af.clipFromTuning = 1;
    fe.Focus();
    r.algo->FEStatAFTuningSetup(0, 0, m, af);
    std::string const focus = fe.Focus();
    size_t const at = focus.find("HorzClip(");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(focus.substr(at, focus.find("CamYOut(") - at), "HorzClip(9029,9029,9029) CamClip(100) BayerClip(2000) ");
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AFramesFocusFiltersComeAfterItsColourStageAndTheirBandsAfterTheHeader) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    r.W(0).feStat[0].enable = 1;
    r.W(0).statsOn = 1;
    CTuningParamService service;
    auto tuning = std::make_unique<AFTuning>();
    DistinctAFRecord(tuning->rec);
    service.DefaultTuningParamRegister(tuning.get());
    auto frame = [&](Frame& f, uint8_t tuningStats) {
      UnitGains(*f.m);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      f.m->mdAFTuningStats = tuningStats;
      f.m->mdGainA = f.m->mdGainB = 0x100;
      f.m->mdIspGain = 0x300;
      MetaDataOf(f.meta)->statistics.afFilterMode = 2;
      fe.Focus();
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      return fe.Focus();
    };
    {
      // The default path: the colour stage's filter and weights, the
      // kernels of the frame's mode, then the default source.
      Frame f(r.store, 1);
      std::string const focus = frame(f, 0);
      size_t const horz = focus.find("HorzCoef("), kernels = focus.find("2D(1,0,-16384,16384..0)");
      ASSERT_NE(horz, std::string::npos);
      ASSERT_NE(kernels, std::string::npos);
      EXPECT_LT(horz, kernels);
      EXPECT_EQ(focus.substr(focus.size() - 18), "InSel(0) LutOn(0) ");
    }
    {
      // The tuning's path: no default kernels; band 3 of the gain 0x300 in
      // the header the frame carries.
      Frame f(r.store, 2);
      std::string const focus = frame(f, 1);
      EXPECT_EQ(focus.find("2D(1,0,-16384"), std::string::npos);
      EXPECT_NE(focus.find("InSel(1) HorzSum("), std::string::npos);
      EXPECT_NE(focus.find("BPH(1,0,301..308)"), std::string::npos);
      auto const* hdr = reinterpret_cast<_FE_3A_Stats_Wendo const*>(r.algo->Descr(0)->stat[0].header);
      ASSERT_NE(hdr, nullptr);
      EXPECT_EQ(hdr->afBankIndex[2] * 1000 + hdr->afBankIndex[3] * 100 + hdr->afBankIndex[4] * 10 +
                    hdr->afBankIndex[5],
                3333);
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFramesFocusFilterInputsAreTheStatisticsFiltersPart) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    Frame f(r.store, 1);
    sMetaData* record = MetaDataOf(f.meta);
    ASSERT_NE(record, nullptr);
    sFEStatFrameMeta& s = record->statistics;
    s.afFilterMode = 2, s.sensorModeIndex = 6, s.gainCapMin = 0x380;
    s.afClipMode = 1, s.afClipKeep = 1, s.afQuolbinOverride = 1;
    Wendo::sAFFrame const af = Wendo::AFFrameOf(f.meta);
    EXPECT_EQ(af.kernelMode, 2u);
    EXPECT_EQ(af.capMode, 6u);
    EXPECT_EQ(af.capFloor, 0x380u);
    EXPECT_EQ(af.clipFromTuning, 1);
    EXPECT_EQ(af.clipKeep, 1);
    EXPECT_EQ(af.passThrough, 1);
    // No record: all 0.
    Wendo::sAFFrame const none = Wendo::AFFrameOf(nullptr);
    EXPECT_EQ(none.kernelMode + none.capMode + none.capFloor + none.clipFromTuning + none.clipKeep + none.passThrough,
              0u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheStatisticsLumaWeightsLinearisationAndRawPassThrough) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[1];
    struct Case {
      int16_t ccm[9];
      int16_t w[3];
    } const cases[] = {
        {{16384, 0, 0, 0, 16384, 0, 0, 0, 16384}, {682, 682, 682}},
        {{16384, -9000, 0, 0, -9000, 0, 0, 0, 16384}, {1024, 0, 1024}},  // a negative column counts 0
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
    };
    for (Case const& c : cases) {
      sAlgoFrameMetaWendo m{};
      UnitGains(m);
      std::memcpy(m.mdCCM, c.ccm, sizeof m.mdCCM);
      r.algo->FEStatColourSetup(0, 1, m, false);
      EXPECT_EQ(fe.ltm[0], c.w[0]);
      EXPECT_EQ(fe.ltm[1], c.w[1]);
      EXPECT_EQ(fe.ltm[2], c.w[2]);
    }
    // The sensor's linearisation table when asked for.
    sAlgoFrameMetaWendo m{};
    UnitGains(m);
    m.mdSlinForce = 1;
    m.mdSlinLut[256] = 65535;
    fe.log.clear();
    r.algo->FEStatColourSetup(0, 1, m, false);
    EXPECT_TRUE(fe.Has("Lut(4,0,257,1)"));
    EXPECT_TRUE(fe.Has("SlinEnable(1)"));
    EXPECT_EQ(fe.lut[256], 65535u);
    // Raw pass-through: black level and lens shading off, unit gains and
    // no linearisation whatever the frame says; external focus: no filters.
    m.mdAWBGainR = 9000;
    m.mdStatWBGainR = 30000;
    m.mdAFExternal = 1;
    fe.log.clear();
    r.algo->FEStatColourSetup(0, 1, m, true);
    EXPECT_TRUE(fe.Has("LSCEnable(0)"));
    EXPECT_TRUE(fe.Has("BLCEnable(0)"));
    EXPECT_TRUE(fe.Has("SlinEnable(0)"));
    EXPECT_FALSE(fe.Has("Horz"));
    EXPECT_EQ(fe.local[0], 4624);
    EXPECT_EQ(fe.ccm[0], 18496);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheStatisticsInstancesOfAFrameAndTheirSize) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec* fe = r.engine[0].fe;
    auto frame = [&](Frame& f) {
      UnitGains(*f.m);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      f.m->mdFullWidth = 4000;
      f.m->mdFullHeight = 3000;
      f.m->mdFirstPixel = 2;
      fe[0].log.clear();
      fe[1].log.clear();
    };
    // Statistics off: no instance is programmed.
    r.W(0).feStat[0].enable = r.W(0).feStat[1].enable = 1;
    {
      Frame f(r.store, 1);
      frame(f);
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      // Only the focus part of each header is brought up to date.
      EXPECT_EQ(fe[0].log, std::vector<std::string>{"AFHdr"});
      EXPECT_EQ(fe[1].log, std::vector<std::string>{"AFHdr"});
    }
    // On: both, at the cropped size; a one-bit decimation halves the source.
    r.W(0).statsOn = 1;
    r.algo->Descr(0)->stat[1].reqDecimX = r.algo->Descr(0)->stat[1].reqDecimY = 1;
    r.algo->Descr(0)->stat[1].decimChanged = 1;
    {
      Frame f(r.store, 2);
      frame(f);
      f.m->mdIspGain = 8192;
      f.m->mdIspGainExtra = 256;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      // The frame's first decimation and crop come first; then the size.
      for (unsigned k = 0; k < 2; ++k) {
        auto const& log = fe[k].log;
        auto const at = std::find(log.begin(), log.end(), "Config(1920,1080,2,1920,1080)");
        ASSERT_TRUE(at != log.end() && at + 1 != log.end()) << k;
        EXPECT_EQ(at[1], k ? "SrcSize(960,540)" : "SrcSize(1920,1080)");
      }
      EXPECT_EQ(r.W(0).statFrameWidth, 1920);
      // Both indices took their share of the extra: 256 x 453/256 x 453/256.
      EXPECT_EQ(f.m->mdIspGainExtra, (453u * 453u) >> 8);
      EXPECT_EQ(r.W(0).feStat[0].frameStatFlag[0], 1);
    }
    // A frame that keeps its sizes uses the full size; raw averaging ends
    // with the linearisation off.
    r.W(0).feStat[1].enable = 0;
    r.W(0).feStat[0].rawAvgMode = 1;
    {
      sFrameExtraInfo x{};
      x.flowType = kAlgoFlowGeneral;
      Frame f(r.store, 3, x);
      frame(f);
      r.algo->RealFEStatSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(fe[0].log[0], "Config(4000,3000,2,4000,3000)");
      // The linearisation goes off last of the index's set-up, before the
      // focus part of the header.
      ASSERT_GE(fe[0].log.size(), 2u);
      EXPECT_EQ(fe[0].log[fe[0].log.size() - 2], "SlinEnable(0)");
      EXPECT_EQ(fe[0].log.back(), "AFHdr");
      EXPECT_EQ(fe[1].log, std::vector<std::string>{"AFHdr"});
      r.W(0).feStat[0].rawAvgMode = 0;
    }
    // A replayed raw frame forces index 0 at full resolution, enabled or not;
    // the host's pass-through request turns the statistics' black level off.
    r.W(0).statsOn = 0;
    r.W(0).feStat[0].enable = 0;
    r.algo->Descr(0)->stat[0].reqDecimX = 1;
    r.W(0).captureTypeSpecial = 1;
    r.W(0).frameFormat = 21;
    {
      Frame f(r.store, 4);
      frame(f);
      f.m->mdCaptureType = 5;
      f.Section(hostmeta::kFrameInfo, 0x400);
      *f.Host(0x400 + CAlgoControlWendo::kFrameInfoRawBypass) = 1;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(r.W(0).feStat[0].active, 1);
      EXPECT_EQ(r.algo->Descr(0)->stat[0].reqDecimX, 0);
      EXPECT_EQ(r.algo->Descr(0)->stat[0].sx, 0);
      EXPECT_TRUE(fe[0].Has("BLCEnable(0)"));
    }
    r.W(0).captureTypeSpecial = 0;
    r.Destroy();
  });
}

// Each active index's frame set-up runs its window steps: the floating
// window the floating-window command read back is placed on its focus
// window, the face white-balance windows follow the face window (and are
// parked without one), and a bracket capture marked done restores the
// focus windows it saved and ends. An inactive index's windows are left.
TEST_F(AlgoWendo, AFramesSetUpRunsTheActiveIndexsWindowSteps) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec* fe = r.engine[0].fe;
    r.W(0).statsOn = 1;
    r.W(0).feStat[0].enable = 1;
    r.W(0).feStat[1].enable = 0;
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    sAlgoStatSet& off = r.algo->Descr(0)->stat[1];
    s.floatIndex = 4;
    s.floatRect = {1000, 800, 400, 300};
    s.awbFaceRect = {200, 100, 100, 50};
    off.floatIndex = 4;
    off.floatRect = s.floatRect;
    // A capture whose last frame was marked: the next frame restores the
    // saved window 1 (on) and ends the capture.
    s.bracketConfigured = 1;
    s.bracketRestore = 1;
    s.savedAF[1].enable = 1;
    s.savedAF[1].rect = {200, 300, 64, 64};
    auto frame = [&](uint32_t n) {
      fe[0].windows.clear();
      fe[1].windows.clear();
      Frame f(r.store, n);
      UnitGains(*f.m);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
    };
    auto has = [&](unsigned k, std::string const& call) {
      auto const& w = fe[k].windows;
      return std::find(w.begin(), w.end(), call) != w.end();
    };
    frame(1);
    EXPECT_TRUE(has(0, "AFOn 1 1")) << "the saved window 1 restored";
    EXPECT_EQ(s.bracketConfigured + s.bracketRestore, 0);
    // The floating window is placed in the frame's 1920 x 1080 pre-ISP
    // crop, above its bottom margin.
    EXPECT_TRUE(has(0, "AFWindow 4 1000 748 1400 1020")) << "the floating window";
    EXPECT_TRUE(has(0, "AFOn 4 1"));
    // White-balance windows 2 and 3: 40 % and 60 % of the face, centred.
    EXPECT_TRUE(has(0, "AWBAEWindow 2 228 112 268 132"));
    EXPECT_TRUE(has(0, "AWBAEWindow 3 220 108 280 140"));
    EXPECT_TRUE(fe[1].windows.empty()) << "the inactive index is left";
    // Without a face they are parked.
    s.awbFaceRect = {};
    frame(2);
    EXPECT_TRUE(has(0, "AWBAEOn 2 0"));
    EXPECT_TRUE(has(0, "AWBAEWindow 3 0 0 100 100"));
    EXPECT_TRUE(has(0, "AFWindow 4 1000 748 1400 1020")) << "placed every frame";
    EXPECT_FALSE(has(0, "AFOn 1 1")) << "the capture ended";
    r.Destroy();
  });
}

// The statistics-enable command turns an instance, the master switch and
// the flow's statistics enable on and off; a frame with an active instance
// carries its header copy and asks for the 3A posts.
TEST_F(AlgoWendo, TheStatisticsSwitchReachesTheInstancesTheFlowAndTheFramesRequest) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    struct Step {
      char const* what;
      uint8_t unit;
      bool on;
      uint8_t en0, en1, statsOn;
      unsigned status;
    } const steps[] = {
        {"set 0 on", 0, true, 1, 0, 1, 0},
        {"set 1 on", 1, true, 1, 1, 1, 0},
        {"set 0 off", 0, false, 0, 1, 1, 0},
        {"set 2 leaves the front-end instances", 2, true, 0, 1, 1, 0},
        {"set 3 is refused and changes nothing", 3, false, 0, 1, 1, kAlgoControlRefused},
        {"set 1 off", 1, false, 0, 0, 0, 0},
    };
    for (Step const& k : steps) {
      EXPECT_EQ(r.algo->StatEnable(0, k.unit, k.on), k.status) << k.what;
      sAlgoWendoCh const& w = r.W(0);
      EXPECT_EQ(w.feStat[0].enable, k.en0) << k.what;
      EXPECT_EQ(w.feStat[1].enable, k.en1) << k.what;
      EXPECT_EQ(w.stats0En, k.en0) << k.what;
      EXPECT_EQ(w.stats1En, k.en1) << k.what;
      EXPECT_EQ(w.statsOn, k.statsOn) << k.what;
    }
    struct Frame3A {
      char const* what;
      bool on;
      uint8_t before, after;
    } const frames[] = {
        {"statistics off: the RGB histogram alone asked for", false, 0, 16},
        {"statistics off: a request the frame made stays", false, 3, 19},
        {"statistics on: AE, AWB, AF, shading and the RGB histogram asked for", true, 0, 31},
        {"a request already made is kept", true, 16, 31},
    };
    uint32_t n = 10;
    for (Frame3A const& k : frames) {
      EXPECT_EQ(r.algo->StatEnable(0, 0, k.on), 0u) << k.what;
      Frame f(r.store, n++);
      UnitGains(*f.m);
      f.m->mdCropWidth = 1920;
      f.m->mdCropHeight = 1080;
      f.m->mdStatsRequest = k.before;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(f.m->mdStatsRequest, k.after) << k.what;
      EXPECT_EQ(r.algo->Descr(0)->stat[0].statActive, k.on ? 1 : 0) << k.what;
      EXPECT_EQ(r.algo->Descr(0)->stat[1].statActive, 0) << k.what;
    }
    r.Destroy();
  });
}

// The header an active index carries is its driver's configuration laid
// out: tiles at 16,448, the miscellaneous statistics behind them with the
// window records the masks ask for, then the thumbnails, the local
// histogram and the fixed-pattern statistics, each at a 64-byte boundary;
// the statistics record's six pairs and the index's DMA enables follow
// that layout, and an index that is not active has every DMA off.
TEST_F(AlgoWendo, TheActiveIndexsHeaderIsLaidOutAndItsRecordAndDmasFollow) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec* fe = r.engine[0].fe;
    _FE_3A_Stats_Wendo& c = fe[0].config;
    c.tilesX = 4, c.tilesY = 3;
    c.colorHistEnabled = 1;
    c.aeEnabled[0] = 1, c.aeRecordMask = 1;  // one 96-byte AE record
    c.afEnabled[0] = c.afEnabled[1] = 1, c.afSumMask = 2;  // 128 and 128 + 48
    c.thumbnailCount = 2, c.thumbnailSizeWord = 64u << 16 | 48, c.thumbnailDownX = c.thumbnailDownY = 8;
    c.localHistEnabled = 1, c.localHistSizeWord = 64u << 16 | 48, c.localHistBlockW = c.localHistBlockH = 16;
    fe[0].tileRegion = {8, 4, 64, 48};
    sAlgoWendoCh& w = r.W(0);
    w.feStat[0].enable = 1;
    w.feStat[1].enable = 1;  // no master switch for it below
    w.statsOn = 1;
    w.feStat[1].enable = 0;
    std::memset(w.stats1DmaEnable, 1, sizeof w.stats1DmaEnable);  // left from an earlier frame
    Frame f(r.store, 1);
    UnitGains(*f.m);
    f.m->mdCropWidth = 1920;
    f.m->mdCropHeight = 1080;
    fe[0].log.clear();
    fe[1].log.clear();
    r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
    auto const* hdr = reinterpret_cast<_FE_3A_Stats_Wendo const*>(r.algo->Descr(0)->stat[0].header);
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(fe[0].Has("HdrGet"), true);
    EXPECT_EQ(fe[0].log.back(), "AFHdr");
    EXPECT_EQ(fe[1].log, std::vector<std::string>{"AFHdr"});
    struct Field {
      char const* what;
      uint32_t got, want;
    } const fields[] = {
        {"tile offset", hdr->tileOffset, 16448},
        {"tile size", hdr->tileSize, 4 * 3 * 64},
        {"miscellaneous offset", hdr->firstSectionOffset, 17216},
        {"miscellaneous size", hdr->miscSize, 16384 + 96 + 128 + 128 + 48},
        {"base plus the window area", hdr->miscBasePlusReserve, 16384 + 5248},
        {"thumbnail offset", hdr->thumbnailOffset, 17216 + 16384 + 5248 + 4864},
        {"thumbnail size", hdr->thumbnailSize, 2 * 8 * 6 * 2},
        {"local histogram offset", hdr->localHistOffset, 43904},
        {"local histogram size", hdr->localHistSize, 4 * 3 * 128},
        {"fixed-pattern offset", hdr->fpnsOffset, 43904 + 1536},
        {"fixed-pattern size", hdr->fpnsSize, 0},
        {"total", hdr->totalSize, 45440},
        {"tile origin x", hdr->tileOriginX, 8},
        {"tile origin y", hdr->tileOriginY, 4},
        {"bins per block", hdr->localHistBins, 64},
    };
    for (Field const& k : fields) EXPECT_EQ(k.got, k.want) << k.what;
    // The statistics record's pairs are the header's.
    sFlowBaseStatsBufferInfo rec{};
    r.algo->StatsRecordBuild(0, 0, &rec);
    uint32_t const pairs[6][2] = {{17216, 16784}, {16448, 768}, {43712, 192}, {43904, 1536}, {45440, 0}, {0, 0}};
    for (unsigned k = 0; k < 6; ++k) {
      EXPECT_EQ(rec.pairs[k].offset, pairs[k][0]) << k;
      EXPECT_EQ(rec.pairs[k].size, pairs[k][1]) << k;
    }
    // Index 0: no shading fetch; the four outputs with bytes on.
    uint8_t const want0[7] = {0, 1, 1, 1, 1, 0, 0};
    for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(w.stats0DmaEnable[k], want0[k]) << k;
    for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(w.stats1DmaEnable[k], 0) << k;
    // A window turned off reaches the header's focus part and the
    // miscellaneous size of the same frame.
    c.afEnabled[1] = 0;
    fe[0].log.clear();
    {
      Frame g(r.store, 2);
      UnitGains(*g.m);
      g.m->mdCropWidth = 1920;
      g.m->mdCropHeight = 1080;
      r.algo->RealFEStatSetup(0, g.meta, g.host, nullptr);
    }
    EXPECT_EQ(hdr->miscSize, 16384u + 96 + 128);
    EXPECT_EQ(hdr->afEnabled[1], 0);
    // The master switch off: every statistics DMA of the channel goes off.
    w.statsOn = 0;
    {
      Frame g(r.store, 3);
      UnitGains(*g.m);
      r.algo->RealFEStatSetup(0, g.meta, g.host, nullptr);
    }
    for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(w.stats0DmaEnable[k], 0) << k;
    r.Destroy();
  });
}

// The 3A posts of a frame: the statistics set-up lays out the header the
// frame carries, the unit's window records of the frame (as the ISP model
// packs them) sit at the header's miscellaneous offset of the set buffer,
// and the buffer posted for focus holds the focus window's record where
// the focus filter reads its elements, with the frame's energy (a sharp
// frame's above the same frame blurred); the buffer posted for exposure
// and white balance holds the AE/AWB window's record where those filters
// read theirs, with the frame's colour sums.
TEST_F(AlgoWendo, TheThreeAPostsCarryTheWindowRecordsOfTheirFrameWhereTheFiltersReadThem) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    for (unsigned long p : {6ul, 7ul, 9ul}) r.Pin(0, p);
    sAlgoWendoCh& w = r.W(0);
    w.feStat[0].enable = 1;
    w.statsOn = 1;
    constexpr uint32_t kStart = 0, kEnd = 64u | 24u << 16, kSize = 64u << 16 | 24u;
    _FE_3A_Stats_Wendo& c = r.engine[0].fe[0].config;
    c.aeEnabled[0] = c.awbEnabled[0] = 1, c.aeSize[0] = c.awbSize[0] = kSize;
    c.afEnabled[0] = 1, c.afSize[0] = kSize;
    // The unit's registers for the model's packing: AE window 0 and focus
    // window 0 on, the focus window's sums of the frame.
    auto records = [&](isp::FrontEndFrame const& frame) {
      isp::AfSums const sums = isp::AfWindowSums(frame, kStart, kEnd);
      isp::AeAwbSums const colour = isp::AeAwbWindowSums(frame, kStart, kEnd);
      return isp::MiscStatistics(frame, [&](uint64_t o) -> uint32_t {
        switch (o) {
          case 0x4A04: return static_cast<uint32_t>(colour.red);
          case 0x4A84: return static_cast<uint32_t>(colour.green);
          case 0x4B04: return static_cast<uint32_t>(colour.blue);
          case 0x4B84: return static_cast<uint32_t>(colour.count);
          case 0x441C: case 0x4498: return 1u << 31;
          case 0x443C: case 0x44D8: return kStart;
          case 0x445C: case 0x4518: return kEnd;
          case 0x5000: return static_cast<uint32_t>(sums.luma);
          case 0x5010: return static_cast<uint32_t>(sums.horizontal);
          case 0x5210: return static_cast<uint32_t>(sums.horizontal >> 32);
          default: return 0;
        }
      });
    };
    auto bars = [](bool blurred) {
      isp::FrontEndFrame f;
      f.width = 64, f.height = 48;
      uint32_t const n = blurred ? 3 : 1;
      for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
          uint32_t v = 0;
          for (uint32_t k = 0; k < n; ++k) v += ((x + k) / 4 % 2) ? 3000u : 200u;
          f.pixels.push_back(static_cast<uint16_t>(v / n));
        }
      return f;
    };
    uint64_t energy[2] = {};
    for (unsigned n = 0; n < 2; ++n) {
      SCOPED_TRACE(n ? "blurred" : "sharp");
      isp::FrontEndFrame const frame = bars(n == 1);
      Frame f(r.store, 30 + n);
      UnitGains(*f.m);
      f.m->mdCropWidth = 64;
      f.m->mdCropHeight = 48;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(f.m->mdStatsRequest & 4, 4);  // focus asked for
      auto const* hdr = reinterpret_cast<_FE_3A_Stats_Wendo const*>(r.algo->Descr(0)->stat[0].header);
      isp::StatisticsOutput const misc = records(frame);
      ASSERT_EQ(misc.bytes.size(), hdr->miscSize);
      Bundle b(r.store);
      std::memcpy(b.hw[0]->Data(0), hdr, sizeof *hdr);
      ASSERT_LE(uint64_t{hdr->firstSectionOffset} + misc.bytes.size(), b.out[0]->Size(0));
      std::memcpy(static_cast<uint8_t*>(b.out[0]->Data(0)) + hdr->firstSectionOffset, misc.bytes.data(),
                  misc.bytes.size());
      f.box->e.ref.buffers[3] = b.hw[0];
      f.box->e.ref.buffers[4] = b.hw[1];
      f.box->e.ref.count = 5;
      sAlgoStatReturn x{};
      x.frame = 30 + n;
      CBuffer* msg[1] = {b.alg};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      for (unsigned long pin : {6ul, 9ul, 7ul}) {
        yombleMsg m{};
        ASSERT_EQ(r.Drain(0, pin, &m), 1u) << pin;
        EXPECT_EQ(m.ref.buffers[0], b.out[0]) << pin;
      }
      // Where the focus filter finds window 0's element, and its first
      // energy (horizontal) there.
      auto const* posted = static_cast<uint8_t const*>(b.out[0]->Data(0));
      auto const* h = reinterpret_cast<_FE_3A_Stats_Wendo const*>(posted);
      uint32_t const element = FEStatsAFElementsOffset(*h);
      ASSERT_LE(uint64_t{element} + 16 * 252, b.out[0]->Size(0));
      uint32_t lo = 0, hi = 0;
      std::memcpy(&lo, posted + element + 32, 4);
      std::memcpy(&hi, posted + element + 36, 4);
      energy[n] = uint64_t{hi} << 32 | lo;
      EXPECT_EQ(energy[n], isp::AfWindowSums(frame, kStart, kEnd).horizontal);
      // Window 0's AE/AWB element: red, green, blue and the quads counted.
      isp::AeAwbSums const colour = isp::AeAwbWindowSums(frame, kStart, kEnd);
      uint32_t const ae = FEStatsAEAWBElementsOffset(*h);
      uint32_t words[4] = {};
      for (unsigned k = 0; k < 4; ++k) std::memcpy(&words[k], posted + ae + 4 + 16 * k, 4);
      EXPECT_EQ(words[0], colour.red);
      EXPECT_EQ(words[1], colour.green);
      EXPECT_EQ(words[2], colour.blue);
      EXPECT_EQ(words[3], colour.count);
      EXPECT_GT(colour.count, 0u);
      r.algo->StatsBuffFree(1, msg);
      b.hw[0]->Release(false, false);
      b.hw[1]->Release(false, false);
    }
    EXPECT_GT(energy[0], energy[1]);
    EXPECT_GT(energy[1], 0u);
    r.Destroy();
  });
}

// --- Raw-scaler split and the static defect list ---------------------------------------------

TEST_F(AlgoWendo, TheRawScalersSplitMergeAndTheirFHS) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    raw.log.clear();  // the channel's start
    sAlgoWendoCh& w = r.W(0);
    w.rawScalerWidth = 2000;
    w.rawScalerHeight = 1500;
    Frame f(r.store, 1);
    r.algo->RealRsclCropMergeSetup(0, f.meta);
    r.algo->FHSSetup(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw.Joined(), "Crop(0) Merge(0) FHSBypass(1,0) ");
    EXPECT_EQ(w.rawScalerWindow[0].width, 2000u);
    EXPECT_EQ(w.rawScalerWindow[1].width, 0u);
    f.m->mdSecondScalerRequest = 1;
    r.algo->RealRsclCropMergeSetup(0, f.meta);
    EXPECT_EQ(w.rawScalerWindow[1].height, 1500u);
    // Split: scaler 1 from the middle less 64, halves merged 32 columns in.
    w.dualRscl = 1;
    w.statFrameWidth = 4000;
    w.statFrameHeight = 3100;
    w.rawScalerWidth = 2064;
    w.rawScalerHeight = 3000;
    w.rawOutputWidth = 2000;
    raw.log.clear();
    r.algo->RealRsclCropMergeSetup(0, f.meta);
    r.algo->FHSSetup(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw.Joined(),
              "Crop(1,4000,3100,0,0,2064,3000,1936,0,2064,3000) Merge(1,1032,3000,1032,3000,0,1000,32,1032) "
              "FHS(2064,1032,0) FHS(2064,1032,1) ");
    EXPECT_EQ(w.rawScalerWindow[1].x, 1936);
    EXPECT_EQ(w.rawScalerWindow[1].width, 2064u);
    w.dualRscl = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheStaticDefectListIsRebasedSortedMarkedAndNeverOverflows) {
  h.Run([] {
    uint32_t const sizes[1] = {64}, small[1] = {16}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("StaticDPC", nullptr, 2, 1, sizes, align, stride);
    CBufferPoolStatic tiny("StaticDPCSmall", nullptr, 1, 1, small, align, stride);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    auto E = [](uint32_t x, uint32_t y) { return (y & 0x7FF) << 13 | x; };
    // The sensor's list, sorted, with the marker before row 2048.
    uint32_t const table[5] = {E(10, 5), E(100, 7), CAlgoControlWendo::kDefectMarker, E(20, 3), E(50, 3)};
    w.staticDefectCurrent = {reinterpret_cast<uintptr_t>(table), 5};
    auto list = [&](unsigned i) {
      uint32_t const* p = static_cast<uint32_t const*>(w.staticDefectBuffer[i]->Data(0));
      return std::vector<uint32_t>(p, p + w.staticDefectCount[i]);
    };
    // The data-cache lines cleaned while a list is built: the engine reads
    // the list from memory.
    struct Cleans {
      std::vector<uintptr_t> lines;
      static void Observe(bsp::host::CacheOp op, uintptr_t a, void* self) {
        if (op == bsp::host::CacheOp::kClean) static_cast<Cleans*>(self)->lines.push_back(a);
      }
    } cleans;
    auto run = [&](sAlgoFrameMetaWendo const& m) {
      raw.log.clear();
      cleans.lines.clear();
      w.staticDefectValid[0] = w.staticDefectValid[1] = 0;
      bsp::host::SetCacheObserver(Cleans::Observe, &cleans);
      r.algo->PrepareStaticDPCBuffer(0, m, nullptr);
      bsp::host::SetCacheObserver(nullptr, nullptr);
    };
    // Every 64-byte line of scaler 0's list is cleaned.
    auto listCleaned = [&] {
      uintptr_t const at = reinterpret_cast<uintptr_t>(w.staticDefectBuffer[0]->Data(0));
      for (uintptr_t line = at & ~uintptr_t{63}; line < at + 4 * w.staticDefectCount[0]; line += 64)
        if (std::find(cleans.lines.begin(), cleans.lines.end(), line) == cleans.lines.end()) return false;
      return !cleans.lines.empty();
    };
    // No pool: no list, the next frame tries again.
    sAlgoFrameMetaWendo m{};
    m.mdCropWidth = 4000;
    m.mdCropHeight = 4096;
    run(m);
    EXPECT_EQ(raw.Joined(), "StaticTable0(0) ");
    EXPECT_TRUE(Has("Static DPC buffer unavailable"));
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolStaticDefect, &pool), 0u);
    // Unsplit at (0, 0): copied as it is, marker included.
    run(m);
    EXPECT_EQ(raw.Joined(), "StaticTable0(20) ");
    EXPECT_EQ(list(0), std::vector<uint32_t>(table, table + 5));
    EXPECT_EQ(w.staticDefectValid[0], 1);
    EXPECT_TRUE(listCleaned());
    // The same window: built once, only valid again.
    run(m);
    EXPECT_TRUE(raw.log.empty());
    EXPECT_EQ(w.staticDefectValid[0], 1);
    // Column 1 on: re-based, the lower rows behind a marker again.
    m.mdCropX = 1;
    run(m);
    EXPECT_EQ(list(0), (std::vector<uint32_t>{E(9, 5), E(99, 7), CAlgoControlWendo::kDefectMarker, E(19, 3), E(49, 3)}));
    // A window of 90 columns from 10 and rows from 4: the left edge kept at
    // 0, the defect at x + width dropped, every row below 2048: no marker.
    m.mdCropX = 10;
    m.mdCropY = 4;
    m.mdCropWidth = 90;
    m.mdCropHeight = 2100;
    run(m);
    EXPECT_EQ(raw.Joined(), "StaticTable0(12) ");
    EXPECT_EQ(list(0), (std::vector<uint32_t>{E(0, 1), E(10, 2047), E(40, 2047)}));
    EXPECT_TRUE(listCleaned());
    // A list longer than its buffer (three entries and the marker fit 16
    // bytes): not used, reported, nothing written past the buffer.
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolStaticDefect, &tiny), 0u);
    m.mdCropX = 0;
    m.mdCropY = 0;
    m.mdCropWidth = 4000;
    m.mdCropHeight = 4096;
    run(m);
    EXPECT_EQ(raw.Joined(), "StaticTable0(0) ");
    EXPECT_EQ(w.staticDefectCount[0], 0u);
    EXPECT_EQ(w.staticDefectValid[0], 0);
    EXPECT_TRUE(Has("static defect list of scaler 0 is longer than its buffer, not used"));
    EXPECT_EQ(w.staticDefectBuffer[0], nullptr);
    EXPECT_TRUE(cleans.lines.empty());
    run(m);  // the same window is not taken from a cut list
    EXPECT_EQ(raw.Joined(), "StaticTable0(0) ");
    // No table: no list.
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolStaticDefect, &pool), 0u);
    w.staticDefectCurrent = {0, 0};
    m.mdCropX = 5;
    run(m);
    EXPECT_EQ(raw.Joined(), "StaticTable0(0) ");
    EXPECT_EQ(w.staticDefectBuffer[0], nullptr);
    r.Destroy();
  });
}

// --- White-balance gains of the raw block -----------------------------------------------------

TEST_F(AlgoWendo, TheRawBlocksGainsLeaveTheHighlightGainOut) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    Frame f(r.store, 1);
    uint16_t const awb[4] = {4096, 2048, 2048, 6000};
    std::memcpy(f.m->mdAWBGains, awb, sizeof awb);
    f.m->mdLSCGain = 9000;
    // Highlight recovery at 2.0: half the white-balance gains.
    f.m->mdHighlightRecovery = 1;
    f.m->mdHighlightGainQ12 = 8192;
    r.algo->AdjustAWBForHR(0, f.meta);
    EXPECT_EQ(f.m->mdChannelGains[0], 2048);
    EXPECT_EQ(f.m->mdChannelGains[3], 3000);
    EXPECT_EQ(f.m->mdLSCGainApplied, 0u);
    // A zero highlight gain gives zero gains, not a fault.
    f.m->mdHighlightGainQ12 = 0;
    r.algo->AdjustAWBForHR(0, f.meta);
    EXPECT_EQ(f.m->mdChannelGains[0], 0);
    // Off: the white-balance gains as they are, and the lens shading's gain.
    f.m->mdHighlightRecovery = 0;
    r.algo->AdjustAWBForHR(0, f.meta);
    EXPECT_EQ(f.m->mdChannelGains[1], 2048);
    EXPECT_EQ(f.m->mdLSCGainApplied, 9000u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheWhiteBalanceGainUnitBySourceScaleAndPass) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    uint16_t const gains[4] = {0x1000, 0x800, 0x900, 0x1800}, awb[4] = {0x2000, 0x1000, 0x1000, 0x2000};
    std::memcpy(f.m->mdChannelGains, gains, sizeof gains);
    std::memcpy(f.m->mdAWBGains, awb, sizeof awb);
    f.m->mdLSCGainApplied = 8192;
    auto run = [&] {
      raw.log.clear();
      r.algo->WBGSetup(0, f.meta, nullptr, nullptr);
    };
    // The metadata's gains: R to channel 1, Gr 0, Gb 3, B 2, written R, B, Gr, Gb.
    run();
    EXPECT_EQ(raw.Only("WBOffsets"), "WBOffsets(1,0,0) WBOffsets(2,0,0) WBOffsets(0,0,0) WBOffsets(3,0,0) ");
    EXPECT_EQ(raw.Only("WBClips(1"), "WBClips(1,0x1df00,0xdeff) ");
    EXPECT_EQ(raw.Only("WBGain"), "WBGain(1,0x1000) WBGain(2,0x1800) WBGain(0,0x800) WBGain(3,0x900) ");
    EXPECT_EQ(raw.Only("WBShift"), "WBShift(1,0) WBShift(2,0) WBShift(0,0) WBShift(3,0) ");
    // Twice the lens shading's gain takes R to 0x10000 and past: shift 1.
    f.m->mdLSCGainApplied = 16384;
    f.m->mdChannelGains[0] = 35000;
    run();
    EXPECT_EQ(raw.Only("WBGain"), "WBGain(1,0x88b8) WBGain(2,0x1800) WBGain(0,0x800) WBGain(3,0x900) ");
    EXPECT_EQ(raw.Only("WBShift(1"), "WBShift(1,1) ");
    f.m->mdLSCGainApplied = 8192;
    // The white balance's own gains when asked for.
    f.m->mdUseAltWBGains = 1;
    run();
    EXPECT_EQ(raw.Only("WBGain(1"), "WBGain(1,0x2000) ");
    f.m->mdUseAltWBGains = 0;
    // Manual gains of the second set; then a mode that keeps the last gains.
    w.secondarySet = 1;
    w.wbgMode[1] = 2;
    uint16_t const manual[4] = {0x1100, 0x1200, 0x1300, 0x1400};
    std::memcpy(w.wbgManualGains[1], manual, sizeof manual);
    run();
    EXPECT_EQ(raw.Only("WBGain(2"), "WBGain(2,0x1400) ");
    w.wbgMode[1] = 1;
    f.m->mdChannelGains[3] = 0x100;
    run();
    EXPECT_EQ(raw.Only("WBGain(2"), "WBGain(2,0x1400) ");
    w.secondarySet = 0;
    // A pass of type 1: unit gains, offset 0x2100, the range open to 0xFFFF, no shift.
    f.m->mdMultiPassWord = 0x100;
    run();
    EXPECT_EQ(raw.Only("WBGain"), "WBGain(1,0x1000) WBGain(2,0x1000) WBGain(0,0x1000) WBGain(3,0x1000) ");
    EXPECT_EQ(raw.Only("WBOffsets(0"), "WBOffsets(0,0,0x2100) ");
    EXPECT_EQ(raw.Only("WBClips(3"), "WBClips(3,0x1df00,0xffff) ");
    EXPECT_EQ(raw.Only("WBShift"), "");
    r.Destroy();
  });
}

// --- Host metadata and metadata that lie, through the raw-front and statistics set-ups ------

TEST_F(AlgoWendo, RawFrontAndStatisticsSetUpsTakeALyingHostSectionAsAbsent) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    FEStatsRec& fe = r.engine[0].fe[0];
    sAlgoWendoCh& w = r.W(0);
    w.statsOn = 1;
    w.feStat[0].enable = 1;
    struct Case {
      char const* what;
      uint32_t offset;
      bool present;
    } const cases[] = {
        {"in place", 0x400, true},
        {"misaligned", 0x402, false},
        {"inside the directory", 0x10, false},
        {"past the block", Store::kHost + 0x100, false},
        {"its minimum past the end", Store::kHost - 0x100, false},
        {"at the very end", Store::kHost, false},
        {"all ones", 0xFFFFFFFC, false},
    };
    for (Case const& c : cases) {
      Frame f(r.store, 1);
      BlackFrame(f, r, 4096);
      UnitGains(*f.m);
      f.m->mdCaptureType = 5;
      f.Section(hostmeta::kFocus, c.offset);
      f.Section(hostmeta::kFrameInfo, c.offset);
      if (c.present) {
        int16_t const adjust = 16;
        std::memcpy(f.Host(c.offset + CAlgoControlWendo::kFocusBlackAdjust), &adjust, 2);
        *f.Host(c.offset + CAlgoControlWendo::kFrameInfoRawBypass) = 1;
      }
      raw.log.clear();
      fe.log.clear();
      r.algo->BLCSetup(0, f.meta, f.host, nullptr);
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(w.rawBLCAdjust, c.present ? 16 : 0) << c.what;
      EXPECT_EQ(fe.Has("BLCEnable(0)"), c.present) << c.what;  // the host's pass-through request
      EXPECT_EQ(raw.log.size(), 10u) << c.what;                // the black level programmed all the same
    }
    EXPECT_TRUE(Has("host metadata section focus (word 0x30) lies outside its block, ignored"));
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AShortMetadataBufferIsReadAsZeroAndNeverWrittenPast) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    // A record cut before the white-balance fields; its neighbour in the
    // pool must stay as it is.
    uint32_t const sizes[1] = {64}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("ShortMeta", nullptr, 2, 1, sizes, align, stride);
    CBuffer* b = pool.Get(0);
    CBuffer* next = pool.Get(0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(next, nullptr);
    std::memset(b->Data(0), 0, 64);
    std::memset(next->Data(0), 0xA5, 64);
    r.engine[0].raw.log.clear();  // the channel's start
    r.algo->AdjustAWBForHR(0, b);
    r.W(0).statsOn = 1;
    r.W(0).feStat[0].enable = 1;
    r.algo->RealFEStatSetup(0, b, nullptr, nullptr);
    r.W(0).algoUpdateDue = 1;
    r.algo->BLCSetup(0, b, nullptr, nullptr);
    r.algo->WBGSetup(0, b, nullptr, nullptr);
    uint8_t const* p = static_cast<uint8_t const*>(next->Data(0));
    for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0xA5) << i;
    EXPECT_EQ(r.engine[0].raw.log[0], "Gain0(0,3567)");  // black 0: 233828352 / 65535
    next->Release(false, false);
    b->Release(false, false);
    r.Destroy();
  });
}

namespace {

// Every switched-on window is held inside the set's decimated frame: the
// pre-ISP crop (or the input when the crop is not set) shifted and rounded
// down to 4; an origin past the last 4 pixels moves back to them and a
// window past the edge ends at it (a window at Wd - 2, 10 wide, goes to
// Wd - 4, 4 wide); a window inside, or switched off, is not written; with
// no frame size known nothing is.
TEST_F(AlgoWendo, TheSwitchedOnWindowsAreHeldInsideTheStatisticsFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    struct Case {
      char const* what;
      uint16_t inputW, inputH;
      uint32_t cropW, cropH;
      uint8_t shift;
      bool af;
      unsigned index;
      bool on;
      sBTRect in;
      char const* write;  // "" for none
    } const cases[] = {
        {"an origin past the last 4 pixels", 1000, 800, 1000, 800, 0, false, 7, true, {998, 10, 10, 20},
         "AWBAEWindow 7 996 10 1000 30"},
        {"inside", 1000, 800, 1000, 800, 0, false, 6, true, {100, 100, 200, 200}, ""},
        {"switched off", 1000, 800, 1000, 800, 0, false, 3, false, {2000, 0, 50, 50}, ""},
        {"a focus window below the frame", 1000, 800, 1000, 800, 0, true, 15, true, {10, 900, 20, 30},
         "AFWindow 15 10 796 30 800"},
        {"a focus window past the right edge", 1000, 800, 1000, 800, 0, true, 0, true, {900, 0, 200, 10},
         "AFWindow 0 900 0 1000 10"},
        {"the crop, not the input", 1000, 800, 602, 402, 0, false, 1, true, {500, 390, 200, 20},
         "AWBAEWindow 1 500 390 600 400"},
        {"the input without a crop", 1000, 800, 0, 0, 0, false, 1, true, {500, 390, 600, 20}, "AWBAEWindow 1 500 390 1000 410"},
        {"decimated by one bit", 1000, 800, 1000, 800, 1, true, 4, true, {450, 0, 100, 10},
         "AFWindow 4 450 0 500 10"},
        {"no frame size", 0, 0, 0, 0, 0, false, 0, true, {998, 10, 10, 20}, ""},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      s.inputW = c.inputW, s.inputH = c.inputH;
      s.preIspCrop = {0, 0, c.cropW, c.cropH};
      s.sx = s.sy = c.shift;
      for (bool& on : fe.aeOn) on = false;
      for (bool& on : fe.afOn) on = false;
      (c.af ? fe.af : fe.ae)[c.index] = c.in;
      (c.af ? fe.afOn : fe.aeOn)[c.index] = c.on;
      fe.windows.clear();
      r.algo->ValidateFloatingWindow(0, 0);
      std::string got;
      for (std::string const& l : fe.windows) got += l;
      EXPECT_EQ(got, c.write);
    }
    s.sx = s.sy = 0;
    r.Destroy();
  });
}


// --- Statistics decimation and the pre-ISP crop ------------------------------------------

namespace {

// A header field as the update wrote it (before the driver's fill, which
// reads the window and tile fields from the registers).
template <typename T>
T HdrAt(FEStatsRec const& fe, uint32_t at) {
  T v{};
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(fe.beforeFillRecord.get()) + at, sizeof v);
  return v;
}

// A sensor tuning whose statistics decimation halves both axes when asked
// with force, and the mode it was asked for.
struct DecimatingTuning : CSensorTuningParam {
  uint16_t mode = 0xFFFF;
  bool forced = false;
  void StatDecimationGet(uint16_t m, uint16_t, uint8_t* h, uint8_t* v, bool force) override {
    mode = m;
    forced = force;
    *h = *v = force ? 1 : 0;
  }
};

}  // namespace

// The host's decimation command (160) takes effect with the index's next
// frame: the decimator, the header's shifts, crop-scale size and scales,
// the source size and the windows follow the shifts; a frame with the same
// crop and shifts programs nothing again, a moved crop alone does. Shifts
// past one halving are refused with the host-visible status and change
// nothing.
TEST_F(AlgoWendo, TheHostsDecimationCommandReachesTheStatisticsWithTheNextFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    r.W(0).statsOn = 1;
    r.W(0).feStat[0].enable = 1;
    r.W(0).feStat[1].enable = 0;
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    ASSERT_NE(s.header, nullptr);
    s.inputW = 4032;
    s.inputH = 3024;
    s.cropScale = {0, 0, 4032, 3024};
    s.aeAwbWindows[0] = {400, 400, 800, 600};
    int32_t cropX = 0;
    auto frame = [&](uint32_t n) {
      fe.log.clear();
      fe.windows.clear();
      Frame f(r.store, n);
      UnitGains(*f.m);
      f.m->mdCropX = cropX;
      f.m->mdCropWidth = 4032;
      f.m->mdCropHeight = 3024;
      r.algo->RealFEStatSetup(0, f.meta, f.host, nullptr);
    };
    auto has = [&](std::string const& call) {
      return std::find(fe.windows.begin(), fe.windows.end(), call) != fe.windows.end();
    };
    frame(1);
    EXPECT_TRUE(fe.Has("Decimation(0,0)")) << "the first frame programs the index";
    sAlgoCmdStatConfig a{};
    a.unit = 0;
    a.b[0] = a.b[1] = 1;
    ASSERT_EQ(r.algo->StatConfigPost(160, 0, &a), 0u);
    EXPECT_FALSE(fe.Has("Decimation(1,1)")) << "applied with the frame, not the command";
    frame(2);
    EXPECT_TRUE(fe.Has("Decimation(1,1)"));
    EXPECT_TRUE(fe.Has("SrcSize(2016,1512)"));
    EXPECT_EQ(HdrAt<uint16_t>(fe, 200), 2016);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 202), 1512);
    EXPECT_EQ(HdrAt<uint32_t>(fe, 16124), 65536u);
    EXPECT_EQ(HdrAt<uint32_t>(fe, 16128), 65536u);
    EXPECT_TRUE(has("AWBAEWindow 0 200 200 600 500")) << "window 0 at half size";
    EXPECT_TRUE(fe.Has("Region(13,0,0,4032,3024)")) << "the decimator's input is not shifted";
    // The same crop and shifts: nothing is programmed again.
    frame(3);
    EXPECT_EQ(fe.Count("Decimation("), 0u);
    EXPECT_EQ(fe.Count("Region(13,"), 0u);
    // The crop moved alone: every area again.
    cropX = 8;
    frame(4);
    EXPECT_TRUE(fe.Has("Decimation(1,1)"));
    EXPECT_EQ(s.preIspCrop.x, 8u);
    // Shifts past one halving: refused, the shifts in force kept.
    struct Bad {
      uint8_t h, v;
    };
    for (Bad const b : {Bad{2, 0}, Bad{0, 2}, Bad{255, 255}}) {
      a.b[0] = b.h;
      a.b[1] = b.v;
      EXPECT_EQ(r.algo->StatConfigPost(160, 0, &a), 0xFFFFFFFEu) << unsigned{b.h} << " " << unsigned{b.v};
      EXPECT_EQ(s.reqDecimX * 10 + s.reqDecimY, 11);
      EXPECT_EQ(s.decimChanged, 0);
    }
    // Statistics unit 2 does not exist.
    a.unit = 2;
    a.b[0] = a.b[1] = 0;
    EXPECT_EQ(r.algo->StatConfigPost(160, 0, &a), 0xFFFFFFFEu);
    // Windows 2 and 3 are not programmed again by a decimation change.
    s.aeAwbWindows[2] = s.aeAwbWindows[3] = {100, 100, 200, 200};
    s.reqDecimX = s.reqDecimY = 0;
    fe.windows.clear();
    r.algo->DecimationAndCropUpdate(0, 0);
    EXPECT_TRUE(has("AWBAEWindow 0 400 400 1200 1000")) << "a crop of the whole input's size is no crop";
    for (std::string const& w : fe.windows) {
      EXPECT_NE(w.rfind("AWBAEWindow 2 ", 0), 0u) << w;
      EXPECT_NE(w.rfind("AWBAEWindow 3 ", 0), 0u) << w;
    }
    r.Destroy();
  });
}

// The sensor's tuning is asked with force for the frame's sensor mode: its
// shifts replace the requested ones, a host command that differs included.
TEST_F(AlgoWendo, TheSensorsTuningSetsTheDecimationOfTheFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    s.decimChanged = 0;
    sAlgoFrameMetaWendo m{};
    m.mdCropWidth = 4000;
    m.mdCropHeight = 3000;
    s.preIspCrop = {0, 0, 4000, 3000};
    r.algo->StatDecimationProcess(0, 0, m, 3);
    EXPECT_EQ(s.sx + s.sy, 0) << "no tuning service: nothing asked";
    CTuningParamService service;
    DecimatingTuning tuning;
    service.DefaultTuningParamRegister(&tuning);
    r.algo->StatDecimationProcess(0, 0, m, 3);
    EXPECT_TRUE(tuning.forced);
    EXPECT_EQ(tuning.mode, 3);
    EXPECT_EQ(s.sx * 10 + s.sy, 11);
    EXPECT_EQ(s.decimChanged, 0);
    s.reqDecimX = s.reqDecimY = 0;
    s.decimChanged = 1;
    r.algo->StatDecimationProcess(0, 0, m, 3);
    EXPECT_EQ(s.sx * 10 + s.sy, 11);
    r.Destroy();
  });
}

// The component regions in the statistics frame at shifts 1 and 1: made
// crop-relative, shifted, rounded down to 4; the tile grid's whole tiles,
// the thumbnails' factors (moved left at the input's edge), the local
// histograms' blocks, their header fields; the fixed-pattern positions
// shifted; an unset entry and a thumbnail smaller than one factor skipped.
TEST_F(AlgoWendo, ADecimationChangeMapsEveryComponentRegionIntoTheStatisticsFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    sAlgoStatSet& s = r.algo->Descr(0)->stat[0];
    ASSERT_NE(s.header, nullptr);
    auto run = [&](sBTRect crop) {
      fe.log.clear();
      s.preIspCrop = crop;
      s.reqDecimX = s.reqDecimY = 1;
      r.algo->DecimationAndCropUpdate(0, 0);
    };
    s.inputW = 8192;
    s.inputH = 4096;
    s.componentRegions[4] = {300, 150, 1000, 500};
    s.componentRegions[3] = {0, 0, 0, 10};
    s.componentRegions[11] = {200, 100, 1000, 600};
    s.componentRegions[5] = {100, 50, 4, 4};
    s.afWindows[15] = {400, 400, 800, 600};
    fe.windows.clear();
    run({100, 50, 2000, 1000});
    EXPECT_TRUE(std::any_of(fe.windows.begin(), fe.windows.end(),
                            [](std::string const& w) { return w.rfind("AFWindow 15 ", 0) == 0; }))
        << "every AF window that is set, the last one too";
    EXPECT_EQ(HdrAt<uint8_t>(fe, 182), 1);
    EXPECT_EQ(HdrAt<uint8_t>(fe, 183), 1);
    EXPECT_TRUE(fe.Has("Region(4,100,48,600,300)"));
    EXPECT_EQ(HdrAt<uint16_t>(fe, 170), 252);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 16372), 500);
    EXPECT_EQ(fe.Count("Region(3,"), 0u) << "width 0: skipped";
    EXPECT_TRUE(fe.Has("Region(11,48,24,548,324)"));
    EXPECT_EQ(HdrAt<uint32_t>(fe, 244), 500u << 16 | 300u);
    EXPECT_TRUE(fe.Has("Region(5,0,0,4,4)")) << "a far edge at least 8 pixels into the crop";
    EXPECT_TRUE(fe.Has("Region(13,0,0,2000,1000)"));
    s.componentRegions[4] = s.componentRegions[5] = s.componentRegions[11] = {};
    // The tile grid, the local histograms, the fixed-pattern positions.
    s.componentRegions[7] = {0, 0, 4000, 3000};
    s.tileIntervalX = s.tileIntervalY = 100;
    s.componentRegions[10] = {0, 0, 2048, 1024};
    s.localHistBlock[0] = s.localHistBlock[1] = 256;
    s.fpnsConfig[4] = 400;
    s.fpnsConfig[8] = 200;
    run({0, 0, 8192, 4096});
    EXPECT_TRUE(fe.Has("Region(7,0,0,1920,1440)"));
    EXPECT_TRUE(fe.Has("TileInterval(48,48)"));
    EXPECT_TRUE(fe.Has("Region(10,0,0,1024,512)"));
    EXPECT_TRUE(fe.Has("LocalHistBlock(128,128)"));
    EXPECT_EQ(HdrAt<uint32_t>(fe, 232), 1024u << 16 | 512u);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 240), 128);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 242), 128);
    EXPECT_TRUE(fe.Has("FPNS(200,100)"));
    // Thumbnails 4096 wide: factor 32 gives 128 columns of 16.
    s.componentRegions[9] = {400, 40, 4096, 64};
    s.thumbDownsample[0] = s.thumbDownsample[1] = 32;
    run({0, 0, 8192, 4096});
    EXPECT_TRUE(fe.Has("Region(9,200,20,2248,52)"));
    EXPECT_TRUE(fe.Has("ThumbFactor(16,16)"));
    EXPECT_EQ(HdrAt<uint16_t>(fe, 208), 200);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 210), 20);
    EXPECT_EQ(HdrAt<uint32_t>(fe, 204), 2048u << 16 | 32u);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 224), 16);
    EXPECT_EQ(HdrAt<uint16_t>(fe, 226), 16);
    // 32 rows of one decimated row each: the factor down raised to 2.
    s.thumbDownsample[1] = 2;
    run({0, 0, 8192, 4096});
    EXPECT_TRUE(fe.Has("Region(9,200,20,2248,84)"));
    EXPECT_TRUE(fe.Has("ThumbFactor(16,2)"));
    // Factor 16: 256 columns, the quotient 8 raised to 16; the area spans
    // 4096 decimated pixels and moves left to end at the input's edge.
    s.componentRegions[9] = {2000, 0, 4096, 64};
    s.thumbDownsample[0] = s.thumbDownsample[1] = 16;
    run({0, 0, 8192, 4096});
    EXPECT_TRUE(fe.Has("Region(9,0,0,4096,32)"));
    EXPECT_TRUE(fe.Has("ThumbFactor(16,8)"));
    EXPECT_EQ(HdrAt<uint16_t>(fe, 208), 0);
    // A factor larger than the region: no thumbnail to place, kept.
    s.thumbDownsample[0] = 8192;
    run({0, 0, 8192, 4096});
    EXPECT_EQ(fe.Count("ThumbFactor("), 0u);
    EXPECT_EQ(fe.Count("Region(9,"), 0u);
    r.Destroy();
  });
}


// The dense focus tiles follow the decimation on channels 0 and 1 only:
// the grid over the region, focus region 0 on its centre and the header's
// tile mode words (1, 0, 0, 0); a channel-2 region is left.
TEST_F(AlgoWendo, ADecimationChangeLaysTheDenseFocusTilesOnChannelsZeroAndOneOnly) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(3));
    for (unsigned long ch : {0ul, 2ul}) {
      FEStatsRec& fe = r.engine[ch].fe[0];
      sAlgoStatSet& s = r.algo->Descr(ch)->stat[0];
      ASSERT_NE(s.header, nullptr);
      s.inputW = 4000;
      s.inputH = 3000;
      s.preIspCrop = {0, 0, 4000, 3000};
      s.componentRegions[14] = {0, 0, 4000, 3000};
      s.componentRegions[15] = {0, 0, 4000, 3000};
      s.reqDecimX = s.reqDecimY = 1;
      fe.log.clear();
      std::memset(s.header + 540, 0xEE, 16);
      r.algo->DecimationAndCropUpdate(ch, 0);
      EXPECT_TRUE(fe.Has("Region(14,0,0,2000,1500)")) << ch;
      uint32_t modes[4];
      std::memcpy(modes, s.header + 540, sizeof modes);
      if (ch == 0) {
        EXPECT_GT(fe.Count("AFTileRegion("), 0u);
        EXPECT_EQ(modes[0], 1u);
        EXPECT_EQ(modes[1] + modes[2] + modes[3], 0u);
      } else {
        EXPECT_EQ(fe.Count("AFTileRegion("), 0u);
        EXPECT_EQ(modes[0], 0xEEEEEEEEu);
      }
    }
    r.Destroy();
  });
}

}  // namespace

// The gates of a pass, of the MS control and of a replayed frame: which
// groups run, and whether the SBS path stays on (format 36: every group;
// "S" statistics, "Fp" the front group, "R", "D", "C" raw, demosaic,
// colour, "VBd" the back end, "M" the host metadata of the last pass).
TEST_F(AlgoWendo, PassesTheMsControlAndReplaysGateTheGroups) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoControlChDescr* d = r.algo->Descr(0);
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      char const* what;
      uint32_t mode, pass;  // multi-pass mode (0: a frame outside a pass)
      uint8_t passFlags, msControl, frameConfig, force;
      char const* groups;
      uint8_t sbs;
    } const cases[] = {
        {"mode 3, pass 0", 3, 0, 0, 0, 0, 0, "SFpRDCVBd", 0},
        {"mode 3, pass 1", 3, 1, 0, 0, 0, 0, "SFpRDCVBdM", 1},
        {"mode 3, pass 2", 3, 2, 0, 0, 0, 0, "SFp", 0},
        {"mode 2, pass 0", 2, 0, 0, 0, 0, 0, "SFpRDCVBd", 0},
        {"mode 2, pass 1", 2, 1, 0, 0, 0, 0, "SFpRDC", 0},
        {"mode 2, pass 2", 2, 2, 0, 0, 0, 0, "SFpRDC", 0},
        {"mode 2, pass 3", 2, 3, 0, 0, 0, 0, "SFpRDCVBdM", 1},
        {"a short first pass", 1, 0, 1, 0, 0, 0, "SFp", 0},
        {"the second pass after a short first", 1, 1, 1, 0, 0, 0, "SFpRDCVBdM", 1},
        {"MS control, config 1", 0, 0, 0, 1, 1, 0, "SFpM", 0},
        {"MS control, config 2 forced", 0, 0, 0, 1, 2, 1, "SFpRDCM", 0},
        {"MS control, config 0", 0, 0, 0, 1, 0, 0, "SFpRDCVBdM", 1},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      sFrameExtraInfo x{};
      x.flags = 1u << 3;
      Frame f(r.store, frame++, x);
      f.m->mdFrameFormat = 36;
      f.m->mdPassFlags = c.passFlags;
      d->mpOn = c.mode != 0;
      d->isStill = c.mode != 0;
      d->mp.mpMode = c.mode;
      d->mp.passId = static_cast<uint16_t>(c.pass);
      w.sbsEnable = 1;
      w.msControl = c.msControl;
      w.frameProcessingConfig = c.frameConfig;
      w.forceProcessing[1] = c.force;
      w.cameraProcessingConfig = 0;
      r.algo->groups.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->groups, c.groups) << c.what;
      EXPECT_EQ(w.sbsFrame, c.sbs) << c.what;
    }
    d->mpOn = d->isStill = 0;
    d->mp.mpMode = 0;
    d->mp.passId = 0;
    w.msControl = 0;
    w.forceProcessing[1] = 0;
    r.Destroy();
  });
}

// A replayed frame (capture type 5 or 6): mdSelect 1 with level 4096 sets
// property 5136; a scaler-output type of 20 to 24 in the host metadata
// takes the camera processing config 2 (every group off).
TEST_F(AlgoWendo, AReplayedFramesTypeAndLevelSetItsConfigAndProperty) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      uint8_t capture;
      uint16_t type;
      uint32_t level;
      uint8_t property;
      char const* groups;
    } const cases[] = {
        {6, 20, 4096, 1, "SM"}, {6, 24, 4096, 1, "SM"}, {5, 19, 4095, 0, "SFpRDCVBdM"},
        {6, 25, 4096, 1, "SFpRDCVBdM"}, {7, 22, 4096, 0, "SFpRDCVBdM"},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      Frame f(r.store, frame++);
      f.m->mdFrameFormat = 36;
      f.m->mdCaptureType = c.capture;
      f.m->mdSelect = 1;
      f.m->mdSelectLevel = c.level;
      f.Section(hostmeta::kScalerOutput, 0x1000);
      std::memcpy(f.Host(0x1000), &c.type, 2);
      w.cameraProcessingConfig = 0;
      w.property5136 = 0;
      r.algo->groups.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->groups, c.groups) << int(c.capture) << "/" << c.type;
      EXPECT_EQ(w.property5136, c.property) << int(c.capture) << "/" << c.type;
    }
    w.cameraProcessingConfig = 0;
    r.Destroy();
  });
}

// Without the front group (format 32) a frame of this channel's sensor
// still runs the rescaler and PDP set-ups when its sync index is all ones
// or 1 or its sensor kind is 13. A skipped colour group clears the colour
// record outside pass mode 3; the back end copies the vision statistics
// byte, its absence clears the copy.
TEST_F(AlgoWendo, TheFrontSetUpsOfAFrameWithoutItsFrontGroupAndTheRecordsOfSkippedGroups) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      uint32_t select, sync;
      uint8_t kind;
      char const* groups;
    } const cases[] = {
        {1, 0xFFFFFFFFu, 0, "SFpDCVBdM"}, {1, 1, 0, "SFpDCVBdM"}, {1, 2, 0, "SDCVBdM"},
        {1, 2, 13, "SFpDCVBdM"},    {0, 1, 13, "SDCVBdM"},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      Frame f(r.store, frame++);
      f.m->mdFrameFormat = 32;
      f.m->mdSelect = c.select;
      f.m->mdSyncIndex = c.sync;
      f.m->mdSensorKind = c.kind;
      w.visionStats[0] = 7;
      w.visionStats[1] = 0;
      r.algo->groups.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(r.algo->groups, c.groups) << c.select << "/" << c.sync << "/" << int(c.kind);
      EXPECT_EQ(w.visionStats[1], 7u);
    }
    sAlgoControlChDescr* d = r.algo->Descr(0);
    for (uint32_t mode : {0u, 3u}) {
      Frame f(r.store, frame++);
      f.m->mdFrameFormat = 37;
      d->mpOn = d->isStill = mode != 0;
      d->mp.mpMode = mode;
      d->mp.passId = 1;
      w.colourDone = 5;
      w.cameraProcessingConfig = 2;
      w.visionStats[1] = 7;
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(w.colourDone, mode == 3 ? 5u : 0u) << mode;
      if (mode == 0) {
        EXPECT_EQ(w.visionStats[1], 0u);
      }
    }
    d->mpOn = d->isStill = 0;
    d->mp.mpMode = 0;
    d->mp.passId = 0;
    w.cameraProcessingConfig = 0;
    r.Destroy();
  });
}

// The steps of a multi-step frame: the tile GDC of the path (the still
// path's in a pass), the hue-map step's decimated input (rounded down to
// even, 4 planes and 1, format 42) when it has its auxiliary buffer, the
// pyramid step's scaler (source at unit 1, crop at 0, 0 of unit 1, half
// the source, the format table's entry, the level count less one and the
// levels it marks) and the host metadata after the mode's last step.
TEST_F(AlgoWendo, TheStepsOfAMultiStepFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoControlChDescr* d = r.algo->Descr(0);
    sAlgoWendoCh& w = r.W(0);
    d->msOn = 1;
    d->ms.going = 1;
    d->gdcEnable[0] = 1;
    d->gdcEnable[1] = 0;
    // Mode 2: its full step is the last of two.
    d->ms.msMode = 2;
    uint32_t frame = 1;
    for (uint32_t step : {0u, 1u}) {
      for (uint8_t still : {0, 1}) {
        d->ms.stepId = static_cast<uint16_t>(step);
        d->isStill = still;
        Frame f(r.store, frame++);
        r.algo->groups.clear();
        r.algo->ChannelMultiStepProcess(0, f.E());
        EXPECT_EQ(r.algo->groups.find('M') != std::string::npos, step == 1) << step;
        if (step == 1) {
          EXPECT_EQ(w.frameTileGDC, still ? 0 : 1) << int(still);
        }
      }
    }
    d->isStill = 0;
    // The hue-map step with its auxiliary buffer.
    {
      d->ms.stepId = 0;
      Frame f(r.store, frame++);
      CBuffer* side = Store::Take(r.store.metas);
      f.E()->ref.count = 5;
      f.E()->ref.buffers[3] = nullptr;
      f.E()->ref.buffers[4] = side;
      f.m->mdSizes.rawOrigin[0] = 2;
      f.m->mdSizes.rawOrigin[1] = 0;
      f.m->mdSizes.rawSize[0] = 4000;
      f.m->mdSizes.rawSize[1] = 3000;
      f.m->mdDecimationX = 4;
      f.m->mdDecimationY = 3;
      r.algo->ChannelMultiStepProcess(0, f.E());
      sFlowBaseInputConfig const& in = r.flow[0].input;
      EXPECT_EQ(in.width, 1000u);  // 4002 / 4 = 1000
      EXPECT_EQ(in.height, 1000u);
      EXPECT_EQ(in.dmaFmt, 4u);
      EXPECT_EQ(in.packType, 1u);
      EXPECT_EQ(in.dataSrcOverride, 42u);
      f.m->mdDecimationX = 3;  // 4002 / 3 = 1334
      f.m->mdDecimationY = 7;  // 3000 / 7 = 428
      r.algo->ChannelMultiStepProcess(0, f.E());
      EXPECT_EQ(r.flow[0].input.width, 1334u);
      EXPECT_EQ(r.flow[0].input.height, 428u);
      f.m->mdSizes.rawOrigin[0] = 1;  // 4001 / 3 = 1333, down to 1332
      r.algo->ChannelMultiStepProcess(0, f.E());
      EXPECT_EQ(r.flow[0].input.width, 1332u);
      f.E()->ref.count = 3;
      side->Release(false, false);
    }
    // The pyramid step (mode 3, step 2).
    d->ms.msMode = 3;
    d->ms.stepId = 2;
    d->genPyramid = 1;
    w.pyramidSrcW = 1920, w.pyramidSrcH = 1080;
    struct Case {
      uint32_t format, levels;
      char const* size;
      char const* pyr;
      uint8_t marks[4];
    } const cases[] = {
        {6, 3, "Size(1920,1080->960,540,x0,f6,s1,d5,r0)", "Pyr(1,0,2)", {1, 1, 0, 0}},
        {7, 4, "Size(1920,1080->960,540,x0,f7,s1,d4294967295,r0)", "Pyr(1,0,3)", {1, 1, 1, 0}},
        {0, 0, "Size(1920,1080->960,540,x0,f0,s1,d16,r0)", "Pyr(1,0,0)", {0, 0, 0, 0}},
    };
    for (Case const& c : cases) {
      w.pyramidFormat = c.format;
      w.auxPyrLevels = c.levels;
      r.engine[0].bes.log.clear();
      Frame f(r.store, frame++);
      r.algo->groups.clear();
      r.algo->ChannelMultiStepProcess(0, f.E());
      // After the image-size set-up's lines, the step's four.
      std::vector<std::string> const& b = r.engine[0].bes.log;
      auto const at = std::find(b.begin(), b.end(), "SrcSize(1920,1080,1)");
      ASSERT_LE(at - b.begin() + 4, b.end() - b.begin()) << c.format;
      EXPECT_EQ(at[1], "Crop(0,0,1)") << c.format;
      EXPECT_EQ(at[2], c.size) << c.format;
      EXPECT_EQ(at[3], c.pyr) << c.format;
      for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(w.pyrLevelEnable[i], c.marks[i]) << c.format << " level " << i;
      EXPECT_EQ(r.algo->groups, "BM") << c.format;
    }
    d->msOn = d->ms.going = 0;
    d->ms.msMode = d->ms.stepId = 0;
    d->genPyramid = 0;
    r.Destroy();
  });
}

// The flows' multi-step configuration: a flow type other than 0 and 1 is
// refused with a line; at the selection step of mode 3 stream 2 (an
// output mode of 2 or 3) and then stream 0 once for each of the first two
// output enables and once more for the third in a pass; the other steps
// of mode 3 and the non-final ones of mode 2 deselect the five streams
// and configure the flow.
TEST_F(AlgoWendo, TheFlowsMultiStepConfigurationByStep) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->bes = false;
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      char const* what;
      uint32_t mode, step, flowType;
      uint8_t inPass, enables[3];
      uint32_t outputMode;
      char const* log;
    } const cases[] = {
        {"mode 3, step 1, video", 3, 1, 0, 0, {1, 1, 1}, 3, "Select(2,0,1,1);Select(0,0,1,1);Select(0,0,1,1);"},
        {"mode 3, step 1, in a pass", 3, 1, 1, 1, {1, 0, 1}, 0, "Select(0,0,1,1);Select(0,0,1,1);"},
        {"mode 3, step 1, second enable", 3, 1, 0, 0, {0, 1, 0}, 4, "Select(0,0,1,1);"},
        {"mode 2, last step, still", 2, 1, 1, 0, {0, 0, 1}, 2, "Select(2,0,0,1);"},
        {"mode 2, last step, still without its third", 2, 1, 1, 0, {0, 0, 0}, 2, "Select(2,0,1,1);"},
        {"mode 3, step 2", 3, 2, 0, 0, {1, 1, 1}, 2,
         "Select(0,0,0,1);Select(1,0,0,1);Select(2,0,0,1);Select(3,0,0,1);Select(4,0,0,1);MultiPass(0,1,3,3);"},
        {"mode 2, step 0", 2, 0, 0, 0, {1, 1, 1}, 2,
         "Select(0,0,0,1);Select(1,0,0,1);Select(2,0,0,1);Select(3,0,0,1);Select(4,0,0,1);MultiPass(0,1,2,2);"},
        {"flow type 2", 3, 1, 2, 0, {1, 1, 1}, 2, ""},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      Frame f(r.store, frame++);
      f.m->base.stepWord = c.mode << 8;
      f.m->mdOutputMode = c.outputMode;
      w.multiStep = 1;
      w.stepMode = c.mode;
      w.stepIndex = c.step;
      w.inPass = c.inPass;
      for (unsigned k = 0; k < 3; ++k) w.outputEnable[k] = c.enables[k];
      r.flow[0].log.clear();
      r.still[0].log.clear();
      r.algo->UpdateMultiPassConfig(0, f.E(), c.flowType);
      FlowRec const& fl = c.flowType == 1 ? r.still[0] : r.flow[0];
      EXPECT_EQ(fl.Joined(), c.log) << c.what;
    }
    EXPECT_TRUE(Has("UpdateMultiPassConfig: flow type 2 out of range, ignored"));
    w.multiStep = 0;
    w.stepMode = w.stepIndex = 0;
    w.inPass = 0;
    for (auto& e : w.outputEnable) e = 0;
    r.Destroy();
  });
}
