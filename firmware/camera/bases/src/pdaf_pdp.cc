// The phase-detect pixel processor's image (gain tables by pattern slot,
// the pattern sites of the crop, the gain grid mapping) and the VD56G0
// family's preset built straight from its calibration blocks.
#include <cstring>

#include "camera/pdaf_isp.h"
#include "pdaf_unit_samples.h"
#include "yomble/logger.h"

namespace PDAF {

namespace {

constexpr int32_t kUnityGain = 1024;  // gains before the table's >> 2: 1.0 in 10 fractional bits

struct Slot {
  int32_t type = -1, a = 0, b = 0;
  bool Holds(int32_t t, int32_t wa, int32_t wb) const { return type == t && a == wa && b == wb; }
};

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Step 4: which gain slot each cropped pattern uses.
void AssignSlots(FocusLayout& layout, ISP::PDP::Input const& in, Slot slots[4]) {
  static int32_t const kWeights[4][4] = {{9, 3, 3, 9}, {3, 1, 1, 3}, {3, 1, 1, 3}, {9, 3, 3, 9}};
  static int32_t const kSecondSlot[4] = {2, 3, 0, 1};
  for (int32_t k = 0; k < layout.count; ++k) {
    FocusPattern& p = layout.patterns[k];
    if (p.type < 0 || p.type > 3) continue;
    if (in.phaseWeights == 0) {
      // Binning factors beyond 16 bits each do not exist; held there so the
      // product stays in range.
      int64_t const bx = in.binX < 0 ? 0 : in.binX > 0xFFFF ? 0xFFFF : in.binX;
      int64_t const by = in.binY < 0 ? 0 : in.binY > 0xFFFF ? 0xFFFF : in.binY;
      int64_t const mix = bx * by - 1;
      slots[p.type] = Slot{p.type, 1, static_cast<int32_t>(mix > 0x7FFFFFFF ? 0x7FFFFFFF : mix)};
      continue;
    }
    // The weight mode serves binning by 1 and 2 (both remainders below 4).
    int32_t const mx = 2 * in.binX, my = 2 * in.binY;
    int32_t rx = mx > 0 ? p.grid.x % mx : 0, ry = my > 0 ? p.grid.y % my : 0;
    if (rx < 0) rx += mx;
    if (ry < 0) ry += my;
    if (rx > 3 || ry > 3) continue;
    int32_t const w = kWeights[ry][rx];
    int32_t slot = p.type;
    if (slots[slot].type >= 0 && !slots[slot].Holds(p.type, w, 16 - w)) slot = kSecondSlot[p.type];
    // Both slots taken by other values: a layout no descriptor has.
    if (slots[slot].type >= 0 && !slots[slot].Holds(p.type, w, 16 - w)) continue;
    slots[slot] = Slot{p.type, w, 16 - w};
    p.type = slot;
  }
}

// Step 6: one node's corrected gain.
int32_t CorrectedGain(int32_t g, SensorDescr const& d, ISP::PDP::Input const& in, Slot const& s, int32_t i) {
  FocusModel const& m = d.focusModel[s.type];
  if (in.distanceCorrection && in.distance != 0 && m.distRef != 0) {
    int64_t const dd = Clamp64(524288 / in.distance - 524288 / m.distRef, -32768, 32767);
    int64_t const k = (2 * dd * m.dist[i]) >> 16;
    g = g - static_cast<int16_t>((g * k) >> 15);
  }
  if (in.oisCorrection) {
    int64_t const sx = (2 * static_cast<int64_t>(in.oisShiftX) * m.oisX[i]) >> 16;
    int64_t const sy = (2 * static_cast<int64_t>(in.oisShiftY) * m.oisY[i]) >> 16;
    g = static_cast<int32_t>(g - (((sx + sy) * g) >> 16));
  }
  if (!(s.a == 1 && s.b == 0))
    g = static_cast<int32_t>(Div64(static_cast<int64_t>(s.a + s.b) * 1024 * g, int64_t{s.a} * 1024 + int64_t{s.b} * g));
  return g;
}

}  // namespace

void ISP::PDP::Gen(Sensor const& sensor, Input const& in) {
  SensorDescr const* d = sensor.descr;
  bool const bypass = d == nullptr || sensor.unit == nullptr;
  if (bypass) {
    static bool said = false;
    if (!said) CLogger::Print("PDAF: PDP without a calibration unit, bypassed with unity gains\n");
    said = true;
  }
  // 1. The layout's patterns inside the crop, relative to it.
  FocusLayout layout;
  std::memset(&layout, 0, sizeof layout);
  if (d != nullptr)
    FocusLayout::Crop(d->focusLayout, in.crop.x, in.crop.y, in.crop.x + in.crop.width, in.crop.y + in.crop.height,
                      layout);
  // 2. Control: bypass, binned or unbinned mode.
  bool const binned = in.forceBinned != 0 || in.binX > 1 || in.binY > 1;
  At(kControl) &= ~0xDu;
  At(kControl) |= (in.enable == 0 || bypass ? 1u : 0u) | (binned ? 8u : 4u);
  // 3. Black level around the gain; the gain tables cleared.
  Field(4, 0, 17, static_cast<uint32_t>(-static_cast<int32_t>(in.blackLevel)));
  Field(8, 0, 17, static_cast<uint32_t>(static_cast<int32_t>(in.blackLevel)));
  Field(12, 0, 17, 0);
  Field(16, 0, 16, 0xFFFF);
  std::memset(&At(kGainTables), 0, 4 * kGainTableBytes);
  // 4. Gain slots; 5. binned, sorted sites.
  Slot slots[4];
  AssignSlots(layout, in, slots);
  for (int32_t k = 0; k < layout.count; ++k)
    layout.patterns[k].grid = Grid::Bin(layout.patterns[k].grid, in.binX, in.binY);
  FocusLayout::Sort(layout);
  // 6. Each slot's gains, in its own table's low field and its partner's
  // high field.
  static int32_t const kPartner[4] = {1, 0, 2, 3};
  for (int32_t s = 0; s < 4; ++s) {
    if (slots[s].type < 0) continue;
    for (int32_t i = 0; i < kGainNodes; ++i) {
      int32_t g = kUnityGain;
      if (!bypass) g = CorrectedGain(sensor.unit->gain[slots[s].type][i], *d, in, slots[s], i);
      // A negative gain (a corrupt map) is no gain: ORing it would set
      // every bit of the word.
      uint32_t const v = static_cast<uint32_t>(Clamp64((g + 2) >> 2, 0, 1023));
      At(kGainTables + kGainTableBytes * s + 4 * i) |= v;
      At(kGainTables + kGainTableBytes * kPartner[s] + 4 * i) |= v << 10;
    }
  }
  // 7.
  At(4644) = static_cast<uint32_t>(-2);
  Field(4648, 0, 10, 0);
  Field(4648, 16, 10, 0);
  // 8. Sites.
  for (int32_t k = 0; k < 16; ++k) {
    size_t const a = kSitesA + 4 * k, b = kSitesB + 4 * k, c = kSitesC + 4 * k;
    if (k >= layout.count) {
      At(a) = At(b) = At(c) = 0;
      continue;
    }
    SiteWords const w = PatternSiteWords(layout.patterns[k]);
    At(a) = (At(a) & (1u << 3 | 0xE0000000u)) | w.a;
    At(b) = (At(b) & 0xE000E000u) | w.b;
    At(c) = (At(c) & 0xF800F800u) | w.c;
  }
  // 9. The crop on the 17 x 17 gain grid.
  int64_t const gx = d != nullptr ? (d->sizeX + 15) / 16 : 0, gy = d != nullptr ? (d->sizeY + 15) / 16 : 0;
  Field(kStepX, 0, 26, static_cast<uint32_t>(Div64(int64_t{in.binX} << 27, gx)));
  Field(kStepY, 0, 26, static_cast<uint32_t>(Div64(int64_t{in.binY} << 27, gy)));
  At(kOrigin) = (static_cast<uint32_t>(Div64(int64_t{in.crop.x} << 11, gx)) & 0xFFFFu) |
                static_cast<uint32_t>(Div64(int64_t{in.crop.y} << 11, gy)) << 16;
}

namespace {

struct PresetSite {
  int32_t y, x, countY, countX, stepY, stepX, type;
};

PresetSite const kPresetSites0[14] = {
    {4, 10, 164, 137, 8, 8, 0}, {7, 9, 164, 137, 8, 8, 1}, {2, 6, 82, 69, 16, 16, 2},  {9, 5, 82, 69, 16, 16, 3},
    {3, 10, 164, 137, 8, 8, 3}, {1, 6, 82, 69, 16, 16, 3}, {8, 9, 163, 137, 8, 8, 3},  {10, 5, 82, 69, 16, 16, 3},
    {4, 11, 164, 137, 8, 8, 1}, {7, 8, 164, 137, 8, 8, 0}, {5, 10, 164, 137, 8, 8, 2}, {6, 9, 164, 137, 8, 8, 2},
    {3, 6, 82, 69, 16, 16, 2},  {8, 5, 82, 69, 16, 16, 2},
};
PresetSite const kPresetSites1[16] = {
    {4, 9, 164, 137, 8, 8, 0},  {7, 8, 164, 137, 8, 8, 1}, {2, 5, 82, 69, 16, 16, 2}, {9, 4, 82, 69, 16, 16, 3},
    {3, 9, 164, 137, 8, 8, 3},  {1, 5, 82, 69, 16, 16, 3}, {8, 8, 163, 137, 8, 8, 0}, {10, 4, 82, 69, 16, 16, 0},
    {4, 10, 164, 137, 8, 8, 1}, {7, 7, 164, 137, 8, 8, 1}, {5, 9, 164, 137, 8, 8, 2}, {6, 8, 164, 137, 8, 8, 2},
    {3, 5, 82, 69, 16, 16, 2},  {8, 4, 82, 69, 16, 16, 2}, {2, 6, 82, 69, 16, 16, 1}, {9, 3, 82, 69, 16, 16, 1},
};

// A preset source resampled onto the 17 x 17 table grid, as each table
// field takes it: a crosstalk block (>> 5 of 8192 + 16 + value) or a gain
// map (>> 5 of 16 + value). A negative result (corrupt data) counts 0, as
// ORing it would set every bit of the word, and one above 1023 counts 1023,
// as it would spill into the word's other field.
struct PresetSources {
  uint8_t const* nvm1;
  uint8_t const* nvm2;
  int16_t* scratch;
  ISP::PDP* out;
  int16_t values[kGainNodes];

  enum Kind : bool { kGain = false, kXtalk = true };

  void Resample(Kind kind, int32_t which) {
    SensorDescr const& d = SENSORDESCR_QN_VD56G0_1x1HV;
    CalibGeometry1x1HV const& g = d.calib.hv;
    int32_t const sx = (d.sizeX + 8) / 16, sy = (d.sizeY + 8) / 16;
    if (kind == kXtalk) {
      samples::VdXtalkSamples(nvm2, which, scratch);
      samples::ResampleNodes(scratch, g.xtalkX, 4, g.xtalkY, 4, 17, sx, sy, values);
    } else {
      samples::VdGainSamples(nvm1, nvm2, which, scratch);
      samples::ResampleNodes(scratch, g.gainX, 8, g.gainY, 8, 17, sx, sy, values);
    }
  }
  uint32_t Contribution(Kind kind, int32_t i) const {
    int32_t const v = ((kind == kXtalk ? 8192 + 16 : 16) + values[i]) >> 5;
    return v < 0 ? 0u : v > 1023 ? 1023u : static_cast<uint32_t>(v);
  }
  uint32_t* Table(int32_t t) { return &out->At(ISP::PDP::kGainTables + ISP::PDP::kGainTableBytes * t); }
  // Source `which` of `kind` ORed into table t's field at bit `lsb`.
  void Place(int32_t t, uint32_t lsb, Kind kind, int32_t which) {
    Resample(kind, which);
    uint32_t* w = Table(t);
    for (int32_t i = 0; i < kGainNodes; ++i) w[i] |= Contribution(kind, i) << lsb;
  }
  // The mean of two crosstalk blocks in table t's high field.
  void PlaceMean(int32_t t, int32_t high, int32_t low) {
    Place(t, 10, kXtalk, high);
    Resample(kXtalk, low);
    uint32_t* w = Table(t);
    for (int32_t i = 0; i < kGainNodes; ++i) w[i] = ((w[i] >> 10) + Contribution(kXtalk, i)) >> 1 << 10;
  }
};

}  // namespace

bool GetPDPPreset_QN_VD56G0_1x1HV(uint8_t const* nvm1, size_t nvm1Size, uint8_t const* nvm2, size_t nvm2Size,
                                  int32_t presetMode, int16_t* scratch, ISP::PDP* out) {
  if (out == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  out->At(ISP::PDP::kControl) = 4;
  out->Field(16, 0, 16, 0xFFFF);
  out->At(4644) = static_cast<uint32_t>(-2);
  out->Field(ISP::PDP::kStepX, 0, 26, 0x1DAE60);
  out->Field(ISP::PDP::kStepY, 0, 26, 0x18F9C1);
  if (presetMode != 0 && presetMode != 1) return true;
  if (nvm1 == nullptr || nvm2 == nullptr || scratch == nullptr || nvm1Size < 384 || nvm2Size < 72) return false;

  PresetSources src{nvm1, nvm2, scratch, out, {}};
  using K = PresetSources::Kind;
  struct Placement {
    int32_t table;
    uint32_t lsb;
    K kind;
    int32_t which;  // gain map, or crosstalk block offset
  };
  // Mode 0's last table takes the mean of two crosstalk blocks in its high
  // field first (below); mode 1 places only single sources.
  static Placement const kMode0[6] = {{1, 10, K::kXtalk, 16}, {1, 0, K::kGain, 1},    {0, 10, K::kXtalk, 16},
                                      {0, 0, K::kGain, 0},    {2, 10, K::kXtalk, 24}, {2, 0, K::kGain, 2}};
  static Placement const kMode1[8] = {{0, 10, K::kGain, 1},  {0, 0, K::kXtalk, 8}, {1, 10, K::kGain, 0},
                                      {1, 0, K::kXtalk, 16}, {2, 10, K::kGain, 2}, {2, 0, K::kXtalk, 24},
                                      {3, 10, K::kGain, 3},  {3, 0, K::kXtalk, 0}};
  Placement const* placements = presetMode == 0 ? kMode0 : kMode1;
  int32_t const placementCount = presetMode == 0 ? 6 : 8;
  for (int32_t k = 0; k < placementCount; ++k)
    src.Place(placements[k].table, placements[k].lsb, placements[k].kind, placements[k].which);
  if (presetMode == 0) {
    src.PlaceMean(3, 8, 0);
    src.Place(3, 0, K::kGain, 3);
  }
  PresetSite const* sites = presetMode == 0 ? kPresetSites0 : kPresetSites1;
  int32_t const count = presetMode == 0 ? 14 : 16;
  for (int32_t k = 0; k < count; ++k) {
    PresetSite const& s = sites[k];
    out->At(ISP::PDP::kSitesA + 4 * k) = 1u | static_cast<uint32_t>(s.type) << 1 | static_cast<uint32_t>(s.stepX) << 4 |
                                         static_cast<uint32_t>(s.stepY) << 16;
    out->At(ISP::PDP::kSitesB + 4 * k) = static_cast<uint32_t>(s.x) | static_cast<uint32_t>(s.y) << 16;
    out->At(ISP::PDP::kSitesC + 4 * k) = static_cast<uint32_t>(s.countX) | static_cast<uint32_t>(s.countY) << 16;
  }
  return true;
}

}  // namespace PDAF
