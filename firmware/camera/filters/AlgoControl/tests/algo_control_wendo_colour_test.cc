// The newest generation's colour set-ups on the recording drivers: the
// colour matrix's conversion (held to 16 bits), the first gain stage, the
// local contrast (with its tuning's strength), the tone curve's choice and its write only on change,
// and the output conversion, each against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "algo_control_wendo_world.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"

namespace {

using namespace wendo_testing;

// The matrix the noise block gets: c x 65535 / 57087 toward zero, held to
// 16 bits, halved by an arithmetic shift when asked.
TEST(AlgoWendoColour, TheMatrixConversionTruncatesAndSaturates) {
  struct Case {
    int16_t in;
    bool half;
    int16_t out;
  } const cases[] = {
      {4096, false, 4702},     {-4096, false, -4702}, {4096, true, 2351},   {-4097, true, -2352},
      {0, false, 0},           {1, false, 1},         {-1, false, -1},      {28000, false, 32143},
      {28544, false, 32767},   {32767, false, 32767}, {-28545, false, -32768}, {-32768, false, -32768},
      {-32768, true, -16384},  {32767, true, 16383},   {223, false, 256},    {-223, false, -256},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Wendo::CCMConvert(c.in, c.half), c.out) << c.in << (c.half ? " halved" : "");
}

TEST_F(AlgoWendo, TheColourMatrixComesFromTheFrameTheHostOrTheLastApplied) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    int16_t const frame[9] = {4096, 0, 0, 0, -4096, 0, 0, 0, -32768};
    std::memcpy(f.m->mdCCM, frame, sizeof frame);
    r.algo->CCMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(noi.log.back(), "CSC(7)");
    int16_t const want[9] = {4702, 0, 0, 0, -4702, 0, 0, 0, -32768};
    EXPECT_EQ(std::memcmp(noi.csc[7], want, sizeof want), 0);
    EXPECT_EQ(std::memcmp(w.ccmApplied, frame, sizeof frame), 0);
    // The manual matrix, halved.
    w.ccmSource = 2;
    w.ccmHalf = 1;
    int16_t const manual[9] = {8192, 0, 0, 0, 8192, 0, 0, 0, 8192};
    std::memcpy(w.ccmManual, manual, sizeof manual);
    r.algo->CCMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(noi.csc[7][0], 4702);  // 8192 -> 9404, halved
    // Any other source keeps the last applied one whatever the frame says.
    w.ccmSource = 1;
    w.ccmHalf = 0;
    f.m->mdCCM[0] = 1;
    r.algo->CCMSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(noi.csc[7][0], 9404);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFirstGainStageTakesTheHighlightGainOnlyWithTheToneMappingBypassed) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    // A new channel's stage: base and scale 256, so 256 x 16 x 256 / 256.
    r.algo->GOCSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(clr.goc1[0], 4096u);
    EXPECT_EQ(clr.goc1[2], 4096u);
    struct Case {
      uint16_t base;
      uint32_t scale;
      uint8_t hr;
      uint32_t hg;
      bool ltmBypass;
      uint32_t gain;
    } const cases[] = {
        {256, 256, 0, 0, true, 4096},          // unit: 256 x 16 x 256 / 256
        {256, 256, 1, 16384, true, 8192},      // highlight gain 2.0, tone mapping bypassed
        {256, 256, 1, 16384, false, 4096},     // the tone mapping carries it
        {512, 384, 0, 0, true, 12288},         // 8192 x 1.5
        {65535, 65535, 0, 0, true, 65535},     // saturates
        {256, 256, 1, 0xFFFFFFFF, true, 65535},  // a huge highlight gain saturates, no wrap
    };
    for (Case const& c : cases) {
      w.gocGain = c.base;
      w.gocGainScale = c.scale;
      f.m->mdHighlightRecovery = c.hr;
      f.m->mdHighlightGain = c.hg;
      clr.ltmBypass = c.ltmBypass;
      r.algo->GOCSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(clr.goc1[0], c.gain) << c.base << " " << c.scale << " " << c.hg;
      EXPECT_EQ(clr.goc1[1], c.gain);
      EXPECT_EQ(clr.goc1[2], c.gain);
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, LocalContrastRunsOnlyOnTheSBSPathWithTheFramesOrTheHostsValues) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdGainA = 300, f.m->mdGainB = 400, f.m->mdIspGain = 512;
    w.noiseMode = 2.5f;
    w.lceStrength = 77;
    auto run = [&] {
      clr.log.clear();
      r.algo->LCESetup(0, f.meta, f.host, nullptr);
      return clr.Joined();
    };
    EXPECT_EQ(run(), "LCEBypass(1) ");  // not wanted
    w.lceEnable = 1;
    EXPECT_EQ(run(), "LCEBypass(1) ");  // wanted, but the frame is off the SBS path
    w.sbsFrame = 1;
    EXPECT_EQ(run(), "LCEBypass(0) LCE(77,300,400,512,2.5,1,0) ");
    w.sqrtToneCurve = 1;
    EXPECT_EQ(run(), "LCEBypass(0) LCE(77,300,400,512,2.5,1,1) ");
    w.sqrtToneCurve = 0;
    // A replay: the host's strength (noise byte 0xB8) and exposure half-words.
    f.m->mdCaptureType = 6;
    f.Section(hostmeta::kNoise, 0x400);
    f.Section(hostmeta::kExposure, 0x800);
    *f.Host(0x400 + 0xB8) = 9;
    uint16_t const v[3] = {11, 22, 33};
    std::memcpy(f.Host(0x800 + 4), &v[0], 2);
    std::memcpy(f.Host(0x800 + 8), &v[1], 2);
    std::memcpy(f.Host(0x800 + 0x1484), &v[2], 2);
    EXPECT_EQ(run(), "LCEBypass(0) LCE(9,11,22,33,2.5,1,0) ");
    // The host's exposure section past the block: its values read as 0.
    f.Section(hostmeta::kExposure, Store::kHost - 0x100);
    EXPECT_EQ(run(), "LCEBypass(0) LCE(9,0,0,0,2.5,1,0) ");
    EXPECT_TRUE(Has("host metadata section exposure"));
    r.Destroy();
  });
}

// A sensor tuning whose local-contrast record names a strength (byte 3 set,
// byte 2 the strength) or none, and what it was asked with.
struct LceTuning : CSensorTuningParam {
  uint32_t id = 0x343;
  uint8_t valid = 1, strength = 41;
  std::string asked;
  uint32_t IDGet() const override { return id; }
  void LCESettingGet(float level, uint8_t* record, bool inPass, bool tf, uint8_t a, uint8_t b) override {
    uint16_t first;
    std::memcpy(&first, record, 2);
    asked = Fmt("%g,%u,%d,%d,%u,%u", level, first, inPass, tf, a, b);
    record[2] = strength;
    record[3] = valid;
  }
};

TEST_F(AlgoWendo, LocalContrastTakesTheStrengthTheFramesTuningMarks) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    f.m->mdGainA = 300, f.m->mdGainB = 400, f.m->mdIspGain = 512;
    f.m->mdTuningId = 0x343;
    f.m->mdLCEFlagA = 1, f.m->mdLCEFlagB = 2;
    w.noiseMode = 2.5f;
    w.lceStrength = 77;
    w.lceEnable = w.sbsFrame = 1;
    auto run = [&] {
      clr.log.clear();
      r.algo->LCESetup(0, f.meta, f.host, nullptr);
      return clr.Joined();
    };
    // No tuning service: the channel's strength.
    EXPECT_EQ(run(), "LCEBypass(0) LCE(77,300,400,512,2.5,1,0) ");
    CTuningParamService service;
    LceTuning tuning;
    service.TuningParamRegister(0, &tuning);
    // The frame's tuning marks 41: taken, and kept for the frames after; it
    // is asked with the noise level, the record's start value (128), the
    // pass, the temporal filter's second flag and the two contrast flags.
    w.inPass = 1;
    w.tfFlag = 2;
    EXPECT_EQ(run(), "LCEBypass(0) LCE(41,300,400,512,2.5,1,0) ");
    EXPECT_EQ(tuning.asked, "2.5,128,1,1,1,2");
    EXPECT_EQ(w.lceStrength, 41);
    w.inPass = 0;
    w.tfFlag = 0xFD;  // every flag but the second
    tuning.strength = 50;
    tuning.valid = 0;  // a record without a strength changes nothing
    EXPECT_EQ(run(), "LCEBypass(0) LCE(41,300,400,512,2.5,1,0) ");
    EXPECT_EQ(tuning.asked, "2.5,128,0,0,1,2");
    // Another sensor's id with no default tuning: none asked.
    tuning.valid = 1;
    f.m->mdTuningId = 0x258;
    tuning.asked.clear();
    EXPECT_EQ(run(), "LCEBypass(0) LCE(41,300,400,512,2.5,1,0) ");
    EXPECT_EQ(tuning.asked, "");
    // Off the SBS path the tuning is not asked.
    w.sbsFrame = 0;
    f.m->mdTuningId = 0x343;
    EXPECT_EQ(run(), "LCEBypass(1) ");
    EXPECT_EQ(tuning.asked, "");
    r.Destroy();
  });
}

// The square-root curve: 4096 x sqrt(i) rounded, the last held to 65535.
uint16_t Sqrt(unsigned i) {
  long const v = std::lround(4096.0 * std::sqrt(static_cast<double>(i)));
  return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

TEST_F(AlgoWendo, TheToneCurveIsWrittenWhenSomethingChangedFromItsSource) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      clr.gammaWrites = 0;
      r.algo->ToneCurveSetup(0, f.meta, f.host, x);
      return clr.gammaWrites;
    };
    // The first frame writes the default (linear) curve; an unchanged frame
    // writes nothing.
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[1], 256);
    EXPECT_EQ(clr.gamma[256], 65535);
    EXPECT_EQ(w.toneCurveInit, 1);
    EXPECT_EQ(run(), 0u);
    // The manual source writes every frame.
    w.toneCurveSource = 2;
    w.toneCurveManual[10] = 1234;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[10], 1234);
    EXPECT_EQ(run(), 1u);
    w.toneCurveSource = 0;
    // The square-root curve whatever the chosen curve is.
    w.sqrtToneCurve = 1;
    f.m->mdToneFlag = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[1], 4096);
    EXPECT_EQ(clr.gamma[2], Sqrt(2));
    EXPECT_EQ(clr.gamma[100], 40960);
    EXPECT_EQ(clr.gamma[256], 65535);
    EXPECT_EQ(w.toneCurveResend, 1);  // the flag asks one more write
    f.m->mdToneFlag = 0;
    w.sqrtToneCurve = 0;
    EXPECT_EQ(run(), 1u);  // the resend
    EXPECT_EQ(w.toneCurveResend, 0);
    EXPECT_EQ(run(), 0u);
    // The second settings set asks for the square-root curve and a resend.
    w.secondarySet = 1;
    w.toneCurveDirty = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(w.sqrtToneCurve, 1);
    EXPECT_EQ(clr.gamma[4], 8192);
    w.secondarySet = 0;
    w.sqrtToneCurve = 0;
    // A bypassed gamma stage is not written, the state moves on.
    clr.gammaBypass = true;
    w.toneCurveDirty = 1;
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(w.toneCurveDirty, 0);
    clr.gammaBypass = false;
    // A keep-sizes frame asks one more write only by the frame's flag.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    w.toneCurveDirty = 1;
    EXPECT_EQ(run(&keep), 1u);
    EXPECT_EQ(w.toneCurveResend, 0);
    EXPECT_EQ(run(&keep), 0u);
    f.m->mdToneFlag = 1;
    EXPECT_EQ(run(&keep), 1u);
    EXPECT_EQ(w.toneCurveResend, 1);
    f.m->mdToneFlag = 0;
    EXPECT_EQ(run(&keep), 1u);  // the resend
    EXPECT_EQ(run(&keep), 0u);
    r.Destroy();
  });
}

// The tone-curve filter's curve the channel holds goes to the gamma table
// once per new curve (a frame with nothing due writes nothing), the same
// buffer with a new sequence again, and nothing of it once the channel
// lets it go.
TEST_F(AlgoWendo, TheHeldToneCurveIsWrittenOncePerNewCurve) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    Frame f(r.store, 1);
    Frame curveFrame(r.store, 1);
    CBuffer* curve = curveFrame.host;
    auto* c = static_cast<uint16_t*>(curve->Data(0));
    for (unsigned i = 0; i < 257; ++i) c[i] = static_cast<uint16_t>(2000 + i);
    auto run = [&] {
      clr.gammaWrites = 0;
      r.algo->ToneCurveSetup(0, f.meta, f.host, nullptr);
      return clr.gammaWrites;
    };
    EXPECT_EQ(run(), 1u);  // the first write: the default curve
    EXPECT_EQ(clr.gamma[7], 7 * 256);
    EXPECT_EQ(run(), 0u);
    d.heldToneCurve = curve;
    d.toneCurveId = 1;
    struct Step {
      char const* what;
      uint32_t id;
      bool held;
      unsigned writes;
      uint16_t entry7;
    } const steps[] = {
        {"a new curve", 1, true, 1, 2007},
        {"the same curve", 1, true, 0, 2007},
        {"the same buffer, the next curve", 2, true, 1, 2007},
        {"let go: nothing due", 2, false, 0, 2007},
    };
    for (Step const& k : steps) {
      d.toneCurveId = k.id;
      d.heldToneCurve = k.held ? curve : nullptr;
      clr.gamma[7] = 0;
      EXPECT_EQ(run(), k.writes) << k.what;
      if (k.writes) { EXPECT_EQ(clr.gamma[7], k.entry7) << k.what; }
      EXPECT_EQ(w.toneCurveBuf, k.held ? curve : nullptr) << k.what;
    }
    // A frame due after the curve was let go takes the default curve.
    w.toneCurveDirty = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[7], 7 * 256);
    d.heldToneCurve = nullptr;
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheToneCurvesOfTheFilterTheLTMAndAKeepFrameAreReadWithinTheirBuffers) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    Frame curveFrame(r.store, 1);  // its host buffer holds the filter's curve (0x3000 bytes)
    CBuffer* curve = curveFrame.host;
    auto* c = static_cast<uint16_t*>(curve->Data(0));
    for (unsigned i = 0; i < 257; ++i) c[i] = static_cast<uint16_t>(1000 + i);
    w.toneCurveBuf = curve;
    w.toneCurveCount = 257;
    f.m->mdToneFlag = 1;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      clr.gammaWrites = 0;
      r.algo->ToneCurveSetup(0, f.meta, f.host, x);
      return clr.gammaWrites;
    };
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[0], 1000);
    EXPECT_EQ(clr.gamma[256], 1256);
    // A count past 257 takes 257 (reported).
    w.toneCurveCount = 300;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[256], 1256);
    EXPECT_TRUE(Has("tone curve of 300 entries, 257 taken"));
    w.toneCurveCount = 257;
    // A keep-sizes frame: only the channel's own buffer is read through; any
    // other pointer gives the default curve.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    f.m->mdToneCurveBuf = curve;
    EXPECT_EQ(run(&keep), 1u);
    EXPECT_EQ(clr.gamma[5], 1005);
    f.m->mdToneCurveBuf = f.meta;
    EXPECT_EQ(run(&keep), 1u);
    EXPECT_EQ(clr.gamma[5], 5 * 256);
    EXPECT_TRUE(Has("the frame's tone curve is not a curve of the channel"));
    // With the flag, the bracket and the request: the square-root curve.
    w.sqrtToneCurveEnable = 1;
    for (uint8_t mode : {6, 1, 2, 0}) {
      f.m->mdBracketMode = mode;
      EXPECT_EQ(run(&keep), 1u);
      EXPECT_EQ(clr.gamma[1], mode == 6 || mode == 1 ? 4096 : 256) << int{mode};
    }
    f.m->mdToneCurveBuf = nullptr;
    // The LTM data's global curve at 0xF250 when asked for and present.
    uint32_t const size[1] = {0x10000}, align[1] = {64}, start[1] = {0};
    CBufferPoolStatic big("Big", nullptr, 1, 1, size, align, start);
    CBuffer* ltm = big.Get(0);
    ASSERT_NE(ltm, nullptr);
    auto* g = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(ltm->Data(0)) + 0xF250);
    for (unsigned i = 0; i < 257; ++i) g[i] = static_cast<uint16_t>(7 * i);
    w.ltmData = ltm;
    w.ltmRGBToneCurve = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[3], 21);
    w.ltmRGBToneCurve = 0;
    w.ltmData = nullptr;
    // A held sequence freezes the filter's curve, then keeps it while the
    // filter moves on.
    w.holdSequence = 1;
    f.m->mdToneCurveFreeze = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(r.algo->mFrozenToneCurve[9], 1009);
    f.m->mdToneCurveFreeze = 0;
    c[9] = 1;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[9], 1009);
    // The host's manual curve stays in force through the held sequence.
    w.toneCurveSource = 2;
    w.toneCurveManual[9] = 4321;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[9], 4321);
    w.toneCurveSource = 0;
    w.holdSequence = 0;
    // A replay: the host's 257 entries at 0x24 of the tone-curve section,
    // then the filter's curve over them.
    f.m->mdCaptureType = 5;
    w.toneCurveBuf = nullptr;
    f.Section(hostmeta::kToneCurve, 0x400);
    for (unsigned i = 0; i < 257; ++i) {
      uint16_t const v = static_cast<uint16_t>(3 * i);
      std::memcpy(f.Host(0x400 + 0x24 + 2 * i), &v, 2);
    }
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(clr.gamma[10], 30);
    EXPECT_EQ(w.toneCurveResend, 0);
    // A host section whose curve runs past the block writes nothing.
    f.Section(hostmeta::kToneCurve, Store::kHost - 0x100);
    EXPECT_EQ(run(), 0u);
    EXPECT_TRUE(Has("host metadata section tone curve"));
    // One two bytes short of its curve's end is refused as well.
    f.Section(hostmeta::kToneCurve, Store::kHost - (0x24 + 2 * 257 - 2));
    EXPECT_EQ(run(), 0u);
    ltm->Release(false, false);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheOutputConversionByKindAndAMonochromeOutput) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ClrRec& clr = r.engine[0].clr;
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    w.algoUpdateDue = 0;
    r.algo->ColorRangeSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(clr.Joined(), "");  // only on a due update
    w.algoUpdateDue = 1;
    w.colorRange[1].coef[0] = 999;
    w.colorRange[1].out[1] = 77;
    w.colorRange[1].clipMax[2] = 1023;
    r.algo->ColorRangeSetup(0, f.meta, nullptr, nullptr);
    EXPECT_EQ(clr.Joined(), "CSC CSCOffset CSCClip ");
    int16_t const bt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
    EXPECT_EQ(std::memcmp(clr.csc, bt601, sizeof bt601), 0);
    EXPECT_EQ(std::memcmp(raw.postLTM, bt601, sizeof bt601), 0);
    EXPECT_EQ(clr.cscOut[1], 32768);
    EXPECT_EQ(clr.clipHi[0], 65535u);
    // The still output's setting on a kind-2 frame, kept for the host.
    sFrameExtraInfo still{};
    still.flowType = 2;
    r.algo->ColorRangeSetup(0, f.meta, nullptr, &still);
    EXPECT_EQ(clr.csc[0], 999);
    EXPECT_EQ(clr.cscOut[1], 77);
    EXPECT_EQ(clr.clipHi[2], 1023u);
    EXPECT_EQ(w.colorRangeApplied.coef[0], 999);
    EXPECT_EQ(w.colorRangeApplied.out[1], 77);
    // A keep-sizes frame maps its own range mode (valid only with its
    // flag; else mode 0), neither of the channel's two settings.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    struct Mode {
      uint8_t valid;
      uint32_t range;
      int16_t coef[9];
      int32_t lumaOffset;
    } const modes[] = {
        {0, 1, {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333}, 0},
        {1, 1, {1052, 2065, 401, -607, -1192, 1799, 1799, -1506, -293}, 4096},
        {1, 2, {748, 2516, 254, -412, -1387, 1799, 1799, -1634, -165}, 4096},
        {1, 0, {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333}, 0},
        {1, 3, {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333}, 0},
        {1, 0xFFFFFFFF, {1225, 2404, 467, -691, -1357, 2048, 2048, -1715, -333}, 0},
    };
    for (Mode const& k : modes) {
      f.m->mdOutputColorRangeValid = k.valid;
      f.m->mdOutputColorRange = k.range;
      r.algo->ColorRangeSetup(0, f.meta, nullptr, &keep);
      EXPECT_EQ(std::memcmp(clr.csc, k.coef, sizeof k.coef), 0) << k.range;
      EXPECT_EQ(std::memcmp(raw.postLTM, k.coef, sizeof k.coef), 0) << k.range;
      EXPECT_EQ(clr.cscOut[0], k.lumaOffset) << k.range;
      EXPECT_EQ(clr.cscOut[1], 32768) << k.range;
      EXPECT_EQ(clr.cscOut[2], 32768) << k.range;
      EXPECT_EQ(clr.cscIn[0], 0) << k.range;
      EXPECT_EQ(clr.clipLo[1], 0) << k.range;
      EXPECT_EQ(clr.clipHi[2], 65535u) << k.range;
      EXPECT_EQ(w.colorRangeApplied.coef[0], k.coef[0]) << k.range;
      EXPECT_EQ(w.colorRangeApplied.out[0], k.lumaOffset) << k.range;
    }
    f.m->mdOutputColorRangeValid = 0;
    f.m->mdOutputColorRange = 0;
    // Monochrome (selects 1 and 3): the luma row and six zeros, to both
    // blocks; select 2 keeps the whole matrix.
    int16_t const mono[9] = {1224, 2404, 466, 0, 0, 0, 0, 0, 0};
    for (uint32_t select : {3u, 1u, 2u}) {
      f.m->mdSelect = select;
      r.algo->ColorRangeSetup(0, f.meta, nullptr, nullptr);
      EXPECT_EQ(std::memcmp(clr.csc, mono, sizeof mono) == 0, select != 2) << select;
      EXPECT_EQ(std::memcmp(raw.postLTM, mono, sizeof mono) == 0, select != 2) << select;
    }
    r.Destroy();
  });
}

}  // namespace
