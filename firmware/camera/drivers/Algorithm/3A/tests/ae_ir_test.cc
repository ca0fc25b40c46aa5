// The infrared engine: the next settings per mode (lit and unlit frames,
// the projector request, the held exposure), the projector pulse spacing,
// the face average and the 90 % histogram point; its outputs: the coaching
// pair, biometric doublets (order from the random source, slots, codes),
// the GMC doublet, secret probes, manual projector brackets, repeat
// sequences, manual exposures, the projector codes logged only at debug
// level 20 or more, and a table of malformed requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ae_fixture.h"
#include "camera/ae_engine_ir.h"
#include "yomble/logger.h"

namespace {

using aetest::FrameMeta;
using aetest::Stats;
using L = sAEBracketingLayout;

constexpr uint32_t kClock = 46700000, kLine = 2348;

template <typename T>
void Put(sAEBracketingParams& r, uint32_t offset, unsigned i, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset + i * sizeof(T), &v, sizeof v);
}

std::string gLog;
int Capture(char const* format, va_list args) {
  char line[512];
  int const n = std::vsnprintf(line, sizeof line, format, args);
  gLog += line;
  return n;
}
// An error report: its prefix, source file and text.
int CaptureError(char const* prefix, char const* file, unsigned long, char const* format, va_list args) {
  gLog += prefix;
  gLog += file;
  gLog += ": ";
  return Capture(format, args);
}

struct CameraAEIR : ::testing::Test {
  CAEAFEIR e{"FlowAEIR", nullptr};
  Stats s;
  sAEFrameMeta m = FrameMeta(4);
  std::unique_ptr<sAEMetaDataExt> out = std::make_unique<sAEMetaDataExt>();
  std::unique_ptr<sAEMetaDataIRExt> ir = std::make_unique<sAEMetaDataIRExt>();
  std::unique_ptr<sCIspMetaDataSharedAE> host = std::make_unique<sCIspMetaDataSharedAE>();
  void SetUp() override {
    std::memset(out.get(), 0, sizeof *out);
    std::memset(ir.get(), 0, sizeof *ir);
    std::memset(host.get(), 0, sizeof *host);
    m.projectorExposureLimitUs = 12000;
    m.exposure = 467000;
    m.analogGain = 256;
    Frame(3);
  }
  void Frame(uint32_t pattern) {
    m.projectorPattern = pattern;
    s.Flat(48);
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  }
  // A metered frame: its exposure product (us x gain) and brightness.
  irAEMetaData Metered(float eitUs, uint32_t brightness, uint32_t target = 48) {
    irAEMetaData r = e.IRMeta();
    r.eitUs = eitUs, r.usedBrightness = brightness, r.targetBrightness = target;
    return r;
  }
};

TEST_F(CameraAEIR, DefaultsAndConversions) {
  EXPECT_EQ(e.InputTarget(), 48u);
  EXPECT_EQ(e.MinExposureUs(), 1800u);
  EXPECT_EQ(e.PatternExposureTicks(), (kClock * 2940ull + 500000) / 1000000);
  EXPECT_EQ(e.HedrixModeWord(), 0xFFFFFFFFu);
  EXPECT_EQ(e.ExposureToExpTimeUS(467000), 10000u);
  EXPECT_EQ(e.UsToTicks(10000), 467000u);
  EXPECT_EQ(e.VsizeToFrameRate(663), kClock * 256ull / (kLine * 663));
  EXPECT_EQ(e.FrameRateToVsize(5120), kClock * 256ull / (kLine * 5120ull));
  unsigned v = 0;
  EXPECT_EQ(e.PropertyWrite(269, 7), 0u);
  EXPECT_EQ(e.PropertyRead(269, &v), 0u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(e.PropertyWrite(274, 2500), 0u);
  EXPECT_EQ(e.MinExposureUs(), 2500u);
  // Microseconds to ticks round to the nearest: 5 us are 233.5 ticks.
  EXPECT_EQ(e.UsToTicks(5), 234u);
  // Initialising puts the target back to 48 and the shortest exposure to
  // 1800 us.
  e.SetTargetBrightness(100);
  e.Initialize();
  EXPECT_EQ(e.InputTarget(), 48u);
  EXPECT_EQ(e.MinExposureUs(), 1800u);
  // The capture start's exposure: strobe type 3 asks for the projector;
  // the product is us x gain / 256.
  e.initHEDRIXAEParams(5000, 512, 3);
  EXPECT_EQ(e.IRMeta().strobeFlag, 0xFF);
  EXPECT_EQ(e.IRMeta().eitUs, 10000.0f);
  EXPECT_EQ(e.IRMeta().nextDigitalGain, 256);
  e.initHEDRIXAEParams(5000, 512, 2);
  EXPECT_EQ(e.IRMeta().strobeFlag, 0);
}

TEST_F(CameraAEIR, NextSettingsPerMode) {
  uint32_t const capA = std::min(e.IRMeta().maxExposureUs, 16666u), capB = std::min(capA, 12000u);
  // Mode 2, lit: the product is kept under the projector's limit, gain
  // makes up the rest; no projector request.
  e.SetAEMode(2);
  irAEMetaData r = Metered(20000, 48);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, capB);
  EXPECT_EQ(r.nextAnalogGain, static_cast<uint16_t>(20000ull * 256 / capB));
  EXPECT_EQ(r.strobeFlag, 0);
  // Mode 3, lit: follows the target; the face strobe.
  e.SetAEMode(3);
  r = Metered(4000, 24);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, 8000u);
  EXPECT_EQ(r.nextAnalogGain, 256);
  EXPECT_EQ(r.strobeFlag, 0xFF);
  // Below the shortest exposure: the shortest.
  r = Metered(1000, 96);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, 1800u);

  // Automatic, unlit, too dark without the projector: the projector is
  // asked for at the limit's exposure and unity gain.
  e.SetAEMode(0);
  Frame(0);
  r = Metered(16000 * 16, 1);
  uint32_t const counter = r.frameCounter;
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, capB);
  EXPECT_EQ(r.nextAnalogGain, 256);
  EXPECT_EQ(r.strobeFlag, 0xFF);
  EXPECT_EQ(r.projectorRequestFrame, counter);
  // The next lit frame would need less than the shortest exposure: the
  // request is dropped and the product kept under the longer cap.
  Frame(3);
  r.eitUs = 500, r.usedBrightness = 480;
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.strobeFlag, 0);
  EXPECT_EQ(r.nextExposureUs, 1800u);

  // Mode 4 on a lit frame holds the target's settings; mode 3 drops them.
  e.SetAEMode(4);
  r = Metered(4000, 24);
  e.calculateNextSettings(&r);
  EXPECT_TRUE(e.HeldValid());
  EXPECT_EQ(r.nextExposureUs, 4000u);  // the output keeps the product
  EXPECT_EQ(r.strobeFlag, 0);
  e.SetAEMode(3);
  e.calculateNextSettings(&r);
  EXPECT_FALSE(e.HeldValid());

  // Modes 6 and 7 on an unlit frame ask for the coaching pair.
  Frame(0);
  e.SetAEMode(7);
  r = Metered(4000, 48);
  e.calculateNextSettings(&r);
  EXPECT_TRUE(e.CoachingPair());

  // Mode 2, unlit and dark: the target under the 16.666 ms cap, gain for
  // the rest.
  e.SetAEMode(2);
  r = Metered(16000, 12);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, 16666u);
  EXPECT_EQ(r.nextAnalogGain, static_cast<uint16_t>(16000ull * 4 * 256 / 16666));
  // Mode 5 follows the target on both kinds of frame, with the face strobe
  // only when lit.
  e.SetAEMode(5);
  r = Metered(4000, 24);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.nextExposureUs, 8000u);
  EXPECT_EQ(r.strobeFlag, 0);
  Frame(3);
  e.calculateNextSettings(&r);
  EXPECT_EQ(r.strobeFlag, 0xFF);
  // Automatic, lit, no request pending: the projector is kept only while
  // the target's product reaches the shortest exposure at unity gain
  // (1800 us x 256 = 460800).
  e.SetAEMode(0);
  for (float product : {460800.0f, 460000.0f}) {
    r = Metered(product / 256, 48);
    r.frameCounter = 1, r.projectorRequestFrame = 0;
    e.calculateNextSettings(&r);
    EXPECT_EQ(r.strobeFlag, product >= 460800.0f ? 0xFF : 0) << product;
  }
}

TEST_F(CameraAEIR, AProjectorLimitBelowTheShortestExposureStillCapsAProjectorFrame) {
  // The face exposure keeps the shortest exposure (1800 us), but a frame
  // that asks for the projector never exceeds the projector's limit.
  m.projectorExposureLimitUs = 1000;
  Frame(3);
  e.SetAEMode(3);
  *e.IRMetaRecord() = Metered(100, 48);
  EITUpdateParams p{};
  e.SetParamsToMeetTargetEIT(0, &p, 0);
  EXPECT_EQ(p.exposure, e.UsToTicks(1000));
}

TEST_F(CameraAEIR, ProjectorPulsesStayApart) {
  e.SetVirtualFrameSize(kLine, 318, 1632, kClock);
  e.Configure();
  e.SetAEMode(3);
  struct Case {
    uint32_t extraUs;  // the metered frame's exposure beyond the next one
    uint32_t grow;
  };
  // 318 lines are 15989 us; d = 15989 + extra.
  // 500 us: 9 lines + 1; 511 us: 10 + 1; 50 us: 0 + 1 (a line is 50.28 us)
  Case const cases[] = {{11, 10}, {511, 0}, {0, 11}, {461, 1}};
  for (Case const& c : cases) {
    irAEMetaData* r = e.IRMetaRecord();
    *r = Metered(10000, 48);
    r->frameExposureUs = 10000 + c.extraUs;
    EITUpdateParams p{};
    e.SetParamsToMeetTargetEIT(0, &p, 0);
    EXPECT_EQ(p.exposure, 467000u);
    EXPECT_EQ(p.vFrameSize, 318u + c.grow) << c.extraUs;
    EXPECT_EQ(p.irUnityGain, 256u);
    EXPECT_EQ(p.flags, CAEAFE::kFlagsInfrared);
  }
  // Mode 8 never marks a timing change.
  e.SetAEMode(8);
  *e.IRMetaRecord() = Metered(5000, 48);
  EITUpdateParams p{};
  e.SetParamsToMeetTargetEIT(0, &p, 0);
  EXPECT_NE(p.exposure, m.exposure);
  EXPECT_EQ(p.flags, CAEAFEIR::kFlagsIRUpdate);
}

TEST_F(CameraAEIR, FaceAverageAndHistogramPoint) {
  uint32_t tiles[16][32] = {};
  tiles[3][4] = 100, tiles[3][5] = 200;
  sCAEIRGeometry const w{0, 0, 1600, 1600};  // 100 units a tile
  sCIspFDRect one{400, 300, 100, 100};
  EXPECT_EQ(e.calculateFaceAverage(tiles, &one, w), 100);
  sCIspFDRect half{450, 300, 100, 100};
  EXPECT_EQ(e.calculateFaceAverage(tiles, &half, w), 150);
  tiles[4][4] = 200;
  sCIspFDRect twoRows{400, 300, 100, 200};  // rows 3 and 4 in full
  EXPECT_EQ(e.calculateFaceAverage(tiles, &twoRows, w), 150);
  tiles[4][4] = 0;
  sCIspFDRect outside{5000, 5000, 10, 10};
  EXPECT_EQ(e.calculateFaceAverage(tiles, &outside, w), 0);
  EXPECT_EQ(e.calculateFaceAverage(tiles, &one, sCAEIRGeometry{0, 0, 0, 0}), 0);

  uint32_t hist[256] = {};
  hist[200] = 1000;
  irAEMetaData r = e.IRMeta();
  e.computeIRExposureParameters(tiles, tiles, hist, 0, nullptr, &r);
  EXPECT_EQ(r.histP90Bin, 200);
  EXPECT_EQ(r.faceBrightness, -1);
  uint32_t empty[256] = {};
  e.computeIRExposureParameters(tiles, tiles, empty, 0, nullptr, &r);
  EXPECT_EQ(r.histP90Bin, 0);
  r.histP90Bin = 77;  // no histogram: the last point stands
  e.computeIRExposureParameters(tiles, tiles, nullptr, 1, &one, &r);
  EXPECT_EQ(r.histP90Bin, 77);
  EXPECT_EQ(r.faceBrightness, 0);  // the tiles here are another grid
}

TEST_F(CameraAEIR, CoachingPairAndItsLogLine) {
  e.SetAEMode(6);
  Frame(0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  ASSERT_TRUE(e.CoachingPair());
  CLogger::PrintOut const saved = CLogger::LogOutMethod;
  CLogger::LogOutMethod = Capture;
  gLog.clear();
  e.DbgLevelSet(10);
  e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
  EXPECT_EQ(gLog.find("AE-IR:AE#"), std::string::npos) << gLog;
  EXPECT_EQ(ir->Value(0), 6u);
  EXPECT_EQ(ir->Value(1), 3u);
  EXPECT_EQ(ir->Slot(0), 0xFFFFFFFFu);
  EXPECT_EQ(out->bracketCount, 2);
  EXPECT_EQ(out->requestKind, CAEAFEIR::kRequestPair);
  EXPECT_EQ(out->lists.bracketList[0].exposure, e.PatternExposureTicks());
  EXPECT_EQ(e.ExposureToExpTimeUS(out->lists.bracketList[0].exposure), 2940u);
  EXPECT_EQ(out->lists.bracketList[0].analogGain, 256);
  EXPECT_EQ(out->lists.bracketList[0].bracketMode, 0xFF);
  EXPECT_EQ(out->lists.bracketList[1].bracketMode, 0xFF);
  EXPECT_EQ(out->lists.bracketList[1].analogGain, 256);
  EXPECT_EQ(out->irAEMode, 6u);
  EXPECT_FALSE(e.CoachingPair());
  // At level 20 the codes are shown.
  e.SetAEMode(7);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  e.DbgLevelSet(20);
  gLog.clear();
  e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
  EXPECT_NE(gLog.find("AE-IR:AE#0"), std::string::npos) << gLog;
  EXPECT_EQ(out->lists.bracketList[0].bracketMode, 18);
  CLogger::LogOutMethod = saved;
  // The host section carries the flow words and the 90 % point.
  uint32_t word;
  std::memcpy(&word, host->bytes + sCIspMetaDataSharedAEIR::kHedrixMode, 4);
  EXPECT_EQ(word, 0xFFFFFFFFu);
  std::memcpy(&word, host->bytes + sCIspMetaDataSharedAEIR::kFaceRect, 4);
  EXPECT_EQ(word, 0xFFFFFFFFu);  // no face
}

TEST_F(CameraAEIR, TheInfraredWordsLieAtTheirBytesOfTheHostSection) {
  // The flow's mode and parameter (3128, 5208), the face status (5188), the
  // face range (3136), the face rectangle (1800, four words, all ones
  // without a face), the 90 % point (1636) and the tile lumas (596, one u16
  // a tile) on a section filled with 0xEE.
  sAEIRMiscParam const flow{0, 2, 77}, status{1, 2, 0};
  e.SetMiscAEParams(&flow);
  e.SetMiscAEParams(&status);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  std::memset(host->bytes, 0xEE, sizeof host->bytes);
  e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, host->bytes + at, 4);
    return v;
  };
  EXPECT_EQ(u32(3128), 2u);
  EXPECT_EQ(u32(5208), 77u);
  EXPECT_EQ(u32(5188), 2u);
  EXPECT_EQ(u32(3136), 0u);  // no face looked at yet
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(u32(1800 + 4 * i), 0xFFFFFFFFu) << i;
  EXPECT_NE(e.IRMeta().histP90Bin, 0);
  EXPECT_EQ(static_cast<int32_t>(u32(1636)), e.IRMeta().histP90Bin);
  uint16_t first;
  std::memcpy(&first, host->bytes + 596, 2);
  EXPECT_EQ(first, 48u);
  std::memcpy(&first, host->bytes + 596 + 2 * 255, 2);
  EXPECT_EQ(first, 48u);
  // The words in between stay as the host gave them.
  EXPECT_EQ(u32(3132), 0xEEEEEEEEu);
  EXPECT_EQ(u32(5204), 0xEEEEEEEEu);
  EXPECT_EQ(u32(1816), 0xEEEEEEEEu);
}

TEST_F(CameraAEIR, TheNinetyPercentPointComesFromTheFramesHistogram) {
  // The statistics record's luma histogram gives the point the host reads
  // at 1636; a frame without one, one excluded from face metering and one
  // whose projector pattern is neither 0 nor 3 leave it as it was.
  struct Case {
    char const* what;
    uint32_t pattern;
    bool histogram, excluded;
    unsigned from, to, pixels;  // bins from..to hold `pixels` each
    int32_t want;
  };
  Case const cases[] = {
      {"1000 pixels in bin 200", 3, true, false, 200, 200, 1000, 200},
      {"no histogram", 3, false, false, 0, 0, 0, 200},
      {"empty histogram", 0, true, false, 0, 0, 0, 0},
      {"excluded from face metering", 3, true, true, 50, 50, 10, 0},
      {"pattern 4", 4, true, false, 50, 50, 10, 0},
      {"one pixel in each of bins 0-99", 0, true, false, 0, 99, 1, 89},
  };
  for (Case const& c : cases) {
    Stats st;
    st.Flat(48);
    if (c.histogram) {
      uint32_t* h = st.Histogram();
      for (unsigned i = c.from; i <= c.to; ++i) h[i] = c.pixels;
    }
    m.projectorPattern = c.pattern, m.faceMeteringExcluded = c.excluded;
    ASSERT_EQ(e.SetStats(&m, st.Header(), st.Size(), nullptr, 0), 0u) << c.what;
    e.Process(60u << 16, &m, nullptr, 0, false, false);
    e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
    int32_t at1636;
    std::memcpy(&at1636, host->bytes + 1636, 4);
    EXPECT_EQ(at1636, c.want) << c.what;
  }
}

TEST_F(CameraAEIR, TheExtensionsHeadAndTheRequestKindOfAFrame) {
  // A frame whose flags carry bit 10 (0x400) gets the projector word at
  // byte 0 (3 with the projector asked for outside mode 2) and the header
  // words 0, 0 and 0xFFFFFFFF at 4, 8 and 12; bit 9 (0x200) puts the
  // 72-byte template there instead; without either the extension stays.
  auto word = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, ir->bytes + at, 4);
    return v;
  };
  struct Case {
    char const* what;
    uint32_t mode;
    uint16_t preset;
    bool process;
    uint32_t w0, w4, w8, w12, w16;
  };
  uint32_t const kept = 0x5A5A5A5Au;
  Case const cases[] = {
      {"face exposure, projector", 3, 0, true, 3, 0, 0, 0xFFFFFFFFu, kept},
      {"mode 2", 2, 0, true, 0, 0, 0, 0xFFFFFFFFu, kept},
      {"template", 3, 0x200, true, 0, 0, 0, 0, 0},
      {"no flags", 3, 0, false, kept, kept, kept, kept, kept},
  };
  for (Case const& c : cases) {
    e.SetAEMode(c.mode);
    if (c.process) e.Process(60u << 16, &m, nullptr, 0, false, false);
    std::memset(ir.get(), 0x5A, sizeof *ir);
    std::memset(out.get(), 0, sizeof *out);
    out->base.flags = c.preset;
    e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
    EXPECT_EQ(word(0), c.w0) << c.what;
    EXPECT_EQ(word(4), c.w4) << c.what;
    EXPECT_EQ(word(8), c.w8) << c.what;
    EXPECT_EQ(word(12), c.w12) << c.what;
    EXPECT_EQ(word(16), c.w16) << c.what;
    EXPECT_EQ(word(72), kept) << c.what;
  }
  // Mode 5 (a repeat sequence runs) reports request kind 2, others 0.
  e.SetAEMode(5);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
  EXPECT_EQ(out->requestKind, 2u);
  e.SetAEMode(3);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  e.GetMetaDataIR(&m, out.get(), ir.get(), host.get());
  EXPECT_EQ(out->requestKind, 0u);
}

sAEBracketingParams Request(uint32_t mode, uint8_t count, uint32_t set = 5) {
  sAEBracketingParams r{};
  r.mode = mode, r.frameCount = count, r.requestFlag = 9;
  Put<uint32_t>(r, L::kPatternSet, 0, set);
  return r;
}

// A mode-10 request laid out at the host's byte positions: the frame count
// at 16, then for the first bracket its time (20, u32), gain (68, u16) and
// code (260, u32).
sAEBracketingParams LitBracket(uint8_t count, uint32_t us, uint16_t gain) {
  sAEBracketingParams r{};
  Put<uint32_t>(r, 0, 0, 10);
  Put<uint8_t>(r, 16, 0, count);
  Put<uint32_t>(r, 20, 0, us);
  Put<uint16_t>(r, 68, 0, gain);
  Put<uint32_t>(r, 260, 0, 3);
  return r;
}

uint32_t Odd(void*) { return 1; }
uint32_t Even(void*) { return 2; }

TEST_F(CameraAEIR, BiometricDoubletsPairFaceAndPatternFrames) {
  auto req = Request(11, 4);  // set 5: Gc 6, B 6, A 7
  e.StoreHEDRIXAEParams(true);
  uint32_t const n = e.PairCounter();
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 4, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->bracketCount, 4);
  uint32_t const pattern = e.PatternExposureTicks();
  // Face, pattern, face, pattern.
  for (unsigned j = 0; j < 4; ++j) {
    bool const face = j % 2 == 0;
    uint32_t const code = j < 2 ? 7 : 6;
    EXPECT_EQ(ir->Slot(j), n + j / 2) << j;
    EXPECT_EQ(out->lists.bracketList[j].exposure == pattern, !face) << j;
    EXPECT_EQ(ir->FrameCode(j), face ? code : 0u) << j;
    EXPECT_EQ(ir->Value(j), face ? 3u : code) << j;
    EXPECT_EQ(out->lists.bracketList[j].bracketMode, 11);
    EXPECT_EQ(out->lists.bracketList[j].flags, CAEAFE::kFlagsInfrared);
    EXPECT_EQ(out->lists.bracketList[j].bracketIndex, j);
  }
  EXPECT_TRUE(out->lists.bracketList[3].bracketLast);
  EXPECT_EQ(e.PairCounter(), n + 2);
  EXPECT_EQ(ir->Word(sAEMetaDataIRExt::kExposure), e.StoredExposureTicks());

  // Pair order 1 draws from the platform's random source: odd puts the
  // pattern frame first.
  Put<uint16_t>(req, L::kPairOrder, 0, 1);
  e.SetRandomSource(Odd, nullptr);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->lists.bracketList[0].exposure, pattern);
  e.SetRandomSource(Even, nullptr);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_NE(out->lists.bracketList[0].exposure, pattern);
  // Order 2 puts the pattern first where the second list says 1; a
  // first-list word takes the second pattern set's code.
  Put<uint16_t>(req, L::kPairOrder, 0, 2);
  Put<uint16_t>(req, L::kPairWordsB, 0, 1);
  Put<uint16_t>(req, L::kPairWordsA, 0, 9);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->lists.bracketList[0].exposure, pattern);
  EXPECT_EQ(ir->Aux(0), 9u);
  EXPECT_EQ(ir->Value(0), 5u);  // no second set, a near face: 5
}

TEST_F(CameraAEIR, TheSecondPatternSetCodesAPatternFrameThatCarriesAnAuxiliaryWord) {
  // A doublet request of one pair laid out by the host's byte positions:
  // mode 11 at 0, 2 frames at 16, pattern set 5 at 312 (A = 7), the second
  // set at 316 and the pair's first-list word 9 at 320. The face frame
  // comes first (pair order 0); the pattern frame, carrying the word, takes
  // the second set's code. The capture reads the extension's codes at 20,
  // auxiliary words at 68, frame codes at 116 and slots at 164.
  struct Case {
    uint32_t second;
    bool force5;
    uint32_t code;
  };
  Case const cases[] = {{1, false, 6}, {2, false, 5}, {3, false, 7}, {4, false, 4}, {4, true, 5}, {0, false, 5}};
  for (Case const& c : cases) {
    ASSERT_EQ(e.PropertyWrite(269, c.force5), 0u);
    sAEBracketingParams r{};
    Put<uint32_t>(r, 0, 0, 11);
    Put<uint8_t>(r, 16, 0, 2);
    Put<uint32_t>(r, 312, 0, 5);
    Put<uint32_t>(r, 316, 0, c.second);
    Put<uint16_t>(r, 320, 0, 9);
    std::memset(ir.get(), 0, sizeof *ir);
    uint32_t const n = e.PairCounter();
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &r, out.get(), ir.get(), host.get(), &m, 1), 0u) << c.second;
    auto word = [&](uint32_t at) {
      uint32_t v;
      std::memcpy(&v, ir->bytes + at, 4);
      return v;
    };
    EXPECT_EQ(word(20), 3u) << c.second;  // the face frame, lit
    EXPECT_EQ(word(24), c.code) << c.second;
    EXPECT_EQ(word(68), 0u) << c.second;
    EXPECT_EQ(word(72), 9u) << c.second;
    EXPECT_EQ(word(116), 7u) << c.second;  // the pair's code A on its face frame
    EXPECT_EQ(word(120), 0u) << c.second;
    EXPECT_EQ(word(164), n) << c.second;
    EXPECT_EQ(word(168), n) << c.second;
    EXPECT_EQ(word(16), e.StoredExposureTicks()) << c.second;
  }
}

TEST_F(CameraAEIR, GMCDoubletAndGMCCapture) {
  auto req = Request(100, 2);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->bracketCount, 3);
  EXPECT_EQ(out->lists.bracketList[0].bracketMode, 13);
  EXPECT_EQ(out->lists.bracketList[0].bracketIndex, 0);
  EXPECT_TRUE(out->lists.bracketList[0].bracketFirst);
  EXPECT_EQ(ir->Value(0), 6u);  // Gc of set 5
  EXPECT_EQ(out->lists.bracketList[1].bracketIndex, 1);
  EXPECT_EQ(out->lists.bracketList[2].bracketIndex, 2);
  EXPECT_TRUE(out->lists.bracketList[2].bracketLast);
  EXPECT_EQ(out->bracketingMode, 100);
  auto gmc = Request(13, 1, 4);
  CLogger::PrintOut const saved = CLogger::LogOutMethod;
  CLogger::LogOutMethod = Capture;
  gLog.clear();
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 1, &gmc, out.get(), ir.get(), host.get(), &m, 1), 0u);
  CLogger::LogOutMethod = saved;
  // Each record's line: mode, exposure and frame time in microseconds, gain
  // and index.
  uint32_t const frameUs = e.ExposureToExpTimeUS(uint64_t{out->lists.bracketList[0].vFrameSize} * kLine);
  EXPECT_NE(gLog.find("IRBkt mode 13, exp/v/g (2940us/" + std::to_string(frameUs) + "us/0x100), #0\n"),
            std::string::npos)
      << gLog;
  EXPECT_EQ(out->bracketCount, 1);
  EXPECT_EQ(ir->Value(0), 5u);
  EXPECT_EQ(out->lists.bracketList[0].exposure, e.PatternExposureTicks());
}

TEST_F(CameraAEIR, EveryPatternSetGivesItsGMCAndPairCodes) {
  // A GMC doublet of two pairs (mode 100, 4 frames): the GMC frame takes
  // Gc, the first pair's face frame code A, the second's B.
  struct Case {
    uint32_t set, gc, b, a;
  };
  Case const cases[] = {{1, 6, 6, 6}, {2, 5, 5, 5}, {3, 6, 7, 7}, {4, 5, 4, 4}, {5, 6, 6, 7}, {6, 5, 5, 4}};
  for (Case const& c : cases) {
    auto req = Request(100, 4, c.set);
    std::memset(ir.get(), 0, sizeof *ir);
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 4, &req, out.get(), ir.get(), host.get(), &m, 1), 0u) << c.set;
    EXPECT_EQ(out->bracketCount, 5) << c.set;
    EXPECT_EQ(ir->Value(0), c.gc) << c.set;
    EXPECT_EQ(ir->FrameCode(1), c.a) << c.set;
    EXPECT_EQ(ir->FrameCode(3), c.b) << c.set;
    EXPECT_EQ(out->lists.bracketList[0].flags, 0x45E) << c.set;
  }
}

TEST_F(CameraAEIR, AFaceFartherThan400TakesPattern4) {
  // Without a pattern set the face's distance word picks the codes: above
  // 400 code 4 (A, B and C), else 5; the face range the host reads at 3136
  // is 4 above 400, else 2.
  for (uint32_t value : {400u, 401u}) {
    sCIspFDRect face{10, 10, 20, 20};
    e.SetFaceData(1, &face, value, host.get());
    uint32_t range;
    std::memcpy(&range, host->bytes + 3136, 4);
    EXPECT_EQ(range, value > 400 ? 4u : 2u) << value;
    auto req = Request(11, 2, 0);
    Put<uint16_t>(req, L::kPairWordsA, 0, 1);  // the pattern frame takes C
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u) << value;
    uint32_t const want = value > 400 ? 4 : 5;
    EXPECT_EQ(ir->FrameCode(0), want) << value;  // A
    EXPECT_EQ(ir->Value(1), want) << value;      // C
  }
}

TEST_F(CameraAEIR, ProjectorRequestsAreReadAtTheHostsBytePositions) {
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, ir->bytes + at, 4);
    return v;
  };
  e.SetVirtualFrameSize(kLine, 318, 1632, kClock);
  e.Configure();
  // Mode 10: per bracket the time (20, u32), the gain (68, u16), the time
  // added after it (164, u32), the code (260, u32) and a pattern frame's
  // word (320, u16).
  sAEBracketingParams r = LitBracket(2, 10000, 768);
  Put<uint32_t>(r, 164, 0, 20000);
  Put<uint32_t>(r, 260, 1, 5);
  Put<uint16_t>(r, 320, 1, 0x77);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &r, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EITUpdateParams const* l = out->lists.bracketList;
  EXPECT_EQ(l[0].exposure, 467000u);
  EXPECT_EQ(l[0].analogGain, 768);
  EXPECT_EQ(l[0].vFrameSize, (467000u + 934000u) / kLine);
  EXPECT_EQ(u32(20), 3u);
  EXPECT_EQ(u32(24), 5u);
  EXPECT_EQ(u32(72), 0x77u);
  EXPECT_EQ(l[1].exposure, e.PatternExposureTicks());
  EXPECT_EQ(l[0].flags, 0x45E);
  // Its ratio and EV against the request's EIT: 1,000,000 / EIT x 256 and
  // log2(EIT / 1,000,000) x 256 (the pattern frame: 137,298 ticks at unity).
  EXPECT_EQ(l[1].bracketRatio, static_cast<uint32_t>(1000000.0 / 137298 * 256));
  EXPECT_EQ(l[1].bracketEV, static_cast<int16_t>(std::log2(137298 / 1000000.0) * 256));
  // Mode 14: the times and gains at the same bytes, the 72-byte pattern
  // records from 260, laid into the extension from its byte 72.
  sAEBracketingParams p{};
  Put<uint32_t>(p, 0, 0, 14);
  Put<uint8_t>(p, 16, 0, 2);
  Put<uint32_t>(p, 20, 1, 2000);
  Put<uint16_t>(p, 68, 1, 300);
  Put<uint32_t>(p, 260, 0, 0x11111111);
  Put<uint32_t>(p, 260 + 72, 0, 0x22222222);
  std::memset(ir.get(), 0, sizeof *ir);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &p, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(l[1].exposure, 93400u);  // 2000 us at 46.7 MHz
  EXPECT_EQ(l[1].analogGain, 300);
  EXPECT_EQ(l[1].flags, 0x25E);
  EXPECT_EQ(u32(72), 0x11111111u);
  EXPECT_EQ(u32(144), 0x22222222u);
  // Pair order 2 (byte 308) puts the pattern frame first where the second
  // list (byte 344) says 1.
  auto d = Request(11, 2);
  Put<uint16_t>(d, 308, 0, 2);
  Put<uint16_t>(d, 344, 0, 1);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &d, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(l[0].exposure, e.PatternExposureTicks());
}

TEST_F(CameraAEIR, TheFirstProjectorFrameOfABracketStaysApartFromTheLastPulse) {
  // Mode 10, one lit bracket of 10 ms on a lit frame: 318 lines are
  // 15989 us, so d = 15989 - 10000 + the metered frame's exposure.
  e.SetVirtualFrameSize(kLine, 318, 1632, kClock);
  e.Configure();
  struct Case {
    uint32_t frameUs, grow;
  };
  Case const cases[] = {{10510, 1}, {10511, 0}, {10461, 1}, {10011, 10}};
  for (Case const& c : cases) {
    e.IRMetaRecord()->frameExposureUs = c.frameUs;
    sAEBracketingParams const r = LitBracket(1, 10000, 256);
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 1, &r, out.get(), ir.get(), host.get(), &m, 1), 0u);
    EXPECT_EQ(out->lists.bracketList[0].vFrameSize, 318u + c.grow) << c.frameUs;
  }
}

TEST_F(CameraAEIR, PatternCodesForcedAndByFaceDistance) {
  struct Case {
    char const* what;
    uint32_t set, second, faceValue;
    bool force5, force6;
    uint32_t a, gc;
  };
  Case const cases[] = {
      {"set 4", 4, 0, 100, false, false, 4, 5},
      {"set 4, 5 forced", 4, 0, 100, true, false, 5, 5},
      {"far face", 0, 0, 500, false, false, 4, 5},
      {"far face, 5 forced", 0, 0, 500, true, false, 5, 5},
      {"near face", 0, 0, 300, false, false, 5, 5},
      {"6 forced", 3, 0, 100, false, true, 6, 6},
  };
  for (Case const& c : cases) {
    CAEAFEIR x{"IR", nullptr};
    x.PropertyWrite(269, c.force5);
    sAEIRMiscParam const force{2, c.force6 ? 1u : 0u, 0};
    x.SetMiscAEParams(&force);
    sCIspFDRect face{10, 10, 20, 20};
    x.SetFaceData(1, &face, c.faceValue, nullptr);
    auto req = Request(11, 2, c.set);
    std::memset(ir.get(), 0, sizeof *ir);
    ASSERT_EQ(x.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), nullptr, &m, 1), 0u) << c.what;
    EXPECT_EQ(ir->FrameCode(0), c.a) << c.what;
    auto gmc = Request(13, 1, c.set);
    ASSERT_EQ(x.GetMetaDataBracketing(1000000, 0, 1, &gmc, out.get(), ir.get(), nullptr, &m, 1), 0u);
    EXPECT_EQ(ir->Value(0), c.gc) << c.what;
    EXPECT_EQ(x.FaceRangeStatus(), c.faceValue > 400 ? 4u : 2u);
  }
}

TEST_F(CameraAEIR, SecretProbesOfOneAndTwoFrames) {
  auto req = Request(12, 1);
  Put<uint16_t>(req, L::kPairWordsA, 0, 0x33);
  uint32_t const n = e.PairCounter();
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 1, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->bracketCount, 1);
  EXPECT_EQ(ir->Value(0), 7u);
  EXPECT_EQ(ir->Aux(0), 0x33u);
  EXPECT_EQ(ir->Slot(0), n);
  req.frameCount = 2;
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->bracketCount, 2);
  EXPECT_EQ(ir->FrameCode(0), 7u);
  EXPECT_EQ(ir->Value(1), 7u);
  EXPECT_EQ(out->lists.bracketList[1].exposure, e.PatternExposureTicks());
  // Three frames: no record, an error, the pair number still moves.
  req.frameCount = 3;
  CLogger::MessageOut const saved = CLogger::ErrorOutMethod;
  CLogger::ErrorOutMethod = CaptureError;
  gLog.clear();
  e.DbgLevelSet(10);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 3, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  CLogger::ErrorOutMethod = saved;
  EXPECT_EQ(gLog, "ERR: drivers/Algorithm/3A/CAEAFEIR: FlowAEIR: secret probe capture count incorrect: 3\n");
  EXPECT_EQ(out->bracketCount, 0);
  EXPECT_EQ(e.PairCounter(), n + 3);
}

TEST_F(CameraAEIR, ManualProjectorBracketsAndManualExposure) {
  e.StoreHEDRIXAEParams(true);
  auto req = Request(10, 2);
  Put<uint32_t>(req, L::kIrValues, 0, 3);  // lit, exposure and gain from the store
  Put<uint32_t>(req, L::kIrValues, 1, 4);  // a pattern frame
  Put<uint16_t>(req, L::kPairWordsA, 1, 0x44);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(out->lists.bracketList[0].exposure, e.StoredExposureTicks());
  EXPECT_EQ(out->lists.bracketList[0].analogGain, e.StoredAnalogGain());
  EXPECT_EQ(out->lists.bracketList[1].exposure, e.PatternExposureTicks());
  EXPECT_EQ(ir->Aux(1), 0x44u);
  EXPECT_EQ(ir->Value(0), 3u);

  CAEManualExposureGainSet manual{};
  sAEManualTiming t{7680, 256, kLine, 100, kClock, 50.28f};
  for (uint32_t us : {51739u, 51738u}) {
    manual.exposureUs = us, manual.analogGain = 256, manual.digitalGain = 256;
    e.GetMetaDataExpManual(&m, out.get(), &manual, host.get(), &t);
    EXPECT_EQ(manual.exposureUs, us == 51739 ? m.projectorExposureLimitUs : 51738u);
  }
}

TEST_F(CameraAEIR, RepeatSequences) {
  sAEProjectorRepeatSequenceParams seq{};
  seq.frameCount = 3, seq.requestFlag = 5;
  seq.codes[0] = 3, seq.codes[1] = 6, seq.codes[2] = 0;
  ASSERT_EQ(e.SetProjectorRepeatSequence(&seq, out.get(), ir.get(), host.get(), &m), 0u);
  EXPECT_EQ(out->requestKind, 1u);
  EXPECT_EQ(out->bracketCount, 3);
  EXPECT_EQ(out->lists.bracketList[1].exposure, e.PatternExposureTicks());
  EXPECT_LE(out->lists.bracketList[0].exposure, e.UsToTicks(9000));
  EXPECT_EQ(ir->Value(1), 6u);
  EXPECT_EQ(out->bracketRequestFlag, 5);
  seq.frameCount = 0;
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(e.SetProjectorRepeatSequence(&seq, out.get(), ir.get(), host.get(), &m), 0u);
  EXPECT_EQ(out->requestKind, 6u);
  EXPECT_EQ(out->bracketCount, 0);
}

TEST_F(CameraAEIR, AnExplicitListGoesToTheColourBracketingAfterTheCaptureExposureIsRefreshed) {
  // Face exposure of a lit frame that follows the target: 4000 us x 48 /
  // 24 = 8000 us. An explicit list (byte 5) of a doublet request is the
  // colour engine's bracketing, but the next settings run once more and
  // the capture exposure is stored first.
  e.SetAEMode(3);
  *e.IRMetaRecord() = Metered(4000, 24);
  uint32_t const counter = e.IRMeta().frameCounter, pairs = e.PairCounter();
  auto req = Request(11, 2);
  Put<uint8_t>(req, 5, 0, 1);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), ir.get(), host.get(), &m, 1), 0u);
  EXPECT_EQ(e.IRMeta().frameCounter, counter + 1);
  EXPECT_EQ(e.StoredExposureTicks(), e.UsToTicks(8000));
  EXPECT_EQ(e.StoredAnalogGain(), 256);
  EXPECT_EQ(e.PairCounter(), pairs);  // no doublet
  EXPECT_EQ(ir->Slot(0), 0u);  // no projector positions
}

TEST_F(CameraAEIR, MalformedProjectorRequestsAreRefused) {
  auto odd = Request(11, 3);
  auto twelve = Request(100, 12);
  auto thirteen = Request(10, 13);
  auto good = Request(11, 2);
  sAEProjectorRepeatSequenceParams seq13{};
  seq13.frameCount = 13;
  sAEProjectorRepeatSequenceParams seq{};
  seq.frameCount = 1;
  auto* o = out.get();
  auto* x = ir.get();
  struct Case {
    char const* what;
    std::function<unsigned()> call;
  };
  Case const cases[] = {
      {"odd doublet batch", [&] { return e.GetMetaDataBracketing(1, 0, 3, &odd, o, x, nullptr, &m, 1); }},
      {"GMC doublet of 12", [&] { return e.GetMetaDataBracketing(1, 0, 12, &twelve, o, x, nullptr, &m, 1); }},
      {"13 brackets", [&] { return e.GetMetaDataBracketing(1, 0, 12, &thirteen, o, x, nullptr, &m, 1); }},
      {"last 14", [&] { return e.GetMetaDataBracketing(1, 12, 14, &good, o, x, nullptr, &m, 1); }},
      {"no extension", [&] { return e.GetMetaDataBracketing(1, 0, 2, &good, o, nullptr, nullptr, &m, 1); }},
      {"no request", [&] { return e.GetMetaDataBracketing(1, 0, 2, nullptr, o, x, nullptr, &m, 1); }},
      {"repeat of 13", [&] { return e.SetProjectorRepeatSequence(&seq13, o, x, nullptr, &m); }},
      {"repeat without extension", [&] { return e.SetProjectorRepeatSequence(&seq, o, nullptr, nullptr, &m); }},
  };
  std::memset(out.get(), 0x5A, sizeof *out);
  std::memset(ir.get(), 0x3C, sizeof *ir);
  auto const before = std::make_unique<sAEMetaDataExt>(*out);
  auto const irBefore = *ir;
  uint32_t const pairs = e.PairCounter();
  for (Case const& c : cases) {
    EXPECT_EQ(c.call(), kAEFail) << c.what;
    EXPECT_EQ(std::memcmp(before.get(), out.get(), sizeof *out), 0) << c.what;
    EXPECT_EQ(std::memcmp(&irBefore, ir.get(), sizeof *ir), 0) << c.what;
  }
  EXPECT_EQ(e.PairCounter(), pairs);
  // Six pairs are the most a doublet batch holds.
  auto six = Request(11, 12);
  EXPECT_EQ(e.GetMetaDataBracketing(1, 0, 12, &six, o, x, nullptr, &m, 1), 0u);
  EXPECT_EQ(out->bracketCount, 12);
}

}  // namespace
