#include "camera/zeraz/ac_det_v1.h"

#include <cmath>
#include <cstring>

#include "ac_log.h"
#include "ac_alloc.h"
#include "bsp/heap.h"
#include "camera/fd/bm_maths.h"

namespace zeraz {

namespace {

constexpr AcDetV1NodeConfig kDefault = {
    "7.0.2", 597, 448, 2, 10, 0.1f, 0.55f, 0.6f, 1.0f, 0.45f, 0.55f, 0.8f, 0.3f, 5, 10, 500, 0.4f, 6,
    {73, 35, 18, 9, 7, 5}, {55, 26, 13, 7, 5, 3},
    {7.5f, 27.5f, 27.5f, 59.5f, 123.5f, 187.5f}, {7.5f, 27.5f, 43.5f, 43.5f, 107.5f, 171.5f},
    {8, 16, 32, 64, 64, 64}, {2, 2, 2, 2, 2, 1},
    {{17.92f, 26.88f}, {40.32f, 60.105507f}, {89.6f, 126.71354f}, {179.2f, 219.47427f}, {268.8f, 329.21143f},
     {403.2f, 0.0f}},
    {{17.92f, 26.88f}, {40.32f, 60.105507f}, {89.6f, 126.71354f}, {179.2f, 219.47427f}, {268.8f, 329.21143f},
     {403.2f, 0.0f}},
    12, 5, 2, 4,
    {0.057962f, 0.057799f, 0.086189f, 0.090554f, 0.034199f, 0.031379f, 0.029454f, 0.029641f, 0.005789f,
     0.003719f, 0.003645f, 0.002894f, 0.002649f, 0.002832f, 0.122552f, 0.137043f, 0.12233f, 0.064938f,
     0.071819f, 0.052736f, 0.073238f, 0.100538f, 0.091969f, 0.068555f, 0.060022f, 0.045074f},
    {"block4_box/conv_cls_pos", "block4_box/conv_cls_neg", "block7_box/conv_cls_pos", "block7_box/conv_cls_neg",
     "block8_box/conv_cls/Conv2D/q", "block9_box/conv_cls/Conv2D/q", "block10_box/conv_cls/Conv2D/q",
     "block11_box/conv_cls/Conv2D/q", "block4_box/conv_loc/Conv2D/q", "block7_box/conv_loc/Conv2D/q",
     "block8_box/conv_loc/Conv2D/q", "block9_box/conv_loc/Conv2D/q", "block10_box/conv_loc/Conv2D/q",
     "block11_box/conv_loc/Conv2D/q", "block4_box/conv_roll/Conv2D/q", "block7_box/conv_roll/Conv2D/q",
     "block8_box/conv_roll/Conv2D/q", "block9_box/conv_roll/Conv2D/q", "block10_box/conv_roll/Conv2D/q",
     "block11_box/conv_roll/Conv2D/q", "block4_box/conv_yaw/Conv2D/q", "block7_box/conv_yaw/Conv2D/q",
     "block8_box/conv_yaw/Conv2D/q", "block9_box/conv_yaw/Conv2D/q", "block10_box/conv_yaw/Conv2D/q",
     "block11_box/conv_yaw/Conv2D/q"},
};

constexpr uint32_t kCellLimit[kAcDetMaxScales] = {4015, 910, 234, 63, 35, 15};

int8_t S8(BmBuffer const& v, uint32_t row, uint32_t col) { return static_cast<int8_t>(v.RowBytes(row)[col]); }

int ByCost(void const* a, void const* b) {
  float const x = static_cast<AcDetV1BboxCoderRect const*>(a)->cost;
  float const y = static_cast<AcDetV1BboxCoderRect const*>(b)->cost;
  return x > y ? 1 : (x < y ? -1 : 0);
}
int ByMergeCount(void const* a, void const* b) {
  uint32_t const x = static_cast<AcDetV1Rect const*>(a)->mergeCount;
  uint32_t const y = static_cast<AcDetV1Rect const*>(b)->mergeCount;
  return x < y ? 1 : (x > y ? -1 : 0);
}

float Area(AcDetV1Rect const& r) { return std::fmax(r.x2 - r.x1, 0.0f) * std::fmax(r.y2 - r.y1, 0.0f); }
float Intersection(AcDetV1Rect const& a, AcDetV1Rect const& b) {
  return std::fmax(0.0f, std::fmin(a.x2, b.x2) - std::fmax(a.x1, b.x1)) *
         std::fmax(0.0f, std::fmin(a.y2, b.y2) - std::fmax(a.y1, b.y1));
}

// Output k's scale and channels per cell under `c` (false: no scale uses it).
bool OutputShape(AcDetV1NodeConfig const& c, uint32_t k, uint32_t& scale, uint32_t& channels) {
  uint32_t const split = c.splitScales;
  if (k < 8) {
    if (k < 2 * split) {
      scale = k / 2;
      channels = (k % 2 == 0) ? c.anchorsPerCell[scale] : c.negClasses * c.anchorsPerCell[scale];
    } else {
      scale = k - split;
      channels = 2 * (scale < kAcDetMaxScales ? c.anchorsPerCell[scale] : 0);
    }
  } else {
    scale = (k - 8) % 6;
    uint32_t const kind = (k - 8) / 6;  // box, roll, yaw
    uint32_t const per = kind == 0 ? 4 : (kind == 1 ? c.rollBins : c.yawBins);
    channels = per * (scale < kAcDetMaxScales ? c.anchorsPerCell[scale] : 0);
  }
  return scale < c.numScales;
}

}  // namespace

uint8_t const* const kAcDetV1NodeConfigDefaultRawData = reinterpret_cast<uint8_t const*>(&kDefault);
uint32_t const kAcDetV1NodeConfigDefaultRawData_len = sizeof(kDefault);

struct AcDetV1Node {
  AcDetV1NodeConfig config;
  AcDetV1Rect* rects;
  uint32_t rectCapacity;
  float* anchorWidths;
  float* anchorHeights;
  uint32_t anchorCount;

  int32_t init(AcDetV1NodeConfig const* cfg, AcDetV1NodeState& state);
  int32_t getParams(AcDetV1NodeState const& state, AcDetV1Params& params) const;
  void postProcessDet(BmBuffer const* outputs, AcDetV1NodeState& state, AcV1Result& result);
  uint32_t decodeAll(BmBuffer const* outputs, float threshold);
  void release() {
    _yombleFree(rects);
    _yombleFree(anchorWidths);
    _yombleFree(anchorHeights);
    rects = nullptr, anchorWidths = anchorHeights = nullptr;
    rectCapacity = anchorCount = 0;
  }
};

struct AcDetV1Handle {
  AcDetV1Node* node;
};

namespace {

int32_t CheckState(AcDetV1NodeState const& state, uint32_t magic) {
  if (state.version != kAcDetStateVersion) {
    AC_ERR("Incorrect det node state version (%u vs %u)\n", state.version, kAcDetStateVersion);
    return kAcBadState;
  }
  return state.magic == magic ? kAcOk : kAcInvalid;
}

}  // namespace

int32_t AcDetV1Node::init(AcDetV1NodeConfig const* cfg, AcDetV1NodeState& state) {
  if (state.version != kAcDetStateVersion) {
    AC_ERR("Incorrect det node state version (%u vs %u)\n", state.version, kAcDetStateVersion);
    return kAcBadState;
  }
  if (state.magic != kAcDetMagicCreated && state.magic != kAcDetMagicReady) return kAcInvalid;
  if (!cfg) {
    if (kAcDetV1NodeConfigDefaultRawData_len != sizeof(AcDetV1NodeConfig)) {
      AC_ERR("Incorrect kAcDetV1NodeConfigDefaultRawData_len (expected %d, actual %d)\n",
             static_cast<int>(sizeof(AcDetV1NodeConfig)), static_cast<int>(kAcDetV1NodeConfigDefaultRawData_len));
      return kAcBadDefault;
    }
    cfg = &kDefault;
  }
  AcDetV1NodeConfig const& c = *cfg;
  if (c.inputWidth == 0 || c.inputHeight == 0 || c.rollBins == 0 || c.yawBins == 0 || c.numClasses < 2 ||
      c.maxResults < 1 || c.maxResults > kAcV1MaxObjects || c.numScales < 1 || c.numScales > kAcDetMaxScales ||
      c.splitScales > c.numScales || c.negClasses > 4)
    return kAcInvalid;
  for (uint32_t k = 0; k < kAcDetOutputs; ++k) {
    if (c.outputName[k][30] != 0) {
      AC_ERR("Net output name %d is not null-terminated\n", static_cast<int>(k));
      return kAcInvalid;
    }
  }
  uint32_t total = 0, anchors = 0;
  for (uint32_t s = 0; s < c.numScales; ++s) {
    if (uint64_t{c.fmWidth[s]} * c.fmHeight[s] > kCellLimit[s]) {
      AC_ERR("Number of cells for scale %d exceeds AC_DET_MAX_FM%d_CELL_COUNT\n", static_cast<int>(s),
             static_cast<int>(s));
      return kAcInvalid;
    }
    if (c.anchorsPerCell[s] > 2) return kAcInvalid;
    total += c.fmWidth[s] * c.fmHeight[s] * c.anchorsPerCell[s];
    anchors += c.anchorsPerCell[s];
  }
  std::memcpy(&config, &c, sizeof(config));
  release();
  rects = static_cast<AcDetV1Rect*>(_yombleMalloc(sizeof(AcDetV1Rect) * (total ? total : 1)));
  anchorWidths = static_cast<float*>(_yombleMalloc(sizeof(float) * (anchors ? anchors : 1)));
  anchorHeights = static_cast<float*>(_yombleMalloc(sizeof(float) * (anchors ? anchors : 1)));
  if (!rects || !anchorWidths || !anchorHeights) {
    release();
    return kAcInvalid;
  }
  rectCapacity = total;
  anchorCount = anchors;
  uint32_t g = 0;
  for (uint32_t s = 0; s < c.numScales; ++s) {
    for (uint32_t a = 0; a < c.anchorsPerCell[s]; ++a, ++g) {
      anchorWidths[g] = c.anchorWidth[s][a];
      anchorHeights[g] = c.anchorHeight[s][a];
    }
  }
  state.magic = kAcDetMagicReady;
  state.frameCounter = 3559;
  return kAcOk;
}

int32_t AcDetV1Node::getParams(AcDetV1NodeState const& state, AcDetV1Params& params) const {
  if (int32_t const st = CheckState(state, kAcDetMagicReady)) return st;
  std::memset(&params, 0, sizeof(params));
  params.inputWidth = config.inputWidth;
  params.inputHeight = config.inputHeight;
  for (uint32_t k = 0; k < kAcDetOutputs; ++k) {
    uint32_t scale = 0, channels = 0;
    if (OutputShape(config, k, scale, channels)) {
      params.width[k] = config.fmWidth[scale];
      params.height[k] = config.fmHeight[scale];
      params.channels[k] = channels;
      params.type[k] = fd::kFormatS8;
    }
    params.scale[k] = config.outputScale[k];
    std::memcpy(params.name[k], config.outputName[k], 31);
    params.name[k][31] = 0;
  }
  return kAcOk;
}

uint32_t AcDetV1Node::decodeAll(BmBuffer const* out, float threshold) {
  AcDetV1NodeConfig const& c = config;
  auto* coder = reinterpret_cast<AcDetV1BboxCoderRect*>(rects);
  uint32_t n = 0;
  float const iw = static_cast<float>(c.inputWidth), ih = static_cast<float>(c.inputHeight);
  for (uint32_t s = 0; s < c.numScales; ++s) {
    uint32_t const apc = c.anchorsPerCell[s];
    if (apc == 0) continue;
    bool const split = s < c.splitScales;
    BmBuffer const& cls = split ? out[2 * s] : out[s + c.splitScales];
    BmBuffer const& neg = split ? out[2 * s + 1] : cls;
    BmBuffer const& box = out[8 + s];
    BmBuffer const& roll = out[14 + s];
    BmBuffer const& yaw = out[20 + s];
    float const clsScale = c.outputScale[split ? 2 * s : s + c.splitScales];
    float const negScale = split ? c.outputScale[2 * s + 1] : clsScale;
    float const boxScale = c.outputScale[8 + s];
    uint32_t const height = cls.rows / (split ? apc : 2 * apc), width = cls.cols;
    // Views the caller gave too small for this scale's planes are passed over.
    if ((split && (neg.rows < c.negClasses * apc * height || neg.cols < width || c.negClasses == 0)) ||
        box.rows < 4 * apc * height || box.cols < width || roll.rows < c.rollBins * apc * height ||
        roll.cols < width || yaw.rows < c.yawBins * apc * height || yaw.cols < width)
      continue;
    for (uint32_t a = 0; a < apc; ++a) {
      float const aw = c.anchorWidth[s][a] / iw, ah = c.anchorHeight[s][a] / ih;
      for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t col = 0; col < width; ++col) {
          float p, q;
          if (split) {
            p = clsScale * static_cast<float>(S8(cls, a * height + r, col));
            int8_t m = S8(neg, a * c.negClasses * height + r, col);
            for (uint32_t k = 1; k < c.negClasses; ++k) {
              int8_t const v = S8(neg, (a * c.negClasses + k) * height + r, col);
              if (v > m) m = v;
            }
            q = negScale * static_cast<float>(m);
          } else {
            p = clsScale * static_cast<float>(S8(cls, (2 * a + 1) * height + r, col));
            q = clsScale * static_cast<float>(S8(cls, 2 * a * height + r, col));
          }
          if (!(p - q > threshold) || n >= rectCapacity) continue;
          AcDetV1BboxCoderRect& o = coder[n++];
          float const ep = std::exp(p);
          o.score = ep / (std::exp(q) + ep);
          float const cx = (c.anchorOffsetX[s] + c.anchorStride[s] * static_cast<float>(col)) / iw;
          float const cy = (c.anchorOffsetY[s] + c.anchorStride[s] * static_cast<float>(r)) / ih;
          float t[4];
          for (uint32_t k = 0; k < 4; ++k) t[k] = boxScale * static_cast<float>(S8(box, (4 * a + k) * height + r, col));
          float const w = aw * std::exp(t[2]), h = ah * std::exp(t[3]);
          float const bcx = cx + aw * t[0], bcy = cy + ah * t[1];
          o.x1 = bcx - w / 2;
          o.y1 = bcy - h / 2;
          o.x2 = o.x1 + w;
          o.y2 = o.y1 + h;
          uint32_t best = 0;
          int8_t bestV = S8(roll, a * c.rollBins * height + r, col);
          for (uint32_t k = 1; k < c.rollBins; ++k) {
            int8_t const v = S8(roll, (a * c.rollBins + k) * height + r, col);
            if (v > bestV) bestV = v, best = k;
          }
          o.roll = 180.0f - (360.0f / static_cast<float>(c.rollBins)) * static_cast<float>(best);
          if (o.roll < 0) o.roll += 360.0f;
          best = 0;
          bestV = S8(yaw, a * c.yawBins * height + r, col);
          for (uint32_t k = 1; k < c.yawBins; ++k) {
            int8_t const v = S8(yaw, (a * c.yawBins + k) * height + r, col);
            if (v > bestV) bestV = v, best = k;
          }
          o.yaw = (225.0f / static_cast<float>(c.yawBins)) * static_cast<float>(best) - 90.0f;
          if (o.yaw < 0) o.yaw += 360.0f;
          float const dx = (bcx - cx) / aw, dy = (bcy - cy) / ah;
          o.cost = (1.0f - o.score) + std::sqrt(dx * dx + dy * dy);
          o.label = 1;
        }
      }
    }
  }
  return n;
}

void AcDetV1Node::postProcessDet(BmBuffer const* outputs, AcDetV1NodeState& state, AcV1Result& result) {
  AcDetV1NodeConfig const& c = config;
  result.frameCounter = state.frameCounter++;
  result.objectCount = 0;
  float const t = std::log(c.candidateScore / (1.0f - c.candidateScore));
  uint32_t n = decodeAll(outputs, t);
  auto* coder = reinterpret_cast<AcDetV1BboxCoderRect*>(rects);
  fd::bmHeapsort(coder, n, sizeof(AcDetV1BboxCoderRect), ByCost);
  bool const flood = n > c.maxCandidates && coder[c.maxCandidates].score >= c.floodScore;
  for (uint32_t i = 0; i < n; ++i) {
    AcDetV1BboxCoderRect o;
    std::memcpy(&o, &coder[i], sizeof(o));
    AcDetV1Rect r = {o.x1, o.y1, o.x2, o.y2, o.label, 0, o.score, o.roll, o.yaw};
    std::memcpy(&rects[i], &r, sizeof(r));
  }
  if (flood) return;
  n = acDetV1RectWeightedMerge(rects, n, c.mergeDistance, c.mergeCenterWeight);
  n = acNonMaxSuppression(rects, n, c.nmsIou);
  n = acDetV1RectSmallRectSuppression(rects, n, c.smallRectOverlap, c.smallRectArea);
  fd::bmHeapsort(rects, n, sizeof(AcDetV1Rect), ByMergeCount);
  n = acDetV1RectLowMergeCountSuppression(rects, n, c.lowMergeIou, c.lowMergeCountGap, c.lowMergeMinCount);
  std::memset(result.objects, 0, sizeof(result.objects));
  uint32_t reported = 0;
  for (uint32_t i = 0; i < n && reported < c.maxResults; ++i) {
    AcDetV1Rect const& r = rects[i];
    if (!(r.score > c.finalScore)) continue;
    AcV1Object& o = result.objects[reported++];
    o.id = reported;
    o.classIndex = r.label - 1;
    o.x = r.x1 * static_cast<float>(c.inputWidth);
    o.y = r.y1 * static_cast<float>(c.inputHeight);
    o.width = (r.x2 - r.x1) * static_cast<float>(c.inputWidth);
    o.height = (r.y2 - r.y1) * static_cast<float>(c.inputHeight);
    int32_t conf = static_cast<int32_t>(((r.score - c.finalScore) / (1.0f - c.finalScore)) * 1000.0f + 0.5f);
    o.confidence = conf < 1 ? 1 : (conf > 1000 ? 1000 : conf);
    o.yaw = static_cast<int32_t>(std::lround(r.yaw));
    o.roll = static_cast<int32_t>(std::lround(r.roll));
    o.detected = 1;
    o.tracked = 0;
  }
  result.objectCount = reported;
}

float acDetV1RectIou(AcDetV1Rect const& a, AcDetV1Rect const& b) {
  return AcV1BoxIou(a.x1, a.y1, a.x2 - a.x1, a.y2 - a.y1, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
}

int acDetV1RectScoreCompare(void const* a, void const* b) {
  float const x = static_cast<AcDetV1Rect const*>(a)->score, y = static_cast<AcDetV1Rect const*>(b)->score;
  return x < y ? 1 : (x > y ? -1 : 0);
}

uint32_t acDetV1RectWeightedMerge(AcDetV1Rect* rects, uint32_t count, float mergeDistance, float centerWeight) {
  for (uint32_t i = 0; i < count; ++i) {
    AcDetV1Rect const ref = rects[i];
    float const W = ref.x2 - ref.x1, H = ref.y2 - ref.y1, side = std::fmin(W, H);
    float sw = ref.score, sx = ref.score * ref.x1, sy = ref.score * ref.y1;
    float swidth = ref.score * W, sheight = ref.score * H;
    uint32_t merged = 1, out = i + 1;
    for (uint32_t j = i + 1; j < count; ++j) {
      AcDetV1Rect const& o = rects[j];
      float const iou = acDetV1RectIou(ref, o);
      float const dx = (o.x1 + o.x2) / 2 - (ref.x1 + ref.x2) / 2, dy = (o.y1 + o.y2) / 2 - (ref.y1 + ref.y2) / 2;
      // A zero-size reference is at no finite distance: it merges nothing.
      float const d = side != 0.0f ? std::sqrt(dx * dx + dy * dy) * centerWeight / side + (1.0f - std::sqrt(iou))
                                   : INFINITY;
      float const iw = std::fmax(0.0f, std::fmin(ref.x2, o.x2) - std::fmax(ref.x1, o.x1));
      float const ih = std::fmax(0.0f, std::fmin(ref.y2, o.y2) - std::fmax(ref.y1, o.y1));
      if (d < mergeDistance && ih >= H * (1.0f - d) && iw >= W * (1.0f - d)) {
        sw += o.score;
        sx += o.score * o.x1;
        sy += o.score * o.y1;
        swidth += o.score * std::fmax(o.x2 - o.x1, 0.0f);
        sheight += o.score * std::fmax(o.y2 - o.y1, 0.0f);
        ++merged;
      } else {
        if (out != j) rects[out] = o;
        ++out;
      }
    }
    count = out;
    AcDetV1Rect& r = rects[i];
    r.x1 = sx / sw;
    r.y1 = sy / sw;
    r.x2 = swidth / sw + r.x1;
    r.y2 = sheight / sw + r.y1;
    r.mergeCount = merged;
  }
  return count;
}

uint32_t acNonMaxSuppression(AcDetV1Rect* rects, uint32_t count, float iou) {
  fd::bmHeapsort(rects, count, sizeof(AcDetV1Rect), acDetV1RectScoreCompare);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t out = i + 1;
    for (uint32_t j = i + 1; j < count; ++j) {
      if (acDetV1RectIou(rects[i], rects[j]) > iou) continue;
      if (out != j) rects[out] = rects[j];
      ++out;
    }
    count = out;
  }
  return count;
}

uint32_t acDetV1RectSmallRectSuppression(AcDetV1Rect* rects, uint32_t count, float overlap, float areaRatio) {
  for (uint32_t i = 0; i < count; ++i) {
    float const ai = Area(rects[i]);
    uint32_t out = i + 1;
    for (uint32_t j = i + 1; j < count; ++j) {
      float const aj = Area(rects[j]);
      bool const keep = aj > areaRatio * ai || (aj > 0.0f && Intersection(rects[i], rects[j]) / aj <= overlap);
      if (!keep) continue;
      if (out != j) rects[out] = rects[j];
      ++out;
    }
    count = out;
  }
  return count;
}

uint32_t acDetV1RectLowMergeCountSuppression(AcDetV1Rect* rects, uint32_t count, float iou, uint32_t countGap,
                                             uint32_t minCount) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t const ci = rects[i].mergeCount;
    if (ci <= minCount) continue;
    uint32_t out = i + 1;
    for (uint32_t j = i + 1; j < count; ++j) {
      uint32_t const cj = rects[j].mergeCount;
      if (cj <= ci && ci - cj > countGap && acDetV1RectIou(rects[i], rects[j]) > iou) continue;
      if (out != j) rects[out] = rects[j];
      ++out;
    }
    count = out;
  }
  return count;
}

int32_t AcDetV1Create(AcDetV1Handle** handle, void const* creationArg, AcDetV1NodeState* state) {
  if (!handle || !creationArg || !state) return kAcInvalid;
  AcDetV1Handle* h = nullptr;
  AcDetV1Node* node = nullptr;
  if (!AcNewHandle(h, node)) return kAcInvalid;
  *state = {kAcDetStateVersion, kAcDetMagicCreated, 0};
  if (int32_t const st = node->init(nullptr, *state)) {
    node->release();
    AcFreeHandle(h);
    return st;
  }
  *handle = h;
  return kAcOk;
}

int32_t AcDetV1Reinit(AcDetV1Handle* handle, AcDetV1NodeConfig const* config, AcDetV1NodeState* state) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  return handle->node->init(config, *state);
}

int32_t AcDetV1Destroy(AcDetV1Handle* handle) {
  if (!handle || !handle->node) return kAcInvalid;
  handle->node->release();
  AcFreeHandle(handle);
  return kAcOk;
}

int32_t AcDetV1Start(AcDetV1Handle* handle, AcDetV1NodeState*) { return handle && handle->node ? kAcOk : kAcInvalid; }
int32_t AcDetV1Stop(AcDetV1Handle* handle, AcDetV1NodeState*) { return handle && handle->node ? kAcOk : kAcInvalid; }

int32_t AcDetV1GetParams(AcDetV1Handle* handle, AcDetV1NodeState* state, AcDetV1Params& params) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  return handle->node->getParams(*state, params);
}

int32_t AcDetV1PostProcess(AcDetV1Handle* handle, AcDetV1Control const& control, uint8_t const* outputArea,
                           uint32_t outputAreaSize, uint32_t const* offsets, uint32_t offsetCount,
                           AcDetV1NodeState* state, AcV1Result& result) {
  if (!outputArea || !offsets || offsetCount != kAcDetOutputs || !handle || !handle->node || !state)
    return kAcInvalid;
  AcDetV1Params params;
  if (int32_t const st = handle->node->getParams(*state, params)) return st;
  BmBuffer views[kAcDetOutputs];
  for (uint32_t k = 0; k < kAcDetOutputs; ++k) {
    uint32_t const rows = params.channels[k] * params.height[k], stride = fd::BmRoundUp64(params.width[k]);
    uint64_t const end = uint64_t{offsets[k]} + uint64_t{rows} * stride;
    if (end > outputAreaSize) {
      AC_ERR("Incorrect netOutput length (%d, needs at least %d)!\n", static_cast<int>(outputAreaSize),
             static_cast<int>(end));
      return kAcInvalid;
    }
    views[k] = BmBuffer::Of(outputArea + offsets[k], rows, params.width[k], stride, params.type[k]);
  }
  return AcDetV1PostProcessMultiNetOutputs(handle, control, views, state, result);
}

int32_t AcDetV1PostProcessMultiNetOutputs(AcDetV1Handle* handle, AcDetV1Control const& control,
                                          BmBuffer const* outputs, AcDetV1NodeState* state, AcV1Result& result) {
  if (!handle || !handle->node || !outputs || !state) return kAcInvalid;
  if (control.netWidth == 0 || control.netHeight == 0) {
    AC_ERR("Invalid original image size (%d x %d)!\n", static_cast<int>(control.netWidth),
           static_cast<int>(control.netHeight));
    return kAcInvalid;
  }
  std::memset(&result.modelInfo, 0, sizeof(result.modelInfo));
  if (int32_t const st = CheckState(*state, kAcDetMagicReady)) return st;
  AcDetV1Node& node = *handle->node;
  node.postProcessDet(outputs, *state, result);
  float const s = std::fmin(static_cast<float>(node.config.inputWidth) / static_cast<float>(control.netWidth),
                            static_cast<float>(node.config.inputHeight) / static_cast<float>(control.netHeight));
  for (uint32_t i = 0; i < result.objectCount; ++i) {
    AcV1Object& o = result.objects[i];
    float const x = o.x / s, y = o.y / s;
    o.width = (o.x + o.width) / s - x;
    o.height = (o.y + o.height) / s - y;
    o.x = x;
    o.y = y;
  }
  return AcV1RegisterModel(result, "det", node.config.version);
}

}  // namespace zeraz
