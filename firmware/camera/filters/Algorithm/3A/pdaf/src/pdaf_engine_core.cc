// The engine core for input layouts 0 to 3: phase statistics from the FPC
// phase records, the transform and reduction of the phase histograms, the
// block estimates, gain errors, class records and flare, the correlation of
// line profiles, the primary and correlation estimates and the final blend.
#include <cmath>
#include <cstring>

#include "camera/pdaf_engine.h"
#include "pdaf_engine_readers.h"
#include "target/arith.h"

namespace PDAF::PixelEngine {

namespace readers {

// Sets up the walk over one part's rows for one row set: the first row, the steps between rows and
// the class pattern. It returns false, with the row set reset, when the part's rectangle is empty
// or neither input is given, and the callers then skip the part.
bool MakeRowSet(Context const& c, uint32_t part, uint32_t set, uint8_t const* afe, uint8_t const* fpc, RowSet& out) {
  Geometry::AFE const& p = c.geometry.parts[part];
  out = RowSet{};
  if (p.x1 <= p.x0 || p.y1 <= p.y0 || (fpc == nullptr && afe == nullptr)) return false;
  uint32_t const kind = c.geometry.patternKind, layout = c.type;
  out.fpc = fpc;
  // Layouts 2 and 3 carry no AFE data, so an AFE pointer passed with them is ignored.
  out.afe = layout <= 1 ? afe : nullptr;
  out.fpcElement = FpcElementBytes(layout, kind);
  out.afeElement = AfeElementBytes(kind);
  out.fpcPitch = out.fpcElement * p.rowElements;
  out.x0 = p.x0;
  out.count = p.x1 - p.x0;
  uint32_t const geometryRows = p.y1 - p.y0;
  // A negative class start counts as class 0; other values are reduced to 0..3.
  int32_t const first = p.classStart < 0 ? 0 : p.classStart & 3;
  int32_t const second = p.classStart2 < 0 ? 0 : p.classStart2 & 3;
  switch (kind) {
    case 0:
    case 2:
      // Kind 0 has two data rows per geometry row, so both the row count and the first row are
      // doubled.
      out.rows = kind == 0 ? 2 * geometryRows : geometryRows;
      out.fpcRow = kind == 0 ? 2 * int64_t{p.y0} : p.y0;
      out.slowRows = 0;
      out.fastStep = 1;
      out.afePos = p.afeOffset;
      out.afeStepEven = p.afePitchEven;
      out.afeStepOdd = p.afePitchOdd;
      out.classStart = kind == 0 ? first : 0;
      out.alternate = kind == 0;
      out.flipPerRow = kind == 0;
      return true;
    default: {
      // D is the number of rows at the outer edge that one set holds back to back, before the rows
      // of the two sets alternate.
      int64_t const D = kind == 1 ? 2 : kind == 3 ? 3 : 1;
      int64_t const R = p.elementRows, y0 = p.y0;
      out.rows = geometryRows;
      if (set == 0) {
        // Set 0 starts with consecutive rows and then takes every other one. With D = 2, geometry
        // rows 0 to 7 map to data rows 0, 1, 2, 4, 6, 8, 10, 12. slowRows counts the single steps
        // still ahead of y0.
        out.fpcRow = y0 < D ? y0 : 2 * y0 - D;
        out.slowRows = y0 < D ? static_cast<uint32_t>(D - y0) : 0;
        out.slowStep = 1;
        out.fastStep = 2;
      } else {
        int64_t const r = R - 1 - y0;
        // Set 1 mirrors set 0 from the last row. With R = 8 and D = 2, geometry rows 0 to 7 map to
        // data rows 3, 5, 7, 9, 11, 13, 14, 15, just the rows that set 0 leaves.
        out.fpcRow = 2 * R - 1 - (r < D ? r : 2 * r - D);
        int64_t const slow = R - 1 - D - y0;
        out.slowRows = slow > 0 ? static_cast<uint32_t>(slow) : 0;
        out.slowStep = 2;
        out.fastStep = 1;
      }
      // The AFE rows of the two sets alternate, so one step within a set passes over a row of each
      // pitch.
      uint32_t const pitch = p.afePitchEven + p.afePitchOdd;
      out.afeStepEven = out.afeStepOdd = pitch;
      // Tells which set owns the second AFE row of a pair. AccumulateSet makes the same choice
      // when it computes dataRow, so the two must change together.
      bool const later = (kind == 1 && set == 1) || (kind == 3 && set == 0);
      out.afePos = int64_t{p.afeOffset} + (later ? p.afePitchEven : 0);
      if (kind == 4) {
        out.afe = nullptr;  // no AFE positions for kind 4
        // Set 0 starts at class 0 and set 1 at class 2; AccumulateSet takes the base of its class
        // pair from this with klass & 2.
        out.classStart = static_cast<int32_t>(2 * set);
        out.alternate = false;
        out.flipPerRow = false;
      } else if (set == 0) {
        // In set 0 the class changes from column to column, in set 1 from row to row.
        out.classStart = first;
        out.alternate = true;
        out.flipPerRow = false;
      } else {
        out.classStart = second;
        out.alternate = false;
        out.flipPerRow = true;
      }
      return true;
    }
  }
}

}  // namespace readers

namespace {

using readers::RowSet;

// Share of each reduced bin that belongs to the low side, fading out over bins 6 to 9; 1 - kT2 is
// the share of the high side. EstimateBlock uses it to measure and correct an imbalance between
// the two.
constexpr float kT2[14] = {1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0, 0, 0, 0};
// Bin factors that favour the outer bins. They enter both the texture level in ReduceTile and the
// weights in EstimateBlock.
constexpr uint32_t kT1[14] = {4, 4, 3, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 4};

// The index counts 16-bit values, not bytes, and memcpy allows any alignment.
uint16_t U16(uint8_t const* p, uint32_t index) {
  uint16_t v;
  std::memcpy(&v, p + 2 * index, 2);
  return v;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundAway(double v) { return static_cast<int32_t>(v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5)); }

// The part of the joined row an element column belongs to.
struct Joined {
  RowSet sets[2];  // parts 0 and 1 of one row set
  bool has[2] = {false, false};
  // The parts lie side by side, so their widths add up while the row count comes from the first
  // part present.
  uint32_t Count() const { return (has[0] ? sets[0].count : 0) + (has[1] ? sets[1].count : 0); }
  uint32_t Rows() const { return has[0] ? sets[0].rows : has[1] ? sets[1].rows : 0; }
};

// One usable part is enough; has[] tells later loops which of the two sets may be walked.
bool MakeJoined(Context const& c, uint32_t set, uint8_t const* const afe[2], uint8_t const* const fpc[2], Joined& j) {
  for (uint32_t p = 0; p < 2; ++p) j.has[p] = readers::MakeRowSet(c, p, set, afe[p], fpc[p], j.sets[p]);
  return j.has[0] || j.has[1];
}

// One element of a data row as the statistics and profiles read it.
struct Element {
  uint16_t p0, p1, p2, p3;  // phase record and phase pixel value (FPC)
  uint16_t first, second;   // AFE pair
  bool hasFpc, hasAfe;
};

// Reads pair number `pair` of element i. Fields whose input is absent, or whose row position is
// negative, stay 0 with hasFpc or hasAfe false. An FPC pair takes three 16-bit values in layouts 0
// and 1, and four in layouts 2 and 3.
inline __attribute__((always_inline)) void ReadElement(RowSet const& s, uint32_t i, uint32_t layout, uint32_t pair,
                                                       Element& e) {
  uint8_t const* f = s.FpcRow();
  uint8_t const* a = s.AfeRow();
  e.hasFpc = f != nullptr && s.fpcRow >= 0;
  e.hasAfe = a != nullptr && s.afePos >= 0;
  e.p0 = e.p1 = e.p2 = e.p3 = e.first = e.second = 0;
  if (e.hasFpc) {
    uint8_t const* x = f + s.fpcElement * i;
    uint32_t const fieldsPerPair = layout <= 1 ? 3 : 4;
    uint32_t const base = pair * fieldsPerPair;
    e.p0 = U16(x, base);
    e.p1 = U16(x, base + 1);
    e.p2 = U16(x, base + 2);
    e.p3 = layout >= 2 ? U16(x, base + 3) : 0;
  }
  if (e.hasAfe) {
    uint8_t const* x = a + s.afeElement * i;
    e.first = U16(x, 2 * pair);
    e.second = U16(x, 2 * pair + 1);
  }
}

// The low three bits are flags, and the rest is a signed value that the arithmetic shift extracts
// with its sign: 0xFFF1 is -15 and gives -2.
int32_t Phase(uint16_t p0) { return static_cast<int16_t>(p0) >> 3; }

// ---- phase statistics ----

// One element's intensity and plain-pair part; the phase part goes through
// the kernel (per tile run).
void Plain(RawTileStats& t, Element const& e, int32_t k, uint32_t layout, uint32_t I, bool phaseTaken) {
  if (!phaseTaken) {
    RawTileStats::Class& cl = t.classes[k & 3];
    cl.count += 1;
    cl.sumA += I;
    cl.sumB += layout <= 1 ? e.first >> 4 : e.p3;
  }
}

// Decides whether a record goes to the phase histograms or to the plain class sums. Bit 0 rules it
// out; bit 1 rules it out only when the low three bits of p1 are 5 or less, so p0 = 2 passes with
// p1 = 6 but not with p1 = 5. Callers test bit 2 first, since such a record enters neither.
bool IsPhasePair(uint16_t p0, uint16_t p1) {
  if (p0 & 4) return false;
  bool const weakSmall = (p0 & 2) && (p1 & 7) <= 5;
  return !(p0 & 1) && !weakSmall;
}

// The intensities of consecutive elements of one tile, summed in registers
// and added to the tile's record when the tile changes.
struct IntensityRun {
  RawTileStats* tile = nullptr;
  uint32_t samples = 0;
  uint64_t sum = 0, sumSquares = 0;
  void Add(RawTileStats& t, uint32_t I) {
    // The pending sums belong to the previous tile and must be written there before the pointer
    // moves on.
    if (&t != tile) Flush(), tile = &t;
    ++samples;
    sum += I;
    sumSquares += uint64_t{I} * I;
  }
  // Has to be called after the last Add too, or the final run is lost. It may be called repeatedly
  // because the sums are reset.
  void Flush() {
    if (tile != nullptr && samples != 0) {
      tile->samples += samples;
      tile->sum.Add(sum);
      tile->sumSquares.Add(sumSquares);
    }
    samples = 0, sum = 0, sumSquares = 0;
  }
};

// Phase records of consecutive elements of one tile, handed to the
// statistics kernel together (the vector kernel takes eight at a time).
struct PhaseBatch {
  Context& c;
  RawTileStats::Bin* bins = nullptr;
  uint32_t count = 0;
  uint16_t records[3 * 64] = {};
  void Add(RawTileStats::Bin* target, uint16_t p0, uint16_t p1, uint16_t p2) {
    // The kernel takes one target for the whole batch, so a new target sends off what is pending
    // first. 64 records fill the array of 3 * 64 values.
    if (target != bins || count == 64) Flush();
    bins = target;
    records[3 * count] = p0;
    records[3 * count + 1] = p1;
    records[3 * count + 2] = p2;
    ++count;
  }
  void Flush() {
    // The 3 is the number of 16-bit values from one record to the next.
    if (count != 0) kernels::AccumulatePhases(records, 3, count, c.accumShift, bins, c.engineImpl);
    count = 0;
  }
};

// One row of one-pair elements, tile segment by tile segment, with the
// segment's intensity and plain-pair sums in registers.
void OnePairRow(Context& c, RowSet const& s, uint32_t layout, int32_t k, uint32_t perTile, uint32_t tileRow,
                uint32_t& tileCol, uint32_t& inTile, PhaseBatch& batch) {
  Geometry const& g = c.geometry;
  uint8_t const* f = s.fpcRow >= 0 ? s.FpcRow() : nullptr;
  uint8_t const* a = layout <= 1 && s.afePos >= 0 ? s.AfeRow() : nullptr;
  uint32_t i = 0;
  while (i < s.count) {
    // The column advances only when another element follows, so a tile filled exactly at the end
    // of part 0 rolls over when part 1 begins.
    if (inTile == perTile) ++tileCol, inTile = 0;
    uint32_t const left = perTile - inTile, rest = s.count - i;
    uint32_t const n = left < rest ? left : rest;
    if (tileCol >= g.tilesX || f == nullptr) {
      // Skipped elements still move the class pattern on; an even number of them leaves it as it
      // was.
      if (s.alternate && (n & 1)) k ^= 1;
      i += n;
      inTile += n;
      continue;
    }
    RawTileStats& t = c.raw[tileRow * g.tilesX + tileCol];
    uint32_t samples = 0;
    uint64_t sum = 0, squares = 0;
    for (uint32_t q = 0; q < n; ++q, ++i) {
      int32_t const klass = k;
      if (s.alternate) k ^= 1;
      uint8_t const* x = f + s.fpcElement * i;
      uint16_t v[4] = {0, 0, 0, 0};
      std::memcpy(v, x, layout <= 1 ? 6 : 8);
      uint16_t first = 0, second = 0;
      if (a != nullptr) {
        std::memcpy(&first, a + s.afeElement * i, 2);
        std::memcpy(&second, a + s.afeElement * i + 2, 2);
      }
      int32_t const d = Phase(v[0]);
      // Layouts 0 and 1 take the intensity from the second AFE value. The others rebuild it from
      // the pixel value and the phase, with a sign set by the class: 1000 with d = -20 gives 980
      // in an even class and 1020 in an odd one.
      uint32_t const I =
          layout <= 1 ? uint32_t{second} >> 4 : static_cast<uint32_t>((klass % 2 == 0 ? v[3] + d : v[3] - d) & 0xFFFF);
      ++samples;
      sum += I;
      squares += uint64_t{I} * I;
      // With bit 2 set the element counts toward the intensity, which feeds the texture measure,
      // but toward neither the bins nor the classes.
      if (v[0] & 4) continue;
      if (IsPhasePair(v[0], v[1])) {
        batch.Add(t.bins, v[0], v[1], v[2]);
      } else {
        RawTileStats::Class& cl = t.classes[klass & 3];
        cl.count += 1;
        cl.sumA += I;
        cl.sumB += layout <= 1 ? uint32_t{first} >> 4 : v[3];
      }
    }
    t.samples += samples;
    t.sum.Add(sum);
    t.sumSquares.Add(squares);
    inTile += n;
  }
}

// The statistics of one row set over every data row.
void AccumulateSet(Context& c, Joined& j, uint32_t set) {
  Geometry const& g = c.geometry;
  uint32_t const kind = g.patternKind, layout = c.type;
  // Kind 2 has one data row per tile row unit; the others have two, either doubled rows or the
  // rows of two sets.
  uint32_t const dataRowsPerTileRow = (kind == 2 ? 1u : 2u) * static_cast<uint32_t>(g.tileRows > 0 ? g.tileRows : 0);
  uint32_t const rows = j.Rows();
  uint32_t const sets = readers::RowSets(kind);
  PhaseBatch batch{c};
  IntensityRun run;
  for (uint32_t r = 0; r < rows; ++r) {
    // The data row's place: kinds with two row sets interleave them.
    uint32_t const dataRow = sets == 2 ? 2 * r + ((kind == 1) == (set == 1) ? 1 : 0) : r;
    // A tile height of 0 gives an index that fails the tilesY test below, so the row is skipped
    // instead of divided by zero.
    uint32_t const tileRow = dataRowsPerTileRow == 0 ? 0xFFFFFFFF : dataRow / dataRowsPerTileRow;
    // The tile column follows the joined column without a division per
    // element.
    uint32_t const perTile = g.tileColumns > 0 ? static_cast<uint32_t>(g.tileColumns) : 0;
    uint32_t tileCol = perTile == 0 ? 0xFFFFFFFF : 0, inTile = 0;
    // Rows outside the tile grid add nothing, but the walkers must still step, or the following
    // rows would be read from the wrong place.
    if (tileRow >= g.tilesY || perTile == 0) {
      batch.Flush();
      for (uint32_t p = 0; p < 2; ++p)
        if (j.has[p]) j.sets[p].Next();
      continue;
    }
    for (uint32_t p = 0; p < 2; ++p) {
      if (!j.has[p]) continue;
      RowSet& s = j.sets[p];
      // The class pattern restarts with each part, while the tile column runs on across both.
      int32_t k = s.FirstClass();
      if (kind != 2 && kind != 4) {
        OnePairRow(c, s, layout, k, perTile, tileRow, tileCol, inTile, batch);
        continue;
      }
      for (uint32_t i = 0; i < s.count; ++i) {
        if (inTile == perTile) ++tileCol, inTile = 0;
        ++inTile;
        int32_t const klass = k;
        if (s.alternate) k ^= 1;
        if (tileCol >= g.tilesX) continue;
        RawTileStats& t = c.raw[tileRow * g.tilesX + tileCol];
        Element e;
        // Two pairs per element (one-pair rows went through OnePairRow).
        if (layout <= 1) {
          Element a, b;
          ReadElement(s, i, layout, 0, a);
          ReadElement(s, i, layout, 1, b);
          if (!b.hasFpc) continue;
          // The intensity is the second AFE value of pair 0, although the phase record comes from
          // pair 1.
          uint32_t const I = a.second >> 4u;  // the second AFE value of the element
          run.Add(t, I);
          if (b.p0 & 4) continue;
          bool const phase = IsPhasePair(b.p0, b.p1);
          if (phase) {
            batch.Add(t.bins, b.p0, b.p1, b.p2);
          } else {
            // One element feeds two classes here: both get the same sumA, and each gets the first
            // AFE value of its own pair as sumB.
            for (int32_t q = 0; q < 2; ++q) {
              RawTileStats::Class& cl = t.classes[q];
              cl.count += 1;
              cl.sumA += I;
              cl.sumB += (q == 0 ? a.first : b.first) >> 4;
            }
          }
        } else if (kind == 2) {
          ReadElement(s, i, layout, 0, e);
          if (!e.hasFpc) continue;
          int32_t const d = Phase(e.p0);
          // Kind 2 has no alternating sign: the phase is added for each element, and plain records
          // go to class 0.
          uint32_t const I = static_cast<uint32_t>((e.p3 + d) & 0xFFFF);
          run.Add(t, I);
          if (e.p0 & 4) continue;
          bool const phase = IsPhasePair(e.p0, e.p1);
          if (phase) batch.Add(t.bins, e.p0, e.p1, e.p2);
          Plain(t, e, 0, layout, I, phase);
        } else {
          // Kind 4, FPC layouts: eight u16.
          uint8_t const* f = s.FpcRow();
          if (f == nullptr || s.fpcRow < 0) continue;
          uint8_t const* x = f + s.fpcElement * i;
          uint16_t v[8];
          for (uint32_t q = 0; q < 8; ++q) v[q] = U16(x, q);
          // The intensity comes from the second record of the element, its pixel value v[7] less
          // its own phase from v[4], while the flags tested below are those of the first record.
          uint32_t const I = static_cast<uint32_t>((v[7] - (static_cast<int16_t>(v[4]) >> 3)) & 0xFFFF);
          run.Add(t, I);
          if (v[0] & 4) continue;
          bool const phase = IsPhasePair(v[0], v[1]);
          if (phase) {
            batch.Add(t.bins, v[0], v[1], v[2]);
          } else {
            // Set 0 fills classes 0 and 1, set 1 fills classes 2 and 3.
            int32_t const base = klass & 2;
            for (int32_t q = 0; q < 2; ++q) {
              RawTileStats::Class& cl = t.classes[base + q];
              cl.count += 1;
              cl.sumA += I;
              cl.sumB += q == 0 ? v[3] : v[7];
            }
          }
        }
      }
    }
    // Both collectors keep data beyond the last element, so they are emptied at each row's end;
    // after the last row nothing else would do it.
    batch.Flush();
    run.Flush();
    for (uint32_t p = 0; p < 2; ++p)
      if (j.has[p]) j.sets[p].Next();
  }
}

// ---- transform, reduction, texture ----

void ReduceTile(Context& c, uint32_t tile) {
  RawTileStats const& raw = c.raw[tile];
  ReducedTileStats& red = c.reduced[tile];
  std::memset(&red, 0, sizeof red);
  // The phase offset in 1/4096 steps, so that it can be applied to the integer sums.
  int64_t const F = static_cast<int64_t>(c.phaseOffset * 4096.0f);
  double const factor = static_cast<double>(c.phaseSlope * c.phaseToLens);
  for (int32_t nb = 0; nb < 14; ++nb) {
    // The first seven raw bins are stored in reverse: reduced bin 0 reads raw bin 6 and bin 6
    // reads raw bin 0. Bins 7 to 13 keep their place.
    int32_t const ob = nb <= 6 ? 6 - nb : nb;
    RawTileStats::Bin const& b = raw.bins[ob];
    int64_t const S1 = static_cast<int64_t>(b.sumWQ.Get()), S2 = static_cast<int64_t>(b.sumWD.Get());
    // The offset times the bin's weight sum, with half a unit added before the shift for rounding.
    int64_t const o = (S1 * F + 2048) >> 12;
    int64_t n1 = 0, n2 = 0;
    // n1 is the bin's weight and n2 / n1 its mean phase less the offset. The outer factor, 1 to
    // 64, is the same in n1 and n2 and cancels in the mean, but stays in the weight. The inner
    // factor, 32 down to 4, brings S2 of the different bins to one unit. Bins 0 to 6 take S2 with
    // a negative sign.
    switch (nb) {
      case 0:
      case 1:
        n1 = S1, n2 = -(32 * S2 + o);
        break;
      case 2:
        n1 = 4 * S1, n2 = -4 * (16 * S2 + o);
        break;
      case 3:
        n1 = 16 * S1, n2 = -16 * (8 * S2 + o);
        break;
      case 4:
      case 5:
      case 6:
        n1 = 64 * S1, n2 = -64 * (4 * S2 + o);
        break;
      case 7:
      case 8:
      case 9:
        n1 = 64 * S1, n2 = 64 * (4 * S2 - o);
        break;
      case 10:
        n1 = 16 * S1, n2 = 16 * (8 * S2 - o);
        break;
      case 11:
        n1 = 4 * S1, n2 = 4 * (16 * S2 - o);
        break;
      default:
        n1 = S1, n2 = 32 * S2 - o;
        break;
    }
    // A weightScale that is not positive gives weight 0 in every bin, so the tile contributes
    // nothing. A nonzero w also implies a nonzero n1, which the division below relies on.
    uint32_t const w = c.weightScale > 0.0f ? target::SatCast<uint32_t>(static_cast<float>(n1) / c.weightScale) : 0u;
    red.weights[nb] = w;
    if (w != 0) {
      red.counts[nb] = static_cast<uint32_t>(b.n.Get());
      // The mean keeps 8 fractional bits through the integer division: n2 = -7 and n1 = 2 give
      // -896, which is read as -3.5.
      int64_t const q = target::Div(n2 * 256, n1);
      red.defocus[nb] = RoundAway(factor * (static_cast<double>(q) / 256.0));
    }
  }
  // Texture.
  uint64_t const N = raw.samples, S = raw.sum.Get(), Q = raw.sumSquares.Get();
  if (N != 0 && S != 0) {
    // The squared ratio of deviation to mean, times 10000, in 128 bits because the products of
    // sums can exceed 64. Samples 90 and 110 have N = 2, S = 200, Q = 20200, so x = 400 * 10000 /
    // 40000 = 100.
    __int128 const num = (static_cast<__int128>(Q) * N - static_cast<__int128>(S) * S) * 10000;
    __int128 const x = num / (static_cast<__int128>(S) * S);
    uint64_t weighted = 0, counts = 0;
    for (int32_t b = 0; b < 14; ++b) {
      weighted += uint64_t{kT1[b]} * red.weights[b];
      counts += red.counts[b];
    }
    // Mean weight per counted sample with 4 fractional bits; a tile without counted bins divides
    // by 1 instead.
    uint64_t const level = 16 * weighted / (counts == 0 ? 1 : counts);
    // textureLevels holds four pairs of level limit and threshold. The first pair whose limit lies
    // above the level supplies the threshold, a negative limit matches any level, and the last
    // threshold serves when no pair matches.
    int32_t threshold = c.textureLevels[7];
    for (int32_t k = 0; k < 4; ++k) {
      int16_t const lv = c.textureLevels[2 * k];
      if (lv < 0 || level < static_cast<uint64_t>(lv)) {
        threshold = c.textureLevels[2 * k + 1];
        break;
      }
    }
    red.textured = x > threshold ? 1 : 0;
  }
}

// ---- block estimates ----

void EstimateBlock(ReducedTileStats const& R, float lambda, BlockEstimate& E) {
  std::memset(&E, 0, sizeof E);
  E.textured = R.textured;
  double A = 0, B = 0;
  for (int32_t b = 0; b < 14; ++b) {
    A += kT2[b] * R.counts[b];
    B += (1.0 - kT2[b]) * R.counts[b];
  }
  double r;
  // r runs from -1 to 1, negative when the low side has more counts. A = 75 and B = 25 give -0.67,
  // and the reverse gives 0.67.
  if (A > B)
    r = B / (A == 0 ? 1 : A) - 1;
  else
    r = 1 - A / (B == 0 ? 1 : B);
  double const ar = std::fabs(r);
  // An imbalance up to 0.2 is ignored; from there the correction rises linearly to full strength
  // at 0.6.
  double const g = ar <= 0.2 ? 0 : ar >= 0.6 ? 1 : (ar - 0.2) / 0.4;
  // h is the share given to the high side, 0.5 when balanced. With r = -0.67 and lambda = 0.5, g
  // is 1 and h is 0.25, so low bins get factor 0.75 and high bins 0.25.
  double const h = r >= 0 ? (1 + g * lambda) / 2 : (1 - g * lambda) / 2;
  uint64_t sw = 0, su = 0, counts = 0;
  int64_t dw = 0, du = 0;
  // The outermost bins, 0 and 13, take no part in the means, although they do count in the
  // imbalance above.
  for (int32_t b = 1; b <= 12; ++b) {
    // Bins with fewer than 1024 counts are weighted down by a square root: 256 counts give half
    // weight.
    double const root = std::sqrt(R.counts[b] / 1024.0);
    double const wf = (root < 1 ? root : 1) * R.weights[b] * kT1[b];
    uint32_t const w = target::SatCast<uint32_t>(wf);
    uint32_t const u = target::SatCast<uint32_t>(w * ((1 - h) * kT2[b] + h * (1 - kT2[b])));
    sw += w;
    su += u;
    dw += int64_t{R.defocus[b]} * w;
    du += int64_t{R.defocus[b]} * u;
    counts += R.counts[b];
  }
  if (sw == 0) return;
  int32_t const mean1 = static_cast<int32_t>(target::Div<int64_t>(16 * dw, static_cast<int64_t>(sw)));
  int32_t const mean2 = su == 0 ? 0 : static_cast<int32_t>(target::Div<int64_t>(16 * du, static_cast<int64_t>(su)));
  // The count is stored in units of 16, rounded: 7 gives 0 and 8 gives 1.
  E.count = static_cast<uint32_t>((counts + 8) >> 4);
  E.weight = static_cast<uint32_t>(sw);
  E.value = mean1;
  int32_t const a = mean2 < 0 ? -mean2 : mean2;
  // Up to 160, that is 10 whole units, the plain mean stands; from 320 the leaning mean replaces
  // it. The ramp between them avoids a jump.
  if (su != 0 && a >= 161) {
    if (a >= 320) {
      E.value = mean2;
    } else {
      // Mixing share in 1/1024, which is (a - 160) * 1024 / 160: a = 240 gives 512, an equal mix
      // of both means.
      int32_t const t = (a * 1024 - 163840) / 160;
      E.value = static_cast<int32_t>((int64_t{t} * mean2 + int64_t{1024 - t} * mean1) >> 10);
    }
  }
}

// Fills out.blocks for the two block sizes; a size below 1 turns that one off. A block is stored
// at its top left tile, and blocks overlap because they start at each tile where they fit whole.
// PrimaryEstimates indexes them the same way.
void BlockEstimates(Context& c) {
  Geometry const& g = c.geometry;
  Output& out = c.output;
  uint32_t const tx = g.tilesX, ty = g.tilesY;
  for (int32_t cI = 0; cI < 2; ++cI) {
    int32_t const k = c.blockSize[cI];
    if (k < 1) continue;
    if (k == 1) {
      for (uint32_t t = 0; t < tx * ty; ++t) EstimateBlock(c.reduced[t], c.imbalanceWeight, out.blocks[cI][t]);
      continue;
    }
    // A block larger than the grid is cut to the grid, so at least one position fits.
    uint32_t const kx = static_cast<uint32_t>(k) < tx ? static_cast<uint32_t>(k) : tx;
    uint32_t const ky = static_cast<uint32_t>(k) < ty ? static_cast<uint32_t>(k) : ty;
    for (uint32_t by = 0; by + ky <= ty; ++by)
      for (uint32_t bx = 0; bx + kx <= tx; ++bx) {
        ReducedTileStats sum;
        std::memset(&sum, 0, sizeof sum);
        int64_t weighted[14] = {};
        uint32_t textured = 0;
        for (uint32_t y = by; y < by + ky; ++y)
          for (uint32_t x = bx; x < bx + kx; ++x) {
            ReducedTileStats const& r = c.reduced[y * tx + x];
            // Only textured tiles are pooled. A block without any has weight 0 and textured 0,
            // which the checks later turn into flags.
            if (!r.textured) continue;
            ++textured;
            for (int32_t b = 0; b < 14; ++b) {
              sum.counts[b] += r.counts[b];
              sum.weights[b] += r.weights[b];
              // Defocus values are collected with their weights, so the division after the loop
              // yields a weighted mean per bin.
              weighted[b] += int64_t{r.weights[b]} * r.defocus[b];
            }
          }
        for (int32_t b = 0; b < 14; ++b)
          if (sum.weights[b] != 0) sum.defocus[b] = RoundAway(static_cast<double>(weighted[b]) / sum.weights[b]);
        sum.textured = static_cast<uint8_t>(textured > 255 ? 255 : textured);
        EstimateBlock(sum, c.imbalanceWeight, out.blocks[cI][by * tx + bx]);
      }
  }
}

// ---- gain errors and flare ----

float TileGainError(ClassRecord const& r, uint32_t kind) {
  uint32_t first = 0, last = kind == 0 || kind == 2 ? 1 : 3, step = 1;
  // Kind 2 fills class 0 only, and kind 4 is judged by classes 1 and 3.
  if (kind == 2) last = 0;
  if (kind == 4) first = 1, last = 3, step = 2;
  float best = -1.0f;
  for (uint32_t k = first; k <= last; k += step) {
    // A class needs more than 64 elements and two nonzero sums, which also keeps the division
    // defined.
    if (r.count[k] <= 64 || r.sumA[k] == 0 || r.sumB[k] == 0) continue;
    float const e = std::fabs(static_cast<float>(r.sumA[k]) / static_cast<float>(r.sumB[k]) - 1.0f);
    if (e > best) best = e;
  }
  return best;
}

// Collects the tiles' gain errors, sorts them and compares five percentiles with up to four rows
// of limits. It appends from f.count onward and so relies on Begin having cleared the output.
void Flare(Context& c, float const* errors, uint32_t tiles) {
  Output::Flare& f = c.output.flare;
  // Negative errors mark tiles without a measurement and are left out. Collection stops at 128
  // entries, in tile order.
  for (uint32_t t = 0; t < tiles && f.count < 128; ++t)
    if (errors[t] >= 0.0f) f.gainErrors[f.count++] = errors[t];
  // Insertion sort: at most 128 entries.
  for (uint32_t i = 1; i < f.count; ++i) {
    float const v = f.gainErrors[i];
    uint32_t j = i;
    while (j > 0 && f.gainErrors[j - 1] > v) {
      f.gainErrors[j] = f.gainErrors[j - 1];
      --j;
    }
    f.gainErrors[j] = v;
  }
  for (int32_t k = 0; k < 5; ++k) {
    f.percents[k] = c.flarePercents[k];
    if (f.count == 0) continue;
    // Rounded position in the sorted list: 50 percent of 7 entries gives 400 / 100 = 4. At 100
    // percent the result is 7, held to the last index, 6.
    uint32_t index = (uint32_t{c.flarePercents[k]} * f.count + 50) / 100;
    if (index > f.count - 1u) index = f.count - 1u;
    f.percentiles[k] = f.gainErrors[index];
  }
  f.level = 0;
  // The level is the number of leading rows that pass, since the first failing row ends the
  // search. A row passes when all five percentiles reach its limits; a negative limit makes the
  // row fail.
  for (int32_t r = 0; r < 4; ++r) {
    bool pass = true;
    for (int32_t k = 0; k < 5 && pass; ++k)
      if (c.flareLevels[r][k] < 0.0f || c.flareLevels[r][k] > f.percentiles[k]) pass = false;
    if (!pass) break;
    f.level = static_cast<uint8_t>(r + 1);
  }
}

// ---- primary estimates ----

uint8_t CheckFlags(Context const& c, BlockEstimate const& E, float e, int32_t cI) {
  uint8_t f = 0;
  if (c.textureCheck && E.textured == 0) f |= kNoTexture;
  if (c.rangeCheck) {
    // E.value is in 1/16 units; dropping the fraction gives a lens offset, and adding the current
    // lens position gives the target.
    int64_t const t = E.value / 16 + int64_t{c.output.lensPosition};
    if (t >= c.maxTarget || (E.value > -1025 && t <= c.minTarget)) f |= kOutOfRange;
  }
  ConfidenceCheck const& cc = c.confidence[cI];
  if (cc.enable) {
    uint32_t const n = E.count / (cc.countDivisor > 1 ? cc.countDivisor : 1);
    double const x = std::fabs(c.phaseOffset * c.phaseSlope * c.phaseToLens * 0.5 + E.value / 16.0);
    // The factor falls piecewise as x grows: 40 up to 8, 20 at 16 and 10 from 32 on. For x = 12 it
    // is 40 - 20 * 4 / 8 = 30.
    double const phi = x <= 8 ? 40 : x <= 16 ? 40 - 20 * (x - 8) / 8 : x <= 32 ? 20 - 10 * (x - 16) / 16 : 10;
    // The required weight grows with the square root of the count, and gain is in 1/256: gain 256,
    // phi 30 and n = 100 require 300.
    int64_t const threshold = (int64_t{cc.gain} * static_cast<int64_t>(phi * std::sqrt(n) + 0.5)) >> 8;
    // The weight fails when it is under this threshold, or when weight and count are both under
    // their floors.
    if (E.weight < threshold || (E.weight < cc.weightFloor && n < cc.countFloor)) f |= kLowConfidence;
  }
  if (c.gainCheck) {
    // Once flare is detected the stricter of the two limits applies, so flare cannot loosen the
    // check.
    float const limit = c.output.flare.level == 0                  ? c.gainErrorLimit
                        : c.gainErrorLimit < c.gainErrorLimitFlare ? c.gainErrorLimit
                                                                   : c.gainErrorLimitFlare;
    if (e >= limit) f |= kGainError;
  }
  return f;
}

// Writes estimate[0] of the tiles from the two block sizes in turn. Size 1 sets each tile
// directly; a larger size spreads its block estimate over the tiles it covers. The second size
// sees what the first one wrote, so their order affects the result.
void PrimaryEstimates(Context& c, float const* errors) {
  Geometry const& g = c.geometry;
  Output& out = c.output;
  uint32_t const tx = g.tilesX, ty = g.tilesY;
  for (int32_t cI = 0; cI < 2; ++cI) {
    int32_t const k = c.blockSize[cI];
    if (k < 1 || static_cast<uint32_t>(k) > ty) continue;
    // The block size's index goes in the top two bits of the flags to tell where an estimate came
    // from.
    uint8_t const source = static_cast<uint8_t>(cI << 6);
    if (k == 1) {
      for (uint32_t t = 0; t < tx * ty; ++t) {
        BlockEstimate const& E = out.blocks[cI][t];
        uint8_t const f = CheckFlags(c, E, errors[t], cI);
        TileEstimate& p = out.tiles[t].estimate[0];
        p.count = E.count;
        p.weight = E.weight;
        p.defocus = static_cast<float>(E.value) / 16.0f;
        p.gainError = errors[t];
        p.blend = 0;
        // The valid bit is set only when no check raised a flag.
        p.flags = static_cast<uint8_t>(f + source + (f == 0 ? kValid : 0));
      }
      continue;
    }
    uint32_t const kx = static_cast<uint32_t>(k) < tx ? static_cast<uint32_t>(k) : tx;
    uint32_t const ky = static_cast<uint32_t>(k) < ty ? static_cast<uint32_t>(k) : ty;
    for (uint32_t by = 0; by + ky <= ty; ++by)
      for (uint32_t bx = 0; bx + kx <= tx; ++bx) {
        BlockEstimate const& E = out.blocks[cI][by * tx + bx];
        uint8_t const f = CheckFlags(c, E, errors[by * tx + bx], cI);
        // A gain error alone does not stop a block here; it is judged per tile below.
        if (f & (kNoTexture | kOutOfRange | kLowConfidence)) continue;
        // Block textured counts are numbers of tiles: for k = 3 a block needs at least 5 textured
        // tiles to have a majority.
        bool const most = E.textured > static_cast<uint32_t>(k * k) / 2;
        float const d = static_cast<float>(E.value) / 16.0f;
        for (uint32_t y = by; y < by + ky; ++y)
          for (uint32_t x = bx; x < bx + kx; ++x) {
            TileEstimate& p = out.tiles[y * tx + x].estimate[0];
            // Unless roiSpread is set, tiles with a gain error are left alone. Tiles without
            // texture are filled only when most of the block is textured.
            bool const candidate =
                c.roiSpread || (most ? !(p.flags & kGainError) : !(p.flags & (kGainError | kNoTexture)));
            if (!candidate) continue;
            bool const valid = (p.flags & kValid) != 0;
            // Rule 0 keeps the largest defocus and rule 1 the smallest; any other rule only fills
            // tiles that have no valid estimate yet. Because blocks overlap, a tile can be
            // rewritten several times.
            bool const take = c.spreadRule == 0   ? (!valid || p.defocus < d)
                              : c.spreadRule == 1 ? (!valid || p.defocus > d)
                                                  : !valid;
            if (!take) continue;
            p.count = E.count;
            p.weight = E.weight;
            p.defocus = d;
            // The mask removes the old source bits before the new ones are added. gainError and
            // blend keep what the tile already had.
            p.flags = static_cast<uint8_t>((p.flags & 0x13) + source + kValid);
          }
      }
  }
}

// ---- correlation ----

uint16_t* Buffer(Context& c, int32_t k) { return reinterpret_cast<uint16_t*>(c.scratch + c.scratchTable[k].offset); }
uint32_t BufferItems(Context const& c, int32_t k) { return c.scratchTable[k].size / 2; }

// The window contrast of a record with `scale` for 1.0.
double Contrast(WindowRecord const& r, double z, double scale) {
  double const N = r.length == 0 ? 1 : r.length;
  float const* s = r.sums[8];
  double const mL = s[0] / N, mR = s[2] / N;
  double dl = mL * N * z, dr = mR * N * z;
  if (dl == 0) dl = 1;
  if (dr == 0) dr = 1;
  double const cL = (s[1] - mL * mL * N) / dl, cR = (s[4] - mR * mR * N) / dr;
  double const v = (cL + cR) * scale;
  return v < 0 ? 0 : v;
}

// Stretches a line by f = 1, 2 or 4 into f * (n - 1) + 1 items by rounded averaging. For f = 4,
// samples 100 and 108 give 100, 102, 104, 106, 108. Items past the capacity are dropped.
void Upsample(uint16_t const* in, uint32_t n, uint32_t f, uint16_t* out, uint32_t capacity) {
  if (n == 0) return;
  auto put = [&](uint32_t i, uint16_t v) {
    if (i < capacity) out[i] = v;
  };
  for (uint32_t i = 0; i + 1 < n; ++i) {
    uint16_t const a = in[i], b = in[i + 1];
    // 65535 marks an invalid sample, and each interpolated item next to one becomes invalid too,
    // so the mark is not averaged into a plausible value.
    bool const bad = a == 65535 || b == 65535;
    put(f * i, a);
    if (f == 2) {
      put(2 * i + 1, bad ? 65535 : static_cast<uint16_t>((a + b + 1) >> 1));
    } else if (f == 4) {
      uint32_t const mid = (uint32_t{a} + b + 1) >> 1;
      put(4 * i + 1, bad ? 65535 : static_cast<uint16_t>((mid + 1 + a) >> 1));
      put(4 * i + 2, bad ? 65535 : static_cast<uint16_t>(mid));
      put(4 * i + 3, bad ? 65535 : static_cast<uint16_t>((mid + 1 + b) >> 1));
    }
  }
  // The loop writes the left sample of each pair, so the last sample is added here; for n = 1 it
  // is the only one.
  put(f * (n - 1), in[n - 1]);
}

// One direction's bands: profiles, upsampling and window sums.
void CorrelateDirection(Context& c, uint32_t dir, uint8_t const* const afe[2], uint8_t const* const fpc[2]) {
  LineConfig const& l = c.lines[dir];
  Geometry const& g = c.geometry;
  uint32_t const kind = g.patternKind, layout = c.type;
  if (l.upsample == 0 || l.bandsPerTile == 0 || l.lineLength == 0) return;
  uint32_t const set = readers::RowSets(kind) == 2 ? dir : 0;  // horizontal: set 0, vertical: set 1
  uint16_t* left = Buffer(c, 0);
  uint16_t* right = Buffer(c, 1);
  uint16_t* sat = Buffer(c, 2);
  uint16_t* upL = Buffer(c, 3);
  uint16_t* upR = Buffer(c, 4);
  // Each buffer is used by what it holds itself: one the table gives less
  // room than the line (or none, at any offset) leaves the direction out.
  uint32_t lineItems = BufferItems(c, 0), upItems = BufferItems(c, 3);
  for (int32_t k = 1; k <= 2; ++k)
    if (BufferItems(c, k) < lineItems) lineItems = BufferItems(c, k);
  if (BufferItems(c, 4) < upItems) upItems = BufferItems(c, 4);
  if (lineItems < l.lineLength || upItems < l.upsampledLength) return;
  // The band's sums go in the upsampling buffers (32-bit, before the
  // upsampling overwrites them): no state outside the update buffer.
  uint32_t* sumA = reinterpret_cast<uint32_t*>(upL);
  uint32_t* sumB = reinterpret_cast<uint32_t*>(upR);
  // The sums take 32 bits, so the upsampling buffers must hold two 16-bit items per line sample.
  if (upItems / 2 < l.lineLength) return;
  bool const fpcData = layout >= 2;
  // AFE samples have four more low bits than FPC ones, so the level is shifted to match. The
  // shifts by 2 and by 6 further down rest on the same difference.
  uint32_t const satLevel = fpcData ? c.saturationLevel >> 4 : c.saturationLevel;
  uint32_t const satLimit = c.saturationCheck ? c.saturationCount : 65535;
  Joined j;
  if (!MakeJoined(c, set, afe, fpc, j)) return;
  int32_t const parity0 = dir == 0 ? (j.has[0] ? g.parts[0].classStart : g.parts[1].classStart)
                                   : (j.has[0] ? g.parts[0].classStart2 : g.parts[1].classStart2);
  // The element at geometry row `row` and joined column `col` of the set:
  // rows are walked in order, so horizontal bands take consecutive rows and
  // vertical bands a fresh walk each.
  uint32_t const geometryRows = j.Rows() / (kind == 0 ? 2 : 1);
  uint32_t const across = dir == 0 ? geometryRows : j.Count();
  uint32_t left0 = across;
  uint32_t bandStart = 0;
  for (uint32_t band = 0; band < l.bandCount; ++band) {
    // The band heights repeat with each tile.
    uint32_t rows = l.bandRows[band % l.bandsPerTile];
    // Bands past the end of the data are shortened, down to 0 rows, so the band numbering stays
    // complete.
    if (rows > left0) rows = left0;
    left0 -= rows;
    std::memset(left, 0, lineItems * 2);
    std::memset(right, 0, lineItems * 2);
    std::memset(sat, 0, lineItems * 2);
    // These buffers hold sumA and sumB at this point, and clearing them starts the band's sums at
    // 0.
    std::memset(upL, 0, upItems * 2);
    std::memset(upR, 0, upItems * 2);
    Joined walk;
    // Walking uses up a row set, so each band starts again from the first row.
    MakeJoined(c, set, afe, fpc, walk);
    uint32_t const dataRows = walk.Rows();
    for (uint32_t r = 0; r < dataRows; ++r) {
      uint32_t const geometryRow = kind == 0 ? r / 2 : r;
      bool const used = kind != 0 || r % 2 == 0;  // one data row per band row
      bool inBand = false;
      if (dir == 0) inBand = used && geometryRow >= bandStart && geometryRow < bandStart + rows;
      if (dir == 1) inBand = used && geometryRow < l.lineLength;
      if (inBand) {
        uint32_t base = 0;  // joined column of the part's first element
        for (uint32_t p = 0; p < 2; ++p) {
          if (!walk.has[p]) continue;
          RowSet& s = walk.sets[p];
          // Vertical bands read only their own columns.
          uint32_t lo = 0, hi = s.count;
          if (dir == 1) {
            // Converts the band's joined columns to this part's own. With 100 columns in part 0
            // and a band from 96 to 104, part 0 gives columns 96 to 99 and part 1 its columns 0 to
            // 3.
            lo = bandStart > base ? bandStart - base : 0;
            hi = bandStart + rows > base ? bandStart + rows - base : 0;
            if (hi > s.count) hi = s.count;
          }
          int32_t const first = s.FirstClass();
          uint8_t const* f = fpcData && s.fpcRow >= 0 ? s.FpcRow() : nullptr;
          uint8_t const* av = !fpcData && s.afePos >= 0 ? s.AfeRow() : nullptr;
          // Horizontal samples are the joined columns, vertical ones the row.
          if (dir == 0) {
            // A horizontal line holds lineLength samples, so columns past it are not summed.
            uint32_t const room = l.lineLength > base ? l.lineLength - base : 0;
            if (hi > room) hi = room;
          } else if (geometryRow >= l.lineLength) {
            hi = lo;
          }
          // Without data for this row the range is emptied, but base still advances, so the
          // columns of the next part stay right.
          if (f == nullptr && av == nullptr) hi = lo;
          uint32_t rowA = 0, rowB = 0, rowSat = 0;  // the vertical line's one sample
          for (uint32_t i = lo; i < hi; ++i) {
            uint32_t ra, rb;
            if (fpcData) {
              uint16_t p0, p3;
              std::memcpy(&p0, f + s.fpcElement * i, 2);
              std::memcpy(&p3, f + s.fpcElement * i + 6, 2);
              int32_t const klass = s.alternate ? first ^ static_cast<int32_t>(i & 1) : first;
              int32_t const d = Phase(p0);
              ra = p3;
              // The same reconstruction as in OnePairRow, but the class is derived from i because
              // a vertical band can begin in the middle of the row.
              rb = static_cast<uint32_t>((klass % 2 == 0 ? p3 + d : p3 - d) & 0xFFFF);
            } else {
              uint16_t pair[2];
              std::memcpy(pair, av + s.afeElement * i, 4);
              ra = pair[0], rb = pair[1];
            }
            uint32_t const a = fpcData ? ra >> 2 : ra >> 6, b = fpcData ? rb >> 2 : rb >> 6;
            // Saturation is tested on the unshifted samples; either side being over the level
            // counts the pair once.
            uint32_t const over = ra > satLevel || rb > satLevel ? 1u : 0u;
            if (dir == 0) {
              sumA[base + i] += a;
              sumB[base + i] += b;
              sat[base + i] = static_cast<uint16_t>(sat[base + i] + over);
            } else {
              rowA += a, rowB += b, rowSat += over;
            }
          }
          if (dir == 1 && hi > lo) {
            sumA[geometryRow] += rowA;
            sumB[geometryRow] += rowB;
            sat[geometryRow] = static_cast<uint16_t>(sat[geometryRow] + rowSat);
          }
          base += s.count;
        }
      }
      // Each row is stepped over, used or not, since the walkers can reach later rows only in
      // order.
      for (uint32_t p = 0; p < 2; ++p)
        if (walk.has[p]) walk.sets[p].Next();
    }
    // Normalised, alternating profiles.
    uint32_t const s = rows == 0 ? 0 : 128 / rows;
    for (uint32_t i = 0; i < l.lineLength; ++i) {
      // L is about four times the mean of the first value, and P about eight times the mean of the
      // second, made even. With 4 rows and means 100 and 110, L = 400 and P = 880.
      uint32_t const L = (sumA[i] * s) >> 5;
      uint32_t const P = ((sumB[i] * s) >> 4) & ~1u;
      // The second value is treated as the mean of both sides, so twice that mean less the first
      // gives the opposite side: 880 - 400 = 480. A negative difference becomes 0.
      uint32_t const other = P >= L ? P - L : 0;
      // The side measured directly alternates along the line with the class, so left and right are
      // swapped at every other sample to keep each profile on one side.
      bool const even = ((parity0 < 0 ? 0 : parity0) + static_cast<int32_t>(i)) % 2 == 0;
      // Values stay below the invalid mark 65535.
      uint32_t const lv = even ? L : other, rv = even ? other : L;
      left[i] = static_cast<uint16_t>(lv > 65534 ? 65534 : lv);
      right[i] = static_cast<uint16_t>(rv > 65534 ? 65534 : rv);
      // A sample with too many saturated contributions is marked invalid on both sides.
      if (sat[i] >= satLimit) {
        left[i] = right[i] = 65535;
        sat[i] = 1;
      }
    }
    // The sums have been consumed, and clearing them leaves zeros in the items that the upsampling
    // does not reach.
    std::memset(upL, 0, upItems * 2);
    std::memset(upR, 0, upItems * 2);
    Upsample(left, l.lineLength, l.upsample, upL, upItems);
    Upsample(right, l.lineLength, l.upsample, upR, upItems);
    // Windows of the band.
    uint32_t start = l.windowStart;
    for (uint32_t w = 0; w < l.windowCount; ++w) {
      uint32_t const index = band * l.windowCount + w;
      if (index >= static_cast<uint32_t>(kMaxWindows)) break;
      // Window ends lie on multiples of windowStep, not at start plus step. With windowStart 8 and
      // step 64 the windows are 8 to 64 and then 64 to 128.
      uint32_t end = (w + 1) * l.windowStep;
      if (end > l.windowEnd) end = l.windowEnd;
      WindowRecord& rec = c.windows[dir][index];
      // Rounded down to a multiple of 8; a window with nothing left has length 0.
      uint32_t const length = end > start ? (end - start) & ~7u : 0;
      rec.length = length;
      // The shifted reads stay inside the upsampled profile.
      int64_t const lowest = int64_t{start} + c.minShift, highest = int64_t{start} + length + c.maxShift;
      if (length >= 8 && lowest >= 0 && highest <= upItems)
        kernels::CorrelateWindow(upL, upR, static_cast<int32_t>(start), static_cast<int32_t>(length), c.minShift,
                                 rec.sums, c.engineImpl);
      start = end;
    }
    bandStart += rows;
  }
}

// Rates each window on its own. It is needed only when requireValidWindows is set, and must then
// run before CorrelationEstimates, which skips windows with valid 0.
void EvaluateRecords(Context& c, uint32_t dir) {
  LineConfig const& l = c.lines[dir];
  uint64_t const n = uint64_t{l.bandCount} * l.windowCount;
  for (uint64_t i = 0; i < n && i < static_cast<uint64_t>(kMaxWindows); ++i) {
    WindowRecord& r = c.windows[dir][i];
    // Stored as fixed point with 65536 for 1.0, so minWindowContrast has to be given in that
    // scale.
    r.contrast = target::SatCast<uint32_t>(Contrast(r, c.noiseScale, 65536.0));
    kernels::EvaluateWindow(r, c);
    r.valid = r.confidence >= c.minWindowConfidence && r.contrast >= c.minWindowContrast ? 1 : 0;
  }
}

// Adds up the window sums around each tile over both directions and evaluates the total as one
// window. Pooling sums rather than disparities lets weak windows support each other. The result
// goes to estimate[1].
void CorrelationEstimates(Context& c) {
  Geometry const& g = c.geometry;
  int32_t const tx = g.tilesX, ty = g.tilesY;
  int32_t const r = c.aggregation / 2;
  uint32_t const dirs = g.patternKind == 1 || g.patternKind == 3 || g.patternKind == 4 ? 2 : 1;
  for (int32_t y = 0; y < ty; ++y)
    for (int32_t x = 0; x < tx; ++x) {
      WindowRecord acc;
      std::memset(&acc, 0, sizeof acc);
      double contrast = 0;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          int32_t const yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= ty || xx < 0 || xx >= tx) continue;
          for (uint32_t d = 0; d < dirs; ++d) {
            LineConfig const& l = c.lines[d];
            if (l.bandsPerTile == 0 || l.bandCount == 0) continue;
            // Vertical lines swap the axes: their bands lie across the tile columns, and their
            // windows follow the tile rows.
            uint32_t const row = d == 0 ? static_cast<uint32_t>(yy) : static_cast<uint32_t>(xx);
            uint32_t const column = d == 0 ? static_cast<uint32_t>(xx) : static_cast<uint32_t>(yy);
            if (column >= l.windowCount) continue;
            uint32_t const first = row * l.bandsPerTile;
            uint32_t last = (row + 1) * l.bandsPerTile - 1;
            // Bands are clipped to those that exist; if even the first is past the end, the loop
            // does not run. With 2 bands per tile, row 3 reads bands 6 and 7.
            if (last > l.bandCount - 1) last = l.bandCount - 1;
            for (uint32_t b = first; b <= last; ++b) {
              uint32_t const index = b * l.windowCount + column;
              if (index >= static_cast<uint32_t>(kMaxWindows)) break;
              WindowRecord const& rec = c.windows[d][index];
              if (c.requireValidWindows && !rec.valid) continue;
              acc.length += rec.length;
              for (int32_t s = 0; s < 17; ++s)
                for (int32_t q = 0; q < 5; ++q) acc.sums[s][q] += rec.sums[s][q];
              // Contrast is added, not averaged, so it grows with the number of windows taken.
              contrast += Contrast(rec, c.noiseScale, c.contrastScale);
            }
          }
        }
      kernels::EvaluateWindow(acc, c);
      double const C = acc.confidence, D = acc.disparity;
      bool valid = false;
      // Below the knee an estimate is invalid whatever its contrast. Above it the required
      // contrast falls as confidence rises: with knee 0.5, high 100 and low 40, a confidence of
      // 0.75 requires more than 100 - 30 = 70.
      if (C > c.confidenceKnee) {
        double const knee = c.confidenceKnee == 1.0f ? 1.0 : 1.0 - c.confidenceKnee;
        // The integer part (toward zero: a low contrast above the high one
        // gives a negative span).
        double const limit = c.contrastHigh - std::trunc((C - c.confidenceKnee) *
                                                         (static_cast<double>(c.contrastHigh) - c.contrastLow) / knee);
        valid = contrast > limit;
      }
      TileEstimate& e = c.output.tiles[y * tx + x].estimate[1];
      std::memset(&e, 0, sizeof e);
      // Here count holds the confidence times 1000, not a number of samples; FinalBlend feeds it
      // to the confidence curve.
      e.count = target::SatCast<uint32_t>(C * 1000.0);
      e.weight = valid ? target::SatCast<uint32_t>(contrast) : 0;
      uint32_t const up = c.lines[0].upsample == 0 ? 4 : c.lines[0].upsample;
      // Brings the disparity to one unit whatever the upsampling: factor 4 gives u = 1, factor 2
      // gives 2 and factor 1 gives 4.
      int32_t const u = static_cast<int32_t>((8 / up) / 2);
      e.defocus = c.phaseToLens * c.phaseSlope * (static_cast<float>(D) * static_cast<float>(u) - c.phaseOffset);
      e.flags = static_cast<uint8_t>(0x80 + (valid ? kValid : kLowConfidence));
    }
}

// A curve of 8 points read as the blend reads it.
float Curve8(CurvePoint const* p, float v) {
  int32_t i = 1;
  if (!(v < p[1].x))
    for (int32_t k = 1; k <= 7; ++k)
      if (p[k - 1].x <= v) i = k;
  // Two points at the same x would divide by zero; the earlier point's value is used.
  if (p[i].x == p[i - 1].x) return p[i - 1].y;
  float t = (v - p[i - 1].x) / (p[i].x - p[i - 1].x);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return p[i - 1].y + t * (p[i].y - p[i - 1].y);
}

// Moves valid primary estimates toward the correlation estimate. It needs both estimates complete
// and so runs last; it changes estimate[0] and leaves estimate[1] as it is.
void FinalBlend(Context& c) {
  if (!c.combine.enable || !c.corrEnable) return;
  uint32_t const tiles = uint32_t{c.geometry.tilesX} * c.geometry.tilesY;
  for (uint32_t t = 0; t < tiles; ++t) {
    TileEstimate& p = c.output.tiles[t].estimate[0];
    TileEstimate const& q = c.output.tiles[t].estimate[1];
    bool const corrValid = (q.flags & kValid) != 0;
    // In low light a primary estimate does not stand without a valid correlation: it loses its
    // valid bit and is flagged, and the next line then skips it.
    if (c.combine.lowLight && !corrValid) p.flags = static_cast<uint8_t>((p.flags & ~kValid) | kNoCorrelation);
    if (!(p.flags & kValid)) continue;
    float const d0 = p.defocus, d1 = q.defocus;
    // Estimates that point in opposite directions are not mixed, and a primary defocus of 1 or
    // less is close enough to be left alone.
    if ((d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0) || std::fabs(d0) <= 1.0f) continue;
    float const a0 = std::fabs(d0), a1 = std::fabs(d1);
    float ratio, f;
    // The ratio is the larger magnitude over the smaller, so it is at least 1 except when the
    // smaller is 0 and is replaced by 1. The exponent comes from a separate curve for each case,
    // read at the primary magnitude.
    if (a1 > a0) {
      ratio = a1 / (a0 == 0 ? 1 : a0);
      f = Curve8(c.combine.ratioCurveFar, a0);
    } else {
      ratio = a0 / (a1 == 0 ? 1 : a1);
      f = Curve8(c.combine.ratioCurveNear, a0);
    }
    float const beta = std::pow(ratio, f) * Curve8(c.combine.confidenceCurve, static_cast<float>(q.count));
    p.blend = beta;
    // beta is the share of the correlation estimate: with d0 = 10, d1 = 20 and beta = 0.25 the
    // result is 12.5.
    p.defocus = d0 * (1 - beta) + beta * d1;
  }
}

}  // namespace

// Runs the steps for layouts 0 to 3 in a fixed order: statistics, correlation, reduction, block
// estimates, gain errors, flare, primary estimates and blend. The later steps read what the
// earlier ones left in the context, and the output must have been cleared beforehand.
void Process(uint8_t const* const afe[2], uint8_t const* const fpc[2], Context* context) {
  Context& c = *context;
  if (!WithinLimits(c) || c.type > 3) return;
  Geometry const& g = c.geometry;
  uint32_t const kind = g.patternKind;
  uint32_t const tiles = uint32_t{g.tilesX} * g.tilesY;
  // Reader set-up and phase statistics.
  for (uint32_t set = 0; set < readers::RowSets(kind); ++set) {
    Joined j;
    if (MakeJoined(c, set, afe, fpc, j)) AccumulateSet(c, j, set);
  }
  // Correlation.
  if (c.corrEnable) {
    uint32_t const dirs = kind == 1 || kind == 3 || kind == 4 ? 2 : 1;
    for (uint32_t d = 0; d < dirs; ++d) CorrelateDirection(c, d, afe, fpc);
    // Single windows are rated only if their valid field will be consulted.
    if (c.requireValidWindows)
      for (uint32_t d = 0; d < dirs; ++d) EvaluateRecords(c, d);
    CorrelationEstimates(c);
  }
  // Transform, reduction, class records.
  std::memset(c.reduced, 0, sizeof c.reduced);
  std::memset(c.classes, 0, sizeof c.classes);
  for (uint32_t t = 0; t < tiles; ++t) {
    ReduceTile(c, t);
    for (int32_t k = 0; k < 4; ++k) {
      c.classes[t].count[k] = c.raw[t].classes[k].count;
      c.classes[t].sumA[k] = c.raw[t].classes[k].sumA;
      c.classes[t].sumB[k] = c.raw[t].classes[k].sumB;
    }
  }
  BlockEstimates(c);
  // Class records of the output: the kind's first n classes.
  static uint32_t const kClasses[5] = {2, 4, 2, 4, 4};
  float errors[kMaxTiles];
  for (uint32_t t = 0; t < tiles; ++t) {
    for (uint32_t k = 0; k < kClasses[kind]; ++k) {
      c.output.classes[t].count[k] = c.classes[t].count[k];
      c.output.classes[t].sumA[k] = c.classes[t].sumA[k];
      c.output.classes[t].sumB[k] = c.classes[t].sumB[k];
    }
    // Kept per tile because both the flare percentiles and the gain check of the primary estimates
    // use it.
    errors[t] = TileGainError(c.classes[t], kind);
  }
  // Has to come before PrimaryEstimates, whose gain limit depends on the flare level. When
  // disabled, the level stays 0 and the normal limit applies.
  if (c.flareEnable) Flare(c, errors, tiles);
  PrimaryEstimates(c, errors);
  FinalBlend(c);
}

}  // namespace PDAF::PixelEngine
