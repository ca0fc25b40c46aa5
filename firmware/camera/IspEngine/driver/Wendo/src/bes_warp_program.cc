/*
 * Turns a stream of command words into warped source positions, one output call per point. Command
 * has to run first: it unpacks the sizes, the optional radial header and table, and the first two
 * rows of control records. Each Row call then interpolates between those records, applies the
 * perspective, radial and offset steps that the flags select, and reads the next control row when
 * a band ends. Both take words from the same stream, so the flags must match what it holds. After
 * an error both return at once.
 */
#include "camera/bes_warp_program.h"

namespace {

// 65536 / sqrt(x) at x = 2, 2.5, 3, 3.5, 4, and the Bezier handles.
constexpr int32_t kR[5] = {46341, 41449, 37837, 35030, 32768};
// A handle is a third of the curve's fall over one step of 0.5: at x = 2 the slope is 65536 / (2 *
// 2^1.5) = 11585, and 11585 * 0.5 / 3 gives 1931.
constexpr int32_t kS[5] = {1931, 1382, 1051, 834, 683};

int32_t Lerp(int32_t a, int32_t b, int32_t t) {
  return a + static_cast<int32_t>((static_cast<int64_t>(b - a) * t + 0x1000) >> 13);
}

int32_t LeadingZeros(uint32_t q) {
  int32_t n = 0;
  for (uint32_t bit = 0x80000000u; bit && !(q & bit); bit >>= 1) ++n;
  return n;
}

// The core's arithmetic wraps; so does this (no signed overflow).
int64_t Mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int32_t Word(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// (v + 2^(s-1)) >> s, or v << -s for a shift of 0 or less; a shift past
// the word gives 0.
int64_t RoundShift(int64_t v, int32_t s) {
  if (s <= 0) return s < -62 ? 0 : Mul(v, int64_t{1} << -s);
  if (s > 62) return 0;
  return Add(v, int64_t{1} << (s - 1)) >> s;
}

}  // namespace

void CBesWarpProgram::ReadLower(sRecord& r) {
  r.lower.v[0] = static_cast<int32_t>(Next());
  r.lower.v[1] = static_cast<int32_t>(Next());
  r.lower.v[2] = flags & kFlagW ? static_cast<int32_t>(Next()) : 0;
}

void CBesWarpProgram::Command() {
  if (halted) return;
  uint32_t const w0 = Next(), w1 = Next();
  flags = w0 & 0xFFFF;
  a = w0 >> 16 & 0xFF;
  t = w0 >> 24;
  c = w1 & 0xFF;
  d = w1 >> 8 & 0xFF;
  e = w1 >> 16 & 0xFF;
  f = w1 >> 24;
  // Without this flag the centre, scales and shifts of an earlier command stay in force; the table
  // below behaves the same way.
  if (flags & kFlagRadial) {
    centreX = static_cast<int32_t>(Next());
    centreY = static_cast<int32_t>(Next());
    uint32_t const s = Next();
    xScale = static_cast<uint8_t>(s);
    yScale = static_cast<uint8_t>(s >> 8);
    radiusShift = static_cast<uint8_t>(s >> 16);
    tableShift = static_cast<uint8_t>(s >> 24);
  }
  if (flags & kFlagTable) {
    for (uint32_t k = 0; k < 128; ++k) {
      uint32_t const w = Next();
      table[2 * k] = static_cast<int16_t>(w & 0xFFFF);
      table[2 * k + 1] = static_cast<int16_t>(w >> 16);
    }
  }
  rowInBand = static_cast<uint16_t>(f);
  rowCounter = 0;
  // Reciprocals scaled by 2^31; Row shifts them down to fractions where 2^22 is 1. With c = 32,
  // column 8 gives 8 * 2^26 >> 9 = 2^20, a quarter.
  inverseC = c ? 0x80000000u / c : 0;
  inverseD = d ? 0x80000000u / d : 0;
  // The core's division by 0 gives 0.
  records = (c ? (e + a) / c : 0) + 1;
  if (records > kMaxRecords) {
    Error(16);
    return;
  }
  for (uint32_t k = 0; k < records; ++k) ReadLower(list[k]);
  for (uint32_t k = 0; k < records; ++k) list[k].upper = list[k].lower;
  for (uint32_t k = 0; k < records; ++k) ReadLower(list[k]);
  // Row reads the record after the current one, so a zero record closes the list.
  list[records] = {};
}

// Goes down both columns first, keeping 8 extra fraction bits, then across; the last shift of 30
// removes those 8 and the 22 of `u`.
int32_t CBesWarpProgram::Interpolate(int32_t upper0, int32_t lower0, int32_t upper1, int32_t lower1, uint32_t u,
                                     uint32_t v) {
  auto vertical = [v](int32_t upper, int32_t lower) {
    int64_t const top = static_cast<int64_t>(upper) * 256 * (int64_t{1} << 22);
    int64_t const span = (static_cast<int64_t>(lower) - upper) * 256;
    return Add(Add(top, Mul(v, span)), int64_t{1} << 21) >> 22;
  };
  int64_t const v0 = vertical(upper0, lower0), v1 = vertical(upper1, lower1);
  return Word(Add(Add(Mul(v0, int64_t{1} << 22), Mul(u, Add(v1, -v0))), int64_t{1} << 29) >> 30);
}

void CBesWarpProgram::Radial(int32_t& x, int32_t& y) const {
  int32_t const dx = Word(Mul(Word(static_cast<int64_t>(x) - centreX), xScale) >> 3);
  int32_t const dy = Word(Mul(Word(static_cast<int64_t>(y) - centreY), yScale) >> 3);
  uint32_t const q = static_cast<uint32_t>(Add(Mul(dx, dx), Mul(dy, dy)));
  if (q == 0) return;
  // Normalises q to m * 2^s with m in 0x8000-0xFFFF, so that m >> 13 is 4-7 and picks one of the
  // four curve segments. Rounding can carry m to 0x10000, hence the halving.
  int32_t s = 16 - LeadingZeros(q);
  uint32_t m;
  if (s >= 1) {
    m = static_cast<uint32_t>((uint64_t{q} + (uint64_t{1} << (s - 1))) >> s);
    if (m >= 0x10000) {
      ++s;
      m >>= 1;
    }
  } else {
    m = q << -s;
  }
  // 1 / sqrt(m / 2^14) by a Bezier segment, then one Newton step.
  int32_t const i = static_cast<int32_t>(m >> 13) - 4, tt = static_cast<int32_t>(m & 0x1FFF);
  int32_t const p0 = kR[i], p1 = kR[i] - kS[i], p2 = kR[i + 1] + kS[i + 1], p3 = kR[i + 1];
  int32_t const q0 = Lerp(p0, p1, tt), q1 = Lerp(p1, p2, tt), q2 = Lerp(p2, p3, tt);
  int32_t const y0 = Lerp(Lerp(q0, q1, tt), Lerp(q1, q2, tt), tt);
  int64_t const h = (static_cast<int64_t>(y0) * m + 0x4000) >> 15;
  int64_t const g = 0x18000 - ((y0 * h + 0x8000) >> 16);
  int64_t yy = (y0 * g + 0x8000) >> 16;
  // An odd s leaves half a power of two that `half` drops; 0xB505 / 65536 is 1 / sqrt(2).
  if (s & 1) yy = (yy * 0xB505 + 0x8000) >> 16;
  int32_t const half = s >> 1;  // arithmetic
  int64_t r = RoundShift(Mul(yy, m), radiusShift - s + half);
  if (r > 0xFF000) r = 0xFF000;
  int32_t const j = static_cast<int32_t>(r >> 12), fr = static_cast<int32_t>(r & 0xFFF);
  int32_t const val =
      j >= 255 ? table[255] : table[j] + static_cast<int32_t>(((table[j + 1] - table[j]) * fr + 0x800) >> 12);
  int32_t const b = tableShift + half;
  // The table's offset over the radius; multiplied by dx and dy it moves the point along its ray
  // from the centre.
  int64_t const factor = Add(Mul(val, yy), 0x4000) >> 15;
  y = Word(Add(y, RoundShift(Mul(factor, dy), b)));
  x = Word(Add(x, RoundShift(Mul(factor, dx), b)));
}

void CBesWarpProgram::Row() {
  if (halted) return;
  uint32_t const v = static_cast<uint32_t>((uint64_t{rowInBand} * inverseD + 256) >> 9);
  uint32_t pair = 0, column = e;
  for (uint32_t i = 0; i <= a; ++i) {
    uint32_t const u = static_cast<uint32_t>((uint64_t{column} * inverseC + 256) >> 9);
    sRecord const& left = list[pair];
    sRecord const& right = list[pair + 1 <= kMaxRecords ? pair + 1 : kMaxRecords];
    int32_t p[3];
    for (uint32_t k = 0; k < 3; ++k)
      p[k] = Interpolate(left.upper.v[k], left.lower.v[k], right.upper.v[k], right.lower.v[k], u, v);
    int32_t x = p[0], y = p[1];
    if (flags & kFlagW) {
      // Scales the point by 65536 / (65536 + p[2]): with p[2] = 65536, k is -8192 and a y of 100
      // becomes 50. A zero denominator leaves the point as it is.
      int64_t const den = static_cast<int64_t>(p[2]) + 65536;
      int32_t const k = den ? Word(-(static_cast<int64_t>(p[2]) * 16384) / den) : 0;
      y = Word(Add(y, (static_cast<int64_t>(k) * y + 0x2000) >> 14));
      x = Word(Add(x, (static_cast<int64_t>(k) * x + 0x2000) >> 14));
    }
    if (flags & kFlagRadial) Radial(x, y);
    if (flags & kFlagOffsets) {
      uint32_t const o = Next();
      y = Word(Add(y, static_cast<int16_t>(o >> 16)));
      x = Word(Add(x, static_cast<int16_t>(o & 0xFFFF)));
    }
    output(context, x, y);
    // The last point stays in its cell at column c, where the right record has full weight. With c
    // = 32, a = 64 and e = 0, point 64 is column 32 of pair 1 and lands on record 2.
    if (column + 1 == c && i + 1 != a && pair + 1 < kMaxRecords) {
      ++pair;
      column = 0;
    } else {
      ++column;
    }
  }
  ++rowInBand;
  ++rowCounter;
  // After the command's last row no further control row is read, even at a band's end; doing so
  // would take words that belong to whatever follows in the stream.
  if (rowInBand != d || rowCounter >= t) return;
  rowInBand = 0;
  for (uint32_t k = 0; k < records; ++k) list[k].upper = list[k].lower;
  for (uint32_t k = 0; k < records; ++k) ReadLower(list[k]);
}

void CBesWarpProgram::Error(unsigned interrupt) {
  errorFlags |= interrupt == 16 ? kError16 : kError17;
  halted = true;
}
