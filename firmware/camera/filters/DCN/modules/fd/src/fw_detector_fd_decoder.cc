#include "camera/fd/fw_detector_fd_decoder.h"

#include <cmath>
#include <cstring>

#include "camera/fd/bm_maths.h"
#include "camera/fd/fw_detector_kernels.h"
#include "fd_log.h"

namespace fd {

namespace {

constexpr float kPi = 3.1415927f;
constexpr char kDecoderVersion[] = "2644325";

float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

int ScoreLower(void const* a, void const* b) {
  return static_cast<sCIspFwDetectorFace const*>(a)->score < static_cast<sCIspFwDetectorFace const*>(b)->score;
}

// The quadrant area of a corner at (a, b) (absolute values) inside the
// unit disc.
double Corner(double a, double b) {
  a = std::fabs(a), b = std::fabs(b);
  if (a * a + b * b < 1.0) return a * b;
  auto g = [](double t) { return t < 1.0 ? std::sqrt(t * t - t * t * t * t) - std::acos(t) : 0.0; };
  return (g(a) + g(b) + 3.14159265358979323846 / 2) / 2;
}

}  // namespace

// --- Records and filters -----------------------------------------------------------

uint32_t OrientationOfRoll(float a) {
  if (a >= -45.0f && a <= 45.0f) return kOrientationUp;
  if (a > 45.0f && a <= 135.0f) return kOrientationLeft;
  if (a >= -135.0f && a < -45.0f) return kOrientationRight;
  return kOrientationDown;
}

float FwDetectorDblExpTemporalFilter::Step(float s) {
  if (state == 0) {
    level = s, trend = 0, state = 1;
    return s;
  }
  float const L = alpha * s + (1.0f - alpha) * (level + trend);
  if (state == 1) {
    trend = L - level;
    state = 2;
  } else {
    trend = beta * (L - level) + (1.0f - beta) * trend;
  }
  level = L;
  return L;
}

float FwDetectorDblExpTemporalFilter::filter(float s) { return Step(s); }

float FwDetectorDblExpTemporalDegreeAngleFilter::filter(float angle) {
  double s = angle;
  double const l = level;
  if (s - l > 180.0) {
    s = std::fmod(s - l, 360.0) + l;
    if (s - l > 180.0) s -= 360.0;
  } else if (l - s > 180.0) {
    s = l - std::fmod(l - s, 360.0);
    if (l - s > 180.0) s += 360.0;
  }
  double o = Step(static_cast<float>(s));
  double const b = base;
  if (o - b >= 360.0) o = std::fmod(o - b, 360.0) + b;
  else if (o < b) {
    // A whole number of turns below the base is the base itself: the range
    // ends before base + 360.
    double const r = std::fmod(b - o, 360.0);
    o = r == 0.0 ? b : (b + 360.0) - r;
  }
  return static_cast<float>(o);
}

float fwDetectorRectCircleIntersectArea(float x, float y, float width, float height, float cx, float cy, float r) {
  double const x1 = (double{x} - cx) / r, x2 = (double{x} + width - cx) / r;
  double const y1 = (double{y} - cy) / r, y2 = (double{y} + height - cy) / r;
  double const f11 = Corner(x1, y1), f21 = Corner(x2, y1), f12 = Corner(x1, y2), f22 = Corner(x2, y2);
  bool const xs = x1 * x2 >= 0, ys = y1 * y2 >= 0;
  double sum;
  if (xs && ys) sum = f11 - f21 - f12 + f22;
  else if (!xs && ys) sum = f11 + f21 - f12 - f22;
  else if (xs && !ys) sum = f11 - f21 + f12 - f22;
  else sum = f11 + f21 + f12 + f22;
  return static_cast<float>(std::fabs(sum) * r * r);
}

char const* fwDetectorVersion() { return kDecoderVersion; }

// --- Decoder -----------------------------------------------------------------------

bool FwDetectorFdDecoder::start(FwDetectorFdDecoderConfig const& config, FwDetectorBuffer pose1Table,
                                FwDetectorBuffer pose0Table, FwDetectorBuffer rollTable, FwDetectorBuffer zTable,
                                FwDetectorBuffer scratch, bool single, sCIspFwDetectorFdFov const& f) {
  if (scratch.Bytes() < kScratchNeed) {
    FD_ERR("scratchBuffer too small (%d < %d)!\n", static_cast<int>(scratch.Bytes()), static_cast<int>(kScratchNeed));
    return false;
  }
  uint32_t const bins[] = {config.pose0Bins, config.pose1Bins, config.rollBins, config.zBins};
  FwDetectorBuffer const* tables[] = {&pose0Table, &pose1Table, &rollTable, &zTable};
  for (int i = 0; i < 4; ++i) {
    // A table must hold its group's bins as floats.
    if (bins[i] > kMaxBins || tables[i]->format != kFormatFloat || tables[i]->rows < 1 || tables[i]->cols < bins[i]) {
      FD_ERR("FD decoder: bin table %d does not hold %u bins\n", i, bins[i]);
      return false;
    }
  }
  if (config.scoreChannels < 2 || config.boxChannels < 4) {
    FD_ERR("FD decoder: %u box and %u score channels\n", config.boxChannels, config.scoreChannels);
    return false;
  }
  cfg = config;
  firstBox = 0;
  firstScore = firstBox + cfg.boxChannels;
  firstPose0 = firstScore + cfg.scoreChannels;
  firstPose1 = firstPose0 + cfg.pose0Bins;
  firstRoll = firstPose1 + cfg.pose1Bins;
  firstZ = firstRoll + cfg.rollBins;
  total = firstZ + cfg.zBins;
  pose0 = pose0Table, pose1 = pose1Table, roll = rollTable, zs = zTable;
  float const* rolls = roll.Row(0);
  for (uint32_t i = 0; i < cfg.rollBins; ++i) {
    cosRoll[i] = std::cos(rolls[i] * kPi / 180.0f);
    sinRoll[i] = std::sin(rolls[i] * kPi / 180.0f);
  }
  candidates = reinterpret_cast<sCIspFwDetectorFace*>(static_cast<uintptr_t>(scratch.data));
  kept = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(scratch.data) + kMaxCandidates * sizeof(sCIspFwDetectorFace));
  singleFrame = single;
  fov = f;
  DropTrack();
  return true;
}

void FwDetectorFdDecoder::DropTrack() {
  hasPrevious = false;
  elapsed = 0;
  pose0Filter.reset();
  pose1Filter.reset();
  rollFilter.reset();
  zFilter.reset();
}

void FwDetectorFdDecoder::SaveCheckpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const {
  std::memset(&out, 0, sizeof out);
  out.hasPrevious = hasPrevious;
  std::memcpy(out.previous, previous, sizeof previous);
  out.previousTime = previousTime;
  out.elapsed = elapsed;
  out.filters[0] = pose0Filter.Save();
  out.filters[1] = pose1Filter.Save();
  out.filters[2] = rollFilter.Save();
  out.filters[3] = zFilter.Save();
}

void FwDetectorFdDecoder::resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& in) {
  hasPrevious = in.hasPrevious != 0;
  std::memcpy(previous, in.previous, sizeof previous);
  previousTime = in.previousTime;
  elapsed = in.elapsed;
  FwDetectorDblExpTemporalFilter* filters[] = {&pose0Filter, &pose1Filter, &rollFilter, &zFilter};
  for (int i = 0; i < 4; ++i) {
    sCIspFwDetectorFilterState s = in.filters[i];
    // A state from the host is one of the three a filter has.
    if (s.state > 2 || !std::isfinite(s.level) || !std::isfinite(s.trend)) s = {0, 0, 0};
    filters[i]->Restore(s);
  }
}

void FwDetectorFdDecoder::Softmax(float const* v, uint32_t n, float* p) const {
  float m = v[0];
  for (uint32_t i = 1; i < n; ++i) m = Max(m, v[i]);
  float sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += p[i] = std::exp(v[i] - m);
  for (uint32_t i = 0; i < n; ++i) p[i] /= sum;
}

bool FwDetectorFdDecoder::Duplicate(sCIspFwDetectorFace const& c, float kx, float ky, float kw, float kh) {
  return std::fabs((c.x + c.width / 2) - (kx + kw / 2)) <= (c.width + kw) / 1.5f &&
         std::fabs((c.y + c.height / 2) - (ky + kh / 2)) <= (c.height + kh) / 2;
}

uint32_t FwDetectorFdDecoder::selectFace(sCIspFwDetectorFace const* faces, uint32_t count, float threshold,
                                         uint32_t& validCount) const {
  validCount = 0;
  uint32_t subject = count;
  float const w = static_cast<float>(cfg.imageWidth), h = static_cast<float>(cfg.imageHeight);
  for (uint32_t i = 0; i < count; ++i) {
    sCIspFwDetectorFace const& f = faces[i];
    if (!(f.score >= threshold)) continue;
    bool valid = f.width > 0 && f.height > 0 && f.x < w - 1 && f.y < h - 1 && f.x + f.width - 1 >= 0 &&
                 f.y + f.height - 1 >= 0;
    if (valid && fov.radius > 0)
      valid = fwDetectorRectCircleIntersectArea(f.x, f.y, f.width, f.height, fov.centerX, fov.centerY, fov.radius) >=
              f.width * f.height / 2;
    if (!valid) continue;
    if (subject == count) subject = i;
    ++validCount;
  }
  return subject;
}

bool FwDetectorFdDecoder::process(FwDetectorBuffer const* head, uint64_t timeStamp,
                                  eCIspFwDetectorFdSensitivity sensitivity, sCIspFwDetectorFDResults& results,
                                  float& thresholdUsed) {
  std::memcpy(results.decoderVersion, kDecoderVersion, sizeof kDecoderVersion);
  results.faceCount = 0;
  results.validFaceCount = 0;
  if (!candidates || !head || head->format != kFormatFloat || total == 0) return false;
  float const scale = Min(static_cast<float>(cfg.netWidth) / static_cast<float>(cfg.imageWidth),
                          static_cast<float>(cfg.netHeight) / static_cast<float>(cfg.imageHeight));
  bool const high = sensitivity == kSensitivityHigh;
  float const candidateThreshold =
      high ? Min(cfg.candidateThreshold, cfg.selectThresholdHighSensitivity) : cfg.candidateThreshold;
  uint32_t const cells = head->cols / total;
  uint32_t count = 0;
  float p[kMaxBins];
  for (uint32_t row = 0; row < head->rows; ++row) {
    float const* line = head->Row(row);
    for (uint32_t col = 0; col < cells; ++col) {
      float const* v = line + uint64_t{col} * total;
      float const s0 = v[firstScore], s1 = v[firstScore + 1], m = Max(s0, s1);
      float const score = std::exp(s1 - m) / (std::exp(s0 - m) + std::exp(s1 - m));
      if (score < candidateThreshold) continue;
      if (count == kMaxCandidates) {
        FD_ERR("FD decoder: too many candidates!\n");
        return false;
      }
      sCIspFwDetectorFace& f = candidates[count++];
      std::memset(&f, 0, sizeof f);
      float const cx = static_cast<float>(col * 30 + 15) + v[firstBox];
      float const cy = static_cast<float>(row * 32 + 16) + v[firstBox + 1];
      float const bw = v[firstBox + 2], bh = v[firstBox + 3];
      f.x = (cx - bw / 2) / scale;
      f.y = (cy - bh / 2) / scale;
      f.width = bw / scale;
      f.height = bh / scale;
      f.score = score;
      Softmax(v + firstPose0, cfg.pose0Bins, p);
      f.pose[0] = bmVectorDotCore(p, pose0.Row(0), cfg.pose0Bins);
      Softmax(v + firstPose1, cfg.pose1Bins, p);
      f.pose[1] = bmVectorDotCore(p, pose1.Row(0), cfg.pose1Bins);
      Softmax(v + firstRoll, cfg.rollBins, p);
      float const sy = bmVectorDotCore(p, sinRoll, cfg.rollBins), sx = bmVectorDotCore(p, cosRoll, cfg.rollBins);
      f.pose[2] = std::atan2(sy, sx) * 180.0f / kPi;
      Softmax(v + firstZ, cfg.zBins, p);
      f.z = bmVectorDotCore(p, zs.Row(0), cfg.zBins);
      f.orientation = OrientationOfRoll(f.pose[2]);
    }
  }
  if (count == 0) return true;
  bmHeapsort(candidates, count, sizeof(sCIspFwDetectorFace), ScoreLower);
  uint32_t faces = 0;
  for (uint32_t i = 0; i < count && faces < kMaxFaces; ++i) {
    sCIspFwDetectorFace const& c = candidates[i];
    bool duplicate = false;
    for (uint32_t k = 0; k < faces && !duplicate; ++k) {
      sCIspFwDetectorFace const& kf = results.faces[k];
      duplicate = Duplicate(c, kf.x, kf.y, kf.width, kf.height);
    }
    if (duplicate) continue;
    kept[faces] = i;
    results.faces[faces++] = c;
  }
  results.faceCount = faces;
  uint32_t valid = 0;
  uint32_t subject = selectFace(results.faces, faces, cfg.selectThreshold, valid);
  thresholdUsed = cfg.selectThreshold;
  if (high && subject == faces) {
    subject = selectFace(results.faces, faces, cfg.selectThresholdHighSensitivity, valid);
    thresholdUsed = cfg.selectThresholdHighSensitivity;
  }
  results.validFaceCount = valid;
  if (subject == faces) {
    DropTrack();
    return true;
  }
  sCIspFwDetectorFace& s = results.faces[subject];
  s.selected = 1;
  if (singleFrame) {
    s.newTrack = 1;
    return true;
  }
  if (!hasPrevious) {
    elapsed = 0;
    s.newTrack = 1;
  } else {
    elapsed = timeStamp - previousTime;
    float box[4];
    std::memcpy(box, previous + 4, sizeof box);
    if (!(elapsed <= kTrackGap && Duplicate(s, box[0], box[1], box[2], box[3]))) {
      elapsed = 0;
      pose0Filter.reset();
      pose1Filter.reset();
      rollFilter.reset();
      zFilter.reset();
      s.newTrack = 1;
    }
  }
  s.pose[0] = pose0Filter.filter(s.pose[0]);
  s.pose[1] = pose1Filter.filter(s.pose[1]);
  s.pose[2] = rollFilter.filter(s.pose[2]);
  s.z = zFilter.filter(s.z);
  s.orientation = OrientationOfRoll(s.pose[2]);
  std::memcpy(previous, &s, sizeof previous);
  hasPrevious = true;
  previousTime = timeStamp;
  return true;
}

}  // namespace fd
