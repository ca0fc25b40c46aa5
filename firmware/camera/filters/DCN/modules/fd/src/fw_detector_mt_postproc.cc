#include "camera/fd/fw_detector_mt_postproc.h"

#include <cmath>
#include <cstring>

#include "camera/fd/fw_detector_bbox_regress.h"
#include "fd_log.h"

namespace fd {
namespace {

constexpr float kCropMargin = 1.33f;
constexpr uint32_t kGrid = 16, kChannels = 8, kOcclusionChannel = 7, kWindow = 12, kWindowAt = 2;

float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Element bytes of the network output formats 0-7 (format 2 has none).
uint32_t ViewElementSize(uint32_t format) {
  static constexpr uint32_t kSizes[8] = {1, 1, 0, 2, 2, 2, 4, 2};
  return format < 8 ? kSizes[format] : 0;
}

// Views of `count` outputs laid out as `layouts` inside `out`; an output
// without data gives empty views.
bool OutputViews(FwDetectorMetaBuffer const& out, FwDetectorOutputLayout const* layouts, uint32_t count,
                 FwDetectorBuffer* views) {
  for (uint32_t k = 0; k < count; ++k) {
    views[k] = FwDetectorBuffer::Empty();
    if (out.data == 0 || out.size == 0) continue;
    FwDetectorOutputLayout const& l = layouts[k];
    if (l.width == 0 || l.planes == 0) {
      FD_ERR("Buffer has 0 size!\n");
      return false;
    }
    uint64_t const stride = (uint64_t{ViewElementSize(l.format)} * l.width + 63) & ~uint64_t{63};
    if (stride >= (uint64_t{1} << 32)) {
      FD_ERR("Detected overflow in row bytes for attention network output!\n");
      return false;
    }
    uint64_t const rows = uint64_t{l.planes} * l.rowsPerPlane;
    if (rows > 0xFFFFFFFFu || uint64_t{out.offsets[k]} + stride * rows > out.size) {
      FD_ERR("Detected overflow of attention network output!\n");
      return false;
    }
    // A format past the known ones (0 to 7) is kept as 8, of no element size.
    views[k] = {out.data + out.offsets[k], static_cast<uint32_t>(rows), l.width, static_cast<uint32_t>(stride),
                l.format < 8 ? l.format : 8u, l.scale, l.offset};
  }
  return true;
}

bool HasData(FwDetectorMetaBuffer const& b) { return b.data != 0 && b.size != 0; }

// Bilinear sample of an s x s window (cells `step` floats apart, rows
// `stride` floats apart) at a point of its unit square.
float Sample(float const* m, uint32_t step, uint32_t stride, uint32_t s, float x, float y) {
  float const n = static_cast<float>(s);
  auto axis = [n, s](float v, uint32_t& i, float& f) {
    float const g = Clamp(n * v - 0.5f, 0.0f, n - 1.0f);
    i = static_cast<uint32_t>(g);
    f = g - static_cast<float>(i);
    if (i >= s - 1) i = s - 2, f = 1.0f;
  };
  uint32_t ix, iy;
  float fx, fy;
  axis(x, ix, fx);
  axis(y, iy, fy);
  auto at = [&](uint32_t r, uint32_t c) { return m[r * stride + c * step]; };
  return (1 - fx) * (1 - fy) * at(iy, ix) + fx * (1 - fy) * at(iy, ix + 1) + (1 - fx) * fy * at(iy + 1, ix) +
         fx * fy * at(iy + 1, ix + 1);
}

float LineScore(float const* m, uint32_t step, uint32_t stride, uint32_t s, sCIspFwDetectorLandmark const& p,
                sCIspFwDetectorLandmark const& q) {
  float const dx = q.x - p.x, dy = q.y - p.y, nx = -dy, ny = dx;
  float sum = 0;
  for (int t = 0; t < 4; ++t)
    sum += Sample(m, step, stride, s, p.x + dx * static_cast<float>(t) / 3.0f, p.y + dy * static_cast<float>(t) / 3.0f);
  sum += Sample(m, step, stride, s, p.x + 0.33f * dx + 0.5f * nx, p.y + 0.33f * dy + 0.5f * ny);
  sum += Sample(m, step, stride, s, p.x + 0.66f * dx + 0.5f * nx, p.y + 0.66f * dy + 0.5f * ny);
  return sum / 6.0f;
}

template <bool kMax>
bool Box3x3(FwDetectorBuffer const& src, FwDetectorBuffer const& dst) {
  uint32_t const rows = dst.rows, cols = src.cols;
  if (rows < 3 || cols < 3 || src.rows < rows || dst.cols < cols) return false;
  auto pick = [](float a, float b) { return kMax ? (b > a ? b : a) : (b < a ? b : a); };
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    float const *up = src.Row(r - 1), *mid = src.Row(r), *down = src.Row(r + 1);
    float* d = dst.Row(r);
    for (uint32_t c = 0; c < cols; ++c) d[c] = pick(pick(up[c], mid[c]), down[c]);
    float previous = d[0];
    for (uint32_t c = 1; c + 1 < cols; ++c) {
      float const here = d[c];
      d[c] = pick(pick(previous, here), d[c + 1]);
      previous = here;
    }
    d[0] = d[1];
    d[cols - 1] = d[cols - 2];
  }
  std::memcpy(dst.Row(0), dst.Row(1), dst.stride);
  std::memcpy(dst.Row(rows - 1), dst.Row(rows - 2), dst.stride);
  return true;
}

}  // namespace

void fwDetectorSumLandmarks(float const* map, uint32_t stride, uint32_t size, uint32_t skip, uint32_t outStride,
                            float* out) {
  for (uint32_t r = 0; r < size; ++r)
    for (uint32_t c = 0; c < size; ++c) {
      float sum = 0;
      for (uint32_t k = 0; k < kChannels; ++k) {
        float const v = map[r * stride + c * kChannels + k];
        if (k != skip && v > 0) sum += v;
      }
      out[r * outStride + c] = sum;
    }
}

bool fwDetectorDilateBox3x3(FwDetectorBuffer const& src, FwDetectorBuffer const& dst) { return Box3x3<true>(src, dst); }
bool fwDetectorErodeBox3x3(FwDetectorBuffer const& src, FwDetectorBuffer const& dst) { return Box3x3<false>(src, dst); }

void fwDetectorFilterOuterOcclusion(float const* mass, uint32_t massStride, uint32_t size, uint32_t step,
                                    uint32_t channel, uint32_t mapStride, float* map, float threshold) {
  for (uint32_t r = 0; r < size; ++r)
    for (uint32_t c = 0; c < size; ++c)
      if (mass[r * massStride + c] < threshold) map[r * mapStride + c * step + channel] = 0.0f;
}

bool FwDetectorMtPostProc::start(FwDetectorMtPostProcConfig const& config,
                                 FwDetectorAdPreProcParams const& preProcParams, void const* ocStorage,
                                 FwDetectorMtPostProcState* state, uint32_t platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if (!(config.attnInputMax > config.attnInputMin)) {
    FD_ERR("Invalid FwDetectorMtPostProc input range!\n");
    return false;
  }
  // The views of each network are at most two, and the maps need memory.
  if (!state || preProcParams.attnOutputCount > 2 || preProcParams.loOutputCount > 2) {
    FD_ERR("Invalid FwDetectorMtPostProc outputs or state!\n");
    return false;
  }
  if (!adStart(config, state)) return false;
  std::memcpy(&cfg_, &config, sizeof cfg_);
  platform_ = platform;
  state_ = state;
  for (uint32_t i = 0; i < kGrid; ++i) state_->binCentre[i] = static_cast<float>(2 * i + 1) / 32.0f;
  setAttentionOnlineCustomization(ocStorage);
  std::memcpy(&params_, &preProcParams, sizeof params_);
  return true;
}

bool FwDetectorMtPostProc::process(FwDetectorMetaBuffer const& attnOutput, FwDetectorMetaBuffer const& loOutput,
                                   uint32_t flags, uint32_t faceIndex, sCIspFwDetectorFace& face,
                                   sCIspFwDetectorADResults& result) {
  if (!state_) return false;  // not started
  result.attnPresent = HasData(attnOutput) ? 1 : 0;
  result.loPresent = HasData(loOutput) ? 1 : 0;
  recordAttentionCheckpoint(result.checkpoint);
  result.scoreFlags = flags;
  std::memmove(reinterpret_cast<uint8_t*>(&face) + 56, &face, 28);  // the box before refinement
  std::memset(result.version, 0, sizeof result.version);
  std::strncpy(result.version, fwDetectorVersion(), sizeof result.version - 1);
  std::memcpy(result.name, cfg_.name, sizeof result.name);

  if (face.orientation == 0) {
    FD_ERR("Invalid face orientation (%d)!\n", static_cast<int>(face.orientation));
    return false;
  }
  if (attnOutput.count != params_.attnOutputCount) {
    FD_ERR("Unexpected number of offsets: %d!\n", static_cast<int>(attnOutput.count));
    return false;
  }
  FwDetectorBuffer views[2];
  if (!OutputViews(attnOutput, params_.attnOutputs, params_.attnOutputCount, views)) return false;
  if (!postProcessAttention(views, params_.attnOutputCount, faceIndex, flags, face.orientation, face, result))
    return false;
  // The landmark/occlusion output must name every output it is read for.
  if (HasData(loOutput) && loOutput.count < params_.loOutputCount) {
    FD_ERR("Unexpected number of offsets: %d!\n", static_cast<int>(loOutput.count));
    return false;
  }
  if (!OutputViews(loOutput, params_.loOutputs, params_.loOutputCount, views)) return false;
  if (!postProcessLO(face, views, params_.loOutputCount, result, face.orientation)) return false;
  setEngagementStatus(face, result, (flags & 2u) != 0);
  return true;
}

void FwDetectorMtPostProc::setEngagementStatus(sCIspFwDetectorFace const& face, sCIspFwDetectorADResults& result,
                                               bool engaged) const {
  uint32_t const p = platform_;
  bool const mid = p >= 5 && p <= 18;
  bool const edge = (p >= 1 && p <= 4) || (p >= 19 && p <= 22);
  uint32_t status = face.selected == 0 ? 1u : 0u;
  float lo = 200, hi = 600;
  if (mid || edge) {
    lo = engaged ? 250.0f : 200.0f;
    hi = engaged ? 500.0f : (edge ? 650.0f : 600.0f);
  }
  if (face.z < lo) status |= 2;
  if (face.z > hi) status |= 4;
  if (edge && face.orientation != 1) status |= 8;
  if (result.eyesOpen == 0) status |= 16;
  float const low = (!mid && !engaged) ? -55.0f : -45.0f;
  if (!(face.pose[1] >= -25.0f && face.pose[1] <= 25.0f && face.pose[0] >= low && face.pose[0] <= 5.0f)) {
    status |= 8;
    if (mid && (result.scoreFlags & 1u) == 0) result.eyesOpen = 0;
  }
  if (result.occluded) status |= 32;
  result.engagementStatus = status;
  result.uxCode = 0;
  result.engaged = (status & (engaged ? 0x3Fu : 0x1Fu)) == 0 ? 1 : 0;
}

bool FwDetectorMtPostProc::occlusionFlag(float const* map, uint32_t step, uint32_t stride, uint32_t size,
                                         sCIspFwDetectorLandmark const* l, float threshold, uint32_t& bits,
                                         float& scoreA, float& scoreB, float& scoreC, float& scoreD) {
  if (size < 2) return false;
  scoreA = LineScore(map, step, stride, size, l[2], l[0]);
  scoreB = LineScore(map, step, stride, size, l[1], l[3]);
  float d = 0;
  for (int t = 0; t < 4; ++t) {
    float const u = static_cast<float>(t) / 3.0f;
    d += Sample(map, step, stride, size, l[5].x + u * (l[6].x - l[5].x), l[5].y + u * (l[6].y - l[5].y));
  }
  scoreD = d / 4.0f;
  float const e = 1.0f / static_cast<float>(size);
  scoreC = (Sample(map, step, stride, size, l[4].x - e, l[4].y) + Sample(map, step, stride, size, l[4].x, l[4].y) +
            Sample(map, step, stride, size, l[4].x + e, l[4].y) + Sample(map, step, stride, size, l[4].x, l[4].y - e)) /
           4.0f;
  bits = (scoreA > threshold ? 1u : 0u) | (scoreB > threshold ? 2u : 0u) | (scoreC > threshold ? 4u : 0u) |
         (scoreD > threshold ? 8u : 0u);
  return bits != 0;
}

bool FwDetectorMtPostProc::postProcessLO(sCIspFwDetectorFace& face, FwDetectorBuffer const* buffers, uint32_t count,
                                         sCIspFwDetectorADResults& result, uint32_t orientation) {
  if (count != 1) {
    FD_ERR("Unexpected number of LO buffers provided(%u)!\n", count);
    return false;
  }
  FwDetectorBuffer const& in = buffers[0];
  if (in.data == 0) {
    result.occluded = 0;
    return true;
  }
  if (!(cfg_.loInputMax > cfg_.loInputMin)) {
    FD_ERR("Landmark/occlusion disabled in FwDetectorMtPostProc!\n");
    return false;
  }
  float* cell = state_->cellMap;
  uint32_t const rowFloats = kGrid * kChannels;
  if (cfg_.loFormat == kFormatFloat) {
    if (in.rows < kGrid || in.cols < rowFloats || in.stride < rowFloats * 4) {
      FD_ERR("LO buffer size incorrect (%u x %u)!\n", in.rows, in.cols);
      return false;
    }
    for (uint32_t r = 0; r < kGrid; ++r) std::memcpy(cell + r * rowFloats, in.Row(r), rowFloats * 4);
  } else {
    if (in.rows < kGrid * kChannels || in.cols < kGrid || in.stride < kGrid) {
      FD_ERR("LO buffer size incorrect (%u x %u)!\n", in.rows, in.cols);
      return false;
    }
    float const k = (cfg_.loInputMax - cfg_.loInputMin) / 255.0f;
    for (uint32_t ch = 0; ch < kChannels; ++ch)
      for (uint32_t r = 0; r < kGrid; ++r) {
        int8_t const* q = static_cast<int8_t const*>(in.At(kGrid * ch + r, 0));
        for (uint32_t c = 0; c < kGrid; ++c) cell[r * rowFloats + c * kChannels + ch] = k * static_cast<float>(q[c]);
      }
  }
  for (uint32_t i = 0; i < kGrid * rowFloats; ++i) cell[i] = Sigmoid(cell[i]);

  // Landmarks: the centre of mass of the 5 x 5 window around each peak.
  sCIspFwDetectorLandmark lm[7];
  float const* bins = state_->binCentre;
  for (uint32_t k = 0; k < 7; ++k) {
    uint32_t pr = 0, pc = 0;
    float best = cell[k];
    for (uint32_t r = 0; r < kGrid; ++r)
      for (uint32_t c = 0; c < kGrid; ++c)
        if (cell[r * rowFloats + c * kChannels + k] > best) best = cell[r * rowFloats + c * kChannels + k], pr = r, pc = c;
    uint32_t const r0 = pr >= 2 ? pr - 2 : 0, r1 = pr + 2 < kGrid ? pr + 2 : kGrid - 1;
    uint32_t const c0 = pc >= 2 ? pc - 2 : 0, c1 = pc + 2 < kGrid ? pc + 2 : kGrid - 1;
    float sw = 0, sx = 0, sy = 0;
    for (uint32_t r = r0; r <= r1; ++r)
      for (uint32_t c = c0; c <= c1; ++c) {
        float const w = cell[r * rowFloats + c * kChannels + k];
        sw += w, sx += w * bins[c], sy += w * bins[r];
      }
    lm[k] = sw < 1e-7f ? sCIspFwDetectorLandmark{0, 0, 0} : sCIspFwDetectorLandmark{sx / sw, sy / sw, 1.0f};
  }

  // Occlusion where the landmarks' closed mass is too small does not count.
  FwDetectorBuffer const mass = FwDetectorBuffer::Floats(state_->massMap, kGrid, kGrid);
  FwDetectorBuffer const temp = FwDetectorBuffer::Floats(state_->tempMap, kGrid, kGrid);
  fwDetectorSumLandmarks(cell, rowFloats, kGrid, kOcclusionChannel, kGrid, state_->massMap);
  fwDetectorDilateBox3x3(mass, temp);
  fwDetectorErodeBox3x3(temp, mass);
  fwDetectorFilterOuterOcclusion(state_->massMap, kGrid, kGrid, kChannels, kOcclusionChannel, rowFloats, cell, 0.2f);

  float const* window = cell + kWindowAt * rowFloats + kWindowAt * kChannels + kOcclusionChannel;
  float* s = result.regionScores;
  result.occluded = occlusionFlag(window, kChannels, rowFloats, kWindow, lm, cfg_.occlusionThreshold,
                                  result.occlusionBits, s[0], s[1], s[2], s[3])
                        ? 1
                        : 0;

  // Landmarks into the face's orientation, then into image pixels.
  for (auto& p : lm) {
    float const x = p.x, y = p.y;
    switch (orientation) {
      case 2: p = {y, 1.0f - x, 0.0f}; break;
      case 3: p = {1.0f - y, x, 0.0f}; break;
      case 4: p = {1.0f - x, 1.0f - y, 0.0f}; break;
      default: break;
    }
    p.x = p.x * result.cropWidth + result.cropX;
    p.y = p.y * result.cropHeight + result.cropY;
  }
  std::memcpy(result.landmarks, lm, sizeof lm);

  // With a refined box the grid is resampled into its crop; else it is the
  // network's window as it stands.
  float const* grid = window;
  uint32_t gridStep = kChannels, gridStride = rowFloats;
  if (RefineFaceBox(face, lm, orientation, result)) {
    grid = state_->massMap + kWindowAt * kGrid + kWindowAt;
    gridStep = 1, gridStride = kGrid;
  }

  // The occlusion grid, turned upright.
  for (uint32_t r = 0; r < kWindow; ++r)
    for (uint32_t c = 0; c < kWindow; ++c) {
      float const v = grid[r * gridStride + c * gridStep];
      switch (orientation) {
        case 1: result.occlusionGrid[r * kWindow + c] = v; break;
        case 2: result.occlusionGrid[(kWindow - 1 - c) * kWindow + r] = v; break;
        case 3: result.occlusionGrid[c * kWindow + (kWindow - 1 - r)] = v; break;
        case 4: result.occlusionGrid[(kWindow - 1 - r) * kWindow + (kWindow - 1 - c)] = v; break;
        default: break;
      }
    }
  return true;
}

bool FwDetectorMtPostProc::RefineFaceBox(sCIspFwDetectorFace& face, sCIspFwDetectorLandmark const* lm,
                                         uint32_t orientation, sCIspFwDetectorADResults const& result) {
  if (!cfg_.refineFaceBox || orientation < 1 || orientation > 4) return false;
  // Landmarks and box into the face's upright frame.
  float points[14];
  for (int k = 0; k < 7; ++k) {
    float const x = lm[k].x, y = lm[k].y;
    float px = x, py = y;
    if (orientation == 2) px = -y, py = x;
    if (orientation == 3) px = y, py = -x;
    if (orientation == 4) px = -x, py = -y;
    points[2 * k] = px, points[2 * k + 1] = py;
  }
  float const x = face.x, y = face.y, w = face.width, h = face.height;
  float bx = x, by = y, bw = w, bh = h;
  if (orientation == 2) bx = -y - h, by = x, bw = h, bh = w;
  if (orientation == 3) bx = y, by = -x - w, bw = h, bh = w;
  if (orientation == 4) bx = -x - w, by = -y - h;
  if (!fwDetectorFaceBBoxRegress(points, sizeof points, face.score, cfg_.regressFloor, bx, by, bw, bh)) return false;
  // And back.
  float nx = bx, ny = by, nw = bw, nh = bh;
  if (orientation == 2) nx = by, ny = -bx - bw, nw = bh, nh = bw;
  if (orientation == 3) nx = -by - bh, ny = bx, nw = bh, nh = bw;
  if (orientation == 4) nx = -bx - bw, ny = -by - bh;
  float const iw = static_cast<float>(cfg_.imageWidth), ih = static_cast<float>(cfg_.imageHeight);
  if (!(nw > 0 && nh > 0 && nx < iw - 1 && ny < ih - 1 && nx + nw - 1 >= 0 && ny + nh - 1 >= 0)) return false;
  face.x = nx, face.y = ny, face.width = nw, face.height = nh;
  if (result.cropWidth == 0 || result.cropHeight == 0) return false;  // no old crop to resample from

  // The refined crop relative to the old one, in the network's frame.
  float const side = kCropMargin * (nw > nh ? nw : nh);
  float const x0 = nx + nw / 2.0f - side / 2.0f, y0 = ny + nh / 2.0f - side / 2.0f;
  float const cx = Clamp(std::round(x0), 0.0f, iw - 1.0f), cy = Clamp(std::round(y0), 0.0f, ih - 1.0f);
  float const cw = Clamp(std::round(x0 + side), 0.0f, iw) - cx, ch = Clamp(std::round(y0 + side), 0.0f, ih) - cy;
  float const ow = result.cropWidth, oh = result.cropHeight;
  float u[2] = {(cx - result.cropX) / ow, (cx + cw - result.cropX) / ow};
  float v[2] = {(cy - result.cropY) / oh, (cy + ch - result.cropY) / oh};
  float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
  for (float cu : u)
    for (float cv : v) {
      float p[2] = {cu, cv};
      if (orientation == 2) p[0] = 1 - cv, p[1] = cu;
      if (orientation == 3) p[0] = cv, p[1] = 1 - cu;
      if (orientation == 4) p[0] = 1 - cu, p[1] = 1 - cv;
      for (int a = 0; a < 2; ++a) lo[a] = p[a] < lo[a] ? p[a] : lo[a], hi[a] = p[a] > hi[a] ? p[a] : hi[a];
    }
  float const* occ = state_->cellMap + kOcclusionChannel;
  float const stepX = (hi[0] - lo[0]) / kGrid, stepY = (hi[1] - lo[1]) / kGrid;
  for (uint32_t r = 0; r < kGrid; ++r)
    for (uint32_t c = 0; c < kGrid; ++c)
      state_->massMap[r * kGrid + c] =
          Sample(occ, kChannels, kGrid * kChannels, kGrid, lo[0] + stepX / 2 + static_cast<float>(c) * stepX,
                 lo[1] + stepY / 2 + static_cast<float>(r) * stepY);
  return true;
}

bool FwDetectorMtPostProcAdEyes::adStart(FwDetectorMtPostProcConfig const& config, FwDetectorMtPostProcState*) {
  eyesClosedThreshold_ = config.eyesClosedThreshold;
  eyes_.reset();
  return true;
}

bool FwDetectorMtPostProcAdEyes::computeEyesClosedScore(FwDetectorBuffer const& buffer, bool reset,
                                                        FwDetectorDblExpTemporalFilter& filter, float& score) {
  float const a = buffer.scale * static_cast<float>(*static_cast<int8_t const*>(buffer.At(0, 0))) + buffer.offset;
  float const b = buffer.scale * static_cast<float>(*static_cast<int8_t const*>(buffer.At(1, 0))) + buffer.offset;
  float const m = a > b ? a : b;
  float const p = std::exp(b - m) / (std::exp(a - m) + std::exp(b - m));
  if (reset) filter.reset();
  score = filter.filter(p);
  return true;
}

bool FwDetectorMtPostProcAdEyes::postProcessAttention(FwDetectorBuffer const* buffers, uint32_t count,
                                                      uint32_t faceIndex, uint32_t, uint32_t,
                                                      sCIspFwDetectorFace const& face,
                                                      sCIspFwDetectorADResults& result) {
  float const side = kCropMargin * (face.width > face.height ? face.width : face.height);
  float const x0 = face.x + face.width / 2.0f - side / 2.0f, y0 = face.y + face.height / 2.0f - side / 2.0f;
  float const w = static_cast<float>(cfg_.imageWidth), h = static_cast<float>(cfg_.imageHeight);
  float const cx = Clamp(std::round(x0), 0.0f, w - 1.0f), cy = Clamp(std::round(y0), 0.0f, h - 1.0f);
  result.cropX = static_cast<int16_t>(cx);
  result.cropY = static_cast<int16_t>(cy);
  result.cropWidth = static_cast<uint16_t>(Clamp(std::round(x0 + side), 0.0f, w) - cx);
  result.cropHeight = static_cast<uint16_t>(Clamp(std::round(y0 + side), 0.0f, h) - cy);
  result.eyesRan = 1;
  result.faceIndex = faceIndex;
  result.openThreshold = 1.0f - eyesClosedThreshold_;
  if (count != 1) {
    FD_ERR("AD: Unexpected number of network outputs: %d\n", static_cast<int>(count));
    return false;
  }
  FwDetectorBuffer const& b = buffers[0];
  if (b.data == 0) {
    result.byte36 = 0, result.eyesClosed = 0, result.eyesOpenScore = -1.0f, result.eyesOpen = 1;
    result.word40 = -1.0f, result.eyesClosedScore = -1.0f;
  } else {
    if (b.cols != 1 || b.rows != 2 || FormatSize(b.format) != 1) {
      FD_ERR("attnInput buffer size incorrect (expected w x h: %d x %d, actual %d x %d)\n", 1, 2,
             static_cast<int>(b.cols), static_cast<int>(b.rows));
      return false;
    }
    float score = 0;
    computeEyesClosedScore(b, face.newTrack != 0, eyes_, score);
    result.word40 = -1.0f, result.byte36 = 0, result.eyesClosedScore = score, result.eyesOpenScore = 1.0f - score;
    result.eyesClosed = score >= eyesClosedThreshold_ ? 1 : 0;
    result.eyesOpen = score < eyesClosedThreshold_ ? 1 : 0;
  }
  result.word52 = 0, result.word56 = 0, result.word60 = -1.0f;
  return true;
}

void FwDetectorMtPostProcAdEyes::recordAttentionCheckpoint(sCIspFwDetectorAdPostProcCheckpoint& checkpoint) const {
  checkpoint.eyes = eyes_.Save();
}

void FwDetectorMtPostProcAdEyes::resumeAttentionFromCheckpoint(sCIspFwDetectorAdPostProcCheckpoint const& checkpoint) {
  sCIspFwDetectorFilterState const& s = checkpoint.eyes;
  if (s.state > 2 || !std::isfinite(s.level) || !std::isfinite(s.trend)) {
    eyes_.reset();  // a state the filter cannot have been in
    return;
  }
  eyes_.Restore(s);
}

}  // namespace fd
