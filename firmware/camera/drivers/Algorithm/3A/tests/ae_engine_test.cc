// The engine object: defaults, properties 256-277, setters, flicker
// periods, the applied-exposure intake, the exposure-gain tables and the
// refusal of host values outside the engine's tables.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ae_fixture.h"
#include "capture.h"
#include "camera/ae_engine.h"
#include "yomble/logger.h"

namespace {

std::string gLines;
int Capture(char const* prefix, char const*, unsigned long, char const* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  gLines += prefix;
  gLines += text;
  return 0;
}

class CameraAEEngine : public ::testing::Test {
 protected:
  CameraAEEngine() : e("AE00", nullptr) {
    gLines.clear();
    saved = CLogger::ErrorOutMethod;
    CLogger::ErrorOutMethod = Capture;
    e.DbgLevelSet(20);
  }
  ~CameraAEEngine() override { CLogger::ErrorOutMethod = saved; }
  CAEAFE e;
  CLogger::MessageOut saved;
};

TEST_F(CameraAEEngine, DefaultsAfterConstruction) {
  sAEControlParam c{};
  e.GetControlParam(&c);
  EXPECT_EQ(c.virtFrmWidth, 2348u);
  EXPECT_EQ(c.virtFrmHeight, 1632u);
  EXPECT_EQ(c.maxVirtFrmHeight, 1632u);
  EXPECT_EQ(c.maxAGC, 1920u);
  EXPECT_EQ(c.maxHighAGC, 4096u);
  EXPECT_EQ(c.flickerFreq, 60u << 16);
  EXPECT_EQ(c.brightnessConvSpeed, 255u);
  EXPECT_EQ(c.stableRangeGoOut, 8u);
  EXPECT_EQ(c.luxCalibK, 472u);
  EXPECT_EQ(c.luxCalibShift, 5u);
  EXPECT_EQ(c.maxEITOfOneFrameMs, 3832093u * 1000 / 46700000);
  uint32_t v = 0;
  e.GetTargetBrightness(&v);
  EXPECT_EQ(v, 200u);
  e.GetGainCapMin(&v);
  EXPECT_EQ(v, 256u);
  EXPECT_EQ(e.CurrentParams().exposure, 300000u);
  EXPECT_EQ(e.CurrentParams().currentEIT, 300000u);
  EXPECT_EQ(e.CurrentParams().vFrameSize, 1632u);
  EXPECT_EQ(e.EvMinusRatio(), 256u);
  EXPECT_EQ(e.FlickerPeriod(), 389167u);
  EXPECT_EQ(e.ManualExposureTicks(), 389167u / 256);
  uint16_t lo = 0, hi = 0;
  e.EVMinusMinMaxGet(&lo, &hi);
  EXPECT_EQ(lo, 2083);
  EXPECT_EQ(hi, 7692);
  // The centre weights, symmetric about both axes.
  EXPECT_EQ(e.TileWeight(0, 0), 25u);
  EXPECT_EQ(e.TileWeight(7, 7), 103u);
  EXPECT_EQ(e.TileWeight(15, 15), 25u);
  EXPECT_EQ(e.TileWeight(8, 0), 51u);
  EXPECT_EQ(e.CenterWeightFDAE(8, 8), 103u);
  // maxEIT: the flicker-aligned longest exposure (9 periods) x 4096.
  EXPECT_EQ(e.MaxEIT(), uint64_t{9} * 389167 * 4096 / 256);
  // What the first output record tells the capture before any bias came:
  // the tag 0xDEADBEEF, bias 256, the pseudo-luma weights, the photometer
  // (status 4, one frequency of 60 Hz), property 259 unset.
  sAEMetaData out{};
  sAEFrameMeta const m = aetest::FrameMeta(0);
  e.GetMetaData(&m, &out, nullptr);
  EXPECT_EQ(out.exposureBiasTag, 0xDEADBEEFu);
  EXPECT_EQ(out.exposureBias, 256u);
  EXPECT_EQ(out.pseudoYWeight[0], 1024u);
  EXPECT_EQ(out.pseudoYWeight[1], 2560u);
  EXPECT_EQ(out.pseudoYWeight[2], 512u);
  EXPECT_EQ(out.photometerStatus, 4u);
  EXPECT_EQ(out.photometerCount, 1u);
  EXPECT_EQ(out.photometerFreq[0], 60u << 16);
  EXPECT_EQ(e.PropertyRead(259, &v), 0u);
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

// The host's tile weights last until the engine is initialised again (the
// filter's reset command does that): then the centre weights are back, and
// a metering rectangle no longer leaves the host's table in place.
TEST_F(CameraAEEngine, InitializePutsTheCentreWeightsBackOverTheHostWeights) {
  uint8_t w[16 * 16];
  std::memset(w, 7, sizeof w);
  ASSERT_EQ(e.SetTileWeights(16, 16, w), 0u);
  EXPECT_EQ(e.TileWeight(7, 7), 7u);
  e.Initialize();
  EXPECT_EQ(e.TileWeight(0, 0), 25u);
  EXPECT_EQ(e.TileWeight(7, 7), 103u);
  EXPECT_EQ(e.TileWeight(15, 8), 51u);
  // Not marked as the host's any more: a zoomed rectangle reshapes them.
  e.AdjustTileWeightingMatrix(192, 256, 48, 64);
  EXPECT_NE(e.TileWeight(0, 0), 25u);
}

// The SIFR turn-off point of a table: the frame room is the nominal frame
// while table 4 is the built-in variant (source 3), for any table looked up,
// and the longest frame otherwise.
TEST_F(CameraAEEngine, SifrTurnOffRoomIsTheNominalFrameWhileTableFourIsTheVariant) {
  e.SetVirtualFrameSize(2348, 1632, 3264, 46700000);
  // A host table whose top needs about 1989 lines (100 ms).
  sCAEExpGainEntry const host[2] = {{8333333, 256, 0}, {100000000, 512, 0}};
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(6), 2, host, 1), 0u);
  uint64_t const top = (uint64_t{100000000} * 46700000 + 500000000) / 1000000000 * 512 >> 8;
  EXPECT_EQ(e.DetermineSifrTurnoffEIT(static_cast<eCAETableType>(6), 0.25f), top);
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(4), 0, nullptr, 3), 0u);
  uint64_t const nominal = e.DetermineSifrTurnoffEIT(static_cast<eCAETableType>(6), 0.25f);
  EXPECT_LT(nominal, top);
  EXPECT_GT(nominal, 0u);
}

TEST_F(CameraAEEngine, FlickerPeriodsAt46Point7MHz) {
  sCAEFlickerSteps const& s60 = e.FlickerSteps(false);
  sCAEFlickerSteps const& s50 = e.FlickerSteps(true);
  EXPECT_EQ(s60.steps[0].stepEIT, 389167u);
  EXPECT_EQ(s50.steps[0].stepEIT, 467000u);
  EXPECT_EQ(s60.count, 9);  // 3832093 / 389167
  EXPECT_EQ(s50.count, 8);
  EXPECT_EQ(s60.steps[3].stepEIT, 4u * 389167);
  // Slope towards the next step: ((next x 256) / this - 256) x (2^28 / P).
  EXPECT_EQ(s60.steps[0].stepSlope, 256u * ((1u << 28) / 389167));
  EXPECT_EQ(s60.steps[1].stepSlope, 128u * ((1u << 28) / 389167));
  EXPECT_EQ(s60.steps[8].stepSlope, 0u);
  EXPECT_EQ(s60.format, 0x0008001Cu);
  // 50 Hz mains through the detection data and Configure.
  e.SetFlickerDetectionData(50u << 16, 46700000);
  e.Configure();
  EXPECT_EQ(e.FlickerPeriod(), 467000u);
  // Below 40 Hz: reported, used anyway.
  e.SetFlickerDetectionData(30u << 16, 46700000);
  e.Configure();
  EXPECT_NE(gLines.find("flickerFreq 30.000000 < 40"), std::string::npos) << gLines;
}

// The second exposure of the ladder reports a flicker frequency below
// 40 Hz and is made anyway.
TEST_F(CameraAEEngine, TheLaddersSecondExposureReportsAFlickerBelowFortyHertz) {
  EITUpdateParams r{};
  r.exposure = 400000, r.analogGain = 300, r.digitalGain = 256;
  e.SetSifrParam(&r, 0.25f);
  EXPECT_EQ(gLines.find("flickerFreq"), std::string::npos) << gLines;
  e.SetFlickerDetectionData(30u << 16, 46700000);
  gLines.clear();
  e.SetSifrParam(&r, 0.25f);
  EXPECT_NE(gLines.find("flickerFreq 30.000000 < 40"), std::string::npos) << gLines;
  EXPECT_GT(r.secondExposure, 0u);
}

TEST_F(CameraAEEngine, PropertiesWriteReadAndUnknownIds) {
  struct Case {
    unsigned id, value, read;
  } const cases[] = {
      {256, 300, 300}, {258, 1, 1}, {259, 77, 77}, {260, 5, 1}, {261, 100, 256}, {261, 400, 400},
      {262, 9, 9},     {264, 4, 4}, {257, 1000, 1000},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(e.PropertyWrite(c.id, c.value), 0u) << c.id;
    unsigned v = 0;
    EXPECT_EQ(e.PropertyRead(c.id, &v), 0u) << c.id;
    EXPECT_EQ(v, c.read) << c.id;
  }
  // Write-only properties are accepted; their reads leave the value.
  for (unsigned id : {267u, 268u, 271u, 272u, 274u, 275u, 276u, 277u}) {
    EXPECT_EQ(e.PropertyWrite(id, 2), 0u) << id;
    unsigned v = 1234;
    EXPECT_EQ(e.PropertyRead(id, &v), kAEFail) << id;
    EXPECT_EQ(v, 1234u) << id;
  }
  uint32_t t = 0;
  e.GetTargetBrightness(&t);
  EXPECT_EQ(t, 2u);  // property 272
  for (unsigned id : {0u, 255u, 263u, 265u, 266u, 269u, 270u, 273u, 278u, 0xFFFFFFFFu}) {
    gLines.clear();
    EXPECT_EQ(e.PropertyWrite(id, 1), kAEFail) << id;
    EXPECT_NE(gLines.find("AE00:PropertyWrite " + std::to_string(static_cast<int>(id)) + " not handled!\n"),
              std::string::npos)
        << gLines;
  }
  EXPECT_EQ(e.PropertyRead(256, nullptr), kAEFail);
}

TEST_F(CameraAEEngine, ShutterLimitBelowAFiftiethOfAPeriodIsOneTick) {
  e.PropertyWrite(257, 100);  // 4670 ticks, below 389167 / 50
  EXPECT_EQ(e.ShutterLimitFlickerTicks(), 1u);
  e.PropertyWrite(257, 20000);  // 934000 ticks: 2 periods and 0.4
  EXPECT_EQ(e.ShutterLimitFlickerTicks(), 2u * 389167);
}

TEST_F(CameraAEEngine, EvMinusFlagWrittenTwoOverOneMarksAChangeAndStoresOne) {
  EXPECT_FALSE(e.ParamsChanged());
  e.PropertyWrite(260, 1);
  EXPECT_TRUE(e.ParamsChanged());
  // A frame clears the flag.
  aetest::Stats s;
  s.Flat(100);
  sAEFrameMeta m = aetest::FrameMeta(0);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EXPECT_FALSE(e.ParamsChanged());
  e.PropertyWrite(260, 2);
  EXPECT_TRUE(e.ParamsChanged());
  unsigned v = 0;
  e.PropertyRead(260, &v);
  EXPECT_EQ(v, 1u);
}

TEST_F(CameraAEEngine, Property277LoadsTableFourByTheLastFrameSensorMode) {
  uint16_t count = 0;
  uint8_t source = 0;
  EXPECT_EQ(e.PropertyWrite(277, 3), 0u);  // no frame seen: nothing
  e.ExposureGainTableGet(static_cast<eCAETableType>(4), &count, nullptr, &source);
  EXPECT_EQ(count, 0);
  {
    // The frame's records are gone once the frame is done.
    aetest::Stats s;
    s.Flat(100);
    sAEFrameMeta m = aetest::FrameMeta(0);
    m.sensorMode = 1;
    e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
    e.Process(60u << 16, &m, nullptr, 0, false, false);
    sAEMetaData out{};
    e.GetMetaData(&m, &out, nullptr);
  }
  EXPECT_EQ(e.PropertyWrite(277, 3), 0u);
  e.ExposureGainTableGet(static_cast<eCAETableType>(4), &count, nullptr, &source);
  EXPECT_EQ(count, 4);  // the source-3 table
  EXPECT_EQ(source, 3);
  EXPECT_EQ(e.PropertyWrite(277, 7), 0u);  // other values: built in by the sensor mode
  e.ExposureGainTableGet(static_cast<eCAETableType>(4), &count, nullptr, &source);
  EXPECT_EQ(count, 5);  // sensor mode 1
  EXPECT_EQ(source, 0);
}

TEST_F(CameraAEEngine, GainCapSetters) {
  uint32_t v = 5000;
  e.SetGainCapMin(0, &v);
  EXPECT_EQ(e.MinAG(), 1920u);  // at most maxAGC
  v = 100;
  e.SetGainCapMin(0, &v);
  EXPECT_EQ(e.MinAG(), 256u);
  v = 0;
  e.SetMaxGainCapInIntegration(&v);
  EXPECT_EQ(e.MaxGainCapInIntegration(), 0u);
  v = 100;
  e.SetMaxGainCapInIntegration(&v);
  EXPECT_EQ(e.MaxGainCapInIntegration(), 256u);
  v = 600;
  e.SetGainCapMin(0, &v);
  v = 300;
  e.SetMaxGainCapInIntegration(&v);
  EXPECT_EQ(e.MaxGainCapInIntegration(), 600u);  // at least minAG
  v = 1024;
  e.SetGainCap(&v);
  EXPECT_EQ(e.MaxAGC(), 1024u);
  e.GetGainCap(&v);
  EXPECT_EQ(v, 1024u);
  uint32_t us = 0;
  e.GetMaxIntegrationTime(&us);
  EXPECT_EQ(us, static_cast<uint32_t>((3832093ull * 1000000 + 23350000) / 46700000));
  us = 10000;
  e.SetMaxIntegrationTime(&us);
  e.GetMaxIntegrationTime(&us);
  EXPECT_EQ(us, 10000u);
}

TEST_F(CameraAEEngine, IntakeOfTheAppliedExposure) {
  struct Case {
    uint32_t exposure;
    uint16_t analog, digital, third, scale;
    uint64_t eit;
    uint16_t outAnalog, outDigital;
  } const cases[] = {
      {1000, 256, 256, 256, 256, 1000, 256, 256},
      {1000, 512, 256, 256, 256, 2000, 512, 256},
      {1000, 256, 256, 256, 512, 2000, 256, 256},  // the EIT scale
      // A product of 300.0: the analogue gain saturates, the rest digital.
      {1000, 19200, 1024, 256, 256, 300000, 0xFFFF, 300},
  };
  for (Case const& c : cases) {
    sAEMetaData m{};
    m.exposure = c.exposure, m.analogGain = c.analog, m.digitalGain = c.digital, m.manualGain = c.third;
    m.evMinusRatio = c.scale;
    e.SetCurrentEITUpdateParam(&m);
    EXPECT_EQ(e.CurrentParams().currentEIT, c.eit) << c.analog;
    EXPECT_EQ(e.CurrentParams().analogGain, c.outAnalog) << c.analog;
    EXPECT_EQ(e.CurrentParams().digitalGain, c.outDigital) << c.analog;
    EXPECT_EQ(e.LastAppliedEIT(), c.eit);
  }
  // Zero exposure: four lines, and a warning at debug level 20.
  sAEMetaData z{};
  z.analogGain = z.digitalGain = z.manualGain = z.evMinusRatio = 256;
  e.SetCurrentEITUpdateParam(&z);
  EXPECT_EQ(e.CurrentParams().exposure, 4u * 2348);
  EXPECT_EQ(e.CurrentParams().currentEIT, 4u * 2348);
  EXPECT_NE(gLines.find("WRN: "), std::string::npos);
  EXPECT_NE(gLines.find("AE00: input meta is invalid! Exp (0)"), std::string::npos) << gLines;
  // Below level 20 nothing is said.
  gLines.clear();
  e.DbgLevelSet(10);
  e.SetCurrentEITUpdateParam(&z);
  EXPECT_EQ(gLines, "");
}

TEST_F(CameraAEEngine, ManualSetters) {
  uint64_t const eit = e.CurrentParams().currentEIT;
  e.SetIntegrationTime(1000, false);
  EXPECT_EQ(e.ManualExposureTicks(), 46700u);
  EXPECT_EQ(e.CurrentParams().currentEIT, eit);
  e.SetIntegrationTime(1000, true);  // x 256 x (256 x 256 >> 8) >> 16
  EXPECT_EQ(e.CurrentParams().currentEIT, 46700u);
  e.SetGain(512);  // 256 x 300000 x (512 x 256 >> 8) >> 16
  EXPECT_EQ(e.CurrentParams().currentEIT, 600000u);
  e.SetGain(60000);  // capped at 4096
  EXPECT_EQ(e.CurrentParams().currentEIT, 300000u * 16);
  aetest::Stats s;
  s.Flat(100);
  sAEFrameMeta m = aetest::FrameMeta(0);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EXPECT_FALSE(e.ParamsChanged());
  e.SetManualMode(static_cast<eAEManualMode>(2));
  EXPECT_TRUE(e.ParamsChanged());
  uint32_t const mode = e.ExposureMode();
  e.SetManualMode(kAEManualOn);
  EXPECT_EQ(e.ExposureMode(), 6u);
  e.SetManualMode(static_cast<eAEManualMode>(7));
  EXPECT_EQ(e.ExposureMode(), 6u);
  e.SetManualMode(kAEManualOff);
  EXPECT_EQ(e.ExposureMode(), 1u);
  (void)mode;
  // The pre-scene brightness counts only before the first processed frame.
  e.SetPreSceneBrightness(77);
  EXPECT_NE(e.CurrentBrightness(), 77u);
  CAEAFE fresh("AE01", nullptr);
  fresh.SetPreSceneBrightness(77);
  EXPECT_EQ(fresh.CurrentBrightness(), 77u);
}

TEST_F(CameraAEEngine, HostValuesOutsideTheTablesAreRefusedAndChangeNothing) {
  sCAEExpGainEntry entries[17] = {};
  for (unsigned i = 0; i < 17; ++i) entries[i] = {1000000ull * (i + 1), 256 + 64 * i, 0};
  uint8_t weights[17 * 33] = {};
  uint32_t freq[3] = {50u << 16, 60u << 16, 0};
  uint16_t a[3] = {}, b[3] = {};
  sEITParams eit{};
  struct Case {
    char const* what;
    unsigned (*run)(CAEAFE&, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*, sEITParams*);
  } const cases[] = {
      {"table type 15", [](CAEAFE& x, sCAEExpGainEntry* en, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.ExposureGainTableSet(0, static_cast<eCAETableType>(15), 4, en, 1);
       }},
      {"table type 0xFFFFFFFF", [](CAEAFE& x, sCAEExpGainEntry* en, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.ExposureGainTableSet(0, static_cast<eCAETableType>(0xFFFFFFFF), 4, en, 1);
       }},
      {"0 entries", [](CAEAFE& x, sCAEExpGainEntry* en, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.ExposureGainTableSet(0, kCAETableLong, 0, en, 1);
       }},
      {"17 entries", [](CAEAFE& x, sCAEExpGainEntry* en, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.ExposureGainTableSet(0, kCAETableLong, 17, en, 1);
       }},
      {"null entries", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.ExposureGainTableSet(0, kCAETableLong, 3, nullptr, 1);
       }},
      {"17 weight rows", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t* w, uint32_t*, uint16_t*, sEITParams*) {
         return x.SetTileWeights(16, 17, w);
       }},
      {"33 weight columns", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t* w, uint32_t*, uint16_t*, sEITParams*) {
         return x.SetTileWeights(33, 1, w);
       }},
      {"null weights", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.SetTileWeights(16, 16, nullptr);
       }},
      {"3 flicker records", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t* f, uint16_t* v, sEITParams*) {
         return x.StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(1), 3, f, v, v);
       }},
      {"flicker records without arrays", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*,
                                            sEITParams*) {
         return x.StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(1), 1, nullptr, nullptr, nullptr);
       }},
      {"context configuration 6", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*, sEITParams* p) {
         return x.SetEITBoundaries(kContextConfigCount, p);
       }},
      {"an unconfigured context", [](CAEAFE& x, sCAEExpGainEntry*, uint8_t*, uint32_t*, uint16_t*, sEITParams*) {
         return x.UpdateEITBoundaries(kContextConfig1);
       }},
  };
  for (Case const& c : cases) {
    gLines.clear();
    EXPECT_EQ(c.run(e, entries, weights, freq, a, &eit), kAEFail) << c.what;
    EXPECT_NE(gLines.find("ERR: "), std::string::npos) << c.what;
  }
  (void)b;
  // Nothing changed.
  uint16_t count = 99;
  uint8_t source = 99;
  EXPECT_EQ(e.ExposureGainTableGet(kCAETableLong, &count, nullptr, &source), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(e.TileWeight(0, 0), 25u);
  EXPECT_EQ(e.PhotometerCount(), 1u);
  EXPECT_EQ(e.FlickerPeriod(), 389167u);
  EXPECT_EQ(e.ExposureGainTableGet(static_cast<eCAETableType>(15), &count, nullptr, &source), kAEFail);
  // A 16-entry host table is taken whole.
  EXPECT_EQ(e.ExposureGainTableSet(0, kCAETableLong, 16, entries, 1), 0u);
  sCAEExpGainEntry out[16];
  EXPECT_EQ(e.ExposureGainTableGet(kCAETableLong, &count, out, &source), 0u);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(out[15].ns, 16000000u);
  EXPECT_EQ(out[15].gain, 256u + 64 * 15);
}

// Two built-in tables by their entries as the host reads them back: table
// 4's variant (source 3) and table 10, whose gain at its first node makes
// a unified bracket of kind 1 four times its EIT below that node.
TEST_F(CameraAEEngine, TheVariantTableFourAndTableTenAsBuiltIn) {
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(4), 0, nullptr, 3), 0u);
  sCAEExpGainEntry got[16] = {};
  uint16_t count = 0;
  uint8_t source = 0;
  ASSERT_EQ(e.ExposureGainTableGet(static_cast<eCAETableType>(4), &count, got, &source), 0u);
  uint32_t const want[4][2] = {{16566666, 10240}, {24900000, 16384}, {33233333, 32256}, {41666666, 32256}};
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(source, 3u);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].ns, want[i][0]) << i;
    EXPECT_EQ(got[i].gain, want[i][1]) << i;
  }
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(10), 0, nullptr, 0), 0u);
  EXPECT_EQ(e.UBTargetEIT(0, 0, 1, 100000), 400000u);
  EXPECT_EQ(e.UBTargetEIT(0, 0, 0, 100000), 100000u) << "kind 0 takes no table gain";
}

TEST_F(CameraAEEngine, BuiltInTablesBySourceAndSensorMode) {
  struct Case {
    unsigned long sensorMode;
    unsigned type;
    uint8_t source;
    uint16_t count;
    uint64_t firstNs;
    uint32_t lastGain;
  } const cases[] = {
      {0, 0, 0, 9, 8333333, 24576}, {0, 1, 0, 6, 8333333, 24576}, {0, 2, 0, 6, 8333333, 4367},  // alternative
      {0, 3, 0, 6, 833333, 16384},  {0, 4, 0, 6, 4900000, 24576}, {1, 4, 0, 5, 4900000, 24576},
      {0, 4, 3, 4, 16566666, 32256}, {1, 4, 2, 5, 4900000, 24576}, {2, 5, 0, 6, 4900000, 24576},
      {0, 6, 0, 6, 29900000, 24576}, {0, 8, 0, 3, 16566666, 24576}, {0, 11, 0, 2, 8333333, 256},
      {0, 14, 0, 5, 833333, 24576},
  };
  for (Case const& c : cases) {
    CAEAFE x("AE", nullptr);
    EXPECT_EQ(x.ExposureGainTableSet(c.sensorMode, static_cast<eCAETableType>(c.type), 0, nullptr, c.source), 0u)
        << c.type;
    uint16_t count = 0;
    uint8_t source = 0;
    sCAEExpGainEntry out[16];
    x.ExposureGainTableGet(static_cast<eCAETableType>(c.type), &count, out, &source);
    EXPECT_EQ(count, c.count) << c.type << " " << c.sensorMode;
    EXPECT_EQ(source, c.source) << c.type;
    EXPECT_EQ(out[0].ns, c.firstNs) << c.type;
    EXPECT_EQ(out[count - 1].gain, c.lastGain) << c.type;
  }
  // Types 9 and 13 have no built-in table: the record stays as it was.
  sCAEExpGainEntry host[2] = {{1000000, 300, 0}, {2000000, 400, 0}};
  for (unsigned type : {9u, 13u}) {
    EXPECT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(type), 2, host, 1), 0u);
    EXPECT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(type), 0, nullptr, 0), 0u);
    uint16_t count = 0;
    uint8_t source = 0;
    e.ExposureGainTableGet(static_cast<eCAETableType>(type), &count, nullptr, &source);
    EXPECT_EQ(count, 2) << type;
    EXPECT_EQ(source, 1) << type;
  }
}

TEST_F(CameraAEEngine, BinningOnlyContextHalvesAtMaxEITOnceAndDoublesBackBelowAThird) {
  sEITParams binned{};
  binned.virtFrmWidth = 2348, binned.virtFrmHeight = 1632, binned.maxVirtFrmHeight = 1632, binned.minEIT = 157;
  binned.maxAGC = 1920, binned.maxHighAGC = 4096, binned.sensorClock = 46700000, binned.binningGain = 128;
  ASSERT_EQ(e.SetEITBoundaries(kContextConfig1, &binned), 0u);
  ASSERT_EQ(e.UpdateEITBoundaries(kContextConfig1), 0u);
  uint64_t const max = e.MaxEIT();
  // The frame came without binning: reaching maxEIT bins and halves.
  aetest::Stats s;
  s.Flat(100);
  sAEFrameMeta m = aetest::FrameMeta(3);
  m.contextConfig = 1;
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);  // the frame's binning gain 256
  EXPECT_EQ(e.AdjustTargetEIT(max, false), max / 2);
  EXPECT_EQ(e.AdjustTargetEIT(max, false), max);  // once
  EXPECT_EQ(e.AdjustTargetEIT(max / 2, false), max / 2);
  // Below maxEIT / 3: unbinned again, doubled.
  EXPECT_EQ(e.AdjustTargetEIT(max / 4, false), max / 2);
  EXPECT_EQ(e.AdjustTargetEIT(max / 4, false), max / 4);
}

// A context of a sensor's configuration: its line length, frame lengths
// and clock become the engine's; a binning gain of 0 (the configuration
// gives none) is unity, not a gain that would put every lux at 0.
TEST_F(CameraAEEngine, AContextWithoutABinningGainTakesUnity) {
  for (uint32_t given : {0u, 128u}) {
    SCOPED_TRACE(given);
    CAEAFE x("AE", nullptr);
    sEITParams t{};
    t.virtFrmWidth = 2216, t.virtFrmHeight = 5956, t.maxVirtFrmHeight = 11912;
    t.maxAGC = 0x800, t.maxHighAGC = 4096, t.sensorClock = 801600000, t.binningGain = given;
    ASSERT_EQ(x.SetEITBoundaries(kContextConfig0, &t), 0u);
    ASSERT_EQ(x.UpdateEITBoundaries(kContextConfig0), 0u);
    sAEMetaData out{};
    x.GetMetaData(nullptr, &out, nullptr);
    EXPECT_EQ(out.binningGain, given ? given : 256u);
    sAEControlParam c{};
    x.GetControlParam(&c);
    EXPECT_EQ(c.virtFrmWidth, 2216u);
    EXPECT_EQ(c.virtFrmHeight, 5956u);
    EXPECT_EQ(c.maxVirtFrmHeight, 11912u);
  }
}

TEST_F(CameraAEEngine, AFrameInAnUnconfiguredContextKeepsTheCurrentOneAndSaysItOnce) {
  aetest::Stats s;
  s.Flat(100);
  for (uint32_t i = 0; i < 4; ++i) {
    sAEFrameMeta m = aetest::FrameMeta(i);
    m.contextConfig = i < 3 ? 2 : 9;
    e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
    e.Process(60u << 16, &m, nullptr, 0, false, false);
    sAEMetaData out{};
    e.GetMetaData(&m, &out, nullptr);
  }
  // Configuration 2 once, 9 once; the timing stays that of context 0.
  size_t n = 0;
  for (size_t at = gLines.find("not configured"); at != std::string::npos; at = gLines.find("not configured", at + 1))
    ++n;
  EXPECT_EQ(n, 2u) << gLines;
  EXPECT_EQ(e.FlickerPeriod(), 389167u);
  sAEControlParam c{};
  e.GetControlParam(&c);
  EXPECT_EQ(c.virtFrmWidth, 2348u);
  // Malformed statistics likewise: said once until a good record comes.
  gLines.clear();
  aetest::Stats bad(16, 16);
  bad.Header()->tilesX = 40;
  sAEFrameMeta m = aetest::FrameMeta(5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e.SetStats(&m, bad.Header(), bad.Size(), nullptr, 0), kAEFail);
  EXPECT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  EXPECT_EQ(e.SetStats(&m, bad.Header(), bad.Size(), nullptr, 0), kAEFail);
  n = 0;
  for (size_t at = gLines.find("refused"); at != std::string::npos; at = gLines.find("refused", at + 1)) ++n;
  EXPECT_EQ(n, 2u) << gLines;
}

TEST_F(CameraAEEngine, InfoDumpsTheEngine) {
  e.ExposureGainTableSet(0, kCAETableLong, 0, nullptr, 0);
  yomble::testing::Clear();
  e.Info(yomble::testing::Collect);
  std::string const text = yomble::testing::Captured();
  EXPECT_NE(text.find("  numTilesX=16, numTilesY=16, numTilePixels=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  isStable: NO, exposureMode = 1, gainConvSpeed = (l2s 255, s2l 255)\n"), std::string::npos);
  EXPECT_NE(text.find("  maxAGC=1920, maxHighAGC=4096, maxEITOfOneFrame=3832093\n"), std::string::npos);
  EXPECT_NE(text.find("  tileWeights (16 x 16): \n"), std::string::npos);
  EXPECT_NE(text.find("   : 0025 0030 0035 0040 0044 0047 0050 0051 0051 0050 0047 0044 0040 0035 0030 0025  \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" OIS_LONG expGain [8] (exp 256666666, gain 0x6000)\n"), std::string::npos) << text;
}

}  // namespace

namespace {

// Context 0 full resolution; context 1 binned two-fold with twice the gain
// cap: the ratio between them is 2 x 2 = 4.
class CameraAEContextSwitch : public ::testing::Test {
 protected:
  CameraAEContextSwitch() {
    Contexts(e);
    s.Flat(2);  // a dark scene
  }
  static void Contexts(CAEAFE& x) {
    sEITParams c0{};
    c0.virtFrmWidth = 2348, c0.virtFrmHeight = 1632, c0.maxVirtFrmHeight = 1632, c0.minEIT = 157;
    c0.maxAGC = 1920, c0.maxHighAGC = 4096, c0.sensorClock = 46700000, c0.binningGain = 256;
    sEITParams c1 = c0;
    c1.maxHighAGC = 8192, c1.binningGain = 128;
    x.SetEITBoundaries(kContextConfig0, &c0);
    x.SetEITBoundaries(kContextConfig1, &c1);
    x.UpdateEITBoundaries(kContextConfig0);
  }
  static void Meter(CAEAFE& x, aetest::Stats& st) {
    sAEFrameMeta m = aetest::FrameMeta(5);
    m.contextConfig = x.ContextIndex();
    x.SetStats(&m, st.Header(), st.Size(), nullptr, 0);
    x.EstimateCurrentBrightness();
    x.EstimateCurrentBrightness();  // no tile change since the last frame
  }
  void Meter() { Meter(e, s); }
  CAEAFE e{"AE", nullptr};
  aetest::Stats s;
};

TEST_F(CameraAEContextSwitch, AutomaticSwitchToTheBinnedContextAtTheGainCapInTheDark) {
  e.ConfigureContextSwitch(kContextSwitchAuto);
  Meter();
  EITUpdateParams r{};
  e.SetParamsToMeetTargetEIT(e.MaxEIT(), &r, 0);  // the gain at its cap
  uint64_t const max = e.MaxEIT();
  // Below maxEIT: stays.
  EXPECT_EQ(e.AdjustTargetEIT(max / 2, false), max / 2);
  EXPECT_EQ(e.ContextIndex(), 0u);
  EXPECT_EQ(e.ContextResult(), -1);
  // Held or told to keep the context: stays.
  EXPECT_EQ(e.AdjustTargetEIT(max, true), max);
  EXPECT_EQ(e.ContextIndex(), 0u);
  // At maxEIT with the gain at its cap: context 1, the EIT on its binning.
  uint64_t const t = e.AdjustTargetEIT(max, false);
  EXPECT_EQ(e.ContextIndex(), 1u);
  EXPECT_EQ(e.ContextResult(), 1);
  EXPECT_EQ(e.ContextState(), 2u);  // settling
  EXPECT_EQ(t, e.CurrentParams().currentEIT / 2);
  uint32_t target = 0;
  e.GetTargetBrightness(&target);
  EXPECT_EQ(target, 100u);
  sAEControlParam c{};
  e.GetControlParam(&c);
  EXPECT_EQ(c.maxHighAGC, 8192u);
}

TEST_F(CameraAEContextSwitch, TheBinnedContextIsTakenBelowTheTransitionPointOfFifty) {
  // At the longest exposure with the gain at its cap, the automatic switch
  // to context 1 happens only in a scene at or below the transition point
  // (50 unless the host sets another) times the contexts' ratio. A sweep of
  // scene brightnesses decides the same with the point left alone as with
  // it set to 50, and crosses the point.
  bool switched = false, stayed = false;
  for (uint32_t luma = 1; luma <= 400; luma += 3) {
    uint32_t decided[2] = {};
    for (int set = 0; set < 2; ++set) {
      CAEAFE x("AE", nullptr);
      Contexts(x);
      if (set) x.SetContextSwitchTransitionPoint(50);
      x.ConfigureContextSwitch(kContextSwitchAuto);
      aetest::Stats st;
      st.Flat(luma);
      Meter(x, st);
      EITUpdateParams r{};
      x.SetParamsToMeetTargetEIT(x.MaxEIT(), &r, 0);
      x.AdjustTargetEIT(x.MaxEIT(), false);
      decided[set] = x.ContextIndex();
    }
    EXPECT_EQ(decided[0], decided[1]) << "luma " << luma;
    (decided[0] ? switched : stayed) = true;
  }
  EXPECT_TRUE(switched);
  EXPECT_TRUE(stayed);
}

TEST_F(CameraAEContextSwitch, ForcedContextsAndTheWayBack) {
  e.ConfigureContextSwitch(kContextSwitchForce1);
  Meter();
  e.AdjustTargetEIT(1000, false);
  EXPECT_EQ(e.ContextIndex(), 1u);
  EXPECT_EQ(e.ContextState(), 0u);  // no settling outside the automatic mode
  // Forced back: the default target again.
  e.ConfigureContextSwitch(kContextSwitchForce0);
  e.AdjustTargetEIT(1000, false);
  EXPECT_EQ(e.ContextIndex(), 0u);
  EXPECT_EQ(e.ContextResult(), 0);
  uint32_t target = 0;
  e.GetTargetBrightness(&target);
  EXPECT_EQ(target, 200u);
  // A context 1 that was never configured: the switch does not happen.
  CAEAFE bare("AE", nullptr);
  bare.ConfigureContextSwitch(kContextSwitchForce1);
  sEITParams c0{};
  c0.virtFrmWidth = 2348, c0.virtFrmHeight = 1632, c0.maxVirtFrmHeight = 1632, c0.sensorClock = 46700000;
  c0.maxHighAGC = 4096, c0.binningGain = 256;
  bare.SetEITBoundaries(kContextConfig0, &c0);
  bare.AdjustTargetEIT(1000, false);
  EXPECT_EQ(bare.ContextIndex(), 0u);
}

TEST_F(CameraAEContextSwitch, TheSwitchPointFollowsTheContextCurve) {
  // The scene brightness the switch compares with the host's transition
  // point is each tile's luma (scaled to the longest exposure and weighted)
  // through the context curve. The brightest flat scene that still takes
  // context 1 therefore moves with the curve's nodes: a table of the host's
  // transition points and the brightest tile luma that switches at each.
  auto lastSwitching = [&](uint32_t point) {
    uint32_t last = 0;
    for (uint32_t luma = 1; luma <= 1023; ++luma) {
      CAEAFE x("AE", nullptr);
      Contexts(x);
      x.SetContextSwitchTransitionPoint(point);
      x.ConfigureContextSwitch(kContextSwitchAuto);
      aetest::Stats st;
      st.Flat(luma);
      Meter(x, st);
      EITUpdateParams r{};
      x.SetParamsToMeetTargetEIT(x.MaxEIT(), &r, 0);
      x.AdjustTargetEIT(x.MaxEIT(), false);
      if (x.ContextIndex() == 1) last = luma;
    }
    return last;
  };
  struct Case {
    uint32_t point, lastLuma;
  };
  // Up to 40 the curve is flat at unity; above it the nodes bend it.
  for (Case const c : {Case{40, 40}, Case{61, 60}, Case{80, 74}, Case{98, 82}})
    EXPECT_EQ(lastSwitching(c.point), c.lastLuma) << "point " << c.point;
}

}  // namespace
