// The newest generation's raw lens-shading set-up on the recording raw
// block: the shading record's grid placed in the frame, the unit's switch,
// a still's grid rebuilt into the channel's own tables, a keep-sizes
// frame's grid stretched over a frame larger than the calibrated image,
// and a missing or short record switching the unit off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo_control_wendo_world.h"
#include "camera/adaptive_ls.h"
#include "camera/lens_shading.h"
#include "camera/lsc_types.h"

namespace {

using namespace wendo_testing;

// A shading record in a buffer of its own, its configuration (at 0x24108)
// and adaptive-shading state (at 0x24130) written by place.
struct Record {
  uint32_t sizes[1] = {sizeof(sLensShadingMeta)}, align[1] = {64}, stride[1] = {0};
  CBufferPoolStatic pool{"Shading", nullptr, 1, 1, sizes, align, stride};
  CBuffer* b = pool.Get(0);
  uint8_t* At(uint32_t offset) { return static_cast<uint8_t*>(b->Data(0)) + offset; }
  template <typename T>
  void Put(uint32_t offset, T v) {
    std::memcpy(At(offset), &v, sizeof v);
  }
  Record() {
    std::memset(b->Data(0), 0, sizeof(sLensShadingMeta));
    // First pixel 2, intervals 63 and 31 (64 and 32 cells), origin (28,
    // 3), spacing (40, 30), the table and its size.
    Put<uint32_t>(0x24108, 2);
    uint16_t const grid[6] = {63, 31, 28, 3, 40, 30};
    std::memcpy(At(0x24108 + 4), grid, sizeof grid);
    Put<uint64_t>(0x24108 + 24, 0xABCDEF0123ull);
    Put<uint32_t>(0x24108 + 32, 4096);
  }
  ~Record() { b->Release(false, false); }
};

std::string LSCLog(RawRec const& raw) {
  std::string s;
  std::string const unit = Fmt("Unit(%u,", static_cast<unsigned>(kUnitRawLSCEnable));
  for (std::string const& l : raw.log)
    if (l.rfind("LSC", 0) == 0 || l.rfind(unit, 0) == 0) s += l + " ";
  return s;
}

// A frame's grid from the record: steps 2^32 / 64 and 2^32 / 32, the
// origin the active area's start plus the record's origin plus the
// front-end crop, each as the phase (x 2^17 / cells / 2 + 1) / 2; the
// record's spacing and first pixel; the table for the flows with the
// capacity 36864; the DMA window from the steps, spacing, phases and the
// raw-scaled output. The unit follows the host's component 11; a still
// places the origin without the crop.
TEST_F(AlgoWendo, TheRawLensShadingGridFollowsTheShadingRecord) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Record rec;
    ASSERT_NE(rec.b, nullptr);
    w.rawOutputWidth = 1920, w.rawOutputHeight = 1080;
    struct Case {
      char const* what;
      uint8_t kind, enable;
      uint32_t ox, oy;
    } const cases[] = {
        // x 10 + 28 + 100 = 138: (138 << 17) / 64 = 282624, -> 70656;
        // y 20 + 3 + 0 = 23: (23 << 17) / 32 = 94208, -> 23552.
        {"a preview, lens shading on", 0, 1, 70656, 23552},
        {"a preview, lens shading off", 0, 0, 70656, 23552},
        // x 10 + 28 = 38: 77824 -> 19456.
        {"a still without a calibration", 2, 1, 19456, 23552},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sFrameExtraInfo x{};
      x.flowType = c.kind;
      Frame f(r.store, 1, x);
      f.m->mdActiveX = 10, f.m->mdActiveY = 20;
      f.m->mdCropX = 100, f.m->mdCropY = 0;
      w.componentEnable[11] = c.enable;
      raw.log.clear();
      r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
      EXPECT_EQ(LSCLog(raw), Fmt("Unit(%u,%d) LSCInterval(0x4000000,0x8000000) LSCOffset(%u,%u) LSCSpacing(40,30) "
                                 "LSCFirstPix(2) ",
                                 static_cast<unsigned>(kUnitRawLSCEnable), c.enable, c.ox, c.oy));
      EXPECT_EQ(w.lscValid, c.enable);
      EXPECT_EQ(w.lscBuffer, rec.b);
      EXPECT_EQ(w.lscTableAddr, 0xABCDEF0123ull);
      EXPECT_EQ(w.lscTableSize, 4096u);
      EXPECT_EQ(w.lscTableCapacity, 36864u);
      uint32_t const want[10] = {0x4000000, 0x8000000, 40, 30, c.ox, c.oy, 0, 0, 1920, 1080};
      EXPECT_EQ(std::memcmp(raw.lscDmaIn, want, sizeof want), 0);
      EXPECT_EQ(w.lscDma[0], static_cast<uint16_t>(0x4000000 + c.ox));
      EXPECT_EQ(w.lscDma[3], static_cast<uint16_t>(30 + 3));
    }
    r.Destroy();
  });
}

// No record, or a buffer shorter than the whole record: the unit off, no
// buffer or table for the flows, nothing programmed.
TEST_F(AlgoWendo, WithoutAWholeShadingRecordTheRawLensShadingIsOff) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    uint32_t const sizes[1] = {sizeof(sLensShadingMeta) - 1}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic shortPool("Short", nullptr, 1, 1, sizes, align, stride);
    CBuffer* shortBuf = shortPool.Get(0);
    ASSERT_NE(shortBuf, nullptr);
    for (CBuffer* b : {static_cast<CBuffer*>(nullptr), shortBuf}) {
      SCOPED_TRACE(b ? "short" : "none");
      Frame f(r.store, 1);
      w.componentEnable[11] = 1;
      w.lscValid = 1;
      w.lscBuffer = shortBuf;
      w.lscTableAddr = 5, w.lscTableSize = 6, w.lscTableCapacity = 7;
      raw.log.clear();
      r.algo->LSCSetup(0, f.meta, f.host, b, nullptr);
      EXPECT_EQ(LSCLog(raw), Fmt("Unit(%u,0) ", static_cast<unsigned>(kUnitRawLSCEnable)));
      EXPECT_EQ(w.lscValid, 0);
      EXPECT_EQ(w.lscBuffer, nullptr);
      EXPECT_EQ(w.lscTableAddr, 0u);
      EXPECT_EQ(w.lscTableSize, 0u);
      EXPECT_EQ(w.lscTableCapacity, 0u);
    }
    shortBuf->Release(false, false);
    r.Destroy();
  });
}

// A keep-sizes frame always switches the unit on, then stretches the
// record's calibration grid (cell 64 x 48, margins in units of 4 pixels)
// over a frame larger than the calibrated image of its sensor (2000 x
// 1500, the host calibration's words at 14 and 16): the cells multiplied
// by the whole factor, the steps 2^32 / spacing, the phase of the grid's
// overhang ((f W - frame) 65536, its low 17 bits cleared, / spacing, then
// halved, plus 1, halved). A frame the image holds, or a sensor index
// with no calibration, switches the unit off with unit steps and no
// phase.
TEST_F(AlgoWendo, AKeepSizesFrameStretchesTheShadingGridOverALargerFrame) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    Record rec;
    ASSERT_NE(rec.b, nullptr);
    rec.Put<uint16_t>(0x1B006, 64);
    rec.Put<uint16_t>(0x1B008, 48);
    uint8_t calib[sizeof(sCIspCmdVelmorChLSCConfigure)] = {};
    uint16_t const full[2] = {2000, 1500};
    std::memcpy(calib + 14, full, sizeof full);
    r.algo->Descr(1)->raw.lscConfig = calib;
    w.rawOutputWidth = 1000, w.rawOutputHeight = 800;
    struct Case {
      char const* what;
      uint8_t sensor;
      uint32_t width, height, marginX, marginY;
      std::string log;
      uint8_t valid;
    } const cases[] = {
        // 3900 of 2000: twice the cells across, 128; (4000 - 3900) 65536 /
        // 128 = 51200 -> 12800. 1500 of 1500: once, 48, no overhang.
        {"twice as wide", 1, 3900, 1500, 0, 0,
         "LSCInterval(0x2000000,0x5555555) LSCOffset(12800,0) LSCSpacing(128,48) LSCFirstPix(2) ", 1},
        // 3901: (4000 - 3901) 65536 = 6488064, its low 17 bits cleared
        // 6422528, / 128 = 50176 -> 12544.
        {"an odd overhang", 1, 3901, 1500, 0, 0,
         "LSCInterval(0x2000000,0x5555555) LSCOffset(12544,0) LSCSpacing(128,48) LSCFirstPix(2) ", 1},
        // 1900 + 4 x 30 = 2020 of 2000: twice; 1400 + 4 x 40 = 1560: twice,
        // 96; (4000 - 1900) 65536 / 128 = 1075200 -> 268800, (3000 - 1400)
        // 65536 / 96 = 1092266 -> 273067.
        {"the margins outgrow it", 1, 1900, 1400, 30, 40,
         "LSCInterval(0x2000000,0x2aaaaaa) LSCOffset(268800,273067) LSCSpacing(128,96) LSCFirstPix(2) ", 1},
        {"the image holds it", 1, 2000, 1500, 0, 0,
         Fmt("Unit(%u,0) LSCInterval(0x1000000,0x1000000) LSCSpacing(40,30) LSCFirstPix(2) ",
             static_cast<unsigned>(kUnitRawLSCEnable)),
         0},
        {"a sensor with no calibration", 0, 3900, 1500, 0, 0,
         Fmt("Unit(%u,0) LSCInterval(0x1000000,0x1000000) LSCSpacing(40,30) LSCFirstPix(2) ",
             static_cast<unsigned>(kUnitRawLSCEnable)),
         0},
        {"a sensor index past the channels", 7, 3900, 1500, 0, 0,
         Fmt("Unit(%u,0) LSCInterval(0x1000000,0x1000000) LSCSpacing(40,30) LSCFirstPix(2) ",
             static_cast<unsigned>(kUnitRawLSCEnable)),
         0},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sFrameExtraInfo x{};
      x.flowType = 3;
      Frame f(r.store, 1, x);
      f.m->mdSensorIndex = c.sensor;
      f.m->mdFrameWidth = c.width, f.m->mdFrameHeight = c.height;
      rec.Put<uint32_t>(0x1B048, c.marginX);
      rec.Put<uint32_t>(0x1B04C, c.marginY);
      w.componentEnable[11] = 0;
      raw.log.clear();
      r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
      EXPECT_EQ(LSCLog(raw), Fmt("Unit(%u,1) ", static_cast<unsigned>(kUnitRawLSCEnable)) + c.log);
      EXPECT_EQ(w.lscValid, c.valid);
      EXPECT_EQ(w.lscBuffer, rec.b);
    }
    r.algo->Descr(1)->raw.lscConfig = nullptr;
    r.Destroy();
  });
}

// A still with the host's calibration and crop rebuilds its grid into the
// channel's own table (the second one for multi-pass type 1, bits 8-11 of
// the pass word) and points the flows at it; it publishes its gain word,
// applied as 8192 under highlight recovery.
TEST_F(AlgoWendo, AStillRebuildsTheShadingGridIntoTheChannelsOwnTable) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    Record rec;
    ASSERT_NE(rec.b, nullptr);
    uint8_t calib[sizeof(sCIspCmdVelmorChLSCConfigure)] = {};
    d.raw.lscConfig = calib;
    d.raw.lsCroppedSet = 1;
    w.lscGain = 3000;
    struct Case {
      char const* what;
      uint32_t passWord;
      uint8_t hr;
      unsigned table;
      uint32_t applied;
    } const cases[] = {
        {"a plain still", 0, 0, 0, 3000},
        {"multi-pass type 1", 0x100, 0, 1, 3000},
        {"multi-pass type 2", 0x200, 0, 0, 3000},
        {"highlight recovery", 0, 1, 0, 8192},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sFrameExtraInfo x{};
      x.flowType = 2;
      Frame f(r.store, 1, x);
      f.m->mdMultiPassWord = c.passWord;
      f.m->mdHighlightRecovery = c.hr;
      r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
      ASSERT_NE(w.lsRebuild, nullptr);
      EXPECT_EQ(w.lscTableAddr, reinterpret_cast<uintptr_t>(w.lsRebuild->table[c.table]));
      sAlgoFrameMetaWendo const m = r.algo->MetaOf(f.meta);
      EXPECT_EQ(m.mdLSCGain, 3000u);
      EXPECT_EQ(m.mdLSCGainApplied, c.applied);
    }
    // Without the crop the record's configuration stays.
    d.raw.lsCroppedSet = 0;
    sFrameExtraInfo x{};
    x.flowType = 2;
    Frame f(r.store, 2, x);
    r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
    EXPECT_EQ(w.lscTableAddr, 0xABCDEF0123ull);
    d.raw.lscConfig = nullptr;
    r.Destroy();
  });
}

// A host calibration of 5 x 4 cells on a 256 x 192 image, every gain
// 9000 / 8192 in its own grid.
std::vector<uint8_t> Calibration() {
  constexpr uint16_t kCols = 5, kRows = 4;
  std::vector<uint8_t> r(sizeof(sCIspCmdVelmorChLSCConfigure), 0);
  auto put = [&](unsigned at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
  put(14, 256);
  put(16, 192);
  for (unsigned k = 0; k < 4; ++k) {
    unsigned const at = 18 + 18 * k;
    put(at, 9000);
    put(at + 2, 64);
    put(at + 4, 64);
    put(at + 6, static_cast<uint16_t>(k * kCols * kRows));
    put(at + 8, static_cast<uint16_t>(kCols * 2));
    put(at + 14, kCols);
    put(at + 16, kRows);
  }
  for (unsigned i = 0; i < 4u * kCols * kRows; ++i) put(92 + 2 * i, static_cast<uint16_t>(8192 + 97 * i));
  return r;
}

// The adaptive engine of the profiles method: what it is handed.
struct ProfilesALS : CAdaptiveLS2 {
  ProfilesALS() { SetEnable(true, kALSMethodProfiles); }
  int index = -1;
  bool flagA = false, flagB = false;
  void ApplyALS2(uint32_t, uint32_t, int i, sLensShadingProfile*, float const*, float const*, uint8_t const*,
                 uint8_t const*, bool a, bool b) override {
    index = i, flagA = a, flagB = b;
  }
};

// A still's rebuild hands the generator the record's profile strength
// (state +0x14) and the factor 1.1 when the record names a manual colour
// temperature (state +0), 1.0 without one or for the alternative
// processing of the second settings set; the adaptive engine the colour
// temperature (+4); the normalisation its select (+0x64, forced on for
// multi-pass type 1) and type (+0x68), the generator and the
// normalisation the channel's option. The table it makes is the one the
// same steps make on their own; the profiles method gets the adaptive
// argument (+0x20) with its flags.
TEST_F(AlgoWendo, AStillsRebuildTakesTheRecordsAdaptiveShadingState) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoControlChDescr& d = *r.algo->Descr(0);
    Record rec;
    ASSERT_NE(rec.b, nullptr);
    std::vector<uint8_t> calib = Calibration();
    d.raw.lscConfig = calib.data();
    d.raw.lsCroppedSet = 1;
    sLSParamsCropped cropped{};
    cropped.extentX = 256, cropped.extentY = 192;
    cropped.outWidth = 256, cropped.outHeight = 192;
    cropped.directWidth = 256, cropped.directHeight = 192;  // the calibration's grid itself
    std::memcpy(d.raw.lsCropped, &cropped, sizeof cropped);
    struct Case {
      char const* what;
      uint32_t manualCCT, cct;
      uint16_t strength;
      uint8_t select;
      uint32_t type, passWord;
      uint8_t alt, secondary, option;
      float factor;
      bool wantSelect;
    } const cases[] = {
        {"no manual temperature", 0, 5000, 256, 0, 1, 0, 0, 0, 1, 1.0f, false},
        {"a manual temperature", 6500, 6500, 128, 1, 2, 0, 0, 0, 1, 1.1f, true},
        {"half strength, cell maximum", 3000, 2800, 64, 0, 3, 0, 0, 0, 0, 1.1f, false},
        {"the second set's alternative processing", 6500, 6500, 128, 0, 1, 0, 1, 1, 1, 1.0f, false},
        {"alternative processing of the first set", 6500, 6500, 128, 0, 1, 0, 1, 0, 1, 1.1f, false},
        {"multi-pass type 1", 0, 5000, 200, 0, 3, 0x100, 0, 0, 0, 1.0f, true},
        {"by the flags, selected", 0, 3500, 160, 1, 0, 0, 0, 0, 1, 1.0f, true},
        {"by the flags, not selected", 0, 3500, 160, 0, 0, 0, 0, 0, 1, 1.0f, false},
    };
    std::vector<uint8_t> first;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      rec.Put<uint32_t>(0x24130 + 0, c.manualCCT);
      rec.Put<uint32_t>(0x24130 + 4, c.cct);
      rec.Put<uint16_t>(0x24130 + 0x14, c.strength);
      rec.Put<uint8_t>(0x24130 + 0x64, c.select);
      rec.Put<uint32_t>(0x24130 + 0x68, c.type);
      w.secondarySet = c.secondary;
      // The same steps on objects of the test's own (on the heap: the
      // task's stack is small).
      std::unique_ptr<CLensShadingOska> ls(new CLensShadingOska);
      std::unique_ptr<CAdaptiveLS2> als(new CAdaptiveLS2);
      als->SetEnable(true, kALSMethodPolynomial);
      std::unique_ptr<sLensShadingProfile> p(new sLensShadingProfile());
      auto const* cal = reinterpret_cast<sCIspCmdVelmorChLSCConfigure const*>(calib.data());
      ls->GenerateLSProfile(cal, &cropped, c.option != 0, c.factor, c.strength, true, p.get());
      als->SetParamsCroppedImage(&cropped, p.get());
      als->SetALSManualCCT(c.manualCCT, c.cct);
      als->UpdateALS(c.cct, p.get());
      CLensShading::NormalizeAdjustedProfile(p.get(), c.wantSelect, static_cast<eLSNormSelect>(c.type),
                                             c.option != 0, nullptr, nullptr);
      uLensShadingConfiguration config{};
      std::vector<uint8_t> table(sLensShadingMeta::kTableSize, 0);
      ls->GetLSParamsFromProfile(p.get(), &config, table.data());
      // A fresh adaptive engine for the filter too.
      delete d.adaptiveLS;
      d.adaptiveLS = new CAdaptiveLS2;
      d.adaptiveLS->SetEnable(true, kALSMethodPolynomial);
      w.lscOption = c.option;
      sFrameExtraInfo x{};
      x.flowType = 2;
      Frame f(r.store, 1, x);
      f.m->mdAltProcessing = c.alt;
      f.m->mdMultiPassWord = c.passWord;
      r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
      ASSERT_NE(w.lsRebuild, nullptr);
      unsigned const t = c.passWord ? 1 : 0;
      EXPECT_EQ(std::memcmp(w.lsRebuild->table[t], table.data(), table.size()), 0);
      EXPECT_EQ(std::memcmp(w.lsRebuild->config.bytes + 4, config.bytes + 4, 20), 0);
      // Every case's inputs give a table of its own.
      if (first.empty())
        first = table;
      else
        EXPECT_NE(first, table);
    }
    // The profiles method: the adaptive argument and the generator's option.
    auto* als = new ProfilesALS;
    delete d.adaptiveLS;
    d.adaptiveLS = als;
    rec.Put<int16_t>(0x24130 + 0x20, -321);
    w.lscOption = 1;
    sFrameExtraInfo x{};
    x.flowType = 2;
    Frame f(r.store, 2, x);
    r.algo->LSCSetup(0, f.meta, f.host, rec.b, &x);
    EXPECT_EQ(als->index, -321);
    EXPECT_TRUE(als->flagA);
    EXPECT_TRUE(als->flagB);
    d.raw.lscConfig = nullptr;
    r.Destroy();
  });
}

}  // namespace
