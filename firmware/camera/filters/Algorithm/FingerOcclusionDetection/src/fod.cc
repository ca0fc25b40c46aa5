/*
 * Scores, pair by pair, how differently two cameras see the same scene. BufferProcessor does the
 * work: it reads a frame's statistics and metadata through FODStatsRead and FODFrameMetaRead,
 * updates the channel's window, reduces the cells to grids with Resize2, and keeps the grids, gain
 * and integration time in members. The first frame of a pair only leaves its half there. The
 * second compares the halves through OcclusionDetection and Probability and posts on its own
 * channel, so the halves may come in either order. Enable and EnableGet reach the filter's state
 * as commands handled by CmdProcessor.
 */
#include "camera/fod.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bsp/cache.h"
#include "camera/analysis_frame_meta.h"
#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

namespace {
// Value of sync word bits 24-27 that BufferProcessor accepts: a word of 0x02000005 is kind 2 with
// counter 5.
constexpr uint32_t kSyncKindPair = 2;

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Copies the bytes out, so the field needs no alignment. It checks no bounds: the caller must have
// tested the record's size first.
template <class T>
T Rd(uint8_t const* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
}  // namespace

bool FODStatsRead(void const* record, uint64_t size, sFODStats* out) {
  *out = sFODStats{};
  // This one test covers each fixed-offset read below, since kEnd lies just past the last field of
  // the second area.
  if (!record || size < fodrecord::kEnd) return false;
  auto const* r = static_cast<uint8_t const*>(record);
  out->shiftX = r[fodrecord::kShiftX], out->shiftY = r[fodrecord::kShiftY];
  out->x = Rd<uint16_t>(r, fodrecord::kX), out->y = Rd<uint16_t>(r, fodrecord::kY);
  out->size = Rd<uint32_t>(r, fodrecord::kSize);
  out->cellWidth = Rd<uint16_t>(r, fodrecord::kCellWidth), out->cellHeight = Rd<uint16_t>(r, fodrecord::kCellHeight);
  out->cellStride = Rd<uint32_t>(r, fodrecord::kCellStride);
  out->scaleX = Rd<uint32_t>(r, fodrecord::kScaleX), out->scaleY = Rd<uint32_t>(r, fodrecord::kScaleY);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t const at = i ? fodrecord::kArea1 : fodrecord::kArea0;
    uint64_t const address = Rd<uint64_t>(r, at);
    // An address is taken as a place in the record itself (anything else
    // gives an offset the bound checks refuse).
    uint64_t const offset = address ? address - static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r))
                                    : Rd<uint32_t>(r, at + 8);
    // An address below the record's start wraps to a huge 64-bit difference. Saturating it, rather
    // than cutting it to 32 bits, keeps it from turning into a small offset that looks valid.
    out->area[i] = {0, offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(offset), Rd<uint32_t>(r, at + 12)};
  }
  return true;
}

bool FODFrameMetaRead(sMetaData const* record, sFODFrameMeta* out) {
  *out = sFODFrameMeta{};
  if (!record) return false;
  sICFrameMeta const& c = record->capture;
  sFODFrameFields const& f = MetaDataAnalysis(record)->fod;
  out->channel = static_cast<uint8_t>(c.channel);
  out->frameId = c.frameNumber;
  out->integration = c.exposureUs;
  out->gain[0] = c.analogGain, out->gain[1] = c.sensorDigitalGain, out->gain[2] = c.digitalGain;
  // The camera pair's sync word, which the pair's capture puts in each of
  // its cameras' frames: counter bits 0-23, the cameras in sync bits 24-27.
  out->syncStamp = c.ae.syncCounter;
  out->pairingIndex = f.pairingIndex;
  out->statsDomain = f.statsDomain;
  out->crossScale = f.crossScale;
  return true;
}

FOD::FOD(char const* name, CObject* parent, int priority, unsigned long channels_)
    : CMultiFilter(name, parent, priority, channels_, channels_, 1, 1, 1, 1, 1), channels(channels_) {
  // At least one element is requested even for zero channels. If the allocation fails, channels
  // becomes 0 and BufferProcessor turns each frame away before it touches the windows.
  mpWindowRect = static_cast<sFloatRect*>(_yombleCalloc(channels ? channels : 1, sizeof(sFloatRect)));
  if (!mpWindowRect) channels = 0;
  for (unsigned long c = 0; c < channels; ++c) mpWindowRect[c] = sFloatRect{0, 0, 1, 1};
  std::memset(mStatsA, 0, sizeof mStatsA);
  std::memset(mStatsB, 0, sizeof mStatsB);
  std::memset(mGridA, 0, sizeof mGridA);
  std::memset(mGridB, 0, sizeof mGridB);
  // The task is spawned last, when the windows and grids already hold their starting values.
  spawned = Spawn(kStack, 0, nullptr, false) == 0;
}

FOD::~FOD() { _yombleFree(mpWindowRect); }

unsigned int FOD::Enable(bool enable) {
  sCIOObjectCmd record{};
  CmdBuild(&record, CmdSequenceNext(), kCmdEnable, 2);
  record.msg.cmd.args[0] = 1;
  record.msg.cmd.args[1] = enable ? 1 : 0;
  return Cmd(&record, -1);
}

// The state comes back in the second argument byte of the same record. On failure the caller's
// variable keeps its value, and a null pointer is accepted.
unsigned int FOD::EnableGet(bool* enabled) {
  sCIOObjectCmd record{};
  CmdBuild(&record, CmdSequenceNext(), kCmdEnableGet, 2);
  record.msg.cmd.args[0] = 1;
  unsigned int const r = Cmd(&record, -1);
  if (r == 0 && enabled) *enabled = record.msg.cmd.args[1] != 0;
  return r;
}

unsigned long FOD::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  auto* a = static_cast<uint8_t*>(args);
  unsigned int status = 0;
  // Both commands use byte 1 of the arguments, so two bytes are the least that can be read or
  // answered.
  if ((code == kCmdEnable || code == kCmdEnableGet) && (!a || length < 2)) {
    // The state byte is missing: nothing changes.
    status = 0xFFFFFFFFu;
    YOMBLE_ERR(DbgLevelGet(), "command=%ld of %lu bytes refused\n", static_cast<long>(code), length);
  } else if (code == kCmdEnable) {
    mEnabled = a[1] != 0;
  } else if (code == kCmdEnableGet) {
    a[1] = mEnabled ? 1 : 0;
  } else {
    YOMBLE_ERR(DbgLevelGet(), "unsupported command=%ld\n", static_cast<long>(code));
  }
  // The status is also written into the record, but only when these arguments belong to the
  // command in progress and there is room for a reply.
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

void FOD::ChannelStopped(unsigned long channel) {
  // Back to the whole frame, so that channel 0's cut-out does not use the window of a channel that
  // has stopped.
  if (channel < channels) mpWindowRect[channel] = sFloatRect{0, 0, 1, 1};
}

void FOD::Post(unsigned long ch, sFODResult const& r) {
  if (!OutputPipe(ch)) return;
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, sizeof r);
  std::memcpy(m.data, &r, sizeof r);
  OutputPost(ch, &m, 0);
}

// Two straight lines that meet at r = 0.6, near 0.826. The result is 0 up to about u = 3544 and 1
// from about u = 15290. For u = 8000, r is 0.5 and p is 0.6079, which gives a score of 155.
float FOD::Probability(unsigned int u) {
  float const r = static_cast<float>(u / 16000.0);
  float const p = r >= 0.6f ? 0.4887f * r + 0.533f : 2.183f * r - 0.4836f;
  return Clamp01(p);
}

void FOD::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                          void* extra) {
  unsigned long const ch = InputChannelGet(input);
  CBuffer* const statsBuf = count > 0 ? buffers[0] : nullptr;
  CBuffer* const metaBuf = count > 1 ? buffers[1] : nullptr;
  // Every exit goes through this call, which hands the set on to the base class.
  auto done = [&] { CIOObject::BufferProcessor(input, count, buffers, extraLength, extra); };
  if (ch >= channels) return done();
  if (!mEnabled || InputPortGet(input) != 0) {
    Post(ch, sFODResult{0, 0.0f, 0, {}});
    return done();
  }
  // A record plane shorter than the whole record is not read.
  sMetaData const* const record = MetaDataOf(metaBuf);
  sFODStats s;
  if (!statsBuf || !statsBuf->Data(0) || !FODStatsRead(statsBuf->Data(0), statsBuf->Size(0), &s) || !record) {
    YOMBLE_ERR(DbgLevelGet(), "%s: frame without its statistics or metadata skipped\n", Name());
    return done();
  }
  metaBuf->Invalidate();
  sFODFrameMeta m;
  FODFrameMetaRead(record, &m);
  // 2. The data areas, each inside the buffer.
  uint8_t const* areas[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    sFODStatsArea const& a = s.area[i];
    // The sum is taken in 64 bits, so a saturated offset plus a size cannot wrap round and pass.
    // Only the first area is required; a second one out of bounds is just left null.
    if (uint64_t{a.offset} + a.size <= statsBuf->Size(0))
      areas[i] = static_cast<uint8_t const*>(statsBuf->Data(0)) + a.offset;
    if (areas[i] && a.size) InvalidateDataCacheRange(areas[i], a.size);
  }
  // Four values are read from each cell, so a smaller stride would run into the next cell, and a
  // stride of 0 would divide by zero in the cell count.
  if (!areas[0] || s.cellStride < 4) {
    YOMBLE_ERR(DbgLevelGet(), "%s: statistics area outside its buffer or cell stride %u: frame skipped\n", Name(),
               s.cellStride);
    return done();
  }
  // 3. Only frames of a synchronised pair newer than the last abandoned one.
  uint32_t const kind = m.syncStamp >> 24 & 0xF;
  int32_t const counter = static_cast<int32_t>(m.syncStamp & 0xFFFFFF);
  // The skip counter is set when a pair is abandoned. After abandoning at 120, another frame
  // stamped 120 is dropped and 121 is the first accepted.
  if (kind != kSyncKindPair || counter <= mSkipCounter) return done();
  // 4-5. The statistics window, normalised to the channel's raw frame.
  float sx, sy;
  // Statistics units per unit of the mapped window. A factor of 0x8000 (0.5) with shift 1 gives
  // 0.25, so a window x of 100 becomes 400 below.
  if (m.statsDomain) {
    sx = static_cast<float>(s.scaleX / 65536.0 / std::ldexp(1.0, s.shiftX));
    sy = static_cast<float>(s.scaleY / 65536.0 / std::ldexp(1.0, s.shiftY));
  } else {
    sx = static_cast<float>(1.0 / std::ldexp(1.0, s.shiftX));
    sy = static_cast<float>(1.0 / std::ldexp(1.0, s.shiftY));
  }
  uint32_t const winW = s.size >> 16, winH = s.size & 0xFFFF;
  if (!(sx > 0) || !(sy > 0) || s.shiftX > 30 || s.shiftY > 30) {
    YOMBLE_ERR(DbgLevelGet(), "%s: statistics scale 0: frame skipped\n", Name());
    return done();
  }
  // Without the service the channel keeps its last window, which starts as the whole frame. The
  // domain passed on must match the scale chosen above.
  if (CProcWindowService* const pw = CProcWindowService::instance) {
    sProcWindowRect in;
    in.x = static_cast<int32_t>(s.x / sx + 0.5f), in.y = static_cast<int32_t>(s.y / sy + 0.5f);
    in.width = static_cast<uint32_t>(winW / sx + 0.5f), in.height = static_cast<uint32_t>(winH / sy + 0.5f);
    sProcWindowRect raw;
    pw->MapAbsoluteRect(m.channel, m.statsDomain ? 1 : 2, 0, &in, &raw, m.frameId, false);
    pw->NormalizeRawRect(m.channel, &raw, &mpWindowRect[ch], m.frameId);
  }
  bool const isA = m.channel == 0;
  // 6. The part of channel 0 the other camera sees.
  sFloatRect const r0 = mpWindowRect[0], r1 = channels > 1 ? mpWindowRect[1] : sFloatRect{0, 0, 1, 1};
  float quad[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  bool cutOk = true;
  if (isA) {
    // Channel 1's frame is taken as centred in channel 0's and z times its size. With z = 0.5 and
    // both windows whole, the cut runs from 0.25 to 0.75 on each axis, or columns 8 to 24 of 32.
    float const z = m.crossScale, c = (1 - z) / 2;
    float const x0 = c + z * r1.x, y0 = c + z * r1.y, x1 = x0 + z * r1.w, y1 = y0 + z * r1.h;
    cutOk = r0.w > 0 && r0.h > 0;
    if (cutOk) {
      float const L = (x0 - r0.x) / r0.w, T = (y0 - r0.y) / r0.h, R = (x1 - r0.x) / r0.w, B = (y1 - r0.y) / r0.h;
      float const q[4][2] = {{L, T}, {R, T}, {L, B}, {R, B}};
      std::memcpy(quad, q, sizeof quad);
    }
  }
  // 7-8. The cells, at most 768 and never more than the window's grid.
  int const columns = s.cellWidth ? static_cast<int>(winW / s.cellWidth) : 0;
  int rows = s.cellHeight ? static_cast<int>(winH / s.cellHeight) : 0;
  uint64_t cells = uint64_t{s.area[0].size} / s.cellStride / 2;
  if (cells > kCells) cells = kCells;
  // Resize2 indexes columns x rows values, so rows are cut to the cells really present; otherwise
  // it would read values left by an earlier frame. With 32 columns, 24 rows and only 512 cells, 16
  // rows remain.
  if (columns > 0 && uint64_t(columns) * rows > cells) rows = static_cast<int>(cells / columns);
  float(*set)[kCells] = isA ? mStatsA : mStatsB;
  auto const* words = reinterpret_cast<uint16_t const*>(areas[0]);
  for (uint64_t i = 0; i < cells; ++i)
    for (int k = 0; k < 4; ++k) set[k][i] = words[i * s.cellStride + k];
  // 9-10. The 4 x 4 grids on the logarithmic scale.
  float(*grid)[16] = isA ? mGridA : mGridB;
  // Resize2 adds to its destination, so the grid must start at zero.
  std::memset(grid, 0, sizeof mGridA);
  if (cutOk && columns > 0 && rows > 0)
    for (int k = 0; k < 4; ++k) {
      // Resize2 clamps the corners in place, so each statistic gets its own copy.
      float q[4][2];
      std::memcpy(q, quad, sizeof q);
      Resize2(set[k], columns, rows, 4, 4, grid[k], q);
    }
  for (int k = 0; k < 4; ++k)
    for (float& v : grid[k]) v = static_cast<float>(std::log2(std::fmax((v + 10000.0) / 65536.0, 0.0015)) * 22465.6520106863 + 60933);
  // 11.
  double const gain = static_cast<double>(uint32_t{m.gain[0]} * m.gain[1] * m.gain[2]);
  (isA ? mGainA : mGainB) = gain;
  (isA ? mIntegrationA : mIntegrationB) = m.integration;
  // Kept for the pair's second frame, which may be the other channel's and knows nothing of this
  // cut.
  if (isA) bCutInvalid = !cutOk;
  // 12. Pairing.
  if (!mPairPending) {
    mPairPending = true;
    mPairIndex = m.pairingIndex;
    return done();
  }
  // Two frames with the same index are not two halves. The pair is dropped with a zero score
  // marked valid, and its counter is remembered so that later frames with that stamp or an older
  // one are ignored.
  if (m.pairingIndex == mPairIndex) {
    mSkipCounter = counter;
    std::memset(mGridA, 0, sizeof mGridA);
    std::memset(mGridB, 0, sizeof mGridB);
    Post(ch, sFODResult{0, 0.0f, 1, {}});
  } else {
    double const R = mSyncExposureRatio, ea = mGainA * static_cast<double>(mIntegrationA),
                 eb = mGainB * static_cast<double>(mIntegrationB);
    if (!(R > 0) || !(ea > 0) || bCutInvalid) {
      // Nothing to compare against: an invalid result for the pair.
      YOMBLE_ERR(DbgLevelGet(), "%s: pair without a usable ratio, exposure or window\n", Name());
      Post(ch, sFODResult{0, 0.0f, 0, {}});
    } else {
      // Deviation of the measured exposure ratio from the expected one, in percent. For R =
      // 2.8286, a ratio of 2.9 is 2.5 % off and is compared, while 3.0 is 6.1 % off and gives
      // probability 0, still valid. The detector overwrites the first three planes of both grids.
      double const d = std::fabs(eb / ea - R) / R * 100;
      float p = 0;
      if (d < 3.0)
        p = Probability(OcclusionDetection(mGridA[0], mGridA[1], mGridA[2], mGridA[3], mGridB[0], mGridB[1],
                                           mGridB[2], mGridB[3], 4, 4));
      Post(ch, sFODResult{static_cast<uint32_t>(p * 255), p, 1, {}});
    }
  }
  mPairIndex = -1;
  mPairPending = false;
  done();
}

int FOD::Resize2(float const* source, int columns, int rows, int destinationRows, int destinationColumns,
                 float* destination, float quad[4][2]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) quad[i][j] = Clamp01(quad[i][j]);
  constexpr float kEps = 0.00001f;
  // Corners run top left, top right, bottom left, bottom right. Only an upright rectangle is
  // handled; for any other shape the destination stays untouched.
  if (std::fabs(quad[0][0] - quad[2][0]) > kEps || std::fabs(quad[1][0] - quad[3][0]) > kEps ||
      std::fabs(quad[0][1] - quad[1][1]) > kEps || std::fabs(quad[2][1] - quad[3][1]) > kEps)
    return 0;
  if (columns <= 0 || rows <= 0 || destinationRows <= 0 || destinationColumns <= 0 || destinationRows > 16 ||
      destinationColumns > 16)
    return 0;
  float const left = quad[0][0], right = quad[1][0], top = quad[0][1], bottom = quad[2][1];
  float const stepX = (right - left) / destinationColumns * columns;
  float const stepY = (bottom - top) / destinationRows * rows;
  // Each destination cell must span at least one source cell each way. The weights rely on this,
  // and it keeps the final division away from zero.
  if (stepX < 1 || stepY < 1) return 0;
  float ex[17], ey[17];
  ex[0] = left * columns, ey[0] = top * rows;
  for (int k = 1; k <= destinationColumns; ++k) ex[k] = ex[k - 1] + stepX;
  for (int k = 1; k <= destinationRows; ++k) ey[k] = ey[k - 1] + stepY;
  // Length of source cell v that lies between lo and hi. For 2.5 to 4.25, cells 2, 3 and 4 weigh
  // 0.5, 1 and 0.25, which add up to 1.75.
  auto weight = [](int v, float lo, float hi) -> float {
    if (v < static_cast<int>(lo) || static_cast<int>(hi) < v) return 0;
    if (v < lo) return (v + 1) - lo;
    return std::fmin(1.0f, hi - v);
  };
  int const r0 = std::max(0, static_cast<int>(ey[0])), r1 = std::min(rows - 1, static_cast<int>(ey[destinationRows]));
  int const c0 = std::max(0, static_cast<int>(ex[0])), c1 = std::min(columns - 1, static_cast<int>(ex[destinationColumns]));
  float wy[16], wx[16];
  for (int r = r0; r <= r1; ++r) {
    for (int k = 0; k < destinationRows; ++k) wy[k] = weight(r, ey[k], ey[k + 1]);
    for (int c = c0; c <= c1; ++c) {
      for (int m = 0; m < destinationColumns; ++m) wx[m] = weight(c, ex[m], ex[m + 1]);
      float const v = source[r * columns + c];
      for (int k = 0; k < destinationRows; ++k) {
        if (wy[k] < kEps) continue;
        for (int m = 0; m < destinationColumns; ++m)
          if (wx[m] >= kEps) destination[k * destinationColumns + m] += wy[k] * wx[m] * v;
      }
    }
  }
  // Dividing by the covered area turns the weighted sums into averages. Anything already in the
  // destination is scaled too.
  float const scale = 1 / (stepX * stepY);
  for (int i = 0; i < destinationRows * destinationColumns; ++i) destination[i] *= scale;
  return 1;
}

unsigned int FOD::OcclusionDetection(float* a0, float* a1, float* a2, float* a3, float* b0, float* b1, float* b2,
                                     float* b3, int width, int height) {
  if (!a0 || !a1 || !a2 || !a3 || !b0 || !b1 || !b2 || !b3 || width <= 0 || height <= 0 || width * height > 64)
    return 0;
  int const n = width * height;
  float* A[3] = {a0, a1, a2};
  float* B[3] = {b0, b1, b2};
  // The fourth statistic sets a factor for the other three: 4 at 0, 1.6 at 32768 and 1 at 65536.
  for (int i = 0; i < n; ++i) {
    float const kA = static_cast<float>(4.0 / (a3[i] * 3.0 / 65536 + 1));
    float const kB = static_cast<float>(4.0 / (b3[i] * 3.0 / 65536 + 1));
    for (int p = 0; p < 3; ++p) A[p][i] *= kA, B[p][i] *= kB;
  }
  // Allows for a shift of one row: a cell of B takes the value above it when that is closer to A.
  // Going from the last cell upwards means the row above is still unchanged when it is read; the
  // first row has nothing above it.
  for (int i = n - 1; i >= width; --i) {
    float d1 = 0, d2 = 0;
    for (int p = 0; p < 3; ++p) {
      d1 = std::fmax(d1, std::fabs(A[p][i] - B[p][i]));
      d2 = std::fmax(d2, std::fabs(A[p][i] - B[p][i - width]));
    }
    if (d2 < d1)
      for (int p = 0; p < 3; ++p) B[p][i] = B[p][i - width];
  }
  float mA[3] = {}, mB[3] = {};
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < n; ++i) mA[p] += A[p][i], mB[p] += B[p][i];
    mA[p] /= n, mB[p] /= n;
    // With the means removed, the cell differences show the pattern alone; the difference in
    // overall level is kept apart in g.
    for (int i = 0; i < n; ++i) A[p][i] -= mA[p], B[p][i] -= mB[p];
  }
  float g = 0;
  for (int p = 0; p < 3; ++p) g = std::fmax(g, std::fabs(mA[p] - mB[p]));
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    float d = 0;
    for (int p = 0; p < 3; ++p) d = std::fmax(d, std::fabs(A[p][i] - B[p][i]));
    // Fractions are dropped here and again in the mean: a sum of 100 over 16 cells gives 6.
    sum += static_cast<uint32_t>(d);
  }
  float const mean = static_cast<float>(sum / static_cast<uint32_t>(n));
  // A strong level difference counts even when the patterns agree, at 40 % of its size: a mean of
  // 3000 with g = 10000 returns 4000.
  return static_cast<unsigned int>(std::fmax(mean, 0.4f * g));
}
