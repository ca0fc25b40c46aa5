// The newest generation's noise set-ups on the recording drivers: the
// temporal filter's restart decision, its bypass over the first frames of
// a history, its processing with the frame's or the host's time and gain,
// the motion table worked out by hand, and the frames that keep no
// history.
#include <gtest/gtest.h>

#include <functional>

#include "algo_control_wendo_world.h"
#include "camera/fakes/recorder.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, TheTemporalFilterNeedsAHistoryAndDropsItWhenTheFrameSays) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    w.algoUpdateDue = 1;
    f.m->mdTFTime = 1000;
    w.nrProcessingGain = 77;
    auto run = [&](sFrameExtraInfo* x = nullptr) {
      noi.log.clear();
      r.algo->RealCTFSetup(0, f.meta, f.host, x);
      return noi.Joined();
    };
    // The first frame: no history, bypassed, the counter starts.
    EXPECT_EQ(run(),
              "CTFBypass(1) CTFConfig(0,0,0,0,2,1,1,0,0) CTFProcess(t=1000,prev=1000,gw=77,st=128) "
              "Motion(0,325,3,0,1) DataFormat(3,0,0,0,0,0) ");
    EXPECT_EQ(w.tfFrameCount, 1u);
    EXPECT_EQ(w.tfState & 2, 0);
    // The next frame uses it; the previous time is the last frame's.
    f.m->mdTFTime = 1033;
    EXPECT_EQ(run().substr(0, 13), "CTFBypass(0) ");
    EXPECT_EQ(noi.ctf.prevTime, 1000u);
    EXPECT_EQ(w.tfPrevTime, 1033u);
    // Request 1 while bypassed with a history of 5: the history is dropped.
    noi.ctfBypass = true;
    w.tfFrameCount = 5;
    f.m->mdTFRequest = 1;
    EXPECT_EQ(run().substr(0, 13), "CTFBypass(1) ");
    EXPECT_EQ(w.tfFrameCount, 1u);
    // Requests 2 and 3 restart while the filter is bypassed; the restart
    // keeps it bypassed on the next frame too.
    f.m->mdTFRequest = 2;
    noi.ctfBypass = true;
    run();
    EXPECT_EQ(w.tfState & 2, 2);
    f.m->mdTFRequest = 0;
    EXPECT_EQ(run().substr(0, 13), "CTFBypass(1) ");  // the last frame restarted
    EXPECT_EQ(w.tfState & 2, 0);
    EXPECT_EQ(run().substr(0, 13), "CTFBypass(0) ");
    // A forced raw noise mode 1 or 6 restarts; a scene change without a hold.
    f.m->mdForceNR = 1;
    f.m->mdRNFMode = 6;
    run();
    EXPECT_EQ(w.tfState & 2, 2);
    f.m->mdForceNR = 0;
    w.tfSceneFlag = 1;
    w.tfSceneCount = 2;
    run();
    EXPECT_EQ(w.tfState & 2, 2);
    f.m->mdTFHold = 1;
    run();
    EXPECT_EQ(w.tfState & 2, 0);
    w.tfSceneFlag = 0;
    // Still and keep-sizes frames keep no history and do not count.
    uint32_t const count = w.tfFrameCount;
    for (uint8_t kind : {2, 3}) {
      sFrameExtraInfo x{};
      x.flowType = kind;
      EXPECT_EQ(run(&x), "CTFBypass(1) ") << int(kind);
      EXPECT_EQ(w.tfState & 2, 2);
      EXPECT_EQ(w.tfFrameCount, count);
    }
    w.tfDisable = 1;
    EXPECT_EQ(run(), "CTFBypass(1) ");
    w.tfDisable = 0;
    // A fixed motion table: mode 0, the table written back only without a
    // restart once it was loaded.
    w.tfMotionFixed = 1;
    EXPECT_EQ(run(), "CTFBypass(0) CTFConfig(0,0,0,0,0,0,0,0,0) Motion(0,325,0,0,1) DataFormat(3,0,0,0,0,0) ");
    w.tfForceRestart = 1;
    EXPECT_EQ(run(), "CTFBypass(1) CTFConfig(0,0,0,0,0,0,0,0,0) DataFormat(3,0,0,0,0,0) ");
    w.tfForceRestart = 0;
    w.tfMotionFixed = 0;
    // Not due: nothing processed.
    w.algoUpdateDue = 0;
    EXPECT_EQ(run().find("CTFProcess"), std::string::npos);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AReplayedFrameTakesTheHostsTimeAndGainAndReportsTheScale) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 1);
    w.algoUpdateDue = 1;
    f.m->mdCaptureType = 5;
    f.m->mdTFTime = 5;
    f.Section(hostmeta::kFrameInfo, 0x400);
    f.Section(hostmeta::kExposure, 0x800);
    f.Section(hostmeta::kFocus, 0x2000);
    uint64_t const t = 123456789;
    uint16_t const gain = 300;
    std::memcpy(f.Host(0x800 + 0x684), &t, sizeof t);
    std::memcpy(f.Host(0x400 + 0x182), &gain, sizeof gain);
    noi.scale = 1.5f;
    r.algo->RealCTFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(noi.ctf.time, t);
    EXPECT_EQ(noi.ctf.gainWord, 300);
    uint32_t word = 0;
    std::memcpy(&word, f.Host(0x2000 + 0xA4), 4);
    EXPECT_EQ(word, 3u * 65536);  // 2 x 1.5 in 16.16
    // The host's pass-through byte with a focus byte restarts.
    EXPECT_EQ(w.tfState & 2, 0);
    *f.Host(0x400 + 0x49) = 1;
    *f.Host(0x2000 + 0x45) = 1;
    r.algo->RealCTFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(w.tfState & 2, 2);
    // A lying exposure section: time 0, reported.
    f.Section(hostmeta::kExposure, Store::kHost - 8);
    r.algo->RealCTFSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(noi.ctf.time, 0u);
    EXPECT_TRUE(Has("host metadata section exposure"));
    r.Destroy();
  });
}

// The host's TNR averaging through the frames (each frame's set-up, then
// the end of its full statistics): while the host averages, each frame's
// end makes the motion table the running mean's weight and keeps it, so the
// next frame's set-up writes that table back in mode 0 and computes none;
// the end of the first frame after the averaging is switched off lets the
// table go, and the set-up after it computes the frame's table again. A
// bypassed filter's end changes nothing.
TEST_F(AlgoWendo, TheAveragedMotionTableStaysLoadedUntilTheAveragingEnds) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    sAlgoNoiClrSettings& c = r.algo->Descr(0)->clr;
    Frame f(r.store, 1);
    w.algoUpdateDue = 1;
    f.m->mdTFTime = 1000;
    auto frame = [&] {
      noi.log.clear();
      r.algo->RealCTFSetup(0, f.meta, f.host, nullptr);
      std::string const setup = noi.Joined();
      CBuffer* msg[1] = {Store::Take(r.store.bundles)};
      sAlgoStatReturn x{};
      r.algo->ChannelStatProcess(0, msg, f.E(), &x);
      r.algo->StatsBuffFree(1, msg);
      return setup;
    };
    std::string const kept = "CTFBypass(0) CTFConfig(0,0,0,0,0,0,0,0,0) Motion(0,325,0,0,1) DataFormat(3,0,0,0,0,0) ";
    frame();
    ASSERT_NE(noi.motion[0], 0);
    uint16_t own[325];
    std::memcpy(own, noi.motion, sizeof own);
    // Averaging 4 frames: the first end makes the table the first frame's
    // own weight (0), then each loaded table is (n - 1) / n of the history.
    c.tnrAvgOn = 1;
    c.tnrAvgCount = 0;
    c.tnrAvgFrames = 4;
    EXPECT_NE(frame().find("CTFProcess"), std::string::npos);
    for (uint32_t n = 1; n <= 5; ++n) {
      EXPECT_EQ(frame(), kept) << n;
      uint16_t const mean = static_cast<uint16_t>(((n - 1) << 16) / n);
      for (uint16_t v : noi.motion) ASSERT_EQ(v, mean) << n;
    }
    EXPECT_EQ(c.tnrAvgCount, 6u);
    // Switched off: the next frame still runs on the averaged table; its end
    // lets it go, unless the filter is bypassed then.
    c.tnrAvgOn = 0;
    w.tfFlag = 2;
    EXPECT_EQ(frame(), kept);
    EXPECT_EQ(frame(), kept);
    w.tfFlag = 0;
    EXPECT_EQ(frame(), kept);
    uint16_t const last = static_cast<uint16_t>((5u << 16) / 6);
    for (uint16_t v : noi.motion) ASSERT_EQ(v, last);
    EXPECT_EQ(frame(), "CTFBypass(0) CTFConfig(0,0,0,0,2,1,1,0,0) CTFProcess(t=1000,prev=1000,gw=0,st=128) "
                       "Motion(0,325,3,0,1) DataFormat(3,0,0,0,0,0) ");
    for (unsigned i = 0; i < 325; ++i) ASSERT_EQ(noi.motion[i], own[i]) << i;
    EXPECT_EQ(c.tnrAvgCount, 6u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheMotionTableFallsWithTheBandDeviationsAndStaysIn16Bits) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoFrameMetaWendo m{};
    uint16_t t[325] = {};
    // Deviation 2 at scale 1: x = i, entry 0.9 x 65535 / (i^4 + 1).
    float const sigmas[5] = {2, 0, -1, 4, 2};
    EXPECT_FLOAT_EQ(r.algo->MakeMotiontable(t, 325, m, 1.0f, sigmas), 2.0f);
    EXPECT_EQ(t[0], 58981);
    EXPECT_EQ(t[1], 29490);
    EXPECT_EQ(t[2], 3469);
    EXPECT_EQ(t[10], 5);  // 58981.5 / (10^4 + 1)
    EXPECT_EQ(t[64], 0);
    // A deviation of 0 or below takes 1.0: x = 2i.
    EXPECT_EQ(t[65 + 1], 3469);
    EXPECT_EQ(t[130 + 1], 3469);
    // Deviation 4: x = i / 2.
    EXPECT_EQ(t[195 + 2], 29490);
    // Scale 0: every band flat.
    r.algo->MakeMotiontable(t, 325, m, 0.0f, sigmas);
    for (unsigned i = 0; i < 325; ++i) ASSERT_EQ(t[i], 58981) << i;
    // The tuning's weights; one above 1/0.9 is held at 65535.
    r.algo->ctfTuning = true;
    float const weights[5] = {0.5f, 2.0f, 1.0f, 1.0f, 0.0f};
    std::memcpy(r.algo->ctfWeights, weights, sizeof weights);
    r.algo->MakeMotiontable(t, 325, m, 0.0f, sigmas);
    EXPECT_EQ(t[0], 29490);
    EXPECT_EQ(t[65], 65535);
    EXPECT_EQ(t[260], 0);
    // A sensor slot past 3: unit weights, reported; a short table is not overrun.
    m.mdSensorIndex = 4;
    uint16_t small[70];
    small[69] = 0xABCD;
    r.algo->MakeMotiontable(small, 69, m, 0.0f, sigmas);
    EXPECT_EQ(small[65], 58981);
    EXPECT_EQ(small[69], 0xABCD);
    EXPECT_TRUE(Has("sensor slot 4 of the temporal tuning out of range"));
    r.Destroy();
  });
}

}  // namespace

namespace {

TEST_F(AlgoWendo, TheNoiseFilterItsChromaPartAndTheSharpeningByFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    ClrRec& clr = r.engine[0].clr;
    sAlgoWendoCh& w = r.W(0);
    // Table 4's lux adaptation suspended: the knobs set here stay.
    r.algo->Descr(0)->clr.luxSuspended[4] = 1;
    Frame f(r.store, 0);  // a stream's first frame: the update runs
    f.m->mdScaledWidth = 1920, f.m->mdScaledHeight = 1080;
    f.m->mdUnscaledWidth = 3840, f.m->mdUnscaledHeight = 2160;
    f.m->mdGainA = 512, f.m->mdGainB = 256, f.m->mdIspGain = 1024;
    f.m->mdProcessingGain = 99;
    auto nf = [&](sFrameExtraInfo* x = nullptr) {
      noi.log.clear();
      r.algo->NFSetup(0, f.meta, f.host, x);
      return noi.Joined();
    };
    // Off: no processing, and with it no chroma filter: bypassed.
    EXPECT_EQ(nf(), "NFBypass(1) ");
    w.nfEnable = 1;
    w.cnfEnable = 1;
    w.nfKnobA = 40, w.nfKnobB = 50;
    EXPECT_EQ(nf(), "CNF(1) NFProcess(k40,50,r256) NFApply NFBypass(0) ");  // 1920 x 1080 of 3840 x 2160
    EXPECT_EQ(w.nrProcessingGain, 99);
    EXPECT_EQ(w.luxParams[0x65], 50);
    // The BT.601 conversion in 4.12, rows Y, Cb, Cr.
    int16_t const bt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
    for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(noi.nf.ccm[k], bt601[k]) << k;
    // The SBS path: ratio 256 whatever the sizes; its frames bypass the filter.
    w.sbsEnable = 1;
    f.m->mdScaledWidth = 3840, f.m->mdScaledHeight = 2160;
    EXPECT_EQ(nf(), "CNF(1) NFProcess(k40,50,r256) NFApply NFBypass(0) ");
    w.sbsFrame = 1;
    EXPECT_EQ(nf().substr(nf().size() - 12), "NFBypass(1) ");
    w.sbsEnable = w.sbsFrame = 0;
    EXPECT_EQ(nf(), "CNF(1) NFProcess(k40,50,r1024) NFApply NFBypass(0) ");
    // The second scaler asked for: bypassed.
    f.m->mdSecondScalerRequest = 1;
    EXPECT_EQ(nf().substr(nf().size() - 12), "NFBypass(1) ");
    f.m->mdSecondScalerRequest = 0;
    // Alternative frames take the alternative chroma enable.
    f.m->mdCNFAltSelect = 1;
    EXPECT_EQ(nf().substr(0, 7), "CNF(0) ");
    w.cnfEnableAlt = 1;
    EXPECT_EQ(nf().substr(0, 7), "CNF(1) ");
    f.m->mdCNFAltSelect = 0;
    // A keep-sizes frame: its own chroma enable and lux knobs.
    sFrameExtraInfo keep{};
    keep.flowType = 3;
    f.m->mdCNFEnable = 0;
    f.m->mdLuxKnobA = 7, f.m->mdLuxKnobB = 8;
    EXPECT_EQ(nf(&keep), "CNF(0) NFProcess(k40,7,r1024) NFApply NFBypass(0) ");
    EXPECT_EQ(w.nfPassKnob[0], 8);
    EXPECT_TRUE(noi.nf.keepFrame);
    // A closed gate (a later frame, its slot not due) keeps the last values.
    f.m->base.tm.frame = 5;
    r.algo->slotsClosed = 1u << 12;
    EXPECT_EQ(nf(), "CNF(1) NFBypass(0) ");
    r.algo->slotsClosed = 0;
    // A zero unscaled size gives ratio 0.
    f.m->base.tm.frame = 0;
    f.m->mdUnscaledWidth = 0;
    EXPECT_EQ(nf(), "CNF(1) NFProcess(k40,7,r0) NFApply NFBypass(0) ");  // the knobs kept
    // A replay: the host's knobs, gains and chroma switch.
    f.m->mdCaptureType = 6;
    f.Section(hostmeta::kNoise, 0x400);
    f.Section(hostmeta::kFrameInfo, 0x800);
    *f.Host(0x400 + 0xA2) = 11;
    *f.Host(0x400 + 5) = 12;
    *f.Host(0x400 + 4) = 0;
    uint16_t const sizes[4] = {4000, 3000, 2000, 1500};
    std::memcpy(f.Host(0x800 + 0x198), sizes, sizeof sizes);
    EXPECT_EQ(nf(), "NFProcess(k11,12,r256) CNF(0) NFApply NFBypass(0) ");
    // Sharpening: the second scaler bypasses it and stops; the host's
    // values on a replay; the live values on an open gate.
    auto ysh = [&] {
      clr.log.clear();
      r.algo->YSHSetup(0, f.meta, f.host, nullptr);
      return clr.Joined();
    };
    *f.Host(0x400 + 2) = 33;
    uint16_t const g[3] = {512, 256, 1024};  // 0xA4, 0xA6, 0xA8
    std::memcpy(f.Host(0x400 + 0xA4), g, sizeof g);
    EXPECT_EQ(ysh(), "YSHBypass(0) YSH(k33,g2048) ");  // 512 x 256 x 1024 >> 16
    f.m->mdCaptureType = 0;
    w.yshKnob = 21;
    EXPECT_EQ(ysh(), "YSHBypass(0) YSH(k21,g2048) ");
    EXPECT_EQ(w.luxParams[0x4D], 21);
    f.m->mdSecondScalerRequest = 1;
    EXPECT_EQ(ysh(), "YSHBypass(1) ");
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFramesMiscSetUpGivesTheBayerPhaseAndMarksABracketFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    struct Case {
      uint32_t frame;
      uint8_t firstPixel, bracket;
      uint32_t markFrame;
      uint8_t markFlag;
    } const cases[] = {
        {3, 2, 0, 0, 0},  // no bracket: no mark
        {4, 1, 1, 4, 1},  // a bracket frame is marked
        {5, 3, 0, 4, 1},  // the mark stays until the next bracket frame
        {9, 0, 1, 9, 1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.frame);
      Frame f(r.store, c.frame);
      f.m->mdFirstPixel = c.firstPixel;
      f.m->mdBracketActive = c.bracket;
      r.algo->MiscSetup(0, f.E());
      EXPECT_EQ(raw.firstPixel, c.firstPixel);
      EXPECT_EQ(d.markFrame, c.markFrame);
      EXPECT_EQ(d.markFlag, c.markFlag);
    }
    // A channel past the filter's changes nothing.
    Frame f(r.store, 11);
    f.m->mdFirstPixel = 1, f.m->mdBracketActive = 1;
    r.algo->MiscSetup(6, f.E());
    EXPECT_EQ(raw.firstPixel, 0);
    EXPECT_EQ(d.markFrame, 9u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheFramesMiscSetUpKeepsItsFormatFieldsAndGeometry) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    struct Case {
      char const* what;
      uint8_t capture;     // the capture made the record (its output descriptor is the format word)
      uint64_t word;
      uint8_t bits, flag;  // the metadata's 4-bit and 1-bit fields as given
      int32_t formatClass;
      uint32_t formatBits, formatSub;
      uint8_t formatFlag;
    } const cases[] = {
        {"pixel format 14, companding 10, packing 3", 1, 0x000000A3000E0002ull, 0x3B, 6, 10, 11, 10, 0},
        {"pixel format 7, companding 5", 1, 0x00000152000700FFull, 0x05, 3, 18, 5, 5, 1},
        {"a pixel format past the table", 1, 0x0000000000100000ull, 0xF0, 1, -1, 0, 0, 1},
        {"no capture record: no format word", 0, 0x0000004000040000ull, 0x1F, 2, 0, 15, 0, 0},
        {"a record with the capture's guard wrong", 2, 0x0000004000040000ull, 0x00, 0, 0, 0, 0, 0},
        {"pixel format 4, companding 4", 1, 0x0000004000040000ull, 0x00, 0, 9, 0, 4, 0},
    };
    uint32_t n = 0;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 20 + n);
      f.m->mdSizes.fullWidth = 4032 + n, f.m->mdSizes.fullHeight = 3024 - n;
      f.m->mdSizes.pairZoom[0] = 1.5f, f.m->mdSizes.pairZoom[3] = 0.25f * static_cast<float>(n + 1);
      f.m->mdSizes.cropRect = {8, 4 + n, 4000, 3000};
      f.m->mdSizes.sensorCropRect = {16, 12, 4016, 3008 - n};
      f.m->mdSizes.fsclCrop = {2 + n, 0, 1920, 1080};
      f.m->mdFormatNext = 0x12345678u + n;
      f.m->mdFormatBits = c.bits, f.m->mdFormatFlag = c.flag;
      sICFrameMeta& k = MetaDataOf(f.meta)->capture;
      k.valid = c.capture != 0, k.guard = c.capture == 1 ? sICFrameMeta::kGuard : 0;
      k.outputDescriptor = c.word;
      r.algo->MiscSetup(0, f.E());
      EXPECT_EQ(d.formatClass, c.formatClass);
      EXPECT_EQ(d.formatBits, c.formatBits);
      EXPECT_EQ(d.formatFlag, c.formatFlag);
      EXPECT_EQ(d.formatSub, c.formatSub);
      EXPECT_EQ(d.formatWord, 0x12345678u + n);
      EXPECT_EQ(d.procFrameId, 20 + n);
      EXPECT_EQ(d.fullSize[0], 4032 + n);
      EXPECT_EQ(d.fullSize[1], 3024 - n);
      EXPECT_EQ(d.pairZoomCopy[0], 1.5f);
      EXPECT_EQ(d.pairZoomCopy[3], 0.25f * static_cast<float>(n + 1));
      EXPECT_EQ(d.cropRectSnapshot.y, 4 + n);
      EXPECT_EQ(d.cropRectSnapshot.width, 4000u);
      EXPECT_EQ(d.sensorCropSnapshot.height, 3008 - n);
      EXPECT_EQ(d.sensorCropSnapshot.x, 16u);
      EXPECT_EQ(d.fsclCropSnapshot.x, 2 + n);
      EXPECT_EQ(d.fsclCropSnapshot.height, 1080u);
      ++n;
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheDepthEnginesFlagsAndTheDepthOffsetFollowTheChannelsEngines) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(5));
    struct Case {
      char const* what;
      unsigned long ch;
      uint8_t preview[5], still[5];  // each channel's depth engine for previews and stills
      uint8_t orderSync, skip, kind;
      uint8_t active0, active1;
      uint32_t depthOff;  // from 7
    } const cases[] = {
        {"no engine on", 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, 0, 1, 0, 0, 7},
        {"channels 0 and 1 for previews", 0, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, 0, 1, 1, 0, 0},
        {"channels 0 and 4 for stills", 1, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, 0, 0, 2, 0, 1, 0},
        {"channel 0 alone", 4, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 0, 0, 1, 0, 0, 0},
        {"channels 1 and 4 without 0", 0, {0, 1, 0, 0, 1}, {0, 1, 0, 0, 1}, 0, 0, 1, 0, 0, 0},
        {"a frame that skips the depth step keeps the offset", 0, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, 1, 1, 1, 0,
         7},
        {"a preview while only stills have an engine", 0, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, 0, 0, 1, 0, 0, 7},
        {"a still while only previews have one", 0, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, 0, 0, 2, 0, 0, 7},
        {"a keep-sizes frame counts as a preview", 0, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, 0, 0, 3, 0, 0, 0},
        {"channel 2 kept in order", 2, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 1, 0, 1, 1, 1, 7},
        {"channel 3 kept in order, the depth step skipped", 3, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, 1, 1, 1, 0, 0, 7},
        {"channel 3 out of order", 3, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, 0, 0, 1, 0, 0, 0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      for (unsigned long k = 0; k < 5; ++k) {
        r.algo->Descr(k)->general.pdeEnable = c.preview[k];
        r.algo->Descr(k)->general.pdeEnable2 = c.still[k];
      }
      sAlgoControlChDescr& d = *r.algo->Descr(c.ch);
      d.orderSync = c.orderSync;
      d.depthOff = 7;
      sFrameExtraInfo x{};
      x.flowType = c.kind;
      Frame f(r.store, 1, x);
      f.m->base.skipDepth = c.skip;
      r.algo->MiscSetup(c.ch, f.E());
      EXPECT_EQ(r.algo->PdeActive(0), c.active0);
      EXPECT_EQ(r.algo->PdeActive(1), c.active1);
      EXPECT_EQ(d.depthOff, c.depthOff);
      d.orderSync = 0;
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ADepthFlagOfAChannelPastTheFiltersIsOff) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    // Channels 0 and 1 with their engines on: channel 4, which this filter
    // has not, has none.
    for (unsigned long k = 0; k < 2; ++k) r.algo->Descr(k)->general.pdeEnable = 1;
    Frame f(r.store, 1);
    r.algo->MiscSetup(1, f.E());
    EXPECT_EQ(r.algo->PdeActive(0), 1);
    r.algo->Descr(1)->general.pdeEnable = 0;
    Frame g(r.store, 2);
    r.algo->MiscSetup(1, g.E());
    EXPECT_EQ(r.algo->PdeActive(0), 0);
    EXPECT_EQ(r.algo->PdeActive(2), 0);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, APairedChannelsFramesSetThePairsTicksEvery250ms) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    sAlgoControlChDescr& d = *r.algo->Descr(1);
    sAlgoDualSync& sync = r.algo->DualSync();
    sync.active = 1, sync.channelMask = 3;
    camera::fakes::Recorder& rec = camera::fakes::Recorder::Instance();
    struct Step {
      char const* what;
      uint64_t now;  // the ISP time code (6 a microsecond)
      uint8_t kind, crop, paired;
      uint8_t clear;  // the ticks cleared before the frame (as a consumer would)
      uint8_t tick0, tick1, flag;
      uint64_t stamp0, stamp1;
    } const steps[] = {
        {"a frame 1 us short of 250 ms", 1499999, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"a frame 250 ms on sets both", 1500000, 1, 0, 1, 0, 1, 1, 1, 1500000, 1500000},
        {"both cleared: a frame 1 us short of the next", 2999999, 1, 0, 1, 1, 0, 0, 0, 1500000, 1500000},
        {"a still keeps no ticks", 3000000, 2, 0, 1, 0, 0, 0, 0, 1500000, 1500000},
        {"a cropped frame keeps no ticks", 3000000, 1, 1, 1, 0, 0, 0, 0, 1500000, 1500000},
        {"a channel out of the pair keeps no ticks", 3000000, 1, 0, 0, 0, 0, 0, 0, 1500000, 1500000},
        {"a keep-sizes frame sets both", 3000000, 3, 0, 1, 0, 1, 1, 1, 3000000, 3000000},
        {"ticks stay set until cleared", 3000001, 1, 0, 1, 0, 1, 1, 1, 3000000, 3000000},
    };
    uint32_t n = 0;
    for (Step const& s : steps) {
      SCOPED_TRACE(s.what);
      if (s.clear) d.pairTick[0] = d.pairTick[1] = 0;
      sync.channelMask = s.paired ? 3 : 1;
      rec.Default("IspTimeCodeGet", s.now);
      sFrameExtraInfo x{};
      x.flowType = s.kind;
      Frame f(r.store, ++n, x);
      f.m->mdSizes.cropActive = s.crop;
      r.algo->MiscSetup(1, f.E());
      EXPECT_EQ(d.pairTick[0], s.tick0);
      EXPECT_EQ(d.pairTick[1], s.tick1);
      EXPECT_EQ(d.pairedFrameFlag, s.flag);
      EXPECT_EQ(d.pairTickStamp[0], s.stamp0);
      EXPECT_EQ(d.pairTickStamp[1], s.stamp1);
    }
    // Each tick keeps its own stamp; the paired-frame flag is the second's.
    d.pairTick[0] = d.pairTick[1] = 0;
    d.pairTickStamp[1] = 4000000;
    rec.Default("IspTimeCodeGet", 4500000);
    Frame f(r.store, ++n);
    r.algo->MiscSetup(1, f.E());
    EXPECT_EQ(d.pairTick[0], 1);
    EXPECT_EQ(d.pairTick[1], 0);
    EXPECT_EQ(d.pairedFrameFlag, 0);
    EXPECT_EQ(d.pairTickStamp[0], 4500000u);
    EXPECT_EQ(d.pairTickStamp[1], 4000000u);
    d.pairTickStamp[0] = 4500000;
    rec.Default("IspTimeCodeGet", 5500000);
    Frame g(r.store, ++n);
    r.algo->MiscSetup(1, g.E());
    EXPECT_EQ(d.pairTick[0], 1);
    EXPECT_EQ(d.pairTick[1], 1);
    EXPECT_EQ(d.pairedFrameFlag, 1);
    EXPECT_EQ(d.pairTickStamp[0], 4500000u);
    EXPECT_EQ(d.pairTickStamp[1], 5500000u);
    rec.Reset();
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ASecondSourcesFrameTakesUnityGainsAndTheIdentityMatrix) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    for (uint32_t source : {0u, 1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(source);
      Frame f(r.store, source);
      timemachine::sTMColour& c = f.m->base.tm.colour;
      sAlgoHostMetaSource& h = f.m->mdHost;
      for (unsigned i = 0; i < 4; ++i) {
        c.levelsA[i] = static_cast<uint16_t>(100 + i), c.wbGains[i] = static_cast<uint16_t>(200 + i);
        c.levelsB[i] = static_cast<uint16_t>(300 + i), c.baseGains[i] = static_cast<uint16_t>(400 + i);
        h.levelsA[i] = static_cast<uint16_t>(500 + i), h.wbGains[i] = static_cast<uint16_t>(600 + i);
        h.levelsB[i] = static_cast<uint16_t>(700 + i);
      }
      c.matrixGain = 5000, c.gainPair[0] = 11, c.gainPair[1] = 12, h.gainPair[0] = 13, h.gainPair[1] = 14;
      c.colourTemperature = 5100, c.awbExtraWord = 77, h.statusWord = 88;
      for (unsigned i = 0; i < 9; ++i) c.ccm[i] = static_cast<int16_t>(-10 - i), h.ccm[i] = static_cast<int16_t>(20 + i);
      f.m->mdSizes.secondSource = source;
      r.algo->MiscSetup(0, f.E());
      bool const unity = source == 1 || source == 3;
      for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.levelsA[i], unity ? 4096 : 100 + i);
        EXPECT_EQ(c.wbGains[i], unity ? 4096 : 200 + i);
        EXPECT_EQ(c.levelsB[i], unity ? 4096 : 300 + i);
        EXPECT_EQ(c.baseGains[i], unity ? 4096 : 400 + i);
        EXPECT_EQ(h.levelsA[i], unity ? 4096 : 500 + i);
        EXPECT_EQ(h.wbGains[i], unity ? 4096 : 600 + i);
        EXPECT_EQ(h.levelsB[i], unity ? 4096 : 700 + i);
      }
      EXPECT_EQ(c.matrixGain, unity ? 4096 : 5000);
      EXPECT_EQ(c.gainPair[0], unity ? 4096 : 11);
      EXPECT_EQ(c.gainPair[1], unity ? 4096 : 12);
      EXPECT_EQ(h.gainPair[0], unity ? 4096 : 13);
      EXPECT_EQ(h.gainPair[1], unity ? 4096 : 14);
      for (unsigned i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.ccm[i], unity ? (i % 4 == 0 ? 4096 : 0) : -10 - static_cast<int>(i));
        EXPECT_EQ(h.ccm[i], unity ? (i % 4 == 0 ? 4096 : 0) : 20 + static_cast<int>(i));
      }
      // The rest of the colour block stays as it came.
      EXPECT_EQ(c.colourTemperature, 5100u);
      EXPECT_EQ(c.awbExtraWord, 77u);
      EXPECT_EQ(h.statusWord, 88u);
    }
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ALiveFramesLuxLevelGivesTheNoiseFilterTable4sKnob) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    CLuxAdaptiveController& lux = *d.hLuxCtrl;
    w.nfEnable = 1;
    w.nfKnobA = 40;
    sLATable const table{3, {10, 100, 1000}, {200, 128, 40}};
    ASSERT_EQ(lux.SetLATable(static_cast<eLATableID>(4), &table), 0);
    lux.SetLuxScale(kLuxScaleLinear);
    Frame f(r.store, 0);  // a stream's first frame: the update runs
    struct Case {
      char const* what;
      uint32_t mode;
      uint8_t manual, suspended;
      uint16_t lux;
      uint8_t knob;
    } const cases[] = {
        {"the manual knob by default", kLAOpManual, 128, 0, 550, 128},
        {"the manual knob set", kLAOpManual, 77, 0, 550, 77},
        {"the table at a node", kLAOpAuto, 128, 0, 100, 128},
        {"the table between nodes", kLAOpAuto, 128, 0, 550, 84},  // (450 x 40 + 450 x 128) / 900
        {"the table below its first node", kLAOpAuto, 128, 0, 0, 200},
        {"the table past its last node", kLAOpAuto, 128, 0, 65535, 40},
        {"suspended: the last knob stays", kLAOpAuto, 128, 1, 10, 40},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      lux.OpMode(static_cast<eLATableID>(4))->mode = c.mode;
      lux.OpMode(static_cast<eLATableID>(4))->manualLevel = c.manual;
      d.clr.luxSuspended[4] = c.suspended;
      MetaDataOf(f.meta)->capture.awb.meta.lux[0] = c.lux;
      noi.log.clear();
      r.algo->NFSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(noi.Joined(), "CNF(0) NFProcess(k40," + std::to_string(c.knob) + ",r0) NFApply NFBypass(1) ");
      EXPECT_EQ(w.nfKnobB, c.knob);
      EXPECT_EQ(w.luxParams[0x65], c.knob);
      EXPECT_EQ(d.host.nfB, c.knob);
      EXPECT_EQ(d.clr.cnfKnobEffective, c.knob);
      // The controller holds the frame's level, suspended or not.
      uint16_t level = 0;
      lux.GetLuxLevel(level);
      EXPECT_EQ(level, c.lux);
    }
    // The sharpening's live update gives the controller the level too.
    lux.OpMode(static_cast<eLATableID>(4))->mode = kLAOpAuto;
    d.clr.luxSuspended[4] = 0;
    MetaDataOf(f.meta)->capture.awb.meta.lux[0] = 1000;
    r.algo->YSHSetup(0, f.meta, f.host, nullptr);
    EXPECT_EQ(w.nfKnobB, 40);
    // In the log2 scale the level is log2 of the lux in 4.4.
    lux.SetLuxScale(kLuxScaleLog2);
    MetaDataOf(f.meta)->capture.awb.meta.lux[0] = 1024;
    r.algo->NFSetup(0, f.meta, f.host, nullptr);
    uint16_t level = 0;
    lux.GetLuxLevel(level);
    EXPECT_EQ(level, 160);
    EXPECT_EQ(w.nfKnobB, 122);  // 160 is between 100 and 1000: (60 x 40 + 840 x 128) / 900
    // No record or a channel past the filter's: nothing is changed.
    w.nfKnobB = 9;
    r.algo->GenerateLuxAdaptiveParams(0, nullptr);
    r.algo->GenerateLuxAdaptiveParams(7, f.meta);
    EXPECT_EQ(w.nfKnobB, 9);
    r.Destroy();
  });
}

}  // namespace

namespace {

TEST_F(AlgoWendo, CommandsThatActAtOnceReachTheRawAndColourDrivers) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    ClrRec& clr = r.engine[0].clr;
    auto taken = [](LogRec& rec) {
      std::string const s = rec.Joined();
      rec.log.clear();
      return s;
    };
    raw.log.clear();
    clr.log.clear();
    struct Case {
      char const* what;
      std::function<unsigned()> post;
      std::string raw, clr;
    } const cases[] = {
        {"defect pixels off", [&] { return r.algo->DPCEnable(0, false); }, "PDCBypass0(1) ", ""},
        // 12 bits, offsets 64, white 4095: k = 2^32 / 64512, gain 256 x k >> 16.
        {"black level", [&] { return r.algo->BLCConfig(0, 2, 256, 64, 32, 4095, 12); },
         "Gain0(2,260) Offsets0(2,0x1fc00,0x1fe00) ", ""},
        {"zero bias", [&] { return r.algo->ZeroBiasSet(0, 8192); }, "ZeroBias0(8192) ", ""},
        {"noise filter on", [&] { return r.algo->RNFEnable(0, true); }, "RNFBypass(0) ", ""},
        {"optical centre", [&] { return r.algo->RNFOptCenterSet(0, 100, 50); },
         "RNFCentre(100,50) MBNRCentre(100,50) CCFCentre(100,50) ", ""},
        {"radius scale, the whole value", [&] { return r.algo->RNFRadiusScaleSet(0, 0x1234); },
         "RNFRadius(4660) CCFRadius(4660) ", ""},
        {"thumbnail", [&] { return r.algo->ThumbnailConfigSet(0, 5, 1, 2, 3); }, "",
         "Thumb(5,1) ThumbConfig(5,2,3) "},
        {"thumbnail down-sampling", [&] { return r.algo->ThumbnailDownsampleSet(0, 4, 2); }, "", "ThumbDown(4,2) "},
        {"local histogram", [&] { return r.algo->LocalHistConfigSet(0, 1, 64, 48); }, "",
         "LocalHistConfig(1) LocalHistBlock(64,48) "},
        {"LTM grid", [&] { return r.algo->LTMGridConfig(0, -5, 7, 100, 90); }, "", "GridConfig(-5,7,100,90) "},
        {"LTM compensation gains", [&] { return r.algo->LTMCompGainConfig(0, 3, 4); }, "", "CompGainConfig(3,4) "},
    };
    for (Case const& c : cases) {
      ASSERT_EQ(c.post(), 0u) << c.what;
      EXPECT_EQ(taken(raw), c.raw) << c.what;
      EXPECT_EQ(taken(clr), c.clr) << c.what;
    }
    // The gamma curve from an entry on, written or read.
    uint16_t curve[257];
    for (unsigned i = 0; i < 257; ++i) curve[i] = static_cast<uint16_t>(100 + i);
    ASSERT_EQ(r.algo->GammaMemAccess(0, curve, 4, false, 2, false), 0u);
    EXPECT_EQ(taken(clr), "Gamma(4,2,1,100) ");
    ASSERT_EQ(r.algo->GammaMemAccess(0, curve, 0, true, 257, false), 0u);
    EXPECT_EQ(taken(clr), "Gamma(0,257,0,100) ");
    EXPECT_EQ(taken(raw), "");
    // On the side-by-side path the raw block's post-tone-mapping curve gets
    // every fourth entry (0, 4, ..., 256: 65 of them), written or read, and
    // never more than the caller's table holds.
    ASSERT_EQ(r.algo->SBSEnable(0, true), 0u);
    struct Sbs {
      char const* what;
      uint16_t start, count;
      bool read, flag;
      char const* raw;
    };
    Sbs const sbs[] = {
        {"the whole curve written", 0, 257, false, true, "PostLTMLut(0,0,65,1,100..356) "},
        {"the whole curve read", 0, 257, true, false, "PostLTMLut(0,1,65,0,100..356) "},
        {"five entries from 252", 252, 5, false, false, "PostLTMLut(252,0,2,0,100..104) "},
        {"one entry", 9, 1, false, false, "PostLTMLut(9,0,1,0,100..100) "},
        {"none", 0, 0, false, false, ""},
    };
    for (Sbs const& c : sbs) {
      ASSERT_EQ(r.algo->GammaMemAccess(0, curve, c.start, c.read, c.count, c.flag), 0u) << c.what;
      taken(clr);
      EXPECT_EQ(taken(raw), c.raw) << c.what;
    }
    // Past the curve: refused before either driver.
    EXPECT_EQ(r.algo->GammaMemAccess(0, curve, 200, false, 58, false), kAlgoControlRefused);
    EXPECT_EQ(taken(raw) + taken(clr), "");
    ASSERT_EQ(r.algo->SBSEnable(0, false), 0u);
    // With both raw-scale units the black level and zero bias go to both.
    r.W(0).dualRscl = 1;
    ASSERT_EQ(r.algo->ZeroBiasSet(0, 7), 0u);
    EXPECT_EQ(taken(raw), "ZeroBias0(7) ZeroBias1(7) ");
    ASSERT_EQ(r.algo->BLCConfig(0, 0, 256, 64, 64, 4095, 12), 0u);
    EXPECT_EQ(taken(raw), "Gain0(0,260) Offsets0(0,0x1fc00,0x1fc00) Gain1(0,260) Offsets1(0,0x1fc00,0x1fc00) ");
    // A refused command reaches no driver.
    EXPECT_EQ(r.algo->ThumbnailConfigSet(0, 6, 1, 2, 3), kAlgoControlRefused);
    EXPECT_EQ(r.algo->BLCConfig(0, 1, 256, 4095, 0, 64, 12), kAlgoControlRefused);
    EXPECT_EQ(taken(raw) + taken(clr), "");
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheImageFlowAsksTheMultiScaleConfigurationOfASize) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    w.msProcOption = 1, w.nfEnable = 0, w.lceEnable = 1;
    // Level k (1-5) is on with at least k levels asked and both sizes plus
    // one above 127, 253, 506, 1010 and 2018; the sizes halve rounding up;
    // half the highest level's height.
    struct Case {
      uint32_t width, height, maxLevels;
      char const* enables;
      uint8_t top;
      uint16_t lastWidth, lastHeight, halfHeight;
    } const cases[] = {{4032, 3024, 5, "11111", 4, 252, 189, 94}, {4032, 3024, 2, "11000", 1, 2016, 1512, 756},
                       {4033, 3025, 5, "11111", 4, 253, 190, 95},  {2018, 3000, 5, "11111", 4, 127, 188, 94},
                       {2017, 3000, 5, "11110", 3, 253, 375, 187}, {3000, 127, 5, "10000", 0, 3000, 127, 63},
                       {3000, 126, 5, "00000", 0, 3000, 126, 63},  {4032, 3024, 0, "00000", 0, 4032, 3024, 1512}};
    for (Case const& c : cases) {
      sAlgoMsMbnrConfig cfg{};
      ASSERT_EQ(r.algo->MsMBNRMConfigGet(0, c.width, c.height, c.maxLevels, &cfg), 0u) << c.width;
      std::string enables;
      for (uint8_t e : cfg.enable) enables += static_cast<char>('0' + e);
      std::string const what = std::to_string(c.width) + "x" + std::to_string(c.height) + " of " +
                               std::to_string(c.maxLevels);
      EXPECT_EQ(enables, c.enables) << what;
      EXPECT_EQ(reinterpret_cast<uint8_t const*>(&cfg)[5], c.top) << what;  // its sixth byte
      EXPECT_EQ(cfg.width[0], c.width) << what;
      EXPECT_EQ(cfg.height[0], c.height) << what;
      EXPECT_EQ(cfg.width[c.top], c.lastWidth) << what;
      EXPECT_EQ(cfg.height[c.top], c.lastHeight) << what;
      EXPECT_EQ(cfg.halfHeight, c.halfHeight) << what;
    }
    // Every level's sizes, rounded up, and the line counts: the option's
    // bases 6, 20, 40, 48, 34 with the local contrast's twice the factors
    // 0, 1, 2, 4, 8 (the full read as level 0).
    sAlgoMsMbnrConfig cfg{};
    ASSERT_EQ(r.algo->MsMBNRMConfigGet(0, 4033, 3025, 5, &cfg), 0u);
    uint16_t const widths[5] = {4033, 2017, 1009, 505, 253}, heights[5] = {3025, 1513, 757, 379, 190};
    uint16_t const lines[6] = {6, 22, 44, 56, 50, 6};
    for (unsigned k = 0; k < 5; ++k) {
      EXPECT_EQ(cfg.width[k], widths[k]) << k;
      EXPECT_EQ(cfg.height[k], heights[k]) << k;
    }
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(cfg.lines[k], lines[k]) << k;
    // Without the option and with the noise filter: the first bases and
    // four times the factors; both flags six times.
    struct Lines {
      uint8_t option, nf, lce;
      uint16_t lines[5];
    } const flags[] = {{0, 0, 0, {3, 13, 25, 32, 17}}, {0, 1, 0, {3, 17, 33, 48, 49}}, {0, 1, 1, {3, 19, 37, 56, 65}},
                       {1, 1, 0, {6, 24, 48, 64, 66}}};
    for (Lines const& l : flags) {
      w.msProcOption = l.option, w.nfEnable = l.nf, w.lceEnable = l.lce;
      ASSERT_EQ(r.algo->MsMBNRMConfigGet(0, 4032, 3024, 5, &cfg), 0u);
      for (unsigned k = 0; k < 5; ++k)
        EXPECT_EQ(cfg.lines[k], l.lines[k]) << int(l.option) << int(l.nf) << int(l.lce) << " level " << k;
    }
    EXPECT_EQ(r.algo->ComputeMsMbnrConfig(4032, 3024, false, false, false, &cfg, 5, 200), 8064u);
    // A channel the filter does not have is refused.
    EXPECT_EQ(r.algo->MsMBNRMConfigGet(7, 4032, 3024, 5, &cfg), kAlgoControlRefused);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, TheMultiBandNoiseReductionItsMultiScalePathAndTheSBSStage) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    MsRec& ms = r.engine[0].ms;
    ClrRec& clr = r.engine[0].clr;
    EngineRec& e = r.engine[0];
    sAlgoWendoCh& w = r.W(0);
    Frame f(r.store, 3);
    auto run = [&] {
      raw.log.clear();
      ms.log.clear();
      clr.log.clear();
      e.log.clear();
      r.flow[0].log.clear();
      r.algo->MBNRSetup(0, f.meta, nullptr, nullptr);
    };
    // Off: MBNR and every multi-scale stage bypassed, the pipe selects of
    // the bypass, and without the SBS path its stages off too.
    run();
    EXPECT_EQ(raw.Joined(), "MBNRBypass(1) SBSBypass(1) MBNRBypass(1) ");
    EXPECT_EQ(ms.Joined(), "PYR(1) MsMBNR(1) MsSBS(1) MsSBM(1) ");
    EXPECT_EQ(clr.Joined(), "SBMBypass(1) HPPBypass(1) ");
    EXPECT_EQ(e.Joined(), "base.pipeSel[10]=22 base.pipeSel[12]=65560 ");
    // On, the feature scaler 4000 -> 1000: dx 255; the coefficients with
    // the frame's gain and the white-balance unit's gains.
    w.mbnrEnable = 1;
    w.fsclEnable = 1;
    w.fsclCropW = 4000, w.fsclOutW = 1000, w.fsclCropH = 3000, w.fsclOutH = 1500;
    w.rnfRadiusScale = 3;
    uint16_t const wb[4] = {8192, 4096, 6144, 4096};
    std::memcpy(raw.wbg, wb, sizeof wb);
    run();
    EXPECT_EQ(raw.Only("MBNRSetup"), "MBNRSetup(3,1,1) ");
    EXPECT_EQ(raw.Only("MBNRConfig"), "MBNRConfig(128,0,8192,1,1,255,127) ");
    // The multi-scale matrix: the smallest gain (4096) over G, R and B.
    EXPECT_EQ(ms.csc2[0], 4096);
    EXPECT_EQ(ms.csc2[4], 2048);
    EXPECT_EQ(ms.csc2[8], 2730);
    EXPECT_EQ(e.Joined(), "base.pipeSel[10]=22 base.pipeSel[12]=65560 ");  // not on the SBS path
    // A pass: factor 63 and the still flow's configuration; both capture
    // flags take one off the radius.
    w.sbsEnable = 1;
    w.sbsFrame = 1;
    w.inPass = 1;
    f.m->mdCaptureFlag0 = f.m->mdCaptureFlag1 = 1;
    w.fsclSize[1][0] = 960, w.fsclSize[1][1] = 540;
    w.mbnrParams[2] = 20, w.mbnrParams[3] = 30, w.mbnrParams[9] = 90;
    run();
    EXPECT_EQ(raw.Only("MBNRSetup"), "MBNRSetup(2,0,0) ");
    EXPECT_EQ(raw.Only("MBNRConfig"), "MBNRConfig(128,0,8192,1,1,63,63) ");
    EXPECT_EQ(ms.Only("MsMBNRSetup"), "MsMBNRSetup(128,1,63,63,0,0) ");  // radius 2 less the SBS path; no boost in a pass
    EXPECT_EQ(ms.sigmaB[0], 20);
    EXPECT_EQ(ms.sigmaA[0], 30);
    EXPECT_EQ(ms.sigmaA[4], 90);
    // Twice the feature scaler's still size: 1920 x 1080, four levels.
    EXPECT_EQ(r.still[0].Joined(), "MsMBNR(top=3,1920x1080);");
    EXPECT_EQ(ms.Only("MsConfig"), "MsConfig(3) ");
    EXPECT_EQ(e.Joined(), "base.pipeSel[10]=45 base.pipeSel[12]=24 ");
    EXPECT_EQ(ms.Only("PYR"), "PYR(0) ");
    EXPECT_EQ(w.mbnrValid, 1);
    EXPECT_EQ(raw.Only("SBSSetup"), "SBSSetup(1,0,1) ");
    EXPECT_EQ(w.sbsRefresh, 1);
    // The second settings set: the second band all zero.
    w.secondarySet = 1;
    run();
    EXPECT_EQ(ms.sigmaA[0], 0);
    EXPECT_EQ(ms.sigmaB[0], 20);
    w.secondarySet = 0;
    // A live frame on the video flow; a restart drops the boost.
    w.inPass = 0;
    w.tfState = 2;
    f.m->mdCaptureFlag1 = 0;
    run();
    EXPECT_EQ(r.flow[0].Count("MsMBNR"), 1u);
    EXPECT_EQ(ms.Only("MsMBNRSetup"), "MsMBNRSetup(128,2,255,127,0,0) ");
    w.tfState = 0;
    run();
    EXPECT_EQ(ms.Only("MsMBNRSetup"), "MsMBNRSetup(128,2,255,127,0,1) ");
    // A radius past 15 is held there; a zero output of the feature scaler gives 63.
    w.rnfRadiusScale = 200;
    w.fsclOutW = 0;
    run();
    EXPECT_EQ(raw.Only("MBNRSetup"), "MBNRSetup(15,0,0) ");
    EXPECT_EQ(raw.Only("MBNRConfig"), "MBNRConfig(128,0,8192,1,1,63,63) ");
    // Without the SBS path MBNR is bypassed after all.
    w.sbsEnable = w.sbsFrame = 0;
    run();
    EXPECT_EQ(raw.Only("MBNRBypass"), "MBNRBypass(1) ");
    EXPECT_EQ(raw.Only("SBSBypass"), "SBSBypass(1) ");
    // No still flow: the pass's configuration goes to the video flow.
    w.sbsEnable = w.sbsFrame = 1;
    w.inPass = 1;
    r.algo->Descr(0)->hStillFlow = nullptr;
    run();
    EXPECT_EQ(r.flow[0].Count("MsMBNR"), 1u);
    // The tuning's valid pairs: 8 the noise knob (kept in the record), 14
    // the multi-scale strength, 3-7 the second band, 9-13 the first.
    r.algo->tuningPairs = {{8, 77}, {14, 99}, {3, 31}, {7, 37}, {9, 41}, {13, 43}};
    run();
    EXPECT_EQ(w.mbnrParams[0], 77);
    EXPECT_EQ(ms.Only("MsMBNRSetup").substr(0, 16), "MsMBNRSetup(99,1");
    uint16_t const wantA[5] = {31, 50, 70, 90, 37}, wantB[5] = {41, 40, 60, 80, 43};
    w.mbnrParams[5] = 50, w.mbnrParams[7] = 70, w.mbnrParams[4] = 40, w.mbnrParams[6] = 60, w.mbnrParams[8] = 80;
    run();
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(ms.sigmaA[k], wantA[k]) << k;
      EXPECT_EQ(ms.sigmaB[k], wantB[k]) << k;
    }
    EXPECT_EQ(w.mbnrParams[0], 77);  // the knob stays when the pair is gone too
    r.algo->tuningPairs.clear();
    run();
    EXPECT_EQ(w.mbnrParams[0], 77);
    EXPECT_EQ(ms.Only("MsMBNRSetup").substr(0, 17), "MsMBNRSetup(128,1");
    // SBS refresh: a live third frame with slot 15 closed asks none, nor
    // recomputes the coefficients; the second frame, a forced one and an
    // open slot each ask one.
    w.inPass = 0;
    w.mbnrLastInPass = 0;
    r.algo->MBNRSetup(0, f.meta, nullptr, nullptr);  // leaves the pass behind
    r.algo->slotsClosed = 1u << 15;
    w.sbsRefresh = 0;
    run();
    EXPECT_EQ(w.sbsRefresh, 0);
    EXPECT_EQ(raw.Only("MBNRNFCoeff"), "");
    w.sbsForce = 1;
    run();
    EXPECT_EQ(w.sbsRefresh, 1);
    w.sbsForce = 0;
    w.sbsRefresh = 0;
    f.m->base.tm.frame = 1;
    run();
    EXPECT_EQ(w.sbsRefresh, 1);
    EXPECT_EQ(raw.Only("MBNRNFCoeff"), "");
    f.m->base.tm.frame = 3;
    r.algo->slotsClosed = 0;
    w.sbsRefresh = 0;
    run();
    EXPECT_EQ(w.sbsRefresh, 1);
    EXPECT_NE(raw.Only("MBNRNFCoeff"), "");
    r.Destroy();
  });
}

}  // namespace
