// The newest generation's raw-processing set-ups behind the raw front on
// the recording drivers: the raw noise filter's radial table worked out by
// hand, its live and replayed frames (with lying host metadata), RVF and
// HRD from the sensor's tuning, the demosaic's start-up and gain
// adaptation, the CCF, and the feature scaler with the tiled output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "algo_control_wendo_world.h"
#include "camera/algo_misc.h"
#include "camera/lsc_types.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

using namespace wendo_testing;

// The host's lens-shading configuration as the channel keeps it: the full
// image's width and height at bytes 14 and 16.
struct LSConfig {
  uint8_t bytes[96] = {};
  LSConfig(uint16_t w, uint16_t h) {
    std::memcpy(bytes + 14, &w, 2);
    std::memcpy(bytes + 16, &h, 2);
  }
};

// A 4000 x 3000 image: half-diagonal R = 2500. Scale 0 samples radius k;
// entry k interpolates the profile between i = 256k / 2500 and i + 1 over
// [i R / 256, (i + 1) R / 256]. Profile 4096 + 16 i: k = 5 is 4096 + 80 / 9
// = 4104, k = 10 lies in segment 1 (9 .. 19): 4112 + 16 / 10 = 4113, k =
// 256 in segment 26 (253 .. 263): 4512 + 48 / 10 = 4516. Scale 4: k = 256
// is radius 4096, past the corner, extending the last segment (2490 ..
// 2500): 8176 + 16 x 1606 / 10 = 10745. A falling profile truncates toward
// zero: 8192 - 80 / 9 = 8184. Scale 2, k = 147 (radius 588): i = 60 over
// [585, 595], 5056 + 16 x 3 / 10 = 5060 (segment 59 would give 5061).
TEST_F(AlgoWendo, TheRawNoiseFiltersRadialTableFollowsTheProfileOverTheHalfDiagonal) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoRawSettings& s = r.algo->Descr(0)->raw;
    // At the channel's start: the host's scale (4) and unit gains, programmed.
    EXPECT_EQ(r.W(0).rnfRadiusScale, 4);
    EXPECT_EQ(raw.radial[0], 4096);
    EXPECT_EQ(raw.radial[256], 4096);
    LSConfig ls(4000, 3000);
    struct Case {
      int slope;
      uint8_t scale;
      uint32_t k;
      uint16_t gain;
    } const cases[] = {{16, 0, 0, 4096},   {16, 0, 5, 4104},   {16, 0, 9, 4112},     {16, 0, 10, 4113},
                       {16, 0, 256, 4516}, {16, 4, 256, 10745}, {16, 4, 1, 4123},
                       {-16, 0, 5, 8184},  {16, 2, 147, 5060}};
    for (Case const& c : cases) {
      for (uint32_t i = 0; i < 257; ++i) s.rnfRadialGains[i] = static_cast<uint16_t>((c.slope > 0 ? 4096 : 8192) + c.slope * static_cast<int>(i));
      s.rnfRadialGainsSet = 1;
      s.rnfRadiusScale = c.scale;
      s.lscConfig = ls.bytes;
      r.algo->ComputeRNFRadialGain(0);
      EXPECT_EQ(raw.radial[c.k], c.gain) << c.slope << " " << int(c.scale) << " " << c.k;
      EXPECT_EQ(r.W(0).rnfRadialGain[c.k], c.gain);
    }
    // A frame finds the table current: nothing programmed again; a new
    // scale (or profile) computes it again before the filter runs.
    Frame f(r.store, 1);
    raw.log.clear();
    r.algo->RealRNFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(raw.Only("RNFRadial"), "");
    s.rnfRadiusScale = 0;
    s.rnfRadialGains[0] = 5000;
    r.algo->RealRNFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(raw.Only("RNFRadial"), "RNFRadial ");
    EXPECT_EQ(raw.radial[0], 5000);
    // A host scale past 15 counts as 15.
    s.rnfRadiusScale = 200;
    r.algo->ComputeRNFRadialGain(0);
    EXPECT_EQ(r.W(0).rnfRadiusScale, 15);
    // Without the host's configuration the table stays and is programmed.
    s.lscConfig = nullptr;
    raw.radial[7] = 0;
    r.algo->ComputeRNFRadialGain(0);
    EXPECT_EQ(raw.radial[7], r.W(0).rnfRadialGain[7]);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ALiveFrameRunsTheRawNoiseFilterOnFramesTheGateOpens) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    sAlgoRawSettings& s = r.algo->Descr(0)->raw;
    s.rnfEnable = 1;
    Frame f(r.store, 0);
    f.m->mdSensorId = 0x405;
    f.m->mdGainA = 512;
    f.m->mdGainB = 768;
    f.m->mdIspGain = 300;
    f.m->mdProcessingGain = 9;
    f.m->mdProcessingGainB = 21;
    uint16_t const wb[4] = {7000, 4096, 4100, 6000};
    std::memcpy(f.m->mdChannelGains, wb, sizeof wb);
    f.m->mdCaptureFlag0 = f.m->mdCaptureFlag1 = 1;
    r.algo->tuningPairs = {{2, 90}, {16, 77}};
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      raw.log.clear();
      r.algo->RealRNFSetup(0, f.meta, f.host, x);
      return raw.Joined();
    };
    // Frame 0: the tuning's knob and strength, the gain product (8.8) and
    // a radius one lower for the two capture flags.
    EXPECT_EQ(run(), "RNFConfig(0,0,0,0) RNFRadius(3) RNFProcess(knob=90,gain=1536) RNFBypass(0) RNFApply(1,77) ");
    EXPECT_EQ(s.rnfKnob, 90);
    EXPECT_EQ(raw.rnf.sensorId, 0x405u);
    EXPECT_EQ(raw.rnf.wb[0], 7000);
    EXPECT_EQ(raw.rnf.wb[1], 4096);
    EXPECT_EQ(raw.rnf.wb[2], 6000);  // R, Gr and B
    EXPECT_EQ(raw.rnf.ispGain, 300u);
    EXPECT_EQ(raw.rnf.processingGain, 9u);
    EXPECT_EQ(raw.rnf.processingGainB, 21u);
    EXPECT_EQ(w.rnfInputs.processingGainB, 21u);
    EXPECT_TRUE(raw.rnf.captureFlag);
    EXPECT_FALSE(raw.rnf.keepFrame);
    EXPECT_EQ(w.rnfInputs.gain, 1536u);
    // A later frame whose decimation slot (3) does not run keeps the last
    // values; the frame's force flag opens it again.
    f.m->base.tm.frame = 5;
    r.algo->slotsClosed = 1u << 3;
    r.algo->tuningPairs.clear();
    EXPECT_EQ(run(), "RNFBypass(0) RNFApply(1,128) ");
    f.m->mdForceNR = 1;
    f.m->mdCaptureFlag1 = 0;
    EXPECT_EQ(run(), "RNFConfig(0,0,0,0) RNFRadius(4) RNFProcess(knob=90,gain=1536) RNFBypass(0) RNFApply(1,128) ");
    f.m->mdForceNR = 0;
    // So does the frame's update flag.
    f.m->mdForceUpdate = 1;
    EXPECT_EQ(run(), "RNFConfig(0,0,0,0) RNFRadius(4) RNFProcess(knob=90,gain=1536) RNFBypass(0) RNFApply(1,128) ");
    f.m->mdForceUpdate = 0;
    EXPECT_EQ(run(), "RNFBypass(0) RNFApply(1,128) ");
    // The gain product keeps its low 16 bits.
    f.m->base.tm.frame = 0;
    f.m->mdGainA = f.m->mdGainB = 0xFFFF;
    EXPECT_NE(run().find("gain=65024"), std::string::npos);
    // Bypass: a multi-pass frame of type 1; a keep-sizes frame is never
    // bypassed; the filter off.
    f.m->mdMultiPassWord = 0x100;
    EXPECT_NE(run().find("RNFBypass(1)"), std::string::npos);
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    std::string const kept = run(&keep);
    EXPECT_NE(kept.find("RNFBypass(0)"), std::string::npos);
    EXPECT_TRUE(raw.rnf.keepFrame);
    f.m->mdMultiPassWord = 0;
    s.rnfEnable = 0;
    EXPECT_EQ(run(), "RNFBypass(1) RNFApply(1,128) ");
    // A pass or a frame without the temporal history applies it weakly.
    w.tfState = 2;
    EXPECT_EQ(run(), "RNFBypass(1) RNFApply(0,128) ");
    w.tfState = 0;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AReplayedFrameTakesTheRawNoiseFiltersValuesFromTheHost) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    Frame f(r.store, 3);
    f.m->mdCaptureType = 5;
    f.Section(hostmeta::kFrameInfo, 0x400);
    f.Section(hostmeta::kFocus, 0x2000);
    auto put8 = [&](uint32_t at, uint8_t v) { *f.Host(at) = v; };
    auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(f.Host(at), &v, 2); };
    auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(f.Host(at), &v, 4); };
    auto run = [&] {
      raw.log.clear();
      r.algo->RealRNFSetup(0, f.meta, f.host, nullptr);
      return raw.Joined();
    };
    // The filter off in the host's record: bypassed, nothing else.
    EXPECT_EQ(run(), "RNFBypass(1) ");
    put8(0x2000 + 0x3E, 1);
    put8(0x2000 + 0x48, 1);
    put8(0x2000 + 0x42, 33);
    put16(0x2000 + 0x4C, 1000);
    put16(0x2000 + 0x98, 300);
    put16(0x2000 + 0x9A, 400);
    put16(0x2000 + 0x4E, 500);
    put16(0x2000 + 0xD8, 600);
    put32(0x2000 + 0x54, 7);
    put16(0x2000 + 0x86, 11);
    put16(0x2000 + 0x88, 12);
    put16(0x2000 + 0x8A, 13);
    put32(0x2000 + 0x8C, 14);
    put32(0x2000 + 0x94, 15);
    EXPECT_EQ(run(), "RNFBypass(0) RNFConfig(1,0,0,0) RNFRadius(4) RNFProcess(knob=33,gain=1000) RNFApply(1,128) ");
    EXPECT_EQ(raw.rnf.gainA, 300);
    EXPECT_EQ(raw.rnf.gainB, 400);
    EXPECT_EQ(raw.rnf.ispGain, 500u);
    EXPECT_EQ(raw.rnf.rangeGain, 600);
    EXPECT_EQ(raw.rnf.zero, 7u);
    EXPECT_EQ(raw.rnf.wb[2], 13);
    EXPECT_EQ(raw.rnf.processingGainB, 14u);
    EXPECT_EQ(raw.rnf.processingGain, 15u);
    EXPECT_FALSE(raw.rnf.keepFrame);
    // A raw pass-through replay with the focus flag: bypassed at once.
    put8(0x400 + 0x49, 1);
    put8(0x2000 + 0x46, 1);
    EXPECT_EQ(run(), "RNFBypass(1) ");
    put8(0x400 + 0x49, 0);
    // A focus section that lies past the block counts as absent (reported
    // once): the filter is bypassed and nothing is read from it.
    f.Section(hostmeta::kFocus, 0x2F80);
    EXPECT_EQ(run(), "RNFBypass(1) ");
    EXPECT_TRUE(Has("host metadata section focus (word 0x30) lies outside its block, ignored"));
    f.Section(hostmeta::kFocus, 0x2001);  // misaligned
    EXPECT_EQ(run(), "RNFBypass(1) ");
    r.Destroy();
  });
}

// A sensor tuning with its own RVF, HRD and purple-fringe records.
struct Tuning : CSensorTuningParam {
  uint16_t rvf[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint16_t hrdOn[15] = {0x0101, 10}, hrdOff[15] = {0x0001, 20};
  uint8_t fringe[kPurpleFringeBytes] = {};
  Tuning() {
    for (unsigned i = 0; i < kPurpleFringeBytes; ++i) fringe[i] = static_cast<uint8_t>(i + 1);
  }
  uint16_t const* RVFSetting() const override { return rvf; }
  uint16_t const* HRDSetting(bool on) const override { return on ? hrdOn : hrdOff; }
  uint8_t const* BCFPurpleFringeCoeffGet() const override { return fringe; }
};

TEST_F(AlgoWendo, RVFAndHRDFollowTheSensorsTuning) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdSensorId = 0x258;
    f.m->mdFirstPixel = 2;
    auto run = [&] {
      raw.log.clear();
      r.algo->RVFSetup(0, f.meta, f.host, nullptr);
      r.algo->HRDSetup(0, f.meta, f.host, nullptr);
      return raw.Joined();
    };
    // No tuning service: RVF bypassed, HRD not configured but run.
    EXPECT_EQ(run(), "RVFBypass(1) HRDBypass(0) HRDProcess(0x258,128) ");
    CTuningParamService service;
    Tuning tuning;
    service.DefaultTuningParamRegister(&tuning);
    // The RVF record goes in once a channel; HRD is configured every frame.
    EXPECT_EQ(run(), "RVFConfig RVFBypass(0) HRDConfig(2,0,0,0) HRDBypass(0) HRDProcess(0x258,128) ");
    EXPECT_EQ(raw.rvf[8], 9);
    EXPECT_EQ(raw.hrd[1], 20);  // the record without the capture flags
    EXPECT_EQ(0, std::memcmp(raw.hrdFringe, tuning.fringe, sizeof tuning.fringe));  // the sensor's kernels
    EXPECT_EQ(w.rvfConfigured, 1);
    EXPECT_EQ(w.hrdConfigured, 1);
    // The third capture flag is the unit's fourth argument.
    f.m->mdCaptureFlag2 = 1;
    EXPECT_EQ(raw.Only("HRDConfig"), "HRDConfig(2,0,0,0) ");
    run();
    EXPECT_EQ(raw.Only("HRDConfig"), "HRDConfig(2,1,0,0) ");
    f.m->mdCaptureFlag2 = 0;
    // Either of the first two flags: the capture record and zero kernels.
    uint8_t const none[CSensorTuningParam::kPurpleFringeBytes] = {};
    struct Flags {
      uint8_t f0, f1;
      char const* config;
    } const flags[] = {{1, 0, "HRDConfig(2,0,1,0) "}, {0, 1, "HRDConfig(2,0,0,1) "}, {1, 1, "HRDConfig(2,0,1,1) "}};
    for (Flags const& c : flags) {
      f.m->mdCaptureFlag0 = c.f0;
      f.m->mdCaptureFlag1 = c.f1;
      run();
      EXPECT_EQ(raw.Only("HRDConfig"), c.config);
      EXPECT_EQ(raw.hrd[1], 10);
      EXPECT_EQ(0, std::memcmp(raw.hrdFringe, none, sizeof none));
    }
    EXPECT_EQ(run(), "RVFBypass(0) HRDConfig(2,0,1,1) HRDBypass(0) HRDProcess(0x258,128) ");
    // RVF's switch in its record, and the channel's wish.
    tuning.rvf[0] = 0x100;
    EXPECT_EQ(raw.Only("RVF"), "RVFBypass(0) ");
    run();
    EXPECT_EQ(raw.Only("RVF"), "RVFBypass(1) ");
    tuning.rvf[0] = 1;
    w.rvfEnable = 0;
    run();
    EXPECT_EQ(raw.Only("RVF"), "RVFBypass(1) ");
    // HRD off unless the frame asks for highlight recovery; the parameter.
    w.hrdEnable = 0;
    w.hrdParam[0] = 64;
    EXPECT_NE(run().find("HRDBypass(1) HRDProcess(0x258,64)"), std::string::npos);
    f.m->mdHighlightRecovery = 1;
    EXPECT_NE(run().find("HRDBypass(0)"), std::string::npos);
    // The channel's next start configures RVF again.
    r.algo->ChannelInit(0);
    EXPECT_EQ(w.rvfConfigured, 0);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheDemosaicStartsOnceAndAdaptsOnDueFrames) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdCaptureFlag0 = f.m->mdCaptureFlag1 = 1;
    f.m->mdGainA = 700;
    f.m->mdProcessingLevel = 3;
    w.totalGain = 4242;
    w.algoUpdateDue = 1;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      raw.log.clear();
      r.algo->RealDemosaicSetup(0, f.meta, x);
      r.algo->CCFSetup(0, f.meta, f.host, nullptr, x);
      return raw.Joined();
    };
    EXPECT_EQ(run(), "DmsInput(0) DmsInit DmsRadius(3) DmsGains CCFBypass(1) ");
    EXPECT_EQ(raw.demosaic.totalGain, 4242u);
    EXPECT_EQ(raw.demosaic.gainA, 700u);
    EXPECT_EQ(raw.demosaic.headroom, 256u);
    EXPECT_TRUE(raw.demosaic.captureFlag);
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    EXPECT_EQ(run(&keep), "DmsInput(0) DmsGains CCFBypass(1) ");
    EXPECT_TRUE(raw.demosaic.keepFrame);
    w.algoUpdateDue = 0;
    EXPECT_EQ(run(), "DmsInput(0) CCFBypass(1) ");
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFeatureScalerTakesItsSizeGainAndTileFormatFromTheFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    ClrRec& clr = r.engine[0].clr;
    EngineRec& engine = r.engine[0];
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 0);
    f.m->mdSensorId = 0x405;
    f.m->mdGainA = f.m->mdGainB = 0x1000;
    f.m->mdIspGain = 256;
    f.m->mdProcessingLevel = 2;
    f.m->mdProcessingGain = 5;
    w.fsclSize[0][0] = 1920;
    w.fsclSize[0][1] = 1080;
    w.fsclSize[1][0] = 4000;
    w.fsclSize[1][1] = 3000;
    w.clrFormat = 0x1A;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      raw.log.clear();
      clr.log.clear();
      engine.log.clear();
      r.algo->FSCLSetup(0, f.meta, f.host, x);
      return raw.Joined() + "| " + clr.Joined() + "| " + engine.Joined();
    };
    // Frame 0: the gain product saturates; the processing runs; format
    // 0x1A tiles as 0x11 (pipe 13 = 16).
    EXPECT_EQ(run(),
              "Picture(0,0,1920x1080,1920x1080,g=0xffff,0) FsclProcess(0x405,2,4096,4096,256,5,256) FsclApply(0) "
              "DotFix(1) | TileBypass(0) TileConfig(1,0) | base.pipeSel[13]=16 base.pipeSel[9]=15 ");
    // A later frame whose slot (14) does not run: sizes only. 0x100 x 0x100
    // gives 0x100.
    f.m->base.tm.frame = 4;
    f.m->mdGainA = f.m->mdGainB = 0x100;
    r.algo->slotsClosed = 1u << 14;
    EXPECT_EQ(run(), "Picture(0,0,1920x1080,1920x1080,g=0x100,0) DotFix(1) | TileBypass(0) TileConfig(1,0) | "
                     "base.pipeSel[13]=16 base.pipeSel[9]=15 ");
    // A replayed frame runs it; a still or keep-sizes frame takes the
    // second size; the scaler on takes its crop and output.
    w.captureTypeSpecial = 1;
    EXPECT_NE(run().find("FsclProcess"), std::string::npos);
    w.captureTypeSpecial = 0;
    for (uint8_t kind : {2, 3}) {
      sFrameExtraInfo x{};
      x.flowType = kind;
      EXPECT_EQ(run(&x).substr(0, 40), "Picture(0,0,4000x3000,4000x3000,g=0x100,") << int(kind);
    }
    w.fsclEnable = 1;
    w.fsclCropX = 16;
    w.fsclCropY = 8;
    w.fsclCropW = 3840;
    w.fsclCropH = 2160;
    w.fsclOutW = 1920;
    w.fsclOutH = 1080;
    EXPECT_EQ(run().substr(0, 44), "Picture(16,8,3840x2160,1920x1080,g=0x100,0) ");
    // Format 0 tiles as 0x15 (pipe 13 = 32); the tile mode off, or
    // following the pass.
    w.clrFormat = 0;
    EXPECT_NE(run().find("TileConfig(1,1) | base.pipeSel[13]=32"), std::string::npos);
    w.tileDisable = 1;
    EXPECT_NE(run().find("TileConfig(0,1)"), std::string::npos);
    w.tileDisable = 0;
    w.tileOnlyInPass = 1;
    EXPECT_NE(run().find("TileConfig(0,1)"), std::string::npos);
    r.Destroy();
  });
}

// A sensor tuning whose noise and sharpening record sets pair 2 (80) and
// pair 8 (value 0), and records what it was asked with.
struct SharpeningTuning : CSensorTuningParam {
  mutable bool inPass = false, restart = false;
  mutable uint32_t flag1 = 9, flag0 = 9;
  mutable float scale = 0;
  mutable int calls = 0;
  void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d, float f) override {
    ++calls;
    inPass = a, restart = b, flag1 = c, flag0 = d, scale = f;
    t->bytes[4] = 80, t->bytes[5] = 1;
    t->bytes[16] = 0, t->bytes[17] = 1;
  }
};

TEST_F(AlgoWendo, TheNoiseTuningPairsComeFromTheSensorsTuning) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 0);
    f.m->mdSensorId = 0x405;
    uint8_t v = 7;
    // No tuning service: no pair.
    EXPECT_FALSE(r.algo->NRTuningPair(0, *f.m, 2, &v));
    CTuningParamService service;
    SharpeningTuning tuning;
    service.DefaultTuningParamRegister(&tuning);
    w.inPass = 1;
    w.tfState = 2;
    w.nrScale = 1.5f;
    f.m->mdCaptureFlag1 = 1;
    struct {
      unsigned pair;
      bool valid;
      uint8_t value;
    } const pairs[] = {{2, true, 80}, {8, true, 0}, {3, false, 7}, {0, false, 7}, {15, false, 7},
                       {16, false, 7}, {1000, false, 7}};
    for (auto const& c : pairs) {
      v = 7;
      EXPECT_EQ(r.algo->NRTuningPair(0, *f.m, c.pair, &v), c.valid) << c.pair;
      EXPECT_EQ(v, c.value) << c.pair;
    }
    EXPECT_TRUE(tuning.inPass);
    EXPECT_TRUE(tuning.restart);
    EXPECT_EQ(tuning.flag1, 1u);
    EXPECT_EQ(tuning.flag0, 0u);
    EXPECT_EQ(tuning.scale, 1.5f);
    EXPECT_FALSE(r.algo->NRTuningPair(0, *f.m, 2, nullptr));
    EXPECT_FALSE(r.algo->NRTuningPair(7, *f.m, 2, &v));  // a channel past the last
    // The raw noise filter of a live frame takes its knob from it.
    w.inPass = 0;
    w.tfState = 0;
    r.algo->Descr(0)->raw.rnfEnable = 1;
    r.algo->RealRNFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(r.engine[0].raw.rnf.knob, 80);
    EXPECT_EQ(r.algo->Descr(0)->raw.rnfKnob, 80);
    r.Destroy();
  });
}

// The MBNR kernels: gain 1.0 with knob 128 and unit noise scale give sigma
// 0.475, so 64, trunc(64 exp(-1 / 0.45125) + 0.5) = 7 and
// trunc(64 exp(-2 / 0.45125) + 0.5) = 1; the second kernel is zero. The
// SBM weight mix takes the colour block's output conversion back: the
// negated offsets crosswise and the inverse matrix.
TEST_F(AlgoWendo, TheMBNRKernelsAndTheWeightMixConversionAreTheGenerations) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    int8_t first[8], second[8];
    std::memset(first, 99, sizeof first);
    std::memset(second, 99, sizeof second);
    r.algo->CalcMBNRNFCoeff(256, 128, 128, 1.0f, first, second);
    int8_t const k1[8] = {64, 7, 1, 0, 0, 0, 0, 0}, zero[8] = {};
    EXPECT_EQ(std::memcmp(first, k1, 8), 0);
    EXPECT_EQ(std::memcmp(second, zero, 8), 0);
    // Through the MBNR set-up of frame 0: the raw block gets them.
    sAlgoWendoCh& w = r.W(0);
    w.mbnrEnable = 1;
    w.mbnrParams[0] = 128;
    Frame f(r.store, 0);
    f.m->mdIspGain = f.m->mdGainA = f.m->mdGainB = 256;
    r.algo->MBNRSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(r.engine[0].raw.nf[0][1], 7);
    EXPECT_EQ(r.engine[0].raw.nf[0][2], 1);
    int16_t const m[9] = {8192, 0, 0, 0, 4096, 0, 0, 0, 2048};
    int16_t inv[9];
    r.algo->CalcSBMwMixCSCCoeffs(m, inv);
    int16_t const want[9] = {2048, 0, 0, 0, 4096, 0, 0, 0, 8192};
    EXPECT_EQ(std::memcmp(inv, want, sizeof inv), 0);
    int32_t const in[3] = {0, -5, 7}, out[3] = {0, 32768, 32768};
    int32_t mixIn[3], mixOut[3];
    r.algo->CalcSBMwMixCSCOffset(in, out, mixIn, mixOut);
    EXPECT_EQ(mixIn[1], -32768);
    EXPECT_EQ(mixOut[1], 5);
    EXPECT_EQ(mixOut[2], -7);
    r.Destroy();
  });
}

// Highlight recovery from the frame's parameters: the record keeps the
// channel's bytes, is switched on and carries the statistics frame's size;
// the lens-shading gain 16384 is 2.0. The hue map's source is the frame
// over the downscale (a zero factor gives 0) and its scale 0.5 x (1 +
// 1/1024) x 16384 = 8200. Without the flag, on a pass of type 1 or
// without parameters both stay off.
TEST_F(AlgoWendo, HighlightRecoveryAndItsHueMapFollowTheFramesParameters) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    VisionRec& vis = r.engine[0].vision;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    CBuffer* side = f.host;  // any auxiliary buffer
    w.statFrameWidth = 4032;
    w.statFrameHeight = 3024;
    w.hrParams[3] = 0x55;
    f.m->mdLSCGain = 16384;
    f.m->mdFirstPixel = 2;
    r.algo->hr = {{1, 2, 3}, 1.5f, 0.75f, 4, 0, 9, 7, 0.5f};
    auto run = [&](CBuffer* aux) {
      raw.log.clear();
      vis.log.clear();
      r.algo->HRSetup(0, f.meta, f.host, aux, nullptr);
      r.algo->RealHueMapSetup(0, f.meta, aux);
      return raw.Joined() + "| " + vis.Joined();
    };
    // Off: no flag; parameters but no flag; the flag without parameters.
    w.hrOut.word0 = 77;
    r.algo->hrFrame = true;
    EXPECT_EQ(run(side), "HRBypass(1) | HueMap(0) ");
    EXPECT_EQ(w.hrOut.word0, 0u);
    f.m->mdHighlightRecovery = 1;
    r.algo->hrFrame = false;
    EXPECT_EQ(run(side), "HRBypass(1) | HueMap(0) ");
    r.algo->hrFrame = true;
    f.m->mdMultiPassWord = 0x100;
    EXPECT_EQ(run(side).substr(0, 12), "HRBypass(1) ");
    EXPECT_EQ(w.hrValid, 0);
    f.m->mdMultiPassWord = 0;
    // On.
    EXPECT_EQ(run(side), "HRTables HRParam(1.5,1,2,3,2,9,0.75,4,0) | HueMap(0) HueMapSize(1008,0) HueMap(1) "
                         "HueMapConfig(1.5,1,2,3,-7,8200,2) HueMapMC(1) ");
    EXPECT_EQ(w.hrValid, 1);
    EXPECT_EQ(w.hueMapValid, 1);
    EXPECT_EQ(raw.hrRecord[0], 1);
    EXPECT_EQ(raw.hrRecord[3], 0x55);
    uint32_t size = 0;
    std::memcpy(&size, raw.hrRecord + 44, 4);
    EXPECT_EQ(size, 4032u | 3024u << 16);
    // The tables are the generation's for the frame's curve.
    uint16_t a[289], b[289], c[289], d[129], e[325];
    AlgoMisc::Instance()->CalcHRrcvLUT(a, b, c, 0.75f);
    AlgoMisc::Instance()->CalcHRInBlendLUT(d, 0.75f);
    AlgoMisc::Instance()->CalcHRSoftClipLUT(e, 0.75f);
    uint16_t const first[5] = {a[0], b[288], c[144], d[128], e[324]};
    EXPECT_EQ(std::memcmp(raw.hrTables, first, sizeof first), 0);
    // No auxiliary buffer: the hue map stays off, the recovery still runs.
    EXPECT_EQ(run(nullptr), "HRTables HRParam(1.5,1,2,3,2,9,0.75,4,0) | HueMap(0) ");
    EXPECT_EQ(w.hueMapValid, 0);
    // Scales worked by hand, and one that is not a number.
    struct {
      float scale;
      int word;
    } const scales[] = {{1.0f, 16400}, {0.25f, 4100}, {-0.5f, -8200}, {NAN, 0}, {1e12f, INT32_MAX}};
    for (auto const& c2 : scales) {
      r.algo->hr.hueMapScale = c2.scale;
      std::string const got = run(side);
      EXPECT_NE(got.find(Fmt(",-7,%d,2)", c2.word)), std::string::npos) << c2.scale << " " << got;
    }
    r.Destroy();
  });
}

// The statistics' lens-shading grid from the shading record's profile-0
// configuration: cell width 64 at shift 1 gives 32 cells, interval 2^32 /
// 32 = 134217728; cell height 1 at shift 0 one cell, interval 0 (the low
// 32 bits of 2^32); crop x 100 with grid offset 28 at shift 1: (64 << 17) /
// 32 = 262144, offset 65536; crop y 0, offset 3: 3 << 17 = 393216, offset
// 98304. Without a buffer holding the whole record the sub-block is off.
TEST_F(AlgoWendo, TheStatisticsLensShadingGridFollowsTheShadingRecord) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    FEStatsRec& fe = r.engine[0].fe[0];
    sAlgoWendoCh& w = r.W(0);
    auto& st = w.feStat[0];
    uint32_t const sizes[1] = {sizeof(sLensShadingMeta)}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("Shading", nullptr, 1, 1, sizes, align, stride);
    CBuffer* b = pool.Get(0);
    ASSERT_NE(b, nullptr);
    auto* cfg = static_cast<uint8_t*>(b->Data(0)) + offsetof(sLensShadingMeta, baseConfig);
    uint32_t const first = 2, param = 77;
    uint16_t const grid[6] = {63, 0, 28, 3, 40, 30};
    uint64_t const ref = 0x1234567890;
    std::memcpy(cfg, &first, 4);
    std::memcpy(cfg + 4, grid, sizeof grid);
    std::memcpy(cfg + 24, &ref, 8);
    std::memcpy(cfg + 32, &param, 4);
    r.algo->Descr(0)->stat[0].sx = 1;
    r.algo->Descr(0)->stat[0].preIspCrop.x = 100;
    fe.log.clear();
    r.algo->FEStatLSCSetup(0, 0, b);
    std::string joined;
    for (std::string const& l : fe.log) joined += l + " ";
    EXPECT_EQ(joined, "LSCInterval(134217728,0) LSCOffset(65536,98304) LSCSpacing(20,30) LSCFirst(2) LSCEnable(1) LSCDMA ");
    uint32_t const want[10] = {134217728, 0, 20, 30, 65536, 98304, 8, 4, 108, 54};
    EXPECT_EQ(std::memcmp(fe.lscDmaIn, want, sizeof want), 0);
    EXPECT_EQ(w.statLSC[0].buffer, b);
    EXPECT_EQ(w.statLSC[0].ref, ref);
    EXPECT_EQ(w.statLSC[0].param, 77u);
    EXPECT_EQ(w.statLSC[0].size, 36864u);
    EXPECT_EQ(w.statLSC[0].dma[0], 11);
    EXPECT_EQ(w.statLSC[0].dma[3], 14);
    EXPECT_EQ(st.lscConfigured, 1);
    EXPECT_EQ(st.lscGrid[4], 40);
    // A buffer too short for the record, or none: off, nothing fetched.
    uint32_t const small[1] = {sizeof(sLensShadingMeta) - 1};
    CBufferPoolStatic shortPool("Short", nullptr, 1, 1, small, align, stride);
    CBuffer* s = shortPool.Get(0);
    ASSERT_NE(s, nullptr);
    for (CBuffer* buf : {s, static_cast<CBuffer*>(nullptr)}) {
      fe.log.clear();
      r.algo->FEStatLSCSetup(0, 0, buf);
      ASSERT_EQ(fe.log.size(), 1u);
      EXPECT_EQ(fe.log[0], "LSCEnable(0)");
      EXPECT_EQ(w.statLSC[0].buffer, nullptr);
      EXPECT_EQ(w.statLSC[0].size, 0u);
      EXPECT_EQ(st.lscConfigured, 0);
    }
    // An index past the two statistics instances changes nothing.
    fe.log.clear();
    r.algo->FEStatLSCSetup(0, 2, b);
    EXPECT_TRUE(fe.log.empty());
    s->Release(false, false);
    b->Release(false, false);
    r.Destroy();
  });
}

TEST(AlgoWendoTiles, TheColourFormatsTileFormats) {
  struct {
    uint32_t format, tile;
  } const cases[] = {{0, 0x15}, {0x12, 0x15}, {0x13, 0x15}, {1, 0x11}, {0x1A, 0x11},
                     {0x19, 0x13}, {0x1B, 0x13}, {2, 0}, {0x14, 0}, {0xFFFFFFFF, 0}};
  for (auto const& c : cases) EXPECT_EQ(Wendo::TileFormatOf(c.format), c.tile) << c.format;
}

// The update gates ask the image's decimation service with the frame's
// number: each slot configured to run on the second frame of every two
// (pattern 0b10, period 2) opens its gate on frames 1, 3 and 5 only, a
// slot nobody configured on every frame. Without the service the noise
// gates and the feature scaler's stay closed after a stream's first frame
// (the hardware keeps the last values; the raw noise filter's force flag
// does not open it), while the algorithm update runs on every frame.
TEST_F(AlgoWendo, TheUpdateGatesFollowTheDecimationServicesPatterns) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    r.algo->Descr(0)->raw.rnfEnable = 1;
    w.nfEnable = 1;
    w.mbnrEnable = 1;
    Frame f(r.store, 0);
    struct Gate {
      uint32_t slot;
      char const* call;  // the driver call the open gate makes
      bool noi;          // on the noise driver, else the raw one
      void (Wendo::*setup)(unsigned long, CBuffer*, CBuffer*, sFrameExtraInfo*);
    } const gates[] = {{3, "RNFProcess", false, &Wendo::RealRNFSetup},
                       {12, "NFProcess", true, &Wendo::NFSetup},
                       {14, "FsclProcess", false, &Wendo::FSCLSetup},
                       {15, "MBNRNFCoeff", false, &Wendo::MBNRSetup}};
    // One mark a frame, 1 to 6: R where the gate opened.
    auto opens = [&](Gate const& g) {
      std::string marks;
      for (uint32_t n = 1; n <= 6; ++n) {
        f.m->base.tm.frame = n;
        raw.log.clear();
        noi.log.clear();
        (r.algo->*g.setup)(0, f.meta, f.host, nullptr);
        std::string const calls = g.noi ? noi.Joined() : raw.Joined();
        marks += calls.find(g.call) != std::string::npos ? 'R' : '.';
      }
      return marks;
    };
    auto updates = [&] {
      std::string marks;
      for (uint32_t n = 1; n <= 6; ++n) {
        f.m->base.tm.frame = n;
        r.algo->ChannelProcess(0, f.E());
        marks += w.algoUpdateDue ? 'R' : '.';
      }
      return marks;
    };
    for (Gate const& g : gates) EXPECT_EQ(opens(g), "RRRRRR") << "unconfigured slot " << g.slot;
    EXPECT_EQ(updates(), "RRRRRR");
    for (uint32_t slot : {3u, 12u, 14u, 15u, 18u}) {
      int index = -1, pipeline = -1;
      ASSERT_EQ(r.decimation.AddOrModifyOneConfig(slot, 0, 0b10, 2, index, pipeline), 0);
    }
    for (Gate const& g : gates) EXPECT_EQ(opens(g), "R.R.R.") << "slot " << g.slot;
    EXPECT_EQ(updates(), "R.R.R.");
    // Without the service.
    CPipelineDecimationService::instance = nullptr;
    for (Gate const& g : gates) EXPECT_EQ(opens(g), "......") << "no service, slot " << g.slot;
    f.m->mdForceNR = 1;
    EXPECT_EQ(opens(gates[0]), "......");
    f.m->mdForceNR = 0;
    EXPECT_EQ(updates(), "RRRRRR");
    // The first frame and a replayed one still open them.
    f.m->base.tm.frame = 0;
    raw.log.clear();
    r.algo->RealRNFSetup(0, f.meta, f.host, nullptr);
    EXPECT_NE(raw.Only("RNFProcess"), "");
    w.captureTypeSpecial = 1;
    f.m->base.tm.frame = 7;
    raw.log.clear();
    r.algo->FSCLSetup(0, f.meta, f.host, nullptr);
    r.algo->MBNRSetup(0, f.meta, f.host, nullptr);
    EXPECT_NE(raw.Only("FsclProcess"), "");
    EXPECT_NE(raw.Only("MBNRNFCoeff"), "");
    w.captureTypeSpecial = 0;
    CPipelineDecimationService::instance = &r.decimation;
    r.Destroy();
  });
}

}  // namespace
