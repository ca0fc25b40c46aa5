// The lens-shading filter on the kernel: the controller's default set-up,
// a 17 x 13 calibration and a crop, then each frame from the capture gives
// one shading record, the modulation weight by brightness and gain, the
// reuse of stored profiles, and every command refusing malformed input
// while keeping what it had.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/lsc_filter.h"
#include "isp/front_end.h"
#include "capture.h"
#include "kernel_harness.h"
#include "lsc_fixture.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;

std::string gInfo;
int InfoCapture(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gInfo += line;
  return n;
}

struct Record {
  bool hasBuffer;
  uint32_t counter = 0;
  uint8_t changed = 0;
  sLSCStateBlock state{};
  uint16_t adjPlane2 = 0;  // a cell of the adjusted profile
  uint16_t basePlane0 = 0;
  uint32_t adjustedDivisor = 0;
  uint32_t window[4] = {};  // the sensor window used, at byte 147876
};

// The capture's side of "LSCOut": records each shading record and keeps the
// newest buffer to hand back with the next frame.
class CaptureSide : public CFilter {
 public:
  CaptureSide() : CFilter("ICSide", nullptr, 30, 1, 0, 0) {}
  std::vector<Record> seen;
  CBuffer* last = nullptr;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    Record r{count && b[0]};
    if (r.hasBuffer) {
      auto const* m = static_cast<sLensShadingMeta const*>(b[0]->Data(0));
      r.counter = m->settingCounter, r.changed = m->changed, r.state = m->state;
      r.adjPlane2 = m->adjusted.plane[2][6 * 17 + 8], r.basePlane0 = m->base.plane[0][0];
      r.adjustedDivisor = m->adjusted.divisor;
      std::memcpy(r.window, static_cast<uint8_t const*>(b[0]->Data(0)) + 147876, sizeof r.window);
      if (last) last->Release(false, false);
      last = b[0];
      last->Retain(false, false);
    }
    seen.push_back(r);
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

struct World {
  CLSC2* lsc = nullptr;
  CaptureSide* side = nullptr;
  CPipe *frames = nullptr, *stats = nullptr, *out = nullptr;
  CBufferPoolStatic *pool = nullptr, *metaPool = nullptr;
  std::unique_ptr<sCIspCmdVelmorChLSCConfigure> calib = lsctest::Calibration();

  explicit World(unsigned long poolDepth = 7) {
    lsc = new CLSC2("LSC20", nullptr, 20, 0);
    side = new CaptureSide;
    EXPECT_EQ(side->Spawn(4096, 0, nullptr, false), 0u);
    frames = new CPipe("ICLSCOut", nullptr, 8);
    stats = new CPipe("Stat2LSC", nullptr, 8);
    out = new CPipe("LSCOut", nullptr, 8);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const size[1] = {sizeof(sLensShadingMeta)}, mSize[1] = {sizeof(sLSCFrameMeta)};
    pool = new CBufferPoolStatic("LSCPool", nullptr, poolDepth, 1, size, align, stride);
    metaPool = new CBufferPoolStatic("Meta", nullptr, 4, 1, mSize, align, stride);
    EXPECT_EQ(lsc->BindInput(0, frames), 0u);
    EXPECT_EQ(lsc->BindInput(1, stats), 0u);
    EXPECT_EQ(lsc->BindOutput(0, out), 0u);
    EXPECT_EQ(lsc->BindBufferPool(0, pool), 0u);
    EXPECT_EQ(side->BindInput(0, out), 0u);
    EXPECT_EQ(side->Start(), 0u);
    EXPECT_EQ(lsc->Start(), 0u);
  }
  ~World() {
    lsc->Stop();
    side->Stop();
    if (side->last) side->last->Release(false, false);
    delete lsc;
    delete side;
    delete frames, delete stats, delete out;
    delete pool, delete metaPool;
  }

  // The controller's default set-up of a channel, every command waited for.
  void DefaultSetup() {
    EXPECT_EQ(lsc->LensShadingEnableSet(true, true), 0u);
    EXPECT_EQ(lsc->ALSCOperationModeSet(0, true), 0u);
    EXPECT_EQ(lsc->ALSCCTFilterSet(1, true), 0u);
    EXPECT_EQ(lsc->ALSCCTThresholdSet(50, true), 0u);
    EXPECT_EQ(lsc->ALSCCTConvSpeedSet(64, 256, true), 0u);
    EXPECT_EQ(lsc->ALSEnableSet(false, 1, true), 0u);
  }

  sLSCFrameMeta meta{};
  void Frame(bool withPrevious = true, uint32_t extraWord = 1) {
    CBuffer* m = metaPool->Get(0);
    ASSERT_TRUE(m);
    std::memcpy(m->Data(0), &meta, sizeof meta);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 4);
    CBuffer* prev = withPrevious ? side->last : nullptr;
    msg.ref.count = prev ? 2 : 1;
    msg.ref.buffers[0] = m, msg.ref.buffers[1] = prev;
    std::memcpy(msg.ref.extra, &extraWord, 4);
    ASSERT_EQ(frames->Post(&msg, 0), 0u);
    m->Release(false, false);
  }
};

sLSParamsCropped Crop() { return lsctest::DirectCrop(); }

class CameraLSCFilter : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(CameraLSCFilter, CalibrationAndCropThenOneRecordPerFrame) {
  h.Run([] {
    World w;
    EXPECT_TRUE(w.lsc->Spawned());
    w.DefaultSetup();
    // Without a calibration and a crop, frames are released unprocessed.
    w.meta.brightness = 110, w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 256, w.meta.adaptiveUpdate = 1;
    w.Frame();
    EXPECT_TRUE(w.side->seen.empty());
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 4);
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    // The filter keeps its own copy: the host's record may change.
    w.calib->desc[0].cols = 999;
    EXPECT_TRUE(w.lsc->HasCalibration());
    w.Frame();
    EXPECT_TRUE(w.side->seen.empty());
    // The crop generates the profiles and posts a record.
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    ASSERT_EQ(w.side->seen.size(), 1u);
    EXPECT_TRUE(w.side->seen[0].hasBuffer);
    EXPECT_EQ(w.side->seen[0].changed, 1);
    EXPECT_EQ(w.side->seen[0].basePlane0, lsctest::Value(0, 0, 0));
    // Each frame: one record; the counter rises by one a record.
    for (int f = 0; f < 3; ++f) w.Frame();
    ASSERT_EQ(w.side->seen.size(), 4u);
    for (int f = 1; f <= 3; ++f) {
      EXPECT_TRUE(w.side->seen[f].hasBuffer);
      EXPECT_EQ(w.side->seen[f].counter, static_cast<uint32_t>(f));
    }
    EXPECT_EQ(w.lsc->SettingCounter(), 3u);
    // Bright frames at unity gain (T < 16): target 110, full strength; the
    // same weight and crop reuse the stored profiles.
    EXPECT_EQ(w.side->seen[3].state.weight, 256u);
    EXPECT_EQ(w.lsc->Regenerations(), 2u);  // the crop and the first frame (no record before it)
    gInfo.clear();
    w.lsc->Info(&InfoCapture);
    EXPECT_NE(gInfo.find("  settingCounter 3\n"), std::string::npos);
    w.lsc->Stop();
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 4);
  });
}

TEST_F(CameraLSCFilter, ModulationWeightFromBrightnessAndGain) {
  h.Run([] {
    World w;
    w.DefaultSetup();
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    // Brightness 60, kept 110, total gain 4 x 4 x 4 = 64: s = 85, kept, and
    // w = (256 x 45 + 64 x 25) / 70 = 187.
    w.meta.brightness = 60;
    w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 1024;
    w.Frame();
    ASSERT_EQ(w.side->seen.size(), 2u);
    EXPECT_EQ(w.side->seen[1].state.keptBrightness, 85u);
    EXPECT_EQ(w.side->seen[1].state.weight, 187u);
    // The adjusted profile at strength 187: f = s + (1 - s) 8192 / g0 at the centre.
    float const s = 187 / 256.0f;
    uint16_t const g0 = lsctest::Value(0, 6, 8), v = lsctest::Value(1, 6, 8);
    EXPECT_EQ(w.side->seen[1].adjPlane2, static_cast<uint16_t>((s + (1 - s) * 8192.0f / g0) * v));
    uint32_t const regenerations = w.lsc->Regenerations();
    // An event flag holds the weight for that frame and the two after it.
    w.meta.brightness = 20;
    w.meta.eventFlag = 1;
    w.Frame();
    w.meta.eventFlag = 0;
    w.Frame();
    w.Frame();
    for (size_t i = 2; i <= 4; ++i) EXPECT_EQ(w.side->seen[i].state.weight, 187u) << i;
    EXPECT_EQ(w.lsc->Regenerations(), regenerations);  // same weight, same crop: reused
    w.Frame();
    EXPECT_LT(w.side->seen[5].state.weight, 187u);
    EXPECT_EQ(w.lsc->Regenerations(), regenerations + 1);
    // Below a total gain of 16 the target is 110 whatever the brightness.
    w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 256;
    for (int f = 0; f < 30; ++f) w.Frame();
    EXPECT_EQ(w.side->seen.back().state.keptBrightness, 110u);
    EXPECT_EQ(w.side->seen.back().state.weight, 256u);
    // A manual weight of at most 256 wins.
    ASSERT_EQ(w.lsc->PropertyWrite(768, 100, -1), 0u);
    w.Frame();
    EXPECT_EQ(w.side->seen.back().state.weight, 100u);
  });
}

// A frame's profiles keep a headroom of 1.1 over their largest gain while
// the adaptive shading updates them, 1.0 otherwise: a manual weight stops
// the updates, so it takes no headroom though the adaptive shading is on.
TEST_F(CameraLSCFilter, TheHeadroomFollowsTheAdaptiveUpdate) {
  struct Case {
    char const* what;
    bool adaptive, manual;
    float headroom;
  } const cases[] = {
      {"adaptive shading off", false, false, 1.0f},
      {"adaptive updates", true, false, 1.1f},
      {"a manual weight", true, true, 1.0f},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      World w;
      w.DefaultSetup();
      ASSERT_EQ(w.lsc->ALSEnableSet(c.adaptive, kALSMethodPolynomial, true), 0u);
      // Mode 1 normalises the adjusted profile by its largest gain and the
      // headroom.
      ASSERT_EQ(w.lsc->LensShadingModeSet(1, true), 0u);
      ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
      ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
      if (c.manual) {
        ASSERT_EQ(w.lsc->PropertyWrite(768, 256, -1), 0u);
      }
      w.Frame();
      ASSERT_EQ(w.side->seen.size(), 2u);
      // The adjusted profile at full strength (no gain, the target 110,
      // or the manual 256): its largest gain is the calibration's
      // (channel 3 at a corner).
      float const largest = lsctest::Value(3, 0, 0);
      EXPECT_EQ(w.side->seen[1].state.weight, 256u);
      EXPECT_EQ(w.side->seen[1].adjustedDivisor, static_cast<uint32_t>(largest * c.headroom + 0.5f));
    }
  });
}

TEST_F(CameraLSCFilter, EmptyPoolGivesAnEmptySlot) {
  h.Run([] {
    World w(1);
    w.DefaultSetup();
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    ASSERT_EQ(w.side->seen.size(), 1u);
    // The capture side holds the only buffer.
    w.Frame();
    ASSERT_EQ(w.side->seen.size(), 2u);
    EXPECT_FALSE(w.side->seen[1].hasBuffer);
  });
}

TEST_F(CameraLSCFilter, PropertiesRoundTrip) {
  h.Run([] {
    World w;
    struct Case {
      unsigned property, value, back;
    } const cases[] = {
        {768, 300, 300}, {769, (120u << 16) | 7, (120u << 16) | 7}, {770, (200u << 16) | 30, (200u << 16) | 30},
        {771, 0x10, 0x10}, {772, 5, 1}, {773, 2, 2},
    };
    for (Case const& c : cases) {
      EXPECT_EQ(w.lsc->PropertyWrite(c.property, c.value, -1), 0u) << c.property;
      unsigned v = 0;
      EXPECT_EQ(w.lsc->PropertyRead(c.property, &v), 0u) << c.property;
      EXPECT_EQ(v, c.back) << c.property;
    }
    unsigned v = 77;
    EXPECT_EQ(w.lsc->PropertyRead(999, &v), kAFRefused);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(w.lsc->PropertyWrite(999, 1, -1), kAFRefused);
  });
}

// A polynomial table read back holds what was set (the count is the last
// set, for whichever table); a fifth table is refused with nothing
// written. The test pattern halves the adaptive engine's resolution (1),
// restores it (0) and leaves it for any other pattern.
TEST_F(CameraLSCFilter, PolynomialTablesReadBackAndTheTestPatternHalvesTheEngine) {
  h.Run([] {
    World w;
    int64_t const coeffs[4] = {-5, 6, 7, 8};
    ASSERT_EQ(w.lsc->ALSPolynomialTableSet(1, 3, 4500, coeffs, true), 0u);
    uint8_t n = 0;
    uint32_t cct = 0;
    int64_t back[4] = {9, 9, 9, 9};
    ASSERT_EQ(w.lsc->ALSPolynomialTableGet(1, &n, &cct, back), 0u);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(cct, 4500u);
    EXPECT_EQ(std::vector<int64_t>(back, back + 4), (std::vector<int64_t>{-5, 6, 7, 9}));
    n = 77;
    EXPECT_EQ(w.lsc->ALSPolynomialTableGet(4, &n, &cct, back), kAFRefused);
    EXPECT_EQ(n, 77);
    struct Case {
      uint32_t pattern;
      bool half;
    } const patterns[] = {{1, true}, {7, true}, {0, false}, {2, false}};
    for (Case const& c : patterns) {
      EXPECT_EQ(w.lsc->ALSTestPatternSet(c.pattern, true), 0u) << c.pattern;
      EXPECT_EQ(w.lsc->Engine()->HalfMode(), c.half) << c.pattern;
    }
  });
}

TEST_F(CameraLSCFilter, MalformedCommandsKeepThePreviousState) {
  h.Run([] {
    World w;
    w.DefaultSetup();
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    uint16_t const cols = w.lsc->Generator()->CalibCols();
    // Calibrations.
    auto bad = lsctest::Calibration();
    bad->desc[2].rows = 70;
    EXPECT_EQ(w.lsc->LSParamsFullImageSet(bad.get(), lsctest::kLength), kAFRefused);
    EXPECT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), 60), kAFRefused);
    EXPECT_EQ(w.lsc->LSParamsFullImageSet(nullptr, lsctest::kLength), kAFRefused);
    EXPECT_TRUE(w.lsc->HasCalibration());
    EXPECT_EQ(w.lsc->Generator()->CalibCols(), cols);
    // The flash table: one plane.
    EXPECT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), sCIspCmdVelmorChLSCConfigure::kCoeffAt + 17 * 13 * 2,
                                          kLSCCalibFlash),
              0u);
    // Crops that do not fit: the last good one stays.
    sLSParamsCropped c = Crop();
    c.outWidth = 0;
    EXPECT_EQ(w.lsc->LSParamsCroppedImageSet(c, true), kAFRefused);
    c = Crop();
    c.shiftX = 7;  // a 64-pixel step is 0 units at that shift
    EXPECT_EQ(w.lsc->LSParamsCroppedImageSet(c, true), kAFRefused);
    EXPECT_EQ(w.lsc->Crop().outWidth, 2048u);
    // Modulation tables.
    sLSCModulationTable t{0, 128, {100, 50, 10}, {256, 128, 64}};
    EXPECT_EQ(w.lsc->LensShadingModulationTableSet(&t, nullptr), kAFRefused);
    t.count = 4;
    EXPECT_EQ(w.lsc->LensShadingModulationTableSet(&t, nullptr), kAFRefused);
    t.count = 3, t.threshold[2] = 200;  // not descending
    EXPECT_EQ(w.lsc->LensShadingModulationTableSet(&t, nullptr), kAFRefused);
    EXPECT_EQ(w.lsc->ModulationTable().threshold[0], 110u);  // the built-in table stays
    sLSCLuxModulationTable lux{5, {1, 2, 3}, {1, 1, 1}};
    t.threshold[2] = 10;
    EXPECT_EQ(w.lsc->LensShadingModulationTableSet(&t, &lux), kAFRefused);
    lux.count = 2;
    EXPECT_EQ(w.lsc->LensShadingModulationTableSet(&t, &lux), 0u);
    EXPECT_EQ(w.lsc->ModulationTable().threshold[0], 100u);
    // The adaptive engine's tables.
    int64_t const coeffs[4] = {1, 2, 3, 4};
    EXPECT_EQ(w.lsc->ALSPolynomialTableSet(4, 4, 3000, coeffs, true), kAFRefused);
    EXPECT_EQ(w.lsc->ALSPolynomialTableSet(0, 5, 3000, coeffs, true), kAFRefused);
    EXPECT_EQ(w.lsc->Engine()->ReferenceCCT(0), 2000u);
    std::vector<uint8_t> profiles(27272, 0);
    EXPECT_EQ(w.lsc->ALS2ProfileSet(profiles.data(), static_cast<uint32_t>(profiles.size())), kAFRefused);
    EXPECT_FALSE(w.lsc->Engine()->HostProfiles());
    // Raw blocks: id 5, id 35, short blocks, a CCT table of five, priority 0,
    // a raw-capture record whose sub-record lies outside it.
    struct Raw {
      char const* what;
      uint32_t id;
      unsigned long length;
      uint8_t b1;
      uint32_t w4;
    } const raws[] = {
        {"processing frequency", 5, 4, 1, 0}, {"id 35", 35, 20, 1, 0},     {"crop of 40 bytes", 7, 40, 1, 0},
        {"CCT table of five", 14, 40, 5, 0},  {"priority 0", 28, 8, 0, 0}, {"priority 300", 28, 8, 0, 300},
        {"table set of 12 bytes", 25, 12, 1, 0},
    };
    for (Raw const& r : raws) {
      uint8_t a[64] = {1, r.b1};
      std::memcpy(a + 4, &r.w4, 4);
      EXPECT_EQ(w.lsc->CmdPostAF(r.id, a, r.length, -1), kAFRefused) << r.what;
    }
    // Frames still run on the good calibration and crop.
    size_t const before = w.side->seen.size();
    w.meta.brightness = 110, w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 256;
    w.Frame();
    EXPECT_EQ(w.side->seen.size(), before + 1);
  });
}


// Raw reprocessing from a raw-capture record: the state restored from its
// sub-record C (by version), the frame's values from A and B; a record
// whose sub-records do not lie inside it is refused and processes nothing.
TEST_F(CameraLSCFilter, RawReprocessingFromARawCaptureRecord) {
  h.Run([] {
    World w;
    w.DefaultSetup();
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0}, size[1] = {8192};
    auto* raws = new CBufferPoolStatic("Raw", nullptr, 1, 1, size, align, stride);
    CBuffer* raw = raws->Get(0);
    ASSERT_TRUE(raw);
    auto* r = static_cast<uint8_t*>(raw->Data(0));
    auto put = [&](uint32_t at, auto v) { std::memcpy(r + at, &v, sizeof v); };
    auto build = [&](uint32_t offA, uint32_t offB, uint32_t offC) {
      std::memset(r, 0, 8192);
      put(0, uint16_t{806});
      put(20, offB), put(28, offA), put(36, offC);
      if (offC && uint64_t{offC} + 348 <= 8192) {
        put(offC + 4, uint16_t{1});
        put(offC + 64, uint32_t{5000});
        put(offC + 76, uint32_t{1}), put(offC + 80, uint16_t{90}), put(offC + 82, uint16_t{0});
        put(offC + 84, uint32_t{200}), put(offC + 272, uint32_t{1});
      }
      if (offA && uint64_t{offA} + 5256 <= 8192) {
        put(offA + 4, uint16_t{256}), put(offA + 8, uint16_t{256}), put(offA + 5252, uint32_t{256});
        put(offA + 36, uint32_t{1000}), put(offA + 1696, uint32_t{90});
      }
    };
    size_t const before = w.side->seen.size();
    struct Case {
      char const* what;
      uint32_t a, b, c;
    } const bad[] = {
        {"no C", 1024, 512, 0},
        {"C past the record", 1024, 512, 8000},
        {"A past the record", 7000, 512, 64},
        {"B past the record", 1024, 7900, 64},
        {"C offset past the size", 1024, 512, 0xFFFFFFF0},
    };
    for (Case const& c : bad) {
      build(c.a, c.b, c.c);
      EXPECT_EQ(w.lsc->ConfigRawReprocessLSC(nullptr, raw, nullptr), kAFRefused) << c.what;
    }
    EXPECT_EQ(w.side->seen.size(), before);
    build(1024, 512, 64);
    ASSERT_EQ(w.lsc->ConfigRawReprocessLSC(nullptr, raw, nullptr), 0u);
    ASSERT_EQ(w.side->seen.size(), before + 1);
    Record const& got = w.side->seen.back();
    EXPECT_EQ(got.state.cct, 5000u);
    EXPECT_EQ(got.state.weight, 200u);  // a raw frame keeps the restored weight
    EXPECT_EQ(got.state.keptBrightness, 90u);
    // The window from B's four words at 404.
    build(1024, 512, 64);
    put(512 + 404, uint16_t{11}), put(512 + 406, uint16_t{22}), put(512 + 408, uint16_t{33});
    put(512 + 410, uint16_t{44});
    ASSERT_EQ(w.lsc->ConfigRawReprocessLSC(nullptr, raw, nullptr), 0u);
    uint32_t const window[4] = {11, 22, 33, 44};
    EXPECT_EQ(std::memcmp(w.side->seen.back().window, window, sizeof window), 0);
    // Before version 19 the modulation fields take their defaults.
    build(1024, 512, 64);
    put(0, uint16_t{18});
    ASSERT_EQ(w.lsc->ConfigRawReprocessLSC(nullptr, raw, nullptr), 0u);
    EXPECT_EQ(w.side->seen.back().state.weight, 256u);
    EXPECT_EQ(w.side->seen.back().state.keptBrightness, 110u);
    EXPECT_EQ(w.side->seen.back().state.cct, 5000u);
    raw->Release(false, false);
    w.lsc->Stop();
    w.side->Stop();
    if (w.side->last) w.side->last->Release(false, false), w.side->last = nullptr;
    delete raws;
  });
}

std::vector<uint8_t> gModelThumbnail;

// The statistics thumbnail of input 1 for the second engine: a front-end
// statistics record whose fields place the thumbnail inside it; malformed
// records are skipped (no consistent thumbnail reported).
struct Stats {
  static constexpr uint32_t kThumbAt = 16384, kCells = 768, kSize = kThumbAt + kCells * 8;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0);
  template <class T>
  void Put(uint32_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
  }
  Stats() {
    // The thumbnail is the model's when one was made.
    Put(204, uint32_t{1024u << 16 | 768u});
    Put(224, uint16_t{32}), Put(226, uint16_t{32}), Put(228, uint32_t{4});
    Put(16124, uint32_t{32768}), Put(16128, uint32_t{32768});
    Put(16304, kThumbAt), Put(16308, kCells * 8);
    for (uint32_t i = 0; i < kCells; ++i)
      for (uint32_t v = 0; v < 3; ++v) Put(kThumbAt + 8 * i + 2 * v, uint16_t{1000});
    if (gModelThumbnail.size() == kCells * 8) std::memcpy(bytes.data() + kThumbAt, gModelThumbnail.data(), kCells * 8);
  }
};

TEST_F(CameraLSCFilter, StatisticsThumbnailReachesTheSecondEngine) {
  h.Run([] {
    struct Case {
      char const* what;
      void (*edit)(Stats&, sLSCFrameMeta&, uint32_t* third);
      bool consistent;
    } const cases[] = {
        {"good", [](Stats&, sLSCFrameMeta&, uint32_t*) {}, true},
        {"stride 0", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(228, uint32_t{0}); }, false},
        {"stride 3", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(228, uint32_t{3}); }, false},
        {"thumbnail past the record", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(16308, uint32_t{9000}); },
         false},
        {"offset past the record", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(16304, uint32_t{40000}); }, false},
        {"address outside the record", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(16296, uint64_t{64}); },
         false},
        {"reprocessing frame", [](Stats&, sLSCFrameMeta& m, uint32_t*) { m.statsUseMode = 5; }, false},
        {"third buffer's offset past it", [](Stats&, sLSCFrameMeta&, uint32_t* t) { *t = 4096; }, false},
        {"zero cell size", [](Stats& s, sLSCFrameMeta&, uint32_t*) { s.Put(224, uint16_t{0}); }, false},
    };
    // The good record's thumbnail as the ISP model writes it: 32 x 24 cells
    // of red, green, blue and luma over a flat frame.
    {
      isp::FrontEndFrame frame;
      frame.width = 1024, frame.height = 768;
      frame.pixels.assign(1024 * 768, 1000);
      auto reg = [](uint64_t offset) -> uint32_t {
        if (offset >= 0x6170 && offset < 0x6180) return 1 | static_cast<uint32_t>((offset - 0x6170) / 4) << 8;
        if (offset == 0x618C) return 1024 | 768u << 16;
        if (offset == 0x6194) return 32 | 32u << 16;
        return 0;
      };
      std::vector<uint8_t> const cells = isp::ThumbnailCells(frame, reg);
      ASSERT_EQ(cells.size(), Stats::kCells * 8u);
      gModelThumbnail = cells;
    }
    for (Case const& c : cases) {
      World w;
      w.DefaultSetup();
      ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
      ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
      ASSERT_EQ(w.lsc->ALSEnableSet(true, kALSMethodProfiles, true), 0u);
      uint32_t const align[1] = {64}, stride[1] = {0}, size[1] = {Stats::kSize}, tsize[1] = {128};
      auto* pool = new CBufferPoolStatic("Stats", nullptr, 1, 1, size, align, stride);
      auto* thirds = new CBufferPoolStatic("Third", nullptr, 1, 1, tsize, align, stride);
      Stats s;
      sLSCFrameMeta m{};
      uint32_t third = 0;
      c.edit(s, m, &third);
      CBuffer* b = pool->Get(0);
      CBuffer* mb = w.metaPool->Get(0);
      CBuffer* tb = third ? thirds->Get(0) : nullptr;
      std::memcpy(b->Data(0), s.bytes.data(), s.bytes.size());
      std::memcpy(mb->Data(0), &m, sizeof m);
      if (tb) std::memcpy(static_cast<uint8_t*>(tb->Data(0)) + 64, &third, 4);
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      msg.ref.count = tb ? 3 : 2;
      msg.ref.buffers[0] = b, msg.ref.buffers[1] = mb, msg.ref.buffers[2] = tb;
      ASSERT_EQ(w.stats->Post(&msg, 0), 0u);
      b->Release(false, false), mb->Release(false, false);
      if (tb) tb->Release(false, false);
      EXPECT_EQ(w.lsc->Engine()->TrackingState(), c.consistent ? 1u : 3u) << c.what;
      if (c.consistent) {
        EXPECT_NEAR(w.lsc->MeanRatio(0), 1.0f, 1e-6) << c.what;
        // The next frame's shading chooses a profile.
        w.meta.brightness = 110, w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 256;
        w.Frame();
        EXPECT_GE(w.lsc->Engine()->CurrentProfile(), 0) << c.what;
        EXPECT_EQ(w.lsc->Engine()->TrackingState(), 3u);
      }
      EXPECT_EQ(pool->BufferInPoolGet(), 1) << c.what;
      w.lsc->Stop();
      delete pool;
      delete thirds;
    }
  });
}

// Debug bit 4 logs each frame's brightness, its ratio to the gain, the
// gain, the brightness the smoothing starts from (this frame's when the
// extra data's first word is 0), the target, the kept brightness and the
// weight.
TEST_F(CameraLSCFilter, TheBrightnessLogLine) {
  h.Run([] {
    World w;
    w.DefaultSetup();
    ASSERT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
    ASSERT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
    ASSERT_EQ(w.lsc->PropertyWrite(771, 0x10, -1), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // Brightness 60 at a total gain of 64, started from 60: kept 60 and
    // w = (256 x 20 + 64 x 50) / 70 = 118.
    w.meta.brightness = 60;
    w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 1024;
    w.Frame(true, 0);
    ASSERT_EQ(w.side->seen.size(), 2u);
    EXPECT_EQ(w.side->seen[1].state.weight, 118u);
    std::string const line =
        "brightness:       60 -       15(0000000f) tg    16384(00004000) p =       60  c =       60  i =       60  m =      "
        "118\n";
    EXPECT_NE(yomble::testing::Snapshot().find(line), std::string::npos) << yomble::testing::Snapshot();
    // Without the bit, nothing.
    ASSERT_EQ(w.lsc->PropertyWrite(771, 0, -1), 0u);
    yomble::testing::Clear();
    w.Frame();
    EXPECT_EQ(yomble::testing::Snapshot().find("brightness:"), std::string::npos);
  });
}

// The commands without wrappers, by the numbers the host and the algorithm
// control post them: the adaptive enable read back (13), the split (30)
// and the normalisation request (31) read back by their properties, and
// the profile set (34) taken by the engine.
TEST_F(CameraLSCFilter, CommandsByTheirNumbers) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.lsc->ALSEnableSet(true, kALSMethodProfiles, true), 0u);
    uint8_t a[24] = {1};
    ASSERT_EQ(w.lsc->CmdPostAF(13, a, 2, -1, a, 2), 0u);
    EXPECT_EQ(a[1], 1);
    uint8_t split[2] = {1, 1};
    ASSERT_EQ(w.lsc->CmdPostAF(30, split, 2, -1), 0u);
    unsigned int v = 0;
    ASSERT_EQ(w.lsc->PropertyRead(772, &v), 0u);
    EXPECT_EQ(v, 1u);
    uint8_t select[8] = {1};
    uint32_t const request = 2;
    std::memcpy(select + 4, &request, 4);
    ASSERT_EQ(w.lsc->CmdPostAF(31, select, 8, -1), 0u);
    ASSERT_EQ(w.lsc->PropertyRead(773, &v), 0u);
    EXPECT_EQ(v, 2u);
    std::vector<uint8_t> rec(27272, 0);
    BuiltInALS2Profiles(0, reinterpret_cast<sALS2Profiles*>(rec.data() + 16));
    uint8_t set[20] = {1};
    uint64_t const address = reinterpret_cast<uintptr_t>(rec.data());
    uint32_t const length = static_cast<uint32_t>(rec.size());
    std::memcpy(set + 8, &address, 8), std::memcpy(set + 16, &length, 4);
    ASSERT_EQ(w.lsc->CmdPostAF(34, set, 20, -1), 0u);
    EXPECT_TRUE(w.lsc->Engine()->HostProfiles());
  });
}

// One statistics record of input 1 through a new filter: the adaptive
// engine's thumbnail gains of profile 0 at every cell, its list choice
// after the next frame.
struct ThumbnailRun {
  std::vector<uint16_t> gains;
  uint32_t listMode = 0;
};
ThumbnailRun RunThumbnail(uint32_t scaleX, uint8_t shiftX, sLSCFrameMeta const& m) {
  ThumbnailRun run;
  World w;
  w.DefaultSetup();
  EXPECT_EQ(w.lsc->LSParamsFullImageSet(w.calib.get(), lsctest::kLength), 0u);
  EXPECT_EQ(w.lsc->LSParamsCroppedImageSet(Crop(), true), 0u);
  EXPECT_EQ(w.lsc->ALSEnableSet(true, kALSMethodProfiles, true), 0u);
  uint32_t const align[1] = {64}, stride[1] = {0}, size[1] = {Stats::kSize};
  auto* pool = new CBufferPoolStatic("Stats", nullptr, 1, 1, size, align, stride);
  Stats s;
  s.Put(16124, scaleX);
  s.bytes[182] = shiftX;
  CBuffer* b = pool->Get(0);
  CBuffer* mb = w.metaPool->Get(0);
  std::memcpy(b->Data(0), s.bytes.data(), s.bytes.size());
  std::memcpy(mb->Data(0), &m, sizeof m);
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = 2;
  msg.ref.buffers[0] = b, msg.ref.buffers[1] = mb;
  EXPECT_EQ(w.stats->Post(&msg, 0), 0u);
  b->Release(false, false), mb->Release(false, false);
  for (uint32_t c = 0; c < Stats::kCells; ++c) run.gains.push_back(w.lsc->Engine()->ThumbGain(0, 0, c));
  w.meta.brightness = 110, w.meta.gain[0] = w.meta.gain[1] = w.meta.gain[2] = 256;
  w.Frame();
  run.listMode = w.lsc->Engine()->ListMode();
  w.lsc->Stop();
  delete pool;
  return run;
}

// The statistics record's shift X (byte 182) divides its scale: scale
// 131072 at shift 1 places the cells as scale 65536 does, not as 131072.
TEST_F(CameraLSCFilter, TheThumbnailsShiftScalesItsCells) {
  h.Run([] {
    sLSCFrameMeta const m{};
    ThumbnailRun const whole = RunThumbnail(65536, 0, m);
    ThumbnailRun const shifted = RunThumbnail(131072, 1, m);
    ThumbnailRun const doubled = RunThumbnail(131072, 0, m);
    EXPECT_EQ(shifted.gains, whole.gains);
    EXPECT_NE(shifted.gains, doubled.gains);
  });
}

// The built-in set's scene thresholds (10000 and 6000) and scene limit
// (1024) choose the candidates of the next determination from the
// consistent frame's scene value and sensor gain.
TEST_F(CameraLSCFilter, TheBuiltInSetsThresholdsChooseTheList) {
  h.Run([] {
    struct Case {
      uint32_t scene;
      uint16_t gain;
      uint32_t list;
    } const cases[] = {{10000, 0, 1}, {9999, 0, 0}, {0, 1025, 2}, {0, 1024, 0}, {9999, 1025, 2}};
    for (Case const& c : cases) {
      sLSCFrameMeta m{};
      m.sceneValue = c.scene, m.gain[2] = c.gain;
      EXPECT_EQ(RunThumbnail(32768, 0, m).listMode, c.list) << c.scene << " " << c.gain;
    }
  });
}

}  // namespace
