// The frame's host-metadata steps with malformed section tables: the
// statistics area placed only where the whole statistics memory fits, the
// input and face-AF sections written only when they hold their fields.
#include "camera/festat_frame.h"

#include <cstring>
#include <memory>
#include <vector>

#include <cmath>
#include <string>

#include "camera/festat_layout.h"
#include "camera/frame_meta.h"
#include "camera/shared_services.h"
#include "gtest/gtest.h"

namespace {

// Builds a metadata buffer with a section table: the entry count at byte 16, then thirty 4-byte
// offsets from byte 20, so entry 0x14 is the first and 0x20 the fourth. An offset of 0 stands for
// an absent section. The named entries are copied in without a bounds check, so size has to cover
// them.
std::vector<uint8_t> Meta(size_t size, std::initializer_list<std::pair<uint32_t, uint32_t>> entries,
                          uint32_t count = 30) {
  // The filler is neither 0 nor a value the tests write, so comparing whole buffers reveals a
  // stray write.
  std::vector<uint8_t> m(size, 0xA5);
  std::memcpy(m.data() + 16, &count, 4);
  // Entries nobody names have to be cleared, or the filler in them would read as huge offsets
  // instead of absent sections.
  for (uint32_t e = 20; e < 20 + 4 * 30 && e + 4 <= size; e += 4) std::memset(m.data() + e, 0, 4);
  for (auto [entry, offset] : entries) std::memcpy(m.data() + entry, &offset, 4);
  return m;
}
uint32_t Rd(std::vector<uint8_t> const& m, size_t at) { return FEStatRd32(m.data() + at); }

// An accepted placement returns the area's address and stores the rounded offset back in entry
// 0x40; a refused one returns null and leaves the entry as it was. Offset 300 rounds up to 320, so
// in 4096 bytes a total of 3776 just fits and 3777 does not. Offset 4095 lies inside the buffer
// but rounds to 4096, which leaves no room even for one byte.
TEST(CameraFEStatFrameMeta, TheStatisticsAreaMovesUpOnlyWhenTheMemoryFits) {
  struct Case {
    char const* what;
    size_t size;
    uint32_t offset, total;
    uint32_t placed;  // 0: refused
  };
  Case const cases[] = {
      {"moved to the next 64", 4096, 300, 1024, 320},
      {"already aligned", 4096, 320, 1024, 320},
      {"the memory ends at the buffer's end", 4096, 300, 4096 - 320, 320},
      {"one byte too many", 4096, 300, 4096 - 319, 0},
      {"the area's offset past the buffer", 4096, 5000, 64, 0},
      {"the area at the end, its rounding past it", 4096, 4095, 1, 0},
      {"no area", 4096, 0, 64, 0},
      {"a total of 0", 4096, 300, 0, 0},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = Meta(c.size, {{0x40, c.offset}});
    uint8_t* s = FEStatStatsMemoryPlace(m.data(), m.size(), c.total);
    // Null is mapped to 0, which cannot be confused with a placement because no row expects an
    // area at offset 0.
    EXPECT_EQ(s ? static_cast<uint32_t>(s - m.data()) : 0u, c.placed) << c.what;
    EXPECT_EQ(Rd(m, 0x40), c.placed ? c.placed : c.offset) << c.what;
  }
  std::vector<uint8_t> few = Meta(4096, {{0x40, 300}}, 11);  // entry 0x40 is the twelfth
  // The offset is valid and 64 bytes would fit, so the count of 11 alone has to cause this
  // refusal.
  EXPECT_EQ(FEStatStatsMemoryPlace(few.data(), few.size(), 64), nullptr);
  EXPECT_EQ(FEStatStatsMemoryPlace(nullptr, 4096, 64), nullptr);
}

TEST(CameraFEStatFrameMeta, SectionsGetTheirFieldsOnlyWhenTheyHoldThem) {
  uint16_t const face[4] = {100, 200, 300, 400};
  std::vector<uint8_t> m = Meta(4096, {{0x14, 1024}, {0x20, 2048}});
  FEStatHostMetaWrite(m.data(), m.size(), 2, 3, 0x8000, 0x10000, 5, face);
  EXPECT_EQ(m[1024 + 500], 2);
  EXPECT_EQ(m[1024 + 501], 3);
  EXPECT_EQ(Rd(m, 1024 + 0x244), 0x8000u);
  EXPECT_EQ(Rd(m, 1024 + 0x248), 0x10000u);
  EXPECT_EQ(Rd(m, 2048 + 0x9C), 5u);
  uint16_t got[4];
  std::memcpy(got, m.data() + 2048 + 0xA0, 8);
  EXPECT_EQ(got[3], 400);
  // With its last two values 0 the face window counts as empty: 0xFFFF is stored at 0x9C in place
  // of the 5 passed in.
  uint16_t const empty[4] = {7, 7, 0, 0};
  FEStatHostMetaWrite(m.data(), m.size(), 0, 0, 0, 0, 5, empty);
  EXPECT_EQ(Rd(m, 2048 + 0x9C), 0xFFFFu);
  // Sections that end before their last field, or are absent: untouched.
  std::vector<uint8_t> const clean = Meta(4096, {{0x14, 4096 - 0x24B}, {0x20, 4096 - 0xA7}});
  // Both sections are one byte short: the first has 0x24B bytes up to the buffer's end where its
  // field at 0x248 ends at 0x24C, the second has 0xA7 where its last field ends at 0xA8. Earlier
  // fields such as byte 500 would fit, so the whole-buffer comparison proves that the length is
  // checked before anything is written.
  std::vector<uint8_t> t = clean;
  FEStatHostMetaWrite(t.data(), t.size(), 2, 3, 1, 1, 5, face);
  EXPECT_EQ(t, clean);
  std::vector<uint8_t> const none = Meta(4096, {});
  t = none;
  FEStatHostMetaWrite(t.data(), t.size(), 2, 3, 1, 1, 5, face);
  EXPECT_EQ(t, none);
  // There is no result to compare here; the case passes when the call returns without touching the
  // null buffer.
  FEStatHostMetaWrite(nullptr, 4096, 2, 3, 1, 1, 5, face);
}

// The scale factors are 16.16 fixed point and the windows are divided by them: x 100 at 0x8000
// becomes 100 * 0x10000 / 0x8000 = 200. A factor of 0 gives 0 on that axis instead of a division
// by zero. Windows 0 and 15 are the first and last of a table, so an error in the stride or the
// count shows up in one of them.
TEST(CameraFEStatFrameMeta, TheHostSeesTheAFWindowsInTheFrameBeforeScaling) {
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::memset(h.get(), 0, sizeof *h);
  // Window 0 at (100, 50), 200 x 80; window 15 at (4000, 2, 0 x 0).
  h->afStartX[0] = 100;
  h->afStartY[0] = 50;
  // The width sits in the upper 16 bits and the height in the lower 16.
  h->afSize[0] = 200u << 16 | 80u;
  h->afStartX[15] = 4000;
  h->afStartY[15] = 2;
  uint32_t saved[16][4] = {};
  saved[3][0] = 77;  // a saved window shown while nothing holds
  struct Case {
    char const* what;
    uint32_t sx, sy;
    bool hold;
    uint32_t w0[4];   // window 0 in the first table
    uint32_t w15[4];  // window 15
    uint32_t second0; // window 0's x in the second table
  } const cases[] = {
      {"unit scale", 0x10000, 0x10000, false, {100u, 50u, 200u, 80u}, {4000u, 2u, 0, 0}, 0},
      // Half the width: the frame before it is twice as wide.
      {"half horizontally", 0x8000, 0x10000, false, {200u, 50u, 400u, 80u}, {8000u, 2u, 0, 0}, 0},
      {"no vertical factor", 0x10000, 0, false, {100u, 0, 200u, 0}, {4000u, 0, 0, 0}, 0},
      {"held", 0x10000, 0x10000, true, {100u, 50u, 200u, 80u}, {4000u, 2u, 0, 0}, 100u},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = Meta(8192, {{0x20, 1024}});
    // Each case works on its own copy, because a held frame overwrites the saved windows and would
    // change what later rows see.
    uint32_t keep[16][4];
    std::memcpy(keep, saved, sizeof keep);
    ASSERT_TRUE(FEStatHostAFWindowsWrite(m.data(), m.size(), *h, c.sx, c.sy, c.hold, keep)) << c.what;
    for (unsigned k = 0; k < 4; ++k) {
      // A window is four 32-bit words: x, y, width, height. Sixteen of them take 256 bytes, so the
      // first table covers 2844 to 3100 of the section and the second 3104 to 3360.
      EXPECT_EQ(Rd(m, 1024 + 2844 + 4 * k), c.w0[k]) << c.what << " " << k;
      EXPECT_EQ(Rd(m, 1024 + 2844 + 16 * 15 + 4 * k), c.w15[k]) << c.what << " " << k;
    }
    EXPECT_EQ(Rd(m, 1024 + 3104), c.second0) << c.what;
    // The saved windows are shown unless the frame holds; a hold replaces them.
    EXPECT_EQ(Rd(m, 1024 + 3104 + 16 * 3), c.hold ? 0u : 77u) << c.what;
    EXPECT_EQ(keep[0][0], c.second0) << c.what;
  }
  // A section too short for the second table, an absent one, no buffer:
  // nothing written.
  std::vector<uint8_t> const shortSection = Meta(8192, {{0x20, 8192 - 3104 - 255}});
  std::vector<uint8_t> t = shortSection;
  // The section has 3104 + 255 = 3359 bytes, one short of the second table's end. The first table
  // would fit, but the call is all or nothing.
  EXPECT_FALSE(FEStatHostAFWindowsWrite(t.data(), t.size(), *h, 0x10000, 0x10000, false, saved));
  EXPECT_EQ(t, shortSection);
  std::vector<uint8_t> const none = Meta(8192, {});
  t = none;
  EXPECT_FALSE(FEStatHostAFWindowsWrite(t.data(), t.size(), *h, 0x10000, 0x10000, false, saved));
  EXPECT_EQ(t, none);
  EXPECT_FALSE(FEStatHostAFWindowsWrite(nullptr, 8192, *h, 0x10000, 0x10000, false, saved));
}

}  // namespace

namespace {

// The decimation service with the three statistics stages that never run
// (pattern 0) or run on every frame (pattern 1).
struct Stages {
  CPipelineDecimationService service;
  explicit Stages(uint32_t pattern) {
    for (uint32_t stage : {5u, 6u, 7u}) {
      int slot = -1, pipeline = -1;
      // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
      // does not allow.
      EXPECT_EQ(service.AddOrModifyOneConfig(stage, 0, pattern, 1, slot, pipeline), 0);
    }
  }
};

}  // namespace

// Each row starts from a zeroed record and changes only the fields it names. A force flag counts
// for its own statistic alone: the AE flag does not make AF due, nor an AF byte AWB. For AWB the
// gate is stronger than the rest: with any of bits 1 to 3 set and no lock, neither the service nor
// awbAlwaysRun makes it due.
TEST(CameraFEStatFrameDue, TheDecimationServiceDecidesWithTheRecordsOverrides) {
  enum Service { kAbsent, kSkips, kRuns };
  struct Case {
    char const* what;
    eFEStatEvent event;
    Service service;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(sFEStatFrameMeta&);
    bool due;
  } const cases[] = {
      {"AE without the service", kFEStatAE, kAbsent, [](sFEStatFrameMeta&) {}, true},
      {"AE the service runs", kFEStatAE, kRuns, [](sFEStatFrameMeta&) {}, true},
      {"AE the service skips", kFEStatAE, kSkips, [](sFEStatFrameMeta&) {}, false},
      {"AE forced", kFEStatAE, kSkips, [](sFEStatFrameMeta& m) { m.aeForceRun = 1; }, true},
      {"AE force word 2 is no force", kFEStatAE, kSkips, [](sFEStatFrameMeta& m) { m.aeForceRun = 2; }, false},
      {"AE half a run pair", kFEStatAE, kSkips, [](sFEStatFrameMeta& m) { m.aeRunPair[1] = 1; }, false},
      {"AE a whole run pair", kFEStatAE, kSkips, [](sFEStatFrameMeta& m) { m.aeRunPair[0] = m.aeRunPair[1] = 1; },
       true},
      {"AF the service skips", kFEStatAF, kSkips, [](sFEStatFrameMeta& m) { m.aeForceRun = 1; }, false},
      {"AF its third force byte", kFEStatAF, kSkips, [](sFEStatFrameMeta& m) { m.afForceRun[2] = 1; }, true},
      {"AWB the service skips", kFEStatAWB, kSkips, [](sFEStatFrameMeta& m) { m.afForceRun[0] = 1; }, false},
      {"AWB always runs", kFEStatAWB, kSkips, [](sFEStatFrameMeta& m) { m.awbAlwaysRun = 1; }, true},
      {"AWB gated without the lock", kFEStatAWB, kRuns, [](sFEStatFrameMeta& m) { m.awbGateMode = 0x02; }, false},
      {"AWB gated (bit 3) without the lock", kFEStatAWB, kAbsent, [](sFEStatFrameMeta& m) { m.awbGateMode = 0x08; },
       false},
      {"AWB gated with the lock", kFEStatAWB, kRuns,
       [](sFEStatFrameMeta& m) {
         m.awbGateMode = 0x04;
         m.awbLock = 1;
       },
       true},
      {"AWB gated, always run, without the lock", kFEStatAWB, kSkips,
       [](sFEStatFrameMeta& m) {
         m.awbGateMode = 0x02;
         m.awbAlwaysRun = 1;
       },
       false},
      {"AWB gate bits 0 and 4 gate nothing", kFEStatAWB, kRuns, [](sFEStatFrameMeta& m) { m.awbGateMode = 0x11; },
       true},
      {"LTM whatever the service", kFEStatLTM, kSkips, [](sFEStatFrameMeta&) {}, true},
  };
  for (Case const& c : cases) {
    std::unique_ptr<Stages> stages;
    // For kAbsent the pointer stays empty and a null service is passed below.
    if (c.service != kAbsent) stages = std::make_unique<Stages>(c.service == kRuns ? 1u : 0u);
    sFEStatFrameMeta m{};
    c.set(m);
    EXPECT_EQ(FEStatStatsDue(c.event, m, 1, 1.0f, stages ? &stages->service : nullptr), c.due) << c.what;
  }
}

// The frame's decimation step advances the stage's pattern; a step that is
// not a positive number (a record nobody filled) counts one frame.
TEST(CameraFEStatFrameDue, AStepThatIsNotAPositiveNumberCountsOneFrame) {
  // A fresh service for each step keeps pattern state from one run out of the next, so the strings
  // differ only through the step.
  auto decisions = [](float step) {
    CPipelineDecimationService d;
    int slot = -1, pipeline = -1;
    EXPECT_EQ(d.AddOrModifyOneConfig(5, 0, 0b0101, 4, slot, pipeline), 0);
    std::string out;
    for (uint32_t f = 0; f < 12; ++f) out += FEStatStatsDue(kFEStatAE, sFEStatFrameMeta{}, f, step, &d) ? 'R' : '.';
    return out;
  };
  std::string const one = decisions(1.0f);
  // These two checks give the loop its meaning: the pattern has to skip some frames, and a valid
  // step of 2 has to change the decisions. Otherwise equal strings would prove nothing.
  EXPECT_NE(one.find('.'), std::string::npos) << one;
  EXPECT_NE(decisions(2.0f), one);
  for (float step : {0.0f, -3.0f, std::nanf(""), INFINITY}) EXPECT_EQ(decisions(step), one) << step;
}

// The phase-detection block's input, worked by hand: a sensor read out at
// binning 2 x 2 from (16, 8) of its full array; the frame's raw crop
// origin (4, 6).
TEST(CameraFEStatPDP, TheWindowIsTheCropTheReadOutOrTheAlternativeCropScaledIntoTheSensor) {
  PDAF::Sensor sensor{};
  sensor.x = 16;
  sensor.y = 8;
  sensor.binX = sensor.binY = 2;
  struct Case {
    char const* what;
    bool alt;
    uint32_t readout, preX, preY;
    sBTRect raw;
    PDAF::Rect crop;
    int32_t binX, binY;
    uint16_t phaseWeights;
  } const cases[] = {
      {"the raw crop", false, 0, 0x10000, 0x10000, {100, 50, 640, 480}, {224, 120, 1280, 960}, 2, 2, 0},
      {"read-out mode 2: the window from the origin", false, 2, 0x10000, 0x10000, {100, 50, 640, 480},
       {24, 20, 2000, 1500}, 2, 2, 0},
      {"the alternative crop at full scale", true, 0, 0x10000, 0x10000, {100, 50, 640, 480}, {24, 20, 2000, 1500}, 2,
       2, 0},
      {"the alternative crop halved across", true, 0, 0x8000, 0x10000, {100, 50, 640, 480}, {24, 20, 2000, 1500}, 4, 2,
       1},
      {"the alternative crop halved down", true, 2, 0x10000, 0x8000, {100, 50, 640, 480}, {24, 20, 2000, 1500}, 2, 4,
       1},
      {"a quarter pre-scale steps by one", true, 0, 0x4000, 0x4000, {100, 50, 640, 480}, {24, 20, 2000, 1500}, 2, 2, 0},
      {"a crop past 32 bits is held", false, 0, 0x10000, 0x10000, {0xFFFFFFF0u, 0, 0xFFFFFFFFu, 8},
       {INT32_MAX, 20, INT32_MAX, 16}, 2, 2, 0},
  };
  for (Case const& c : cases) {
    sFEStatPDPFrame f{};
    f.cropAltValid = c.alt;
    f.readoutMode = c.readout;
    f.pdpWindow[0] = 1000;
    f.pdpWindow[1] = 750;
    f.rawCrop = c.raw;
    f.rawCropOrigin[0] = 4;
    f.rawCropOrigin[1] = 6;
    f.preScaleX = c.preX;
    f.preScaleY = c.preY;
    // Three different values, two of them negative, expose swapped fields or a lost sign.
    f.blackLevel = -64;
    f.lensShiftX = 128;
    f.lensShiftY = -7;
    PDAF::ISP::PDP::Input const in = FEStatPDPInput(sensor, f);
    EXPECT_EQ(in.crop.x, c.crop.x) << c.what;
    EXPECT_EQ(in.crop.y, c.crop.y) << c.what;
    EXPECT_EQ(in.crop.width, c.crop.width) << c.what;
    EXPECT_EQ(in.crop.height, c.crop.height) << c.what;
    EXPECT_EQ(in.binX, c.binX) << c.what;
    EXPECT_EQ(in.binY, c.binY) << c.what;
    EXPECT_EQ(in.phaseWeights, c.phaseWeights) << c.what;
    EXPECT_EQ(in.blackLevel, -64) << c.what;
    EXPECT_EQ(in.oisShiftX, 128) << c.what;
    EXPECT_EQ(in.oisShiftY, -7) << c.what;
    // The fixed tail: no distance, the block on in its binned mode, the
    // stabilisation correction without the distance one.
    EXPECT_EQ(in.distance, 0) << c.what;
    EXPECT_EQ(in.enable, 1) << c.what;
    EXPECT_EQ(in.forceBinned, 1) << c.what;
    EXPECT_EQ(in.distanceCorrection, 0) << c.what;
    EXPECT_EQ(in.oisCorrection, 1) << c.what;
  }
}

// The shift is the position times 128, cut towards zero: 255.99 * 128 = 32766.72 gives 32766. The
// limits have to be applied before the conversion, because converting an out-of-range float to an
// integer is undefined in C++. The range is uneven: -256 gives exactly -32768, while 256 would
// give 32768 and is held at 32767. NaN passes no range comparison and needs its own result, 0.
TEST(CameraFEStatPDP, ALensPositionBecomesAHeldHalfStepShift) {
  struct Case {
    float c;
    int16_t shift;
  } const cases[] = {
      {0.0f, 0},         {1.0f, 128},        {0.5f, 64},       {-0.5f, -64},         {0.01f, 1},
      {-0.01f, -1},      {255.99f, 32766},   {256.0f, 32767},  {1e9f, 32767},        {-256.0f, -32768},
      {-300.0f, -32768}, {INFINITY, 32767}, {-INFINITY, -32768}, {std::nanf(""), 0},
  };
  for (Case const& k : cases) EXPECT_EQ(FEStatLensShift(k.c), k.shift) << k.c;
}
