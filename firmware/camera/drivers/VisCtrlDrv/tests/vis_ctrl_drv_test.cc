// The stabilisation control over the motion and lens services: a hub model
// posts an attitude every 5 ms of the virtual time the control waits in;
// frames write the state and transform records into a host buffer, the
// warper's calls are recorded; the motion waits of 4.5 and 9.1 ms; the
// frame record's characterisation and lens positions; malformed sizes,
// offsets and options.
#include "camera/vis_ctrl_drv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

_sQuaternion Shake(double t) {
  double const a = 0.004 * std::sin(2 * 3.14159265358979 * 7 * t) / 2;
  return {std::cos(a), std::sin(a), 0, 0};
}

// The sensor hub: one attitude every 5 ms of virtual time (µs clock).
struct Hub {
  explicit Hub(CMotionService* s) : service(s) {}
  CMotionService* service;
  uint64_t nowUs = 0, nextUs = 0;
  std::vector<uint32_t> delays;
  void Post(uint64_t t) {
    sMotionDataMeta m{};
    m.kind = 2;
    m.sampleTime = m.timeStamp = t;
    m.attitude = Shake(t / 1e6);
    m.gravity = {0, 0.5f, 2.0f};
    service->AddMotionData(&m);
  }
  // Samples up to `t`, every 5 ms.
  void RunTo(uint64_t t) {
    for (; nextUs <= t; nextUs += 5000) Post(nextUs);
    nowUs = t;
  }
  static void Delay(void* c, uint32_t ms) {
    auto* h = static_cast<Hub*>(c);
    h->delays.push_back(ms);
    h->RunTo(h->nowUs + ms * 1000ull);
  }
};

// A control of channel 0 whose motion waits run the hub; enabled unless told.
struct Control : CVisCtrlDrv {
  explicit Control(Hub& hub, bool enabled = true) : CVisCtrlDrv("VisCtrlDrv0", nullptr, 0) {
    SetDelay(Hub::Delay, &hub);
    SetEnabled(enabled);
  }
};

struct WarperRec : IVisWarper {
  std::vector<std::string> log;
  uint32_t status = 0;
  bool reports = true;
  uint32_t strips = 0;
  float first[9] = {};
  sVisGdc gdc{};
  uint32_t SetWarperM3DmaBuffer(float const (*h)[9], uint32_t n, uint32_t step, uint32_t inW, uint32_t inH,
                                uint32_t outW, uint32_t outH) override {
    Keep(h, n);
    log.push_back(Fmt("M3(%u,%u,%ux%u->%ux%u)", n, step, inW, inH, outW, outH));
    return status;
  }
  uint32_t SetWarperGDCM3DmaBuffer(float const (*h)[9], uint32_t n, uint32_t step, uint32_t inW, uint32_t inH,
                                   uint32_t outW, uint32_t outH, sVisGdc const& g) override {
    Keep(h, n);
    gdc = g;
    log.push_back(Fmt("GDCM3(%u,%u,%ux%u->%ux%u)", n, step, inW, inH, outW, outH));
    return status;
  }
  bool SetOutputPictureSizeFormat(uint32_t outW, uint32_t outH, uint32_t inW, uint32_t inH, uint32_t value,
                                  uint32_t format, uint32_t chromaH, uint32_t chromaV) override {
    log.push_back(Fmt("Output(%ux%u,%ux%u,%u,%u,%u,%u)", outW, outH, inW, inH, value, format, chromaH, chromaV));
    return reports;
  }
  uint32_t SetupWarpConfig(uint32_t widthCode, uint32_t stripCode) override {
    log.push_back(Fmt("WarpConfig(%u,%u)", widthCode, stripCode));
    return 0;
  }
  void Keep(float const (*h)[9], uint32_t n) {
    strips = n;
    if (n) std::memcpy(first, h[0], sizeof first);
  }
  template <class... A>
  static std::string Fmt(char const* f, A... a) {
    char b[160];
    std::snprintf(b, sizeof b, f, a...);
    return b;
  }
};

uint32_t Word(std::vector<uint8_t> const& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

constexpr uint32_t kState = 0x100, kTransform = 0x10000;

// A 1920x1080 channel with the hub a frame ahead (no waits), the records
// in a host buffer, and a frame every 33 ms.
class VisCtrlDrvTest : public ::testing::Test {
 protected:
  KernelHarness h;
  std::vector<uint8_t> hostBuf = std::vector<uint8_t>(0x20000, 0xEE);
  sVisHostMeta host{hostBuf.data(), hostBuf.size(), kState, kTransform};
  sVisFrameMeta frame{};
  _sVisProcessFrameInfo info{1920, 1080, 1920, 1080, 1920, 1080, 7, 1, 1, 0, 0};

  void SetUp() override {
    frame.exposureUs = 10000;
    frame.readoutUs = 20000;
    frame.rows = 1080;
    frame.sensorMode = 0x4000;  // high byte 64: 6 slices of 32 rows, never waits
    frame.sensorOutputHeight = 1080;
  }
  // Frame n at 33 ms steps from 1 s.
  uint32_t Frame(CVisCtrlDrv& d, Hub& hub, IVisWarper* w, int n, sVisGdc const* gdc = nullptr) {
    frame.frameTimeUs = 1000000 + 33000ull * n;
    hub.RunTo(frame.frameTimeUs + 40000);
    uint32_t result = 99;
    d.Process(&host, &frame, w, &info, nullptr, 0, &result, gdc);
    return result;
  }
};

TEST_F(VisCtrlDrvTest, EachFrameWritesTheStateAndTransformRecordsAndProgramsTheWarper) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    Control d(hub);
    WarperRec w;
    for (int n = 1; n <= 4; ++n) {
      w.log.clear();
      EXPECT_EQ(Frame(d, hub, &w, n), 0u);
      ASSERT_TRUE(d.Initialised());
      // The state record: 4, the enabled flag, the option record.
      EXPECT_EQ(Word(hostBuf, kState), 4u);
      EXPECT_EQ(Word(hostBuf, kState + 4), 1u);
      EXPECT_EQ(std::memcmp(hostBuf.data() + kState + 8, d.OptionRecord(), kVisOptionRecord), 0);
      // The transform record: the pipeline's strips (at most 48), as it made them.
      uint32_t const strips = Word(hostBuf, kTransform + 4);
      EXPECT_EQ(Word(hostBuf, kTransform), 4u);
      EXPECT_EQ(strips, uint32_t(d.Core().transform.strips));
      EXPECT_LE(strips, kVisMaxStrips);
      for (uint32_t k = 0; k < strips * 9; ++k) {
        float v;
        std::memcpy(&v, hostBuf.data() + kTransform + 8 + 4 * k, 4);
        ASSERT_TRUE(std::isfinite(v));
      }
      // The warper: at most 47 strips of 32 rows, the frame in, the core's output out; width code 1 (1920).
      uint32_t const warped = strips < kVisWarperStrips ? strips : kVisWarperStrips;
      int const ow = d.Core().transform.outputWidth, oh = d.Core().transform.outputHeight;
      ASSERT_EQ(w.log.size(), 2u) << n;
      EXPECT_EQ(w.log[0], WarperRec::Fmt("M3(%u,32,1920x1080->%dx%d)", warped, ow, oh));
      EXPECT_EQ(w.log[1], "WarpConfig(1,0)");
      EXPECT_EQ(w.strips, warped);
      EXPECT_EQ(d.Strips(), warped);
      // The warper's first strip is the record's times the margin translation.
      float t[9];
      std::memcpy(t, hostBuf.data() + kTransform + 8, sizeof t);
      int const mh = d.Core().transform.marginH, mv = d.Core().transform.marginV;
      EXPECT_NEAR(w.first[2], t[2] + t[0] * mh + t[1] * mv, 1e-3);
      EXPECT_NEAR(w.first[5], t[5] + t[3] * mh + t[4] * mv, 1e-3);
    }
    // 1920x1080 over 1.1 (the default margins), cut to multiples of 16 and 8.
    EXPECT_EQ(d.Core().transform.outputWidth, 1744);
    EXPECT_EQ(d.Core().transform.outputHeight, 976);
    // Only new samples reach the pipeline: about 33 ms of them per frame.
    EXPECT_GE(d.FrameRecord().motionCount, 6u);
    EXPECT_LE(d.FrameRecord().motionCount, 8u);
    EXPECT_EQ(d.LongestWaitMs(), 0u);
  });
}

TEST_F(VisCtrlDrvTest, TheMotionWaitCoversTheFrameEnd) {
  // Mode 0x7300 (high byte 115) ends the frame at start + readout / scale:
  // with 1600x900 scaled to 1000 wide and a crop ratio of 0.25 the scale is
  // 2, so a frame at 1000 ms with 20 ms readout and 10 ms exposure ends at
  // 1003 + 10 = 1013 ms.
  struct Case {
    char const* name;
    uint32_t mode;
    uint64_t lastSampleUs;
    std::vector<uint32_t> delays;
  } const cases[] = {
      {"lag 4.5: 1 ms, then 1 ms at a time until the next sample", 0x7300, 1008500, {1, 1, 1, 1, 1}},
      {"lag 9.1: 10 ms at once, no polling", 0x7300, 1003900, {10}},
      {"lag 0.5: 5 ms", 0x7300, 1012500, {5}},
      {"data past the end: no wait", 0x7300, 1013500, {}},
      {"above 0x7800 the end is half as far: lag 0.5", 0x7900, 1007500, {5}},
      {"mode 114 never waits", 0x7200, 1003900, {}},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      CMotionService ms;
      Hub hub(&ms);
      // Samples every 5 ms ending at the given one.
      hub.nextUs = c.lastSampleUs - 5000 * 20;
      hub.RunTo(c.lastSampleUs);
      Control d(hub, false);
      d.SetCropRatio(0.25);
      frame.sensorMode = c.mode;
      frame.frameTimeUs = 1000000;
      _sVisProcessFrameInfo i{1600, 900, 1600, 900, 1000, 563, 7, 1, 1, 0, 0};
      uint32_t result = 99;
      d.Process(&host, &frame, nullptr, &i, nullptr, 0, &result, nullptr);
      EXPECT_EQ(hub.delays, c.delays) << c.name;
      uint32_t total = 0;
      for (uint32_t v : c.delays) total += v;
      EXPECT_EQ(d.LongestWaitMs(), total) << c.name;
      EXPECT_EQ(result, 0u) << c.name;
      // Without the enabled flag only the motion is collected: every
      // sample back to exposure + 6 ms before the frame, and what came
      // during the wait.
      EXPECT_FALSE(d.Initialised()) << c.name;
      EXPECT_GT(d.RingCount(), 0u) << c.name;
      EXPECT_EQ(Word(hostBuf, kState + 4), 0u) << c.name;
      EXPECT_EQ(Word(hostBuf, kTransform + 4), 0u) << c.name;
    }
  });
}

TEST_F(VisCtrlDrvTest, FirstCopyReachesBackToExposurePlusSixMilliseconds) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    hub.RunTo(1100000);  // 0 to 1.1 s
    CVisCtrlDrv d("VisCtrlDrv0", nullptr, 0);
    frame.frameTimeUs = 1050000;
    frame.exposureUs = 4000;
    d.Process(&host, &frame, nullptr, &info, nullptr, 0, nullptr, nullptr);
    // From 1.04 s (10 ms before the frame) to 1.1 s: 13 samples.
    EXPECT_EQ(d.RingCount(), 13u);
    // The next frame copies only the newer ones.
    hub.RunTo(1133000);
    frame.frameTimeUs = 1083000;
    d.Process(&host, &frame, nullptr, &info, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(d.RingCount(), 13u + 6u);
  });
}

TEST_F(VisCtrlDrvTest, WithoutAMotionServiceOrASampleOnlyTheHeadersAreWritten) {
  h.Run([&] {
    CVisCtrlDrv d("VisCtrlDrv0", nullptr, 0);
    d.SetEnabled(true);
    WarperRec w;
    uint32_t result = 99;
    d.Process(&host, &frame, &w, &info, nullptr, 0, &result, nullptr);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(Word(hostBuf, kState), 4u);
    EXPECT_EQ(Word(hostBuf, kTransform + 4), 0u);
    EXPECT_FALSE(d.Initialised());
    // A service without samples: the warning, and the frame is processed
    // with what there is.
    CMotionService ms;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    d.Process(&host, &frame, &w, &info, nullptr, 0, &result, nullptr);
    EXPECT_NE(yomble::testing::Captured().find("No pMotion data!!!\n"), std::string::npos);
    EXPECT_TRUE(d.Initialised());
    EXPECT_EQ(d.FrameRecord().motionCount, 0u);
    EXPECT_EQ(w.log.size(), 2u);
  });
}

TEST_F(VisCtrlDrvTest, ActiveOutputAndDistortionCorrection) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    Control d(hub);
    d.SetActive(true);
    d.SetStripStepExponentOverride(7);  // 128 rows: code 4
    info.value = 0x40, info.shift = 1;
    int header = 0, table = 0;
    sVisGdc const gdc{&header, &table, 1600, 1200};
    WarperRec w;
    EXPECT_EQ(Frame(d, hub, &w, 1, &gdc), 0u);
    ASSERT_EQ(w.log.size(), 3u);
    EXPECT_EQ(w.log[0].substr(0, 12), "GDCM3(8,128,");  // 976 rows of output in 8 strips of 128
    EXPECT_EQ(w.gdc.header, &header);
    EXPECT_EQ(w.gdc.table, &table);
    EXPECT_EQ(w.log[1], "Output(1920x1080,960x540,64,7,1,1)");
    EXPECT_EQ(w.log[2], "WarpConfig(1,3)");  // code 4 less the shift
    EXPECT_EQ(Word(hostBuf, kState + 4), 3u);
    // The valid rectangle: the largest 16:9 inside 1600 wide, centred.
    EXPECT_EQ(d.Core().transform.validRect.width, 1600);
    EXPECT_EQ(d.Core().transform.validRect.height, 900);
    EXPECT_EQ(d.Core().transform.validRect.x, 160);
    // A description without a width: the whole frame; an output the back
    // end does not take: no warp configuration.
    sVisGdc const whole{&header, &table, 0, 1200};
    w.log.clear();
    w.reports = false;
    w.status = 0xFFFFFFFF;
    EXPECT_EQ(Frame(d, hub, &w, 2, &whole), 0xFFFFFFFFu);
    EXPECT_EQ(d.Core().transform.validRect.width, 1920);
    EXPECT_EQ(d.Core().transform.validRect.height, 1080);
    EXPECT_EQ(w.log.size(), 2u);
  });
}

TEST_F(VisCtrlDrvTest, FrameRecordCharacterisationAndLensPositions) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    struct Case {
      char const* name;
      bool lensService, xy;
      uint32_t orientation;
      int32_t oisMode;
      float offsetLow, slopeHigh;
      uint32_t lensShift;
    } const cases[] = {
        {"no lens service: the defaults", false, false, 0, 0, 2742.1f, 0.7917f, 0},
        {"orientation 1: 2860 whatever the position", false, false, 1, 0, 2860.0f, 0.0f, 0},
        {"service default, no lens history: no lens shift", true, false, 0, 0, 2742.1f, 0.7917f, 0},
        {"a lens history: lens shift on", true, true, 0, 0, 2742.1f, 0.7917f, 1},
        {"orientation 1 turns it off", true, true, 1, 0, 2860.0f, 0.0f, 0},
        {"OIS mode 4 forces it off", true, true, 0, 4, 2742.1f, 0.7917f, 0},
    };
    for (Case const& c : cases) {
      std::unique_ptr<CLensService> lens;
      if (c.lensService) lens = std::make_unique<CLensService>("LensService", nullptr);
      if (c.xy)
        for (uint64_t t = 1000000; t < 1100000; t += 2000) {
          _sLenPositionXY xy{};
          xy.x = 1.5f, xy.y = -0.5f, xy.timeStamp = t * 6;  // 6 ticks a microsecond
          lens->AddLenXYPos(0, &xy);
        }
      Control d(hub);
      frame.orientation = c.orientation;
      frame.oisMode = c.oisMode;
      Frame(d, hub, nullptr, 1);
      _sGvsFrameRecord const& r = d.FrameRecord();
      EXPECT_EQ(r.lens.sensorID, 4u) << c.name;
      EXPECT_EQ(r.lens.integratorInfo, 3) << c.name;
      EXPECT_EQ(r.lens.lensCoefficientsValid, 1) << c.name;
      EXPECT_FLOAT_EQ(r.lens.lensCoefficients[0], 48.0f) << c.name;
      EXPECT_FLOAT_EQ(r.lens.lensCoefficients[1], c.offsetLow) << c.name;
      EXPECT_FLOAT_EQ(r.lens.lensCoefficients[4], c.slopeHigh) << c.name;
      EXPECT_FLOAT_EQ(r.lens.gravityFactor, 36.67f) << c.name;
      uint32_t shift;
      std::memcpy(&shift, d.OptionRecord() + 64, 4);
      EXPECT_EQ(shift, c.lensShift) << c.name;
      // Lens positions only with lens-shift compensation: up to 128, the
      // history's 50.
      EXPECT_EQ(r.hallCount, c.lensShift ? 50u : 0u) << c.name;
      if (c.lensShift) {
        EXPECT_FLOAT_EQ(r.hall[0].position.x, 1.5f);
        EXPECT_DOUBLE_EQ(r.hall[49].time, 1.098);
      }
      // The principal point, the hall value (the samples' third side
      // value), the frame time.
      EXPECT_FLOAT_EQ(r.cx, 959.0f) << c.name;
      EXPECT_FLOAT_EQ(r.cy, 539.0f) << c.name;
      EXPECT_FLOAT_EQ(r.hallValue, 2.0f) << c.name;
      EXPECT_EQ(r.seconds, 1u) << c.name;
      EXPECT_EQ(r.nanoseconds, 33000000u) << c.name;
      EXPECT_FLOAT_EQ(r.zoom, 1.1f) << c.name;
    }
    // A longer history than a frame takes: the newest and the 127 before it.
    CLensService lens("LensService", nullptr);
    for (uint64_t t = 1000000; t < 1400000; t += 2000) {
      _sLenPositionXY xy{};
      xy.x = 1.5f, xy.y = -0.5f, xy.timeStamp = t * 6;
      lens.AddLenXYPos(0, &xy);
    }
    Control d(hub);
    frame.orientation = 0;
    frame.oisMode = 0;
    Frame(d, hub, nullptr, 1);
    EXPECT_EQ(d.FrameRecord().hallCount, 128u);
    EXPECT_DOUBLE_EQ(d.FrameRecord().hall[0].time, 1.144);   // 1.398 s - 127 x 2 ms
    EXPECT_DOUBLE_EQ(d.FrameRecord().hall[127].time, 1.398);
  });
}

TEST_F(VisCtrlDrvTest, MalformedInputIsRefusedWithoutHarm) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    struct Case {
      char const* name;
      _sVisProcessFrameInfo info;
      uint32_t state, transform;
      int sliceOverride;
      bool initialised, warped;
    } const cases[] = {
        {"zero input height", {1920, 1080, 1920, 0, 1920, 1080, 0, 0, 0, 0, 0}, kState, kTransform, 0, false, false},
        {"zero scaled height", {1920, 1080, 1920, 1080, 1920, 0, 0, 0, 0, 0, 0}, kState, kTransform, 0, false, false},
        {"zero scaled width", {1920, 1080, 1920, 1080, 0, 1080, 0, 0, 0, 0, 0}, kState, kTransform, 0, false, false},
        {"records past the buffer", {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 0, 0, 0}, 0x1FFF0, 0x1FF00, 0, true,
         true},
        {"misaligned records", {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 0, 0, 0}, kState + 2, kTransform + 1, 0,
         true, true},
        {"seven slices: the core refuses", {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 0, 0, 0}, kState, kTransform, 7,
         false, false},
        {"a huge shift", {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 0, 7, 99}, kState, kTransform, 0, true, true},
    };
    for (Case const& c : cases) {
      std::fill(hostBuf.begin(), hostBuf.end(), 0xEE);
      Control d(hub);
      d.SetActive(true);
      d.SetSliceOverride(c.sliceOverride);
      sVisHostMeta hm{hostBuf.data(), hostBuf.size(), c.state, c.transform};
      _sVisProcessFrameInfo i = c.info;
      WarperRec w;
      frame.frameTimeUs = 2000000;
      hub.RunTo(2040000);
      uint32_t result = 99;
      d.Process(&hm, &frame, &w, &i, nullptr, 0, &result, nullptr);
      EXPECT_EQ(d.Initialised(), c.initialised) << c.name;
      EXPECT_EQ(!w.log.empty(), c.warped) << c.name;
      EXPECT_EQ(result, 0u) << c.name;
      // The sizes come back as they were.
      EXPECT_EQ(std::memcmp(&i, &c.info, sizeof i), 0) << c.name;
      // Nothing written where a record does not fit.
      if (c.state != kState || c.transform != kTransform) {
        for (uint8_t b : hostBuf) ASSERT_EQ(b, 0xEE) << c.name;
      }
    }
    // Null frame, null sizes, null host: nothing at all.
    CVisCtrlDrv d("VisCtrlDrv0", nullptr, 0);
    d.SetEnabled(true);
    uint32_t result = 99;
    d.Process(&host, nullptr, nullptr, &info, nullptr, 0, &result, nullptr);
    EXPECT_EQ(result, 0u);
    d.Process(&host, &frame, nullptr, nullptr, nullptr, 0, &result, nullptr);
    d.Process(nullptr, &frame, nullptr, &info, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(d.Initialised());
  });
}

TEST_F(VisCtrlDrvTest, TheHostDebugDumpNeedsTheWholeStateArea) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    Control d(hub);
    WarperRec w;
    w.status = 5;
    Frame(d, hub, &w, 1);
    // The dump: the frame record at +0x4c, the strip transforms at
    // +0x1f6c, the warp status at +0x5ff4, the core at +0x8018.
    EXPECT_EQ(std::memcmp(hostBuf.data() + kState + 0x4c, &d.FrameRecord(), sizeof(_sGvsFrameRecord)), 0);
    EXPECT_EQ(Word(hostBuf, kState + 0x5ff4), 5u);
    EXPECT_EQ(std::memcmp(hostBuf.data() + kState + 0x8018, &d.Core(), sizeof(_sGVSStorageCore)), 0);
    // The transforms as the transform record carries them (48 of nine floats).
    EXPECT_EQ(std::memcmp(hostBuf.data() + kState + 0x1f6c, hostBuf.data() + kTransform + 8, 48 * 9 * 4), 0);
    // The option record at +8: base strength 80, 6 slices of 32 rows for
    // the sensor mode's high byte 64.
    EXPECT_EQ(Word(hostBuf, kState + 8 + 8), 80u);
    EXPECT_EQ(Word(hostBuf, kState + 8 + 24), 6u);
    EXPECT_EQ(Word(hostBuf, kState + 8 + 28), 32u);
    // A state record whose dump would pass the buffer's end keeps its head only.
    std::fill(hostBuf.begin(), hostBuf.end(), 0xEE);
    host.stateOffset = uint32_t(hostBuf.size() - CVisCtrlDrv::kDumpEnd + 4);
    Frame(d, hub, &w, 2);
    EXPECT_EQ(Word(hostBuf, host.stateOffset), 4u);
    EXPECT_EQ(Word(hostBuf, host.stateOffset + CVisCtrlDrv::kDumpFrameRecord), 0xEEEEEEEEu);
  });
}

TEST_F(VisCtrlDrvTest, FortyEightStripsInTheRecordAndFortySevenToTheWarper) {
  h.Run([&] {
    CMotionService ms;
    Hub hub(&ms);
    Control d(hub);
    // 1536 rows over 1.01 (a crop ratio of 0.01): 1520 output rows, 48
    // strips of 32.
    d.SetCropRatio(0.01);
    info = {1920, 1536, 1920, 1536, 1920, 1536, 7, 1, 1, 0, 0};
    WarperRec w;
    EXPECT_EQ(Frame(d, hub, &w, 1), 0u);
    EXPECT_EQ(d.Core().transform.outputHeight, 1520);
    EXPECT_EQ(Word(hostBuf, kTransform + 4), 48u);
    EXPECT_EQ(w.strips, 47u);
    EXPECT_EQ(w.log[0].substr(0, 9), "M3(47,32,");
  });
}

}  // namespace
