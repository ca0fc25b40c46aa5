/*
 * Decides, frame by frame, whether a projected pattern with the expected ten-column code shows up
 * in an infrared image. setSpotDB and setPceCalib must both succeed first; they keep pointers into
 * the caller's buffers, which must stay valid while detect is in use. detect picks a spot list, a
 * search box and offsets, then detect_internal has SpotValue locate spots through the dx and dy
 * maps and measure them against their surroundings. The scores are summed per column in sums,
 * which Decide correlates with the code book and then adds to a history that can reveal a dead
 * emitter.
 */
#include "pde/probing_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace ppd;

constexpr char const* kBook[2][kBookRows] = {
    {"+++--+-+--", "+-+--+--++", "+-++-++---", "+----++++-", "++-+-+---+", "+--+++--+-", "+---++-+-+",
     "++--+++---", "+-+---++-+", "++++----+-", "+++-+----+", "+-+-+-+-+-", "+-+++--+--", "--++-+-++-",
     "--+-++++--", "-++--++--+", "-++-++--+-", "--++++---+", "++-+--++--", "+--+---+++", "++----+-++",
     "++--+--++-", "+--++-+--+", "-+---+-+++", "---+-+++-+", "-+-+-++-+-", "-+-+++-+--", "----+++-++",
     "-++---+++-", "-+++---+-+", "--++--+-++", "--+-+--+++"},
    {"++--+-+-+-", "-++++---+-", "-+--++-++-", "++-+++----", "-++-+-++--", "-+-++--+-+", "+++-+----+",
     "-+--+++--+", "+++--+--+-", "-+-+--+++-", "-++---+-++", "-+-+-+--++", "++-----+++", "+--++--++-",
     "+---++--++", "--+-+++-+-", "---++-+-++", "--+-+--+++", "++---+++--", "++++---+--", "-+++-++---",
     "++-+--+--+", "-++--+-+-+", "+-+++-+---", "+-+-++-+--", "---+++++--", "+---+-++-+", "--++++---+",
     "+--+-++-+-", "+-+---+++-", "--++-+-++-", "+-++----++"}};

// The border of the 9 x 9 square around a spot, in the order the median
// is taken.
struct Offset {
  int x, y;
};
constexpr Offset kRing[32] = {{-4, -4}, {-4, -3}, {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-4, 3}, {-4, 4},
                              {-3, -4}, {-3, 4},  {-2, -4}, {-2, 4},  {-1, -4}, {-1, 4}, {0, -4}, {0, 4},  {1, -4},
                              {1, 4},   {2, -4},  {2, 4},   {3, -4},  {3, 4},   {4, -4}, {4, -3}, {4, -2}, {4, -1},
                              {4, 0},   {4, 1},   {4, 2},   {4, 3},   {4, 4}};

// The black levels are subtracted after the kernel has divided by 16, so 50 here corresponds to
// 800 in raw pixels.
constexpr double kSpotRadius = 1.0, kBlackSpot = 50.0, kBlackBackground = 50.0, kThreshold = -1.7;

uint16_t U16(uint8_t const* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(uint8_t const* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
double F64(uint8_t const* c, uint32_t at) {
  double v;
  std::memcpy(&v, c + at, 8);
  return v;
}
// lineLength counts bytes, x counts 16-bit pixels. Nothing checks the bounds here, so the caller
// must.
uint16_t Pixel(Image const& img, long x, long y) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(img.data)) + uint64_t(y) * img.lineLength +
                      uint64_t(x) * 2,
              2);
  return v;
}

}  // namespace

ProbingPatternDetectionImpl::ProbingPatternDetectionImpl() {
  for (unsigned t = 0; t < 2; ++t)
    for (unsigned r = 0; r < kBookRows; ++r)
      for (unsigned c = 0; c < kColumns; ++c) book[t][r][c] = kBook[t][r][c] == '+' ? 1 : -1;
  // The outer product of (0.0866440, 0.4133560, 0.4133560, 0.0866440).
  double const table[3] = {0.007507200578551177, 0.035814850903780476, 0.17086309761388785};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The weights (4 corners, 8 edges, 4 centres) add up to 1, so after the division the kernel
      // sums to 1/16 and a flat area of 1600 filters to 100.
      bool const outerI = i == 0 || i == 3, outerJ = j == 0 || j == 3;
      double const v = outerI && outerJ ? table[0] : outerI || outerJ ? table[1] : table[2];
      kernel[i][j] = v / 16.0;
    }
}

// Column 0 lands in bit 9 and column 9 in bit 0, as in the selector. Row 0 of type 0, +++--+-+--,
// gives binary 1110010100, or 0x394.
uint32_t ProbingPatternDetectionImpl::CodeValue(ProbingType type, unsigned row) {
  uint32_t v = 0;
  for (unsigned c = 0; c < kColumns; ++c)
    if (kBook[type & 1][row % kBookRows][c] == '+') v |= 1u << (9 - c);
  return v;
}

// Little-endian layout: version (4 bytes), selector (4), block count (1); then per block a kind
// (4), a list count (1) and the lists, each a 2-byte spot count and 6 bytes per spot. The old
// state is cleared first, so after a refusal detect answers kNoDatabase.
bool ProbingPatternDetectionImpl::setSpotDB(uint8_t const* data, uint32_t size) {
  std::memset(lists, 0, sizeof lists);
  std::memset(listCount, 0, sizeof listCount);
  listTotal = 0;
  spotsPerRow = 0;
  loaded = false;
  if (!data || size < 9) return false;
  uint32_t const version = U32(data);
  if (version != 1 && version != 2) return false;
  selector = U32(data + 4);
  unsigned const blocks = data[8];
  if (blocks > 4) return false;
  uint64_t at = 9;
  for (unsigned b = 0; b < blocks; ++b) {
    if (at + 5 > size) return false;
    uint32_t const kind = U32(data + at);
    unsigned const count = data[at + 4];
    at += 5;
    // Blocks must agree on their list count, because detect checks its reference index against the
    // single listTotal for whichever pattern it gets.
    if (kind > 3 || count == 0 || count > kLists || (b > 0 && count != listTotal)) return false;
    listTotal = count;
    for (unsigned l = 0; l < count; ++l) {
      if (at + 2 > size) return false;
      uint16_t const n = U16(data + at);
      at += 2;
      if (at + uint64_t(n) * 6 > size) return false;
      lists[kind][l] = data + at;
      listCount[kind][l] = n;
      if (b == 0 && l == 0) spotsPerRow = n / kRows;  // the file's first list, whatever its kind
      at += uint64_t(n) * 6;
    }
  }
  if (listTotal == 0) return false;
  // Every spot a detection reads (column + spots per row x row, columns
  // 0-19, rows 0-107) must lie inside its list.
  if (spotsPerRow < 20) return false;
  for (unsigned k = 0; k < kKinds; ++k)
    for (unsigned l = 0; l < listTotal; ++l)
      if (lists[k][l] && listCount[k][l] < kRows * spotsPerRow) return false;
  // The selector names one book row per type by its code. If either code is not in the book, the
  // database is refused.
  expectedRow[0] = expectedRow[1] = -1;
  for (unsigned r = 0; r < kBookRows; ++r) {
    if (CodeValue(0, r) == (selector & 0x3FF)) expectedRow[0] = int(r);
    if (CodeValue(1, r) == ((selector >> 10) & 0x3FF)) expectedRow[1] = int(r);
  }
  loaded = expectedRow[0] >= 0 && expectedRow[1] >= 0;
  return loaded;
}

bool ProbingPatternDetectionImpl::setPceCalib(uint8_t const* data, uint32_t size) {
  // The exact size keeps the fixed offsets used in SpotValue inside the buffer: the highest,
  // 0x3328, ends at byte 13104. A refused buffer leaves an earlier calibration in use.
  if (!data || size != 13128) return false;
  calibration = data;
  return true;
}

// A negative k gives the plain median, 0 the smallest value, and a positive k the mean of the k-th
// and next smallest, or the largest once k reaches the count. For 1, 2, 3, 10 that is 2.5 for k =
// -1, 1.5 for 1 and 10 for 4. Values past the 32nd are ignored.
double ProbingPatternDetectionImpl::ComputeMedian(double const* values, unsigned count, int k) {
  if (count == 0) return 0.0;
  double sorted[32];
  unsigned const n = count < 32 ? count : 32;
  std::memcpy(sorted, values, n * sizeof(double));
  std::sort(sorted, sorted + n);
  if (k > 0) return unsigned(k) < n ? (sorted[k - 1] + sorted[k]) / 2.0 : sorted[n - 1];
  if (k == 0) return sorted[0];
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// Below 0.5 a ratio counts as no evidence, and from there to 0.92 it counts against the pattern.
// The logistic then climbs from about -3.5 to 5 and meets the straight line at 1.2734 with nearly
// the same value. A ratio of 1.2 gives about 4.8, and 2 gives 6.42.
double ProbingPatternDetectionImpl::Score(double v) {
  if (v < 0.5) return 0.0;
  if (v < 0.92) return -3.4;
  if (v <= 1.2734) return 9.0 / (1.0 + std::exp(-23.66 * (v - 1.0413))) - 4.0;
  if (v <= 2.5) return 2.0 * v + 2.42;
  return 8.0;
}

// The kernel reaches 1 pixel before and 2 after the given one. Pixels beyond the border are
// dropped without reweighting, which lowers the sum; SpotValue keeps its samples far enough inside
// to avoid that.
double ProbingPatternDetectionImpl::Filtered(Image const& ir, long x, long y) const {
  long const w = long(ir.lineLength / 2), h = long(ir.height);
  double s = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      long const yy = y - 1 + i, xx = x - 1 + j;
      if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
      s += kernel[i][j] * Pixel(ir, xx, yy);
    }
  return s;
}

// Returns the spot's mean brightness over its background, both less black, or a k code if the spot
// cannot be used: means of 110 and 100 give 60 / 50 = 1.2. Only a spot that was really measured
// counts in tests, so rejected ones use up nothing of the column's limit.
double ProbingPatternDetectionImpl::SpotValue(Image const& ir, Image const& dx, Image const& dy, uint16_t x,
                                              uint16_t y, unsigned column) {
  double const d = disparityOffset;
  // A loose first cut while the disparity is still unknown. Spot positions are in 1/32 pixel, so
  // the margins are 120 pixels in x and 15 in y.
  if (x < (left + d) * 32 - 3840 || x > (left + d) * 32 + width * 32 + 3840 || y < top * 32 - 480 ||
      y > top * 32 + height * 32 + 480)
    return kOutside;
  if (x == 0xFFFF) return kNoSpot;
  // Image pixel to map pixel: at scale 0.8, x = 6400 is pixel 200 and lands at 200.5 * 0.4 - 3.5 =
  // 76.7, so ru is 77.
  double const u = (x / 32.0 + 0.5) * scale * 0.5 - 3.5, v = (y / 32.0 + 0.5) * scale * 0.5 - 3.5;
  long const ru = std::lround(u), rv = std::lround(v);
  for (Image const* m : {&dx, &dy})
    if (!(u > 1 && v > 1) || ru >= long(m->width) - 1 || rv >= long(m->height) - 1) return kOffMap;
  double collected[25];
  unsigned n = 0;
  for (long i = -2; i <= 2; ++i)
    for (long j = -2; j <= 2; ++j) {
      long const px = ru + i, py = rv + j;
      if (px < 0 || py < 0 || px >= long(dx.width) || py >= long(dx.height)) break;
      uint16_t const p = Pixel(dx, px, py);
      if ((p >> 5) > 0x1FE) break;
      collected[n++] = p;
    }
  if (n == 0) return kOffMap;
  // A median of 2080 with offset -60 and scale 0.8 gives (65 - 60 - 0.5) / 0.8 = 5.625 image
  // pixels.
  double const ddx = (ComputeMedian(collected, n, -1) / 32.0 + offsetX - 0.5) / scale;
  n = 0;
  for (long i = -2; i <= 2; ++i)
    for (long j = -2; j <= 2; ++j) {
      long const px = ru + i, py = rv + j;
      if (px < 0 || py < 0 || px >= long(dy.width) || py >= long(dy.height)) continue;
      // The low 13 bits hold a signed value: 0x1FE0 is 8160 and becomes -32, one map pixel the
      // other way.
      int v13 = Pixel(dy, px, py) & 0x1FFF;
      if (v13 > 0x1000) v13 -= 0x2000;
      collected[n++] = v13;
    }
  if (n == 0) return kOffMap;
  double const ddy = (ComputeMedian(collected, n, -1) / 32.0 + offsetY - 0.5) / scale;
  // The depth the disparity implies, through the reference plane.
  uint8_t const* c = calibration;
  double const f1 = F64(c, 0x20), c1x = F64(c, 0x28), c1y = F64(c, 0x30);
  double const p0 = F64(c, 0x2228), f0 = F64(c, 0x2230), c0 = F64(c, 0x2238);
  double const P[3] = {F64(c, 0x21C8), F64(c, 0x21D0), F64(c, 0x21D8)};
  double const D = F64(c, 0x21E0), N[3] = {F64(c, 0x21E8), F64(c, 0x21F0), F64(c, 0x21F8)};
  // a is the ray through the spot, t stretches it to the plane N . X = D, and Q is that point
  // taken relative to P. The loop needs only the first and third matrix rows, since y does not
  // enter the formula for Z.
  double const a[3] = {p0 * x / 32.0 - c1x, p0 * y / 32.0 - c1y, f1};
  double const t = D / (N[0] * a[0] + N[1] * a[1] + N[2] * a[2]);
  double const Q[3] = {t * a[0] - P[0], t * a[1] - P[1], t * a[2] - P[2]};
  double q0 = 0, q2 = 0;
  for (int k = 0; k < 3; ++k) {
    q0 += F64(c, 0x32D0 + 8 * k) * Q[k];
    q2 += F64(c, 0x32D0 + 48 + 8 * k) * Q[k];
  }
  double const Tx = F64(c, 0x3318), Tz = F64(c, 0x3328);
  double const Z = f0 * (Tx * q2 - Tz * q0) / ((p0 * (x / 32.0 + ddx + d) - c0) * q2 - f0 * q0);
  // The negated form also rejects a NaN, for instance from a zero divisor.
  if (!(Z >= 100.0 && Z <= 850.0)) return kBadDepth;
  if (tests[column] >= testLimit) return kOverLimit;
  double const xd = x + 32.0 * ddx, yd = y + 32.0 * ddy;
  if (xd < left * 32 || xd > (left + width) * 32 || yd < top * 32 || yd > (top + height) * 32) return kOutside;
  // The window, its background ring (4 pixels out) and the kernel over each
  // of their pixels (1 before, 2 after) must lie inside the image: a spot
  // closer to the border is left out.
  long const px = std::lround(xd / 32.0), py = std::lround(yd / 32.0);
  long const w = long(ir.lineLength / 2), h = long(ir.height);
  // 5 is the ring's 4 plus the kernel's 1 before; 6 is the ring's 4 plus its 2 after. In an image
  // 640 wide, px may run from 5 to 633.
  if (px - 5 < 0 || py - 5 < 0 || px + 6 >= w || py + 6 >= h) return kOutside;
  long const r = long(kSpotRadius);
  double A = 0.0;
  for (long j = -r; j <= r; ++j)
    for (long i = -r; i <= r; ++i) A += Filtered(ir, px + i, py + j);
  double ring[32];
  for (unsigned k = 0; k < 32; ++k) ring[k] = Filtered(ir, px + kRing[k].x, py + kRing[k].y);
  double const B = ComputeMedian(ring, 32, -1);
  ++tests[column];
  double const side = 2 * r + 1;
  return (A / (side * side) - kBlackSpot) / (B - kBlackBackground);
}

// Returns false at the first column without a positive value. The later sums are then left over
// from before, but detect skips Decide, so such a frame reaches neither the match nor the history.
bool ProbingPatternDetectionImpl::detect_internal(Image const& ir, Image const& dx, Image const& dy) {
  std::memset(tests, 0, sizeof tests);
  for (unsigned c = 0; c < kColumns; ++c) {
    unsigned const column = firstColumn + c;
    for (unsigned r = 0; r < kRows; ++r) {
      uint8_t const* s = spots + 6 * (column + spotsPerRow * r);
      values[c][r] = SpotValue(ir, dx, dy, U16(s), U16(s + 2), c);
    }
  }
  for (unsigned c = 0; c < kColumns; ++c) {
    bool positive = false;
    sums[c] = 0.0;
    for (unsigned r = 0; r < kRows; ++r)
      if (values[c][r] > 0) {
        positive = true;
        sums[c] += Score(values[c][r]);
      }
    if (!positive) return false;
  }
  return true;
}

// The expected row must win outright. A row that equals the best goes into second, so the
// difference is 0 and a tie is no match.
bool ProbingPatternDetectionImpl::doesMatchCodeWord(ProbingType type) {
  double best = -1e300, second = -1e300;
  int bestRow = -1;
  for (unsigned r = 0; r < kBookRows; ++r) {
    double corr = 0.0;
    for (unsigned c = 0; c < kColumns; ++c) corr += sums[c] * book[type][r][c];
    if (corr > best) {
      second = best;
      best = corr;
      bestRow = int(r);
    } else if (corr > second) {
      second = corr;
    }
  }
  return best - second > 0 && bestRow == expectedRow[type];
}

// Looks for an emitter that should be lit but stays dim: the first column whose code bit is 1 and
// whose average over the last kLearnFrames records is below the median of the ten. A found column
// replaces the 255 that stands for none, so later calls return at once.
bool ProbingPatternDetectionImpl::tryDetectDeadEmitter(ProbingType type) {
  if (dead[type] != 255 || historyCount[type] < kLearnFrames) return false;
  double avg[kColumns] = {};
  for (unsigned e = 0; e < kLearnFrames; ++e) {
    unsigned const at = (historyHead[type] + historyCount[type] - kLearnFrames + e) % kHistory;
    for (unsigned c = 0; c < kColumns; ++c) avg[c] += history[type][at][c] / double(kLearnFrames);
  }
  double sorted[kColumns];
  std::memcpy(sorted, avg, sizeof avg);
  std::sort(sorted, sorted + kColumns);
  double const m = (sorted[4] + sorted[5]) / 2.0;
  for (unsigned c = 0; c < kColumns; ++c)
    if ((code >> (9 - c) & 1) && avg[c] < m) {
      dead[type] = uint8_t(c);
      updateCodeBookWithDeadEmitters(type);
      return true;
    }
  return false;
}

void ProbingPatternDetectionImpl::updateCodeBookWithDeadEmitters(ProbingType type) {
  if (dead[type] >= kColumns) return;
  // A zero weight drops the column from the correlation for all rows alike, so the other nine
  // decide.
  for (unsigned r = 0; r < kBookRows; ++r) book[type][r][dead[type]] = 0;
}

// A ring buffer: once full, the head moves on and the oldest slot is reused. With head 0, head
// becomes 1 and slot 0 takes the new sums.
void ProbingPatternDetectionImpl::Record(ProbingType type) {
  unsigned at;
  if (historyCount[type] < kHistory) {
    at = (historyHead[type] + historyCount[type]) % kHistory;
    ++historyCount[type];
  } else {
    historyHead[type] = uint16_t((historyHead[type] + 1) % kHistory);
    at = (historyHead[type] + kHistory - 1) % kHistory;
  }
  for (unsigned c = 0; c < kColumns; ++c) history[type][at][c] = float(sums[c]);
}

void ProbingPatternDetectionImpl::detect(Image const& ir, PCEDepthConfig const* config, PatternType pattern,
                                         uint32_t referenceIndex, ProbingType probing, Image const& dx,
                                         Image const& dy, FaceRoi const& face, int* result) {
  if (!result) return;
  if (!loaded || !calibration || referenceIndex >= listTotal) {
    *result = kNoDatabase;
    return;
  }
  if (pattern > 3 || probing > 1) {
    *result = kBadType;
    return;
  }
  spots = lists[pattern][referenceIndex];
  spotCount = listCount[pattern][referenceIndex];
  if (!spots || !ir.data || !dx.data || !dy.data) {
    *result = kNoDatabase;
    return;
  }
  float const irWidth = float(ir.lineLength / 2), irHeight = float(ir.height);
  if (face.kind == 1) {
    // The face box grows by a quarter of its width on both sides, half its height above and 0.6
    // below, cut to the image. A 100 x 100 face at (200, 200) gives left 175, top 150, width 150,
    // height 210.
    left = std::max(1.0f, face.x - 0.25f * face.width);
    top = std::max(1.0f, face.y - 0.5f * face.height);
    width = std::min(irWidth - left, 0.25f * face.width + face.width + face.x - left);
    height = std::min(irHeight - top, 0.6f * face.height + face.height + face.y - top);
    testLimit = 10;
  } else if (face.kind == 0) {
    left = top = 6;
    width = irWidth - 6;
    height = irHeight - 6;
    testLimit = kRows;
  } else {
    left = face.x, top = face.y, width = face.width, height = face.height;
    testLimit = kRows;
  }
  scale = pattern < 2 ? 0.8 : 1.0;
  offsetX = pattern < 2 ? -60 : -72;
  offsetY = 0;
  int16_t d;
  std::memcpy(&d, calibration + 0x2200, 2);
  disparityOffset = d;
  if (config) {
    scale = pde::Field<double>(*config, pde::cfg::kScale);
    offsetX = pde::Field<int16_t>(*config, pde::cfg::kShifts);
    offsetY = pde::Field<int16_t>(*config, pde::cfg::kShifts + 2);
  }
  // Type 0 uses list columns 10 to 19 and the selector's low ten bits; type 1 uses columns 0 to 9
  // and the next ten.
  firstColumn = probing == 0 ? 10 : 0;
  code = probing == 0 ? (selector & 0x3FF) : ((selector >> 10) & 0x3FF);
  // SpotValue divides by scale; the negated comparison catches NaN as well as zero and negative
  // values.
  if (!(scale > 0) || !std::isfinite(scale)) {
    *result = kNoCodeWord;
    return;
  }
  if (!detect_internal(ir, dx, dy)) {
    *result = kNoCodeWord;
    return;
  }
  *result = Decide(probing);
}

// A failed match gets a second try only if a dead emitter has just been found and its column
// zeroed. Record comes last and runs whatever the outcome, so learning sees earlier frames only,
// unmatched ones included.
int ProbingPatternDetectionImpl::Decide(ProbingType type) {
  int result = kNoCodeWord;
  bool matched = doesMatchCodeWord(type);
  if (!matched && tryDetectDeadEmitter(type)) matched = doesMatchCodeWord(type);
  if (matched) {
    double sorted[kColumns];
    std::memcpy(sorted, sums, sizeof sums);
    std::sort(sorted, sorted + kColumns);
    // The mean of the second and third highest sums, so a single bright column cannot carry the
    // result. Sums of 1 and -3 give -1, which passes -1.7.
    result = (sorted[7] + sorted[8]) / 2.0 >= kThreshold ? kDetected : kTooWeak;
  }
  Record(type);
  return result;
}

// Lets Decide run on given sums without an image. code is set as in detect, because
// tryDetectDeadEmitter reads it; the selector must come from an earlier setSpotDB.
void ProbingPatternDetectionImpl::SetColumnSums(double const (&columnSums)[ppd::kColumns], ProbingType type) {
  std::memcpy(sums, columnSums, sizeof sums);
  code = type == 0 ? (selector & 0x3FF) : ((selector >> 10) & 0x3FF);
}

ProbingPatternDetection::ProbingPatternDetection() : impl(new ProbingPatternDetectionImpl) {}
ProbingPatternDetection::~ProbingPatternDetection() { delete impl; }

void ProbingPatternDetection::detect(Image const& ir, PCEDepthConfig const* config, PatternType pattern,
                                     uint32_t referenceIndex, ProbingType probing, Image const& dx, Image const& dy,
                                     FaceRoi const& face, int* result) {
  if (impl) impl->detect(ir, config, pattern, referenceIndex, probing, dx, dy, face, result);
  else if (result) *result = ppd::kNoDatabase;
}
