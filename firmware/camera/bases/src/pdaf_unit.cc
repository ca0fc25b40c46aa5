// Calibration units: the module decoders of each sample layout, the size
// checks in front of them, and the unit's print-out.
#include <cstdint>
#include <cstring>

#include "camera/pdaf_sensor.h"
#include "pdaf_unit_samples.h"
#include "yomble/logger.h"

namespace PDAF {

namespace samples {

// Bits count from the most significant end of p[0] and the first one read becomes the top bit of
// the result. With 12-bit samples, sample 1 starts at bit 12: the low nibble of p[1], then all of
// p[2]. The result is unsigned, so signed fields go through SignExtend, and no length is checked
// here.
int32_t ReadBits(uint8_t const* p, uint32_t bit, uint32_t bits) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < bits; ++k, ++bit) v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return static_cast<int32_t>(v);
}

// Expects v to have nothing set above its low `bits` bits, as ReadBits returns it. For 5 bits, 15
// stays 15, 16 becomes 16 - 32 = -16 and 31 becomes -1.
int32_t SignExtend(int32_t v, uint32_t bits) {
  int32_t const top = 1 << (bits - 1);
  return (v & top) ? v - (top << 1) : v;
}

namespace {

// One axis of the resampling onto a regular grid: the raw segment that
// holds `pos` and the offset in it.
void Segment(int32_t pos, int32_t const* nodes, int32_t n, int32_t& k, int32_t& d, int32_t& f) {
  // k is the segment's upper node, from 1 to n - 1, so k - 1 is a valid index too; this needs n of
  // at least 2 and ascending nodes. A position at or past the last node finds no larger one and
  // keeps the last segment.
  k = n - 1;
  for (int32_t i = 1; i < n; ++i) {
    if (nodes[i] > pos) {
      k = i;
      break;
    }
  }
  d = nodes[k] - nodes[k - 1];
  f = pos - nodes[k - 1];
  // Holding f within 0 to d repeats the edge value outside the nodes instead of extrapolating.
  // With nodes 10 and 30, position 4 gives f = 0 (all first node) and position 50 gives f = 20
  // (all second node).
  if (f < 0) f = 0;
  if (f > d) f = d;
}

}  // namespace

// Bilinear: each output node blends along x on the raw rows above and below it, then blends those
// two results along y. raw is row by row, nx wide, and out is count x count. It must not overlap
// raw, which is still being read while out is written.
void ResampleNodes(int16_t const* raw, int32_t const* xNodes, int32_t nx, int32_t const* yNodes, int32_t ny,
                   int32_t count, int32_t stepX, int32_t stepY, int16_t* out) {
  for (int32_t j = 0; j < count; ++j) {
    int32_t ky, dy, fy;
    Segment(j * stepY, yNodes, ny, ky, dy, fy);
    for (int32_t i = 0; i < count; ++i) {
      int32_t kx, dx, fx;
      Segment(i * stepX, xNodes, nx, kx, dx, fx);
      auto v = [&](int32_t r, int32_t c) { return static_cast<int32_t>(raw[r * nx + c]); };
      // The weights dx - fx and fx add up to dx, the divisor. Raw values 10 and 30 at dx = 100, fx
      // = 25 give (10 * 75 + 30 * 25) / 100 = 15.
      int32_t const top = Div(v(ky - 1, kx - 1) * (dx - fx) + v(ky - 1, kx) * fx, dx);
      int32_t const bottom = Div(v(ky, kx - 1) * (dx - fx) + v(ky, kx) * fx, dx);
      out[j * count + i] = static_cast<int16_t>(Div(top * (dy - fy) + bottom * fy, dy));
    }
  }
}

void VdGainSamples(uint8_t const* nvm1, uint8_t const* nvm2, int32_t map, int16_t* raw) {
  // The map's integer part, in units of 100 sample steps, is kept in the crosstalk block, so a
  // gain map needs both buffers. One unit adds 100 * 8192 / 6400 = 128 to each result; with s = 0,
  // a part of 8 gives 1024.
  int32_t const B = nvm2[64 + map];
  for (uint32_t k = 0; k < 64; ++k) {
    // A map is 64 samples of 12 bits, 96 bytes, so map 3 ends at byte 384, which is kHVGainBytes.
    int32_t const s = SignExtend(ReadBits(nvm1 + 96 * map, 12 * k, 12), 12);
    // An integer part near 255 (no real module's) gives more than a signed
    // 16-bit value holds: the largest one, not a wrapped negative gain.
    int32_t const v = ((s + 100 * B) * 8192 + 3200) / 6400;
    raw[k] = static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v);
  }
}

void VdXtalkSamples(uint8_t const* nvm2, int32_t blockOffset, int16_t* raw) {
  // Base nibbles at 68 to 71, block 0's the high nibble of 68, block 8's
  // the low one, and so on.
  int32_t const block = blockOffset / 8;
  // Offset 24 is block 3: byte 64 + 4 + 1 = 69, and as 3 is odd, its low nibble.
  uint8_t const byte = nvm2[64 + 4 + block / 2];
  int32_t const b = block % 2 == 0 ? byte >> 4 : byte & 0xF;
  for (uint32_t k = 0; k < 16; ++k) {
    // Each sample is a signed nibble, -8 to 7, on top of twice the block's base. A nibble of 4
    // with base 3 gives 10, stored as (10 * 8192 + 200) / 400 = 205. The extremes, -8 and 37, give
    // -163 and 758, well inside 16 bits.
    int32_t const n = SignExtend(ReadBits(nvm2 + blockOffset, 4 * k, 4), 4);
    raw[k] = static_cast<int16_t>(((n + 2 * b) * 8192 + 200) / 400);
  }
}

}  // namespace samples

using samples::ReadBits;
using samples::ResampleNodes;
using samples::SignExtend;

namespace {

constexpr size_t kHHCGainBytes = 312;      // 192 13-bit samples
constexpr size_t kHVDGainBytes = 2 * 288;  // H then V: 192 12-bit samples each
constexpr size_t kHVCGainBytes = 2 * 312;  // H then V, 13-bit
constexpr size_t kHVGainBytes = 4 * 96;    // four 8 x 8 maps of 12-bit samples
// 8 blocks of 8 bytes, then 4 integer parts at 64 and 4 base bytes at 68: 72 in total.
constexpr size_t kHVXtalkBytes = 72;       // eight nibble blocks, integer parts, base nibbles
// The decoders of these blocks read one byte per source node, so the source grid must not have
// more than 48 nodes, or they would read past the end that BlocksEnd reports.
constexpr size_t kXtalkBlockBytes = 48;

// The step is rounded up so that the ninth node lies on or past the far edge: a size of 100 gives
// a step of 13 and a last node at 104.
Grid XtalkDestination(SensorDescr const& d) { return Grid{0, 0, 9, 9, (d.sizeX + 7) / 8, (d.sizeY + 7) / 8}; }

// Gain map `type` from `count` raw samples taken every `stride`-th from
// `first` of a bit stream of `bits`-bit samples; `reversed` stores the
// first sample last.
void GainMap(SensorDescr const& d, SensorUnit* u, int32_t type, uint8_t const* block, uint32_t bits, uint32_t first,
             int32_t const* xNodes, int32_t nx, int32_t const* yNodes, int32_t ny, bool reversed) {
  // Two maps are interleaved in one stream, hence the fixed stride of 2, with `first` 0 or 1
  // choosing the map. A 16 x 6 map has 96 samples; from first = 1 its last is sample 191, which
  // ends a 13-bit stream at bit 2496, byte 312.
  int32_t const n = nx * ny;
  for (int32_t k = 0; k < n; ++k) {
    // The samples are unsigned: 13 bits reach 8191 at most, so the cast to 16 bits loses nothing.
    int16_t const s = static_cast<int16_t>(ReadBits(block, bits * (first + 2 * k), bits));
    u->scratch[reversed ? n - 1 - k : k] = s;
  }
  ResampleNodes(u->scratch, xNodes, nx, yNodes, ny, 17, (d.sizeX + 8) / 16, (d.sizeY + 8) / 16, u->gain[type]);
}

// The 2x1 decoders: H maps (13-bit pairs), crosstalk in 48-byte blocks.
void Decode2x1HHC(SensorDescr const* d, uint8_t const* nvm1, uint8_t const* nvm2, SensorUnit* u) {
  // The zeros matter beyond this point: this layout has no V maps, and a direction with a negative
  // index is skipped below, so both read as 0 afterwards.
  std::memset(u, 0, sizeof *u);
  CalibGeometry2x1HHC const& g = d->calib.hhc;
  // The odd samples (2nd, 4th ...) are H0's, the even ones H1's.
  GainMap(*d, u, H0, nvm1, 13, 1, g.gainX, 16, g.gainY, 6, false);
  GainMap(*d, u, H1, nvm1, 13, 0, g.gainX, 16, g.gainY, 6, false);
  Grid const dst = XtalkDestination(*d);
  for (int32_t p = H0; p <= H1; ++p)
    for (int32_t dir = 0; dir < 4; ++dir) {
      int32_t const index = g.xtalkIndex[p * 4 + dir];
      if (index < 0) continue;
      SensorUnit::DecodeXtalk0(g.xtalkGrid, dst, nvm2 + kXtalkBlockBytes * index, u->scratch, u->xtalk[p][dir]);
    }
}

void Decode1x1HVD(SensorDescr const* d, uint8_t const* nvm1, uint8_t const* nvm2, SensorUnit* u) {
  std::memset(u, 0, sizeof *u);
  CalibGeometry1x1HVD const& g = d->calib.hvd;
  // Here t is both the map number and the first sample, so H0 and V0 take the even positions, the
  // reverse of the 2x1 HHC layout. The V stream starts at byte 288, right after the 192 12-bit H
  // samples, and its grid is 6 wide and 16 high.
  for (int32_t t = 0; t < 2; ++t) {
    GainMap(*d, u, H0 + t, nvm1, 12, t, g.gainXH[t], 16, g.gainYH[t], 6, false);
    GainMap(*d, u, V0 + t, nvm1 + 288, 12, t, g.gainXV[t], 6, g.gainYV[t], 16, false);
  }
  Grid const dst = XtalkDestination(*d);
  for (int32_t p = 0; p < 4; ++p)
    for (int32_t dir = 0; dir < 4; ++dir) {
      int32_t const m = p * 4 + dir;
      // Unlike the index tables, the offsets have no negative value for an absent map;
      // XtalkBlockSize answers one with a size that makes Decode refuse the unit.
      SensorUnit::DecodeXtalk1(p < 2 ? g.xtalkGridH : g.xtalkGridV, dst, g.xtalkPhase[m], nvm2 + g.xtalkOffset[m],
                               u->scratch, u->xtalk[p][dir]);
    }
}

void Decode2x1HVC(SensorDescr const* d, uint8_t const* nvm1, uint8_t const* nvm2, SensorUnit* u) {
  std::memset(u, 0, sizeof *u);
  CalibGeometry2x1HVC const& g = d->calib.hvc;
  // The even samples are H0's (V0's), the odd ones H1's (V1's); every map
  // is stored last sample first.
  for (int32_t t = 0; t < 2; ++t) {
    GainMap(*d, u, H0 + t, nvm1, 13, t, g.gainXH[t], 16, g.gainYH[t], 6, true);
    GainMap(*d, u, V0 + t, nvm1 + 312, 13, t, g.gainXV[t], 6, g.gainYV[t], 16, true);
  }
  Grid const dst = XtalkDestination(*d);
  for (int32_t p = 0; p < 4; ++p)
    for (int32_t dir = 0; dir < 4; ++dir) {
      int32_t const index = g.xtalkIndex[p * 4 + dir];
      if (index < 0) continue;
      SensorUnit::DecodeXtalk3(p < 2 ? g.xtalkGridH : g.xtalkGridV, dst, nvm2 + kXtalkBlockBytes * index, u->scratch,
                               u->xtalk[p][dir]);
    }
}

void Decode1x1HV(SensorDescr const* d, uint8_t const* nvm1, uint8_t const* nvm2, SensorUnit* u) {
  std::memset(u, 0, sizeof *u);
  CalibGeometry1x1HV const& g = d->calib.hv;
  for (int32_t k = 0; k < 4; ++k) {
    samples::VdGainSamples(nvm1, nvm2, k, u->scratch);
    ResampleNodes(u->scratch, g.gainX, 8, g.gainY, 8, 17, (d->sizeX + 8) / 16, (d->sizeY + 8) / 16, u->gain[k]);
  }
  // `offset` is the byte offset of an 8-byte nibble block. The destination step is rounded down
  // here, while XtalkDestination rounds it up, so the two are not interchangeable.
  auto block = [&](int32_t offset, int16_t* out) {
    samples::VdXtalkSamples(nvm2, offset, u->scratch);
    ResampleNodes(u->scratch, g.xtalkX, 4, g.xtalkY, 4, 9, d->sizeX / 8, d->sizeY / 8, out);
  };
  block(32, u->xtalk[H0][ABOVE]);
  block(48, u->xtalk[H0][RIGHT]);
  block(24, u->xtalk[H0][BELOW]);
  block(56, u->xtalk[H1][LEFT]);
  block(40, u->xtalk[H1][BELOW]);
  block(0, u->xtalk[V0][ABOVE]);
  block(8, u->xtalk[V1][BELOW]);
  // The remaining directions reuse maps decoded above, so these copies must come after the block
  // calls. H0 LEFT, H1 RIGHT, V0 LEFT and V1 RIGHT get no data and keep the zeros of the memset.
  size_t const map = sizeof u->xtalk[0][0];
  std::memcpy(u->xtalk[H1][ABOVE], u->xtalk[H0][BELOW], map);
  std::memcpy(u->xtalk[V0][RIGHT], u->xtalk[H0][RIGHT], map);
  std::memcpy(u->xtalk[V0][BELOW], u->xtalk[H0][BELOW], map);
  std::memcpy(u->xtalk[V1][ABOVE], u->xtalk[H0][BELOW], map);
  std::memcpy(u->xtalk[V1][LEFT], u->xtalk[H1][LEFT], map);
}

// The bytes a 5-bit stream of `values` read from `phase` spans.
size_t StreamBytes(int32_t phase, int32_t values) {
  // DecodeXtalk1 reads no byte for such a phase, so none is required. Otherwise the start bit
  // counts too: phase 3 starts at bit 7, and 48 values then span 7 + 240 = 247 bits, 31 bytes.
  if (phase < 0 || phase > 7) return 0;
  return static_cast<size_t>((5 * phase % 8 + 5 * values + 7) / 8);
}

// Indexed by descr->id, so the entries must stand in the order of the id values. Each decoder must
// also read the layout that LayoutOf names for its id, since the size checks are made for that
// layout.
UnitDecoder const kDecoders[kSensorCount] = {
    DecodeUnit_QW_IMX343_1x1HVC, DecodeUnit_QF_IMX353_2x1HHC, DecodeUnit_QN_VD56G0_1x1HV,
    DecodeUnit_QJ_IMX403_1x1HVD, DecodeUnit_QK_IMX405_2x1HHC, DecodeUnit_QF_IMX353_2x1HHC_Tovra,
    DecodeUnit_QL_IMX503_1x1HVD, DecodeUnit_QM_IMX714_2x1HVC,
};

// Both name tables are indexed by the same numbers as the gain and xtalk arrays, so their order
// must follow the type and direction constants.
char const* const kTypeNames[4] = {"H0", "H1", "V0", "V1"};
char const* const kDirectionNames[4] = {"ABOVE", "LEFT", "RIGHT", "BELOW"};
char const* const kTag = "SENSORUNIT";

}  // namespace

// The decoders ignore the two sizes and test no pointer; SensorUnit::Decode does both before it
// calls them, and a direct caller has to do the same.
void DecodeUnit_QW_IMX343_1x1HVC(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode1x1HVD(d, a, b, u);
}
void DecodeUnit_QF_IMX353_2x1HHC(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode2x1HHC(d, a, b, u);
}
void DecodeUnit_QN_VD56G0_1x1HV(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                SensorUnit* u) {
  Decode1x1HV(d, a, b, u);
}
void DecodeUnit_QJ_IMX403_1x1HVD(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode1x1HVD(d, a, b, u);
}
void DecodeUnit_QK_IMX405_2x1HHC(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode2x1HHC(d, a, b, u);
}
void DecodeUnit_QF_IMX353_2x1HHC_Tovra(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                       SensorUnit* u) {
  Decode2x1HHC(d, a, b, u);
}
void DecodeUnit_QL_IMX503_1x1HVD(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode1x1HVD(d, a, b, u);
}
void DecodeUnit_QM_IMX714_2x1HVC(SensorDescr const* d, uint8_t const* a, size_t, uint8_t const* b, size_t,
                                 SensorUnit* u) {
  Decode2x1HVC(d, a, b, u);
}

void SensorUnit::DecodeXtalk0(Grid src, Grid dst, uint8_t const* samples, int16_t* scratch, int16_t* out) {
  int32_t const n = src.countX * src.countY;
  for (int32_t k = 0; k < n; ++k) scratch[k] = static_cast<int8_t>(samples[k]);
  Grid::Interp2D(src, dst, scratch, out);
}

void SensorUnit::DecodeXtalk3(Grid src, Grid dst, uint8_t const* samples, int16_t* scratch, int16_t* out) {
  int32_t const n = src.countX * src.countY;
  // Reversing the whole row-by-row list turns the grid by 180 degrees, both rows and columns: in a
  // 3 x 2 grid the first sample lands at index 5, the opposite corner.
  for (int32_t k = 0; k < n; ++k) scratch[n - 1 - k] = static_cast<int8_t>(samples[k]);
  Grid::Interp2D(src, dst, scratch, out);
}

void SensorUnit::DecodeXtalk1(Grid src, Grid dst, int32_t phase, uint8_t const* samples, int16_t* scratch,
                              int16_t* out) {
  int32_t const n = src.countX * src.countY;
  // The start bit only of a phase inside the group: any other phase gives
  // zeros (and 5 x a far one would not fit 32 bits).
  bool const inGroup = phase >= 0 && phase <= 7;
  // `samples` already points at the byte holding the first bit; the phase only gives the bit
  // within it. Eight 5-bit values fill 5 bytes, so the start bits repeat after 8 phases.
  uint32_t const start = inGroup ? static_cast<uint32_t>(5 * phase % 8) : 0;
  for (int32_t k = 0; k < n; ++k)
    scratch[k] = inGroup ? static_cast<int16_t>(SignExtend(ReadBits(samples, start + 5 * k, 5), 5)) : 0;
  Grid::Interp2D(src, dst, scratch, out);
}

namespace {

// The sample layout of a descriptor's decoder.
enum class Layout { k2x1HHC, k1x1HVD, k2x1HVC, k1x1HV, kNone };

// Ties the size checks to the decoders: a new sensor needs a case here as well as its entry in
// kDecoders, or Decode refuses it.
Layout LayoutOf(SensorDescr const& d) {
  switch (d.id) {
    case QF_IMX353_2x1HHC:
    case QK_IMX405_2x1HHC:
    case QF_IMX353_2x1HHC_Tovra:
      return Layout::k2x1HHC;
    case QW_IMX343_1x1HVC:
    case QJ_IMX403_1x1HVD:
    case QL_IMX503_1x1HVD:
      return Layout::k1x1HVD;
    case QM_IMX714_2x1HVC:
      return Layout::k2x1HVC;
    case QN_VD56G0_1x1HV:
      return Layout::k1x1HV;
    default:
      return Layout::kNone;
  }
}

// The end of the highest 48-byte block that the first `count` indices name.
size_t BlocksEnd(int32_t const* index, int32_t count) {
  // Negative indices name no block and add nothing. A highest index of 6 needs 48 * 7 = 336 bytes,
  // and a table with no block needs 0.
  size_t need = 0;
  for (int32_t k = 0; k < count; ++k)
    if (index[k] >= 0 && kXtalkBlockBytes * (static_cast<size_t>(index[k]) + 1) > need)
      need = kXtalkBlockBytes * (static_cast<size_t>(index[k]) + 1);
  return need;
}

}  // namespace

size_t SensorUnit::GainBlockSize(SensorDescr const& d) {
  // The order must follow the enumerators of Layout, whose value is the index. The 0 for kNone
  // would let any size pass, so Decode tests for a known layout separately.
  size_t const sizes[] = {kHHCGainBytes, kHVDGainBytes, kHVCGainBytes, kHVGainBytes, 0};
  return sizes[static_cast<int>(LayoutOf(d))];
}

size_t SensorUnit::XtalkBlockSize(SensorDescr const& d) {
  switch (LayoutOf(d)) {
    case Layout::k2x1HHC:
      return BlocksEnd(d.calib.hhc.xtalkIndex, 8);  // H0 and H1 only
    case Layout::k2x1HVC:
      return BlocksEnd(d.calib.hvc.xtalkIndex, 16);
    case Layout::k1x1HVD: {
      size_t need = 0;
      // m runs as type * 4 + direction, the numbering Decode1x1HVD uses, so the first 8 entries
      // belong to H0 and H1 and take the H grid.
      for (int32_t m = 0; m < 16; ++m) {
        Grid const& g = m < 8 ? d.calib.hvd.xtalkGridH : d.calib.hvd.xtalkGridV;
        int32_t const offset = d.calib.hvd.xtalkOffset[m];
        if (offset < 0) return SIZE_MAX;  // no block can hold it
        size_t const end = static_cast<size_t>(offset) + StreamBytes(d.calib.hvd.xtalkPhase[m], g.countX * g.countY);
        if (end > need) need = end;
      }
      return need;
    }
    case Layout::k1x1HV:
      return kHVXtalkBytes;
    default:
      return 0;
  }
}

bool SensorUnit::Decode(SensorDescr const* descr, uint8_t const* nvm1, size_t nvm1Size, uint8_t const* nvm2,
                        size_t nvm2Size, SensorUnit* unit) {
  // With no unit there is nothing to clear; every other failure leaves the unit zeroed, so a
  // caller never sees maps from an earlier decode.
  if (unit == nullptr) return false;
  bool const known = descr != nullptr && LayoutOf(*descr) != Layout::kNone;
  // `known` comes first because the size functions dereference descr. Blocks larger than needed
  // are accepted and their tail is not read.
  if (!known || nvm1 == nullptr || nvm2 == nullptr || nvm1Size < GainBlockSize(*descr) ||
      nvm2Size < XtalkBlockSize(*descr)) {
    std::memset(unit, 0, sizeof *unit);
    return false;
  }
  kDecoders[descr->id](descr, nvm1, nvm1Size, nvm2, nvm2Size, unit);
  // The decoders leave their last raw samples in scratch; clearing it makes the unit's contents
  // depend on the decoded maps alone.
  std::memset(unit->scratch, 0, sizeof unit->scratch);
  return true;
}

void SensorUnit::log(size_t ch) const {
  for (int t = 0; t < 4; ++t) {
    CLogger::Print("CH%zu %-11s nvm.gain[%s]:\n", ch, kTag, kTypeNames[t]);
    for (int r = 0; r < 17; ++r) {
      // The maps are stored row by row, 17 values a row for gains and 9 for crosstalk, the same
      // widths the resampling writes.
      int16_t const* v = gain[t] + 17 * r;
      CLogger::Print("CH%zu %-11s %02d: %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d\n", ch,
                     kTag, r, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                     v[14], v[15], v[16]);
    }
  }
  for (int t = 0; t < 4; ++t)
    for (int dir = 0; dir < 4; ++dir) {
      CLogger::Print("CH%zu %-11s nvm.xtalk[%s][%s]:\n", ch, kTag, kTypeNames[t], kDirectionNames[dir]);
      for (int r = 0; r < 9; ++r) {
        int16_t const* v = xtalk[t][dir] + 9 * r;
        CLogger::Print("CH%zu %-11s %02d: %+4d %+4d %+4d %+4d %+4d %+4d %+4d %+4d %+4d\n", ch, kTag, r, v[0], v[1],
                       v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      }
    }
}

}  // namespace PDAF
